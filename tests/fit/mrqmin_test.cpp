/*
 * Tests one Levenberg-Marquardt step function, mrqmin, and the Gauss-Jordan solver gaussj that it
 * uses. Each mrqmin call takes one trial step and keeps lambda, chi-square, curvature and
 * covariance in an MrqminState: a negative lambda starts up with damping 0.001, an accepted step
 * cuts lambda tenfold, a refused step raises it tenfold and keeps the parameters, and lambda 0 is
 * the final call that fills the covariance. A Harness gives each test its own reporter with a
 * string console, status file and logs in a scratch directory. The tracer level decides whether a
 * singular matrix stops with status 1100 or is only printed.
 */
#include "fit/mrqmin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

#include "common/test_util.h"
#include "support/report.h"
#include "support/stop.h"

namespace kesh {
namespace {

using Vec = std::vector<float>;
using Mask = std::vector<bool>;

// A reporter writing to a string console, status file and logs in a scratch directory.
struct Harness {
    // The reporter is declared after the streams it takes, so they exist when it is built.
    explicit Harness(int level) : reporter(console, input) {
        reporter.setTracerLevel(level);
        // A fixed clock keeps any timestamps the reporter writes the same on every run.
        reporter.setClock([] { return LocalTime{2026, 1, 2, 3, 4, 5, 0}; });
        reporter.setStatusFile(dir.file("KeshReturnStatus.txt"));
        reporter.openLogs(dir.file("KeshQuillfernLog.txt"), dir.file("tracerLog.txt"));
    }
    std::string status() const { return test::readText(dir.file("KeshReturnStatus.txt")); }
    bool statusWritten() const { return std::filesystem::exists(dir.file("KeshReturnStatus.txt")); }
    test::TempDir dir;
    std::ostringstream console;
    std::istringstream input;
    Reporter reporter;
};

// A model linear in its parameters: value(i) = sum_l p(l) * x(i)^l.
ModelCallback polynomial() {
    return [](const Vec& x, const Vec& p, Vec& values, Matrix& d) {
        for (std::size_t i = 0; i < x.size(); ++i) {
            values[i] = 0.0f;
            for (std::size_t l = 0; l < p.size(); ++l) {
                // std::pow(0, 0) is 1, so the constant column is 1 even where x is 0.
                d(i, l) = std::pow(x[i], float(l));
                values[i] += p[l] * d(i, l);
            }
        }
    };
}

TEST(Mrqmin, StartUpDampsWithOneThousandthWhateverNegativeLambda) {
    Harness h(1);
    Vec x{1, 2, 3}, y{2, 4, 6}, sigma{1, 1, 1};
    // Two different negative starts must give the same result: only the sign of lambda selects
    // start-up.
    for (float start : {-1.0f, -7.5f}) {
        Vec a{0.0f, 0.0f};
        Mask mask{false, true};  // y = a1 * x, a0 held at 0
        MrqminState lm(2);
        lm.lambda = start;
        mrqmin(x, y, sigma, a, mask, polynomial(), lm, h.reporter);
        // One damped Gauss-Newton step: curvature 14, gradient 28, increment 2 / (1 + 0.001); accepted.
        EXPECT_NEAR(a[1], 2.0f / 1.001f, 1e-6f);
        EXPECT_EQ(a[0], 0.0f);
        EXPECT_FLOAT_EQ(lm.lambda, 0.001f * 0.1f);
        EXPECT_LT(lm.chisqChange, 0.0f);
        // The residual at each point is 2x * 0.001 / 1.001, so the chi-square is 4 * 14 * (0.001 /
        // 1.001)^2 = 56 * (0.001 / 1.001)^2.
        const float left = 56.0f * (0.001f / 1.001f) * (0.001f / 1.001f);
        EXPECT_NEAR(lm.chisq, left, 1e-3f * left);
    }
}

// Trials that are not better than the best point are refused: lambda grows tenfold, the parameters and
// the best chi-square stay, and chisqChange keeps the (non-negative) difference of the refused trial.
TEST(Mrqmin, RefusesEqualAndWorseTrials) {
    struct Case {
        const char* name;
        ModelCallback model;
        float expectedChange;
    };
    Vec x{0, 0}, y{1, 2}, sigma{1, 1};
    // Model values do not depend on the parameter although the derivative claims so: equal chi-square.
    ModelCallback flat = [](const Vec&, const Vec&, Vec& v, Matrix& d) {
        v.assign(v.size(), 0.0f);
        for (std::size_t i = 0; i < v.size(); ++i) d(i, 0) = 1.0f;
    };
    // Misfit 1 + (p - 5)^2 with a derivative of the wrong sign: the step goes uphill.
    ModelCallback uphill = [&y](const Vec&, const Vec& p, Vec& v, Matrix& d) {
        for (std::size_t i = 0; i < v.size(); ++i) {
            v[i] = y[i] + 1.0f + (p[0] - 5.0f) * (p[0] - 5.0f);
            d(i, 0) = -1.0f;
        }
    };
    // For the uphill model at p = 5 the residuals are -1 each (chi-square 2); gradient 2 over
    // damped curvature 2 * 1.001 gives the step 1 / 1.001; at the new p both residuals are -(1 +
    // step^2), so the trial chi-square is 2 * (1 + step^2)^2.
    const float step = 1.0f / 1.001f;
    const float worse = 2.0f * (1.0f + step * step) * (1.0f + step * step);
    for (const Case& c : {Case{"equal", flat, 0.0f}, Case{"worse", uphill, worse - 2.0f}}) {
        SCOPED_TRACE(c.name);
        Harness h(1);
        Vec a{5.0f};
        MrqminState lm(1);
        mrqmin(x, y, sigma, a, Mask{true}, c.model, lm, h.reporter);
        const float best = lm.chisq;
        EXPECT_EQ(a[0], 5.0f);
        // The first call starts up at 0.001 and the refused trial raises lambda to 0.01; the
        // second call raises it to 0.1.
        EXPECT_FLOAT_EQ(lm.lambda, 0.01f);
        EXPECT_NEAR(lm.chisqChange, c.expectedChange, 1e-5f);
        EXPECT_GE(lm.chisqChange, 0.0f);
        mrqmin(x, y, sigma, a, Mask{true}, c.model, lm, h.reporter);
        EXPECT_EQ(a[0], 5.0f);
        EXPECT_EQ(lm.chisq, best);
        EXPECT_FLOAT_EQ(lm.lambda, 0.1f);
    }
}

TEST(Mrqmin, NothingFittedRejectsEveryStepAndLeavesZeroCovariance) {
    Harness h(1);
    Vec x{0, 1, 2}, y{1, 2, 4}, sigma{1, 1, 1};
    // With a = (1, 1) the model gives 1, 2, 3 against y = 1, 2, 4, so only the last point misses
    // by 1 and the chi-square is 1.
    Vec a{1.0f, 1.0f};
    Mask mask{false, false};
    MrqminState lm(2);
    // The default state starts up like a negative lambda, at 0.001, so each refused call
    // multiplies from there.
    float expectedLambda = 0.001f;
    for (int it = 0; it < 3; ++it) {
        mrqmin(x, y, sigma, a, mask, polynomial(), lm, h.reporter);
        expectedLambda *= 10.0f;
        EXPECT_EQ(lm.chisqChange, 0.0f);
        EXPECT_FLOAT_EQ(lm.lambda, expectedLambda);
        EXPECT_EQ(a, (Vec{1.0f, 1.0f}));
        EXPECT_FLOAT_EQ(lm.chisq, 1.0f);
    }
    lm.lambda = 0.0f;
    mrqmin(x, y, sigma, a, mask, polynomial(), lm, h.reporter);
    for (std::size_t r = 0; r < 2; ++r)
        for (std::size_t c = 0; c < 2; ++c) EXPECT_EQ(lm.covariance(r, c), 0.0f);
    // After the final call with nothing fitted, the work state is no longer live.
    EXPECT_FALSE(lm.work.live);
}

// Linear model with the middle parameter held: the final covariance is the inverse of the weighted
// normal matrix of the two fitted columns, placed at positions 0 and 2, with row and column 1 zero.
TEST(Mrqmin, FinalCallPutsCovarianceAtFullOrderPositions) {
    Harness h(1);
    Vec x{0, 1, 2, 3, 4}, sigma{0.5f, 1, 2, 1, 0.25f}, y(5);
    // The data are exactly quadratic and the held middle coefficient is given its true value 0.3,
    // so the fit can match every point.
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = 1.0f + 0.3f * x[i] + 0.2f * x[i] * x[i];
    Vec a{0.0f, 0.3f, 0.0f};
    Mask mask{true, false, true};
    MrqminState lm(3);
    for (int it = 0; it < 8; ++it) mrqmin(x, y, sigma, a, mask, polynomial(), lm, h.reporter);
    EXPECT_NEAR(a[0], 1.0f, 1e-4f);
    EXPECT_EQ(a[1], 0.3f);
    EXPECT_NEAR(a[2], 0.2f, 1e-5f);

    double s00 = 0, s02 = 0, s22 = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Weights are 1 / sigma^2 and the fitted columns are x^0 and x^2, so the normal matrix is
        // [[s00, s02], [s02, s22]] and its inverse is [[s22, -s02], [-s02, s00]] / det.
        double w = 1.0 / (double(sigma[i]) * sigma[i]), x2 = double(x[i]) * x[i];
        s00 += w, s02 += w * x2, s22 += w * x2 * x2;
    }
    // The curvature stays in compact order.
    EXPECT_NEAR(lm.curvature(0, 1), s02, 1e-4 * s02);
    const double det = s00 * s22 - s02 * s02;
    lm.lambda = 0.0f;
    const Vec before = a;
    mrqmin(x, y, sigma, a, mask, polynomial(), lm, h.reporter);
    // The final call moves no parameter.
    EXPECT_EQ(a, before);
    EXPECT_NEAR(lm.covariance(0, 0), s22 / det, 1e-4 * s22 / det);
    EXPECT_NEAR(lm.covariance(2, 2), s00 / det, 1e-4 * s00 / det);
    EXPECT_NEAR(lm.covariance(0, 2), -s02 / det, 1e-4 * s02 / det);
    EXPECT_EQ(lm.covariance(2, 0), lm.covariance(0, 2));
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(lm.covariance(1, k), 0.0f);
        EXPECT_EQ(lm.covariance(k, 1), 0.0f);
    }
}

