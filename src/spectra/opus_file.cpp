/*
 * Reads one spectrum out of a Bruker OPUS file through a ByteSource. readOpusDirectory decodes the
 * directory that follows the 24-byte header. chooseOpusBlocks pairs a data block with the status
 * block that describes it, for either the requested class or the first class in automatic
 * preference order that has a pair. parseOpus takes NPT, FXV, LXV, DAT and TIM from that status
 * block and RES from an acquisition block, and builds a Spectrum without values. readOpusHeader
 * returns that record. readOpusRegion parses again, then reads the 32-bit float values and
 * reverses them when FXV exceeds LXV, so that they ascend in x.
 */
#include "spectra/opus_file.h"

#include <algorithm>

#include "spectra/byte_source.h"
#include "spectra/spectrum_file.h"
#include "support/report.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

// The directory entry count is the 32-bit integer at byte 20 of this header, and the entries start
// right after it.
constexpr std::size_t kFileHeaderSize = 24;
// Each entry holds three 32-bit fields (type, length in words, byte offset), so entry i starts at
// byte 24 + 12 * i.
constexpr std::size_t kEntrySize = 12;
// Indexed by the OpusClass value 0 to 3, so the order must match the enum and the automatic
// preference order. kClassYUnit below is a parallel array with the same indexing.
constexpr const char* kClassNames[] = {"tr", "ab", "sb", "bg"};
constexpr YUnit kClassYUnit[] = {YUnit::Transmittance, YUnit::Absorbance, YUnit::Arbitrary, YUnit::Arbitrary};

// Marked noreturn, so the code after each call may rely on the condition it just checked.
[[noreturn]] void readFault(const std::string& name, const std::string& why, Reporter& reporter) {
    reporter.fail("Error reading " + name + ": " + why, kSpectrumReadStatus);
}

// An empty request also counts as blank, because all_of over no characters is true.
bool isBlankRequest(std::string_view request) {
    return std::all_of(request.begin(), request.end(), [](char c) { return c == ' ' || c == '\0'; });
}

// True when the entry's block [offset, offset + bytes) lies inside the file.
bool blockInside(const OpusDirectoryEntry& e, std::uint64_t bytes, const ByteSource& file) {
    // Without the sign check, a negative offset would turn into a huge unsigned position.
    return e.offset >= 0 && file.holds(static_cast<std::uint64_t>(e.offset), bytes);
}

// A parameter block read without stopping: none when it is longer than the buffer or lies outside the file.
std::optional<std::string> probeBlock(ByteSource& bytes, const OpusDirectoryEntry& e) {
    // length counts 32-bit words, so a block of 10 words is 40 bytes.
    if (e.length < 0) return std::nullopt;
    const std::uint64_t n = 4 * static_cast<std::uint64_t>(e.length);
    if (n > kOpusMaxBuffer || !blockInside(e, n, bytes)) return std::nullopt;
    std::string block(static_cast<std::size_t>(n), '\0');
    if (!bytes.read(static_cast<std::uint64_t>(e.offset), block.size(), block.data())) return std::nullopt;
    return block;
}

// NPT of each status block with a class, found as the reader finds it, without stopping; 0 for the other
// entries and for blocks that cannot be read.
std::vector<std::int32_t> statusPointCounts(ByteSource& bytes,
                                            const std::vector<OpusDirectoryEntry>& directory) {
    // The result is indexed like the directory, so pairBlocks can look up the point count of any
    // status entry by the same index.
    std::vector<std::int32_t> counts(directory.size(), 0);
    for (std::size_t i = 0; i < directory.size(); ++i) {
        // Only status entries (role 1) that have a class can pair, so only those are probed.
        if (directory[i].role() != 1 || directory[i].blockClass() == OpusClass::None) continue;
        const auto block = probeBlock(bytes, directory[i]);
        const auto pos = block ? block->find("NPT") : std::string::npos;
        // Same rule as findOpusParameter for an integer: the first "NPT" anywhere in the block,
        // with its value 8 bytes on. The value needs 4 bytes, hence pos + 12.
        if (pos != std::string::npos && pos + 12 <= block->size())
            counts[i] = getI32(reinterpret_cast<const std::uint8_t*>(block->data()) + pos + 8);
    }
    return counts;
}

