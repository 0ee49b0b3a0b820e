#pragma once
// Paths and file operations. The program's own texts use "\" and "/" alike as directory separators; every
// name handed to the file system goes through nativePath(). Operations report success or failure only,
// as the commands they stand for ("mkdir", "del", "move") did.
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kesh {

class RunJournal;

bool isSeparator(char c);
// Position of the last "/" or "\" in a name, or npos.
std::size_t lastSeparator(std::string_view name);
bool hasSeparator(std::string_view name);
// The part of a name after its last separator, trailing blanks dropped ("data/scan.spc " -> "scan.spc").
std::string fileNamePart(std::string_view name);
// The directory separator of this system, as text ("/" here, "\" on Windows).
std::string nativeSeparator();
// The name with both separators turned into the native one.
std::string nativePath(std::string_view name);
// True for a name that does not depend on a current directory ("/x", "\\x", "C:\\x", "C:/x").
bool isAbsoluteName(std::string_view name);
// The native name of a file named in a run: an absolute name as it is, a relative one below directory
// (the run's working directory, with or without its trailing separator; empty: the current directory).
// An empty name stays empty: it names no file, not the directory.
// Runs resolve every name they open through this, so two runs in one process may have different
// working directories.
std::string runPath(std::string_view directory, std::string_view name);
// A file named after another one beside it: the name without the extension of its file part, then suffix
// ("out/kesh5.csv", "_results.csv" -> "out/kesh5_results.csv"; "list", "_report.html" -> "list_report.html").
std::string siblingName(std::string_view name, std::string_view suffix);
// A directory text with a separator at its end (the native one is supplied when it is missing).
std::string withTrailingSeparator(std::string_view directory);

bool fileExists(std::string_view name);
bool isDirectory(std::string_view name);
bool deleteFile(std::string_view name);  // true when it is gone afterwards
// Renames from to to (replacing it), leaving the system's reason in error when it fails.
bool renameFile(std::string_view from, std::string_view to, std::error_code& error);
bool createDirectory(std::string_view name);  // with missing parents
// The same, leaving the system's reason in error when it fails (empty when the system gave none).
bool createDirectory(std::string_view name, std::error_code& error);
std::string currentDirectory();  // with a trailing separator
bool changeDirectory(std::string_view name);
// Why a file could not be written: the step that failed and the system's reason.
struct FileFailure {
    enum class Step {
        Open,     // the file (its temporary) could not be created
        Write,    // writing, flushing or closing it failed: a full disk, a size limit, an I/O error
        Replace,  // the finished temporary could not be renamed over the target
    };
    Step step = Step::Open;
    std::error_code error;
    // The system's error number, never 0 (EIO when the system named no reason).
    int status() const;
    // The system's text for the reason ("No space left on device").
    std::string reason() const;
};

// ---- files written whole ------------------------------------------------------------------------------
// A file is written into a temporary beside its target and renamed over it, so that the target holds
// either its earlier content or the complete new one, whatever happens to the writer (a kill included).
// A temporary is named "<target>.tmp.<host>.<process id>.<8 hex digits>": unique to the writing process
// on a file system that several machines share, and recognisable afterwards.

// A new temporary name beside target (native form).
std::string temporaryNameFor(std::string_view target);
// What a temporary's name tells (parseTemporaryName): its target, the host and process that made it.
struct TemporaryName {
    std::string target;
    std::string host;
    long processId = 0;
};
// The parts of a file name made by temporaryNameFor (directory part included when given); nothing for
// any other name.
std::optional<TemporaryName> parseTemporaryName(std::string_view name);
// This machine's name as temporaries carry it: letters, digits and "-" only, at most 32 characters.
std::string hostTag();

// Removes from a directory the temporaries that writers which no longer run left behind (a killed run):
// ours of a process of this host that has ended, ours from another host once a day old, and the work
// files of earlier versions (a name ending in ".tmp" and 1 to 6 digits, or "lines_<code>.new") once an
// hour old. Anything else is left alone. Returns how many were removed.
int removeStaleTemporaries(std::string_view directory);

// How far a written file is pushed before it is renamed: to the system (enough for any end of the
// program, a kill included) or on to the device (fsync: also for the end of the machine, for files that are
// read back later as good input, such as a cache).
enum class Flush { System, Device };

// Writes bytes into the file name (created, or emptied first): the first half of replaceFileContents, for
// callers that rename later. False with the failure; a file that was created is removed then.
bool writeFileContents(std::string_view name, std::string_view bytes, FileFailure& failure,
                       Flush flush = Flush::System);
// Puts a finished temporary in place: renames it over target. False with the failure (step Replace) when
// that fails; the temporary is removed then.
bool placeTemporary(const std::string& temporary, std::string_view target, FileFailure& failure);
// Writes a file through a temporary beside it and renames it over the target. Returns false when any step
// fails; the temporary is removed then and the target is as it was.
bool replaceFileContents(std::string_view name, std::string_view bytes);
// The same, saying in failure which step failed and why.
bool replaceFileContents(std::string_view name, std::string_view bytes, FileFailure& failure,
                         Flush flush = Flush::System);
// The message for a failed replacement of name: "Error opening <name>" when it could not be created (with
// ": <reason>" when openingReason is set), "Error writing <name>: <reason>" or "Error replacing <name>:
// <reason>" after that.
std::string fileFailureMessage(std::string_view name, const FileFailure& failure, bool openingReason = false);
// Appends bytes to the end of a file (created when missing) in one write, flushed to the system before it
// returns, so a reader meets them whole once they are there; false with the step and reason otherwise.
bool appendFileContents(std::string_view name, std::string_view bytes, FileFailure& failure);

// A file written as a stream (the housekeeping record) into a temporary beside its target and renamed
// over the target by commit(): until then the target keeps its earlier content. A temporary that is not
// committed is removed when the object goes or discard() is called.
class StagedFile {
  public:
    StagedFile();
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary of target (an open file is discarded first); false with the failure when it
    // cannot be created.
    bool open(std::string_view target, FileFailure& failure);
    bool isOpen() const { return file_ != nullptr; }
    // The stream into the temporary (valid while open).
    std::ostream& stream();
    // Hands what was written to the system; false with the failure when a write failed.
    bool flush(FileFailure& failure);
    // Flushes, closes and renames the temporary over the target; false with the failure (the temporary is
    // removed then). With a journal (a run of a parallel batch, support/run_journal.h) the closed temporary
    // is handed to the journal to be renamed when it is replayed (shown: the target's name in messages).
    bool commit(FileFailure& failure, RunJournal* journal = nullptr, std::string_view shown = {});
    // Closes and removes the temporary.
    void discard();
    const std::string& target() const { return target_; }

  private:
    class Buffer;
    std::FILE* file_ = nullptr;
    int error_ = 0;  // the first write error
    std::unique_ptr<Buffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
    std::string target_, temporary_;
};

// What tells one version of a file from another: a file replaced by rename is a new file (a new inode and
// change time), so an unchanged identity means an unchanged file.
struct FileIdentity {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified = 0, changed = 0;  // nanoseconds
    bool operator==(const FileIdentity& o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               modified == o.modified && changed == o.changed;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};
FileIdentity fileIdentity(std::string_view name);
// The whole content of a file (binary); false when it cannot be read.
bool readFileBytes(std::string_view name, std::string& bytes);

}  // namespace kesh

namespace kesh {
class Reporter;

// Names longer than the program's name field (kNameLength characters, trailing blanks not counted) are
// refused, never cut to a different name.
bool nameFits(std::string_view name);
// "File name too long (301 characters, at most 256): <name>"
std::string nameTooLongMessage(std::string_view name);
// Reports a name that does not fit (severity Fatal, code::NameTooLong) and stops.
void requireNameFits(std::string_view name, Reporter& reporter);

// Rewrites a name that begins with a "%...%" token: the token is replaced by the trimmed environment
// directory and the first doubled separator of the result is reduced to one. A name without "%" is
// returned unchanged; a "%" that is not the first character, or no closing "%" with at least one
// character between, is reported (code 1003) and stops.
std::string expandEnvironmentDirectory(std::string_view name, std::string_view environmentDirectory,
                                       Reporter& reporter);
}  // namespace kesh
