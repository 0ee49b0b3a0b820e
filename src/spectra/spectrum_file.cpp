#include "spectra/spectrum_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "spectra/byte_source.h"
#include "spectra/opus_file.h"
#include "spectra/spc_file.h"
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

// ---- the header image ---------------------------------------------------------------------------------

namespace {

template <std::size_t N, typename T>
void getBytes(const std::uint8_t* p, std::array<T, N>& out) {
    std::memcpy(out.data(), p, N);
}
template <std::size_t N, typename T>
void putBytes(std::uint8_t* p, const std::array<T, N>& in) {
    std::memcpy(p, in.data(), N);
}

template <std::size_t N>
std::string fieldText(const std::array<char, N>& a) {
    std::string s(a.data(), N);
    auto end = s.find('\0');
    if (end != std::string::npos) s.resize(end);
    return std::string(trimRight(s));
}

template <std::size_t N>
void setField(std::array<char, N>& a, std::string_view text, char pad) {
    a.fill(pad);
    std::memcpy(a.data(), text.data(), std::min(N, text.size()));
}

}  // namespace

SpcHeader SpcHeader::fromBytes(const std::uint8_t* p) {
    SpcHeader h;
    h.ftflgs = p[0];
    h.fversn = p[1];
    h.fexper = p[2];
    h.fexp = static_cast<std::int8_t>(p[3]);
    h.fnpts = getI32(p + 4);
    h.ffirst = getF64(p + 8);
    h.flast = getF64(p + 16);
    h.fnsub = getI32(p + 24);
    h.fxtype = p[28];
    h.fytype = p[29];
    h.fztype = p[30];
    h.fpost = p[31];
    h.fdate = getU32(p + 32);
    getBytes(p + 36, h.fres);
    getBytes(p + 45, h.fsource);
    h.fpeakpt = getU16(p + 54);
    getBytes(p + 56, h.opusBlockType);
    h.opusDataOffset = getI32(p + 60);
    getBytes(p + 64, h.spare);
    h.spareFloat = getF32(p + 84);
    getBytes(p + 88, h.fcmnt);
    getBytes(p + 218, h.fcatxt);
    h.flogoff = getI32(p + 248);
    h.fmods = getU32(p + 252);
    h.fprocs = p[256];
    h.flevel = p[257];
    h.fsampin = getU16(p + 258);
    h.ffactor = getF32(p + 260);
    getBytes(p + 264, h.fmethod);
    h.fzinc = getF32(p + 312);
    getBytes(p + 316, h.reserved);
    return h;
}

std::array<std::uint8_t, SpcHeader::kSize> SpcHeader::toBytes() const {
    std::array<std::uint8_t, kSize> out{};
    std::uint8_t* p = out.data();
    p[0] = ftflgs;
    p[1] = fversn;
    p[2] = fexper;
    p[3] = static_cast<std::uint8_t>(fexp);
    putI32(p + 4, fnpts);
    putF64(p + 8, ffirst);
    putF64(p + 16, flast);
    putI32(p + 24, fnsub);
    p[28] = fxtype;
    p[29] = fytype;
    p[30] = fztype;
    p[31] = fpost;
    putU32(p + 32, fdate);
    putBytes(p + 36, fres);
    putBytes(p + 45, fsource);
    putU16(p + 54, fpeakpt);
    putBytes(p + 56, opusBlockType);
    putI32(p + 60, opusDataOffset);
    putBytes(p + 64, spare);
    putF32(p + 84, spareFloat);
    putBytes(p + 88, fcmnt);
    putBytes(p + 218, fcatxt);
    putI32(p + 248, flogoff);
    putU32(p + 252, fmods);
    p[256] = fprocs;
    p[257] = flevel;
    putU16(p + 258, fsampin);
    putF32(p + 260, ffactor);
    putBytes(p + 264, fmethod);
    putF32(p + 312, fzinc);
    putBytes(p + 316, reserved);
    return out;
}

std::string SpcHeader::comment() const { return fieldText(fcmnt); }
std::string SpcHeader::source() const { return fieldText(fsource); }
std::string SpcHeader::resolution() const { return fieldText(fres); }
std::string SpcHeader::blockType() const { return std::string(opusBlockType.data(), 4); }
void SpcHeader::setComment(std::string_view text) { setField(fcmnt, text, '\0'); }
void SpcHeader::setSource(std::string_view text) { setField(fsource, text, '\0'); }
void SpcHeader::setResolution(std::string_view text) { setField(fres, text, '\0'); }
void SpcHeader::setBlockType(std::string_view text) { setField(opusBlockType, text, ' '); }

