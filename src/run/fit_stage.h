#pragma once
// The fit stage of a single run: what the batch adds to the fit context (the subfile being fitted, the
// batch CSV file, named copies), then the run's fit stage (a test's stand-in, or the fit with its result
// files).
#include <string>
#include <vector>

#include "run/single_run.h"

namespace kesh {

// What a batch adds to a fit's context: the subfile being fitted, the batch CSV file, named copies
// (nothing without a batch).
void applyBatch(FitContext& context, BatchState* batch);

// The named copies a batch keeps: every one when it saves fit spectra, else the fit picture its report
// links to; none without a batch.
NamedCopies batchNamedCopies(const BatchState* batch);

// The subfile a batch fits (its current subfile from 1 on), or own.
int batchSpectrumNumber(const BatchState* batch, int own);

// Fits the run's measured spectrum and writes the result files (params.maxIterations > 0).
void runFitStage(FitContext& context, SingleRunState& state);

// The result files the fit stage of this run may write (resultFilePaths with the batch's subfile and
// named copies), known before the run computes anything.
std::vector<std::string> fitStageOutputs(const RunSettings& settings, const ParameterSet& params,
                                         const SingleRunState& state);

}  // namespace kesh
