#pragma once
// Spectrum information mode: a seven-line summary of one spectrum file (x range, y range and the x of the
// y extremes), written to the output file and the console.
//
//   Filename:               scan.spc
//   Min Frequency:            600.0000
//   Max Frequency:           4000.0000
//   Min Intensity:              0.0123
//   ...
// Labels start in column 1, values are fixed-point 10.4 in columns 25 to 34 (asterisks when too wide).
#include <string>
#include <vector>

#include "spectra/spectrum.h"

namespace kesh {

class Reporter;

struct SpectrumSummary {
    std::string name;       // after the selector is removed and the extension added
    std::string blockType;  // four characters, blanks when none was requested
    int firstSubfile = 1;
    int lastSubfile = 1;
    double pointSpacing = 0.0;
    double minFrequency = 0.0;
    double maxFrequency = 0.0;
    float minIntensity = 0.0f;  // scaled to percent for an OPUS transmittance read with "@tr"
    float maxIntensity = 0.0f;
    double minAt = 0.0;
    double maxAt = 0.0;
    std::vector<std::string> lines;  // the seven summary lines
    YUnit yUnit = YUnit::Arbitrary;  // of the file or OPUS block
    std::vector<float> values;       // as read, from minFrequency in steps of pointSpacing (showSpectrumInfo)
};

// The summary of a spectrum read whole (ascending x limits, its points and values).
SpectrumSummary summariseSpectrum(const std::string& name, const std::string& blockType,
                                  const Spectrum& spectrum);

// Reads subfile 1 (or the selected OPUS block) of spectrumFile, as written with its "#" or "@" selector,
// writes the summary into outputFile (replacing it) and onto the console, then a blank line and
// " Spec info written to " + outputFile. Stops when a file cannot be read or the output file written.
// The summary keeps the values read.
// Relative names of both files resolve against directory, the run's working directory (runPath).
SpectrumSummary showSpectrumInfo(const std::string& spectrumFile, const std::string& outputFile,
                                 Reporter& reporter, std::string_view directory = {});

}  // namespace kesh
