#include "spectra/spectrum_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "spectra/byte_source.h"
#include "spectra/spc_file.h"
#include "spectra/spectrum_readers.h"
#include "support/files.h"
#include "support/report.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

// ---- byte sources -------------------------------------------------------------------------------------

bool FileBytes::open(const std::string& path) {
    errno = 0;
    in_.open(nativePath(path), std::ios::binary);
    if (!in_ || isDirectory(path)) {
        status_ = errno != 0 ? errno : 2;
        if (isDirectory(path)) status_ = EISDIR;
        return false;
    }
    in_.seekg(0, std::ios::end);
    auto end = in_.tellg();
    size_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
    in_.seekg(0);
    return true;
}

bool FileBytes::read(std::uint64_t offset, std::size_t n, void* dest) {
    if (!holds(offset, n)) return false;
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(static_cast<char*>(dest), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in_.gcount()) == n;
}

// ---- names and types ----------------------------------------------------------------------------------

namespace {

// The reader of an open file by its first bytes, or nullptr.
const SpectrumReader* readerOf(FileBytes& file) {
    char first[kSpectrumDetectLength] = {};
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), sizeof first));
    return file.read(0, n, first) ? findSpectrumReader(std::string_view(first, n)) : nullptr;
}

// ".spc" is added when the file part of the name (after its last separator) has no ".".
void addSpcExtension(std::string& name) {
    auto sep = lastSeparator(name);
    std::string_view file =
        sep == std::string::npos ? std::string_view(name) : std::string_view(name).substr(sep + 1);
    if (file.find('.') == std::string_view::npos) name += ".spc";
}

int readSubfileNumber(std::string_view text, const std::string& name, Reporter& reporter) {
    int value = 0;
    if (readList(text, value) != ReadStatus::Ok) reporter.conversionError(text, name);
    return value;
}

// Opens name and finds its reader; an unknown type stops.
const SpectrumReader& openSpectrum(const std::string& name, FileBytes& file, Reporter& reporter,
                                   std::string_view directory) {
    if (!file.open(runPath(directory, name))) reporter.fail("Error opening " + name, file.status());
    const SpectrumReader* reader = readerOf(file);
    if (!reader) {
        reporter.stopWithLine("STOP: Unrecognised spectrum file type: " + name, kSpectrumReadStatus);
    }
    return *reader;
}

// The spectra a file holds, for the open end of a "#n-" range: its reader's count, or fnsub for a file no
// reader knows (which then fails to read).
int subfileCount(const std::string& name, Reporter& reporter, std::string_view directory) {
    FileBytes file;
    if (!file.open(runPath(directory, name))) reporter.fail("Cannot open file " + name, file.status());
    const SpectrumReader* reader = readerOf(file);
    return reader ? reader->count(file, name, reporter) : countSpcSubfiles(file, name, reporter);
}

}  // namespace

std::string spectrumFilePart(std::string_view name) {
    std::string trimmed(trimRight(name));
    const auto hash = trimmed.find('#');
    const auto at = trimmed.find('@');
    if (hash == std::string::npos && at != std::string::npos)
        return std::string(trimRight(trimmed.substr(0, at)));
    std::string file(trimRight(trimmed.substr(0, hash)));
    addSpcExtension(file);
    return file;
}

void parseSpectrumName(std::string& name, std::string& blockType, int& firstSubfile, int& lastSubfile,
                       Reporter& reporter, std::string_view directory) {
    std::string trimmed(trimRight(name));
    auto hash = trimmed.find('#');
    auto at = trimmed.find('@');
    if (hash != std::string::npos) {
        std::string suffix = lowerAscii(cutTo(std::string_view(trimmed).substr(hash + 1), kNameLength));
        name = std::string(trimRight(trimmed.substr(0, hash)));
        addSpcExtension(name);
        auto dash = suffix.find('-');
        if (dash != std::string::npos) {
            firstSubfile = readSubfileNumber(suffix.substr(0, dash), name, reporter);
            std::string_view rest = std::string_view(suffix).substr(dash + 1);
            lastSubfile = isBlank(rest) ? subfileCount(name, reporter, directory)
                                        : readSubfileNumber(rest, name, reporter);
        } else {
            firstSubfile = lastSubfile = readSubfileNumber(suffix, name, reporter);
        }
    } else if (at != std::string::npos) {
        std::string suffix = lowerAscii(cutTo(std::string_view(trimmed).substr(at + 1), kNameLength));
        blockType = padRight(suffix, 4);
        name = std::string(trimRight(trimmed.substr(0, at)));
    } else {
        name = trimmed;
        firstSubfile = lastSubfile = 1;
        addSpcExtension(name);
        FileBytes file;
        lastSubfile = openSpectrum(name, file, reporter, directory).count(file, name, reporter);
    }
}

