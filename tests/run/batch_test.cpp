// The batch modes with an injected single run: which runs start, with which overrides, subfiles and
// cross-section flag, and what lands in the batch CSV file.
#include "run/batch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test_util.h"
#include "spectra/spc_file.h"
#include "support/files.h"
#include "support/report.h"
#include "support/results_table.h"
#include "support/stop.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

using test::readText;
using test::writeText;

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// What one run was given.
struct Call {
    ParameterOverrides overrides;
    int currentSubfile;
    int fileRunCount;
    int batchRunCount;
    bool recompute;
    bool saveNamedCopies;
};

class Batch : public ::testing::Test {
  protected:
    void SetUp() override {
        previous = fs::current_path();
        fs::current_path(dir.path());  // the batch works in the current directory, as after start-up
        reporter.setStatusFile(dir.file("status.txt"));
        settings.parameterFile = "run.prm";
    }
    void TearDown() override { fs::current_path(previous); }

    // A stand-in for the single run: records what it was given and writes one CSV row.
    SingleRun recorder() {
        return [this](const ParameterOverrides& o, BatchState& b, Reporter&, SingleRunState&) {
            calls.push_back({o, b.currentSubfile, b.fileRunCount, b.batchRunCount, b.recomputeCrossSections,
                             b.saveNamedCopies});
            b.csv << o.spectrumFile << " #" << b.currentSubfile << "," << o.backgroundFile << ","
                  << o.layer1Pressure << "\n";
            return o.spectrumFile;
        };
    }
    // A stand-in that fits: it hands the batch a CSV header block, a CSV row, its part of the
    // results-table row (CO from the pressure override) and its picture ("<spectrum>_fit.svg" in the
    // working directory), and fails for spectra named in failing. Before it runs it notes the batch
    // report as it is then (for a spectrum in rowsBeforeRun once the report's own thread has written the
    // rows committed before it, as it does within moments).
    SingleRun fitter() {
        return [this](const ParameterOverrides& o, BatchState& b, Reporter& r, SingleRunState&) {
            calls.push_back({o, b.currentSubfile, b.fileRunCount, b.batchRunCount, b.recomputeCrossSections,
                             b.saveNamedCopies});
            const auto before = rowsBeforeRun.find(o.spectrumFile);
            for (int wait = 0; before != rowsBeforeRun.end() && wait < 1000; ++wait) {
                const std::string page = readText(dir.path() / reportName);
                if (page.find("</html>") != std::string::npos &&
                    count(page, "<tr class=\"spectrum ") >= before->second)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            reportsSeen.push_back(readText(dir.path() / reportName));
            for (const std::string& bad : failing)
                if (o.spectrumFile == bad) r.fail("Error reading " + bad + ": truncated", -1);
            b.row.fitted = true;
            b.row.csvHeader = "header block\n";
            b.row.csvRow = o.spectrumFile + " #" + std::to_string(b.currentSubfile) + "\n";
            b.row.results.fitted = true;
            b.row.results.iterations = 3;
            b.row.results.values = {{"CO", "ppm", 100.0f + o.layer1Pressure, 0.5f}};
            b.row.results.components = 1;
            b.row.pictures = {(fs::current_path() / (o.spectrumFile + "_fit.svg")).string()};
            return o.spectrumFile;
        };
    }
    // The list batch with the fitting stand-in and the batch switches of settings.batch.
    void fitList(const std::string& lines, const std::string& answers = "") {
        writeText(dir.path() / "list.txt", lines);
        settings.listMode = true;
        settings.spectrumFile = "list.txt";
        input.clear();
        input.str(answers);
        runListBatch(settings, reporter, fitter());
    }
    std::string table(const char* name = "out_results.csv") const { return readText(dir.path() / name); }
    // The results table's rows as "position file subfile status message CO".
    std::vector<std::string> tableRows(const char* name = "out_results.csv") const {
        ResultsTable t;
        std::string error;
        EXPECT_TRUE(parseResultsTable(table(name), t, error)) << error;
        std::vector<std::string> rows;
        for (const ResultsRow& r : t.rows)
            rows.push_back(std::to_string(r.position) + " " + r.file + " " + std::to_string(r.subfile) + " " +
                           std::string(resultStatusWord(r.status)) +
                           (r.message.empty() ? "" : " " + r.message) +
                           (r.values.empty() ? "" : " " + std::to_string(int(r.values[0].value))));
        return rows;
    }
    std::vector<std::string> runSpectra() const {
        std::vector<std::string> names;
        for (const Call& c : calls) names.push_back(c.overrides.spectrumFile);
        return names;
    }

    std::string list(const std::string& lines, const std::string& answers) {
        writeText(dir.path() / "list.txt", lines);
        settings.listMode = true;
        settings.spectrumFile = "list.txt";
        fs::remove(dir.path() / "out.csv");  // no overwrite question
        input.clear();
        input.str(answers);
        return runListBatch(settings, reporter, recorder());
    }
    void spectra(std::initializer_list<const char*> names) {
        for (const char* n : names) writeText(dir.path() / n, "spectrum");
    }
    std::vector<bool> recomputeFlags() const {
        std::vector<bool> flags;
        for (const Call& c : calls) flags.push_back(c.recompute);
        return flags;
    }
    std::vector<int> subfiles() const {
        std::vector<int> s;
        for (const Call& c : calls) s.push_back(c.currentSubfile);
        return s;
    }
    std::string status() const { return readText(dir.path() / "status.txt"); }

    test::TempDir dir;
    fs::path previous;
    std::ostringstream console;
    std::istringstream input;
    Reporter reporter{console, input};
    RunSettings settings;
    std::vector<Call> calls;
    std::vector<std::string> failing;  // spectra the fitting stand-in fails on
    std::string reportName = "out_report.html";
    std::vector<std::string> reportsSeen;  // the report before each run of the fitting stand-in
    std::map<std::string, std::size_t> rowsBeforeRun;  // rows committed before a spectrum's run
};

// An SPC file of n one-point-per-wavenumber subfiles.
void writeMultifile(const std::string& name, int n) {
    std::ostringstream quiet;
    Reporter r(quiet);
    SpcHeader h;
    initSpcHeader(h);
    h.fnpts = 3;
    h.ffirst = 2000.0;
    h.flast = 2002.0;
    writeSpcFile(name, h, {1.0f, 0.9f, 1.0f}, "", r);
    for (int i = 2; i <= n; ++i) appendSpcSubfile(name, h, {1.0f, 0.8f, 1.0f}, "", r);
}

TEST_F(Batch, SelectorsAndTheDefaultExtensionDoNotHideAFile) {
    spectra({"a.spc", "b.spc"});
    list("a#1\nb.spc#2-\nmissing#1\n", "out.csv\n0\n\nn\n");
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_NE(readText(dir.path() / "out.csv").find("missing#1 does not exist"), std::string::npos);
}

TEST_F(Batch, ListOfFiveSpectraGivesFiveRows) {
    spectra({"a.spc", "b.spc", "c.spc", "d.spc", "bg1.spc"});
    const std::string last = list(
        "! skipped header line\n"
        "a.spc\n"
        "b.spc, bg1.spc, 900   ! comment\n"
        "\n"
        "c.spc,bg2.spc,950\n"
        "missing.spc\n"
        "d.spc\n",
        "out.csv\n1\n1 2 3 0 0\nn\n");
    EXPECT_EQ(console.str(),
              "Batch output filename? [Def: kesh5.csv]: "
              "Number of lines to skip at start of list file: "
              "Column numbers for filename, bgndname, pressure, temperature, pathlength: "
              " Units will be taken from the prm file\n"
              "Save fit spectra? [Def: n]: "
              " End of file list\n");
    EXPECT_EQ(readText(dir.path() / "out.csv"),
              "a.spc #0,,0\n"
              "b.spc #0,bg1.spc,900\n"
              "c.spc #0,bg2.spc,950\n"
              "missing.spc does not exist\n"
              "d.spc #0,bg2.spc,0\n"  // the background stays in force
              "\n");
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[3].overrides.layer1Temperature, -273.0f);
    EXPECT_EQ(calls[3].overrides.layer1Path, 0.0f);
    EXPECT_EQ(calls[3].batchRunCount, 4);
    EXPECT_EQ(settings.backgroundFile, "");  // the batch keeps the list's background to itself
    EXPECT_EQ(last, "d.spc");
}

