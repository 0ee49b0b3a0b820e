#pragma once
// JCAMP-DX spectra (versions 4.24 and 5.01), the text exchange format of reference-spectrum collections and
// of most spectrometer software. A pure parser: text in, plain structs out, problems reported as a message;
// opening files and reporting stay with the spectrum readers.
//
// A file is a sequence of labelled data records "##LABEL=value"; a value runs on over the following lines
// up to the next "##". "$$" starts a comment that runs to the end of its line. A block runs from ##TITLE= to
// ##END=; a compound file (##BLOCKS=n) holds its blocks inside an outer one. Label names compare with
// blanks, "-", "/" and "_" removed and letters upper-cased: "##DATA TYPE", "##DATATYPE" and "##Data_Type"
// are one label ("DATATYPE").
//
// Two spectrum tables are read:
//   ##XYDATA=(X++(Y..Y))  each line an abscissa, then ordinates at equal steps (FIRSTX to LASTX in NPOINTS
//                         points); the ordinates in any of the ASDF forms, mixed freely:
//                           AFFN  free-format numbers: 12 -3.5 1.2E+03
//                           PAC   numbers set off by their signs: 12-3+7
//                           SQZ   sign and first digit in one letter: @=0, A-I = 1-9, a-i = -1..-9 (A2 = 12)
//                           DIF   the difference to the ordinate before, letters % J-R j-r (J2 = +12)
//                           DUP   the token before repeated: S-Z = 1-8, s = 9 occurrences in all (T = 2)
//                         A line that ends in DIF form is followed by one that starts with its last ordinate
//                         again in absolute form, the Y check value; it must agree and is counted once.
//   ##XYPOINTS=(XY..XY)   x, y pairs (free-format numbers; blanks, commas and semicolons separate them).
// Abscissae are multiplied by XFACTOR and ordinates by YFACTOR (1 when absent).
//
// Cross-checks of an XYDATA table (a failure names the label): NPOINTS against the number of ordinates,
// FIRSTX against the first line's abscissa times XFACTOR, LASTX against the abscissa of the last ordinate,
// DELTAX against the step of the line abscissae, FIRSTY against the first ordinate times YFACTOR, and every
// line's abscissa against FIRSTX + k (LASTX - FIRSTX) / (NPOINTS - 1) for its first ordinate k (within half
// a step: a line that lost or gained ordinates fails). Numbers written in labels agree when they differ by
// less than the precision they are written with. XYPOINTS: NPOINTS, FIRSTX and LASTX against the pairs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kesh {

// Most points the tables of one file may hold together (a spectrum resampled onto an even grid may have up
// to 16 times its own count, within the same bound).
inline constexpr long kJcampMaxPoints = 1L << 22;

struct JcampLabel {
    std::string name;   // normalised: "XYDATA", "DATATYPE", "$NISTSOURCE", ".OBSERVEFREQUENCY"
    std::string value;  // trimmed, continuation lines joined with "\n", comments removed
    int line = 0;       // line of the "##", from 1
};

struct JcampBlock {
    enum class Table { None, XyData, XyPoints };

    int depth = 0;      // 0 outermost; 1 for the blocks of a compound file
    int firstLine = 0;  // line of its ##TITLE=
    std::vector<JcampLabel> labels;
    Table table = Table::None;
    // The decoded table, in file order: x and y scaled by XFACTOR and YFACTOR (XYDATA: x from FIRSTX,
    // LASTX and NPOINTS).
    std::vector<double> x, y;

    // The first label of that normalised name, or nullptr.
    const JcampLabel* find(std::string_view name) const;
    std::string title() const;
};

// The blocks of a file in the order of their ##TITLE=, the data tables decoded and cross-checked.
struct JcampFile {
    std::vector<JcampBlock> blocks;
};

// Label name as it is compared: blanks, "-", "/" and "_" removed, ASCII letters upper-cased.
std::string normaliseJcampLabel(std::string_view name);

// True when the text starts (after a byte-order mark, blank lines and "$$" comment lines) with ##TITLE=.
bool looksLikeJcamp(std::string_view firstBytes);

// Parses a whole file. false with error set (naming the label or the line) when the structure is broken
// (no ##TITLE= first, ##END= missing or unmatched), a table cannot be decoded or a cross-check fails.
bool parseJcamp(std::string_view text, JcampFile& file, std::string& error);

// The blocks that hold a table, in file order: spectrum n of the file is element n - 1.
std::vector<const JcampBlock*> jcampSpectrumBlocks(const JcampFile& file);

// The first label of that normalised name in block (one of file.blocks) or, when it has none, in the
// nearest block that encloses it (the outer block of a compound file); nullptr when none has it.
const JcampLabel* findJcampLabel(const JcampFile& file, const JcampBlock& block, std::string_view name);

// ---- one spectrum ---------------------------------------------------------------------------------------

// What the ordinates are, in the units the program works with.
enum class JcampYUnits {
    Transmittance,  // a fraction: YUNITS TRANSMITTANCE, and percent transmittance divided by 100
    Absorbance,     // decadic: YUNITS ABSORBANCE
    Other           // anything else (ARBITRARY UNITS, REFLECTANCE, single-beam counts, ...), as it stands
};

struct JcampSpectrum {
    std::string title;
    std::string yUnitsText;  // YUNITS as written
    JcampYUnits yUnits = JcampYUnits::Other;
    std::string resolution;  // RESOLUTION as written, blank when absent
    int block = 1;           // the spectrum block read, counted from 1 among the blocks with a table
    int blockCount = 0;      // blocks with a table in the file
    // The spectrum on an even grid in ascending wavenumber: values[i] at firstX + i (lastX - firstX) /
    // (n - 1), cm-1.
    double firstX = 0.0;
    double lastX = 0.0;
    std::vector<float> values;
    // What was done to the data that a user should hear about (x converted and resampled, ...).
    std::vector<std::string> notes;
};

// Why jcampSpectrum refuses a file whose blocks hold no table.
inline constexpr std::string_view kJcampNoTable = "no ##XYDATA=(X++(Y..Y)) or ##XYPOINTS=(XY..XY) table";

// Spectrum spectrumNumber (from 1; the first block with a table is 1) of a parsed file, in cm-1 ascending on
// an even grid. XUNITS 1/CM is taken as it is; MICROMETERS and NANOMETERS are converted to cm-1, which
// spaces the points unevenly, and then resampled by linear interpolation onto an even grid with the finest
// step of the converted points (at most 16 times as many points); so are XYPOINTS tables whose x lie more
// than a hundredth of a step off an even grid. Descending x is reversed. Ordinates as JcampYUnits says. false
// with error set when there is no such block, fewer than two points, an unknown XUNITS, x not strictly
// monotonic or a value not finite.
bool jcampSpectrum(const JcampFile& file, int spectrumNumber, JcampSpectrum& spectrum, std::string& error);

// parseJcamp and jcampSpectrum in one.
bool readJcampSpectrum(std::string_view text, int spectrumNumber, JcampSpectrum& spectrum,
                       std::string& error);

}  // namespace kesh
