#include "fit/fit_results.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <ostream>
#include <sstream>

#include "input/parameter_set.h"
#include "spectra/spc_file.h"
#include "support/files.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

constexpr float kPi = 3.1415925f;
constexpr float kCelsiusOffset = 273.16f;

std::string fileNamePart(std::string_view name) {
    const std::size_t sep = lastSeparator(name);
    return std::string(sep == std::string_view::npos ? name : name.substr(sep + 1));
}

// Pads text with blanks so that what follows starts in the given column (1-based).
std::string toColumn(std::string text, std::size_t column) {
    if (text.size() < column - 1) text.resize(column - 1, ' ');
    return text;
}

std::string rightAligned(std::string_view text, std::size_t width) {
    std::string t(trim(text));
    return t.size() >= width ? t : std::string(width - t.size(), ' ') + t;
}

// " value error" in free format.
std::string freePair(float value, float error) { return " " + freeNumber(value) + " " + freeNumber(error); }

// month/day/year  hour:minute from the run's date and time texts.
std::string dateText(const FitReportContext& c) {
    const std::string d = padRight(c.runDate, 8);
    return d.substr(4, 2) + "/" + d.substr(6, 2) + "/" + d.substr(0, 4);
}
std::string timeText(const FitReportContext& c) {
    const std::string t = padRight(c.runTime, 4);
    return t.substr(0, 2) + ":" + t.substr(2, 2);
}

bool isFov(const FitParameter& p) { return p.name == "fov"; }
bool isPBadj(const FitParameter& p) { return p.name == "PBadj"; }

// The table positions after the components.
template <typename F>
void forEachAfterComponents(const FitResult& r, bool fittedOnly, F f) {
    for (std::size_t i = r.layout.ncomp; i < r.table.size(); ++i)
        if (!fittedOnly || r.table[i].fitted) f(i, r.table[i]);
}

std::string wd(const FitReportContext& c) { return std::string(trimRight(c.settings.workingDirectory)); }
std::string env(const FitReportContext& c) { return std::string(trimRight(c.settings.environmentDirectory)); }

SpcHeader resultHeader(const FitReportContext& c, int npts) {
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
    const std::size_t end = text.find_last_not_of(' ');
    text.resize(end == std::string::npos ? 0 : end + 1);
    text += piece;
}

}  // namespace

float reportedValue(const FitParameter& p, bool pbadj) {
    if (isFov(p)) return p.value * 1000.0f;
    if (pbadj && isPBadj(p)) return 0.05f * std::sin(p.value * kPi * 0.5f / 0.05f);
    return p.value;
}

float reportedError(const FitParameter& p) { return isFov(p) ? p.error * 1000.0f : p.error; }

std::string spectrumLabel(const FitReportContext& c, bool withDirectory) {
    const std::string name(trimRight(c.params.measuredSpectrumName));
    std::string label = withDirectory ? name : fileNamePart(name);
    if (c.settings.multiMode || c.spectrumNumber >= 2) label += " #" + std::to_string(c.spectrumNumber);
    return label;
}

// ---- SPC log text
// -------------------------------------------------------------------------------------------

