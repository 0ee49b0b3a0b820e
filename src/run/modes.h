#pragma once
// The run modes that start-up hands over to, and the one place that chooses between them.
//
// Spectrum information, the list and multi-subfile batches and the single run live in the subsystems
// below this one; until they are built, their entry points here report that they are not available and
// stop.
#include <string>

#include "spectra/spectrum_info.h"
#include "support/run_settings.h"

namespace kesh {
class Reporter;

// Writes the version line to the output file and the return status (code 0), then stops normally.
[[noreturn]] void writeVersion(const RunSettings& settings, Reporter& reporter);

// Summarises settings.spectrumFile into the output file; with -pl also writes its picture.
void showSpectrumInformation(const RunSettings& settings, Reporter& reporter);

// The picture of a spectrum summarised in information mode: "<file part of the spectrum name>.svg" in the
// working directory ("data/air.0" -> "air.0.svg"). Stops when it cannot be written.
std::string spectrumPictureName(const std::string& spectrumName);
void writeSpectrumPicture(const SpectrumSummary& summary, const RunSettings& settings, Reporter& reporter);

// Each returns the measured spectrum name of the last run, for the closing line.
std::string runListBatch(const RunSettings& settings, Reporter& reporter);
std::string runMultiBatch(const RunSettings& settings, Reporter& reporter);
std::string runSingleFromSettings(const RunSettings& settings, Reporter& reporter);
// -jf: one joint fit, or with -l / -m a batch of joint fits (every window takes each row's spectrum; -m
// without -ff runs over the subfiles of the first window's spectrum).
std::string runJointMode(const RunSettings& settings, Reporter& reporter);

// Runs exactly one mode: version, spectrum information, a joint fit (or batch of them), list batch (also
// when multi is set too), multi batch, or a single run. Returns the measured spectrum name for the closing
// line; the version and spectrum information modes end with a normal stop instead.
std::string runMode(const RunSettings& settings, Reporter& reporter);

// The empty line and "<version> finished <spectrum>" that end a normal run.
void printClosingLine(const RunSettings& settings, const std::string& measuredSpectrumName,
                      Reporter& reporter);

}  // namespace kesh
