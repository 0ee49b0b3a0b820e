#pragma once
// The report of a batch as one self-contained HTML file: no script, no style sheet, font or picture from
// elsewhere (a content security policy in the page forbids loading any), readable in any browser.
//
//   heading     the batch name, the counts of ok, failed and missing spectra, "running" while it goes on
//               ("stopped" when it ended before its last spectrum)
//   charts      one time-series chart per fitted amount (name and unit): value with an error bar per ok
//               spectrum against acquisition time, or against list position when a spectrum has no time;
//               failed and missing spectra marked by red ticks on the time axis; each point links to its
//               spectrum's fit picture
//   table       one row per spectrum in list order: position, spectrum (linked to its fit picture),
//               subfile, acquisition time, status, each parameter's value and error under a header with its
//               unit, rms residual, lag-1 autocorrelation and rms/noise of the residual, structure; for a
//               joint fit each window's rms, diagnostics and picture
//
// The report is a function of the rows of the batch's results table (support/results_table.h), so it can
// be built from a table read back (a resumed batch, joined slices) as well as from the rows of a running
// batch. The batch rewrites the whole file after each row (writeBatchReport replaces it atomically, so a
// browser never sees half a file); a running report refreshes itself every 30 seconds. Elements a reader
// may look for: <tr class="spectrum ok|failed|missing"> per row, <svg class="chart" data-parameter="...">
// per chart, <a class="picture"> per link to a fit picture.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/results_table.h"

namespace kesh {

struct FileFailure;

struct BatchReport {
    std::string title;             // e.g. the batch CSV name
    std::string generated;         // when written, shown as it is
    bool running = false;          // the batch goes on: the page refreshes itself
    bool stopped = false;          // the batch stopped before its end
    std::vector<ResultsRow> rows;  // the results table's rows in its order; pictures relative to the report
};

std::string renderBatchReport(const BatchReport& report);

// Replaces the report file atomically (written beside it, then renamed over it). False, with the step that
// failed and why, when it fails.
bool writeBatchReport(std::string_view fileName, const BatchReport& report, FileFailure& failure);
bool writeBatchReport(std::string_view fileName, const BatchReport& report);

// The link to a picture from the report file, both named as the file system sees them: the picture's path
// relative to the report's directory, "/" between directories ("s1_fit.svg", "../s1_fit.svg"); its
// absolute path when there is none (another drive).
std::string pictureLink(std::string_view picture, std::string_view reportFile);

// When a batch rewrites its report: after every row while a rewrite takes less than a twentieth of a
// second (a report of some thousand rows); beyond that once nine times the last rewrite's time has passed
// since it ended, so that a long report costs the batch at most about a tenth of its time. The last
// rewrite of a batch is made in any case.
class ReportPacing {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kAlways = std::chrono::milliseconds(50);
    bool due(Clock::time_point now) const { return last_ < kAlways || now >= end_ + 9 * last_; }
    // A rewrite ran from start to end.
    void written(Clock::time_point start, Clock::time_point end) {
        last_ = end - start;
        end_ = end;
    }

  private:
    Clock::duration last_{};
    Clock::time_point end_{};
};

// The report's name beside a batch CSV file: "kesh5.csv" -> "kesh5_report.html", "out/list" ->
// "out/list_report.html".
std::string batchReportName(std::string_view csvName);

// Seconds since 1970-01-01 00:00 UTC of an ISO 8601 date and time ("YYYY-MM-DD", then "T" or a blank and
// "hh:mm", optionally ":ss" and a fraction, then optionally "Z" or "+hh:mm" / "-hh:mm"; without a zone the
// time is taken as UTC). offsetMinutes receives the zone offset (0 without one). False when the text is
// not such a time.
bool parseIsoTime(std::string_view text, double& seconds, int& offsetMinutes);

}  // namespace kesh