// Bits 4 to 9 (0x3F0). Masking them out compares everything but the role. For example, a
// transmittance ratio data block of type 5135 (data type 5, kind 3, part 3) and its status block
// of type 5151 (5135 plus role 1 << 4) both become 5135.
constexpr std::uint32_t kRoleBits = 63u << 4;

// A status block (with point count npt) describes a data block of the same type (all bits but the role)
// whose length holds npt values inside the file.
bool describes(const OpusDirectoryEntry& status, std::int32_t npt, const OpusDirectoryEntry& data,
               const ByteSource& bytes) {
    // npt must be at least 2, and the data block must hold at least npt words. Only the first npt
    // values must lie inside the file, which allows a data block a word longer.
    return status.role() == 1 && data.role() == 0 && (status.type & ~kRoleBits) == (data.type & ~kRoleBits) &&
           npt >= 2 && data.length >= npt && blockInside(data, 4 * static_cast<std::uint64_t>(npt), bytes);
}

// The last eligible data block that a status block describes, with the last status block that does.
template <typename Eligible>
OpusChoice pairBlocks(const ByteSource& bytes, const std::vector<OpusDirectoryEntry>& directory,
                      const std::vector<std::int32_t>& pointCounts, OpusClass cls, Eligible eligible) {
    // Data entries are scanned from the last one, so the last data block with a describing status
    // block wins.
    for (int d = static_cast<int>(directory.size()) - 1; d >= 0; --d) {
        const OpusDirectoryEntry& data = directory[static_cast<std::size_t>(d)];
        if (data.role() != 0 || !eligible(data)) continue;
        // For a given data block, the last status entry that describes it is the one returned.
        for (int s = static_cast<int>(directory.size()) - 1; s >= 0; --s) {
            const auto k = static_cast<std::size_t>(s);
            // eligible is applied to the status entry too, so both blocks of a pair meet the same
            // class rule.
            if (eligible(directory[k]) && describes(directory[k], pointCounts[k], data, bytes))
                return OpusChoice{d, s, cls};
        }
    }
    // No pair: both indices stay -1 and the class stays None.
    return OpusChoice{};
}

}  // namespace

bool OpusDirectoryEntry::ignored() const {
    const int t = dataType();
    // These data types never get a class, so they are never chosen.
    return t == 2 || t == 3 || t == 34 || t == 35;
}

OpusClass OpusDirectoryEntry::blockClass() const {
    // Checked first, so a sample or reference interferogram gets None instead of Sb or Bg.
    if (ignored()) return OpusClass::None;
    const int t = dataType();
    switch (kind()) {
        // Ratio blocks get their class from the data type. Other ratio data types have no class.
        case 3:
            if (t == 5 || t == 37) return OpusClass::Tr;
            if (t == 4 || t == 36) return OpusClass::Ab;
            return OpusClass::None;
        // Sample and reference entries take Sb or Bg whatever their role or data type. The
        // single-channel restriction is applied only by an explicit request.
        case 1:
            return OpusClass::Sb;
        case 2:
            return OpusClass::Bg;
        default:
            return OpusClass::None;
    }
}

std::vector<OpusDirectoryEntry> readOpusDirectory(ByteSource& bytes, const std::string& name,
                                                  Reporter& reporter) {
    std::uint8_t head[kFileHeaderSize];
    if (!bytes.read(0, sizeof head, head))
        readFault(name, "file shorter than the 24-byte OPUS header", reporter);
    // A negative count, or a directory running past the end of the file, stops the read before any
    // allocation of that size.
    const std::int32_t count = getI32(head + 20);
    if (count < 0 || !bytes.holds(kFileHeaderSize, static_cast<std::uint64_t>(count) * kEntrySize))
        readFault(name, "directory of " + std::to_string(count) + " entries does not fit the file", reporter);
    std::string raw(static_cast<std::size_t>(count) * kEntrySize, '\0');
    if (!bytes.read(kFileHeaderSize, raw.size(), raw.data()))
        readFault(name, "directory unreadable", reporter);
    std::vector<OpusDirectoryEntry> directory(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < directory.size(); ++i) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data()) + i * kEntrySize;
        directory[i].type = getU32(p);
        directory[i].length = getI32(p + 4);
        directory[i].offset = getI32(p + 8);
    }
    return directory;
}

