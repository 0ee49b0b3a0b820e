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
//
// FFTW's planner keeps process-wide state and is not thread-safe; executing a plan is. Making and
// destroying Plans (the only places this program calls the planner, fftwf_alloc and fftwf_free) take one
// process-wide lock, so runs in several threads may each make their own plans; the transforms run
// without it.
struct FftSaveArray::Plans {
    explicit Plans(int length, unsigned flags = kFftPlanFlags);
    ~Plans();
    Plans(const Plans&) = delete;
    Plans& operator=(const Plans&) = delete;

    int n;
    float* real = nullptr;
    fftwf_complex* spectrum = nullptr;
    fftwf_plan forward = nullptr;
    fftwf_plan backward = nullptr;
};

}  // namespace kesh