TEST(Gaussj, InvertsAndSolvesWithFullPivoting) {
    Harness h(1);
    Matrix a(3, 3), b(3, 1);
    // The zero at (0, 0) means elimination cannot start with that pivot, so a pivot has to be
    // chosen elsewhere.
    const float m[3][3] = {{0, 2, 1}, {1, 1, 0}, {3, 0, 1}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a(r, c) = m[r][c];
    // Row check: 2*2 + 3 = 7, 1 + 2 = 3, 3*1 + 3 = 6.
    b(0, 0) = 7, b(1, 0) = 3, b(2, 0) = 6;  // solution (1, 2, 3)
    Matrix original = a;
    gaussj(a.view(), b.view(), h.reporter);
    EXPECT_NEAR(b(0, 0), 1.0f, 1e-6f);
    EXPECT_NEAR(b(1, 0), 2.0f, 1e-6f);
    EXPECT_NEAR(b(2, 0), 3.0f, 1e-6f);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            float s = 0;
            // gaussj leaves the inverse in a, so the original times a must be the identity.
            for (int k = 0; k < 3; ++k) s += original(r, k) * a(k, c);
            EXPECT_NEAR(s, r == c ? 1.0f : 0.0f, 1e-6f);
        }
}

struct SingularCase {
    const char* name;
    float m[2][2];
    const char* message;
};
// Each case gives the exact message gaussj must produce; a NaN entry leaves no usable pivot, just
// as a zero row does.
const SingularCase kSingular[] = {
    {"zero row", {{1, 2}, {0, 0}}, "gaussj: singular matrix (2)"},
    {"no usable pivot",
     {{1, 0}, {0, std::numeric_limits<float>::quiet_NaN()}},
     "gaussj: singular matrix (1)"},
};

