#pragma once
// A run's model as a run builds it, in this order: the parameter file read (with the run's overrides), the
// "Start" log line, the run's files noted (RunOutputs), the housekeeping file opened (a temporary, renamed
// into place at the end) and its header written, the model grid and its
// transforms, the region lines, the run's catalogue of line data and the cross sections (unless a batch
// run takes over those of the run before). A single run builds one and then fits or simulates; a joint
// fit (run/joint_run.h) builds one per window.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fft/real_fft.h"
#include "model/catalogue.h"
#include "model/layer_model.h"
#include "model/line_by_line_source.h"
#include "model/shared_cross_sections.h"
#include "run/cross_section_report.h"
#include "run/single_run.h"
#include "support/run_outputs.h"

namespace kesh {

// The result files a run will write besides its housekeeping and cross-section files, known once its
// parameter file is read (for a fit: fitStageOutputs).
using RunResultFiles = std::function<std::vector<std::string>(const RunSettings&, const ParameterSet&)>;

class RunModel {
  public:
    // The parameter file is settings.parameterFile; with a nameDirectory the file's relative names are
    // taken below it (readParameterFile). state holds what outlives the run (parameter set, grid,
    // optical depths, housekeeping file) and, in a batch, the batch. Right after the parameter file is
    // read, the run's directories are cleared of temporaries that killed runs left (once per batch) and
    // the files the run will write are noted in outputs() (the housekeeping file, the cross-section file
    // unless the batch's are taken over, and resultFiles).
    RunModel(RunSettings& settings, Reporter& reporter, const ParameterOverrides& overrides,
             SingleRunState& state, const LocalTime& runTime, std::string_view nameDirectory = {},
             const RunResultFiles& resultFiles = {});
    // Without finish() (a stop): the housekeeping file is renamed into place as far as it got, and the
    // noted files the run has not replaced are removed, so none of them holds an earlier run's results.
    ~RunModel();
    RunModel(const RunModel&) = delete;
    RunModel& operator=(const RunModel&) = delete;

    // The files this run will write; more may be noted before they are written.
    RunOutputs& outputs() { return ending_.outputs; }
    // The run's normal end: the housekeeping file flushed and renamed into place (a failure stops).
    void finish();

    ParameterSet& params() { return state_.params; }
    GridState& grid() { return state_.grid; }
    FftSaveArrays& fft() { return fft_; }
    Housekeeping& housekeeping() { return housekeeping_; }
    LayerModel& model() { return *model_; }
    // Hands the housekeeping lines so far to the system; a write that failed stops the run.
    void flush();

  private:
    // A run of a parallel batch that reuses: the optical depths of its conditions into the store.
    void takeSharedDepths(const RunSettings& settings);

    // What a run that stops leaves behind, done when this goes unless the run finished. A member made before
    // any work, so that it acts for a stop inside the constructor too.
    class Ending {
      public:
        Ending(StagedFile& housekeeping, RunJournal* journal)
            : housekeeping_(housekeeping), journal_(journal) {}
        ~Ending();
        Ending(const Ending&) = delete;
        Ending& operator=(const Ending&) = delete;
        RunOutputs outputs;
        bool finished = false;

      private:
        StagedFile& housekeeping_;
        RunJournal* journal_;  // a run of a parallel batch: what it leaves is done when its row is committed
    };

    SingleRunState& state_;
    Reporter& reporter_;
    std::string housekeepingName_;  // as the messages give it
    std::string parameterPath_;     // the parameter file below the working directory: the shared depths' key
    Ending ending_;
    Housekeeping housekeeping_;
    FftSaveArrays fft_;
    GasCatalogue catalogue_;
    std::optional<LineByLineSource> source_;
    std::optional<SharedCrossSectionSource> sharedSource_;  // in a parallel batch, over source_
    std::optional<CrossSectionReport> report_;
    std::optional<LayerModel> model_;
};

}  // namespace kesh
