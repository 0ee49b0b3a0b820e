#include "run/modes.h"

#include <fstream>

#include "run/batch.h"
#include "spectra/spectrum_info.h"
#include "support/files.h"
#include "support/report.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {
// Status of a mode that this build does not hold yet.
constexpr int kModeNotBuilt = 1;

[[noreturn]] void notAvailable(const std::string& what, const RunSettings& s, Reporter& reporter) {
    reporter.fail(what + " is not available in this build (parameter file " + s.parameterFile + " in " +
                      s.workingDirectory + ")",
                  kModeNotBuilt);
}

// The single run of a batch row.
SingleRun batchSingleRun(RunSettings& s, Reporter& reporter) {
    return [&s, &reporter](const ParameterOverrides&, BatchState&) -> std::string {
        notAvailable("Single run", s, reporter);
    };
}
}  // namespace

void writeVersion(const RunSettings& s, Reporter& reporter) {
    std::ofstream out(nativePath(s.outputFile), std::ios::trunc);
    out << (FreeLine() << padRight(s.versionText, 30)).str() << '\n';
    out.close();
    reporter.writeReturnStatus(s.versionText, code::Success);
    stopNormally("version written");
}

void showSpectrumInformation(const RunSettings& s, Reporter& reporter) {
    showSpectrumInfo(std::string(trimRight(s.spectrumFile)), s.outputFile, reporter);
}

std::string runListBatch(RunSettings& s, Reporter& reporter) {
    return runListBatch(s, reporter, batchSingleRun(s, reporter));
}

std::string runMultiBatch(RunSettings& s, Reporter& reporter) {
    return runMultiBatch(s, reporter, batchSingleRun(s, reporter));
}

std::string runSingleFromSettings(RunSettings& s, Reporter& reporter) {
    notAvailable("Single run", s, reporter);
}

std::string runMode(RunSettings& s, Reporter& reporter) {
    if (s.showVersion) writeVersion(s, reporter);
    if (s.spectrumInfoMode) {
        showSpectrumInformation(s, reporter);
        reporter.writeReturnStatus("Get Spec Info finished " + std::string(trimRight(s.spectrumFile)),
                                   code::Success);
        stopNormally("spectrum information written");
    }
    if (s.listMode) return runListBatch(s, reporter);
    if (s.multiMode) return runMultiBatch(s, reporter);
    return runSingleFromSettings(s, reporter);
}

void printClosingLine(const RunSettings& s, const std::string& measuredSpectrumName, Reporter& reporter) {
    reporter.line("");
    reporter.line(
        (FreeLine() << trimRight(s.versionText) << " finished " << trimRight(measuredSpectrumName)).str());
}

}  // namespace kesh
