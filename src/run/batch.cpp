#include "run/batch.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <utility>

#include "input/units.h"
#include "spectra/spectrum_file.h"
#include "support/files.h"
#include "support/report.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

constexpr char kDefaultBatchCsv[] = "kesh5.csv";
constexpr char kMultiBatchCsv[] = "multikesh5.csv";
// Status of the stops that only print a console line.
constexpr int kConsoleStop = 1;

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

// A free-format real from a list field; an empty field leaves value. An infinite or NaN value stops.
void readField(std::string_view text, float& value, std::string_view listName, Reporter& reporter) {
    ListReader reader(text);
    if (reader.read(value) == ReadStatus::Error) reporter.conversionError(text, listName);
    if (!std::isfinite(value))
        reporter.fail("Value out of range in " + std::string(trim(listName)) + ": " + std::string(trim(text)),
                      code::OutOfRange);
}

}  // namespace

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
        if (c.filename != 1) {
            const std::string message = "Filename must be in column 1 of list file";
            reporter.line(message);
            stopOnError(kConsoleStop, message);
        }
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

BatchDriver::BatchDriver(const RunSettings& settings, Reporter& reporter, SingleRun singleRun)
    : settings_(settings),
      reporter_(reporter),
      singleRun_(std::move(singleRun)),
      backgroundFile_(settings.backgroundFile),
      combined_(settings.listMode && settings.multiMode) {}

std::string BatchDriver::path(std::string_view name) const {
    return runPath(settings_.workingDirectory, name);
}

void BatchDriver::openBatchCsv(const std::string& name) {
    const std::string trimmed(trimRight(name));
    if (fileExists(path(trimmed))) {
        std::string answer =
            answerWord(reporter_.prompt(trimmed + " exists - append (a) or overwrite (o)? "));
        if (!answer.empty()) answer = lowerAscii(answer.substr(0, 1)) + answer.substr(1);
        if (answer == "o") deleteFile(path(trimmed));
    }
    if (state_.csv.is_open()) state_.csv.close();
    errno = 0;
    state_.csv.clear();
    state_.csv.open(path(trimmed), std::ios::out | std::ios::app);
    state_.csvName = trimmed;
    if (!state_.csv) reporter_.fail("problem opening " + trimmed, openStatus());
}

void BatchDriver::closeBatchCsv() {
    state_.csv << '\n';
    state_.csv.close();
}

void BatchDriver::askSaveFitSpectra(std::string_view question) {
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

void BatchDriver::startRun(const std::string& spectrum, float pressure, float temperature, float path) {
    ParameterOverrides overrides;
    overrides.spectrumFile = spectrum;
    overrides.backgroundFile = backgroundFile_;
    overrides.layer1Pressure = pressure;
    overrides.layer1Temperature = temperature;
    overrides.layer1Path = path;
    lastSpectrum_ = singleRun_(overrides, state_);
}

std::string BatchDriver::runListBatch() {
    const std::string listName(trim(settings_.spectrumFile));
    errno = 0;
    std::ifstream list(path(listName));
    if (!list) reporter_.fail("problem opening list file " + listName, openStatus());

    // The dialogue.
    std::string csvName(trim(reporter_.prompt("Batch output filename? [Def: kesh5.csv]: ")));
    if (csvName.empty()) csvName = kDefaultBatchCsv;
    openBatchCsv(csvName);

    int skip = 0;
    readAnswer(reporter_.prompt("Number of lines to skip at start of list file: "), skip, reporter_);
    for (int i = 0; i < skip; ++i) {
        std::string raw;
        if (!std::getline(list, raw)) break;
    }

    ListColumns columns;
    readAnswer(
        reporter_.prompt("Column numbers for filename, bgndname, pressure, temperature, pathlength: "),
        {&columns.filename, &columns.background, &columns.pressure, &columns.temperature, &columns.path},
        reporter_);
    for (int* c :
         {&columns.filename, &columns.background, &columns.pressure, &columns.temperature, &columns.path})
        *c = std::max(*c, 0);
    reporter_.line((FreeLine() << "Units will be taken from the prm file").str());
    askSaveFitSpectra("Save fit spectra? [Def: n]: ");

    // The runs.
    state_.batchRunCount = 0;
    std::string line;
    for (;;) {
        bool endOfFile = false;
        bool cut = false;
        do {
            line = readInputLine(list, listName, kInputLineLength, reporter_, endOfFile, cut);
        } while (!line.empty() && line[0] == '!');
        if (line.find("End of") != std::string::npos) break;
        // The end of a longer line is lost, and with it perhaps part of a name.
        if (cut)
            reporter_.fail("Line longer than " + std::to_string(kInputLineLength) +
                               " characters in list file " + listName,
                           code::NameTooLong);

        ListEntry entry = parseListLine(line, columns, listName, reporter_);
        if (entry.hasBackground) backgroundFile_ = entry.background;

        if (combined_) {
            runMultiSubfile(entry.spectrum, entry.pressure, entry.temperature, entry.path);
            continue;
        }
        if (!fileExists(path(spectrumFilePart(entry.spectrum)))) {
            state_.csv << trimRight(entry.spectrum) << " does not exist\n";
            continue;
        }
        // Only spectra that are run are counted: the CSV header block goes before the first real row,
        // and cross sections are reused only once a run has computed them. The path length changes the
        // optical depth per unit amount, so a path from the list needs fresh cross sections too.
        ++state_.batchRunCount;
        if (state_.batchRunCount > 1 && !columns.layerFromList()) state_.recomputeCrossSections = false;
        startRun(entry.spectrum, entry.pressure, entry.temperature, entry.path);
    }

    reporter_.line((FreeLine() << trimRight(line) << " list").str());
    closeBatchCsv();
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
    return spectrumNameInParameterFile(settings_.parameterFile, settings_, reporter_);
}

void BatchDriver::runMultiSubfile(std::string name, float pressure, float temperature, float path) {
    if (isBlank(name)) name = spectrumNameFromParameterFile();
    std::string blockType = "    ";
    int firstSubfile = 1;
    int lastSubfile = 1;
    parseSpectrumName(name, blockType, firstSubfile, lastSubfile, reporter_, settings_.workingDirectory);

    if (!combined_) {
        state_.batchRunCount = 0;
        openBatchCsv(kMultiBatchCsv);
        askSaveFitSpectra("Save fit spectra? ");
    }

    state_.fileRunCount = 0;
    for (int i = firstSubfile; i <= lastSubfile; ++i) {
        ++state_.batchRunCount;
        state_.currentSubfile = i;
        state_.fileRunCount = i - firstSubfile + 1;
        if (i > firstSubfile) state_.recomputeCrossSections = false;
        startRun(name, pressure, temperature, path);
    }

    state_.recomputeCrossSections = true;
    if (!combined_) closeBatchCsv();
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
