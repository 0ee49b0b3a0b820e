#include "support/report.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/test_util.h"
#include "support/stop.h"

namespace kesh {
namespace {

LocalTime sample() { return LocalTime{2016, 1, 5, 14, 2, 9, 0}; }

TEST(Reporter, TracerAndStructuredLinesByteForByte) {
    EXPECT_EQ(Reporter::tracerLine(sample(), severity::Warn, "Incomplete input line 3   ", 0),
              "2016-01-05 14:02:09 Warn      0 Incomplete input line 3");
    EXPECT_EQ(Reporter::structuredLine(sample(), severity::Warn, "Incomplete input line 3", 0),
              "!#%|1|1|KESH|1||2016-01-05 14:02:09|Warn ||    0 Incomplete input line 3||@$^");
    EXPECT_EQ(Reporter::statusLine("x  ", 1002), " 1002    x");
    EXPECT_EQ(Reporter::statusLine("y", -1), "   -1    y");
}

TEST(Reporter, LevelGateFilesAndStatus) {
    test::TempDir dir;
    std::ostringstream console;
    std::istringstream input("answer\r\n");
    Reporter rep(console, input);
    rep.setClock(sample);
    rep.openLogs(dir.file("q.txt"), dir.file("t.txt"));
    rep.setStatusFile(dir.file("s.txt"));
    rep.setTracerLevel(2);
    rep.log(severity::Info, "hidden", 0);
    rep.log(severity::Warn, "shown", 7);
    rep.writeReturnStatus("first", 1);
    rep.writeReturnStatus("second", 0);
    EXPECT_EQ(test::readText(dir.path() / "t.txt"), "2016-01-05 14:02:09 Warn      7 shown\n");
    EXPECT_EQ(test::readText(dir.path() / "s.txt"), "    0    second\n");
    EXPECT_EQ(console.str(), "    1    first\n    0    second\n");
    EXPECT_EQ(rep.prompt("Q? "), "answer");
    EXPECT_EQ(rep.prompt("Q? "), "");  // end of input is an empty answer

    rep.setTracerLevel(0);
    try {
        rep.fail(std::string(300, 'x'), 1003);
        FAIL();
    } catch (const Stop& s) {
        EXPECT_EQ(s.statusCode(), 1003);
        EXPECT_EQ(s.exitCode(), 1);
    }
    // Level 0: nothing more logged, but the status line is written, cut at 256 characters.
    EXPECT_EQ(test::readText(dir.path() / "t.txt"), "2016-01-05 14:02:09 Warn      7 shown\n");
    EXPECT_EQ(test::readText(dir.path() / "s.txt"), " 1003    " + std::string(256, 'x') + "\n");
}

TEST(Reporter, ConversionErrorNamesTextFileAndLine) {
    test::TempDir dir;
    std::ostringstream console;
    Reporter rep(console);
    rep.setStatusFile(dir.file("s.txt"));
    EXPECT_THROW(rep.conversionError("1.2x", "run.prm", 8), Stop);
    EXPECT_EQ(test::readText(dir.path() / "s.txt"),
              " 5010    Cannot read a number from '1.2x' in run.prm line 8\n");
}

}  // namespace
}  // namespace kesh