TEST_F(Batch, CrossSectionsAreReusedOnlyWhenTheLayerDoesNotChange) {
    struct Case {
        const char* columns;
        const char* lines;
        std::vector<bool> recompute;
    } cases[] = {
        {"1 0 0 0 0", "a.spc\nb.spc\nc.spc\n", {true, false, false}},
        {"1 2 0 0 0", "a.spc,x\nb.spc,y\nc.spc,z\n", {true, false, false}},  // the background is no layer
        {"1 0 2 0 0", "a.spc,5\nb.spc,5\nc.spc,6\n", {true, true, true}},
        {"1 0 0 2 0", "a.spc,5\nb.spc,5\nc.spc,6\n", {true, true, true}},
        {"1 0 0 0 2", "a.spc,5\nb.spc,5\nc.spc,6\n", {true, true, true}},  // path: optical depth per unit
    };
    spectra({"a.spc", "b.spc", "c.spc"});
    for (const Case& c : cases) {
        calls.clear();
        list(c.lines, std::string("out.csv\n0\n") + c.columns + "\n");
        EXPECT_EQ(recomputeFlags(), c.recompute) << c.columns;
    }
}

TEST_F(Batch, MissingFirstSpectrumIsNotCountedAsARun) {
    spectra({"b.spc", "c.spc"});
    list("gone.spc\nb.spc\nc.spc\n", "out.csv\n0\n1 0 0 0 0\n");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].batchRunCount, 1);  // the CSV header block goes before this row
    EXPECT_TRUE(calls[0].recompute);       // nothing computed the cross sections before
    EXPECT_FALSE(calls[1].recompute);
}

TEST_F(Batch, EndOfAnywhereInALineEndsTheList) {
    spectra({"a.spc", "b.spc", "c.spc"});
    list("a.spc\nb.spc\nrun 2: End of series\nc.spc\n", "out.csv\n0\n1 0 0 0 0\n");
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_NE(console.str().find(" run 2: End of series list\n"), std::string::npos) << console.str();
}

TEST_F(Batch, EndOfInputAnswersEveryQuestionWithItsDefault) {
    spectra({"a.spc"});
    list("a.spc\n", "");
    EXPECT_EQ(readText(dir.path() / "kesh5.csv"), "a.spc #0,,0\n\n");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].saveNamedCopies);
}

