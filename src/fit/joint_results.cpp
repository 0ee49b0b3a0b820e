/*
 * Turns a finished joint fit into the run's outputs. These are a joint result text (each window's
 * region and residual statistics, then the joint table with the windows each entry spans), each
 * window's last-fit text, diagnostics and picture under names tagged "_w1", "_w2", named copies,
 * the housekeeping report, residual-structure warnings, the batch CSV and results-table rows, and
 * the summary. writeJointResults runs every writer in a fixed order against one ResultFiles and
 * finishes it last. jointResultFilePaths lists paths built from the same name rules the writers
 * use.
 */
#include "fit/joint_results.h"

#include <fmt/format.h>

#include <cmath>
#include <ostream>

#include "fit/fit_picture.h"
#include "fit/fit_results.h"
#include "input/parameter_set.h"
#include "support/files.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

// Window indices count from 0 and tags from 1, so window 0 is "w1".
std::string windowTag(std::size_t window) { return "w" + std::to_string(window + 1); }

// The windows an entry of the joint table belongs to ("w1 w2").
std::string windowsOf(const JointEntry& e) {
    // Members follow window order, so the tags come out ascending; members in windows 0 and 2 give
    // "w1 w3", with a space only between tags.
    std::string tags;
    for (const JointMember& m : e.members)
        tags += (tags.empty() ? "" : " ") + windowTag(std::size_t(m.window));
    return tags;
}

// Fixed-point with a precision given at run time: fixed(1234.5678, 3) gives "1234.568".
std::string fixed(double value, int decimals) { return fmt::format("{:.{}f}", value, decimals); }

}  // namespace

// Every shared setting is the first window's, so contexts must not be empty. The later
// initializers read the member windows, not the moved-from argument, so windows must be declared
// before them in JointContext.
JointContext::JointContext(std::string file, std::vector<const FitContext*> contexts)
    : jointFile(std::move(file)),
      windows(std::move(contexts)),
      settings(windows.front()->settings),
      reporter(windows.front()->reporter),
      runTime(windows.front()->runTime),
      results(windows.front()->results),
      workingDirectory(windows.front()->workingDirectory),
      environmentDirectory(windows.front()->environmentDirectory),
      batch(windows.front()->batch),
      housekeeping(windows.front()->housekeeping) {}

// The tag goes before the last dot, so ("fit.txt", 1) gives "fit_w2.txt". A name with no dot gets
// it at the end, so ("fit", 1) gives "fit_w2".
std::string windowFileName(std::string_view name, std::size_t window) {
    const std::size_t dot = name.rfind('.');
    const std::string tag = "_" + windowTag(window);
    if (dot == std::string_view::npos) return std::string(name) + tag;
    return std::string(name.substr(0, dot)) + tag + std::string(name.substr(dot));
}

std::string jointResultText(const JointFitResult& r, const JointContext& c) {
    std::string out;
    auto line = [&](const std::string& s) { out += s + '\n'; };
    line("Joint_Fit_Results");
    line(fitDateLine(c.settings, c.runTime));
    line("Joint file: " + c.jointFile + "     Windows: " + std::to_string(r.windows.size()));
    line("");
    for (std::size_t w = 0; w < r.windows.size(); ++w) {
        const FitResult& win = r.windows[w];
        const ResidualDiagnostics& d = win.diagnostics;
        auto item = [&](const std::string& key, const std::string& value) {
            line(padToColumn("  " + key, 18) + ": " + value);
        };
        line("Window " + windowTag(w) + " : " + r.files[w]);
        item("Spectrum", spectrumLabel(*c.windows[w], false));
        // The region runs from the window grid's first point to its last.
        item("Region", fixed(win.window.wavenumber(0), 3) + " " +
                           fixed(win.window.wavenumber(win.window.size() - 1), 3) + " cm-1");
        item("Points", std::to_string(win.window.size()));
        item("Specmax", formatFixed(win.specmax, 11, 8));
        item("RMSresid", formatFixed(win.rms, 11, 8));
        // Chi-square per point; the divisor is raised to 1 when the window has no points, so it
        // never divides by zero.
        item("Chisq/n",
             fmt::format("{:.6g}", win.chisq / float(std::max<std::size_t>(win.window.size(), 1))));
        item("Lag1_autocorr", fmt::format("{:.4f}", d.lag1Autocorrelation));
        item("RMS_to_noise", fmt::format("{:.4f}", d.noiseRatio));
        item("Structure", residualHasStructure(d) ? "yes" : "no");
    }
    line("");
    line("param         value             error            unit    windows");
    const FitResult& j = r.joint;
    for (std::size_t i = 0; i < j.reported.size(); ++i) {
        const ReportedParameter& p = j.reported[i];
        // Components are always listed; other entries only when fitted, so terms held fixed in
        // every window are left out. reported[i] is paired with layout.entries[i], so both must
        // run in the same order.
        if (int(i) >= j.layout.ncomp && !p.fitted) continue;
        line(valueErrorLine(p.name, 14, p.tableValue, p.error) + "    " +
             padToColumn(std::string(trim(p.units)), 7) + " " + windowsOf(r.layout.entries[i]));
    }
    line(padToColumn("RMSresid", 14) + ":" + formatFixed(j.rms, 11, 8));
    line(padToColumn("Iter", 14) + ":" + formatInteger(j.iterations, 3));
    line("");
    for (const std::string& s : correlationLines(j)) line(s);
    return out;
}