SpectrumFormat detectSpectrumType(const std::string& name, Reporter& reporter, std::string_view directory) {
    FileBytes file;
    return openSpectrum(name, file, reporter, directory).format;
}

Spectrum readSpectrumHeader(const std::string& name, const SpectrumRequest& request, Reporter& reporter,
                            std::string_view directory) {
    FileBytes file;
    Spectrum header = openSpectrum(name, file, reporter, directory).readHeader(file, name, request, reporter);
    header.fileSpacing = header.spacing();
    return header;
}

Spectrum readSpectrumRegion(const std::string& name, const SpectrumRequest& request, Reporter& reporter,
                            std::string_view directory) {
    FileBytes file;
    return openSpectrum(name, file, reporter, directory).readRegion(file, name, request, reporter);
}

// ---- the region rule ----------------------------------------------------------------------------------

namespace {

// Nearest integer, halves away from zero, saturated so that infinite or huge quotients (a zero point
// spacing, a request far outside the file) cannot overflow; NaN counts as 0.
long long nearestIndex(double q) {
    if (std::isnan(q)) return 0;
    constexpr double kLimit = 4.0e18;
    if (q > kLimit) return static_cast<long long>(kLimit);
    if (q < -kLimit) return -static_cast<long long>(kLimit);
    return std::llround(q);
}

void regionWarning(const char* text, double limit, Reporter& reporter) {
    std::string message = std::string(text) + formatFixed(limit, 10, 4);
    reporter.log(severity::Warn, message, code::RegionTruncated);
    reporter.line(message);
}

}  // namespace

void applyRegionRule(double requestedFirst, double requestedLast, Spectrum& spectrum, Reporter& reporter) {
    const long long npts = spectrum.points;
    const double dx = (spectrum.lastX - spectrum.firstX) / static_cast<double>(npts - 1);
    spectrum.fileSpacing = spectrum.spacing();
    long long i1 = nearestIndex((requestedFirst - spectrum.firstX) / dx) + 1;
    long long i2 = nearestIndex((requestedLast - spectrum.firstX) / dx) + 1;
    // A first of 0 means from the first point, also when the nearest index is already 1 (a grid whose
    // first x lies within half a spacing of 0): the bound returned is then the file's limit, not 0.
    if (i1 < 1 || (requestedFirst == 0.0 && i1 == 1)) {
        i1 = 1;
        if (requestedFirst > 0.0)
            regionWarning("Requested region extends below file limit, truncate to ", spectrum.firstX,
                          reporter);
        requestedFirst = spectrum.firstX;
    }
    if (i2 > npts || requestedLast == 0.0) {
        i2 = npts;
        if (requestedLast > 0.0)
            regionWarning("Requested region extends above file limit, truncate to ", spectrum.lastX,
                          reporter);
        requestedLast = spectrum.lastX;
    }
    // A region wholly outside the file delivers no values (never a negative count).
    std::vector<float>& values = spectrum.values;
    const long long count = i2 >= i1 ? i2 - i1 + 1 : 0;
    if (count > 0 && i1 > 1) std::copy(values.begin() + (i1 - 1), values.begin() + i2, values.begin());
    values.resize(static_cast<std::size_t>(count));
    spectrum.points = static_cast<int>(count);
    spectrum.firstX = requestedFirst;
    spectrum.lastX = requestedLast;
}

}  // namespace kesh
