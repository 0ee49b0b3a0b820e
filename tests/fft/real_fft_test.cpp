/*
 * Checks the real FFT service against sums and round trips. One path is prepareFft filling
 * FftSaveArrays for a long and a short length, then forwardRealFft turning a real signal into
 * n/2+1 complex coefficients and inverseRealFft turning them back. The other is the FFTPACK-style
 * routines rfft1i, rfft1f and rfft1b, which work on caller-owned save and work arrays with a
 * stride. Each test gathers everything the Reporter prints in a Fixture's console. Tests that
 * expect no message end by checking that the console is empty. The other tests compare the exact
 * message lines.
 */
#include "fft/real_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/report.h"
#include "support/stop.h"

namespace kesh {
namespace {

using Complex = std::complex<float>;
constexpr double kPi = 3.14159265358979323846;

// Deterministic noise uniform in [-1, 1): the same seed always gives the same signal, so a failure
// can be repeated.
std::vector<float> randomSignal(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float& v : x) v = dist(gen);
    return x;
}

float maxAbsDifference(const std::vector<float>& a, const std::vector<float>& b, int n, int inc = 1) {
    // Compares only the elements at stride inc, so both vectors need at least (n - 1) * inc + 1
    // elements.
    float worst = 0.0f;
    for (int j = 0; j < n; ++j) worst = std::max(worst, std::abs(a[j * inc] - b[j * inc]));
    return worst;
}

// Half-complex coefficients by direct summation in double precision, for any n.
std::vector<double> directHalfComplex(const std::vector<float>& x, int n) {
    // The half-complex layout is r[0] = mean, then r[2k-1] and r[2k] = 2/n times the cosine and
    // sine sums for k = 1 .. (n-1)/2, and for even n r[n-1] = the alternating sum / n. For n = 4
    // that is r[0], r[1], r[2] for k = 1, and r[3] = (x0 - x1 + x2 - x3) / 4.
    std::vector<double> r(static_cast<std::size_t>(n), 0.0);
    for (int j = 0; j < n; ++j) r[0] += x[j];
    r[0] /= n;
    for (int k = 1; k <= (n - 1) / 2; ++k) {
        double c = 0.0, s = 0.0;
        for (int j = 0; j < n; ++j) {
            const double theta = 2.0 * kPi * k * j / n;
            c += x[j] * std::cos(theta);
            s += x[j] * std::sin(theta);
        }
        r[2 * k - 1] = 2.0 * c / n;
        r[2 * k] = 2.0 * s / n;
    }
    if (n % 2 == 0) {
        double a = 0.0;
        for (int j = 0; j < n; ++j) a += (j % 2 == 0 ? 1.0 : -1.0) * x[j];
        r[n - 1] = a / n;
    }
    return r;
}

// console is declared before reporter so the stream exists when the Reporter is built around it.
// fft holds the save arrays that prepareFft fills.
struct Fixture {
    std::ostringstream console;
    Reporter reporter{console};
    FftSaveArrays fft;
};

// ---- the coefficients of simple inputs -----------------------------------------------------------------

struct SignalCase {
    const char* name;
    // Sample j of a signal of n points.
    double (*value)(int j, int n);
    int harmonic;  // the only non-zero Z element (0-based)
    Complex expected;
};

// The scaling of the half-complex layout gives unit amplitudes. The constant's mean is 1 in Z[0];
// a unit cosine at harmonic 1 gives 2/n * n/2 = 1 in Z[1].real; the sine lands in Z[1].imag with a
// positive sign. The alternating signal, with harmonic -1, goes to the Nyquist element Z[n/2].
const SignalCase kSignals[] = {
    {"constant", [](int, int) { return 1.0; }, 0, {1.0f, 0.0f}},
    {"cosine", [](int j, int n) { return std::cos(2.0 * kPi * j / n); }, 1, {1.0f, 0.0f}},
    {"sine", [](int j, int n) { return std::sin(2.0 * kPi * j / n); }, 1, {0.0f, 1.0f}},
    {"alternating", [](int j, int) { return j % 2 == 0 ? 1.0 : -1.0; }, -1, {1.0f, 0.0f}},
};

TEST(RealFft, SimpleSignalsGiveTheirSingleCoefficient) {
    for (int n : {16, 4096}) {
        Fixture f;
        // Both the tested length and a shorter one are prepared; only n is used here.
        prepareFft(f.fft, n, n / 4, f.reporter);
        for (const SignalCase& c : kSignals) {
            SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n));
            std::vector<float> x(n);
            for (int j = 0; j < n; ++j) x[j] = static_cast<float>(c.value(j, n));
            std::vector<Complex> z;
            forwardRealFft(x, z, n, f.fft, f.reporter);
            // A transform of n real points yields n/2 + 1 complex coefficients, from 0 through the
            // Nyquist element.
            ASSERT_EQ(z.size(), static_cast<std::size_t>(n / 2 + 1));
            // A harmonic of -1 stands for the Nyquist element n/2.
            const int hit = c.harmonic < 0 ? n / 2 : c.harmonic;
            for (int k = 0; k <= n / 2; ++k) {
                const Complex want = k == hit ? c.expected : Complex{};
                EXPECT_NEAR(z[k].real(), want.real(), 1e-6) << "k=" << k;
                EXPECT_NEAR(z[k].imag(), want.imag(), 1e-6) << "k=" << k;
            }
            // x is left holding the same coefficients in half-complex order.
            EXPECT_EQ(x[0], z[0].real());
            // In the half-complex layout x[1] and x[2] are the real and imaginary parts of Z[1],
            // and the last element of x is the purely real Nyquist element.
            EXPECT_EQ(x[1], z[1].real());
            EXPECT_EQ(x[2], z[1].imag());
            EXPECT_EQ(x[n - 1], z[n / 2].real());
        }
        // Well-formed calls on prepared lengths print nothing.
        EXPECT_EQ(f.console.str(), "");
    }
}