TEST_F(Batch, SaveFitSpectraAnswers) {
    const std::pair<const char*, bool> cases[] = {{"y", true}, {" Y ", true}, {"yes", false}, {"", false}};
    spectra({"a.spc"});
    for (const auto& [answer, save] : cases) {
        calls.clear();
        list("a.spc\n", std::string("out.csv\n0\n1 0 0 0 0\n") + answer + "\n");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].saveNamedCopies, save) << "'" << answer << "'";
    }
}

TEST_F(Batch, ExistingCsvIsOverwrittenOnlyOnO) {
    const std::pair<const char*, bool> cases[] = {{"o", true}, {"O", true},  {"a", false},
                                                  {"", false}, {"x", false}, {"overwrite", false}};
    for (const auto& [answer, overwrite] : cases) {
        writeText(dir.path() / "out.csv", "old row\n");
        console.str("");
        input.clear();
        input.str(std::string(answer) + "\n");
        BatchDriver driver(settings, reporter, recorder());
        driver.openBatchCsv("out.csv  ");
        driver.state().csv << "new row\n";
        driver.state().csv.close();
        EXPECT_EQ(console.str(), "out.csv exists - append (a) or overwrite (o)? ");
        EXPECT_EQ(readText(dir.path() / "out.csv"), overwrite ? "new row\n" : "old row\nnew row\n")
            << "'" << answer << "'";
    }
    // A new file is created without a question.
    console.str("");
    BatchDriver driver(settings, reporter, recorder());
    driver.openBatchCsv("new.csv");
    EXPECT_TRUE(driver.state().csv.is_open());
    EXPECT_EQ(console.str(), "");
}

TEST_F(Batch, MultiSubfileRunsTheSelectedSubfiles) {
    writeMultifile("five.spc", 5);
    struct Case {
        const char* name;
        std::vector<int> subfiles;
    } cases[] = {
        {"five.spc", {1, 2, 3, 4, 5}}, {"five#2-3", {2, 3}}, {"five.spc#4-", {4, 5}}, {"five#3-2", {}}};
    for (const Case& c : cases) {
        calls.clear();
        settings.multiMode = true;
        settings.spectrumFile = c.name;
        settings.backgroundFile = "bg.spc";
        settings.layer1Pressure = 800.0f;
        input.clear();
        input.str("n\n");
        BatchDriver driver(settings, reporter, recorder());
        driver.runMultiSubfile(settings.spectrumFile, settings.layer1Pressure, settings.layer1Temperature,
                               settings.layer1Path);
        EXPECT_EQ(subfiles(), c.subfiles) << c.name;
        for (std::size_t k = 0; k < calls.size(); ++k) {
            EXPECT_EQ(calls[k].overrides.spectrumFile, "five.spc");
            EXPECT_EQ(calls[k].overrides.backgroundFile, "bg.spc");
            EXPECT_EQ(calls[k].overrides.layer1Pressure, 800.0f);
            EXPECT_EQ(calls[k].fileRunCount, static_cast<int>(k) + 1);
            EXPECT_EQ(calls[k].batchRunCount, static_cast<int>(k) + 1);
            EXPECT_EQ(calls[k].recompute, k == 0);
        }
        EXPECT_TRUE(driver.state().recomputeCrossSections);
        EXPECT_FALSE(driver.state().csv.is_open());
    }
    EXPECT_NE(
        readText(dir.path() / "multikesh5.csv").find("five.spc #2,bg.spc,800\nfive.spc #3,bg.spc,800\n"),
        std::string::npos);
}

TEST_F(Batch, MultiSubfileTakesTheSpectrumFromTheParameterFile) {
    writeMultifile("five.spc", 5);
    writeText(dir.path() / "run.prm", "! comment\nTitle line\n  five.spc#4-5   bg.spc\nmore\n");
    input.str("y\n");
    runMultiBatch(settings, reporter, recorder());
    EXPECT_EQ(subfiles(), (std::vector<int>{4, 5}));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].saveNamedCopies);
    EXPECT_EQ(console.str(), "Save fit spectra? ");
}

