/*
 * Checks how line lists are stored and read: the binary line record and the two-record header of a
 * sorted line file, gas codes and sorted-file names, the request window, the rules for reusing a
 * sorted file, column-by-column parsing of text records, and selecting lines by window, molecule
 * and isotope, with or without bisection. The LineFiles fixture then drives load_lines and
 * sort_lines against real files in a temporary results directory. Its status file records each
 * stop's status line, and readings() counts "Reading lines...." on the console to tell whether the
 * line parameter file was read again or a sorted file was reused.
 */
#include "model/lines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "common/test_util.h"
#include "model/data_fixture.h"
#include "support/file_lock.h"
#include "support/files.h"
#include "support/report.h"
#include "support/stop.h"
#include "support/text.h"

namespace kesh {
namespace {

using test::TempDir;

using test::hitranRecord;
using test::joinRecords;

// The encoding is compared with a fixed byte image, so any change to field order, width or byte
// order fails here; decoding it back checks only some of the fields.
TEST(LineRecord, FortyLittleEndianBytesFieldByField) {
    LineRecord line;
    line.molecule = 2;
    line.isotope = 1;
    line.position = 2000.5;  // 0x409F420000000000
    line.intensity = 1.0f;   // 0x3F800000
    line.airWidth = -2.0f;   // 0xC0000000
    line.selfWidth = 0.5f;   // 0x3F000000
    line.lowerEnergy = 0.0f;
    line.widthExponent = 0.75f;  // 0x3F400000
    line.pressureShift = 1.5f;   // 0x3FC00000
    unsigned char bytes[kLineRecordBytes];
    encodeLineRecord(line, bytes);
    const unsigned char expected[kLineRecordBytes] = {
        2, 0, 0, 0,    1, 0, 0, 0,    0, 0, 0, 0, 0, 0x42, 0x9F, 0x40, 0, 0, 0x80, 0x3F,
        0, 0, 0, 0xC0, 0, 0, 0, 0x3F, 0, 0, 0, 0, 0, 0,    0x40, 0x3F, 0, 0, 0xC0, 0x3F};
    EXPECT_EQ(0, std::memcmp(bytes, expected, kLineRecordBytes));
    LineRecord back = decodeLineRecord(bytes);
    EXPECT_EQ(back.molecule, 2);
    EXPECT_EQ(back.isotope, 1);
    EXPECT_EQ(back.position, 2000.5);
    EXPECT_EQ(back.airWidth, -2.0f);
    EXPECT_EQ(back.pressureShift, 1.5f);
}

// The header spans two 40-byte records: 12 bytes for the bounds and count, then 68 bytes of name,
// 28 in the first record and 40 in the second.
TEST(SortedLineFile, HeaderRecordsHoldBoundsCountAndNameInTwoParts) {
    SortedLineHeader h;
    h.lower = 2000;
    h.upper = -3;
    h.count = 262144;
    // 28 + 40 + 3 = 71 characters, so the trailing "cut" falls past the 68 stored bytes and is
    // dropped.
    h.lineFileName = std::string(28, 'a') + std::string(40, 'b') + "cut";  // 71 characters
    std::string bytes = encodeSortedHeader(h);
    ASSERT_EQ(bytes.size(), 80u);
    const unsigned char first[12] = {0xD0, 0x07, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF, 0, 0, 4, 0};
    EXPECT_EQ(0, std::memcmp(bytes.data(), first, 12));
    EXPECT_EQ(bytes.substr(12, 28), std::string(28, 'a'));
    EXPECT_EQ(bytes.substr(40, 40), std::string(40, 'b'));  // record 2, the name cut at 68

    h.lineFileName = "lines.par";
    bytes = encodeSortedHeader(h);
    // A shorter name is padded with spaces to the full 68 bytes.
    EXPECT_EQ(bytes.substr(12), padRight("lines.par", 68));
    // Decoding starts from the raw bytes; only the bounds and the count are checked back.
    SortedLineHeader back = decodeSortedHeader(reinterpret_cast<const unsigned char*>(bytes.data()));
    EXPECT_EQ(back.lower, 2000);
    EXPECT_EQ(back.upper, -3);
    EXPECT_EQ(back.count, 262144);
}

// Two header records plus one record per line: three lines give 5 × 40 bytes.
TEST(SortedLineFile, WrittenAndReadBack) {
    std::vector<LineRecord> lines(3);
    for (int i = 0; i < 3; ++i) lines[i].position = 2000.0 + i;
    std::stringstream s;
    // The header's count of 99 is not written; the stored count is taken from the lines actually
    // written.
    writeSortedLines(s, SortedLineHeader{10, 20, 99, "x"}, lines);
    EXPECT_EQ(s.str().size(), 5 * kLineRecordBytes);
    SortedLineHeader h;
    std::vector<LineRecord> back;
    ASSERT_TRUE(readSortedLines(s, h, back));
    EXPECT_EQ(h.count, 3);  // the count comes from the lines
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[2].position, 2002.0);

