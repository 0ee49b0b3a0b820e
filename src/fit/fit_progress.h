#pragma once
// The progress of a fit as the Levenberg-Marquardt loop reports it: once at the start, then once per
// iteration (iteration 0 being the starting values), in order. The loop hands plain summaries to a
// FitObserver and formats nothing itself; ConsoleFitProgress is the observer that prints the console
// table ("Begin fit: ...", the header, one line per iteration with the delay markers, chi-square per point,
// the step's outcome and the times).
#include <string>
#include <vector>

namespace kesh {

class Reporter;

struct FitStart {
    std::vector<std::string> names;  // every entry of the fit table, parameter order
    int ncomp = 0;                   // the first ncomp entries are components
    std::vector<bool> fitted;        // the entries the fit adjusts
    // Entries held back at first (channel-1 terms before their start iteration), in the order their
    // "delay" markers are shown: per spectrum ch1amp, ch1per, ch1phas.
    std::vector<int> delayMarkers;
    int convergenceCriterion = 0;  // the fit ends on chi-square changes below 10**this
    int maxIterations = 0;
};

// How a step ended.
enum class StepOutcome {
    Start,   // iteration 0: no step yet
    First,   // the first step (nothing to compare with)
    Better,  // chi-square did not rise: the step was kept
    Worse,   // chi-square rose: the step was refused
};

struct IterationSummary {
    int iteration = 0;              // 0 for the starting values
    std::vector<float> parameters;  // the whole vector after the step, internal units
    std::vector<bool> adjusted;     // the entries this step adjusted
    std::vector<bool> delayed;      // fitted, but held back in this step (channel terms before their start)
    float chisqPerPoint = 0.0f;     // of the best point so far (not for iteration 0)
    StepOutcome outcome = StepOutcome::Start;
    double stepSeconds = 0.0;   // wall time of the step
    double clockSeconds = 0.0;  // seconds since local midnight at the end of the step
};

class FitObserver {
  public:
    virtual ~FitObserver() = default;
    virtual void fitStarted(const FitStart&) {}
    virtual void iterationDone(const IterationSummary&) {}
};

// The console table of the iteration.
class ConsoleFitProgress : public FitObserver {
  public:
    // startSeconds: seconds since midnight at the start of the program (the last column counts from it).
    ConsoleFitProgress(Reporter& reporter, double startSeconds) : reporter_(reporter), start_(startSeconds) {}
    void fitStarted(const FitStart& start) override;
    void iterationDone(const IterationSummary& summary) override;

  private:
    std::string values(const IterationSummary& summary) const;
    Reporter& reporter_;
    double start_;
    int ncomp_ = 0;
    std::vector<int> delayMarkers_;
};

}  // namespace kesh
