/*
 * Tests the SPC header image, the SPC writer and the SPC reader. SpcHeader fields are checked at
 * their byte offsets and through a fromBytes/toBytes round trip. Files written with writeSpcFile
 * and grown with appendSpcSubfile are read back through readSpectrumRegion. Images built by hand
 * or with buildSpcFile are fed to readSpcSubfile and readSpcHeader. The writer updates the
 * caller's SpcHeader in place (fnsub, ftflgs, flogoff), so each append is passed the same header
 * object that the previous write left behind.
 */
#include "spectra/spc_file.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/test_util.h"
#include "spectra/byte_source.h"
#include "spectra/spectrum_file.h"
#include "spectra_fixtures.h"
#include "support/files.h"

namespace kesh {
namespace {

using test::CapturedReporter;
using test::expectStop;

// For example, ramp(3, 1, 2) gives 1, 3, 5. Every value is computed from start rather than
// accumulated, so rounding does not build up.
std::vector<float> ramp(int n, float start, float step) {
    std::vector<float> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = start + step * static_cast<float>(i);
    return v;
}

// fytype 128 is read back as transmittance, and the comment becomes the title, as the round trip
// below checks.
SpcHeader writerHeader(int npts, double first, double last) {
    SpcHeader h;
    initSpcHeader(h);
    h.fnpts = npts;
    h.ffirst = first;
    h.flast = last;
    h.fxtype = 1;
    h.fytype = 128;
    h.setComment("Fitted spectrum");
    return h;
}

// A failed readFileBytes is recorded as a test failure but still returns b.
std::string fileBytes(const std::string& name) {
    std::string b;
    EXPECT_TRUE(readFileBytes(name, b));
    return b;
}

std::int32_t i32At(const std::string& b, std::size_t off) {
    return getI32(reinterpret_cast<const std::uint8_t*>(b.data()) + off);
}

// Multi-byte fields are little-endian: fnpts 0x01020304 at byte 4 puts 0x04 at byte 4 and 0x01 at
// byte 7. Bytes 1, 3 and 260 hold values that this test does not set directly.
TEST(SpcHeaderImage, FieldsSitAtTheirOffsetsLittleEndian) {
    SpcHeader h;
    initSpcHeader(h);
    h.fnpts = 0x01020304;
    h.ffirst = 600.0;
    h.flast = 4000.0;
    h.fnsub = 7;
    h.fytype = 130;
    h.flogoff = 4544;
    h.spareText = {{'t', 'r', ' ', ' '}};
    h.spareWord = 0x11223344;
    h.setSource("KESH5    ");
    auto b = h.toBytes();
    EXPECT_EQ(b[1], 0x4B);
    EXPECT_EQ(b[3], 0x80);
    EXPECT_EQ(b[4], 0x04);
    EXPECT_EQ(b[7], 0x01);
    EXPECT_EQ(getF64(&b[8]), 600.0);
    EXPECT_EQ(getF64(&b[16]), 4000.0);
    EXPECT_EQ(getI32(&b[24]), 7);
    EXPECT_EQ(b[29], 130);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[45]), 9), "KESH5    ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[56]), 4), "tr  ");
    EXPECT_EQ(getI32(&b[60]), 0x11223344);
    EXPECT_EQ(getI32(&b[248]), 4544);
    EXPECT_EQ(getF32(&b[260]), 1.0f);
    // Round trip of the whole image, including the spare and reserved bytes.
    b[70] = 0xAB;
    b[500] = 0xCD;
    auto back = SpcHeader::fromBytes(b.data()).toBytes();
    EXPECT_EQ(back, b);
}

// initSpcHeader blanks the four spare text bytes, clears fnsub and the comment starting at byte
// 88, and leaves fres[8] (byte 44) and spare[3] (byte 67) as they were.
TEST(SpcHeaderImage, InitKeepsByte44AndTheSpareBytes) {
    SpcHeader h;
    h.fres[8] = 'x';
    h.spare[3] = 9;
    h.fcmnt[0] = 'a';
    h.fnsub = 3;
    initSpcHeader(h);
    auto b = h.toBytes();
    EXPECT_EQ(b[44], 'x');
    EXPECT_EQ(b[67], 9);
    EXPECT_EQ(b[88], 0);
    EXPECT_EQ(h.fnsub, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[56]), 4), "    ");
}

