#include "model/lines.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>

#include "support/bytes.h"
#include "support/content_stream.h"
#include "support/file_lock.h"
#include "support/files.h"
#include "support/report.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

// ---- binary records -----------------------------------------------------------------------------------

namespace {}  // namespace

void encodeLineRecord(const LineRecord& line, unsigned char* out) {
    putI32(out + 0, line.molecule);
    putI32(out + 4, line.isotope);
    putF64(out + 8, line.position);
    putF32(out + 16, line.intensity);
    putF32(out + 20, line.airWidth);
    putF32(out + 24, line.selfWidth);
    putF32(out + 28, line.lowerEnergy);
    putF32(out + 32, line.widthExponent);
    putF32(out + 36, line.pressureShift);
}

LineRecord decodeLineRecord(const unsigned char* in) {
    LineRecord line;
    line.molecule = getI32(in + 0);
    line.isotope = getI32(in + 4);
    line.position = getF64(in + 8);
    line.intensity = getF32(in + 16);
    line.airWidth = getF32(in + 20);
    line.selfWidth = getF32(in + 24);
    line.lowerEnergy = getF32(in + 28);
    line.widthExponent = getF32(in + 32);
    line.pressureShift = getF32(in + 36);
    return line;
}

GasCode splitGasCode(int code) {
    GasCode g;
    if (code > 100) {
        g.molecule = code / 100;
        g.isotope = code - 100 * g.molecule;
    } else {
        g.molecule = code;
        g.isotope = 0;
    }
    return g;
}

LineWindow requestWindow(double regionLow, double regionHigh, double regionExtension) {
    LineWindow w;
    w.lower = static_cast<std::int32_t>(std::trunc(regionLow - regionExtension));
    w.upper = static_cast<std::int32_t>(std::ceil(regionHigh + regionExtension));
    return w;
}

std::string encodeSortedHeader(const SortedLineHeader& header) {
    std::string name = padRight(header.lineFileName, kStoredNameLength);
    unsigned char bytes[kSortedHeaderBytes];
    putI32(bytes + 0, header.lower);
    putI32(bytes + 4, header.upper);
    putI32(bytes + 8, header.count);
    std::memcpy(bytes + 12, name.data(), kStoredNameLength);
    return std::string(reinterpret_cast<const char*>(bytes), kSortedHeaderBytes);
}

SortedLineHeader decodeSortedHeader(const unsigned char* in) {
    SortedLineHeader h;
    h.lower = getI32(in + 0);
    h.upper = getI32(in + 4);
    h.count = getI32(in + 8);
    h.lineFileName.assign(reinterpret_cast<const char*>(in + 12), kStoredNameLength);
    return h;
}

std::string sortedLineFileName(int gasCode, std::string_view resultsDirectory) {
    std::string name = "lines_" + std::to_string(gasCode);
    if (isBlank(resultsDirectory)) return name;
    return std::string(trim(resultsDirectory)) + name;
}

