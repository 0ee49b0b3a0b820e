#pragma once
// The fit stage of a single run: what the batch adds to the fit context (the subfile being fitted, the
// batch CSV file, named copies), then the run's fit stage (a test's stand-in, or the fit with its result
// files).
#include "run/single_run.h"

namespace kesh {

// What a batch adds to a fit's context: the subfile being fitted, the batch CSV file, named copies
// (nothing without a batch).
void applyBatch(FitContext& context, BatchState* batch);

// Fits the run's measured spectrum and writes the result files (params.maxIterations > 0).
void runFitStage(FitContext& context, SingleRunState& state);

}  // namespace kesh
