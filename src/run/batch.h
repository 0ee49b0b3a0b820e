#pragma once
// The batch modes: one parameter file, many single runs.
//
//  * List batch (-l): a text list of spectrum files, one per line, optionally with background file,
//    pressure, temperature and path length in comma-separated columns. A short console dialogue asks, in
//    this order: the CSV file, whether to append to it or overwrite it (only when it exists), the lines to
//    skip, the column numbers and whether to keep named copies; the answers are read line by line, so a
//    batch can be scripted:
//        printf 'out.csv\n0\n1 0 0 0 0\nn\n' | kesh5 -l -in:run.prm -ff:list.txt
//    At the end of the input every question takes its default. The same answers can be given as switches
//    (-cv:FILE, -ow, -sk:N, -cn:f,b,p,t,l, -sc): a question answered by a switch is not asked, and with -cv
//    none is asked, so a batch runs with standard input closed:
//        kesh5 -l -in:run.prm -ff:list.txt -cv:out.csv -sk:0 -cn:1,0,0,0,0
//  * Multi-subfile batch (-m): every selected subfile of one SPC file (name, name#n-m).
//  * Both (-l -m): the multi-subfile batch for each listed file, all rows in the list's CSV file.
//
// Every spectrum of a batch is one row, in list order, of the results table beside the CSV file
// (support/results_table.h). The work of a row is: run it (the injected single run), which leaves its
// CSV text, the fit's part of its results-table row and its pictures in the BatchState's row record; then
// commit them: the CSV row, the results-table row, and the batch report beside the CSV file
// (run/batch_report.h), rewritten from the table's rows so far. With -kg a stop inside a row's run makes
// the row "failed" and the batch goes on; the batch then ends with code 1020 when any row failed. With -rs
// the rows already in the results table are not run again (the report starts with them). On a terminal
// the console shows "Spectrum k of N" with the elapsed and remaining time before each spectrum.
//
// With -np:N (N > 1; 0: one per core) the rows run on N worker threads (run/parallel_rows.h) and are
// committed in list order by the driver's thread: each row's console output, log and status lines and
// files (housekeeping, cross sections, results, named copies) from its journal, then its CSV row and
// results-table row. The batch leaves what it leaves when its rows run one at a time; only the times differ.
// A row that stops the batch (without -kg) does so after the rows before it are committed, and nothing of
// the rows after it is committed. Until a row has run through, rows run one at a time.
//
// The driver owns the BatchState (run counts, current subfile, cross-section reuse flag, the open CSV
// file, the row record) and the run state kept from row to row, and hands both to each single run. The
// single run is injected, so the control flow can be driven without the model.
#include <chrono>
#include <deque>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/parameter_set.h"
#include "run/batch_report.h"
#include "run/parallel_rows.h"
#include "run/single_run.h"
#include "support/batch_state.h"
#include "support/results_table.h"
#include "support/run_settings.h"

namespace kesh {
class Reporter;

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
// column to be 1 ("Filename must be in column 1 of list file" stops otherwise, code 1012). Numbers are read
// free format; one that cannot be read stops with a conversion error naming listName.
ListEntry parseListLine(std::string_view line, const ListColumns& columns, std::string_view listName,
                        Reporter& reporter);

// The subfile a listed spectrum name selects: the number after its "#", 1 without one.
int listedSubfile(std::string_view name);

// The progress line shown before each spectrum of a batch on a terminal: where the batch is, the time
// since it started and, once something is done, the time the rest should take at the pace so far
// ("Spectrum 3 of 20, elapsed 0:01:04, about 0:07:15 left"). done and total count the units of work
// (spectra, or listed files with the part of the current one done).
std::string batchProgressLine(std::string_view where, double elapsedSeconds, double done, double total);

// The measured spectrum a parameter file names (line 2, "%...%" expanded), as the multi-subfile batch
// takes it when none is given; a file that cannot be opened stops with "problem opening file <name>".
std::string spectrumNameInParameterFile(const std::string& parameterFile, const RunSettings& settings,
                                        Reporter& reporter);

class BatchDriver {
  public:
    BatchDriver(const RunSettings& settings, Reporter& reporter, SingleRun singleRun);
    // A batch that stops before its end leaves its report saying so.
    ~BatchDriver();
    BatchDriver(const BatchDriver&) = delete;
    BatchDriver& operator=(const BatchDriver&) = delete;