    // A header that promises three records over a stream holding only two makes the read return
    // false rather than a partial list.
    std::string cut = s.str().substr(0, 4 * kLineRecordBytes);  // promises 3 records, holds 2
    std::istringstream shortStream(cut);
    EXPECT_FALSE(readSortedLines(shortStream, h, back));
}

// Codes 2 and 100 stay whole molecules with isotope 0, while 201 and 101 split into molecule and
// isotope; the file name is "lines_" plus the whole code.
TEST(GasCodes, SplitAndFileNames) {
    struct Case {
        int code, molecule, isotope;
        const char* file;
    } cases[] = {
        {2, 2, 0, "lines_2"}, {201, 2, 1, "lines_201"}, {100, 100, 0, "lines_100"}, {101, 1, 1, "lines_101"}};
    for (const Case& c : cases) {
        GasCode g = splitGasCode(c.code);
        EXPECT_EQ(g.molecule, c.molecule) << c.code;
        EXPECT_EQ(g.isotope, c.isotope) << c.code;
        // An all-blank directory prefix adds nothing to the name.
        EXPECT_EQ(sortedLineFileName(c.code, "   "), c.file);
    }
    // Trailing blanks of the directory prefix are dropped and its separator is kept.
    EXPECT_EQ(sortedLineFileName(201, "KeshStuff\\   "), "KeshStuff\\lines_201");
}

// The window widens the region by the extension: 2000.5 − 0.3 = 2000.2 truncates to 2000, and
// 2100.2 + 0.3 = 2100.5 rounds up to 2101.
TEST(GasCodes, RequestWindowTruncatesLowerAndRoundsUpUpper) {
    LineWindow w = requestWindow(2000.5, 2100.2, 0.3);
    EXPECT_EQ(w.lower, 2000);
    EXPECT_EQ(w.upper, 2101);
    // 2000 − 1 = 1999 and 2099 + 1 = 2100; an upper end that is already integral is not raised
    // further.
    w = requestWindow(2000.0, 2099.0, 1.0);
    EXPECT_EQ(w.lower, 1999);
    EXPECT_EQ(w.upper, 2100);  // an integral value stays
}

// Two line files whose names agree in their first 32 characters (a long common directory) are told
// apart, and so is a line file replaced under its name; a sorted line file outlives its line file.
TEST(SortedLineFile, ReuseRules) {
    TempDir dir;
    // The 40-character directory makes both file paths share far more than the compared prefix, so
    // only the identity tag can tell them apart.
    const std::string common = dir.str() + "/" + std::string(40, 'd') + "/";
    std::filesystem::create_directories(common);
    const std::string a = common + "a.par", b = common + "b.par";
    test::writeText(a, "line file a\n");
    test::writeText(b, "line file b\n");
    // The stored name is the path cut to kComparedNameLength and then carries an identity of the
    // file, for kStoredNameLength characters in all.
    SortedLineHeader stored{2000, 2100, 5, storedLineFileName(lineFileIdentity(a))};
    EXPECT_EQ(stored.lineFileName.substr(0, kComparedNameLength), a.substr(0, kComparedNameLength));
    EXPECT_EQ(stored.lineFileName.size(), kStoredNameLength);

    struct Case {
        const char* what;
        LineWindow request;
        int count;
        std::string file;
        bool reuse;
    } cases[] = {
        {"same file and window", {2000, 2100}, 5, a, true},
        {"window inside", {2010, 2090}, 5, a, true},
        {"lower end outside", {1999, 2100}, 5, a, false},
        {"upper end outside", {2000, 2101}, 5, a, false},
        {"no lines stored", {2000, 2100}, 0, a, false},
        {"other file, same first 32 characters", {2000, 2100}, 5, b, false},
        {"name given otherwise", {2000, 2100}, 5, "  " + a + "  ", true},
    };
    // Reuse needs a nonzero stored count, a request window inside the stored bounds and a matching
    // identity; blanks around the requested name do not count.
    for (const Case& c : cases) {
        stored.count = c.count;
        EXPECT_EQ(sortedFileReusable(stored, c.request, lineFileIdentity(c.file)), c.reuse) << c.what;
    }
    stored.count = 5;

    // Rewriting the line file changes its identity, so the sorted file no longer matches.
    test::writeText(a, "line file a, replaced\n");
    EXPECT_FALSE(sortedFileReusable(stored, {2000, 2100}, lineFileIdentity(a))) << "line file replaced";
    // With the line file gone no identity contradicts the stored one, so the sorted file still
    // serves.
    std::filesystem::remove(a);
    EXPECT_TRUE(sortedFileReusable(stored, {2000, 2100}, lineFileIdentity(a))) << "line file gone";

    // A header without the tag (an earlier version's file) is made again.
    stored.lineFileName = padRight(a, kStoredNameLength);
    EXPECT_FALSE(sortedFileReusable(stored, {2000, 2100}, lineFileIdentity(a)));
}

// hitranRecord fills the other fields with fixed values, which is where the widths, energy,
// exponent and shift checked below come from.
TEST(LineRecordText, FieldsByColumn) {
    LineRecord line;
    std::string_view bad;
    ASSERT_TRUE(parseLineRecord(hitranRecord(5, 1, 2143.271, " 4.560E-19"), line, bad));
    EXPECT_EQ(line.molecule, 5);
    EXPECT_EQ(line.isotope, 1);
    EXPECT_EQ(line.position, 2143.271);
    EXPECT_FLOAT_EQ(line.intensity, 4.56e-19f);
    EXPECT_FLOAT_EQ(line.airWidth, 0.07f);
    EXPECT_FLOAT_EQ(line.selfWidth, 0.08f);
    EXPECT_FLOAT_EQ(line.lowerEnergy, 1000.0f);
    EXPECT_FLOAT_EQ(line.widthExponent, 0.75f);
    EXPECT_FLOAT_EQ(line.pressureShift, -0.002f);

    // Implied decimals without a point; a three-digit exponent filling the field; CR LF line end.
    std::string r = " 51" + std::string("    41000873") + "3.186E-127" + std::string(10, ' ') + "  700  800" +
                    "    100000" + "  75" + "  -20000" + "\r";
    ASSERT_TRUE(parseLineRecord(r, line, bad));
    EXPECT_DOUBLE_EQ(line.position, 41.000873);
    // The value parses, but as a float it becomes 0 rather than failing the record.
    EXPECT_EQ(line.intensity, 0.0f);  // 3.186e-127 underflows single precision
    EXPECT_FLOAT_EQ(line.airWidth, 0.07f);
    EXPECT_FLOAT_EQ(line.lowerEnergy, 10.0f);
    EXPECT_FLOAT_EQ(line.widthExponent, 0.75f);
    EXPECT_FLOAT_EQ(line.pressureShift, -0.02f);

    // Lower-case exponent letter.
    ASSERT_TRUE(parseLineRecord(hitranRecord(2, 1, 2380.5, " 1.420e-19"), line, bad));
    EXPECT_FLOAT_EQ(line.intensity, 1.42e-19f);

    // Molecule 19 with isotope digit 0 takes its isotope from columns 101-103.
    std::string ocs = hitranRecord(19, 0, 2062.5);
    // String index 100 is column 101, so the three characters replaced are columns 101–103.
    ocs.replace(100, 3, " 12");
    ASSERT_TRUE(parseLineRecord(ocs, line, bad));
    EXPECT_EQ(line.isotope, 12);
    std::string co = hitranRecord(5, 0, 2062.5);
    co.replace(100, 3, " 12");
    ASSERT_TRUE(parseLineRecord(co, line, bad));
    // For molecule 5 the columns 101–103 are ignored, and the isotope digit 0 alone gives 10.
    EXPECT_EQ(line.isotope, 10);  // the digit 0 is isotopologue 10 for every other molecule
    // Index 2 is the isotope column; a blank there reads as isotope 0.
    co[2] = ' ';
    ASSERT_TRUE(parseLineRecord(co, line, bad));
    EXPECT_EQ(line.isotope, 0);

    // CO2 isotopologues 10, 11 and 12 are written as 0 and the letters A and B.
    for (const auto& [letter, number] : {std::pair{'0', 10}, std::pair{'A', 11}, std::pair{'B', 12}}) {
        std::string co2 = hitranRecord(2, 1, 2300.5);
        co2[2] = letter;
        ASSERT_TRUE(parseLineRecord(co2, line, bad)) << letter;
        EXPECT_EQ(line.isotope, number);
    }
    std::string badIsotope = hitranRecord(2, 1, 2300.5);
    // Only 0, A and B are taken as extra isotope characters; C makes the record fail.
    badIsotope[2] = 'C';
    EXPECT_FALSE(parseLineRecord(badIsotope, line, bad));

    std::string broken = hitranRecord(5, 1, 2143.271);
    // The five characters from index 40 sit inside the intensity field; bad is left pointing at
    // exactly the field text that did not parse.
    broken.replace(40, 5, "0.0x8");
    EXPECT_FALSE(parseLineRecord(broken, line, bad));
    EXPECT_EQ(bad, "0.0x8");
}

TEST(LineRecordText, EveryRecordOfTheRealFilesReads) {
    KESH_REQUIRE_SHARED_DATA("linelists");
    for (const char* name :
         {"hitemp_CO_4100-4105_crlf.par", "radis_hitran_CO2_fragment.par", "radis_hitran_CO_fragment.par",
          "radis_hitran_co2_626_bandhead_4165_4200nm.par"}) {
        std::ifstream in(test::sharedData() / "linelists" / name, std::ios::binary);
        ASSERT_TRUE(in) << name;
        // Window 0–100000 with isotope 0 takes every CO record, so any unreadable record anywhere
        // in a file shows up as a non-Ok status.
        LineSelection all = selectLines(in, 5, 0, LineWindow{0, 100000});
        EXPECT_EQ(all.status, LineSelection::Status::Ok) << name << " " << all.badText;
    }
    std::ifstream in(test::sharedData() / "linelists" / "hitemp_CO_4100-4105_crlf.par", std::ios::binary);
    // The CRLF file covers 4100–4105 and ends inside the window, so the reading reaches end of
    // file and lastPosition is the file's last line.
    LineSelection sel = selectLines(in, 5, 0, LineWindow{4100, 4105});
    ASSERT_EQ(sel.lines.size(), 259u);
    EXPECT_NEAR(sel.lines.front().position, 4100.008733, 1e-9);
    EXPECT_TRUE(sel.endOfFile);
    EXPECT_NEAR(sel.lastPosition, 4104.993882, 1e-9);
}

TEST(LineSelection, CarbonDioxideIsotopologueTen) {
    // A 13C18O2 line (isotopologue 10, "0" in column 3) between lines of 626 and 838's neighbour 837 ("A").
    std::string iso10 = hitranRecord(2, 0, 2250.5);
    std::string iso11 = hitranRecord(2, 1, 2251.0);
    iso11[2] = 'A';
    const std::string text = joinRecords({hitranRecord(2, 1, 2250.0), iso10, iso11});
    // Codes 210 and 211 pick isotopologues 10 and 11, 201 picks 1, and plain code 2 takes all
    // three lines in file order.
    const std::pair<int, std::vector<int>> cases[] = {{210, {10}}, {211, {11}}, {201, {1}}, {2, {1, 10, 11}}};
    for (const auto& [code, isotopes] : cases) {
        std::istringstream in(text);
        const GasCode gas = splitGasCode(code);
        LineSelection sel = selectLines(in, gas.molecule, gas.isotope, LineWindow{2250, 2252});
        ASSERT_EQ(sel.status, LineSelection::Status::Ok);
        std::vector<int> got;
        for (const auto& l : sel.lines) got.push_back(l.isotope);
        EXPECT_EQ(got, isotopes) << code;
    }
}

TEST(LineSelection, WindowMoleculeAndIsotope) {
    std::string text = joinRecords({
        hitranRecord(5, 1, 1999.999999), hitranRecord(5, 1, 2000.0), hitranRecord(2, 1, 2000.5),
        hitranRecord(5, 2, 2001.0), hitranRecord(5, 1, 2010.0),  // exactly on the upper bound
        hitranRecord(5, 1, 2010.000001),                         // ends the reading
        hitranRecord(5, 1, 2005.0),                              // never reached
    });
    struct Case {
        int molecule, isotope;
        std::vector<double> positions;
    } cases[] = {{5, 0, {2000.0, 2001.0, 2010.0}}, {5, 1, {2000.0, 2010.0}}, {2, 0, {2000.5}}, {7, 0, {}}};
    for (const Case& c : cases) {
        std::istringstream in(text);
        LineSelection sel = selectLines(in, c.molecule, c.isotope, LineWindow{2000, 2010});
        ASSERT_EQ(sel.status, LineSelection::Status::Ok);
        std::vector<double> got;
        for (const auto& l : sel.lines) got.push_back(l.position);
        EXPECT_EQ(got, c.positions) << c.molecule << " " << c.isotope;
        // Reading stops at the first record above the upper bound, so the later 2005.0 line is
        // never seen; the input must therefore be sorted by position, and lastPosition is that
        // stopping record.
        EXPECT_FALSE(sel.endOfFile);
        EXPECT_DOUBLE_EQ(sel.lastPosition, 2010.000001);
    }
    std::istringstream in(text);
    // A window above every record reads to the end, so the last record read, 2005.0, becomes
    // lastPosition.
    LineSelection sel = selectLines(in, 5, 0, LineWindow{2000, 3000});
    EXPECT_TRUE(sel.endOfFile);
    EXPECT_DOUBLE_EQ(sel.lastPosition, 2005.0);
}

TEST(LineSelection, BadFieldAnywhereInTheReadPartStops) {
    std::string bad = hitranRecord(2, 1, 1990.0);
    // The record is for another molecule and lies below the window, yet its fields are still
    // parsed.
    bad.replace(45, 10, " 1.2.3    ");  // lower-state energy of a record below the window
    std::istringstream in(joinRecords({hitranRecord(5, 1, 1980.0), bad, hitranRecord(5, 1, 2001.0)}));
    LineSelection sel = selectLines(in, 5, 0, LineWindow{2000, 2010});
    EXPECT_EQ(sel.status, LineSelection::Status::BadField);
    EXPECT_EQ(sel.badText, " 1.2.3    ");
    // badRecord counts records from 1, so the second record is 2.
    EXPECT_EQ(sel.badRecord, 2);
}

TEST(LineSelection, BisectionSelectsWhatAFullScanSelects) {
    KESH_REQUIRE_SHARED_DATA("linelists/hitran_ch4_iso1_2857_3226cm.par");
    std::ifstream file(test::sharedData() / "linelists" / "hitran_ch4_iso1_2857_3226cm.par",
                       std::ios::binary);
    std::stringstream data;
    data << file.rdbuf();
    LineSelectionOptions scan;
    // ~0ull sets a size threshold no stream can reach, so this option always scans from the start;
    // 0 lets every read bisect.
    scan.bisectFromBytes = ~0ull;
    LineSelectionOptions bisect;
    bisect.bisectFromBytes = 0;
    for (LineWindow w : {LineWindow{2857, 2858}, LineWindow{3000, 3010}, LineWindow{3225, 3300},
                         LineWindow{3300, 3400}, LineWindow{100, 2000}}) {
        std::istringstream a(data.str()), b(data.str());
        LineSelection full = selectLines(a, 6, 0, w, scan);
        LineSelection fast = selectLines(b, 6, 0, w, bisect);
        EXPECT_FALSE(full.bisected);
        // Only windows starting above 2900 are reported as bisected; the others start near the
        // file's first lines and are read in a full scan.
        EXPECT_EQ(fast.bisected, w.lower > 2900) << w.lower;
        ASSERT_EQ(full.lines.size(), fast.lines.size()) << w.lower;
        for (std::size_t i = 0; i < full.lines.size(); ++i)
            ASSERT_EQ(0, std::memcmp(&full.lines[i], &fast.lines[i], sizeof(LineRecord)));
        EXPECT_EQ(full.endOfFile, fast.endOfFile);
        EXPECT_EQ(full.lastPosition, fast.lastPosition);
    }

    // A file out of order where the bisection lands is read from the start.
    std::vector<std::string> records;
    // Positions rise by 0.01 from 3000, so window 3015–3016 covers records from index 1500 onward,
    // where the out-of-order 2000.0 line was placed.
    for (int i = 0; i < 2000; ++i) records.push_back(hitranRecord(5, 1, 3000.0 + i * 0.01));
    records[1500] = hitranRecord(5, 1, 2000.0);
    std::string text = joinRecords(records);
    std::istringstream a(text), b(text);
    LineSelection full = selectLines(a, 5, 1, LineWindow{3015, 3016}, scan);
    LineSelection fast = selectLines(b, 5, 1, LineWindow{3015, 3016}, bisect);
    // Finding the order broken where it lands, the bisection gives up and the full scan is taken,
    // with the same number of lines.
    EXPECT_FALSE(fast.bisected);
    EXPECT_EQ(full.lines.size(), fast.lines.size());
}

// ---- sort_lines and load_lines with files -------------------------------------------------------------

struct LineFiles : ::testing::Test {
    TempDir dir;
    std::ostringstream console;
    Reporter reporter{console};
    // Kept with a trailing slash because sorted-file paths are formed by appending "lines_<code>"
    // directly.
    std::string results = dir.str() + "/";

