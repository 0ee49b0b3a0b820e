/*
 * Checks showSpectrumInfo, which writes a summary to an output file and echoes it to the console.
 * The summary gives a spectrum's frequency range, its intensity range and where the extremes lie.
 * Lines are compared byte for byte for an SPC file and for an OPUS file built in memory. A summary
 * file that cannot be opened must stop.
 */
#include "spectra/spectrum_info.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/test_util.h"
#include "spectra/spc_file.h"
#include "spectra_fixtures.h"

namespace kesh {
namespace {

using test::CapturedReporter;
using test::expectStop;

TEST(SpectrumInfo, SpcSummaryLinesByteForByte) {
    test::TempDir dir;
    CapturedReporter r;
    const std::string name = dir.file("scan.spc");
    // 341 points from 600 to 4000 (spacing 10); the largest value at points 10 and 20, the smallest at 31.
    std::vector<float> v(341, 0.5f);
    // The maximum is at indices 9 and 19, and 690 = 600 + 9 × 10 is the first of them; the minimum
    // at index 30 gives 900.
    v[9] = v[19] = 0.9987f;
    v[30] = 0.0123f;
    SpcHeader h;
    initSpcHeader(h);
    h.fnpts = 341;
    h.ffirst = 600.0;
    h.flast = 4000.0;
    writeSpcFile(name, h, v, "", r.reporter);
    // A second subfile must not change the summary, whatever range is given.
    std::vector<float> other(341, 7.0f);
    appendSpcSubfile(name, h, other, "", r.reporter);

    const std::string out = dir.file("kesh5.out");
    // The file name line ends with a space and four blanks, where an OPUS block name would stand.
    const std::string lines = "Filename:               " + name + "     \n" +
                              "Min Frequency:            600.0000\n"
                              "Max Frequency:           4000.0000\n"
                              "Min Intensity:              0.0123\n"
                              "Max Intensity:              0.9987\n"
                              "Min Intensity @ freq:     900.0000\n"
                              "Max Intensity @ freq:     690.0000\n";
    // With "#2-" the summary still shows the first subfile's values, while the returned range is 2
    // to 2, the end of the two subfiles written.
    SpectrumSummary s = showSpectrumInfo(dir.file("scan") + "#2-", out, r.reporter);
    EXPECT_EQ(test::readText(out), lines);
    EXPECT_EQ(r.console.str(), lines + "\n Spec info written to " + out + "\n");
    EXPECT_EQ(s.firstSubfile, 2);
    EXPECT_EQ(s.lastSubfile, 2);
    EXPECT_DOUBLE_EQ(s.pointSpacing, 10.0);
}

TEST(SpectrumInfo, OpusSummaryInPercentOnlyWithTr) {
    test::TempDir dir;
    const std::string name = dir.file("air.0");
    test::writeText(name, test::OpusBuilder()
                              .data(test::opusType(1, 0, 1), {5, 6, 7, 8, 9})
                              .status(test::opusType(1, 1, 1), 5, 7899.7, 599.9)
                              .data(test::opusType(3, 0, 5), {0.30f, 0.31f, 0.32f, 0.34f, 0.33f})
                              .status(test::opusType(3, 1, 5), 5, 7899.7, 599.9)
                              .build());
    // Values are printed as 32-bit floats: 7899.7 becomes 7899.7002, 2424.85 becomes 2424.8501.
    struct Case {
        std::string suffix, block, min, max;
    } cases[] = {
        {"@tr", "tr  ", "   30.0000", "   34.0000"},
        {"", "    ", "    0.3000", "    0.3400"},
    };
    // @tr multiplies the values by 100 (0.30 to 30); without it the block name is four blanks. On
    // the descending grid the step is (599.9 − 7899.7) / 4 = −1824.95, so the maximum at point 3
    // lies at 7899.7 − 3 × 1824.95 = 2424.85.
    for (const auto& c : cases) {
        CapturedReporter r;
        const std::string out = dir.file("info.out");
        showSpectrumInfo(name + c.suffix, out, r.reporter);
        EXPECT_EQ(test::readText(out), "Filename:               " + name + " " + c.block + "\n" +
                                           "Min Frequency:            599.9000\n"
                                           "Max Frequency:           7899.7002\n"
                                           "Min Intensity:          " +
                                           c.min + "\n" + "Max Intensity:          " + c.max + "\n" +
                                           "Min Intensity @ freq:    7899.7002\n"
                                           "Max Intensity @ freq:    2424.8501\n");
    }
}

TEST(SpectrumInfo, OutputFileThatCannotBeWrittenStops) {
    test::TempDir dir;
    CapturedReporter r;
    const std::string name = dir.file("s.spc");
    SpcHeader h;
    initSpcHeader(h);
    h.fnpts = 2;
    h.flast = 1.0;
    writeSpcFile(name, h, {1, 2}, "", r.reporter);
    // The directory does not exist, so the summary file cannot be opened.
    const std::string out = dir.file("no/such/dir/kesh5.out");
    Stop s = expectStop([&] { showSpectrumInfo(name, out, r.reporter); });
    EXPECT_NE(s.statusCode(), 0);
    EXPECT_NE(r.console.str().find("     problem opening summary file " + out), std::string::npos)
        << r.console.str();
}

}  // namespace
}  // namespace kesh