Matrix fromRows(const float m[2][2]) {
    Matrix a(2, 2);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c) a(r, c) = m[r][c];
    return a;
}

TEST(Gaussj, SingularMatrixStopsWithLogAndStatus) {
    for (const SingularCase& c : kSingular) {
        SCOPED_TRACE(c.name);
        Harness h(1);
        Matrix a = fromRows(c.m), b(2, 1, 1.0f);
        try {
            gaussj(a.view(), b.view(), h.reporter);
            ADD_FAILURE() << "no stop";
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.statusCode(), 1100);
            EXPECT_FALSE(stop.normal());
            EXPECT_EQ(stop.what(), std::string("LM error: ") + c.message);
        }
        const std::string text = std::string("LM error: ") + c.message;
        // At level 1 the console gets the nrerror line, then the status line with the code and the
        // LM error text, which the status file and tracer log also record.
        EXPECT_EQ(h.console.str(), std::string(" nrerror: ") + c.message + "\n" + " 1100    " + text + "\n");
        EXPECT_EQ(h.status(), " 1100    " + text + "\n");
        EXPECT_NE(test::readText(h.dir.file("tracerLog.txt")).find("Error  1100 " + text), std::string::npos);
    }
}

TEST(Gaussj, TracerLevelZeroOnlyPrintsAndCarriesOn) {
    for (const SingularCase& c : kSingular) {
        SCOPED_TRACE(c.name);
        Harness h(0);
        Matrix a = fromRows(c.m), b(2, 1, 1.0f);
        gaussj(a.view(), b.view(), h.reporter);
        EXPECT_EQ(h.console.str(), std::string(" nrerror: ") + c.message + "\n");
        EXPECT_FALSE(h.statusWritten());
        // At level 0 gaussj returns instead of stopping, and the test requires some entry of the
        // solution or of a to be non-finite.
        bool finite = std::isfinite(b(0, 0)) && std::isfinite(b(1, 0));
        for (int r = 0; r < 2; ++r)
            for (int k = 0; k < 2; ++k) finite = finite && std::isfinite(a(r, k));
        EXPECT_FALSE(finite);
    }
}

