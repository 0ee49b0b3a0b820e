// The batch report: times read as calendars do, one row per spectrum with units and status, one chart per
// fitted amount whose points sit at their acquisition times, nothing loaded from elsewhere, atomic rewrites.
#include "run/batch_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "common/svg_reader.h"
#include "common/test_util.h"
#include "support/files.h"

namespace kesh {
namespace {

namespace fs = std::filesystem;

// Tests the batch report from its text helpers up to its background writer: time parsing and
// report naming first, then the HTML that renderBatchReport builds from a BatchReport, then
// writing that HTML to disk. Most rendering tests start from campaign(), a batch of five rows
// (three fitted, one missing, one failed), and change one field before rendering. The HTML is
// checked by finding exact fragments or counting them with count. Charts are read back through
// test::axisMap, which turns SVG coordinates into axis values, so points can be compared in
// seconds and ppm. The last tests cover pacing and ReportWriter, which writes on its own thread,
// so they poll the file.
TEST(BatchReport, IsoTimesAgainstTheSystemCalendar) {
    // Expected seconds from GNU date (date -u -d ... +%s).
    struct Case {
        const char* text;
        double seconds;
        int offset;
    } valid[] = {
        {"2014-05-21T10:32:05Z", 1400668325, 0},
        {"2014-05-21T10:32:05", 1400668325, 0},
        {"2014-05-21 10:32", 1400668320, 0},
        {"2014-05-21T12:32:05.25+02:00", 1400668325.25, 120},
        {"2014-05-21T05:02:05-0530", 1400668325, -330},
        {"2000-02-29T12:00:00", 951825600, 0},
        {"1969-12-31T23:59:59Z", -1, 0},
        {"2100-03-01T00:00", 4107542400, 0},
    };
    // Each valid text must give both the UTC seconds and the zone offset in minutes; for example,
    // 12:32:05.25+02:00 is shifted back 120 minutes to 10:32:05.25 UTC, which matches the first
    // case plus a quarter second.
    for (const Case& c : valid) {
        double seconds = 0;
        // The offset starts at 99 so that texts without a zone only pass if the parser writes 0
        // itself.
        int offset = 99;
        ASSERT_TRUE(parseIsoTime(c.text, seconds, offset)) << c.text;
        EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
        EXPECT_EQ(offset, c.offset) << c.text;
    }
    // Each rejected text differs from a valid one in a single point: a date with no time, February
    // 29 in 2001 and in 2100 (a century year not divisible by 400), month 13, hour 24, a one-digit
    // offset, a trailing space, day-first order, a dot with no fraction, or a wrong date-time
    // separator.
    for (const char* text : {"", "2014-05-21", "2001-02-29T00:00", "2100-02-29T00:00", "2014-13-01T00:00",
                             "2014-05-21T24:00", "2014-05-21T10:32:05+2", "2014-05-21T10:32:05 ",
                             "21.05.2014 10:32", "2014-05-21T10:32:05.", "2014-05-21X10:32"}) {
        double seconds = 0;
        int offset = 0;
        EXPECT_FALSE(parseIsoTime(text, seconds, offset)) << text;
    }
}

TEST(BatchReport, NamedAfterItsCsv) {
    EXPECT_EQ(batchReportName("kesh5.csv"), "kesh5_report.html");
    EXPECT_EQ(batchReportName("multikesh5.csv"), "multikesh5_report.html");
    // Only the extension of the last path component is dropped: the dot in "out.d" stays, and
    // "list" has no extension, so the suffix is simply appended.
    EXPECT_EQ(batchReportName("out.d/list"), "out.d/list_report.html");
    // Backslash paths behave the same: only ".csv" goes, and the dots in "runs.2" and ".v1" stay.
    EXPECT_EQ(batchReportName("C:\\runs.2\\campaign.v1.csv"), "C:\\runs.2\\campaign.v1_report.html");
}

ResultsRow okRow(int position, const std::string& name, const std::string& time, float co, float n2o) {
    ResultsRow r;
    r.position = position;
    r.file = name;
    r.acquired = time;
    r.fitted = true;
    r.components = 2;
    // Each value holds a name, a unit, the value and its error; the error can be reset to mark an
    // amount as fixed.
    r.values = {{"CO", "ppm", co, 2.5f}, {"N2O", "ppb", n2o, 0.4f}, {"shift", "cm-1", 0.0012f, 0.0003f}};
    r.rms = 0.00123f;
    r.lag1Autocorrelation = 0.04;
    r.noiseRatio = 1.02;
    r.picture = name + "_fit.svg";
    return r;
}

// Rows 1, 2 and 5 are fitted at 10:00, 10:30 and 12:00 local time. Row 3 is missing and has no
// time. Row 4 failed, and its name holds angle brackets so that escaping can be checked. Row 5 is
// flagged for structure, with a high lag-1 autocorrelation and noise ratio.
BatchReport campaign() {
    BatchReport b;
    b.title = "kesh5.csv";
    b.generated = "2014-05-21 12:00";
    b.rows.push_back(okRow(1, "air_01.0", "2014-05-21T10:00:00+02:00", 450.0f, 320.0f));
    b.rows.push_back(okRow(2, "air_02.0", "2014-05-21T10:30:00+02:00", 455.0f, 321.0f));
    ResultsRow missing;
    missing.position = 3;
    missing.file = "air_03.0";
    missing.status = ResultStatus::Missing;
    missing.message = "file not found";
    b.rows.push_back(missing);
    ResultsRow failed;
    failed.position = 4;
    failed.file = "air_<04>.0";
    failed.acquired = "2014-05-21T11:30:00+02:00";
    failed.status = ResultStatus::Failed;
    failed.message = "Error reading air_<04>.0: file ends early";
    b.rows.push_back(failed);
    b.rows.push_back(okRow(5, "air_05.0", "2014-05-21T12:00:00+02:00", 470.0f, 318.0f));
    b.rows.back().structure = true;
    b.rows.back().lag1Autocorrelation = 0.93;
    b.rows.back().noiseRatio = 6.4;
    return b;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search restarts one character past each hit, so overlapping occurrences are counted too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A report shows a row's diagnostics as the results table holds them, so a batch's report and the one a
// resumed batch or a merge of slices builds from the table read back agree also where the table's rounding
// to four decimals moves the shown two (-0.00499 is "-0.00"; the table's -0.0050 is "-0.01").
TEST(BatchReport, RowsAsTheTableHoldsThem) {
    ResultsRow row = okRow(1, "air_01.0", "2014-05-21T10:00:00+02:00", 450.0f, 320.0f);
    row.lag1Autocorrelation = -0.00499;
    row.noiseRatio = 1.04499;
    const std::vector<ResultsColumn> columns = widenedColumns({}, row);
    ResultsTable table;
    std::string error;
    ASSERT_TRUE(parseResultsTable(resultsHeaderLine(columns) + resultsRowLine(row, columns), table, error))
        << error;
    BatchReport readBack, kept, raw;
    readBack.rows = table.rows;
    // storedResultsRow must give the same row that the table yields when read back; the raw row
    // gives a different page.
    kept.rows = {storedResultsRow(row, columns)};
    raw.rows = {row};
    EXPECT_EQ(renderBatchReport(kept), renderBatchReport(readBack));
    EXPECT_NE(renderBatchReport(raw), renderBatchReport(readBack));  // the case the rounding shows
}

TEST(BatchReport, RowsChartsUnitsAndStatus) {
    const std::string html = renderBatchReport(campaign());
    // The prefix "spectrum " matches every status class, so this counts all five rows; the three
    // lines below split them by status.
    EXPECT_EQ(count(html, "<tr class=\"spectrum "), 5u);
    EXPECT_EQ(count(html, "<tr class=\"spectrum ok\">"), 3u);
    EXPECT_EQ(count(html, "<tr class=\"spectrum missing\">"), 1u);
    EXPECT_EQ(count(html, "<tr class=\"spectrum failed\">"), 1u);
    // One chart per amount; the shift is in the table only.
    EXPECT_EQ(count(html, "<svg class=\"chart\""), 2u);
    EXPECT_NE(html.find("data-parameter=\"CO\""), std::string::npos);
    EXPECT_NE(html.find("data-parameter=\"N2O\""), std::string::npos);
    for (const char* heading :
         {"<th>CO / ppm</th><th>error / ppm</th>", "<th>N2O / ppb</th>", "<th>shift / cm-1</th>"})
        EXPECT_NE(html.find(heading), std::string::npos) << heading;
    EXPECT_NE(html.find("5 spectra: 3 ok, 1 failed, 1 missing"), std::string::npos);
    EXPECT_NE(html.find("failed: Error reading air_&lt;04&gt;.0: file ends early"), std::string::npos);
    EXPECT_NE(html.find("missing: file not found"), std::string::npos);
    EXPECT_NE(html.find("<a class=\"picture\" href=\"air_01.0_fit.svg\">air_01.0</a>"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"warn\">structure</td>"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"num\">450.0</td><td class=\"num\">2.5</td>"), std::string::npos);

    // Self-contained: no script, nothing fetched, and a policy that forbids fetching.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find(" src="), std::string::npos);
    // The search starts after </head>, so only the body is checked for fetched addresses.
    EXPECT_EQ(html.find("http://", html.find("</head>")), std::string::npos);
    EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
    EXPECT_EQ(html.find("http-equiv=\"refresh\""), std::string::npos);
    BatchReport running = campaign();
    running.running = true;
    // Only a running batch's page asks the browser to reload itself.
    EXPECT_NE(renderBatchReport(running).find("http-equiv=\"refresh\""), std::string::npos);
}

// "hh:mm" tick labels as seconds after midnight.
double clockSeconds(const std::string& label) {
    // "10:30" gives 10 × 3600 + 30 × 60 = 37800 seconds, the value expected for the second point.
    return std::stoi(label.substr(0, 2)) * 3600.0 + std::stoi(label.substr(3, 2)) * 60.0;
}

TEST(BatchReport, ChartPointsSitAtTheirTimesWithTheirErrorBars) {
    const std::string html = renderBatchReport(campaign());
    const std::size_t start = html.find("<svg class=\"chart\" data-parameter=\"CO\"");
    const std::string chart = html.substr(start, html.find("</svg>", start) - start);
    EXPECT_NE(chart.find("acquisition time on 2014-05-21 (UTC+02:00)"), std::string::npos);

    // The x axis is read through its hh:mm tick labels, so circle positions convert to seconds
    // after local midnight.
    const test::LinearMap x = test::axisMap(chart, "x", true, clockSeconds);
    const test::LinearMap y = test::axisMap(chart, "y", false);
    const std::vector<std::string> circles = test::tags(chart, "circle");
    const double expectedTimes[] = {10 * 3600.0, 10.5 * 3600.0, 12 * 3600.0};  // local clock
    const double expectedValues[] = {450.0, 455.0, 470.0};
    ASSERT_EQ(circles.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        // The tolerance is the value covered by 0.02 drawing units, scaled through each axis's
        // slope.
        EXPECT_NEAR(x(std::stod(test::attribute(circles[k], "cx"))), expectedTimes[k],
                    0.02 * std::fabs(x.slope));
        EXPECT_NEAR(y(std::stod(test::attribute(circles[k], "cy"))), expectedValues[k],
                    0.02 * std::fabs(y.slope));
    }
    // Error bars of +-2.5 ppm around each value.
    std::size_t bars25 = 0;
    for (const std::string& tag : test::tags(chart, "line")) {
        // Only lines in the error-bar colour count; axis and grid lines are skipped.
        if (tag.find("stroke=\"#0072B2\"") == std::string::npos) continue;
        const double low = y(std::stod(test::attribute(tag, "y1"))),
                     high = y(std::stod(test::attribute(tag, "y2")));
        // A bar spans value ± 2.5, so its length is 5.0 in ppm whatever the scale.
        EXPECT_NEAR(high - low, 5.0, 0.04 * std::fabs(y.slope));
        ++bars25;
    }
    EXPECT_EQ(bars25, 3u);
    // The missing and failed spectra are marked on the time axis.
    EXPECT_EQ(count(chart, "<path class=\"missing\""), 1u);
    EXPECT_EQ(count(chart, "<path class=\"failed\""), 1u);
}

// If a single row has no time, the whole x axis falls back to list positions.
TEST(BatchReport, ListPositionWhenASpectrumHasNoTime) {
    BatchReport b = campaign();
    b.rows[1].acquired.clear();
    const std::string html = renderBatchReport(b);
    EXPECT_NE(html.find("position in the list"), std::string::npos);
    const std::size_t start = html.find("<svg class=\"chart\"");
    const std::string chart = html.substr(start, html.find("</svg>", start) - start);
    const test::LinearMap x = test::axisMap(chart, "x", true);
    const std::vector<std::string> circles = test::tags(chart, "circle");
    ASSERT_EQ(circles.size(), 3u);
    // Rows 3 and 4 have no fitted value and draw no circle, so the three points sit at positions
    // 1, 2 and 5.
    const double positions[] = {1, 2, 5};
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(x(std::stod(test::attribute(circles[k], "cx"))), positions[k], 0.01);
}

TEST(BatchReport, RewriteReplacesTheFileWhole) {
    test::TempDir dir;
    const std::string file = dir.file("kesh5_report.html");
    BatchReport b = campaign();
    b.running = true;
    b.rows.resize(2);
    // A first, shorter write with two rows sets up the check that the second write replaces the
    // file instead of adding to it.
    ASSERT_TRUE(writeBatchReport(file, b));
    EXPECT_EQ(count(test::readText(file), "<tr class=\"spectrum "), 2u);
    b = campaign();
    ASSERT_TRUE(writeBatchReport(file, b));
    EXPECT_EQ(test::readText(file), renderBatchReport(b));
    // Nothing left beside it.
    std::size_t files = 0;
    // A single entry means the write left no temporary file beside the report.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u);
    // A missing directory makes the write fail and return false.
    EXPECT_FALSE(writeBatchReport(dir.file("no/such/dir/r.html"), b));
}

// A joint fit's rows: each window's rms, diagnostics and picture in columns of their own; a fixed amount
// is in the table but gets no chart; hrefs are percent-encoded.
TEST(BatchReport, WindowsOfJointFitsAndLinks) {
    BatchReport b = campaign();
    for (ResultsRow& row : b.rows) {
        if (row.status != ResultStatus::Ok) continue;
        // Resetting the error marks N2O as fixed. The table then shows "fixed" in its error cell,
        // and N2O gets no chart.
        row.values[1].error.reset();  // N2O fixed
        row.windows = {{0.001f, 0.1, 1.1, false, row.file + "_fit_w1.svg"},
                       {0.002f, 0.7, 2.0, true, "w2 #1.svg"}};
    }
    const std::string html = renderBatchReport(b);
    EXPECT_EQ(count(html, "<svg class=\"chart\""), 1u);
    EXPECT_NE(html.find("data-parameter=\"CO\""), std::string::npos);
    EXPECT_NE(html.find("<th>rms w2</th><th>lag-1 w2</th><th>rms / noise w2</th><th>residual w2</th>"
                        "<th>picture w2</th>"),
              std::string::npos);
    EXPECT_NE(
        html.find("<a class=\"picture\" href=\"air_01.0_fit_w1.svg\" title=\"air_01.0, window w1\">w1</a>"),
        std::string::npos);
    // The space and the # in "w2 #1.svg" are percent-encoded as %20 and %23.
    EXPECT_NE(html.find("href=\"w2%20%231.svg\""), std::string::npos);
    // The three fitted rows each flag window 2 for structure, and row 5 is flagged itself, giving
    // four warnings.
    EXPECT_EQ(count(html, "<td class=\"warn\">structure</td>"), 4u);  // row 5, and every window 2
    EXPECT_NE(html.find("<td class=\"num\">320.0</td><td class=\"num\">fixed</td>"), std::string::npos);
}

TEST(BatchReport, StoppedBatchSaysSo) {
    BatchReport b = campaign();
    b.stopped = true;
    const std::string html = renderBatchReport(b);
    EXPECT_NE(html.find("the batch stopped before its end"), std::string::npos);
    EXPECT_EQ(html.find("http-equiv=\"refresh\""), std::string::npos);
}

TEST(BatchReport, PictureLinksRelativeToTheReport) {
    const fs::path here = fs::current_path();
    struct Case {
        std::string picture, report, link;
    } cases[] = {
        {"s1_fit.svg", "kesh5_report.html", "s1_fit.svg"},
        {"work/s1_fit.svg", "work/out/c_report.html", "../s1_fit.svg"},
        {"work\\s1_fit.svg", "work\\c_report.html", "s1_fit.svg"},
        {(here / "a/b/s1_fit.svg").string(), (here / "a/c/r.html").string(), "../b/s1_fit.svg"},
        {(here / "s1_fit.svg").string(), "r.html", "s1_fit.svg"},  // an absolute and a relative name
        {"w/./x/../s1_fit.svg", "w/r.html", "s1_fit.svg"},
    };
    // Both paths are normalised before the link is formed. A relative report name is taken against
    // the current directory, which is why the cases use here to build absolute names.
    for (const Case& c : cases) EXPECT_EQ(pictureLink(c.picture, c.report), c.link) << c.picture;
}

// A report is written again once nine times its last writing's time has passed: a page that takes 2 ms
// follows the rows within 18 ms, one that takes 200 ms waits 1.8 s.
TEST(BatchReport, PacingKeepsWritingToATenthOfTheTime) {
    using Clock = ReportPacing::Clock;
    using std::chrono::milliseconds;
    ReportPacing pacing;
    const Clock::time_point t0 = Clock::now();
    // Nothing has been written yet, so a write is due at once.
    EXPECT_TRUE(pacing.due(t0));
    // This write took 2 ms, so the next one is due 9 × 2 = 18 ms after it ends: 2 + 18 = 20 ms
    // from t0.
    pacing.written(t0, t0 + milliseconds(2));
    EXPECT_FALSE(pacing.due(t0 + milliseconds(19)));
    EXPECT_TRUE(pacing.due(t0 + milliseconds(20)));
    // This write ran from 100 to 300 ms and took 200 ms, so the next is due at 300 + 1800 = 2100
    // ms.
    pacing.written(t0 + milliseconds(100), t0 + milliseconds(300));
    EXPECT_FALSE(pacing.due(t0 + milliseconds(301)));
    EXPECT_FALSE(pacing.due(t0 + milliseconds(2099)));
    EXPECT_TRUE(pacing.due(t0 + milliseconds(2100)));
}

// The writer's thread writes the latest state after a burst of changes, and close writes the last one at
// once; a writing that fails is reported to the batch.
TEST(BatchReport, WriterFollowsTheRowsAndClosesWithTheLastState) {
    test::TempDir dir;
    const std::string file = dir.file("r_report.html");
    BatchReport b = campaign();
    // The rows are moved out so the writer opens with an empty report and then receives them one
    // update at a time.
    std::vector<ResultsRow> rows = std::move(b.rows);
    b.rows.clear();
    ReportWriter writer;
    writer.open(file, b);
    for (const ResultsRow& row : rows)
        writer.update([&](BatchReport& r) {
            r.rows.push_back(row);
            r.running = true;
        });
    BatchReport expected = b;
    expected.rows = rows;
    expected.running = true;
    // The writer writes on its own schedule, so the file is polled for up to 500 × 10 ms before it
    // is compared.
    for (int wait = 0; wait < 500 && test::readText(file) != renderBatchReport(expected); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(test::readText(file), renderBatchReport(expected));
    FileFailure failure;
    EXPECT_FALSE(writer.failed(failure));
    // close applies its final change and writes the page at once, before it returns true.
    ASSERT_TRUE(writer.close([](BatchReport& r) { r.running = false; }, failure));
    expected.running = false;
    EXPECT_EQ(test::readText(file), renderBatchReport(expected));
    EXPECT_FALSE(writer.isOpen());

    ReportWriter nowhere;
    nowhere.open(dir.file("no/such/dir/r.html"), b);
    nowhere.update([](BatchReport& r) { r.running = true; });
    // The failed write happens on the writer's thread, so failed() is polled until the failure is
    // reported.
    for (int wait = 0; wait < 500 && !nowhere.failed(failure); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(nowhere.failed(failure));
    // close returns false once a write has failed.
    EXPECT_FALSE(nowhere.close([](BatchReport&) {}, failure));
}

}  // namespace
}  // namespace kesh
