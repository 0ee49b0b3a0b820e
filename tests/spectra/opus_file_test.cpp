#include "spectra/opus_file.h"

#include <gtest/gtest.h>

#include "common/test_util.h"
#include "spectra/byte_source.h"
#include "spectra_fixtures.h"

namespace kesh {
namespace {

using test::CapturedReporter;
using test::expectStop;
using test::OpusBuilder;
using test::opusType;

// Block types used below: sample / reference single channel, ratio transmittance and absorbance.
constexpr std::uint32_t kSbData = opusType(1, 0, 1), kSbStatus = opusType(1, 1, 1);
constexpr std::uint32_t kBgData = opusType(2, 0, 1), kBgStatus = opusType(2, 1, 1);
constexpr std::uint32_t kTrData = opusType(3, 0, 5), kTrStatus = opusType(3, 1, 5);
constexpr std::uint32_t kAbData = opusType(3, 0, 4), kAbStatus = opusType(3, 1, 4);
constexpr std::uint32_t kSbInterferogram = opusType(1, 0, 2);

// Sample and background single channels and a transmittance spectrum, each with its status block;
// the first value tells them apart. Stored descending like OPUS files.
std::string threeBlockFile() {
    return OpusBuilder()
        .data(kSbInterferogram, {9, 9, 9, 9, 9, 9})
        .data(kSbData, {10, 11, 12, 13})
        .status(kSbStatus, 4, 4000.0, 1000.0)
        .data(kBgData, {20, 21, 22, 23})
        .status(kBgStatus, 4, 4000.0, 1000.0)
        .data(kTrData, {0.30f, 0.31f, 0.32f, 0.33f, 0.34f})
        .status(kTrStatus, 5, 7899.7, 599.9)
        .build();
}

struct Read {
    SpcHeader header;
    std::vector<float> values;
};

Read readAll(const std::string& bytes, const std::string& request, CapturedReporter& r) {
    MemoryBytes source(bytes);
    Read out;
    out.header.setBlockType(request);
    parseOpusHeader(source, "t.0", out.header, r.reporter);
    readOpusValues(source, "t.0", out.header, out.values, r.reporter);
    return out;
}

TEST(OpusReader, BlockChoice) {
    const std::string three = threeBlockFile();
    const std::string abTr = OpusBuilder()
                                 .data(kAbData, {1, 2, 3})
                                 .status(kAbStatus, 3, 3.0, 1.0)
                                 .data(kTrData, {4, 5, 6})
                                 .status(kTrStatus, 3, 3.0, 1.0)
                                 .build();
    struct Case {
        const char* what;
        const std::string& file;
        std::string request;
        int fytype;
        float firstStored;  // the first value as stored (last after reversal)
    } cases[] = {
        {"automatic prefers tr", three, "    ", 128, 0.30f},
        {"sb on request", three, "sb  ", 0, 10},
        {"bg on request", three, "bg  ", 0, 20},
        {"four letters beginning with tr", three, "trxx", 128, 0.30f},
        {"ab on request", abTr, "ab  ", 2, 1},
        {"automatic tr over ab", abTr, "    ", 128, 4},
    };
    for (const auto& c : cases) {
        CapturedReporter r;
        Read got = readAll(c.file, c.request, r);
        EXPECT_EQ(got.header.fytype, c.fytype) << c.what;
        EXPECT_EQ(got.values.back(), c.firstStored) << c.what;
        EXPECT_EQ(got.header.source(), "Bruker") << c.what;
        EXPECT_EQ(got.header.fversn, 0x4B);
        EXPECT_EQ(got.header.fxtype, 1);
    }
}

TEST(OpusReader, DescendingAxisIsReversed) {
    CapturedReporter r;
    Read got = readAll(threeBlockFile(), "    ", r);
    EXPECT_EQ(got.header.fnpts, 5);
    EXPECT_EQ(got.header.ffirst, 599.9);
    EXPECT_EQ(got.header.flast, 7899.7);
    EXPECT_EQ(got.values, (std::vector<float>{0.34f, 0.33f, 0.32f, 0.31f, 0.30f}));
}

TEST(OpusReader, RequestFailures) {
    const std::string noBg = OpusBuilder().data(kSbData, {1, 2}).status(kSbStatus, 2, 2.0, 1.0).build();
    struct Case {
        std::string request;
        std::string line;
    } cases[] = {
        {"bg  ", " 1000     Requested data block type bg   not present in t.0\n"},
        {"xy  ", " 1000     Requested data block type xy   not valid\n"},
    };
    for (const auto& c : cases) {
        CapturedReporter r;
        Stop s = expectStop([&] { readAll(noBg, c.request, r); });
        EXPECT_EQ(s.statusCode(), 1000);
        EXPECT_EQ(r.console.str(), c.line);
    }
}

TEST(OpusReader, ConsoleStops) {
    struct Case {
        const char* what;
        std::string file;
        std::string console;
    } cases[] = {
        {"status block over maxbuf",
         OpusBuilder().data(kSbData, {1, 2}).raw(kSbStatus, std::string(4100, 'x')).build(),
         "STOP: increase maxbuf to > 4100\n"},
        {"NPT missing",
         OpusBuilder().data(kSbData, {1, 2}).raw(kSbStatus, OpusBuilder::param("FXV", 1.0, 8)).build(),
         "STOP: Parameter NPT not found\n"},
    };
    for (const auto& c : cases) {
        CapturedReporter r;
        expectStop([&] { readAll(c.file, "    ", r); });
        EXPECT_EQ(r.console.str(), c.console) << c.what;
    }
}

// Mutations of a small valid file, each stopping with a message naming the file and the read status.
TEST(OpusReader, MalformedFilesStop) {
    const std::string valid = OpusBuilder().data(kSbData, {1, 2, 3}).status(kSbStatus, 3, 3.0, 1.0).build();
    auto entryField = [&](int entry, int field, std::int32_t value) {
        std::string b = valid;
        putI32(reinterpret_cast<std::uint8_t*>(&b[24 + 12 * entry + 4 * field]), value);
        return b;
    };
    // The status block's NPT value sits 8 bytes after "NPT"; cut the block just after the name.
    const auto nptAt = valid.find("NPT");
    std::string valueCut = valid.substr(0, nptAt + 10);
    putI32(reinterpret_cast<std::uint8_t*>(&valueCut[24 + 12 + 4]),
           static_cast<std::int32_t>((nptAt + 10 - 0) / 4));
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"shorter than the file header", valid.substr(0, 20)},
        {"directory count negative",
         [&] {
             std::string b = valid;
             putI32(reinterpret_cast<std::uint8_t*>(&b[20]), -1);
             return b;
         }()},
        {"directory count huge",
         [&] {
             std::string b = valid;
             putI32(reinterpret_cast<std::uint8_t*>(&b[20]), 0x10000000);
             return b;
         }()},
        {"data block outside the file", entryField(0, 2, 1 << 30)},
        {"data block offset negative", entryField(0, 2, -8)},
        {"data block shorter than NPT", entryField(0, 1, 2)},
        {"status block outside the file", entryField(1, 2, static_cast<std::int32_t>(valid.size()))},
        {"status block negative length", entryField(1, 1, -1)},
        {"NPT of one point",
         [&] {
             std::string b = valid;
             putI32(reinterpret_cast<std::uint8_t*>(&b[nptAt + 8]), 1);
             return b;
         }()},
        {"NPT negative",
         [&] {
             std::string b = valid;
             putI32(reinterpret_cast<std::uint8_t*>(&b[nptAt + 8]), -7);
             return b;
         }()},
        {"no status block", entryField(1, 0, static_cast<std::int32_t>(opusType(0, 2, 0)))},
        {"no data block", entryField(0, 0, static_cast<std::int32_t>(kSbInterferogram))},
        {"file cut inside the data", valid.substr(0, valid.size() - 50)},
    };
    for (const auto& c : cases) {
        CapturedReporter r;
        Stop s = expectStop([&] { readAll(c.bytes, "    ", r); });
        EXPECT_EQ(s.statusCode(), kSpectrumReadStatus) << c.what << ": " << r.console.str();
        EXPECT_NE(r.console.str().find("Error reading t.0: "), std::string::npos)
            << c.what << ": " << r.console.str();
    }
}

TEST(OpusReader, ParameterValuePastTheBlockStops) {
    CapturedReporter r;
    std::string block = std::string("abcNPT\0\0\0\0\0", 11);
    Stop s =
        expectStop([&] { findOpusParameter(block, "NPT", OpusParameterKind::Integer, "t.0", r.reporter); });
    EXPECT_EQ(s.statusCode(), kSpectrumReadStatus);
    std::string ok = block + std::string("\x05\0\0\0", 4);
    EXPECT_EQ(findOpusParameter(ok.substr(0, 3 + 12), "NPT", OpusParameterKind::Integer, "t.0", r.reporter),
              5.0);
}

}  // namespace
}  // namespace kesh
