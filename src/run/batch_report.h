#pragma once
// The report of a batch as one self-contained HTML file: no script, no style sheet, font or picture from
// elsewhere (a content security policy in the page forbids loading any), readable in any browser.
//
//   heading     the batch name, the counts of ok, failed and missing spectra, "running" while it goes on
//   charts      one time-series chart per fitted amount (name and unit): value with an error bar per ok
//               spectrum against acquisition time, or against list position when a spectrum has no time;
//               failed and missing spectra marked by red ticks on the time axis
//   table       one row per spectrum in list order: position, spectrum (linked to its fit picture),
//               subfile, acquisition time, status, each parameter's value and error under a header with its
//               unit, rms residual, lag-1 autocorrelation and rms/noise of the residual
//
// The batch rewrites the whole file after every spectrum (writeBatchReport replaces it atomically, so a
// browser never sees half a file); a running report refreshes itself every 30 seconds. Elements a reader
// may look for: <tr class="spectrum ok|failed|missing"> per row, <svg class="chart" data-parameter="...">
// per chart.
#include <string>
#include <string_view>
#include <vector>

namespace kesh {

enum class RowStatus { Ok, Missing, Failed };

struct ReportParameter {
    std::string name;  // e.g. "CH4", "Press_1"
    double value = 0.0;
    double error = 0.0;  // 0: fixed
    std::string unit;
    bool amount = true;  // a gas or library amount: gets a chart
};

struct ReportRow {
    std::string spectrum;  // as listed
    int subfile = 1;
    std::string acquisitionTime;  // ISO 8601 ("2014-05-21T10:32:05", optionally ".sss" and "Z" or "+hh:mm");
                                  // empty when the file holds none
    RowStatus status = RowStatus::Ok;
    std::string message;  // why a spectrum failed or is missing
    std::vector<ReportParameter> parameters;
    double rms = 0.0;
    double lag1Autocorrelation = 0.0;  // of the residual
    double noiseRatio = 0.0;           // rms residual / point-to-point noise
    bool structure = false;            // the residual has structure
    std::string picture;               // link target of the fit picture, relative to the report; may be empty
};

struct BatchReport {
    std::string title;      // e.g. the batch CSV name
    std::string generated;  // when written, shown as it is
    bool running = false;   // the batch goes on: the page refreshes itself
    std::vector<ReportRow> rows;
};

std::string renderBatchReport(const BatchReport& report);

// Replaces the report file atomically (written beside it, then renamed over it). False when it fails.
bool writeBatchReport(std::string_view fileName, const BatchReport& report);

// The report's name beside a batch CSV file: "kesh5.csv" -> "kesh5_report.html", "out/list" ->
// "out/list_report.html".
std::string batchReportName(std::string_view csvName);

// Seconds since 1970-01-01 00:00 UTC of an ISO 8601 date and time ("YYYY-MM-DD", then "T" or a blank and
// "hh:mm", optionally ":ss" and a fraction, then optionally "Z" or "+hh:mm" / "-hh:mm"; without a zone the
// time is taken as UTC). offsetMinutes receives the zone offset (0 without one). False when the text is
// not such a time.
bool parseIsoTime(std::string_view text, double& seconds, int& offsetMinutes);

}  // namespace kesh
