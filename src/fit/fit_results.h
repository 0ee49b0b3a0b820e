#pragma once
// The result files and reports of a fit: an ordered list of writers, each a small function over the
// FitResult and the FitContext that writes one file or one group, in this order:
//
// clang-format off
//   weights            Mweight.spc: 1/sigma^2 over the fit window                        weighted fits
//   multifile          Last_fit_multifile.spc: measured, fitted and residual spectra     results.multifile
//   single spectra     Last_meas.spc, Last_fit.spc, Last_resid.spc                       results.singleSpectra
//   text files         Last_fit.txt with one column per component, Last_Result.txt,
//                      Last_diagnostics.txt, all also in the KESH5 directory             results.textFiles
//   picture            Last_fit.svg                                                      results.picture
//   component spectra  "<name> <value> <unit>.spc", one per component                    results.componentSpectra
//   named copies       "<spectrum>_fit_multifile.spc" ... of the files above             batch.namedCopies All
//                      ("<spectrum>_fit.svg" alone in every other batch)                 batch.namedCopies Picture
//   report             correlation matrix and fitted parameters on the housekeeping streams
//   residual warning   "Warning: residual has structure" on the console and in the log   residualHasStructure
//   batch CSV row      the header block and the row, handed to the batch                 list and multi batches
//   results-table row  the fit's part of the batch's results-table row                   list and multi batches
//   summary            the output file (kesh5.out)
// clang-format on
//
// Result files go to context.workingDirectory, copies of the text results to context.environmentDirectory.
// Every file is built in memory and committed through ResultFiles: written beside its target, and renamed
// over it with all the others once every writer is done. The writers print the values of result.reported,
// with two exceptions kept from the file formats: the spectra's log text gives the first layer's temperature
// in kelvin (as fitted), and the text tables (Last_Result.txt, batch CSV, summary) give PBadj as fitted
// rather than as its Lorentzian width.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fit/fit_context.h"
#include "fit/fit_picture.h"
#include "fit/fit_result.h"

namespace kesh {

// The canonical names of the result files.
inline constexpr const char* kLastFitText = "Last_fit.txt";
inline constexpr const char* kLastResultText = "Last_Result.txt";
inline constexpr const char* kLastMultifile = "Last_fit_multifile.spc";
inline constexpr const char* kLastMeasured = "Last_meas.spc";
inline constexpr const char* kLastFitted = "Last_fit.spc";
inline constexpr const char* kLastResidual = "Last_resid.spc";
inline constexpr const char* kWeightSpectrum = "Mweight.spc";
inline constexpr const char* kLastFitPicture = "Last_fit.svg";
inline constexpr const char* kLastDiagnostics = "Last_diagnostics.txt";

// The files of one fit's writing pass, written as one: every writer's file goes into a temporary beside
// its target as the writers run, and finish() renames them all over their targets
// once the last writer is done. Until then no result file has changed, so a writing pass that fails (a
// full disk) leaves none of this fit's files beside the earlier fit's; a kill at any moment leaves each file
// whole, the earlier fit's or this one's, and the renames take microseconds. Temporaries not yet renamed
// are removed when the object goes (a stop included).
//
// A file that cannot be written stops the run with a message naming it and the system's reason ("Error
// opening <file>: <reason>", "Error writing <file>: <reason>", "Error replacing <file>: <reason>") and the
// system's error number as status.
class ResultFiles {
  public:
    explicit ResultFiles(const FitContext& context)
        : ResultFiles(context.workingDirectory, context.environmentDirectory, context.reporter) {}
    // Names resolve against the working and KESH5 directories given; failures are told to reporter.
    ResultFiles(std::string workingDirectory, std::string environmentDirectory, Reporter& reporter)
        : workingDirectory_(std::move(workingDirectory)),
          environmentDirectory_(std::move(environmentDirectory)),
          reporter_(reporter) {}
    ~ResultFiles();
    ResultFiles(const ResultFiles&) = delete;
    ResultFiles& operator=(const ResultFiles&) = delete;

    // The one place a result file reaches the disk: bytes into a temporary beside path, renamed over it by
    // finish(). openingMessage, when given, replaces the message of a file that cannot be created.
    void commitPath(const std::string& path, std::string_view bytes, const std::string& openingMessage = {});
    // name in the working directory (an absolute name as it is).
    void commit(const std::string& name, std::string_view bytes);
    // name in the KESH5 directory.
    void commitInEnvironment(const std::string& name, std::string_view bytes);
    // A copy of a file of this pass (working directory) under another name there. A failure prints
    // "Error copying <shownFrom> to <to>" on the console before the stop.
    void copy(const std::string& from, const std::string& to, const std::string& shownFrom);
    // Renames every temporary over its target, in the order committed. A rename that fails stops the run
    // (the files renamed so far are this fit's, complete).
    void finish();
    // The name in the working directory as the file system sees it.
    std::string pathOf(const std::string& name) const;
    // The targets committed so far, in order.
    std::vector<std::string> targets() const;

  private:
    struct Staged {
        std::string target;
        std::string temporary;
    };
    // Removes the temporaries not yet renamed.
    void dropTemporaries();

