#pragma once
// The state of one batch (a list of spectra, or the subfiles of a multi-subfile file), owned by the batch
// driver and handed by reference to each single run it starts; the single run passes it on to the fit
// result writers. A single run started from the command line gets a default BatchState: cross sections
// computed, no CSV file, no named copies.
#include <fstream>
#include <string>

#include "support/results_table.h"

namespace kesh {

// What the fit of a batch row hands back to the batch, which commits it in list order: the batch CSV
// file's header block and row, the fit's part of the results-table row (support/results_table.h), to
// which the batch adds position, file, subfile, status and the links to the pictures, and the fit
// pictures the row keeps. Filled by the batch-row result writers.
struct BatchRowRecord {
    std::string csvHeader;  // the header block, written before the first row of the batch
    std::string csvRow;
    ResultsRow results;
    // The fit pictures kept for the row (named copies, as the file system sees them): one, or one per
    // window of a joint fit; empty when the fit draws none.
    std::vector<std::string> pictures;
    bool fitted = false;  // the writers have filled it
};

struct BatchState {
    // Runs started in this batch (1 for the first): the CSV header block goes before the row of run 1.
    int batchRunCount = 0;
    // Number of the run within the current multi-subfile file (1 for its first subfile).
    int fileRunCount = 0;
    // The subfile being processed (0 or 1 for a plain file).
    int currentSubfile = 0;
    // Keep named copies of the fit result files ("Save fit spectra?").
    bool saveNamedCopies = false;
    // Cleared by the batch when the layer conditions repeat: the run then reuses the cross sections of
    // the previous run instead of computing them again.
    bool recomputeCrossSections = true;
    // The batch CSV file, open for appending from the dialogue to the end of the batch, and its name.
    std::ofstream csv;
    std::string csvName;
    // The record of the row being run, committed by the batch when the run returns.
    BatchRowRecord row;
};

}  // namespace kesh
