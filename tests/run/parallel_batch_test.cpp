// The parallel batch (-np:N) against the batch that runs one row at a time, with a stand-in single run:
// whatever order the rows end in, the console, the status file, the CSV file, the results table and the
// files the runs write are the same; a stop without -kg commits exactly the rows before it; a row's reuse of
// the cross sections of the row before is the same, also where a row has to guess it wrongly first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "run/batch.h"
#include "support/files.h"
#include "support/report.h"
#include "support/run_journal.h"
#include "support/stop.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

using test::readText;
using test::writeText;

// What the stand-in does for one spectrum.
struct Behaviour {
    int conditions = 1;       // its cross-section conditions (equal numbers: equal keys)
    int milliseconds = 0;     // how long it computes
    bool movesKey = false;    // its fit moves a temperature: its store ends at other conditions
    bool failEarly = false;   // stops before its grid is known
    bool failInPass = false;  // stops while it computes its cross sections
    bool failLate = false;    // stops after its cross sections, before its results
};

CrossSectionKey keyOf(int conditions) {
    CrossSectionKey key;
    key.gridStart = 2000.0;
    key.spacing = 0.01;
    key.points = 1024;
    key.components = 2;
    key.layers = {{1.0f, 290.0f + conditions, 10.0f}};
    return key;
}

// Everything a batch leaves: the console, the status file and every file of its directory.
using Leftovers = std::map<std::string, std::string>;

class ParallelBatch : public ::testing::Test {
  protected:
    void SetUp() override { previous = fs::current_path(); }
    void TearDown() override { fs::current_path(previous); }

    // A single run as the batch sees one: lines on the console and in the log, a cross-section file when
    // it computes its cross sections (deciding as a run of the program decides whether it reuses those of
    // the row before), its results file, the CSV text and results-table part of its row, its status line.
    SingleRun standIn() {
        return [this](const ParameterOverrides& o, BatchState& b, Reporter& r, SingleRunState& state) {
            const Behaviour& how = behaviour.at(o.spectrumFile);
            const Running running(*this);
            r.line("Fitfile " + o.spectrumFile);
            r.log(severity::Error, "Start " + o.spectrumFile, 0);
            ReuseGuess::Store guessed;
            const bool mayReuse = storeMayBeReused(&b, state, guessed);
            if (how.failEarly) r.fail("Error reading " + o.spectrumFile + ": no header", -1);
            const CrossSectionKey key = keyOf(how.conditions);
            bool reuse = false;
            if (state.reuse) {
                if (state.reuse->started) state.reuse->started(key, !how.movesKey);
                reuse = mayReuse && guessed.key == key;
                state.reuse->startKey = key;
                state.reuse->reused = reuse;
                if (reuse) state.store.tau = {{1.0f}}, state.store.key = key;
            } else {
                reuse = mayReuse && state.store.holds(key);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(how.milliseconds));
            FileFailure failure;
            if (!reuse) {
                state.store.key.reset();
                state.store.tau = {{float(how.conditions)}};
                if (how.failInPass) r.fail("Error in line file: " + o.spectrumFile, 5);
                state.store.key = key;
                r.line("cross sections computed at " + std::to_string(how.conditions));
                replaceFileContents("xs.spc", std::to_string(how.conditions), failure, r.journal(), "xs.spc");
            } else {
                r.line("cross sections reused");
            }
            if (how.movesKey) state.store.key = keyOf(how.conditions + 100);
            if (how.failLate) r.fail("Error reading " + o.spectrumFile + ": truncated", -1);
            replaceFileContents("Last.txt", o.spectrumFile + "\n", failure, r.journal(), "Last.txt");
            b.row.fitted = true;
            b.row.csvHeader = "header block\n";
            b.row.csvRow = o.spectrumFile + "," + std::to_string(how.conditions) + "\n";
            b.row.results.fitted = true;
            b.row.results.values = {{"CO", "ppm", float(how.conditions), 0.5f}};
            r.writeReturnStatus("Finish " + o.spectrumFile + " - no error", 0);
            return o.spectrumFile;
        };
    }

    // Runs the list in a directory of its own with workers threads; what it left, and the stop's code
    // ("none" when it ended normally).
    Leftovers runList(const std::string& name, int workers, const std::string& list, BatchSwitches switches,
                      int* reruns = nullptr) {
        const fs::path work = dir.path() / name;
        fs::create_directories(work);
        fs::current_path(work);
        for (const auto& [spectrum, how] : behaviour) writeText(work / spectrum, "spectrum");
        writeText(work / "list.txt", list);
        std::ostringstream console;
        std::istringstream input;
        Reporter reporter(console, input);
        reporter.setStatusFile((work / "status.txt").string());
        reporter.openLogs((work / "q.log").string(), (work / "t.log").string());
        reporter.setClock([] { return LocalTime{2020, 1, 2, 3, 4, 5, 6}; });
        RunSettings settings;
        settings.listMode = true;
        settings.multiMode = combined;
        settings.parameterFile = "run.prm";
        settings.spectrumFile = "list.txt";
        settings.batch = switches;
        settings.batch.csvGiven = true;
        settings.batch.csvFile = "out.csv";
        settings.batch.workers = workers;
        Leftovers left;
        left["stop"] = "none";
        {
            BatchDriver driver(settings, reporter, standIn());
            try {
                driver.runListBatch();
            } catch (const Stop& stop) {
                left["stop"] = std::to_string(stop.statusCode()) + " " + stop.what();
            }
            if (reruns) *reruns = driver.parallelRows() ? driver.parallelRows()->reruns() : 0;
        }
        left["console"] = console.str();
        for (const auto& entry : fs::directory_iterator(work))
            left[entry.path().filename().string()] = readText(entry.path());
        fs::current_path(previous);
        return left;
    }

