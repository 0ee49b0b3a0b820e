#pragma once
// One run: read the parameter file, set up the grids and transforms, write the housekeeping header, compute
// the cross sections, then fit (maxIterations > 0) or write the simulation(s), and report the end.
//
// The housekeeping lines go to the run's housekeeping file (results directory + run name + ".hkp") and to
// the console, line by line in that order.
//
// What a failed run leaves: every file a run writes is replaced whole (a temporary renamed over it). The
// run notes the files it will write before it writes any (RunOutputs); when it stops on an error, those
// it has not replaced are removed, so nothing under its names holds an earlier run's results. Its
// housekeeping file keeps what was written up to the stop. Temporaries that killed runs left in the
// working, results and KESH5 directories are removed when a run starts there.
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "fit/fit_context.h"
#include "input/parameter_set.h"
#include "model/grid.h"
#include "model/layer_model.h"
#include "support/batch_state.h"
#include "support/files.h"
#include "support/report.h"

namespace kesh {

class Reporter;
struct RunSettings;
struct FftSaveArrays;

// The fit stage of a run (maxIterations > 0), handed the run's fit context: by default the fit with its
// result files (fitAndWriteResults, fit/fit_run.h); tests put a stand-in here.
using FitStage = std::function<void(FitContext&)>;

class SharedCrossSections;

// What a run of a parallel batch knows of the stored cross sections. A batch that runs one row at a time
// keeps one store from row to row, and a row reuses what the row before it left when its own conditions are
// the same (CrossSectionKey); whether it does shows in its output (no cross-section file, no summary lines,
// no line data read). A row that runs beside the rows before it cannot look: it guesses what they will
// leave (guess), tells the rows after it its own conditions once its grid is known (started), and notes
// what it assumed and decided. The batch checks that against what the rows before really left when it
// commits the row, and runs the row again where the guess was wrong.
struct ReuseGuess {
    struct Store {
        bool complete = false;               // the store holds the depths of a completed run pass
        std::optional<CrossSectionKey> key;  // their conditions; none: other ones than any run starts from
    };
    std::function<Store()> guess;
    // The run's conditions; keepsThem: the store ends the run at them (no fit moves a pressure or
    // temperature).
    std::function<void(const CrossSectionKey& key, bool keepsThem)> started;
    std::optional<bool> assumedComplete;  // set when the run asked (the batch let it reuse)
    std::optional<bool> reused;           // set when the run decided
    std::optional<CrossSectionKey> startKey;
};

// What outlives one run: the batch modes keep it from run to run.
struct SingleRunState {
    // The batch this run belongs to (subfile, cross-section reuse, CSV file, named copies); null for a
    // single run from the command line.
    BatchState* batch = nullptr;
    CrossSectionStore store;  // optical depths of the last computed cross sections
    // The run's housekeeping file: written into a temporary as the run goes and renamed over
    // <results>/<run>.hkp when the run ends (also when it stops on an error).
    StagedFile housekeepingFile;
    // Directories already cleared of the temporaries of killed runs (removeStaleTemporaries).
    std::set<std::string> sweptDirectories;
    ParameterSet params;  // of the last run
    GridState grid;       // of the last run
    FitStage fitStage;    // empty: runFitStage
    // A run of a parallel batch: the batch's shared optical depths (null: the run computes its own), and
    // its guess of the store (null: store is the batch's own, as in a batch that runs one row at a time).
    SharedCrossSections* shared = nullptr;
    ReuseGuess* reuse = nullptr;
};

// Whether a run of batch may take over the optical depths the run before it left, as far as the batch and
// the store tell before the run's grid is known (the run's own conditions decide after that): the batch
// allows it and the store holds a completed run pass, or, in a parallel batch, the run guesses it does
// (guessed, noted in state.reuse). False for a run outside a batch (batch null).
bool storeMayBeReused(const BatchState* batch, SingleRunState& state, ReuseGuess::Store& guessed);

// The header and region lines of the housekeeping output (exposed for the tests).
std::vector<std::string> housekeepingHeader(const RunSettings& settings, const ParameterSet& params,
                                            const LocalTime& runTime, int currentSubfile);
std::vector<std::string> housekeepingRegion(const RunSettings& settings, const ParameterSet& params,
                                            const GridState& grid);

// One run with the given overrides (those of the command line or of a batch row). The run works on its own
// copy of settings (the parameter file reader may change it); every file it opens is named through
// runPath(settings.workingDirectory, name), so runs with their own settings, Reporter and state may go
// on in several threads at once. Returns the measured spectrum name for the closing line. Ends with the
// return status "Finish <file> - no error" (code 0).
std::string runSingle(const RunSettings& settings, Reporter& reporter, const ParameterOverrides& overrides,
                      SingleRunState& state);
// The same with the command line's overrides and a state of its own.
std::string runSingle(const RunSettings& settings, Reporter& reporter);

// The normal end of a run on measuredSpectrumName (a single run, a joint fit): "Finish <file> - no error"
// logged and written as the return status (code 0).
void reportRunFinished(const std::string& measuredSpectrumName, Reporter& reporter);

}  // namespace kesh
