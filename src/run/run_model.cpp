#include "run/run_model.h"

#include "model/shared_cross_sections.h"
#include "run/startup.h"
#include "support/files.h"
#include "support/report.h"
#include "support/run_journal.h"
#include "support/run_settings.h"
#include "support/text.h"

namespace kesh {

namespace {

// Clears each directory of the run of the temporaries killed runs left, once per batch.
void sweepTemporaries(SingleRunState& state, std::initializer_list<std::string_view> directories) {
    for (std::string_view d : directories) {
        const std::string directory(trim(d));
        if (state.sweptDirectories.insert(directory).second) removeStaleTemporaries(directory);
    }
}

// The directory part of a file name ("" for none).
std::string directoryOf(std::string_view name) { return splitDirectory(trim(name)).first; }

}  // namespace

RunModel::RunModel(RunSettings& settings, Reporter& reporter, const ParameterOverrides& overrides,
                   SingleRunState& state, const LocalTime& runTime, std::string_view nameDirectory,
                   const RunResultFiles& resultFiles)
    : state_(state),
      reporter_(reporter),
      ending_(state.housekeepingFile, reporter.journal()),
      housekeeping_(reporter) {
    ParameterSet& params = state.params;
    // The housekeeping file of the previous run of a batch was committed at its end.
    state.housekeepingFile.discard();
    readParameterFile(settings.parameterFile, overrides, settings, params, reporter, nameDirectory);
    reporter.log(severity::Info,
                 "Start  " + std::string(trimRight(params.measuredSpectrumName)) + " " +
                     std::string(trimRight(settings.parameterFile)),
                 code::Success);

    // Names of the run resolve against its working directory; the status file's against the process's.
    const auto inRun = [&](std::string_view name) { return runPath(settings.workingDirectory, trim(name)); };
    parameterPath_ = inRun(settings.parameterFile);
    const auto directoryInRun = [&](std::string_view directory) {
        return isBlank(directory) ? std::string(settings.workingDirectory) : inRun(directory);
    };
    sweepTemporaries(state,
                     {settings.workingDirectory, directoryInRun(params.resultsDirectory),
                      settings.environmentDirectory, directoryInRun(directoryOf(params.simulationFile)),
                      directoryInRun(directoryOf(settings.outputFile)), directoryOf(reporter.statusFile())});

    // The batch may keep the optical depths of the run before when this run's layers are the same; the
    // grid decides below. A run of a parallel batch guesses what the run before leaves (ReuseGuess).
    ReuseGuess::Store guessed;
    const bool mayReuse = storeMayBeReused(state.batch, state, guessed);
    housekeepingName_ =
        std::string(trimRight(params.resultsDirectory)) + std::string(trimRight(params.runName)) + ".hkp";
    const std::string housekeepingPath = inRun(housekeepingName_);
    ending_.outputs.expect(housekeepingPath);
    if (!mayReuse) ending_.outputs.expect(inRun(params.simulationFile));
    if (resultFiles)
        for (const std::string& name : resultFiles(settings, params)) ending_.outputs.expect(name);

    FileFailure failure;
    if (!state.housekeepingFile.open(housekeepingPath, failure))
        reporter.fail(fileFailureMessage(housekeepingName_, failure, true), failure.status());
    housekeeping_.setFile(&state.housekeepingFile.stream());
    for (const std::string& line :
         housekeepingHeader(settings, params, runTime, state.batch ? state.batch->currentSubfile : 0))
        housekeeping_.line(line);

    GridState& grid = state.grid;
    model_grid(params, settings, grid, reporter);
    prepareFft(fft_, grid.highPoints, grid.lowPoints, reporter);
    for (const std::string& line : housekeepingRegion(settings, params, grid)) housekeeping_.line(line);
    flush();

    // The optical depths of the run before are kept only when they were computed on this very grid at these
    // very conditions: a spectrum of another point spacing (another instrument, resolution or zero filling)
    // has another grid. The line data of the run are read here, once, whenever a cross-section pass can
    // follow.
    const CrossSectionKey key = crossSectionKey(grid, params);
    bool reuseStored = false;
    if (state.reuse) {
        if (state.reuse->started) state.reuse->started(key, !crossSectionsNeeded(params, true));
        reuseStored = mayReuse && guessed.key == key;
        state.reuse->startKey = key;
        state.reuse->reused = reuseStored;
        if (reuseStored) takeSharedDepths(settings);
    } else {
        reuseStored = mayReuse && state.store.holds(key);
    }
    if (!reuseStored) ending_.outputs.expect(inRun(params.simulationFile));
    if (crossSectionsNeeded(params, reuseStored))
        catalogue_ = loadCatalogue(params, grid, reporter, settings.workingDirectory);
    source_.emplace(settings, params, grid, catalogue_, reporter);
    CrossSectionSource* source = &*source_;
    if (state.shared) {
        sharedSource_.emplace(*state.shared, *source_, parameterPath_, params, grid);
        source = &*sharedSource_;
    }
    report_.emplace(settings, params, grid, housekeeping_, reporter);
    model_.emplace(settings, params, grid, fft_, reporter, *source, state.store, &*report_);
    if (!reuseStored) {
        model_->startingCrossSections();
        flush();
    }
}

namespace {

// The run's line-by-line source with the line data read at its first request.
class SourceOnDemand : public CrossSectionSource {
  public:
    SourceOnDemand(const RunSettings& settings, const ParameterSet& params, const GridState& grid,
                   Reporter& reporter)
        : settings_(settings), params_(params), grid_(grid), reporter_(reporter) {}
    GasDepthInfo gasOpticalDepth(std::vector<float>& tau, const GasRequest& request) override {
        return source().gasOpticalDepth(tau, request);
    }
    void libraryOpticalDepth(std::vector<float>& tau, const LibraryRequest& request) override {
        source().libraryOpticalDepth(tau, request);
    }

