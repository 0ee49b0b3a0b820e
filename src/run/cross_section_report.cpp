/*
 * Implements the cross-section observer. Each pass starts with an empty file image, the first
 * component's depths build a fresh SPC image from the header fixed at construction, each later
 * component appends a subfile to it, and the end of the pass replaces the simulation file with the
 * whole image. Layer, gas and library events only add lines to the housekeeping summary through
 * the free formatting functions. The state between calls is file_ and started_, so passBegins must
 * come before a pass's components and passEnds after them.
 */
#include "run/cross_section_report.h"

#include "input/parameter_set.h"
#include "model/grid.h"
#include "model/lines.h"
#include "spectra/spc_file.h"
#include "spectra/spectrum_file.h"
#include "support/files.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

// Places texts at 1-based columns of one line (blank filled; a text reaching past the next column
// pushes it along).
class ColumnLine {
  public:
    // Pads with blanks to column-1 characters only when the line is shorter; a longer line is left
    // as it is, so the text follows straight on. Example: at(1,"Mol") gives "Mol", then
    // at(7,"Iso") pads to 6 characters and gives "Mol   Iso".
    ColumnLine& at(int column, std::string_view text) {
        if (static_cast<int>(text_.size()) < column - 1) text_.resize(column - 1, ' ');
        text_ += text;
        return *this;
    }
    const std::string& str() const { return text_; }

  private:
    std::string text_;
};

// Layer kinds 0, 1 and 2 have headings; any other kind gives an empty name.
const char* layerTypeName(int kind) {
    switch (kind) {
        case 0:
            return "Background";
        case 1:
            return "Sample";
        case 2:
            return "Emission";
        default:
            return "";
    }
}

}  // namespace

std::string gasSummaryLine(const GasDepthInfo& info, int isotope, float mixingRatio,
                           std::string_view lineFile, double elapsedSeconds) {
    return formatText(padRight(info.name, 6), 6) + formatInteger(isotope, 3) +
           formatScientific(mixingRatio, 10, 2) + formatInteger(info.usedLines, 10) +
           formatFixed(info.lorentzWidth, 10, 6) + formatFixed(info.dopplerWidth, 10, 6) + "  " +
           padRight(trim(lineFile), 34) + formatFixed(elapsedSeconds, 6, 2);
}

std::vector<std::string> layerSummaryHead(int layerIndex, const GasLayer& layer, float pressure,
                                          float temperature) {
    // The pressure is multiplied by 1013.25, so it is held in atmospheres and shown in millibars
    // (1 gives 1013.250). The path length is divided by 100, so centimetres are shown as metres
    // (500 gives 5.000).
    return {
        "Layer " + formatInteger(layerIndex + 1, 1) + ": " + formatText(layerTypeName(layer.layerKind), 15),
        padRight("P/mb, T/K, path/m", 29) + formatFixed(pressure * 1013.25, 10, 3) +
            formatFixed(temperature, 10, 3) + formatFixed(layer.pathLength / 100.0, 10, 3),
        padRight("broad, isoscale ", 29) + formatFixed(layer.broad, 10, 3) +
            formatInteger(layer.isoscale, 10),
        ColumnLine()
            .at(1, "Mol")
            .at(7, "Iso")
            .at(17, "vmr")
            .at(24, "#lines")
            .at(34, "alfaL")
            .at(44, "alfaD")
            .at(52, "Linelist")
            .at(89, "sec")
            .str(),
    };
}

CrossSectionReport::CrossSectionReport(const RunSettings& settings, const ParameterSet& params,
                                       const GridState& grid, Housekeeping& housekeeping, Reporter& reporter)
    : settings_(settings), params_(params), housekeeping_(housekeeping), reporter_(reporter) {
    initSpcHeader(header_);
    header_.fnpts = grid.highPoints;
    header_.ffirst = grid.gridStart;
    // The last point lies one spacing below gridEnd, so gridEnd is exclusive: with start 1000, end
    // 1001 and spacing 0.25 the header runs from 1000 to 1000.75.
    header_.flast = grid.gridEnd - grid.highSpacing;
    header_.fxtype = 1;
    header_.fytype = 0;
    header_.setComment("Cross sections");
    header_.setResolution("infinite");
}

void CrossSectionReport::passBegins() {
    file_.clear();
    started_ = false;
}

void CrossSectionReport::layerBegins(int layerIndex, const GasLayer& layer, float pressure,
                                     float temperature) {
    for (const std::string& line : layerSummaryHead(layerIndex, layer, pressure, temperature))
        housekeeping_.line(line);
}

void CrossSectionReport::gasComputed(int, const Gas& gas, float mixingRatio, const GasDepthInfo& info) {
    // Elapsed time is taken from seconds since midnight.
    double elapsed = secondsSinceMidnight(reporter_.now()) - settings_.startSeconds;
    // A negative difference means the run crossed midnight, so one day is added: a start of 86000
    // and a now of 100 give 500.
    if (elapsed < 0.0) elapsed += 86400.0;
    housekeeping_.line(
        gasSummaryLine(info, splitGasCode(gas.gasCode).isotope, mixingRatio, gas.lineFile, elapsed));
}

void CrossSectionReport::librariesBegin(int) {
    housekeeping_.line(ColumnLine().at(1, "Library spectra").at(36, "amount").str());
}

void CrossSectionReport::libraryComputed(int, const LibrarySpectrum& lib) {
    housekeeping_.line(std::string(trimRight(lib.libraryFile)) + " " + formatFixed(lib.scale, 12, 4) + " " +
                       formatText(lib.libraryUnit, 6));
}

void CrossSectionReport::layerEnds(int) { housekeeping_.line(""); }

void CrossSectionReport::componentComputed(int, const std::vector<float>& tau) {
    const std::string name = nativePath(trimRight(params_.simulationFile));
    // The first component builds the image with the main header; each later one is appended as a
    // subfile, which must match that header.
    if (!started_) {
        file_ = buildSpcFile(header_, tau, "");
        started_ = true;
        return;
    }
    std::string next;
    // next receives the image with the new subfile appended; the swap makes it the current image
    // without copying it.
    if (!buildAppendedSpcFile(file_, name, header_, tau, "", next, reporter_))
        reporter_.stopReported("Header data for subfile does not match main header", kSpectrumReadStatus);
    file_.swap(next);
}

void CrossSectionReport::passEnds() {
    // A pass with no components leaves the old file untouched.
    if (!started_) return;
    const std::string name = nativePath(trimRight(params_.simulationFile));
    replaceSpcFile(name, file_, reporter_, settings_.workingDirectory);
    // Clearing the image and the flag here lets the next pass start fresh even before passBegins
    // runs.
    file_.clear();
    started_ = false;
}

}  // namespace kesh
