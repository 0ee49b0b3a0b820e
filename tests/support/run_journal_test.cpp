// A run's journal: a journaling Reporter writes nothing until the journal is replayed, and the replay gives
// the console, the logs and the status file what the same calls on the Reporter itself give; files noted
// in a journal change only when it is replayed, and a journal dropped unreplayed leaves no temporary.
#include "support/run_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "common/test_util.h"
#include "support/files.h"
#include "support/report.h"
#include "support/stop.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

LocalTime sample() { return LocalTime{2016, 1, 5, 14, 2, 9, 0}; }

// A reporter with its console, both logs and a status file in dir.
struct Reporting {
    explicit Reporting(const fs::path& dir) : dir(dir) {
        fs::create_directories(dir);
        reporter.setClock(sample);
        reporter.openLogs((dir / "q.txt").string(), (dir / "t.txt").string());
        reporter.setStatusFile((dir / "s.txt").string());
        reporter.setTracerLevel(2);
    }
    std::string everything() const {
        std::string all = "console:\n" + console.str();
        for (const char* f : {"q.txt", "t.txt", "s.txt"})
            all += std::string(f) + ":\n" + (fs::exists(dir / f) ? test::readText(dir / f) : "<none>\n");
        return all;
    }
    fs::path dir;
    std::ostringstream console;
    std::istringstream input;
    Reporter reporter{console, input};
};

// What a run reports, ending in a stop.
void runReports(Reporter& r) {
    r.line("Reading lines....");
    r.write("no line end");
    r.log(severity::Info, "below the level", 0);
    r.log(severity::Warn, "a warning", 7);
    r.writeReturnStatus("Finish a.spc - no error", 0);
    r.writeStatusFile("quiet status", 3);
    EXPECT_EQ(r.prompt("Question? "), "");  // no answer at hand
    try {
        r.fail("Error reading b.spc: truncated", -1);
    } catch (const Stop&) {
    }
}

TEST(RunJournal, ReplayGivesWhatTheReporterItselfGives) {
    test::TempDir dir;
    Reporting direct(dir.path() / "direct");
    runReports(direct.reporter);

    Reporting replayed(dir.path() / "replayed");
    RunJournal journal;
    {
        Reporter run(replayed.reporter, journal);
        EXPECT_EQ(run.journal(), &journal);
        EXPECT_FALSE(run.consoleIsTerminal());
        EXPECT_EQ(run.statusFile(), replayed.reporter.statusFile());
        runReports(run);
    }
    // Nothing has reached the console, the logs or the status file yet.
    EXPECT_EQ(replayed.console.str(), "");
    EXPECT_EQ(test::readText(replayed.dir / "t.txt"), "");
    EXPECT_FALSE(fs::exists(replayed.dir / "s.txt"));

    journal.replay(replayed.reporter);
    EXPECT_EQ(replayed.everything(), direct.everything());
}

TEST(RunJournal, FilesChangeWhenTheJournalIsReplayed) {
    test::TempDir dir;
    const std::string kept = dir.file("kept.txt"), stale = dir.file("stale.txt"),
                      staged = dir.file("run.hkp");
    test::writeText(kept, "earlier run\n");
    test::writeText(stale, "earlier run\n");
    std::ostringstream console;
    Reporter reporter(console);
    RunJournal journal;
    FileFailure failure;
    ASSERT_TRUE(replaceFileContents(kept, "this run\n", failure, &journal, "kept.txt"));
    StagedFile housekeeping;
    ASSERT_TRUE(housekeeping.open(staged, failure));
    housekeeping.stream() << "housekeeping\n";
    ASSERT_TRUE(housekeeping.commit(failure, &journal, "run.hkp"));
    // A stopped run removes the files it noted and did not replace: the stale one and a missing one.
    journal.removeUnlessReplaced({kept, stale, staged, dir.file("never.txt")});
    EXPECT_EQ(test::readText(kept), "earlier run\n");
    EXPECT_TRUE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(staged));

    journal.replay(reporter);
    EXPECT_EQ(test::readText(kept), "this run\n");
    EXPECT_EQ(test::readText(staged), "housekeeping\n");
    EXPECT_FALSE(fs::exists(stale));
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_FALSE(parseTemporaryName(entry.path().string())) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 2u);
}

TEST(RunJournal, AJournalDroppedUnreplayedLeavesNoTemporary) {
    test::TempDir dir;
    const std::string target = dir.file("Last_fit.txt");
    test::writeText(target, "earlier run\n");
    {
        RunJournal journal;
        FileFailure failure;
        ASSERT_TRUE(replaceFileContents(target, "this run\n", failure, &journal, "Last_fit.txt"));
        journal.removeUnlessReplaced({target});
    }
    EXPECT_EQ(test::readText(target), "earlier run\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A rename that fails when the journal is replayed stops as the run itself would have, naming the file as
// its messages do; the files after it stay as they were and their temporaries go.
TEST(RunJournal, ARenameThatFailsOnReplayStops) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "blocked.txt");  // a directory where the file should go
    const std::string after = dir.file("after.txt");
    Reporting reporting(dir.path() / "report");
    RunJournal journal;
    FileFailure failure;
    ASSERT_TRUE(replaceFileContents(dir.file("blocked.txt"), "x", failure, &journal, "blocked.txt"));
    ASSERT_TRUE(replaceFileContents(after, "y", failure, &journal, "after.txt"));
    try {
        journal.replay(reporting.reporter);
        FAIL() << "no stop";
    } catch (const Stop& stop) {
        EXPECT_EQ(std::string(stop.what()).rfind("Error replacing blocked.txt: ", 0), 0u) << stop.what();
    }
    EXPECT_FALSE(fs::exists(after));
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(parseTemporaryName(entry.path().string())) << entry.path();
}

}  // namespace
}  // namespace kesh
