// kesh5: infrared gas analysis by line-by-line modelling and least-squares fitting of FTIR spectra.
#include <csignal>
#include <iostream>

#include "run/program.h"
#include "support/stop.h"

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // A write beyond the file size limit then fails as a write error, reported like any other, instead of
    // killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    try {
        return kesh::runProgram(argc, argv, std::cout, std::cin);
    } catch (const kesh::Stop& stop) {
        return stop.exitCode();
    }
}
