#pragma once
// Little-endian field access and the byte sources the spectrum readers take their bytes from.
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

namespace kesh {

// ---- little-endian fields -----------------------------------------------------------------------------

inline std::uint32_t getU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
inline std::uint16_t getU16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
inline std::int32_t getI32(const std::uint8_t* p) { return static_cast<std::int32_t>(getU32(p)); }
inline std::uint64_t getU64(const std::uint8_t* p) {
    return std::uint64_t(getU32(p)) | std::uint64_t(getU32(p + 4)) << 32;
}
inline float getF32(const std::uint8_t* p) {
    std::uint32_t u = getU32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline double getF64(const std::uint8_t* p) {
    std::uint64_t u = getU64(p);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

inline void putU32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
inline void putU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
inline void putI32(std::uint8_t* p, std::int32_t v) { putU32(p, static_cast<std::uint32_t>(v)); }
inline void putF32(std::uint8_t* p, float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    putU32(p, u);
}
inline void putF64(std::uint8_t* p, double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, 8);
    putU32(p, std::uint32_t(u));
    putU32(p + 4, std::uint32_t(u >> 32));
}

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

// A file opened for binary reading; open() returns false when it cannot be opened.
class FileBytes : public ByteSource {
  public:
    bool open(const std::string& name);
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
