/*
 * Builds one Window per line of the joint-fit file, each a full run model of its parameter file
 * with its own fit context, then fits all windows together and writes the joint results. Setup is
 * checked as it goes: unknown instrument terms, windows that ask for no fit, and two windows
 * sharing a results directory and run name all fail the run. Each Window is held by pointer, so it
 * stays at one address while the vector grows and pointers into it stay valid. Every window's run
 * is finished after the results are written and before the vector is cleared.
 */
#include "run/joint_run.h"

#include <memory>
#include <vector>

#include "fit/fit_run.h"
#include "fit/joint_fit.h"
#include "fit/joint_results.h"
#include "input/joint_fit_file.h"
#include "run/batch.h"
#include "run/fit_stage.h"
#include "run/run_model.h"
#include "run/single_run.h"
#include "run/startup.h"
#include "support/files.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/text.h"

namespace kesh {

namespace {

// Everything one window holds: its own settings (its parameter file, and FOVbyFT, which the file may
// clear), what a run of its file keeps, its model and its fit's context.
struct Window {
    std::string file;  // as the joint-fit file names it
    // These are the instrument terms the joint-fit file gives this window alone, resolved from
    // their names.
    std::vector<Instrument> ownTerms;
    RunSettings settings;
    // Holds the batch, the shared cross sections and the swept directories passed in, and the
    // housekeeping file that the joint report is written to.
    SingleRunState state;
    std::unique_ptr<RunModel> run;
    std::unique_ptr<LayerFitModel> fitModel;
    std::unique_ptr<FitContext> context;
};

// The trimmed name is passed along with the path and becomes file.name, which the failure messages
// below quote.
JointFitFile readJointFile(const RunSettings& settings, Reporter& reporter) {
    const std::string name(trimRight(settings.jointFitFile));
    return readJointFitFile(runPath(settings.workingDirectory, name), name, reporter);
}

// A window's parameter file as a path: "%...%" expanded, ".prm" added to a name without ".", below the
// working directory (the joint-fit file's) unless absolute.
std::string windowPath(const JointWindowLine& line, const RunSettings& settings, Reporter& reporter) {
    std::string name =
        expandEnvironmentDirectory(line.parameterFile, settings.environmentDirectory, reporter);
    // Only a name with no dot at all is extended: "win1" becomes "win1.prm", while "win1.txt"
    // keeps its name, as does any name with a dot in a directory part.
    if (name.find('.') == std::string::npos) name += ".prm";
    return runPath(settings.workingDirectory, name);
}

// Two windows clash when results directory and run name join to the same text; for example "out/"
// + "a" and "out/a" + "" clash.
std::string housekeepingName(const ParameterSet& params) {
    return std::string(trimRight(params.resultsDirectory)) + std::string(trimRight(params.runName));
}

}  // namespace

std::string runJoint(const RunSettings& settings, Reporter& reporter, const ParameterOverrides& overrides,
                     BatchState* batch, SharedCrossSections* shared,
                     std::set<std::string>* sweptDirectories) {
    const LocalTime runTime = reporter.now();
    const JointFitFile file = readJointFile(settings, reporter);
    // The windows' directories are cleared of stale temporaries once per run, or once per batch.
    std::set<std::string> sweptInRun;
    // A batch passes its own set, so directories swept for one row are not swept again for the
    // next row; without one, a set local to this call is used.
    std::set<std::string>& swept = sweptDirectories ? *sweptDirectories : sweptInRun;

    std::vector<std::unique_ptr<Window>> windows;
    for (const JointWindowLine& line : file.windows) {
        auto w = std::make_unique<Window>();
        w->file = line.parameterFile;
        for (const std::string& term : line.ownTerms) {
            const std::optional<Instrument> p = instrumentNamed(term);
            if (!p)
                reporter.fail("Joint fit: " + term + " is no instrument term (joint-fit file " + file.name +
                                  ": " + line.line + ")",
                              code::JointFit);
            w->ownTerms.push_back(*p);
        }
        const std::string path = windowPath(line, settings, reporter);
        w->settings = settings;
        w->settings.parameterFile = path;
        w->state.batch = batch;
        w->state.shared = shared;
        w->state.sweptDirectories = swept;
        // The joint fit's files go to the first window's working directory (the joint-fit file's).
        RunResultFiles resultFiles;
        // Only the first window gets a result-file function; the others pass an empty one.
        // file.windows.size() tells the joint paths how many windows there are.
        if (windows.empty())
            resultFiles = [&file, batch](const RunSettings& s, const ParameterSet& p) {
                return jointResultFilePaths(s, p, file.windows.size(),
                                            batchSpectrumNumber(batch, p.firstSubfile),
                                            batchNamedCopies(batch));
            };
        w->run = std::make_unique<RunModel>(w->settings, reporter, overrides, w->state, runTime,
                                            splitDirectory(path).first, resultFiles);
        swept = w->state.sweptDirectories;
        const ParameterSet& params = w->run->params();
        // Every window must fit: maxIterations below 1 stops the whole run.
        if (params.maxIterations < 1)
            reporter.fail("Joint fit: " + w->file + " asks for no fit (iterations on line 7 below 1)",
                          code::JointFit);
        // Each new window is compared with every earlier one, so any pair sharing a housekeeping
        // name is caught.
        for (const std::unique_ptr<Window>& other : windows)
            if (housekeepingName(other->run->params()) == housekeepingName(params))
                reporter.fail("Joint fit: " + other->file + " and " + w->file +
                                  " have the same results directory and run name",
                              code::JointFit);
        w->fitModel = std::make_unique<LayerFitModel>(w->run->model());
        w->context = std::make_unique<FitContext>(layerFitContext(w->settings, params, w->run->grid(),
                                                                  *w->fitModel, w->run->fft(),
                                                                  w->run->housekeeping(), runTime, reporter));
        // applyBatch gives every window the batch's current subfile as its spectrum number, so all
        // windows fit the same subfile.
        applyBatch(*w->context, batch);
        windows.push_back(std::move(w));
    }

    std::vector<JointWindow> fits;
    std::vector<const FitContext*> contexts;
    for (const std::unique_ptr<Window>& w : windows) {
        JointWindow fit;
        fit.file = w->file;
        fit.context = w->context.get();
        // prepareFit runs for every window before any fitting starts. contexts keeps the same
        // order as fits, for the results.
        fit.problem = prepareFit(*w->context);
        fit.ownTerms = w->ownTerms;
        fits.push_back(std::move(fit));
        contexts.push_back(w->context.get());
    }
    ConsoleFitProgress progress(reporter, settings.startSeconds);
    const JointFitResult result = fitJoint(std::move(fits), progress, reporter);

    JointContext context(file.name, contexts);
    // The report goes into every window's housekeeping file, and once to the console.
    context.housekeeping = [&windows, &reporter](const std::string& line) {
        const std::string_view text = trimRight(line);
        for (const std::unique_ptr<Window>& w : windows)
            if (w->state.housekeepingFile.isOpen()) w->state.housekeepingFile.stream() << text << '\n';
        reporter.line(text);
    };
    writeJointResults(result, context);

    // The name is copied before the windows are finished and cleared, because it is read from the
    // first window's parameters.
    const std::string measured = windows.front()->run->params().measuredSpectrumName;
    for (const std::unique_ptr<Window>& w : windows) w->run->finish();
    windows.clear();
    reportRunFinished(measured, reporter);
    return measured;
}

std::string runJoint(const RunSettings& settings, Reporter& reporter) {
    return runJoint(settings, reporter, overridesFrom(settings), nullptr);
}

std::string firstWindowSpectrum(const RunSettings& settings, Reporter& reporter) {
    const JointFitFile file = readJointFile(settings, reporter);
    const std::string path = windowPath(file.windows.front(), settings, reporter);
    const std::string name = spectrumNameInParameterFile(path, settings, reporter);
    // Reads the joint-fit file again and looks up the spectrum name in the first window's
    // parameter file without building a model. An empty or absolute name is returned as it is; a
    // relative one is placed below that parameter file's directory.
    if (name.empty() || isAbsoluteName(name)) return name;
    return runPath(splitDirectory(path).first, name);
}

}  // namespace kesh
