// Runs that do not end normally, on the real program: a file system that fills up at each point of a fit,
// and a kill at the program's file operations one after the other. The run is a list batch of the demo
// spectrum with every result file switched on (fit_output 3, a weighting spectrum, named copies); an
// earlier run with another window has left its files. Afterwards no file may hold the earlier run's
// results under this run's name when the run stopped on an error, and no file may be empty or partial
// after a kill: each is the earlier run's or this run's, whole.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "support/files.h"
#include "support/results_table.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

using test::readText;
using test::writeText;

// Every regular file below a directory by its relative name, with its bytes.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& root) {
    Snapshot files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).generic_string()] = readText(e.path());
    return files;
}

// Puts the files of a snapshot back; files it does not hold go. Files that already hold their bytes are
// left alone (the line file keeps its time, so the sorted line files stay what they were).
void restore(const fs::path& root, const Snapshot& files) {
    for (const auto& [name, bytes] : snapshot(root))
        if (!files.count(name)) fs::remove(root / name);
    for (const auto& [name, bytes] : files) {
        const fs::path path = root / name;
        if (!fs::exists(path) || readText(path) != bytes) {
            fs::create_directories(path.parent_path());
            writeText(path, bytes);
        }
    }
}

// Files whose content a run appends to or keeps apart from its results: the logs, the status file, the
// batch CSV file, the lock files, the line data, the runner's own files.
bool outsideTheResults(const std::string& name) {
    static const std::set<std::string> kept = {
        "tracerLog.txt",  "KeshQuillfernLog.txt", "KeshReturnStatus.txt",
        "work/batch.csv", "work/.kesh_stdin",     "work/.kesh_stdout",
        "work/list.txt",  "work/run.prm",         "work/demo_measured.spc"};
    const std::string file = fs::path(name).filename().string();
    return kept.count(name) || (file.size() > 5 && file.substr(file.size() - 5) == ".lock") ||
           file.rfind("lines_", 0) == 0 ||
           name.find('/') == std::string::npos;  // the installation's own files
}

// A result file's bytes with the run's date, time and timings masked.
std::string comparable(const std::string& name, const std::string& bytes) {
    static const std::set<std::string> texts = {".txt", ".hkp", ".out", ".svg", ".html"};
    if (!texts.count(fs::path(name).extension().string())) return bytes;
    std::string text = std::regex_replace(bytes, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"), "<when>");
    text = std::regex_replace(text, std::regex(R"(\d\d/\d\d/\d\d\d\d)"), "<date>");
    text = std::regex_replace(text, std::regex(R"(\b\d\d:\d\d\b)"), "<time>");
    // the seconds since the program started, at the end of the gas summary lines
    return std::regex_replace(text, std::regex(R"(( +\d+\.\d\d)\n)"), " <seconds>\n");
}

// The demo fitted as a list batch with every result file: KESH5 is inst, the working directory inst/work.
// The program is started from runner, which holds its standard input and output (on another file system
// than a full one).
struct FitWithEveryResult {
    FitWithEveryResult(const fs::path& base, const fs::path& runner)
        : inst(base / "inst"), work(base / "inst" / "work"), runner(runner) {
        fs::create_directories(runner);
        test::installExamples(inst);
        fs::create_directories(work);
        std::string cfg = readText(inst / "kesh5.cfg");
        cfg.replace(cfg.find("1        ! fit_output"), 1, "3");
        writeText(inst / "kesh5.cfg", cfg);
        fs::copy_file(inst / "demo_measured.spc", work / "demo_measured.spc");
        writeText(work / "list.txt", "demo_measured.spc\n");
        demo = readText(inst / "kesh5.prm");
    }
    // The parameter file with a window and a low-weight stretch in it.
    void window(const std::string& low, const std::string& high) {
        std::string prm = demo;
        const std::string line = "2150.0  2240.0  5.0  0.0  500.0  0";
        prm.replace(prm.find(line), line.size(), low + "  " + high + "  5.0  0.0  500.0  1  2195.0  2196.0");
        const std::string iterations = "\n30   ";  // three are enough here, and quicker
        prm.replace(prm.find(iterations), iterations.size(), "\n3    ");
        writeText(work / "run.prm", prm);
    }
    test::ChildRunResult run(const std::vector<std::string>& wrapper = {}) {
        const std::string answers =
            fs::exists(work / "batch.csv") ? "batch.csv\na\n0\n1\ny\n" : "batch.csv\n0\n1\ny\n";
        return test::runKesh(runner, {"-l", "-in:" + (work / "run.prm").string(), "-ff:list.txt"},
                             {{"KESH5", inst.string()}}, answers, {}, wrapper);
    }
    std::vector<std::string> temporaries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(inst))
            if (parseTemporaryName(e.path().filename().string())) names.push_back(e.path().string());
        return names;
    }

    fs::path inst, work, runner;
    std::string demo;
};

