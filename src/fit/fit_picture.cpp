/*
 * Renders one fit as an SVG document. At the top are the spectrum name, the amounts wrapped over
 * several lines, an rms and iteration line and a wrapping legend. Below them, sharing one x scale,
 * are stacked panels: measured and fitted spectra, then each gas's transmission when there are
 * gases, then the residual with a dashed zero line. The layout is worked out top down before any
 * output: the title height follows from the number of amount lines and the legend height from its
 * last row. Each panel then starts kPanelGap below the previous one, and the page height follows
 * from the bottom panel.
 */
#include "fit/fit_picture.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "support/svg.h"

namespace kesh {

namespace {

// Page and panel sizes in SVG user units; every panel shares the same left edge and plot width.
constexpr double kWidth = 1100.0;
constexpr double kLeft = 90.0;
constexpr double kPlotWidth = 920.0;
constexpr double kTitleLine = 18.0;
constexpr std::size_t kTitleCharacters = 130;  // longest title line before the amounts wrap
constexpr double kUpperHeight = 330.0;
constexpr double kGasHeight = 150.0;
constexpr double kLowerHeight = 150.0;
constexpr double kPanelGap = 16.0;
constexpr double kBottomSpace = 60.0;

// The amounts joined with "; ", wrapped into lines of at most kTitleCharacters.
std::vector<std::string> amountLines(const FitPictureData& d) {
    std::vector<std::string> lines;
    std::string line;
    for (const PictureAmount& a : d.amounts) {
        const std::string piece = amountText(a.name, a.value, a.error, a.unit);
        // A line is closed with ";" when adding "; " and the next piece would pass 130 characters.
        // For example, a 120-character line and a 15-character piece give 137, so the piece starts
        // a new line. A single piece longer than the limit still stands alone, unbroken.
        if (!line.empty() && line.size() + 2 + piece.size() > kTitleCharacters) {
            lines.push_back(line + ";");
            line.clear();
        }
        line += (line.empty() ? "" : "; ") + piece;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string strokeStyle(const std::string& colour, double width, const std::string& dashes = "") {
    std::string s = "stroke=\"" + colour + "\" stroke-width=\"" + svgNumber(width) + "\"";
    if (!dashes.empty()) s += " stroke-dasharray=\"" + dashes + "\"";
    return s;
}

struct LegendEntry {
    std::string name;
    std::string style;
};

constexpr double kLegendRow = 18.0;

// Width of one legend entry: a short line, its name and a gap.
double legendWidth(const LegendEntry& e) { return 30.0 + 7.5 * static_cast<double>(e.name.size()) + 22.0; }

// Where each legend entry goes when the legend wraps at the plot width: x offset and row.
std::vector<std::pair<double, int>> legendPlaces(const std::vector<LegendEntry>& entries) {
    std::vector<std::pair<double, int>> places;
    double x = 0.0;
    int row = 0;
    for (const LegendEntry& e : entries) {
        // Wraps before an entry that would pass the plot width. The first entry on a row is never
        // moved, so an over-wide entry sits alone on its row.
        if (x > 0.0 && x + legendWidth(e) > kPlotWidth) {
            ++row;
            x = 0.0;
        }
        places.push_back({x, row});
        x += legendWidth(e);
    }
    return places;
}

// The legend from its first row's baseline y: each entry a short line and its name.
std::string legend(const std::vector<LegendEntry>& entries, double y) {
    const std::vector<std::pair<double, int>> places = legendPlaces(entries);
    std::string s = "<g class=\"legend\">\n";
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const double at = kLeft + places[k].first;
        // The sample line lies 4 units above the text baseline and is 24 units long; the name
        // starts 30 units from the line's start.
        const double base = y + kLegendRow * places[k].second;
        s += "<line x1=\"" + svgNumber(at) + "\" y1=\"" + svgNumber(base - 4) + "\" x2=\"" +
             svgNumber(at + 24) + "\" y2=\"" + svgNumber(base - 4) + "\" " + entries[k].style + "/>\n";
        s += svgText(at + 30, base, entries[k].name, "");
    }
    return s + "</g>\n";
}

}  // namespace

std::string renderFitPicture(const FitPictureData& d) {
    const std::string measuredStyle = strokeStyle("#000", 1.2);
    const std::string fittedStyle = strokeStyle("#D55E00", 1.2);
    std::vector<LegendEntry> entries = {{"measured", measuredStyle}, {"fitted", fittedStyle}};
    std::vector<std::string> gasStyles;
    for (std::size_t k = 0; k < d.gases.size(); ++k) {
        const LineStyle style = seriesStyle(k);
        gasStyles.push_back(strokeStyle(style.colour, 1.0, style.dashes));
        entries.push_back({d.gases[k].name + " transmission", gasStyles.back()});
    }

    const std::vector<std::string> amounts = amountLines(d);
    // The title baseline is at 26, plus one 18-unit line for each amount line and one for the rms
    // line. Two amount lines give 26 + 54 = 80.
    const double titleBottom = 26.0 + kTitleLine * static_cast<double>(amounts.size() + 1);
    const double legendY = titleBottom + 22.0;
    // The legend always has at least its measured and fitted entries, so back() exists; its last
    // row decides where the first panel starts.
    const double firstTop = legendY + kLegendRow * legendPlaces(entries).back().second + 14.0;
    const Frame upper{kLeft, firstTop, kPlotWidth, kUpperHeight};
    const bool withGases = !d.gases.empty();
    // Without gases, the middle panel has no height and the residual panel follows the upper one
    // directly.
    const Frame middle{kLeft, upper.bottom() + kPanelGap, kPlotWidth, withGases ? kGasHeight : 0.0};
    const Frame lower{kLeft, (withGases ? middle.bottom() : upper.bottom()) + kPanelGap, kPlotWidth,
                      kLowerHeight};
    const double height = lower.bottom() + kBottomSpace;

    std::string s = svgDocumentStart(kWidth, height, "Fit of " + d.spectrumName);

    // Title and legend.
    s += svgText(kLeft, 26, d.spectrumName, "class=\"title\" font-size=\"17\" font-weight=\"bold\"");
    double y = 26.0;
    for (const std::string& line : amounts) {
        y += kTitleLine;
        s += svgText(kLeft, y, line, "class=\"amounts\" font-size=\"13\"");
    }
    y += kTitleLine;
    s += svgText(kLeft, y,
                 "rms residual " + shortNumber(d.rms) + ", " + std::to_string(d.iterations) +
                     (d.iterations == 1 ? " iteration" : " iterations"),
                 "class=\"fit-quality\" font-size=\"13\"");
    s += legend(entries, legendY);

    // Scales.
    const Range xData = dataRange(d.wavenumbers);
    const Range xRange = paddedRange(xData.low, xData.high, 0.0);  // a one-point window gets a width
    const AxisScale xs = horizontalScale(upper, xRange);
    const Ticks xTicks = niceTicks(xRange.low, xRange.high, 10);
    const Range spectra = unite(dataRange(d.measured), dataRange(d.fitted));
    const Range yRange = paddedRange(spectra.low, spectra.high, 0.04);
    const AxisScale ys = verticalScale(upper, yRange);
    double gasLow = 1.0;
    for (const PictureGas& g : d.gases) gasLow = std::min(gasLow, dataRange(g.transmission).low);
    // The lower end is kept at or below 1 - 1e-3, so gases whose transmission is 1 everywhere
    // still give the panel a nonzero range up to 1.
    const Range gasRange = paddedRange(std::min(gasLow, 1.0 - 1e-3), 1.0, 0.04);
    const AxisScale gs = verticalScale(middle, gasRange);
    double largestResidual = 0.0;
    for (double r : d.residual)
        if (std::isfinite(r)) largestResidual = std::max(largestResidual, std::fabs(r));
    if (largestResidual == 0.0) largestResidual = 1e-6;
    const Range residualRange{-1.08 * largestResidual, 1.08 * largestResidual};
    const AxisScale rs = verticalScale(lower, residualRange);

    // Measured and fitted.
    s += "<g class=\"panel spectra\">\n" + svgClipPath(upper, "spectra-clip");
    s += svgAxis(upper, xs, xTicks, AxisSide::Bottom, "x-spectra", "", false);
    s += svgAxis(upper, ys, niceTicks(yRange.low, yRange.high, 8), AxisSide::Left, "y", d.yTitle);
    s += svgPolyline(reducedLine(d.wavenumbers, d.measured, xs, ys), "measured", measuredStyle,
                     "spectra-clip");
    s += svgPolyline(reducedLine(d.wavenumbers, d.fitted, xs, ys), "fitted", fittedStyle, "spectra-clip");
    s += svgFrameBorder(upper) + "</g>\n";

    // Each gas alone.
    if (withGases) {
        s += "<g class=\"panel gases\">\n" + svgClipPath(middle, "gases-clip");
        s += svgAxis(middle, xs, xTicks, AxisSide::Bottom, "x-gases", "", false);
        s += svgAxis(middle, gs, niceTicks(gasRange.low, gasRange.high, 5), AxisSide::Left, "transmission",
                     "gas transmission");
        for (std::size_t k = 0; k < d.gases.size(); ++k)
            s += svgPolyline(reducedLine(d.wavenumbers, d.gases[k].transmission, xs, gs), "gas", gasStyles[k],
                             "gases-clip", "data-name=\"" + xmlEscape(d.gases[k].name) + "\"");
        s += svgFrameBorder(middle) + "</g>\n";
    }

    // Residual.
    s += "<g class=\"panel residual\">\n" + svgClipPath(lower, "residual-clip");
    s += svgAxis(lower, xs, xTicks, AxisSide::Bottom, "x", "wavenumber / cm-1");
    s += svgAxis(lower, rs, niceTicks(residualRange.low, residualRange.high, 5), AxisSide::Left, "residual",
                 "residual");
    // The dashed zero line spans the full residual panel at the height rs maps 0 to.
    s += "<line class=\"zero\" x1=\"" + svgNumber(lower.left) + "\" y1=\"" + svgNumber(rs(0.0)) + "\" x2=\"" +
         svgNumber(lower.right()) + "\" y2=\"" + svgNumber(rs(0.0)) +
         "\" stroke=\"#888\" stroke-dasharray=\"4 3\"/>\n";
    // Each polyline is clipped to its own panel, so points outside a panel's range are not drawn
    // over its neighbours.
    s += svgPolyline(reducedLine(d.wavenumbers, d.residual, xs, rs), "residual", strokeStyle("#0072B2", 0.9),
                     "residual-clip");
    s += svgFrameBorder(lower) + "</g>\n";

    s += kSvgDocumentEnd;
    return s;
}

}  // namespace kesh
