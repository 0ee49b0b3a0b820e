// The return-status file after every kind of stop, on the real program: each stop runs right after a
// successful run, and the status file then holds the stop's own code and message, never the success
// before it (a calling program that reads the file must not take a failure for success). The console
// keeps the stop's own line as it always was.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "spectra/spectra_fixtures.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

using test::readText;
using test::writeText;

// The demo parameter file of examples/ with one data line replaced.
std::string demoWith(const fs::path& inst, const std::string& from, const std::string& to) {
    std::string prm = readText(inst / "kesh5.prm");
    const std::size_t at = prm.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) prm.replace(at, from.size(), to);
    return prm;
}

// 262145 CO lines inside the demo window: one more than a sorted line file holds (only the first 67
// columns of a record are read).
std::string tooManyLines() {
    std::string text;
    text.reserve(262145 * 68);
    for (int i = 0; i < 262145; ++i) {
        char record[80];
        std::snprintf(record, sizeof record,
                      " 51%12.6f 7.706E-25 1.290E+01.04640.050 3136.50830.72-.003200\n", 2150.0 + i * 3.0e-4);
        text += record;
    }
    return text;
}

TEST(StatusFile, NoStopLeavesTheSuccessBeforeIt) {
    test::TempDir dir;
    const fs::path inst = dir.path() / "inst";
    const fs::path work = dir.path() / "work";
    test::installExamples(inst);
    fs::create_directories(work);
    const std::string kesh5 = inst.string();
    const fs::path status = inst / "KeshReturnStatus.txt";

    const std::uint32_t sbData = test::opusType(1, 0, 1), sbStatus = test::opusType(1, 1, 1);
    writeText(work / "junk.spc", "not a spectrum file");
    writeText(work / "big.0",
              test::OpusBuilder().data(sbData, {1, 2}).raw(sbStatus, std::string(4100, 'x')).build());
    writeText(work / "nonpt.0", test::OpusBuilder()
                                    .data(sbData, {1, 2})
                                    .raw(sbStatus, test::OpusBuilder::param("FXV", 1.0, 8))
                                    .build());
    writeText(work / "list.txt", "a.spc\n");
    writeText(work / "many.par", tooManyLines());
    writeText(work / "unit.prm", demoWith(inst, "1  1.0 atm  F", "1  1.0 bar  F"));
    writeText(work / "layers.prm",
              demoWith(inst, "\n1  1\n", "\n1  2\n0  1.0 atm  F  296.0 K  F  10.0 cm  0.0  0\n0  0\n"));
    writeText(work / "baseline.prm", demoWith(inst, "\n1  1.0\n", "\n6  1.0 0 0 0 0 0\n"));
    writeText(work / "lines.prm", demoWith(inst, "'%KESHENV%CO_N2O_demo.par'", "'many.par'"));

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string line;  // the status line
        std::function<void()> before = nullptr;
    } cases[] = {
        {"unknown switch", {"-in:run", "-zz"}, " 1011    Unrecognised command line argument"},
        {"-ow with -rs",
         {"-l", "-in:run", "-ff:list.txt", "-cv:x.csv", "-ow", "-rs"},
         " 1011    -ow and -rs exclude each other"},
        {"number that cannot be read",
         {"-in:run", "-pr:abc"},
         " 5010    Cannot read a number from 'abc' in the command line"},
        {"help file missing",
         {"-?"},
         "    2    Cannot show the help file " + kesh5 + "/keshhelp.txt",
         [&] { fs::rename(inst / "keshhelp.txt", inst / "keshhelp.away"); }},
        {"file name not in column 1",
         {"-l", "-in:%KESHENV%kesh5.prm", "-ff:" + (work / "list.txt").string(), "-cv:o.csv", "-cn:2"},
         " 1013    Filename must be in column 1 of list file"},
        {"unrecognised spectrum file",
         {"-i", "-ff:junk.spc", "-in:run"},
         "   -1    Unrecognised spectrum file type: junk.spc"},
        {"OPUS status block beyond the buffer",
         {"-i", "-ff:big.0", "-in:run"},
         " 1000    increase maxbuf to > 4100"},
        {"OPUS NPT missing", {"-i", "-ff:nonpt.0", "-in:run"}, " 1000    Parameter NPT not found"},
        {"missing parameter file", {"-in:nothere"}, "    2    Error opening prm file nothere.prm"},
        {"unknown unit word", {"-in:unit.prm"}, " 1007    Unrecognised pressure unit: bar"},
        {"background layer not last", {"-in:layers.prm"}, " 1009    background layer must be the LAST layer"},
        {"sixth baseline coefficient",
         {"-in:baseline.prm"},
         " 1008    Too many baseline polynomial coefficients"},
        {"too many lines", {"-in:lines.prm"}, " 1008    Maximum no. lines exceeded 262144 allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto ok = test::runKesh(work, {"-v", "-in:run"}, {{"KESH5", kesh5}});
        ASSERT_EQ(ok.exitCode, 0) << ok.output;
        ASSERT_EQ(readText(status), "    0    KESH5.5.9 151207\n");
        if (c.before) c.before();
        const auto r = test::runKesh(work, c.args, {{"KESH5", kesh5}});
        EXPECT_EQ(r.exitCode, 1) << r.output;
        ASSERT_TRUE(fs::exists(status));
        EXPECT_EQ(readText(status), c.line + "\n");
        if (fs::exists(inst / "keshhelp.away")) fs::rename(inst / "keshhelp.away", inst / "keshhelp.txt");
    }

    // KESH5 not set: the status file can be known only from -sf naming its directory.
    const fs::path own = dir.path() / "own_status.txt";
    ASSERT_EQ(test::runKesh(work, {"-v", "-in:run", "-sf:" + own.string()}, {{"KESH5", kesh5}}).exitCode, 0);
    ASSERT_EQ(readText(own), "    0    KESH5.5.9 151207\n");
    const auto r = test::runKesh(work, {"-v", "-in:run", "-sf:" + own.string()}, {{"KESH5", ""}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "STOP: KESH5 environment variable is not set\n");
    EXPECT_EQ(readText(own), " 1012    KESH5 environment variable is not set\n");
}

}  // namespace
}  // namespace kesh
