#pragma once
// What one fit works with besides its FitResult: the run's settings and parameters, the fit grid and the
// model, the reporter, the run's date and time, the measured subfile, the decoded output choices, the
// directories the result files go to and, in a batch, the batch's CSV file and named copies. One
// FitContext is made per fit (fit/fit_run.h makes it for a run's layer model); the fit loop and every
// result writer read it.
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "fit/fit_driver.h"
#include "support/batch_state.h"
#include "support/report.h"

namespace kesh {

struct RunSettings;
struct ParameterSet;

// Which result files a fit writes (kesh5.cfg's fit_output: 0 multifile, 1 text files, 2 single spectra,
// 3 all of them; other values none of these) and which error columns its batch CSV row holds
// (print_error: 0 none, 1 the components', 2 every fitted value's).
struct ResultChoices {
    bool multifile = false;      // Last_fit_multifile.spc                          fit_output 0, 3
    bool singleSpectra = false;  // Last_meas.spc, Last_fit.spc, Last_resid.spc      fit_output 2, 3
    bool textFiles = false;  // Last_fit.txt (component columns), Last_Result.txt, Last_diagnostics.txt 1, 3
    bool componentSpectra = false;  // "<name> <value> <unit>.spc" per component        fit_output 0, 2, 3
    bool picture = false;           // Last_fit.svg                                     fit_output 0 to 3
    bool componentErrors = false;   // err_ columns of the components                  print_error >= 1
    bool parameterErrors = false;   // err_ columns of the other fitted parameters     print_error >= 2
};

ResultChoices decodeResultChoices(int fitOutput, int printError);

// The copies of a fit's result files named after its spectrum ("<spectrum>_fit.svg" ...) that a fit
// keeps: none in a single run; in a batch the picture, which the batch report links to; all of them when
// the batch saves fit spectra ("Save fit spectra?").
enum class NamedCopies { None, Picture, All };

// What a batch adds to a fit's outputs (nothing in a single run).
struct BatchOutput {
    BatchRowRecord* record = nullptr;  // where the batch-row writers leave their rows
    NamedCopies namedCopies = NamedCopies::None;
};

struct FitContext {
    // Settings and directories from settings, choices decoded from it, the run time from the reporter's
    // clock, the first subfile; the rest empty.
    FitContext(const RunSettings& settings, const ParameterSet& params, const FitGrid& grid, FitModel& model,
               Reporter& reporter);

    const RunSettings& settings;
    const ParameterSet& params;
    FitGrid grid;
    FitModel& model;
    Reporter& reporter;

    std::vector<std::string> componentNames;  // 6-character names of the components, parameter order
    int spectrumNumber = 1;                   // subfile of the measured spectrum
    Reapodiser reapodise;                     // used when grid.reapodise is set
    LocalTime runTime;                        // the start of the run: dates the result files
    ResultChoices results;
    std::string workingDirectory;      // result files, with its trailing separator (or empty)
    std::string environmentDirectory;  // KESH5: copies of the text results
    // One line to every housekeeping stream (the run's housekeeping file, then the console).
    std::function<void(const std::string&)> housekeeping;
    BatchOutput batch;
};

}  // namespace kesh