TEST_F(Batch, CombinedModeRunsTheSubfilesOfEveryListedFile) {
    writeMultifile("five.spc", 5);
    writeMultifile("three.spc", 3);
    settings.multiMode = true;
    list("five#2-3\nthree.spc, 900\n", "out.csv\n0\n1 0 2 0 0\n");
    EXPECT_EQ(subfiles(), (std::vector<int>{2, 3, 1, 2, 3}));
    std::vector<int> fileRuns, batchRuns;
    for (const Call& c : calls) {
        fileRuns.push_back(c.fileRunCount);
        batchRuns.push_back(c.batchRunCount);
    }
    EXPECT_EQ(fileRuns, (std::vector<int>{1, 2, 1, 2, 3}));
    EXPECT_EQ(batchRuns, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(recomputeFlags(), (std::vector<bool>{true, false, true, false, false}));
    EXPECT_EQ(calls[2].overrides.layer1Pressure, 900.0f);
    // One CSV file collects every row, closed once at the end.
    EXPECT_EQ(readText(dir.path() / "out.csv"),
              "five.spc #2,,0\nfive.spc #3,,0\nthree.spc #1,,900\n"
              "three.spc #2,,900\nthree.spc #3,,900\n\n");
}

TEST(ListLine, Splitting) {
    std::ostringstream console;
    Reporter reporter(console);
    struct Case {
        const char* line;
        ListColumns columns;
        const char* spectrum;
        const char* background;  // nullptr: no background column
        float pressure, temperature, path;
    } cases[] = {
        {"s.spc, bg.spc, 800, , 10", {1, 2, 3, 0, 5}, "s.spc", "bg.spc", 800.0f, -273.0f, 10.0f},
        {"a,b.spc", {1, 0, 0, 0, 0}, "a,b.spc", nullptr, 0.0f, -273.0f, 0.0f},  // used whole
        {"800,s.spc", {2, 0, 1, 0, 0}, "s.spc", nullptr, 800.0f, -273.0f, 0.0f},
        {"s.spc,,25", {1, 2, 0, 3, 0}, "s.spc", "", 0.0f, 25.0f, 0.0f},
        {"s.spc", {1, 0, 3, 0, 0}, "s.spc", nullptr, 0.0f, -273.0f, 0.0f},      // no comma: a bare name
        {"s.spc,700", {1, 0, 4, 0, 0}, "s.spc", nullptr, 0.0f, -273.0f, 0.0f},  // beyond the last field
    };
    for (const Case& c : cases) {
        ListEntry e = parseListLine(c.line, c.columns, "list.txt", reporter);
        EXPECT_EQ(e.spectrum, c.spectrum) << c.line;
        EXPECT_EQ(e.hasBackground, c.background != nullptr) << c.line;
        if (c.background) {
            EXPECT_EQ(e.background, c.background) << c.line;
        }
        EXPECT_EQ(e.pressure, c.pressure) << c.line;
        EXPECT_EQ(e.temperature, c.temperature) << c.line;
        EXPECT_EQ(e.path, c.path) << c.line;
    }
}

TEST(ListLine, Stops) {
    test::TempDir dir;
    std::ostringstream console;
    Reporter reporter(console);
    reporter.setStatusFile(dir.file("status.txt"));
    try {
        parseListLine("s.spc", {2, 0, 0, 0, 0}, "list.txt", reporter);
        FAIL() << "no stop";
    } catch (const Stop& stop) {
        EXPECT_FALSE(stop.normal());
        EXPECT_EQ(console.str(), "Filename must be in column 1 of list file\n");
    }
    try {
        parseListLine("s.spc, 8OO", {1, 0, 2, 0, 0}, "list.txt", reporter);
        FAIL() << "no stop";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.statusCode(), code::Conversion);
        EXPECT_EQ(readText(dir.path() / "status.txt"),
                  " 5010    Cannot read a number from '8OO' in list.txt\n");
    }
}

TEST_F(Batch, ValuesThatCannotBeTakenWhole) {
    spectra({"a.spc"});
    // A list line longer than the line buffer would lose its end.
    EXPECT_THROW(list("a.spc" + std::string(1100, ' ') + "tail\n", "out.csv\n0\n\nn\n"), Stop);
    EXPECT_EQ(status(), " 1005    Line longer than 1024 characters in list file list.txt\n");
    // A column value that is no finite number.
    EXPECT_THROW(list("a.spc, nan\n", "out.csv\n0\n1 0 2\nn\n"), Stop);
    EXPECT_EQ(status(), " 1006    Value out of range in list.txt: nan\n");
    EXPECT_TRUE(calls.empty());
}

TEST_F(Batch, MissingFilesStop) {
    settings.spectrumFile = "nolist.txt";
    EXPECT_THROW(runListBatch(settings, reporter, recorder()), Stop);
    EXPECT_EQ(status(), "    2    problem opening list file nolist.txt\n");

    settings.spectrumFile = "";
    EXPECT_THROW(runMultiBatch(settings, reporter, recorder()), Stop);
    EXPECT_EQ(status(), "    2    problem opening file run.prm\n");
    EXPECT_TRUE(calls.empty());

    BatchDriver driver(settings, reporter, recorder());
    EXPECT_THROW(driver.openBatchCsv("nodir/out.csv"), Stop);
    EXPECT_EQ(status(), "    2    problem opening nodir/out.csv\n");
}

// ---- answers on the command line ---------------------------------------------------------------------

