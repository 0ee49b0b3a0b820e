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
};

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

}  // namespace kesh