TEST(RealFft, ForwardThenInverseReturnsTheInputForAllPreparedLengths) {
    Fixture f;
    // Powers of two from 16 to 2^20, each prepared as a long length n with a short length n/2, and
    // both lengths are transformed.
    for (int p = 4; p <= 20; ++p) {
        const int n = 1 << p;
        prepareFft(f.fft, n, n / 2, f.reporter);
        for (int len : {n, n / 2}) {
            SCOPED_TRACE("n=" + std::to_string(len));
            // The seed is the length, so each length has its own signal that repeats from run to
            // run.
            const std::vector<float> original = randomSignal(len, static_cast<unsigned>(len));
            std::vector<float> x = original;
            std::vector<Complex> z;
            forwardRealFft(x, z, len, f.fft, f.reporter);
            std::vector<float> back;
            inverseRealFft(back, z, len, f.fft, f.reporter);
            ASSERT_EQ(back.size(), static_cast<std::size_t>(len));
            // The tolerance allows for single-precision rounding through both transforms at up to
            // 2^20 points.
            EXPECT_LE(maxAbsDifference(back, original, len), 4e-6f);
        }
    }
    EXPECT_EQ(f.console.str(), "");
}

TEST(RealFft, InverseUsesOnlyTheFirstHalfOfALongerCoefficientArray) {
    // Resampling to the coarse grid: coefficients of the long transform, inverse at the short length.
    Fixture f;
    const int n = 256, m = 64;
    // Long length 256 and short length 64, a factor of four apart.
    prepareFft(f.fft, n, m, f.reporter);
    std::vector<float> x(n);
    for (int j = 0; j < n; ++j) x[j] = static_cast<float>(0.5 + std::cos(2.0 * kPi * 3 * j / n));
    std::vector<Complex> z;
    forwardRealFft(x, z, n, f.fft, f.reporter);
    std::vector<float> coarse;
    // Only Z[0 .. m/2] of the longer array is read. Harmonic 3 lies below m/2 = 32, so the coarse
    // result is every fourth sample of x: 0.5 + cos(2*pi*3*j/64).
    inverseRealFft(coarse, z, m, f.fft, f.reporter);
    ASSERT_EQ(coarse.size(), static_cast<std::size_t>(m));
    for (int j = 0; j < m; ++j) EXPECT_NEAR(coarse[j], 0.5 + std::cos(2.0 * kPi * 3 * j / m), 1e-5) << j;
}

// ---- the FFTPACK-style routines at any length ----------------------------------------------------------

