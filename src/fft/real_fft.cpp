#include "fft/real_fft.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <mutex>
#include <string>

#include "fft/fftw_plans.h"
#include "support/report.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {
// The one lock around FFTW's planner (see fftw_plans.h). FFTW's planner state is process-wide, so its lock
// is too: the one piece of mutable static state in the program (tools/static_data_allowed.txt).
std::mutex fftwPlannerLock;
}  // namespace

FftSaveArray::Plans::Plans(int length, unsigned flags) : n(length) {
    std::lock_guard<std::mutex> lock(fftwPlannerLock);
    real = fftwf_alloc_real(static_cast<std::size_t>(n));
    spectrum = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    forward = fftwf_plan_dft_r2c_1d(n, real, spectrum, flags);
    backward = fftwf_plan_dft_c2r_1d(n, spectrum, real, flags);
}

FftSaveArray::Plans::~Plans() {
    std::lock_guard<std::mutex> lock(fftwPlannerLock);
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(backward);
    fftwf_free(real);
    fftwf_free(spectrum);
}

FftSaveArray::FftSaveArray() = default;
FftSaveArray::FftSaveArray(int lensav) : size_(std::max(lensav, 0)) {}
FftSaveArray::~FftSaveArray() = default;
FftSaveArray::FftSaveArray(FftSaveArray&&) noexcept = default;
FftSaveArray& FftSaveArray::operator=(FftSaveArray&&) noexcept = default;

int FftSaveArray::length() const { return plans_ ? plans_->n : 0; }

int fftSaveLength(int n) {
    if (n < 1) return n + 4;
    // Single precision, as FFTPACK computes INT(LOG(REAL(N))).
    return n + static_cast<int>(std::log(static_cast<float>(n))) + 4;
}

void reportFftArgumentError(Reporter& reporter, std::string_view routine, int info) {
    std::string name(trimRight(routine));
    std::string text;
    if (info >= 1) {
        text = " ** On entry to " + name + " parameter number " + formatInteger(info, 3) +
               " had an illegal value";
    } else if (info == -1) {
        text = " ** On entry to " + name + " parameters LOT, JUMP, N and INC are inconsistent";
    } else if (info == -2) {
        text = " ** On entry to " + name + " parameter L is greater than LDIM";
    } else if (info == -3) {
        text = " ** On entry to " + name + " parameter M is greater than MDIM";
    } else if (info == -5) {
        text = " ** Within " + name + " input error returned by lower level routine";
    } else if (info == -6) {
        text = " ** On entry to " + name + " parameter LDIM is less than 2*(L/2+1)";
    } else {
        return;
    }
    reporter.line(text);
}

void rfft1i(int n, FftSaveArray& wsave, int lensav, int& ier, Reporter& reporter) {
    ier = 0;
    lensav = std::min(lensav, wsave.size());
    if (lensav < fftSaveLength(n)) {
        ier = 2;
        reportFftArgumentError(reporter, "RFFT1I ", 3);
        return;
    }
    if (n < 1) return;
    if (!wsave.plans_ || wsave.plans_->n != n) wsave.plans_ = std::make_unique<FftSaveArray::Plans>(n);
}

