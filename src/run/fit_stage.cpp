#include "run/fit_stage.h"

#include <cstdio>

#include "fit/fit_run.h"

namespace kesh {

namespace {

std::string digits(int value, int width) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
    return buffer;
}

}  // namespace

void runFitStage(RunContext& c) {
    const LocalTime& t = c.runTime;
    const std::string runDate = digits(t.year, 4) + digits(t.month, 2) + digits(t.day, 2);
    const std::string runTime =
        digits(t.hour, 2) + digits(t.minute, 2) + digits(t.second, 2) + "." + digits(t.millisecond, 3);
    FitRunInputs in{c.settings, c.params, c.grid, c.model, c.fft, c.housekeeping, runDate, runTime, 1, {}};
    in.spectrumNumber = c.params.firstSubfile;
    if (BatchState* batch = c.state.batch) {
        if (batch->currentSubfile >= 1) in.spectrumNumber = batch->currentSubfile;
        in.batch.csv = batch->csv.is_open() ? &batch->csv : nullptr;
        in.batch.firstRow = batch->batchRunCount == 1;
        in.batch.saveNamedCopies = batch->saveNamedCopies;
    }
    runFitDriver(in, c.reporter);
}

}  // namespace kesh
