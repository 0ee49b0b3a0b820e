#include "run/single_run.h"

#include <cstdio>

#include "fft/real_fft.h"
#include "fit/fit_run.h"
#include "model/catalogue.h"
#include "model/line_by_line_source.h"
#include "run/cross_section_report.h"
#include "run/fit_stage.h"
#include "run/startup.h"
#include "support/files.h"
#include "support/report.h"
#include "support/run_outputs.h"
#include "support/run_settings.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

std::string twoDigits(int v) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", v);
    return buffer;
}

// A label in column 1 and the text from column 30.
std::string labelled(std::string_view label, std::string_view text) {
    return padRight(label, 29) + std::string(text);
}

std::string fixedFields(std::string_view label, std::initializer_list<double> values, int decimals) {
    std::string line = padRight(label, 29);
    bool first = true;
    for (double v : values) {
        if (!first) line += "     ";
        line += formatFixed(v, 10, decimals);
        first = false;
    }
    return line;
}

}  // namespace

std::vector<std::string> housekeepingHeader(const RunSettings& settings, const ParameterSet& params,
                                            const LocalTime& t, int currentSubfile) {
    std::vector<std::string> lines;
    lines.push_back(padRight(settings.versionText, 30) + "    Run " + twoDigits(t.day) + "/" +
                    twoDigits(t.month) + "/" + formatInteger(t.year, 4) + "  " + twoDigits(t.hour) + ":" +
                    twoDigits(t.minute));
    lines.push_back("");
    std::string fit = labelled("Fitfile", trimRight(params.measuredSpectrumName));
    if (currentSubfile >= 2 || settings.multiMode) fit += " subfile " + std::to_string(currentSubfile);
    lines.push_back(fit);
    lines.push_back(labelled("Input", trimRight(settings.parameterFile)));
    lines.push_back(labelled("Comment", trimRight(params.title)));
    lines.push_back(labelled("Output", std::string(trimRight(settings.workingDirectory)) +
                                           std::string(trimRight(params.runName)) + ".*"));
    lines.push_back(labelled("Bgndfile", trimRight(params.backgroundSpectrumName)));
    lines.push_back("");
    return lines;
}

std::vector<std::string> housekeepingRegion(const RunSettings& settings, const ParameterSet& params,
                                            const GridState& grid) {
    std::vector<std::string> lines;
    lines.push_back(fixedFields("Output region +/- extension",
                                {params.regionLow, params.regionHigh, params.regionExtension}, 3));
    lines.push_back(fixedFields("Full calculation region", {grid.gridStart, grid.gridEnd}, 3));
    lines.push_back(fixedFields("Grid (high, low)", {grid.highSpacing, grid.lowSpacing}, 6));
    lines.push_back(padRight("Npts (high, low, out)", 29) + formatInteger(grid.highPoints, 10) + "     " +
                    formatInteger(grid.lowPoints, 10) + "     " + formatInteger(grid.outputPoints, 10));
    const auto apodisationLine = [&](std::string_view label, int code) {
        std::string line = padRight(label, 31) + std::string(trimRight(apodisationName(code)));
        return padRight(line, 44) + formatFixed(params.resoln, 10, 3);
    };
    lines.push_back(apodisationLine("Apodisation, fit resolution", params.apodisation));
    if (grid.reapodise)
        lines.push_back(apodisationLine("*****Warning: Reapodised from ", params.measuredApodisation));
    lines.push_back(padRight("Init_shift, SNR", 29) + formatFixed(params.shift, 10, 3) + "     " +
                    formatFixed(params.snr, 10, 0));
    lines.push_back(fixedFields("FOV, eff. apod.", {params.fov * 1000.0, params.fap}, 3));
    lines.push_back(fixedFields("phase, misalignment", {params.phase, params.malign}, 3));
    lines.push_back(fixedFields("sym1, sym2", {params.sym1, params.sym2}, 3));
    lines.push_back(padRight("pressure shift, FOVshift", 29) + formatLogical(settings.pshift, 10) + "     " +
                    formatLogical(settings.fovshift, 10));
    lines.push_back(padRight("Voigt vary, width, cutoff", 29) + formatFixed(settings.voigt_vary, 10, 1) +
                    "     " + formatFixed(settings.voigt_width, 10, 1) + "     " +
                    formatScientific(settings.voigt_cutoff, 10, 1));
    lines.push_back(padRight("FOV by FT ", 29) + formatLogical(settings.FOVbyFT, 10));
    lines.push_back(fixedFields("Grid per atm ", {settings.sigmaperatm}, 3));
    lines.push_back("");
    return lines;
}

namespace {

// Clears each directory of the run of the temporaries killed runs left, once per batch.
void sweepTemporaries(SingleRunState& state, std::initializer_list<std::string_view> directories) {
    for (std::string_view d : directories) {
        const std::string directory(trim(d));
        if (state.sweptDirectories.insert(directory).second) removeStaleTemporaries(directory);
    }
}

// The directory part of a file name ("" for the current directory).
std::string directoryOf(std::string_view name) { return splitDirectory(trim(name)).first; }

// The end of a run that did not reach its normal end: its housekeeping record goes where it belongs, as
// far as it got, and the files the run would have written but has not are removed.
class RunEnd {
  public:
    RunEnd(StagedFile& housekeeping, const RunOutputs& outputs)
        : housekeeping_(housekeeping), outputs_(outputs) {}
    ~RunEnd() {
        if (finished_) return;
        FileFailure ignored;
        housekeeping_.commit(ignored);
        outputs_.removeUnreplaced();
    }
    void finished() { finished_ = true; }

  private:
    StagedFile& housekeeping_;
    const RunOutputs& outputs_;
    bool finished_ = false;
};

}  // namespace