    // With a status file set, every stop also writes its status line there, which later cases read
    // back.
    void SetUp() override { reporter.setStatusFile(dir.file("status.txt")); }

    std::string lineFile(const std::string& name, const std::vector<std::string>& records) {
        test::writeText(dir.file(name), joinRecords(records));
        return dir.file(name);
    }
    LineFileRequest request(int code, const std::string& file, double low, double high) {
        LineFileRequest r;
        r.gasCode = code;
        r.lineFileName = file;
        r.resultsDirectory = results;
        r.regionLow = low;
        r.regionHigh = high;
        r.regionExtension = 0.5;
        return r;
    }
    SortedLineHeader header(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        SortedLineHeader h;
        std::vector<LineRecord> lines;
        EXPECT_TRUE(readSortedLines(in, h, lines));
        return h;
    }
    // Files of the directory whose names start with prefix.
    std::vector<std::string> leftovers(const std::string& prefix) const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
        }
        return names;
    }
    // Each reading of a line parameter file prints this text once, so the count tells reads from
    // reuses.
    int readings() {
        std::string text = console.str();
        int n = 0;
        for (std::size_t p = 0; (p = text.find("Reading lines....", p)) != std::string::npos; ++p) ++n;
        return n;
    }
};

TEST_F(LineFiles, MakesReusesAndRemakesTheSortedFile) {
    std::string file = lineFile("co.par", {hitranRecord(5, 1, 2000.2), hitranRecord(5, 2, 2001.0),
                                           hitranRecord(5, 1, 2050.0), hitranRecord(5, 1, 2200.0)});
    // With extension 0.5 the window is 2000 to 2101; code 501 keeps the isotope-1 lines at 2000.2
    // and 2050.0 and drops the isotope-2 line and the 2200.0 line.
    const std::vector<LineRecord> made = load_lines(request(501, file, 2000.5, 2100.2), reporter);
    const std::string sorted = results + "lines_501";
    SortedLineHeader h = header(sorted);
    EXPECT_EQ(h.lower, 2000);
    EXPECT_EQ(h.upper, 2101);
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(h.lineFileName, storedLineFileName(lineFileIdentity(file)));
    EXPECT_EQ(readings(), 1);
    std::string bytes = test::readText(sorted);
    // Two header records and two line records.
    EXPECT_EQ(bytes.size(), 4 * kLineRecordBytes);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].position, 2000.2);
    EXPECT_EQ(made[1].position, 2050.0);

    // A narrower window reuses the file without reading the line parameter file (gone now), and hands back
    // what was stored.
    std::filesystem::remove(file);
    // Window 2009 to 2091 lies inside 2000 to 2101, so the stored file is reused unchanged, and
    // both stored lines come back even though 2000.2 is outside the narrower request.
    const std::vector<LineRecord> reused = load_lines(request(501, file, 2010, 2090), reporter);
    EXPECT_EQ(readings(), 1);
    EXPECT_EQ(test::readText(sorted), bytes);
    EXPECT_EQ(test::recordBytes(reused), test::recordBytes(made));

    // A wider window makes it again.
    lineFile("co.par", {hitranRecord(5, 1, 1990.0), hitranRecord(5, 1, 2300.0)});
    // 1990.5 − 0.5 gives lower bound 1990, outside the stored 2000, so the file is made again; of
    // the new lines only 1990.0 falls within 1990 to 2101.
    EXPECT_EQ(load_lines(request(501, file, 1990.5, 2100), reporter).size(), 1u);
    EXPECT_EQ(readings(), 2);
    EXPECT_EQ(header(sorted).count, 1);
    EXPECT_EQ(header(sorted).lower, 1990);
}