TEST(RealFft, PublishedRoutinesMatchDirectSumsAndInvertAtAnyLength) {
    Fixture f;
    // The lengths take in 2, odd lengths, a prime (1009) and products of 2, 3 and 5 of various
    // sizes, so more than powers of two are covered.
    for (int n : {2, 3, 5, 12, 15, 100, 480, 1009, 1155, 1536}) {
        for (int inc : {1, 3}) {
            SCOPED_TRACE("n=" + std::to_string(n) + " inc=" + std::to_string(inc));
            // The last element of a strided array of n points: for n = 5 and inc = 3 this is 13,
            // with the points at 0, 3, 6, 9 and 12.
            const int lenr = inc * (n - 1) + 1;
            const std::vector<float> signal = randomSignal(n, static_cast<unsigned>(n + inc));
            // The value 99 fills the gaps between strided elements so that any write to them
            // shows.
            std::vector<float> r(lenr, 99.0f);
            for (int j = 0; j < n; ++j) r[j * inc] = signal[j];
            const std::vector<float> original = r;

            FftSaveArray wsave(fftSaveLength(n));
            std::vector<float> work(n);
            int ier = -1;
            // rfft1i fills wsave for length n. rfft1f and rfft1b need that table and report the
            // length they are given.
            rfft1i(n, wsave, wsave.size(), ier, f.reporter);
            ASSERT_EQ(ier, 0);
            rfft1f(n, inc, r, lenr, wsave, wsave.size(), work, n, ier, f.reporter);
            ASSERT_EQ(ier, 0);
            const std::vector<double> want = directHalfComplex(signal, n);
            // The tolerance is absolute against the double-precision sums. Inputs in [-1, 1) keep
            // the coefficients of order 1 or smaller.
            for (int i = 0; i < n; ++i) EXPECT_NEAR(r[i * inc], want[i], 2e-6) << "i=" << i;
            for (int i = 0; i < lenr; ++i) {
                if (i % inc != 0) {
                    EXPECT_EQ(r[i], 99.0f) << "gap element " << i << " touched";
                }
            }

            rfft1b(n, inc, r, lenr, wsave, wsave.size(), work, n, ier, f.reporter);
            ASSERT_EQ(ier, 0);
            // Compared over the whole lenr with stride 1, so both the data and the untouched gaps
            // must come back.
            EXPECT_LE(maxAbsDifference(r, original, lenr), 4e-6f);
        }
    }
    EXPECT_EQ(f.console.str(), "");
}

// At length 1 the coefficient is the mean of a single value, so the forward transform leaves the
// value as it is.
TEST(RealFft, LengthOneIsLeftAlone) {
    Fixture f;
    FftSaveArray wsave(fftSaveLength(1));
    std::vector<float> r{3.5f}, work(1);
    int ier = -1;
    rfft1i(1, wsave, wsave.size(), ier, f.reporter);
    rfft1f(1, 1, r, 1, wsave, wsave.size(), work, 1, ier, f.reporter);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(r[0], 3.5f);
}

TEST(RealFft, SaveLengthFollowsTheNaturalLogarithm) {
    // The expected values are n + floor(ln n) + 4. For 16, ln 16 = 2.77 gives 22; for 1024, ln
    // 1024 = 6.93 gives 1034; for 2^20, ln 2^20 = 13.86 gives 13 + 4 extra.
    EXPECT_EQ(fftSaveLength(1), 5);
    EXPECT_EQ(fftSaveLength(16), 16 + 2 + 4);
    EXPECT_EQ(fftSaveLength(1024), 1024 + 6 + 4);
    EXPECT_EQ(fftSaveLength(1 << 20), (1 << 20) + 13 + 4);
}

// ---- argument checks -----------------------------------------------------------------------------------

TEST(RealFft, SaveArrayOneFloatShortIsArgumentThreeOfRfft1i) {
    Fixture f;
    const int n = 1024;
    // One float below the length rfft1i needs for n = 1024.
    FftSaveArray wsave(fftSaveLength(n) - 1);
    int ier = 0;
    rfft1i(n, wsave, wsave.size(), ier, f.reporter);
    // The save-array length is the third argument of rfft1i. The report names the argument's
    // position, and ier holds a code of its own.
    EXPECT_EQ(ier, 2);
    EXPECT_EQ(f.console.str(), " ** On entry to RFFT1I parameter number   3 had an illegal value\n");
    // After the failed check the save array reports length 0 rather than a partial table.
    EXPECT_EQ(wsave.length(), 0);
}