namespace {

// The argument checks shared by rfft1f and rfft1b, in their order. Lengths beyond the actual arrays
// count as too short, so a wrong length argument cannot lead the transform outside the caller's storage.
int checkArguments(std::string_view routine, int n, int inc, std::size_t rSize, int lenr, int saveSize,
                   int lensav, std::size_t workSize, int lenwrk, Reporter& reporter) {
    assert(inc >= 1);
    const long long needR = static_cast<long long>(inc) * (n - 1) + 1;
    if (static_cast<long long>(lenr) < needR || static_cast<long long>(rSize) < needR) {
        reportFftArgumentError(reporter, routine, 6);
        return 1;
    }
    if (std::min(lensav, saveSize) < fftSaveLength(n)) {
        reportFftArgumentError(reporter, routine, 8);
        return 2;
    }
    if (lenwrk < n || static_cast<long long>(workSize) < n) {
        reportFftArgumentError(reporter, routine, 10);
        return 3;
    }
    return 0;
}

// The plans for n from the save array; a save array not filled for n gets a plan of its own for this call
// (correct, only slower; rfft1i is the way to avoid it).
struct PlanUse {
    const FftSaveArray::Plans* plans;
    std::unique_ptr<FftSaveArray::Plans> temporary;
};

PlanUse plansFor(const FftSaveArray& wsave, int n) {
    PlanUse use{wsave.plans(), nullptr};
    if (!use.plans || use.plans->n != n) {
        use.temporary = std::make_unique<FftSaveArray::Plans>(n);
        use.plans = use.temporary.get();
    }
    return use;
}

// out(k) = scale * conj(in(k)) for the complex elements k = 1 .. pairs (floats 2k and 2k+1); in may be out.
// When copy is given, the same floats also go to copy[2k-1], copy[2k] (the half-complex order).
void scaleConjugated(const float* in, float* out, int pairs, float scale, float* copy = nullptr) {
    const float minus = -scale;
    const int end = 2 * pairs + 2;
    int i = 2;
    // Four floats at a time, all loads before the stores, so the block vectorises even in place.
    if (copy != nullptr) {
        for (; i + 4 <= end; i += 4) {
            const float a = in[i] * scale, b = in[i + 1] * minus, c = in[i + 2] * scale,
                        d = in[i + 3] * minus;
            out[i] = a;
            out[i + 1] = b;
            out[i + 2] = c;
            out[i + 3] = d;
            copy[i - 1] = a;
            copy[i] = b;
            copy[i + 1] = c;
            copy[i + 2] = d;
        }
    } else {
        for (; i + 4 <= end; i += 4) {
            const float a = in[i] * scale, b = in[i + 1] * minus, c = in[i + 2] * scale,
                        d = in[i + 3] * minus;
            out[i] = a;
            out[i + 1] = b;
            out[i + 2] = c;
            out[i + 3] = d;
        }
    }
    for (; i < end; i += 2) {
        out[i] = in[i] * scale;
        out[i + 1] = in[i + 1] * minus;
        if (copy != nullptr) {
            copy[i - 1] = out[i];
            copy[i] = out[i + 1];
        }
    }
}

bool sameAlignment(const void* a, const void* b) {
    return fftwf_alignment_of(const_cast<float*>(static_cast<const float*>(a))) ==
           fftwf_alignment_of(const_cast<float*>(static_cast<const float*>(b)));
}

// Raw forward transform of x (n contiguous floats) into out (n/2+1 complex, unnormalised, FFTW signs).
void executeForward(const FftSaveArray::Plans& p, const float* x, fftwf_complex* out) {
    float* in = p.real;
    if (sameAlignment(x, p.real)) {
        in = const_cast<float*>(x);  // r2c plans keep their input
    } else {
        std::copy(x, x + p.n, p.real);
    }
    fftwf_execute_dft_r2c(p.forward, in, out);
}

}  // namespace

void rfft1f(int n, int inc, std::vector<float>& r, int lenr, const FftSaveArray& wsave, int lensav,
            std::vector<float>& work, int lenwrk, int& ier, Reporter& reporter) {
    ier = checkArguments("RFFT1F ", n, inc, r.size(), lenr, wsave.size(), lensav, work.size(), lenwrk,
                         reporter);
    if (ier != 0 || n <= 1) return;
    PlanUse use = plansFor(wsave, n);
    const FftSaveArray::Plans& p = *use.plans;

    if (inc == 1) {
        executeForward(p, r.data(), p.spectrum);
    } else {
        for (int j = 0; j < n; ++j) p.real[j] = r[static_cast<std::size_t>(j) * inc];
        fftwf_execute(p.forward);
    }
    // FFTW gives X(k) = sum x exp(-i theta): R(2k) = 2/n Re X(k), R(2k+1) = -2/n Im X(k).
    const float scale = 1.0f / static_cast<float>(n);
    const float scale2 = 2.0f / static_cast<float>(n);
    const fftwf_complex* X = p.spectrum;
    const std::size_t step = static_cast<std::size_t>(inc);
    r[0] = X[0][0] * scale;
    const int pairs = (n - 1) / 2;
    for (int k = 1; k <= pairs; ++k) {
        r[(2 * k - 1) * step] = X[k][0] * scale2;
        r[(2 * k) * step] = -X[k][1] * scale2;
    }
    if (n % 2 == 0) r[(n - 1) * step] = X[n / 2][0] * scale;
}

