#pragma once
// Message reporting: the two log files, the one-line return-status file and the console.
//
// One Reporter is owned by the program's driver and passed by reference to every part that reports.
// The tracer log and the structured log stay open for the whole process; the status file is rewritten by
// each writeReturnStatus(). The console streams are injectable so tests can script prompts and read
// what was printed.
//
// A Reporter may be shared by runs in several threads: every call takes the reporter's lock, so each log
// line, status line and console line is written whole, never interleaved with another thread's. The
// console stream is reached only through line(), write() and prompt().
//
// A journaling Reporter (made over another one and a RunJournal, support/run_journal.h) writes nothing: a
// run of a parallel batch reports into one, and its batch replays the journal through the other Reporter
// when the run's row is committed, so the console, the logs and the status file get each run's lines whole
// and in list order.
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

namespace kesh {

struct FileFailure;
class RunJournal;

// Severity words: fixed five-character texts; "Warn " and "Info " keep their trailing blank.
namespace severity {
inline constexpr std::string_view Fatal = "Fatal";
inline constexpr std::string_view Error = "Error";
inline constexpr std::string_view Warn = "Warn ";
inline constexpr std::string_view Info = "Info ";
}  // namespace severity

// The tracer level and its named values.
namespace loglevel {
inline constexpr int None = 0;
inline constexpr int Fatal = 1;
inline constexpr int Error = 1;
inline constexpr int Warn = 2;
inline constexpr int Info = 3;
inline constexpr int Debug = 3;
inline constexpr int Trace = 3;
}  // namespace loglevel

// Message codes shared across the program: each code has one meaning (README's table lists them). Stops on a
// failed open, read or write of a file carry the system's error number instead, and a file whose content is
// malformed carries -1.
namespace code {
inline constexpr int Success = 0;
inline constexpr int MissingOpusBlock = 1000;
inline constexpr int RegionTruncated = 1001;
inline constexpr int ConfigLine = 1002;
inline constexpr int EnvironmentToken = 1003;
inline constexpr int ResultsDirectory = 1004;
// A file name longer than the program's name field (kNameLength characters), or a text line longer than
// the line buffer: refused rather than cut to a different name or value.
inline constexpr int NameTooLong = 1005;
// A number the program cannot take: not finite, or outside the range its quantity allows (a pressure,
// temperature or path not above 0, a model grid beyond its limits, too many simulations, ...).
inline constexpr int OutOfRange = 1006;
// A unit word the program does not know (pressure, temperature, path, gas or library amount).
inline constexpr int UnknownUnit = 1007;
// More of something than the program holds: layers, gases or library spectra in a layer, baseline
// coefficients, fit parameters, lines of a sorted line file, vibrational modes of a molecule.
inline constexpr int Limit = 1008;
// A background layer (kind 0) that is not the last layer of the parameter file.
inline constexpr int BackgroundLayerNotLast = 1009;
// The files of a fit over several windows do not fit together: a value two windows hold fixed differs,
// units that cannot be converted, a joint-fit file line naming no known instrument term, a window that does
// not fit, too many joint parameters.
inline constexpr int JointFit = 1010;
// A command line the program cannot take: an unknown switch, or switches that exclude each other.
inline constexpr int CommandLine = 1011;
// KESH5 is not set (written only where -sf names the status file with its directory).
inline constexpr int EnvironmentNotSet = 1012;
// A list-file line holding a bare file name while the file-name column is not 1.
inline constexpr int ListColumns = 1013;
// A fit resolution finer than the measured spectrum's: it cannot be re-apodised to it.
inline constexpr int ResolutionTooFine = 1014;
// A weighting spectrum whose grid is not the fit's.
inline constexpr int WeightingGrid = 1015;
// -rs refused: the results table does not belong to this list.
inline constexpr int ResumeMismatch = 1016;
// -mg refused: a slice's part is missing, incomplete or not of this list.
inline constexpr int SliceParts = 1017;
// A batch run with -kg in which at least one spectrum failed.
inline constexpr int BatchFailures = 1020;
inline constexpr int Numerical = 1100;
// A Fourier transform refused its arguments (a fault of the program, not of the input).
inline constexpr int TransformArguments = 1101;
// An unexpected failure inside the program (the message names it).
inline constexpr int Internal = 1999;
// A text that should hold a number cannot be read as one (the I/O status of a bad formatted read).
inline constexpr int Conversion = 5010;
}  // namespace code

struct LocalTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};
LocalTime localTimeNow();
// Seconds since local midnight, with milliseconds.
double secondsSinceMidnight(const LocalTime& t);

class Reporter {
  public:
    using Clock = std::function<LocalTime()>;

