#include "run/fit_stage.h"

#include "fit/fit_results.h"
#include "fit/fit_run.h"

namespace kesh {

namespace {
// The subfile a batch fits, or the context's own.
int batchSpectrumNumber(const SingleRunState& state, int own) {
    return state.batch && state.batch->currentSubfile >= 1 ? state.batch->currentSubfile : own;
}
}  // namespace

void runFitStage(FitContext& context, SingleRunState& state) {
    if (BatchState* batch = state.batch) {
        context.spectrumNumber = batchSpectrumNumber(state, context.spectrumNumber);
        context.batch.csv = batch->csv.is_open() ? &batch->csv : nullptr;
        context.batch.firstRow = batch->batchRunCount == 1;
        context.batch.saveNamedCopies = batch->saveNamedCopies;
        context.batch.csvName = batch->csvName;
    }
    if (state.fitStage) {
        state.fitStage(context);
    } else {
        fitAndWriteResults(context);
    }
}

std::vector<std::string> fitStageOutputs(const RunSettings& settings, const ParameterSet& params,
                                         const SingleRunState& state) {
    return resultFilePaths(settings, params, batchSpectrumNumber(state, params.firstSubfile),
                           state.batch && state.batch->saveNamedCopies);
}

}  // namespace kesh
