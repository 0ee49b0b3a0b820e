/*
 * Implements the Reporter: it formats log, status and console lines and sends each either to the
 * real outputs (the console stream, two log files opened for appending, a status file replaced
 * through a temporary) or, in a journaling reporter, to its RunJournal. The error stops fail() and
 * stopReported() log behind the gate, then write the status line through putReturnStatus(), then
 * throw through stopOnError(). Settings and outputs are guarded by mutex_, while the clock has
 * clockMutex_; logMessage() reads the time before it takes mutex_.
 */
#include "support/report.h"

#ifdef _WIN32
#include <io.h>
#define KESH_ISATTY(fd) _isatty(fd)
#define KESH_STDOUT_FD 1
#else
#include <unistd.h>
#define KESH_ISATTY(fd) ::isatty(fd)
#define KESH_STDOUT_FD STDOUT_FILENO
#endif

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "support/files.h"
#include "support/run_journal.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

// The re-entrant localtime_r or localtime_s fills a caller-owned tm, so threads do not share a
// static buffer. tm counts years from 1900 and months from 0, hence the offsets. The milliseconds
// come from the same instant's epoch count modulo 1000.
LocalTime localTimeNow() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t tt = system_clock::to_time_t(now);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &tt);
#else
    localtime_r(&tt, &tm);
#endif
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return t;
}

// Example: 1:02:03 and 500 ms gives 3600 + 120 + 3 + 0.5 = 3723.5.
double secondsSinceMidnight(const LocalTime& t) {
    return t.hour * 3600.0 + t.minute * 60.0 + t.second + t.millisecond / 1000.0;
}

Reporter::Reporter(std::ostream& console, std::istream& input)
    : console_(console), input_(input), clock_(localTimeNow) {}

// The status file name and tracer level are copied once, here, so later changes to parent do not
// reach this reporter. The clock instead asks parent on every call, so parent must outlive this
// one.
Reporter::Reporter(Reporter& parent, RunJournal& journal)
    : console_(parent.console_),
      input_(parent.input_),
      statusFile_(parent.statusFile()),
      tracerLevel_(parent.tracerLevel()),
      clock_([&parent] { return parent.now(); }),
      journal_(&journal) {}

// Closing and clearing first lets a second call reopen streams whose earlier open failed and left
// their fail bits set.
void Reporter::openLogs(const std::string& structuredLog, const std::string& tracerLog) {
    std::lock_guard<std::mutex> lock(mutex_);
    structured_.close();
    tracer_.close();
    structured_.clear();
    tracer_.clear();
    structured_.open(nativePath(structuredLog), std::ios::app);
    tracer_.open(nativePath(tracerLog), std::ios::app);
}

void Reporter::setStatusFile(std::string name) {
    std::lock_guard<std::mutex> lock(mutex_);
    statusFile_ = std::move(name);
}

std::string Reporter::statusFile() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statusFile_;
}

void Reporter::setTracerLevel(int level) {
    std::lock_guard<std::mutex> lock(mutex_);
    tracerLevel_ = level;
}

int Reporter::tracerLevel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tracerLevel_;
}

void Reporter::setClock(Clock clock) {
    std::lock_guard<std::mutex> lock(clockMutex_);
    clock_ = std::move(clock);
}

LocalTime Reporter::now() const {
    std::lock_guard<std::mutex> lock(clockMutex_);
    return clock_();
}

// Level 0 lets nothing through. Fatal and Error need 1, Warn needs 2, and any other word needs 3:
// at level 2 a Warn passes and an Info does not.
bool Reporter::enabled(std::string_view word) const {
    const int level = tracerLevel();
    if (word == severity::Fatal || word == severity::Error) return level >= 1;
    if (word == severity::Warn) return level >= 2;
    return level >= 3;
}

namespace {
std::string timestamp(const LocalTime& t) {
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", t.year, t.month, t.day, t.hour, t.minute,
                       t.second);
}
}  // namespace

std::string Reporter::tracerLine(const LocalTime& t, std::string_view word, std::string_view message,
                                 int code) {
    return timestamp(t) + " " + std::string(word) + " " + formatInteger(code, 5) + " " + messageText(message);
}

std::string Reporter::structuredLine(const LocalTime& t, std::string_view word, std::string_view message,
                                     int code) {
    return "!#%|1|1|KESH|1||" + timestamp(t) + "|" + std::string(word) + "||" + formatInteger(code, 5) + " " +
           messageText(message) + "||@$^";
}

std::string Reporter::statusLine(std::string_view message, int code) {
    return formatInteger(code, 5) + "    " + messageText(message);
}

// In a journaling reporter both formatted lines go to the journal and neither log is touched.
void Reporter::logMessage(std::string_view word, std::string_view message, int code) {
    const LocalTime t = now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (journal_) {
        journal_->logLines(tracerLine(t, word, message, code), structuredLine(t, word, message, code));
        return;
    }
    if (tracer_.is_open()) tracer_ << tracerLine(t, word, message, code) << '\n' << std::flush;
    if (structured_.is_open()) structured_ << structuredLine(t, word, message, code) << '\n' << std::flush;
}