// A reusable header over fewer records than it promises: the reading stops, and the file is not made again.
TEST_F(LineFiles, TruncatedSortedFileStops) {
    std::string file = lineFile("co.par", {hitranRecord(5, 1, 2000.2), hitranRecord(5, 1, 2050.0)});
    load_lines(request(5, file, 2000.5, 2100), reporter);
    const std::string sorted = results + "lines_5";
    std::string bytes = test::readText(sorted);
    // Cutting 10 bytes leaves the header intact and reusable but breaks the last record.
    bytes.resize(bytes.size() - 10);
    test::writeText(sorted, bytes);
    try {
        load_lines(request(5, file, 2000.5, 2100), reporter);
        FAIL() << "no stop";
    } catch (const Stop& stop) {
        EXPECT_FALSE(stop.normal());
        EXPECT_EQ(stop.statusCode(), -1);  // a file that ends early is malformed
        EXPECT_EQ(std::string(stop.what()).rfind("mol_xs, Error ", 0), 0u) << stop.what();
        EXPECT_NE(std::string(stop.what()).find(" reading line from sorted line file"), std::string::npos);
    }
    // The damaged file stops the run instead of sending it back to the line parameter file.
    EXPECT_EQ(readings(), 1);
}

TEST_F(LineFiles, EmptySelectionWarnsAndIsNeverReused) {
    std::string file = lineFile("co.par", {hitranRecord(5, 1, 2000.2), hitranRecord(5, 1, 2050.0)});
    // Code 2 asks for CO2 from a CO-only list; the warning reports the last position read, 2050.
    load_lines(request(2, file, 2000.5, 2100), reporter);
    EXPECT_NE(console.str().find(" ***** Warning - no lines for mol. 2, isotope 0"), std::string::npos);
    EXPECT_NE(console.str().find(" ***** Warning - Max wavenumber in linelist = 2050"), std::string::npos);
    // The empty selection is still written, with count 0, and a count of 0 is never reusable, so
    // the second call reads again.
    EXPECT_EQ(header(results + "lines_2").count, 0);
    load_lines(request(2, file, 2000.5, 2100), reporter);
    EXPECT_EQ(readings(), 2);
}

