#pragma once
// The spectrum reader table: one entry per file format, tried in order on a file's first bytes.
//
// To read a new format, write its reader (a detect test on the first bytes, a header read and a region read
// over a ByteSource, delivering the Spectrum record, and a count of the spectra in a file), add its
// SpectrumFormat value and add one entry to the table in spectrum_readers.cpp. Everything that reads spectra
// (the grid set-up, the fit, library spectra, spectrum information mode) then reads it too.
#include <cstddef>
#include <string>
#include <string_view>

#include "spectra/spectrum.h"

namespace kesh {

class ByteSource;
class Reporter;

// How many first bytes of a file the detect tests see (fewer when the file is shorter): enough for a text
// format's opening comment lines.
inline constexpr std::size_t kSpectrumDetectLength = 1024;

struct SpectrumReader {
    SpectrumFormat format;
    // True when the file's first bytes are of this format.
    bool (*detect)(std::string_view firstBytes);
    // The record without values: x limits (ascending), point count and the file's descriptive fields
    // for the spectrum the request selects. Stops, after reporting, when the file cannot be read.
    Spectrum (*readHeader)(ByteSource& bytes, const std::string& name, const SpectrumRequest& request,
                           Reporter& reporter);
    // The record with the values of the requested region (applyRegionRule, spectra/spectrum_file.h).
    Spectrum (*readRegion)(ByteSource& bytes, const std::string& name, const SpectrumRequest& request,
                           Reporter& reporter);
    // The spectra the file holds (Spectrum::subfiles), for the open end of a "#n-" range and a name
    // without selector, told without reading or converting any of them. Stops, after reporting, when the
    // file cannot tell.
    int (*count)(ByteSource& bytes, const std::string& name, Reporter& reporter);
};

// The reader whose detect test accepts the bytes, or nullptr.
const SpectrumReader* findSpectrumReader(std::string_view firstBytes);

}  // namespace kesh