// The writer must reset the stale flogoff because no log is written. The file is 512 header bytes,
// a 32-byte subfile header and 1000 four-byte values.
TEST(SpcWriter, SingleSubfileRoundTrip) {
    test::TempDir dir;
    CapturedReporter r;
    const std::string name = dir.file("single.spc");
    SpcHeader h = writerHeader(1000, 600.0, 4000.0);
    h.flogoff = 7648;  // left over from a header read from a file with a log
    auto values = ramp(1000, -1.5f, 0.37f);
    writeSpcFile(name, h, values, "", r.reporter);
    EXPECT_EQ(h.fnsub, 1);
    EXPECT_EQ(h.ftflgs, 0);
    EXPECT_EQ(h.flogoff, 0);
    EXPECT_EQ(fileBytes(name).size(), 512u + 32 + 4000);

    const Spectrum read = readSpectrumRegion(name, SpectrumRequest(), r.reporter);
    EXPECT_EQ(read.values, values);
    EXPECT_EQ(read.points, 1000);
    EXPECT_EQ(read.firstX, 600.0);
    EXPECT_EQ(read.lastX, 4000.0);
    EXPECT_EQ(read.title, "Fitted spectrum");
    EXPECT_EQ(read.yUnit, YUnit::Transmittance);
    // The flogoff on disk is zero as well, not only in the caller's header.
    EXPECT_EQ(i32At(fileBytes(name), 248), 0);
    EXPECT_EQ(r.console.str(), "");
}

