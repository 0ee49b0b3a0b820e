#pragma once
// The fit of a single run: the run's layer model behind the fit's model interface, the fit context over it,
// and the default fit stage (the fit with its console table, then the result writers).
//
//   LayerFitModel model(layerModel);
//   FitContext context = layerFitContext(settings, params, grid, model, fft, housekeeping, runTime,
//   reporter); context.spectrumNumber = ...; context.batch = {...};   // what a batch adds
//   fitAndWriteResults(context);
#include "fit/fit_context.h"

namespace kesh {

struct GridState;
struct FftSaveArrays;
class LayerModel;
class Housekeeping;

// The layer model as the fit sees it: values (and derivative columns) on the fit window.
class LayerFitModel : public FitModel {
  public:
    explicit LayerFitModel(LayerModel& model) : model_(model) {}
    void evaluate(const std::vector<float>& params, std::vector<float>& values, float* derivatives,
                  const std::vector<bool>& fitted) override;
    LayerModel& layerModel() { return model_; }

  private:
    LayerModel& model_;
};

// The fit grid of a run's grid state.
FitGrid fitGridOf(const GridState& grid);

// The context of a run's fit: the component names of the computed cross sections, the re-apodisation of
// the measured spectrum through the run's transforms, the report lines to the housekeeping streams.
// The references must outlive the context.
FitContext layerFitContext(const RunSettings& settings, const ParameterSet& params, const GridState& grid,
                           LayerFitModel& model, FftSaveArrays& fft, Housekeeping& housekeeping,
                           const LocalTime& runTime, Reporter& reporter);

// The fit (console table on the reporter) and then every result writer; returns false without doing
// anything when params.maxIterations is below 1.
bool fitAndWriteResults(const FitContext& context);

}  // namespace kesh
