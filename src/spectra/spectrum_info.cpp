/*
 * Builds the spectrum-information summary. showSpectrumInfo parses the name's selector and reads
 * the selected spectrum's region. summariseSpectrum, which depends only on its arguments, then
 * finds the extremes and formats the seven lines. Last, the lines are written to the output file
 * and then to the console. The subfile range from parseSpectrumName is only copied into the
 * summary; the request sets just the block.
 */
#include "spectra/spectrum_info.h"

#include <cerrno>
#include <limits>
#include <utility>

#include "spectra/spectrum_file.h"
#include "support/files.h"
#include "support/report.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

// Labels are padded to 24 characters, so every value starts in column 25.
constexpr std::size_t kLabelWidth = 24;

std::string summaryLine(const char* label, double value) {
    return padRight(label, kLabelWidth) + formatFixed(static_cast<float>(value), 10, 4);
}

}  // namespace

SpectrumSummary summariseSpectrum(const std::string& name, const std::string& blockType,
                                  const Spectrum& spectrum) {
    const std::vector<float>& values = spectrum.values;
    SpectrumSummary s;
    s.name = name;
    s.blockType = padRight(blockType, 4);
    s.minFrequency = spectrum.firstX;
    s.maxFrequency = spectrum.lastX;
    // Needs at least two points. For example, firstX 600, lastX 4000 and 3401 points give a
    // spacing of 1.0.
    s.pointSpacing = (spectrum.lastX - spectrum.firstX) / static_cast<double>(spectrum.points - 1);

    // Both start beyond any finite value, so the first finite value replaces them. The strict
    // comparisons keep the first position of a repeated extreme. With no values the positions stay
    // 0.
    float largest = -std::numeric_limits<float>::max();
    float smallest = std::numeric_limits<float>::max();
    std::size_t maxPos = 0, minPos = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] > largest) {
            largest = values[i];
            maxPos = i;
        }
        if (values[i] < smallest) {
            smallest = values[i];
            minPos = i;
        }
    }
    // An OPUS transmittance block holds a fraction; the summary shows percent when it was asked for by name.
    if (spectrum.format == SpectrumFormat::Opus && trimRight(s.blockType) == "tr") {
        largest *= 100.0f;
        smallest *= 100.0f;
    }
    s.maxIntensity = largest;
    s.minIntensity = smallest;
    // The x of an extreme comes from its index. With maxPos 150, firstX 600 and spacing 1.0 this
    // gives 750.
    s.maxAt = spectrum.firstX + static_cast<double>(maxPos) * s.pointSpacing;
    s.minAt = spectrum.firstX + static_cast<double>(minPos) * s.pointSpacing;

    s.lines = {
        padRight("Filename: ", kLabelWidth) + std::string(trimRight(name)) + " " + s.blockType,
        summaryLine("Min Frequency: ", s.minFrequency),
        summaryLine("Max Frequency: ", s.maxFrequency),
        summaryLine("Min Intensity: ", s.minIntensity),
        summaryLine("Max Intensity: ", s.maxIntensity),
        summaryLine("Min Intensity @ freq: ", s.minAt),
        summaryLine("Max Intensity @ freq: ", s.maxAt),
    };
    return s;
}

SpectrumSummary showSpectrumInfo(const std::string& spectrumFile, const std::string& outputFile,
                                 Reporter& reporter, std::string_view directory) {
    reporter.log(severity::Info, "Get Spec Info for " + std::string(trimRight(spectrumFile)), code::Success);

    std::string name(trimRight(spectrumFile));
    // Four blanks. parseSpectrumName changes blockType only for an "@" name, so plain and "#"
    // names keep blanks.
    std::string blockType = "    ";
    int firstSubfile = 1, lastSubfile = 1;
    parseSpectrumName(name, blockType, firstSubfile, lastSubfile, reporter, directory);

    SpectrumRequest request;
    request.block = blockType;
    // By now name has lost its selector and may have gained ".spc".
    Spectrum spectrum = readSpectrumRegion(name, request, reporter, directory);

    SpectrumSummary summary = summariseSpectrum(name, blockType, spectrum);
    summary.firstSubfile = firstSubfile;
    summary.lastSubfile = lastSubfile;
    summary.yUnit = spectrum.yUnit;
    // The values are moved only after summariseSpectrum has used them.
    summary.values = std::move(spectrum.values);

    std::string text;
    for (const auto& line : summary.lines) text += line + "\n";
    FileFailure failure;
    // The output name resolves against directory, but messages use the trimmed name as given.
    if (!replaceFileContents(runPath(directory, outputFile), text, failure)) {
        const std::string name(trimRight(outputFile));
        reporter.fail(failure.step == FileFailure::Step::Open
                          ? (FreeLine() << "problem opening summary file " << name).str()
                          : fileFailureMessage(name, failure),
                      failure.status());
    }
    // reporter.fail stops the run, so the console lines appear only once the file has been
    // written.
    for (const auto& line : summary.lines) reporter.line(line);
    reporter.line("");
    reporter.line((FreeLine() << "Spec info written to " << std::string(trimRight(outputFile))).str());
    reporter.log(severity::Info, "Get Spec Info finished ", code::Success);
    return summary;
}

}  // namespace kesh