std::string fitSpcLogText(const FitResult& r, const FitReportContext& c) {
    std::string text;
    auto line = [&](const std::string& piece) {
        appendPiece(text, piece);
        appendPiece(text, "\r\n");
    };
    line("Version = " + std::string(trimRight(c.settings.versionText)));
    line("Spectrum = " + spectrumLabel(c, false));
    line("Prmfile = " + fileNamePart(trimRight(c.settings.parameterFile)));
    const int listed = std::min(r.layout.ncomp, 9);
    for (int k = 0; k < listed; ++k) {
        const FitParameter& p = r.table[k];
        std::string s =
            "comp" + std::to_string(k + 1) + " =" + padRight(p.name, 8) + ":" + formatFixed(p.value, 10, 4);
        if (r.covarianceZero(k))
            s += " (   fixed) " + padRight(p.units, 6);
        else
            s += " (" + formatFixed(p.error, 8, 4) + ") " + padRight(p.units, 6);
        line(s);
    }
    forEachAfterComponents(r, false, [&](std::size_t i, const FitParameter& p) {
        std::string s = padRight(p.name, 8) + " = " + formatFixed(reportedValue(p, true), 10, 4);
        if (r.covarianceZero(int(i)))
            s += " (fixed) " + padRight(p.units, 6);
        else
            s += " (" + formatFixed(reportedError(p), 8, 4) + ") " + padRight(p.units, 6);
        line(s);
    });
    line("rms = " + formatFixed(r.rms, 10, 8));
    line("iter = " + formatInteger(r.iterations, 2));
    if (text.size() > kSpcMaxLogText) text.resize(kSpcMaxLogText);
    return text;
}

// ---- text files
// ---------------------------------------------------------------------------------------------

std::string lastFitText(const FitResult& r, const FitGrid& grid) {
    std::string out =
        (FreeLine() << "Wavenumber          Measured            Fitted              Residual").str();
    out += '\n';
    for (std::size_t i = 0; i < r.measured.size(); ++i) {
        const double nu = grid.windowFirst() + double(i) * grid.lowSpacing;
        out += (FreeLine() << nu << r.measured[i] << r.fitted[i] << r.residual[i]).str();
        out += '\n';
    }
    return out;
}

std::string addFitColumn(const std::string& text, const std::string& name, const std::vector<float>& values) {
    std::istringstream in(text);
    std::string out, line;
    std::size_t row = 0;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            out += line + "     " + std::string(trim(name)) + '\n';
            header = false;
        } else {
            out += line;
            if (row < values.size()) out += " " + freeNumber(values[row]);
            ++row;
            out += '\n';
        }
    }
    return out;
}

std::string lastResultText(const FitResult& r, const FitReportContext& c) {
    std::string out;
    auto line = [&](const std::string& s) { out += s + '\n'; };
    line("Fit_Results");
    line(std::string(trimRight(c.settings.versionText)) + "     Fit Date: " + dateText(c) + "  " +
         timeText(c));
    // A 256-character field; a longer name (an expanded %...% token) is kept whole.
    const std::string field = padRight(c.params.measuredSpectrumName,
                                       std::max<std::size_t>(256, c.params.measuredSpectrumName.size()));
    const std::size_t sep = lastSeparator(field);
    line("Spectrum: " + (sep == std::string::npos ? field : field.substr(sep + 1)) +
         "     Prm File: " + std::string(trim(c.settings.parameterFile)));
    line("");
    line("param         value             error");
    for (int k = 0; k < r.layout.ncomp; ++k) {
        const FitParameter& p = r.table[k];
        line(toColumn(p.name, 10) + ":" + freePair(p.value, p.error));
    }
    forEachAfterComponents(r, true, [&](std::size_t, const FitParameter& p) {
        line(toColumn(p.name, 10) + ":" + freePair(reportedValue(p, false), reportedError(p)));
    });
    line(toColumn("Specmax", 10) + ":" + formatFixed(r.specmax, 11, 8));
    line(toColumn("RMSresid", 10) + ":" + formatFixed(r.rms, 11, 8));
    line(toColumn("Iter", 10) + ":" + formatInteger(r.iterations, 3));
    return out;
}

// ---- report
// -------------------------------------------------------------------------------------------------

