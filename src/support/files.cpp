/*
 * File names and file writing for the rest of the program. Names may use either separator and are
 * turned into the platform's own before any system call. Whole-file writes go to a uniquely named
 * temporary beside the target and are then renamed over it, so a failed write leaves the target
 * untouched. Temporary names carry host, process id and random bits, which lets
 * removeStaleTemporaries tell an abandoned temporary from one that a live run still writes.
 * StagedFile applies the same scheme to a stream: open creates the temporary, writes pass through
 * its Buffer into a C stream, and commit flushes, closes and hands the temporary to placeFile,
 * while discard or the destructor deletes it.
 */
#include "support/files.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__) && __has_include(<sys/random.h>)
#include <sys/random.h>
// Set only on Linux builds that have the header; randomBits otherwise falls back to
// std::random_device.
#define KESH_HAVE_GETRANDOM 1
#endif

#include <csignal>
#endif

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <random>
#include <utility>

#include "support/run_journal.h"
#include "support/stop.h"
#include "support/text.h"

namespace fs = std::filesystem;

namespace kesh {

// Both separators count on every platform, so names written in either style are accepted
// everywhere.
bool isSeparator(char c) { return c == '/' || c == '\\'; }

std::size_t lastSeparator(std::string_view name) { return name.find_last_of("/\\"); }

bool hasSeparator(std::string_view name) { return lastSeparator(name) != std::string_view::npos; }

// Trailing whitespace is trimmed before the cut, so "out/run.log  " gives "run.log"; a name ending
// in a separator gives an empty string.
std::string fileNamePart(std::string_view name) {
    const std::string_view t = trimRight(name);
    const std::size_t cut = lastSeparator(t);
    return std::string(cut == std::string_view::npos ? t : t.substr(cut + 1));
}

std::string nativeSeparator() { return std::string(1, static_cast<char>(fs::path::preferred_separator)); }

// Every '/' or '\' becomes the preferred separator, so on POSIX a backslash inside a name also
// becomes '/'.
std::string nativePath(std::string_view name) {
    std::string out(name);
    const char sep = nativeSeparator()[0];
    for (char& c : out)
        if (isSeparator(c)) c = sep;
    return out;
}

// Only a leading separator or a drive letter followed by ':' and a separator counts; "C:run" is
// relative.
bool isAbsoluteName(std::string_view name) {
    if (!name.empty() && isSeparator(name.front())) return true;
    return name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
           isSeparator(name[2]);
}

// A relative name is joined under directory with one separator between them, so ("data", "x/y")
// gives "data/x/y" in native form; an absolute name or an empty directory leaves name alone.
std::string runPath(std::string_view directory, std::string_view name) {
    if (directory.empty() || name.empty() || isAbsoluteName(name)) return nativePath(name);
    std::string joined(directory);
    if (!isSeparator(joined.back())) joined += '/';
    joined += name;
    return nativePath(joined);
}

// The extension is replaced only when its dot lies inside the file part and is not that part's
// first character: "a/b.txt" with ".log" gives "a/b.log", but "v1.2/run" and "a/.rc" get the
// suffix appended.
std::string siblingName(std::string_view name, std::string_view suffix) {
    const std::size_t sep = lastSeparator(name);
    const std::size_t fileStart = sep == std::string_view::npos ? 0 : sep + 1;
    const std::size_t dot = name.rfind('.');
    const std::string_view stem =
        dot != std::string_view::npos && dot > fileStart ? name.substr(0, dot) : name;
    return std::string(stem) + std::string(suffix);
}

// An empty directory yields a lone separator.
std::string withTrailingSeparator(std::string_view directory) {
    std::string out(directory);
    if (out.empty() || !isSeparator(out.back())) out += nativeSeparator();
    return out;
}

namespace {
fs::path toPath(std::string_view name) { return fs::path(nativePath(name)); }
}  // namespace

bool fileExists(std::string_view name) {
    std::error_code ec;
    return !name.empty() && fs::exists(toPath(name), ec);
}

bool isDirectory(std::string_view name) {
    std::error_code ec;
    return !name.empty() && fs::is_directory(toPath(name), ec);
}

bool deleteFile(std::string_view name) {
    std::error_code ec;
    fs::remove(toPath(name), ec);
    // Success means the file is absent afterwards, so deleting a missing file also returns true.
    return !fs::exists(toPath(name), ec);
}

bool renameFile(std::string_view from, std::string_view to, std::error_code& error) {
    error.clear();
    fs::rename(toPath(from), toPath(to), error);
    return !error;
}

bool createDirectory(std::string_view name) {
    std::error_code error;
    return createDirectory(name, error);
}

// The error is cleared when the directory exists afterwards even though create_directories
// reported one, since a concurrent creator may have made it first.
bool createDirectory(std::string_view name, std::error_code& error) {
    error.clear();
    std::error_code ec;
    fs::path p = toPath(name);
    if (fs::is_directory(p, ec)) return true;
    fs::create_directories(p, error);
    if (fs::is_directory(p, ec)) {
        error.clear();
        return true;
    }
    return false;
}

std::string currentDirectory() {
    std::error_code ec;
    // On failure current_path returns an empty path, so the result is then a lone separator.
    return withTrailingSeparator(fs::current_path(ec).string());
}

bool changeDirectory(std::string_view name) {
    std::error_code ec;
    fs::current_path(toPath(name), ec);
    return !ec;
}

// A failure with no error code set still reports a nonzero status, EIO.
int FileFailure::status() const { return error ? error.value() : EIO; }

std::string FileFailure::reason() const {
    return std::error_code(status(), std::generic_category()).message();
}

std::string fileFailureMessage(std::string_view name, const FileFailure& failure, bool openingReason) {
    switch (failure.step) {
        case FileFailure::Step::Open:
            break;
        case FileFailure::Step::Write:
            return "Error writing " + std::string(name) + ": " + failure.reason();
        case FileFailure::Step::Replace:
            return "Error replacing " + std::string(name) + ": " + failure.reason();
    }
    // The open case falls out of the switch; its reason is appended only when openingReason is
    // set.
    return "Error opening " + std::string(name) + (openingReason ? ": " + failure.reason() : "");
}

// ---- temporaries -----------------------------------------------------------------------------------------

namespace {

long processId() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

// True unless the process certainly does not run on this machine.
bool processMayRun(long id) {
#ifdef _WIN32
    (void)id;
    return true;
#else
    if (id <= 0) return true;
    // Signal 0 only probes for existence; EPERM means the process exists under another user, so
    // only ESRCH proves it gone. Ids of zero or below would address process groups, so they count
    // as running.
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
#endif
}

bool allHex(std::string_view text) {
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // An empty string fails both allHex and allDigits.
    return !text.empty();
}

bool allDigits(std::string_view text) {
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return !text.empty();
}

constexpr std::string_view kTemporaryMark = ".tmp.";

void syncToDevice(std::FILE* file) {
#ifdef _WIN32
    _commit(_fileno(file));
#else
    ::fsync(::fileno(file));
#endif
}

}  // namespace

std::string hostTag() {
    std::string name;
#ifdef _WIN32
    if (const char* computer = std::getenv("COMPUTERNAME")) name = computer;
#else
    char buffer[256] = {};
    // One byte is held back so the buffer stays terminated even when the name is cut short.
    if (::gethostname(buffer, sizeof buffer - 1) == 0) name = buffer;
#endif
    std::string tag;
    // Only the first label is kept, with letters, digits and '-' up to 32 characters: "node-7.lan"
    // gives "node-7". No dot can remain, which parseTemporaryName relies on when it splits on
    // dots.
    for (char c : name) {
        if (c == '.') break;
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') tag += c;
        if (tag.size() == 32) break;
    }
    return tag.empty() ? "host" : tag;
}

namespace {

// 32 bits from the system's random source: from the kernel in one call where it offers one (a
// std::random_device costs tens of microseconds on some machines, more than writing a small file).
unsigned randomBits() {
#ifdef KESH_HAVE_GETRANDOM
    unsigned bits = 0;
    // GRND_NONBLOCK makes the call fail rather than wait when the kernel pool is not ready; a
    // failed or short read falls back to std::random_device.
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
#endif
    std::random_device random;
    return static_cast<unsigned>(random());
}

}  // namespace

// "out/res.csv" becomes for instance "out/res.csv.tmp.node-7.4123.0a1b2c3d"; "%08x" pads to
// exactly eight hex digits, the width parseTemporaryName demands.
std::string temporaryNameFor(std::string_view target) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", randomBits());
    return nativePath(target) + std::string(kTemporaryMark) + hostTag() + "." + std::to_string(processId()) +
           "." + suffix;
}

