#include "run/fit_stage.h"

#include "fit/fit_run.h"

namespace kesh {

void runFitStage(FitContext& context, SingleRunState& state) {
    if (BatchState* batch = state.batch) {
        if (batch->currentSubfile >= 1) context.spectrumNumber = batch->currentSubfile;
        context.batch.record = &batch->row;
        context.batch.saveNamedCopies = batch->saveNamedCopies;
    }
    if (state.fitStage) {
        state.fitStage(context);
    } else {
        fitAndWriteResults(context);
    }
}

}  // namespace kesh