void rfft1b(int n, int inc, std::vector<float>& r, int lenr, const FftSaveArray& wsave, int lensav,
            std::vector<float>& work, int lenwrk, int& ier, Reporter& reporter) {
    ier = checkArguments("RFFT1B ", n, inc, r.size(), lenr, wsave.size(), lensav, work.size(), lenwrk,
                         reporter);
    if (ier != 0 || n <= 1) return;
    PlanUse use = plansFor(wsave, n);
    const FftSaveArray::Plans& p = *use.plans;

    // FFTW's c2r gives x(j) = Y(0) + 2 sum Re(Y(k) exp(i theta)) + Y(n/2) (-1)^j,
    // so Y(k) = (R(2k) - i R(2k+1)) / 2.
    fftwf_complex* Y = p.spectrum;
    const std::size_t step = static_cast<std::size_t>(inc);
    Y[0][0] = r[0];
    Y[0][1] = 0.0f;
    const int pairs = (n - 1) / 2;
    for (int k = 1; k <= pairs; ++k) {
        Y[k][0] = 0.5f * r[(2 * k - 1) * step];
        Y[k][1] = -0.5f * r[(2 * k) * step];
    }
    if (n % 2 == 0) {
        Y[n / 2][0] = r[(n - 1) * step];
        Y[n / 2][1] = 0.0f;
    }
    if (inc == 1 && sameAlignment(r.data(), p.real)) {
        fftwf_execute_dft_c2r(p.backward, Y, r.data());
    } else {
        fftwf_execute(p.backward);
        for (int j = 0; j < n; ++j) r[static_cast<std::size_t>(j) * inc] = p.real[j];
    }
}

// ---- the run's two prepared lengths -------------------------------------------------------------------

void FftSaveArrays::release() {
    longLength = 0;
    shortLength = 0;
    longSave = FftSaveArray();
    shortSave = FftSaveArray();
}

void prepareFft(FftSaveArrays& fft, int longLength, int shortLength, Reporter& reporter) {
    int ier = 0;
    fft.longLength = longLength;
    fft.longSave = FftSaveArray(fftSaveLength(longLength));
    rfft1i(longLength, fft.longSave, fft.longSave.size(), ier, reporter);
    fft.shortLength = shortLength;
    fft.shortSave = FftSaveArray(fftSaveLength(shortLength));
    rfft1i(shortLength, fft.shortSave, fft.shortSave.size(), ier, reporter);
}

namespace {

const FftSaveArray* pickSave(FftSaveArrays& fft, int n, Reporter& reporter) {
    if (n > 0 && n == fft.longLength) return &fft.longSave;
    if (n > 0 && n == fft.shortLength) return &fft.shortSave;
    reporter.line(
        (FreeLine() << "Incorrrect number of points in FFT" << n << fft.longLength << fft.shortLength).str());
    return nullptr;
}

// The argument checks rfft1f/rfft1b would make for a call with inc 1, lenr n and lenwrk n.
void checkPrepared(std::string_view routine, std::string_view caller, int n, std::size_t xSize,
                   const FftSaveArray& save, Reporter& reporter) {
    const std::size_t work = static_cast<std::size_t>(std::max(n, 0));
    const int ier = checkArguments(routine, n, 1, xSize, n, save.size(), save.size(), work, n, reporter);
    if (ier != 0) {
        reporter.stopWithLine((FreeLine() << "Error in " << std::string(caller) << ", IER = " << ier).str(),
                              code::TransformArguments);
    }
}

}  // namespace

