/*
 * Computes two checks on a fit residual: its lag-1 autocorrelation, and its rms over a
 * point-to-point noise estimate. The two-vector overload fills a ResidualDiagnostics. The sigma
 * overload first drops the points the fit ignored, then calls it. residualHasStructure only
 * compares a finished result against both thresholds.
 */
#include "fit/residual_diagnostics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kesh {

double lag1Autocorrelation(const std::vector<float>& r) {
    const std::size_t n = r.size();
    if (n < 3) return 0.0;
    double mean = 0.0;
    for (float v : r) mean += v;
    mean /= static_cast<double>(n);
    double lagged = 0.0, variance = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = r[i] - mean;
        variance += d * d;
        // The lag sum has n-1 products but the variance has n terms. For example, residual
        // {1,-1,1,-1} has mean 0, variance 4 and lag sum -3, which gives -0.75.
        if (i + 1 < n) lagged += d * (r[i + 1] - mean);
    }
    return variance > 0.0 ? lagged / variance : 0.0;
}

double pointToPointNoise(const std::vector<float>& y) {
    if (y.size() < 5) return 0.0;
    std::vector<double> d;
    d.reserve(y.size() - 4);
    // One difference for each point with two neighbours on each side, so size-4 values; five
    // points give exactly one.
    for (std::size_t i = 2; i + 2 < y.size(); ++i)
        d.push_back(std::fabs(2.0 * y[i] - double(y[i - 2]) - double(y[i + 2])));
    const auto middle = d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2);
    std::nth_element(d.begin(), middle, d.end());
    double median = *middle;
    // For an even count, nth_element leaves only values no larger than *middle before it, so their
    // maximum is the lower middle value. For {1,2,3,4} that is (3+2)/2 = 2.5.
    if (d.size() % 2 == 0) median = (median + *std::max_element(d.begin(), middle)) / 2.0;
    return 1.482602 / std::sqrt(6.0) * median;
}

ResidualDiagnostics residualDiagnostics(const std::vector<float>& measured,
                                        const std::vector<float>& residual) {
    ResidualDiagnostics d;
    d.points = static_cast<int>(residual.size());
    d.lag1Autocorrelation = lag1Autocorrelation(residual);
    double sum = 0.0;
    for (float v : residual) sum += double(v) * v;
    d.rmsResidual = residual.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(residual.size()));
    // Lines raise both estimates, never lower them (the median of |c + noise| grows with c): the smaller is
    // the closer, the residual's where the fit took the measured lines out, the measured one where the
    // residual keeps lines the model lacks.
    d.noise = std::min(pointToPointNoise(measured), pointToPointNoise(residual));
    // A zero noise with a nonzero rms gives an infinite ratio; when both are zero the ratio is 0.
    if (d.noise > 0.0)
        d.noiseRatio = d.rmsResidual / d.noise;
    else
        d.noiseRatio = d.rmsResidual > 0.0 ? std::numeric_limits<double>::infinity() : 0.0;
    return d;
}

ResidualDiagnostics residualDiagnostics(const std::vector<float>& measured,
                                        const std::vector<float>& residual, const std::vector<float>& sigma) {
    std::vector<float> m, r;
    m.reserve(measured.size());
    r.reserve(residual.size());
    for (std::size_t i = 0; i < measured.size() && i < residual.size(); ++i) {
        // Stops at the shorter of measured and residual. Points past the end of sigma are kept,
        // and a NaN sigma fails the test, so that point is dropped.
        if (i < sigma.size() && !(sigma[i] < kIgnoredSigma)) continue;
        m.push_back(measured[i]);
        r.push_back(residual[i]);
    }
    return residualDiagnostics(m, r);
}

bool residualHasStructure(const ResidualDiagnostics& d) {
    // Both conditions must hold; a high ratio with low autocorrelation is not structure.
    return d.lag1Autocorrelation >= kStructureAutocorrelation && d.noiseRatio >= kStructureNoiseRatio;
}

}  // namespace kesh
