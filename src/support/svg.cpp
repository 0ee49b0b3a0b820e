/*
 * Turns numbers into SVG and label text and holds no state. The formatting helpers choose fixed or
 * exponent strings, niceTicks and paddedRange pick axis ticks and extents, and AxisScale maps data
 * to pixels. reducedLine thins a series to at most four points per pixel column before
 * polylinePoints writes it. The element builders concatenate tags, passing names, ids and text
 * content through xmlEscape and every coordinate through svgNumber.
 */
#include "support/svg.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kesh {

namespace {

// Decimal exponent of |value| (floor of log10), 0 for zero.
int decimalExponent(double value) {
    // Non-finite input also gives 0, which keeps the callers' decimal arithmetic finite; 0.05
    // gives floor(-1.30) = -2.
    if (value == 0.0 || !std::isfinite(value)) return 0;
    return static_cast<int>(std::floor(std::log10(std::fabs(value))));
}

// 1, 2, 5 or 10 x 10^k nearest to (round) or at least (not round) x.
double niceNumber(double x, bool round) {
    // x must be above zero for log10, and niceTicks passes only positive spans. For x = 2.3 the
    // fraction is 2.3, so rounding gives 2 and the other case gives 5.
    const double exponent = std::floor(std::log10(x));
    const double fraction = x / std::pow(10.0, exponent);
    double nice;
    if (round)
        nice = fraction < 1.5 ? 1.0 : fraction < 3.0 ? 2.0 : fraction < 7.0 ? 5.0 : 10.0;
    else
        nice = fraction <= 1.0 ? 1.0 : fraction <= 2.0 ? 2.0 : fraction <= 5.0 ? 5.0 : 10.0;
    return nice * std::pow(10.0, exponent);
}

bool exponentForm(double largest, double step) { return step < 1e-4 || std::fabs(largest) >= 1e6; }

}  // namespace

std::string xmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // Control characters other than tab and line ends are not allowed in XML 1.0.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    out += ' ';
                else
                    out += c;
        }
    }
    return out;
}

std::string svgNumber(double value) {
    std::string s = fmt::format("{:.2f}", value);
    // Small negatives such as -0.001 round to "-0.00"; the sign is dropped so that equal positions
    // are written alike.
    if (s == "-0.00") s = "0.00";
    return s;
}

ValueWithError formatValueWithError(double value, double error) {
    if (!std::isfinite(value)) return {"-", ""};
    // Written as !(error > 0.0) so that NaN and negative errors also take this path and leave the
    // error empty.
    if (!(error > 0.0) || !std::isfinite(error)) {
        const int e = decimalExponent(value);
        if (value != 0.0 && (e < -4 || e >= 6)) return {fmt::format("{:.3e}", value), ""};
        // Four significant digits: 4.6 has exponent 0 and gets three decimals, "4.600"; 25 gives
        // "25.00"; 1.234e-5 has exponent -5 and gives "1.234e-05".
        return {fmt::format("{:.{}f}", value, std::max(0, 3 - e)), ""};
    }
    // The error to two significant digits decides the last decimal place shown.
    const int place = decimalExponent(error) - 1;
    const int e = std::max(decimalExponent(value), decimalExponent(error));
    if (e < -4 || e >= 6) {
        // Both in exponent form, the value with the digits down to the error's place.
        const int digits = std::max(1, e - place);
        return {fmt::format("{:.{}e}", value, digits), fmt::format("{:.1e}", error)};
    }
    // For value 447.83 and error 3.17, e is 2, which lies in the fixed range, and decimals is 1,
    // giving "447.8" and "3.2".
    const int decimals = std::max(0, -place);
    return {fmt::format("{:.{}f}", value, decimals), fmt::format("{:.{}f}", error, decimals)};
}

std::string amountText(std::string_view name, double value, double error, std::string_view unit) {
    const ValueWithError v = formatValueWithError(value, error);
    std::string text = std::string(name) + " " + v.value;
    if (!v.error.empty()) text += " \u00b1 " + v.error;
    if (!unit.empty()) text += " " + std::string(unit);
    // A non-finite value also has an empty error, so it reads as the name, "-", the unit and "
    // (fixed)".
    if (v.error.empty()) text += " (fixed)";
    return text;
}

