#pragma once
// The results table of a batch: one row per spectrum in the batch's order, for the programs that put a
// campaign on a time axis. A CSV file beside the batch CSV file and named after it ("kesh5.csv" gives
// "kesh5_results.csv"). Everything here works on plain row data, so tables can be written, read back and
// joined without a fit.
//
// Columns, named in the header line:
//   row                   position of the spectrum in the batch (1 for the first spectrum of the list)
//   acquired              acquisition date and time, ISO 8601 ("2019-05-03T13:34:44.641"); empty when the
//                         file holds none
//   file                  the spectrum as listed
//   subfile               SPC subfile (1 for a plain file and for OPUS)
//   status                ok, missing (the file does not exist) or failed (the run stopped: -kg)
//   message               why a spectrum is missing or failed (the stop's message); empty when ok
//   rms                   rms residual of the fit
//   chisq_per_point       chi-square of the fit over its window points
//   iterations            iterations of the fit
//   lag1_autocorrelation  of the residual
//   rms_to_noise          rms residual over the point-to-point noise
//   structure             "yes" when the residual has structure (both of the above high), else "no"
//   picture               the fit picture, as a path relative to the table's directory ("/" between
//                         directories); empty when the fit wrote none
//   components            how many parameter columns, from the first, hold the fitted amounts
// then, for a joint fit over several windows, five columns per window k:
//   rms_wk, lag1_autocorrelation_wk, rms_to_noise_wk, structure_wk, picture_wk
// then three columns per parameter of the fit (every component, then every other fitted parameter):
//   "NAME [UNIT]"         value, as the fit reports it
//   "NAME error [UNIT]"   its standard error; empty for a fixed parameter
//   "NAME unit"           the unit
// ("NAME", "NAME error" when it has no unit). The numbers of missing and failed rows are empty.
//
// Dialect: fields separated by commas, one row per line, each line ending in a line feed; a field that
// holds a comma, a double quote or leading or trailing blanks is quoted with double quotes (a quote inside
// doubled); line breaks inside a message become blanks. Numbers are written as the shortest text that reads
// back to the same single-precision value.
//
// Writing: a row goes to the end of the file in one write and is flushed to the system before the next
// spectrum starts, so a row is on disk as soon as its spectrum is done; a line without its final line feed
// is not a row. When a row brings a parameter or window the header does not name yet (the first fitted
// spectrum after missing or failed ones), the whole table is rewritten with the wider header beside the file
// and renamed over it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesh {

enum class ResultStatus { Ok, Missing, Failed };

// "ok", "missing", "failed".
std::string_view resultStatusWord(ResultStatus status);

// One parameter of a fit as the table gives it.
struct ResultValue {
    std::string name;  // e.g. "CO", "shift", "Press_1"
    std::string unit;  // e.g. "ppm", "cm-1"; may be empty
    float value = 0.0f;
    std::optional<float> error;  // empty: fixed
};

// One window of a joint fit as the table gives it.
struct ResultWindow {
    float rms = 0.0f;
    double lag1Autocorrelation = 0.0;
    double noiseRatio = 0.0;
    bool structure = false;
    std::string picture;  // relative to the table's directory; may be empty
};

struct ResultsRow {
    int position = 0;
    std::string acquired;  // ISO 8601 or empty
    std::string file;
    int subfile = 1;
    ResultStatus status = ResultStatus::Ok;
    std::string message;
    // The fit (ok rows of a fit; a batch of simulations has none).
    bool fitted = false;
    float rms = 0.0f;
    float chisqPerPoint = 0.0f;
    int iterations = 0;
    double lag1Autocorrelation = 0.0;
    double noiseRatio = 0.0;
    bool structure = false;  // the residual has structure (a joint fit: in one of its windows at least)
    std::string picture;     // the fit picture, relative to the table's directory; may be empty
    int components = 0;      // values[0, components) are the fitted amounts
    std::vector<ResultValue> values;
    std::vector<ResultWindow> windows;  // a joint fit: one per window, in order
};

// A group of columns after the fixed ones in the header: a parameter's three, or (window >= 1) the five of
// that window of a joint fit.
struct ResultsColumn {
    std::string name;
    std::string unit;
    int window = 0;
    bool operator==(const ResultsColumn& o) const {
        return name == o.name && unit == o.unit && window == o.window;
    }
};

// The table's name beside a batch CSV file: its name without the extension of its file part, then
// "_results.csv" ("kesh5.csv" -> "kesh5_results.csv", "out/list" -> "out/list_results.csv").
std::string resultsTableName(std::string_view csvName);

// One field in the table's dialect (quoted when it must be).
std::string csvField(std::string_view text);
// The fields of one line (no line feed) in the table's dialect.
std::vector<std::string> csvFields(std::string_view line);

// The header line and a row line, each with its line feed; a row's values go under the parameter columns
// of their name and unit, its windows under their window's columns (a column the row has no value for
// stays empty).
std::string resultsHeaderLine(const std::vector<ResultsColumn>& columns);
std::string resultsRowLine(const ResultsRow& row, const std::vector<ResultsColumn>& columns);
// The column groups of columns followed by those of the row not among them yet (its windows first, then
// its parameters).
std::vector<ResultsColumn> widenedColumns(const std::vector<ResultsColumn>& columns, const ResultsRow& row);

// A table read back: its parameter columns and its complete rows. A last line without its line feed (a
// write cut short) is not taken; halfRow says there was one.
struct ResultsTable {
    std::vector<ResultsColumn> columns;
    std::vector<ResultsRow> rows;
    bool halfRow = false;
};
// Reads a table's text; false with a reason when it is not such a table (a header other than this
// program's, a row with another number of fields, a number that cannot be read).
bool parseResultsTable(std::string_view text, ResultsTable& table, std::string& error);
// The text of a whole table.
std::string resultsTableText(const ResultsTable& table);
// A row as the table under columns holds it: written and read back, so its numbers are those of the
// table's text (diagnostics to four decimals). What is shown from a row kept in memory is then what a
// table read back (a resumed batch, a merge of slices) shows.
ResultsRow storedResultsRow(const ResultsRow& row, const std::vector<ResultsColumn>& columns);

}  // namespace kesh

namespace kesh {

struct FileFailure;

// Starts the table at path afresh: the header with no parameter columns yet, written beside the file and
// renamed over an earlier one.
bool startResultsTable(std::string_view path, FileFailure& failure);

// Adds a row at the end of the table at path (see "Writing" above). columns holds the table's parameter
// columns as they are on disk and is widened, the whole table rewritten, when the row brings new ones.
bool appendResultsRow(std::string_view path, std::vector<ResultsColumn>& columns, const ResultsRow& row,
                      FileFailure& failure);

}  // namespace kesh
