/*
 * Turns one FitResult into its output files and batch records. Builder functions format the logs,
 * tables, CSV lines and picture data, and a fixed list of writers each checks the run's choices
 * before acting. Each file goes through a ResultFiles, which writes it to a temporary and stages
 * it; finish places the staged files only after all writers have run. Named copies are read back
 * from staged temporaries, so their writer must run after the writers of the files it copies.
 * resultFilePaths lists target paths from the settings without writing anything.
 */
#include "fit/fit_results.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <utility>

#include "fit/fit_picture.h"
#include "input/parameter_set.h"
#include "input/units.h"
#include "spectra/spc_file.h"
#include "support/files.h"
#include "support/report.h"
#include "support/run_journal.h"
#include "support/run_settings.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

// The value is zero-padded to the width: digits(7, 2) gives "07", and a wider value is kept whole,
// not cut.
std::string digits(int value, int width) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
    return buffer;
}

// " value error" in free format.
std::string freePair(float value, float error) { return " " + freeNumber(value) + " " + freeNumber(error); }

// The entry as the spectra's log text gives it: as reported, but the first layer's temperature in kelvin.
ReportedParameter spectrumLogEntry(const FitResult& r, std::size_t i) {
    // The first layer's temperature takes its internal value and units back, undoing any Celsius
    // conversion reportedTable made; every other entry stays as reported.
    ReportedParameter p = r.reported[i];
    if (r.layout.nlayers > 0 && int(i) == r.layout.temperature(0)) {
        p.value = r.parameters[i].value;
        p.units = r.parameters[i].units;
    }
    return p;
}

// The entry as the text tables give it: as reported, but PBadj as fitted.
ReportedParameter tableEntry(const FitResult& r, std::size_t i) {
    ReportedParameter p = r.reported[i];
    p.value = p.tableValue;
    return p;
}

// The table positions after the components.
template <typename F>
void forEachAfterComponents(const FitResult& r, bool fittedOnly, F f) {
    // The loop starts at ncomp, so components are never visited. fittedOnly skips entries whose
    // fitted flag from the last step is false.
    for (std::size_t i = r.layout.ncomp; i < r.reported.size(); ++i)
        if (!fittedOnly || r.reported[i].fitted) f(i);
}

SpcHeader resultHeader(const FitContext& c, int npts) {
    // The header starts from initSpcHeader's defaults; then the window limits, point count, type
    // codes and resolution text are set over them.
    SpcHeader h;
    initSpcHeader(h);
    h.ffirst = c.grid.windowFirst();
    h.flast = c.grid.windowLast();
    h.fnpts = npts;
    h.fxtype = 1;
    h.fytype = 128;
    h.setResolution(std::string(trim(formatFixed(c.params.resoln, 8, 4))));
    return h;
}

// Appends a piece after the last non-blank character of the text so far.
void appendPiece(std::string& text, std::string_view piece) {
    // Trailing blanks of the text so far are dropped before each piece. Because line() appends a
    // piece and then "\r\n", padding at the end of each log line disappears, and text that is all
    // blanks becomes empty.
    const std::size_t end = text.find_last_not_of(' ');
    text.resize(end == std::string::npos ? 0 : end + 1);
    text += piece;
}

}  // namespace

// ---- committing files
// ---------------------------------------------------------------------------------------

ResultFiles::~ResultFiles() { dropTemporaries(); }

// This deletes each staged temporary that still has a name and forgets every entry. finish clears
// an entry's name before placing it, so a file that was already placed is never deleted here.
void ResultFiles::dropTemporaries() {
    for (const Staged& file : staged_)
        if (!file.temporary.empty()) deleteFile(file.temporary);
    staged_.clear();
}

void ResultFiles::commitPath(const std::string& path, std::string_view bytes,
                             const std::string& openingMessage) {
    // The bytes are written to a temporary next to the target, and the target is only replaced
    // later in finish. On success the native target path and the temporary are staged in commit
    // order.
    const std::string temporary = temporaryNameFor(path);
    FileFailure failure;
    if (writeFileContents(temporary, bytes, failure)) {
        staged_.push_back({nativePath(path), temporary});
        return;
    }
    // The temporaries go first: on a full disk the status file needs the room.
    dropTemporaries();
    // The caller's own message replaces the generic one only when the failure happened while
    // opening the temporary.
    const std::string message = failure.step == FileFailure::Step::Open && !openingMessage.empty()
                                    ? openingMessage
                                    : fileFailureMessage(path, failure, true);
    reporter_.fail(message, failure.status());
}

std::string ResultFiles::pathOf(const std::string& name) const { return runPath(workingDirectory_, name); }

void ResultFiles::commit(const std::string& name, std::string_view bytes) { commitPath(pathOf(name), bytes); }