struct ArgumentCase {
    bool forward;
    // The last three fields are the expected ier and the exact console line, which is empty for a
    // call that passes.
    int lenrShort, lensavShort, lenwrkShort;  // how many floats each length falls short
    int ier;
    const char* line;
};

// Each case shortens some of the length arguments. When several are short, only the first in
// argument order is reported: the case with all three short still names parameter 6, the data
// length. The backward routine uses the same numbering: 6 for the data length, 8 for the save
// array and 10 for the work array.
TEST(RealFft, ArgumentChecksRunInTheirOrderAndLeaveTheDataAlone) {
    const ArgumentCase cases[] = {
        {true, 1, 0, 0, 1, " ** On entry to RFFT1F parameter number   6 had an illegal value\n"},
        {true, 0, 1, 0, 2, " ** On entry to RFFT1F parameter number   8 had an illegal value\n"},
        {true, 0, 0, 1, 3, " ** On entry to RFFT1F parameter number  10 had an illegal value\n"},
        {true, 1, 1, 1, 1, " ** On entry to RFFT1F parameter number   6 had an illegal value\n"},
        {false, 0, 1, 1, 2, " ** On entry to RFFT1B parameter number   8 had an illegal value\n"},
        {false, 0, 0, 1, 3, " ** On entry to RFFT1B parameter number  10 had an illegal value\n"},
        {false, 0, 0, 0, 0, ""},
    };
    // With n = 64 and inc = 2 the data array needs 127 floats.
    const int n = 64, inc = 2, lenr = inc * (n - 1) + 1;
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.line);
        Fixture f;
        FftSaveArray wsave(fftSaveLength(n));
        int ier = -1;
        rfft1i(n, wsave, wsave.size(), ier, f.reporter);
        std::vector<float> r = randomSignal(lenr, 7), work(n);
        const std::vector<float> before = r;
        // rfft1f and rfft1b share one signature, so a single call site tests both.
        auto routine = c.forward ? rfft1f : rfft1b;
        routine(n, inc, r, lenr - c.lenrShort, wsave, wsave.size() - c.lensavShort, work, n - c.lenwrkShort,
                ier, f.reporter);
        EXPECT_EQ(ier, c.ier);
        EXPECT_EQ(f.console.str(), c.line);
        // Only a failed check promises untouched data. The passing case transforms r.
        if (c.ier != 0) {
            EXPECT_EQ(r, before);
        }
    }
}

TEST(RealFft, ArgumentErrorReporterForms) {
    // A positive info prints the parameter number right-aligned in four columns. -1, -5 and -6
    // each print a fixed sentence of their own. The routine name is passed with its trailing
    // space.
    const std::pair<int, const char*> cases[] = {
        {8, " ** On entry to RFFT1B parameter number   8 had an illegal value\n"},
        {-1, " ** On entry to RFFT1B parameters LOT, JUMP, N and INC are inconsistent\n"},
        {-5, " ** Within RFFT1B input error returned by lower level routine\n"},
        {-6, " ** On entry to RFFT1B parameter LDIM is less than 2*(L/2+1)\n"},
    };
    for (const auto& [info, line] : cases) {
        std::ostringstream out;
        Reporter reporter(out);
        reportFftArgumentError(reporter, "RFFT1B ", info);
        EXPECT_EQ(out.str(), line);
    }
}

// ---- lengths that were not prepared -------------------------------------------------------------------

