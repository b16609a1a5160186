/*
 * Hands the arguments to CorvelEntry::main and returns its exit code.
 */
#include "app/CorvelEntry.h"

int main(int argc, char **argv)
{
    return corvel::CorvelEntry::main(argc, argv);
}
