#pragma once
// Small in-memory spectrum files for the spectrum tests: an OPUS file builder and a reporter whose console
// is captured.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "spectra/byte_source.h"
#include "support/report.h"
#include "support/stop.h"

namespace kesh::test {

struct CapturedReporter {
    std::ostringstream console;
    std::istringstream input;
    Reporter reporter{console, input};
};

// Runs f and returns the Stop it throws; fails the test when nothing is thrown.
template <typename F>
Stop expectStop(F&& f) {
    try {
        f();
    } catch (const Stop& stop) {
        return stop;
    }
    ADD_FAILURE() << "expected a stop";
    return Stop(0, true, "none");
}

// An OPUS file: directory at 24 with room for the given blocks, blocks appended in order.
class OpusBuilder {
  public:
    struct Block {
        std::uint32_t type;
        std::string bytes;
        std::int32_t lengthWords;  // as written in the directory
    };
    // A data block of floats.
    OpusBuilder& data(std::uint32_t type, const std::vector<float>& values) {
        std::string b(4 * values.size(), '\0');
        for (std::size_t i = 0; i < values.size(); ++i)
            putF32(reinterpret_cast<std::uint8_t*>(&b[4 * i]), values[i]);
        return raw(type, b);
    }
    // A data status block with NPT, FXV and LXV (and some other parameters around them, and extra ones
    // such as text parameters before the end mark).
    OpusBuilder& status(std::uint32_t type, std::int32_t npt, double fxv, double lxv,
                        const std::string& extra = "") {
        std::string b;
        b += param("DPF", 1, 4);
        b += param("NPT", npt, 4);
        b += param("FXV", fxv, 8);
        b += param("LXV", lxv, 8);
        b += extra;
        b += std::string("END\0\0\0\0\0", 8);
        return raw(type, b);
    }
    OpusBuilder& raw(std::uint32_t type, std::string bytes) {
        while (bytes.size() % 4) bytes.push_back('\0');
        auto words = static_cast<std::int32_t>(bytes.size() / 4);
        blocks_.push_back({type, std::move(bytes), words});
        return *this;
    }
    // Overrides the directory length of the last block added.
    OpusBuilder& lengthWords(std::int32_t words) {
        blocks_.back().lengthWords = words;
        return *this;
    }
    std::string build() const {
        std::string out(24 + 12 * blocks_.size(), '\0');
        auto* p = reinterpret_cast<std::uint8_t*>(out.data());
        p[0] = 0x0A, p[1] = 0x0A, p[2] = 0xFE, p[3] = 0xFE;
        putF64(p + 4, 920622.0);
        putI32(p + 12, 24);
        putI32(p + 16, static_cast<std::int32_t>(blocks_.size()));
        putI32(p + 20, static_cast<std::int32_t>(blocks_.size()));
        std::vector<std::int32_t> offsets;
        std::string body;
        for (const auto& b : blocks_) {
            offsets.push_back(static_cast<std::int32_t>(out.size() + body.size()));
            body += b.bytes;
        }
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            auto* e = reinterpret_cast<std::uint8_t*>(out.data()) + 24 + 12 * i;
            putU32(e, blocks_[i].type);
            putI32(e + 4, blocks_[i].lengthWords);
            putI32(e + 8, offsets[i]);
        }
        return out + body;
    }

    static std::string param(const char* name, double value, int width) {
        std::string p(8 + width, '\0');
        std::memcpy(&p[0], name, 3);
        auto* q = reinterpret_cast<std::uint8_t*>(&p[0]);
        putU16(q + 4, width == 4 ? 0 : 1);
        putU16(q + 6, static_cast<std::uint16_t>(width / 2));
        if (width == 4)
            putI32(q + 8, static_cast<std::int32_t>(value));
        else
            putF64(q + 8, value);
        return p;
    }

    // A text parameter (type 2), zero-terminated and padded to whole 16-bit words.
    static std::string text(const char* name, const std::string& value) {
        std::string v = value + '\0';
        if (v.size() % 2) v.push_back('\0');
        std::string p(8, '\0');
        std::memcpy(&p[0], name, 3);
        auto* q = reinterpret_cast<std::uint8_t*>(&p[0]);
        putU16(q + 4, 2);
        putU16(q + 6, static_cast<std::uint16_t>(v.size() / 2));
        return p + v;
    }

  private:
    std::vector<Block> blocks_;
};

// Block types: part 3, kind, role, data type.
constexpr std::uint32_t opusType(int kind, int role, int dataType) {
    return 3u | std::uint32_t(kind) << 2 | std::uint32_t(role) << 4 | std::uint32_t(dataType) << 10;
}

}  // namespace kesh::test