// With -cv the batch asks nothing (an empty input answers no question), and the other switches answer
// theirs; without -cv each switch takes only its own question away.
TEST_F(Batch, SwitchesAnswerTheDialogue) {
    spectra({"a.spc", "b.spc"});
    const std::string listText = "header line\na.spc, 900\nb.spc, 950\n";
    settings.batch.csvGiven = true;
    settings.batch.csvFile = "out.csv";
    settings.batch.skipLines = 1;
    settings.batch.columns = std::array<int, 5>{1, 0, 2, 0, 0};
    settings.batch.saveFitSpectra = true;
    fitList(listText);
    EXPECT_EQ(console.str(), " Units will be taken from the prm file\n End of file list\n");
    EXPECT_EQ(runSpectra(), (std::vector<std::string>{"a.spc", "b.spc"}));
    EXPECT_EQ(calls[1].overrides.layer1Pressure, 950.0f);
    EXPECT_TRUE(calls[0].saveNamedCopies);
    EXPECT_EQ(readText(dir.path() / "out.csv"), "header block\na.spc #0\nb.spc #0\n\n");

    // -cv alone: every other answer takes the dialogue's default (skip 0, columns 1 0 0 0 0, no copies),
    // and an existing CSV file is appended to.
    calls.clear();
    console.str("");
    settings.batch = BatchSwitches{};
    settings.batch.csvGiven = true;  // -cv without a name: kesh5.csv
    writeText(dir.path() / "kesh5.csv", "earlier\n");
    fitList("a.spc\n");
    EXPECT_EQ(console.str(), " Units will be taken from the prm file\n End of file list\n");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].saveNamedCopies);
    EXPECT_EQ(readText(dir.path() / "kesh5.csv"), "earlier\nheader block\na.spc #0\n\n");
    EXPECT_TRUE(fs::exists(dir.path() / "kesh5_results.csv"));

    // Without -cv a switch answers only its question: here the skip count and the overwrite question.
    calls.clear();
    console.str("");
    settings.batch = BatchSwitches{};
    settings.batch.skipLines = 1;
    settings.batch.overwrite = true;
    writeText(dir.path() / "out.csv", "earlier\n");
    fitList(listText, "out.csv\n1 0 2\ny\n");
    EXPECT_EQ(console.str(),
              "Batch output filename? [Def: kesh5.csv]: "
              "Column numbers for filename, bgndname, pressure, temperature, pathlength: "
              " Units will be taken from the prm file\n"
              "Save fit spectra? [Def: n]: "
              " End of file list\n");
    EXPECT_EQ(readText(dir.path() / "out.csv"), "header block\na.spc #0\nb.spc #0\n\n");
    EXPECT_TRUE(calls[0].saveNamedCopies);
}

TEST_F(Batch, MultiSubfileBatchTakesItsCsvNameFromTheSwitch) {
    writeMultifile("five.spc", 5);
    settings.multiMode = true;
    settings.spectrumFile = "five#2-4";
    settings.batch.csvGiven = true;
    settings.batch.csvFile = "subs.csv";
    runMultiBatch(settings, reporter, fitter());
    EXPECT_EQ(console.str(), "");  // no question
    EXPECT_EQ(subfiles(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(readText(dir.path() / "subs.csv"), "header block\nfive.spc #2\nfive.spc #3\nfive.spc #4\n\n");
    EXPECT_EQ(
        tableRows("subs_results.csv"),
        (std::vector<std::string>{"1 five.spc 2 ok 100", "2 five.spc 3 ok 100", "3 five.spc 4 ok 100"}));
    EXPECT_FALSE(fs::exists(dir.path() / "multikesh5.csv"));
}

// ---- the results table ----------------------------------------------------------------------------------

// One row per listed spectrum in list order, the missing ones included; the CSV header block goes before
// the first row that has one, whatever came before it.
TEST_F(Batch, ResultsTableHasARowPerSpectrumInListOrder) {
    spectra({"a.spc", "b.spc"});
    fitList("gone.spc\na.spc, 5\ngone2#3, 7\nb.spc#2, 9\n", "out.csv\n0\n1 0 2 0 0\nn\n");
    EXPECT_EQ(tableRows(),
              (std::vector<std::string>{"1 gone.spc 1 missing does not exist", "2 a.spc 1 ok 105",
                                        "3 gone2#3 3 missing does not exist", "4 b.spc#2 2 ok 109"}));
    EXPECT_EQ(readText(dir.path() / "out.csv"),
              "gone.spc does not exist\nheader block\na.spc #0\ngone2#3 does not exist\nb.spc#2 #0\n\n");
}

// ---- keep going -------------------------------------------------------------------------------------------

TEST_F(Batch, KeepGoingGivesAFailedRowAndEndsWithCode1020) {
    spectra({"a.spc", "bad.spc", "c.spc"});
    failing = {"bad.spc"};
    settings.batch.csvGiven = true;
    settings.batch.csvFile = "out.csv";
    settings.batch.keepGoing = true;
    try {
        fitList("a.spc\nbad.spc\nmissing.spc\nc.spc\n");
        FAIL() << "the batch ended as a success";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.statusCode(), code::BatchFailures);
    }
    EXPECT_EQ(runSpectra(), (std::vector<std::string>{"a.spc", "bad.spc", "c.spc"}));
    EXPECT_EQ(tableRows(), (std::vector<std::string>{
                               "1 a.spc 1 ok 100", "2 bad.spc 1 failed Error reading bad.spc: truncated",
                               "3 missing.spc 1 missing does not exist", "4 c.spc 1 ok 100"}));
    EXPECT_EQ(readText(dir.path() / "out.csv"),
              "header block\na.spc #0\nmissing.spc does not exist\nc.spc #0\n\n");  // closed whole
    EXPECT_EQ(status(), " 1020    1 of 4 spectra failed: see out_results.csv\n");

    // Without -kg the failure stops the batch at its row, as it always did.
    calls.clear();
    settings.batch.keepGoing = false;
    try {
        fitList("a.spc\nbad.spc\nc.spc\n");
        FAIL() << "no stop";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.statusCode(), -1);
    }
    EXPECT_EQ(runSpectra(), (std::vector<std::string>{"a.spc", "bad.spc"}));
    EXPECT_EQ(status(), "   -1    Error reading bad.spc: truncated\n");
}

