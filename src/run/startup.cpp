/*
 * Prepares a run from the command line, the KESH5 environment variable and the configuration file.
 * startUpRun resets the settings and parses the arguments in either the dash or the slash form. It
 * clears the old status file before any check can stop, then finds the environment directory and
 * opens the log and status files. Only after that does it refuse bad switches and values, show
 * help, read kesh5.cfg and settle the parameter or joint-fit file, the working directory and the
 * output file. The order matters: every stop after the report files open leaves its line in them.
 * startUp then moves into the working directory.
 */
#include "run/startup.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <istream>

#include "support/files.h"
#include "support/report.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

// A name given as two single quotes counts as no name and takes the default.
constexpr std::string_view kEmptyName = "''";

// Reads a list-directed number into value; false when the text holds no number. A null value leaves it.
template <typename T>
bool readNumber(std::string_view text, T& value) {
    ListReader reader(text);
    ReadStatus status = reader.read(value);
    // A null field still counts as read, with value left as it was.
    return status == ReadStatus::Ok || status == ReadStatus::Null;
}

// The five list-file columns of -cn ("1,2,3,0,0" or "1 2 3"): the numbers given replace the defaults in
// order; false when a field is not a number.
bool readColumns(std::string_view text, std::array<int, 5>& columns) {
    // Reading stops at the end of the text, so "1 2 3" leaves the last two columns at the caller's
    // defaults; on an error the earlier columns are already replaced.
    ListReader reader(text);
    for (int& column : columns) {
        const ReadStatus status = reader.read(column);
        if (status == ReadStatus::Error) return false;
        if (status == ReadStatus::EndOfRecord) break;
    }
    return true;
}

// A slash switch begins with "/" and holds no further separator; "/home/me/run.prm" is a path.
bool isSlashSwitch(std::string_view arg) {
    return !arg.empty() && arg[0] == '/' && !hasSeparator(arg.substr(1));
}

// Each argument is "-xx:value": the two characters after the dash, lowercased and padded with a
// space, pick the switch, and the value starts at the fifth character. "-in:run.prm" gives "in"
// and "run.prm", and "-v" gives "v "; a single letter followed by anything, as in "-v:1", does not
// match.
CommandLineProblems parseDashForm(const std::vector<std::string>& args, RunSettings& s) {
    CommandLineProblems problems;
    std::optional<std::string>& unreadable = problems.unreadableNumber;
    auto number = [&](const std::string& value, auto& target) {
        // Only the first unreadable number is kept for the report; the target keeps its earlier
        // value.
        if (!readNumber(value, target) && !unreadable) unreadable = value;
    };
    for (const std::string& arg : args) {
        std::string code = arg.size() > 1 && arg[0] == '-' ? lowerAscii(padRight(arg.substr(1, 2), 2)) : "";
        std::string value = arg.size() > 4 ? arg.substr(4) : "";
        if (code == "v ") {
            s.showVersion = true;
        } else if (code == "l ") {
            s.listMode = true;
        } else if (code == "m ") {
            s.multiMode = true;
        } else if (code == "? ") {
            s.showHelp = true;
        } else if (code == "i ") {
            s.spectrumInfoMode = true;
        } else if (code == "pl") {
            s.writePicture = true;
        } else if (code == "tl") {
            s.traceLevelOverride = traceLevelFromSwitch(value);
        } else if (code == "wc") {
            // The tag is "_" and the first character of the value, or "_ " when no value follows.
            s.resultKeyTag = "_" + std::string(1, value.empty() ? ' ' : value[0]);
        } else if (code == "in") {
            s.parameterFile = value;
        } else if (code == "jf") {
            s.jointFitFile = value;
        } else if (code == "ff") {
            s.spectrumFile = value;
        } else if (code == "bf") {
            s.backgroundFile = value;
        } else if (code == "of") {
            s.outputFileArg = value;
        } else if (code == "sf") {
            s.statusFileArg = value;
        } else if (code == "tf") {
            s.traceFileArg = value;
        } else if (code == "pr") {
            number(value, s.layer1Pressure);
        } else if (code == "te") {
            number(value, s.layer1Temperature);
        } else if (code == "op") {
            number(value, s.layer1Path);
        } else if (code == "cv") {
            s.batch.csvGiven = true;
            s.batch.csvFile = value;
        } else if (code == "ow") {
            s.batch.overwrite = true;
        } else if (code == "sk") {
            // An unreadable or missing count leaves the skip at 0.
            int skip = 0;
            number(value, skip);
            s.batch.skipLines = skip;
        } else if (code == "cn") {
            // Without any readable field only the first column is set, at 1.
            std::array<int, 5> columns = {1, 0, 0, 0, 0};
            if (!readColumns(value, columns) && !unreadable) unreadable = value;
            s.batch.columns = columns;
        } else if (code == "sc") {
            s.batch.saveFitSpectra = true;
        } else if (code == "kg") {
            s.batch.keepGoing = true;
        } else if (code == "rs") {
            s.batch.resume = true;
        } else if (code == "np") {
            number(value, s.batch.workers);
        } else if (code == "sl") {
            // K/N; without the "/" no slice: checked at start-up.
            const std::size_t slash = value.find('/');
            if (slash != std::string::npos) {
                number(value.substr(0, slash), s.batch.slice);
                number(value.substr(slash + 1), s.batch.slices);
            }
            // 0 means no slicing, so a -sl without a readable N becomes −1, which
            // checkBatchSwitches refuses rather than ignoring.
            if (s.batch.slices == 0) s.batch.slices = -1;
        } else if (code == "mg") {
            number(value, s.batch.merge);
            // Likewise a -mg without a readable count becomes −1 and is refused later.
            if (s.batch.merge == 0) s.batch.merge = -1;
        } else {
            problems.unrecognised = true;
        }
    }
    return problems;
}

