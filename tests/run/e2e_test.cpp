// End-to-end tests of start-up: the real kesh5 binary in a scratch directory with its own KESH5
// installation (a copy of examples/).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "common/svg_reader.h"
#include "spectra/spc_file.h"
#include "support/report.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

using test::readText;
using test::writeText;

// The status line a version run leaves: code 0 right-aligned in a five-character field, four
// spaces, then the message; error lines below use the same layout (" 1002    ...").
const std::string kVersionStatus = "    0    KESH5.5.9 151207\n";
// The prompt has no trailing newline, so whatever the program prints next follows it directly on
// the console.
const std::string kPrompt = "Input parameter file [Def: kesh5.prm]: ";

// Each test gets a fresh scratch directory: inst is a copy of examples/ used as the KESH5
// installation, work is an empty starting directory for the binary.
class Kesh5 : public ::testing::Test {
  protected:
    void SetUp() override {
        test::installExamples(inst);
        fs::create_directories(work);
    }
    // KESH5 is given without its trailing separator: the program supplies it.
    test::RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
        // An empty input means the prompt, when shown, reads end of input at once.
        return test::runKesh(work, args, {{"KESH5", inst.string()}}, input);
    }
    // Status and tracer log are read from the installation, where these tests expect them unless
    // -sf or -tf says otherwise.
    std::string status() const { return readText(inst / "KeshReturnStatus.txt"); }
    std::string tracerLog() const { return readText(inst / "tracerLog.txt"); }
    // The working directory as the program sees it, with its trailing separator.
    std::string workText() const { return fs::canonical(work).string() + "/"; }
    // The status line of a single run whose parameter file is missing (no such file: status 2).
    static std::string missingParameterFile(const std::string& file) {
        // Code 2 is the system's no-such-file error; the name has no directory part and carries
        // the ".prm" the program appends (an argument "sub/run" gives "run.prm").
        return "    2    Error opening prm file " + file + "\n";
    }

    test::TempDir dir;
    fs::path inst = dir.path() / "inst";
    fs::path work = dir.path() / "work";
};

TEST_F(Kesh5, VersionWritesOutputAndStatus) {
    writeText(inst / "KeshReturnStatus.txt", "old status\n");
    writeText(work / "kesh5.out", "old output\n");
    auto r = run({"-v"});  // no parameter file: the prompt meets the end of input
    EXPECT_EQ(r.exitCode, 0);
    // The output file lands in the working directory and replaces the old content; the version
    // text is padded with trailing spaces.
    EXPECT_EQ(readText(work / "kesh5.out"), " KESH5.5.9 151207              \n");
    EXPECT_EQ(status(), kVersionStatus);
    // No parameter file was named, so the prompt appears first and the status line is echoed after
    // it.
    EXPECT_EQ(r.output, kPrompt + kVersionStatus);
}

