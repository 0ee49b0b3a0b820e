#include "run/modes.h"

#include <fstream>

#include "run/batch.h"
#include "run/single_run.h"
#include "spectra/spectrum_info.h"
#include "support/files.h"
#include "support/report.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {
// The single run of a batch row. One SingleRunState lives for the whole batch, so that a run whose layers
// repeat can reuse the cross sections of the run before.
SingleRun batchSingleRun(const RunSettings& s, Reporter& reporter, SingleRunState& state) {
    return [&s, &reporter, &state](const ParameterOverrides& overrides, BatchState& batch) {
        state.batch = &batch;
        return runSingle(s, reporter, overrides, state);
    };
}
}  // namespace

void writeVersion(const RunSettings& s, Reporter& reporter) {
    std::ofstream out(runPath(s.workingDirectory, s.outputFile), std::ios::trunc);
    out << (FreeLine() << padRight(s.versionText, 30)).str() << '\n';
    out.close();
    reporter.writeReturnStatus(s.versionText, code::Success);
    stopNormally("version written");
}

void showSpectrumInformation(const RunSettings& s, Reporter& reporter) {
    showSpectrumInfo(std::string(trimRight(s.spectrumFile)), s.outputFile, reporter, s.workingDirectory);
}

std::string runListBatch(const RunSettings& s, Reporter& reporter) {
    SingleRunState state;
    return runListBatch(s, reporter, batchSingleRun(s, reporter, state));
}

std::string runMultiBatch(const RunSettings& s, Reporter& reporter) {
    SingleRunState state;
    return runMultiBatch(s, reporter, batchSingleRun(s, reporter, state));
}

std::string runSingleFromSettings(const RunSettings& s, Reporter& reporter) { return runSingle(s, reporter); }

std::string runMode(const RunSettings& s, Reporter& reporter) {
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