TEST_F(LineFiles, ListEndingAtZeroGivesNoMaxWavenumberWarning) {
    std::string file = lineFile("empty.par", {});
    // With no records the last position stays 0, and no max wavenumber warning is printed for it.
    load_lines(request(5, file, 2000, 2100), reporter);
    EXPECT_EQ(console.str().find("Max wavenumber"), std::string::npos);
}

TEST_F(LineFiles, OpenFailuresStopWithTheirMessages) {
    try {
        load_lines(request(5, dir.file("missing.par"), 2000, 2100), reporter);
        FAIL() << "no stop";
    } catch (const Stop& stop) {
        EXPECT_FALSE(stop.normal());
        EXPECT_NE(
            std::string(stop.what()).find("problem opening line parameter file " + dir.file("missing.par")),
            std::string::npos);
    }
    std::string file = lineFile("co.par", {hitranRecord(5, 1, 2000.2)});
    try {
        // The directory of the sorted file does not exist, so opening it for writing fails.
        sort_lines(5, 0, 2000, 2100, file, dir.file("no/such/dir/lines_5"), reporter);
        FAIL() << "no stop";
    } catch (const Stop& stop) {
        EXPECT_NE(std::string(stop.what()).find("problem opening sortfile "), std::string::npos);
    }
    // An existing file (another run's, made meanwhile) is replaced whole.
    test::writeText(dir.file("lines_5"), "old");
    EXPECT_EQ(sort_lines(5, 0, 2000, 2100, file, dir.file("lines_5"), reporter).size(), 1u);
    EXPECT_EQ(header(dir.file("lines_5")).count, 1);
    // Nothing whose name starts with lines_5.tmp remains after the old file is replaced.
    EXPECT_TRUE(leftovers("lines_5.tmp").empty());
}

