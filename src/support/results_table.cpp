/*
 * Writes and reads a batch's results table as CSV text. The header is the fixed columns followed
 * by one group per ResultsColumn: three fields for a parameter, five for a window. Row lines
 * follow the same group order, and parseResultsTable rebuilds a ResultsTable by checking every
 * header field and every row's width against that layout. appendResultsRow appends one line while
 * the row fits the known groups. When the row brings a new group, it rereads and reparses the file
 * and rewrites it whole under the wider header. The header writer, row writer, tableWidth and
 * parseRow all depend on groupWidth agreeing.
 */
#include "support/results_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "support/files.h"

namespace kesh {

namespace {

// parseHeader requires a header to begin with exactly these names in this order, and parseRow
// reads them by index f[0] to f[13]. Reordering them means changing both.
constexpr std::array<std::string_view, 14> kFixedColumns = {"row",          "acquired",
                                                            "file",         "subfile",
                                                            "status",       "message",
                                                            "rms",          "chisq_per_point",
                                                            "iterations",   "lag1_autocorrelation",
                                                            "rms_to_noise", "structure",
                                                            "picture",      "components"};
// The columns of a window of a joint fit, each followed by "_w<k>".
constexpr std::array<std::string_view, 5> kWindowColumns = {"rms", "lag1_autocorrelation", "rms_to_noise",
                                                            "structure", "picture"};
// The index of the first group field in every line.
constexpr std::size_t kFixed = kFixedColumns.size();

std::string valueHeading(const ResultsColumn& c) {
    // Name "CO" with unit "ppm" gives "CO [ppm]"; an empty unit gives plain "CO".
    return c.unit.empty() ? c.name : c.name + " [" + c.unit + "]";
}
std::string errorHeading(const ResultsColumn& c) {
    // "CO error [ppm]", or "CO error" when the unit is empty.
    return c.unit.empty() ? c.name + " error" : c.name + " error [" + c.unit + "]";
}
// The " unit" suffix is written even for an empty unit, since parseHeader recovers the name from
// this third field.
std::string unitHeading(const ResultsColumn& c) { return c.name + " unit"; }
// ("rms", 2) gives "rms_w2".
std::string windowHeading(std::string_view column, int window) {
    return std::string(column) + "_w" + std::to_string(window);
}
// The number of fields of a column group.
std::size_t groupWidth(const ResultsColumn& c) { return c.window > 0 ? kWindowColumns.size() : 3; }

std::string yesNo(bool value) { return value ? "yes" : "no"; }
// Only the exact words are accepted; on failure value is left untouched.
bool readYesNo(const std::string& text, bool& value) {
    if (text != "yes" && text != "no") return false;
    value = text == "yes";
    return true;
}
// Four decimals, so 0.123456 is written as "0.1235"; storedResultsRow passes on this rounding.
std::string diagnostic(double value) { return fmt::format("{:.4f}", value); }

// The shortest text that reads back to the same float.
std::string number(float value) { return fmt::format("{}", value); }

// The whole text read as a number by convert (strtof, strtod, strtol); false when it is empty, holds more
// or is out of range.
template <typename T, typename Convert>
bool readWhole(const std::string& text, T& value, Convert convert) {
    // An empty text would leave end at the text's end and pass the check below, so it is rejected
    // here.
    if (text.empty()) return false;
    // Cleared so that an ERANGE left by an earlier call is not taken as this conversion's
    // overflow.
    errno = 0;
    char* end = nullptr;
    value = static_cast<T>(convert(text.c_str(), &end));
    // The conversion must consume every character, so "1.5x" fails.
    return end == text.c_str() + text.size() && errno == 0;
}
bool readFloat(const std::string& text, float& value) {
    return readWhole(text, value, [](const char* s, char** end) { return std::strtof(s, end); });
}
bool readDouble(const std::string& text, double& value) {
    return readWhole(text, value, [](const char* s, char** end) { return std::strtod(s, end); });
}
bool readInt(const std::string& text, int& value) {
    return readWhole(text, value, [](const char* s, char** end) { return std::strtol(s, end, 10); });
}

// Each field goes through csvField, fields are joined by commas, and the line feed is appended.
std::string joined(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ',';
        line += csvField(fields[i]);
    }
    return line + '\n';
}

// A linear search that needs both name and unit to match; with duplicates, the first one wins.
const ResultValue* valueOf(const ResultsRow& row, const ResultsColumn& column) {
    for (const ResultValue& v : row.values)
        if (v.name == column.name && v.unit == column.unit) return &v;
    return nullptr;
}

// The window number k of a group of fields that are the columns of window k, else 0.
int windowGroup(const std::vector<std::string>& fields, std::size_t at) {
    constexpr std::string_view prefix = "rms_w";
    const std::string& first = fields[at];
    // A window group needs the "rms_w" prefix and five fields left. For example, "rms_w2" followed
    // by "lag1_autocorrelation_w2" … "picture_w2" gives 2.
    if (first.compare(0, prefix.size(), prefix) != 0 || at + kWindowColumns.size() > fields.size()) return 0;
    int window = 0;
    // "rms_w0" or "rms_wx" gives 0, so those fields are then read as a parameter group.
    if (!readInt(first.substr(prefix.size()), window) || window < 1) return 0;
    for (std::size_t k = 0; k < kWindowColumns.size(); ++k)
        if (fields[at + k] != windowHeading(kWindowColumns[k], window)) return 0;
    return window;
}

// The column groups of a header line's fields; false when the fields are not such a header.
bool parseHeader(const std::vector<std::string>& fields, std::vector<ResultsColumn>& columns,
                 std::string& error) {
    // Any header that does not start with the 14 fixed names in order is rejected.
    if (fields.size() < kFixed || !std::equal(kFixedColumns.begin(), kFixedColumns.end(), fields.begin())) {
        error = "its first line is not the header of a results table";
        return false;
    }
    columns.clear();
    // i advances by five for a window group and by three for a parameter group.
    for (std::size_t i = kFixed; i < fields.size();) {
        if (const int window = windowGroup(fields, i)) {
            columns.push_back({"", "", window});
            i += kWindowColumns.size();
            continue;
        }
        // Fewer than three fields left cannot form a parameter group.
        if (i + 3 > fields.size()) {
            error = "its first line is not the header of a results table";
            return false;
        }
        const std::string& unitCell = fields[i + 2];
        constexpr std::string_view suffix = " unit";
        // The third field must end in " unit" and have a non-empty name before the suffix.
        if (unitCell.size() <= suffix.size() ||
            unitCell.compare(unitCell.size() - suffix.size(), suffix.size(), suffix) != 0) {
            error = "header column '" + unitCell + "' names no parameter unit";
            return false;
        }
        ResultsColumn c;
        c.name = unitCell.substr(0, unitCell.size() - suffix.size());
        const std::string& valueCell = fields[i];
        // The value field is either the bare name (no unit) or "name [unit]". "CO unit" gives name
        // "CO", and then "CO [ppm]" gives unit "ppm"; the size check demands at least one
        // character between the brackets.
        if (valueCell != c.name) {
            const std::string open = c.name + " [";
            if (valueCell.size() <= open.size() + 1 || valueCell.compare(0, open.size(), open) != 0 ||
                valueCell.back() != ']') {
                error = "header column '" + valueCell + "' is not the value of " + c.name;
                return false;
            }
            c.unit = valueCell.substr(open.size(), valueCell.size() - open.size() - 1);
        }
        // The error heading is rebuilt from the recovered name and unit and must match the field
        // exactly.
        if (fields[i + 1] != errorHeading(c)) {
            error = "header column '" + fields[i + 1] + "' is not the error of " + c.name;
            return false;
        }
        columns.push_back(std::move(c));
        i += 3;
    }
    return true;
}

// The five fields of a window from f[at].
bool parseWindow(const std::vector<std::string>& f, std::size_t at, ResultWindow& w) {
    // Fields are read in kWindowColumns order, the same order resultsRowLine writes them.
    w.picture = f[at + 4];
    return readFloat(f[at], w.rms) && readDouble(f[at + 1], w.lag1Autocorrelation) &&
           readDouble(f[at + 2], w.noiseRatio) && readYesNo(f[at + 3], w.structure);
}

bool parseRow(const std::vector<std::string>& f, const std::vector<ResultsColumn>& columns, ResultsRow& row,
              std::string& error) {
    // Indexes freely into f; parseResultsTable has already checked that the field count equals the
    // header's width.
    if (!readInt(f[0], row.position) || !readInt(f[3], row.subfile)) {
        error = "row or subfile is not a number";
        return false;
    }
    row.acquired = f[1];
    row.file = f[2];
    const std::string& status = f[4];
    if (status == resultStatusWord(ResultStatus::Ok)) {
        row.status = ResultStatus::Ok;
    } else if (status == resultStatusWord(ResultStatus::Missing)) {
        row.status = ResultStatus::Missing;
    } else if (status == resultStatusWord(ResultStatus::Failed)) {
        row.status = ResultStatus::Failed;
    } else {
        error = "status '" + status + "' is none of ok, missing, failed";
        return false;
    }
    row.message = f[5];
    // Only an ok row with a non-empty rms counts as a fit; an ok row with empty fit fields stays
    // unfitted and its other fit fields are ignored.
    row.fitted = row.status == ResultStatus::Ok && !f[6].empty();
    if (row.fitted &&
        !(readFloat(f[6], row.rms) && readFloat(f[7], row.chisqPerPoint) && readInt(f[8], row.iterations) &&
          readDouble(f[9], row.lag1Autocorrelation) && readDouble(f[10], row.noiseRatio) &&
          readYesNo(f[11], row.structure) && readInt(f[13], row.components))) {
        error = "the fit's numbers of an ok row cannot be read";
        return false;
    }
    if (row.fitted) row.picture = f[12];
    // at tracks each group's first field, walking the groups in header order.
    std::size_t at = kFixed;
    for (const ResultsColumn& c : columns) {
        const std::size_t first = at;
        at += groupWidth(c);
        if (c.window > 0) {
            // An empty first field means the row has no fit for window k.
            if (!row.fitted || f[first].empty()) continue;
            ResultWindow w;
            if (!parseWindow(f, first, w)) {
                error = "the numbers of window " + std::to_string(c.window) + " cannot be read";
                return false;
            }
            // windows grows to length k, so any windows below k that are absent stay
            // default-constructed.
            if (row.windows.size() < std::size_t(c.window)) row.windows.resize(std::size_t(c.window));
            row.windows[std::size_t(c.window) - 1] = std::move(w);
            continue;
        }
        const std::string& value = f[first];
        const std::string& err = f[first + 1];
        // An empty value means the row has no value for this parameter; the error field is only
        // read when a value is present.
        if (value.empty()) continue;
        ResultValue v;
        v.name = c.name;
        v.unit = c.unit;
        float e = 0.0f;
        if (!readFloat(value, v.value) || (!err.empty() && !readFloat(err, e))) {
            error = "a value of " + v.name + " cannot be read";
            return false;
        }
        // An empty error field leaves the optional empty, which marks a fixed parameter.
        if (!err.empty()) v.error = e;
        row.values.push_back(std::move(v));
    }
    return true;
}

// The number of fields of a header with these column groups.
std::size_t tableWidth(const std::vector<ResultsColumn>& columns) {
    // One window group plus two parameter groups gives 14 + 5 + 3 + 3 = 25 fields.
    std::size_t width = kFixed;
    for (const ResultsColumn& c : columns) width += groupWidth(c);
    return width;
}

}  // namespace