TEST_F(Batch, KeepGoingInCombinedModeGivesRowsForFilesThatCannotBeRun) {
    writeMultifile("two.spc", 2);
    writeText(dir.path() / "junk.spc", "not a spectrum at all");
    settings.multiMode = true;
    settings.batch.csvGiven = true;
    settings.batch.csvFile = "out.csv";
    settings.batch.keepGoing = true;
    EXPECT_THROW(fitList("two.spc\njunk.spc\nnone#2\ntwo#2\n"), Stop);
    EXPECT_EQ(tableRows(),
              (std::vector<std::string>{"1 two.spc 1 ok 100", "2 two.spc 2 ok 100",
                                        "3 junk.spc 1 failed Unrecognised spectrum file type: junk.spc",
                                        "4 none.spc 2 missing does not exist", "5 two.spc 2 ok 100"}));
}

// ---- resume -----------------------------------------------------------------------------------------------

// A batch stopped between rows goes on with -rs after its last complete row: nothing run twice, no row
// twice in the table or the CSV file, a row cut short by the stop dropped and run again.
TEST_F(Batch, ResumeGoesOnAfterTheLastCompleteRow) {
    spectra({"a.spc", "b.spc", "c.spc", "d.spc"});
    const std::string listText = "a.spc\nb.spc\nmissing.spc\nc.spc\nd.spc\n";
    settings.batch.csvGiven = true;
    settings.batch.csvFile = "out.csv";
    failing = {"c.spc"};  // the stop in the middle of the batch
    EXPECT_THROW(fitList(listText), Stop);
    EXPECT_EQ(tableRows(), (std::vector<std::string>{"1 a.spc 1 ok 100", "2 b.spc 1 ok 100",
                                                     "3 missing.spc 1 missing does not exist"}));
    // As if the kill came while the third row was being written.
    writeText(dir.path() / "out_results.csv", table() + "4,,c.spc,1,ok,,0.001");

    calls.clear();
    failing.clear();
    settings.batch.resume = true;
    fitList(listText);
    EXPECT_EQ(runSpectra(), (std::vector<std::string>{"c.spc", "d.spc"}));
    EXPECT_EQ(tableRows(), (std::vector<std::string>{"1 a.spc 1 ok 100", "2 b.spc 1 ok 100",
                                                     "3 missing.spc 1 missing does not exist",
                                                     "4 c.spc 1 ok 100", "5 d.spc 1 ok 100"}));
    // The CSV file was appended to: one header block, each row once.
    EXPECT_EQ(readText(dir.path() / "out.csv"),
              "header block\na.spc #0\nb.spc #0\nmissing.spc does not exist\nc.spc #0\nd.spc #0\n\n");

    // A table of another list is not resumed.
    calls.clear();
    writeText(dir.path() / "out_results.csv", table().substr(0, table().find("\n4,") + 1));
    EXPECT_THROW(fitList("a.spc\nd.spc\nmissing.spc\nc.spc\n"), Stop);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(status(),
              " 1016    Cannot resume from out_results.csv: its row 2 is b.spc subfile 1, the batch's is "
              "d.spc subfile 1\n");
    // Nor one that holds more rows than the list.
    EXPECT_THROW(fitList("a.spc\n"), Stop);
    EXPECT_EQ(status(), " 1016    Cannot resume from out_results.csv: it holds 3 rows, the batch 1\n");
}

TEST(BatchProgress, LineAndRemainingTime) {
    EXPECT_EQ(batchProgressLine("Spectrum 1 of 20", 0.2, 0.0, 20.0), "Spectrum 1 of 20, elapsed 0:00:00");
    EXPECT_EQ(batchProgressLine("Spectrum 3 of 20", 64.0, 2.0, 20.0),
              "Spectrum 3 of 20, elapsed 0:01:04, about 0:09:36 left");
    EXPECT_EQ(batchProgressLine("Spectrum 5: file 2 of 4, subfile 2 of 3", 4000.0, 4.0 / 3.0, 4.0),
              "Spectrum 5: file 2 of 4, subfile 2 of 3, elapsed 1:06:40, about 2:13:20 left");
}

TEST(ListLine, ListedSubfile) {
    const std::pair<const char*, int> cases[] = {{"a.spc", 1},     {"a#3", 3}, {"a.spc#12-14", 12},
                                                 {"scan.0@ab", 1}, {"a#", 1},  {"a#0", 1}};
    for (const auto& [name, subfile] : cases) EXPECT_EQ(listedSubfile(name), subfile) << name;
}

