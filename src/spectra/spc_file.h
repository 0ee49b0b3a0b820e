#pragma once
// Reading and writing Galactic SPC files (new format, least-significant byte first).
//
// The subset handled: a 512-byte main header, fnsub subfiles each of a 32-byte subfile header and fnpts
// y values (32-bit floats, or 32-bit integers scaled by 2^(exponent - 32)), evenly spaced x from ffirst to
// flast, and an optional log block at flogoff. Files with 16-bit data or x arrays are refused.
//
// Layout of a written multifile (1000 points per subfile): main header at 0, subfile k's 32-byte header at
// 512 + (k - 1) * 4032 and its values 32 bytes later; subfile 3 of five starts at 8576, values at 8608.
//
// SpcHeader is the main header as a plain struct with named fields, converted to and from its file image
// field by field so that the layout never depends on struct packing or on the host's byte order. It is
// what the writers write; the readers turn it into the format-neutral Spectrum record.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spectra/spectrum.h"

namespace kesh {

class ByteSource;
class Reporter;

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
    std::uint32_t fdate = 0;        //  32 minute (bits 0-5), hour (6-10), day (11-15), month (16-19), year
    std::array<char, 9> fres{};     //  36 resolution text
    std::array<char, 9> fsource{};  //  45 source instrument text
    std::uint16_t fpeakpt = 0;      //  54
    std::array<char, 4> spareText{{' ', ' ', ' ', ' '}};  //  56 spare; four blanks in written files
    std::int32_t spareWord = 0;                           //  60 spare
    std::array<std::uint8_t, 20> spare{};                 //  64
    float spareFloat = 0.0f;                              //  84
    std::array<char, 130> fcmnt{};                        //  88 title
    std::array<char, 30> fcatxt{};                        // 218 axis labels
    std::int32_t flogoff = 0;                             // 248 offset of the log block, 0 if none
    std::uint32_t fmods = 0;                              // 252
    std::uint8_t fprocs = 0;                              // 256
    std::uint8_t flevel = 0;                              // 257
    std::uint16_t fsampin = 0;                            // 258
    float ffactor = 0.0f;                                 // 260
    std::array<char, 48> fmethod{};                       // 264
    float fzinc = 0.0f;                                   // 312
    std::array<std::uint8_t, 196> reserved{};             // 316

    // The header read from / written to a 512-byte little-endian image.
    static SpcHeader fromBytes(const std::uint8_t* bytes);
    std::array<std::uint8_t, kSize> toBytes() const;

    // Text fields without trailing blanks and zero bytes; setters cut or zero-pad to the field width.
    std::string comment() const;
    std::string source() const;
    std::string resolution() const;
    void setComment(std::string_view text);
    void setSource(std::string_view text);
    void setResolution(std::string_view text);
};

// Length of the subfile header and of the log block header.
inline constexpr std::size_t kSpcSubfileHeaderSize = 32;
inline constexpr std::size_t kSpcLogHeaderSize = 64;
// The longest log text written.
inline constexpr std::size_t kSpcMaxLogText = 2048;

// ---- reading ------------------------------------------------------------------------------------------

// The reader table's entries (spectra/spectrum_readers.h). name is used in messages only.
// True when the second byte is 0x4B (the new format, least-significant byte first); at least 4 bytes.
bool isSpcFile(std::string_view firstBytes);
// The main header as a record: ascending x limits, fnpts, the y unit of fytype, fnsub, the resolution
// (the number fres begins with), the date fdate holds and the title. The request is not used.
Spectrum readSpcHeader(ByteSource& bytes, const std::string& name, const SpectrumRequest& request,
                       Reporter& reporter);
// Subfile request.subfile with the region rule applied.
Spectrum readSpcRegion(ByteSource& bytes, const std::string& name, const SpectrumRequest& request,
                       Reporter& reporter);
// fnsub of the main header as it stands (unchecked: a count no reader accepts fails when a subfile is
// read); a file shorter than the header stops.
int countSpcSubfiles(ByteSource& bytes, const std::string& name, Reporter& reporter);

// The main header checked against the file's size (points, subfiles and flags the reader can handle);
// stops with a message naming the file otherwise.
SpcHeader parseSpcHeader(ByteSource& bytes, const std::string& name, Reporter& reporter);
// The record of a header that passed parseSpcHeader.
Spectrum spcRecord(const SpcHeader& header);
// All points of subfile (from 1) in ascending x order, the values of a descending file reversed.
Spectrum readSpcSubfile(ByteSource& bytes, const std::string& name, int subfile, Reporter& reporter);
// The date and time fdate packs; none when it is 0 or not a date that exists.
std::optional<AcquisitionTime> spcDate(std::uint32_t fdate);

// ---- writing ------------------------------------------------------------------------------------------

// The writers take the run's working directory last: a relative name is written below it (runPath;
// empty: the current directory), while messages name the file as it was given.

// The writer's defaults; callers then set fnpts, ffirst, flast, fxtype, fytype, the title and where they
// have them the resolution and source texts. Byte 44 and bytes 64 to 83 are left as they are.
void initSpcHeader(SpcHeader& header);

// Creates (or replaces) name with one subfile holding values (header.fnpts of them) and, when logText is not
// blank, a log block. Sets ftflgs, fnsub and flogoff of header.
void writeSpcFile(const std::string& name, SpcHeader& header, const std::vector<float>& values,
                  std::string_view logText, Reporter& reporter, std::string_view directory = {});

// Adds one subfile to a file written by writeSpcFile (and earlier appends) with this same header record.
// The new file is built beside the original and renamed over it. Sets ftflgs, fnsub and flogoff of header.
void appendSpcSubfile(const std::string& name, SpcHeader& header, const std::vector<float>& values,
                      std::string_view logText, Reporter& reporter, std::string_view directory = {});

// Writes a file's bytes (from the builders below) beside it and renames them over it. A failure stops,
// naming the file and the system's reason with its error number: "Error opening <name>" when the file
// could not be created, "Error writing <name>: <reason>" or "Error replacing <name>: <reason>" after that.
void replaceSpcFile(const std::string& name, std::string_view bytes, Reporter& reporter,
                    std::string_view directory = {});

// The byte images behind the two writers (header updated as by the writers).
std::string buildSpcFile(SpcHeader& header, const std::vector<float>& values, std::string_view logText);
// existing: the current file's bytes. Returns false after printing the mismatch lines (or the message for
// a file too short for header.fnsub subfiles) on the console; out then is unspecified.
bool buildAppendedSpcFile(std::string_view existing, const std::string& name, SpcHeader& header,
                          const std::vector<float>& values, std::string_view logText, std::string& out,
                          Reporter& reporter);

}  // namespace kesh
