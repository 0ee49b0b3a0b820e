/*
 * Chooses and runs the program's mode from the settings, in this order of precedence: version,
 * spectrum information, joint fit, list batch, multi batch, single run. Version and spectrum
 * information end by calling stopNormally after writing their return status, so runMode goes on to
 * the later modes only if that call returns. Batch modes receive a SingleRun callable, which runs
 * one single or joint fit per row with the state kept from row to row.
 */
#include "run/modes.h"

#include "run/batch.h"
#include "run/joint_run.h"
#include "run/single_run.h"
#include "spectra/spectrum_info.h"
#include "spectra/spectrum_picture.h"
#include "support/files.h"
#include "support/report.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {
// The single run of a batch row. The batch keeps its SingleRunState from row to row, so that a run whose
// layers repeat can reuse the cross sections of the run before.
SingleRun batchSingleRun(const RunSettings& s) {
    // The lambda captures s by reference, so the settings must outlive every call the batch makes.
    return [&s](const ParameterOverrides& overrides, BatchState& batch, Reporter& reporter,
                SingleRunState& state) {
        // The pointer to this row's BatchState is set again before each run, because the state is
        // reused across rows.
        state.batch = &batch;
        return runSingle(s, reporter, overrides, state);
    };
}
}  // namespace

void writeVersion(const RunSettings& s, Reporter& reporter) {
    FileFailure failure;
    const std::string name(trimRight(s.outputFile));
    // The summary file holds only the version text, padded to 30 characters, and a newline. A
    // failure to open it gets its own message; a failure at any other step gets the general
    // file-failure message.
    if (!replaceFileContents(runPath(s.workingDirectory, name),
                             (FreeLine() << padRight(s.versionText, 30)).str() + '\n', failure))
        reporter.fail(failure.step == FileFailure::Step::Open ? "problem opening summary file " + name
                                                              : fileFailureMessage(name, failure),
                      failure.status());
    reporter.writeReturnStatus(s.versionText, code::Success);
    stopNormally("version written");
}

void showSpectrumInformation(const RunSettings& s, Reporter& reporter) {
    const SpectrumSummary summary =
        showSpectrumInfo(std::string(trimRight(s.spectrumFile)), s.outputFile, reporter, s.workingDirectory);
    if (s.writePicture) writeSpectrumPicture(summary, s, reporter);
}

std::string spectrumPictureName(const std::string& spectrumName) {
    return fileNamePart(spectrumName) + ".svg";
}

void writeSpectrumPicture(const SpectrumSummary& summary, const RunSettings& s, Reporter& reporter) {
    SpectrumPictureData picture;
    picture.title = std::string(trimRight(summary.name));
    if (!isBlank(summary.blockType))
        picture.title += " (" + std::string(trimRight(summary.blockType)) + " block)";
    // Absorbance and transmittance keep their names; every other unit is shown as intensity.
    picture.yTitle = summary.yUnit == YUnit::Absorbance      ? "absorbance"
                     : summary.yUnit == YUnit::Transmittance ? "transmittance"
                                                             : "intensity";
    picture.values.assign(summary.values.begin(), summary.values.end());
    picture.wavenumbers.resize(summary.values.size());
    // The points are evenly spaced, with point i at minFrequency + i * pointSpacing: a minimum of
    // 500 and a spacing of 0.5 give 500, 500.5, 501.
    for (std::size_t i = 0; i < summary.values.size(); ++i)
        picture.wavenumbers[i] = summary.minFrequency + static_cast<double>(i) * summary.pointSpacing;

    const std::string name = spectrumPictureName(summary.name);
    FileFailure failure;
    if (!replaceFileContents(runPath(s.workingDirectory, name), renderSpectrumPicture(picture), failure))
        reporter.fail("problem writing picture file " + name + ": " + failure.reason(), failure.status());
    reporter.line("Spectrum picture written to " + name);
}

std::string runListBatch(const RunSettings& s, Reporter& reporter) {
    return runListBatch(s, reporter, batchSingleRun(s));
}

std::string runMultiBatch(const RunSettings& s, Reporter& reporter) {
    return runMultiBatch(s, reporter, batchSingleRun(s));
}

std::string runSingleFromSettings(const RunSettings& s, Reporter& reporter) { return runSingle(s, reporter); }

std::string runJointMode(const RunSettings& s, Reporter& reporter) {
    // Unlike batchSingleRun, this does not set state.batch; runJoint takes the batch directly and
    // hands it to each window, and it takes the shared cross sections and swept directories from
    // the kept state.
    const SingleRun joint = [&s](const ParameterOverrides& overrides, BatchState& batch, Reporter& reporter,
                                 SingleRunState& state) {
        return runJoint(s, reporter, overrides, &batch, state.shared, &state.sweptDirectories);
    };
    // List mode is checked before multi mode, so when both are set the list batch runs.
    if (s.listMode) return runListBatch(s, reporter, joint);
    if (s.multiMode) return runMultiBatch(s, reporter, joint);
    return runJoint(s, reporter);
}

std::string runMode(const RunSettings& s, Reporter& reporter) {
    if (s.showVersion) writeVersion(s, reporter);
    if (s.spectrumInfoMode) {
        showSpectrumInformation(s, reporter);
        reporter.writeReturnStatus("Get Spec Info finished " + std::string(trimRight(s.spectrumFile)),
                                   code::Success);
        stopNormally("spectrum information written");
    }
    // A joint-fit file takes precedence over the list, multi and single modes.
    if (!s.jointFitFile.empty()) return runJointMode(s, reporter);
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
