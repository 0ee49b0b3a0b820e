// Files written whole: temporaries named for their writer, the sweep of those a killed writer left, the
// staged stream file, the lock file, the run's expected outputs and the status file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "common/test_util.h"
#include "support/file_lock.h"
#include "support/files.h"
#include "support/report.h"
#include "support/run_outputs.h"
#include "support/stop.h"

namespace kesh {
namespace {

namespace fs = std::filesystem;

// The names are sorted, so comparisons do not depend on the order in which the directory lists its
// entries.
std::vector<std::string> namesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(directory)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The id of a process that has certainly ended (a child that exited and was waited for).
long endedProcessId() {
    const pid_t child = ::fork();
    // The child exits at once and waitpid reaps it, so the returned id names no running process.
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<long>(child);
}

TEST(Temporaries, NamesTellTargetHostAndProcess) {
    const std::string made = temporaryNameFor("results/run.v2/Last_fit.spc");
    const auto parts = parseTemporaryName(made);
    ASSERT_TRUE(parts.has_value()) << made;
    EXPECT_EQ(parts->target, nativePath("results/run.v2/Last_fit.spc"));
    EXPECT_EQ(parts->host, hostTag());
    EXPECT_EQ(parts->processId, static_cast<long>(::getpid()));
    EXPECT_NE(temporaryNameFor("x"), temporaryNameFor("x")) << "two temporaries of one target differ";
    // Each rejected name breaks the form target, .tmp., host, decimal process id, eight hex
    // digits. The breaks are seven digits, a non-hex letter, a letter as the id, an empty host, an
    // empty target, no .tmp. part at all, and a misspelt marker.
    for (const char* name :
         {"Last_fit.txt", "x.tmp.host.12.abcdef0", "x.tmp.host.12.abcdefgh", "x.tmp.host.a.abcdef01",
          "x.tmp..12.abcdef01", ".tmp.host.12.abcdef01", "x.tmp123456", "x.tnp.host.12.abcdef01"})
        EXPECT_FALSE(parseTemporaryName(name).has_value()) << name;
    // The tag holds only letters, digits and hyphens, at most 32 of them, so it cannot contain the
    // dots that separate a temporary name's parts.
    const std::string tag = hostTag();
    EXPECT_FALSE(tag.empty());
    EXPECT_LE(tag.size(), 32u);
    EXPECT_EQ(tag.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-"),
              std::string::npos);
}

// Only what is provably a dead writer's work file goes; user files, running writers' temporaries and fresh
// files of other hosts or earlier versions stay.
TEST(Temporaries, SweepRemovesWhatKilledWritersLeftAndNothingElse) {
    test::TempDir dir;
    const std::string here = hostTag();
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(30);
    const auto hoursOld = fs::file_time_type::clock::now() - std::chrono::hours(2);
    struct Case {
        std::string name;
        fs::file_time_type::clock::time_point written;
        bool removed;
    };
    const auto now = fs::file_time_type::clock::now();
    const std::string ended = std::to_string(endedProcessId());
    const std::string self = std::to_string(::getpid());
    // For this host, a temporary goes exactly when its writer's process has ended, whatever its
    // age. Another host's temporary goes only when old; that host's tag ends in this host's tag,
    // so the host must match whole. tmp followed by six digits and .new go once two hours old,
    // while seven digits, .new2, .tmp. in mid-name and plain names stay even at thirty hours.
    const Case cases[] = {
        {"Last_fit.txt.tmp." + here + "." + ended + ".0123abcd", now, true},
        {"Last_fit.txt.tmp." + here + "." + self + ".0123abcd", old, false},
        {"Last_fit.txt.tmp.elsewhere-" + here + ".1.0123abcd", now, false},
        {"Last_fit.txt.tmp.elsewhere-" + here + ".1.0123abce", old, true},
        {"demo_xs.spc.tmp123456", now, false},
        {"demo_xs.spc.tmp123457", hoursOld, true},
        {"lines_5.new", hoursOld, true},
        {"lines_5.new2", old, false},
        {"data.tmp1234567", old, false},
        {"notes.tmp.txt", old, false},
        {"Last_fit.txt", old, false},
    };
    for (const Case& c : cases) {
        test::writeText(dir.path() / c.name, "x");
        fs::last_write_time(dir.path() / c.name, c.written);
    }
    // A directory named like a dead writer's temporary is left in place.
    fs::create_directories(dir.path() / ("sub.tmp." + here + "." + ended + ".0123abcd"));
    const int removed = removeStaleTemporaries(dir.str());
    int expected = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(dir.path() / c.name), !c.removed) << c.name;
        expected += c.removed;
    }
    // The return value counts the files removed.
    EXPECT_EQ(removed, expected);
    EXPECT_TRUE(fs::is_directory(dir.path() / ("sub.tmp." + here + "." + ended + ".0123abcd")));
    // A directory that does not exist gives 0.
    EXPECT_EQ(removeStaleTemporaries(dir.file("absent")), 0);
}

