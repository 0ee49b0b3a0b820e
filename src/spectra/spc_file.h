#pragma once
// Reading and writing Galactic SPC files (new format, least-significant byte first).
//
// The subset handled: a 512-byte main header, fnsub subfiles each of a 32-byte subfile header and fnpts
// y values (32-bit floats, or 32-bit integers scaled by 2^(exponent - 32)), evenly spaced x from ffirst to
// flast, and an optional log block at flogoff. Files with 16-bit data or x arrays are refused.
//
// Layout of a written multifile (1000 points per subfile): main header at 0, subfile k's 32-byte header at
// 512 + (k - 1) * 4032 and its values 32 bytes later; subfile 3 of five starts at 8576, values at 8608.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "spectra/spectrum_file.h"

namespace kesh {

class ByteSource;

// Length of the subfile header and of the log block header.
inline constexpr std::size_t kSpcSubfileHeaderSize = 32;
inline constexpr std::size_t kSpcLogHeaderSize = 64;
// The longest log text written.
inline constexpr std::size_t kSpcMaxLogText = 2048;

// ---- reading ------------------------------------------------------------------------------------------

// The main header of an SPC file, checked against the file's size (points, subfiles and flags the reader
// can handle); stops with a message naming the file otherwise.
void readSpcHeader(const std::string& name, SpcHeader& header, Reporter& reporter);

// Reads subfile (from 1) of an SPC file and applies the region rule: on entry header.ffirst/flast is the
// requested region, on return header is the file's main header with the delivered region; values holds
// the delivered points in ascending x order.
void readSpcRegion(const std::string& name, int subfile, SpcHeader& header, std::vector<float>& values,
                   Reporter& reporter);

// The kernels behind the two readers. name is used in messages only.
SpcHeader parseSpcHeader(ByteSource& bytes, const std::string& name, Reporter& reporter);
// header: the file's main header; values receive subfile's points, reversed for a descending file
// (ffirst/flast of header then swapped).
void readSpcSubfile(ByteSource& bytes, const std::string& name, int subfile, SpcHeader& header,
                    std::vector<float>& values, Reporter& reporter);

// ---- writing ------------------------------------------------------------------------------------------

// The writer's defaults; callers then set fnpts, ffirst, flast, fxtype, fytype, the title and where they
// have them the resolution and source texts. Byte 44 and bytes 64 to 83 are left as they are.
void initSpcHeader(SpcHeader& header);

// Creates (or replaces) name with one subfile holding values (header.fnpts of them) and, when logText is not
// blank, a log block. Sets ftflgs, fnsub and flogoff of header.
void writeSpcFile(const std::string& name, SpcHeader& header, const std::vector<float>& values,
                  std::string_view logText, Reporter& reporter);

// Adds one subfile to a file written by writeSpcFile (and earlier appends) with this same header record.
// The new file is built beside the original and renamed over it. Sets ftflgs, fnsub and flogoff of header.
void appendSpcSubfile(const std::string& name, SpcHeader& header, const std::vector<float>& values,
                      std::string_view logText, Reporter& reporter);

// Writes a file's bytes (from the builders below) beside it and renames them over it. A failure stops,
// naming the file and the system's reason with its error number: "Error opening <name>" when the file
// could not be created, "Error writing <name>: <reason>" or "Error replacing <name>: <reason>" after that.
void replaceSpcFile(const std::string& name, std::string_view bytes, Reporter& reporter);

// The byte images behind the two writers (header updated as by the writers).
std::string buildSpcFile(SpcHeader& header, const std::vector<float>& values, std::string_view logText);
// existing: the current file's bytes. Returns false after printing the mismatch lines (or the message for
// a file too short for header.fnsub subfiles) on the console; out then is unspecified.
bool buildAppendedSpcFile(std::string_view existing, const std::string& name, SpcHeader& header,
                          const std::vector<float>& values, std::string_view logText, std::string& out,
                          Reporter& reporter);

}  // namespace kesh
