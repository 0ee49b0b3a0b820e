// JCAMP-DX files through the spectrum reader table: detection, the record's fields (y unit, resolution,
// acquisition time, title, block count), block choice by the "#" selector, the region rule, the parser's
// notes and its errors as stops naming the file.
#include "spectra/jcamp_reader.h"

#include <gtest/gtest.h>

#include "common/test_util.h"
#include "spectra/spectrum_file.h"
#include "spectra_fixtures.h"

namespace kesh {
namespace {

using test::CapturedReporter;
using test::expectStop;

// One spectrum block, x 100 to 107 cm-1 with the ordinates 1 to 8 (times ten in percent).
std::string block(const std::string& title, const std::string& labels,
                  const std::string& yUnits = "ABSORBANCE") {
    const bool percent = yUnits.find('%') != std::string::npos;
    return "##TITLE=" + title + "\n##JCAMP-DX=4.24\n##DATA TYPE=INFRARED SPECTRUM\n" + labels +
           "##XUNITS=1/CM\n##YUNITS=" + yUnits + "\n##XFACTOR=1\n##YFACTOR=" + (percent ? "10" : "1") +
           "\n##FIRSTX=100\n##LASTX=107\n##NPOINTS=8\n##XYDATA=(X++(Y..Y))\n100 1 2 3 4\n104 5 6 7 "
           "8\n##END=\n";
}

// A compound file of the two blocks below a link block, dated in the outer block.
std::string compound(const std::string& first, const std::string& second) {
    return "$$ two spectra\n##TITLE=series\n##JCAMP-DX=5.01\n##BLOCKS=3\n##DATE=97/03/09\n##TIME=08:46:10\n"
           "##TITLE=link\n##JCAMP-DX=5.01\n##DATA TYPE=LINK\n##BLOCK_ID=1\n##END=\n" +
           first + second + "##END=\n";
}

class JcampReader : public ::testing::Test {
  protected:
    std::string write(const std::string& file, const std::string& text) {
        const std::string name = dir.file(file);
        test::writeText(name, text);
        return name;
    }
    Spectrum header(const std::string& name, int block = 1) {
        SpectrumRequest request;
        request.subfile = block;
        return readSpectrumHeader(name, request, r.reporter);
    }

