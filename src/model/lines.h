#pragma once
// Line parameter files and the sorted line file.
//
// A line parameter file is text, one spectral line per record in fixed columns (the HITRAN layout), in
// ascending order of wavenumber. For one molecule (or one isotope of it) and an integer wavenumber window
// the lines are selected once and cached in a binary "sorted line file" of 40-byte records in the results
// directory:
//   record 1      lower bound, upper bound, line count N (int32 each), name characters 1-28
//   record 2      name characters 29-68
//   records 3..   one LineRecord each, in file order
// The 68 name characters hold the first 32 characters of the line parameter file's name as the run gave
// it, then a tag that tells files with a common beginning apart and notices a file replaced under the same
// name (LineFileIdentity). A later request reuses the file when its window lies inside the stored one, N is
// not 0 and the name and tag agree; a file made without a tag is made again.
//
// Concurrent runs (on one machine or on several sharing the results directory) share the file safely: it
// is replaced whole (written beside it under a name of its own and renamed over it), a run that reuses it
// checks the header of the very file it then reads, and the making is done under an advisory lock on
// "lines_<code>.lock" beside it, so a run that finds another making the file waits and then reuses it
// (or makes its own when its window is not inside).
//
// The kernels below read from streams and bytes into plain structs and report problems by status; the
// file naming, opening and the program's messages are in sort_lines() and load_lines(). load_lines() hands
// the selected lines back in memory, so a run opens each sorted line file once whether it reuses or
// remakes it.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace kesh {

class Reporter;

// One spectral line; 40 bytes in a sorted line file (little-endian, no padding).
struct LineRecord {
    std::int32_t molecule = 0;
    std::int32_t isotope = 0;
    double position = 0.0;       // cm-1
    float intensity = 0.0f;      // at 296 K, cm-1 / (molecule cm-2)
    float airWidth = 0.0f;       // air-broadened half width at 296 K, cm-1 / atm
    float selfWidth = 0.0f;      // self-broadened half width at 296 K, cm-1 / atm
    float lowerEnergy = 0.0f;    // cm-1
    float widthExponent = 0.0f;  // temperature exponent of the air width
    float pressureShift = 0.0f;  // air pressure shift, cm-1 / atm
};

constexpr std::size_t kLineRecordBytes = 40;
// Most lines one request may select ("Maximum no. lines").
constexpr int kMaxLines = 262144;
// Length of the line parameter file name field in records 1 and 2, and of the name kept in it before the
// tag.
constexpr std::size_t kStoredNameLength = 68;
constexpr std::size_t kComparedNameLength = 32;

void encodeLineRecord(const LineRecord& line, unsigned char* out);  // writes kLineRecordBytes
LineRecord decodeLineRecord(const unsigned char* in);

// A gas code: above 100 molecule * 100 + isotope, otherwise a molecule with all its isotopes (isotope 0).
struct GasCode {
    int molecule = 0;
    int isotope = 0;
};
GasCode splitGasCode(int code);

// Integer wavenumber window of a request: (low - extension) truncated toward zero, (high + extension)
// rounded up.
struct LineWindow {
    std::int32_t lower = 0;
    std::int32_t upper = 0;
};
LineWindow requestWindow(double regionLow, double regionHigh, double regionExtension);

// Records 1 and 2 of a sorted line file.
struct SortedLineHeader {
    std::int32_t lower = 0;
    std::int32_t upper = 0;
    std::int32_t count = 0;
    std::string lineFileName;  // kStoredNameLength characters, blank-padded
};
constexpr std::size_t kSortedHeaderBytes = 2 * kLineRecordBytes;
std::string encodeSortedHeader(const SortedLineHeader& header);  // kSortedHeaderBytes bytes
SortedLineHeader decodeSortedHeader(const unsigned char* in);    // reads kSortedHeaderBytes bytes
// The name of a sorted line file: "lines_" and the code, behind the trimmed results directory if any.
std::string sortedLineFileName(int gasCode, std::string_view resultsDirectory);
// What tells one line parameter file from another in a sorted line file's header: the name as the run
// gives it (trimmed) and the tag stored after its first 32 characters, "#" + 16 hex digits of a hash of the
// whole name + 16 hex digits of a hash of the file's size and modification time + "#".
struct LineFileIdentity {
    std::string name;
    std::string nameHash;   // 16 hex digits
    std::string stampHash;  // 16 hex digits; empty when the file cannot be seen
};
// The file is looked at below directory, the run's working directory (runPath).
LineFileIdentity lineFileIdentity(std::string_view lineFileName, std::string_view directory = {});
// The 68 characters stored for the file: its name's first 32 (blank-padded) and the tag, blank-padded.
std::string storedLineFileName(const LineFileIdentity& file);
// True when a stored header serves a request for this window and line parameter file: the window lies
// inside, N is not 0, the first 32 characters and the tag's name hash agree, and so does its stamp hash
// unless the file cannot be seen now (a sorted line file outlives its line file).
bool sortedFileReusable(const SortedLineHeader& stored, LineWindow request, const LineFileIdentity& file);