std::optional<TemporaryName> parseTemporaryName(std::string_view name) {
    // <target>.tmp.<host>.<pid>.<8 hex>, read from the end: the target may hold dots, the rest cannot.
    const std::size_t randomDot = name.rfind('.');
    // For "res.csv.tmp.node-7.4123.0a1b2c3d" the last field must be exactly eight hex digits.
    if (randomDot == std::string_view::npos || name.size() - randomDot - 1 != 8 ||
        !allHex(name.substr(randomDot + 1)))
        return std::nullopt;
    const std::size_t pidDot = name.rfind('.', randomDot - 1);
    if (pidDot == std::string_view::npos || !allDigits(name.substr(pidDot + 1, randomDot - pidDot - 1)))
        return std::nullopt;
    const std::size_t hostDot = pidDot == 0 ? std::string_view::npos : name.rfind('.', pidDot - 1);
    // An empty host field, two adjacent dots, is rejected.
    if (hostDot == std::string_view::npos || hostDot == pidDot - 1) return std::nullopt;
    // ".tmp." must end right before the host field; mark == 0 would leave an empty target.
    const std::size_t mark =
        hostDot + 1 >= kTemporaryMark.size() ? hostDot + 1 - kTemporaryMark.size() : std::string_view::npos;
    if (mark == std::string_view::npos || mark == 0 ||
        name.substr(mark, kTemporaryMark.size()) != kTemporaryMark)
        return std::nullopt;
    const std::string_view pid = name.substr(pidDot + 1, randomDot - pidDot - 1);
    // Nine digits at most keep std::stol within a 32-bit long.
    if (pid.size() > 9) return std::nullopt;
    TemporaryName parts;
    parts.target = std::string(name.substr(0, mark));
    parts.host = std::string(name.substr(hostDot + 1, pidDot - hostDot - 1));
    parts.processId = std::stol(std::string(pid));
    // A target ending in a separator, as in "dir/.tmp.h.1.0a1b2c3d", is not a file name.
    if (isSeparator(parts.target.back())) return std::nullopt;
    return parts;
}

