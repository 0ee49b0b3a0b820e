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
    in.spectrumNumber = c.state.currentSubfile >= 1 ? c.state.currentSubfile : c.params.firstSubfile;
    in.batch.csv = c.state.batchCsv;
    in.batch.firstRow = c.state.batchRunCount == 1;
    in.batch.saveNamedCopies = c.state.saveNamedCopies;
    runFitDriver(in, c.reporter);
}

}  // namespace kesh