    BatchState& state() { return state_; }
    // The runs of a parallel batch (null when rows run one at a time).
    const ParallelRows* parallelRows() const { return parallel_.get(); }
    // The measured spectrum name of the last run started (empty when none ran).
    const std::string& lastSpectrumName() const { return lastSpectrum_; }

    // Opens the batch CSV file for appending. An existing file is appended to with -rs, overwritten with
    // -ow, appended to with -cv, and otherwise the prompt "<name> exists - append (a) or overwrite (o)? "
    // decides: "o" deletes it first, any other answer appends.
    void openBatchCsv(const std::string& name);

    // The list batch on settings.spectrumFile (the list file), with its dialogue. In combined mode
    // (settings.multiMode) each listed file runs as a multi-subfile batch.
    std::string runListBatch();

    // The multi-subfile batch on one spectrum name (empty: the measured spectrum named in the parameter
    // file, in a batch of joint fits the first window's) with the given layer-1 overrides and the batch's
    // background file (settings.backgroundFile until a list line names another). Outside combined mode it
    // opens "multikesh5.csv" (or the -cv file) and asks whether to save the fit spectra.
    void runMultiSubfile(std::string spectrumName, float pressure, float temperature, float path);

  private:
    ParameterOverrides rowOverrides(const std::string& spectrum, float pressure, float temperature,
                                    float path) const;
    // The rows of the batch, in its order. Each is skipped when a resumed table holds it already (and
    // must name the same file and subfile there); one that is not counts as work done (workDone_).
    // spectrumRow runs the row (prepare: what the batch does before its run; its overrides) and commits
    // what it left: the CSV header block before the batch's first CSV row, the CSV row, then the
    // results-table row. where and done: its progress line.
    ResultsRow nextRow(const std::string& file, int subfile);
    void spectrumRow(const std::string& file, int subfile, const std::string& where, double done,
                     const std::function<ParameterOverrides()>& prepare);
    void missingRow(const std::string& file, int subfile);
    void failedRow(const std::string& file, int subfile, const std::string& message);
    bool resumedRow(const ResultsRow& row);
    // The commit of a row that ran (ran: without a stop, else message says why).
    void commitRun(ResultsRow row, bool ran, const std::string& message, const BatchRowRecord& record);
    // The row of a fitted spectrum: the fit's part from the record, the links to its pictures.
    ResultsRow fittedRow(ResultsRow row, const BatchRowRecord& record) const;
    // Commits a row: the results-table row, then the report with it.
    void commitRow(const ResultsRow& row);
    // The report beside the CSV file: started with the table (the rows of a resumed table in it; written
    // first when the batch starts running), written again by its writer's thread after each committed row
    // (row) as its pacing allows, and at once at the end of the batch (last). A writing that failed stops
    // the batch.
    void startReport(const std::string& csvName, std::vector<ResultsRow> rows);
    void writeReport(bool last, const ResultsRow* row = nullptr);
    // The commits in list order: at once when the rows run one at a time; in a parallel batch queued behind
    // the rows before, and done as soon as those are (commitReady), or waited for (commitFront, commitAll).
    void ordered(std::function<void()> commit);
    void commitFront();
    void commitReady();
    void commitAll();
    // Work that reports nothing unless it stops the batch, done so that in a parallel batch its stop comes
    // after the rows before it. With a message, a stop under -kg gives false and the message instead.
    bool inListOrder(const std::function<void(Reporter&)>& work, std::string* message = nullptr);
    // A list line's entry; in a parallel batch a line that stops does so after the rows before it.
    ListEntry listEntry(const std::string& line, const ListColumns& columns, const std::string& listName);
    // Does the work; with -kg a stop inside it (reported already) gives false and its message instead.
    bool keepGoing(const std::function<void()>& work, std::string& message);
    // The progress of the runs: startWork when they begin (after the dialogue) with the units of work this
    // batch has to do (spectra not in a resumed table; listed files in combined mode).
    void startWork(double total);
    void showProgress(const std::string& where, double done);
    // The measured spectrum of the batch's parameter file (joint fits: of the first window's).
    std::string spectrumNameFromParameterFile();
    void askSaveFitSpectra(std::string_view question);
    // Starts the results table beside the CSV file, or with -rs reads the rows it holds.
    void openResultsTable(const std::string& csvName);
    // Whether an existing batch CSV file is to be overwritten: -ow, else (without -rs and -cv) the
    // question; false when there is none or with -rs.
    bool overwriteBatchCsv(const std::string& trimmed);
    // Opens the CSV file for appending.
    void openCsvFile(const std::string& trimmed);
    // -mg: joins the slices' parts into the batch CSV file and results table (run/slices.h).
    void mergeSlices(const std::string& csvName, bool overwrite, const std::vector<std::string>& lines,
                     const ListColumns& columns, const std::string& listName);
    void writeCsv(const std::string& text);
    void closeBatchCsv();
    // Ends the batch: a resumed table longer than the batch, or failed rows (-kg), stop it.
    void finishBatch();
    // A file of the batch (list, CSV, spectrum, parameter file) below the run's working directory.
    std::string path(std::string_view name) const;