namespace {

// A work file of an earlier version: "<name>.tmp" and 1 to 6 digits, or "lines_<code>.new".
bool earlierWorkFile(std::string_view name) {
    // "data.tmp12" matches; "data.tmp" does not, because its empty digit run fails allDigits.
    const std::size_t tmp = name.rfind(".tmp");
    if (tmp != std::string_view::npos && tmp > 0) {
        const std::string_view digits = name.substr(tmp + 4);
        if (digits.size() <= 6 && allDigits(digits)) return true;
    }
    constexpr std::string_view lines = "lines_", work = ".new";
    if (name.size() > lines.size() + work.size() && name.substr(0, lines.size()) == lines &&
        name.substr(name.size() - work.size()) == work)
        return allDigits(name.substr(lines.size(), name.size() - lines.size() - work.size()));
    return false;
}

}  // namespace

// Same-host temporaries are removed at any age, but only when their process is certainly gone.
// Other hosts' temporaries wait 24 hours, because their processes cannot be probed from here, and
// older work files wait one hour. Returns how many were removed; an unreadable directory gives 0.
int removeStaleTemporaries(std::string_view directory) {
    using Clock = fs::file_time_type::clock;
    const std::string here = hostTag();
    const long self = processId();
    std::error_code ec;
    fs::directory_iterator it(toPath(directory.empty() ? std::string_view(".") : directory), ec);
    if (ec) return 0;
    const auto now = Clock::now();
    int removed = 0;
    for (const fs::directory_entry& entry : it) {
        std::error_code entryError;
        if (!entry.is_regular_file(entryError)) continue;
        const std::string name = entry.path().filename().string();
        // Zero means no age test: the file goes at once.
        std::chrono::hours olderThan{0};
        if (const std::optional<TemporaryName> t = parseTemporaryName(name)) {
            if (t->host == here) {
                if (t->processId == self || processMayRun(t->processId)) continue;
            } else {
                olderThan = std::chrono::hours(24);
            }
        } else if (earlierWorkFile(name)) {
            olderThan = std::chrono::hours(1);
        } else {
            continue;
        }
        if (olderThan.count() > 0) {
            const fs::file_time_type written = entry.last_write_time(entryError);
            // A file whose write time cannot be read is kept.
            if (entryError || now - written < olderThan) continue;
        }
        if (fs::remove(entry.path(), entryError)) ++removed;
    }
    return removed;
}

