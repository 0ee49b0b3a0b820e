#include "run/run_model.h"

#include "support/files.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/text.h"

namespace kesh {

RunModel::RunModel(RunSettings& settings, Reporter& reporter, const ParameterOverrides& overrides,
                   SingleRunState& state, const LocalTime& runTime, std::string_view nameDirectory)
    : state_(state), housekeeping_(reporter) {
    ParameterSet& params = state.params;
    readParameterFile(settings.parameterFile, overrides, settings, params, reporter, nameDirectory);
    reporter.log(severity::Info,
                 "Start  " + std::string(trimRight(params.measuredSpectrumName)) + " " +
                     std::string(trimRight(settings.parameterFile)),
                 code::Success);

    // The housekeeping file of the previous run is closed and replaced by this run's.
    if (state.housekeepingFile.is_open()) state.housekeepingFile.close();
    const std::string hkpName =
        std::string(trimRight(params.resultsDirectory)) + std::string(trimRight(params.runName)) + ".hkp";
    state.housekeepingFile.open(runPath(settings.workingDirectory, hkpName), std::ios::out | std::ios::trunc);
    housekeeping_.setFile(state.housekeepingFile.is_open() ? &state.housekeepingFile : nullptr);
    for (const std::string& line :
         housekeepingHeader(settings, params, runTime, state.batch ? state.batch->currentSubfile : 0))
        housekeeping_.line(line);

    GridState& grid = state.grid;
    model_grid(params, settings, grid, reporter);
    prepareFft(fft_, grid.highPoints, grid.lowPoints, reporter);
    for (const std::string& line : housekeepingRegion(settings, params, grid)) housekeeping_.line(line);
    flush();

    // The batch keeps the optical depths of the run before when this run's layers are the same, and only
    // when they were computed on this very grid at these very conditions: a spectrum of another point
    // spacing (another instrument, resolution or zero filling) has another grid. The line data of the run
    // are read here, once, whenever a cross-section pass can follow.
    const bool reuseStored = state.batch && !state.batch->recomputeCrossSections &&
                             state.store.holds(crossSectionKey(grid, params));
    if (crossSectionsNeeded(params, reuseStored))
        catalogue_ = loadCatalogue(params, grid, reporter, settings.workingDirectory);
    source_.emplace(settings, params, grid, catalogue_, reporter);
    report_.emplace(settings, params, grid, housekeeping_, reporter);
    model_.emplace(settings, params, grid, fft_, reporter, *source_, state.store, &*report_);
    if (!reuseStored) {
        std::vector<float> pressures, temperatures;
        for (const GasLayer& layer : params.layers) {
            pressures.push_back(layer.pressure);
            temperatures.push_back(layer.temperature);
        }
        model_->layer_cross_sections(pressures, temperatures, CrossSectionPass::run);
        flush();
    }
}

RunModel::~RunModel() {
    flush();
    fft_.release();
}

void RunModel::flush() {
    if (state_.housekeepingFile.is_open()) state_.housekeepingFile.flush();
}

}  // namespace kesh
