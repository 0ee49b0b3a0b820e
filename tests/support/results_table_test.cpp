// The results table of a batch as text and as a file: its CSV dialect (checked against Python's csv module
// where python3 is at hand), rows read back exactly, the header widened when a fit first brings its
// parameters, and a row cut short by a kill never taken for a row.
#include "support/results_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

using test::readText;
using test::writeText;

// A fitted row with three parameters, where shift has no error (std::nullopt). The file name is
// also embedded in the picture path, so quotes and commas in the name reach two fields.
ResultsRow okRow(int position, const std::string& file) {
    ResultsRow row;
    row.position = position;
    row.file = file;
    row.acquired = "2019-05-03T13:34:44.641-04:00";
    row.fitted = true;
    row.rms = 4.5709207e-4f;
    row.chisqPerPoint = 2.0893314e-7f;
    row.iterations = 7;
    row.lag1Autocorrelation = 0.70504;
    row.noiseRatio = 1.07382;
    row.picture = "../fits/" + file + "_fit.svg";
    row.components = 1;
    row.values = {{"H2O", "%", 1.0527414f, 0.015470862f},
                  {"poly1", "", 0.9995441f, 1.1382828e-4f},
                  {"shift", "cm-1", -0.24755259f, std::nullopt}};
    return row;
}

// A row with no values, so it brings no parameter columns.
ResultsRow missingRow(int position, const std::string& file) {
    ResultsRow row;
    row.position = position;
    row.file = file;
    row.status = ResultStatus::Missing;
    row.message = "does not exist";
    return row;
}

// Reuses missingRow's position and file, then overrides the status and message.
ResultsRow failedRow(int position, const std::string& file, const std::string& message) {
    ResultsRow row = missingRow(position, file);
    row.status = ResultStatus::Failed;
    row.message = message;
    return row;
}

// Widening an empty column list by a row yields exactly that row's parameter columns.
std::vector<ResultsColumn> columnsOf(const ResultsRow& row) { return widenedColumns({}, row); }

// A table of the rows under the parameter columns of the first.
ResultsTable tableOf(std::vector<ResultsRow> rows) {
    // rows must not be empty, because front() is read, and the columns are taken before the rows
    // are moved.
    ResultsTable table;
    table.columns = columnsOf(rows.front());
    table.rows = std::move(rows);
    return table;
}

TEST(ResultsTable, NamesBesideTheCsvFile) {
    const std::pair<const char*, const char*> cases[] = {
        {"kesh5.csv", "kesh5_results.csv"},
        {"multikesh5.csv", "multikesh5_results.csv"},
        {"out/list", "out/list_results.csv"},
        {"run.d/campaign", "run.d/campaign_results.csv"},  // a dot of the directory is no extension
        {"C:\\data\\a.b.csv", "C:\\data\\a.b_results.csv"},
    };
    // Only a final extension is replaced: "a.b.csv" keeps ".b", and a name without an extension
    // such as "out/list" just gets "_results.csv" appended.
    for (const auto& [csv, table] : cases) EXPECT_EQ(resultsTableName(csv), table) << csv;
}

TEST(ResultsTable, FieldsAreQuotedWhenTheyMustBe) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain.spc", "plain.spc"},
        {"", ""},
        {"a,b.spc", "\"a,b.spc\""},
        {"say \"x\"", "\"say \"\"x\"\"\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"two\nlines\r\n", "\"two lines  \""},  // a row is one line
    };
    // Quoting applies to commas, quotes (which are doubled), and leading or trailing spaces. CR
    // and LF become spaces first, so "two\nlines\r\n" ends in two spaces and is therefore quoted.
    for (const auto& [text, field] : cases) {
        EXPECT_EQ(csvField(text), field) << text;
        std::string back(text);
        for (char& c : back)
            if (c == '\n' || c == '\r') c = ' ';
        // Reading the field back gives the text with its line breaks turned into spaces.
        EXPECT_EQ(csvFields(csvField(text)), std::vector<std::string>{back}) << text;
    }
    // An empty field between commas is kept as an empty string.
    EXPECT_EQ(csvFields("1,\"a,b\",,x"), (std::vector<std::string>{"1", "a,b", "", "x"}));
}