std::string runSingle(const RunSettings& sharedSettings, Reporter& reporter,
                      const ParameterOverrides& overrides, SingleRunState& state) {
    const LocalTime runTime = reporter.now();
    RunSettings settings = sharedSettings;  // this run's own copy
    ParameterSet& params = state.params;
    // The housekeeping file of the previous run of a batch was committed at its end.
    state.housekeepingFile.discard();
    readParameterFile(settings.parameterFile, overrides, settings, params, reporter);
    reporter.log(severity::Info,
                 "Start  " + std::string(trimRight(params.measuredSpectrumName)) + " " +
                     std::string(trimRight(settings.parameterFile)),
                 code::Success);
    // Names of the run resolve against its working directory; the status file's against the process's.
    const auto inRun = [&](std::string_view name) { return runPath(settings.workingDirectory, trim(name)); };
    const auto directoryInRun = [&](std::string_view directory) {
        return isBlank(directory) ? std::string(settings.workingDirectory) : inRun(directory);
    };
    sweepTemporaries(state,
                     {settings.workingDirectory, directoryInRun(params.resultsDirectory),
                      settings.environmentDirectory, directoryInRun(directoryOf(params.simulationFile)),
                      directoryInRun(directoryOf(settings.outputFile)), directoryOf(reporter.statusFile())});

    // The batch keeps the optical depths of the run before when this run's layers are the same.
    const bool reuseStored = state.batch && !state.batch->recomputeCrossSections && state.store.complete() &&
                             static_cast<int>(state.store.tau.size()) == makeParameterLayout(params).ncomp;

    const std::string hkpName =
        std::string(trimRight(params.resultsDirectory)) + std::string(trimRight(params.runName)) + ".hkp";
    RunOutputs outputs;
    const std::string hkpPath = inRun(hkpName);
    outputs.expect(hkpPath);
    if (!reuseStored) outputs.expect(inRun(params.simulationFile));
    if (params.maxIterations > 0)
        for (const std::string& name : fitStageOutputs(settings, params, state)) outputs.expect(name);
    RunEnd runEnd(state.housekeepingFile, outputs);

    FileFailure failure;
    if (!state.housekeepingFile.open(hkpPath, failure))
        reporter.fail(fileFailureMessage(hkpName, failure, true), failure.status());
    Housekeeping housekeeping(reporter, &state.housekeepingFile.stream());
    const auto flush = [&] {
        FileFailure f;
        if (!state.housekeepingFile.flush(f)) reporter.fail(fileFailureMessage(hkpName, f), f.status());
    };
    for (const std::string& line :
         housekeepingHeader(settings, params, runTime, state.batch ? state.batch->currentSubfile : 0))
        housekeeping.line(line);

    GridState& grid = state.grid;
    model_grid(params, settings, grid, reporter);
    FftSaveArrays fft;
    prepareFft(fft, grid.highPoints, grid.lowPoints, reporter);
    for (const std::string& line : housekeepingRegion(settings, params, grid)) housekeeping.line(line);
    flush();

    // The line data of the run are read here, once, whenever a cross-section pass can follow.
    GasCatalogue catalogue;
    if (crossSectionsNeeded(params, reuseStored))
        catalogue = loadCatalogue(params, grid, reporter, settings.workingDirectory);
    LineByLineSource source(settings, params, grid, catalogue, reporter);
    CrossSectionReport crossSectionReport(settings, params, grid, housekeeping, reporter);
    LayerModel model(settings, params, grid, fft, reporter, source, state.store, &crossSectionReport);
    if (!reuseStored) {
        std::vector<float> pressures, temperatures;
        for (const GasLayer& layer : params.layers) {
            pressures.push_back(layer.pressure);
            temperatures.push_back(layer.temperature);
        }
        model.layer_cross_sections(pressures, temperatures, CrossSectionPass::run);
        flush();
    }

    if (params.maxIterations > 0) {
        LayerFitModel fitModel(model);
        FitContext context =
            layerFitContext(settings, params, grid, fitModel, fft, housekeeping, runTime, reporter);
        runFitStage(context, state);
    } else {
        // Every simulation of the run draws from one generator seeded with the seconds since midnight.
        NoiseGenerator noise(-static_cast<int>(secondsSinceMidnight(reporter.now())));
        const std::vector<float> initial = model.initialParameters();
        const std::string runName(trimRight(params.runName));
        const std::string directory(trimRight(settings.workingDirectory));
        std::vector<std::string> bases;
        if (params.maxIterations == 0) bases.push_back(directory + runName);
        for (int i = 1; i <= -params.maxIterations; ++i)
            bases.push_back(directory + runName + "_" + std::to_string(i));
        for (const std::string& base : bases)
            for (const std::string& name : simulationFileNames(model, base)) outputs.expect(name);
        for (int i = 1; i <= static_cast<int>(bases.size()); ++i) {
            if (params.maxIterations < 0) params.runName = runName + "_" + std::to_string(i);
            write_simulation(model, initial, bases[i - 1], noise, settings, params, fft, reporter);
        }
    }
    flush();
    fft.release();
    if (!state.housekeepingFile.commit(failure))
        reporter.fail(fileFailureMessage(hkpName, failure), failure.status());

    const std::string finish = "Finish " + fileNamePart(params.measuredSpectrumName) + " - no error";
    reporter.log(severity::Info, finish, code::Success);
    reporter.writeReturnStatus(finish, code::Success);
    runEnd.finished();
    return params.measuredSpectrumName;
}

std::string runSingle(const RunSettings& settings, Reporter& reporter) {
    SingleRunState state;
    return runSingle(settings, reporter, overridesFrom(settings), state);
}

}  // namespace kesh
