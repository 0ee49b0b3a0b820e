/*
 * Cuts a list batch into contiguous row slices, and joins the slices' CSV parts and results tables
 * back into one batch's output. sliceRows and slicePartName give a slice its rows and its part's
 * name. splitCsvPart takes a part's text apart into a header block and one text per results row,
 * using each row's status. The rows must be in the order the part was written. joinedCsv then lays
 * those row texts out again in list order, putting the first header block before the first fitted
 * row. joinedTable gathers the rows and widens the columns to fit all of them.
 */
#include "run/slices.h"

#include "support/files.h"

namespace kesh {

namespace {

// The lines of a text, each without its line feed; a text that does not end in one gives no last line.
std::vector<std::string> wholeLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only text ending in a line feed becomes a line, so "a\nb" gives {"a"}, and "a\n\n" gives
    // {"a", ""}.
    for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Only a row that ran and fitted wrote a CSV row.
bool hasCsvRow(const ResultsRow& row) { return row.status == ResultStatus::Ok && row.fitted; }

}  // namespace

std::pair<int, int> sliceRows(int rows, int k, int n) {
    const long long r = rows;
    // Computed in long long so rows × k cannot overflow int; for 10 rows in 3 slices this gives
    // [0,3), [3,6) and [6,10).
    return {static_cast<int>(r * (k - 1) / n), static_cast<int>(r * k / n)};
}

std::string slicePartName(std::string_view csvName, int k, int n) {
    return siblingName(csvName, "_slice" + std::to_string(k) + "of" + std::to_string(n) + ".csv");
}

bool splitCsvPart(std::string_view text, const std::vector<ResultsRow>& rows, CsvPart& part,
                  std::string& why) {
    part = CsvPart{};
    std::vector<std::string> lines = wholeLines(text);
    // The last split line must be empty, i.e. the text ends in "\n\n".
    if (lines.empty() || !lines.back().empty() || text.size() < 1 || text.back() != '\n') {
        why = "its CSV part does not end with the blank line of a finished batch";
        return false;
    }
    lines.pop_back();
    std::size_t needed = 0;
    bool fitted = false;
    for (const ResultsRow& row : rows) {
        // Missing rows write one "does not exist" line and fitted rows one CSV row; failed rows
        // and rows without a fit write nothing.
        if (row.status == ResultStatus::Missing || hasCsvRow(row)) ++needed;
        fitted = fitted || hasCsvRow(row);
    }
    // Extra lines are the header block, which only a part with a fitted row holds; without one the
    // count must match exactly.
    if (lines.size() < needed || (!fitted && lines.size() != needed)) {
        why = "its CSV part holds " + std::to_string(lines.size()) + " lines for its " +
              std::to_string(rows.size()) + " rows";
        return false;
    }
    // E.g. rows Missing, fitted, failed with the lines "x does not exist", "H1", "H2", "row" give
    // needed 2 and 2 header lines, read just before the fitted row.
    std::size_t headerLines = lines.size() - needed;
    std::size_t at = 0;
    for (const ResultsRow& row : rows) {
        if (row.status == ResultStatus::Missing) {
            if (lines[at] != row.file + " does not exist") {
                why = "its CSV part has '" + lines[at] + "' where row " + std::to_string(row.position) +
                      " says " + row.file + " does not exist";
                return false;
            }
            part.rows.push_back(lines[at++] + '\n');
        } else if (hasCsvRow(row)) {
            for (; headerLines > 0; --headerLines) part.header += lines[at++] + '\n';
            part.rows.push_back(lines[at++] + '\n');
        } else {
            // An empty entry keeps part.rows aligned one to one with the results rows.
            part.rows.emplace_back();
        }
    }
    return true;
}

std::string joinedCsv(const std::vector<CsvPart>& parts, const std::vector<std::vector<ResultsRow>>& rows) {
    std::string csv;
    bool headerDone = false;
    // Stops at the shorter of parts and rows, and within a part at the shorter of its rows and row
    // texts.
    for (std::size_t p = 0; p < parts.size() && p < rows.size(); ++p)
        for (std::size_t r = 0; r < rows[p].size() && r < parts[p].rows.size(); ++r) {
            // The header is taken from the part holding the first fitted row over all parts and is
            // written once, just before that row.
            if (!headerDone && hasCsvRow(rows[p][r])) {
                csv += parts[p].header;
                headerDone = true;
            }
            csv += parts[p].rows[r];
        }
    return csv + '\n';
}

ResultsTable joinedTable(const std::vector<std::vector<ResultsRow>>& rows) {
    ResultsTable table;
    for (const std::vector<ResultsRow>& part : rows)
        for (const ResultsRow& row : part) {
            // The columns are widened by each row in list order, so the table fits every row of
            // every part.
            table.columns = widenedColumns(table.columns, row);
            table.rows.push_back(row);
        }
    return table;
}

}  // namespace kesh