TEST(ResultsTable, RowsReadBackExactly) {
    const ResultsRow ok = okRow(1, "scan 1, \"lab\".0@ab");
    const ResultsRow failed =
        failedRow(3, "cut.spc", "Error reading cut.spc: file shorter than the 512-byte SPC header");
    const ResultsTable table = tableOf({ok, missingRow(2, "gone.spc"), failed});
    const std::string text = resultsTableText(table);

    // Each parameter adds value, error and unit columns, with the unit in brackets after the name.
    // With an empty unit, as for poly1, the brackets are left out.
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "row,acquired,file,subfile,status,message,rms,chisq_per_point,iterations,lag1_autocorrelation,"
              "rms_to_noise,structure,picture,components,H2O [%],H2O error [%],H2O unit,poly1,poly1 error,"
              "poly1 unit,shift [cm-1],shift error [cm-1],shift unit");
    // Floats appear as their shortest exact text (0.00045709207). Lag-1 autocorrelation and the
    // noise ratio have four decimals, structure reads "no", and the fixed shift leaves its error
    // field empty.
    EXPECT_NE(text.find("\n1,2019-05-03T13:34:44.641-04:00,\"scan 1, \"\"lab\"\".0@ab\",1,ok,,0.00045709207,"
                        "2.0893314e-07,7,0.7050,1.0738,no,\"../fits/scan 1, \"\"lab\"\".0@ab_fit.svg\",1,"
                        "1.0527414,0.015470862,%,0.9995441,0.00011382828,,-0.24755259,,cm-1\n"),
              std::string::npos)
        << text;
    // A missing row leaves every field after its message empty but still fills the full column
    // count.
    EXPECT_NE(text.find("\n2,,gone.spc,1,missing,does not exist,,,,,,,,,,,,,,,,,\n"), std::string::npos)
        << text;

    ResultsTable back;
    std::string error;
    ASSERT_TRUE(parseResultsTable(text, back, error)) << error;
    EXPECT_FALSE(back.halfRow);
    EXPECT_EQ(back.columns, table.columns);
    ASSERT_EQ(back.rows.size(), 3u);
    const ResultsRow& r = back.rows[0];
    EXPECT_EQ(r.file, ok.file);
    EXPECT_EQ(r.acquired, ok.acquired);
    EXPECT_TRUE(r.fitted);
    EXPECT_EQ(r.rms, ok.rms);  // the shortest text reads back to the same float
    EXPECT_EQ(r.chisqPerPoint, ok.chisqPerPoint);
    EXPECT_EQ(r.iterations, 7);
    EXPECT_FALSE(r.structure);
    EXPECT_EQ(r.picture, ok.picture);
    EXPECT_EQ(r.components, 1);
    ASSERT_EQ(r.values.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(r.values[k].name, ok.values[k].name);
        EXPECT_EQ(r.values[k].unit, ok.values[k].unit);
        EXPECT_EQ(r.values[k].value, ok.values[k].value);
        EXPECT_EQ(r.values[k].error, ok.values[k].error);  // the fixed shift has none
    }
    EXPECT_EQ(back.rows[1].status, ResultStatus::Missing);
    EXPECT_FALSE(back.rows[1].fitted);
    EXPECT_EQ(back.rows[2].message, failed.message);
    // Writing the parsed table again reproduces the text exactly, byte for byte.
    EXPECT_EQ(resultsTableText(back), text);
}

