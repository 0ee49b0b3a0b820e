#pragma once
// Levenberg-Marquardt least-squares solver, after the routine mrqmin of Numerical Recipes (Press, Teukolsky,
// Vetterling and Flannery, "Numerical Recipes in Fortran 90", 2nd ed., section 15.5): Marquardt damping
// of the curvature diagonal, Gauss-Jordan solution with full pivoting, and the final covariance matrix
// re-ordered to the full parameter order.
//
// A fit is one sequence of calls with the same arrays:
//   lambda < 0   start-up: lambda becomes 0.001, the model is evaluated at a, then one step is tried;
//   lambda > 0   one step: the damped system is solved, the model is evaluated at the trial point, the
//                step is kept (lambda *= 0.1) when chi-square falls strictly, otherwise refused
//                (lambda *= 10);
//   lambda == 0  final call: covariance becomes the inverse of curvature in full order, zeros in the rows
//                and columns of fixed parameters; a, chisq and chisqChange are left alone.
// Between calls the caller leaves a, curvature, chisq, lambda and the mask alone (the fit driver may
// rescale curvature before the final call). All numbers are single precision; sums over the data points
// are accumulated in double and stored as float.
//
// Example (y = b1 * (1 - exp(-b2 * x)), both parameters fitted):
//   MrqminState lm(2);
//   ModelCallback model = [](const std::vector<float>& x, const std::vector<float>& p,
//                            std::vector<float>& values, Matrix& dyda) { ... };
//   lm.lambda = -1;
//   for (int it = 0; it < 50; ++it) mrqmin(x, y, sigma, a, mask, model, lm, reporter);
//   lm.lambda = 0;
//   mrqmin(x, y, sigma, a, mask, model, lm, reporter);  // lm.covariance(i, i): variance of a[i]
#include <functional>
#include <vector>

#include "fit/nrutil.h"

namespace kesh {

class Reporter;

// The model the solver fits: given the abscissae x (ndata) and the parameter vector (ma), fill values
// (ndata, already sized) and, for every fitted parameter l, the derivative column l of derivatives
// (ndata x ma, already sized). Columns of fixed parameters are not read.
using ModelCallback = std::function<void(const std::vector<float>& x, const std::vector<float>& params,
                                         std::vector<float>& values, Matrix& derivatives)>;

// The solver's own arrays, alive from the start-up call to the final call of one fit.
struct MrqminWork {
    bool live = false;               // allocated by start-up, released by the final call
    int mfit = 0;                    // number of fitted parameters, recounted at every call
    float bestChisq = 0.0f;          // chi-square of the best point so far
    std::vector<float> trialParams;  // ma
    std::vector<float> gradient;     // ma, first mfit used, compact order
    Matrix step;                     // ma x 1, first mfit rows used
    std::vector<float> modelValues;  // ndata, filled by the model callback
    Matrix derivatives;              // ndata x ma, filled by the model callback
    void release();
};

// One fit's solver state, owned by the caller (one per fit; nothing is kept in globals).
struct MrqminState {
    MrqminState() = default;
    explicit MrqminState(std::size_t ma) : covariance(ma, ma), curvature(ma, ma) {}
    Matrix covariance;         // ma x ma: scratch during the steps, the covariance after the final call
    Matrix curvature;          // ma x ma: curvature of the best point, compact (fitted) order
    float chisq = 0.0f;        // chi-square of the best point
    float chisqChange = 0.0f;  // trial chi-square minus the best chi-square before the trial
    float lambda = -1.0f;      // damping: negative to start, zero for the final call
    MrqminWork work;
};

// One call as described above, with the caller's own arrays.
void mrqmin(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& sigma,
            std::vector<float>& a, const std::vector<bool>& fitMask, Matrix& covariance, Matrix& curvature,
            float& chisq, float& chisqChange, const ModelCallback& model, float& lambda, MrqminWork& work,
            Reporter& reporter);

// The same with the arrays held in one MrqminState.
void mrqmin(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& sigma,
            std::vector<float>& a, const std::vector<bool>& fitMask, const ModelCallback& model,
            MrqminState& state, Reporter& reporter);

// Evaluates the model at params and forms, in compact order, the curvature matrix
// sum(w * d_l * d_m) and the gradient sum(w * (y - model) * d_l) over the fitted parameters, w = 1/sigma^2;
// returns chi-square. Only the lower triangle is summed and mirrored. work supplies the model buffers.
float mrqmin_curvature(const std::vector<float>& x, const std::vector<float>& y,
                       const std::vector<float>& sigma, const std::vector<float>& params,
                       const std::vector<bool>& fitMask, const ModelCallback& model, MatrixView curvature,
                       float* gradient, MrqminWork& work);

// Gauss-Jordan elimination with full pivoting (Numerical Recipes, section 2.1): solves a * X = b for the
// n x n matrix a and n x m right-hand sides b. On return a holds its inverse and b the solution. A
// singular matrix is reported through nrerror ("gaussj: singular matrix (1)" when no usable pivot is
// left, "(2)" for a zero pivot); at tracer level 0 the elimination carries on with non-finite results.
void gaussj(MatrixView a, MatrixView b, Reporter& reporter);

// Spreads the mfit x mfit compact matrix in the top-left corner of the ma x ma matrix to the full
// parameter order, with zeros in the rows and columns of fixed parameters.
void covsrt(Matrix& covar, const std::vector<bool>& fitMask, Reporter& reporter);

}  // namespace kesh
