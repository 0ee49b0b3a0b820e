#pragma once
// The batch modes: one parameter file, many single runs.
//
//  * List batch (-l): a text list of spectrum files, one per line, optionally with background file,
//    pressure, temperature and path length in comma-separated columns. A short console dialogue asks for
//    the CSV file, the lines to skip, the column numbers and whether to keep named copies; the answers are
//    read line by line, so a batch can be scripted:
//        printf 'out.csv\n0\n1 0 0 0 0\nn\n' | kesh5 -l -in:run.prm -ff:list.txt
//    At the end of the input every question takes its default.
//  * Multi-subfile batch (-m): every selected subfile of one SPC file (name, name#n-m).
//  * Both (-l -m): the multi-subfile batch for each listed file, all rows in the list's CSV file.
//
// The driver owns the BatchState (run counts, current subfile, cross-section reuse flag, the open CSV
// file) and hands it to each single run. The single run is injected, so the control flow can be driven
// without the model.
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "input/parameter_set.h"
#include "support/batch_state.h"
#include "support/run_settings.h"

namespace kesh {
class Reporter;

// One single run of a batch, with the spectrum, background and layer-1 overrides of its row. Returns the
// measured spectrum name the run used (for the closing line).
using SingleRun = std::function<std::string(const ParameterOverrides& overrides, BatchState& batch)>;

// Column numbers of the list file (1-based field numbers; 0: the quantity is not in the list).
struct ListColumns {
    int filename = 1;
    int background = 0;
    int pressure = 0;
    int temperature = 0;
    int path = 0;
    // True when a layer-1 quantity that changes the cross sections comes from the list.
    bool layerFromList() const { return pressure > 0 || temperature > 0 || path > 0; }
};

// What one data line of a list file gives.
struct ListEntry {
    std::string spectrum;
    bool hasBackground = false;  // a background column was read (it stays in force for later lines)
    std::string background;
    float pressure = 0.0f;        // 0: not from the list
    float temperature = -273.0f;  // -273: not from the list
    float path = 0.0f;            // 0: not from the list
};

// The comma-separated fields of a line: field k runs from after the (k-1)-th comma to the k-th comma, the
// last one to the line's last non-blank character. Fields beyond the last comma are empty.
std::vector<std::string> listFields(std::string_view line, int count);

// Splits one data line by the columns. A line with a comma, read with at least one column besides the file
// name, is split into fields; otherwise the whole trimmed line is the file name, which needs the file-name
// column to be 1 ("Filename must be in column 1 of list file" stops otherwise). Numbers are read free
// format; one that cannot be read stops with a conversion error naming listName.
ListEntry parseListLine(std::string_view line, const ListColumns& columns, std::string_view listName,
                        Reporter& reporter);

// The measured spectrum a parameter file names (line 2, "%...%" expanded), as the multi-subfile batch
// takes it when none is given; a file that cannot be opened stops with "problem opening file <name>".
std::string spectrumNameInParameterFile(const std::string& parameterFile, const RunSettings& settings,
                                        Reporter& reporter);

class BatchDriver {
  public:
    BatchDriver(const RunSettings& settings, Reporter& reporter, SingleRun singleRun);

    BatchState& state() { return state_; }
    // The measured spectrum name of the last run started (empty when none ran).
    const std::string& lastSpectrumName() const { return lastSpectrum_; }

    // Opens the batch CSV file for appending. An existing file prompts
    // "<name> exists - append (a) or overwrite (o)? "; "o" deletes it first, any other answer appends.
    void openBatchCsv(const std::string& name);

    // The list batch on settings.spectrumFile (the list file), with its dialogue. In combined mode
    // (settings.multiMode) each listed file runs as a multi-subfile batch.
    std::string runListBatch();

    // The multi-subfile batch on one spectrum name (empty: the measured spectrum named in the parameter
    // file) with the given layer-1 overrides and the batch's background file (settings.backgroundFile until
    // a list line names another). Outside combined mode it opens "multikesh5.csv" and asks whether to save
    // the fit spectra.
    void runMultiSubfile(std::string spectrumName, float pressure, float temperature, float path);

  private:
    void startRun(const std::string& spectrum, float pressure, float temperature, float path);
    std::string spectrumNameFromParameterFile();
    void askSaveFitSpectra(std::string_view question);
    void closeBatchCsv();
    // A file of the batch (list, CSV, spectrum, parameter file) below the run's working directory.
    std::string path(std::string_view name) const;

    const RunSettings& settings_;
    Reporter& reporter_;
    SingleRun singleRun_;
    BatchState state_;
    // The background file of the runs: settings.backgroundFile, replaced by a list line's background column
    // (in force for the lines after it too).
    std::string backgroundFile_;
    bool combined_ = false;
    std::string lastSpectrum_;
};

// The two batch modes as start-up dispatches them. Each returns the measured spectrum name of the last
// run, for the closing line.
std::string runListBatch(const RunSettings& settings, Reporter& reporter, SingleRun singleRun);
std::string runMultiBatch(const RunSettings& settings, Reporter& reporter, SingleRun singleRun);

}  // namespace kesh