    const RunSettings& settings_;
    const BatchSwitches& switches_;
    Reporter& reporter_;
    SingleRun singleRun_;
    BatchState state_;
    SingleRunState runState_;  // the runs' state from row to row (rows run one at a time)
    // The background file of the runs: settings.backgroundFile, replaced by a list line's background column
    // (in force for the lines after it too).
    std::string backgroundFile_;
    bool combined_ = false;
    std::string lastSpectrum_;

    // The results table: its name, its parameter columns and the rows a resumed table holds already.
    std::string tableName_;
    std::vector<ResultsColumn> columns_;
    std::vector<ResultsRow> resumed_;
    // The report: its name, what it shows (the table's rows), when to rewrite it; open from its start to its
    // last rewrite.
    std::string reportName_;
    ReportWriter report_;
    int position_ = 0;            // rows of the batch so far (of the list before the slice, too)
    int firstPosition_ = 0;       // rows of the list before the slice
    int failed_ = 0;              // failed rows (-kg)
    bool csvHeaderDone_ = false;  // the CSV header block is written

    // Progress: the units of work of the batch (spectra, or listed files in combined mode), those done
    // and when the runs started.
    std::chrono::steady_clock::time_point started_;
    double totalWork_ = 0.0;
    double workDone_ = 0.0;
    int listed_ = 0;     // data lines of the list
    int listIndex_ = 0;  // the line being run (combined mode)

    // A parallel batch: its rows' runs, and the commits waiting for them in list order (ticket: the row's
    // run, -1 for a row that does not run).
    struct PendingRow {
        int ticket = -1;
        std::function<void()> commit;
    };
    std::unique_ptr<ParallelRows> parallel_;
    std::deque<PendingRow> pending_;
    int running_ = 0;          // rows in pending_ that run
    bool ranThrough_ = false;  // a row ran without a stop
};

// The worker threads of -np:N: N, or for 0 one per core.
int batchWorkers(int requested);

// The two batch modes as start-up dispatches them. Each returns the measured spectrum name of the last
// run, for the closing line.
std::string runListBatch(const RunSettings& settings, Reporter& reporter, SingleRun singleRun);
std::string runMultiBatch(const RunSettings& settings, Reporter& reporter, SingleRun singleRun);

}  // namespace kesh