// Each window adds a line such as "   resid_w1" padded to 12, then its rms and parameter file;
// these go as extra lines into the shared report of the joint result.
std::vector<std::string> jointReportLines(const JointFitResult& r, const JointContext& c) {
    std::vector<std::string> perWindow;
    for (std::size_t w = 0; w < r.windows.size(); ++w)
        perWindow.push_back(padToColumn("   resid_" + windowTag(w), 12) +
                            formatFixed(r.windows[w].rms, 12, 8) + "  " + r.files[w]);
    return fitReportLines(r.joint, "joint fit " + c.jointFile, perWindow);
}

// Lists the joint parameters, then each window's spectrum maximum and residual rms, then the
// overall rms and iteration count.
std::string jointSummaryText(const JointFitResult& r, const JointContext& c) {
    std::string out;
    auto line = [&](const std::string& s) { out += s + '\n'; };
    line(runStampLine(c.settings, c.runTime) + "  " + c.jointFile);
    line("");
    for (const std::string& s : summaryParameterLines(r.joint)) line(s);
    for (std::size_t w = 0; w < r.windows.size(); ++w) {
        line(padToColumn(" #Spec_max_" + windowTag(w) + "  ", 20) + ":" +
             formatFixed(r.windows[w].specmax, 11, 8));
        line(padToColumn(" #RMS_resid_" + windowTag(w) + "  ", 20) + ":" +
             formatFixed(r.windows[w].rms, 11, 8));
    }
    line(padToColumn(" #RMS_resid  ", 20) + ":" + formatFixed(r.joint.rms, 11, 8));
    line(padToColumn(" #Iterations  ", 20) + ":" + formatInteger(r.joint.iterations, 3));
    return out;
}

// The columns are the joint table's, then a specmax_wN,rms_wN pair per window, then rms and #iter.
// jointCsvRow writes its values in this same order.
std::string jointCsvHeader(const JointFitResult& r, const JointContext& c) {
    std::string columns = csvParameterColumns(r.joint, c.results);
    for (std::size_t w = 0; w < r.windows.size(); ++w)
        columns += "specmax_" + windowTag(w) + ",rms_" + windowTag(w) + ",";
    return csvHeaderBlock(*c.windows.front(), c.jointFile, c.windows, columns + "rms,#iter");
}

ResultsRow jointResultsTableRow(const JointFitResult& r) {
    ResultsRow row = resultsTableRow(r.joint);
    std::size_t points = 0;
    for (const FitResult& w : r.windows) points += w.window.size();
    // Divides the joint chi-square by the points of all windows. Windows of 100 and 300 points
    // with chi-square 8 give 0.02; with no points the value is 0.
    row.chisqPerPoint = points > 0 ? r.joint.chisq / float(points) : 0.0f;
    // The diagnostics of the window whose residual is least like noise; structure in any window; and each
    // window's own.
    row.structure = false;
    for (const FitResult& w : r.windows) {
        // The first window always sets the pair. A later one replaces it only with a strictly
        // larger noise ratio, so ties keep the earlier window. The lag-1 value comes from that
        // same window, not from the largest lag-1.
        if (&w == &r.windows.front() || w.diagnostics.noiseRatio > row.noiseRatio) {
            row.lag1Autocorrelation = w.diagnostics.lag1Autocorrelation;
            row.noiseRatio = w.diagnostics.noiseRatio;
        }
        ResultWindow window;
        window.rms = w.rms;
        window.lag1Autocorrelation = w.diagnostics.lag1Autocorrelation;
        window.noiseRatio = w.diagnostics.noiseRatio;
        window.structure = residualHasStructure(w.diagnostics);
        row.structure = row.structure || window.structure;
        row.windows.push_back(std::move(window));
    }
    return row;
}

