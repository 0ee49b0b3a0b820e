#pragma once
// A fit of several windows at once. Each window is a fit as a run of its parameter file would make it:
// its own grids, transforms, cross sections, instrument model, measured spectrum and weights (a
// FitContext and a prepared FitProblem). The solver sees one parameter vector, the joint table, and the
// windows' residuals and derivative columns one window after the other (JointFitModel), each point
// weighted as its window's file says.
//
// The joint table, by name:
//   amounts       a gas (layer number and gas code; a gas a layer repeats, by its order) or a library
//                 spectrum (layer number and name) is one amount in every window that holds it, fitted
//                 when any window fits it (starting from the first that does), in the unit of the first
//                 window that holds it: mixing ratios (mf, %, ppm, ppb, ppt) and partial pressures (atm,
//                 pa, mb, torr) are converted within their kind
//   pressure and temperature of a layer (by number), and the instrument terms shift, resoln, fov, fap,
//                 phase, sym1, sym2, malign, PBadj: one parameter over the windows that fit it, unless
//                 the window names the term as its own (JointWindow::ownTerms)
//   baseline coefficients, zoffset and the channel terms: always the window's own; their names carry the
//                 window ("poly1_w2"), as do a window's own instrument terms ("shift_w2")
// Components come first, in the order the windows first name them, then the fitted terms in the same
// order. Values are checked before anything is fitted: an amount no window fits, and a term windows
// hold fixed, must have the same value in each (to a relative 1e-5); a shared fitted shift must start
// from the same parameter-file shift in each window (it is built into the line positions); a library
// spectrum's unit must be the same. Otherwise the run stops with code::JointFit and a message naming the
// parameter and both files. The joint table holds at most kMaxFitParameters entries.
//
// Errors: the iteration weighs every point as its file says (1 by default), so windows of different
// noise are not weighed by their noise. The covariance is that of this estimate when each window's
// residual level is its own: C = A^-1 (sum_w rms_w^2 A_w) A^-1, A_w the curvature of window w's points,
// A their sum. With one window, or windows of equal residual level, it is the single fit's rms^2 A^-1.
#include <string>
#include <vector>

#include "fit/fit_context.h"
#include "fit/fit_loop.h"
#include "fit/fit_result.h"

namespace kesh {

// One window of a joint fit.
struct JointWindow {
    std::string file;                     // its parameter file, as messages name it
    const FitContext* context = nullptr;  // its fit: settings, parameter set, grid, model
    FitProblem problem;                   // its prepared measured spectrum, weights and table
    std::vector<Instrument> ownTerms;     // instrument terms that stay this window's own
};

// A window's entry of the joint table: the window's value is the joint value times scale.
struct JointMember {
    int window = 0;
    int position = 0;  // in the window's own layout
    float scale = 1.0f;
};

struct JointEntry {
    FitParameter parameter;            // name, units, starting value, fitted flag; units of the first member
    std::vector<JointMember> members;  // in window order
};

struct JointLayout {
    std::vector<JointEntry> entries;  // the joint table: components first
    int ncomp = 0;
    std::vector<std::vector<float>> start;  // [window]: its starting vector (the values it holds fixed)
    std::vector<std::vector<int>> jointOf;  // [window][position]: its joint entry, or -1 (held fixed)
    std::vector<std::vector<float>> scaleOf;
    std::vector<HeldBack> heldBack;  // each window's channel-1 terms before its channelDelay
    std::vector<int> delayMarkers;   // their ch1amp, ch1per, ch1phas entries, window by window

    // A window's parameter vector for the joint vector.
    std::vector<float> local(std::size_t window, const std::vector<float>& joint) const;
    // A window's fitted flags for the joint ones (an empty joint mask gives an empty one).
    std::vector<bool> localMask(std::size_t window, const std::vector<bool>& joint) const;
};

// The joint table of the windows by the rules above; stops on a contradiction.
JointLayout makeJointLayout(const std::vector<JointWindow>& windows, Reporter& reporter);

// The windows' models as one: values and derivative columns of the joint vector, window after window.
class JointFitModel : public FitModel {
  public:
    JointFitModel(const std::vector<JointWindow>& windows, const JointLayout& layout);
    void evaluate(const std::vector<float>& params, std::vector<float>& values, float* derivatives,
                  const std::vector<bool>& fitted) override;
    // Where window w's points start in the joint values, and how many it has.
    std::size_t offset(std::size_t window) const { return offsets_[window]; }
    std::size_t points(std::size_t window) const { return offsets_[window + 1] - offsets_[window]; }
    std::size_t points() const { return offsets_.back(); }

  private:
    std::vector<FitModel*> models_;
    const JointLayout& layout_;
    std::vector<std::size_t> offsets_;  // windows + 1
    std::vector<std::size_t> sizes_;    // each window's ma
    std::vector<float> values_;         // scratch of one window
    std::vector<float> columns_;        // scratch of one window
};

// The outcome of a joint fit.
struct JointFitResult {
    // The joint table: parameters in the units of their first member, reported as that member's window
    // reports it, covariance, correlation, imask; rms over all points, chi-square, iterations; the first
    // window's acquisition time. layout.ncomp is the joint number of components; window and components
    // are empty.
    FitResult joint;
    // Per window a complete FitResult in its own layout: its spectra, component spectra, rms,
    // diagnostics, acquisition time, and its table with errors from the joint covariance.
    std::vector<FitResult> windows;
    JointLayout layout;
    std::vector<std::string> files;  // the windows' parameter files
};

// The joint fit: the iteration (reported to the observer, the joint table's names on the console) and
// the results. maxIterations is the largest of the windows'; the convergence criterion the first
// window's settings give.
JointFitResult fitJoint(std::vector<JointWindow> windows, FitObserver& observer, Reporter& reporter);

}  // namespace kesh