void ResultFiles::commitInEnvironment(const std::string& name, std::string_view bytes) {
    commitPath(runPath(environmentDirectory_, name), bytes);
}

void ResultFiles::copy(const std::string& from, const std::string& to, const std::string& shownFrom) {
    const std::string source = nativePath(pathOf(from));
    std::string bytes;
    FileFailure failure;
    // The failure is preset, so a source that is not found among the staged files is reported as a
    // missing file at open.
    failure.step = FileFailure::Step::Open;
    failure.error = std::make_error_code(std::errc::no_such_file_or_directory);
    bool read = false;
    // The staged files are searched newest first, so a name committed twice is copied from its
    // latest bytes. The copy reads the staged temporary, never the target, which finish has not
    // placed yet.
    for (auto it = staged_.rbegin(); it != staged_.rend() && !read; ++it)
        if (it->target == source) read = readFileBytes(it->temporary, bytes);
    if (read) {
        const std::string temporary = temporaryNameFor(pathOf(to));
        if (writeFileContents(temporary, bytes, failure)) {
            staged_.push_back({nativePath(pathOf(to)), temporary});
            return;
        }
    }
    // This is reached when the source is missing, unreadable or the copy's temporary cannot be
    // written; every staged temporary is dropped before the failure is reported.
    dropTemporaries();
    reporter_.line("Error copying " + shownFrom + " to " + to);
    reporter_.fail(fileFailureMessage(pathOf(to), failure, true), failure.status());
}

void ResultFiles::finish() {
    RunJournal* const journal = reporter_.journal();
    for (Staged& file : staged_) {
        // The temporary's name is taken out of the entry before placing, so a later
        // dropTemporaries deletes only the files still waiting.
        const std::string temporary = std::exchange(file.temporary, {});
        FileFailure failure;
        if (!placeFile(temporary, file.target, file.target, journal, failure)) {
            dropTemporaries();
            reporter_.fail(fileFailureMessage(file.target, failure), failure.status());
        }
    }
    staged_.clear();
}

std::vector<std::string> ResultFiles::targets() const {
    std::vector<std::string> out;
    // The targets are listed in commit order; after finish the list is empty.
    for (const Staged& file : staged_) out.push_back(file.target);
    return out;
}

// ---- texts
// --------------------------------------------------------------------------------------------------

std::string valueErrorLine(std::string_view name, std::size_t column, float value, float error) {
    // The name is padded out to the column, then a colon, then the value and error in free format.
    return padToColumn(std::string(name), column) + ":" + freePair(value, error);
}

std::string resultDate(const LocalTime& t) {
    // Month, day and year are zero-padded to 2, 2 and 4 digits, joined by slashes.
    return digits(t.month, 2) + "/" + digits(t.day, 2) + "/" + digits(t.year, 4);
}

std::string resultTime(const LocalTime& t) { return digits(t.hour, 2) + ":" + digits(t.minute, 2); }

std::string spectrumLabel(const FitContext& c, bool withDirectory) {
    const std::string name(trimRight(c.params.measuredSpectrumName));
    std::string label = withDirectory ? name : fileNamePart(name);
    // A number suffix is added in multi mode or for any spectrum after the first; spectrum 3 of
    // "sample" becomes "sample #3".
    if (c.settings.multiMode || c.spectrumNumber >= 2) label += " #" + std::to_string(c.spectrumNumber);
    return label;
}

std::string fitSpcLogText(const FitResult& r, const FitContext& c) {
    std::string text;
    auto line = [&](const std::string& piece) {
        appendPiece(text, piece);
        appendPiece(text, "\r\n");
    };
    line("Version = " + std::string(trimRight(c.settings.versionText)));
    line("Spectrum = " + spectrumLabel(c, false));
    line("Prmfile = " + fileNamePart(trimRight(c.settings.parameterFile)));
    // At most nine components are listed in the log, however many the layout has.
    const int listed = std::min(r.layout.ncomp, 9);
    for (int k = 0; k < listed; ++k) {
        const ReportedParameter& p = r.reported[k];
        std::string s =
            "comp" + std::to_string(k + 1) + " =" + padRight(p.name, 8) + ":" + formatFixed(p.value, 10, 4);
        // "fixed" means the covariance diagonal is zero, which also covers entries held back until
        // the end.
        if (r.fixed(k))
            s += " (   fixed) " + padRight(p.units, 6);
        else
            s += " (" + formatFixed(p.error, 8, 4) + ") " + padRight(p.units, 6);
        line(s);
    }
    // Every later entry is listed, fitted or not, with the first temperature in kelvin.
    forEachAfterComponents(r, false, [&](std::size_t i) {
        const ReportedParameter p = spectrumLogEntry(r, i);
        std::string s = padRight(p.name, 8) + " = " + formatFixed(p.value, 10, 4);
        if (r.fixed(i))
            s += " (fixed) " + padRight(p.units, 6);
        else
            s += " (" + formatFixed(p.error, 8, 4) + ") " + padRight(p.units, 6);
        line(s);
    });
    line("rms = " + formatFixed(r.rms, 10, 8));
    line("iter = " + formatInteger(r.iterations, 2));
    // The log is cut to the SPC log limit, so a long table can lose its tail lines, including rms
    // and iter.
    if (text.size() > kSpcMaxLogText) text.resize(kSpcMaxLogText);
    return text;
}