std::string jointCsvRow(const JointFitResult& r, const JointContext& c) {
    std::string s = csvRowStart(*c.windows.front()) + csvParameterValues(r.joint, c.results);
    for (const FitResult& w : r.windows)
        s += formatFixed(w.specmax, 12, 8) + "," + formatFixed(w.rms, 12, 8) + ",";
    s += formatFixed(r.joint.rms, 12, 8) + "," + formatInteger(r.joint.iterations, 2);
    return s + '\n';
}

// Gives (source, target) pairs. The joint result text is copied when non-picture copies are kept;
// window texts also need text output. Pictures need picture output and kept picture copies. The
// sources are the window-tagged names the earlier writers commit.
std::vector<std::pair<std::string, std::string>> jointNamedCopies(const std::string& base,
                                                                  std::size_t windows,
                                                                  const ResultChoices& results,
                                                                  NamedCopies namedCopies) {
    std::vector<std::pair<std::string, std::string>> copies;
    const bool others = keepsNamedCopy(namedCopies, false);
    if (others) copies.emplace_back(kJointResultText, base + "_joint_result.txt");
    for (std::size_t w = 0; w < windows; ++w) {
        const std::string tag = "_" + windowTag(w);
        if (results.textFiles && others) {
            copies.emplace_back(windowFileName(kLastFitText, w), base + "_fit" + tag + ".txt");
            copies.emplace_back(windowFileName(kLastDiagnostics, w), base + "_diagnostics" + tag + ".txt");
        }
        if (results.picture && keepsNamedCopy(namedCopies, true))
            copies.emplace_back(windowFileName(kLastFitPicture, w), base + "_fit" + tag + ".svg");
    }
    return copies;
}

std::vector<std::string> jointResultFilePaths(const RunSettings& settings, const ParameterSet& firstParams,
                                              std::size_t windows, int spectrumNumber,
                                              NamedCopies namedCopies) {
    // The result choices come from the same settings fields the writers' ResultChoices would hold,
    // so the listed paths follow the same switches.
    const ResultChoices results = decodeResultChoices(settings.fit_output, settings.print_error);
    const std::string working(trimRight(settings.workingDirectory));
    const std::string environment(trimRight(settings.environmentDirectory));
    std::vector<std::string> paths;
    // Per window, the fit text and diagnostics appear in both the working and environment
    // directories, and the picture only in the working one, as writeWindowTexts and
    // writeWindowPictures commit them.
    for (std::size_t w = 0; w < windows; ++w) {
        if (results.textFiles)
            for (const char* name : {kLastFitText, kLastDiagnostics}) {
                paths.push_back(runPath(working, windowFileName(name, w)));
                paths.push_back(runPath(environment, windowFileName(name, w)));
            }
        if (results.picture) paths.push_back(runPath(working, windowFileName(kLastFitPicture, w)));
    }
    paths.push_back(runPath(working, kJointResultText));
    paths.push_back(runPath(environment, kJointResultText));
    // The copy base comes from the first window's parameters and spectrum number, as in
    // writeJointNamedCopies, so these targets match the copies made.
    for (const auto& copy : jointNamedCopies(namedCopyBase(settings, firstParams, spectrumNumber), windows,
                                             results, namedCopies))
        paths.push_back(runPath(working, copy.second));
    paths.push_back(runPath(working, std::string(trimRight(settings.outputFile))));
    return paths;
}

