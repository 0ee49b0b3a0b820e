// JCAMP-DX parsing: the three real Coblentz spectra against an independent reading, every ASDF form on a
// hand-encoded spectrum and on a random one encoded by an independent DIFDUP writer, the cross-checks and
// structure errors, units, ordering and compound files.
#include "spectra/jcamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

#include "common/real_jcamp.h"
#include "common/test_util.h"

namespace kesh {
namespace {

// ---- the real files -----------------------------------------------------------------------------------

using test::kRealJcampFiles;
using test::plainAffnOrdinates;
using test::RealJcamp;

// Each real file is parsed as block 1 and checked against its known count, x range, extremes and
// their positions, and against the ordinates read independently by plainAffnOrdinates from the
// same text.
TEST(JcampRealFiles, MatchAnIndependentReading) {
    KESH_REQUIRE_SHARED_DATA("reference/nist_coblentz_CO_gas.jdx");
    for (const RealJcamp& f : kRealJcampFiles) {
        SCOPED_TRACE(f.file);
        const std::string text = test::readText(test::sharedData() / "reference" / f.file);
        JcampSpectrum s;
        std::string error;
        // A failed parse ends the whole test, not only this file, because ASSERT returns from the
        // test body.
        ASSERT_TRUE(readJcampSpectrum(text, 1, s, error)) << error;
        EXPECT_TRUE(looksLikeJcamp(text));
        EXPECT_EQ(s.blockCount, 1);
        EXPECT_EQ(s.yUnits, JcampYUnits::Transmittance);
        // Resolution is kept here as the label's text, so it compares as the string "4", not as a
        // number.
        EXPECT_EQ(s.resolution, "4");
        EXPECT_TRUE(s.notes.empty());
        // Stops before the value checks when the count is off, so a length mismatch is reported
        // once and not as a cascade of element differences.
        ASSERT_EQ(static_cast<long>(s.values.size()), f.points);
        EXPECT_DOUBLE_EQ(s.firstX, f.firstX);
        EXPECT_DOUBLE_EQ(s.lastX, f.lastX);

        EXPECT_EQ(s.values, plainAffnOrdinates(text));
        // On ties min_element and max_element give the first position, so minIndex and maxIndex
        // name the first occurrence of the extreme.
        const auto lo = std::min_element(s.values.begin(), s.values.end());
        const auto hi = std::max_element(s.values.begin(), s.values.end());
        EXPECT_EQ(*lo, f.minY);
        EXPECT_EQ(lo - s.values.begin(), f.minIndex);
        EXPECT_EQ(*hi, f.maxY);
        EXPECT_EQ(hi - s.values.begin(), f.maxIndex);
    }
}

// ---- hand-made fixtures -------------------------------------------------------------------------------

// One block around a table; labels holds everything between ##JCAMP-DX and the table label.
std::string block(const std::string& labels, const std::string& table,
                  const std::string& tableLabel = "XYDATA", const std::string& form = "(X++(Y..Y))") {
    // Builds title, version, data type, the given labels, the table label line such as
    // "##XYDATA=(X++(Y..Y))", the table rows and a closing ##END=.
    return "##TITLE=fixture\n##JCAMP-DX=4.24\n##DATA TYPE=INFRARED SPECTRUM\n" + labels + "##" + tableLabel +
           "=" + form + "\n" + table + "##END=\n";
}

// x 100 to 107 cm-1, the eight ordinates of kOrdinates.
const std::string kLabels =
    "##XUNITS=1/CM\n##YUNITS=ABSORBANCE\n##XFACTOR=1\n##YFACTOR=1\n##FIRSTX=100\n##LASTX=107\n"
    "##DELTAX=1\n##FIRSTY=10\n##NPOINTS=8\n";
// FIRSTY=10 matches the first ordinate, and FIRSTX=100 with DELTAX=1 over eight points ends at
// LASTX=107.
const std::vector<float> kOrdinates = {10, 12, 15, 15, 15, 14, 20, -3};

struct FormCase {
    const char* name;
    const char* table;
};

// Every table encodes the same kOrdinates. In "DIF with DUP", A0 is +10 (SQZ), K and L add 2 and
// 3, % adds 0 and T repeats it (two zero steps), giving 10 12 15 15 15. The next row opens with
// the check value A5 = 15, then j -1, O +6 and k3 -23 give 14, 20, -3. The final row "107c"
// repeats -3 as a check.
const FormCase kForms[] = {
    {"AFFN", "100 10 12 15 15\n104 15 14 20 -3\n"},
    {"AFFN with commas and comments", "100,10,12,15 $$ three\n103 15, 15 14 20 -3\n"},
    {"PAC", "100+10+12+15+15\n104+15+14+20-3\n"},
    {"SQZ", "100A0A2A5A5\n104A5A4B0c\n"},
    {"SQZ with DUP", "100A0A2A5U\n105A4B0c\n"},
    {"DIF with Y checks", "100A0KL%%\n104A5jOk3\n107c\n"},
    {"DIF with DUP", "100A0KL%T\n104A5jOk3\n107c\n"},
    {"DIF on one line", "100A0KL%%jOk3\n"},
    {"mixed", "100 10A2L\n102A5%%jOk3\n107c\n"},
};

// Each form must give the same eight values, x range and y unit.
TEST(JcampForms, EveryAsdfFormDecodes) {
    for (const FormCase& c : kForms) {
        SCOPED_TRACE(c.name);
        JcampSpectrum s;
        std::string error;
        ASSERT_TRUE(readJcampSpectrum(block(kLabels, c.table), 1, s, error)) << error;
        EXPECT_EQ(s.values, kOrdinates);
        EXPECT_DOUBLE_EQ(s.firstX, 100.0);
        EXPECT_DOUBLE_EQ(s.lastX, 107.0);
        EXPECT_EQ(s.yUnits, JcampYUnits::Absorbance);
    }
}

// An independent writer of the DIFDUP form: per line the abscissa, the first ordinate in SQZ, then
// differences in DIF with runs folded into DUP counts; every line but the last ends in DIF and the next
// repeats its last ordinate as the Y check value.
std::string squeeze(long v, const char* positive, const char* negative, char zero) {
    // The leading digit is swapped for a letter indexed by digit minus one, so sqz(-23) is "b3"
    // and dif(-23) is "k3". Zero has no leading digit 1 to 9 and takes the separate zero
    // character.
    std::string digits = std::to_string(std::labs(v));
    char lead = v == 0 ? zero : (v > 0 ? positive : negative)[digits[0] - '1'];
    return lead + digits.substr(1);
}
std::string sqz(long v) { return squeeze(v, "ABCDEFGHI", "abcdefghi", '@'); }
std::string dif(long v) { return squeeze(v, "JKLMNOPQR", "jklmnopqr", '%'); }
// Only called with a run above 1. dup(2) is "T" and dup(12) is "S2".
std::string dup(long count) {
    std::string digits = std::to_string(count);
    return std::string(1, "STUVWXYZs"[digits[0] - '1']) + digits.substr(1);
}

// Each row's abscissa is 1000 plus the index of its first point, matching FIRSTX=1000 with XFACTOR
// 1. A row carries at most perLine differences.
std::string difDup(const std::vector<long>& y, long perLine) {
    std::string out;
    std::size_t i = 0;
    while (i < y.size()) {
        out += std::to_string(1000 + i) + sqz(y[i]);
        // Clamped to the last index so the final row stops at the last point.
        std::size_t end = std::min(y.size() - 1, i + static_cast<std::size_t>(perLine));
        std::size_t k = i + 1;
        while (k <= end) {
            long d = y[k] - y[k - 1];
            std::size_t run = 1;
            while (k + run <= end && y[k + run] - y[k + run - 1] == d) ++run;
            out += dif(d);
            if (run > 1) out += dup(static_cast<long>(run));
            k += run;
        }
        out += "\n";
        // After the last point there is no check row. Otherwise the next row starts at end,
        // repeating y[end]: with perLine 15 the first row covers 0 to 15 and the second starts at
        // 15.
        if (end == y.size() - 1) break;
        i = end;  // the next line starts with the check value
    }
    return out;
}

TEST(JcampForms, RandomSpectrumThroughAnIndependentDifDupWriter) {
    // A fixed seed makes the spectrum, and so any failure, repeat exactly.
    std::mt19937 rng(19);
    std::uniform_int_distribution<long> step(-300, 300);
    std::uniform_int_distribution<int> flat(0, 5);
    std::vector<long> y = {1234};
    while (y.size() < 2000) {
        // About one step in six is flat, and about one in six repeats twelve times, so the writer
        // meets long DUP runs, including runs of zero differences.
        const long d = flat(rng) == 0 ? 0 : step(rng);
        // A run may carry the length past 2000 by up to eleven points, which is why the labels use
        // y.size().
        for (int r = flat(rng) == 0 ? 12 : 1; r > 0; --r) y.push_back(y.back() + d);
    }
    const std::string labels =
        "##XUNITS=1/CM\n##YUNITS=ARBITRARY UNITS\n##XFACTOR=1\n##YFACTOR=0.001\n"
        "##FIRSTX=1000\n##LASTX=" +
        std::to_string(1000 + y.size() - 1) + "\n##NPOINTS=" + std::to_string(y.size()) +
        "\n##FIRSTY=1.234\n";
    const std::string table = difDup(y, 15);
    // Only dup writes 'T' (any count with leading digit 2), so this proves at least one DUP token
    // is in the table.
    ASSERT_NE(table.find('T'), std::string::npos);  // the writer used DUP
    JcampSpectrum s;
    std::string error;
    ASSERT_TRUE(readJcampSpectrum(block(labels, table), 1, s, error)) << error;
    ASSERT_EQ(s.values.size(), y.size());
    // Exact float equality: the test expects each integer times YFACTOR 0.001, computed in double
    // and then narrowed to float. FIRSTY 1.234 is the first value, 1234, scaled the same way.
    for (std::size_t i = 0; i < y.size(); ++i) ASSERT_EQ(s.values[i], static_cast<float>(y[i] * 0.001)) << i;
    // ARBITRARY UNITS falls into Other at this level.
    EXPECT_EQ(s.yUnits, JcampYUnits::Other);
}

// ---- errors -------------------------------------------------------------------------------------------

struct ErrorCase {
    const char* name;
    std::string text;
    // Only a fragment is matched, so message wording around the fragment may change.
    const char* expected;  // part of the message
};

// Replaces the first match in kLabels. A from that is absent makes replace throw
// std::out_of_range.
std::string withLabel(const std::string& from, const std::string& to) {
    std::string labels = kLabels;
    labels.replace(labels.find(from), from.size(), to);
    return labels;
}

TEST(JcampErrors, NameTheLabelOrLine) {
    const std::string dif = "100A0KL%%\n104A5jOk3\n107c\n";
    const ErrorCase cases[] = {
        {"bad Y check value", block(kLabels, "100A0KL%%\n104A6jOk3\n107c\n"), "Y check value 16"},
        {"bad final Y check value", block(kLabels, "100A0KL%%\n104A5jOk3\n107d\n"), "Y check value -4"},
        {"NPOINTS above the ordinates", block(withLabel("NPOINTS=8", "NPOINTS=9"), dif), "NPOINTS 9"},
        {"NPOINTS below the ordinates", block(withLabel("NPOINTS=8", "NPOINTS=7"), dif), "NPOINTS 7"},
        {"missing ##END", block(kLabels, dif).substr(0, block(kLabels, dif).size() - 7), "##END= missing"},
        // Integers written as such agree within 1 (half a unit each), so the disagreements are larger.
        {"FIRSTX", block(withLabel("FIRSTX=100", "FIRSTX=102"), dif), "FIRSTX 102"},
        {"XFACTOR", block(withLabel("XFACTOR=1", "XFACTOR=2"), dif), "XFACTOR 2"},
        {"LASTX", block(withLabel("LASTX=107", "LASTX=109"), dif), "LASTX 109"},
        {"DELTAX", block(withLabel("DELTAX=1", "DELTAX=1.5"), dif), "DELTAX 1.5"},
        {"YFACTOR against FIRSTY", block(withLabel("YFACTOR=1", "YFACTOR=2"), dif), "FIRSTY 10"},
        {"an ordinate moved between lines",
         block(withLabel("FIRSTX=100\n##LASTX=107", "FIRSTX=100.0\n##LASTX=107.0"),
               "100.0 10 12 15\n104.0 15 15 14\n106.0 20 -3\n"),
         "line 15 disagrees"},
        {"NPOINTS missing", block(withLabel("##NPOINTS=8\n", ""), dif), "##NPOINTS= missing"},
        {"FIRSTX not a number", block(withLabel("FIRSTX=100", "FIRSTX=1O0"), dif), "FIRSTX '1O0'"},
        {"DUP first", block(kLabels, "100T\n"), "DUP count"},
        {"DIF first", block(kLabels, "100J0\n"), "DIF value"},
        {"a stray character", block(kLabels, "100 10 12 15 15\n104 15 14 2#0 -3\n"), "'#'"},
        {"a missing value", block(kLabels, "100 10 12 15 ?\n104 15 14 20 -3\n"), "missing value"},
        {"another table form", block(kLabels, dif, "XYDATA", "(X++(R..R))"), "(X++(R..R)) is not read"},
        {"no title", "##JCAMP-DX=4.24\n##END=\n", "does not start with ##TITLE="},
        {"an unmatched END", block(kLabels, dif) + "##END=\n", "##END= without a block"},
        {"XYPOINTS count", block("##XUNITS=1/CM\n##NPOINTS=3\n", "1,2;3,4\n", "XYPOINTS", "(XY..XY)"),
         "NPOINTS 3 disagrees with the 2 pairs"},
        {"XYPOINTS odd", block("##XUNITS=1/CM\n##NPOINTS=2\n", "1,2;3\n", "XYPOINTS", "(XY..XY)"),
         "x without its y"},
        {"XYPOINTS LASTX",
         block("##XUNITS=1/CM\n##NPOINTS=2\n##LASTX=5\n", "1,2;3,4\n", "XYPOINTS", "(XY..XY)"), "LASTX 5"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        JcampFile file;
        std::string error;
        // Each case must fail in parseJcamp itself, before any spectrum is built. file and error
        // are fresh per case.
        EXPECT_FALSE(parseJcamp(c.text, file, error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

// These texts parse as files but fail when turned into a spectrum by readJcampSpectrum.
TEST(JcampErrors, SpectrumLevel) {
    const std::string dif = "100A0KL%%\n104A5jOk3\n107c\n";
    const ErrorCase cases[] = {
        {"unknown XUNITS", block(withLabel("1/CM", "HZ"), dif), "XUNITS HZ"},
        {"no XUNITS", block(withLabel("##XUNITS=1/CM\n", ""), dif), "##XUNITS= missing"},
        {"no table", "##TITLE=t\n##JCAMP-DX=4.24\n##PEAK TABLE=(XY..XY)\n1,2\n##END=\n", "no ##XYDATA"},
        {"block out of range", block(kLabels, dif), "spectrum block 2 asked for; the file holds 1"},
        {"x out of order", block("##XUNITS=1/CM\n##NPOINTS=3\n", "1,2 3,4 2,5\n", "XYPOINTS", "(XY..XY)"),
         "not in strictly"},
        {"a wavelength of 0",
         block("##XUNITS=MICROMETERS\n##NPOINTS=2\n", "0,2 3,4\n", "XYPOINTS", "(XY..XY)"),
         "wavelength of 0"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        JcampSpectrum s;
        std::string error;
        EXPECT_FALSE(
            readJcampSpectrum(c.text, std::string(c.name) == "block out of range" ? 2 : 1, s, error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

// ---- units, order, tables and blocks --------------------------------------------------------------------

TEST(JcampSpectra, DescendingXIsReversedAndPercentTransmittanceBecomesAFraction) {
    // XFACTOR 0.5 turns the first abscissa 214 into 107, and DELTAX -1 runs x downward to 100.
    const std::string labels =
        "##XUNITS=1/CM\n##YUNITS=% TRANSMITTANCE\n##XFACTOR=0.5\n##YFACTOR=0.1\n##FIRSTX=107\n##LASTX=100\n"
        "##DELTAX=-1\n##NPOINTS=8\n";
    JcampSpectrum s;
    std::string error;
    // Values are reversed to ascend in x: the last ordinate 30, times YFACTOR 0.1, is 3 percent
    // and becomes 0.03 first.
    ASSERT_TRUE(readJcampSpectrum(block(labels, "214 100 120 150 150\n206 150 140 200 30\n"), 1, s, error))
        << error;
    EXPECT_EQ(s.yUnits, JcampYUnits::Transmittance);
    EXPECT_DOUBLE_EQ(s.firstX, 100.0);
    EXPECT_DOUBLE_EQ(s.lastX, 107.0);
    const std::vector<float> expected = {0.03f, 0.2f, 0.14f, 0.15f, 0.15f, 0.15f, 0.12f, 0.1f};
    ASSERT_EQ(s.values.size(), expected.size());
    // FLOAT_EQ rather than exact equality, since scaling by 0.1 and then dividing by 100 is not
    // exact in float.
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(s.values[i], expected[i]) << i;
}

TEST(JcampSpectra, MicrometresAreConvertedAndResampledEvenly) {
    // 2.5 to 5 um in 0.01 um steps (4000 to 2000 cm-1); y = wavenumber / 1000, a straight line in
    // wavenumber that the interpolation between the converted points keeps.
    std::string table;
    const int n = 251;
    for (int i = 0; i < n; ++i) {
        const double lambda = 2.5 + 0.01 * i;
        // The first column times XFACTOR 0.01 is the wavelength. y = 10 / lambda equals (1e4 /
        // lambda) / 1000, the wavenumber over 1000.
        table += std::to_string(250 + i) + " " + std::to_string(10.0 / lambda) + "\n";
    }
    const std::string labels =
        "##XUNITS=MICROMETERS\n##YUNITS=ABSORBANCE\n##XFACTOR=0.01\n##YFACTOR=1\n"
        "##FIRSTX=2.5\n##LASTX=5\n##DELTAX=0.01\n##NPOINTS=251\n";
    JcampSpectrum s;
    std::string error;
    ASSERT_TRUE(readJcampSpectrum(block(labels, table), 1, s, error)) << error;
    // 1e4 / 5 = 2000 and 1e4 / 2.5 = 4000: the order is reversed so x ascends.
    EXPECT_NEAR(s.firstX, 2000.0, 1e-9);
    EXPECT_NEAR(s.lastX, 4000.0, 1e-9);
    // The finest converted step is at 5 um: 1e4 (1/4.99 - 1/5) = 4.008 cm-1, so 2000 / 4.008 + 1 points.
    EXPECT_EQ(s.values.size(), 500u);
    ASSERT_EQ(s.notes.size(), 1u);
    EXPECT_NE(s.notes[0].find("MICROMETERS"), std::string::npos) << s.notes[0];
    EXPECT_NE(s.notes[0].find("500 points"), std::string::npos) << s.notes[0];
    // The even step of the resampled grid. Since y is linear in wavenumber, interpolation must
    // land within 2e-5 of x / 1000.
    const double step = (s.lastX - s.firstX) / (s.values.size() - 1);
    for (std::size_t i = 0; i < s.values.size(); ++i)
        ASSERT_NEAR(s.values[i], (s.firstX + i * step) / 1000.0, 2e-5) << i;
}

TEST(JcampSpectra, XyPointsEvenAsTheyAreUnevenResampled) {
    JcampSpectrum s;
    std::string error;
    // The label is written XY_POINTS. Commas, semicolons, spaces and line ends all separate
    // values.
    const std::string even = block("##XUNITS=1/CM\n##YUNITS=TRANSMITTANCE\n##NPOINTS=4\n##FIRSTX=10\n",
                                   "10, 1.0; 10.5, 0.5\n11, 0.25 11.5 0.125\n", "XY_POINTS", "(XY..XY)");
    // s is reused across the three reads, so each call must replace values and notes rather than
    // append to them.
    ASSERT_TRUE(readJcampSpectrum(even, 1, s, error)) << error;
    EXPECT_EQ(s.values, (std::vector<float>{1.0f, 0.5f, 0.25f, 0.125f}));
    EXPECT_TRUE(s.notes.empty());
    // x written with too few decimals to be exactly even, within a hundredth of a step: as they are.
    const std::string rounded =
        block("##XUNITS=1/CM\n##NPOINTS=4\n", "10 1 10.333 2 10.667 3 11 4\n", "XYPOINTS", "(XY..XY)");
    ASSERT_TRUE(readJcampSpectrum(rounded, 1, s, error)) << error;
    EXPECT_EQ(s.values, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_TRUE(s.notes.empty());

    // x 10, 10.5, 12 are resampled at the finest step, 0.5, giving five points. Between (10.5, 2)
    // and (12, 5) the slope is 2, so 11 gives 3 and 11.5 gives 4.
    const std::string uneven =
        block("##XUNITS=1/CM\n##NPOINTS=3\n", "10 1\n10.5 2\n12 5\n", "XYPOINTS", "(XY..XY)");
    ASSERT_TRUE(readJcampSpectrum(uneven, 1, s, error)) << error;
    EXPECT_EQ(s.values, (std::vector<float>{1, 2, 3, 4, 5}));
    ASSERT_EQ(s.notes.size(), 1u);
    EXPECT_NE(s.notes[0].find("uneven"), std::string::npos);
}

// The file holds four blocks: the outer one, a link and two spectra. Spectrum numbers count only
// data blocks, so the link is skipped and blockCount is 2.
TEST(JcampSpectra, CompoundFileBlocksAreChosenByNumber) {
    const std::string first = block(kLabels, "100 10 12 15 15\n104 15 14 20 -3\n");
    const std::string second = block(withLabel("ABSORBANCE", "TRANSMITTANCE"), "100A0A0A0A0A0A0A0A0\n");
    const std::string text =
        "$$ a compound file\n##TITLE=two spectra\n##JCAMP-DX=5.01\n##BLOCKS=3\n"
        "##TITLE=link\n##JCAMP-DX=5.01\n##DATA TYPE=LINK\n##BLOCK_ID=1\n##END=\n" +
        first + second + "##END=\n";
    JcampFile file;
    std::string error;
    ASSERT_TRUE(parseJcamp(text, file, error)) << error;
    ASSERT_EQ(file.blocks.size(), 4u);
    EXPECT_EQ(file.blocks[0].depth, 0);
    EXPECT_EQ(file.blocks[2].depth, 1);
    // BLOCK_ID is stored under its normalised label BLOCKID.
    EXPECT_EQ(file.blocks[1].find("BLOCKID")->value, "1");
    JcampSpectrum s;
    ASSERT_TRUE(jcampSpectrum(file, 1, s, error)) << error;
    EXPECT_EQ(s.values, kOrdinates);
    EXPECT_EQ(s.blockCount, 2);
    ASSERT_TRUE(jcampSpectrum(file, 2, s, error)) << error;
    // Each A0 is an absolute SQZ value of 10, so the second block is flat.
    EXPECT_EQ(s.values, std::vector<float>(8, 10.0f));
    EXPECT_EQ(s.yUnits, JcampYUnits::Transmittance);
}

TEST(JcampText, LabelsAndDetection) {
    // Normalising upper-cases and drops spaces, hyphens, slashes and underscores, but keeps a
    // leading '$'.
    EXPECT_EQ(normaliseJcampLabel("Data Type"), "DATATYPE");
    EXPECT_EQ(normaliseJcampLabel("JCAMP-DX"), "JCAMPDX");
    EXPECT_EQ(normaliseJcampLabel("$NIST/source_x"), "$NISTSOURCEX");
    // A byte-order mark, CRLF line ends, a $$ comment line and spaces around "##" and "=" do not
    // hide the format.
    EXPECT_TRUE(looksLikeJcamp("\xEF\xBB\xBF\r\n$$ note\r\n  ## title = x\r\n"));
    // The first label must be TITLE, so JCAMP-DX first is refused.
    EXPECT_FALSE(looksLikeJcamp("##JCAMP-DX=4.24\n##TITLE=x\n"));
    EXPECT_FALSE(looksLikeJcamp(std::string("\x00\x4B\x00\x00", 4)));

    // A title that runs over two lines and CR line ends.
    JcampFile file;
    std::string error;
    // CR-only line ends are accepted. The $$ comment and the space before it are dropped, and the
    // continuation row joins the title with a newline.
    ASSERT_TRUE(parseJcamp("##TITLE=carbon $$ note\rmonoxide\r##END=\r", file, error)) << error;
    EXPECT_EQ(file.blocks[0].title(), "carbon\nmonoxide");
}

}  // namespace
}  // namespace kesh