    test::TempDir dir;
    CapturedReporter r;
};

TEST_F(JcampReader, RecordOfTheChosenBlock) {
    const std::string name =
        write("series.jdx",
              compound(block("first", "##RESOLUTION=0.5 1/CM\n##LONG DATE=2019/05/03 13:34:44.6410 -0400\n"),
                       block("second", "##RESOLUTION=4\n", "% TRANSMITTANCE")));
    const Spectrum first = header(name, 1);
    EXPECT_EQ(first.format, SpectrumFormat::Jcamp);
    EXPECT_EQ(first.subfiles, 2);
    EXPECT_EQ(first.points, 8);
    EXPECT_DOUBLE_EQ(first.firstX, 100.0);
    EXPECT_DOUBLE_EQ(first.lastX, 107.0);
    EXPECT_EQ(first.yUnit, YUnit::Absorbance);
    EXPECT_EQ(first.resolution, 0.5);
    ASSERT_TRUE(first.acquired);
    EXPECT_EQ(first.acquired->iso8601(), "2019-05-03T13:34:44.641-04:00");
    EXPECT_EQ(first.title, "first");
    EXPECT_TRUE(first.values.empty());

    // The second block takes its date from the outer block, and its percent values as a fraction.
    const Spectrum second = header(name, 2);
    EXPECT_EQ(second.yUnit, YUnit::Transmittance);
    EXPECT_EQ(second.resolution, 4.0);
    ASSERT_TRUE(second.acquired);
    EXPECT_EQ(second.acquired->iso8601(), "1997-03-09T08:46:10.000");
    SpectrumRequest request;
    request.subfile = 2;
    request.firstX = 102.2;
    request.lastX = 105.0;
    const Spectrum region = readSpectrumRegion(name, request, r.reporter);
    EXPECT_EQ(region.values, (std::vector<float>{0.3f, 0.4f, 0.5f, 0.6f}));
    EXPECT_DOUBLE_EQ(region.firstX, 102.2);
    EXPECT_EQ(r.console.str(), "");

    const Stop stop = expectStop([&] { header(name, 3); });
    EXPECT_EQ(stop.statusCode(), kSpectrumReadStatus);
    EXPECT_NE(
        r.console.str().find("Error reading " + name + ": spectrum block 3 asked for; the file holds 2"),
        std::string::npos)
        << r.console.str();
}

TEST_F(JcampReader, YUnitsMapToTheProgramsUnits) {
    const std::pair<const char*, YUnit> cases[] = {
        {"TRANSMITTANCE", YUnit::Transmittance}, {"% TRANSMITTANCE", YUnit::Transmittance},
        {"ABSORBANCE", YUnit::Absorbance},       {"ARBITRARY UNITS", YUnit::Arbitrary},
        {"REFLECTANCE", YUnit::Arbitrary},       {"", YUnit::Arbitrary},
    };
    for (const auto& [units, unit] : cases) {
        const std::string name = write("u.jdx", block("u", "", units));
        EXPECT_EQ(header(name).yUnit, unit) << units;
    }
}

// "#n" picks spectrum block n as it picks an SPC subfile; an open range and a plain name reach the last.
TEST_F(JcampReader, SelectorCountsSpectrumBlocks) {
    const std::string name = write("series.jdx", compound(block("a", ""), block("b", "")));
    struct Case {
        std::string suffix;
        int first, last;
    } cases[] = {{"#2", 2, 2}, {"#1-", 1, 2}, {"#2-", 2, 2}, {"", 1, 2}};
    for (const Case& c : cases) {
        std::string selected = name + c.suffix;
        std::string blockType = "    ";
        int first = 0, last = 0;
        parseSpectrumName(selected, blockType, first, last, r.reporter);
        EXPECT_EQ(selected, name) << c.suffix;
        EXPECT_EQ(first, c.first) << c.suffix;
        EXPECT_EQ(last, c.last) << c.suffix;
    }
}

// Counting the blocks for an open range or a plain name converts none of them: a first block whose x
// unit the reader refuses does not stop a selection of the second, and stops only when it is read.
TEST_F(JcampReader, CountingBlocksReadsNoneOfThem) {
    std::string hertz = block("hertz", "");
    hertz.replace(hertz.find("##XUNITS=1/CM"), 13, "##XUNITS=HZ");
    const std::string name = write("mixed.jdx", compound(hertz, block("b", "")));
    for (const std::string suffix : {"#2-", ""}) {
        std::string selected = name + suffix;
        std::string blockType = "    ";
        int first = 0, last = 0;
        parseSpectrumName(selected, blockType, first, last, r.reporter);
        EXPECT_EQ(first, suffix.empty() ? 1 : 2) << suffix;
        EXPECT_EQ(last, 2) << suffix;
    }
    EXPECT_EQ(header(name, 2).points, 8);
    EXPECT_EQ(r.console.str(), "");
    expectStop([&] { header(name, 1); });
    EXPECT_NE(r.console.str().find("XUNITS HZ is not read"), std::string::npos) << r.console.str();
}

// The detect test sees the first kilobyte: comment lines longer than a line of text before ##TITLE= do
// not hide the format; a file that is no format at all still stops with the program's message.
TEST_F(JcampReader, DetectedAfterLongCommentLines) {
    const std::string comments =
        "$$ " + std::string(200, 'c') + "\r\n\r\n$$ " + std::string(300, 'd') + "\r\n";
    const std::string name = write("commented.dx", comments + block("c", ""));
    EXPECT_EQ(detectSpectrumType(name, r.reporter), SpectrumFormat::Jcamp);
    EXPECT_EQ(header(name).points, 8);

    const std::string other = write("other.txt", "##JCAMP-DX=4.24\n##TITLE=labels in the wrong order\n");
    expectStop([&] { detectSpectrumType(other, r.reporter); });
    EXPECT_EQ(r.console.str(), "STOP: Unrecognised spectrum file type: " + other + "\n");
}

// A file the parser refuses stops with "Error reading <file>: " and the parser's reason, status -1.
TEST_F(JcampReader, BrokenFilesStopNamingFileAndLabel) {
    std::string wrongCount = block("n", "");
    wrongCount.replace(wrongCount.find("##NPOINTS=8"), 11, "##NPOINTS=9");
    std::string noEnd = block("e", "");
    noEnd.erase(noEnd.find("##END="));
    const std::pair<std::string, const char*> cases[] = {{wrongCount, "NPOINTS"}, {noEnd, "##END= missing"}};
    for (const auto& [text, reason] : cases) {
        CapturedReporter rr;
        const std::string name = write("broken.jdx", text);
        const Stop stop = expectStop([&] { readSpectrumRegion(name, {}, rr.reporter); });
        EXPECT_EQ(stop.statusCode(), kSpectrumReadStatus);
        const std::string console = rr.console.str();
        EXPECT_NE(console.find("Error reading " + name + ": "), std::string::npos) << console;
        EXPECT_NE(console.find(reason), std::string::npos) << console;
    }
}

// Wavelengths converted to wavenumbers space the points unevenly: the region read says so, once per read,
// in one line naming the file; the header read is silent.
TEST_F(JcampReader, ParserNotesArePrintedWithTheValues) {
    const std::string name =
        write("microns.jdx",
              "##TITLE=um\n##JCAMP-DX=4.24\n##XUNITS=MICROMETERS\n##YUNITS=ABSORBANCE\n##XFACTOR=1\n"
              "##YFACTOR=1\n##FIRSTX=4\n##LASTX=5\n##NPOINTS=3\n##XYDATA=(X++(Y..Y))\n4 1 2 3\n##END=\n");
    const Spectrum h = header(name);
    EXPECT_DOUBLE_EQ(h.firstX, 2000.0);
    EXPECT_DOUBLE_EQ(h.lastX, 2500.0);
    EXPECT_EQ(r.console.str(), "");
    readSpectrumRegion(name, {}, r.reporter);
    const std::string console = r.console.str();
    EXPECT_EQ(
        console.rfind("Note: " + name + ": x converted from MICROMETERS to 1/CM is unevenly spaced; ", 0), 0u)
        << console;
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1);
}

TEST(JcampAcquisitionTime, DateTexts) {
    struct Case {
        const char *longDate, *date, *time, *iso;  // iso "" for none
    } cases[] = {
        {"2019/05/03 13:34:44.6410 -0400", "", "", "2019-05-03T13:34:44.641-04:00"},
        {"2019/05/03 13:34:44 +01:00", "99/01/01", "", "2019-05-03T13:34:44.000+01:00"},
        {"2019-05-03T13:34", "", "", "2019-05-03T13:34"},
        {"2019/05/03 13:34:44 UTC", "", "", "2019-05-03T13:34:44.000Z"},
        {"2019/05/03 13:34:44 CEST", "", "", "2019-05-03T13:34:44.000"},
        {"2019/05/03", "", "", "2019-05-03"},
        {"", "97/03/09", "08:46:00", "1997-03-09T08:46:00.000"},
        {"", "04/05/03", "", "2004-05-03"},
        {"", "2004-05-03", "7:05", "2004-05-03T07:05"},
        {"not a date", "97/03/09", "25:00:00", "1997-03-09"},
        {"", "1964", "", ""},         // a year alone, as the Coblentz spectra give it
        {"", "97/02/30", "", ""},     // no such day
        {"", "09-MAR-1997", "", ""},  // month names are not read
        {"", "", "12:00:00", ""},
    };
    for (const Case& c : cases) {
        const auto t = jcampAcquisitionTime(c.longDate, c.date, c.time);
        EXPECT_EQ(t ? t->iso8601() : std::string(), c.iso)
            << c.longDate << " | " << c.date << " | " << c.time;
    }
}

// The real Coblentz spectra: transmittance, resolution 4, their titles; "##DATE=1964" gives no date.
TEST(JcampRealFiles, RecordFields) {
    KESH_REQUIRE_SHARED_DATA("reference/nist_coblentz_CO_gas.jdx");
    const std::pair<const char*, const char*> files[] = {{"nist_coblentz_CO_gas.jdx", "CARBON MONOXIDE"},
                                                         {"nist_coblentz_CO2_gas.jdx", "CARBON DIOXIDE"},
                                                         {"nist_coblentz_CH4_gas.jdx", "METHANE"}};
    for (const auto& [file, title] : files) {
        CapturedReporter r;
        const Spectrum s =
            readSpectrumHeader((test::sharedData() / "reference" / file).string(), {}, r.reporter);
        EXPECT_EQ(s.format, SpectrumFormat::Jcamp) << file;
        EXPECT_EQ(s.yUnit, YUnit::Transmittance) << file;
        EXPECT_EQ(s.resolution, 4.0) << file;
        EXPECT_FALSE(s.acquired) << file;
        EXPECT_EQ(s.title, title) << file;
        EXPECT_EQ(s.subfiles, 1) << file;
    }
}

}  // namespace
}  // namespace kesh
