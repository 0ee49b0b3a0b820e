/*
 * Reads and writes SPC spectrum files: a 512-byte main header, fixed-size subfiles of 32-bit y
 * values and an optional log block. SpcHeader converts between its named fields and the 512-byte
 * image one offset at a time. parseSpcHeader checks the flags and that the file is big enough for
 * its sizes, and the readers depend on that check. The writers build the whole file image in
 * memory and hand it to replaceSpcFile. Appending copies the old header's subfiles, adds one and
 * writes a new header over them.
 */
#include "spectra/spc_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "spectra/byte_source.h"
#include "spectra/spectrum_file.h"
#include "support/files.h"
#include "support/report.h"
#include "support/run_journal.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

constexpr std::uint8_t kFlagShortData = 0x01;  // 16-bit y values
constexpr std::uint8_t kFlagMultifile = 0x04;
constexpr std::uint8_t kFlagXyxy = 0x40;      // each subfile with its own x array
constexpr std::uint8_t kFlagXValues = 0x80;   // one x array after the main header
constexpr std::int8_t kFloatExponent = -128;  // 0x80

// Checks whether the low-order byte of the integer 1 sits at the lowest address.
bool hostIsLittleEndian() {
    const std::uint16_t one = 1;
    std::uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// The readers go on as if the header were valid after each check, so the reporter's fail must not
// return.
[[noreturn]] void readFault(const std::string& name, const std::string& why, Reporter& reporter) {
    reporter.fail("Error reading " + name + ": " + why, kSpectrumReadStatus);
}

// The distance from one subfile to the next is the 32-byte subfile header plus 4 bytes per point.
// For example, 1000 points give 4032. A negative fnpts is counted as 0, which gives 32.
std::uint64_t subfileStride(const SpcHeader& h) {
    return kSpcSubfileHeaderSize + 4 * static_cast<std::uint64_t>(std::max<std::int32_t>(h.fnpts, 0));
}

// The log text as written: at most kSpcMaxLogText characters, trailing blanks dropped.
std::string_view logBody(std::string_view logText) {
    return trimRight(logText.substr(0, std::min(logText.size(), kSpcMaxLogText)));
}

// Builds a 64-byte log header followed by the text and a closing zero byte. For 100 characters,
// the first field is 100 + 64 + 1 = 165, and the second is that size rounded up past the next
// multiple of 4096, so 4096. A size of exactly 4096 gives 8192.
void appendLogBlock(std::string& out, std::string_view text) {
    std::uint8_t head[kSpcLogHeaderSize] = {};
    const auto sizd = static_cast<std::int32_t>(text.size() + kSpcLogHeaderSize + 1);
    putI32(head + 0, sizd);
    putI32(head + 4, (sizd / 4096) * 4096 + 4096);
    putI32(head + 8, static_cast<std::int32_t>(kSpcLogHeaderSize));
    out.append(reinterpret_cast<const char*>(head), sizeof head);
    out.append(text);
    out.push_back('\0');
}

// Writes a subfile whose header byte 1 is the float exponent, so readers take the values as floats
// rather than scaled integers. Bytes 2 and 3 hold the subfile number. If there are fewer than npts
// values, the rest stay zero bytes and read back as 0.0. Values past npts are dropped.
void appendSubfile(std::string& out, std::int32_t number, const std::vector<float>& values,
                   std::int32_t npts) {
    std::uint8_t head[kSpcSubfileHeaderSize] = {};
    head[1] = static_cast<std::uint8_t>(kFloatExponent);
    putU16(head + 2, static_cast<std::uint16_t>(number));
    out.append(reinterpret_cast<const char*>(head), sizeof head);
    const std::size_t start = out.size();
    out.resize(start + 4 * static_cast<std::size_t>(npts), '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(&out[start]);
    const std::size_t n = std::min(values.size(), static_cast<std::size_t>(npts));
    for (std::size_t i = 0; i < n; ++i) putF32(p + 4 * i, values[i]);
}

void appendHeader(std::string& out, const SpcHeader& header) {
    auto image = header.toBytes();
    out.append(reinterpret_cast<const char*>(image.data()), image.size());
}

// Returns the last system error number, or 2 when no call has set errno.
int failedStatus() { return errno != 0 ? errno : 2; }

// Maps the SPC y-type code to a YUnit. Code 130 counts as Arbitrary, and any code not listed gives
// Other.
YUnit spcYUnit(std::uint8_t fytype) {
    switch (fytype) {
        case 0:
        case 130:  // arbitrary, valley peaks
            return YUnit::Arbitrary;
        case 1:
            return YUnit::Interferogram;
        case 2:
            return YUnit::Absorbance;
        case 3:
            return YUnit::KubelkaMunk;
        case 4:
            return YUnit::Counts;
        case 128:
            return YUnit::Transmittance;
        case 129:
            return YUnit::Reflectance;
        case 131:
            return YUnit::Emission;
        default:
            return YUnit::Other;
    }
}

}  // namespace

// On failure, stops with the message and status that the file helper recorded for this file.
void replaceSpcFile(const std::string& name, std::string_view bytes, Reporter& reporter,
                    std::string_view directory) {
    FileFailure failure;
    if (!replaceFileContents(runPath(directory, name), bytes, failure, reporter.journal(), name))
        reporter.fail(fileFailureMessage(name, failure), failure.status());
}

// ---- the header image ---------------------------------------------------------------------------------

namespace {

// Copies exactly N bytes, so it is only correct for arrays of one-byte elements, as used here.
template <std::size_t N, typename T>
void getBytes(const std::uint8_t* p, std::array<T, N>& out) {
    std::memcpy(out.data(), p, N);
}
template <std::size_t N, typename T>
void putBytes(std::uint8_t* p, const std::array<T, N>& in) {
    std::memcpy(p, in.data(), N);
}

// Reads up to the first zero byte, then drops trailing blanks. A field of all zero bytes gives "".
template <std::size_t N>
std::string fieldText(const std::array<char, N>& a) {
    std::string s(a.data(), N);
    auto end = s.find('\0');
    if (end != std::string::npos) s.resize(end);
    return std::string(trimRight(s));
}

// Fills the whole field with pad first and copies at most N bytes. For example, "4 cm-1" in the
// 9-byte fres gives 6 characters followed by 3 zero bytes.
template <std::size_t N>
void setField(std::array<char, N>& a, std::string_view text, char pad) {
    a.fill(pad);
    std::memcpy(a.data(), text.data(), std::min(N, text.size()));
}

}  // namespace

// Each offset here must match the same field's offset in toBytes, or a header will not survive a
// round trip. The last field, at 316 with 196 bytes, ends exactly at 512.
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
    getBytes(p + 56, h.spareText);
    h.spareWord = getI32(p + 60);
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
    putBytes(p + 56, spareText);
    putI32(p + 60, spareWord);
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
void SpcHeader::setComment(std::string_view text) { setField(fcmnt, text, '\0'); }
void SpcHeader::setSource(std::string_view text) { setField(fsource, text, '\0'); }
void SpcHeader::setResolution(std::string_view text) { setField(fres, text, '\0'); }

// ---- reading ------------------------------------------------------------------------------------------

bool isSpcFile(std::string_view first) {
    // Checks only the version byte, so any input of 4 or more bytes whose second byte is 0x4B
    // passes.
    return first.size() >= 4 && static_cast<std::uint8_t>(first[1]) == 0x4B;
}

namespace {

// A short file stops here, before any field is read.
SpcHeader rawSpcHeader(ByteSource& bytes, const std::string& name, Reporter& reporter) {
    std::uint8_t image[SpcHeader::kSize];
    if (!bytes.read(0, sizeof image, image))
        readFault(name, "file shorter than the 512-byte SPC header", reporter);
    return SpcHeader::fromBytes(image);
}

}  // namespace

int countSpcSubfiles(ByteSource& bytes, const std::string& name, Reporter& reporter) {
    return rawSpcHeader(bytes, name, reporter).fnsub;
}

SpcHeader parseSpcHeader(ByteSource& bytes, const std::string& name, Reporter& reporter) {
    SpcHeader h = rawSpcHeader(bytes, name, reporter);
    // The order of checks matters: the size test below uses fnpts and fnsub, so they must already
    // be known to be in range.
    if (h.fversn != 0x4B) readFault(name, "not an SPC file of the new format", reporter);
    if (h.ftflgs & kFlagShortData) readFault(name, "16-bit SPC data are not supported", reporter);
    if (h.ftflgs & (kFlagXyxy | kFlagXValues))
        readFault(name, "SPC files with x arrays are not supported", reporter);
    if (h.fnpts < 2)
        readFault(name, "point count " + std::to_string(h.fnpts) + " (at least 2 needed)", reporter);
    if (h.fnsub < 1) readFault(name, "subfile count " + std::to_string(h.fnsub), reporter);
    // Computed in 64 bits so a large fnsub times the stride cannot overflow. fnsub is at least 1
    // here, so the cast is exact.
    const std::uint64_t needed = SpcHeader::kSize + static_cast<std::uint64_t>(h.fnsub) * subfileStride(h);
    if (needed > bytes.size())
        readFault(name,
                  "file of " + std::to_string(bytes.size()) + " bytes cannot hold " +
                      std::to_string(h.fnsub) + " subfiles of " + std::to_string(h.fnpts) + " points",
                  reporter);
    return h;
}

std::optional<AcquisitionTime> spcDate(std::uint32_t fdate) {
    // Zero means no date stored.
    if (fdate == 0) return std::nullopt;
    AcquisitionTime t;
    // Example: 2019-05-03 13:34 packs as (2019 << 20) + (5 << 16) + (3 << 11) + (13 << 6) + 34 =
    // 2117409634. A field that gives month 0 or day 31 of April fails the validity check and
    // yields no date.
    t.minute = static_cast<int>(fdate & 63u);
    t.hour = static_cast<int>((fdate >> 6) & 31u);
    t.day = static_cast<int>((fdate >> 11) & 31u);
    t.month = static_cast<int>((fdate >> 16) & 15u);
    t.year = static_cast<int>(fdate >> 20);
    t.hasTime = true;
    if (!isValidAcquisitionTime(t)) return std::nullopt;
    return t;
}

Spectrum spcRecord(const SpcHeader& h) {
    Spectrum s;
    s.format = SpectrumFormat::Spc;
    // Limits are stored in ascending order, so a descending file reports the same range as an
    // ascending one. readSpcSubfile reverses the values to match.
    s.firstX = std::min(h.ffirst, h.flast);
    s.lastX = std::max(h.ffirst, h.flast);
    s.points = h.fnpts;
    s.yUnit = spcYUnit(h.fytype);
    s.subfiles = h.fnsub;
    // Takes the number that the resolution text begins with, so "4.0 CM-1" gives 4.0.
    s.resolution = resolutionValue(h.resolution());
    s.acquired = spcDate(h.fdate);
    s.title = h.comment();
    return s;
}

Spectrum readSpcSubfile(ByteSource& bytes, const std::string& name, int subfile, Reporter& reporter) {
    const SpcHeader header = parseSpcHeader(bytes, name, reporter);
    if (subfile < 1 || subfile > header.fnsub)
        readFault(name,
                  "subfile " + std::to_string(subfile) + " requested, the file holds " +
                      std::to_string(header.fnsub),
                  reporter);
    // Example: with 1000 points, subfile 3 starts at 512 + 2 * 4032 = 8576, and its values start
    // at 8608.
    const std::uint64_t offset =
        SpcHeader::kSize + static_cast<std::uint64_t>(subfile - 1) * subfileStride(header);
    std::uint8_t sub[kSpcSubfileHeaderSize];
    const auto n = static_cast<std::size_t>(header.fnpts);
    Spectrum spectrum = spcRecord(header);
    std::vector<float>& values = spectrum.values;
    values.resize(n);
    // Sizes were checked against the file by parseSpcHeader; a failing read here means the file changed.
    if (!bytes.read(offset, sizeof sub, sub) || !bytes.read(offset + sizeof sub, 4 * n, values.data()))
        readFault(name, "file ends inside subfile " + std::to_string(subfile), reporter);
    // A nonzero exponent in the subfile header wins. Otherwise the main header's fexp applies.
    const std::int8_t subexp = static_cast<std::int8_t>(sub[1]);
    const int exponent = subexp != 0 ? subexp : header.fexp;
    auto* raw = reinterpret_cast<std::uint8_t*>(values.data());
    // Float data on a little-endian host already sit in place in values. Other hosts decode each
    // value again from its own 4 bytes.
    if (exponent == kFloatExponent) {
        if (!hostIsLittleEndian())
            for (std::size_t i = 0; i < n; ++i) values[i] = getF32(raw + 4 * i);
    } else {
        // Integers are scaled by 2^(exponent - 32). For example, exponent 16 turns the raw 65536
        // into 1.0.
        const double scale = std::ldexp(1.0, exponent - 32);
        for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<float>(getI32(raw + 4 * i) * scale);
    }
    // Puts the values in ascending x order to match the ascending limits set by spcRecord.
    if (header.ffirst > header.flast) std::reverse(values.begin(), values.end());
    return spectrum;
}

Spectrum readSpcHeader(ByteSource& bytes, const std::string& name, const SpectrumRequest&,
                       Reporter& reporter) {
    return spcRecord(parseSpcHeader(bytes, name, reporter));
}

Spectrum readSpcRegion(ByteSource& bytes, const std::string& name, const SpectrumRequest& request,
                       Reporter& reporter) {
    // Reads the whole subfile first, then cuts it to the requested region.
    Spectrum spectrum = readSpcSubfile(bytes, name, request.subfile, reporter);
    applyRegionRule(request.firstX, request.lastX, spectrum, reporter);
    return spectrum;
}

// ---- writing ------------------------------------------------------------------------------------------

void initSpcHeader(SpcHeader& h) {
    // Saves byte 44 and bytes 64 to 83 before the reset wipes them. Everything else goes back to
    // the struct defaults, including the four blanks of spareText.
    const char keepLastResolutionByte = h.fres[8];
    const auto keepSpare = h.spare;
    h = SpcHeader{};
    h.fversn = 0x4B;
    h.fexp = kFloatExponent;
    h.ffactor = 1.0f;
    h.fres[8] = keepLastResolutionByte;
    h.spare = keepSpare;
}

// Fields must be set before appendHeader, because the header image is taken from them at that
// point. ftflgs 0 marks a single-subfile file.
std::string buildSpcFile(SpcHeader& header, const std::vector<float>& values, std::string_view logText) {
    const std::string_view log = logBody(logText);
    header.ftflgs = 0;
    header.fnsub = 1;
    const std::int32_t npts = std::max<std::int32_t>(header.fnpts, 0);
    // Without a log the offset is 0: a header taken over from a file that had a log must not point past
    // the end of the new file.
    header.flogoff = log.empty() ? 0 : static_cast<std::int32_t>(SpcHeader::kSize + subfileStride(header));
    std::string out;
    // The extra 65 bytes are the 64-byte log header plus the closing zero.
    out.reserve(SpcHeader::kSize + subfileStride(header) + (log.empty() ? 0 : log.size() + 65));
    appendHeader(out, header);
    appendSubfile(out, 1, values, npts);
    if (!log.empty()) appendLogBlock(out, log);
    return out;
}

void writeSpcFile(const std::string& name, SpcHeader& header, const std::vector<float>& values,
                  std::string_view logText, Reporter& reporter, std::string_view directory) {
    replaceSpcFile(name, buildSpcFile(header, values, logText), reporter, directory);
}

bool buildAppendedSpcFile(std::string_view existing, const std::string& name, SpcHeader& header,
                          const std::vector<float>& values, std::string_view logText, std::string& out,
                          Reporter& reporter) {
    if (existing.size() < SpcHeader::kSize) {
        reporter.line("Problem opening existing spc file: " + name);
        return false;
    }
    const SpcHeader file = SpcHeader::fromBytes(reinterpret_cast<const std::uint8_t*>(existing.data()));
    // Only the point count and the x limits are compared with the file on disk. The mismatch lines
    // print the caller's value before the file's.
    if (header.fnpts != file.fnpts || header.ffirst != file.ffirst || header.flast != file.flast) {
        reporter.line((FreeLine() << "Header data for subfile does not match main header").str());
        reporter.line((FreeLine() << "                  Subfile header          Main header").str());
        reporter.line((FreeLine() << "npts        " << header.fnpts << file.fnpts).str());
        reporter.line((FreeLine() << "First freq. " << header.ffirst << file.ffirst).str());
        reporter.line((FreeLine() << "Last freq.  " << header.flast << file.flast).str());
        return false;
    }
    const std::int32_t npts = std::max<std::int32_t>(header.fnpts, 0);
    // The number of subfiles kept comes from the caller's header record, not from the file's
    // header. It must still fit in the existing bytes.
    const std::int32_t kept = std::max<std::int32_t>(header.fnsub, 0);
    const std::uint64_t keptBytes = static_cast<std::uint64_t>(kept) * subfileStride(header);
    if (SpcHeader::kSize + keptBytes > existing.size()) {
        reporter.line("Existing spc file does not hold " + std::to_string(kept) + " subfiles: " + name);
        return false;
    }
    const std::string_view log = logBody(logText);
    header.ftflgs = kFlagMultifile;
    header.fnsub = kept + 1;
    // The log comes after all subfiles. For example, five subfiles of 1000 points put it at 512 +
    // 5 * 4032 = 20672. Any log of the old file is not copied, because only the header and the
    // kept subfiles are taken.
    header.flogoff =
        log.empty() ? 0
                    : static_cast<std::int32_t>(SpcHeader::kSize + static_cast<std::uint64_t>(header.fnsub) *
                                                                       subfileStride(header));
    out.clear();
    out.reserve(SpcHeader::kSize + keptBytes + subfileStride(header) + (log.empty() ? 0 : log.size() + 65));
    appendHeader(out, header);
    // Copies the old subfiles byte for byte, skipping the old header, which is replaced by the one
    // written above.
    out.append(existing.substr(SpcHeader::kSize, keptBytes));
    // The new subfile gets the new count as its number, so numbering runs from 1 in file order.
    appendSubfile(out, header.fnsub, values, npts);
    if (!log.empty()) appendLogBlock(out, log);
    return true;
}

void appendSpcSubfile(const std::string& name, SpcHeader& header, const std::vector<float>& values,
                      std::string_view logText, Reporter& reporter, std::string_view directory) {
    const std::string path = runPath(directory, name);
    std::string existing;
    // Cleared so that failedStatus reports this read's error, or 2 if nothing set errno.
    errno = 0;
    if (!readFileBytes(path, existing) || isDirectory(path)) {
        reporter.stopWithLine("Problem opening existing spc file: " + name, failedStatus());
    }
    std::string bytes;
    // Whatever the cause, the stop message is the mismatch text. The detail lines have already
    // been printed by buildAppendedSpcFile.
    if (!buildAppendedSpcFile(existing, name, header, values, logText, bytes, reporter))
        reporter.stopReported("Header data for subfile does not match main header", kSpectrumReadStatus);
    replaceSpcFile(name, bytes, reporter, directory);
}

}  // namespace kesh
