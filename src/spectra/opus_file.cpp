#include "spectra/opus_file.h"

#include <algorithm>

#include "spectra/byte_source.h"
#include "support/files.h"
#include "support/report.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

constexpr std::size_t kFileHeaderSize = 24;
constexpr std::size_t kEntrySize = 12;
constexpr const char* kClassNames[] = {"tr", "ab", "sb", "bg"};
constexpr std::uint8_t kClassYType[] = {128, 2, 0, 0};

[[noreturn]] void readFault(const std::string& name, const std::string& why, Reporter& reporter) {
    reporter.fail("Error reading " + name + ": " + why, kSpectrumReadStatus);
}

bool isBlankRequest(std::string_view request) {
    return std::all_of(request.begin(), request.end(), [](char c) { return c == ' ' || c == '\0'; });
}

// True when the entry's block [offset, offset + bytes) lies inside the file.
bool blockInside(const OpusDirectoryEntry& e, std::uint64_t bytes, const ByteSource& file) {
    return e.offset >= 0 && file.holds(static_cast<std::uint64_t>(e.offset), bytes);
}

}  // namespace

bool OpusDirectoryEntry::ignored() const {
    const int t = dataType();
    return t == 2 || t == 3 || t == 34 || t == 35;
}

OpusClass OpusDirectoryEntry::blockClass() const {
    if (ignored()) return OpusClass::None;
    const int t = dataType();
    switch (kind()) {
        case 3:
            if (t == 5 || t == 37) return OpusClass::Tr;
            if (t == 4 || t == 36) return OpusClass::Ab;
            return OpusClass::None;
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

OpusChoice chooseOpusBlocks(const std::vector<OpusDirectoryEntry>& directory, std::string_view request,
                            const std::string& name, Reporter& reporter) {
    OpusChoice choice;
    bool present[4] = {false, false, false, false};
    for (std::size_t i = 0; i < directory.size(); ++i) {
        const OpusDirectoryEntry& e = directory[i];
        const OpusClass c = e.blockClass();
        if (c == OpusClass::None) continue;
        const int rank = static_cast<int>(c);
        present[rank] = true;
        if (std::any_of(present, present + rank, [](bool p) { return p; })) continue;
        if (e.role() == 0) {
            choice.dataEntry = static_cast<int>(i);
            choice.blockClass = c;
        } else if (e.role() == 1) {
            choice.statusEntry = static_cast<int>(i);
        }
    }
    if (isBlankRequest(request)) return choice;

    const std::string four = padRight(request, 4);
    const std::string_view two = std::string_view(four).substr(0, 2);
    int wanted = -1;
    for (int k = 0; k < 4; ++k)
        if (two == kClassNames[k]) wanted = k;
    if (wanted < 0)
        reporter.fail((FreeLine() << "Requested data block type " << four << " not valid").str(),
                      code::MissingOpusBlock);
    if (!present[wanted])
        reporter.fail((FreeLine() << "Requested data block type " << four << " not present in "
                                  << std::string(trimRight(name)))
                          .str(),
                      code::MissingOpusBlock);
    const auto cls = static_cast<OpusClass>(wanted);
    const bool singleChannel = cls == OpusClass::Sb || cls == OpusClass::Bg;
    choice = OpusChoice{};
    choice.blockClass = cls;
    for (std::size_t i = 0; i < directory.size(); ++i) {
        const OpusDirectoryEntry& e = directory[i];
        if (e.part() != 3 || e.blockClass() != cls || (singleChannel && e.dataType() != 1)) continue;
        if (e.role() == 1) choice.statusEntry = static_cast<int>(i);
        if (e.role() == 0) choice.dataEntry = static_cast<int>(i);
    }
    return choice;
}

double findOpusParameter(std::string_view block, std::string_view parameter, OpusParameterKind kind,
                         const std::string& name, Reporter& reporter) {
    const auto pos = block.find(parameter.substr(0, 3));
    if (pos == std::string_view::npos) {
        const std::string message = "STOP: Parameter " + std::string(parameter) + " not found";
        reporter.line(message);
        stopOnError(code::MissingOpusBlock, message);
    }
    const std::size_t width = kind == OpusParameterKind::Integer ? 4 : 8;
    if (pos + 8 + width > block.size())
        readFault(name, "value of parameter " + std::string(parameter) + " runs past its parameter block",
                  reporter);
    const auto* p = reinterpret_cast<const std::uint8_t*>(block.data()) + pos + 8;
    return kind == OpusParameterKind::Integer ? static_cast<double>(getI32(p)) : getF64(p);
}

void parseOpusHeader(ByteSource& bytes, const std::string& name, SpcHeader& header, Reporter& reporter) {
    const std::vector<OpusDirectoryEntry> directory = readOpusDirectory(bytes, name, reporter);
    const OpusChoice choice = chooseOpusBlocks(directory, header.blockType(), name, reporter);
    if (choice.statusEntry < 0) readFault(name, "no data status block for the chosen data", reporter);
    if (choice.dataEntry < 0) readFault(name, "no data block for the chosen data", reporter);
    const OpusDirectoryEntry& status = directory[static_cast<std::size_t>(choice.statusEntry)];
    const OpusDirectoryEntry& data = directory[static_cast<std::size_t>(choice.dataEntry)];

    if (status.length < 0) readFault(name, "data status block of negative length", reporter);
    const std::uint64_t statusBytes = 4 * static_cast<std::uint64_t>(status.length);
    if (statusBytes > kOpusMaxBuffer) {
        const std::string message = "STOP: increase maxbuf to > " + std::to_string(statusBytes);
        reporter.line(message);
        stopOnError(code::MissingOpusBlock, message);
    }
    if (!blockInside(status, statusBytes, bytes))
        readFault(name,
                  "data status block at offset " + std::to_string(status.offset) + " lies outside the file",
                  reporter);
    std::string block(static_cast<std::size_t>(statusBytes), '\0');
    if (!bytes.read(static_cast<std::uint64_t>(status.offset), block.size(), block.data()))
        readFault(name, "data status block unreadable", reporter);

    const double npt = findOpusParameter(block, "NPT", OpusParameterKind::Integer, name, reporter);
    const double fxv = findOpusParameter(block, "FXV", OpusParameterKind::Float, name, reporter);
    const double lxv = findOpusParameter(block, "LXV", OpusParameterKind::Float, name, reporter);
    const auto points = static_cast<std::int32_t>(npt);
    if (points < 2)
        readFault(name, "point count NPT " + std::to_string(points) + " (at least 2 needed)", reporter);
    // The data block must hold NPT values (it may be a word longer) and lie inside the file.
    if (data.length < points)
        readFault(name,
                  "data block at offset " + std::to_string(data.offset) + " holds " +
                      std::to_string(data.length) + " values, NPT is " + std::to_string(points),
                  reporter);
    if (!blockInside(data, 4 * static_cast<std::uint64_t>(points), bytes))
        readFault(name, "data block at offset " + std::to_string(data.offset) + " lies outside the file",
                  reporter);

    header.ftflgs = 0;
    header.fversn = 0x4B;
    header.fexp = -128;
    header.fnpts = points;
    header.ffirst = fxv;
    header.flast = lxv;
    header.fxtype = 1;
    header.fytype = kClassYType[static_cast<int>(choice.blockClass)];
    header.fsource = {{'B', 'r', 'u', 'k', 'e', 'r', ' ', ' ', ' '}};
    header.opusDataOffset = data.offset;
}

void readOpusValues(ByteSource& bytes, const std::string& name, SpcHeader& header, std::vector<float>& values,
                    Reporter& reporter) {
    const auto n = static_cast<std::size_t>(std::max<std::int32_t>(header.fnpts, 0));
    std::string raw(4 * n, '\0');
    if (header.opusDataOffset < 0 ||
        !bytes.read(static_cast<std::uint64_t>(header.opusDataOffset), raw.size(), raw.data()))
        readFault(name, "data block lies outside the file", reporter);
    values.resize(n);
    const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data());
    for (std::size_t i = 0; i < n; ++i) values[i] = getF32(p + 4 * i);
    if (header.ffirst > header.flast) {
        std::reverse(values.begin(), values.end());
        std::swap(header.ffirst, header.flast);
    }
}

void readOpusHeader(const std::string& name, SpcHeader& header, Reporter& reporter,
                    std::string_view directory) {
    FileBytes file;
    if (!file.open(runPath(directory, name))) reporter.fail("Error opening " + name, file.status());
    parseOpusHeader(file, name, header, reporter);
}

void readOpusRegion(const std::string& name, SpcHeader& header, std::vector<float>& values,
                    Reporter& reporter, std::string_view directory) {
    const double requestedFirst = header.ffirst;
    const double requestedLast = header.flast;
    FileBytes file;
    if (!file.open(runPath(directory, name))) reporter.fail("Error opening " + name, file.status());
    parseOpusHeader(file, name, header, reporter);
    readOpusValues(file, name, header, values, reporter);
    applyRegionRule(requestedFirst, requestedLast, header, values, reporter);
}

}  // namespace kesh
