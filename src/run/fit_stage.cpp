#include "run/fit_stage.h"

#include "fit/fit_run.h"

namespace kesh {

void applyBatch(FitContext& context, BatchState* batch) {
    if (!batch) return;
    if (batch->currentSubfile >= 1) context.spectrumNumber = batch->currentSubfile;
    context.batch.record = &batch->row;
    context.batch.saveNamedCopies = batch->saveNamedCopies;
}

void runFitStage(FitContext& context, SingleRunState& state) {
    applyBatch(context, state.batch);
    if (state.fitStage) {
        state.fitStage(context);
    } else {
        fitAndWriteResults(context);
    }
}

}  // namespace kesh
