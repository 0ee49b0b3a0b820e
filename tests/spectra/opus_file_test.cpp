/*
 * Tests the OPUS reader on files built in memory with OpusBuilder from data and status blocks. The
 * files are read through readOpusRegion or readOpusHeader. The checks cover which block each
 * request chooses, that descending storage comes back ascending, that bad requests and malformed
 * bytes stop with a status and a console message, and how DAT and TIM texts become an acquisition
 * time. Each case uses a fresh CapturedReporter, so the console text it checks holds only that
 * read's messages. findOpusParameter is also called directly to check a parameter value that lies
 * past the end of its block.
 */
#include "spectra/opus_file.h"

#include <gtest/gtest.h>

#include "common/test_util.h"
#include "spectra/byte_source.h"
#include "spectra/spectrum_file.h"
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
// This block has no status block of its own; the sb request below still reads kSbData's values, so
// this block is passed over.
constexpr std::uint32_t kSbInterferogram = opusType(1, 0, 2);

// Sample and background single channels and a transmittance spectrum, each with its status block;
// the first value tells them apart. Stored descending like OPUS files.
std::string threeBlockFile() {
    // The interferogram comes first and has no status block, so every read of this file must skip
    // it before finding a pair.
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

// Every read uses the fixed name t.0, which is the text the expected messages below contain. An
// all-blank block asks for automatic choice; otherwise it is a four-character block type padded
// with blanks.
Spectrum readAll(const std::string& bytes, const std::string& block, CapturedReporter& r) {
    MemoryBytes source(bytes);
    SpectrumRequest request;
    request.block = block;
    return readOpusRegion(source, "t.0", request, r.reporter);
}

// A blank request prefers tr over sb, bg and ab. A request that begins with tr but has other
// trailing letters still reads the transmittance block, and each request sets the matching y unit.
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
        YUnit unit;
        float firstStored;  // the first value as stored (last after reversal)
    } cases[] = {
        {"automatic prefers tr", three, "    ", YUnit::Transmittance, 0.30f},
        {"sb on request", three, "sb  ", YUnit::Arbitrary, 10},
        {"bg on request", three, "bg  ", YUnit::Arbitrary, 20},
        {"four letters beginning with tr", three, "trxx", YUnit::Transmittance, 0.30f},
        {"ab on request", abTr, "ab  ", YUnit::Absorbance, 1},
        {"automatic tr over ab", abTr, "    ", YUnit::Transmittance, 4},
    };
    for (const auto& c : cases) {
        CapturedReporter r;
        const Spectrum got = readAll(c.file, c.request, r);
        EXPECT_EQ(got.yUnit, c.unit) << c.what;
        // values.back() is the first stored value because the reader reverses descending data; for
        // example, tr stored as 0.30 to 0.34 comes back ending in 0.30.
        EXPECT_EQ(got.values.back(), c.firstStored) << c.what;
        EXPECT_EQ(got.format, SpectrumFormat::Opus) << c.what;
        EXPECT_EQ(got.subfiles, 1);
    }
}

// The tr status block gives FXV 7899.7 and LXV 599.9, so the result swaps them to make firstX
// 599.9 and reverses the five values to match.
TEST(OpusReader, DescendingAxisIsReversed) {
    CapturedReporter r;
    const Spectrum got = readAll(threeBlockFile(), "    ", r);
    EXPECT_EQ(got.points, 5);
    EXPECT_EQ(got.firstX, 599.9);
    EXPECT_EQ(got.lastX, 7899.7);
    EXPECT_EQ(got.values, (std::vector<float>{0.34f, 0.33f, 0.32f, 0.31f, 0.30f}));
}

// A known type that the file lacks and an unknown type both stop with status 1000; only the
// message text tells them apart, and the request is echoed with its padding.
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