TEST_F(Kesh5, SlashFormSwitchesOnlyLead) {
    auto r = run({"/v", "run.prm"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(status(), kVersionStatus);
    // A leading /v acts as a switch and the positional run.prm satisfies the prompt, so the
    // version runs without asking.
    EXPECT_EQ(r.output, kVersionStatus);

    r = run({"run.prm", "/v"});  // /v is the second positional argument here
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(status(), missingParameterFile("run.prm"));
}

TEST_F(Kesh5, HelpShowsTheHelpFileAndStops) {
    writeText(inst / "KeshReturnStatus.txt", "old status\n");
    auto r = run({"-?"});
    EXPECT_EQ(r.exitCode, 0);
    // Compared whole: nothing else, not even the status line, reaches the console.
    EXPECT_EQ(r.output, readText(inst / "keshhelp.txt"));  // the help alone on the console
    EXPECT_EQ(status(), "    0    Help shown\n");

    // Help that cannot be shown is no success: the system's reason (2, no such file) is the status.
    fs::remove(inst / "keshhelp.txt");
    r = run({"/?"});
    EXPECT_EQ(r.exitCode, 1);
    // The path is KESH5 plus the separator the program adds, then the help file name.
    const std::string line = "Cannot show the help file " + inst.string() + "/keshhelp.txt";
    EXPECT_EQ(r.output, " " + line + "\n");
    EXPECT_EQ(status(), "    2    " + line + "\n");
}

TEST_F(Kesh5, StopsBeforeTheLogsAreOpen) {
    // -vx is unknown; the run stops with exit 1 before writing any status.
    auto r = run({"-v", "-vx"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, " STOP: Unrecognised command line argument\n");

    // An empty KESH5 is treated as unset, and no tracer log is created.
    r = test::runKesh(work, {"-v"}, {{"KESH5", ""}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "STOP: KESH5 environment variable is not set\n");
    EXPECT_FALSE(fs::exists(inst / "tracerLog.txt"));
}

TEST_F(Kesh5, MissingConfigurationWarnsAndGoesOn) {
    fs::remove(inst / "kesh5.cfg");
    auto r = run({"-v", "-in:run"});
    const std::string path = inst.string() + "/kesh5.cfg";
    EXPECT_EQ(r.exitCode, 0);
    // Without a configuration the run continues with defaults and exits 0; the warning goes to the
    // console and to the tracer log with code 2.
    EXPECT_EQ(r.output, "\n WARNING: Problem opening cfg file " + path +
                            "\n          Using default values\n" + kVersionStatus);
    EXPECT_NE(tracerLog().find(" Warn      2 Error opening cfg file " + path + " - using default values\n"),
              std::string::npos)
        << tracerLog();
}

TEST_F(Kesh5, ElevenLineConfigurationStopsWithCode1002) {
    std::string cfg = readText(inst / "kesh5.cfg");
    // size()-2 skips the final newline, so rfind finds the one ending the next-to-last line; for
    // "a\nb\n" (size 4) rfind('\n', 2) is 1 and erasing from 2 leaves "a\n".
    cfg.erase(cfg.rfind('\n', cfg.size() - 2) + 1);  // drop the last line
    writeText(inst / "kesh5.cfg", cfg);
    auto r = run({"-v", "-in:run", "-tl:0"});
    EXPECT_EQ(r.exitCode, 1);
    // Even with -tl:0 the configuration error is logged, unlike the missing parameter file in
    // TraceLevelSwitchAgainstConfiguration.
    EXPECT_EQ(status(), " 1002    Error reading sigmaperatm in kesh5.cfg\n");
    EXPECT_NE(tracerLog().find(" Error  1002 Error reading sigmaperatm in kesh5.cfg\n"), std::string::npos);
    EXPECT_NE(readText(inst / "KeshQuillfernLog.txt")
                  .find("|Error|| 1002 Error reading sigmaperatm in kesh5.cfg||@$^"),
              std::string::npos);
    // The stop comes before the output file is opened.
    EXPECT_FALSE(fs::exists(work / "kesh5.out"));
}

// Whether the missing parameter file reaches the log tells the tracer level in force.
TEST_F(Kesh5, TraceLevelSwitchAgainstConfiguration) {
    // level is the command-line switch; cfgLevel replaces the first character of kesh5.cfg, the
    // configured tracer level.
    struct Case {
        std::string level, cfgLevel;
        bool logged;
    };
    const Case cases[] = {
        {"-tl:0", "3", false},      {"-tl:WARN", "3", true},  {"-tl:WARN", "0", false},
        {"-TL:warning", "0", true}, {"-tl:debug", "0", true}, {"-tl", "3", false},
        {"-tl:7", "0", true},
    };
    std::string cfg = readText(inst / "kesh5.cfg");
    for (const auto& c : cases) {
        // substr(1) drops exactly one character, so the configured level must be a single digit.
        writeText(inst / "kesh5.cfg", c.cfgLevel + cfg.substr(1));
        // Removing the log first makes the find below see this run's entries only.
        fs::remove(inst / "tracerLog.txt");
        auto r = run({c.level, "-in:run"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(status(), missingParameterFile("run.prm")) << c.level;
        EXPECT_EQ(tracerLog().find("Error opening prm file") != std::string::npos, c.logged)
            << c.level << " with tracerlevel " << c.cfgLevel;
    }
}

TEST_F(Kesh5, ParameterFileDirectoryBecomesTheWorkingDirectory) {
    fs::create_directories(work / "sub");
    writeText(work / "sub" / "kesh5.out", "old");
    writeText(work / "kesh5.out", "kept");
    auto r = run({"-in:sub/run"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(status(), missingParameterFile("run.prm"));
    // The stale sub/kesh5.out does not survive the run in sub, while work's own file is untouched.
    EXPECT_FALSE(fs::exists(work / "sub" / "kesh5.out"));
    EXPECT_EQ(readText(work / "kesh5.out"), "kept");

    // An absolute positional name with a non-.prm extension still moves the run into its
    // directory.
    const std::string absolute = fs::canonical(work).string() + "/sub/run.x";
    r = run({"/v", absolute});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(fs::exists(work / "sub" / "kesh5.out"));

    r = run({"-in:run"});
    EXPECT_EQ(status(), missingParameterFile("run.prm"));
}

TEST_F(Kesh5, EnvironmentTokenInTheParameterFile) {
    fs::create_directories(inst / "sub");
    // %KESHENV% expands to the KESH5 directory, so the run and its output move to inst/sub.
    auto r = run({"-v", "-in:%KESHENV%/sub/run.prm"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(fs::exists(inst / "sub" / "kesh5.out"));
    EXPECT_FALSE(fs::exists(work / "kesh5.out"));

    // The token must open the name: an empty %% or one in the middle is code 1003.
    for (std::string name : {"%%run.prm", "run%KESHENV%.prm"}) {
        r = run({"-v", "-in:" + name});
        EXPECT_EQ(r.exitCode, 1);
        const std::string message = "Error specifying KESHENV directory in filename " + name;
        EXPECT_EQ(status(), " 1003    " + message + "\n");
        EXPECT_NE(tracerLog().find(" Error  1003 " + message + "\n"), std::string::npos);
    }
}

TEST_F(Kesh5, PromptForTheParameterFile) {
    auto r = run({}, "myrun\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output.substr(0, kPrompt.size()), kPrompt);
    EXPECT_EQ(status(), missingParameterFile("myrun.prm"));

    // Empty input at the prompt takes the default name.
    r = run({}, "");
    EXPECT_EQ(status(), missingParameterFile("kesh5.prm"));
}

TEST_F(Kesh5, UnreadableNumberIsAConversionStop) {
    writeText(inst / "KeshReturnStatus.txt", "    0    an earlier run\n");
    auto r = run({"-in:run", "-pr:abc"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(status(), " 5010    Cannot read a number from 'abc' in the command line\n");

    // The fourth positional, 800, converts; the fifth, "warm", stops the run.
    r = run({"run", "s.spc", "b.spc", "800", "warm"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(status(), " 5010    Cannot read a number from 'warm' in the command line\n");
}

TEST_F(Kesh5, ModeDispatch) {
    // Both batch modes reach their first file: the list file (none given), the parameter file (missing).
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-l", "-m", "-in:run"}, "    2    problem opening list file\n"},
        {{"/m", "run"}, "    2    problem opening file run.prm\n"},
    };
    for (const auto& [args, expected] : cases) {
        auto r = run(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(status(), expected);
    }
}

// An SPC file of evenly spaced values from first to last (x unit cm-1 by default).
void writeSpectrum(const fs::path& file, double first, double last, const std::vector<float>& values,
                   int yType = 0) {
    std::ostringstream console;
    // Messages from the writer go to a stream that is discarded.
    Reporter quiet(console);
    SpcHeader header;
    // Defaults first; only the point count, range and y type are set here.
    initSpcHeader(header);
    header.fnpts = int(values.size());
    header.ffirst = first;
    header.flast = last;
    header.fytype = std::uint8_t(yType);
    writeSpcFile(file.string(), header, values, "", quiet);
}

TEST_F(Kesh5, SpectrumInformationOfAnSpcFile) {
    // Five points over 2000-2004, one per cm-1.
    writeSpectrum(work / "x.spc", 2000.0, 2004.0, {0.5f, 0.25f, 1.5f, 0.75f, 1.0f});

    auto r = run({"-i", "-ff:x.spc", "-in:run", "-m"});  // -i goes before the batch modes
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(status(), "    0    Get Spec Info finished x.spc\n");
    std::string summary = readText(work / "kesh5.out");
    EXPECT_NE(summary.find("2000"), std::string::npos) << summary;
    EXPECT_NE(summary.find("2004"), std::string::npos) << summary;

    r = run({"-i", "-ff:missing.spc", "-in:run"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(status().find("missing.spc"), std::string::npos) << status();
}

// -pl draws the spectrum into "<file part>.svg" in the working directory; read back through its axes,
// the line is the file's values at their wavenumbers.
TEST_F(Kesh5, SpectrumPictureWithInformation) {
    // A Gaussian peak at index 120 of width 6 on a 0.2 baseline; over 2000-2075 the 301 points are
    // 0.25 cm-1 apart, the spacing checked below.
    std::vector<float> values(301);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 0.2f + 0.5f * float(std::exp(-std::pow((i - 120.0) / 6.0, 2)));
    fs::create_directories(work / "data");
    writeSpectrum(work / "data" / "x.spc", 2000.0, 2075.0, values, 2);  // absorbance

    auto r = run({"-i", "-ff:data/x.spc", "-in:run"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Without -pl no picture is written and the console does not mention one.
    EXPECT_FALSE(fs::exists(work / "x.spc.svg"));
    EXPECT_EQ(r.output.find("picture"), std::string::npos);

    r = run({"-i", "-pl", "-ff:data/x.spc", "-in:run"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The picture is named from the file part alone and written to the working directory, not
    // beside the spectrum in data/.
    EXPECT_NE(r.output.find("Spectrum picture written to x.spc.svg\n"), std::string::npos) << r.output;
    EXPECT_EQ(status(), "    0    Get Spec Info finished data/x.spc\n");
    const std::string svg = readText(work / "x.spc.svg");
    EXPECT_NE(svg.find(">absorbance</text>"), std::string::npos);
    // axisMap turns picture coordinates back into data values from the labelled axes; the
    // tolerance 0.01*|slope| is the data change over 0.01 picture units.
    const test::LinearMap x = test::axisMap(svg, "x", true), y = test::axisMap(svg, "y", false);
    const std::vector<test::Point> points = test::polylinePoints(test::polyline(svg, "spectrum"));
    ASSERT_EQ(points.size(), values.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR(x(points[i].x), 2000.0 + 0.25 * double(i), 0.01 * std::fabs(x.slope)) << i;
        EXPECT_NEAR(y(points[i].y), values[i], 0.01 * std::fabs(y.slope)) << i;
    }
    KESH_EXPECT_WELL_FORMED_XML((work / "x.spc.svg").string());
}

// A real OPUS file of 4927 points draws light, titled with its block.
TEST_F(Kesh5, SpectrumPictureOfARealOpusFile) {
    KESH_REQUIRE_SHARED_DATA("spectra/opus/brukeropus_atm_vertex80v.0");
    const std::string file = (test::sharedData() / "spectra/opus/brukeropus_atm_vertex80v.0").string();
    // "@sb" selects the file's sb block, which the title then names.
    auto r = run({"-i", "-pl", "-ff:" + file + "@sb", "-in:run"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string svg = readText(work / "brukeropus_atm_vertex80v.0.svg");
    EXPECT_NE(svg.find("brukeropus_atm_vertex80v.0 (sb block)</text>"), std::string::npos);
    // The 4927 points are thinned: between 900 and 3680 remain and the file stays under 200 kB.
    EXPECT_LT(svg.size(), 200000u);
    const std::size_t points = test::polylinePoints(test::polyline(svg, "spectrum")).size();
    EXPECT_GT(points, 900u);
    EXPECT_LE(points, 4u * 920u);
}

TEST_F(Kesh5, OutputStatusAndLogFileSwitches) {
    writeText(inst / "KeshReturnStatus.txt", "untouched\n");
    auto r = run({"-v", "-in:run", "-of:''", "-sf:st.txt", "-tf:q.txt"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(fs::exists(work / "kesh5.out"));
    // A relative -sf or -tf name is placed in the installation; -tf replaces the default log, so
    // KeshQuillfernLog.txt is not made and the default status file keeps its old text.
    EXPECT_EQ(readText(inst / "st.txt"), kVersionStatus);
    EXPECT_TRUE(fs::exists(inst / "q.txt"));
    EXPECT_FALSE(fs::exists(inst / "KeshQuillfernLog.txt"));
    EXPECT_EQ(status(), "untouched\n");

    // An absolute -sf path is used as given.
    const std::string elsewhere = dir.str() + "/st2.txt";
    r = run({"-v", "-in:run", "-of:out.txt", "-sf:" + elsewhere});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readText(work / "out.txt"), " KESH5.5.9 151207              \n");
    EXPECT_EQ(readText(elsewhere), kVersionStatus);
}

}  // namespace
}  // namespace kesh
