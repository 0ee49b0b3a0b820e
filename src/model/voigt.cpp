#include "model/voigt.h"

#include <cmath>

namespace kesh {

namespace {

// Drayson's region I works from Dawson's function F(x) on a mesh of 25 points 0.201 apart; at each mesh
// point the Taylor coefficients of orders 0 to 4 give F anywhere within half a mesh step.
constexpr int kMeshPoints = 25;
constexpr double kMeshStep = 0.201;

struct DraysonTables {
    double h[kMeshPoints];
    double d[5][kMeshPoints];  // F^(n)(h) / n!
};

// Drayson's Chebyshev-type coefficients of Dawson's function on [0, 5], summed with a three-term
// recurrence in c0 = 4 h^2 / 25 - 2 (his published table).
constexpr double kDawsonSeries[21] = {
    0.7093602E-7,  -0.2518434E-6, 0.8566874E-6,  -0.2787638E-5, 0.8660740E-5,  -0.2565551E-4, 0.7228775E-4,
    -0.1933631E-3, 0.4899520E-3,  -0.1173267E-2, 0.2648762E-2,  -0.5623190E-2, 0.1119601E-1,  -0.2084976E-1,
    0.3621573E-1,  -0.5851412E-1, 0.8770816E-1,  -0.121664,     0.15584,       -0.184,        0.2};

// Drayson's term counts of the continued fraction: one factor by x (index 2x + 1.85), one by y (index
// 2y, or 11y below y = 1.45).
constexpr double kTermsByX[15] = {10, 9, 8, 8, 7, 6, 5, 4, 3, 3, 3, 3, 3, 3, 3};
constexpr double kTermsByY[15] = {0.6, 0.6, 0.6, 0.5, 0.4, 0.4, 0.3, 0.3, 0.3, 0.3, 1.0, 0.9, 0.8, 0.7, 0.7};

// Computed by the compiler: the tables are constants of the program, not state built at first use.
constexpr DraysonTables buildTables() {
    DraysonTables t{};
    for (int i = 0; i < kMeshPoints; ++i) {
        double h = kMeshStep * (i + 0.5);
        double c0 = 4.0 * h * h / 25.0 - 2.0;
        double b[23] = {};
        b[2] = kDawsonSeries[0];
        for (int j = 2; j <= 21; ++j) b[j + 1] = c0 * b[j] - b[j - 1] + kDawsonSeries[j - 1];
        t.h[i] = h;
        t.d[0][i] = h * (b[22] - b[21]) / 5.0;
        t.d[1][i] = 1.0 - 2.0 * h * t.d[0][i];
        // F'' = -2F - 2xF' and so on: a_n = (x a_(n-1) + a_(n-2)) / r_n with r_n = -n/2.
        for (int n = 2; n <= 4; ++n) t.d[n][i] = (h * t.d[n - 1][i] + t.d[n - 2][i]) / (-0.5 * n);
    }
    return t;
}

constexpr DraysonTables kTables = buildTables();

// Gauss-Hermite quadrature of the Lorentz profile against exp(-t^2), in single precision as Drayson
// has it; the weights include 1/pi. Each symmetric pair w/(y^2 + (x-t)^2) + w/(y^2 + (x+t)^2) is taken
// over one division.
constexpr float kT4a = 0.5246476f, kT4b = 1.65068f, kW4a = 0.2562121f, kW4b = 0.02588268f;
constexpr float kT2 = 0.7071068f, kW2 = 0.2820948f;

inline float pairTerm(float x, float y2, float t, float w) {
    float a = x - t, b = x + t;
    float da = y2 + a * a, db = y2 + b * b;
    return w * (da + db) / (da * db);
}

inline float quadrature4(float x, float y) {
    float y2 = y * y;
    return y * (pairTerm(x, y2, kT4a, kW4a) + pairTerm(x, y2, kT4b, kW4b));
}

inline float quadrature2(float x, float y) { return y * pairTerm(x, y * y, kT2, kW2); }

inline bool fourPoint(float x, float y) { return y < 11.0f - 0.6875f * x; }

inline float farRegion(float x, float y) { return fourPoint(x, y) ? quadrature4(x, y) : quadrature2(x, y); }

// Region I: K = Re w(x + iy) = exp(y^2 - x^2) cos(2xy) - (2/sqrt(pi)) Im F(x + iy), with F(x + iy) from
// its Taylor series about y = 0; the derivatives of F follow from F' = 1 - 2xF.
double taylorRegion(double x, double y) {
    const DraysonTables& t = kTables;
    int j = static_cast<int>(x / kMeshStep);
    double v = x - t.h[j];
    double f = t.d[0][j] + v * (t.d[1][j] + v * (t.d[2][j] + v * (t.d[3][j] + v * t.d[4][j])));
    // Drayson's term count N; the derivatives are taken in pairs up to order N + 1.
    int highestOrder = static_cast<int>(5.0 + (12.5 - x) * 0.8 * y) + 1;
    double aPrev = f;              // F^(n-2) / (n-2)!
    double a = 1.0 - 2.0 * x * f;  // F^(n-1) / (n-1)!
    double yPower = y;             // y^n
    double sum = a * y;            // odd orders with alternating signs: y F' - y^3 F'''/3! + ...
    double sign = 1.0;
    for (int n = 2; n <= highestOrder; ++n) {
        double next = -(2.0 / n) * (x * a + aPrev);
        aPrev = a;
        a = next;
        yPower *= y;
        if (n % 2 == 1) {
            sign = -sign;
            sum += sign * a * yPower;
        }
    }
    return std::exp(y * y - x * x) * std::cos(2.0 * x * y) - 1.128379 * sum;
}

// Region III: Laplace's continued fraction for w(z), evaluated from its deepest level outwards.
double continuedFraction(double x, double y) {
    int iy = static_cast<int>(y >= 1.45 ? 2.0 * y : 11.0 * y);
    int ix = static_cast<int>(2.0 * x + 1.85);
    int max = static_cast<int>(kTermsByX[ix - 1] * kTermsByY[iy - 1] + 0.46);
    int first = 21 - 2 * max < 16 ? 21 - 2 * max : 16;
    double u = y, v = x;
    for (int j = first; j <= 19; ++j) {
        double c = 0.5 * (20 - j) / (u * u + v * v);  // half-integers 9.5 down to 0.5
        u = y + c * u;
        v = x - c * v;
    }
    return u / (u * u + v * v) / 1.772454;
}

}  // namespace

float voigt(float x, float y) {
    if (x >= 5.0f) return farRegion(x, y);
    if (y <= 1.0f) return x + y >= 5.0f ? quadrature4(x, y) : static_cast<float>(taylorRegion(x, y));
    if (x > 1.85f * (3.6f - y)) return farRegion(x, y);
    return static_cast<float>(continuedFraction(x, y));
}

KESH_VECTOR_CLONES
void voigtRun(float* values, int first, int count, double step, float y) {
    int i = 0;
    for (; i < count; ++i) {
        float x = static_cast<float>((first + i) * step);
        if (x >= 5.0f) break;
        values[i] = voigt(x, y);
    }
    int fourEnd = i;
    while (fourEnd < count && fourPoint(static_cast<float>((first + fourEnd) * step), y)) ++fourEnd;
    for (; i < fourEnd; ++i) values[i] = quadrature4(static_cast<float>((first + i) * step), y);
    for (; i < count; ++i) values[i] = quadrature2(static_cast<float>((first + i) * step), y);
}

}  // namespace kesh