void Reporter::log(std::string_view word, std::string_view message, int code) {
    if (enabled(word)) logMessage(word, message, code);
}

// Writes straight to the logs even in a journaling reporter; RunJournal, a friend, calls it when
// it replays.
void Reporter::writeLogLines(std::string_view tracer, std::string_view structured) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (tracer_.is_open()) tracer_ << tracer << '\n' << std::flush;
    if (structured_.is_open()) structured_ << structured << '\n' << std::flush;
}

// The code is recorded even when the write then fails or the line is journaled, and settleStop()
// reads it. An empty status file name counts as written. Failures are reported only after the lock
// is released, because line() and log() lock the same non-recursive mutex.
bool Reporter::putReturnStatus(std::string_view message, int code, FileFailure& failure, bool echo,
                               bool checked) {
    const std::string text = statusLine(message, code);
    std::string file;
    bool written = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        statusWritten_ = true;
        lastStatusCode_ = code;
        if (journal_) {
            journal_->status(std::string(message), code, echo, checked);
            return true;
        }
        file = statusFile_;
        // The status file is forced to the device, not only to the system.
        written = file.empty() || replaceFileContents(file, text + '\n', failure, Flush::Device);
        if (echo) console_ << text << '\n' << std::flush;
    }
    if (!written) {
        const std::string why = fileFailureMessage(file, failure, true);
        line(why);
        log(severity::Error, why, failure.status());
    }
    return written;
}

// Echoes the line on the console; writeStatusFile below differs only in not echoing.
void Reporter::writeReturnStatus(std::string_view message, int code) {
    FileFailure failure;
    if (!putReturnStatus(message, code, failure, true, true))
        stopOnError(failure.status(), fileFailureMessage(statusFile(), failure, true));
}

void Reporter::writeStatusFile(std::string_view message, int code) {
    FileFailure failure;
    if (!putReturnStatus(message, code, failure, false, true))
        stopOnError(failure.status(), fileFailureMessage(statusFile(), failure, true));
}

void Reporter::stopWithLine(std::string_view consoleLine, int code) {
    line(consoleLine);
    std::string_view text = trim(consoleLine);
    // Removes the six characters of "STOP: ": "  STOP: bad file " becomes "bad file".
    if (startsWith(text, "STOP: ")) text = trim(text.substr(6));
    stopReported(text, code);
}

void Reporter::stopReported(std::string_view message, int code) {
    log(severity::Error, message, code);
    // The stop goes on with its own code even when the status file cannot take it.
    FileFailure failure;
    // The result is ignored; a failed write was already reported by putReturnStatus.
    putReturnStatus(message, code, failure, false);
    stopOnError(code, messageText(message));
}

// If the last status written carries a failure, it stays. Otherwise, after a success or no status
// at all, the failure is written, and a code of Success is turned into Internal.
void Reporter::settleStop(bool normal, int code, std::string_view reason) {
    if (normal) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (statusWritten_ && lastStatusCode_ != code::Success) return;
    }
    // An error never leaves the code of a success.
    FileFailure failure;
    putReturnStatus(reason, code != code::Success ? code : code::Internal, failure, false);
}

// A journaling reporter is never a terminal, since consoleIsStandardOutput() is false for it.
bool Reporter::consoleIsTerminal() const {
    return consoleIsStandardOutput() && KESH_ISATTY(KESH_STDOUT_FD) != 0;
}

void Reporter::fail(std::string_view message, int code, std::string_view word) {
    log(word, message, code);
    // The stop goes on with its own code even when the status file cannot take it.
    FileFailure failure;
    putReturnStatus(message, code, failure);
    stopOnError(code, messageText(message));
}

void Reporter::conversionError(std::string_view text, std::string_view file, long lineNumber) {
    std::string message = "Cannot read a number from '" + std::string(trim(text)) + "'";
    if (!file.empty()) message += " in " + std::string(trim(file));
    if (lineNumber > 0) message += " line " + std::to_string(lineNumber);
    fail(message, code::Conversion);
}

void Reporter::line(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (journal_) {
        journal_->console(std::string(text) + '\n');
        return;
    }
    console_ << text << '\n' << std::flush;
}

void Reporter::write(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (journal_) {
        journal_->console(std::string(text));
        return;
    }
    console_ << text << std::flush;
}

// A journaling reporter notes the question and returns empty without reading. A failed read counts
// as an empty answer, and a trailing carriage return from CRLF input is dropped.
std::string Reporter::prompt(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (journal_) {
        journal_->console(std::string(text));
        return {};
    }
    console_ << text << std::flush;
    std::string answer;
    if (!std::getline(input_, answer)) answer.clear();
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    return answer;
}

}  // namespace kesh
