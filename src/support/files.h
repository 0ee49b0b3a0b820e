#pragma once
// Paths and file operations. The program's own texts use "\" and "/" alike as directory separators; every
// name handed to the file system goes through nativePath(). Operations report success or failure only,
// as the commands they stand for ("type", "mkdir", "del", "move", "copy") did.
#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>

namespace kesh {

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
// A directory text with a separator at its end (the native one is supplied when it is missing).
std::string withTrailingSeparator(std::string_view directory);

bool fileExists(std::string_view name);
bool isDirectory(std::string_view name);
bool deleteFile(std::string_view name);  // true when it is gone afterwards
// Replaces the target through a copy beside it renamed over it, so that a reader (or a second copy to
// the same target) never meets a half-written file.
bool copyFile(std::string_view from, std::string_view to);
bool renameFile(std::string_view from, std::string_view to);  // replaces the target
bool createDirectory(std::string_view name);                  // with missing parents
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

// Writes a file through a temporary beside it and renames it over the target, so that an
// interrupted write leaves the old file whole. Returns false when any step fails; the temporary is
// removed then.
bool replaceFileContents(std::string_view name, std::string_view bytes);
// The same, saying in failure which step failed and why.
bool replaceFileContents(std::string_view name, std::string_view bytes, FileFailure& failure);
// The message for a failed replacement of name: "Error opening <name>" when it could not be created,
// "Error writing <name>: <reason>" or "Error replacing <name>: <reason>" after that.
std::string fileFailureMessage(std::string_view name, const FileFailure& failure);
// The whole content of a file (binary); false when it cannot be read.
bool readFileBytes(std::string_view name, std::string& bytes);
// Copies a text file to a stream unchanged ("type"); false when it cannot be opened.
bool typeFile(std::string_view name, std::ostream& out);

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
