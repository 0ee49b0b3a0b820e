#pragma once
// Reading one spectrum out of a Bruker OPUS file.
//
// An OPUS file is a 24-byte file header, a directory of 12-byte entries (block type, length in 32-bit
// words, byte offset) from byte 24, and the blocks. A block type packs: bits 0-1 part (3 for the blocks
// read here), bits 2-3 kind (1 sample, 2 reference, 3 ratio), bits 4-9 role (0 data, 1 data status
// parameters, others other parameters), bits 10-16 data type (1 single channel, 4/36 absorbance,
// 5/37 transmittance; 2, 3, 34 and 35 are interferograms and phases and never chosen).
//
// The reader picks one data block and its status block by class: transmittance "tr", absorbance "ab",
// sample single channel "sb", background single channel "bg", in that order of automatic preference, or
// the class requested in the header's opusBlockType. NPT, FXV and LXV of the status block give the point
// count and the x of the first and last stored point (usually descending).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "spectra/spectrum_file.h"

namespace kesh {

class ByteSource;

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

// The directory's entries in use; stops when the directory does not fit the file.
std::vector<OpusDirectoryEntry> readOpusDirectory(ByteSource& bytes, const std::string& name,
                                                  Reporter& reporter);

// Automatic choice, then the requested class (first two characters of request, blank: none); stops with
// code 1000 for a request that is not valid or not present in the file.
OpusChoice chooseOpusBlocks(const std::vector<OpusDirectoryEntry>& directory, std::string_view request,
                            const std::string& name, Reporter& reporter);

enum class OpusParameterKind { Integer, Float };
// The value 8 bytes after the first occurrence of the three letters in block (little-endian 32-bit integer
// or 64-bit float); stops when the name is missing or its value runs past the block.
double findOpusParameter(std::string_view block, std::string_view parameter, OpusParameterKind kind,
                         const std::string& name, Reporter& reporter);

// Fills header from the chosen blocks (header.opusBlockType holds the request): fversn, fexp, fnpts, ffirst,
// flast (as stored, usually descending), fxtype, fytype, fsource "Bruker", opusDataOffset.
// directory: the run's working directory (see spectrum_file.h).
void readOpusHeader(const std::string& name, SpcHeader& header, Reporter& reporter,
                    std::string_view directory = {});
// Reads the chosen data block in ascending x order and applies the region rule (header.ffirst/flast: the
// requested region on entry).
void readOpusRegion(const std::string& name, SpcHeader& header, std::vector<float>& values,
                    Reporter& reporter, std::string_view directory = {});

// The kernels behind the two readers; name is used in messages only.
void parseOpusHeader(ByteSource& bytes, const std::string& name, SpcHeader& header, Reporter& reporter);
// Header as left by parseOpusHeader; values receive all points ascending (x limits swapped when needed).
void readOpusValues(ByteSource& bytes, const std::string& name, SpcHeader& header, std::vector<float>& values,
                    Reporter& reporter);

}  // namespace kesh
