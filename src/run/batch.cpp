#include "run/batch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <thread>
#include <tuple>
#include <utility>

#include "input/units.h"
#include "run/joint_run.h"
#include "run/slices.h"
#include "spectra/spectrum_file.h"
#include "support/files.h"
#include "support/report.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

constexpr char kDefaultBatchCsv[] = "kesh5.csv";
// Rows of a parallel batch handed in and not yet committed, per worker (each holds its journal: the text of
// its console and the temporaries of its files).
constexpr int kRowsPerWorker = 8;
constexpr char kMultiBatchCsv[] = "multikesh5.csv";

// The status of the failed open just met (errno), never 0.
int openStatus() { return errno != 0 ? errno : 2; }

// Reads one free-format integer from an answer; an empty answer leaves value. A text that is not a
// number stops with a conversion error.
void readAnswer(const std::string& answer, int& value, Reporter& reporter) {
    ListReader reader(answer);
    if (reader.read(value) == ReadStatus::Error) reporter.conversionError(answer);
}

// Reads the free-format integers of an answer in order; values not given keep what they hold.
void readAnswer(const std::string& answer, std::initializer_list<int*> values, Reporter& reporter) {
    ListReader reader(answer);
    for (int* v : values) {
        ReadStatus s = reader.read(*v);
        if (s == ReadStatus::Error) reporter.conversionError(answer);
        if (s == ReadStatus::EndOfRecord) break;
    }
}

// The first free-format word of an answer; empty when there is none or it cannot be read.
std::string answerWord(const std::string& answer) {
    std::string word;
    ListReader reader(answer);
    if (reader.read(word) != ReadStatus::Ok) word.clear();
    return word;
}

// "h:mm:ss" of a number of seconds.
std::string clockText(double seconds) {
    const long long s = std::llround(std::max(seconds, 0.0));
    return fmt::format("{}:{:02d}:{:02d}", s / 3600, int(s / 60 % 60), int(s % 60));
}

// A free-format real from a list field; an empty field leaves value. An infinite or NaN value stops.
void readField(std::string_view text, float& value, std::string_view listName, Reporter& reporter) {
    ListReader reader(text);
    if (reader.read(value) == ReadStatus::Error) reporter.conversionError(text, listName);
    if (!std::isfinite(value))
        reporter.fail("Value out of range in " + std::string(trim(listName)) + ": " + std::string(trim(text)),
                      code::OutOfRange);
}

}  // namespace

