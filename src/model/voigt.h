#pragma once
// The Voigt function by Drayson's rapid algorithm: S. R. Drayson, "Rapid computation of the Voigt
// profile", J. Quant. Spectrosc. Radiat. Transfer 16, 611-614 (1976).
// Hot loops get an AVX2 copy beside the baseline one, chosen at load time (no FMA, so both copies give
// the same numbers). Not under ThreadSanitizer, whose runtime is not ready yet when the load-time choice
// runs.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define KESH_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KESH_VECTOR_CLONES
#endif

namespace kesh {

// K(x, y) = (y / pi) * integral of exp(-t^2) / (y^2 + (x - t)^2) dt, whose integral over x is sqrt(pi).
// x >= 0 is the distance from the line centre in Doppler widths, y >= 0 the ratio of the Lorentz to the
// Doppler width. Drayson's region boundaries give a relative error of about 1e-4 or better.
float voigt(float x, float y);

// values[i] = voigt(x_k, y) with x_k = (float)(k * step), k = first + i, for count points: the numbers
// voigt() gives point by point, with the far wings (x >= 5, the bulk of a long profile) in loops the
// compiler can vectorise.
void voigtRun(float* values, int first, int count, double step, float y);

}  // namespace kesh