CommandLineProblems parseSlashForm(const std::vector<std::string>& args, RunSettings& s) {
    std::size_t i = 0;
    // Leading slash switches are read by their first letter, case-insensitively; other letters
    // pass without a problem.
    for (; i < args.size() && isSlashSwitch(args[i]); ++i) {
        char letter = args[i].size() > 1 ? lowerAscii(args[i].substr(1, 1))[0] : ' ';
        if (letter == '?') s.showHelp = true;
        if (letter == 'v') s.showVersion = true;
        if (letter == 'l') s.listMode = true;
        if (letter == 'm') s.multiMode = true;
    }
    CommandLineProblems problems;
    std::string* texts[] = {&s.parameterFile, &s.spectrumFile, &s.backgroundFile};
    float* numbers[] = {&s.layer1Pressure, &s.layer1Temperature, &s.layer1Path};
    // Up to six positional arguments follow: parameter, spectrum and background file, then layer-1
    // pressure, temperature and path; later ones are ignored.
    for (std::size_t k = 0; k < 6 && i + k < args.size(); ++k) {
        const std::string& arg = args[i + k];
        if (k < 3) {
            *texts[k] = arg;
        } else if (!readNumber(arg, *numbers[k - 3]) && !problems.unreadableNumber) {
            problems.unreadableNumber = arg;
        }
    }
    return problems;
}

}  // namespace

CommandLineProblems parseCommandLine(const std::vector<std::string>& args, RunSettings& settings) {
    // A first argument beginning with "-" selects the dash form for all arguments; anything else,
    // including no arguments, the slash form.
    if (!args.empty() && startsWith(args[0], "-")) return parseDashForm(args, settings);
    return parseSlashForm(args, settings);
}

int traceLevelFromSwitch(std::string_view value) {
    // A number read as a fixed integer from the value's first field gives the level directly.
    if (auto level = parseFixedInteger(field(value, 1, 2))) return static_cast<int>(*level);
    static const std::pair<const char*, int> words[] = {{"none", 0},  {"fatal", 1}, {"error", 1}, {"warn", 2},
                                                        {"trace", 3}, {"debug", 3}, {"info", 3}};
    int level = -1;
    // Otherwise every listed word found in the value is tried in list order and the last match
    // wins, so "warn,debug" gives 3; with no word the result is −1, which leaves the configured
    // level.
    for (const auto& [word, wordLevel] : words)
        if (value.find(word) != std::string_view::npos) level = wordLevel;
    return level;
}

std::string environmentDirectoryFrom(const char* kesh5, Reporter& reporter) {
    // A null or blank KESH5 stops the run with its own code.
    std::string_view value = kesh5 ? trimRight(kesh5) : std::string_view();
    if (value.empty())
        reporter.stopWithLine("STOP: KESH5 environment variable is not set", code::EnvironmentNotSet);
    return withTrailingSeparator(value);
}

std::string statusFileLocation(std::string_view statusFileArg, const char* kesh5) {
    // A name too long to fit gives no location; startUpRun reports it on the console later.
    if (!nameFits(statusFileArg)) return {};
    const std::string_view environment = kesh5 ? trimRight(kesh5) : std::string_view();
    // Without KESH5 only a name with a directory part has a known place.
    if (environment.empty()) {
        const std::string_view name = trimRight(statusFileArg);
        return hasSeparator(name) ? std::string(name) : std::string();
    }
    return reportFileName(statusFileArg, withTrailingSeparator(environment), "KeshReturnStatus.txt");
}