int listedSubfile(std::string_view name) {
    const std::size_t hash = name.find('#');
    if (hash == std::string_view::npos) return 1;
    int subfile = 0;
    for (std::size_t i = hash + 1; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
        subfile = std::min(subfile * 10 + (name[i] - '0'), 1000000);
    return std::max(subfile, 1);
}

std::string batchProgressLine(std::string_view where, double elapsedSeconds, double done, double total) {
    std::string line = std::string(where) + ", elapsed " + clockText(elapsedSeconds);
    if (done > 0.0 && total > done)
        line += ", about " + clockText(elapsedSeconds * (total - done) / done) + " left";
    return line;
}

std::vector<std::string> listFields(std::string_view line, int count) {
    std::string_view body = trimRight(line);
    std::vector<std::string> fields;
    std::size_t start = 0;
    bool ended = false;
    for (int k = 0; k < count; ++k) {
        if (ended) {
            fields.emplace_back();
            continue;
        }
        std::size_t comma = body.find(',', start);
        if (comma == std::string_view::npos) {
            fields.emplace_back(body.substr(start));
            ended = true;
        } else {
            fields.emplace_back(body.substr(start, comma - start));
            start = comma + 1;
        }
    }
    return fields;
}

ListEntry parseListLine(std::string_view line, const ListColumns& c, std::string_view listName,
                        Reporter& reporter) {
    ListEntry entry;
    const bool otherColumns = c.background > 0 || c.pressure > 0 || c.temperature > 0 || c.path > 0;
    if (line.find(',') == std::string_view::npos || !otherColumns) {
        if (c.filename != 1)
            reporter.stopWithLine("Filename must be in column 1 of list file", code::ListColumns);
        entry.spectrum = std::string(trimRight(line));
        return entry;
    }
    const int largest = std::max({c.filename, c.background, c.pressure, c.temperature, c.path});
    const std::vector<std::string> fields = listFields(line, largest);
    auto field = [&](int column) -> std::string_view {
        return column > 0 ? std::string_view(fields[column - 1]) : std::string_view();
    };
    if (c.filename > 0) {
        ListReader reader(field(c.filename));
        reader.read(entry.spectrum);
    }
    if (c.background > 0) {
        entry.hasBackground = true;
        ListReader reader(field(c.background));
        reader.read(entry.background);
    }
    if (c.pressure > 0) readField(field(c.pressure), entry.pressure, listName, reporter);
    if (c.temperature > 0) readField(field(c.temperature), entry.temperature, listName, reporter);
    if (c.path > 0) readField(field(c.path), entry.path, listName, reporter);
    return entry;
}

int batchWorkers(int requested) {
    if (requested > 0) return requested;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

BatchDriver::BatchDriver(const RunSettings& settings, Reporter& reporter, SingleRun singleRun)
    : settings_(settings),
      switches_(settings.batch),
      reporter_(reporter),
      singleRun_(std::move(singleRun)),
      backgroundFile_(settings.backgroundFile),
      combined_(settings.listMode && settings.multiMode) {
    const int workers = batchWorkers(switches_.workers);
    if (workers > 1) parallel_ = std::make_unique<ParallelRows>(workers, singleRun_, reporter_);
}

BatchDriver::~BatchDriver() {
    // A batch that stops (an error without -kg, a failed write) leaves its report saying so rather than
    // "running". Nothing is reported here: the stop has been.
    if (!report_.isOpen()) return;
    try {
        FileFailure failure;
        report_.close(
            [](BatchReport& r) {
                r.running = false;
                r.stopped = true;
            },
            failure);
    } catch (...) {
        // no memory for the page (nothing else is thrown here): the last one written stays
    }
}

std::string BatchDriver::path(std::string_view name) const {
    return runPath(settings_.workingDirectory, name);
}

bool BatchDriver::overwriteBatchCsv(const std::string& trimmed) {
    if (!fileExists(path(trimmed)) || switches_.resume) return false;
    if (switches_.overwrite || switches_.csvGiven) return switches_.overwrite;
    std::string answer = answerWord(reporter_.prompt(trimmed + " exists - append (a) or overwrite (o)? "));
    if (!answer.empty()) answer = lowerAscii(answer.substr(0, 1)) + answer.substr(1);
    return answer == "o";
}

void BatchDriver::openBatchCsv(const std::string& name) {
    const std::string trimmed(trimRight(name));
    if (overwriteBatchCsv(trimmed)) deleteFile(path(trimmed));
    openCsvFile(trimmed);
}

void BatchDriver::openCsvFile(const std::string& trimmed) {
    if (state_.csv.is_open()) state_.csv.close();
    errno = 0;
    state_.csv.clear();
    state_.csv.open(path(trimmed), std::ios::out | std::ios::app);
    state_.csvName = trimmed;
    if (!state_.csv) reporter_.fail("problem opening " + trimmed, openStatus());
}

void BatchDriver::openResultsTable(const std::string& csvName) {
    tableName_ = resultsTableName(std::string(trimRight(csvName)));
    columns_.clear();
    resumed_.clear();
    const std::string file = path(tableName_);
    FileFailure failure;
    if (switches_.resume && fileExists(file)) {
        std::string text, error;
        ResultsTable table;
        errno = 0;
        if (!readFileBytes(file, text)) reporter_.fail("problem opening " + tableName_, openStatus());
        if (!parseResultsTable(text, table, error))
            reporter_.fail("Cannot resume from " + tableName_ + ": " + error, code::ResumeMismatch);
        // A row cut short by the end of the last batch is no row: the table is kept without it.
        if (table.halfRow && !replaceFileContents(file, resultsTableText(table), failure))
            reporter_.fail(fileFailureMessage(tableName_, failure), failure.status());
        columns_ = std::move(table.columns);
        resumed_ = std::move(table.rows);
        // The batch is the whole table: its earlier failures count at its end as well.
        for (const ResultsRow& row : resumed_) {
            csvHeaderDone_ = csvHeaderDone_ || row.fitted;
            if (row.status == ResultStatus::Failed) ++failed_;
        }
    } else if (!startResultsTable(file, failure)) {
        reporter_.fail(fileFailureMessage(tableName_, failure), failure.status());
    }
    startReport(csvName, resumed_);
    writeReport(false);
}

void BatchDriver::startReport(const std::string& csvName, std::vector<ResultsRow> rows) {
    const std::string name(trimRight(csvName));
    reportName_ = batchReportName(name);
    BatchReport report;
    report.title = name;
    report.rows = std::move(rows);
    report_.open(path(reportName_), std::move(report));
}

void BatchDriver::writeReport(bool last, const ResultsRow* row) {
    if (!report_.isOpen()) return;
    const LocalTime t = reporter_.now();
    const std::string generated = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day,
                                              t.hour, t.minute, t.second);
    const auto change = [&](BatchReport& r) {
        if (row) r.rows.push_back(*row);
        r.generated = generated;
        r.running = !last;
    };
    FileFailure failure;
    if (last ? !report_.close(change, failure) : (report_.update(change), report_.failed(failure)))
        reporter_.fail(fileFailureMessage(reportName_, failure), failure.status());
}

void BatchDriver::writeCsv(const std::string& text) {
    // The file accumulates over the batch, so the text is appended; text that does not reach the file stops
    // the batch ("Error writing <file>: <reason>", the system's error number).
    errno = 0;
    state_.csv << text << std::flush;
    if (state_.csv) return;
    FileFailure failure;
    failure.step = FileFailure::Step::Write;
    failure.error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    reporter_.fail(fileFailureMessage(state_.csvName, failure), failure.status());
}

void BatchDriver::closeBatchCsv() {
    state_.csv << '\n';
    state_.csv.close();
}

void BatchDriver::askSaveFitSpectra(std::string_view question) {
    if (switches_.saveFitSpectra || switches_.csvGiven) {
        state_.saveNamedCopies = switches_.saveFitSpectra;
        return;
    }
    std::string answer(trim(reporter_.prompt(question)));
    if (answer.empty()) {
        state_.saveNamedCopies = false;
        return;
    }
    std::string word = answerWord(answer);
    if (word.empty()) {
        state_.saveNamedCopies = false;  // an answer that cannot be read
        return;
    }
    if (lowerAscii(trimRight(word)) == "y") state_.saveNamedCopies = true;
}

ParameterOverrides BatchDriver::rowOverrides(const std::string& spectrum, float pressure, float temperature,
                                             float path) const {
    ParameterOverrides overrides;
    overrides.spectrumFile = spectrum;
    overrides.backgroundFile = backgroundFile_;
    overrides.layer1Pressure = pressure;
    overrides.layer1Temperature = temperature;
    overrides.layer1Path = path;
    return overrides;
}

void BatchDriver::startWork(double total) {
    started_ = std::chrono::steady_clock::now();
    totalWork_ = total;
    workDone_ = 0.0;
}

void BatchDriver::showProgress(const std::string& where, double done) {
    if (!reporter_.consoleIsTerminal()) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    reporter_.line(batchProgressLine(where, elapsed, done, totalWork_));
}

bool BatchDriver::resumedRow(const ResultsRow& row) {
    const std::size_t k = static_cast<std::size_t>(row.position - 1 - firstPosition_);
    if (k >= resumed_.size()) return false;
    const ResultsRow& done = resumed_[k];
    if (done.position != row.position || done.file != row.file || done.subfile != row.subfile)
        reporter_.fail("Cannot resume from " + tableName_ + ": its row " + std::to_string(row.position) +
                           " is " + done.file + " subfile " + std::to_string(done.subfile) +
                           ", the batch's is " + row.file + " subfile " + std::to_string(row.subfile),
                       code::ResumeMismatch);
    return true;
}

bool BatchDriver::keepGoing(const std::function<void()>& work, std::string& message) {
    if (!switches_.keepGoing) {
        work();
        return true;
    }
    // The work has reported its stop (console, logs, status file); the row says why, and the batch goes
    // on. What a run leaves for the next one is whole: the stored cross sections carry the key of a
    // completed pass only, and the run's files are closed with its objects.
    try {
        work();
    } catch (const Stop& stop) {
        if (stop.normal()) throw;
        message = stop.what();
        return false;
    }
    return true;
}

ResultsRow BatchDriver::nextRow(const std::string& file, int subfile) {
    ResultsRow row;
    row.position = ++position_;
    row.file = std::string(trim(file));
    row.subfile = subfile;
    return row;
}

void BatchDriver::missingRow(const std::string& file, int subfile) {
    ResultsRow row = nextRow(file, subfile);
    if (resumedRow(row)) return;
    ++workDone_;
    ordered([this, row]() mutable {
        writeCsv(row.file + " does not exist\n");
        row.status = ResultStatus::Missing;
        row.message = "does not exist";
        commitRow(row);
    });
}

void BatchDriver::failedRow(const std::string& file, int subfile, const std::string& message) {
    ResultsRow row = nextRow(file, subfile);
    if (resumedRow(row)) return;
    ordered([this, row, message]() mutable {
        row.status = ResultStatus::Failed;
        row.message = message;
        ++failed_;
        commitRow(row);
    });
}

void BatchDriver::spectrumRow(const std::string& file, int subfile, const std::string& where, double done,
                              const std::function<ParameterOverrides()>& prepare) {
    ResultsRow row = nextRow(file, subfile);
    if (resumedRow(row)) return;
    ++workDone_;  // done: the work before this row
    if (!parallel_) {
        state_.row = BatchRowRecord{};
        std::string message;
        const bool ran = keepGoing(
            [&] {
                showProgress(where, done);
                const ParameterOverrides overrides = prepare();
                lastSpectrum_ = singleRun_(overrides, state_, reporter_, runState_);
            },
            message);
        commitRun(row, ran, message, state_.row);
        return;
    }
    const ParameterOverrides overrides = prepare();
    // Until a row has run through, rows run one at a time: the first run reads the line data (and makes
    // the sorted line files) as a batch of one row at a time does, and a parameter file that fails every
    // row stops the batch after one. Then up to kRowsPerWorker rows per worker are handed in and not yet
    // committed: enough that a row slower than the rows after it does not leave the other workers idle.
    const int limit = ranThrough_ ? kRowsPerWorker * parallel_->workers() : 1;
    while (running_ >= limit) commitFront();
    const int ticket = parallel_->start(overrides, state_);
    ++running_;
    pending_.push_back({ticket, [this, row, where, done, ticket] {
                            showProgress(where, done);
                            ParallelRows::Outcome outcome = parallel_->collect(ticket);
                            std::string message;
                            const bool ran = keepGoing(
                                [&] {
                                    outcome.journal->replay(reporter_);
                                    if (outcome.failure) std::rethrow_exception(outcome.failure);
                                    lastSpectrum_ = outcome.spectrum;
                                },
                                message);
                            ranThrough_ = ranThrough_ || ran;
                            commitRun(row, ran, message, outcome.record);
                        }});
    commitReady();
}

void BatchDriver::ordered(std::function<void()> commit) {
    if (!parallel_) {
        commit();
        return;
    }
    pending_.push_back({-1, std::move(commit)});
    commitReady();
}

void BatchDriver::commitFront() {
    PendingRow row = std::move(pending_.front());
    pending_.pop_front();
    if (row.ticket >= 0) --running_;
    row.commit();
}

void BatchDriver::commitReady() {
    while (!pending_.empty() && (pending_.front().ticket < 0 || parallel_->ready(pending_.front().ticket)))
        commitFront();
}

void BatchDriver::commitAll() {
    while (!pending_.empty()) commitFront();
}

bool BatchDriver::inListOrder(const std::function<void(Reporter&)>& work, std::string* message) {
    // Work that stops the batch stops it after the rows before it are committed: with rows waiting it is
    // done once without a word and, when it stops, again once they are.
    if (!pending_.empty()) {
        RunJournal unseen;
        Reporter quiet(reporter_, unseen);
        try {
            work(quiet);
            return true;
        } catch (const Stop&) {
            commitAll();
        }
    }
    if (!message) {
        work(reporter_);
        return true;
    }
    return keepGoing([&] { work(reporter_); }, *message);
}

ListEntry BatchDriver::listEntry(const std::string& line, const ListColumns& columns,
                                 const std::string& listName) {
    ListEntry entry;
    inListOrder([&](Reporter& reporter) { entry = parseListLine(line, columns, listName, reporter); });
    return entry;
}

void BatchDriver::commitRun(ResultsRow row, bool ran, const std::string& message,
                            const BatchRowRecord& record) {
    if (!ran) {
        row.status = ResultStatus::Failed;
        row.message = message;
        ++failed_;
    } else if (record.fitted) {
        // The CSV row first: the results-table row says the spectrum is done.
        writeCsv(csvHeaderDone_ ? record.csvRow : record.csvHeader + record.csvRow);
        csvHeaderDone_ = true;
        row = fittedRow(std::move(row), record);
    }
    commitRow(row);
}

ResultsRow BatchDriver::fittedRow(ResultsRow row, const BatchRowRecord& record) const {
    ResultsRow fitted = record.results;
    fitted.position = row.position;
    fitted.file = std::move(row.file);
    fitted.subfile = row.subfile;
    fitted.status = ResultStatus::Ok;
    fitted.message.clear();
    fitted.fitted = true;
    // The pictures as the table and the report beside the CSV file link to them: the first one (a joint
    // fit's first window) for the row, each window's for its window.
    const std::string report = path(reportName_);
    for (std::size_t k = 0; k < record.pictures.size(); ++k) {
        const std::string link = pictureLink(record.pictures[k], report);
        if (k == 0) fitted.picture = link;
        if (k < fitted.windows.size()) fitted.windows[k].picture = link;
    }
    return fitted;
}

void BatchDriver::commitRow(const ResultsRow& row) {
    FileFailure failure;
    if (!appendResultsRow(path(tableName_), columns_, row, failure))
        reporter_.fail(fileFailureMessage(tableName_, failure), failure.status());
    const ResultsRow stored = storedResultsRow(row, columns_);  // as a table read back shows it
    writeReport(false, &stored);
}

void BatchDriver::finishBatch() {
    writeReport(true);
    const int rows = position_ - firstPosition_;
    if (rows < static_cast<int>(resumed_.size()))
        reporter_.fail("Cannot resume from " + tableName_ + ": it holds " + std::to_string(resumed_.size()) +
                           " rows, the batch " + std::to_string(rows),
                       code::ResumeMismatch);
    if (failed_ > 0)
        reporter_.fail(
            std::to_string(failed_) + " of " + std::to_string(rows) + " spectra failed: see " + tableName_,
            code::BatchFailures);
}

void BatchDriver::mergeSlices(const std::string& csvName, bool overwrite,
                              const std::vector<std::string>& lines, const ListColumns& columns,
                              const std::string& listName) {
    const int n = switches_.merge;
    const int listed = static_cast<int>(lines.size());
    std::vector<CsvPart> parts;
    std::vector<std::vector<ResultsRow>> rows;
    for (int k = 1; k <= n; ++k) {
        const auto [first, last] = sliceRows(listed, k, n);
        const std::string part = slicePartName(csvName, k, n);
        const std::string table = resultsTableName(part);
        const auto refuse = [&](const std::string& why) {
            reporter_.fail(
                "Cannot merge slice " + std::to_string(k) + " of " + std::to_string(n) + ": " + why,
                code::SliceParts);
        };
        std::string text, csv, error;
        ResultsTable parsed;
        if (!readFileBytes(path(table), text)) refuse(table + " cannot be read");
        if (!parseResultsTable(text, parsed, error)) refuse(table + ": " + error);
        if (parsed.halfRow || static_cast<int>(parsed.rows.size()) != last - first)
            refuse(table + " holds " + std::to_string(parsed.rows.size()) + " rows of its " +
                   std::to_string(last - first) + ": the slice has not run to its end");
        for (int i = first; i < last; ++i) {
            const ResultsRow& row = parsed.rows[static_cast<std::size_t>(i - first)];
            const ListEntry entry = listEntry(lines[static_cast<std::size_t>(i)], columns, listName);
            const std::string file(trim(entry.spectrum));
            if (row.position != i + 1 || row.file != file || row.subfile != listedSubfile(entry.spectrum))
                refuse(table + " has " + row.file + " subfile " + std::to_string(row.subfile) + " in row " +
                       std::to_string(row.position) + ", the list " + file + " in row " +
                       std::to_string(i + 1));
            if (row.status == ResultStatus::Failed) ++failed_;
        }
        CsvPart split;
        if (!readFileBytes(path(part), csv)) refuse(part + " cannot be read");
        if (!splitCsvPart(csv, parsed.rows, split, error)) refuse(part + ": " + error);
        parts.push_back(std::move(split));
        rows.push_back(std::move(parsed.rows));
    }
    position_ = listed;

    // The batch's files, each in one write: the CSV text after what the file holds (or in its place), the
    // results table whole.
    FileFailure failure;
    const std::string csvText = joinedCsv(parts, rows);
    const bool written = overwrite ? replaceFileContents(path(csvName), csvText, failure)
                                   : appendFileContents(path(csvName), csvText, failure);
    if (!written) reporter_.fail(fileFailureMessage(csvName, failure, true), failure.status());
    tableName_ = resultsTableName(csvName);
    ResultsTable joined = joinedTable(rows);
    if (!replaceFileContents(path(tableName_), resultsTableText(joined), failure))
        reporter_.fail(fileFailureMessage(tableName_, failure, true), failure.status());
    // The report of the whole batch, written whole at its end (the slices wrote theirs).
    startReport(csvName, std::move(joined.rows));
    reporter_.line("Merged " + std::to_string(n) + " slices of " + std::to_string(listed) + " rows into " +
                   csvName + " and " + tableName_);
}

std::string BatchDriver::runListBatch() {
    const std::string listName(trim(settings_.spectrumFile));
    errno = 0;
    std::ifstream list(path(listName));
    if (!list) reporter_.fail("problem opening list file " + listName, openStatus());

    // The dialogue, each question unless a switch answers it.
    std::string csvName;
    if (switches_.csvGiven)
        csvName = std::string(trim(switches_.csvFile));
    else
        csvName = std::string(trim(reporter_.prompt("Batch output filename? [Def: kesh5.csv]: ")));
    if (csvName.empty()) csvName = kDefaultBatchCsv;
    // A slice asks what the batch asks, and writes its part afresh (or resumes it); the merge applies the
    // answer to the batch CSV file once it has joined the parts.
    const bool slicing = switches_.slices > 0;
    const bool merging = switches_.merge > 0;
    bool overwrite = false;
    if (slicing) {
        overwriteBatchCsv(csvName);
        csvName = slicePartName(csvName, switches_.slice, switches_.slices);
        if (!switches_.resume) deleteFile(path(csvName));
        openCsvFile(csvName);
    } else if (merging) {
        overwrite = overwriteBatchCsv(csvName);
    } else {
        openBatchCsv(csvName);
    }

    int skip = 0;
    if (switches_.skipLines)
        skip = *switches_.skipLines;
    else if (!switches_.csvGiven)
        readAnswer(reporter_.prompt("Number of lines to skip at start of list file: "), skip, reporter_);
    for (int i = 0; i < skip; ++i) {
        std::string raw;
        if (!std::getline(list, raw)) break;
    }

    ListColumns columns;
    int* const fields[] = {&columns.filename, &columns.background, &columns.pressure, &columns.temperature,
                           &columns.path};
    if (switches_.columns) {
        for (std::size_t k = 0; k < 5; ++k) *fields[k] = (*switches_.columns)[k];
    } else if (!switches_.csvGiven) {
        readAnswer(
            reporter_.prompt("Column numbers for filename, bgndname, pressure, temperature, pathlength: "),
            {fields[0], fields[1], fields[2], fields[3], fields[4]}, reporter_);
    }
    for (int* c : fields) *c = std::max(*c, 0);
    reporter_.line((FreeLine() << "Units will be taken from the prm file").str());
    askSaveFitSpectra("Save fit spectra? [Def: n]: ");

    // The data lines, up to the end of the list.
    std::vector<std::string> lines;
    std::string line;
    while (readListLine(list, listName, "list", reporter_, line)) lines.push_back(line);

    if (merging) {
        mergeSlices(csvName, overwrite, lines, columns, listName);
        reporter_.line((FreeLine() << trimRight(line) << " list").str());
        finishBatch();
        reporter_.writeReturnStatus("Merge " + csvName + " - no error", code::Success);
        return lastSpectrum_;
    }

    // The runs: the whole list, or the rows of the slice, whose positions are their places in the list.
    // The background column of a line stays in force for the lines after it, also across a slice's start.
    openResultsTable(csvName);
    listed_ = static_cast<int>(lines.size());
    int first = 0, last = listed_;
    if (slicing) std::tie(first, last) = sliceRows(listed_, switches_.slice, switches_.slices);
    position_ = firstPosition_ = first;
    for (int i = 0; i < first; ++i) {
        const ListEntry entry = listEntry(lines[static_cast<std::size_t>(i)], columns, listName);
        if (entry.hasBackground) backgroundFile_ = entry.background;
    }
    const int rows = last - first;
    startWork(combined_ ? listed_ : rows - std::min(rows, static_cast<int>(resumed_.size())));
    state_.batchRunCount = 0;
    for (std::size_t i = static_cast<std::size_t>(first); i < static_cast<std::size_t>(last); ++i) {
        ListEntry entry = listEntry(lines[i], columns, listName);
        if (entry.hasBackground) backgroundFile_ = entry.background;

        if (combined_) {
            listIndex_ = static_cast<int>(i) + 1;
            runMultiSubfile(entry.spectrum, entry.pressure, entry.temperature, entry.path);
            continue;
        }
        if (!fileExists(path(spectrumFilePart(entry.spectrum)))) {
            missingRow(entry.spectrum, listedSubfile(entry.spectrum));
            continue;
        }
        const std::string where = "Spectrum " + std::to_string(i + 1) + " of " + std::to_string(lines.size());
        // The progress counts the spectra done in this batch so far.
        spectrumRow(entry.spectrum, listedSubfile(entry.spectrum), where, workDone_, [&] {
            // Only spectra that are run are counted: the CSV header block goes before the first real row,
            // and cross sections are reused only once a run has computed them. The path length changes the
            // optical depth per unit amount, so a path from the list needs fresh cross sections too.
            ++state_.batchRunCount;
            if (state_.batchRunCount > 1 && !columns.layerFromList()) state_.recomputeCrossSections = false;
            return rowOverrides(entry.spectrum, entry.pressure, entry.temperature, entry.path);
        });
    }
    commitAll();

    reporter_.line((FreeLine() << trimRight(line) << " list").str());
    closeBatchCsv();
    finishBatch();
    return lastSpectrum_;
}

std::string spectrumNameInParameterFile(const std::string& parameterFile, const RunSettings& settings,
                                        Reporter& reporter) {
    const std::string prmName(trim(parameterFile));
    errno = 0;
    std::ifstream prm(runPath(settings.workingDirectory, prmName));
    if (!prm) reporter.fail("problem opening file " + prmName, openStatus());
    readInputLine(prm, prmName, kInputLineLength, reporter);  // the title
    std::string line = readInputLine(prm, prmName, kInputLineLength, reporter);
    std::string name;
    ListReader reader(line);
    reader.read(name);
    // The parameter file reader expands a leading "%...%" token in every file name; so does this one.
    return expandEnvironmentDirectory(name, settings.environmentDirectory, reporter);
}

std::string BatchDriver::spectrumNameFromParameterFile() {
    // A batch of joint fits takes the first window's spectrum.
    if (!settings_.jointFitFile.empty()) return firstWindowSpectrum(settings_, reporter_);
    return spectrumNameInParameterFile(settings_.parameterFile, settings_, reporter_);
}

void BatchDriver::runMultiSubfile(std::string name, float pressure, float temperature, float path) {
    // The rows of the files before a combined batch's listed file go on running while it is opened; what
    // stops the batch here does so after they are committed. The parameter file's spectrum is taken after
    // them: its name may be reported on the way.
    if (isBlank(name)) {
        commitAll();
        name = spectrumNameFromParameterFile();
    }
    const std::string listed(trim(name));
    if (!combined_) {
        state_.batchRunCount = 0;
        std::string csvName = kMultiBatchCsv;
        if (switches_.csvGiven && !isBlank(switches_.csvFile)) csvName = std::string(trim(switches_.csvFile));
        openBatchCsv(csvName);
        askSaveFitSpectra("Save fit spectra? ");
        openResultsTable(csvName);
    }

    std::string blockType = "    ";
    int firstSubfile = 1;
    int lastSubfile = 1;
    // parseSpectrumName takes the selector off the name: each try starts from the name as given.
    const std::string given = name;
    const auto parse = [&](Reporter& reporter) {
        name = given;
        parseSpectrumName(name, blockType, firstSubfile, lastSubfile, reporter, settings_.workingDirectory);
    };
    if (combined_ && switches_.keepGoing) {
        // With -kg a listed file that is not there is a missing row, as in a list batch, and one that
        // cannot be opened as a spectrum file one failed row.
        const std::string file = spectrumFilePart(listed);
        std::string message;
        if (!fileExists(this->path(file))) {
            missingRow(file, listedSubfile(listed));
            return;
        }
        if (!inListOrder(parse, &message)) {
            failedRow(file, listedSubfile(listed), message);
            return;
        }
    } else {
        inListOrder(parse);
    }

    const int count = std::max(lastSubfile - firstSubfile + 1, 0);
    if (!combined_) startWork(count - std::min(count, static_cast<int>(resumed_.size())));
    state_.fileRunCount = 0;
    for (int i = firstSubfile; i <= lastSubfile; ++i) {
        const int k = i - firstSubfile + 1;
        std::string where;
        double done = 0.0;
        if (combined_) {
            where = "Spectrum " + std::to_string(position_ + 1) + ": file " + std::to_string(listIndex_) +
                    " of " + std::to_string(listed_) + ", subfile " + std::to_string(k) + " of " +
                    std::to_string(count);
            done = (listIndex_ - 1) + double(k - 1) / count;
        } else {
            where = "Spectrum " + std::to_string(k) + " of " + std::to_string(count);
            done = workDone_;
        }
        spectrumRow(name, i, where, done, [&] {
            ++state_.batchRunCount;
            state_.currentSubfile = i;
            state_.fileRunCount = k;
            if (i > firstSubfile) state_.recomputeCrossSections = false;
            return rowOverrides(name, pressure, temperature, path);
        });
    }

    state_.recomputeCrossSections = true;
    if (!combined_) {
        commitAll();
        closeBatchCsv();
        finishBatch();
    }
}

std::string runListBatch(const RunSettings& settings, Reporter& reporter, SingleRun singleRun) {
    BatchDriver driver(settings, reporter, std::move(singleRun));
    return driver.runListBatch();
}

std::string runMultiBatch(const RunSettings& settings, Reporter& reporter, SingleRun singleRun) {
    BatchDriver driver(settings, reporter, std::move(singleRun));
    driver.runMultiSubfile(settings.spectrumFile, settings.layer1Pressure, settings.layer1Temperature,
                           settings.layer1Path);
    return driver.lastSpectrumName();
}

}  // namespace kesh