void forwardRealFft(std::vector<float>& x, std::vector<std::complex<float>>& z, int n, FftSaveArrays& fft,
                    Reporter& reporter) {
    static_assert(sizeof(std::complex<float>) == sizeof(fftwf_complex), "complex layout");
    const std::size_t half = static_cast<std::size_t>(std::max(n, 0) / 2 + 1);
    if (z.size() < half) z.resize(half);
    assert(x.size() >= static_cast<std::size_t>(std::max(n, 0)));
    if (n < 1) return;
    const FftSaveArray* save = pickSave(fft, n, reporter);

    if (save == nullptr) {
        // No transform; Z still receives x repacked as it stands.
        if (x.size() < static_cast<std::size_t>(n)) return;
        z[0] = {x[0], 0.0f};
        for (int k = 1; k <= (n - 1) / 2; ++k) z[k] = {x[2 * k - 1], x[2 * k]};
        if (n % 2 == 0 && n > 1) z[n / 2] = {x[n - 1], 0.0f};
        return;
    }
    checkPrepared("RFFT1F ", "rfft1f", n, x.size(), *save, reporter);
    if (n == 1) {
        z[0] = {x[0], 0.0f};
        return;
    }
    PlanUse use = plansFor(*save, n);
    const FftSaveArray::Plans& p = *use.plans;

    // Transform straight into z when it is aligned like the plan's buffer, then scale and conjugate in one
    // pass that also leaves R in x.
    auto* zRaw = reinterpret_cast<fftwf_complex*>(z.data());
    fftwf_complex* X = sameAlignment(zRaw, p.spectrum) ? zRaw : p.spectrum;
    executeForward(p, x.data(), X);
    const float scale = 1.0f / static_cast<float>(n);
    const float scale2 = 2.0f / static_cast<float>(n);
    float* zf = reinterpret_cast<float*>(z.data());
    const float* Xf = reinterpret_cast<const float*>(X);
    const int pairs = (n - 1) / 2;
    zf[0] = Xf[0] * scale;
    zf[1] = 0.0f;
    // R is Z's float sequence without the two zero imaginary parts: (R(1), R(2) ... R(n-1), R(n)).
    float* xf = x.data();
    scaleConjugated(Xf, zf, pairs, scale2, xf);
    xf[0] = zf[0];
    if (n % 2 == 0) {
        zf[n] = Xf[n] * scale;
        zf[n + 1] = 0.0f;
        xf[n - 1] = zf[n];
    }
}

void inverseRealFft(std::vector<float>& x, const std::vector<std::complex<float>>& z, int n,
                    FftSaveArrays& fft, Reporter& reporter) {
    if (n < 1) return;
    if (x.size() < static_cast<std::size_t>(n)) x.resize(static_cast<std::size_t>(n));
    assert(z.size() >= static_cast<std::size_t>(n / 2 + 1));
    const FftSaveArray* save = pickSave(fft, n, reporter);

    if (save == nullptr) {
        // No transform; x still receives Z packed in half-complex order.
        if (z.size() < static_cast<std::size_t>(n / 2 + 1)) return;
        x[0] = z[0].real();
        for (int k = 1; k <= (n - 1) / 2; ++k) {
            x[2 * k - 1] = z[k].real();
            x[2 * k] = z[k].imag();
        }
        if (n % 2 == 0 && n > 1) x[n - 1] = z[n / 2].real();
        return;
    }
    checkPrepared("RFFT1B ", "rfft1b", n, x.size(), *save, reporter);
    if (n == 1) {
        x[0] = z[0].real();
        return;
    }
    PlanUse use = plansFor(*save, n);
    const FftSaveArray::Plans& p = *use.plans;

    // Pack straight into the c2r input (halved and conjugated, see rfft1b), then transform into x.
    const float* zf = reinterpret_cast<const float*>(z.data());
    float* Y = reinterpret_cast<float*>(p.spectrum);
    Y[0] = zf[0];
    Y[1] = 0.0f;
    scaleConjugated(zf, Y, (n - 1) / 2, 0.5f);
    if (n % 2 == 0) {
        Y[n] = zf[n];
        Y[n + 1] = 0.0f;
    }
    if (sameAlignment(x.data(), p.real)) {
        fftwf_execute_dft_c2r(p.backward, p.spectrum, x.data());
    } else {
        fftwf_execute(p.backward);
        std::copy(p.real, p.real + n, x.data());
    }
}

}  // namespace kesh
