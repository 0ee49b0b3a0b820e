/*
 * Turns the optional batch into fit-context settings and result-file lists. The spectrum number,
 * the row to record into and the named copies to keep all come from the BatchState, and fall back
 * to the run's own values when there is no batch.
 */
#include "run/fit_stage.h"

#include "fit/fit_results.h"
#include "fit/fit_run.h"

namespace kesh {

int batchSpectrumNumber(const BatchState* batch, int own) {
    // A current subfile of 0 or below counts as none, so own is kept: currentSubfile 3 gives 3, 0
    // gives own.
    return batch && batch->currentSubfile >= 1 ? batch->currentSubfile : own;
}

NamedCopies batchNamedCopies(const BatchState* batch) {
    if (!batch) return NamedCopies::None;
    return batch->saveNamedCopies ? NamedCopies::All : NamedCopies::Picture;
}

void applyBatch(FitContext& context, BatchState* batch) {
    if (!batch) return;
    context.spectrumNumber = batchSpectrumNumber(batch, context.spectrumNumber);
    context.batch.record = &batch->row;
    context.batch.namedCopies = batchNamedCopies(batch);
}

void runFitStage(FitContext& context, SingleRunState& state) {
    applyBatch(context, state.batch);
    if (state.fitStage) {
        state.fitStage(context);
    } else {
        fitAndWriteResults(context);
    }
}

std::vector<std::string> fitStageOutputs(const RunSettings& settings, const ParameterSet& params,
                                         const SingleRunState& state) {
    return resultFilePaths(settings, params, batchSpectrumNumber(state.batch, params.firstSubfile),
                           batchNamedCopies(state.batch));
}

}  // namespace kesh