// A parameter the model does not depend on makes the curvature singular. At tracer level 0 the solver
// carries on: the trial chi-square is not a number and the step is refused.
TEST(Mrqmin, TracerLevelZeroRefusesSingularStep) {
    Harness h(0);
    Vec x{0, 0, 0}, y{1, 2, 3}, sigma{1, 1, 1};
    // With every x at 0 and a zero derivative column for p[1], the curvature row and column of
    // p[1] are zero.
    ModelCallback model = [](const Vec&, const Vec& p, Vec& v, Matrix& d) {
        for (std::size_t i = 0; i < v.size(); ++i) {
            v[i] = p[0] + 0.0f * p[1];
            d(i, 0) = 1.0f;
            d(i, 1) = 0.0f;
        }
    };
    Vec a{0.0f, 4.0f};
    MrqminState lm(2);
    mrqmin(x, y, sigma, a, Mask{true, true}, model, lm, h.reporter);
    EXPECT_EQ(a, (Vec{0.0f, 4.0f}));
    EXPECT_FLOAT_EQ(lm.lambda, 0.01f);
    // Residuals 1, 2, 3 at a = (0, 4) give chi-square 14, kept because the trial is refused.
    EXPECT_FLOAT_EQ(lm.chisq, 14.0f);
    // The trial chi-square is NaN, for which every comparison is false, so the test uses a negated
    // < rather than >=.
    EXPECT_FALSE(lm.chisqChange < 0.0f);
    EXPECT_EQ(h.console.str(), " nrerror: gaussj: singular matrix (2)\n");
    EXPECT_FALSE(h.statusWritten());
}

