// The drawing pieces: round tick labels, values rounded to their errors, and the line reduction that keeps
// every pixel column's extremes.
#include "support/svg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace kesh {
namespace {

TEST(NiceTicks, RoundStepsInsideTheRange) {
    struct Case {
        double low, high;
        int target;
        double step;
        std::vector<std::string> labels;
    } cases[] = {
        {2995.0, 3070.0, 10, 10.0, {"3000", "3010", "3020", "3030", "3040", "3050", "3060", "3070"}},
        {0.0, 1.0, 5, 0.2, {"0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
        {0.893, 1.007, 8, 0.02, {"0.90", "0.92", "0.94", "0.96", "0.98", "1.00"}},
        {-0.0134, 0.0134, 5, 0.01, {"-0.01", "0", "0.01"}},
        {-3.1e-6, 3.1e-6, 5, 2e-6, {"-2e-06", "0", "2e-06"}},
        {2000.00005, 2000.00095, 5, 2e-4, {"2000.0002", "2000.0004", "2000.0006", "2000.0008"}},
        {599.9, 7899.7, 10, 1000.0, {"1000", "2000", "3000", "4000", "5000", "6000", "7000"}},
        {1.5e7, 3.5e7, 3, 1e7, {"2e+07", "3e+07"}},
    };
    for (const Case& c : cases) {
        const Ticks t = niceTicks(c.low, c.high, c.target);
        EXPECT_DOUBLE_EQ(t.step, c.step) << c.low << " " << c.high;
        EXPECT_EQ(t.labels, c.labels) << c.low << " " << c.high;
        ASSERT_EQ(t.values.size(), t.labels.size());
        for (std::size_t k = 0; k < t.values.size(); ++k) {
            // Each label reads back as its position, and lies inside the range.
            EXPECT_NEAR(std::stod(t.labels[k]), t.values[k], c.step * 1e-6) << t.labels[k];
            EXPECT_GE(t.values[k], c.low);
            EXPECT_LE(t.values[k], c.high);
        }
    }
    // A range of one value gives that value as its only tick, and a NaN bound gives no ticks.
    EXPECT_EQ(niceTicks(5.0, 5.0, 6).values, std::vector<double>{5.0});
    EXPECT_TRUE(niceTicks(NAN, 1.0, 6).values.empty());
}

// The error keeps two significant digits and the value is rounded to the same decimal place. So
// 447.7977 ± 3.21 gives 3.2 and then 447.8, while 250.4 ± 12.3 gives 12 and then 250. A zero error
// leaves four significant digits on the value, as in 78.00, and an empty error text.
TEST(ValueWithErrorText, ErrorToTwoDigitsValueToTheSamePlace) {
    struct Case {
        double value, error;
        const char* text;
        const char* errorText;
    } cases[] = {
        {4.6123, 2.0456, "4.6", "2.0"},
        {447.7977, 3.21, "447.8", "3.2"},
        {0.012344, 0.00056, "0.01234", "0.00056"},
        {250.4, 12.3, "250", "12"},
        {-3.14159, 0.0271, "-3.142", "0.027"},
        {1.234e-7, 5e-9, "1.234e-07", "5.0e-09"},
        {78.0, 0.0, "78.00", ""},
        {1.5e-7, 0.0, "1.500e-07", ""},
    };
    for (const Case& c : cases) {
        const ValueWithError v = formatValueWithError(c.value, c.error);
        EXPECT_EQ(v.value, c.text) << c.value << " +- " << c.error;
        EXPECT_EQ(v.error, c.errorText) << c.value << " +- " << c.error;
    }
    EXPECT_EQ(amountText("CO", 447.7977, 3.21, "ppm"), "CO 447.8 \u00b1 3.2 ppm");
    // With a zero error the amount is marked fixed after its unit, in place of a ± term.
    EXPECT_EQ(amountText("N2", 78.0, 0.0, "%"), "N2 78.00 % (fixed)");
}

TEST(SvgText, EscapedForXml) {
    EXPECT_EQ(xmlEscape("a&b<c>\"d\"'e'"), "a&amp;b&lt;c&gt;&quot;d&quot;&#39;e&#39;");
    // A control byte, which XML text cannot carry, becomes a space.
    EXPECT_EQ(xmlEscape(std::string("x\x01y", 3)), "x y");
}

// The data points of one pixel column, brute force: the column of each point from the same scale.
std::map<long, std::pair<double, double>> columnExtremes(const std::vector<double>& x,
                                                         const std::vector<double>& y, const AxisScale& xs) {
    // Keys are pixel columns, the floor of the scaled x; values are the lowest and highest y in
    // data units.
    std::map<long, std::pair<double, double>> m;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const long c = long(std::floor(xs(x[i])));
        auto it = m.find(c);
        if (it == m.end())
            m[c] = {y[i], y[i]};
        else
            it->second = {std::min(it->second.first, y[i]), std::max(it->second.second, y[i])};
    }
    return m;
}

TEST(ReducedLine, FewPointsKeptExactly) {
    // The scales map a data range onto a pixel range. xs sends 0 to 100 and 9 to 1000, and ys
    // sends -1 to 300 and 1 to 100, so pixel y is 200 minus 100 times the value.
    const AxisScale xs{0.0, 9.0, 100.0, 1000.0}, ys{-1.0, 1.0, 300.0, 100.0};
    std::vector<double> x, y;
    for (int i = 0; i < 10; ++i) {
        x.push_back(i);
        y.push_back(std::sin(i));
    }
    const std::vector<PixelPoint> p = reducedLine(x, y, xs, ys);
    ASSERT_EQ(p.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_DOUBLE_EQ(p[i].x, 100.0 + 100.0 * i);
        EXPECT_DOUBLE_EQ(p[i].y, 200.0 - 100.0 * std::sin(i));
    }
    // Points that cannot be drawn are left out.
    y[3] = NAN;
    x[4] = INFINITY;
    // The NaN y and the infinite x each drop one point, leaving 8 of the 10.
    EXPECT_EQ(reducedLine(x, y, xs, ys).size(), 8u);
}

TEST(ReducedLine, ManyPointsKeepEveryColumnsExtremes) {
    const std::size_t n = 200000;
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> x(n), y(n);
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = 3070.0 - 75.0 * double(i) / double(n - 1);  // descending, as many spectra are stored
        y[i] = std::sin(x[i]) + 0.1 * noise(random);
    }
    // The spike sits in a single column and must still appear as that column's highest point.
    y[12345] = 40.0;  // a one-point spike
    const AxisScale xs{2995.0, 3070.0, 90.0, 1010.0}, ys{-50.0, 50.0, 500.0, 100.0};
    const std::vector<PixelPoint> p = reducedLine(x, y, xs, ys);
    EXPECT_LE(p.size(), 4u * 921u);

    // Per column the drawn points reach exactly the data's lowest and highest value.
    const auto expected = columnExtremes(x, y, xs);
    std::map<long, std::pair<double, double>> drawn;
    for (const PixelPoint& q : p) {
        const long c = long(std::floor(q.x));
        const double v = (300.0 - q.y) / 4.0;  // the inverse of ys
        auto it = drawn.find(c);
        if (it == drawn.end())
            drawn[c] = {v, v};
        else
            it->second = {std::min(it->second.first, v), std::max(it->second.second, v)};
    }
    ASSERT_EQ(drawn.size(), expected.size());
    for (const auto& [column, range] : expected) {
        EXPECT_NEAR(drawn[column].first, range.first, 1e-9) << column;
        EXPECT_NEAR(drawn[column].second, range.second, 1e-9) << column;
    }
    // The points stay in data order (a line, not a scatter): x never turns back.
    for (std::size_t k = 1; k < p.size(); ++k) EXPECT_LE(p[k].x, p[k - 1].x);
}

}  // namespace
}  // namespace kesh
