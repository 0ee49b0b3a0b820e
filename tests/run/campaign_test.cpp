// Unattended batches on the real program: a list that mixes point spacings gives every row the amounts of
// its own single run, a batch runs from switches alone with standard input closed, a failing spectrum
// does not end a -kg batch, a killed batch resumes with -rs, and no stop leaves an earlier success in the
// status file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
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
    // so the run of the third row waits in its first read of the spectrum once two rows are on disk.
    const std::string s2 = readText(work / "s2.spc");
    fs::remove(work / "s2.spc");
    ASSERT_EQ(::mkfifo((work / "s2.spc").c_str(), 0600), 0);
    const std::string killer =
        "\"$@\" & pid=$!\n"
        "while [ \"$(grep -c '' ks_results.csv 2>/dev/null)\" != 3 ]; do\n"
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
