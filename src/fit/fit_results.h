#pragma once
// The result files and reports of a fit, written once the fit driver has its FitResult:
//
//   Mweight.spc                  1/sigma^2 over the fit window (weighted fits only)
//   Last_fit_multifile.spc       measured, fitted and residual spectra        fit_output 0 or 3
//   Last_meas.spc, Last_fit.spc, Last_resid.spc                                fit_output 2 or 3
//   Last_fit.txt, Last_Result.txt (also copied to the KESH5 directory)        fit_output 1 or 3
//   one spectrum per component ("<name> <value> <unit>.spc"; fit_output 0, 2, 3) and one column per
//   component in Last_fit.txt (fit_output 1, 3)
//   named copies "<spectrum>_fit_multifile.spc" ... when a batch asked for them
//   the report with the correlation matrix on the housekeeping streams
//   one row of the batch CSV file (list and multi-subfile batches), after its header block
//   the summary in the output file
//
// All result files go to the working directory. Reported values: "shift" as (parameter-file shift - fitted
// shift), "fov" in mrad, "PBadj" as the Lorentzian width it stands for (SPC log text and report), and the
// first layer's temperature in degrees Celsius when that layer was given in "c" (after the spectra are
// written). The model is always evaluated with the solver's own parameter vector.
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "fit/fit_driver.h"

namespace kesh {

// The canonical names of the result files.
inline constexpr const char* kLastFitText = "Last_fit.txt";
inline constexpr const char* kLastResultText = "Last_Result.txt";
inline constexpr const char* kLastMultifile = "Last_fit_multifile.spc";
inline constexpr const char* kLastMeasured = "Last_meas.spc";
inline constexpr const char* kLastFitted = "Last_fit.spc";
inline constexpr const char* kLastResidual = "Last_resid.spc";
inline constexpr const char* kWeightSpectrum = "Mweight.spc";

// Everything the writers need besides the FitResult.
struct FitReportContext {
    const RunSettings& settings;
    const ParameterSet& params;
    FitGrid grid;
    FitModel& model;
    std::string runDate;     // CCYYMMDD at the start of the run
    std::string runTime;     // hhmmss.sss
    int spectrumNumber = 1;  // subfile of the measured spectrum
    // One line to every housekeeping stream (the housekeeping file, then the console).
    std::function<void(const std::string&)> housekeeping;
    // The open batch CSV file of a list or multi-subfile batch (rows are written only in those modes).
    std::ostream* batchCsv = nullptr;
    bool batchFirstRow = false;    // write the CSV header block before this row
    bool saveNamedCopies = false;  // keep named copies of the result files
};

// All outputs in their order. Converts the reported values of result.table on the way (temperature).
void writeFitResults(FitResult& result, const FitReportContext& context, Reporter& reporter);

// ---- the pieces, exposed for the tests ------------------------------------------------------------------

// The reported value of a table entry: "fov" x 1000; with pbadj also "PBadj" as 0.05 sin(v pi / 0.1).
float reportedValue(const FitParameter& p, bool pbadj);
float reportedError(const FitParameter& p);

// The measured spectrum name without its directory, with " #" and the spectrum number in a multi-subfile
// run or for spectrum numbers 2 and above.
std::string spectrumLabel(const FitReportContext& context, bool withDirectory);

// The log text stored in every result spectrum (lines end in CR LF, at most 2048 characters).
std::string fitSpcLogText(const FitResult& result, const FitReportContext& context);
// Last_fit.txt before the component columns.
std::string lastFitText(const FitResult& result, const FitGrid& grid);
// Last_fit.txt with one more column: five blanks and the name on the header line, the model values on the
// data lines.
std::string addFitColumn(const std::string& text, const std::string& name, const std::vector<float>& values);
std::string lastResultText(const FitResult& result, const FitReportContext& context);
// The report lines (correlation matrix, fitted parameters).
std::vector<std::string> fitReportLines(const FitResult& result, const FitReportContext& context);
std::string batchCsvHeader(const FitResult& result, const FitReportContext& context);
std::string batchCsvRow(const FitResult& result, const FitReportContext& context);
std::string summaryText(const FitResult& result, const FitReportContext& context);

}  // namespace kesh