std::string shortNumber(double value) {
    if (!std::isfinite(value)) return "-";
    // With g and precision 3, magnitudes from 1000 up or below 1e-4 switch to exponent form: 1234
    // gives "1.23e+03".
    return fmt::format("{:.3g}", value);
}

// For 0 to 7.3 with target 5, the span rounds up to 10 and 10/4 = 2.5 rounds to a step of 2. The
// multiples run from 0 to 3, giving the ticks 0, 2, 4 and 6 without decimals.
Ticks niceTicks(double low, double high, int target) {
    Ticks t;
    if (!std::isfinite(low) || !std::isfinite(high)) return t;
    if (high < low) std::swap(low, high);
    // Equal ends get a single tick with step 1, since niceNumber would otherwise take the log of a
    // zero span.
    if (high == low) {
        t.step = 1.0;
        t.values = {low};
        t.labels = {fmt::format("{:g}", low)};
        return t;
    }
    target = std::max(target, 2);
    const double span = niceNumber(high - low, false);
    t.step = niceNumber(span / (target - 1), true);
    // The tolerance lets an end lying on a multiple of the step count despite rounding: 0.3 / 0.1
    // is 2.9999999999999996 in doubles and would floor to 2.
    const double tolerance = t.step * 1e-9;
    const long long first = static_cast<long long>(std::ceil((low - tolerance) / t.step));
    const long long last = static_cast<long long>(std::floor((high + tolerance) / t.step));
    const double largest = std::max(std::fabs(low), std::fabs(high));
    const bool exponent = exponentForm(largest, t.step);
    // The decimals are those the step's leading digit needs: step 0.2 gives floor(-0.70) = -1, so
    // one decimal; steps of 1 and above need none.
    const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(t.step) + 1e-9)));
    // Exponent labels keep the digits from the largest value's leading place down to the step's:
    // largest 2.5e6 with step 5e5 gives 2, so "2.5e+06".
    const int significant = std::max(1, decimalExponent(largest) - decimalExponent(t.step) + 1);
    for (long long k = first; k <= last; ++k) {
        double v = static_cast<double>(k) * t.step;
        if (k == 0) v = 0.0;
        t.values.push_back(v);
        // The zero tick is written "0" in both notations, never "0.0" or "0.0e+00".
        if (k == 0)
            t.labels.push_back("0");
        else if (exponent)
            t.labels.push_back(fmt::format("{:.{}e}", v, significant - 1));
        else
            t.labels.push_back(fmt::format("{:.{}f}", v, decimals));
    }
    return t;
}

// With margin 0.05, the range 10 to 20 is padded by 0.5 to [9.5, 20.5]. Equal ends of 5 give
// [4.95, 5.05], and equal ends of 0 give [-1, 1].
Range paddedRange(double low, double high, double margin) {
    if (!std::isfinite(low) || !std::isfinite(high)) return {0.0, 1.0};
    if (high < low) std::swap(low, high);
    if (high == low) {
        const double half = low == 0.0 ? 1.0 : std::fabs(low) * 0.01;
        return {low - half, high + half};
    }
    const double pad = (high - low) * margin;
    return {low - pad, high + pad};
}