// A results directory the sorted line file cannot be written to: the stop names the real cause with its
// number (it used to be "problem opening sortfile" with status 2 whatever the cause).
TEST_F(LineFiles, UnwritableResultsDirectoryNamesTheCause) {
    const std::string file = lineFile("co.par", {hitranRecord(5, 1, 2000.2)});
    struct Case {
        const char* options;
        int error;
    } cases[] = {{"size=64k,ro", EROFS}, {"size=4k", ENOSPC}};
    for (const Case& c : cases) {
        test::ScratchMount mount(dir.path() / "results", c.options);
        KESH_REQUIRE_MOUNT(mount);
        if (c.error == ENOSPC) test::writeText(mount.path() / "filler", std::string(4096, 'x'));
        results = mount.path().string() + "/";
        try {
            load_lines(request(5, file, 2000, 2100), reporter);
            ADD_FAILURE() << "no stop: " << c.options;
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.statusCode(), c.error) << c.options;
        }
        const std::string reason = std::generic_category().message(c.error);
        const std::string name = results + "lines_5";
        const std::string expected = c.error == EROFS ? "problem opening sortfile " + name + ": " + reason
                                                      : "Error writing " + name + ": " + reason;
        // The status file holds exactly one line, the status line for the message that names the
        // file and the system's reason.
        EXPECT_EQ(test::readText(dir.file("status.txt")), Reporter::statusLine(expected, c.error) + "\n");
        for (const auto& e : std::filesystem::directory_iterator(mount.path()))
            EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
    }
}

