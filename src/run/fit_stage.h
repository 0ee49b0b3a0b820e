#pragma once
// The fit stage of a single run: the fit driver of the fit library on the run's model, grid and
// housekeeping streams, with the run's date and time and, in the batch modes, the batch CSV file.
#include "run/single_run.h"

namespace kesh {

// Fits the run's measured spectrum and writes the result files (params.maxIterations > 0).
void runFitStage(RunContext& context);

}  // namespace kesh
