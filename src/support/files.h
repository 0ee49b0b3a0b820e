#pragma once
// Paths and file operations. The program's own texts use "\" and "/" alike as directory separators; every
// name handed to the file system goes through nativePath(). Operations report success or failure only,
// as the commands they stand for ("type", "mkdir", "del", "move", "copy") did.
#include <iosfwd>
#include <string>
#include <string_view>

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
std::string currentDirectory();                               // with a trailing separator
bool changeDirectory(std::string_view name);
// Writes a file through a temporary beside it and renames it over the target, so that an
// interrupted write leaves the old file whole. Returns false when any step fails.
bool replaceFileContents(std::string_view name, std::string_view bytes);
// The whole content of a file (binary); false when it cannot be read.
bool readFileBytes(std::string_view name, std::string& bytes);
// Copies a text file to a stream unchanged ("type"); false when it cannot be opened.
bool typeFile(std::string_view name, std::ostream& out);

}  // namespace kesh

namespace kesh {
class Reporter;

// Rewrites a name that begins with a "%...%" token: the token is replaced by the trimmed environment
// directory and the first doubled separator of the result is reduced to one. A name without "%" is
// returned unchanged; a "%" that is not the first character, or no closing "%" with at least one
// character between, is reported (code 1003) and stops.
std::string expandEnvironmentDirectory(std::string_view name, std::string_view environmentDirectory,
                                       Reporter& reporter);
}  // namespace kesh
