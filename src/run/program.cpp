/*
 * Runs the program end to end: start-up fills the settings, one mode runs, then the closing line
 * is printed and 0 is returned; stops leave as exceptions.
 */
#include "run/program.h"

#include <string>
#include <vector>

#include "run/modes.h"
#include "run/startup.h"
#include "support/report.h"
#include "support/run_settings.h"

namespace kesh {

int runProgram(const std::vector<std::string>& args, const char* kesh5, Reporter& reporter) {
    RunSettings settings;
    startUp(args, kesh5, settings, reporter);
    std::string measuredSpectrumName = runMode(settings, reporter);
    printClosingLine(settings, measuredSpectrumName, reporter);
    return 0;
}

std::vector<std::string> programArguments(int argc, char** argv) {
    // With argc 0 the list is empty; otherwise argv[0] is skipped.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace kesh
