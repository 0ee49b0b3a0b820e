/*
 * Carries out the Levenberg-Marquardt steps declared in fit/mrqmin.h. Each mrqmin call copies the
 * best point's compact curvature into covariance, damps its diagonal, and solves it with gaussj
 * against the gradient to get a step. It then has mrqmin_curvature evaluate the model at the trial
 * point, writing into covariance and the step column as scratch. The damping factor lambda decides
 * the path: the start-up call builds MrqminWork, step calls accept or refuse the trial, and the
 * final call inverts the undamped curvature and spreads it out with covsrt. MrqminWork carries the
 * buffers and best chi-square between calls.
 */
#include "fit/mrqmin.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "support/report.h"

namespace kesh {

// Empties every buffer, so the next non-start-up call with these arrays throws until a new
// start-up call.
void MrqminWork::release() {
    live = false;
    trialParams = {};
    gradient = {};
    step = Matrix();
    modelValues = {};
    derivatives = Matrix();
}

float mrqmin_curvature(const std::vector<float>& x, const std::vector<float>& y,
                       const std::vector<float>& sigma, const std::vector<float>& params,
                       const std::vector<bool>& fitMask, const ModelCallback& model, MatrixView curvature,
                       float* gradient, MrqminWork& work) {
    const std::size_t ndata = y.size();
    const std::size_t ma = params.size();
    model(x, params, work.modelValues, work.derivatives);
    const std::vector<float>& values = work.modelValues;
    const Matrix& d = work.derivatives;

    // w holds the weights, r the residuals, and t the current derivative column times its weights;
    // t is reused for every pairing with column l and for the gradient.
    std::vector<float> w(ndata), r(ndata), t(ndata);
    double chisq = 0.0;
    for (std::size_t i = 0; i < ndata; ++i) {
        w[i] = 1.0f / (sigma[i] * sigma[i]);
        r[i] = y[i] - values[i];
        chisq += double(r[i]) * r[i] * w[i];
    }

    // j and k count only fitted parameters, so curvature and gradient come out in compact order
    // even when fixed parameters sit between them.
    std::size_t j = 0;
    for (std::size_t l = 0; l < ma; ++l) {
        if (!fitMask[l]) continue;
        const float* dl = d.column(l);
        for (std::size_t i = 0; i < ndata; ++i) t[i] = dl[i] * w[i];
        std::size_t k = 0;
        // With m <= l only the lower triangle is summed; writing both (j, k) and (k, j) fills the
        // symmetric matrix.
        for (std::size_t m = 0; m <= l; ++m) {
            if (!fitMask[m]) continue;
            const float* dm = d.column(m);
            double sum = 0.0;
            for (std::size_t i = 0; i < ndata; ++i) sum += double(t[i]) * dm[i];
            curvature(j, k) = float(sum);
            curvature(k, j) = float(sum);
            ++k;
        }
        double g = 0.0;
        for (std::size_t i = 0; i < ndata; ++i) g += double(r[i]) * t[i];
        gradient[j] = float(g);
        ++j;
    }
    return float(chisq);
}

void gaussj(MatrixView a, MatrixView b, Reporter& reporter) {
    const std::size_t n = assert_eq(reporter, a.rows, a.cols, b.rows, "gaussj");
    const std::size_t m = b.cols;
    std::vector<int> ipiv(n, 0);
    std::vector<std::size_t> indxr(n), indxc(n);
    std::vector<float> saved(n);
    // A pass that finds no usable pivot (only non-numbers left) keeps the previous pass's pivot, whose
    // column counter then exceeds 1.
    std::size_t irow = 0, icol = 0;
    for (std::size_t pass = 0; pass < n; ++pass) {
        // Starting at -1 lets a zero element still be chosen, so a rank-deficient matrix reaches
        // the zero-pivot check below rather than the counter check.
        float big = -1.0f;
        for (std::size_t c = 0; c < n; ++c) {
            if (ipiv[c] != 0) continue;
            for (std::size_t r = 0; r < n; ++r) {
                if (ipiv[r] != 0) continue;
                float v = std::fabs(a(r, c));
                if (v > big) {
                    big = v;
                    irow = r;
                    icol = c;
                }
            }
        }
        if (++ipiv[icol] > 1) nrerror(reporter, "gaussj: singular matrix (1)");
        // Rows are swapped to put the pivot on the diagonal; the column swap is only recorded in
        // indxr and indxc and is undone on a in the loop at the end.
        if (irow != icol) {
            for (std::size_t c = 0; c < n; ++c) std::swap(a(irow, c), a(icol, c));
            for (std::size_t c = 0; c < m; ++c) std::swap(b(irow, c), b(icol, c));
        }
        indxr[pass] = irow;
        indxc[pass] = icol;
        if (a(icol, icol) == 0.0f) nrerror(reporter, "gaussj: singular matrix (2)");
        const float pivinv = 1.0f / a(icol, icol);
        a(icol, icol) = 1.0f;
        for (std::size_t c = 0; c < n; ++c) a(icol, c) *= pivinv;
        for (std::size_t c = 0; c < m; ++c) b(icol, c) *= pivinv;
        // The pivot column is saved and cleared first, and its diagonal is set to pivinv.
        // Eliminating with saved[icol] = 0 then leaves the pivot row alone and builds the inverse
        // in place.
        for (std::size_t r = 0; r < n; ++r) {
            saved[r] = a(r, icol);
            a(r, icol) = 0.0f;
        }
        a(icol, icol) = pivinv;
        saved[icol] = 0.0f;
        for (std::size_t c = 0; c < n; ++c) {
            const float pc = a(icol, c);
            for (std::size_t r = 0; r < n; ++r) a(r, c) -= saved[r] * pc;
        }
        for (std::size_t c = 0; c < m; ++c) {
            const float pc = b(icol, c);
            for (std::size_t r = 0; r < n; ++r) b(r, c) -= saved[r] * pc;
        }
    }
    // Column swaps are undone in reverse order of the passes, because later swaps act on columns
    // already moved by earlier ones.
    for (std::size_t pass = n; pass-- > 0;) {
        if (indxr[pass] == indxc[pass]) continue;
        for (std::size_t r = 0; r < n; ++r) std::swap(a(r, indxr[pass]), a(r, indxc[pass]));
    }
}

void covsrt(Matrix& covar, const std::vector<bool>& fitMask, Reporter& reporter) {
    const std::size_t ma = assert_eq(reporter, covar.rows(), covar.cols(), fitMask.size(), "covsrt");
    std::size_t mfit = 0;
    for (bool f : fitMask) mfit += f ? 1 : 0;
    // Entries outside the top-left mfit x mfit block are cleared, so fixed parameters end with
    // zero rows and columns after the swaps.
    for (std::size_t c = 0; c < ma; ++c)
        for (std::size_t r = 0; r < ma; ++r)
            if (r >= mfit || c >= mfit) covar(r, c) = 0.0f;
    std::size_t k = mfit;  // one past the compact position to fill next
    // Going from the last parameter down moves each compact index to its full position without
    // overwriting unmoved data. With mask {1, 0, 1}, mfit = 2: j = 2 swaps compact index 1 into 2,
    // j = 0 stays, so compact entry (0, 1) ends at (0, 2).
    for (std::size_t j = ma; j-- > 0;) {
        if (!fitMask[j]) continue;
        --k;
        for (std::size_t r = 0; r < ma; ++r) std::swap(covar(r, k), covar(r, j));
        for (std::size_t c = 0; c < ma; ++c) std::swap(covar(k, c), covar(j, c));
    }
}

void mrqmin(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& sigma,
            std::vector<float>& a, const std::vector<bool>& fitMask, Matrix& covariance, Matrix& curvature,
            float& chisq, float& chisqChange, const ModelCallback& model, float& lambda, MrqminWork& work,
            Reporter& reporter) {
    const std::size_t ndata = assert_eq(reporter, x.size(), y.size(), sigma.size(), "mrqmin: ndata");
    const std::size_t ma = assert_eqn(
        reporter,
        {a.size(), fitMask.size(), covariance.rows(), covariance.cols(), curvature.rows(), curvature.cols()},
        "mrqmin: ma");
    std::size_t mfit = 0;
    for (bool f : fitMask) mfit += f ? 1 : 0;
    work.mfit = int(mfit);

    // After setting up, start-up falls through and tries a first step, like any lambda > 0 call.
    if (lambda < 0.0f) {
        work.release();
        work.trialParams.assign(ma, 0.0f);
        work.gradient.assign(ma, 0.0f);
        work.step = Matrix(ma, 1);
        work.modelValues.assign(ndata, 0.0f);
        work.derivatives = Matrix(ndata, ma);
        work.live = true;
        lambda = 0.001f;
        chisq =
            mrqmin_curvature(x, y, sigma, a, fitMask, model, curvature.view(), work.gradient.data(), work);
        work.bestChisq = chisq;
        work.trialParams = a;
    } else if (!work.live || work.trialParams.size() != ma || work.modelValues.size() != ndata) {
        throw std::logic_error("mrqmin called without a start-up call for these arrays");
    }

    // covariance is overwritten on each call, so the damping is applied to a fresh copy and
    // curvature keeps the best point's undamped matrix.
    for (std::size_t c = 0; c < mfit; ++c)
        for (std::size_t r = 0; r < mfit; ++r) covariance(r, c) = curvature(r, c);
    for (std::size_t j = 0; j < mfit; ++j) {
        // Marquardt damping: with lambda = 0.001 a diagonal of 200 becomes 200.2. With lambda = 0
        // in the final call the factor is 1, so gaussj inverts the plain curvature.
        covariance(j, j) *= 1.0f + lambda;
        work.step(j, 0) = work.gradient[j];
    }
    // On return the mfit block of covariance is the inverse, and the step column holds the
    // parameter change in compact order.
    gaussj(covariance.block(mfit, mfit), work.step.block(mfit, 1), reporter);

    if (lambda == 0.0f) {
        covsrt(covariance, fitMask, reporter);
        work.release();
        return;
    }

    std::size_t j = 0;
    // Fixed parameters stay at their current values; fitted ones take the next compact step entry.
    for (std::size_t l = 0; l < ma; ++l) work.trialParams[l] = a[l] + (fitMask[l] ? work.step(j++, 0) : 0.0f);

    // The trial curvature goes into covariance and the trial gradient into the step column, both
    // free now that the step has been used.
    chisq = mrqmin_curvature(x, y, sigma, work.trialParams, fitMask, model, covariance.view(),
                             work.step.column(0), work);
    chisqChange = chisq - work.bestChisq;
    // Only a strict decrease is accepted. The trial curvature and gradient become the best
    // point's, and lambda drops tenfold, e.g. 0.001 to 0.0001.
    if (chisq < work.bestChisq) {
        lambda *= 0.1f;
        work.bestChisq = chisq;
        for (std::size_t c = 0; c < mfit; ++c)
            for (std::size_t r = 0; r < mfit; ++r) curvature(r, c) = covariance(r, c);
        for (std::size_t k = 0; k < mfit; ++k) work.gradient[k] = work.step(k, 0);
        a = work.trialParams;
    } else {
        lambda *= 10.0f;
        chisq = work.bestChisq;
    }
}

void mrqmin(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& sigma,
            std::vector<float>& a, const std::vector<bool>& fitMask, const ModelCallback& model,
            MrqminState& state, Reporter& reporter) {
    mrqmin(x, y, sigma, a, fitMask, state.covariance, state.curvature, state.chisq, state.chisqChange, model,
           state.lambda, state.work, reporter);
}

}  // namespace kesh
