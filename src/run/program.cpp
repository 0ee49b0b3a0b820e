#include "run/program.h"

#include <cstdlib>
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

int runProgram(int argc, char** argv, std::ostream& console, std::istream& input) {
    Reporter reporter(console, input);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return runProgram(args, std::getenv("KESH5"), reporter);
}

}  // namespace kesh
