#pragma once
// A run's model as a run builds it, in this order: the parameter file read (with the run's overrides), the
// "Start" log line, the housekeeping file opened and its header written, the model grid and its
// transforms, the region lines, the run's catalogue of line data and the cross sections (unless a batch
// run takes over those of the run before). A single run builds one and then fits or simulates; a joint
// fit (run/joint_run.h) builds one per window.
#include <optional>
#include <string>

#include "fft/real_fft.h"
#include "model/catalogue.h"
#include "model/layer_model.h"
#include "model/line_by_line_source.h"
#include "run/cross_section_report.h"
#include "run/single_run.h"

namespace kesh {

class RunModel {
  public:
    // The parameter file is settings.parameterFile; with a nameDirectory the file's relative names are
    // taken below it (readParameterFile). state holds what outlives the run (parameter set, grid,
    // optical depths, housekeeping file) and, in a batch, the batch.
    RunModel(RunSettings& settings, Reporter& reporter, const ParameterOverrides& overrides,
             SingleRunState& state, const LocalTime& runTime, std::string_view nameDirectory = {});
    ~RunModel();
    RunModel(const RunModel&) = delete;
    RunModel& operator=(const RunModel&) = delete;

    ParameterSet& params() { return state_.params; }
    GridState& grid() { return state_.grid; }
    FftSaveArrays& fft() { return fft_; }
    Housekeeping& housekeeping() { return housekeeping_; }
    LayerModel& model() { return *model_; }
    // Flushes the housekeeping file.
    void flush();

  private:
    SingleRunState& state_;
    Housekeeping housekeeping_;
    FftSaveArrays fft_;
    GasCatalogue catalogue_;
    std::optional<LineByLineSource> source_;
    std::optional<CrossSectionReport> report_;
    std::optional<LayerModel> model_;
};

}  // namespace kesh