// The result files of a snapshot (relative names), for the checks.
std::vector<std::string> resultFiles(const Snapshot& files) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files)
        if (!outsideTheResults(name)) names.push_back(name);
    return names;
}

struct Runs {
    Snapshot earlier, finished;  // after the earlier run, after this run ran to its end from there
};

// The earlier run (window 2150-2240), then this run (2140-2200: the sorted line files are made again)
// from there, in fit's directories.
Runs referenceRuns(FitWithEveryResult& fit) {
    Runs runs;
    fit.window("2150.0", "2240.0");
    test::ChildRunResult r = fit.run();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    fit.window("2140.0", "2200.0");
    runs.earlier = snapshot(fit.inst);
    r = fit.run();
    EXPECT_EQ(r.exitCode, 0) << r.output;
    runs.finished = snapshot(fit.inst);
    restore(fit.inst, runs.earlier);
    return runs;
}

// The first "Error ...: <reason>" or "problem ..." line of the output: the file the run stopped at.
std::string stopMessage(const std::string& output) {
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.find("Error writing ") != std::string::npos ||
            line.find("Error opening ") != std::string::npos ||
            line.find("Error replacing ") != std::string::npos ||
            line.find("problem opening") != std::string::npos)
            return line;
    return "";
}

unsigned long long freeSpace(const fs::path& p) {
    struct statvfs s {};
    statvfs(p.c_str(), &s);
    return static_cast<unsigned long long>(s.f_bavail) * s.f_frsize;
}

// The KESH5 directory, the working directory and the results directory each on a file system of 1 MiB
// of its own, filled in turn so that this run meets a full disk at every 4 KiB of its writing there: the
// housekeeping file, the sorted line files and the cross sections in the results directory; the result
// spectra, text files, picture, named copies and output file in the working directory; the KESH5 copies.
// Every stop has a non-zero status and names the file and "No space left on device"; no file under the
// run's names is left holding the earlier run's bytes, and no temporary is left.
TEST(InterruptedRuns, FullFileSystemAtEachPointOfTheFit) {
    test::TempDir dir;
    const fs::path inst = dir.path() / "inst", work = inst / "work", results = work / "KeshStuff";
    test::ScratchMount instMount(inst, "size=1m");
    KESH_REQUIRE_MOUNT(instMount);
    test::ScratchMount workMount(work, "size=1m");
    KESH_REQUIRE_MOUNT(workMount);
    test::ScratchMount resultsMount(results, "size=1m");
    KESH_REQUIRE_MOUNT(resultsMount);
    FitWithEveryResult fit(dir.path(), dir.path() / "runner");
    const Runs runs = referenceRuns(fit);
    ASSERT_FALSE(HasFailure());

    std::set<std::string> stoppedAt;
    int runsMade = 0;
    for (const fs::path& full : {results, work, inst}) {
        const std::string where = fs::relative(full, dir.path()).generic_string();
        bool finished = false;
        for (unsigned long long room = 0; room <= 1024 * 1024 && !finished; room += 4096, ++runsMade) {
            SCOPED_TRACE(where + " full after " + std::to_string(room) + " bytes");
            restore(fit.inst, runs.earlier);
            const fs::path filler = full / "filler";
            const unsigned long long free = freeSpace(full);
            ASSERT_GT(free, room);
            writeText(filler, std::string(free - room, 'f'));
            const test::ChildRunResult r = fit.run();
            fs::remove(filler);
            EXPECT_EQ(r.signal, 0);
            EXPECT_TRUE(fit.temporaries().empty()) << fit.temporaries().front();
            const Snapshot after = snapshot(fit.inst);
            if (r.exitCode == 0) {
                finished = true;
                for (const std::string& name : resultFiles(runs.finished))
                    EXPECT_TRUE(comparable(name, after.count(name) ? after.at(name) : "") ==
                                comparable(name, runs.finished.at(name)))
                        << name;
                continue;
            }
            EXPECT_EQ(r.exitCode, 1) << r.output;
            const std::string message = stopMessage(r.output);
            const std::size_t reason = message.find(": No space left on device");
            EXPECT_NE(reason, std::string::npos) << r.output;
            stoppedAt.insert(where + "/" + fs::path(message.substr(0, reason)).filename().string());
            for (const std::string& name : resultFiles(runs.finished)) {
                if (!after.count(name) || !runs.earlier.count(name)) continue;
                if (name.find(" ppm.spc") != std::string::npos) continue;  // named after their values
                EXPECT_TRUE(after.at(name) != runs.earlier.at(name))
                    << name << " still holds the earlier run's results";
            }
        }
        EXPECT_TRUE(finished) << "the run never had room enough in " << where;
    }
    std::ostringstream points;
    for (const std::string& p : stoppedAt) points << "    " << p << "\n";
    std::cout << "  " << runsMade << " runs; the stops were at\n" << points.str();
    for (const char* point :
         {"inst/work/KeshStuff/demo.hkp", "inst/work/KeshStuff/demo_xs.spc", "inst/work/Last_meas.spc",
          "inst/work/Last_fit_multifile.spc", "inst/work/Last_resid.spc", "inst/work/Last_fit.txt",
          "inst/work/Last_fit.svg", "inst/work/demo_measured.spc_fit.txt", "inst/Last_fit.txt"})
        EXPECT_TRUE(stoppedAt.count(point)) << "no run stopped at " << point;
}

