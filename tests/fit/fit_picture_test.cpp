// The fit picture read back as a viewer reads it: every series where its data says, on axes whose tick
// labels give the scale; light for a million points without losing a line; well-formed XML.
#include "fit/fit_picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>

#include "common/test_util.h"
#include "common/svg_reader.h"

namespace kesh {
namespace {

// A CH4-like window: a sloping baseline with Lorentzian dips, Gaussian noise, a fitted spectrum without
// the noise and one missing line, and two gases' transmissions.
FitPictureData syntheticFit(std::size_t points, unsigned seed = 7) {
    FitPictureData d;
    d.spectrumName = "lab air & <CH4>.0";
    d.amounts = {{"CH4", 4.6123, 2.0456, "ppm"}, {"H2O", 1.0612, 0.0123, "%"}, {"N2", 78.0, 0.0, "%"}};
    d.rms = 0.0012345;
    d.iterations = 7;
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.002);
    const double first = 2995.0, last = 3070.0;
    d.gases = {{"CH4", {}}, {"H2O", {}}};
    for (std::size_t i = 0; i < points; ++i) {
        const double nu = first + (last - first) * double(i) / double(points - 1);
        auto dip = [&](double centre, double depth) {
            const double u = (nu - centre) / 0.12;
            return depth / (1.0 + u * u);
        };
        const double ch4 = std::exp(-(dip(3010.0, 0.3) + dip(3038.5, 0.5) + dip(3057.9, 0.2)));
        const double h2o = std::exp(-(dip(3021.3, 0.8) + dip(3049.0, 0.15)));
        const double base = 0.95 + 0.0004 * (nu - first);
        d.wavenumbers.push_back(nu);
        d.gases[0].transmission.push_back(ch4);
        d.gases[1].transmission.push_back(h2o);
        d.fitted.push_back(base * ch4 * std::exp(-dip(3021.3, 0.8)));
        d.measured.push_back(base * ch4 * h2o + noise(random));
        d.residual.push_back(d.measured.back() - d.fitted.back());
    }
    return d;
}

// Each drawn point of a series, taken back through the axis maps, lies on the series at that wavenumber.
void expectSeriesMatches(const std::vector<test::Point>& drawn, const test::LinearMap& xMap,
                         const test::LinearMap& yMap, const std::vector<double>& x,
                         const std::vector<double>& y, const std::string& what) {
    ASSERT_EQ(drawn.size(), x.size()) << what << ": every point is drawn when there are fewer than pixels";
    // Two decimals on the drawing: half a unit in the last place, and as much again for the scale that
    // the tick labels' positions (also written to two decimals) give.
    const double xTolerance = 0.01 * std::fabs(xMap.slope), yTolerance = 0.01 * std::fabs(yMap.slope);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_NEAR(xMap(drawn[i].x), x[i], xTolerance) << what << " point " << i;
        EXPECT_NEAR(yMap(drawn[i].y), y[i], yTolerance) << what << " point " << i;
    }
}

TEST(FitPicture, SeriesReadBackThroughTheAxesMatchTheData) {
    const FitPictureData d = syntheticFit(600);
    const std::string svg = renderFitPicture(d);

    const test::LinearMap x = test::axisMap(svg, "x", true);
    const test::LinearMap y = test::axisMap(svg, "y", false);
    const test::LinearMap residual = test::axisMap(svg, "residual", false);
    const test::LinearMap transmission = test::axisMap(svg, "transmission", false);
    // The axes read in their own direction: wavenumber to the right, values upwards.
    EXPECT_GT(x.slope, 0.0);
    EXPECT_LT(y.slope, 0.0);

    using test::polyline;
    using test::polylinePoints;
    expectSeriesMatches(polylinePoints(polyline(svg, "measured")), x, y, d.wavenumbers, d.measured,
                        "measured");
    expectSeriesMatches(polylinePoints(polyline(svg, "fitted")), x, y, d.wavenumbers, d.fitted, "fitted");
    expectSeriesMatches(polylinePoints(polyline(svg, "residual")), x, residual, d.wavenumbers, d.residual,
                        "residual");
    for (const PictureGas& g : d.gases)
        expectSeriesMatches(polylinePoints(polyline(svg, "gas", g.name)), x, transmission, d.wavenumbers,
                            g.transmission, g.name);

    // The residual has its own scale: its largest value fills most of the lower panel.
    double largest = 0.0;
    for (double r : d.residual) largest = std::max(largest, std::fabs(r));
    EXPECT_LT(std::fabs(residual.slope) * 170.0, 2.5 * largest);
}

