// The bare Qt Quick window the window benchmark measures Corvel against: an
// executable of its own, linked to Qt Quick alone, as a bare window would
// be. CORVEL_BENCH_WINDOW=bare-focused gives it a text area to focus.

#include "WindowChild.h"

#include <QtCore/QByteArray>

int main(int argc, char **argv)
{
    return corvel::bench::runBareWindow(argc, argv, qgetenv("CORVEL_BENCH_WINDOW") == "bare-focused");
}