// strace from PATH, or empty.
std::string findStrace() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && fs::exists(fs::path(d) / "strace")) return (fs::path(d) / "strace").string();
    return "";
}

// A kill point: the n-th call of a system call.
struct KillPoint {
    std::string call;
    int n;
};

// The kill points of one run, from its strace log: every call that renames, syncs or removes a file,
// every opening for writing, and every write to and closing of a temporary.
std::vector<KillPoint> killPoints(const std::string& trace) {
    std::map<std::string, int> counts;
    std::map<std::string, std::string> openFiles;  // descriptor -> name
    std::vector<KillPoint> points;
    std::istringstream in(trace);
    const std::regex call(R"(^(?:\d+ +)?([a-z0-9_]+)\((\d*))");
    const std::regex opened(R"re(openat\([^"]*"([^"]*)".*\) = (\d+))re");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, call)) continue;
        const std::string name = m[1], descriptor = m[2];
        const int n = ++counts[name];
        const auto file = openFiles.find(descriptor);
        const bool temporary =
            file != openFiles.end() && parseTemporaryName(fs::path(file->second).filename().string());
        std::smatch o;
        if (name == "openat" && std::regex_search(line, o, opened)) openFiles[o[2]] = o[1];
        if (name == "close" && file != openFiles.end()) openFiles.erase(file);
        const bool wanted = name == "rename" || name == "fsync" || name == "unlink" ||
                            ((name == "write" || name == "close") && temporary) ||
                            (name == "openat" && (line.find("O_WRONLY") != std::string::npos ||
                                                  line.find("O_RDWR") != std::string::npos));
        if (wanted) points.push_back({name, n});
    }
    return points;
}

