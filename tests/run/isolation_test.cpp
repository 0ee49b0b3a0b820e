// Runs isolated from one another: two independent fits in two threads of one process, each with its own
// settings, Reporter and state and its parameter file in a directory of its own, give the same results as
// the same two fits one after the other: every file each run writes byte for byte, its console text and
// its fitted values. The process's current directory is a third, empty one throughout, so a file named
// relative to it rather than to the run's working directory shows up there.
//
//   demo   examples/kesh5.prm on demo_measured.spc (CO and N2O fitted, shift fitted), its spectrum, line
//          list and molecular data copied beside it and named relative to it, results in KeshStuff/
//   warm   a cell at 800 mb and 310 K simulated by kesh5 beforehand; CO, N2O and the layer temperature
//          fitted (every iteration recomputes the cross sections from the line files), line list and
//          molecular data shared from the installation, results in results/
//
// Each Reporter's clock is fixed, so the time fields (run date, elapsed seconds) are equal in every run
// and nothing needs masking.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "run/modes.h"
#include "run/startup.h"
#include "support/files.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/stop.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

using test::readText;
using test::writeText;

// The warm cell: 10 cm at 800 mb holding CO and N2O. The words $spectra, $run, $results, $iterations,
// $window, $layer, $co, $n2o and $fit stand for the parts of the parameter file that differ between the
// simulation of its measured spectrum and its fit.
const char* const kWarmCell = R"('Isolation: the warm cell'
$spectra
$run
''
'%KESHENV%CO_N2O_demo.par'  '%KESHENV%moldata.txt'
$results
$iterations
$window
1  1
1  800.0 mb  F   $layer   10.0 cm  0.0  0
2  0
5    $co  ppm  ''  ''  $fit  T
4    $n2o  ppm  ''  ''  $fit  T
1  1.0
0.0  0.5  2  0.0  0
F  F
20.0  0.0  0.0  0.0  0.0  0.0  0.0  0.0
F  F  F  F  F  F  F  F
1.0  0.0  0.0
F  F  F  3
0.0  0.0  0.0
F  F  F
)";

std::string warmCell(const std::map<std::string, std::string>& parts) {
    std::string text = kWarmCell;
    for (const auto& [word, value] : parts) {
        const std::string key = "$" + word;
        EXPECT_NE(text.find(key), std::string::npos) << key;
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    }
    EXPECT_EQ(text.find('$'), std::string::npos) << text;
    return text;
}

// The true composition and temperature of the warm cell's measured spectrum.
constexpr double kWarmCo = 600.0, kWarmN2o = 200.0, kWarmTemperature = 310.0;

// Every file below a directory by its name relative to it.
std::map<std::string, std::string> filesBelow(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), dir).generic_string()] = readText(entry);
    return files;
}

// What one run leaves: its console text, the reason of a stop (empty after a normal end) and its files.
struct RunOutput {
    std::string console;
    std::string stop;
    std::map<std::string, std::string> files;
};

// One run as the program makes it, in the calling thread, with a Reporter, settings and state of its own,
// and without changing the process's current directory.
RunOutput runInPlace(const std::vector<std::string>& args, const fs::path& inst) {
    std::ostringstream console;
    std::istringstream input;
    Reporter reporter(console, input);
    reporter.setClock([] { return LocalTime{2026, 12, 13, 10, 20, 30, 400}; });
    RunOutput out;
    try {
        RunSettings settings;
        startUpRun(args, inst.string().c_str(), settings, reporter);
        printClosingLine(settings, runMode(settings, reporter), reporter);
    } catch (const Stop& stop) {
        out.stop = stop.what();
    }
    out.console = console.str();
    return out;
}

class Isolation : public ::testing::Test {
  protected:
    struct Fit {
        fs::path dir;
        std::map<std::string, std::string> inputs;  // the files the run starts with
        std::vector<std::string> args() const {
            return {"-in:" + (dir / "fit.prm").string(), "-sf:" + (dir / "status.txt").string(),
                    "-tf:" + (dir / "log.txt").string()};
        }
    };

    void SetUp() override {
        test::installExamples(inst);
        fs::create_directories(elsewhere);

        // The demo with every input beside its parameter file, named relative to it.
        std::string demo = readText(inst / "kesh5.prm");
        for (const char* name : {"demo_measured.spc", "CO_N2O_demo.par", "moldata.txt"}) {
            const std::string token = std::string("'%KESHENV%") + name + "'";
            ASSERT_NE(demo.find(token), std::string::npos) << name;
            demo.replace(demo.find(token), token.size(), std::string("'") + name + "'");
            fits[0].inputs[name] = readText(inst / name);
        }
        fits[0].dir = dir.path() / "demo";
        fits[0].inputs["fit.prm"] = demo;

        // The warm cell's spectrum, simulated by the program itself.
        const fs::path gen = dir.path() / "gen";
        fs::create_directories(gen);
        writeText(gen / "truth.prm", warmCell({{"spectra", "''  ''"},
                                               {"run", "truth"},
                                               {"results", "''"},
                                               {"iterations", "0"},
                                               {"window", "2150.0  2240.0  5.0  0.1  0.0  0"},
                                               {"layer", "310.0 K  F"},
                                               {"co", "600.0"},
                                               {"n2o", "200.0"},
                                               {"fit", "F"}}));
        const test::RunResult r = test::runKesh(gen, {"-in:truth.prm"}, {{"KESH5", inst.string()}});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // Its fit: another window, starting values off the truth, the temperature fitted, results in
        // results/.
        fits[1].dir = dir.path() / "warm";
        fits[1].inputs["fit.prm"] = warmCell({{"spectra", "'cell.spc'  ''"},
                                              {"run", "warm"},
                                              {"results", "'results'"},
                                              {"iterations", "20"},
                                              {"window", "2165.0  2225.0  5.0  0.0  0.0  0"},
                                              {"layer", "290.0 K  T"},
                                              {"co", "500.0"},
                                              {"n2o", "250.0"},
                                              {"fit", "T"}});
        fits[1].inputs["cell.spc"] = readText(gen / "truth.spc");

        saved = currentDirectory();
        changeDirectory(elsewhere.string());
    }
    void TearDown() override { changeDirectory(saved); }

