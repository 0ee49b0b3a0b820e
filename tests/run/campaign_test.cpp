// Unattended batches on the real program: a list that mixes point spacings gives every row the amounts of
// its own single run, a batch runs from switches alone with standard input closed, a failing spectrum
// does not end a -kg batch, a killed batch resumes with -rs, and no stop leaves an earlier success in the
// status file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "run/simulated_spectra.h"
#include "spectra/spectra_fixtures.h"
#include "support/results_table.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

using test::readText;
using test::writeText;

// The results table's rows (failing the test when it cannot be read).
std::vector<ResultsRow> tableRows(const fs::path& file) {
    ResultsTable table;
    std::string error;
    EXPECT_TRUE(parseResultsTable(readText(file), table, error)) << error << "\n" << readText(file);
    return table.rows;
}

// The statuses of a batch report's rows, in order.
std::vector<std::string> rowsOf(const std::string& html) {
    const std::string row = "<tr class=\"spectrum ";
    std::vector<std::string> statuses;
    for (std::size_t at = html.find(row); at != std::string::npos; at = html.find(row, at + 1))
        statuses.push_back(html.substr(at + row.size(), html.find('"', at + row.size()) - at - row.size()));
    return statuses;
}

const ResultValue* valueNamed(const ResultsRow& row, const std::string& name) {
    for (const ResultValue& v : row.values)
        if (v.name == name) return &v;
    return nullptr;
}