std::vector<std::string> fitReportLines(const FitResult& r, const FitReportContext& c) {
    std::vector<std::string> out;
    out.push_back("");
    out.push_back("Correlation matrix");
    out.push_back("==================");
    std::string head(11, ' ');
    for (int i : r.imask) head += " " + padRight(r.table[i].name, 8);
    out.push_back(head);
    for (std::size_t i = 0; i < r.imask.size(); ++i) {
        std::string s = rightAligned(r.table[r.imask[i]].name, 8) + " ";
        for (std::size_t j = 0; j < r.imask.size(); ++j) s += formatFixed(r.correlation(i, j), 8, 4) + " ";
        out.push_back(s);
    }
    out.push_back("");
    out.push_back("Fitted parameters for " + std::string(trim(c.params.measuredSpectrumName)));
    out.push_back("=================");
    out.push_back(
        toColumn(toColumn(toColumn(toColumn("", 4) + "Parameter", 19) + "value", 39) + "error", 49) +
        "%error");
    auto entry = [&](std::size_t i, const FitParameter& p, int decimals) {
        const float value = reportedValue(p, true);
        std::string s =
            "   " + padRight(p.name, 8) + formatFixed(value, 12, decimals) + "  " + padRight(p.units, 6);
        if (r.covarianceZero(int(i))) {
            s += "       fixed";
        } else {
            const float error = reportedError(p);
            s += formatFixed(error, 12, 6) + formatFixed(100.0f * error / std::fabs(value), 10, 3) + "%";
        }
        out.push_back(s);
    };
    for (int k = 0; k < r.layout.ncomp; ++k) entry(k, r.table[k], 4);
    forEachAfterComponents(r, true, [&](std::size_t i, const FitParameter& p) { entry(i, p, 5); });
    out.push_back(toColumn("   resid", 12) + formatFixed(r.rms, 12, 8));
    out.push_back("   iterations" + formatInteger(r.iterations, 10));
    out.push_back("");
    return out;
}

// ---- batch CSV
// ----------------------------------------------------------------------------------------------

std::string batchCsvHeader(const FitResult& r, const FitReportContext& c) {
    const ParameterSet& p = c.params;
    std::string out;
    auto line = [&](const std::string& s) { out += s + '\n'; };
    line(padRight(c.settings.versionText, 30) + "    " + dateText(c) + "  " + timeText(c));
    line((FreeLine() << std::string(trim(p.title))).str());
    line((FreeLine() << std::string(trim(c.settings.parameterFile))).str());
    line((FreeLine() << "siglo,sighi,Apod,Resoln,Broad(1),Isoscale(1)").str());
    const GasLayer* first = p.layers.empty() ? nullptr : &p.layers.front();
    line(formatFixed(c.grid.windowFirst(), 8, 2) + "," + formatFixed(c.grid.windowLast(), 8, 2) + "," +
         std::string(trim(apodisationName(p.apodisation))) + "," + formatFixed(p.resoln, 6, 3) + "," +
         formatFixed(first ? first->broad : 0.0f, 6, 3) + "," +
         formatInteger(first ? first->isoscale : 0, 1));
    line("");
    std::string cols = "Filename,Bgnd,Press(1),Temp(1),Path(1),";
    const int printError = c.settings.print_error;
    for (int k = 0; k < r.layout.ncomp; ++k) {
        const std::string name(trim(r.table[k].name));
        cols += name + ",";
        if (printError >= 1) cols += "err_" + name + ",";
    }
    forEachAfterComponents(r, true, [&](std::size_t, const FitParameter& q) {
        const std::string name(trim(q.name));
        cols += name + ",";
        if (printError >= 2) cols += "err_" + name + ",";
    });
    line(cols + "specmax,rms,#iter");
    return out;
}

std::string batchCsvRow(const FitResult& r, const FitReportContext& c) {
    const ParameterSet& p = c.params;
    const GasLayer* first = p.layers.empty() ? nullptr : &p.layers.front();
    std::string s = spectrumLabel(c, true) + "," + std::string(trim(p.backgroundSpectrumName)) + ",";
    s += formatFixed(first ? first->pressure * 1013.25f : 0.0f, 12, 6) + ",";
    s += formatFixed(first ? first->temperature - kCelsiusOffset : 0.0f, 12, 6) + ",";
    s += formatFixed(first ? first->pathLength / 100.0f : 0.0f, 12, 2) + ",";
    const int printError = c.settings.print_error;
    for (int k = 0; k < r.layout.ncomp; ++k) {
        s += formatFixed(r.table[k].value, 12, 5) + ",";
        if (printError >= 1) s += formatFixed(r.table[k].error, 12, 3) + ",";
    }
    forEachAfterComponents(r, true, [&](std::size_t, const FitParameter& q) {
        s += formatFixed(reportedValue(q, false), 12, 5) + ",";
        if (printError >= 2) s += formatFixed(reportedError(q), 12, 3) + ",";
    });
    s += formatFixed(r.specmax, 12, 8) + "," + formatFixed(r.rms, 12, 8) + "," +
         formatInteger(r.iterations, 2);
    return s + '\n';
}

