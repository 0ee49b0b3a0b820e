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
// batch. A running batch has the whole file written again after its rows (ReportWriter, writeBatchReport
// replaces it atomically, so a browser never sees half a file); a running report refreshes itself every 30
// seconds. Elements a reader
// may look for: <tr class="spectrum ok|failed|missing"> per row, <svg class="chart" data-parameter="...">
// per chart, <a class="picture"> per link to a fit picture.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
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

// When a batch's report is written again: once nine times the last writing's time has passed since it
// ended, so that the page costs at most about a tenth of the time of one core however many rows it holds
// (a page of some hundred rows takes a millisecond or two: it follows each row within a few hundredths of a
// second).
class ReportPacing {
  public:
    using Clock = std::chrono::steady_clock;
    Clock::time_point next() const { return end_ + 9 * last_; }
    bool due(Clock::time_point now) const { return now >= next(); }
    // A writing ran from start to end.
    void written(Clock::time_point start, Clock::time_point end) {
        last_ = end - start;
        end_ = end;
    }

  private:
    Clock::duration last_{};
    Clock::time_point end_{};
};

// Keeps a running batch's report and writes it from a thread of its own, so that no row waits for its
// page: after each change the latest state is written as soon as its pacing allows. Nothing else is shared
// with that thread; the report is rendered under the writer's lock and the file written outside it.
class ReportWriter {
  public:
    ReportWriter() = default;
    // Ends the thread; what it has not written yet stays unwritten (close writes the last state).
    ~ReportWriter();
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;

    // Starts a report for fileName (the thread starts with the first update).
    void open(std::string fileName, BatchReport report);
    bool isOpen() const { return open_; }
    // Changes the report and has it written (the thread writes the latest state when it is due).
    void update(const std::function<void(BatchReport&)>& change);
    // The failure of the first writing by the thread that failed; false when none did.
    bool failed(FileFailure& failure) const;
    // Ends the thread, changes the report and writes it at once; false with the failure when that fails.
    bool close(const std::function<void(BatchReport&)>& change, FileFailure& failure);

  private:
    void work();
    void stopThread();

    std::string fileName_;
    bool open_ = false;
    mutable std::mutex mutex_;  // guards report_, dirty_, stopping_, failure_, failed_
    std::condition_variable wake_;
    BatchReport report_;
    bool dirty_ = false;
    bool stopping_ = false;
    bool failed_ = false;
    std::unique_ptr<FileFailure> failure_;
    ReportPacing pacing_;  // the thread's
    std::thread thread_;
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
