#pragma once
// The FFTW side of an FftSaveArray: private to the transform code (and the benchmark that times the same
// plans executed directly).
#include <fftw3.h>

#include "fft/real_fft.h"

namespace kesh {

// FFTW_ESTIMATE: a plan takes milliseconds to make and is the same in every run, so a run rounds the same
// way every time. FFTW_MEASURE times candidate algorithms and may pick differently from run to run; its
// plans ran r2c+c2r 1.2 to 1.9 times faster here, but making them took 0.5 s at 2^12, 1.7 s at 2^16 and
// 37 s at 2^20 (for every new length, i.e. every run).
inline constexpr unsigned kFftPlanFlags = FFTW_ESTIMATE;

// The plans of one length: r2c from `real` to `spectrum` and c2r back, on FFTW-aligned buffers. The
// transforms run on the caller's arrays directly when their alignment matches the buffers', otherwise
// through the buffers.
struct FftSaveArray::Plans {
    explicit Plans(int length, unsigned flags = kFftPlanFlags) : n(length) {
        real = fftwf_alloc_real(static_cast<std::size_t>(n));
        spectrum = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
        forward = fftwf_plan_dft_r2c_1d(n, real, spectrum, flags);
        backward = fftwf_plan_dft_c2r_1d(n, spectrum, real, flags);
    }
    ~Plans() {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(backward);
        fftwf_free(real);
        fftwf_free(spectrum);
    }
    Plans(const Plans&) = delete;
    Plans& operator=(const Plans&) = delete;

    int n;
    float* real = nullptr;
    fftwf_complex* spectrum = nullptr;
    fftwf_plan forward = nullptr;
    fftwf_plan backward = nullptr;
};

}  // namespace kesh