bool replaceFileContents(std::string_view name, std::string_view bytes) {
    FileFailure failure;
    return replaceFileContents(name, bytes, failure);
}

// errno is zeroed before each call so that the reason recorded belongs to that call and not to an
// earlier one.
bool writeFileContents(std::string_view name, std::string_view bytes, FileFailure& failure, Flush flush) {
    const std::string path = nativePath(name);
    // C streams, because they leave the system's reason in errno at the call that failed.
    errno = 0;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        failure.step = FileFailure::Step::Open;
        failure.error = std::error_code(errno, std::generic_category());
        return false;
    }
    errno = 0;
    // fflush is part of the test so that errors in buffered data show up before the close.
    const bool written =
        std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0;
    int writeError = errno;
    if (written && flush == Flush::Device) syncToDevice(out);
    errno = 0;
    const bool closed = std::fclose(out) == 0;
    // A close error replaces the reason only when the writes succeeded, so the first failure is
    // the one kept. If no errno was set, the zero code makes status() report EIO.
    if (written && !closed) writeError = errno;
    if (written && closed) return true;
    failure.step = FileFailure::Step::Write;
    failure.error = std::error_code(writeError, std::generic_category());
    std::error_code ec;
    // The partial file is removed; with replaceFileContents this is the temporary, never the
    // target.
    fs::remove(toPath(name), ec);
    return false;
}

bool placeTemporary(const std::string& temporary, std::string_view target, FileFailure& failure) {
    std::error_code ec;
    if (renameFile(temporary, target, ec)) return true;
    failure.step = FileFailure::Step::Replace;
    failure.error = ec;
    // A failed rename leaves no temporary behind.
    deleteFile(temporary);
    return false;
}

bool replaceFileContents(std::string_view name, std::string_view bytes, FileFailure& failure, Flush flush) {
    const std::string temp = temporaryNameFor(name);
    // The target is touched only by the rename, and only after the temporary was written in full.
    return writeFileContents(temp, bytes, failure, flush) && placeTemporary(temp, name, failure);
}

// ---- a file written as a stream
// ----------------------------------------------------------------------------

// The stream's buffer: every piece goes straight to the C stream, which buffers it; the first failure is
// kept with its reason.
class StagedFile::Buffer : public std::streambuf {
  public:
    // No put area is set, so every character reaches overflow or xsputn at once. error_ refers to
    // StagedFile::error_, and only the first failure is kept there.
    Buffer(std::FILE* file, int& error) : file_(file), error_(error) {}