// A housekeeping file of an earlier run, to be replaced.
struct StagedFileTest : ::testing::Test {
    void SetUp() override { test::writeText(target, "earlier run\n"); }
    test::TempDir dir;
    // dir is declared before target, so it already exists when target's initializer calls
    // dir.file.
    const std::string target = dir.file("run.hkp");
    FileFailure failure;
};

TEST_F(StagedFileTest, TargetChangesOnlyAtCommit) {
    {
        StagedFile file;
        ASSERT_TRUE(file.open(target, failure));
        file.stream() << "this run, ";
        ASSERT_TRUE(file.flush(failure));
        // A flush reaches only the temporary; the target keeps its old contents until commit
        // replaces it and closes the file.
        EXPECT_EQ(test::readText(target), "earlier run\n");
        file.stream() << "line 2\n";
        ASSERT_TRUE(file.commit(failure));
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(test::readText(target), "this run, line 2\n");
        ASSERT_TRUE(file.open(target, failure));
        file.stream() << "never committed\n";
    }
    EXPECT_EQ(test::readText(target), "this run, line 2\n");
    // The reopened file, dropped without a commit, leaves the target as committed and no temporary
    // behind.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"run.hkp"});
}

TEST_F(StagedFileTest, WriteFailureIsKeptWithItsReason) {
    StagedFile file;
    ASSERT_TRUE(file.open(target, failure));
    {
        // Within this scope, writes past 4096 bytes fail with EFBIG. So flushing 10000 bytes
        // fails, the failure keeps the write step and the errno, and commit then fails too.
        test::FileSizeLimit limit(4096);
        file.stream() << std::string(10000, 'x');
        EXPECT_FALSE(file.flush(failure));
        EXPECT_EQ(failure.step, FileFailure::Step::Write);
        EXPECT_EQ(failure.status(), EFBIG);
        EXPECT_FALSE(file.commit(failure));
    }
    EXPECT_EQ(fileFailureMessage(target, failure),
              "Error writing " + target + ": " + std::generic_category().message(EFBIG));
    EXPECT_EQ(test::readText(target), "earlier run\n");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"run.hkp"});
    EXPECT_FALSE(file.open(dir.file("absent/run.hkp"), failure));
    // For an open failure the reason is added only when the third argument is true; for the write
    // failure above it appears without that argument.
    EXPECT_EQ(fileFailureMessage("x", failure, true),
              "Error opening x: " + std::generic_category().message(ENOENT));
    EXPECT_EQ(fileFailureMessage("x", failure), "Error opening x");
}