// ---- summary
// ------------------------------------------------------------------------------------------------

std::string summaryText(const FitResult& r, const FitReportContext& c) {
    std::string out;
    auto line = [&](const std::string& s) { out += s + '\n'; };
    line(padRight(c.settings.versionText, 30) + "    " + dateText(c) + "  " + timeText(c) + "  " +
         std::string(trim(c.params.measuredSpectrumName)));
    line("");
    for (int k = 0; k < r.layout.ncomp; ++k) {
        const FitParameter& p = r.table[k];
        if (p.summaryFlag) line(toColumn(" " + p.name, 20) + ":" + freePair(p.value, p.error));
    }
    for (int k = 0; k < r.layout.ncomp; ++k) {
        const FitParameter& p = r.table[k];
        line(toColumn(" #" + std::string(trim(p.name)) + "  ", 20) + ":" + freePair(p.value, p.error));
    }
    forEachAfterComponents(r, true, [&](std::size_t, const FitParameter& p) {
        line(toColumn(" #" + std::string(trim(p.name)) + "  ", 20) + ":" +
             freePair(reportedValue(p, false), reportedError(p)));
    });
    line(toColumn(" #Spec_max  ", 20) + ":" + formatFixed(r.specmax, 11, 8));
    line(toColumn(" #RMS_resid  ", 20) + ":" + formatFixed(r.rms, 11, 8));
    line(toColumn(" #Iterations  ", 20) + ":" + formatInteger(r.iterations, 3));
    return out;
}

// ---- the whole sequence
// -------------------------------------------------------------------------------------

