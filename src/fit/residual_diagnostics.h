#pragma once
// Two numbers that tell whether a fit's residual is noise or a misfit:
//
//   lag-1 autocorrelation   sum (r_i - m)(r_i+1 - m) / sum (r_i - m)^2 of the residual r with mean m:
//                           near 0 for white noise (standard deviation 1/sqrt(n)), near 1 when the
//                           residual follows lines the model lacks or misplaces
//   rms / noise             the rms residual over the noise the measured spectrum's own point-to-point
//                           scatter implies: near 1 for a fit down to the noise, well above it for a misfit
//
// The noise comes from second differences two points apart, 2 y_i - y_i-2 - y_i+2, whose median absolute
// value times 1.482602 / sqrt(6) is the standard deviation of white noise (the DER_SNR estimator of
// F. Stoehr et al., ASP Conference Series 394, 505, 2008). Taking every other point keeps the estimate
// right for spectra zero-filled by two. A line adds its curvature to the differences near it; the median
// ignores those points while they are few, but Lorentzian wings stay curved beyond the noise for many
// points, so in a window crowded with lines the measured spectrum alone overestimates its noise. Such a
// deterministic part only ever raises the estimate; the residual, where the fit took the measured lines
// out, is estimated the same way, and the smaller of the two is taken as the noise. Noise correlated over
// more than two points (heavy zero-filling, strong apodisation) makes the estimate low and the ratio high,
// and raises the autocorrelation too: read both numbers against the spectrum's point spacing.
#include <vector>

namespace kesh {

struct ResidualDiagnostics {
    int points = 0;                    // points used
    double lag1Autocorrelation = 0.0;  // 0 when there are fewer than three points or the residual is flat
    double rmsResidual = 0.0;
    double noise = 0.0;       // point-to-point estimate (see above)
    double noiseRatio = 0.0;  // rmsResidual / noise; infinite for a noise-free spectrum with a residual
};

// The residual "has structure" when its lag-1 autocorrelation is at least kStructureAutocorrelation and
// its rms at least kStructureNoiseRatio times the noise. For white noise on 100 points an autocorrelation of
// 0.5 lies five standard deviations out; an rms 1.5 times the noise means a systematic part at least as
// large as the noise itself (sqrt(1.5^2 - 1) = 1.1).
inline constexpr double kStructureAutocorrelation = 0.5;
inline constexpr double kStructureNoiseRatio = 1.5;
inline constexpr const char* kResidualStructureWarning = "Warning: residual has structure";

double lag1Autocorrelation(const std::vector<float>& residual);
// The standard deviation of white noise in a spectrum, from its point-to-point scatter (DER_SNR, above);
// 0 for fewer than five points.
double pointToPointNoise(const std::vector<float>& spectrum);

// Both numbers over the fit window: measured and residual hold the same points; the noise is the smaller
// of pointToPointNoise of the measured spectrum and of the residual. With sigma (the fit's standard
// deviation per point) the points the fit ignored are left out: sigma of kIgnoredSigma and above (the
// weighting window of weighting mode 1, weights at or below 0.001 in mode 2).
inline constexpr float kIgnoredSigma = 1e5f;
ResidualDiagnostics residualDiagnostics(const std::vector<float>& measured,
                                        const std::vector<float>& residual);
ResidualDiagnostics residualDiagnostics(const std::vector<float>& measured,
                                        const std::vector<float>& residual, const std::vector<float>& sigma);
bool residualHasStructure(const ResidualDiagnostics& d);

}  // namespace kesh