void clearStatusFile(const std::string& location, Reporter& reporter) {
    // An empty location leaves the reporter without a status file.
    if (location.empty()) return;
    deleteFile(location);
    reporter.setStatusFile(location);
}

std::string reportFileName(std::string_view argument, std::string_view environmentDirectory,
                           std::string_view defaultName) {
    std::string_view name = trimRight(argument);
    // E.g. with environment directory "/k/": "" or "''" gives "/k/<default>", "out.txt" gives
    // "/k/out.txt", and "a/out.txt" stays as given.
    if (name.empty() || name == kEmptyName)
        return std::string(environmentDirectory) + std::string(defaultName);
    if (hasSeparator(name)) return std::string(name);
    return std::string(environmentDirectory) + std::string(name);
}

void openReportFiles(RunSettings& s, Reporter& reporter) {
    s.logFile = reportFileName(s.traceFileArg, s.environmentDirectory, "KeshQuillfernLog.txt");
    reporter.openLogs(s.logFile, s.environmentDirectory + "tracerLog.txt");
    s.statusFile = reportFileName(s.statusFileArg, s.environmentDirectory, "KeshReturnStatus.txt");
    // Only a location other than the one already in use is cleared, so the file cleared at
    // start-up is not deleted again.
    if (reporter.statusFile() != s.statusFile) clearStatusFile(s.statusFile, reporter);
}

void showHelpFile(const RunSettings& s, Reporter& reporter) {
    std::string help = s.environmentDirectory + "keshhelp.txt";
    std::string text;
    // errno is reset so that a value left by earlier calls is not taken for the read's failure.
    errno = 0;
    if (!readFileBytes(help, text)) {
        // Not shown is not a success: the system's reason (2: no such file) is the status.
        const int status = errno != 0 ? errno : 2;
        reporter.stopWithLine((FreeLine() << "Cannot show the help file " << help).str(), status);
    }
    reporter.write(text);
    reporter.writeStatusFile("Help shown", code::Success);
    // After the help text the run ends normally with status Success.
    stopNormally("help shown");
}

std::string configurationMessage(int item) {
    static constexpr std::array<std::string_view, 12> messages = {
        "Error reading tracerlevel in kesh5.cfg",
        "Error reading convergence criterion in kesh5.cfg",
        "Error reading convergence criterion in kesh5.cfg",
        "Error reading Voigt width in kesh5.cfg",
        "Error reading Voigt cutoff in kesh5.cfg",
        "Error reading pshift in kesh5.cfg",
        "Error reading fovshift in kesh5.cfg",
        "Error reading print_error in kesh5.cfg",
        "Error reading fit_output in kesh5.cfg",
        "Error reading incl_bgnd_spacing in kesh5.cfg",
        "Error reading FOVbyFT in kesh5.cfg",
        "Error reading sigmaperatm in kesh5.cfg",
    };
    // Items run from 1 to 12; any other item makes at() throw std::out_of_range.
    return std::string(messages.at(static_cast<std::size_t>(item - 1)));
}

namespace {
// The items are read in the configuration file's fixed order; anything beyond item 11 reads
// sigmaperatm.
ReadStatus readConfigurationItem(ListReader& reader, int item, RunSettings& s) {
    switch (item) {
        case 1:
            return reader.read(s.tracerlevel);
        case 2:
            return reader.read(s.convergence_criterion);
        case 3:
            return reader.read(s.voigt_vary);
        case 4:
            return reader.read(s.voigt_width);
        case 5:
            return reader.read(s.voigt_cutoff);
        case 6:
            return reader.read(s.pshift);
        case 7:
            return reader.read(s.fovshift);
        case 8:
            return reader.read(s.print_error);
        case 9:
            return reader.read(s.fit_output);
        case 10:
            return reader.read(s.incl_bgnd_spacing);
        case 11:
            return reader.read(s.FOVbyFT);
        default:
            return reader.read(s.sigmaperatm);
    }
}
// Only the four real-valued items can be infinite or NaN; every other item passes.
bool configurationValueFinite(int item, const RunSettings& s) {
    switch (item) {
        case 3:
            return std::isfinite(s.voigt_vary);
        case 4:
            return std::isfinite(s.voigt_width);
        case 5:
            return std::isfinite(s.voigt_cutoff);
        case 12:
            return std::isfinite(s.sigmaperatm);
        default:
            return true;
    }
}
}  // namespace