    // The fit's directory holding its inputs only. The inputs keep one modification time from round to
    // round: a sorted line file records its line file's size and time, so it is the same file only when they
    // are.
    void reset(const Fit& fit) const {
        fs::remove_all(fit.dir);
        fs::create_directories(fit.dir);
        for (const auto& [name, bytes] : fit.inputs) {
            writeText(fit.dir / name, bytes);
            fs::last_write_time(fit.dir / name, inputTime);
        }
    }
    static RunOutput run(const Fit& fit, const fs::path& inst) {
        RunOutput out = runInPlace(fit.args(), inst);
        out.files = filesBelow(fit.dir);
        return out;
    }

    test::TempDir dir;
    fs::path inst = dir.path() / "inst";
    fs::path elsewhere = dir.path() / "elsewhere";
    fs::file_time_type inputTime = fs::file_time_type::clock::now() - std::chrono::hours(1);
    std::string saved;
    Fit fits[2];
};

TEST_F(Isolation, TwoFitsInTwoThreadsMatchTheSameFitsOneAfterTheOther) {
    RunOutput sequential[2];
    for (int k = 0; k < 2; ++k) {
        reset(fits[k]);
        sequential[k] = run(fits[k], inst);
        ASSERT_EQ(sequential[k].stop, "") << sequential[k].console;
    }
    // The comparison has something to compare: the result files of both fits.
    for (const char* name : {"Last_fit.txt", "Last_Result.txt", "kesh5.out", "status.txt", "log.txt"})
        for (const RunOutput& out : sequential) EXPECT_EQ(out.files.count(name), 1u) << name;
    EXPECT_EQ(sequential[0].files.count("KeshStuff/demo.hkp"), 1u);
    EXPECT_EQ(sequential[1].files.count("results/warm.hkp"), 1u);

    // Fitted values near the truth: the two fits are real and different.
    const auto demo = test::summaryValues(sequential[0].files["kesh5.out"]);
    const auto warm = test::summaryValues(sequential[1].files["kesh5.out"]);
    EXPECT_NEAR(demo.at("CO").value, 450.0, 0.03 * 450.0);
    EXPECT_NEAR(demo.at("N2O").value, 300.0, 0.03 * 300.0);
    EXPECT_NEAR(warm.at("CO").value, kWarmCo, 0.01 * kWarmCo);
    EXPECT_NEAR(warm.at("N2O").value, kWarmN2o, 0.01 * kWarmN2o);
    EXPECT_NEAR(warm.at("Tfit_1").value, kWarmTemperature, 1.0);

    // The same two fits at once, a few times over.
    for (int round = 1; round <= 3; ++round) {
        for (const Fit& fit : fits) reset(fit);
        std::promise<void> start;
        std::shared_future<void> go = start.get_future().share();
        RunOutput parallel[2];
        std::vector<std::thread> threads;
        for (int k = 0; k < 2; ++k)
            threads.emplace_back([&, k] {
                go.wait();
                parallel[k] = run(fits[k], inst);
            });
        start.set_value();
        for (std::thread& t : threads) t.join();

        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE("round " + std::to_string(round) + ", fit " + fits[k].dir.filename().string());
            EXPECT_EQ(parallel[k].stop, "");
            EXPECT_EQ(parallel[k].console, sequential[k].console);
            std::vector<std::string> seqNames, parNames;
            for (const auto& entry : sequential[k].files) seqNames.push_back(entry.first);
            for (const auto& entry : parallel[k].files) parNames.push_back(entry.first);
            ASSERT_EQ(parNames, seqNames);
            for (const auto& [name, bytes] : sequential[k].files)
                EXPECT_TRUE(parallel[k].files.at(name) == bytes) << name << " differs";
            const auto seqValues = test::summaryValues(sequential[k].files["kesh5.out"]);
            const auto parValues = test::summaryValues(parallel[k].files.at("kesh5.out"));
            for (const auto& [name, fitted] : seqValues) {
                EXPECT_EQ(parValues.at(name).value, fitted.value) << name;
                EXPECT_EQ(parValues.at(name).error, fitted.error) << name;
            }
        }
    }
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "a file went to the process's current directory";
}

}  // namespace
}  // namespace kesh