OpusChoice chooseOpusBlocks(ByteSource& bytes, const std::vector<OpusDirectoryEntry>& directory,
                            std::string_view request, const std::string& name, Reporter& reporter) {
    // Only the first four characters of the selector take part.
    request = request.substr(0, 4);
    // Which classes the file holds, and the blocks the scan in directory order settles on when nothing
    // pairs: the last data and status blocks of the preferred class seen so far.
    OpusChoice scanned;
    // Indexed by class rank. It records every class that has an entry in any role, and it is later
    // used to reject a request for a class the file lacks.
    bool present[4] = {false, false, false, false};
    for (std::size_t i = 0; i < directory.size(); ++i) {
        const OpusDirectoryEntry& e = directory[i];
        const OpusClass c = e.blockClass();
        if (c == OpusClass::None) continue;
        const int rank = static_cast<int>(c);
        present[rank] = true;
        // An entry is skipped once a more preferred class has appeared. In a file listing sb data,
        // then ab data, then sb data again, the scan ends on the ab entry.
        if (std::any_of(present, present + rank, [](bool p) { return p; })) continue;
        if (e.role() == 0) {
            scanned.dataEntry = static_cast<int>(i);
            scanned.blockClass = c;
        } else if (e.role() == 1) {
            scanned.statusEntry = static_cast<int>(i);
        }
    }
    // Computed once, so each status block is probed a single time, whatever the number of classes
    // tried.
    const std::vector<std::int32_t> pointCounts = statusPointCounts(bytes, directory);
    if (isBlankRequest(request)) {
        // The blank request tries the classes in preference order. Here eligibility is the class
        // alone, with no part or data type check.
        for (int k = 0; k < 4; ++k) {
            const auto cls = static_cast<OpusClass>(k);
            const OpusChoice pair =
                pairBlocks(bytes, directory, pointCounts, cls,
                           [cls](const OpusDirectoryEntry& e) { return e.blockClass() == cls; });
            if (pair.dataEntry >= 0) return pair;
        }
        // Fallback when no class has a pair. The indices may be -1, and parseOpus refuses those
        // with a reason.
        return scanned;
    }

    // Padded so the messages always show four characters. For example, "ab" becomes "ab  ", and
    // only its first two characters are compared.
    const std::string four = padRight(request, 4);
    const std::string_view two = std::string_view(four).substr(0, 2);
    int wanted = -1;
    for (int k = 0; k < 4; ++k)
        if (two == kClassNames[k]) wanted = k;
    if (wanted < 0)
        reporter.fail((FreeLine() << "Requested data block type " << four << " not valid").str(),
                      code::MissingOpusBlock);
    // present counts entries of any part and role, so a class can pass this check and still find
    // no eligible block below.
    if (!present[wanted])
        reporter.fail((FreeLine() << "Requested data block type " << four << " not present in "
                                  << std::string(trimRight(name)))
                          .str(),
                      code::MissingOpusBlock);
    const auto cls = static_cast<OpusClass>(wanted);
    const bool singleChannel = cls == OpusClass::Sb || cls == OpusClass::Bg;
    const auto eligible = [cls, singleChannel](const OpusDirectoryEntry& e) {
        // An explicit request admits only part-3 blocks. For sb and bg it also requires data type
        // 1 (single channel), which keeps other sample and reference blocks out.
        return e.part() == 3 && e.blockClass() == cls && (!singleChannel || e.dataType() == 1);
    };
    OpusChoice choice = pairBlocks(bytes, directory, pointCounts, cls, eligible);
    if (choice.dataEntry >= 0) return choice;
    choice.blockClass = cls;
    // Without a pair, the last eligible status entry and the last eligible data entry are taken
    // independently. parseOpus then applies its own checks to them.
    for (std::size_t i = 0; i < directory.size(); ++i) {
        const OpusDirectoryEntry& e = directory[i];
        if (!eligible(e)) continue;
        if (e.role() == 1) choice.statusEntry = static_cast<int>(i);
        if (e.role() == 0) choice.dataEntry = static_cast<int>(i);
    }
    return choice;
}

