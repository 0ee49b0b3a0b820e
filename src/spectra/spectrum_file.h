#pragma once
// The in-memory spectrum record, spectrum file names and the type of a spectrum file.
//
// Every spectrum the program holds is an SpcHeader (the 512-byte main header of a Galactic SPC file, new
// format, least-significant byte first) plus 32-bit float values in ascending x order. The header is kept
// as a plain struct with named fields and converted to and from its file image field by field, so the
// layout never depends on struct packing or on the host's byte order.
//
// A spectrum file name may carry a selector:
//   name            the whole file (SPC: subfiles 1 to fnsub; OPUS: the automatic block)
//   name#n, name#n-m, name#n-   SPC subfile n, subfiles n to m, subfiles n to the last
//   name@bt         OPUS data block class bt ("tr", "ab", "sb" or "bg")
//
// The functions that open a file take the run's working directory last: a relative name is found below
// it (runPath; empty: the current directory), while messages name the file as it was given.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kesh {

class Reporter;

enum class SpectrumFileType { Spc = 0, Opus = 1 };

// Status code of a stop caused by the content of a spectrum file (truncated, sizes or offsets that do not
// fit the file): the end-of-file status a read past the end would have met.
inline constexpr int kSpectrumReadStatus = -1;

struct SpcHeader {
    static constexpr std::size_t kSize = 512;

    std::uint8_t ftflgs = 0;        //   0 file flags (4: multifile)
    std::uint8_t fversn = 0;        //   1 0x4B for the readable new format
    std::uint8_t fexper = 0;        //   2
    std::int8_t fexp = 0;           //   3 y exponent; -128 (0x80): floats
    std::int32_t fnpts = 0;         //   4 points per subfile
    double ffirst = 0.0;            //   8 x of the first point
    double flast = 0.0;             //  16 x of the last point
    std::int32_t fnsub = 0;         //  24 number of subfiles
    std::uint8_t fxtype = 0;        //  28 x unit (1: cm-1)
    std::uint8_t fytype = 0;        //  29 y unit (0, 2 absorbance, 128 transmission, 130 residual)
    std::uint8_t fztype = 0;        //  30
    std::uint8_t fpost = 0;         //  31
    std::uint32_t fdate = 0;        //  32
    std::array<char, 9> fres{};     //  36 resolution text
    std::array<char, 9> fsource{};  //  45 source instrument text
    std::uint16_t fpeakpt = 0;      //  54
    std::array<char, 4> opusBlockType{{' ', ' ', ' ', ' '}};  // 56 requested OPUS block class
    std::int32_t opusDataOffset = 0;                          // 60 offset of the chosen OPUS data block
    std::array<std::uint8_t, 20> spare{};                     // 64
    float spareFloat = 0.0f;                                  //  84
    std::array<char, 130> fcmnt{};                            //  88 title
    std::array<char, 30> fcatxt{};                            // 218 axis labels
    std::int32_t flogoff = 0;                                 // 248 offset of the log block, 0 if none
    std::uint32_t fmods = 0;                                  // 252
    std::uint8_t fprocs = 0;                                  // 256
    std::uint8_t flevel = 0;                                  // 257
    std::uint16_t fsampin = 0;                                // 258
    float ffactor = 0.0f;                                     // 260
    std::array<char, 48> fmethod{};                           // 264
    float fzinc = 0.0f;                                       // 312
    std::array<std::uint8_t, 196> reserved{};                 // 316

    // The header read from / written to a 512-byte little-endian image.
    static SpcHeader fromBytes(const std::uint8_t* bytes);
    std::array<std::uint8_t, kSize> toBytes() const;

    // Text fields without trailing blanks and zero bytes; setters cut or zero-pad to the field width.
    std::string comment() const;
    std::string source() const;
    std::string resolution() const;
    std::string blockType() const;  // the 4 characters of opusBlockType as they are
    void setComment(std::string_view text);
    void setSource(std::string_view text);
    void setResolution(std::string_view text);
    void setBlockType(std::string_view text);  // blank padded to 4
};

// One spectrum: its header and fnpts values in ascending x order.
struct SpectrumData {
    SpcHeader header;
    std::vector<float> values;
};

// Strips a "#" or "@" suffix from name and returns what it selects. With "#" the subfile range is set
// (an open end is the file's fnsub) and ".spc" is appended to a file part without "."; with "@" blockType
// receives the folded first four characters (blank padded) and the subfile numbers are left alone;
// without a suffix the range is 1 to fnsub for an SPC file, 1 to 1 for OPUS. blockType is changed only by
// the "@" form.
void parseSpectrumName(std::string& name, std::string& blockType, int& firstSubfile, int& lastSubfile,
                       Reporter& reporter, std::string_view directory = {});

// Spc when the second byte is 0x4B, Opus when the file begins 0A 0A FE FE; anything else stops.
SpectrumFileType detectSpectrumType(const std::string& name, Reporter& reporter,
                                    std::string_view directory = {});

// The file a spectrum name refers to: the name without its "#" or "@" selector, with ".spc" added as
// parseSpectrumName adds it (for "#" selectors and plain names whose file part has no ".").
std::string spectrumFilePart(std::string_view name);
// The type from a file's first bytes; false when neither format matches.
bool spectrumTypeFromBytes(std::string_view firstBytes, SpectrumFileType& type);

// Fills header without reading the values: the SPC main header unchanged (x limits as stored), or the
// header built from an OPUS file's chosen blocks (header.opusBlockType holds the request).
void readSpectrumHeader(const std::string& name, SpcHeader& header, Reporter& reporter,
                        std::string_view directory = {});

// Reads a region of one spectrum. On entry header.ffirst/flast hold the requested x region (0 for a file
// limit) and header.opusBlockType the requested OPUS class; subfile (from 1) is used for SPC only. On
// return header describes the file and the delivered region: fnpts values (values is resized to them),
// ffirst/flast the requested bounds, truncated to the file's limits.
void readSpectrumRegion(const std::string& name, int subfile, SpcHeader& header, std::vector<float>& values,
                        Reporter& reporter, std::string_view directory = {});

// The region rule shared by the readers. On entry header holds the file's ascending x limits and fnpts
// (at least 2), values all its points in ascending order; requestedFirst/requestedLast as given by the
// caller. Truncation warnings (code 1001) go to the log and the console.
void applyRegionRule(double requestedFirst, double requestedLast, SpcHeader& header,
                     std::vector<float>& values, Reporter& reporter);

}  // namespace kesh