TEST(FileLockTest, OneHolderAtATime) {
    test::TempDir dir;
    const std::string name = dir.file("lines_5.lock");
    FileLock first, second;
    ASSERT_TRUE(first.acquire(name, std::chrono::milliseconds(0)));
    int told = 0;
    const auto start = std::chrono::steady_clock::now();
    // The callback is told once that the lock is busy, and the call returns false only after the
    // full 100 ms.
    EXPECT_FALSE(second.acquire(name, std::chrono::milliseconds(100), [&] { ++told; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(second.held());
    first.release();
    EXPECT_TRUE(second.acquire(name, std::chrono::milliseconds(0)));
    EXPECT_TRUE(fs::exists(name)) << "the lock file stays";
    // Acquiring a lock in a missing directory fails.
    EXPECT_FALSE(first.acquire(dir.file("absent/x.lock"), std::chrono::milliseconds(0)));
}

// The lock is the system's: a process holding it keeps another process out until it ends, however it ends.
TEST(FileLockTest, HeldAcrossProcessesUntilTheHolderEnds) {
    test::TempDir dir;
    const std::string name = dir.file("lines_5.lock");
    int ready[2];
    // The pipe lets the child report that it holds the lock before the parent tries to take it.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        FileLock lock;
        const char ok = lock.acquire(name, std::chrono::milliseconds(0)) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    FileLock lock;
    EXPECT_FALSE(lock.acquire(name, std::chrono::milliseconds(50)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child held the lock while waiting in pause, and SIGKILL gave it no chance to release it.
    // Once waitpid confirms the child has ended, the system has dropped its lock, so this acquire
    // succeeds.
    EXPECT_TRUE(lock.acquire(name, std::chrono::milliseconds(1000)));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(RunOutputsTest, StopRemovesWhatTheRunDidNotReplace) {
    test::TempDir dir;
    for (const char* name : {"replaced.txt", "stale.txt", "rewritten.txt"})
        test::writeText(dir.file(name), "earlier");
    RunOutputs outputs;
    for (const char* name :
         {"replaced.txt", "stale.txt", "rewritten.txt", "made.txt", "absent.txt", "stale.txt"})
        outputs.expect(dir.file(name));
    // The repeated stale.txt is counted once, so six calls expect five files.
    EXPECT_EQ(outputs.expected().size(), 5u);
    ASSERT_TRUE(replaceFileContents(dir.file("replaced.txt"), "earlier"));  // the same bytes, a new file
    ASSERT_TRUE(replaceFileContents(dir.file("made.txt"), "new"));
    test::writeText(dir.file("rewritten.txt"), "new, in place");
    // Only stale.txt is removed. replaced.txt was replaced, even though with the same bytes;
    // rewritten.txt was changed in place; made.txt is new; and absent.txt never existed.
    EXPECT_EQ(outputs.removeUnreplaced(), std::vector<std::string>{nativePath(dir.file("stale.txt"))});
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"made.txt", "replaced.txt", "rewritten.txt"}));
}

TEST(ReturnStatus, FileThatCannotBeWrittenEndsTheProgramOnAnError) {
    test::TempDir dir;
    std::ostringstream console;
    Reporter reporter(console);
    reporter.setStatusFile(dir.file("absent/KeshReturnStatus.txt"));
    const std::string why = "Error opening " + dir.file("absent/KeshReturnStatus.txt") + ": " +
                            std::generic_category().message(ENOENT);
    try {
        // The status line goes to the console first, then the open error, and the stop carries
        // ENOENT as its code.
        reporter.writeReturnStatus("Finish x - no error", 0);
        FAIL() << "no stop";
    } catch (const Stop& stop) {
        EXPECT_FALSE(stop.normal());
        EXPECT_EQ(stop.statusCode(), ENOENT);
    }
    EXPECT_EQ(console.str(), Reporter::statusLine("Finish x - no error", 0) + "\n" + why + "\n");
    // A stop keeps its own code.
    try {
        reporter.fail("problem opening list file x", 2);
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.statusCode(), 2);
    }
    reporter.setStatusFile(dir.file("KeshReturnStatus.txt"));
    reporter.writeReturnStatus("Finish x - no error", 0);
    // With a writable path the write succeeds, and the directory holds only the status file: the
    // missing directory was not created and no temporary was left.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"KeshReturnStatus.txt"});
}

}  // namespace
}  // namespace kesh