  protected:
    int_type overflow(int_type c) override {
        // EOF here is a flush request, not data; not_eof reports success.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return put(&ch, 1) ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // Returning 0 makes the ostream set badbit, so the caller's stream also sees the failure.
        return put(s, static_cast<std::size_t>(n)) ? n : 0;
    }

  private:
    bool put(const char* s, std::size_t n) {
        errno = 0;
        if (std::fwrite(s, 1, n, file_) == n) return true;
        if (error_ == 0) error_ = errno != 0 ? errno : EIO;
        return false;
    }
    std::FILE* file_;
    int& error_;
};

StagedFile::StagedFile() = default;

StagedFile::~StagedFile() { discard(); }

bool StagedFile::open(std::string_view target, FileFailure& failure) {
    // Any unfinished earlier temporary is deleted before a new one is made.
    discard();
    target_ = nativePath(target);
    temporary_ = temporaryNameFor(target);
    errno = 0;
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (!file_) {
        failure.step = FileFailure::Step::Open;
        failure.error = std::error_code(errno, std::generic_category());
        return false;
    }
    // error_ is reset before the Buffer binds to it, and the buffer is made before the stream that
    // uses it.
    error_ = 0;
    buffer_ = std::make_unique<Buffer>(file_, error_);
    stream_ = std::make_unique<std::ostream>(buffer_.get());
    return true;
}

bool appendFileContents(std::string_view name, std::string_view bytes, FileFailure& failure) {
    auto fail = [&](FileFailure::Step step, int number) {
        failure.step = step;
        failure.error = std::error_code(number, std::generic_category());
        return false;
    };
    errno = 0;
    // Unlike writeFileContents, a failure here removes nothing, since the file's earlier content
    // must stay.
    std::FILE* out = std::fopen(toPath(name).string().c_str(), "ab");
    if (!out) return fail(FileFailure::Step::Open, errno);
    // Unbuffered: the bytes go to the system in one write.
    std::setvbuf(out, nullptr, _IONBF, 0);
    errno = 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    int writeError = errno;
    errno = 0;
    const bool closed = std::fclose(out) == 0;
    if (written && !closed) writeError = errno;
    if (!written || !closed) return fail(FileFailure::Step::Write, writeError);
    return true;
}

// Valid only between a successful open and commit or discard; stream_ is null otherwise.
std::ostream& StagedFile::stream() { return *stream_; }

