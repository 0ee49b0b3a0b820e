// kesh5: infrared gas analysis by line-by-line modelling and least-squares fitting of FTIR spectra.
#include <iostream>

#include "run/program.h"
#include "support/stop.h"

int main(int argc, char** argv) {
    try {
        return kesh::runProgram(argc, argv, std::cout, std::cin);
    } catch (const kesh::Stop& stop) {
        return stop.exitCode();
    }
}