TEST(Mrqmin, MismatchedSizesStopWithTheirAssertion) {
    struct Case {
        Vec y;
        std::size_t ma;
        const char* line;
        const char* stop;
    };
    // The first case gives y two points against three x values; the second gives a state of size 2
    // against one parameter.
    const Case cases[] = {
        {{1, 2},
         1,
         " nrerror: an assert_eq failed with this tag:mrqmin: ndata\n",
         "nrerror: an assert_eq failed with this tag:mrqmin: ndata"},
        {{1, 2, 3},
         2,
         " nrerror: an assert_eq failed with this tag:mrqmin: ma\n",
         "nrerror: an assert_eq failed with this tag:mrqmin: ma"},
    };
    for (const Case& c : cases) {
        Harness h(1);
        Vec x{0, 1, 2}, sigma{1, 1, 1}, a{1.0f};
        MrqminState lm(c.ma);
        try {
            mrqmin(x, c.y, sigma, a, Mask{true}, polynomial(), lm, h.reporter);
            ADD_FAILURE() << "no stop";
        } catch (const Stop& stop) {
            EXPECT_STREQ(stop.what(), c.stop);
            EXPECT_EQ(stop.statusCode(), code::Numerical);
        }
        // The console line alone, and the same text with its code in the status file.
        EXPECT_EQ(h.console.str(), c.line);
        // code::Numerical shows as 1100 in the status file.
        EXPECT_EQ(h.status(), " 1100    " + std::string(c.stop) + "\n");
    }
}

// Iterates like the fit driver: stop after three refused steps in a row, then the final call.
int iterate(const Vec& x, const Vec& y, const Vec& sigma, Vec& a, const Mask& mask,
            const ModelCallback& model, MrqminState& lm, Reporter& reporter) {
    int refused = 0, it = 0;
    // Starting with lambda -1 makes the first call the start-up.
    lm.lambda = -1.0f;
    while (it < 200 && refused < 3) {
        mrqmin(x, y, sigma, a, mask, model, lm, reporter);
        refused = lm.chisqChange < 0.0f ? 0 : refused + 1;
        ++it;
    }
    lm.lambda = 0.0f;
    mrqmin(x, y, sigma, a, mask, model, lm, reporter);
    return it;
}

// NIST StRD nonlinear regression, Misra1a (lower difficulty): y = b1 * (1 - exp(-b2 * x)), 14 points,
// from NIST's first start values. Certified b1 = 2.3894212918E+02 (sd 2.7070075241E+00),
// b2 = 5.5015643181E-04 (sd 7.2668688436E-06), residual sum of squares 1.2455138894E-01.
TEST(Mrqmin, ReachesCertifiedValuesOfNistMisra1a) {
    const Vec y{10.07f, 14.73f, 17.94f, 23.93f, 29.61f, 35.18f, 40.02f,
                44.82f, 50.76f, 55.05f, 61.01f, 66.40f, 75.47f, 81.78f};
    const Vec x{77.6f,  114.9f, 141.1f, 190.8f, 239.9f, 289.0f, 332.8f,
                378.4f, 434.8f, 477.3f, 536.8f, 593.1f, 689.1f, 760.0f};
    const Vec sigma(x.size(), 1.0f);
    ModelCallback model = [](const Vec& x, const Vec& b, Vec& v, Matrix& d) {
        for (std::size_t i = 0; i < x.size(); ++i) {
            const float e = std::exp(-b[1] * x[i]);
            v[i] = b[0] * (1.0f - e);
            d(i, 0) = 1.0f - e;
            // Derivative of b1 * (1 - exp(-b2 * x)) with respect to b2 is b1 * x * exp(-b2 * x).
            d(i, 1) = b[0] * x[i] * e;
        }
    };
    for (const Vec& start : {Vec{500.0f, 1.0e-4f}, Vec{250.0f, 5.0e-4f}}) {
        Harness h(1);
        Vec b = start;
        MrqminState lm(2);
        const int iterations = iterate(x, y, sigma, b, Mask{true, true}, model, lm, h.reporter);
        RecordProperty("iterations", iterations);
        // Values must match to 5e-6 relative and the chi-square to 1e-4 relative from both starts.
        EXPECT_NEAR(b[0], 2.3894212918E+02, 2.4E+02 * 5e-6);
        EXPECT_NEAR(b[1], 5.5015643181E-04, 5.5E-04 * 5e-6);
        EXPECT_NEAR(lm.chisq, 1.2455138894E-01, 1.25E-01 * 1e-4);
        // Standard deviations use the covariance scaled by chi-square over 14 - 2 degrees of
        // freedom.
        const float scale = lm.chisq / float(x.size() - 2);
        EXPECT_NEAR(std::sqrt(lm.covariance(0, 0) * scale), 2.7070075241E+00, 2.7 * 1e-3);
        EXPECT_NEAR(std::sqrt(lm.covariance(1, 1) * scale), 7.2668688436E-06, 7.27E-06 * 1e-3);
    }
}