std::string lastFitText(const FitResult& r) {
    const FitWindow& w = r.window;
    std::string out =
        (FreeLine() << "Wavenumber          Measured            Fitted              Residual").str();
    for (std::size_t k = 0; k < r.components.size(); ++k)
        out += "     " + std::string(trim(r.reported[k].name));
    out += '\n';
    for (std::size_t i = 0; i < w.size(); ++i) {
        out += (FreeLine() << w.wavenumber(i) << w.measured[i] << w.fitted[i] << w.residual[i]).str();
        for (const std::vector<float>& component : r.components)
            if (i < component.size()) out += " " + freeNumber(component[i]);
        out += '\n';
    }
    return out;
}

std::string lastResultText(const FitResult& r, const FitContext& c) {
    std::string out;
    auto line = [&](const std::string& s) { out += s + '\n'; };
    line("Fit_Results");
    line(fitDateLine(c.settings, c.runTime));
    // A 256-character field; a longer name (an expanded %...% token) is kept whole.
    const std::string field = padRight(c.params.measuredSpectrumName,
                                       std::max<std::size_t>(256, c.params.measuredSpectrumName.size()));
    // Only the part after the last path separator is shown. The padding stays in the field, so the
    // Prm File text follows the 256-character field.
    const std::size_t sep = lastSeparator(field);
    line("Spectrum: " + (sep == std::string::npos ? field : field.substr(sep + 1)) +
         "     Prm File: " + std::string(trim(c.settings.parameterFile)));
    line("");
    line("param         value             error");
    // Every component is listed; later entries appear only when fitted, and PBadj is given as
    // fitted.
    for (int k = 0; k < r.layout.ncomp; ++k) {
        const ReportedParameter& p = r.reported[k];
        line(valueErrorLine(p.name, 10, p.value, p.error));
    }
    forEachAfterComponents(r, true, [&](std::size_t i) {
        const ReportedParameter p = tableEntry(r, i);
        line(valueErrorLine(p.name, 10, p.value, p.error));
    });
    line(padToColumn("Specmax", 10) + ":" + formatFixed(r.specmax, 11, 8));
    line(padToColumn("RMSresid", 10) + ":" + formatFixed(r.rms, 11, 8));
    line(padToColumn("Iter", 10) + ":" + formatInteger(r.iterations, 3));
    return out;
}

std::vector<std::string> fitReportLines(const FitResult& r, const FitContext& c) {
    return fitReportLines(r, trim(c.params.measuredSpectrumName), {});
}