double findOpusParameter(std::string_view block, std::string_view parameter, OpusParameterKind kind,
                         const std::string& name, Reporter& reporter) {
    // A raw search for the first occurrence of the three letters, not an entry-by-entry walk. Text
    // earlier in the block containing the same letters is found first.
    const auto pos = block.find(parameter.substr(0, 3));
    if (pos == std::string_view::npos) {
        reporter.stopWithLine("STOP: Parameter " + std::string(parameter) + " not found",
                              code::MissingOpusBlock);
    }
    const std::size_t width = kind == OpusParameterKind::Integer ? 4 : 8;
    // The value starts 8 bytes after the name, so an integer needs pos + 12 bytes and a float
    // needs pos + 16.
    if (pos + 8 + width > block.size())
        readFault(name, "value of parameter " + std::string(parameter) + " runs past its parameter block",
                  reporter);
    const auto* p = reinterpret_cast<const std::uint8_t*>(block.data()) + pos + 8;
    return kind == OpusParameterKind::Integer ? static_cast<double>(getI32(p)) : getF64(p);
}

std::optional<OpusParameter> findOpusEntry(std::string_view block, std::string_view parameter) {
    std::size_t pos = 0;
    // Each step needs at least the 8-byte entry header. This also keeps the subtraction below from
    // wrapping.
    while (pos + 8 <= block.size()) {
        const std::string_view entryName = block.substr(pos, 3);
        if (entryName == "END") break;
        const auto* p = reinterpret_cast<const std::uint8_t*>(block.data()) + pos;
        // The size field counts 16-bit words. An entry "RES" with size 4 has an 8-byte value, and
        // the next entry starts 16 bytes later.
        const std::size_t size = 2 * static_cast<std::size_t>(getU16(p + 6));
        // A value running past the block ends the walk with none, rather than reading beyond it.
        if (size > block.size() - pos - 8) break;
        if (entryName == parameter.substr(0, 3))
            return OpusParameter{getU16(p + 4), block.substr(pos + 8, size)};
        pos += 8 + size;
    }
    return std::nullopt;
}

std::optional<std::string> opusText(std::string_view block, std::string_view parameter) {
    const auto entry = findOpusEntry(block, parameter);
    if (!entry || entry->type < 2 || entry->type > 4) return std::nullopt;
    // With no zero byte, find returns npos and the whole value is kept.
    return std::string(entry->value.substr(0, entry->value.find('\0')));
}

std::optional<double> opusNumber(std::string_view block, std::string_view parameter) {
    const auto entry = findOpusEntry(block, parameter);
    if (!entry) return std::nullopt;
    const auto* p = reinterpret_cast<const std::uint8_t*>(entry->value.data());
    // A type and a value too short for it give none, the same as a missing parameter.
    if (entry->type == 0 && entry->value.size() >= 4) return static_cast<double>(getI32(p));
    if (entry->type == 1 && entry->value.size() >= 8) return getF64(p);
    return std::nullopt;
}

