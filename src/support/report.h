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
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

namespace kesh {

struct FileFailure;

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

// Message codes shared across the program.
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
// The files of a fit over several windows do not fit together: a value two windows hold fixed differs,
// units that cannot be converted, a joint-fit file line naming no known instrument term, a window that does
// not fit, too many joint parameters.
inline constexpr int JointFit = 1010;
inline constexpr int Numerical = 1100;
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

    // The usual error stop: log behind the gate, write the return status, then throw Stop.
    [[noreturn]] void fail(std::string_view message, int code,
                           std::string_view severityWord = severity::Error);

    // A number that cannot be read: names the text and, when known, the file and line; status Conversion.
    [[noreturn]] void conversionError(std::string_view text, std::string_view file = {}, long line = 0);

    // Console output. line() writes one line; write() writes a text as it is (a progress display that
    // rewrites its line with "\r"); prompt() prints a text without a line end and reads one line of input
    // (end of input counts as an empty answer). Each is flushed before it returns.
    void line(std::string_view text);
    void write(std::string_view text);
    std::string prompt(std::string_view text);
    // True when the console is the process's standard output.
    bool consoleIsStandardOutput() const { return &console_ == &std::cout; }

    // The formatted log lines, exposed for the tests.
    static std::string tracerLine(const LocalTime& t, std::string_view severityWord, std::string_view message,
                                  int code);
    static std::string structuredLine(const LocalTime& t, std::string_view severityWord,
                                      std::string_view message, int code);
    static std::string statusLine(std::string_view message, int code);

  private:
    // writeReturnStatus without the stop: false (reported) when the file could not be written.
    bool putReturnStatus(std::string_view message, int code, FileFailure& failure);

    mutable std::mutex mutex_;  // guards every member below and the console and input streams
    std::ostream& console_;
    std::istream& input_;
    std::ofstream structured_;
    std::ofstream tracer_;
    std::string statusFile_;
    int tracerLevel_ = loglevel::Info;
    Clock clock_;
};

}  // namespace kesh
