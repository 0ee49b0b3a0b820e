#pragma once
// Reading one spectrum out of a Bruker OPUS file.
//
// An OPUS file is a 24-byte file header, a directory of 12-byte entries (block type, length in 32-bit
// words, byte offset) from byte 24, and the blocks. A block type packs: bits 0-1 part (3 for the blocks
// read here), bits 2-3 kind (1 sample, 2 reference, 3 ratio), bits 4-9 role (0 data, 1 data status
// parameters, 3 acquisition parameters, others other parameters), bits 10-16 data type (1 single channel,
// 4/36 absorbance, 5/37 transmittance; 2, 3, 34 and 35 are interferograms and phases and never chosen);
// some files set higher bits as well.
//
// The reader picks one data block and the status block that describes it by class: transmittance "tr",
// absorbance "ab", sample single channel "sb", background single channel "bg", in that order of automatic
// preference, or the class requested with the "@" selector. A status block describes a data block when
// their types differ only in the role and its point count NPT fits the data block; of several such pairs
// the last data block is read. NPT, FXV and LXV of the status block give the point count and the x of the
// first and last stored point (usually descending); its DAT and TIM texts the acquisition date and time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spectra/spectrum.h"

namespace kesh {

class ByteSource;
class Reporter;

// Size of the parameter buffer: a status block longer than this stops the reader.
inline constexpr std::size_t kOpusMaxBuffer = 4096;

enum class OpusClass { None = -1, Tr = 0, Ab = 1, Sb = 2, Bg = 3 };

struct OpusDirectoryEntry {
    std::uint32_t type = 0;
    std::int32_t length = 0;  // 32-bit words
    std::int32_t offset = 0;  // bytes from the start of the file

    int part() const { return int(type & 3u); }
    int kind() const { return int((type >> 2) & 3u); }
    int role() const { return int((type >> 4) & 63u); }
    int dataType() const { return int((type >> 10) & 127u); }
    OpusClass blockClass() const;  // None for entries without a class and for ignored data types
    bool ignored() const;          // data types 2, 3, 34 and 35
};

// The chosen blocks: indices into the directory (-1 when none) and the class they were chosen for.
struct OpusChoice {
    int dataEntry = -1;
    int statusEntry = -1;
    OpusClass blockClass = OpusClass::None;
};

// ---- the reader table's entries -----------------------------------------------------------------------

// True when the file begins 0A 0A FE FE.
bool isOpusFile(std::string_view firstBytes);
// The record of the chosen blocks: ascending x limits, NPT, the y unit of the class (transmittance,
// absorbance, or arbitrary for single channels), the resolution RES of the acquisition parameters and
// the date and time of the status block. request.block selects the class. name is used in messages only.
Spectrum readOpusHeader(ByteSource& bytes, const std::string& name, const SpectrumRequest& request,
                        Reporter& reporter);
// The same with the values of the chosen data block in ascending x order and the region rule applied.
Spectrum readOpusRegion(ByteSource& bytes, const std::string& name, const SpectrumRequest& request,
                        Reporter& reporter);

// ---- the kernels --------------------------------------------------------------------------------------

// The directory's entries in use; stops when the directory does not fit the file.
std::vector<OpusDirectoryEntry> readOpusDirectory(ByteSource& bytes, const std::string& name,
                                                  Reporter& reporter);

// The blocks of the requested class (first two characters of request; blank: the automatic choice),
// paired as described above; stops with code 1000 for a request that is not valid or not present in the
// file. Without any pair the last data block and the last status block of the class are returned (or -1),
// which the reader then refuses with the reason.
OpusChoice chooseOpusBlocks(ByteSource& bytes, const std::vector<OpusDirectoryEntry>& directory,
                            std::string_view request, const std::string& name, Reporter& reporter);

enum class OpusParameterKind { Integer, Float };
// The value 8 bytes after the first occurrence of the three letters in block (little-endian 32-bit integer
// or 64-bit float); stops when the name is missing or its value runs past the block.
double findOpusParameter(std::string_view block, std::string_view parameter, OpusParameterKind kind,
                         const std::string& name, Reporter& reporter);

// A parameter of a parameter block walked entry by entry (three letters and a zero byte, a 16-bit type,
// a 16-bit size in 16-bit words, the value), up to "END" or the end of the block; none when it is missing
// or its value does not fit the block.
struct OpusParameter {
    int type = 0;  // 0 integer, 1 float, 2 to 4 text
    std::string_view value;
};
std::optional<OpusParameter> findOpusEntry(std::string_view block, std::string_view parameter);
// The text of a text parameter (up to its first zero byte) or the number of a numeric one.
std::optional<std::string> opusText(std::string_view block, std::string_view parameter);
std::optional<double> opusNumber(std::string_view block, std::string_view parameter);

// The acquisition time of DAT ("dd/mm/yyyy") and TIM ("hh:mm:ss.sss (GMT+1)", the part in brackets
// optional); none when the date is missing or not a date that exists, the date alone when the time is.
std::optional<AcquisitionTime> opusAcquisitionTime(std::string_view date, std::string_view time);

}  // namespace kesh