// A run that finds another making the sorted line file waits for it and then uses what it made.
TEST_F(LineFiles, RunThatFindsTheFileBeingMadeWaitsAndReusesIt) {
    const std::string file = lineFile("co.par", {hitranRecord(5, 1, 2000.2), hitranRecord(5, 1, 2050.0)});
    const std::string sorted = results + "lines_5";
    FileLock other;
    // Holding the lock file with no wait stands for another run that is making lines_5.
    ASSERT_TRUE(other.acquire(sorted + ".lock", std::chrono::milliseconds(0)));
    std::thread maker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::ostringstream quiet;
        Reporter makerReporter(quiet);
        // The maker uses a wider window, 1990 to 2110, and its own reporter, so its reading does
        // not show on the console checked below.
        sort_lines(5, 0, 1990, 2110, file, sorted, makerReporter);
        other.release();
    });
    // The request window, 2000 to 2101, lies inside the maker's bounds, so once the lock is
    // released the made file is reused.
    const std::vector<LineRecord> lines = load_lines(request(5, file, 2000.5, 2100), reporter);
    maker.join();
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(readings(), 0) << console.str();
    EXPECT_NE(console.str().find("Waiting for " + sorted + ", which another run is making"),
              std::string::npos);
    EXPECT_EQ(header(sorted).lower, 1990) << "the other run's file was kept";
}

