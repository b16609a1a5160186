#include <csignal>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    // A closed pipe to a child must surface as an EPIPE write error, never end the process.
    std::signal(SIGPIPE, SIG_IGN);

    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Corvel %s\n", CORVEL_VERSION);
        return 0;
    }
    std::fprintf(stderr, "Corvel: the window application is not available in this build yet.\n");
    return 2;
}
