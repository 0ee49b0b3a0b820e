#pragma once
// The result files and reports of a joint fit (fit/joint_fit.h), in this order:
//
// clang-format off
//   window text files  per window k: Last_fit_w<k>.txt (the columns of Last_fit.txt) and
//                      Last_diagnostics_w<k>.txt, also in the KESH5 directory                results.textFiles
//   window pictures    per window k: Last_fit_w<k>.svg                                       results.picture
//   joint result       Joint_result.txt: every joint parameter with its error, unit and windows,
//                      each window's file, spectrum, region, rms and diagnostics, the
//                      correlation matrix; also in the KESH5 directory                      always
//   named copies       "<spectrum>_joint_result.txt", "<spectrum>_fit_w<k>.txt" ...          batch.namedCopies All
//                      ("<spectrum>_fit_w<k>.svg" alone in every other batch)               batch.namedCopies Picture
//   report             correlation matrix and fitted parameters on the housekeeping streams
//   residual warnings  "Warning: residual has structure ... in window <k>"                  residualHasStructure
//   batch CSV row      the header block and the row, handed to the batch                    list and multi batches
//   results-table row  the joint table's values, the rms over all windows, the first window's
//                      acquisition time, the diagnostics of the window least like noise,
//                      each window's rms and diagnostics                                     list and multi batches
//   summary            the output file (kesh5.out)
// clang-format on
//
// The single fit's own files (Last_fit.txt, Last_Result.txt, the result spectra ...) are left alone. Files
// are committed through ResultFiles in the first window's working directory (the joint-fit file's).
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fit/fit_context.h"
#include "fit/joint_fit.h"

namespace kesh {

inline constexpr const char* kJointResultText = "Joint_result.txt";

// What the joint writers work with: the first window's settings, reporter, run time, choices,
// directories and batch output, every window's context, and where the report lines go.
struct JointContext {
    JointContext(std::string jointFile, std::vector<const FitContext*> windows);

    std::string jointFile;                   // the joint-fit file, as named on the command line
    std::vector<const FitContext*> windows;  // one per window, in order
    const RunSettings& settings;
    Reporter& reporter;
    LocalTime runTime;
    ResultChoices results;
    std::string workingDirectory;
    std::string environmentDirectory;
    BatchOutput batch;
    // One report line to every housekeeping stream (each window's housekeeping file, then the console).
    std::function<void(const std::string&)> housekeeping;
};

// A result file name with the window in it: ("Last_fit.txt", 0) gives "Last_fit_w1.txt".
std::string windowFileName(std::string_view name, std::size_t window);

std::string jointResultText(const JointFitResult& result, const JointContext& context);
// The report: correlation matrix and fitted parameters of the joint table, with each window's rms.
std::vector<std::string> jointReportLines(const JointFitResult& result, const JointContext& context);
// The summary file: the joint table's components and fitted parameters, each window's Spec_max and
// RMS_resid ("#Spec_max_w1"), the rms over all windows and the iterations.
std::string jointSummaryText(const JointFitResult& result, const JointContext& context);
// The batch CSV: the header block names the joint-fit file and holds one window line per window; the
// row gives the first window's spectrum, background and first layer, the joint values, each window's
// specmax and rms, then the rms over all windows and the iterations.
std::string jointCsvHeader(const JointFitResult& result, const JointContext& context);
std::string jointCsvRow(const JointFitResult& result, const JointContext& context);

// The fit's part of a batch's results-table row for a joint fit: the joint table's values with their errors
// and units, the rms over all windows, chi-square over all their points, the iterations, the first
// window's acquisition time, the residual diagnostics of the window with the largest rms over noise,
// structure when any window's residual has it, and per window its rms and diagnostics.
ResultsRow jointResultsTableRow(const JointFitResult& result);

// Every writer in order, then ResultFiles::finish().
void writeJointResults(const JointFitResult& result, const JointContext& context);

// The named copies a batch's joint fit keeps: (file, copy) pairs, the copies beginning with base.
std::vector<std::pair<std::string, std::string>> jointNamedCopies(const std::string& base,
                                                                  std::size_t windows,
                                                                  const ResultChoices& results,
                                                                  NamedCopies namedCopies);
// The files a joint fit of this many windows may write, by full name (the first window's settings and
// parameter set): its window text files (and KESH5 copies), pictures, joint result (and copy), named
// copies and the output file. A run notes them before it writes anything (RunOutputs).
std::vector<std::string> jointResultFilePaths(const RunSettings& settings, const ParameterSet& firstParams,
                                              std::size_t windows, int spectrumNumber,
                                              NamedCopies namedCopies);

}  // namespace kesh