void readConfiguration(std::istream& in, RunSettings& s, Reporter& reporter) {
    std::string line;
    // A fresh reader per line means each line supplies at most one item; anything after its first
    // value is not read.
    for (int item = 1; item <= 12; ++item) {
        ReadStatus status = ReadStatus::EndOfRecord;
        // A blank line holds no value: the read goes on to the next one.
        while (status == ReadStatus::EndOfRecord && std::getline(in, line)) {
            ListReader reader(line);
            status = readConfigurationItem(reader, item, s);
        }
        // An infinite or NaN real is no usable value either.
        if (status == ReadStatus::Ok && !configurationValueFinite(item, s)) status = ReadStatus::Error;
        // EndOfRecord after the loop means the file ran out before this item; both cases stop with
        // the item's message.
        if (status == ReadStatus::EndOfRecord || status == ReadStatus::Error) {
            const std::string message = configurationMessage(item);
            reporter.logMessage(severity::Error, message, code::ConfigLine);
            reporter.writeReturnStatus(message, code::ConfigLine);
            stopOnError(code::ConfigLine, message);
        }
        // A trace level from -tl replaces the file's level as soon as item 1 is read.
        if (item == 1 && s.traceLevelOverride >= 0) s.tracerlevel = s.traceLevelOverride;
    }
}

void loadConfiguration(RunSettings& s, Reporter& reporter) {
    std::string path = s.environmentDirectory + "kesh5.cfg";
    // errno is reset so the status reflects this open only, and falls back to 1 when the open set
    // none.
    errno = 0;
    std::ifstream in(nativePath(path));
    if (in) {
        readConfiguration(in, s, reporter);
    } else {
        // The open status of the failed open: the system's error number (2 for a missing file).
        int status = errno != 0 ? errno : 1;
        reporter.logMessage(severity::Warn, "Error opening cfg file " + path + " - using default values",
                            status);
        reporter.line("");
        reporter.line((FreeLine() << "WARNING: Problem opening cfg file " << path).str());
        reporter.line((FreeLine() << "         Using default values").str());
    }
    // A pressure-dependent FOV shift turns FOV by FT off, also when the defaults are used.
    if (s.fovshift) s.FOVbyFT = false;
    reporter.setTracerLevel(s.tracerlevel);
}

void settleJointFitFile(RunSettings& s, Reporter& reporter) {
    // -in and -jf refuse each other before the joint-fit name is used.
    if (!trimRight(s.parameterFile).empty())
        reporter.fail("A parameter file (-in) and a joint-fit file (-jf) cannot be given together",
                      code::JointFit);
    const std::string name(trimRight(s.jointFitFile));
    requireNameFits(name, reporter);
    // The joint-fit name goes into parameterFile so settleWorkingDirectory can split it the same
    // way.
    s.parameterFile = expandEnvironmentDirectory(name, s.environmentDirectory, reporter);
}

void settleParameterFile(RunSettings& s, Reporter& reporter) {
    std::string name(trimRight(s.parameterFile));
    // With no -in the user is asked; an empty answer after the check becomes kesh5.prm.
    if (name.empty()) name = trimRight(reporter.prompt("Input parameter file [Def: kesh5.prm]: "));
    requireNameFits(name, reporter);
    if (name.empty()) {
        name = "kesh5.prm";
    } else {
        name = expandEnvironmentDirectory(name, s.environmentDirectory, reporter);
    }
    // A name without any dot gets ".prm", so "run" becomes "run.prm".
    if (name.find('.') == std::string::npos) name += ".prm";
    s.parameterFile = name;
}

std::pair<std::string, std::string> splitDirectory(std::string_view name) {
    std::size_t last = lastSeparator(name);
    if (last == std::string_view::npos) return {std::string(), std::string(name)};
    // The directory keeps its trailing separator: "a/b/c.prm" gives {"a/b/", "c.prm"}, and "c.prm"
    // gives {"", "c.prm"}.
    return {std::string(name.substr(0, last + 1)), std::string(name.substr(last + 1))};
}

void settleWorkingDirectory(RunSettings& s) {
    auto [directory, file] = splitDirectory(s.parameterFile);
    if (directory.empty()) {
        s.workingDirectory = currentDirectory();
    } else {
        // Absolute, so that the run's names stay where they are whatever the current directory becomes.
        s.workingDirectory = isAbsoluteName(directory) ? directory : currentDirectory() + directory;
        // Only when a directory was split off does the parameter file shrink to its bare name.
        s.parameterFile = file;
    }
}

