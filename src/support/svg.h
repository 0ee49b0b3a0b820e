#pragma once
// The drawing pieces shared by the pictures and the batch report: text escaping, value formatting, "nice"
// axis ticks, linear axis scales, line reduction for large spectra and SVG axes.
//
// Everything here builds text; nothing touches a file. Coordinates are SVG user units (pixels), y growing
// downwards, written with two decimals.
#include <string>
#include <string_view>
#include <vector>

namespace kesh {

// Text for XML and HTML content and attribute values: & < > " ' replaced by their entities.
std::string xmlEscape(std::string_view text);

// A coordinate as written into the SVG ("123.45").
std::string svgNumber(double value);

// A value and its standard error rounded together: the error to two significant digits, the value to the
// same decimal place ("447.8", "3.2"); very large or small magnitudes in exponent form ("1.23e-07",
// "5.0e-09"). A zero or non-finite error gives the value to four significant digits and an empty error.
struct ValueWithError {
    std::string value;
    std::string error;
};
ValueWithError formatValueWithError(double value, double error);
// "CH4 4.6 ± 2.0 ppm"; "CH4 4.600 ppm (fixed)" when the error is empty.
std::string amountText(std::string_view name, double value, double error, std::string_view unit);
// A value to three significant digits ("0.0123", "1.23e-05"); "-" when it is not finite.
std::string shortNumber(double value);

// Tick positions for an axis from low to high: multiples of 1, 2 or 5 x 10^k (Heckbert, "Nice numbers for
// graph labels", Graphics Gems, 1990) lying inside [low, high], about `target` of them, each with its label.
// Labels are written in fixed notation with the decimals the step needs, or in exponent notation when the
// step is below 1e-4 or the values reach 1e6.
struct Ticks {
    double step = 0.0;
    std::vector<double> values;
    std::vector<std::string> labels;
};
Ticks niceTicks(double low, double high, int target);

// [low, high] widened by `margin` of its width on each side; a zero width becomes a small one around the
// value, non-finite ends become 0 and 1.
struct Range {
    double low = 0.0;
    double high = 1.0;
};
Range paddedRange(double low, double high, double margin);
// The finite minimum and maximum of the values ({0, 1} when none is finite).
Range dataRange(const std::vector<double>& values);
Range unite(Range a, Range b);

// A linear map from data values to drawing coordinates: dataLow -> pixelLow, dataHigh -> pixelHigh.
struct AxisScale {
    double dataLow = 0.0;
    double dataHigh = 1.0;
    double pixelLow = 0.0;
    double pixelHigh = 1.0;
    double operator()(double value) const;
};

// A drawing point.
struct PixelPoint {
    double x = 0.0;
    double y = 0.0;
};

// The points of a line through (x[i], y[i]) on the drawing, reduced so that each pixel column of the x
// scale keeps at most four points: the first, the lowest, the highest and the last of the column, in
// their order (the M4 aggregation of Jugel et al., VLDB 2014). A line drawn through them covers the same
// pixels as one through every point, so no peak is lost, and a line holds at most four points per column
// whatever the data length. Points with a non-finite x or y and points outside the x scale are left out.
std::vector<PixelPoint> reducedLine(const std::vector<double>& x, const std::vector<double>& y,
                                    const AxisScale& xScale, const AxisScale& yScale);

// "x,y x,y ..." for a polyline's points attribute.
std::string polylinePoints(const std::vector<PixelPoint>& points);

// A rectangle on the drawing.
struct Frame {
    double left = 0.0;
    double top = 0.0;
    double width = 0.0;
    double height = 0.0;
    double right() const { return left + width; }
    double bottom() const { return top + height; }
};

// The x scale over a frame's width and the y scale over its height (data low at the bottom).
AxisScale horizontalScale(const Frame& frame, Range range);
AxisScale verticalScale(const Frame& frame, Range range);

enum class AxisSide { Bottom, Left };

// One axis of a frame: grid lines across the frame (when gridLines is set), tick marks, tick labels and a
// title. The labels are written as <text class="tick"> whose x (bottom) or y (left) attribute is
// the tick position itself, so that a reader of the SVG can recover the scale from them. withLabels false
// draws the ticks and grid lines only. The group carries class "axis <name>".
std::string svgAxis(const Frame& frame, const AxisScale& scale, const Ticks& ticks, AxisSide side,
                    std::string_view name, std::string_view title, bool withLabels = true,
                    bool gridLines = true);

// A clip path of the frame with the given id, and the frame's border.
std::string svgClipPath(const Frame& frame, std::string_view id);
std::string svgFrameBorder(const Frame& frame);

// <polyline class="..." ...> of the points, clipped to clipId when it is not empty. style holds further
// attributes (stroke, stroke-width, ...).
std::string svgPolyline(const std::vector<PixelPoint>& points, std::string_view cssClass,
                        std::string_view style, std::string_view clipId,
                        std::string_view extraAttributes = "");

// <text> at (x, y) with escaped content and further attributes.
std::string svgText(double x, double y, std::string_view text, std::string_view attributes);

// The opening tag of a standalone SVG document of the given size, with a white background.
std::string svgDocumentStart(double width, double height, std::string_view title);
inline constexpr const char* kSvgDocumentEnd = "</svg>\n";

// Line colours that stay apart for colour-blind readers (Okabe and Ito, "Color Universal Design", 2002),
// and dash patterns for when they run out: style k gives colour k % 6 and dash pattern k / 6 % 4.
struct LineStyle {
    std::string colour;
    std::string dashes;  // empty: solid
};
LineStyle seriesStyle(std::size_t k);

}  // namespace kesh
