// kesh5: infrared gas analysis by line-by-line modelling and least-squares fitting of FTIR spectra.
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "run/program.h"
#include "support/report.h"
#include "support/stop.h"

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // A write beyond the file size limit then fails as a write error, reported like any other, instead of
    // killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    kesh::Reporter reporter(std::cout, std::cin);
    try {
        return kesh::runProgram(kesh::programArguments(argc, argv), std::getenv("KESH5"), reporter);
    } catch (const kesh::Stop& stop) {
        // Every stop has reported itself; this makes sure the status file never keeps an earlier success.
        reporter.settleStop(stop.normal(), stop.statusCode(), stop.what());
        return stop.exitCode();
    } catch (const std::exception& e) {
        // A failure the program did not foresee (memory, the file system library) still ends as an error.
        const std::string message = std::string("Unexpected failure: ") + e.what();
        reporter.line("STOP: " + message);
        reporter.log(kesh::severity::Fatal, message, kesh::code::Internal);
        reporter.writeStatusFile(message, kesh::code::Internal);
        return 1;
    }
}