std::vector<std::string> correlationLines(const FitResult& r) {
    std::vector<std::string> out;
    out.push_back("Correlation matrix");
    out.push_back("==================");
    std::string head(11, ' ');
    // The correlation matrix is in imask order, so the head and each row name their entries
    // through imask.
    for (int i : r.imask) head += " " + padRight(r.reported[i].name, 8);
    out.push_back(head);
    for (std::size_t i = 0; i < r.imask.size(); ++i) {
        std::string s = rightAligned(r.reported[r.imask[i]].name, 8) + " ";
        for (std::size_t j = 0; j < r.imask.size(); ++j) s += formatFixed(r.correlation(i, j), 8, 4) + " ";
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> fitReportLines(const FitResult& r, std::string_view title,
                                        const std::vector<std::string>& afterResid) {
    std::vector<std::string> out{""};
    for (std::string& s : correlationLines(r)) out.push_back(std::move(s));
    out.push_back("");
    out.push_back("Fitted parameters for " + std::string(title));
    out.push_back("=================");
    // The column titles are placed by padding to columns 4, 19, 39 and 49.
    out.push_back(
        padToColumn(padToColumn(padToColumn(padToColumn("", 4) + "Parameter", 19) + "value", 39) + "error",
                    49) +
        "%error");
    auto entry = [&](std::size_t i, int decimals) {
        const ReportedParameter& p = r.reported[i];
        std::string s =
            "   " + padRight(p.name, 8) + formatFixed(p.value, 12, decimals) + "  " + padRight(p.units, 6);
        if (r.fixed(i))
            s += "       fixed";
        else
            s +=
                formatFixed(p.error, 12, 6) + formatFixed(100.0f * p.error / std::fabs(p.value), 10, 3) + "%";
        out.push_back(s);
    };
    // Components are shown with 4 decimals and fitted later entries with 5.
    for (int k = 0; k < r.layout.ncomp; ++k) entry(k, 4);
    forEachAfterComponents(r, true, [&](std::size_t i) { entry(i, 5); });
    out.push_back(padToColumn("   resid", 12) + formatFixed(r.rms, 12, 8));
    // The caller's extra lines go between the resid line and the iterations line.
    out.insert(out.end(), afterResid.begin(), afterResid.end());
    out.push_back("   iterations" + formatInteger(r.iterations, 10));
    out.push_back("");
    return out;
}

std::string runStampLine(const RunSettings& settings, const LocalTime& runTime) {
    // The version text is padded to 30 characters, then the date and time follow.
    return padRight(settings.versionText, 30) + "    " + resultDate(runTime) + "  " + resultTime(runTime);
}

std::string fitDateLine(const RunSettings& settings, const LocalTime& runTime) {
    return std::string(trimRight(settings.versionText)) + "     Fit Date: " + resultDate(runTime) + "  " +
           resultTime(runTime);
}

namespace {

// The batch CSV's line of a fit window: siglo, sighi, Apod, Resoln, Broad(1), Isoscale(1).
std::string csvWindowLine(const FitContext& c) {
    const ParameterSet& p = c.params;
    // Without layers, the Broad(1) and Isoscale(1) columns show zero.
    const GasLayer* first = p.layers.empty() ? nullptr : &p.layers.front();
    return formatFixed(c.grid.windowFirst(), 8, 2) + "," + formatFixed(c.grid.windowLast(), 8, 2) + "," +
           std::string(trim(apodisationName(p.apodisation))) + "," + formatFixed(p.resoln, 6, 3) + "," +
           formatFixed(first ? first->broad : 0.0f, 6, 3) + "," +
           formatInteger(first ? first->isoscale : 0, 1);
}

}  // namespace

// The block is the stamp, title and file lines, then the column names of the window lines, one
// line per context in windows, a blank line and the row header. lastColumns supplies the parameter
// and closing columns.
std::string csvHeaderBlock(const FitContext& first, std::string_view file,
                           const std::vector<const FitContext*>& windows, std::string_view lastColumns) {
    std::string out;
    auto line = [&](const std::string& s) { out += s + '\n'; };
    line(runStampLine(first.settings, first.runTime));
    line((FreeLine() << std::string(trim(first.params.title))).str());
    line((FreeLine() << std::string(file)).str());
    line((FreeLine() << "siglo,sighi,Apod,Resoln,Broad(1),Isoscale(1)").str());
    for (const FitContext* w : windows) line(csvWindowLine(*w));
    line("");
    line("Filename,Bgnd,Press(1),Temp(1),Path(1)," + std::string(lastColumns));
    return out;
}

std::string csvParameterColumns(const FitResult& r, const ResultChoices& choices) {
    std::string cols;
    for (int k = 0; k < r.layout.ncomp; ++k) {
        const std::string name(trim(r.reported[k].name));
        cols += name + ",";
        // Error columns follow each value only when chosen; components and later entries have
        // separate error choices.
        if (choices.componentErrors) cols += "err_" + name + ",";
    }
    forEachAfterComponents(r, true, [&](std::size_t i) {
        const std::string name(trim(r.reported[i].name));
        cols += name + ",";
        if (choices.parameterErrors) cols += "err_" + name + ",";
    });
    return cols;
}

std::string csvParameterValues(const FitResult& r, const ResultChoices& choices) {
    std::string s;
    for (int k = 0; k < r.layout.ncomp; ++k) {
        // Values have 5 decimals and errors 3, in the same order and on the same choices as
        // csvParameterColumns, so the row lines up with the header.
        s += formatFixed(r.reported[k].value, 12, 5) + ",";
        if (choices.componentErrors) s += formatFixed(r.reported[k].error, 12, 3) + ",";
    }
    forEachAfterComponents(r, true, [&](std::size_t i) {
        const ReportedParameter q = tableEntry(r, i);
        s += formatFixed(q.value, 12, 5) + ",";
        if (choices.parameterErrors) s += formatFixed(q.error, 12, 3) + ",";
    });
    return s;
}

std::string csvRowStart(const FitContext& c) {
    const ParameterSet& p = c.params;
    // Without layers, the pressure, temperature and path columns show zero.
    const GasLayer* first = p.layers.empty() ? nullptr : &p.layers.front();
    std::string s = spectrumLabel(c, true) + "," + std::string(trim(p.backgroundSpectrumName)) + ",";
    s += formatFixed(first ? first->pressure * 1013.25f : 0.0f, 12, 6) + ",";
    s += formatFixed(first ? first->temperature - kCelsiusOffset : 0.0f, 12, 6) + ",";
    s += formatFixed(first ? first->pathLength / 100.0f : 0.0f, 12, 2) + ",";
    return s;
}

std::string batchCsvHeader(const FitResult& r, const FitContext& c) {
    // This is the single-window case: the parameter file stands as the file name and this context
    // is the only window line.
    return csvHeaderBlock(c, trim(c.settings.parameterFile), {&c},
                          csvParameterColumns(r, c.results) + "specmax,rms,#iter");
}

std::string batchCsvRow(const FitResult& r, const FitContext& c) {
    std::string s = csvRowStart(c) + csvParameterValues(r, c.results);
    // specmax, rms and the iteration count close the row, matching the "specmax,rms,#iter"
    // columns.
    s += formatFixed(r.specmax, 12, 8) + "," + formatFixed(r.rms, 12, 8) + "," +
         formatInteger(r.iterations, 2);
    return s + '\n';
}

std::vector<std::string> summaryParameterLines(const FitResult& r) {
    std::vector<std::string> out;
    for (int k = 0; k < r.layout.ncomp; ++k) {
        const ReportedParameter& p = r.reported[k];
        // Components with summaryFlag are listed first without "#"; every component then appears
        // again with "#", followed by the fitted later entries.
        if (r.parameters[k].summaryFlag) out.push_back(valueErrorLine(" " + p.name, 20, p.value, p.error));
    }
    for (int k = 0; k < r.layout.ncomp; ++k) {
        const ReportedParameter& p = r.reported[k];
        out.push_back(valueErrorLine(" #" + std::string(trim(p.name)) + "  ", 20, p.value, p.error));
    }
    forEachAfterComponents(r, true, [&](std::size_t i) {
        const ReportedParameter p = tableEntry(r, i);
        out.push_back(valueErrorLine(" #" + std::string(trim(p.name)) + "  ", 20, p.value, p.error));
    });
    return out;
}

std::string summaryText(const FitResult& r, const FitContext& c) {
    std::string out;
    auto line = [&](const std::string& s) { out += s + '\n'; };
    line(runStampLine(c.settings, c.runTime) + "  " + std::string(trim(c.params.measuredSpectrumName)));
    line("");
    for (const std::string& s : summaryParameterLines(r)) line(s);
    line(padToColumn(" #Spec_max  ", 20) + ":" + formatFixed(r.specmax, 11, 8));
    line(padToColumn(" #RMS_resid  ", 20) + ":" + formatFixed(r.rms, 11, 8));
    line(padToColumn(" #Iterations  ", 20) + ":" + formatInteger(r.iterations, 3));
    return out;
}

std::string diagnosticsText(const FitResult& r, const FitContext& c) {
    const ResidualDiagnostics& d = r.diagnostics;
    std::string out;
    auto line = [&](const std::string& key, const std::string& value) {
        out += padToColumn(key, 16) + ": " + value + '\n';
    };
    out += "Residual_diagnostics\n";
    line("Spectrum", spectrumLabel(c, false));
    line("Points", std::to_string(d.points));
    // The dimensionless figures get four decimals and the amplitudes six significant digits.
    line("Lag1_autocorr", fmt::format("{:.4f}", d.lag1Autocorrelation));
    line("RMSresid", fmt::format("{:.6g}", d.rmsResidual));
    line("Noise", fmt::format("{:.6g}", d.noise));
    line("RMS_to_noise", fmt::format("{:.4f}", d.noiseRatio));
    line("Structure", residualHasStructure(d) ? "yes" : "no");
    return out;
}

FitPictureData fitPictureData(const FitResult& r, const FitContext& c) {
    FitPictureData d;
    d.spectrumName = spectrumLabel(c, false);
    d.yTitle = "transmission, normalised";
    const FitWindow& w = r.window;
    d.wavenumbers.resize(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) d.wavenumbers[i] = w.wavenumber(i);
    d.measured.assign(w.measured.begin(), w.measured.end());
    d.fitted.assign(w.fitted.begin(), w.fitted.end());
    d.residual.assign(w.residual.begin(), w.residual.end());
    // The loop is bounded by reported.size() as well as ncomp. A component without a spectrum
    // still goes into the title amounts but gets no gas line.
    for (int k = 0; k < r.layout.ncomp && k < int(r.reported.size()); ++k) {
        const ReportedParameter& p = r.reported[k];
        const std::string name(trim(p.name));
        d.amounts.push_back(
            {name, p.value, r.fixed(std::size_t(k)) ? 0.0 : double(p.error), std::string(trim(p.units))});
        if (k < int(r.components.size()))
            d.gases.push_back({name, std::vector<double>(r.components[k].begin(), r.components[k].end())});
    }
    d.rms = r.rms;
    d.iterations = r.iterations;
    return d;
}

ResultsRow resultsTableRow(const FitResult& r) {
    ResultsRow row;
    row.fitted = true;
    if (r.acquired) row.acquired = r.acquired->iso8601();
    row.rms = r.rms;
    // This is chi-square per window point; an empty window gives 0 instead of dividing by zero.
    row.chisqPerPoint = r.window.size() > 0 ? r.chisq / float(r.window.size()) : 0.0f;
    row.iterations = r.iterations;
    row.lag1Autocorrelation = r.diagnostics.lag1Autocorrelation;
    row.noiseRatio = r.diagnostics.noiseRatio;
    row.structure = residualHasStructure(r.diagnostics);
    row.components = r.layout.ncomp;
    auto add = [&](std::size_t i, const ReportedParameter& p) {
        ResultValue v;
        v.name = std::string(trim(p.name));
        v.unit = std::string(trim(p.units));
        v.value = p.value;
        // A fixed entry leaves the error as ResultValue constructs it, so the row can tell it
        // apart from a fitted entry.
        if (!r.fixed(i)) v.error = p.error;
        row.values.push_back(std::move(v));
    };
    for (int k = 0; k < r.layout.ncomp; ++k) add(std::size_t(k), r.reported[k]);
    forEachAfterComponents(r, true, [&](std::size_t i) { add(i, tableEntry(r, i)); });
    return row;
}

// The batch commits the rows (in list order, the header block before its first row).
void appendBatchCsv(const RunSettings& settings, const BatchOutput& batch,
                    const std::function<std::string()>& header, const std::function<std::string()>& row) {
    // Only list or multi mode runs with a batch record keep CSV lines. The builders passed in are
    // called only then, so other runs never format them.
    if (!(settings.listMode || settings.multiMode) || !batch.record) return;
    batch.record->csvHeader = header();
    batch.record->csvRow = row();
    batch.record->fitted = true;
}

void setBatchResultsRow(const RunSettings& settings, const BatchOutput& batch, ResultsRow row) {
    if (!(settings.listMode || settings.multiMode) || !batch.record) return;
    batch.record->results = std::move(row);
    batch.record->fitted = true;
}

void commitSummary(const std::string& text, const RunSettings& settings, ResultFiles& files) {
    const std::string name(trimRight(settings.outputFile));
    // The summary goes to the run's output file in the working directory; the custom message is
    // used when its temporary cannot be opened.
    files.commitPath(files.pathOf(name), text, "problem opening summary file " + name);
}

bool keepsNamedCopy(NamedCopies namedCopies, bool picture) {
    // All keeps every copy, Picture keeps only the picture, and None keeps no copies.
    return namedCopies == NamedCopies::All || (namedCopies == NamedCopies::Picture && picture);
}

void setBatchPictures(const BatchOutput& batch, std::vector<std::string> pictures) {
    // With NamedCopies::None the record's picture list is left as it was.
    if (batch.record && batch.namedCopies != NamedCopies::None) batch.record->pictures = std::move(pictures);
}

std::string namedCopyBase(const RunSettings& settings, const ParameterSet& params, int spectrumNumber) {
    std::string base = fileNamePart(trimRight(params.measuredSpectrumName));
    // This follows the same rule as spectrumLabel but uses an underscore: spectrum 3 of "sample"
    // gives "sample_3".
    if (settings.multiMode || spectrumNumber >= 2) base += "_" + std::to_string(spectrumNumber);
    return base;
}

std::string structureWarningLine(const ResidualDiagnostics& d) {
    return std::string(kResidualStructureWarning) +
           fmt::format(" (lag-1 autocorrelation {:.2f}, rms residual / noise {:.2f})", d.lag1Autocorrelation,
                       d.noiseRatio);
}

// ---- the writers
// --------------------------------------------------------------------------------------------

namespace {

void writeWeights(const FitResult& r, const FitContext& c, ResultFiles& files) {
    // Weights are written only in weighting modes 1 and 2. Each point's weight is 1/sigma², so a
    // sigma of 0.01 gives 10000.
    if (c.params.weightingMode != 1 && c.params.weightingMode != 2) return;
    const FitWindow& win = r.window;
    std::vector<float> w(win.size());
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = 1.0f / (win.sigma[i] * win.sigma[i]);
    SpcHeader h = resultHeader(c, int(win.size()));
    files.commit(kWeightSpectrum, buildSpcFile(h, w, fitSpcLogText(r, c)));
}

void writeMultifile(const FitResult& r, const FitContext& c, ResultFiles& files) {
    if (!c.results.multifile) return;
    const std::string log = fitSpcLogText(r, c);
    SpcHeader h = resultHeader(c, int(r.window.size()));
    h.setComment("Meas, fit, residual spectra multifile");
    std::string bytes = buildSpcFile(h, r.window.measured, log);
    // The fitted and residual spectra are appended as subfiles, in that order, each onto the bytes
    // built so far.
    for (const std::vector<float>* sub : {&r.window.fitted, &r.window.residual}) {
        std::string grown;
        // The header record is the one the file was built with: the subfiles always match.
        buildAppendedSpcFile(bytes, files.pathOf(kLastMultifile), h, *sub, log, grown, c.reporter);
        bytes = std::move(grown);
    }
    files.commit(kLastMultifile, bytes);
}

void writeSingleSpectra(const FitResult& r, const FitContext& c, ResultFiles& files) {
    if (!c.results.singleSpectra) return;
    const std::string log = fitSpcLogText(r, c);
    SpcHeader h = resultHeader(c, int(r.window.size()));
    h.setComment("Measured spectrum");
    files.commit(kLastMeasured, buildSpcFile(h, r.window.measured, log));
    h.setComment("Fitted spectrum");
    files.commit(kLastFitted, buildSpcFile(h, r.window.fitted, log));
    h.setComment("Residual spectrum");
    // The residual's header differs from the measured and fitted ones only in comment and y type.
    h.fytype = 130;
    files.commit(kLastResidual, buildSpcFile(h, r.window.residual, log));
}

void writeTextFiles(const FitResult& r, const FitContext& c, ResultFiles& files) {
    if (!c.results.textFiles) return;
    const std::string fit = lastFitText(r);
    const std::string result = lastResultText(r, c);
    files.commit(kLastFitText, fit);
    files.commit(kLastResultText, result);
    // The text files are staged twice, once in the working directory and once in the environment
    // directory, from the same bytes.
    files.commitInEnvironment(kLastFitText, fit);
    files.commitInEnvironment(kLastResultText, result);
    const std::string diagnostics = diagnosticsText(r, c);
    files.commit(kLastDiagnostics, diagnostics);
    files.commitInEnvironment(kLastDiagnostics, diagnostics);
}

void writePicture(const FitResult& r, const FitContext& c, ResultFiles& files) {
    if (!c.results.picture) return;
    files.commit(kLastFitPicture, renderFitPicture(fitPictureData(r, c)));
}

// The component spectra carry the header the spectra before them were written with: the residual's
// comment and y type after the single spectra, the multifile's comment after the multifile alone.
void writeComponentSpectra(const FitResult& r, const FitContext& c, ResultFiles& files) {
    if (!c.results.componentSpectra) return;
    const std::string log = fitSpcLogText(r, c);
    SpcHeader h = resultHeader(c, int(r.window.size()));
    if (c.results.singleSpectra) {
        h.setComment("Residual spectrum");
        h.fytype = 130;
    } else if (c.results.multifile) {
        h.setComment("Meas, fit, residual spectra multifile");
    }
    // The file name is the padded name, value and units with trailing blanks cut, so it can
    // contain inner blanks.
    for (int k = 0; k < r.layout.ncomp && k < int(r.components.size()); ++k) {
        const ReportedParameter& p = r.reported[k];
        const std::string base =
            padRight(p.name, 8) + " " + formatFixed(p.value, 10, 4) + " " + padRight(p.units, 6);
        files.commit(std::string(trimRight(base)) + ".spc", buildSpcFile(h, r.components[k], log));
    }
}

// The copies of a batch's fit, "<spectrum>[_<subfile>]" + suffix, of the files the fit writes.
struct NamedCopy {
    // This points to the choice that makes the source file exist; copies whose source was not
    // written are skipped.
    bool ResultChoices::*wanted;
    const char* from;
    const char* suffix;
    const char* shownFrom;
};
// The table order fixes the order of the copies and of their listed paths.
constexpr NamedCopy kNamedCopies[] = {
    {&ResultChoices::multifile, kLastMultifile, "_fit_multifile.spc", kLastMultifile},
    {&ResultChoices::singleSpectra, kLastMeasured, "_meas.spc", kLastMeasured},
    {&ResultChoices::singleSpectra, kLastFitted, "_fit.spc", kLastFitted},
    {&ResultChoices::singleSpectra, kLastResidual, "_resid.spc", kLastResidual},
    {&ResultChoices::textFiles, kLastFitText, "_fit.txt", "Last_fit.txt"},
    {&ResultChoices::textFiles, kLastResultText, "_result.txt", "Last_result.txt"},
    {&ResultChoices::textFiles, kLastDiagnostics, "_diagnostics.txt", kLastDiagnostics},
    {&ResultChoices::picture, kLastFitPicture, "_fit.svg", kLastFitPicture},
};

bool isPicture(const NamedCopy& copy) { return copy.wanted == &ResultChoices::picture; }

void writeNamedCopies(const FitResult&, const FitContext& c, ResultFiles& files) {
    const std::string base = namedCopyBase(c.settings, c.params, c.spectrumNumber);
    std::vector<std::string> pictures;
    for (const NamedCopy& copy : kNamedCopies) {
        // A copy is skipped when its source file was not chosen or when the batch's named-copy
        // rule excludes it.
        if (!(c.results.*copy.wanted) || !keepsNamedCopy(c.batch.namedCopies, isPicture(copy))) continue;
        files.copy(copy.from, base + copy.suffix, copy.shownFrom);
        // The picture paths are collected for the batch record, which gets them only when named
        // copies are on.
        if (isPicture(copy)) pictures.push_back(files.pathOf(base + copy.suffix));
    }
    setBatchPictures(c.batch, std::move(pictures));
}

void writeReport(const FitResult& r, const FitContext& c, ResultFiles&) {
    // The report is produced only when a housekeeping sink is set; the writer makes no files.
    if (!c.housekeeping) return;
    for (const std::string& line : fitReportLines(r, c)) c.housekeeping(line);
}

void writeResidualWarning(const FitResult& r, const FitContext& c, ResultFiles&) {
    if (!residualHasStructure(r.diagnostics)) return;
    // The warning is both logged at Warn level and printed as a console line.
    c.reporter.log(severity::Warn, structureWarningLine(r.diagnostics), 0);
    c.reporter.line(structureWarningLine(r.diagnostics));
}

void writeBatchCsvRow(const FitResult& r, const FitContext& c, ResultFiles&) {
    appendBatchCsv(
        c.settings, c.batch, [&] { return batchCsvHeader(r, c); }, [&] { return batchCsvRow(r, c); });
}

void writeResultsTableRow(const FitResult& r, const FitContext& c, ResultFiles&) {
    setBatchResultsRow(c.settings, c.batch, resultsTableRow(r));
}

void writeSummary(const FitResult& r, const FitContext& c, ResultFiles& files) {
    commitSummary(summaryText(r, c), c.settings, files);
}

}  // namespace

std::vector<NamedResultWriter> resultWriters() {
    // Order matters: named copies read temporaries staged by the writers listed before them, and
    // the summary is staged last.
    return {
        {"weights", writeWeights},
        {"multifile", writeMultifile},
        {"single spectra", writeSingleSpectra},
        {"text files", writeTextFiles},
        {"picture", writePicture},
        {"component spectra", writeComponentSpectra},
        {"named copies", writeNamedCopies},
        {"report", writeReport},
        {"residual warning", writeResidualWarning},
        {"batch CSV row", writeBatchCsvRow},
        {"results-table row", writeResultsTableRow},
        {"summary", writeSummary},
    };
}

void writeFitResults(const FitResult& result, const FitContext& context) {
    ResultFiles files(context);
    for (const NamedResultWriter& writer : resultWriters()) writer.write(result, context, files);
    // Targets are replaced only here, after every writer has staged its files.
    files.finish();
}

std::vector<std::string> resultFilePaths(const RunSettings& settings, const ParameterSet& params,
                                         int spectrumNumber, NamedCopies namedCopies) {
    // Choices are decoded from the settings rather than taken from a FitContext, so the paths can
    // be listed without a fit.
    const ResultChoices choices = decodeResultChoices(settings.fit_output, settings.print_error);
    const std::string working(trimRight(settings.workingDirectory));
    const std::string environment(trimRight(settings.environmentDirectory));
    std::vector<std::string> paths;
    if (params.weightingMode == 1 || params.weightingMode == 2)
        paths.push_back(runPath(working, kWeightSpectrum));
    if (choices.multifile) paths.push_back(runPath(working, kLastMultifile));
    if (choices.singleSpectra)
        for (const char* name : {kLastMeasured, kLastFitted, kLastResidual})
            paths.push_back(runPath(working, name));
    if (choices.textFiles)
        for (const char* name : {kLastFitText, kLastResultText, kLastDiagnostics}) {
            paths.push_back(runPath(working, name));
            paths.push_back(runPath(environment, name));
        }
    if (choices.picture) paths.push_back(runPath(working, kLastFitPicture));
    const std::string base = namedCopyBase(settings, params, spectrumNumber);
    for (const NamedCopy& copy : kNamedCopies)
        if (choices.*copy.wanted && keepsNamedCopy(namedCopies, isPicture(copy)))
            paths.push_back(runPath(working, base + copy.suffix));
    // The summary file is always listed, last, as writeSummary always commits it.
    paths.push_back(runPath(working, std::string(trimRight(settings.outputFile))));
    return paths;
}

}  // namespace kesh
