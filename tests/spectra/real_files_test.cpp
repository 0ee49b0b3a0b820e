// Every spectrum file of the shared real-world data: the readable ones summarised with the x limits and
// point counts documented for them and the y extremes found by an independent decoding (for the OPUS
// files these equal the MNY/MXY values the instrument software stored in the status blocks); the others
// refused with a message that names the file.
#include <gtest/gtest.h>

#include <cmath>

#include "common/test_util.h"
#include "spectra/spectrum_info.h"
#include "spectra_fixtures.h"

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
        // The automatic choice lands on an extra absorbance block shorter than the status block's NPT.
        {"opus/or2_issue81_A1.1.0", "holds 690 values, NPT is 1866"},
        {"opus/or2_MMP_2107_Test1.001", "holds 1510 values, NPT is 1899"},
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

}  // namespace
}  // namespace kesh