// The dialogue scripted through standard input, on the real program: spectra that are not there still
// give their rows, the existing CSV file is appended to, and the batch ends normally.
TEST(BatchProgram, ScriptedListBatch) {
    test::TempDir dir;
    const fs::path inst = dir.path() / "inst";
    const fs::path work = dir.path() / "work";
    test::installExamples(inst);
    fs::create_directories(work);
    writeText(work / "list.txt", "first line, skipped\nx1.spc\n! note\nx2.spc, bg.spc\n");
    writeText(work / "out.csv", "earlier batch\n");
    auto r = test::runKesh(work, {"-l", "-in:run.prm", "-ff:list.txt"}, {{"KESH5", inst.string()}},
                           "out.csv\na\n1\n1 2 0 0 0\nn\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(readText(work / "out.csv"), "earlier batch\nx1.spc does not exist\nx2.spc does not exist\n\n");
    EXPECT_NE(r.output.find("out.csv exists - append (a) or overwrite (o)? "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" End of file list\n"), std::string::npos) << r.output;
}

// Simulation runs of the real program: the layer summary that the cross-section calculation writes shows
// which runs computed them, the same on two workers (-np:2) as on one.
TEST(BatchProgram, CrossSectionsOfTheSimulationRuns) {
    struct Case {
        std::vector<std::string> args;
        const char* list;
        const char* answers;
        int computed;
        const char* lastPressure;  // in the layer summary of the last computation
        const char* lastRun;       // a line of the last run's housekeeping
    } cases[] = {
        {{"-l"}, "a.spc\nb.spc\nc.spc\n", "out.csv\n0\n1 0 0 0 0\nn\n", 1, "  1013.250", "c.spc\n"},
        {{"-l"},
         "a.spc,1000\nb.spc,1000\nc.spc,900\n",
         "out.csv\n0\n1 0 2 0 0\nn\n",
         3,
         "   900.000",
         "c.spc\n"},
        {{"-m", "-ff:three.spc#2-"}, "", "n\n", 1, "  1013.250", "three.spc subfile 3\n"},
        {{"-l", "-np:2"}, "a.spc\nb.spc\nc.spc\n", "out.csv\n0\n1 0 0 0 0\nn\n", 1, "  1013.250", "c.spc\n"},
        {{"-l", "-np:2"},
         "a.spc,1000\nb.spc,1000\nc.spc,900\n",
         "out.csv\n0\n1 0 2 0 0\nn\n",
         3,
         "   900.000",
         "c.spc\n"},
        {{"-m", "-ff:three.spc#2-", "-np:2"}, "", "n\n", 1, "  1013.250", "three.spc subfile 3\n"},
        {{"-l", "-m", "-np:3"},
         "three.spc\nthree.spc#2\n",
         "out.csv\n0\n1 0 0 0 0\nn\n",
         2,
         "  1013.250",
         "three.spc subfile 2\n"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const fs::path inst = dir.path() / "inst";
        const fs::path work = dir.path() / "work";
        test::installExamples(inst);
        fs::create_directories(work);
        writeText(work / "sim.prm", readText(test::sourceDir() / "tests/run/data/simulation.prm"));
        for (const char* name : {"a.spc", "b.spc", "c.spc"}) writeMultifile((work / name).string(), 1);
        writeMultifile((work / "three.spc").string(), 3);
        writeText(work / "list.txt", c.list);
        std::vector<std::string> args = {"-in:sim.prm", "-ff:list.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = test::runKesh(work, args, {{"KESH5", inst.string()}}, c.answers);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        int computed = 0;
        std::size_t at = 0, last = 0;
        while ((at = r.output.find("P/mb, T/K, path/m", at)) != std::string::npos) {
            ++computed;
            last = at++;
        }
        EXPECT_EQ(computed, c.computed) << r.output;
        EXPECT_EQ(r.output.substr(last + 29, 10), c.lastPressure) << r.output;
        EXPECT_NE(r.output.find(std::string("Fitfile                      ") + c.lastRun), std::string::npos)
            << r.output;
        const bool list = c.args[0] == "-l" && (c.args.size() < 2 || c.args[1] != "-m");
        const std::string file = list ? "c.spc" : "three.spc";
        EXPECT_EQ(readText(inst / "KeshReturnStatus.txt"), "    0    Finish " + file + " - no error\n");
    }
}

// Real fits: the list of five spectra, two lines with background and pressure columns and one naming a
// missing file, gives the CSV header block and five rows.
TEST(BatchProgram, FitsOfAListOfSpectra) {
    test::TempDir dir;
    const fs::path inst = dir.path() / "inst";
    const fs::path work = dir.path() / "work";
    test::installExamples(inst);
    fs::create_directories(work);
    const std::string simulation = readText(test::sourceDir() / "tests/run/data/simulation.prm");
    auto edited = [&](std::vector<std::pair<std::string, std::string>> edits) {
        std::string prm = simulation;
        for (const auto& [from, to] : edits) prm.replace(prm.find(from), from.size(), to);
        return prm;
    };
    // Two noisy simulations (sim_1.spc, sim_2.spc), then a fit from wrong starting amounts.
    writeText(work / "sim.prm", edited({{"0                                      ! one", "-2 !"},
                                        {"0.05  0.0  0", "0.05  1000.0  0"}}));
    writeText(work / "fit.prm",
              edited({{"0                                      ! one", "20 !"},
                      {"0.05  0.0  0", "0.0  0.0  0"},
                      {"100.0  ppm", "70.0  ppm"},
                      {"20.0  ppm", "26.0  ppm"},
                      {"\n0\n0.0  0.1  2", "\n1  1.0\n0.0  0.1  2"}}));  // one baseline term
    const std::map<std::string, std::string> env = {{"KESH5", inst.string()}};
    ASSERT_EQ(test::runKesh(work, {"-in:sim.prm"}, env).exitCode, 0);
    {
        std::ostringstream quiet;
        Reporter r(quiet);
        SpcHeader h;
        initSpcHeader(h);
        h.fnpts = 1201;
        h.ffirst = 2150.0;
        h.flast = 2210.0;
        writeSpcFile((work / "bg.spc").string(), h, std::vector<float>(1201, 1.0f), "", r);
    }
    writeText(work / "list.txt",
              "sim_1.spc\n"
              "sim_2.spc, bg.spc, 1013.25\n"
              "missing.spc\n"
              "sim_1.spc, bg.spc, 1013.25\n"
              "sim_2.spc\n");
    auto r = test::runKesh(work, {"-l", "-in:fit.prm", "-ff:list.txt"}, env, "fits.csv\n0\n1 2 3 0 0\nn\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;

    std::istringstream csv(readText(work / "fits.csv"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 13u) << readText(work / "fits.csv");
    EXPECT_EQ(lines[1], " CO and N2O simulation");
    EXPECT_EQ(lines[2], " fit.prm");
    EXPECT_EQ(lines[6],
              "Filename,Bgnd,Press(1),Temp(1),Path(1),CO,err_CO,N2O,err_N2O,poly1,specmax,rms,#iter");
    const char* rows[] = {"sim_1.spc,,", "sim_2.spc,bg.spc,", "missing.spc does not exist",
                          "sim_1.spc,bg.spc,", "sim_2.spc,bg.spc,"};
    for (int k = 0; k < 5; ++k) {
        const std::string& row = lines[7 + k];
        EXPECT_EQ(row.rfind(rows[k], 0), 0u) << row;
        if (k == 2) continue;
        // CO and N2O from the starting 70 and 26 ppm back to the simulated 100 and 20 ppm (errors about 0.1).
        std::vector<std::string> f = listFields(row, 12);
        EXPECT_NEAR(std::stof(f[5]), 100.0f, 0.6f) << row;
        EXPECT_NEAR(std::stof(f[7]), 20.0f, 0.4f) << row;
    }
    // A background of ones changes nothing: the same spectrum fits the same with and without it.
    EXPECT_EQ(lines[7].substr(lines[7].find(",,") + 2), lines[10].substr(lines[10].find("bg.spc,") + 7));
    EXPECT_EQ(lines[8].substr(lines[8].find("bg.spc,") + 7), lines[11].substr(lines[11].find("bg.spc,") + 7));
    EXPECT_EQ(lines[12], "");
}

}  // namespace
}  // namespace kesh

namespace kesh {
namespace {

// The report beside the CSV file follows the table: before each run it shows the rows committed so far
// and refreshes itself; at the end every row, no refresh; each fitted row links to its picture, relative to
// the report (here one directory up). A batch that stops leaves a report that says so.
TEST_F(Batch, ReportIsRewrittenAfterEveryRow) {
    spectra({"a.spc", "bad.spc", "c.spc"});
    fs::create_directories(dir.path() / "out");
    failing = {"bad.spc"};
    settings.batch.csvGiven = true;
    settings.batch.csvFile = "out/run.csv";
    settings.batch.keepGoing = true;
    reportName = "out/run_report.html";
    rowsBeforeRun = {{"a.spc", 0}, {"bad.spc", 1}, {"c.spc", 3}};
    EXPECT_THROW(fitList("a.spc\nbad.spc\nmissing.spc\nc.spc\n"), Stop);  // 1020 at its end
    ASSERT_EQ(reportsSeen.size(), 3u);
    const std::size_t rowsBefore[] = {0, 1, 3};  // the missing row is committed without a run
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(count(reportsSeen[k], "<tr class=\"spectrum "), rowsBefore[k]) << k;
        EXPECT_NE(reportsSeen[k].find("http-equiv=\"refresh\""), std::string::npos) << k;
    }
    const std::string report = readText(dir.path() / reportName);
    EXPECT_EQ(count(report, "<tr class=\"spectrum ok\">"), 2u);
    EXPECT_EQ(count(report, "<tr class=\"spectrum failed\">"), 1u);
    EXPECT_EQ(count(report, "<tr class=\"spectrum missing\">"), 1u);
    EXPECT_EQ(report.find("http-equiv=\"refresh\""), std::string::npos);
    EXPECT_EQ(count(report, "<svg class=\"chart\" data-parameter=\"CO\""), 1u);
    for (const char* s : {"a.spc", "c.spc"})
        EXPECT_NE(
            report.find("<a class=\"picture\" href=\"../" + std::string(s) + "_fit.svg\">" + s + "</a>"),
            std::string::npos)
            << s;
    ResultsTable t;
    std::string error;
    ASSERT_TRUE(parseResultsTable(table("out/run_results.csv"), t, error)) << error;
    ASSERT_EQ(t.rows.size(), 4u);
    EXPECT_EQ(t.rows[0].picture, "../a.spc_fit.svg");
    EXPECT_EQ(t.rows[1].picture, "");

    // Without -kg the failure stops the batch: the report shows the rows before it and the stop.
    settings.batch.keepGoing = false;
    settings.batch.overwrite = true;
    EXPECT_THROW(fitList("a.spc\nbad.spc\nc.spc\n"), Stop);
    const std::string stopped = readText(dir.path() / reportName);
    EXPECT_EQ(count(stopped, "<tr class=\"spectrum "), 1u);
    EXPECT_NE(stopped.find("the batch stopped before its end"), std::string::npos);
    EXPECT_EQ(stopped.find("http-equiv=\"refresh\""), std::string::npos);

    // Resumed from its table, the batch rebuilds the report with the rows of before.
    settings.batch.overwrite = false;
    settings.batch.resume = true;
    failing.clear();
    reportsSeen.clear();
    rowsBeforeRun = {{"bad.spc", 1}, {"c.spc", 2}};
    fitList("a.spc\nbad.spc\nc.spc\n");
    ASSERT_EQ(reportsSeen.size(), 2u);
    EXPECT_EQ(count(reportsSeen[0], "<tr class=\"spectrum "), 1u);
    EXPECT_EQ(count(readText(dir.path() / reportName), "<tr class=\"spectrum ok\">"), 3u);
}

}  // namespace
}  // namespace kesh