// Both faults print a STOP line rather than the Error reading prefix. The first is a 4100-byte
// status block that is over the buffer limit; the second is a status block holding FXV but no NPT.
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
    // Directory entries begin at byte 24 and are 12 bytes long, as three 32-bit fields. The cases
    // below use field 0 as the type, field 1 as the length and field 2 as the offset.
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
             // Byte 20 holds the number of directory entries.
             putI32(reinterpret_cast<std::uint8_t*>(&b[20]), -1);
             return b;
         }()},
        {"directory count huge",
         [&] {
             std::string b = valid;
             // 0x10000000 entries of 12 bytes each would reach far past the file, so the reader
             // must stop instead of walking or allocating them.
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
             // The NPT integer sits eight bytes after its name. A count of one must stop, just as
             // a negative count does.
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
        // Every mutation must give the shared read status and the Error reading t.0 prefix, not a
        // crash or some other form of message.
        EXPECT_EQ(s.statusCode(), kSpectrumReadStatus) << c.what << ": " << r.console.str();
        EXPECT_NE(r.console.str().find("Error reading t.0: "), std::string::npos)
            << c.what << ": " << r.console.str();
    }
}

// Each data block is read with the status block of its own type whose point count fits; blocks that
// nothing describes (extra absorbance blocks with high type bits, as some instruments write) are passed
// over, by default and on request.
TEST(OpusReader, DataBlocksPairWithTheirStatusBlocks) {
    constexpr std::uint32_t kHigh = 0x00600000u;  // bits above the data type
    const std::string extraBlocks = OpusBuilder()
                                        .data(kSbData, {5, 6, 7})
                                        .status(kSbStatus, 3, 3.0, 1.0)
                                        .data(kAbData, {1, 2, 3, 4})
                                        .status(kAbStatus, 4, 40.0, 10.0)
                                        .data(kAbData | kHigh, {9, 9})
                                        .build();
    // Two complete absorbance pairs: the last data block is read with its own status block, not with the
    // last status block (which would fit it too, with a point count of its own).
    const std::string twoPairs = OpusBuilder()
                                     .data(kAbData | kHigh, {1, 2, 3})
                                     .data(kAbData, {4, 5, 6, 7})
                                     .status(kAbStatus, 4, 40.0, 10.0)
                                     .status(kAbStatus | kHigh, 3, 3.0, 1.0)
                                     .build();
    // A status block whose NPT does not fit the last absorbance block describes an earlier one.
    const std::string countDecides = OpusBuilder()
                                         .data(kAbData, {1, 2, 3, 4})
                                         .data(kAbData, {8, 9})
                                         .status(kAbStatus, 4, 40.0, 10.0)
                                         .build();
    // Each case gives the values expected after reversal. A wrong pairing would show up as a
    // different length or order.
    struct Case {
        const char* what;
        const std::string& file;
        std::vector<float> values;  // ascending x
    } cases[] = {
        {"extra block without status", extraBlocks, {4, 3, 2, 1}},
        {"last of two pairs", twoPairs, {7, 6, 5, 4}},
        {"point count", countDecides, {4, 3, 2, 1}},
    };
    for (const auto& c : cases) {
        // The automatic choice and an explicit ab request must pair data and status blocks in the
        // same way.
        for (const char* block : {"    ", "ab  "}) {
            CapturedReporter r;
            const Spectrum got = readAll(c.file, block, r);
            EXPECT_EQ(got.values, c.values) << c.what << " " << block;
            EXPECT_EQ(got.yUnit, YUnit::Absorbance) << c.what;
        }
    }
    // Nothing pairs: the last data and status blocks of the class are refused as before.
    const std::string unpaired =
        OpusBuilder().data(kAbData, {1, 2}).data(kAbData | kHigh, {1}).status(kAbStatus, 4, 4.0, 1.0).build();
    // The one-value block fits no status block and the two-value block does not fit NPT 4. The
    // reader therefore stops, naming the mismatch between the last data block and the last status
    // block.
    CapturedReporter r;
    expectStop([&] { readAll(unpaired, "    ", r); });
    EXPECT_NE(r.console.str().find("Error reading t.0: data block at offset "), std::string::npos);
    EXPECT_NE(r.console.str().find(" holds 1 values, NPT is 4"), std::string::npos) << r.console.str();
}

