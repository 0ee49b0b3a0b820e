#include "model/voigt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#ifdef KESH_HAVE_CERF
#include <cerf.h>
#endif

namespace kesh {
namespace {

// K(x, y) = Re w(x + iy) from an independent implementation (libcerf 1.3, Faddeeva package).
struct Reference {
    float x, y;
    double k;
} const kReference[] = {
    {0.0f, 0.0001f, 0.999887172},   {0.0f, 1.0f, 0.427583576},  {1.0f, 1.0f, 0.304744205},
    {2.5f, 0.5f, 0.0584374726},     {4.0f, 2.0f, 0.0596869296}, {10.0f, 0.01f, 5.72871149e-05},
    {30.0f, 100.0f, 0.00517589221}, {0.5f, 3.0f, 0.175105213},
};

TEST(Voigt, KnownValues) {
    for (const Reference& r : kReference)
        EXPECT_NEAR(voigt(r.x, r.y), r.k, 1.3e-4 * r.k) << r.x << " " << r.y;
}

#ifdef KESH_HAVE_CERF
// Largest relative error of Drayson's algorithm over x in [0, 100], y in [1e-4, 100]: 1.209e-4 measured
// (near x = 4.37, y = 0.63, at the edge of the Taylor region).
TEST(Voigt, RelativeErrorAgainstExactFunction) {
    double worst = 0.0;
    float worstX = 0.0f, worstY = 0.0f;
    auto check = [&](float x, float y) {
        double exact = re_w_of_z(x, y);
        double e = std::fabs(voigt(x, y) - exact) / exact;
        if (e > worst) {
            worst = e;
            worstX = x;
            worstY = y;
        }
    };
    for (int k = 0; k <= 300; ++k) {
        float y = static_cast<float>(1e-4 * std::pow(10.0, 6.0 * k / 300));
        for (int i = 0; i <= 3000; ++i) check(static_cast<float>(6.0 * i / 3000), y);
        for (int i = 1; i <= 1880; ++i) check(static_cast<float>(6.0 + 0.05 * i), y);
    }
    EXPECT_LT(worst, 1.3e-4) << "at x = " << worstX << ", y = " << worstY;
    RecordProperty("max_relative_error", std::to_string(worst));
}
#endif

TEST(Voigt, RunGivesThePointByPointValues) {
    std::vector<float> run(3000);
    for (float y : {0.0f, 1e-3f, 0.7f, 1.0f, 2.5f, 8.0f, 40.0f}) {
        for (double step : {0.013, 0.2, 1.7}) {
            voigtRun(run.data(), 3, static_cast<int>(run.size()), step, y);
            for (int i = 0; i < static_cast<int>(run.size()); ++i)
                ASSERT_EQ(run[i], voigt(static_cast<float>((i + 3) * step), y))
                    << y << " " << step << " " << i;
        }
    }
}

TEST(Voigt, AreaIsRootPi) {
    // Trapezoid over a wide range plus the Lorentz tails beyond it.
    for (float y : {0.01f, 0.5f, 3.0f}) {
        const double h = 0.01, xMax = 2000.0;
        double sum = 0.5 * voigt(0.0f, y);
        for (int i = 1; i * h < xMax; ++i) sum += voigt(static_cast<float>(i * h), y);
        double area = 2.0 * h * sum + 2.0 * y / (M_PI * xMax) * std::sqrt(M_PI);
        EXPECT_NEAR(area, std::sqrt(M_PI), 2e-4) << y;
    }
}

}  // namespace
}  // namespace kesh