    Reporter(std::ostream& console = std::cout, std::istream& input = std::cin);
    // A journaling reporter: console text, log lines and status lines are noted in journal, in the order
    // they come, for replay through parent; nothing reaches the console, the logs or the status file. The
    // clock, the tracer level and the status file's name are parent's; the console is no terminal, and a
    // prompt (no run asks one) notes its question and reads an empty answer.
    Reporter(Reporter& parent, RunJournal& journal);
    Reporter(const Reporter&) = delete;
    Reporter& operator=(const Reporter&) = delete;

    // Opens both logs for appending (created when missing).
    void openLogs(const std::string& structuredLog, const std::string& tracerLog);
    void setStatusFile(std::string name);
    std::string statusFile() const;
    void setTracerLevel(int level);
    int tracerLevel() const;
    void setClock(Clock clock);
    LocalTime now() const;

    // True when messages of this severity pass the level gate.
    bool enabled(std::string_view severityWord) const;

    // Appends one line to each log, whatever the level (callers test enabled() first, or use log()).
    void logMessage(std::string_view severityWord, std::string_view message, int code);
    // logMessage() behind the level gate.
    void log(std::string_view severityWord, std::string_view message, int code);
    // Replaces the status file with one line (written beside it and renamed over it, so a calling program
    // never reads half a line) and prints the same line on the console. A status file that cannot be
    // written is reported on the console and in the logs ("Error writing <file>: <reason>") and stops the
    // program with the system's error number: a run whose end cannot be told has not ended normally.
    void writeReturnStatus(std::string_view message, int code);
    // The same without printing the line: for an end whose own console line is out. A status file that
    // cannot be written stops as above.
    void writeStatusFile(std::string_view message, int code);

    // The usual error stop: log behind the gate, write the return status, then throw Stop.
    [[noreturn]] void fail(std::string_view message, int code,
                           std::string_view severityWord = severity::Error);

    // A stop announced by one console line: the line is printed as it is; the logs (behind the gate) and the
    // status file get its text trimmed and without a leading "STOP: "; then Stop with that text.
    [[noreturn]] void stopWithLine(std::string_view consoleLine, int code);
    // A stop whose console lines are out already: the logs (behind the gate) and the status file get the
    // message, then Stop with it.
    [[noreturn]] void stopReported(std::string_view message, int code);

    // For main, once an error stop (or an unexpected exception) ended the program: when no status line was
    // written since the last one of a success (or none at all), the status file gets code and reason, so a
    // caller never reads a success after a failure. Normal stops leave it alone.
    void settleStop(bool normal, int code, std::string_view reason);

    // A number that cannot be read: names the text and, when known, the file and line; status Conversion.
    [[noreturn]] void conversionError(std::string_view text, std::string_view file = {}, long line = 0);

    // Console output. line() writes one line; write() writes a text as it is (a progress display that
    // rewrites its line with "\r"); prompt() prints a text without a line end and reads one line of input
    // (end of input counts as an empty answer). Each is flushed before it returns.
    void line(std::string_view text);
    void write(std::string_view text);
    std::string prompt(std::string_view text);
    // True when the console is the process's standard output (never for a journaling reporter).
    bool consoleIsStandardOutput() const { return journal_ == nullptr && &console_ == &std::cout; }
    // The journal of a journaling reporter; null for one that writes itself.
    RunJournal* journal() const { return journal_; }
    // True when the console is the process's standard output and that is a terminal: progress displays
    // are shown only then.
    bool consoleIsTerminal() const;

    // The formatted log lines, exposed for the tests.
    static std::string tracerLine(const LocalTime& t, std::string_view severityWord, std::string_view message,
                                  int code);
    static std::string structuredLine(const LocalTime& t, std::string_view severityWord,
                                      std::string_view message, int code);
    static std::string statusLine(std::string_view message, int code);

  private:
    friend class RunJournal;  // replays journaled log and status lines

    // writeReturnStatus without the stop: false (reported) when the file could not be written; echo: the
    // line on the console too; checked: the caller stops when it could not (what a journal notes).
    bool putReturnStatus(std::string_view message, int code, FileFailure& failure, bool echo = true,
                         bool checked = false);
    // Appends two formatted lines to the tracer and the structured log.
    void writeLogLines(std::string_view tracer, std::string_view structured);

    // mutex_ guards every member below but the clock, and the console and input streams; the clock has a
    // lock of its own, so that the time is told also while a status file is being written.
    mutable std::mutex mutex_;
    mutable std::mutex clockMutex_;
    std::ostream& console_;
    std::istream& input_;
    std::ofstream structured_;
    std::ofstream tracer_;
    std::string statusFile_;
    bool statusWritten_ = false;  // a status line was written (to the file, when there is one)
    int lastStatusCode_ = 0;      // its code
    int tracerLevel_ = loglevel::Info;
    Clock clock_;
    RunJournal* journal_ = nullptr;  // a journaling reporter's journal
};

}  // namespace kesh