// DAT and TIM of the chosen status block (not of another block) give the acquisition time.
TEST(OpusReader, AcquisitionTimeOfTheChosenStatusBlock) {
    // The bg status block writes TIM before DAT, so the order of parameters must not matter. The
    // ab status block has neither text, which gives no time.
    const std::string file =
        OpusBuilder()
            .data(kSbData, {1, 2, 3})
            .status(kSbStatus, 3, 3.0, 1.0,
                    OpusBuilder::text("DAT", "01/02/2003") + OpusBuilder::text("TIM", "04:05:06.7 (GMT)"))
            .data(kBgData, {1, 2, 3})
            .status(
                kBgStatus, 3, 3.0, 1.0,
                OpusBuilder::text("TIM", "23:59:59.999 (GMT+5:30)") + OpusBuilder::text("DAT", "29/02/2024"))
            .data(kAbData, {1, 2, 3})
            .status(kAbStatus, 3, 3.0, 1.0)
            .build();
    struct Case {
        const char* block;
        const char* acquired;  // "" for none
    } cases[] = {
        {"sb  ", "2003-02-01T04:05:06.700Z"}, {"bg  ", "2024-02-29T23:59:59.999+05:30"}, {"ab  ", ""}};
    for (const auto& c : cases) {
        CapturedReporter r;
        MemoryBytes source(file);
        SpectrumRequest request;
        request.block = c.block;
        // A header read leaves values empty while still filling the acquisition time.
        const Spectrum s = readOpusHeader(source, "t.0", request, r.reporter);
        // DAT is read day first, so 01/02/2003 becomes 2003-02-01. The offset GMT+5:30 becomes
        // +05:30.
        EXPECT_EQ(s.acquired ? s.acquired->iso8601() : "", c.acquired) << c.block;
        EXPECT_TRUE(s.values.empty());
    }
}

// Dates are day/month/year. A time with seconds gives milliseconds plus any offset, and a time
// without seconds gives minutes with no offset. An impossible time or an unreadable offset falls
// back to the date alone, while a bad date or a year-first date gives nothing.
TEST(OpusReader, DateAndTimeTexts) {
    struct Case {
        const char* date;
        const char* time;
        const char* iso;  // "" for none
    } cases[] = {
        {"03/05/2019", "13:34:44.641 (GMT-4)", "2019-05-03T13:34:44.641-04:00"},
        {"3/5/2019", "13:34", "2019-05-03T13:34"},
        {"16/03/2023", "12:28:27 (UTC+1)", "2023-03-16T12:28:27.000+01:00"},
        {"31/12/1999", "", "1999-12-31"},
        {"31/12/1999", "25:00:00", "1999-12-31"},          // no such hour: the date alone
        {"31/12/1999", "10:00:00 (GMT+x)", "1999-12-31"},  // an offset that does not read
        {"31/04/2019", "10:00", ""},                       // no such day
        {"29/02/2023", "10:00", ""},
        {"2019/05/03", "10:00", ""},
        {"", "10:00", ""},
    };
    for (const auto& c : cases) {
        const auto t = opusAcquisitionTime(c.date, c.time);
        EXPECT_EQ(t ? t->iso8601() : "", c.iso) << c.date << " " << c.time;
    }
}

TEST(OpusReader, ParameterValuePastTheBlockStops) {
    CapturedReporter r;
    // NPT begins at byte 3, so its value would start at byte 11, which is exactly the block's
    // length; the lookup must stop rather than read past the end.
    std::string block = std::string("abcNPT\0\0\0\0\0", 11);
    Stop s =
        expectStop([&] { findOpusParameter(block, "NPT", OpusParameterKind::Integer, "t.0", r.reporter); });
    EXPECT_EQ(s.statusCode(), kSpectrumReadStatus);
    // Appending four bytes places the little-endian integer 5 at bytes 11 to 14, and the 15-byte
    // block now holds the whole value.
    std::string ok = block + std::string("\x05\0\0\0", 4);
    EXPECT_EQ(findOpusParameter(ok.substr(0, 3 + 12), "NPT", OpusParameterKind::Integer, "t.0", r.reporter),
              5.0);
}

}  // namespace
}  // namespace kesh
