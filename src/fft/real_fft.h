#pragma once
// Real fast Fourier transforms.
//
// Two layers:
//  * rfft1i / rfft1f / rfft1b keep the argument lists, argument checks, messages, normalisation and
//    half-complex storage order of the FFTPACK 5 routines of the same names (P. N. Swarztrauber and
//    R. A. Valent, FFTPACK5, UCAR). Any length n >= 1 works, not only powers of two.
//  * prepareFft / forwardRealFft / inverseRealFft work with the two transform lengths of a run (the fine and
//    the coarse grid point counts) and exchange coefficients as complex arrays.
//
// The arithmetic is done by FFTW in single precision. The FFTPACK "save array" is an FftSaveArray: it holds
// the FFTW plans (and their aligned buffers) for one length, made once by rfft1i and reused by every
// transform of that length, so no planning happens inside a fit. Its nominal size in floats is kept only
// for the FFTPACK length check.
//
// Storage order and normalisation (x(1..n) real, theta(j,k) = 2 pi k (j-1) / n, n even):
//   R(1)    = (1/n) sum x(j)                          Z(1)     = (R(1), 0)
//   R(2k)   = (2/n) sum x(j) cos theta(j,k)           Z(k+1)   = (R(2k), R(2k+1)),  1 <= k < n/2
//   R(2k+1) = (2/n) sum x(j) sin theta(j,k)
//   R(n)    = (1/n) sum x(j) (-1)^(j-1)               Z(n/2+1) = (R(n), 0)
// For odd n the pairs run to k = (n-1)/2 and there is no alternating term. The backward transform is the
// exact inverse: x(j) = R(1) + sum_k [R(2k) cos theta + R(2k+1) sin theta] + R(n) (-1)^(j-1); it ignores
// the imaginary parts of Z(1) and Z(n/2+1).
#include <complex>
#include <memory>
#include <string_view>
#include <vector>

namespace kesh {

class Reporter;

// Floats an FFTPACK save array needs for n points: n + int(ln n) + 4.
int fftSaveLength(int n);

// The save array of one transform length: the FFTW plans for that length, filled by rfft1i.
// Move-only; the plans are released with the object.
class FftSaveArray {
  public:
    FftSaveArray();
    // A save array of lensav floats (the FFTPACK ALLOCATE(wsave(lensav))).
    explicit FftSaveArray(int lensav);
    ~FftSaveArray();
    FftSaveArray(FftSaveArray&&) noexcept;
    FftSaveArray& operator=(FftSaveArray&&) noexcept;
    FftSaveArray(const FftSaveArray&) = delete;
    FftSaveArray& operator=(const FftSaveArray&) = delete;

    // Nominal size in floats (the lensav it was allocated with).
    int size() const { return size_; }
    // The length rfft1i filled it for; 0 when not filled.
    int length() const;

    struct Plans;  // FFTW plans and buffers, private to the transform code
    Plans* plans() const { return plans_.get(); }

  private:
    friend void rfft1i(int, FftSaveArray&, int, int&, Reporter&);
    int size_ = 0;
    std::unique_ptr<Plans> plans_;
};

// ---- FFTPACK 5 routines --------------------------------------------------------------------------------

// Fills wsave for length n. ier: 0, or 2 (lensav too short; argument 3 reported).
void rfft1i(int n, FftSaveArray& wsave, int lensav, int& ier, Reporter& reporter);

// Forward transform of r(1), r(1+inc), ..., r(1+inc*(n-1)) in place, into the half-complex order above.
// ier: 0; 1 when lenr < inc*(n-1)+1 (argument 6); 2 when lensav < n + int(ln n) + 4 (argument 8);
// 3 when lenwrk < n (argument 10). The checks run in that order; a failed check reports and returns
// without transforming. work is scratch of the FFTPACK interface (lenwrk floats).
void rfft1f(int n, int inc, std::vector<float>& r, int lenr, const FftSaveArray& wsave, int lensav,
            std::vector<float>& work, int lenwrk, int& ier, Reporter& reporter);

// Backward transform in place: half-complex order in, real sequence out. Same arguments and checks.
void rfft1b(int n, int inc, std::vector<float>& r, int lenr, const FftSaveArray& wsave, int lensav,
            std::vector<float>& work, int lenwrk, int& ier, Reporter& reporter);

// The FFTPACK error reporter XERFFT: one console line. routine is the 7-character name ("RFFT1F ");
// info >= 1 is the position of the offending argument; the negative values are the forms of the
// multiple-transform routines (-1 LOT/JUMP/N/INC, -2 L > LDIM, -3 M > MDIM, -5 lower level error,
// -6 LDIM < 2*(L/2+1)).
void reportFftArgumentError(Reporter& reporter, std::string_view routine, int info);

// ---- the run's two prepared lengths -------------------------------------------------------------------

// The save arrays of a run: one for the long length (fine grid points) and one for the short length
// (coarse grid points). Owned by the run; prepared by prepareFft, released by release() or destruction.
struct FftSaveArrays {
    int longLength = 0;
    int shortLength = 0;
    FftSaveArray longSave;
    FftSaveArray shortSave;

    void release();
};

// Allocates and fills the save arrays of both lengths (the status of rfft1i is not examined).
void prepareFft(FftSaveArrays& fft, int longLength, int shortLength, Reporter& reporter);

// Forward transform of x(1..n) into z(1..n/2+1). x is left holding the half-complex array R; z is
// resized to n/2+1 when shorter. n must be one of the prepared lengths; otherwise the console shows
// "Incorrrect number of points in FFT" with n and both prepared lengths, no transform is done and z
// receives x repacked as it stands. An error status of rfft1f prints "Error in rfft1f, IER = " and stops.
void forwardRealFft(std::vector<float>& x, std::vector<std::complex<float>>& z, int n, FftSaveArrays& fft,
                    Reporter& reporter);

// Backward transform of z(1..n/2+1) into x(1..n) (resized to n when shorter); the inverse of
// forwardRealFft. Same length rule and messages ("Error in rfft1b, IER = ").
void inverseRealFft(std::vector<float>& x, const std::vector<std::complex<float>>& z, int n,
                    FftSaveArrays& fft, Reporter& reporter);

}  // namespace kesh
