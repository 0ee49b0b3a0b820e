#pragma once
// One run: read the parameter file, set up the grids and transforms, write the housekeeping header, compute
// the cross sections, then fit (maxIterations > 0) or write the simulation(s), and report the end.
//
// The housekeeping lines go to the run's housekeeping file (results directory + run name + ".hkp") and to
// the console, line by line in that order.
#include <fstream>
#include <functional>
#include <string>

#include "fit/fit_context.h"
#include "input/parameter_set.h"
#include "model/grid.h"
#include "model/layer_model.h"
#include "support/batch_state.h"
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
    CrossSectionStore store;         // optical depths of the last computed cross sections
    std::ofstream housekeepingFile;  // stays open until the next run replaces it
    ParameterSet params;             // of the last run
    GridState grid;                  // of the last run
    FitStage fitStage;               // empty: runFitStage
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