namespace {

// FNV-1a, 64 bits: a short, stable fingerprint (not a defence against anyone).
std::uint64_t fingerprint(std::string_view bytes, std::uint64_t hash = 14695981039346656037ull) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string hex16(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

constexpr char kTagMark = '#';

}  // namespace

LineFileIdentity lineFileIdentity(std::string_view lineFileName, std::string_view directory) {
    LineFileIdentity id;
    id.name = std::string(trim(lineFileName));
    id.nameHash = hex16(fingerprint(id.name));
    const FileIdentity file = fileIdentity(runPath(directory, id.name));
    if (file.exists)
        id.stampHash = hex16(fingerprint(std::to_string(file.size) + " " + std::to_string(file.modified)));
    return id;
}

std::string storedLineFileName(const LineFileIdentity& file) {
    const std::string head = padRight(file.name, kComparedNameLength).substr(0, kComparedNameLength);
    return padRight(head + kTagMark + file.nameHash + file.stampHash + kTagMark, kStoredNameLength);
}

bool sortedFileReusable(const SortedLineHeader& stored, LineWindow request, const LineFileIdentity& file) {
    if (!(stored.lower <= request.lower && request.upper <= stored.upper && stored.count != 0)) return false;
    const std::string name = padRight(stored.lineFileName, kStoredNameLength);
    const std::string expected = storedLineFileName(file);
    // name head, "#", name hash (16), stamp hash (16), "#"
    constexpr std::size_t head = kComparedNameLength, nameHash = head + 1, stampHash = nameHash + 16;
    if (name.compare(0, nameHash + 16, expected, 0, nameHash + 16) != 0) return false;
    if (name[stampHash + 16] != kTagMark) return false;
    return file.stampHash.empty() || name.compare(stampHash, 16, file.stampHash) == 0;
}

bool readSortedLines(std::istream& in, SortedLineHeader& header, std::vector<LineRecord>& lines) {
    unsigned char head[kSortedHeaderBytes];
    if (!in.read(reinterpret_cast<char*>(head), kSortedHeaderBytes)) return false;
    header = decodeSortedHeader(head);
    lines.clear();
    if (header.count < 0) return false;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(header.count) * kLineRecordBytes);
    if (!bytes.empty() &&
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return false;
    lines.reserve(static_cast<std::size_t>(header.count));
    for (std::size_t i = 0; i < static_cast<std::size_t>(header.count); ++i)
        lines.push_back(decodeLineRecord(bytes.data() + i * kLineRecordBytes));
    return true;
}

std::string sortedLinesBytes(SortedLineHeader header, const std::vector<LineRecord>& lines) {
    header.count = static_cast<std::int32_t>(lines.size());
    std::string bytes = encodeSortedHeader(header);
    bytes.resize(kSortedHeaderBytes + lines.size() * kLineRecordBytes);
    auto* p = reinterpret_cast<unsigned char*>(&bytes[kSortedHeaderBytes]);
    for (const LineRecord& line : lines) {
        encodeLineRecord(line, p);
        p += kLineRecordBytes;
    }
    return bytes;
}

void writeSortedLines(std::ostream& out, const SortedLineHeader& header,
                      const std::vector<LineRecord>& lines) {
    const std::string bytes = sortedLinesBytes(header, lines);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---- text records ---------------------------------------------------------------------------------------

namespace {

constexpr std::size_t kRecordLength = 256;

// field() of textio, inlined for the scan of large files.
inline std::string_view cols(std::string_view record, int firstColumn, int width) {
    std::size_t start = static_cast<std::size_t>(firstColumn - 1);
    if (start >= record.size()) return {};
    return record.substr(start, static_cast<std::size_t>(width));
}

bool blankChar(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Fast forms of the fixed-column reads for the common spellings; anything else goes to the general
// readers of textio, so the results are the same.
bool fastInteger(std::string_view f, long long& value) {
    if (f.size() > 9) return false;
    long long v = 0;
    bool negative = false, sign = false, digits = false;
    for (char c : f) {
        if (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            digits = true;
        } else if (blankChar(c)) {
        } else if ((c == '-' || c == '+') && !digits && !sign) {
            sign = true;
            negative = c == '-';
        } else {
            return false;
        }
    }
    value = negative ? -v : v;
    return digits || !sign;
}

const double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A real without exponent and with at most 15 digits: digits / 10^decimals is then the correctly
// rounded value, as the general reader's conversion gives.
bool fastReal(std::string_view f, int impliedDecimals, double& value) {
    std::uint64_t m = 0;
    int digits = 0, decimals = 0;
    bool point = false, negative = false, sign = false;
    for (char c : f) {
        if (c >= '0' && c <= '9') {
            if (digits > 0 || c != '0') ++digits;
            m = m * 10 + static_cast<unsigned>(c - '0');
            if (point) ++decimals;
            if (digits > 15) return false;
        } else if (blankChar(c)) {
        } else if (c == '.' && !point) {
            point = true;
        } else if ((c == '-' || c == '+') && !sign && m == 0 && !point && digits == 0) {
            sign = true;
            negative = c == '-';
        } else {
            return false;
        }
    }
    if (!point) decimals = impliedDecimals;
    if (decimals < 0 || decimals > 22) return false;
    double v = static_cast<double>(m) / kPowersOfTen[decimals];
    value = negative ? -v : v;
    return true;
}

// Whether a field certainly reads as a real: blanks, sign, digits with at most one point (at least one
// digit), then optionally an E exponent with digits, blanks around. Anything else is left to the general
// reader to decide.
inline bool isDigitChar(char c) { return static_cast<unsigned>(c - '0') < 10u; }

bool plainRealSyntax(std::string_view f) {
    const char* p = f.data();
    const char* end = p + f.size();
    while (p < end && *p == ' ') ++p;
    if (p == end) return true;
    if (*p == '-' || *p == '+') ++p;
    const char* mantissa = p;
    while (p < end && isDigitChar(*p)) ++p;
    bool digits = p != mantissa;
    if (p < end && *p == '.') {
        const char* fraction = ++p;
        while (p < end && isDigitChar(*p)) ++p;
        digits = digits || p != fraction;
    }
    if (!digits) return false;
    if (p < end && (*p == 'E' || *p == 'e')) {
        ++p;
        if (p < end && (*p == '-' || *p == '+')) ++p;
        const char* exponent = p;
        while (p < end && isDigitChar(*p)) ++p;
        if (p == exponent) return false;
    }
    while (p < end && *p == ' ') ++p;
    return p == end;
}

bool readInteger(std::string_view f, long long& value) {
    if (fastInteger(f, value)) return true;
    auto v = parseFixedInteger(f);
    if (!v) return false;
    value = *v;
    return true;
}

// The usual spelling of a line position: leading blanks, digits, a point, digits, nothing after.
inline bool plainDecimal(std::string_view f, double& value) {
    const char* p = f.data();
    const char* end = p + f.size();
    while (p < end && *p == ' ') ++p;
    std::uint64_t m = 0;
    const char* digitsStart = p;
    while (p < end && static_cast<unsigned>(*p - '0') < 10u) m = m * 10 + static_cast<unsigned>(*p++ - '0');
    if (p == end || *p != '.' || p == digitsStart) return false;
    const char* fraction = ++p;
    while (p < end && static_cast<unsigned>(*p - '0') < 10u) m = m * 10 + static_cast<unsigned>(*p++ - '0');
    long decimals = end - fraction;
    if (p != end || (p - digitsStart) > 16) return false;
    value = static_cast<double>(m) / kPowersOfTen[decimals];
    return true;
}

bool readReal(std::string_view f, int impliedDecimals, double& value) {
    if (plainDecimal(f, value)) return true;
    if (fastReal(f, impliedDecimals, value)) return true;
    auto v = parseFixedReal(f, impliedDecimals);
    if (!v) return false;
    value = *v;
    return true;
}

bool checkReal(std::string_view f) { return plainRealSyntax(f) || parseFixedReal(f).has_value(); }

struct FieldLayout {
    int column, width, decimals;
};
// The fields after the position: intensity, air width, self width, lower energy, exponent, shift.
constexpr FieldLayout kLineFields[6] = {{16, 10, 3}, {36, 5, 4}, {41, 5, 4},
                                        {46, 10, 4}, {56, 4, 2}, {60, 8, 6}};

// The isotopologue column. HITRAN writes isotopologues 10, 11 and 12 of a molecule (CO2: 838, 837, 737) as
// "0", "A" and "B" in its one column; a blank reads as 0.
bool readIsotope(std::string_view f, long long& iso) {
    if (f == "0" || f == "A" || f == "B") {
        iso = f == "0" ? 10 : f == "A" ? 11 : 12;
        return true;
    }
    return readInteger(f, iso);
}

// Molecule, isotope and position; the rest is read by decodeRest or checked by checkRest.
bool decodeHead(std::string_view record, LineRecord& line, std::string_view& bad) {
    long long mol = 0, iso = 0;
    double pos = 0.0;
    if (!readInteger(bad = cols(record, 1, 2), mol)) return false;
    if (!readIsotope(bad = cols(record, 3, 1), iso)) return false;
    if (!readReal(bad = cols(record, 4, 12), 6, pos)) return false;
    // Molecule 19 with isotope digit 0 (or a blank) takes its isotope from columns 101-103.
    if (mol == 19 && (iso == 0 || iso == 10) && !readInteger(bad = cols(record, 101, 3), iso)) return false;
    line.molecule = static_cast<std::int32_t>(mol);
    line.isotope = static_cast<std::int32_t>(iso);
    line.position = pos;
    return true;
}

bool decodeRest(std::string_view record, LineRecord& line, std::string_view& bad) {
    float* targets[6] = {&line.intensity,   &line.airWidth,      &line.selfWidth,
                         &line.lowerEnergy, &line.widthExponent, &line.pressureShift};
    for (int i = 0; i < 6; ++i) {
        double v = 0.0;
        bad = cols(record, kLineFields[i].column, kLineFields[i].width);
        if (!readReal(bad, kLineFields[i].decimals, v)) return false;
        *targets[i] = static_cast<float>(v);
    }
    return true;
}

bool checkRest(std::string_view record, std::string_view& bad) {
    for (const FieldLayout& f : kLineFields) {
        bad = cols(record, f.column, f.width);
        if (!checkReal(bad)) return false;
    }
    return true;
}

// Text records from a stream, read in large blocks: each record without its line end (LF or CR LF),
// cut to 256 characters.
class RecordReader {
  public:
    explicit RecordReader(std::istream& in, std::uint64_t startOffset) : in_(in), consumed_(startOffset) {
        buffer_.resize(1 << 20);
    }

    bool next(std::string_view& record) {
        for (;;) {
            const char* base = buffer_.data();
            const void* nl = std::memchr(base + begin_, '\n', end_ - begin_);
            if (nl) {
                std::size_t stop = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
                std::size_t start = begin_;
                consumed_ += stop + 1 - begin_;
                begin_ = stop + 1;
                if (skipping_) {
                    skipping_ = false;
                    record = cut(long_);
                    return true;
                }
                record = cut(std::string_view(base + start, stop - start));
                return true;
            }
            if (atEnd_) {
                if (skipping_) {
                    skipping_ = false;
                    begin_ = end_;
                    record = cut(long_);
                    return true;
                }
                if (begin_ < end_) {
                    record = cut(std::string_view(base + begin_, end_ - begin_));
                    consumed_ += end_ - begin_;
                    begin_ = end_;
                    return true;
                }
                return false;
            }
            refill();
        }
    }

    std::uint64_t consumed() const { return consumed_; }

  private:
    static std::string_view cut(std::string_view r) {
        if (!r.empty() && r.back() == '\r') r.remove_suffix(1);
        if (r.size() > kRecordLength) r = r.substr(0, kRecordLength);
        return r;
    }

    void refill() {
        std::size_t tail = end_ - begin_;
        if (tail == buffer_.size()) {
            // A line longer than the whole buffer: keep its head and drop the rest up to the line end.
            if (!skipping_) long_.assign(buffer_.data(), kRecordLength);
            skipping_ = true;
            consumed_ += tail;
            tail = 0;
            begin_ = end_ = 0;
        }
        if (begin_ > 0 && tail > 0) std::memmove(buffer_.data(), buffer_.data() + begin_, tail);
        begin_ = 0;
        end_ = tail;
        in_.read(buffer_.data() + end_, static_cast<std::streamsize>(buffer_.size() - end_));
        std::streamsize got = in_.gcount();
        end_ += static_cast<std::size_t>(got);
        if (got == 0 || !in_) atEnd_ = !in_ || got == 0;
    }

    std::istream& in_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    bool atEnd_ = false;
    bool skipping_ = false;
    std::string long_;
    std::uint64_t consumed_;
};

// Position of the first whole record that starts at or after offset, and of the record after it.
struct Probe {
    bool found = false;       // a whole record starts at or after the offset
    std::uint64_t start = 0;  // its offset
    double position = 0.0;
    bool haveNext = false;
    double nextPosition = 0.0;
};

bool probeAt(std::istream& in, std::uint64_t offset, std::uint64_t size, Probe& probe) {
    probe = Probe{};
    // Start one byte early so that a record beginning exactly at the offset is found after its "\n".
    std::uint64_t from = offset == 0 ? 0 : offset - 1;
    char chunk[2048];
    in.clear();
    in.seekg(static_cast<std::streamoff>(from));
    in.read(chunk, sizeof chunk);
    std::size_t got = static_cast<std::size_t>(in.gcount());
    in.clear();
    if (got == 0) return true;
    std::string_view text(chunk, got);
    std::size_t first = 0;
    if (offset != 0) {
        std::size_t nl = text.find('\n');
        if (nl == std::string_view::npos) return from + got >= size;  // no record starts here
        first = nl + 1;
    }
    std::size_t end = text.find('\n', first);
    if (end == std::string_view::npos) {
        if (from + got < size) return false;  // a record longer than the probe: no bisection
        if (first >= got) return true;
        end = got;
    }
    LineRecord line;
    std::string_view bad;
    std::string_view rec = text.substr(first, end - first);
    if (!rec.empty() && rec.back() == '\r') rec.remove_suffix(1);
    if (!decodeHead(rec, line, bad)) return false;
    probe.found = true;
    probe.start = from + first;
    probe.position = line.position;
    if (end + 1 < got) {
        std::size_t end2 = text.find('\n', end + 1);
        if (end2 != std::string_view::npos || from + got >= size) {
            if (end2 == std::string_view::npos) end2 = got;
            std::string_view rec2 = text.substr(end + 1, end2 - end - 1);
            if (!rec2.empty() && rec2.back() == '\r') rec2.remove_suffix(1);
            LineRecord next;
            if (!rec2.empty() && decodeHead(rec2, next, bad)) {
                probe.haveNext = true;
                probe.nextPosition = next.position;
            }
        }
    }
    return true;
}

// The offset of a record from which a scan selects what a scan from the start selects, in a file in
// ascending order; 0 when the order checks fail or the file is small.
std::uint64_t bisectStart(std::istream& in, std::uint64_t size, double lower) {
    std::uint64_t lo = 0, hi = size;
    double loPos = -std::numeric_limits<double>::infinity();
    double hiPos = std::numeric_limits<double>::infinity();
    constexpr std::uint64_t kLinearSpan = 64 * 1024;
    while (hi - lo > kLinearSpan) {
        std::uint64_t mid = lo + (hi - lo) / 2;
        Probe p;
        if (!probeAt(in, mid, size, p)) return 0;
        if (!p.found || p.start >= hi) {
            hi = mid;
            continue;
        }
        bool ordered =
            p.position >= loPos && p.position <= hiPos && (!p.haveNext || p.nextPosition >= p.position);
        if (!ordered) return 0;
        if (p.position < lower) {
            lo = p.start;
            loPos = p.position;
        } else {
            hi = mid;
            hiPos = p.position;
        }
    }
    return lo;
}

}  // namespace

bool parseLineRecord(std::string_view record, LineRecord& line, std::string_view& badField) {
    if (record.size() > kRecordLength) record = record.substr(0, kRecordLength);
    line = LineRecord{};
    return decodeHead(record, line, badField) && decodeRest(record, line, badField);
}

LineSelection selectLines(std::istream& in, int molecule, int isotope, LineWindow window,
                          const LineSelectionOptions& options) {
    LineSelection result;
    const double lower = window.lower, upper = window.upper;

    std::uint64_t size = 0;
    std::uint64_t start = 0;
    std::streampos here = in.tellg();
    if (here != std::streampos(-1) && in.seekg(0, std::ios::end)) {
        std::streampos end = in.tellg();
        if (end != std::streampos(-1) && end >= here) size = static_cast<std::uint64_t>(end - here);
        in.clear();
        in.seekg(here);
        if (here == std::streampos(0) && size >= options.bisectFromBytes && size > 0) {
            start = bisectStart(in, size, lower);
            in.clear();
            in.seekg(static_cast<std::streamoff>(start));
            result.bisected = start > 0;
        }
    }
    in.clear();

    RecordReader reader(in, start);
    std::uint64_t nextReport = 64u << 20;
    std::string_view record;
    long recordNumber = 0;
    bool stopped = false;
    while (reader.next(record)) {
        ++recordNumber;
        if (options.progress && reader.consumed() >= nextReport) {
            options.progress(reader.consumed(), size);
            nextReport = reader.consumed() + (64u << 20);
        }
        LineRecord line;
        std::string_view bad;
        bool ok = decodeHead(record, line, bad);
        bool wanted = ok && line.position >= lower && line.position <= upper && line.molecule == molecule &&
                      (isotope == 0 || line.isotope == isotope);
        if (ok) ok = wanted ? decodeRest(record, line, bad) : checkRest(record, bad);
        if (!ok) {
            result.status = LineSelection::Status::BadField;
            result.badText = std::string(bad);
            result.badRecord = result.bisected ? 0 : recordNumber;
            return result;
        }
        result.lastPosition = line.position;
        if (line.position < lower) continue;
        if (line.position > upper) {
            stopped = true;
            break;
        }
        if (!wanted) continue;
        if (result.lines.size() >= static_cast<std::size_t>(kMaxLines)) {
            result.status = LineSelection::Status::TooManyLines;
            return result;
        }
        result.lines.push_back(line);
    }
    result.endOfFile = !stopped;
    if (options.progress) options.progress(reader.consumed(), size);
    return result;
}

// ---- the program's routines ---------------------------------------------------------------------------

namespace {

// Status of a stop on a line file whose (compressed) content is damaged or ends early: the end-of-file
// status a read past the end would have met.
constexpr int kDamagedFile = -1;

}  // namespace

std::vector<LineRecord> sort_lines(int molecule, int isotope, int lower, int upper,
                                   std::string_view lineFileName, std::string_view sortedFileName,
                                   Reporter& reporter, std::string_view directory) {
    const std::string lineName(trim(lineFileName));
    const std::string sortedName(trim(sortedFileName));
    // The identity is taken before the reading: a line file changed while it is read is read again by the
    // next run.
    const LineFileIdentity identity = lineFileIdentity(lineName, directory);

    // Compressed line files are read through their decompressor from the start (no bisection).
    ContentStream content;
    if (!content.open(runPath(directory, lineName))) {
        if (content.error().empty())
            reporter.fail("problem opening line parameter file " + lineName, content.status());
        reporter.fail("Error reading line parameter file " + lineName + ": " + content.error(), kDamagedFile);
    }
    std::istream& in = content.stream();

    LineSelectionOptions options;
    bool showProgress = reporter.consoleIsTerminal();
    if (showProgress) {
        options.progress = [&reporter](std::uint64_t done, std::uint64_t total) {
            std::string text = "\r " + std::to_string(done >> 20) + " MB";
            if (total > 0) text += " of " + std::to_string(total >> 20) + " MB";
            reporter.write(text);
        };
    }
    LineSelection sel = selectLines(in, molecule, isotope, LineWindow{lower, upper}, options);
    if (showProgress) reporter.write("\r" + std::string(40, ' ') + "\r");

    // Damaged compressed data end the stream early: what was read is not the file's content.
    if (content.failed())
        reporter.fail("Error reading line parameter file " + lineName + ": " + content.error(), kDamagedFile);
    if (sel.status != LineSelection::Status::Ok) {
        if (sel.status == LineSelection::Status::TooManyLines) {
            reporter.stopWithLine(
                (FreeLine() << "STOP: Maximum no. lines exceeded" << kMaxLines << " allowed").str(),
                code::Limit);
        }
        reporter.conversionError(sel.badText, lineName, sel.badRecord);
    }

    if (sel.lines.empty())
        reporter.line(
            (FreeLine() << " ***** Warning - no lines for mol. " << molecule << ", isotope " << isotope)
                .str());
    if (sel.endOfFile && sel.lastPosition > 0.0)
        reporter.line((FreeLine() << " ***** Warning - Max wavenumber in linelist = "
                                  << static_cast<float>(sel.lastPosition))
                          .str());

    // Written beside its name and renamed over it, so that neither a run that stops half way nor one that
    // reads the file meanwhile ever sees part of a sorted line file.
    SortedLineHeader header;
    header.lower = lower;
    header.upper = upper;
    header.lineFileName = storedLineFileName(identity);
    FileFailure failure;
    if (!replaceFileContents(runPath(directory, sortedName), sortedLinesBytes(header, sel.lines), failure,
                             Flush::Device)) {
        const std::string message = failure.step == FileFailure::Step::Open
                                        ? "problem opening sortfile " + sortedName + ": " + failure.reason()
                                        : fileFailureMessage(sortedName, failure);
        reporter.fail(message, failure.status());
    }
    return std::move(sel.lines);
}

namespace {

// The lines of an existing sorted line file (path; name for messages) that serves the request, read from
// the opening whose header was checked; nothing when there is no such file or it does not serve.
std::optional<std::vector<LineRecord>> reusableLines(const std::string& path, const std::string& name,
                                                     LineWindow window, const LineFileIdentity& lineFile,
                                                     Reporter& reporter) {
    errno = 0;
    std::ifstream old(path, std::ios::binary);
    if (!old) {
        // Decided by this opening's reason: another run may make the file a moment later.
        const int reason = errno;
        if (reason == ENOENT) return std::nullopt;
        reporter.fail("problem opening sorted line file " + name, reason != 0 ? reason : 2);
    }
    unsigned char head[kSortedHeaderBytes];
    // A file too short to hold its first two records cannot be reused either.
    const bool whole = static_cast<bool>(old.read(reinterpret_cast<char*>(head), kSortedHeaderBytes));
    if (!whole || !sortedFileReusable(decodeSortedHeader(head), window, lineFile)) return std::nullopt;
    old.seekg(0);
    SortedLineHeader header;
    std::vector<LineRecord> lines;
    errno = 0;
    if (!readSortedLines(old, header, lines)) {
        // A read error carries its error number; a file that ends early is malformed (-1).
        const int status = errno != 0 ? errno : kDamagedFile;
        reporter.stopWithLine((FreeLine() << "STOP: mol_xs, Error " << (errno != 0 ? errno : 5002)
                                          << " reading line from sorted line file")
                                  .str(),
                              status);
    }
    return lines;
}

// How long a run waits for another that is making the same sorted line file before it makes its own.
constexpr std::chrono::minutes kCachePatience{10};

}  // namespace

std::vector<LineRecord> load_lines(const LineFileRequest& request, Reporter& reporter) {
    GasCode gas = splitGasCode(request.gasCode);
    std::string name = sortedLineFileName(request.gasCode, request.resultsDirectory);
    LineWindow window = requestWindow(request.regionLow, request.regionHigh, request.regionExtension);
    const LineFileIdentity lineFile = lineFileIdentity(request.lineFileName, request.workingDirectory);
    const std::string path = runPath(request.workingDirectory, name);

    if (auto lines = reusableLines(path, name, window, lineFile, reporter)) return std::move(*lines);

    // Making the file is done by one run at a time; a run that had to wait looks again, since the file
    // the other run made may serve it. Where nothing can be locked (a read-only results directory, a file
    // system without locks) each run makes its own, which is safe too.
    FileLock lock;
    bool waited = false;
    lock.acquire(path + ".lock", kCachePatience, [&] {
        waited = true;
        reporter.line("Waiting for " + name + ", which another run is making");
    });
    if (waited)
        if (auto lines = reusableLines(path, name, window, lineFile, reporter)) return std::move(*lines);

    reporter.line((FreeLine() << "Reading lines....").str());
    return sort_lines(gas.molecule, gas.isotope, window.lower, window.upper, request.lineFileName, name,
                      reporter, request.workingDirectory);
}

}  // namespace kesh