// The program killed (SIGKILL from strace) at each of its file operations in turn (killPoints). Every
// result file is then the earlier run's or this run's, whole; the temporaries left by a kill are removed by
// the next run, which ends normally (checked after every other such kill).
TEST(InterruptedRuns, KilledAtEachFileOperation) {
    const std::string strace = findStrace();
    if (strace.empty()) GTEST_SKIP() << "strace is not installed (Debian package strace): no kill points";
    test::TempDir dir;
    FitWithEveryResult fit(dir.path(), dir.path() / "runner");
    const Runs runs = referenceRuns(fit);
    ASSERT_FALSE(HasFailure());

    const std::string operations = "openat,write,fsync,close,rename,unlink";
    const fs::path traceFile = dir.path() / "trace.txt";
    test::ChildRunResult traced =
        fit.run({strace, "-f", "-qq", "-e", "trace=" + operations, "-o", traceFile.string()});
    if (traced.exitCode != 0 && traced.output.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "strace cannot trace here: " << traced.output.substr(0, 200);
    ASSERT_EQ(traced.exitCode, 0) << traced.output;
    const std::vector<KillPoint> points = killPoints(readText(traceFile));
    restore(fit.inst, runs.earlier);
    const auto renames =
        std::count_if(points.begin(), points.end(), [](const KillPoint& p) { return p.call == "rename"; });
    ASSERT_GT(renames, 20) << "the result files are renamed into place";

    int killed = 0, leftTemporaries = 0, nextRuns = 0;
    for (const KillPoint& p : points) {
        SCOPED_TRACE(p.call + " " + std::to_string(p.n));
        restore(fit.inst, runs.earlier);
        const test::ChildRunResult r =
            fit.run({strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + p.call, "-e",
                     "inject=" + p.call + ":signal=KILL:when=" + std::to_string(p.n)});
        if (r.signal == 9 || r.exitCode == 137) ++killed;
        const Snapshot after = snapshot(fit.inst);
        for (const auto& [name, bytes] : after) {
            if (outsideTheResults(name) || name == "work/kesh5.out") continue;
            if (parseTemporaryName(fs::path(name).filename().string())) continue;
            // The batch's results table grows by a row per spectrum: it holds the rows done, each whole.
            if (name == "work/batch_results.csv") {
                ResultsTable table;
                std::string error;
                EXPECT_TRUE(parseResultsTable(bytes, table, error)) << error;
                EXPECT_FALSE(table.halfRow) << "a row of the results table cut short";
                continue;
            }
            // The bytes as they are first; dates and times masked only when they differ.
            const auto same = [&](const Snapshot& run) {
                const auto it = run.find(name);
                return it != run.end() &&
                       (it->second == bytes || comparable(name, it->second) == comparable(name, bytes));
            };
            const bool asEarlier = same(runs.earlier);
            // The report is rewritten after each row of the table: this batch's is whole and shows the rows
            // the table holds, or all but the one just added.
            if (name == "work/batch_report.html" && !asEarlier) {
                ResultsTable table;
                std::string error;
                parseResultsTable(
                    after.count("work/batch_results.csv") ? after.at("work/batch_results.csv") : "", table,
                    error);
                std::size_t rows = 0;
                for (std::size_t at = bytes.find("<tr class=\"spectrum "); at != std::string::npos;
                     at = bytes.find("<tr class=\"spectrum ", at + 1))
                    ++rows;
                EXPECT_TRUE(endsWith(bytes, "</html>\n")) << "the report is cut short";
                EXPECT_TRUE(rows == table.rows.size() || rows + 1 == table.rows.size())
                    << rows << " rows in the report, " << table.rows.size() << " in the table";
                continue;
            }
            const bool asFinished = asEarlier || same(runs.finished);
            EXPECT_TRUE(asEarlier || asFinished)
                << name << " is neither run's whole file (" << bytes.size() << " bytes)";
        }
        for (const std::string& name : resultFiles(runs.earlier))
            EXPECT_TRUE(after.count(name) || name == "work/kesh5.out") << name << " is gone";
        // Every other kill that left temporaries is followed by a normal run, which must clear them.
        if (!fit.temporaries().empty() && ++leftTemporaries % 2 == 1) {
            ++nextRuns;
            const test::ChildRunResult next = fit.run();
            EXPECT_EQ(next.exitCode, 0) << next.output;
            EXPECT_TRUE(fit.temporaries().empty()) << "the next run left " << fit.temporaries().front();
        }
    }
    std::cout << "  " << points.size() << " kill points, " << killed << " runs killed, " << leftTemporaries
              << " left temporaries, " << nextRuns << " runs after them removed them\n";
    EXPECT_GT(killed, int(points.size()) * 9 / 10);
}

}  // namespace
}  // namespace kesh
