#pragma once
// Instrument line shape: the modulation function in the optical-path-difference domain, the field of view
// by direct convolution, the phase error, the baseline polynomial and channel spectra, and the resolution
// change of a measured spectrum.
//
// The monochromatic fine-grid transmission is turned into what the spectrometer records by multiplying its
// Fourier coefficients (N/2 + 1 harmonics, harmonic j belonging to optical path difference j / Span) with
// the modulation built here and transforming back on the coarse grid (convolveToCoarse). All kernels work
// on caller-owned arrays; only the resolution warning and the transform failures reach the console.
#include <complex>
#include <string>
#include <vector>

#include "fft/real_fft.h"

namespace kesh {

class Reporter;
struct GridState;  // model/grid.h

// Single-precision pi as the program has always used it (2 pi = 6.283185).
inline constexpr float kIlsPi = 3.1415925f;
inline constexpr float kIlsTwoPi = 6.283185f;
// Soft limit of the extra Lorentzian width PBadj, cm-1.
inline constexpr float kPBadjLimit = 0.05f;

// Apodisation codes 0 to 14 (the parameter file's numbering).
namespace apodisation {
inline constexpr int None = 0;
inline constexpr int Boxcar = 1;
inline constexpr int Triangle = 2;
inline constexpr int Hamming = 3;
inline constexpr int NortonBeer77Weak = 4;
inline constexpr int NortonBeer77Medium = 5;
inline constexpr int NortonBeer77Strong = 6;
inline constexpr int BlackmanHarris = 7;
inline constexpr int Cosine = 8;
inline constexpr int NortonBeer76Weak = 11;
inline constexpr int NortonBeer76Medium = 12;
inline constexpr int NortonBeer76Strong = 13;
inline constexpr int Last = 14;
}  // namespace apodisation

// The eight-character, right-justified name of an apodisation code ("    None" ... "NB76-str"); blank for
// the unused codes 9, 10, 14 and for codes outside 0..14.
std::string apodisationName(int code);

// Weight of the apodisation function at modulation element j of b (0 <= j < b); 1 for codes without a
// function. Norton-Beer weights are C0 + C1 u + C2 u^2 + C4 u^4 with u = 1 - (j/b)^2 (R. H. Norton and
// R. Beer, J. Opt. Soc. Am. 66, 259 (1976) and the corrected coefficients of J. Opt. Soc. Am. 67, 419
// (1977)); the three-term Blackman-Harris coefficients are those of F. J. Harris, Proc. IEEE 66, 51 (1978).
float apodisationWeight(int code, int j, int b);

// Number of modulation elements from zero path difference up to the maximum path difference for a
// resolution: trunc(span / resolution) + 1.
int modulationPoints(double gridSpan, double resolution);

// Instrument parameters that shape the line (the "shift" ... "PBadj" fit parameters). fov and malign are
// half angles in radians; the others in cm-1 except fap (a fraction).
struct InstrumentShape {
    float shift = 0.0f;
    int apodisation = apodisation::Boxcar;
    float fov = 0.0f;
    float fap = 0.0f;
    float malign = 0.0f;  // used by fov_convolve only
    float sym1 = 0.0f;
    float sym2 = 0.0f;
    float PBadj = 0.0f;
};

// The grid quantities the modulation needs.
struct ModulationGrid {
    int highPoints = 0;                // N, a power of two
    double gridSpan = 0.0;             // Span = N x fine spacing, cm-1
    double referenceWavenumber = 0.0;  // where the field-of-view factor is evaluated, cm-1
};

ModulationGrid modulationGrid(const GridState& grid);

struct ModulationInfo {
    int b = 0;              // elements 0 .. b-1 are inside the maximum path difference
    double pathStep = 0.0;  // optical path difference per element, 1 / Span, cm
};

// Builds the N/2 + 1 complex modulation values (the vector is resized). Element j carries, for 1 <= j < b,
// the product of the shift rotation, the apodisation weight, the field-of-view sinc, the linear modulation
// loss, the two asymmetry filters and the extra Lorentzian damping, each only when its parameter is non-zero;
// element 0 is 1 and elements b .. N/2 are 0. A resolution finer than two fine-grid spacings is raised to
// that (the caller's value changes) with a console warning.
ModulationInfo ils_modulation(std::vector<std::complex<float>>& modulation, const InstrumentShape& shape,
                              float& resolution, const ModulationGrid& grid, Reporter& reporter);

// The fine grid for the direct field-of-view convolution.
struct FineGrid {
    int highPoints = 0;        // N
    double gridStart = 0.0;    // nu0, cm-1
    double highSpacing = 0.0;  // delta, cm-1
};

FineGrid fineGrid(const GridState& grid);

// Field of view (half angle fov, radians) with an aperture misaligned by malign (radians), applied by direct
// convolution of the N fine-grid values: light at wavenumber nu' reaches the detector at nu = nu' cos(theta)
// for every off-axis angle theta inside the aperture. With fovshift false each kernel is re-centred so that
// the mean field-of-view shift is removed; with it true lines move toward lower wavenumbers by about
// (1 - cos fov) nu / 2. The few points at each end that the kernel cannot reach are filled by a linear ramp
// across the periodic ends of the grid.
void fov_convolve(float* spectrum, const FineGrid& grid, float fov, float malign, bool fovshift);

// Phase error of phase degrees on n transmission values: 1 - T is taken as the spectrum of a one-sided
// interferogram with a constant phase, the interferogram is symmetrised and transformed back (real
// transforms of length 2n). A transform error prints "Error in rfft1b, IER = " and the code, then stops.
// The form with PhaseErrorWork keeps the transform plans and scratch between calls (a model evaluates the
// phase error once per spectrum and derivative column); the short form makes its own for one call.
struct PhaseErrorWork {
    FftSaveArray save;        // plans for length 2n, made on first use and whenever n changes
    std::vector<float> r;     // 2n
    std::vector<float> work;  // 2n
};
void phase_error(float phase, int n, float* spectrum, PhaseErrorWork& work, Reporter& reporter);
void phase_error(float phase, int n, float* spectrum, Reporter& reporter);

// The convolution onto the coarse grid: the N fine values are transformed (forwardRealFft), their harmonics
// 0 .. N_low/2 multiplied by the modulation and transformed back on N_low points (inverseRealFft). Because
// the forward transform is normalised and the backward one is not, values keep their scale; coarse is
// resized to N_low. modulateToCoarse starts from coefficients the caller already holds (N/2 + 1 values
// from forwardRealFft), as the derivative passes do.
void convolveToCoarse(const float* fine, int highPoints, const std::vector<std::complex<float>>& modulation,
                      int lowPoints, std::vector<float>& coarse, FftSaveArrays& fft, Reporter& reporter);
void modulateToCoarse(const std::vector<std::complex<float>>& fineCoefficients,
                      const std::vector<std::complex<float>>& modulation, int lowPoints,
                      std::vector<float>& coarse, FftSaveArrays& fft, Reporter& reporter);

// The coarse grid for baselines and channel spectra.
struct CoarseGrid {
    int lowPoints = 0;        // N_low
    double gridStart = 0.0;   // nu0, cm-1
    double lowSpacing = 0.0;  // delta_low, cm-1
    int referenceIndex = 1;   // 1-based coarse index that centres the baseline polynomial
};

CoarseGrid coarseGrid(const GridState& grid);

// The "poly1".."poly5", channel-spectrum and zero-offset fit parameters.
struct BaselineChannels {
    std::vector<float> poly;  // at most 5 coefficients; none means no baseline factor
    float ch1per = 0.0f, ch1phas = 0.0f, ch1amp = 0.0f;
    float ch2per = 0.0f, ch2phas = 0.0f, ch2amp = 0.0f;
    float zoffset = 0.0f;
};

// Multiplies the N_low coarse model values by the baseline polynomial in x = (i - i_c)/(N_low - 1) and by
// the channel spectra (1 + 0.5 amp cos(2 pi (nu - phase)/period)), then applies the zero offset.
void baseline_channels(float* model, const CoarseGrid& grid, const BaselineChannels& p);

// One channel-spectrum term on the N_low coarse points: 0.5 amplitude cos (or sin when sine is true) of
// 2 pi (nu_i - phase) / period.
void channel_term(float* out, const CoarseGrid& grid, float phase, float period, float amplitude, bool sine);

// Brings n values of a measured spectrum (period gridSpan) from resolution oldResolution and apodisation
// oldApodisation to newResolution and newApodisation in the interferogram domain; beyond the new maximum
// path difference the last kept harmonic is tapered to zero by a half cosine. Stops with "STOP: cannot
// increase resolution of measured spectrum" when the new resolution is finer than the old one.
void change_resolution(float* spectrum, int n, double gridSpan, float oldResolution, float newResolution,
                       int oldApodisation, int newApodisation, FftSaveArrays& fft, Reporter& reporter);

}  // namespace kesh
