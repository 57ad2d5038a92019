// Writes the manual page, ztsuite.1, from the program's option and command tables: run by the build, so
// that the page installed with the program describes exactly the options it takes.
//   ztsuite_manpage OUT.1
#include "runner/RunnerOptions.h"

#include <cstdio>
#include <fstream>

#ifndef ZTSUITE_VERSION
#define ZTSUITE_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: ztsuite_manpage OUT.1\n", stderr);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << RunnerManPage(ZTSUITE_VERSION);
    out.close();
    if (!out) {
        std::fprintf(stderr, "ztsuite_manpage: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