    std::string workingDirectory_;
    std::string environmentDirectory_;
    Reporter& reporter_;
    std::vector<Staged> staged_;
};

using ResultWriter = void (*)(const FitResult& result, const FitContext& context, ResultFiles& files);

struct NamedResultWriter {
    const char* name;
    ResultWriter write;
};

// The writers in their order.
std::vector<NamedResultWriter> resultWriters();

// Every writer in order, then ResultFiles::finish().
void writeFitResults(const FitResult& result, const FitContext& context);

// The files a fit of this run may write, by full name (the working and KESH5 directories of settings):
// the Last_ files its fit_output chooses with their KESH5 copies, Mweight.spc when it weights, the named
// copies of its spectrum a batch keeps, and the output file. The component spectra are left out: their
// names carry their values. A run notes them before it writes anything (RunOutputs).
std::vector<std::string> resultFilePaths(const RunSettings& settings, const ParameterSet& params,
                                         int spectrumNumber, NamedCopies namedCopies);

// ---- the pieces, exposed for the tests ------------------------------------------------------------------

// The measured spectrum name without its directory, with " #" and the spectrum number in a multi-subfile
// run or for spectrum numbers 2 and above.
std::string spectrumLabel(const FitContext& context, bool withDirectory);

// The log text stored in every result spectrum (lines end in CR LF, at most 2048 characters).
std::string fitSpcLogText(const FitResult& result, const FitContext& context);
// Last_fit.txt: wavenumber, measured, fitted, residual and one column per component.
std::string lastFitText(const FitResult& result);
std::string lastResultText(const FitResult& result, const FitContext& context);
// The report lines (correlation matrix, fitted parameters).
std::vector<std::string> fitReportLines(const FitResult& result, const FitContext& context);
std::string batchCsvHeader(const FitResult& result, const FitContext& context);
std::string batchCsvRow(const FitResult& result, const FitContext& context);
std::string summaryText(const FitResult& result, const FitContext& context);
// Last_diagnostics.txt: the residual diagnostics as "key : value" lines.
std::string diagnosticsText(const FitResult& result, const FitContext& context);
// What Last_fit.svg is drawn from: the window's spectra, each component alone, the components' reported
// amounts, rms and iterations, titled with the spectrum label.
FitPictureData fitPictureData(const FitResult& result, const FitContext& context);
// The fit's part of a results-table row: acquisition time, rms, chi-square per point, iterations, residual
// diagnostics and every component and fitted parameter with its error (none when fixed) and unit, as the
// text tables give them.
ResultsRow resultsTableRow(const FitResult& result);
// The console line of a residual with structure: kResidualStructureWarning and both numbers.
std::string structureWarningLine(const ResidualDiagnostics& diagnostics);

// ---- pieces the joint fit's writers share (fit/joint_results.h) -------------------------------------------

// A name padded to end before `column` (1-based), ":", then value and error in free format.
std::string valueErrorLine(std::string_view name, std::size_t column, float value, float error);
// "mm/dd/yyyy" and "hh:mm" of a time.
std::string resultDate(const LocalTime& time);
std::string resultTime(const LocalTime& time);
// The first line of the summary and of the batch CSV's header block: the version padded to 30
// characters, the run's date and time.
std::string runStampLine(const RunSettings& settings, const LocalTime& runTime);
// The version and "Fit Date:" of the run, as the result texts give them.
std::string fitDateLine(const RunSettings& settings, const LocalTime& runTime);
// The correlation matrix of the fitted entries, headed "Correlation matrix", as the report gives it.
std::vector<std::string> correlationLines(const FitResult& result);
// The report lines with `title` after "Fitted parameters for " and further lines after the "resid" line.
std::vector<std::string> fitReportLines(const FitResult& result, std::string_view title,
                                        const std::vector<std::string>& afterResid);
// The summary's lines of the components (those with a summary flag first) and the fitted parameters.
std::vector<std::string> summaryParameterLines(const FitResult& result);
// The batch CSV: the header block (the run stamp, the first window's title, `file`, one line per
// window: siglo, sighi, Apod, Resoln, Broad(1), Isoscale(1); an empty line; the column names from
// "Filename,Bgnd,Press(1),Temp(1),Path(1)," on, ending in `lastColumns`), the columns and values of the
// components and fitted parameters, and a row's first columns (spectrum, background, first layer's P, T
// and path).
std::string csvHeaderBlock(const FitContext& first, std::string_view file,
                           const std::vector<const FitContext*>& windows, std::string_view lastColumns);
std::string csvParameterColumns(const FitResult& result, const ResultChoices& choices);
std::string csvParameterValues(const FitResult& result, const ResultChoices& choices);
std::string csvRowStart(const FitContext& context);
// In a list or multi batch: the header block and the row, left in the batch row's record (the batch writes
// the header block before its first row, then the rows in list order, and checks the writes).
void appendBatchCsv(const RunSettings& settings, const BatchOutput& batch,
                    const std::function<std::string()>& header, const std::function<std::string()>& row);
// In a list or multi batch: the fit's part of the results-table row, left in the batch row's record.
void setBatchResultsRow(const RunSettings& settings, const BatchOutput& batch, ResultsRow row);
// Whether a batch that keeps these named copies keeps one (a picture, or another file).
bool keepsNamedCopy(NamedCopies namedCopies, bool picture);
// In a batch: the named copies of the fit pictures, as the file system sees them, left in the batch row's
// record for the report's links.
void setBatchPictures(const BatchOutput& batch, std::vector<std::string> pictures);
// The name the named copies of a batch's fit begin with: the measured spectrum's file name, with
// "_<subfile>" in a multi-subfile run or from subfile 2 on.
std::string namedCopyBase(const RunSettings& settings, const ParameterSet& params, int spectrumNumber);
// The summary file (settings.outputFile in the working directory), committed with the pass's other files;
// a file that cannot be created stops with "problem opening summary file <name>" and the system's status.
void commitSummary(const std::string& text, const RunSettings& settings, ResultFiles& files);

}  // namespace kesh