namespace {

bool takeChar(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

// "(GMT+1)", "(GMT-4)", "(GMT+5:30)", "(GMT)" or "(UTC+1)" as minutes east of Greenwich.
std::optional<int> utcOffset(std::string_view text) {
    text = trim(text);
    // After the bracket, at least the three zone letters and one more character are needed.
    if (!takeChar(text, '(') || text.size() < 4) return std::nullopt;
    const std::string_view zone = text.substr(0, 3);
    if (zone != "GMT" && zone != "UTC") return std::nullopt;
    text.remove_prefix(3);
    // "(GMT)" gives 0, but only when nothing follows the closing bracket.
    if (takeChar(text, ')')) return text.empty() ? std::optional<int>(0) : std::nullopt;
    // A sign is required after the zone, so "(GMT5)" is rejected.
    const int sign = takeChar(text, '-') ? -1 : takeChar(text, '+') ? 1 : 0;
    int hours = 0, minutes = 0;
    if (sign == 0 || !takeDigits(text, 1, 2, hours)) return std::nullopt;
    // A colon must be followed by two minute digits. For example, "(GMT+5:30)" gives 330 and
    // "(GMT-4)" gives -240.
    if (takeChar(text, ':') && !takeDigits(text, 2, 2, minutes)) return std::nullopt;
    if (!takeChar(text, ')') || !text.empty()) return std::nullopt;
    return sign * (hours * 60 + minutes);
}

}  // namespace

std::optional<AcquisitionTime> opusAcquisitionTime(std::string_view date, std::string_view time) {
    AcquisitionTime t;
    date = trim(date);
    // The whole trimmed date must be consumed, so "3/7/2021x" gives none.
    if (!takeDigits(date, 1, 2, t.day) || !takeChar(date, '/') || !takeDigits(date, 1, 2, t.month) ||
        !takeChar(date, '/') || !takeDigits(date, 4, 4, t.year) || !date.empty() ||
        !isValidAcquisitionTime(t))
        return std::nullopt;

    // t stays date-only. Each failure in the time part below returns t, which drops the time
    // rather than the date.
    AcquisitionTime timed = t;
    time = trim(time);
    // Hours and minutes are both required before a time counts. A blank or missing TIM gives the
    // date alone.
    timed.hasTime =
        takeDigits(time, 1, 2, timed.hour) && takeChar(time, ':') && takeDigits(time, 2, 2, timed.minute);
    if (!timed.hasTime) return t;
    if (takeChar(time, ':')) {
        if (!takeDigits(time, 2, 2, timed.second)) return t;
        timed.hasSeconds = true;
        if (takeChar(time, '.')) {
            std::size_t digits = 0;
            while (!time.empty() && time.front() >= '0' && time.front() <= '9') {
                // Only three fraction digits are kept, and extra digits are dropped without
                // rounding. For example, ".1234" gives 123.
                if (digits < 3) timed.millisecond = timed.millisecond * 10 + (time.front() - '0');
                ++digits;
                time.remove_prefix(1);
            }
            if (digits == 0) return t;
            // Short fractions are scaled to milliseconds: ".5" gives 500 and ".12" gives 120.
            for (; digits < 3; ++digits) timed.millisecond *= 10;
        }
    }
    // Anything left after the time must be a complete UTC offset. Otherwise the time is dropped.
    if (!trim(time).empty()) {
        timed.utcOffsetMinutes = utcOffset(time);
        if (!timed.utcOffsetMinutes) return t;
    }
    if (!isValidAcquisitionTime(timed)) return t;
    return timed;
}

namespace {

// The chosen blocks of a file, checked: the record without values and where the values are.
struct OpusSpectrum {
    // Filled without values. readOpusRegion reads the values later, from dataOffset.
    Spectrum spectrum;
    std::int32_t dataOffset = 0;
    // Set when FXV > LXV, which means the stored values run from high to low x.
    bool descending = false;
};

// RES of the acquisition parameters that go with the chosen data: the reference's for a background
// single channel, the sample's otherwise; any acquisition block holding RES when that one does not.
std::optional<double> opusResolution(ByteSource& bytes, const std::vector<OpusDirectoryEntry>& directory,
                                     OpusClass cls) {
    // Acquisition blocks of the reference (kind 2) go with a background single channel. Blocks of
    // any other kind go with the other classes.
    const bool reference = cls == OpusClass::Bg;
    std::optional<double> fallback;
    for (const OpusDirectoryEntry& e : directory) {
        // Acquisition parameter blocks are matched with part 0, unlike the part-3 data and status
        // blocks.
        if (e.role() != 3 || e.part() != 0) continue;
        const auto block = probeBlock(bytes, e);
        const auto res = block ? opusNumber(*block, "RES") : std::nullopt;
        if (!res) continue;
        // The first block on the matching side wins. The first block on the other side is kept as
        // the fallback. Unreadable or oversized blocks are skipped without stopping.
        if ((e.kind() == 2) == reference) return res;
        if (!fallback) fallback = res;
    }
    return fallback;
}

OpusSpectrum parseOpus(ByteSource& bytes, const std::string& name, const SpectrumRequest& request,
                       Reporter& reporter) {
    const std::vector<OpusDirectoryEntry> directory = readOpusDirectory(bytes, name, reporter);
    const OpusChoice choice = chooseOpusBlocks(bytes, directory, request.block, name, reporter);
    // The status entry is checked first, so a choice lacking both blocks reports the status block.
    if (choice.statusEntry < 0) readFault(name, "no data status block for the chosen data", reporter);
    if (choice.dataEntry < 0) readFault(name, "no data block for the chosen data", reporter);
    const OpusDirectoryEntry& status = directory[static_cast<std::size_t>(choice.statusEntry)];
    const OpusDirectoryEntry& data = directory[static_cast<std::size_t>(choice.dataEntry)];

    if (status.length < 0) readFault(name, "data status block of negative length", reporter);
    const std::uint64_t statusBytes = 4 * static_cast<std::uint64_t>(status.length);
    // Uses stopWithLine instead of readFault, so the message names the needed buffer size.
    if (statusBytes > kOpusMaxBuffer) {
        reporter.stopWithLine("STOP: increase maxbuf to > " + std::to_string(statusBytes),
                              code::MissingOpusBlock);
    }
    if (!blockInside(status, statusBytes, bytes))
        readFault(name,
                  "data status block at offset " + std::to_string(status.offset) + " lies outside the file",
                  reporter);
    std::string block(static_cast<std::size_t>(statusBytes), '\0');
    if (!bytes.read(static_cast<std::uint64_t>(status.offset), block.size(), block.data()))
        readFault(name, "data status block unreadable", reporter);

    // findOpusParameter stops when a name is missing, so all three values exist past this point.
    const double npt = findOpusParameter(block, "NPT", OpusParameterKind::Integer, name, reporter);
    const double fxv = findOpusParameter(block, "FXV", OpusParameterKind::Float, name, reporter);
    const double lxv = findOpusParameter(block, "LXV", OpusParameterKind::Float, name, reporter);
    // NPT came from a 32-bit integer, so this conversion back is exact.
    const auto points = static_cast<std::int32_t>(npt);
    if (points < 2)
        readFault(name, "point count NPT " + std::to_string(points) + " (at least 2 needed)", reporter);
    // The data block must hold NPT values (it may be a word longer) and lie inside the file.
    if (data.length < points)
        readFault(name,
                  "data block at offset " + std::to_string(data.offset) + " holds " +
                      std::to_string(data.length) + " values, NPT is " + std::to_string(points),
                  reporter);
    // The data block's length in words was checked above. This checks that the first NPT values
    // actually lie inside the file.
    if (!blockInside(data, 4 * static_cast<std::uint64_t>(points), bytes))
        readFault(name, "data block at offset " + std::to_string(data.offset) + " lies outside the file",
                  reporter);

    OpusSpectrum out;
    Spectrum& s = out.spectrum;
    s.format = SpectrumFormat::Opus;
    // The limits are stored ascending, whichever order the file keeps them in.
    s.firstX = std::min(fxv, lxv);
    s.lastX = std::max(fxv, lxv);
    s.points = points;
    // blockClass is set whenever dataEntry is set, and dataEntry was checked above, so the index
    // is 0 to 3.
    s.yUnit = kClassYUnit[static_cast<int>(choice.blockClass)];
    s.subfiles = 1;
    s.resolution = opusResolution(bytes, directory, choice.blockClass);
    const auto date = opusText(block, "DAT");
    const auto time = opusText(block, "TIM");
    // TIM is optional. An empty time gives the date alone.
    if (date) s.acquired = opusAcquisitionTime(*date, time ? *time : std::string());
    out.dataOffset = data.offset;
    out.descending = fxv > lxv;
    return out;
}

}  // namespace

bool isOpusFile(std::string_view first) {
    // The length is given explicitly, so the view covers exactly these four bytes.
    return first.size() >= 4 && first.substr(0, 4) == std::string_view("\x0A\x0A\xFE\xFE", 4);
}

Spectrum readOpusHeader(ByteSource& bytes, const std::string& name, const SpectrumRequest& request,
                        Reporter& reporter) {
    return parseOpus(bytes, name, request, reporter).spectrum;
}

Spectrum readOpusRegion(ByteSource& bytes, const std::string& name, const SpectrumRequest& request,
                        Reporter& reporter) {
    // The file is parsed again, so the checks of readOpusHeader hold for this read too.
    OpusSpectrum opus = parseOpus(bytes, name, request, reporter);
    Spectrum& spectrum = opus.spectrum;
    const auto n = static_cast<std::size_t>(spectrum.points);
    std::string raw(4 * n, '\0');
    // The block was checked against the file; a failing read here means the file changed.
    if (!bytes.read(static_cast<std::uint64_t>(opus.dataOffset), raw.size(), raw.data()))
        readFault(name, "data block lies outside the file", reporter);
    // n is NPT, which is at least 2, and the bytes read were checked to be inside the file by
    // parseOpus.
    spectrum.values.resize(n);
    const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data());
    for (std::size_t i = 0; i < n; ++i) spectrum.values[i] = getF32(p + 4 * i);
    // Reversed so the values match the ascending firstX and lastX of the record.
    if (opus.descending) std::reverse(spectrum.values.begin(), spectrum.values.end());
    // The region rule sees the values already in ascending order.
    applyRegionRule(request.firstX, request.lastX, spectrum, reporter);
    return spectrum;
}

}  // namespace kesh