// A joint fit's row: five columns per window between the fixed and the parameter columns, read back
// whole; a parameter whose name looks like a window column stays a parameter.
TEST(ResultsTable, WindowsOfAJointFitReadBack) {
    ResultsRow joint = okRow(1, "air.0");
    joint.structure = true;
    // Each window holds rms, lag-1 autocorrelation, noise ratio, structure and picture. The second
    // window has no picture.
    joint.windows = {{4.5e-4f, 0.12, 1.01, false, "air.0_fit_w1.svg"}, {9.1e-4f, 0.81, 2.46, true, ""}};
    // A parameter named like the first window's rms column.
    joint.values.push_back({"rms_w1", "", 2.0f, std::nullopt});
    const ResultsTable table = tableOf({joint, missingRow(2, "gone.0")});
    const std::string text = resultsTableText(table);
    const std::string header = text.substr(0, text.find('\n'));
    // Window columns come after components and before the parameter columns, numbered from 1 per
    // window.
    EXPECT_NE(
        header.find(",components,rms_w1,lag1_autocorrelation_w1,rms_to_noise_w1,structure_w1,picture_w1,"
                    "rms_w2,lag1_autocorrelation_w2,rms_to_noise_w2,structure_w2,picture_w2,H2O [%],"),
        std::string::npos)
        << header;
    EXPECT_NE(header.find(",rms_w1,rms_w1 error,rms_w1 unit"), std::string::npos) << header;
    // Window rms 4.5e-4 prints as 0.00045, the ratios print with four decimals, and the empty
    // picture of window 2 leaves an empty field.
    EXPECT_NE(
        text.find(",yes,../fits/air.0_fit.svg,1,0.00045,0.1200,1.0100,no,air.0_fit_w1.svg,0.00091,0.8100,"
                  "2.4600,yes,,1.0527414,"),
        std::string::npos)
        << text;

    ResultsTable back;
    std::string error;
    ASSERT_TRUE(parseResultsTable(text, back, error)) << error;
    EXPECT_EQ(back.columns, table.columns);
    ASSERT_EQ(back.rows.size(), 2u);
    const ResultsRow& r = back.rows[0];
    EXPECT_TRUE(r.structure);
    ASSERT_EQ(r.windows.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(r.windows[k].rms, joint.windows[k].rms);
        EXPECT_EQ(r.windows[k].lag1Autocorrelation, joint.windows[k].lag1Autocorrelation);
        EXPECT_EQ(r.windows[k].noiseRatio, joint.windows[k].noiseRatio);
        EXPECT_EQ(r.windows[k].structure, joint.windows[k].structure);
        EXPECT_EQ(r.windows[k].picture, joint.windows[k].picture);
    }
    ASSERT_EQ(r.values.size(), 4u);
    EXPECT_EQ(r.values[3].name, "rms_w1");
    // The missing row gets no windows, even though the header has window columns.
    EXPECT_TRUE(back.rows[1].windows.empty());
    EXPECT_EQ(resultsTableText(back), text);
}

// Python's csv module, which knows nothing of this program, reads the table into the same fields.
TEST(ResultsTable, PythonCsvReadsTheSameFields) {
    test::TempDir dir;
    const std::string text = resultsTableText(
        tableOf({okRow(1, "a,\"b\" c.spc"),
                 failedRow(2, " lead.spc", "Cannot read a number from 'x, y' in list.txt")}));
    writeText(dir.path() / "t.csv", text);
    // A status of 127 is the shell's status for a command that is not found.
    const int status = test::runTool(
        {"python3", "-c",
         "import csv,sys\n"
         "for row in csv.reader(open(sys.argv[1], newline='')): print(len(row), '|'.join(row))\n",
         dir.file("t.csv")},
        dir.path() / "out.txt");
    if (status == 127)
        GTEST_SKIP() << "python3 not found: the dialect is checked against Python's csv module";
    ASSERT_EQ(status, 0);
    std::string expected;
    // Each line is rendered as its field count and its fields joined by '|', as the Python script
    // prints it. This relies on every line, the last one included, ending in a newline.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::vector<std::string> fields = csvFields(text.substr(start, end - start));
        std::string line = std::to_string(fields.size()) + " ";
        for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "|" : "") + fields[i];
        expected += line + "\n";
        start = end + 1;
    }
    EXPECT_EQ(readText(dir.path() / "out.txt"), expected);
    // The comma, quotes and leading space survive Python's reading unchanged.
    EXPECT_NE(expected.find("|a,\"b\" c.spc|"), std::string::npos) << expected;
    EXPECT_NE(expected.find("| lead.spc|"), std::string::npos) << expected;
}

