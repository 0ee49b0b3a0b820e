#pragma once
// Start-up: the command line, the KESH5 installation directory, the log and status files, kesh5.cfg, the
// parameter file name and the working directory. Each step fills its part of one RunSettings; startUp()
// runs them in order. The steps that touch no file take streams or plain texts so they can be tested
// without a process.
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/run_settings.h"

namespace kesh {
class Reporter;

// What the command line holds that start-up must report once the status file is settled.
struct CommandLineProblems {
    bool unrecognised = false;                    // a dash argument that is no switch of the program
    std::optional<std::string> unreadableNumber;  // the first value that should be a number and is not
};

// Fills the command-line fields of settings from args (the program name excluded). Nothing is reported
// here: the status file is not known yet.
//
// Dash form (first argument begins with "-"): every argument is a two-letter switch, its value from the
// fifth character on (-in:run.prm, -tl=warn). Slash form: leading /?, /v, /l, /m switches, then up to six
// positional arguments. An unknown dash switch is returned as unrecognised; start-up then prints
// "STOP: Unrecognised command line argument" and stops.
//
// The batch switches: -cv:FILE the batch CSV file (the batch then asks nothing), -ow overwrite it, -sk:N
// list lines to skip, -cn:f,b,p,t,l the list's column numbers, -sc save fit spectra, -kg keep going past a
// failed spectrum, -rs resume after the last complete row of the results table, -np:N run the rows on N
// threads (0: one per core), -sl:K/N run slice K of N of a list, -mg:N join the parts of N slices.
CommandLineProblems parseCommandLine(const std::vector<std::string>& args, RunSettings& settings);

// The -tl value: a two-column integer from its first two characters (two blanks read as 0), else the
// last of the words none/fatal/error/warn/trace/debug/info found in it (case-sensitive), else -1.
int traceLevelFromSwitch(std::string_view value);

// The environment directory from the value of KESH5 (nullptr when unset), with a separator supplied at
// its end. Unset or blank prints "STOP: KESH5 environment variable is not set" and stops.
std::string environmentDirectoryFrom(const char* kesh5, Reporter& reporter);

// The log and status file rule: an empty argument or '' gives environmentDirectory + defaultName, a name
// with a directory is used as it is, a bare name is placed in environmentDirectory.
std::string reportFileName(std::string_view argument, std::string_view environmentDirectory,
                           std::string_view defaultName);

// Where the status file is, as far as it can be known before anything else: the -sf name (in KESH5 unless
// it names a directory) or the default name in KESH5. Empty when KESH5 is unset and -sf names no
// directory, or when the -sf name is too long.
std::string statusFileLocation(std::string_view statusFileArg, const char* kesh5);

// Deletes an old status file at location and makes it the reporter's (nothing when location is empty).
void clearStatusFile(const std::string& location, Reporter& reporter);

// Opens the structured and tracer logs for appending and settles the status file (an old one deleted).
void openReportFiles(RunSettings& settings, Reporter& reporter);

// Copies keshhelp.txt of the installation to the console, leaves status 0 "Help shown" in the status file
// and stops normally. A help file that cannot be read stops with its error number.
[[noreturn]] void showHelpFile(const RunSettings& settings, Reporter& reporter);

// The messages of the twelve kesh5.cfg values, by line (1 to 12).
std::string configurationMessage(int item);

// Reads the twelve kesh5.cfg values in order, each from the first line holding a value (blank lines are
// skipped, the rest of that line is ignored), and applies a -tl override after the first. A bad or missing
// value logs its message (whatever the level), writes the return status with code 1002 and stops.
void readConfiguration(std::istream& in, RunSettings& settings, Reporter& reporter);

// kesh5.cfg of the installation: read it, or warn and keep the defaults (the -tl override then is not
// applied); then fovshift turns FOVbyFT off and the reporter takes the tracer level.
void loadConfiguration(RunSettings& settings, Reporter& reporter);

// The parameter file name: prompted for when none was given, "kesh5.prm" when still empty, otherwise
// "%KESHENV%" expanded; ".prm" appended when the name holds no "." at all. A name longer than the name
// field, as given, is reported (code 1005) and stops; the expanded name is never cut.
void settleParameterFile(RunSettings& settings, Reporter& reporter);

// -jf in place of -in: the joint-fit file's name, "%KESHENV%" expanded, becomes parameterFile for the
// working directory to be settled from (nothing is appended to it). A name longer than the name field
// stops (code 1005), and so does a parameter file given as well (code 1010).
void settleJointFitFile(RunSettings& settings, Reporter& reporter);

// A name split after its last separator: {"C:\data\", "run.prm"}; {"", name} without a separator.
std::pair<std::string, std::string> splitDirectory(std::string_view name);

// Makes the directory of the parameter file the working directory, as an absolute name with a trailing
// separator (a relative directory is taken from the current one); parameterFile keeps only its file part.
// The process's current directory is left as it is.
void settleWorkingDirectory(RunSettings& settings);

// outputFile from -of ("kesh5.out" when empty or ''); an old file of that name is deleted.
void clearOutputFile(RunSettings& settings);

// The command-line values the parse does not judge: names longer than the name field (code 1005) and
// layer-1 values that are not finite (code 1006) are reported and stop.
void checkCommandLineValues(const RunSettings& settings, Reporter& reporter);
// The batch switches that cannot go together or have values the batch cannot take (-np below 0, -sl
// other than K/N with 1 <= K <= N, -mg below 1, -sl with -mg, either outside a list batch): "STOP: ..." and
// code 1011.
void checkBatchSwitches(const RunSettings& settings, Reporter& reporter);

// The start-up of one run, up to the choice of mode, without touching the process's current directory:
// the run names every file it opens through runPath(settings.workingDirectory, name), so several runs
// started this way may go on in one process, each with its own settings and Reporter.
void startUpRun(const std::vector<std::string>& args, const char* kesh5, RunSettings& settings,
                Reporter& reporter);

// The program's start-up: startUpRun, then the working directory made the current one (a failed change is
// ignored), so that names the program does not resolve itself (the log and status files) behave as before.
void startUp(const std::vector<std::string>& args, const char* kesh5, RunSettings& settings,
             Reporter& reporter);

}  // namespace kesh
