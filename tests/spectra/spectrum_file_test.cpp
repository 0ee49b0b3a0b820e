/*
 * Checks how spectrum names are resolved and spectra cut. parseSpectrumName splits a "#first-last"
 * subfile selector or an "@block" selector off the name and adds the .spc extension where it is
 * due. detectSpectrumType tells SPC from OPUS by the leading bytes, and applyRegionRule trims a
 * spectrum's points to a requested x range. The last test reads the header of a written
 * three-subfile file first, which gives the subfile count but no values, and then reads a region
 * of one subfile.
 */
#include "spectra/spectrum_file.h"

#include <gtest/gtest.h>

#include "common/test_util.h"
#include "spectra/spc_file.h"
#include "spectra_fixtures.h"

namespace kesh {
namespace {

using test::CapturedReporter;
using test::expectStop;

// A written SPC file with nsub subfiles of the ramp 0, 1, 2, ... on an x grid from first to last.
void writeSpc(const std::string& name, int npts, double first, double last, int nsub) {
    CapturedReporter r;
    SpcHeader h;
    initSpcHeader(h);
    h.fnpts = npts;
    h.ffirst = first;
    h.flast = last;
    std::vector<float> v(static_cast<std::size_t>(npts));
    for (int i = 0; i < npts; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(i);
    writeSpcFile(name, h, v, "", r.reporter);
    // Every appended subfile holds the same ramp, so nsub 7 gives subfiles 1 to 7 with identical
    // values.
    for (int k = 1; k < nsub; ++k) appendSpcSubfile(name, h, v, "", r.reporter);
}

TEST(SpectrumName, SelectorsAndExtensions) {
    test::TempDir dir;
    writeSpc(dir.file("scan.spc"), 10, 1.0, 10.0, 7);
    // Gives the @ cases a file that starts with the four OPUS magic bytes, followed by zeros.
    test::writeText(dir.file("scan.0"), std::string("\x0A\x0A\xFE\xFE", 4) + std::string(40, '\0'));
    // An SPC selector sets first and last and leaves the block as it was. An @ selector lowercases
    // the block name and pads or cuts it to four characters ("AB" to "ab  ", "TRxyz" to "trxy")
    // and leaves first and last at -5. "#3-" runs to the last of the 7 subfiles, no selector means
    // 1 to 7, and trailing spaces are dropped.
    struct Case {
        std::string name, expectName, expectBlock;
        int first, last;
    } cases[] = {
        {"scan.spc#3-", "scan.spc", "keep", 3, 7},  {"scan#2", "scan.spc", "keep", 2, 2},
        {"scan.spc#2-4", "scan.spc", "keep", 2, 4}, {"scan", "scan.spc", "keep", 1, 7},
        {"scan.0@AB", "scan.0", "ab  ", -5, -5},    {"scan.0@TRxyz", "scan.0", "trxy", -5, -5},
        {"scan.spc   ", "scan.spc", "keep", 1, 7},
    };
    for (const auto& c : cases) {
        CapturedReporter r;
        std::string name = dir.file(c.name);
        std::string block = "keep";
        int first = -5, last = -5;
        parseSpectrumName(name, block, first, last, r.reporter);
        EXPECT_EQ(name, dir.file(c.expectName)) << c.name;
        EXPECT_EQ(block, c.expectBlock) << c.name;
        EXPECT_EQ(first, c.first) << c.name;
        EXPECT_EQ(last, c.last) << c.name;
    }
    // The extension goes on the file part only: a "." in a directory does not count.
    CapturedReporter r;
    std::string name = dir.file("scan") + "#1";
    std::string block;
    int first = 0, last = 0;
    parseSpectrumName(name, block, first, last, r.reporter);
    EXPECT_EQ(name, dir.file("scan.spc"));
}

TEST(SpectrumName, FilePartOfASelector) {
    // No file is needed here. The extension is added after a # selector or with no selector, even
    // below a directory named "dir.x", but not after an @ selector, so "scan@tr" stays "scan".
    const std::pair<const char*, const char*> cases[] = {
        {"scan#2", "scan.spc"},  {"scan.spc#3-", "scan.spc"}, {"dir.x/scan", "dir.x/scan.spc"},
        {"scan.0@AB", "scan.0"}, {"scan.0", "scan.0"},        {"scan@tr", "scan"},
    };
    for (const auto& [name, file] : cases) EXPECT_EQ(spectrumFilePart(name), file) << name;
}

TEST(SpectrumName, BadSuffixAndMissingFileStop) {
    test::TempDir dir;
    CapturedReporter r;
    std::string name = dir.file("scan#x");
    std::string block;
    int first = 0, last = 0;
    // A # suffix that is not a number stops with the conversion code.
    Stop s = expectStop([&] { parseSpectrumName(name, block, first, last, r.reporter); });
    EXPECT_EQ(s.statusCode(), code::Conversion);

    CapturedReporter r2;
    // The open failure names the file with .spc added, not as typed.
    name = dir.file("absent#2-");
    s = expectStop([&] { parseSpectrumName(name, block, first, last, r2.reporter); });
    EXPECT_NE(r2.console.str().find("Cannot open file " + dir.file("absent.spc")), std::string::npos);
}

TEST(SpectrumType, SecondByteOrOpusMagicDecide) {
    // A second byte of 0x4B marks SPC whatever the other three bytes hold; otherwise only the full
    // four-byte OPUS magic counts. Files shorter than four bytes are rejected even when their
    // first bytes match.
    struct Case {
        std::string bytes;
        bool known;
        SpectrumFormat type;
    } cases[] = {
        {std::string("\x00\x4B\x00\x80", 4), true, SpectrumFormat::Spc},
        {std::string("\xFF\x4B\x12\x34", 4), true, SpectrumFormat::Spc},
        {std::string("\x0A\x0A\xFE\xFE", 4), true, SpectrumFormat::Opus},
        {std::string("\x00\x4C\x00\x80", 4), false, {}},
        {std::string("\x00\x4D\x00\x80", 4), false, {}},
        {std::string("\x0A\x0A\xFE", 3), false, {}},
        {std::string("\x00\x4B", 2), false, {}},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        CapturedReporter r;
        const std::string name = dir.file("f.bin");
        test::writeText(name, c.bytes);
        if (c.known) {
            EXPECT_EQ(detectSpectrumType(name, r.reporter), c.type);
        } else {
            expectStop([&] { detectSpectrumType(name, r.reporter); });
            EXPECT_EQ(r.console.str(), "STOP: Unrecognised spectrum file type: " + name + "\n");
        }
    }
    CapturedReporter r;
    Stop s = expectStop([&] { detectSpectrumType(dir.file("none.spc"), r.reporter); });
    EXPECT_NE(s.statusCode(), 0);
    EXPECT_NE(r.console.str().find("Error opening " + dir.file("none.spc")), std::string::npos);
}

// The file grid 1000.0, 1000.5, ..., 1010.0 (21 points, values 0..20).
TEST(RegionRule, Cases) {
    // Zero for first or last means the file limit, and a first of -5 also gives the file start
    // with no warning. A first inside the grid is kept as given while the points start at the
    // nearest grid point: 1000.3 is 0.6 steps in, rounds to point 1 and leaves 20 points. Limits
    // beyond the file are truncated with one warning each. A region above the file, or one
    // reversed (1005 to 1001), keeps no points, and only the first of these two warns.
    struct Case {
        double first, last;
        int npts;
        double outFirst, outLast;
        float firstValue;
        std::string console;
    } cases[] = {
        {0, 0, 21, 1000.0, 1010.0, 0, ""},
        {1000.3, 0, 20, 1000.3, 1010.0, 1, ""},
        {1002.0, 1003.0, 3, 1002.0, 1003.0, 4, ""},
        {1000.24, 1000.26, 2, 1000.24, 1000.26, 0, ""},  // 0.48 rounds down, 0.52 up
        {999.0, 1011.0, 21, 1000.0, 1010.0, 0,
         "Requested region extends below file limit, truncate to  1000.0000\n"
         "Requested region extends above file limit, truncate to  1010.0000\n"},
        {-5.0, 1001.0, 3, 1000.0, 1001.0, 0, ""},
        {1020.0, 1030.0, 0, 1020.0, 1010.0, 0,
         "Requested region extends above file limit, truncate to  1010.0000\n"},
        {1005.0, 1001.0, 0, 1005.0, 1001.0, 0, ""},
    };
    for (const auto& c : cases) {
        CapturedReporter r;
        r.reporter.setTracerLevel(0);
        Spectrum h;
        h.points = 21;
        h.firstX = 1000.0;
        h.lastX = 1010.0;
        std::vector<float>& v = h.values;
        v.resize(21);
        for (int i = 0; i < 21; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(i);
        applyRegionRule(c.first, c.last, h, r.reporter);
        EXPECT_EQ(h.points, c.npts) << c.first << " " << c.last;
        EXPECT_EQ(v.size(), static_cast<std::size_t>(c.npts));
        EXPECT_DOUBLE_EQ(h.firstX, c.outFirst);
        EXPECT_DOUBLE_EQ(h.lastX, c.outLast);
        EXPECT_DOUBLE_EQ(h.fileSpacing, 0.5);  // the file's, whatever region was cut
        if (!v.empty()) {
            EXPECT_EQ(v[0], c.firstValue);
        }
        EXPECT_EQ(r.console.str(), c.console);
    }
}

TEST(RegionRule, WarningIsLoggedWithCode1001) {
    test::TempDir dir;
    CapturedReporter r;
    // The warning reaches the second log as a Warn line with code 1001 and the limit
    // right-aligned.
    r.reporter.openLogs(dir.file("s.txt"), dir.file("t.txt"));
    Spectrum h;
    h.points = 3;
    h.firstX = 1.0;
    h.lastX = 3.0;
    h.values = {1, 2, 3};
    applyRegionRule(0.5, 0, h, r.reporter);
    EXPECT_NE(test::readText(dir.file("t.txt"))
                  .find("Warn   1001 Requested region extends below file limit, truncate to     1.0000"),
              std::string::npos);
}

TEST(SpectrumRegion, MultifileSubfileAndRegionThroughTheDispatcher) {
    test::TempDir dir;
    CapturedReporter r;
    const std::string name = dir.file("m.spc");
    // 11 points on 100 to 110 give a spacing of 1, so 102 to 104 are points 2 to 4, holding the
    // ramp values 2, 3 and 4.
    writeSpc(name, 11, 100.0, 110.0, 3);
    SpectrumRequest request;
    const Spectrum h = readSpectrumHeader(name, request, r.reporter);
    EXPECT_EQ(h.subfiles, 3);
    EXPECT_EQ(h.points, 11);
    EXPECT_TRUE(h.values.empty());
    request.firstX = 102.0;
    request.lastX = 104.0;
    request.subfile = 2;
    const Spectrum region = readSpectrumRegion(name, request, r.reporter);
    EXPECT_EQ(region.values, (std::vector<float>{2, 3, 4}));
    EXPECT_EQ(region.points, 3);
}

}  // namespace
}  // namespace kesh