Range dataRange(const std::vector<double>& values) {
    double low = std::numeric_limits<double>::infinity();
    // Starting from an inverted infinite range lets the first finite value set both ends; if there
    // is none, low stays above high and {0, 1} is returned.
    double high = -low;
    for (double v : values) {
        if (!std::isfinite(v)) continue;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    if (low > high) return {0.0, 1.0};
    return {low, high};
}

Range unite(Range a, Range b) { return {std::min(a.low, b.low), std::max(a.high, b.high)}; }

// dataHigh must differ from dataLow. Data [0, 10] on pixels [50, 450] maps 2.5 to 50 + 2.5 * 400 /
// 10 = 150.
double AxisScale::operator()(double value) const {
    return pixelLow + (value - dataLow) * (pixelHigh - pixelLow) / (dataHigh - dataLow);
}

std::vector<PixelPoint> reducedLine(const std::vector<double>& x, const std::vector<double>& y,
                                    const AxisScale& xScale, const AxisScale& yScale) {
    std::vector<PixelPoint> out;
    const std::size_t n = std::min(x.size(), y.size());
    // Half a pixel of slack on each side keeps the points that map onto or just past the frame's
    // edges.
    const double lowest = std::min(xScale.pixelLow, xScale.pixelHigh) - 0.5;
    const double highest = std::max(xScale.pixelLow, xScale.pixelHigh) + 0.5;

    // The column being gathered: indices of its first, lowest, highest and last point.
    bool open = false;
    double column = 0.0;
    std::size_t first = 0, lowestAt = 0, highestAt = 0, lastAt = 0;
    auto flush = [&]() {
        if (!open) return;
        // Sorting the four indices restores data order, and unique drops repeats, so a column with
        // one point yields that point once.
        std::size_t keep[4] = {first, lowestAt, highestAt, lastAt};
        std::sort(std::begin(keep), std::end(keep));
        const std::size_t* end = std::unique(std::begin(keep), std::end(keep));
        for (const std::size_t* k = keep; k != end; ++k) out.push_back({xScale(x[*k]), yScale(y[*k])});
        open = false;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
        const double px = xScale(x[i]);
        if (px < lowest || px > highest) continue;
        // A column is recognised only by a change of floor(px), so unsorted x that returns to an
        // earlier column opens a new group there.
        const double c = std::floor(px);
        if (!open || c != column) {
            flush();
            open = true;
            column = c;
            first = lowestAt = highestAt = lastAt = i;
            continue;
        }
        if (y[i] < y[lowestAt]) lowestAt = i;
        if (y[i] > y[highestAt]) highestAt = i;
        lastAt = i;
    }
    // The last open column is emitted here, because the loop flushes only on a change of column.
    flush();
    return out;
}

std::string polylinePoints(const std::vector<PixelPoint>& points) {
    std::string s;
    s.reserve(points.size() * 15);
    for (const PixelPoint& p : points) {
        if (!s.empty()) s += ' ';
        s += svgNumber(p.x);
        s += ',';
        s += svgNumber(p.y);
    }
    return s;
}

AxisScale horizontalScale(const Frame& frame, Range range) {
    return {range.low, range.high, frame.left, frame.right()};
}

AxisScale verticalScale(const Frame& frame, Range range) {
    // Data low maps to the frame's bottom, so larger values are drawn higher even though SVG y
    // grows downwards.
    return {range.low, range.high, frame.bottom(), frame.top};
}

std::string svgAxis(const Frame& frame, const AxisScale& scale, const Ticks& ticks, AxisSide side,
                    std::string_view name, std::string_view title, bool withLabels, bool gridLines) {
    // Tick marks reach 5 units out of the frame. Bottom labels sit 13 units beyond a mark's end
    // and left labels 10 units left of the frame.
    constexpr double kTick = 5.0;
    std::string s = "<g class=\"axis " + xmlEscape(name) + "\">\n";
    // labels is read at each value's index, so the Ticks must hold as many labels as values, as
    // niceTicks gives them.
    for (std::size_t k = 0; k < ticks.values.size(); ++k) {
        const std::string at = svgNumber(scale(ticks.values[k]));
        if (side == AxisSide::Bottom) {
            if (gridLines)
                s += "<line class=\"grid\" x1=\"" + at + "\" y1=\"" + svgNumber(frame.top) + "\" x2=\"" + at +
                     "\" y2=\"" + svgNumber(frame.bottom()) + "\"/>\n";
            s += "<line x1=\"" + at + "\" y1=\"" + svgNumber(frame.bottom()) + "\" x2=\"" + at + "\" y2=\"" +
                 svgNumber(frame.bottom() + kTick) + "\" stroke=\"#000\"/>\n";
            if (withLabels)
                s += "<text class=\"tick\" x=\"" + at + "\" y=\"" + svgNumber(frame.bottom() + kTick + 13) +
                     "\" text-anchor=\"middle\">" + xmlEscape(ticks.labels[k]) + "</text>\n";
        } else {
            if (gridLines)
                s += "<line class=\"grid\" x1=\"" + svgNumber(frame.left) + "\" y1=\"" + at + "\" x2=\"" +
                     svgNumber(frame.right()) + "\" y2=\"" + at + "\"/>\n";
            s += "<line x1=\"" + svgNumber(frame.left) + "\" y1=\"" + at + "\" x2=\"" +
                 svgNumber(frame.left - kTick) + "\" y2=\"" + at + "\" stroke=\"#000\"/>\n";
            if (withLabels)
                s += "<text class=\"tick\" x=\"" + svgNumber(frame.left - 2 * kTick) + "\" y=\"" + at +
                     "\" text-anchor=\"end\" dominant-baseline=\"middle\">" + xmlEscape(ticks.labels[k]) +
                     "</text>\n";
        }
    }
    if (!title.empty()) {
        if (side == AxisSide::Bottom) {
            s += svgText(frame.left + frame.width / 2, frame.bottom() + 40, title,
                         "class=\"axis-title\" text-anchor=\"middle\"");
        } else {
            const double x = frame.left - 62, y = frame.top + frame.height / 2;
            // The left title is rotated by -90 degrees about its own anchor, so it reads upwards,
            // 62 units left of the frame.
            s += svgText(x, y, title,
                         "class=\"axis-title\" text-anchor=\"middle\" transform=\"rotate(-90 " +
                             svgNumber(x) + " " + svgNumber(y) + ")\"");
        }
    }
    s += "</g>\n";
    return s;
}

std::string svgClipPath(const Frame& frame, std::string_view id) {
    return "<clipPath id=\"" + xmlEscape(id) + "\"><rect x=\"" + svgNumber(frame.left) + "\" y=\"" +
           svgNumber(frame.top) + "\" width=\"" + svgNumber(frame.width) + "\" height=\"" +
           svgNumber(frame.height) + "\"/></clipPath>\n";
}

std::string svgFrameBorder(const Frame& frame) {
    return "<rect class=\"frame\" x=\"" + svgNumber(frame.left) + "\" y=\"" + svgNumber(frame.top) +
           "\" width=\"" + svgNumber(frame.width) + "\" height=\"" + svgNumber(frame.height) +
           "\" fill=\"none\" stroke=\"#000\"/>\n";
}

std::string svgPolyline(const std::vector<PixelPoint>& points, std::string_view cssClass,
                        std::string_view style, std::string_view clipId, std::string_view extraAttributes) {
    // style and extraAttributes go in unescaped and must already be valid attribute text; only the
    // class and the clip id are escaped.
    std::string s = "<polyline class=\"" + xmlEscape(cssClass) + "\" fill=\"none\" " + std::string(style);
    if (!clipId.empty()) s += " clip-path=\"url(#" + xmlEscape(clipId) + ")\"";
    if (!extraAttributes.empty()) s += " " + std::string(extraAttributes);
    s += " points=\"" + polylinePoints(points) + "\"/>\n";
    return s;
}

std::string svgText(double x, double y, std::string_view text, std::string_view attributes) {
    return "<text x=\"" + svgNumber(x) + "\" y=\"" + svgNumber(y) + "\" " + std::string(attributes) + ">" +
           xmlEscape(text) + "</text>\n";
}

std::string svgDocumentStart(double width, double height, std::string_view title) {
    const std::string w = svgNumber(width), h = svgNumber(height);
    // Width and height are repeated as the viewBox, so one user unit is one pixel at natural size.
    // The style block defines the grid and tick classes that svgAxis writes.
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
           "\" viewBox=\"0 0 " + w + " " + h +
           "\" font-family=\"Helvetica, Arial, sans-serif\" font-size=\"12\">\n<title>" + xmlEscape(title) +
           "</title>\n<style>.grid{stroke:#ddd;stroke-width:0.5}.tick{fill:#222}</style>\n"
           "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
}

LineStyle seriesStyle(std::size_t k) {
    static const char* const colours[] = {"#009E73", "#E69F00", "#56B4E9", "#CC79A7", "#0072B2", "#999999"};
    static const char* const dashes[] = {"", "6 3", "2 2", "8 3 2 3"};
    // Style 7 gives colour 1 with dashes "6 3"; the pairs repeat after 24 styles.
    return {colours[k % 6], dashes[(k / 6) % 4]};
}

}  // namespace kesh