// Ok and any value outside the enumerators both reach the "ok" after the switch.
std::string_view resultStatusWord(ResultStatus status) {
    switch (status) {
        case ResultStatus::Missing:
            return "missing";
        case ResultStatus::Failed:
            return "failed";
        case ResultStatus::Ok:
            break;
    }
    return "ok";
}

std::string resultsTableName(std::string_view csvName) { return siblingName(csvName, "_results.csv"); }

std::string csvField(std::string_view text) {
    std::string field(text);
    // CR and LF become blanks so a field never breaks its line, since csvFields reads one line at
    // a time.
    std::replace(field.begin(), field.end(), '\r', ' ');
    std::replace(field.begin(), field.end(), '\n', ' ');
    // Quoting is needed for a comma, a quote, or a leading or trailing blank or tab. For example,
    // a,"b becomes "a,""b".
    const bool quoted = field.find_first_of(",\"") != std::string::npos ||
                        (!field.empty() && (field.front() == ' ' || field.back() == ' ' ||
                                            field.front() == '\t' || field.back() == '\t'));
    if (!quoted) return field;
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

std::vector<std::string> csvFields(std::string_view line) {
    // Starts with one empty field, so an empty line gives one empty field and "a," gives two.
    std::vector<std::string> fields(1);
    bool inQuotes = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inQuotes) {
            // Inside quotes, a doubled quote stands for one literal quote.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            inQuotes = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::string resultsHeaderLine(const std::vector<ResultsColumn>& columns) {
    std::vector<std::string> fields(kFixedColumns.begin(), kFixedColumns.end());
    for (const ResultsColumn& c : columns) {
        if (c.window > 0) {
            for (std::string_view w : kWindowColumns) fields.push_back(windowHeading(w, c.window));
            continue;
        }
        fields.push_back(valueHeading(c));
        fields.push_back(errorHeading(c));
        fields.push_back(unitHeading(c));
    }
    return joined(fields);
}

std::string resultsRowLine(const ResultsRow& row, const std::vector<ResultsColumn>& columns) {
    // Rows that are not ok, or ok but unfitted, get empty fit fields.
    const bool ok = row.status == ResultStatus::Ok && row.fitted;
    std::vector<std::string> fields = {std::to_string(row.position),
                                       row.acquired,
                                       row.file,
                                       std::to_string(row.subfile),
                                       std::string(resultStatusWord(row.status)),
                                       row.message,
                                       ok ? number(row.rms) : "",
                                       ok ? number(row.chisqPerPoint) : "",
                                       ok ? std::to_string(row.iterations) : "",
                                       ok ? diagnostic(row.lag1Autocorrelation) : "",
                                       ok ? diagnostic(row.noiseRatio) : "",
                                       ok ? yesNo(row.structure) : "",
                                       ok ? row.picture : "",
                                       ok ? std::to_string(row.components) : ""};
    for (const ResultsColumn& c : columns) {
        if (c.window > 0) {
            const std::size_t k = std::size_t(c.window) - 1;
            // A row with fewer windows than window k, or with no fit, fills this group with five
            // empty fields.
            if (!ok || k >= row.windows.size()) {
                fields.insert(fields.end(), kWindowColumns.size(), "");
                continue;
            }
            const ResultWindow& w = row.windows[k];
            for (std::string field : {number(w.rms), diagnostic(w.lag1Autocorrelation),
                                      diagnostic(w.noiseRatio), yesNo(w.structure), w.picture})
                fields.push_back(std::move(field));
            continue;
        }
        // A value is found by its name and unit; a missing one leaves all three fields empty.
        const ResultValue* v = valueOf(row, c);
        fields.push_back(v ? number(v->value) : "");
        fields.push_back(v && v->error ? number(*v->error) : "");
        fields.push_back(v ? v->unit : "");
    }
    return joined(fields);
}

std::vector<ResultsColumn> widenedColumns(const std::vector<ResultsColumn>& columns, const ResultsRow& row) {
    // Existing groups keep their order and new ones are appended; add skips any group already
    // present, compared by name, unit and window.
    std::vector<ResultsColumn> out = columns;
    auto add = [&out](ResultsColumn c) {
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(std::move(c));
    };
    // A row's windows are numbered from 1 in their order.
    for (std::size_t k = 0; k < row.windows.size(); ++k) add({"", "", int(k) + 1});
    for (const ResultValue& v : row.values) add({v.name, v.unit});
    return out;
}

bool parseResultsTable(std::string_view text, ResultsTable& table, std::string& error) {
    // The table is cleared first so no rows or columns from an earlier call remain.
    table = ResultsTable{};
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // A text ending in a line feed yields no trailing empty line. Bytes after the last line feed
    // are dropped and flagged by halfRow; an empty text yields no lines at all.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            table.halfRow = true;  // cut short: not a row
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.empty()) {
        error = "it holds no header";
        return false;
    }
    if (!parseHeader(csvFields(lines[0]), table.columns, error)) return false;
    const std::size_t width = tableWidth(table.columns);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = csvFields(lines[i]);
        ResultsRow row;
        // The width is checked before parseRow, which indexes the fields without bounds checks.
        if (fields.size() != width) {
            error = "line " + std::to_string(i + 1) + " holds " + std::to_string(fields.size()) +
                    " fields, the header " + std::to_string(width);
            return false;
        }
        if (!parseRow(fields, table.columns, row, error)) {
            error = "line " + std::to_string(i + 1) + ": " + error;
            return false;
        }
        table.rows.push_back(std::move(row));
    }
    return true;
}

