#include "support/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// A stop announced by its own console line keeps that line as it is; the status file and the log get its
// text without "STOP: ", and the console does not get the status line a second time.
TEST(Reporter, StopWithLineLeavesItsCodeInTheStatusFile) {
    test::TempDir dir;
    std::ostringstream console;
    Reporter rep(console);
    rep.setClock(sample);
    rep.openLogs(dir.file("q.txt"), dir.file("t.txt"));
    rep.setStatusFile(dir.file("s.txt"));
    try {
        rep.stopWithLine(" STOP: Unrecognised spectrum file type: x.spc", -1);
        FAIL();
    } catch (const Stop& s) {
        EXPECT_EQ(s.statusCode(), -1);
        EXPECT_STREQ(s.what(), "Unrecognised spectrum file type: x.spc");
    }
    EXPECT_EQ(console.str(), " STOP: Unrecognised spectrum file type: x.spc\n");
    EXPECT_EQ(test::readText(dir.path() / "s.txt"), "   -1    Unrecognised spectrum file type: x.spc\n");
    EXPECT_EQ(test::readText(dir.path() / "t.txt"),
              "2016-01-05 14:02:09 Error    -1 Unrecognised spectrum file type: x.spc\n");
}

// What main() does with a stop: an error never leaves the status file saying success (or nothing), while
// an error line already written stays, and a normal end is left alone.
TEST(Reporter, SettledStopNeverLeavesASuccess) {
    struct Case {
        const char* before;  // the status the run wrote last; nullptr: none
        bool normal;
        int code;
        const char* after;  // nullptr: no status file
    } cases[] = {
        {nullptr, false, 1012, " 1012    reason\n"},
        {"0", false, 1012, " 1012    reason\n"},
        {"0", false, 0, " 1999    reason\n"},  // an error with code 0 still is no success
        {"5010", false, 1012, " 5010    earlier error\n"},
        {"0", true, 0, "    0    earlier success\n"},
        {nullptr, true, 0, nullptr},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        std::ostringstream console;
        Reporter rep(console);
        rep.setStatusFile(dir.file("s.txt"));
        if (c.before) {
            const bool success = std::string(c.before) == "0";
            rep.writeReturnStatus(success ? "earlier success" : "earlier error", success ? 0 : 5010);
        }
        rep.settleStop(c.normal, c.code, "reason");
        if (c.after)
            EXPECT_EQ(test::readText(dir.path() / "s.txt"), c.after) << (c.before ? c.before : "none");
        else
            EXPECT_FALSE(std::filesystem::exists(dir.path() / "s.txt"));
    }
}

// README.md and the help text list every status code the program writes, each once, and nothing else.
TEST(StatusCodes, ReadmeAndHelpListEveryCode) {
    const std::set<int> codes = {code::Success,
                                 code::MissingOpusBlock,
                                 code::RegionTruncated,
                                 code::ConfigLine,
                                 code::EnvironmentToken,
                                 code::ResultsDirectory,
                                 code::NameTooLong,
                                 code::OutOfRange,
                                 code::UnknownUnit,
                                 code::Limit,
                                 code::BackgroundLayerNotLast,
                                 code::JointFit,
                                 code::CommandLine,
                                 code::EnvironmentNotSet,
                                 code::ListColumns,
                                 code::ResolutionTooFine,
                                 code::WeightingGrid,
                                 code::ResumeMismatch,
                                 code::SliceParts,
                                 code::BatchFailures,
                                 code::Numerical,
                                 code::TransformArguments,
                                 code::Internal,
                                 code::Conversion,
                                 -1 /* malformed content */};
    // The codes of the table after the heading: lines whose first field is a number.
    const auto listed = [](const std::string& text, const std::string& heading, char separator) {
        std::vector<int> found;
        std::istringstream in(text.substr(text.find(heading)));
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line) && line.rfind("## ", 0) != 0) {
            // README: "| 1007 | ..."; the help text: the code right-aligned in its first six columns.
            std::istringstream fields(separator == '|' ? (line.rfind('|', 0) == 0 ? line.substr(1) : "")
                                                       : line.substr(0, 6));
            int value = 0;
            if (fields >> value) found.push_back(value);
        }
        return found;
    };
    const std::string readme = test::readText(test::sourceDir() / "README.md");
    const std::string help = test::readText(test::sourceDir() / "examples" / "keshhelp.txt");
    for (const auto& [name, found] :
         {std::pair{"README.md", listed(readme, "## Exit status and status codes", '|')},
          std::pair{"keshhelp.txt", listed(help, "Exit status and status codes", ' ')}}) {
        const std::set<int> unique(found.begin(), found.end());
        EXPECT_EQ(unique.size(), found.size()) << name << ": a code listed twice";
        std::set<int> expected = codes;
        if (std::string(name) == "keshhelp.txt") expected.erase(code::RegionTruncated);  // a warning only
        EXPECT_EQ(unique, expected) << name;
    }
}

// Runs in several threads may share one Reporter: every line arrives whole, never interleaved with another
// thread's, on the console, in both logs and in the status file.
TEST(Reporter, LinesFromSeveralThreadsStayWhole) {
    test::TempDir dir;
    std::ostringstream console;
    Reporter rep(console);
    rep.setClock(sample);
    rep.openLogs(dir.file("q.txt"), dir.file("t.txt"));
    rep.setStatusFile(dir.file("s.txt"));
    constexpr int kThreads = 4, kLines = 200;
    const auto text = [](int t, int i) {
        return "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
               std::string(60, char('a' + t));
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                rep.line(text(t, i));
                rep.log(severity::Info, text(t, i), t);
                if (i % 20 == 0) rep.writeReturnStatus(text(t, i), t);
            }
        });
    for (std::thread& thread : threads) thread.join();

    // Every expected line, by how often each file holds it.
    std::map<std::string, int> consoleWant, tracerWant, structuredWant, statusLines;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i) {
            ++consoleWant[text(t, i)];
            ++tracerWant[Reporter::tracerLine(sample(), severity::Info, text(t, i), t)];
            ++structuredWant[Reporter::structuredLine(sample(), severity::Info, text(t, i), t)];
            if (i % 20 == 0) {
                ++consoleWant[Reporter::statusLine(text(t, i), t)];
                ++statusLines[Reporter::statusLine(text(t, i), t) + "\n"];
            }
        }
    const auto lines = [](const std::string& all) {
        std::map<std::string, int> count;
        std::istringstream in(all);
        for (std::string line; std::getline(in, line);) ++count[line];
        return count;
    };
    EXPECT_TRUE(lines(console.str()) == consoleWant);
    EXPECT_TRUE(lines(test::readText(dir.path() / "t.txt")) == tracerWant);
    EXPECT_TRUE(lines(test::readText(dir.path() / "q.txt")) == structuredWant);
    EXPECT_EQ(statusLines.count(test::readText(dir.path() / "s.txt")), 1u);
}

}  // namespace
}  // namespace kesh
