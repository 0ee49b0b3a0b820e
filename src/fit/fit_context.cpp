/*
 * Builds a FitContext from the run's settings and parameters: output choices are decoded from
 * fit_output and print_error, the measured subfile starts at the parameter set's first subfile,
 * and both directories lose their trailing blanks.
 */
#include "fit/fit_context.h"

#include "input/parameter_set.h"
#include "support/run_settings.h"
#include "support/text.h"

namespace kesh {

ResultChoices decodeResultChoices(int fitOutput, int printError) {
    ResultChoices c;
    c.multifile = fitOutput == 0 || fitOutput == 3;
    c.singleSpectra = fitOutput == 2 || fitOutput == 3;
    c.textFiles = fitOutput == 1 || fitOutput == 3;
    c.componentSpectra = fitOutput == 0 || fitOutput == 2 || fitOutput == 3;
    // Any fit_output outside 0 to 3 (e.g. 4 or -1) turns every file choice off, while the error
    // columns depend on print_error alone.
    c.picture = fitOutput >= 0 && fitOutput <= 3;
    c.componentErrors = printError >= 1;
    c.parameterErrors = printError >= 2;
    return c;
}

FitContext::FitContext(const RunSettings& settings, const ParameterSet& params, const FitGrid& grid,
                       FitModel& model, Reporter& reporter)
    : settings(settings),
      params(params),
      grid(grid),
      model(model),
      reporter(reporter),
      spectrumNumber(params.firstSubfile),
      runTime(reporter.now()),
      results(decodeResultChoices(settings.fit_output, settings.print_error)),
      workingDirectory(trimRight(settings.workingDirectory)),
      environmentDirectory(trimRight(settings.environmentDirectory)) {}

}  // namespace kesh