namespace {

using JointWriter = void (*)(const JointFitResult&, const JointContext&, ResultFiles&);

void writeWindowTexts(const JointFitResult& r, const JointContext& c, ResultFiles& files) {
    // With text output off, neither the last-fit text nor the diagnostics is written for any
    // window.
    if (!c.results.textFiles) return;
    for (std::size_t w = 0; w < r.windows.size(); ++w) {
        const std::pair<const char*, std::string> texts[] = {
            {kLastFitText, lastFitText(r.windows[w])},
            {kLastDiagnostics, diagnosticsText(r.windows[w], *c.windows[w])}};
        for (const auto& [name, text] : texts) {
            files.commit(windowFileName(name, w), text);
            files.commitInEnvironment(windowFileName(name, w), text);
        }
    }
}

void writeWindowPictures(const JointFitResult& r, const JointContext& c, ResultFiles& files) {
    if (!c.results.picture) return;
    for (std::size_t w = 0; w < r.windows.size(); ++w) {
        FitPictureData data = fitPictureData(r.windows[w], *c.windows[w]);
        // The picture's title names its window and the joint file, e.g. "(w2 of joint fit X)", so
        // windows' pictures can be told apart.
        data.spectrumName += " (" + windowTag(w) + " of joint fit " + c.jointFile + ")";
        files.commit(windowFileName(kLastFitPicture, w), renderFitPicture(data));
    }
}

void writeJointResult(const JointFitResult& r, const JointContext& c, ResultFiles& files) {
    // The same text is committed to both the working and the environment directory.
    const std::string text = jointResultText(r, c);
    files.commit(kJointResultText, text);
    files.commitInEnvironment(kJointResultText, text);
}

void writeJointNamedCopies(const JointFitResult& r, const JointContext& c, ResultFiles& files) {
    const FitContext& first = *c.windows.front();
    const std::string base = namedCopyBase(first.settings, first.params, first.spectrumNumber);
    std::vector<std::string> pictures;
    for (const auto& [from, to] : jointNamedCopies(base, r.windows.size(), c.results, c.batch.namedCopies)) {
        files.copy(from, to, from);
        // Only the copies ending in ".svg" are collected; their full paths go to the batch state
        // as its pictures.
        if (endsWith(to, ".svg")) pictures.push_back(files.pathOf(to));
    }
    setBatchPictures(c.batch, std::move(pictures));
}

void writeJointReport(const JointFitResult& r, const JointContext& c, ResultFiles&) {
    // With no housekeeping callback set, no report is written.
    if (!c.housekeeping) return;
    for (const std::string& line : jointReportLines(r, c)) c.housekeeping(line);
}

void writeJointResidualWarnings(const JointFitResult& r, const JointContext& c, ResultFiles&) {
    for (std::size_t w = 0; w < r.windows.size(); ++w) {
        const ResidualDiagnostics& d = r.windows[w].diagnostics;
        // A warning is raised only for a window whose residual shows structure; it goes to the log
        // as a warning and to the console. It names the window's tag and its parameter file.
        if (!residualHasStructure(d)) continue;
        const std::string line =
            structureWarningLine(d) + " in window " + windowTag(w) + " (" + r.files[w] + ")";
        c.reporter.log(severity::Warn, line, 0);
        c.reporter.line(line);
    }
}

void writeJointCsvRow(const JointFitResult& r, const JointContext& c, ResultFiles&) {
    // The header and row are passed as callbacks, so appendBatchCsv decides whether each is built.
    appendBatchCsv(
        c.settings, c.batch, [&] { return jointCsvHeader(r, c); }, [&] { return jointCsvRow(r, c); });
}

void writeJointResultsTableRow(const JointFitResult& r, const JointContext& c, ResultFiles&) {
    setBatchResultsRow(c.settings, c.batch, jointResultsTableRow(r));
}

void writeJointSummary(const JointFitResult& r, const JointContext& c, ResultFiles& files) {
    commitSummary(jointSummaryText(r, c), c.settings, files);
}

}  // namespace

// Order matters: the window texts, pictures and joint result are committed before
// writeJointNamedCopies copies them. finish runs once, after every writer.
void writeJointResults(const JointFitResult& result, const JointContext& context) {
    ResultFiles files(context.workingDirectory, context.environmentDirectory, context.reporter);
    for (JointWriter write :
         {writeWindowTexts, writeWindowPictures, writeJointResult, writeJointNamedCopies, writeJointReport,
          writeJointResidualWarnings, writeJointCsvRow, writeJointResultsTableRow, writeJointSummary})
        write(result, context, files);
    files.finish();
}

}  // namespace kesh
