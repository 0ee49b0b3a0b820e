#include "fit/fit_run.h"

#include "fit/fit_results.h"
#include "model/grid.h"
#include "model/ils.h"
#include "model/layer_model.h"

namespace kesh {

namespace {

// The layer model as the fit driver sees it: values (and derivative columns) on the fit window.
class LayerFitModel : public FitModel {
  public:
    explicit LayerFitModel(LayerModel& model) : model_(model) {}
    void evaluate(const std::vector<float>& params, std::vector<float>& values, float* derivatives,
                  const std::vector<bool>& fitted) override {
        model_.spectrum_model(params, values, derivatives, fitted);
    }

  private:
    LayerModel& model_;
};

}  // namespace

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

bool runFitDriver(const FitRunInputs& in, Reporter& reporter) {
    if (in.params.maxIterations < 1) return false;
    LayerFitModel model(in.model);
    const FitGrid grid = fitGridOf(in.grid);
    const ParameterSet& params = in.params;
    FftSaveArrays& fft = in.fft;
    Reapodiser reapodise = [&](std::vector<float>& values) {
        change_resolution(values.data(), int(values.size()), grid.gridSpan, float(params.measuredResolution),
                          float(params.resoln), params.measuredApodisation, params.apodisation, fft,
                          reporter);
    };
    FitInputs fit{in.settings, params, grid, model, in.model.store().names, in.spectrumNumber, reapodise};
    FitResult result;
    runFit(fit, result, reporter);

    FitReportContext context{in.settings,
                             params,
                             grid,
                             model,
                             in.runDate,
                             in.runTime,
                             in.spectrumNumber,
                             [&](const std::string& line) { in.housekeeping.line(line); }};
    context.batchCsv = in.batch.csv;
    context.batchFirstRow = in.batch.firstRow;
    context.saveNamedCopies = in.batch.saveNamedCopies;
    writeFitResults(result, context, reporter);
    return true;
}

}  // namespace kesh