// Each subfile takes 32 + 4000 = 4032 bytes after the 512-byte header. Appending rewrites the main
// header to fnsub 5 and ftflgs 4.
TEST(SpcWriter, FiveSubfilesReadBackExactlyAndSitWhereTheLayoutSays) {
    test::TempDir dir;
    CapturedReporter r;
    const std::string name = dir.file("multi.spc");
    SpcHeader h = writerHeader(1000, 2000.0, 2100.0);
    std::vector<std::vector<float>> subfiles;
    for (int k = 0; k < 5; ++k)
        subfiles.push_back(ramp(1000, static_cast<float>(k) * 10.0f, 0.001f * (k + 1)));
    writeSpcFile(name, h, subfiles[0], "", r.reporter);
    for (int k = 1; k < 5; ++k) appendSpcSubfile(name, h, subfiles[k], "", r.reporter);
    EXPECT_EQ(h.fnsub, 5);
    EXPECT_EQ(h.ftflgs, 4);

    const std::string b = fileBytes(name);
    ASSERT_EQ(b.size(), 512u + 5 * 4032);
    // Subfile k, counted from 1, starts at 512 + 4032 * (k - 1); for example, subfile 3 starts at
    // 8576, and its values begin 32 bytes later at 8608.
    const auto* p = reinterpret_cast<const std::uint8_t*>(b.data());
    EXPECT_EQ(p[8576 + 1], 0x80);        // subexp of subfile 3
    EXPECT_EQ(getU16(p + 8576 + 2), 3);  // subindx counted from 1
    EXPECT_EQ(getF32(p + 8608), subfiles[2][0]);
    for (int k = 0; k < 5; ++k) {
        SpectrumRequest request;
        request.subfile = k + 1;
        const Spectrum read = readSpectrumRegion(name, request, r.reporter);
        EXPECT_EQ(read.values, subfiles[k]) << "subfile " << k + 1;
        EXPECT_EQ(read.subfiles, 5);
    }
    // No scratch file is left behind in the working directory or beside the file.
    EXPECT_FALSE(std::filesystem::exists("scratch.spc"));
    // The written file must be the only entry left in the temporary directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// One subfile ends at 512 + 4032 = 4544, which becomes flogoff. The log header fields sit at 4544,
// 4548 and 4552, and the text begins 64 bytes in, at 4608. logsizd 165 = 64 + 100 + 1 shows that
// the three trailing blanks are not stored and that one zero byte ends the text, giving a file of
// 4709 bytes.
TEST(SpcWriter, LogBlockLayout) {
    test::TempDir dir;
    CapturedReporter r;
    const std::string name = dir.file("log.spc");
    const std::string log(100, 'L');
    SpcHeader h = writerHeader(1000, 600.0, 4000.0);
    writeSpcFile(name, h, ramp(1000, 0, 1), log + "   ", r.reporter);
    std::string b = fileBytes(name);
    ASSERT_EQ(b.size(), 4709u);
    EXPECT_EQ(h.flogoff, 4544);
    EXPECT_EQ(i32At(b, 248), 4544);
    EXPECT_EQ(i32At(b, 4544), 165);   // logsizd
    EXPECT_EQ(i32At(b, 4548), 4096);  // logsizm
    EXPECT_EQ(i32At(b, 4552), 64);    // logtxto
    EXPECT_EQ(b.substr(4608, 100), log);
    EXPECT_EQ(b.back(), '\0');

    // Two appends with a log: the log moves behind the last subfile, the old one is not carried over.
    appendSpcSubfile(name, h, ramp(1000, 1, 1), log, r.reporter);
    appendSpcSubfile(name, h, ramp(1000, 2, 1), log, r.reporter);
    b = fileBytes(name);
    EXPECT_EQ(h.fnsub, 3);
    EXPECT_EQ(h.ftflgs, 4);
    // After three subfiles the log moves to 512 + 3 * 4032 = 12608 and the file ends 165 bytes
    // later, so no copy of the earlier log remains inside it.
    EXPECT_EQ(h.flogoff, 12608);
    EXPECT_EQ(b.size(), 12608u + 165);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(getU16(reinterpret_cast<const std::uint8_t*>(b.data()) + 512 + 4032 * k + 2), k + 1);

    // An append with a blank log text drops the log block.
    appendSpcSubfile(name, h, ramp(1000, 3, 1), "  ", r.reporter);
    EXPECT_EQ(h.flogoff, 0);
    EXPECT_EQ(fileBytes(name).size(), 512u + 4 * 4032);
}

TEST(SpcWriter, MismatchedAppendStopsWithFiveLinesAndLeavesTheFile) {
    test::TempDir dir;
    CapturedReporter r;
    const std::string name = dir.file("m.spc");
    SpcHeader h = writerHeader(1000, 600.0, 4000.0);
    writeSpcFile(name, h, ramp(1000, 0, 1), "", r.reporter);
    const std::string before = fileBytes(name);
    // Changing flast by the smallest possible step is enough to count as a mismatch. The console
    // then shows the full precision that separates the two values.
    h.flast = std::nextafter(4000.0, 5000.0);
    Stop stop = expectStop([&] { appendSpcSubfile(name, h, ramp(1000, 0, 1), "", r.reporter); });
    EXPECT_FALSE(stop.normal());
    EXPECT_EQ(r.console.str(),
              " Header data for subfile does not match main header\n"
              "                   Subfile header          Main header\n"
              " npts        1000 1000\n"
              " First freq. 600 600\n"
              " Last freq.  4000.0000000000005 4000\n");
    EXPECT_EQ(stop.statusCode(), -1);
    // The failed append must leave the file bytes and h.fnsub exactly as they were.
    EXPECT_EQ(fileBytes(name), before);
    EXPECT_EQ(h.fnsub, 1);

    CapturedReporter r2;
    // A missing target file stops with its own message, which names the path.
    expectStop([&] { appendSpcSubfile(dir.file("absent.spc"), h, ramp(1000, 0, 1), "", r2.reporter); });
    EXPECT_EQ(r2.console.str(), "Problem opening existing spc file: " + dir.file("absent.spc") + "\n");
}

// A one-subfile file image with integer data: fexp and the subfile's subexp as given.
std::string integerSpc(std::int8_t fexp, std::int8_t subexp, const std::vector<std::int32_t>& ints,
                       double first, double last) {
    SpcHeader h;
    initSpcHeader(h);
    h.fexp = fexp;
    h.fnpts = static_cast<std::int32_t>(ints.size());
    h.ffirst = first;
    h.flast = last;
    h.fnsub = 1;
    auto image = h.toBytes();
    std::string b(reinterpret_cast<const char*>(image.data()), image.size());
    // The 32-byte subfile header is zero except byte 1, which holds subexp. The values follow as
    // little-endian 32-bit integers.
    std::string sub(32, '\0');
    sub[1] = static_cast<char>(subexp);
    b += sub;
    for (auto v : ints) {
        std::uint8_t w[4];
        putI32(w, v);
        b.append(reinterpret_cast<const char*>(w), 4);
    }
    return b;
}

TEST(SpcReader, IntegerValuesScaledByTheEffectiveExponent) {
    CapturedReporter r;
    // The scale is 2^(exponent - 32). With subexp 0 the file's fexp of 16 is used, giving 2^-16,
    // so 65536 reads as 1.0. Subexp 20 is used instead of fexp and gives 2^-12, so 65536 reads as
    // 16.
    const std::vector<std::int32_t> ints = {65536, -131072, 3, 1 << 20};
    struct Case {
        std::int8_t subexp;
        double scale;
    } cases[] = {{0, std::ldexp(1.0, -16)}, {20, std::ldexp(1.0, -12)}};
    for (const auto& c : cases) {
        std::string b = integerSpc(16, c.subexp, ints, 1.0, 4.0);
        MemoryBytes bytes(b);
        const std::vector<float> v = readSpcSubfile(bytes, "int.spc", 1, r.reporter).values;
        ASSERT_EQ(v.size(), ints.size());
        for (std::size_t i = 0; i < ints.size(); ++i) EXPECT_EQ(v[i], static_cast<float>(ints[i] * c.scale));
    }
}

TEST(SpcReader, DescendingFileIsDeliveredAscending) {
    test::TempDir dir;
    CapturedReporter r;
    const std::string name = dir.file("desc.spc");
    // fexp 32 gives a scale of 2^0, so the integers read unchanged. ffirst 4000 is above flast
    // 600, so the values are reversed to 5..1.
    test::writeText(name, integerSpc(32, 0, {1, 2, 3, 4, 5}, 4000.0, 600.0));
    const Spectrum h = readSpectrumRegion(name, SpectrumRequest(), r.reporter);
    EXPECT_EQ(h.values, (std::vector<float>{5, 4, 3, 2, 1}));
    EXPECT_EQ(h.firstX, 600.0);
    EXPECT_EQ(h.lastX, 4000.0);
    // The header read gives the same ascending limits and so a positive spacing.
    const Spectrum header = readSpectrumHeader(name, SpectrumRequest(), r.reporter);
    EXPECT_EQ(header.firstX, 600.0);
    EXPECT_EQ(header.lastX, 4000.0);
    // The spacing is (4000 - 600) / (5 - 1) = 850.
    EXPECT_DOUBLE_EQ(header.spacing(), 850.0);
}

// Truncations and mutations of a small valid two-subfile file: each stops with a message naming the file
// and the read status, never reads past the end or allocates more than the file holds.
TEST(SpcReader, MalformedFilesStop) {
    // The file has two subfiles of four points each. The second subfile is added by
    // buildAppendedSpcFile to the first file's bytes under the name x.
    SpcHeader h = writerHeader(4, 10.0, 13.0);
    std::string valid = buildSpcFile(h, {1, 2, 3, 4}, "");
    {
        CapturedReporter r;
        std::string second;
        ASSERT_TRUE(buildAppendedSpcFile(valid, "x", h, {5, 6, 7, 8}, "", second, r.reporter));
        valid = second;
    }
    // fnpts sits at byte 4 and fnsub at byte 24, as the header offset test checks.
    auto mutate = [&](std::size_t offset, std::int32_t value) {
        std::string b = valid;
        putI32(reinterpret_cast<std::uint8_t*>(&b[offset]), value);
        return b;
    };
    // Byte 0 is overwritten with flag values that the reader must refuse.
    auto withByte = [&](std::size_t offset, std::uint8_t value) {
        std::string b = valid;
        b[offset] = static_cast<char>(value);
        return b;
    };
    struct Case {
        const char* what;
        std::string bytes;
        int subfile;
    } cases[] = {
        {"empty", "", 1},
        {"header cut", valid.substr(0, 300), 1},
        {"header only", valid.substr(0, 512), 1},
        {"second subfile cut", valid.substr(0, valid.size() - 1), 1},
        {"negative fnpts", mutate(4, -5), 1},
        {"zero fnpts", mutate(4, 0), 1},
        {"one point", mutate(4, 1), 1},
        {"huge fnpts", mutate(4, 0x7fffffff), 1},
        {"negative fnsub", mutate(24, -1), 1},
        {"zero fnsub", mutate(24, 0), 1},
        {"huge fnsub", mutate(24, 1 << 30), 1},
        {"subfile beyond fnsub", valid, 3},
        {"subfile 0", valid, 0},
        {"16-bit data", withByte(0, 0x01), 1},
        {"x array", withByte(0, 0x80), 1},
        {"xyxy", withByte(0, 0x44), 1},
    };
    for (const auto& c : cases) {
        CapturedReporter r;
        MemoryBytes bytes(c.bytes);
        std::vector<float> v;
        Stop stop = expectStop([&] { v = readSpcSubfile(bytes, "bad.spc", c.subfile, r.reporter).values; });
        EXPECT_EQ(stop.statusCode(), kSpectrumReadStatus) << c.what;
        EXPECT_NE(r.console.str().find("Error reading bad.spc: "), std::string::npos)
            << c.what << r.console.str();
        // v stays at most one value per four file bytes, so even fnpts 0x7fffffff must not produce
        // a larger result.
        EXPECT_LE(v.size(), c.bytes.size() / 4) << c.what;
    }
    // The unmutated file reads both subfiles.
    CapturedReporter r;
    MemoryBytes bytes(valid);
    // Reading subfile 2 of the unmutated file shows that the cases above failed because of their
    // mutations, not because of the base image.
    EXPECT_EQ(readSpcSubfile(bytes, "good.spc", 2, r.reporter).values, (std::vector<float>{5, 6, 7, 8}));
}

// The record's descriptive fields from the header: the y unit of fytype, the number fres begins with, the
// date and time fdate packs (minute in bits 0-5, hour 6-10, day 11-15, month 16-19, year from bit 20) and
// the title; a zero or impossible fdate gives no date.
TEST(SpcReader, HeaderFieldsOfTheRecord) {
    CapturedReporter r;
    SpcHeader h = writerHeader(4, 10.0, 13.0);
    h.fytype = 2;
    h.setResolution("4.0 CM-1");
    // 1997-03-09 08:46, packed by hand: ((((1997 * 16 + 3) * 32 + 9) * 32 + 8) * 64) + 46.
    h.fdate = ((((1997u * 16 + 3) * 32 + 9) * 32 + 8) * 64) + 46;
    // 0x7CD34A2E is the packed value, which checks the arithmetic above.
    EXPECT_EQ(h.fdate, 0x7CD34A2Eu);
    std::string image = buildSpcFile(h, {1, 2, 3, 4}, "");
    MemoryBytes bytes(image);
    const Spectrum s = readSpcHeader(bytes, "h.spc", SpectrumRequest(), r.reporter);
    EXPECT_EQ(s.format, SpectrumFormat::Spc);
    EXPECT_EQ(s.yUnit, YUnit::Absorbance);
    ASSERT_TRUE(s.resolution.has_value());
    EXPECT_EQ(*s.resolution, 4.0);
    ASSERT_TRUE(s.acquired.has_value());
    EXPECT_EQ(s.acquired->iso8601(), "1997-03-09T08:46");
    EXPECT_EQ(s.title, "Fitted spectrum");
    EXPECT_EQ(s.subfiles, 1);
    EXPECT_TRUE(s.values.empty());

    // The resolution is the number that fres begins with, whether or not it has digits after the
    // point, and any text after it is ignored. An empty text or one with no leading number gives
    // none.
    const std::pair<const char*, std::optional<double>> resolutions[] = {
        {".001", 0.001}, {"8cm-1", 8.0}, {"4.", 4.0}, {"", std::nullopt}, {"high", std::nullopt}};
    for (const auto& [text, value] : resolutions) {
        h.setResolution(text);
        std::string b = buildSpcFile(h, {1, 2, 3, 4}, "");
        MemoryBytes source(b);
        EXPECT_EQ(readSpcHeader(source, "h.spc", SpectrumRequest(), r.reporter).resolution, value) << text;
    }
    // No date: zero, month 0 (a day alone), February 30.
    for (std::uint32_t fdate : {0u, 0x5000u, ((((2001u * 16 + 2) * 32 + 30) * 32 + 1) * 64) + 2})
        EXPECT_FALSE(spcDate(fdate).has_value()) << fdate;
    // fytype 130 gives Arbitrary just as 0 does, 11 gives Other, and 2, checked above, gives
    // Absorbance.
    const std::pair<std::uint8_t, YUnit> units[] = {{0, YUnit::Arbitrary},       {1, YUnit::Interferogram},
                                                    {128, YUnit::Transmittance}, {130, YUnit::Arbitrary},
                                                    {3, YUnit::KubelkaMunk},     {11, YUnit::Other}};
    for (const auto& [fytype, unit] : units) {
        h.fytype = fytype;
        std::string b = buildSpcFile(h, {1, 2, 3, 4}, "");
        MemoryBytes source(b);
        EXPECT_EQ(readSpcHeader(source, "h.spc", SpectrumRequest(), r.reporter).yUnit, unit) << int(fytype);
    }
}

}  // namespace
}  // namespace kesh