TEST(FitPicture, TitleLegendAndXml) {
    const FitPictureData d = syntheticFit(50);
    const std::string svg = renderFitPicture(d);
    EXPECT_NE(svg.find(">lab air &amp; &lt;CH4&gt;.0</text>"), std::string::npos);
    EXPECT_NE(svg.find("CH4 4.6 \u00b1 2.0 ppm; H2O 1.061 \u00b1 0.012 %; N2 78.00 % (fixed)"),
              std::string::npos)
        << svg.substr(0, 1500);
    EXPECT_NE(svg.find("rms residual 0.00123, 7 iterations"), std::string::npos);
    for (const char* entry : {">measured<", ">fitted<", ">CH4 transmission<", ">H2O transmission<"})
        EXPECT_NE(svg.find(entry), std::string::npos) << entry;
    // The wavenumber ticks are round numbers across the window.
    std::vector<std::string> labels;
    for (const auto& tick : test::axisTicks(svg, "x", true)) labels.push_back(tick.second);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"3000", "3010", "3020", "3030", "3040", "3050", "3060", "3070"}));

    test::TempDir dir;
    test::writeText(dir.file("fit.svg"), svg);
    KESH_EXPECT_WELL_FORMED_XML(dir.file("fit.svg"));
}

// Degenerate windows still give a drawable picture: every coordinate a number.
TEST(FitPicture, EmptyOneValueAndFlatWindows) {
    FitPictureData one = syntheticFit(1);
    one.wavenumbers = {3000.0};
    FitPictureData flat = syntheticFit(20);
    for (double& v : flat.measured) v = 1.0;
    flat.fitted = flat.measured;
    flat.residual.assign(flat.residual.size(), 0.0);
    flat.measured[3] = NAN;
    for (const FitPictureData& d : {FitPictureData{}, one, flat}) {
        const std::string svg = renderFitPicture(d);
        EXPECT_FALSE(std::regex_search(svg, std::regex("\\b(nan|inf)\\b"))) << svg;
        EXPECT_NE(svg.find("</svg>"), std::string::npos);
    }
    EXPECT_EQ(test::polylinePoints(test::polyline(renderFitPicture(flat), "measured")).size(), 19u);
}

TEST(FitPicture, MillionPointWindowStaysLightAndKeepsItsPeaks) {
    FitPictureData d = syntheticFit(std::size_t(1) << 20);
    // One narrow spike and one narrow dip, a single point each, must survive the reduction.
    d.residual[333333] = 0.05;
    d.residual[777777] = -0.3;  // deeper than the missing line's -0.14
    const std::string svg = renderFitPicture(d);
    EXPECT_LT(svg.size(), 1000000u);

    const test::LinearMap residual = test::axisMap(svg, "residual", false);
    for (const char* series : {"measured", "fitted", "residual"}) {
        const auto points = test::polylinePoints(test::polyline(svg, series));
        EXPECT_LE(points.size(), 4u * 920u) << series;
        EXPECT_GE(points.size(), 920u) << series;
    }
    double lowest = 1e9, highest = -1e9;
    for (const test::Point& p : test::polylinePoints(test::polyline(svg, "residual"))) {
        lowest = std::min(lowest, residual(p.y));
        highest = std::max(highest, residual(p.y));
    }
    const double tolerance = 0.01 * std::fabs(residual.slope);
    EXPECT_NEAR(highest, 0.05, tolerance);
    EXPECT_NEAR(lowest, -0.3, tolerance);
}

}  // namespace
}  // namespace kesh
