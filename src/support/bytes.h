/*
 * Integers are assembled from and split into bytes with shifts, low byte first. Floats move
 * through memcpy of their bit pattern, which avoids casting pointers between types. Readers need
 * 2, 4 or 8 bytes at p, which no helper checks.
 */
#pragma once
// Little-endian fields of binary files (SPC and OPUS spectra, sorted line files), read and written byte by
// byte so that neither the host's byte order nor struct packing matters.
#include <cstdint>
#include <cstring>

namespace kesh {

inline std::uint32_t getU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
// The bytes are promoted to int before shifting. For example, 0x34 then 0x12 gives 0x1234.
inline std::uint16_t getU16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
// Values of 2^31 and above become negative through the conversion. For example, FF FF FF FF gives
// -1.
inline std::int32_t getI32(const std::uint8_t* p) { return static_cast<std::int32_t>(getU32(p)); }
inline std::uint64_t getU64(const std::uint8_t* p) {
    // The low word comes first and the high word is at p + 4.
    return std::uint64_t(getU32(p)) | std::uint64_t(getU32(p + 4)) << 32;
}
// The four bytes are taken as the float's bits unchanged.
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
inline void putU64(std::uint8_t* p, std::uint64_t v) {
    putU32(p, std::uint32_t(v));
    putU32(p + 4, std::uint32_t(v >> 32));
}
inline void putF64(std::uint8_t* p, double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, 8);
    putU64(p, u);
}

}  // namespace kesh
