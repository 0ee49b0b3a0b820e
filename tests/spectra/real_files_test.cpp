// Every spectrum file of the shared real-world data: the readable ones summarised with the x limits and
// point counts documented for them and the y extremes found by an independent decoding (for the OPUS
// files these equal the MNY/MXY values the instrument software stored in the status blocks); the others
// refused with a message that names the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/test_util.h"
#include "spectra/spectrum_file.h"
#include "spectra/spectrum_info.h"
#include "spectra_fixtures.h"
#include "support/bytes.h"

namespace kesh {
namespace {

using test::CapturedReporter;
using test::expectStop;

struct Readable {
    const char* file;
    const char* selector;
    int npts;
    double xLow, xHigh;
    double yMin, yMax;
};

const Readable kReadable[] = {
    {"spc/scp_HCL.SPC", "", 8361, 993.16, 5023.66, 20.446550846099854, 98.78275394439697},
    {"spc/scp_BENZENE.SPC", "", 1842, 449.43, 4000.5, 0.0, 1.5},
    {"spc/scp_IG_MULTI.SPC", "", 4096, 0.0, 7900.41, -10836.5, 10625.4375},
    {"spc/scp_IG_MULTI.SPC", "#4-", 4096, 0.0, 7900.41, -10836.5, 10625.4375},
    {"spc/rs_Ft-ir.spc", "", 1776, 450.0, 4000.0, 3.3072710037231445, 100.0},
    {"spc/rs_test_input.spc", "", 3839, 399.64, 6367.87, -1663.9664306640625, 28821.09375},
    {"spc/rs_s_evenx.spc", "", 1844, 447.48, 4002.28, -0.009797530248761177, 0.4648916721343994},
    {"spc/rs_nir.spc", "", 700, 1100.0, 2498.0, 0.00020048394799232483, 4.041977882385254},
    {"spc/rs_m_evenz.spc", "", 171, 200.0, 800.0, -0.0002999489661306143, 0.12952542304992676},
    {"opus/brukeropus_atm_vertex80v.0", "", 4927, 499.40, 9997.72, -1.1767736673355103, 6.0},
    {"opus/brukeropus_atm_vertex80v.0", "@sb", 4927, 499.40, 9997.72, 1.2147593224653974e-05,
     0.03543896973133087},
    {"opus/brukeropus_atm_vertex80v.0", "@BG", 4933, 495.55, 10005.43, -1.1210246157133952e-05,
     0.03806210309267044},
    {"opus/scp_test.0000", "", 2567, 699.39, 3998.34, -0.00024895163369365036, 6.0},
    {"opus/scp_background.0", "", 4096, 0.0, 5264.70, -9.630327258491889e-05, 0.22752349078655243},
    {"opus/or2_629266_1TP_A-1_C1.0", "", 3578, 599.76, 7497.97, 0.19204404950141907, 1.7921091318130493},
    {"opus/or2_issue94_RT_01_1_23-02-21_13-23-54.0", "", 6930, 399.57, 7498.66, 1.0886025428771973,
     2.589811325073242},
    {"opus/or2_issue81_A1.1.0", "@sb", 1866, 399.27, 3996.58, 0.0053247977048158646, 0.14068862795829773},
    {"opus/or2_MMP_2107_Test1.001", "@sb", 1862, 3947.13, 11543.42, 0.001213093288242817,
     0.028945203870534897},
};

TEST(RealSpectrumFiles, Summarised) {
    KESH_REQUIRE_SHARED_DATA("spectra");
    for (const auto& f : kReadable) {
        SCOPED_TRACE(std::string(f.file) + f.selector);
        test::TempDir dir;
        CapturedReporter r;
        const std::string path = (test::sharedData() / "spectra" / f.file).string();
        SpectrumSummary s = showSpectrumInfo(path + f.selector, dir.file("kesh5.out"), r.reporter);
        EXPECT_EQ(s.name, path);
        EXPECT_NEAR(s.minFrequency, f.xLow, 0.01);
        EXPECT_NEAR(s.maxFrequency, f.xHigh, 0.01);
        EXPECT_NEAR(s.pointSpacing, (f.xHigh - f.xLow) / (f.npts - 1), 1e-5 * s.pointSpacing);
        EXPECT_FLOAT_EQ(s.minIntensity, static_cast<float>(f.yMin));
        EXPECT_FLOAT_EQ(s.maxIntensity, static_cast<float>(f.yMax));
        EXPECT_LE(s.minAt, s.maxFrequency);
        EXPECT_GE(s.maxAt, s.minFrequency);
        EXPECT_EQ(test::readText(dir.file("kesh5.out")).size(), s.lines[0].size() + 1 + 6 * 35);
        EXPECT_EQ(r.console.str().find("Warning"), std::string::npos);
        EXPECT_EQ(r.console.str().find("truncate"), std::string::npos);
    }
}

TEST(RealSpectrumFiles, UnsupportedOnesAreRefused) {
    KESH_REQUIRE_SHARED_DATA("spectra");
    struct Refused {
        const char* file;
        const char* message;
    } cases[] = {
        {"spc/scp_CONTOUR.SPC", "STOP: Unrecognised spectrum file type: "},
        {"spc/rs_m_ordz.spc", "STOP: Unrecognised spectrum file type: "},
        {"spc/rs_DOERNER.spc", "STOP: Unrecognised spectrum file type: "},
        {"spc/rs_CAthickyellow_try4_17_ZSCAN.spc", "SPC files with x arrays are not supported"},
        {"spc/rs_m_xyxy.spc", "16-bit SPC data are not supported"},
        {"opus/scp_background.0@tr", "Requested data block type tr   not present in "},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        CapturedReporter r;
        const std::string path = (test::sharedData() / "spectra" / c.file).string();
        Stop s = expectStop([&] { showSpectrumInfo(path, dir.file("kesh5.out"), r.reporter); });
        EXPECT_FALSE(s.normal());
        EXPECT_NE(r.console.str().find(c.message), std::string::npos) << c.file << ": " << r.console.str();
        const std::string base = std::string(path).substr(0, path.find('@'));
        EXPECT_NE(r.console.str().find(base), std::string::npos) << c.file << ": " << r.console.str();
        EXPECT_FALSE(std::filesystem::exists(dir.file("kesh5.out")));
    }
}

// An independent reading of an OPUS file's absorbance: the directory walked by hand, the absorbance data
// block (part 3, ratio, data type 4, role 0) taken whose status block has the same type with role 1, and
// NPT, FXV and LXV read from that block's parameter list.
struct HandRead {
    int npt = 0;
    double fxv = 0.0, lxv = 0.0;
    std::vector<float> stored;  // as stored, from FXV to LXV
};

HandRead readAbsorbanceByHand(const std::string& bytes) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const int entries = getI32(b + 20);
    auto entry = [&](int i) { return b + 24 + 12 * i; };
    HandRead out;
    for (int d = 0; d < entries; ++d) {
        const std::uint32_t type = getU32(entry(d));
        if ((type & 0xFFFF) != 0x100F) continue;  // ratio absorbance data of part 3, role 0
        for (int s = 0; s < entries; ++s) {
            if (getU32(entry(s)) != (type | 0x10)) continue;
            const std::int32_t at = getI32(entry(s) + 8);
            for (std::int32_t p = at; std::memcmp(b + p, "END", 3) != 0; p += 8 + 2 * getU16(b + p + 6)) {
                if (std::memcmp(b + p, "NPT", 3) == 0) out.npt = getI32(b + p + 8);
                if (std::memcmp(b + p, "FXV", 3) == 0) out.fxv = getF64(b + p + 8);
                if (std::memcmp(b + p, "LXV", 3) == 0) out.lxv = getF64(b + p + 8);
            }
            const std::int32_t data = getI32(entry(d) + 8);
            for (int i = 0; i < out.npt; ++i) out.stored.push_back(getF32(b + data + 4 * i));
            return out;
        }
    }
    ADD_FAILURE() << "no absorbance pair";
    return out;
}

// Two files whose directories hold more absorbance data blocks than status blocks: each data block is
// read with the status block that describes it, by default and with "@ab".
TEST(RealSpectrumFiles, OpusAbsorbancePairedWithItsStatusBlock) {
    KESH_REQUIRE_SHARED_DATA("spectra/opus");
    struct Case {
        const char* file;
        int npt;  // the documented point count of the absorbance
    } cases[] = {{"or2_issue81_A1.1.0", 1866}, {"or2_MMP_2107_Test1.001", 1899}};
    for (const auto& c : cases) {
        const std::string path = (test::sharedData() / "spectra/opus" / c.file).string();
        const HandRead hand = readAbsorbanceByHand(test::readText(path));
        ASSERT_EQ(hand.npt, c.npt) << c.file;
        ASSERT_EQ(hand.stored.size(), static_cast<std::size_t>(c.npt));
        // Stored descending: the smallest value's x counts down from FXV.
        const auto [lo, hi] = std::minmax_element(hand.stored.begin(), hand.stored.end());
        const double step = (hand.fxv - hand.lxv) / (hand.npt - 1);
        for (const char* selector : {"", "@ab"}) {
            SCOPED_TRACE(std::string(c.file) + selector);
            test::TempDir dir;
            CapturedReporter r;
            const SpectrumSummary s = showSpectrumInfo(path + selector, dir.file("kesh5.out"), r.reporter);
            EXPECT_EQ(s.minFrequency, hand.lxv);
            EXPECT_EQ(s.maxFrequency, hand.fxv);
            EXPECT_EQ(s.minIntensity, *lo);
            EXPECT_EQ(s.maxIntensity, *hi);
            // The reader counts up from LXV over the reversed values: the same point within rounding.
            EXPECT_NEAR(s.minAt, hand.fxv - (lo - hand.stored.begin()) * step, 1e-9 * hand.fxv);
            EXPECT_NEAR(s.maxAt, hand.fxv - (hi - hand.stored.begin()) * step, 1e-9 * hand.fxv);
            EXPECT_EQ(r.console.str().find("Error"), std::string::npos) << r.console.str();

            SpectrumRequest request;
            request.block = selector[0] ? "ab  " : "    ";
            const Spectrum read = readSpectrumRegion(path, request, r.reporter);
            EXPECT_EQ(read.yUnit, YUnit::Absorbance);
            ASSERT_EQ(read.values.size(), hand.stored.size());
            EXPECT_TRUE(std::equal(read.values.begin(), read.values.end(), hand.stored.rbegin()));
        }
    }
}

// The acquisition date and time of the chosen block: the DAT and TIM texts of its status block, found by
// hand in each file (e.g. "03/05/2019" and "13:34:44.641 (GMT-4)"), and RES of the acquisition parameters.
TEST(RealSpectrumFiles, OpusAcquisitionTimeAndResolution) {
    KESH_REQUIRE_SHARED_DATA("spectra/opus");
    struct Case {
        const char* file;
        const char* block;
        const char* acquired;
        double resolution;
    } cases[] = {
        {"brukeropus_atm_vertex80v.0", "    ", "2019-05-03T13:34:44.641-04:00", 4.0},
        {"brukeropus_atm_vertex80v.0", "bg  ", "2019-05-03T13:31:22.358-04:00", 4.0},
        {"scp_test.0000", "    ", "2020-02-06T13:09:58.095+01:00", 4.0},
        {"scp_background.0", "    ", "2020-02-06T13:01:55.349+01:00", 4.0},
        {"or2_629266_1TP_A-1_C1.0", "    ", "2019-06-12T13:17:16.720+02:00", 4.0},
        {"or2_issue94_RT_01_1_23-02-21_13-23-54.0", "    ", "2023-02-21T13:23:57.530+01:00", 2.0},
        {"or2_issue94_RT_01_1_23-02-21_13-23-54.0", "bg  ", "2023-02-21T13:20:35.230+01:00", 2.0},
        {"or2_issue81_A1.1.0", "    ", "2023-03-16T12:28:27.332+01:00", 4.0},
        {"or2_MMP_2107_Test1.001", "    ", "2021-11-09T15:57:28.710+01:00", 8.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.block);
        CapturedReporter r;
        SpectrumRequest request;
        request.block = c.block;
        const Spectrum s =
            readSpectrumHeader((test::sharedData() / "spectra/opus" / c.file).string(), request, r.reporter);
        ASSERT_TRUE(s.acquired.has_value());
        EXPECT_EQ(s.acquired->iso8601(), c.acquired);
        EXPECT_EQ(s.resolution, c.resolution);
    }
}

// SPC: the date fdate packs, the resolution text and the title, as a hex dump of the header shows them.
TEST(RealSpectrumFiles, SpcHeaderFields) {
    KESH_REQUIRE_SHARED_DATA("spectra/spc");
    struct Case {
        const char* file;
        const char* acquired;  // "" when fdate holds no date
        std::optional<double> resolution;
        YUnit unit;
    } cases[] = {
        {"scp_BENZENE.SPC", "1997-03-09T08:46", 4.0, YUnit::Absorbance},
        {"scp_HCL.SPC", "1992-03-04T14:23", 0.001, YUnit::Transmittance},
        {"rs_Ft-ir.spc", "1995-04-18T09:20", 4.0, YUnit::Transmittance},
        {"rs_s_evenx.spc", "", 4.0, YUnit::Absorbance},
        {"rs_m_evenz.spc", "", 1.0, YUnit::Absorbance},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        CapturedReporter r;
        const Spectrum s =
            readSpectrumHeader((test::sharedData() / "spectra/spc" / c.file).string(), {}, r.reporter);
        EXPECT_EQ(s.acquired ? s.acquired->iso8601() : "", c.acquired);
        EXPECT_EQ(s.resolution, c.resolution);
        EXPECT_EQ(s.yUnit, c.unit);
    }
}

}  // namespace
}  // namespace kesh