TEST(ResultsTable, HalfRowAndForeignTextsAreRefused) {
    const std::string whole = resultsTableText(tableOf({okRow(1, "a.spc"), okRow(2, "b.spc")}));
    ResultsTable back;
    std::string error;
    // Killed in the middle of the last row: that row is not taken.
    const std::string cut = whole.substr(0, whole.size() - 20);
    ASSERT_TRUE(parseResultsTable(cut, back, error)) << error;
    EXPECT_TRUE(back.halfRow);
    ASSERT_EQ(back.rows.size(), 1u);
    EXPECT_EQ(back.rows[0].file, "a.spc");

    const std::pair<std::string, const char*> bad[] = {
        {"", "it holds no header"},
        {"Filename,Bgnd,Press(1)\n", "its first line is not the header of a results table"},
        {whole + "3,,c.spc,1,ok\n", "line 4 holds 5 fields"},
        {whole + "x" + whole.substr(whole.find("\n2,") + 2), "line 4: row or subfile is not a number"},
    };
    for (const auto& [text, reason] : bad) {
        EXPECT_FALSE(parseResultsTable(text, back, error)) << reason;
        // The error message must start with the expected reason.
        EXPECT_EQ(error.rfind(reason, 0), 0u) << error;
    }
}

// Rows before the first fit name no parameter: the table is rewritten once with the wider header, and
// every other row is appended as one line.
TEST(ResultsTable, FileWidensItsHeaderOnceAndAppendsRows) {
    test::TempDir dir;
    const std::string file = dir.file("kesh5_results.csv");
    writeText(file, "an earlier batch's table\n");
    FileFailure failure;
    ASSERT_TRUE(startResultsTable(file, failure));
    // Any earlier content is overwritten by a header with no parameter columns.
    EXPECT_EQ(readText(file), resultsHeaderLine({}));

    std::vector<ResultsColumn> columns;
    ASSERT_TRUE(appendResultsRow(file, columns, missingRow(1, "gone.spc"), failure));
    EXPECT_TRUE(columns.empty());
    // With no columns yet, a row has just the 14 fixed fields.
    EXPECT_EQ(readText(file), resultsHeaderLine({}) + "1,,gone.spc,1,missing,does not exist,,,,,,,,\n");

    // The first fitted row widens the columns. The file is then rewritten so that the earlier
    // missing row is padded to the new header.
    ASSERT_TRUE(appendResultsRow(file, columns, okRow(2, "a.spc"), failure));
    EXPECT_EQ(columns, columnsOf(okRow(2, "a.spc")));
    ASSERT_TRUE(appendResultsRow(file, columns, okRow(3, "b.spc"), failure));
    ASSERT_TRUE(appendResultsRow(file, columns, missingRow(4, "lost.spc"), failure));
    // After widening, the file is exactly the header plus each row rendered under the final
    // columns.
    EXPECT_EQ(readText(file),
              resultsHeaderLine(columns) + resultsRowLine(missingRow(1, "gone.spc"), columns) +
                  resultsRowLine(okRow(2, "a.spc"), columns) + resultsRowLine(okRow(3, "b.spc"), columns) +
                  resultsRowLine(missingRow(4, "lost.spc"), columns));
    ResultsTable back;
    std::string error;
    ASSERT_TRUE(parseResultsTable(readText(file), back, error)) << error;
    ASSERT_EQ(back.rows.size(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(back.rows[k].position, k + 1);

    // A table that cannot be written is said so.
    EXPECT_FALSE(startResultsTable(dir.file("no/such/dir/t.csv"), failure));
    EXPECT_FALSE(appendResultsRow(dir.file("no/such/dir/t.csv"), columns, okRow(1, "a.spc"), failure));
    // A failed write records its status in the FileFailure passed in.
    EXPECT_EQ(failure.status(), 2);
}

}  // namespace
}  // namespace kesh
