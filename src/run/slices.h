#pragma once
// A list batch cut into slices for a cluster (-sl:K/N) and joined again (-mg:N).
//
// Slice K of N is a contiguous block of the list's rows (K from 1; the blocks differ in size by one row at
// most). A slice runs as a batch of those rows whose CSV file is the slice's part, named after the batch
// CSV file ("kesh5.csv", slice 2 of 3: "kesh5_slice2of3.csv"), with its results table beside it as every
// batch CSV file has ("kesh5_slice2of3_results.csv"); its rows keep their positions in the list. The
// parts are written afresh (-rs: resumed), so slices of one batch may run at the same time in one working
// directory.
//
// The merge reads the list and the N parts and writes the batch CSV file and results table as a batch of
// the whole list on one machine would: the CSV text of every row in list order (the header block once,
// before the first fitted row), the closing blank line, and the table's rows with their columns.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/results_table.h"

namespace kesh {

// The rows [first, last) (0-based) of slice k of n of a list of rows rows.
std::pair<int, int> sliceRows(int rows, int k, int n);

// The name of slice k's part of the batch CSV file csvName.
std::string slicePartName(std::string_view csvName, int k, int n);

// The CSV text of a part, row by row: each row's lines ("<file> does not exist" for a missing one, the
// CSV row of a fitted one, nothing for a failed one or a run without a fit) and the header block the part
// holds before its first fitted row. A part's text ends with the blank line a finished batch closes its
// CSV file with.
struct CsvPart {
    std::string header;
    std::vector<std::string> rows;
};
// Splits a part's text by the rows of its results table; false with the reason when the text does not
// hold those rows' lines.
bool splitCsvPart(std::string_view text, const std::vector<ResultsRow>& rows, CsvPart& part,
                  std::string& why);

// The batch CSV text of the parts in order (the header block of the first part that has one, before the
// first fitted row) with the closing blank line, and the results table of their rows.
std::string joinedCsv(const std::vector<CsvPart>& parts, const std::vector<std::vector<ResultsRow>>& rows);
ResultsTable joinedTable(const std::vector<std::vector<ResultsRow>>& rows);

}  // namespace kesh
