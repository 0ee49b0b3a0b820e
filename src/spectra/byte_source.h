#pragma once
// The byte sources the spectrum readers take their bytes from (little-endian fields: support/bytes.h).
//
// The readers never trust a size or offset found in a file: every read names its offset and length and
// fails (returns false) when it would run past the end of the source, so a reader can stop with a message
// instead of reading past the end. A file source reads only the bytes asked for, so a reader that needs one
// subfile of a large multifile does not load the whole file.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "support/bytes.h"

namespace kesh {

// ---- byte sources -------------------------------------------------------------------------------------

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies n bytes from offset into dest; false (dest unspecified) when they are not all there.
    virtual bool read(std::uint64_t offset, std::size_t n, void* dest) = 0;
    // True when [offset, offset + n) lies inside the source.
    bool holds(std::uint64_t offset, std::uint64_t n) const {
        return offset <= size() && n <= size() - offset;
    }
};

// Bytes already in memory (tests, fuzzers, a file read whole).
class MemoryBytes : public ByteSource {
  public:
    explicit MemoryBytes(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, std::size_t n, void* dest) override {
        if (!holds(offset, n)) return false;
        if (n) std::memcpy(dest, bytes_.data() + offset, n);
        return true;
    }

  private:
    std::string_view bytes_;
};

// A file opened for binary reading; open() returns false when it cannot be opened. The readers hand it
// the name for the file system (runPath of the run's working directory and the name they report).
class FileBytes : public ByteSource {
  public:
    bool open(const std::string& path);
    // The reason of a failed open (errno, never 0).
    int status() const { return status_; }
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, std::size_t n, void* dest) override;

  private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
    int status_ = 0;
};

}  // namespace kesh