    // The batch with one worker and with three leaves the same.
    void expectSameAsOneAtATime(const std::string& list, BatchSwitches switches = {}, int* reruns = nullptr) {
        const Leftovers one = runList("one", 1, list, switches);
        const Leftovers three = runList("three", 3, list, switches, reruns);
        for (const auto& [file, text] : one) {
            ASSERT_TRUE(three.count(file)) << file;
            EXPECT_EQ(three.at(file), text) << file;
        }
        for (const auto& [file, text] : three) EXPECT_TRUE(one.count(file)) << "left behind: " << file;
        fs::remove_all(dir.path() / "one");
        fs::remove_all(dir.path() / "three");
    }

    // Counts the stand-in's runs at a time.
    struct Running {
        explicit Running(ParallelBatch& b) : batch(b) {
            const int now = ++batch.running;
            for (int most = batch.mostRunning;
                 most < now && !batch.mostRunning.compare_exchange_weak(most, now);) {
            }
        }
        ~Running() { --batch.running; }
        ParallelBatch& batch;
    };

    test::TempDir dir;
    fs::path previous;
    std::map<std::string, Behaviour> behaviour;
    bool combined = false;  // -l -m: each listed file a multi-subfile batch
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
};

// Rows that end in the reverse of their order, over three conditions, a missing file in between and a fit
// that moves its conditions: everything as with one row at a time, and every guess of the rows right.
TEST_F(ParallelBatch, RowsEndingInAnyOrderLeaveWhatOneAtATimeLeaves) {
    std::string list;
    const int conditions[] = {1, 1, 1, 2, 2, 1, 3, 3, 3, 1, 1, 2};
    for (int k = 0; k < 12; ++k) {
        const std::string name = "s" + std::to_string(k) + ".spc";
        behaviour[name] = Behaviour{conditions[k], 5 * (12 - k)};
        list += name + "\n";
        if (k == 5) list += "gone.spc\n";
    }
    behaviour["s8.spc"].movesKey = true;
    int reruns = -1;
    expectSameAsOneAtATime(list, {}, &reruns);
    EXPECT_EQ(reruns, 0);
}

// With -kg, rows that stop before their grid, while computing their cross sections and after them: the
// same failed rows and the same reuse after them; a row whose guess was wrong ran again.
TEST_F(ParallelBatch, KeepGoingPastStopsAnywhereInARun) {
    std::string list;
    for (int k = 0; k < 10; ++k) {
        const std::string name = "s" + std::to_string(k) + ".spc";
        behaviour[name] = Behaviour{k < 5 ? 1 : 2, 5 * (10 - k)};
        list += name + "\n";
    }
    behaviour["s2.spc"].failLate = true;
    behaviour["s5.spc"].failInPass = true;  // the row after it guesses conditions 2 are stored
    behaviour["s7.spc"].failEarly = true;
    BatchSwitches switches;
    switches.keepGoing = true;
    int reruns = -1;
    expectSameAsOneAtATime(list, switches, &reruns);
    EXPECT_GE(reruns, 1);
}

// Without -kg the first stop in list order ends the batch after the rows before it, whatever the rows
// after it had done: their console lines, files and rows are nowhere, and no temporary is left.
TEST_F(ParallelBatch, AStopCommitsExactlyTheRowsBeforeIt) {
    std::string list;
    for (int k = 0; k < 9; ++k) {
        const std::string name = "s" + std::to_string(k) + ".spc";
        behaviour[name] = Behaviour{1, k == 4 ? 80 : 5};
        list += name + "\n";
    }
    behaviour["s4.spc"].failLate = true;
    behaviour["s6.spc"].failEarly = true;  // after the stop: never seen
    expectSameAsOneAtATime(list);
    const Leftovers three = runList("three", 3, list, {});
    EXPECT_EQ(three.at("stop"), "-1 Error reading s4.spc: truncated");
    EXPECT_EQ(three.at("Last.txt"), "s3.spc\n");
    EXPECT_EQ(three.at("console").find("s5.spc"), std::string::npos) << three.at("console");
}

// A list line that cannot be read stops the batch after the rows before it, as with one row at a time.
TEST_F(ParallelBatch, ABadListLineStopsAfterTheRowsBeforeIt) {
    for (const char* name : {"a.spc", "b.spc", "c.spc"}) behaviour[name] = Behaviour{1, 30};
    BatchSwitches switches;
    switches.columns = std::array<int, 5>{1, 0, 2, 0, 0};
    expectSameAsOneAtATime("a.spc, 1000\nb.spc, 1000\nc.spc, nan\na.spc, 900\n", switches);
}

// A combined batch (-l -m) of files that hold one subfile each keeps several rows running; a listed name
// that cannot be read stops it after the rows before it (with -kg: a failed row), as with one row at a time.
TEST_F(ParallelBatch, CombinedBatchOfOneSubfileFilesKeepsRowsRunning) {
    std::string list;
    for (int k = 0; k < 8; ++k) {
        const std::string name = "s" + std::to_string(k) + ".spc";
        behaviour[name] = Behaviour{1, 20};
        list += name + "#1\n";
    }
    combined = true;
    expectSameAsOneAtATime(list);
    EXPECT_GT(mostRunning, 1);
    BatchSwitches keepGoing;
    keepGoing.keepGoing = true;
    for (const BatchSwitches& switches : {BatchSwitches{}, keepGoing})
        expectSameAsOneAtATime(list + "s0.spc#x\ns1.spc#1\n", switches);
}

}  // namespace
}  // namespace kesh