  private:
    LineByLineSource& source() {
        if (!source_) {
            catalogue_ = loadCatalogue(params_, grid_, reporter_, settings_.workingDirectory);
            source_.emplace(settings_, params_, grid_, catalogue_, reporter_);
        }
        return *source_;
    }
    const RunSettings& settings_;
    const ParameterSet& params_;
    const GridState& grid_;
    Reporter& reporter_;
    GasCatalogue catalogue_;
    std::optional<LineByLineSource> source_;
};

}  // namespace

void RunModel::takeSharedDepths(const RunSettings& settings) {
    // The batch's shared depths, and what is not among them computed without a word: a batch that runs one
    // row at a time reports nothing here either, its store holds them already.
    RunJournal unseen;
    Reporter quiet(reporter_, unseen);
    ParameterSet& params = state_.params;
    SourceOnDemand own(settings, params, state_.grid, quiet);
    std::optional<SharedCrossSectionSource> shared;
    CrossSectionSource* source = &own;
    if (state_.shared) {
        shared.emplace(*state_.shared, own, parameterPath_, params, state_.grid);
        source = &*shared;
    }
    LayerModel pass(settings, params, state_.grid, fft_, quiet, *source, state_.store);
    pass.startingCrossSections();
}

RunModel::~RunModel() { fft_.release(); }

RunModel::Ending::~Ending() {
    if (finished) return;
    FileFailure ignored;
    housekeeping_.commit(ignored, journal_);
    if (journal_)
        journal_->removeUnlessReplaced(outputs.expected());
    else
        outputs.removeUnreplaced();
}

void RunModel::flush() {
    FileFailure failure;
    if (!state_.housekeepingFile.flush(failure))
        reporter_.fail(fileFailureMessage(housekeepingName_, failure), failure.status());
}

void RunModel::finish() {
    flush();
    FileFailure failure;
    if (!state_.housekeepingFile.commit(failure, reporter_.journal(), housekeepingName_))
        reporter_.fail(fileFailureMessage(housekeepingName_, failure), failure.status());
    ending_.finished = true;
}

}  // namespace kesh