void clearOutputFile(RunSettings& s) {
    std::string_view arg = trimRight(s.outputFileArg);
    // The old output file is deleted in the working directory, so the run starts without the
    // earlier run's output.
    s.outputFile = arg.empty() || arg == kEmptyName ? "kesh5.out" : std::string(arg);
    deleteFile(runPath(s.workingDirectory, s.outputFile));
}

void checkCommandLineValues(const RunSettings& s, Reporter& reporter) {
    for (const std::string* name : {&s.parameterFile, &s.jointFitFile, &s.spectrumFile, &s.backgroundFile,
                                    &s.outputFileArg, &s.batch.csvFile})
        requireNameFits(*name, reporter);
    // NaN or infinite layer values from the command line are refused.
    for (float value : {s.layer1Pressure, s.layer1Temperature, s.layer1Path})
        if (!std::isfinite(value))
            reporter.fail("Value out of range on the command line: " + freeNumber(value), code::OutOfRange);
}

void checkBatchSwitches(const RunSettings& s, Reporter& reporter) {
    const BatchSwitches& b = s.batch;
    const auto refuse = [&](const std::string& why) {
        reporter.stopWithLine((FreeLine() << "STOP: " + why).str(), code::CommandLine);
    };
    if (b.workers < 0)
        refuse("-np needs a number of workers, 0 for one per core: -np:" + std::to_string(b.workers));
    // A slice count of 0 means none; otherwise 1 ≤ K ≤ N must hold.
    if (b.slices != 0 && (b.slices < 1 || b.slice < 1 || b.slice > b.slices))
        refuse("-sl needs K/N with 1 <= K <= N");
    if (b.merge < 0) refuse("-mg needs the number of slices, 1 or more");
    if (b.slices != 0 && b.merge != 0) refuse("-sl and -mg exclude each other");
    // Slicing and merging need list mode, and refuse multi mode.
    if ((b.slices != 0 || b.merge != 0) && (!s.listMode || s.multiMode))
        refuse("-sl and -mg are for list batches (-l without -m)");
}

void startUpRun(const std::vector<std::string>& args, const char* kesh5, RunSettings& s, Reporter& reporter) {
    // Everything starts from the defaults, so nothing from an earlier call carries over.
    s = RunSettings{};
    s.startSeconds = secondsSinceMidnight(reporter.now());
    const CommandLineProblems problems = parseCommandLine(args, s);
    // The old status file goes before anything can stop, wherever its place is known already; every stop
    // from here on leaves its line there.
    clearStatusFile(statusFileLocation(s.statusFileArg, kesh5), reporter);
    if (problems.unrecognised)
        reporter.stopWithLine((FreeLine() << "STOP: Unrecognised command line argument").str(),
                              code::CommandLine);
    s.environmentDirectory = environmentDirectoryFrom(kesh5, reporter);
    // A status file name that does not fit can only be told on the console.
    for (const std::string* name : {&s.statusFileArg, &s.traceFileArg})
        if (!nameFits(*name))
            reporter.stopWithLine((FreeLine() << "STOP: " << nameTooLongMessage(*name)).str(),
                                  code::NameTooLong);
    openReportFiles(s, reporter);
    if (s.batch.overwrite && s.batch.resume)
        reporter.stopWithLine((FreeLine() << "STOP: -ow and -rs exclude each other").str(),
                              code::CommandLine);
    // An unreadable number is reported only now, once the log and status files are open.
    if (problems.unreadableNumber) reporter.conversionError(*problems.unreadableNumber, "the command line");
    checkBatchSwitches(s, reporter);
    checkCommandLineValues(s, reporter);
    // Help is shown before the configuration is read, and ends the run.
    if (s.showHelp) showHelpFile(s, reporter);
    loadConfiguration(s, reporter);
    if (s.jointFitFile.empty()) {
        settleParameterFile(s, reporter);
        settleWorkingDirectory(s);
    } else {
        // The joint-fit file's directory is the working directory, as a parameter file's is.
        settleJointFitFile(s, reporter);
        settleWorkingDirectory(s);
        // Afterwards the joint-fit file is the bare name in the working directory, as
        // parameterFile is.
        s.jointFitFile = s.parameterFile;
    }
    clearOutputFile(s);
}

void startUp(const std::vector<std::string>& args, const char* kesh5, RunSettings& s, Reporter& reporter) {
    startUpRun(args, kesh5, s, reporter);
    changeDirectory(s.workingDirectory);  // a failure leaves the current directory as it is
}

}  // namespace kesh
