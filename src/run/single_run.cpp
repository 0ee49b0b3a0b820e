/*
 * Writes the housekeeping lines of a run and drives one run from its settings to its closing
 * status. runSingle builds a RunModel on its own copy of the settings. It then either fits, when
 * maxIterations is above zero, or writes one or more simulations. Last it reports "Finish … - no
 * error". storeMayBeReused tells, before the grid is known, whether a batch run may take over the
 * previous run's optical depths. housekeepingHeader and housekeepingRegion format fixed-column
 * lines from the settings, parameters and grid.
 */
#include "run/single_run.h"

#include <cstdio>

#include "fft/real_fft.h"
#include "fit/fit_run.h"
#include "run/fit_stage.h"
#include "run/run_model.h"
#include "support/files.h"
#include "support/report.h"
#include "support/run_outputs.h"
#include "support/run_settings.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

// Zero-pads to at least two digits, so 7 gives "07" and 12 stays "12"; used for the day, month,
// hour and minute of the header.
std::string twoDigits(int v) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", v);
    return buffer;
}

// A label in column 1 and the text from column 30.
std::string labelled(std::string_view label, std::string_view text) {
    return padRight(label, 29) + std::string(text);
}

// Each value takes 10 characters with the given decimals, with five spaces between values, after
// the label padded to 29; {1.5, 2.0} at 3 decimals gives two right-aligned fields "1.500" and
// "2.000".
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

// Returns false at once for a run outside a batch; guessed is written only in the parallel case.
bool storeMayBeReused(const BatchState* batch, SingleRunState& state, ReuseGuess::Store& guessed) {
    // A batch that forces the cross sections to be computed again never reuses, whatever the store
    // holds.
    if (!batch || batch->recomputeCrossSections) return false;
    // Without a guess the store is the batch's own, so its completeness answers directly.
    if (!state.reuse) return state.store.complete();
    guessed = state.reuse->guess();
    // The guess is noted so the batch can compare it with what the earlier rows really left when
    // it commits this row.
    state.reuse->assumedComplete = guessed.complete;
    return guessed.complete;
}

std::vector<std::string> housekeepingHeader(const RunSettings& settings, const ParameterSet& params,
                                            const LocalTime& t, int currentSubfile) {
    std::vector<std::string> lines;
    // The version text padded to 30, then the run time as day/month/year hour:minute, e.g. "Run
    // 05/03/2021  14:07".
    lines.push_back(padRight(settings.versionText, 30) + "    Run " + twoDigits(t.day) + "/" +
                    twoDigits(t.month) + "/" + formatInteger(t.year, 4) + "  " + twoDigits(t.hour) + ":" +
                    twoDigits(t.minute));
    lines.push_back("");
    std::string fit = labelled("Fitfile", trimRight(params.measuredSpectrumName));
    // The subfile number shows from subfile 2 on, and for every subfile in multi mode, so a plain
    // single run shows none.
    if (currentSubfile >= 2 || settings.multiMode) fit += " subfile " + std::to_string(currentSubfile);
    lines.push_back(fit);
    lines.push_back(labelled("Input", trimRight(settings.parameterFile)));
    lines.push_back(labelled("Comment", trimRight(params.title)));
    // The output pattern is the trimmed working directory and run name joined directly, with ".*"
    // standing for every extension the run writes.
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
    // Label padded to 31, the apodisation name, then the whole line padded to 44 before the fit
    // resolution, so both apodisation lines line up.
    const auto apodisationLine = [&](std::string_view label, int code) {
        std::string line = padRight(label, 31) + std::string(trimRight(apodisationName(code)));
        return padRight(line, 44) + formatFixed(params.resoln, 10, 3);
    };
    lines.push_back(apodisationLine("Apodisation, fit resolution", params.apodisation));
    // When the grid reapodises, a second line names the measured spectrum's apodisation with the
    // same fit resolution.
    if (grid.reapodise)
        lines.push_back(apodisationLine("*****Warning: Reapodised from ", params.measuredApodisation));
    lines.push_back(padRight("Init_shift, SNR", 29) + formatFixed(params.shift, 10, 3) + "     " +
                    formatFixed(params.snr, 10, 0));
    // The FOV is shown multiplied by 1000.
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

std::string runSingle(const RunSettings& sharedSettings, Reporter& reporter,
                      const ParameterOverrides& overrides, SingleRunState& state) {
    const LocalTime runTime = reporter.now();
    RunSettings settings = sharedSettings;  // this run's own copy
    ParameterSet& params = state.params;
    {
        // The callback names the fit stage's output files only when the run fits; a simulation run
        // expects its files itself below.
        RunModel run(settings, reporter, overrides, state, runTime, {},
                     [&state](const RunSettings& s, const ParameterSet& p) {
                         return p.maxIterations > 0 ? fitStageOutputs(s, p, state)
                                                    : std::vector<std::string>{};
                     });
        LayerModel& model = run.model();
        // maxIterations above zero fits; zero writes one simulation under the run name; a negative
        // value −N writes N simulations named <run>_1 … <run>_N.
        if (params.maxIterations > 0) {
            LayerFitModel fitModel(model);
            FitContext context = layerFitContext(settings, params, run.grid(), fitModel, run.fft(),
                                                 run.housekeeping(), runTime, reporter);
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
            // Every simulation's files are noted as expected before the first is written, so a
            // stop part way removes those not yet replaced.
            for (const std::string& base : bases)
                for (const std::string& name : simulationFileNames(model, base)) run.outputs().expect(name);
            for (int i = 1; i <= static_cast<int>(bases.size()); ++i) {
                // With several simulations the run name carries the current suffix while that
                // simulation is written; params keeps the last one afterwards.
                if (params.maxIterations < 0) params.runName = runName + "_" + std::to_string(i);
                write_simulation(model, initial, bases[i - 1], noise, settings, params, run.fft(), reporter);
            }
        }
        // Closing the block ends the RunModel before the finish is reported.
        run.finish();
    }

    reportRunFinished(params.measuredSpectrumName, reporter);
    return params.measuredSpectrumName;
}

void reportRunFinished(const std::string& measuredSpectrumName, Reporter& reporter) {
    const std::string finish = "Finish " + fileNamePart(measuredSpectrumName) + " - no error";
    reporter.log(severity::Info, finish, code::Success);
    reporter.writeReturnStatus(finish, code::Success);
}

// A fresh state has no batch, so storeMayBeReused is false and the cross sections are always
// computed.
std::string runSingle(const RunSettings& settings, Reporter& reporter) {
    SingleRunState state;
    return runSingle(settings, reporter, overridesFrom(settings), state);
}

}  // namespace kesh