std::string resultsTableText(const ResultsTable& table) {
    std::string text = resultsHeaderLine(table.columns);
    for (const ResultsRow& row : table.rows) text += resultsRowLine(row, table.columns);
    return text;
}

bool startResultsTable(std::string_view path, FileFailure& failure) {
    // The header then holds only the 14 fixed fields.
    return replaceFileContents(path, resultsHeaderLine({}), failure);
}

ResultsRow storedResultsRow(const ResultsRow& row, const std::vector<ResultsColumn>& columns) {
    ResultsTable table;
    std::string error;
    // The row is written and reread under columns. If that fails or yields anything other than one
    // row, the row is returned unchanged. Values whose name and unit have no column are dropped on
    // the way.
    if (!parseResultsTable(resultsHeaderLine(columns) + resultsRowLine(row, columns), table, error) ||
        table.rows.size() != 1)
        return row;
    return table.rows.front();
}

bool appendResultsRow(std::string_view path, std::vector<ResultsColumn>& columns, const ResultsRow& row,
                      FileFailure& failure) {
    std::vector<ResultsColumn> wider = widenedColumns(columns, row);
    // No new group, so a single line is appended.
    if (wider.size() == columns.size())
        return appendFileContents(path, resultsRowLine(row, columns), failure);

    // A new parameter: the table so far under the wider header, then the row, replaced whole.
    ResultsTable table;
    std::string text, error;
    // errno is cleared so a failed read reports its own error; when the read sets none, the fixed
    // code 2 is used instead.
    errno = 0;
    if (!readFileBytes(path, text)) {
        failure.step = FileFailure::Step::Open;
        failure.error = std::error_code(errno != 0 ? errno : 2, std::generic_category());
        return false;
    }
    // A file that does not parse as a results table is reported as a Write step with
    // invalid_argument. A half row at the file's end is dropped by the parse, so it is absent from
    // the rewritten text.
    if (!parseResultsTable(text, table, error)) {
        failure.step = FileFailure::Step::Write;
        failure.error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    // The rows read from disk plus the new row are all written under the wider header; earlier
    // rows get empty fields in the new groups.
    table.columns = wider;
    table.rows.push_back(row);
    if (!replaceFileContents(path, resultsTableText(table), failure)) return false;
    // columns is updated only after the replacement succeeds, so on failure it still matches what
    // is on disk.
    columns = std::move(wider);
    return true;
}

}  // namespace kesh