bool StagedFile::flush(FileFailure& failure) {
    if (!file_) return true;
    errno = 0;
    // A flush error is recorded only when no write error came first.
    if (std::fflush(file_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
    if (error_ == 0) return true;
    failure.step = FileFailure::Step::Write;
    failure.error = std::error_code(error_, std::generic_category());
    return false;
}

// A StagedFile that is not open commits as a success with nothing to place.
bool StagedFile::commit(FileFailure& failure, RunJournal* journal, std::string_view shown) {
    if (!file_) return true;
    if (!flush(failure)) {
        discard();
        return false;
    }
    errno = 0;
    const bool closed = std::fclose(file_) == 0;
    const int closeError = errno;
    file_ = nullptr;
    // Stream and buffer point at the closed C stream, so they are dropped with it.
    stream_.reset();
    buffer_.reset();
    // temporary_ is emptied before placing so that a later discard, for instance from the
    // destructor, cannot delete the file placeFile has taken over.
    const std::string temporary = std::exchange(temporary_, {});
    if (closed) return placeFile(temporary, target_, shown, journal, failure);
    failure.step = FileFailure::Step::Write;
    failure.error = std::error_code(closeError != 0 ? closeError : EIO, std::generic_category());
    deleteFile(temporary);
    return false;
}

// A second call finds nothing left and does nothing.
void StagedFile::discard() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    stream_.reset();
    buffer_.reset();
    if (!temporary_.empty()) {
        std::error_code ec;
        fs::remove(temporary_, ec);
        temporary_.clear();
    }
}

// A missing file yields exists == false with every other field at its default.
FileIdentity fileIdentity(std::string_view name) {
    FileIdentity id;
#ifdef _WIN32
    std::error_code ec;
    const fs::path p = toPath(name);
    if (!fs::exists(p, ec)) return id;
    id.exists = true;
    id.size = fs::file_size(p, ec);
    // On Windows there is no device, inode or change time, and modified counts in the file clock's
    // own ticks.
    id.modified = fs::last_write_time(p, ec).time_since_epoch().count();
#else
    struct stat st {};
    if (::stat(nativePath(name).c_str(), &st) != 0) return id;
    id.exists = true;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::uint64_t>(st.st_size);
#ifdef __APPLE__
    const struct timespec &modified = st.st_mtimespec, &changed = st.st_ctimespec;
#else
    const struct timespec &modified = st.st_mtim, &changed = st.st_ctim;
#endif
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
    id.modified = static_cast<std::int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec;
    id.changed = static_cast<std::int64_t>(changed.tv_sec) * 1000000000 + changed.tv_nsec;
#endif
    return id;
}

// bytes is left unchanged when the file cannot be opened.
bool readFileBytes(std::string_view name, std::string& bytes) {
    const fs::path path = toPath(name);
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string content;
    std::error_code ec;
    const std::uintmax_t size = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
    if (!ec && size > 0) {
        content.resize(static_cast<std::size_t>(size));
        in.read(content.data(), static_cast<std::streamsize>(size));
        // Trimming to gcount handles a file that shrank after its size was taken.
        content.resize(static_cast<std::size_t>(in.gcount()));
    }
    // What the size did not tell: a file that grew meanwhile, or one whose size the system does not give
    // (a pipe, the files of /proc).
    char chunk[1 << 16];
    // A final short chunk fails read() but still has gcount > 0, so it is appended; the next pass
    // reads nothing and ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        content.append(chunk, static_cast<std::size_t>(in.gcount()));
    bytes = std::move(content);
    return true;
}

}  // namespace kesh

#include "support/report.h"
#include "support/text.h"

namespace kesh {

// Trailing whitespace does not count toward kNameLength.
bool nameFits(std::string_view name) { return trimRight(name).size() <= kNameLength; }

std::string nameTooLongMessage(std::string_view name) {
    const std::string_view trimmed = trimRight(name);
    return "File name too long (" + std::to_string(trimmed.size()) + " characters, at most " +
           std::to_string(kNameLength) + "): " + std::string(trimmed);
}

void requireNameFits(std::string_view name, Reporter& reporter) {
    if (!nameFits(name)) reporter.fail(nameTooLongMessage(name), code::NameTooLong, severity::Fatal);
}

// The name must begin with a '%'-delimited token that has at least one character inside; the
// token's text is dropped and environmentDirectory takes its place. A name with no '%' comes back
// unchanged and untrimmed; a malformed token is logged, written as the return status, and handed
// to stopOnError.
std::string expandEnvironmentDirectory(std::string_view name, std::string_view environmentDirectory,
                                       Reporter& reporter) {
    std::string_view trimmed = trimRight(name);
    auto first = trimmed.find('%');
    if (first == std::string_view::npos) return std::string(name);
    auto second = first == 0 ? trimmed.find('%', 1) : std::string_view::npos;
    if (first != 0 || second == std::string_view::npos || second < 2) {
        std::string message = "Error specifying KESHENV directory in filename " + std::string(trimmed);
        reporter.log(severity::Error, message, code::EnvironmentToken);
        reporter.writeReturnStatus(message, code::EnvironmentToken);
        stopOnError(code::EnvironmentToken, message);
    }
    std::string out = std::string(trimRight(environmentDirectory)) + std::string(trimmed.substr(second + 1));
    // Only the first doubled separator is collapsed: "%KESHENV%/runs/a.log" with "/opt/kesh/"
    // gives "/opt/kesh//runs/a.log", then "/opt/kesh/runs/a.log".
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (isSeparator(out[i]) && isSeparator(out[i + 1])) {
            out.erase(i + 1, 1);
            break;
        }
    }
    return out;
}

}  // namespace kesh