TEST_F(LineFiles, LineLimitTakes262144AndStopsOnTheNext) {
    // Short records: the fields up to column 67 are all that is read.
    std::string text;
    // Records cut to 67 characters, plus a newline, for kMaxLines + 1 records.
    text.reserve(static_cast<std::size_t>(kMaxLines + 1) * 68);
    std::string r = hitranRecord(5, 1, 2000.0).substr(0, 67);
    for (int i = 0; i <= kMaxLines; ++i) {
        char pos[13];
        // "%12.6f" fills the 12-character position field exactly; the first kMaxLines positions
        // reach only about 2026.21, and the last record sits at 2100.0.
        std::snprintf(pos, sizeof pos, "%12.6f", i < kMaxLines ? 2000.0 + i * 1e-4 : 2100.0);
        r.replace(3, 12, pos);
        text += r;
        text += '\n';
    }
    test::writeText(dir.file("many.par"), text);
    // With upper bound 2099 the 2100.0 record ends the reading, so exactly kMaxLines lines are
    // taken.
    EXPECT_EQ(sort_lines(5, 0, 2000, 2099, dir.file("many.par"), dir.file("lines_5"), reporter).size(),
              static_cast<std::size_t>(kMaxLines));
    // Upper bound 2100 takes the last record as well, one line too many, and the partly written
    // file is not left behind.
    EXPECT_THROW(sort_lines(5, 0, 2000, 2100, dir.file("many.par"), dir.file("lines_5x"), reporter), Stop);
    EXPECT_NE(console.str().find(" STOP: Maximum no. lines exceeded 262144 allowed"), std::string::npos);
    EXPECT_TRUE(leftovers("lines_5x").empty());
}

TEST_F(LineFiles, DamagedCompressedFilesStopNamingTheFile) {
    KESH_REQUIRE_SHARED_DATA("linelists/hitran_co_3iso_2000_2300cm.par");
    const std::string plain = (test::sharedData() / "linelists" / "hitran_co_3iso_2000_2300cm.par").string();
    const std::string bz2 = dir.file("co.par.bz2");
    if (!test::compressWithTool("bzip2", plain, bz2)) GTEST_SKIP() << "the bzip2 command is not installed";
    // Whole, it reads as the plain file does.
    EXPECT_EQ(test::recordBytes(sort_lines(5, 0, 2000, 2300, bz2, dir.file("lines_5"), reporter)),
              test::recordBytes(sort_lines(5, 0, 2000, 2300, plain, dir.file("lines_5p"), reporter)));
    // The bodies after the header match; the headers differ in the stored name and identity.
    EXPECT_EQ(test::readText(dir.file("lines_5")).substr(kSortedHeaderBytes),
              test::readText(dir.file("lines_5p")).substr(kSortedHeaderBytes));

    const std::string bytes = test::readText(bz2);
    // Keeping three quarters of the compressed bytes leaves a stream that ends early.
    test::writeText(dir.file("cut.bz2"), bytes.substr(0, bytes.size() * 3 / 4));
    try {
        sort_lines(5, 0, 2000, 2300, dir.file("cut.bz2"), dir.file("lines_5x"), reporter);
        FAIL() << "no stop";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.statusCode(), -1);
    }
    const std::string message = "Error reading line parameter file " + dir.file("cut.bz2") +
                                ": bzip2 data end early: the file is truncated";
    EXPECT_NE(console.str().find(message), std::string::npos) << console.str();
    // Only the first 60 characters of the message are looked for in the status file.
    EXPECT_NE(test::readText(dir.file("status.txt")).find(message.substr(0, 60)), std::string::npos);
    EXPECT_TRUE(leftovers("lines_5x").empty());

    // A zip archive of two line files.
    const std::string other = lineFile("other.par", {hitranRecord(5, 1, 2000.2)});
    if (test::runTool({"zip", "-q", "-j", dir.file("two.zip"), plain, other}, dir.file("zip.log")) != 0)
        GTEST_SKIP() << "the zip command is not installed";
    // An archive holding two files is refused rather than one of them being picked.
    EXPECT_THROW(sort_lines(5, 0, 2000, 2300, dir.file("two.zip"), dir.file("lines_5z"), reporter), Stop);
    EXPECT_NE(console.str().find("Error reading line parameter file " + dir.file("two.zip") +
                                 ": the zip archive holds 2 files, not one (.par) file"),
              std::string::npos);
}

}  // namespace
}  // namespace kesh