// Gaussian peak on a constant baseline with analytic derivatives; the width and the baseline are held.
TEST(Mrqmin, FitsGaussianPeakWithHeldParameters) {
    const float area = 5.0f, centre = 0.3f, width = 1.2f, base = 0.5f;
    Vec x, y;
    for (int i = 0; i <= 100; ++i) {
        const float xi = -5.0f + 0.1f * float(i);
        const float u = (xi - centre) / width;
        x.push_back(xi);
        // The added sine has amplitude 1e-3, equal to sigma, so the best fit leaves a chi-square
        // per point of about half its squared amplitude over sigma squared.
        y.push_back(area * std::exp(-u * u) + base + 1e-3f * std::sin(7.0f * float(i)));
    }
    const Vec sigma(x.size(), 1e-3f);
    int calls = 0;
    ModelCallback model = [&calls](const Vec& x, const Vec& p, Vec& v, Matrix& d) {
        ++calls;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const float u = (x[i] - p[1]) / p[2];
            const float g = std::exp(-u * u);
            v[i] = p[0] * g + p[3];
            d(i, 0) = g;
            // Derivatives of exp(-u^2) with u = (x - centre) / width: for the centre g * 2u /
            // width, for the width g * 2u^2 / width, each times the area.
            d(i, 1) = p[0] * g * 2.0f * u / p[2];
            d(i, 2) = p[0] * g * 2.0f * u * u / p[2];
            d(i, 3) = 1.0f;
        }
    };
    Harness h(1);
    Vec p{4.0f, 0.0f, width, base};
    const Mask mask{true, true, false, false};
    MrqminState lm(4);
    const int iterations = iterate(x, y, sigma, p, mask, model, lm, h.reporter);
    EXPECT_LT(iterations, 30);
    // Since the count includes the final call, that call evaluates no model.
    EXPECT_EQ(calls, iterations + 1);  // start-up evaluates twice, every other step once
    EXPECT_NEAR(p[0], area, 1e-3f);
    EXPECT_NEAR(p[1], centre, 1e-4f);
    EXPECT_EQ(p[2], width);
    EXPECT_EQ(p[3], base);
    // With the held width and baseline at their true values, the leftover sine keeps the
    // chi-square per point below 1.
    EXPECT_LT(lm.chisq / float(x.size()), 1.0f);
    EXPECT_GT(lm.covariance(0, 0), 0.0f);
    EXPECT_GT(lm.covariance(1, 1), 0.0f);
    // The held parameters at 2 and 3 keep zero rows and columns in the covariance.
    for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t held : {2u, 3u}) {
            EXPECT_EQ(lm.covariance(held, k), 0.0f);
            EXPECT_EQ(lm.covariance(k, held), 0.0f);
        }
}

}  // namespace
}  // namespace kesh
