/*
 * Puts a run's layer model behind the generic fit. LayerFitModel forwards each evaluation to the
 * layer model. layerFitContext fills a FitContext whose re-apodisation and housekeeping callbacks
 * hold references to the run's parameters, transforms, reporter and housekeeping streams.
 * fitAndWriteResults runs the fit and, only when it yields a result, every result writer.
 */
#include "fit/fit_run.h"

#include "fit/fit_loop.h"
#include "fit/fit_results.h"
#include "model/grid.h"
#include "model/ils.h"
#include "model/layer_model.h"
#include "support/run_settings.h"

namespace kesh {

void LayerFitModel::evaluate(const std::vector<float>& params, std::vector<float>& values, float* derivatives,
                             const std::vector<bool>& fitted) {
    model_.spectrum_model(params, values, derivatives, fitted);
}

FitGrid fitGridOf(const GridState& grid) {
    FitGrid g;
    g.gridStart = grid.gridStart;
    g.lowSpacing = grid.lowSpacing;
    g.gridSpan = grid.gridSpan;
    g.lowPoints = grid.lowPoints;
    g.firstOutputIndex = grid.firstOutputIndex;
    g.lastOutputIndex = grid.lastOutputIndex;
    g.reapodise = grid.reapodise;
    return g;
}

FitContext layerFitContext(const RunSettings& settings, const ParameterSet& params, const GridState& grid,
                           LayerFitModel& model, FftSaveArrays& fft, Housekeeping& housekeeping,
                           const LocalTime& runTime, Reporter& reporter) {
    FitContext c(settings, params, fitGridOf(grid), model, reporter);
    c.componentNames = model.layerModel().store().names;
    c.runTime = runTime;
    // The span is copied into the lambda rather than read through c, because c is returned by
    // value and a reference into it would not follow the returned context.
    const double span = c.grid.gridSpan;
    c.reapodise = [&params, &fft, &reporter, span](std::vector<float>& values) {
        change_resolution(values.data(), int(values.size()), span, float(params.measuredResolution),
                          float(params.resoln), params.measuredApodisation, params.apodisation, fft,
                          reporter);
    };
    c.housekeeping = [&housekeeping](const std::string& line) { housekeeping.line(line); };
    return c;
}

bool fitAndWriteResults(const FitContext& context) {
    ConsoleFitProgress progress(context.reporter, context.settings.startSeconds);
    const std::optional<FitResult> result = runFit(context, progress);
    // Without a result no writer runs, so no result file is touched and the caller sees false.
    if (!result) return false;
    writeFitResults(*result, context);
    return true;
}

}  // namespace kesh
