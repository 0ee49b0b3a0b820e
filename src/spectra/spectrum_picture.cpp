/*
 * Builds one spectrum's SVG document as a string. Scales come from the data ranges of both
 * vectors, then the axes are drawn, then the reduced line clipped to the frame, then the border.
 */
#include "spectra/spectrum_picture.h"

#include "support/svg.h"

namespace kesh {

std::string renderSpectrumPicture(const SpectrumPictureData& d) {
    const Frame frame{90.0, 50.0, 920.0, 420.0};
    // The document's height leaves 60 units below the frame's bottom.
    std::string s = svgDocumentStart(1100.0, frame.bottom() + 60.0, d.title);
    s += svgText(frame.left, 28, d.title, "class=\"title\" font-size=\"17\" font-weight=\"bold\"");

    const Range xData = dataRange(d.wavenumbers);
    const Range xRange = paddedRange(xData.low, xData.high, 0.0);  // a one-point spectrum gets a width
    const Range yData = dataRange(d.values);
    // Only y is padded (by 0.04), so the spectrum spans the full frame width while the line keeps
    // clear of the top and bottom.
    const Range yRange = paddedRange(yData.low, yData.high, 0.04);
    const AxisScale xs = horizontalScale(frame, xRange);
    const AxisScale ys = verticalScale(frame, yRange);

    // The clip path "clip" is emitted here, before the polyline that refers to it by that id.
    s += "<g class=\"panel\">\n" + svgClipPath(frame, "clip");
    s += svgAxis(frame, xs, niceTicks(xRange.low, xRange.high, 10), AxisSide::Bottom, "x",
                 "wavenumber / cm-1");
    s += svgAxis(frame, ys, niceTicks(yRange.low, yRange.high, 8), AxisSide::Left, "y", d.yTitle);
    s += svgPolyline(reducedLine(d.wavenumbers, d.values, xs, ys), "spectrum",
                     "stroke=\"#000\" stroke-width=\"1\"", "clip");
    s += svgFrameBorder(frame) + "</g>\n";
    s += kSvgDocumentEnd;
    return s;
}

}  // namespace kesh