TEST(RealFft, UnpreparedLengthPrintsTheThreeNumbersAndOnlyRepacks) {
    Fixture f;
    // 1024 and 256 are prepared, so the length 8 matches neither.
    prepareFft(f.fft, 1024, 256, f.reporter);
    const int n = 8;
    std::vector<float> x{1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<Complex> z;
    forwardRealFft(x, z, n, f.fft, f.reporter);  // does not stop
    // The message gives the requested length, then the long and short prepared lengths.
    EXPECT_EQ(f.console.str(), " Incorrrect number of points in FFT 8 1024 256\n");
    EXPECT_EQ(x, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
    // No transform is done: x is repacked as if it were already half-complex. Z[0] = (x0, 0), Z[k]
    // = (x[2k-1], x[2k]) and Z[n/2] = (x[n-1], 0).
    EXPECT_EQ(z, (std::vector<Complex>{{1, 0}, {2, 3}, {4, 5}, {6, 7}, {8, 0}}));

    // Clears the console so that the inverse call's message is checked on its own.
    f.console.str("");
    std::vector<float> back;
    inverseRealFft(back, z, n, f.fft, f.reporter);
    EXPECT_EQ(f.console.str(), " Incorrrect number of points in FFT 8 1024 256\n");
    // The inverse undoes the repack, giving the same eight values.
    EXPECT_EQ(back, x);
}

TEST(RealFft, ReleasedSaveArraysNoLongerMatchAnyLength) {
    Fixture f;
    prepareFft(f.fft, 64, 32, f.reporter);
    f.fft.release();
    std::vector<float> x(64, 1.0f);
    std::vector<Complex> z;
    forwardRealFft(x, z, 64, f.fft, f.reporter);
    // After release both prepared lengths read as 0, so no length can match.
    EXPECT_EQ(f.console.str(), " Incorrrect number of points in FFT 64 0 0\n");
}

TEST(RealFft, ShortSaveArrayInsideTheServiceStops) {
    for (bool forward : {true, false}) {
        Fixture f;
        // Sets the long length and its save array directly, skipping prepareFft, so the service
        // meets a table one float short.
        f.fft.longLength = 64;
        f.fft.longSave = FftSaveArray(fftSaveLength(64) - 1);
        std::vector<float> x(64, 1.0f);
        // 33 = 64/2 + 1 coefficients, the size the inverse reads.
        std::vector<Complex> z(33);
        if (forward) {
            EXPECT_THROW(forwardRealFft(x, z, 64, f.fft, f.reporter), Stop);
            // The routine's own argument report comes first. The service then adds its line with
            // the returned ier and throws Stop.
            EXPECT_EQ(f.console.str(),
                      " ** On entry to RFFT1F parameter number   8 had an illegal value\n"
                      " Error in rfft1f, IER = 2\n");
        } else {
            EXPECT_THROW(inverseRealFft(x, z, 64, f.fft, f.reporter), Stop);
            EXPECT_EQ(f.console.str(),
                      " ** On entry to RFFT1B parameter number   8 had an illegal value\n"
                      " Error in rfft1b, IER = 2\n");
        }
    }
}

// Runs in several threads each make, use and destroy their own plans (FFTW's planner is process-wide and
// not thread-safe; the plans are made under one lock): every transform still inverts exactly. The lengths
// differ from thread to thread and call to call, so the planner keeps meeting new problems.
TEST(RealFft, ThreadsMakeAndUseTheirOwnPlansAtOnce) {
    // Each thread keeps its own failure count and console copy in its own slot. Nothing is shared
    // between threads, and the results are checked only after every thread has joined.
    constexpr int kThreads = 4, kRounds = 40;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::string> consoles(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures, &consoles] {
            Fixture f;
            for (int round = 0; round < kRounds; ++round) {
                // Gives 2 * (64 + 7 * k) with k = round * 4 + t unique per thread and round, so
                // all lengths are even and different. Thread 1 in round 0, for example, uses 130.
                const int n = 2 * (64 + 7 * (round * kThreads + t));  // even, all distinct
                prepareFft(f.fft, n, n / 2, f.reporter);
                for (int len : {n, n / 2}) {
                    const std::vector<float> original = randomSignal(len, static_cast<unsigned>(len + t));
                    std::vector<float> x = original, back;
                    std::vector<Complex> z;
                    forwardRealFft(x, z, len, f.fft, f.reporter);
                    inverseRealFft(back, z, len, f.fft, f.reporter);
                    // Counted rather than asserted inside the thread. The checks run on the main
                    // thread after the joins.
                    if (maxAbsDifference(back, original, len) > 4e-6f) ++failures[t];
                }
                // Frees this round's plans before the next round prepares a new length.
                f.fft.release();
            }
            consoles[t] = f.console.str();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        EXPECT_EQ(consoles[t], "") << "thread " << t;
    }
}

}  // namespace
}  // namespace kesh