// Whole sorted line file from a stream: false when a record cannot be read (the header's count promises
// more records than the stream holds).
bool readSortedLines(std::istream& in, SortedLineHeader& header, std::vector<LineRecord>& lines);
// The bytes of a whole sorted line file: records 1, 2 and the lines (the header's count is taken from
// lines). writeSortedLines writes them to a stream.
std::string sortedLinesBytes(SortedLineHeader header, const std::vector<LineRecord>& lines);
void writeSortedLines(std::ostream& out, const SortedLineHeader& header,
                      const std::vector<LineRecord>& lines);

// ---- reading a line parameter file ------------------------------------------------------------------

// Decodes one text record (cut to 256 characters). On failure returns false and points badField at the
// field that does not read as a number.
bool parseLineRecord(std::string_view record, LineRecord& line, std::string_view& badField);

struct LineSelectionOptions {
    // Files of at least this many bytes are entered by bisection over byte offsets when the stream can
    // seek: the first record at or above the window's lower bound is found without reading what lies
    // before it. Smaller files, and files whose order check fails where the bisection lands, are read
    // from the start.
    std::uint64_t bisectFromBytes = 8u << 20;
    // Called now and then with the bytes read so far and the stream size (0 when unknown).
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

struct LineSelection {
    enum class Status { Ok, TooManyLines, BadField } status = Status::Ok;
    std::vector<LineRecord> lines;
    bool endOfFile = false;     // reading ended at the end of the file, not above the upper bound
    double lastPosition = 0.0;  // position of the last record read
    bool bisected = false;      // the start was found by bisection
    std::string badText;        // Status::BadField: the field and its record number
    long badRecord = 0;
};

// Selects the lines of one molecule (isotope 0: all isotopes) whose positions lie within the window, bounds
// included. Reading stops at the first record above the upper bound; records below the lower bound and of
// other molecules are skipped. At most kMaxLines lines are taken.
LineSelection selectLines(std::istream& in, int molecule, int isotope, LineWindow window,
                          const LineSelectionOptions& options = {});

// ---- the program's routines ---------------------------------------------------------------------------

// Reads the line parameter file and writes the sorted line file (a new one, or one replacing the file of
// that name whole); returns the lines written. Prints the warnings for an empty selection and for a list
// that ends below the upper bound. Stops the run when the line file cannot be opened, a field cannot be
// read or more than kMaxLines lines are selected, and when the sorted line file cannot be written:
// "problem opening sortfile <name>: <reason>" when it cannot be created, "Error writing <name>: <reason>"
// or "Error replacing <name>: <reason>" after that, with the system's error number as status (30 for a
// read-only results directory, 28 for a full one). Relative names are found below directory, the run's
// working directory (runPath).
std::vector<LineRecord> sort_lines(int molecule, int isotope, int lower, int upper,
                                   std::string_view lineFileName, std::string_view sortedFileName,
                                   Reporter& reporter, std::string_view directory = {});

// What load_lines needs of the parameter set and the grid.
struct LineFileRequest {
    int gasCode = 0;
    std::string lineFileName;      // as in the parameter set
    std::string resultsDirectory;  // blank: the working directory
    std::string workingDirectory;  // the run's, which relative names resolve against
    double regionLow = 0.0;        // after the grid set-up has snapped them
    double regionHigh = 0.0;
    double regionExtension = 0.0;
};

// The lines of the request's sorted line file: a suitable existing file is read right after its header
// has been checked against the request (one opening), any other is made again by sort_lines() under the
// file's lock; a run that had to wait for the lock looks at the file again first. A reused file whose
// records cannot all be read stops the run ("STOP: mol_xs, Error ... reading line from sorted line
// file").
std::vector<LineRecord> load_lines(const LineFileRequest& request, Reporter& reporter);

}  // namespace kesh