// ---- names and types ----------------------------------------------------------------------------------

namespace {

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

// fnsub of an SPC file, for the open end of a "#n-" range and a name without selector.
int spcSubfileCount(const std::string& name, Reporter& reporter, std::string_view directory) {
    FileBytes file;
    if (!file.open(runPath(directory, name))) reporter.fail("Cannot open file " + name, file.status());
    std::uint8_t bytes[SpcHeader::kSize];
    if (!file.read(0, sizeof bytes, bytes))
        reporter.fail("Error reading " + name + ": file shorter than the 512-byte SPC header",
                      kSpectrumReadStatus);
    return SpcHeader::fromBytes(bytes).fnsub;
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
            lastSubfile = isBlank(rest) ? spcSubfileCount(name, reporter, directory)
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
        if (detectSpectrumType(name, reporter, directory) == SpectrumFileType::Spc)
            lastSubfile = spcSubfileCount(name, reporter, directory);
    }
}

bool spectrumTypeFromBytes(std::string_view first, SpectrumFileType& type) {
    if (first.size() < 4) return false;
    if (static_cast<std::uint8_t>(first[1]) == 0x4B) {
        type = SpectrumFileType::Spc;
        return true;
    }
    if (first.substr(0, 4) == std::string_view("\x0A\x0A\xFE\xFE", 4)) {
        type = SpectrumFileType::Opus;
        return true;
    }
    return false;
}

SpectrumFileType detectSpectrumType(const std::string& name, Reporter& reporter, std::string_view directory) {
    FileBytes file;
    if (!file.open(runPath(directory, name))) reporter.fail("Error opening " + name, file.status());
    char first[4] = {};
    SpectrumFileType type = SpectrumFileType::Spc;
    if (!file.read(0, 4, first) || !spectrumTypeFromBytes(std::string_view(first, 4), type)) {
        std::string message = "STOP: Unrecognised spectrum file type: " + name;
        reporter.line(message);
        stopOnError(kSpectrumReadStatus, message);
    }
    return type;
}

void readSpectrumHeader(const std::string& name, SpcHeader& header, Reporter& reporter,
                        std::string_view directory) {
    if (detectSpectrumType(name, reporter, directory) == SpectrumFileType::Spc)
        readSpcHeader(name, header, reporter, directory);
    else
        readOpusHeader(name, header, reporter, directory);
}

void readSpectrumRegion(const std::string& name, int subfile, SpcHeader& header, std::vector<float>& values,
                        Reporter& reporter, std::string_view directory) {
    if (detectSpectrumType(name, reporter, directory) == SpectrumFileType::Spc)
        readSpcRegion(name, subfile, header, values, reporter, directory);
    else
        readOpusRegion(name, header, values, reporter, directory);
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

void applyRegionRule(double requestedFirst, double requestedLast, SpcHeader& header,
                     std::vector<float>& values, Reporter& reporter) {
    const long long npts = header.fnpts;
    const double dx = (header.flast - header.ffirst) / static_cast<double>(npts - 1);
    long long i1 = nearestIndex((requestedFirst - header.ffirst) / dx) + 1;
    long long i2 = nearestIndex((requestedLast - header.ffirst) / dx) + 1;
    // A first of 0 means from the first point, also when the nearest index is already 1 (a grid whose
    // first x lies within half a spacing of 0): the bound returned is then the file's limit, not 0.
    if (i1 < 1 || (requestedFirst == 0.0 && i1 == 1)) {
        i1 = 1;
        if (requestedFirst > 0.0)
            regionWarning("Requested region extends below file limit, truncate to ", header.ffirst, reporter);
        requestedFirst = header.ffirst;
    }
    if (i2 > npts || requestedLast == 0.0) {
        i2 = npts;
        if (requestedLast > 0.0)
            regionWarning("Requested region extends above file limit, truncate to ", header.flast, reporter);
        requestedLast = header.flast;
    }
    // A region wholly outside the file delivers no values (never a negative count).
    const long long count = i2 >= i1 ? i2 - i1 + 1 : 0;
    if (count > 0 && i1 > 1) std::copy(values.begin() + (i1 - 1), values.begin() + i2, values.begin());
    values.resize(static_cast<std::size_t>(count));
    header.fnpts = static_cast<std::int32_t>(count);
    header.ffirst = requestedFirst;
    header.flast = requestedLast;
}

}  // namespace kesh