void writeFitResults(FitResult& r, const FitReportContext& c, Reporter& reporter) {
    const RunSettings& s = c.settings;
    const int out = s.fit_output;
    const int npts = int(r.measured.size());
    const std::string dir = wd(c);
    const std::string log = fitSpcLogText(r, c);
    SpcHeader header = resultHeader(c, npts);

    // 1. Weights.
    if (c.params.weightingMode == 1 || c.params.weightingMode == 2) {
        std::vector<float> w(npts);
        for (int i = 0; i < npts; ++i) w[i] = 1.0f / (r.sigma[i] * r.sigma[i]);
        SpcHeader wh = resultHeader(c, npts);
        writeSpcFile(dir + kWeightSpectrum, wh, w, log, reporter);
    }
    // 2. Multifile.
    if (out == 0 || out == 3) {
        header.setComment("Meas, fit, residual spectra multifile");
        const std::string name = dir + kLastMultifile;
        writeSpcFile(name, header, r.measured, log, reporter);
        appendSpcSubfile(name, header, r.fitted, log, reporter);
        appendSpcSubfile(name, header, r.residual, log, reporter);
    }
    // 3. Single spectra.
    if (out == 2 || out == 3) {
        header.setComment("Measured spectrum");
        writeSpcFile(dir + kLastMeasured, header, r.measured, log, reporter);
        header.setComment("Fitted spectrum");
        writeSpcFile(dir + kLastFitted, header, r.fitted, log, reporter);
        header.setComment("Residual spectrum");
        header.fytype = 130;
        writeSpcFile(dir + kLastResidual, header, r.residual, log, reporter);
    }
    // 4. The first layer's temperature in degrees Celsius from here on.
    if (!c.params.layers.empty() && lowerAscii(trim(c.params.layers.front().temperatureUnit)) == "c") {
        FitParameter& t = r.table[r.layout.temperature(0)];
        t.value -= kCelsiusOffset;
        t.units = "C";
    }
    // 5. Text results.
    const std::string envDir = env(c);
    if (out == 1 || out == 3) {
        replaceFileContents(dir + kLastFitText, lastFitText(r, c.grid));
        replaceFileContents(dir + kLastResultText, lastResultText(r, c));
        copyFile(dir + kLastFitText, envDir + kLastFitText);
        copyFile(dir + kLastResultText, envDir + kLastResultText);
    }
    // 6. Component spectra, from the solver's parameters with a flat baseline.
    std::vector<float> work = r.solution;
    for (int k = 0; k < r.layout.npoly; ++k) work[r.layout.ncomp + k] = k == 0 ? 1.0f : 0.0f;
    std::vector<float> component(npts);
    for (int k = 0; k < r.layout.ncomp; ++k) {
        for (int j = 0; j < r.layout.ncomp; ++j) work[j] = j == k ? r.solution[k] : 0.0f;
        c.model.evaluate(work, component, nullptr, {});
        const FitParameter& p = r.table[k];
        if (out == 0 || out == 2 || out == 3) {
            const std::string base =
                padRight(p.name, 8) + " " + formatFixed(p.value, 10, 4) + " " + padRight(p.units, 6);
            writeSpcFile(dir + std::string(trimRight(base)) + ".spc", header, component, log, reporter);
        }
        if (out == 1 || out == 3) {
            std::string text;
            readFileBytes(dir + kLastFitText, text);
            replaceFileContents(dir + "temp.txt", addFitColumn(text, p.name, component));
            if (!copyFile(dir + "temp.txt", dir + kLastFitText))
                reporter.line("Error copying temp.txt to last_fit.txt");
            if (!deleteFile(dir + "temp.txt")) reporter.line("Error deleting temp.txt");
            copyFile(dir + kLastFitText, envDir + kLastFitText);
        }
    }
    // 7. Named copies.
    if (c.saveNamedCopies) {
        std::string base = fileNamePart(trimRight(c.params.measuredSpectrumName));
        if (s.multiMode || c.spectrumNumber >= 2) base += "_" + std::to_string(c.spectrumNumber);
        auto copy = [&](const char* from, const std::string& suffix, const std::string& shownFrom) {
            if (!copyFile(dir + from, dir + base + suffix))
                reporter.line("Error copying " + shownFrom + " to " + base + suffix);
        };
        if (out == 0 || out == 3) copy(kLastMultifile, "_fit_multifile.spc", kLastMultifile);
        if (out == 2 || out == 3) {
            copy(kLastMeasured, "_meas.spc", kLastMeasured);
            copy(kLastFitted, "_fit.spc", kLastFitted);
            copy(kLastResidual, "_resid.spc", kLastResidual);
        }
        if (out == 1 || out == 3) {
            copy(kLastFitText, "_fit.txt", "Last_fit.txt");
            copy(kLastResultText, "_result.txt", "Last_result.txt");
        }
    }
    // 8. Report.
    if (c.housekeeping)
        for (const std::string& line : fitReportLines(r, c)) c.housekeeping(line);
    // 9. Batch CSV.
    if ((s.listMode || s.multiMode) && c.batchCsv) {
        if (c.batchFirstRow) *c.batchCsv << batchCsvHeader(r, c);
        *c.batchCsv << batchCsvRow(r, c) << std::flush;
    }
    // 10. Summary.
    const std::string summaryName(trimRight(s.outputFile));
    errno = 0;
    std::ofstream summary(nativePath(summaryName), std::ios::trunc);
    if (!summary) {
        const int status = errno != 0 ? errno : 2;
        reporter.fail("problem opening summary file " + summaryName, status);
    }
    summary << summaryText(r, c);
}

}  // namespace kesh