class Campaign : public ::testing::Test {
  protected:
    void SetUp() override {
        test::installExamples(inst);
        fs::create_directories(work);
    }
    test::ChildRunResult run(const std::vector<std::string>& args, const std::string& input = "",
                             const std::vector<std::string>& wrapper = {}) {
        return test::runKesh(work, args, {{"KESH5", inst.string()}}, input,
                             closeInput ? closeStandardInput : nullptr, wrapper);
    }
    std::string status() const { return readText(inst / "KeshReturnStatus.txt"); }
    // Simulates name.spc at the output spacing with CO and N2O at the given amounts (noise at SNR 1000).
    void simulate(const std::string& name, const std::string& spacing, const std::string& co,
                  const std::string& n2o) {
        const test::RunResult r = test::simulateSpectrum(work, inst, name, spacing, co, n2o);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    void writeFitParameters() { test::writeSimulationFit(work); }
    // The fitted values of a single run of prm on spectrum.
    std::map<std::string, test::FittedValue> single(const std::string& prm, const std::string& spectrum) {
        const auto r = run({"-in:" + prm, "-ff:" + spectrum});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return test::summaryValues(readText(work / "kesh5.out"));
    }
    // Every component value of each row is its single run's, to the digits the summary file prints.
    void expectSingleRunValues(const std::vector<ResultsRow>& rows,
                               std::map<std::string, std::map<std::string, test::FittedValue>>& singles,
                               const std::vector<std::string>& names) {
        for (const ResultsRow& row : rows) {
            ASSERT_EQ(row.status, ResultStatus::Ok) << row.file << ": " << row.message;
            for (const std::string& name : names) {
                const ResultValue* v = valueNamed(row, name);
                const test::FittedValue& s = singles[row.file][name];
                ASSERT_TRUE(v && s.found) << row.file << " " << name;
                EXPECT_NEAR(v->value, s.value, 2e-6 * std::abs(s.value) + 1e-7) << row.file << " " << name;
                ASSERT_TRUE(v->error.has_value());
                EXPECT_NEAR(*v->error, s.error, 2e-6 * std::abs(s.error) + 1e-9) << row.file << " " << name;
            }
        }
    }
    static void closeStandardInput() { ::close(0); }

    test::TempDir dir;
    fs::path inst = dir.path() / "inst";
    fs::path work = dir.path() / "work";
    bool closeInput = false;
};

// Two spectra of different point spacing (0.05 and 0.08 cm-1, so different model grids) in one list, in
// both orders: each row holds the amounts of its single run. Reusing the first row's cross sections on the
// second grid, as the batch did, gave the second row other amounts.
TEST_F(Campaign, TwoSpacingsGiveEachRowItsSingleRunAmounts) {
    simulate("fine", "0.05", "100.0", "20.0");
    simulate("coarse", "0.08", "150.0", "30.0");
    writeFitParameters();
    std::map<std::string, std::map<std::string, test::FittedValue>> singles;
    for (const char* s : {"fine.spc", "coarse.spc"}) singles[s] = single("fit.prm", s);
    EXPECT_NEAR(singles["coarse.spc"]["CO"].value, 150.0, 1.0);

    for (const char* list : {"fine.spc\ncoarse.spc\n", "coarse.spc\nfine.spc\n"}) {
        SCOPED_TRACE(list);
        writeText(work / "list.txt", list);
        const auto r = run({"-l", "-in:fit.prm", "-ff:list.txt", "-cv:two.csv", "-ow"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // Both rows computed their cross sections: each grid is its own.
        std::size_t computed = 0;
        for (std::size_t at = r.output.find("P/mb, T/K, path/m"); at != std::string::npos;
             at = r.output.find("P/mb, T/K, path/m", at + 1))
            ++computed;
        EXPECT_EQ(computed, 2u);
        const std::vector<ResultsRow> rows = tableRows(work / "two_results.csv");
        ASSERT_EQ(rows.size(), 2u);
        expectSingleRunValues(const_cast<std::vector<ResultsRow>&>(rows), singles, {"CO", "N2O", "poly1"});
    }
}

// The real laboratory-air spectrum (VERTEX 80V, 1.93 cm-1 points) and the CO2-rich test spectrum
// (1.29 cm-1 points) of the shared data, water fitted at 2010-2090 cm-1, listed in both orders and run
// with every answer on the command line and standard input closed: every row is its single run, and the
// results table carries the acquisition times of the files' data status blocks.
TEST_F(Campaign, RealOpusSpectraOfTwoSpacingsScriptedWithStandardInputClosed) {
    const char* vertex = "spectra/opus/brukeropus_atm_vertex80v.0";
    const char* scp = "spectra/opus/scp_test.0000";
    const char* water = "linelists/radis_hitran_2016_H2O_2iso_2000_2100cm.par";
    KESH_REQUIRE_SHARED_DATA(vertex);
    KESH_REQUIRE_SHARED_DATA(scp);
    KESH_REQUIRE_SHARED_DATA(water);
    fs::copy_file(test::sharedData() / vertex, work / "vertex.0");
    fs::copy_file(test::sharedData() / scp, work / "scp.0000");
    writeText(work / "h2o.prm",
              "'Lab air'\n'' ''\nh2o\n''\n'" + (test::sharedData() / water).string() +
                  "'  '%KESHENV%moldata.txt'\n''\n30\n2010.0  2090.0  10.0  0.0  0.0  0\n"
                  "1  1\n1  1010.0 mb  F   296.0 K  F   100.0 cm  0.0  0\n1  0\n"
                  "1    1.0  %  ''  ''  T  T\n3  1.0  0.0  0.0\n0.0  4.44  7  0.0  0\nT  F\n"
                  "1.2  0.0  0.0  0.0  0.0  0.0  0.0  0.0\nF  F  F  F  F  F  F  F\n"
                  "1.0  0.0  0.0\nF  F  F  3\n0.0  0.0  0.0\nF  F  F\n");
    std::map<std::string, std::map<std::string, test::FittedValue>> singles;
    for (const char* s : {"vertex.0@ab", "scp.0000@ab"}) singles[s] = single("h2o.prm", s);
    EXPECT_NEAR(singles["vertex.0@ab"]["H2O"].value, 1.05, 0.02);

    const std::map<std::string, std::string> acquired = {{"vertex.0@ab", "2019-05-03T13:34:44.641-04:00"},
                                                         {"scp.0000@ab", "2020-02-06T13:09:58.095+01:00"}};
    closeInput = true;
    for (const char* list : {"Spectra of two instruments\nvertex.0@ab\nscp.0000@ab\n",
                             "Spectra of two instruments\nscp.0000@ab\nvertex.0@ab\n"}) {
        SCOPED_TRACE(list);
        writeText(work / "list.txt", list);
        writeText(work / "real.csv", "an earlier batch\n");
        const auto r = run(
            {"-l", "-in:h2o.prm", "-ff:list.txt", "-cv:real.csv", "-ow", "-sk:1", "-cn:1,0,0,0,0", "-sc"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("? "), std::string::npos) << "a question was asked:\n" << r.output;
        EXPECT_EQ(readText(work / "real.csv").find("an earlier batch"), std::string::npos);  // -ow
        const std::vector<ResultsRow> rows = tableRows(work / "real_results.csv");
        ASSERT_EQ(rows.size(), 2u);
        for (const ResultsRow& row : rows) EXPECT_EQ(row.acquired, acquired.at(row.file)) << row.file;
        expectSingleRunValues(rows, singles, {"H2O", "shift", "poly1"});
        EXPECT_TRUE(fs::exists(work / "vertex.0_fit.txt"));  // -sc: named copies
    }
}

// Keep going past a truncated spectrum and a missing one; then a batch killed between two rows resumes
// with -rs and ends with the table of an uninterrupted batch: no row twice, no half row.
TEST_F(Campaign, KeepGoingAndResumeAfterAKill) {
    for (const char* s : {"s1", "s2", "s3"}) simulate(s, "0.05", "100.0", "20.0");
    writeFitParameters();
    std::string bytes = readText(work / "s1.spc");
    writeText(work / "cut.spc", bytes.substr(0, bytes.size() / 2));
    writeText(work / "list.txt", "s1.spc\ncut.spc\ns2.spc\ngone.spc\ns3.spc\n");

    auto r = run({"-l", "-in:fit.prm", "-ff:list.txt", "-cv:kg.csv", "-kg"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(status(), " 1020    1 of 5 spectra failed: see kg_results.csv\n");
    std::vector<ResultsRow> rows = tableRows(work / "kg_results.csv");
    ASSERT_EQ(rows.size(), 5u);
    const ResultStatus statuses[] = {ResultStatus::Ok, ResultStatus::Failed, ResultStatus::Ok,
                                     ResultStatus::Missing, ResultStatus::Ok};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(rows[k].status, statuses[k]) << rows[k].file;
    EXPECT_EQ(rows[1].message.rfind("Error reading cut.spc: ", 0), 0u) << rows[1].message;
    EXPECT_EQ(rows[3].message, "does not exist");
    for (int k : {0, 2, 4}) EXPECT_NEAR(valueNamed(rows[k], "CO")->value, 100.0, 1.0);
    // The spectrum after the failed one computed its own cross sections and fitted as the first did.
    EXPECT_EQ(valueNamed(rows[2], "CO")->value, valueNamed(rows[0], "CO")->value);
    const std::string uninterrupted = readText(work / "kg_results.csv");
    // The report beside the table: every row, a chart per fitted gas, and each fitted row linked to its
    // picture, which the batch kept without named copies.
    const std::string report = readText(work / "kg_report.html");
    EXPECT_EQ(rowsOf(report), (std::vector<std::string>{"ok", "failed", "ok", "missing", "ok"}));
    EXPECT_NE(report.find("data-parameter=\"CO\""), std::string::npos);
    EXPECT_NE(report.find("data-parameter=\"N2O\""), std::string::npos);
    EXPECT_EQ(test::pictureLinks(report),
              (std::vector<std::string>{"s1.spc_fit.svg", "s2.spc_fit.svg", "s3.spc_fit.svg"}));
    for (const std::string& link : test::pictureLinks(report)) EXPECT_TRUE(fs::exists(work / link)) << link;
    EXPECT_FALSE(fs::exists(work / "s1.spc_fit.txt"));  // no named copies but the pictures

    // The same batch killed between its second and third row: s2.spc is a named pipe that nobody writes,
    // so the run of the third row waits in its first read of the spectrum once two rows are on disk (the
    // table's two rows and the report rewritten with the second, which comes just after the table row).
    const std::string s2 = readText(work / "s2.spc");
    fs::remove(work / "s2.spc");
    ASSERT_EQ(::mkfifo((work / "s2.spc").c_str(), 0600), 0);
    const std::string killer =
        "\"$@\" & pid=$!\n"
        "while [ \"$(grep -c '' ks_results.csv 2>/dev/null)\" != 3 ] ||\n"
        "      ! grep -q '<tr class=\"spectrum failed\"' ks_report.html 2>/dev/null; do\n"
        "  kill -0 $pid 2>/dev/null || exit 3\n"
        "  sleep 0.01\n"
        "done\n"
        "kill -9 $pid; wait $pid; exit 9\n";
    r = run({"-l", "-in:fit.prm", "-ff:list.txt", "-cv:ks.csv", "-kg"}, "", {"bash", "-c", killer, "killer"});
    ASSERT_EQ(r.exitCode, 9) << "the batch was not killed between rows:\n" << r.output;
    EXPECT_EQ(tableRows(work / "ks_results.csv").size(), 2u);
    fs::remove(work / "s2.spc");
    writeText(work / "s2.spc", s2);

    EXPECT_EQ(rowsOf(readText(work / "ks_report.html")), (std::vector<std::string>{"ok", "failed"}));
    EXPECT_NE(readText(work / "ks_report.html").find("batch running"), std::string::npos);

    r = run({"-l", "-in:fit.prm", "-ff:list.txt", "-cv:ks.csv", "-kg", "-rs"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(readText(work / "ks_results.csv"), uninterrupted);
    // The report of the resumed batch holds the rows from before the kill as well.
    EXPECT_EQ(rowsOf(readText(work / "ks_report.html")), rowsOf(report));
    EXPECT_EQ(test::pictureLinks(readText(work / "ks_report.html")), test::pictureLinks(report));
    // One spectrum was fitted before the kill, two after it: each CSV row once.
    std::istringstream csv(readText(work / "ks.csv"));
    std::vector<std::string> csvRows;
    for (std::string line; std::getline(csv, line);)
        if (line.find(".spc,") != std::string::npos || line.find("does not exist") != std::string::npos)
            csvRows.push_back(line.substr(0, line.find(',')));
    EXPECT_EQ(csvRows, (std::vector<std::string>{"s1.spc", "s2.spc", "gone.spc does not exist", "s3.spc"}));
}

// ---- batches on several workers -------------------------------------------------------------------------

// A text with its time fields masked: dates, clock times, the seconds columns of the fit progress and of
// the cross-section summary lines.
std::string timesMasked(const std::string& text) {
    static const std::regex dates(
        R"(\d{4}-\d\d-\d\d[ T]\d\d:\d\d:\d\d(\.\d+)?|\d\d/\d\d/\d{4}|\d\d:\d\d(:\d\d)?)");
    static const std::regex seconds(R"((\s+\d+\.\d{3})?\s+\d+\.\d\d(\r?)$)", std::regex::multiline);
    return std::regex_replace(std::regex_replace(text, dates, "<time>"), seconds, " <sec>$2");
}

// Every file below a directory by its path there, time fields masked (temporaries show up as such), the
// sorted line files aside (a cache that carries its line file's modification time).
std::map<std::string, std::string> filesBelow(const fs::path& top) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        if (entry.is_regular_file() && entry.path().filename().string().rfind("lines_", 0) != 0)
            files[fs::relative(entry.path(), top).string()] = timesMasked(readText(entry.path()));
    return files;
}

// The first line where two texts differ, for a failure message.
std::string firstDifference(const std::string& one, const std::string& two) {
    std::istringstream a(one), b(two);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool moreA = static_cast<bool>(std::getline(a, la));
        const bool moreB = static_cast<bool>(std::getline(b, lb));
        if (!moreA && !moreB) return "no difference";
        if (!moreA || !moreB || la != lb)
            return "line " + std::to_string(line) + ":\n  " + (moreA ? la : "<end>") + "\n  " +
                   (moreB ? lb : "<end>");
    }
}

// Two sets of files hold the same names and the same masked contents.
void expectSameFiles(const std::map<std::string, std::string>& one,
                     const std::map<std::string, std::string>& two, const std::string& what) {
    for (const auto& [name, text] : one) {
        const auto it = two.find(name);
        if (it == two.end()) {
            ADD_FAILURE() << what << ": " << name << " is missing";
            continue;
        }
        EXPECT_TRUE(it->second == text)
            << what << ": " << name << " differs at " << firstDifference(text, it->second);
    }
    for (const auto& entry : two)
        EXPECT_TRUE(one.count(entry.first)) << what << ": " << entry.first << " is left over";
}

class Workers : public Campaign {
  protected:
    // Twenty simulated spectra (one run, one noise generator: each its own noise), a truncated copy, the
    // fit of them, every result file and named copies.
    void SetUp() override {
        Campaign::SetUp();
        std::string cfg = readText(inst / "kesh5.cfg");
        cfg.replace(cfg.find("1        ! fit_output"), 1, "3");
        writeText(inst / "kesh5.cfg", cfg);
        writeText(work / "sim.prm", test::editedSimulation({{test::kOneSimulation, "-20 !"},
                                                            {test::kSpacingLine, "0.05  1000.0  0"}}));
        ASSERT_EQ(run({"-in:sim.prm"}).exitCode, 0);
        for (const auto& entry : fs::directory_iterator(work))
            if (entry.path().filename().string().find("_Lay") != std::string::npos) fs::remove(entry.path());
        const std::string bytes = readText(work / "sim_3.spc");
        writeText(work / "cut.spc", bytes.substr(0, bytes.size() / 2));
        writeFitParameters();
        fs::remove_all(work / "KeshStuff");
        fs::copy(work, dir.path() / "work_input", fs::copy_options::recursive);
        fs::copy(inst, dir.path() / "inst_input", fs::copy_options::recursive);
    }
    // The batch on list with the switches given, in a fresh copy of the working and KESH5 directories:
    // its exit status, masked console output, and every file both directories hold then.
    struct Left {
        int exitCode = 0;
        std::string console;
        std::map<std::string, std::string> work, kesh5;
    };
    Left batch(const std::string& list, const std::vector<std::string>& args) {
        fresh(list);
        const auto r = run(batchArguments(args));
        return {r.exitCode, timesMasked(r.output), filesBelow(work), filesBelow(inst)};
    }
    // Fresh copies of the working and KESH5 directories, with list as the list file.
    void fresh(const std::string& list) {
        fs::remove_all(work);
        fs::remove_all(inst);
        fs::copy(dir.path() / "work_input", work, fs::copy_options::recursive);
        fs::copy(dir.path() / "inst_input", inst, fs::copy_options::recursive);
        writeText(work / "list.txt", list);
    }
    static std::vector<std::string> batchArguments(std::vector<std::string> args) {
        args.insert(args.begin(), {"-l", "-in:fit.prm", "-ff:list.txt", "-cv:batch.csv", "-sc"});
        return args;
    }
    // The batch with one worker and with two leaves the same.
    void expectSameWithTwoWorkers(const std::string& list, const std::vector<std::string>& args) {
        Left one = batch(list, args);
        std::vector<std::string> two = args;
        two.push_back("-np:2");
        Left other = batch(list, two);
        EXPECT_EQ(other.exitCode, one.exitCode);
        EXPECT_TRUE(other.console == one.console)
            << "console differs at " << firstDifference(one.console, other.console);
        expectSameFiles(one.work, other.work, "working directory");
        expectSameFiles(one.kesh5, other.kesh5, "KESH5");
        last = std::move(one);
    }
    Left last;
};

// Twenty spectra fitted with one worker and with two: the same CSV rows, results table, Last_ files
// (also those in KESH5), named copies, housekeeping and cross-section files, status and console. The
// pressures of the list make every row compute its cross sections, one of them at its own pressure (the
// others share theirs, on a grid four times as fine), so that row ends after the row behind it.
TEST_F(Workers, TwentySpectraOnOneAndTwoWorkersLeaveTheSame) {
    std::string list;
    for (int k = 1; k <= 20; ++k)
        list += "sim_" + std::to_string(k) + ".spc" + (k == 19 ? ", 100" : "") + "\n";
    expectSameWithTwoWorkers(list, {"-cn:1,0,2,0,0"});
    EXPECT_EQ(last.exitCode, 0) << last.console;
    ASSERT_EQ(tableRows(work / "batch_results.csv").size(), 20u);
    EXPECT_TRUE(last.work.count("Last_fit.txt") && last.work.count("sim_20.spc_fit.txt"));
    EXPECT_NE(last.work.at("Last_Result.txt").find("sim_20.spc"), std::string::npos);
}

// A missing and a failing spectrum: with -kg every row, without it the rows before the failing one, and
// the stop, as with one worker.
TEST_F(Workers, MissingAndFailingSpectraAsWithOneWorker) {
    const std::string list = "sim_1.spc\nsim_2.spc\ngone.spc\nsim_4.spc\ncut.spc\nsim_5.spc\nsim_6.spc\n";
    expectSameWithTwoWorkers(list, {"-kg"});
    EXPECT_EQ(last.exitCode, 1);
    EXPECT_EQ(last.kesh5.at("KeshReturnStatus.txt"),
              " 1020    1 of 7 spectra failed: see batch_results.csv\n");
    expectSameWithTwoWorkers(list, {});
    EXPECT_EQ(last.exitCode, 1);
    EXPECT_EQ(last.kesh5.at("KeshReturnStatus.txt").rfind("   -1    Error reading cut.spc", 0), 0u);
}

// Three slices of a list run at the same time in one working directory (each on two workers), and their
// merge gives the CSV file and results table of the batch on one machine, a missing and a failing spectrum
// included. The slice with the failing spectrum ends with code 1020, the merge as the whole batch does.
TEST_F(Workers, SlicesAtOnceInOneDirectoryMergeIntoTheOneMachineBatch) {
    const std::string list =
        "sim_1.spc\ngone.spc\nsim_2.spc\ncut.spc\nsim_3.spc\nsim_4.spc\nsim_5.spc\nsim_6.spc\n";
    const Left one = batch(list, {"-kg"});
    ASSERT_EQ(one.exitCode, 1) << one.console;
    const std::string csv = one.work.at("batch.csv"), table = one.work.at("batch_results.csv");

    fresh(list);
    std::vector<std::unique_ptr<test::KeshProcess>> slices;
    for (int k = 1; k <= 3; ++k)
        slices.push_back(std::make_unique<test::KeshProcess>(
            work,
            batchArguments({"-kg", "-np:2", "-sl:" + std::to_string(k) + "/3",
                            "-sf:" + (inst / ("status_" + std::to_string(k) + ".txt")).string()}),
            std::map<std::string, std::string>{{"KESH5", inst.string()}}));
    for (int k = 1; k <= 3; ++k) {
        const auto r = slices[k - 1]->wait();
        EXPECT_EQ(r.exitCode, k == 2 ? 1 : 0) << "slice " << k << ":\n" << r.output;
    }
    EXPECT_EQ(readText(inst / "status_2.txt"),
              " 1020    1 of 3 spectra failed: see batch_slice2of3_results.csv\n");
    EXPECT_EQ(tableRows(work / "batch_slice3of3_results.csv").front().position, 6);

    const auto merged = run(batchArguments({"-kg", "-mg:3"}));
    EXPECT_EQ(merged.exitCode, 1) << merged.output;
    EXPECT_EQ(status(), " 1020    1 of 8 spectra failed: see batch_results.csv\n");
    EXPECT_EQ(timesMasked(readText(work / "batch.csv")), csv);
    EXPECT_EQ(readText(work / "batch_results.csv"), table);
    // The report of the whole batch beside them, as one machine writes it; each slice has its own.
    EXPECT_EQ(timesMasked(readText(work / "batch_report.html")), one.work.at("batch_report.html"));
    EXPECT_TRUE(fs::exists(work / "batch_slice2of3_report.html"));

    // A merge whose slices have not all run to their end is refused and writes nothing.
    fs::remove(work / "batch.csv");
    fs::remove(work / "batch_results.csv");
    writeText(work / "batch_slice3of3_results.csv", readText(work / "batch_slice2of3_results.csv"));
    EXPECT_EQ(run(batchArguments({"-mg:3"})).exitCode, 1);
    EXPECT_EQ(status().rfind(" 1017    Cannot merge slice 3 of 3: batch_slice3of3_results.csv has ", 0), 0u)
        << status();
    EXPECT_FALSE(fs::exists(work / "batch.csv"));
    EXPECT_FALSE(fs::exists(work / "batch_results.csv"));
}

// "Spectrum k of N" with the elapsed and remaining time before each spectrum, on a terminal only: script(1)
// gives the program one; a pipe gets none of it.
TEST_F(Campaign, ProgressOnATerminalOnly) {
    simulate("s1", "0.05", "100.0", "20.0");
    writeFitParameters();
    writeText(work / "list.txt", "s1.spc\ngone.spc\ns1.spc\n");
    const std::vector<std::string> args = {"-l", "-in:fit.prm", "-ff:list.txt", "-cv:p.csv"};
    auto r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("Spectrum 1 of 3"), std::string::npos);

    r = run(args, "", {"bash", "-c", "script -qec \"$(printf '%q ' \"$@\")\" /dev/null", "terminal"});
    if (r.exitCode == 127 || r.output.find("script: ") != std::string::npos)
        GTEST_SKIP() << "script (util-linux) cannot give the program a terminal here: "
                     << r.output.substr(0, 200);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Spectrum 1 of 3, elapsed 0:00:0"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Spectrum 2 of 3"), std::string::npos);  // missing: nothing to run
    const std::size_t third = r.output.find("Spectrum 3 of 3, elapsed 0:00:0");
    ASSERT_NE(third, std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" left", third), std::string::npos);
}

}  // namespace
}  // namespace kesh
