/*
 * Builds a self-contained HTML page that summarises a batch of spectrum fits, and keeps that page
 * rewritten on disk while the batch runs. renderBatchReport derives parameter columns and a shared
 * x axis from the result rows. It draws one inline SVG chart per charted column, then a table
 * whose cells in each row line up with the header it writes. Axis times come from parseIsoTime,
 * which turns ISO 8601 text into seconds since 1970 in UTC plus the zone offset used for labels.
 * ReportWriter holds one report under a mutex: update edits it and wakes a background thread that
 * rewrites the file as often as ReportPacing allows, and close stops that thread before writing
 * the final page itself.
 */
#include "run/batch_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <optional>

#include "support/files.h"
#include "support/svg.h"

namespace kesh {

namespace {

// Seconds per day; times here are seconds since 1970-01-01 UTC.
constexpr double kDay = 86400.0;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar (H. Hinnant, "chrono-compatible
// low-level date algorithms", days_from_civil).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // Counts years from March, so February and its leap day close the counted year, and January
    // and February belong to the year before. Worked: (1970,1,1) gives y=1969, era 4, yoe 369, doy
    // 306 and doe 135080, and 4*146097+135080-719468 = 0.
    y -= m <= 2;
    // Floor division for negative years, so eras split cleanly before year 0.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// A broken-down clock time; it is UTC or local depending on whether the caller added a zone offset
// to the seconds.
struct CivilTime {
    long long year;
    unsigned month, day, hour, minute, second;
};

// The inverse of daysFromCivil plus the time of day (civil_from_days, same source).
CivilTime civilFromSeconds(double seconds) {
    // Uses floor rather than truncation, so a time before 1970 lands in its own day with a
    // non-negative time of day.
    const double dayStart = std::floor(seconds / kDay);
    long long z = static_cast<long long>(dayStart) + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    CivilTime t;
    t.day = doy - (153 * mp + 2) / 5 + 1;
    t.month = mp < 10 ? mp + 3 : mp - 9;
    t.year = static_cast<long long>(yoe) + era * 400 + (t.month <= 2);
    // Rounds to whole seconds. A time a fraction below midnight, such as 86399.7, would round to
    // 86400, so it is held at 23:59:59 instead of reading 24:00:00 on the old date.
    long long inDay = static_cast<long long>(std::llround(seconds - dayStart * kDay));
    if (inDay >= 86400) inDay = 86399;
    t.hour = static_cast<unsigned>(inDay / 3600);
    t.minute = static_cast<unsigned>(inDay / 60 % 60);
    t.second = static_cast<unsigned>(inDay % 60);
    return t;
}

// Reads `count` digits at text[at]; false when they are not all digits.
bool digits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) {
    // Bounds are checked before reading. On a non-digit, value keeps the digits read so far, and
    // callers use it only on success.
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

// Formats a zone offset in minutes: -330 gives "UTC-05:30" and 0 gives plain "UTC".
std::string zoneText(int offsetMinutes) {
    if (offsetMinutes == 0) return "UTC";
    const int a = std::abs(offsetMinutes);
    return fmt::format("UTC{}{:02}:{:02}", offsetMinutes < 0 ? '-' : '+', a / 60, a % 60);
}

// ---- the x axis of the charts: acquisition time or list position --------------------------------------

struct ChartAxis {
    // True when x holds seconds since 1970; false when it holds 1-based list positions.
    bool time = false;
    int offsetMinutes = 0;  // zone of the labels
    // One entry per results row, in list order, in the same units as range and ticks.
    std::vector<double> x;  // per row
    Range range;
    Ticks ticks;
    std::string title;
};

// Time ticks at round local clock times: a step of seconds, minutes, hours or days.
Ticks timeTicks(Range range, int offsetMinutes, int target, bool& spansDays) {
    // Candidate steps in seconds, smallest first; the first that splits the span into at most
    // target intervals wins. For a span of 10800 s and target 8, a step of 900 gives 12 intervals
    // and fails, while 1800 gives 6 and is chosen.
    static const double steps[] = {1,     2,     5,     10,   15,       30,       60,
                                   120,   300,   600,   900,  1800,     3600,     7200,
                                   10800, 21600, 43200, kDay, 2 * kDay, 7 * kDay, 14 * kDay};
    const double offset = offsetMinutes * 60.0;
    const double span = range.high - range.low;
    double step = 0.0;
    for (double s : steps)
        if (span / s <= target) {
            step = s;
            break;
        }
    // Spans too long for the table fall back to niceTicks on the span measured in days, scaled
    // back to seconds.
    if (step == 0.0) step = niceTicks(0.0, span / kDay, target).step * kDay;
    Ticks t;
    t.step = step;
    // Ticks are placed on round values of local time, so 1800 s steps fall on :00 and :30 of the
    // local clock. Each value is shifted back by the offset before it is stored.
    const double localLow = range.low + offset, localHigh = range.high + offset;
    // Whether the range crosses a local midnight decides whether sub-day labels need the month and
    // day.
    spansDays = std::floor(localLow / kDay) != std::floor(localHigh / kDay);
    // The 1e-6 slack keeps a tick lying on the upper end despite rounding in the repeated
    // additions.
    for (double v = std::ceil(localLow / step) * step; v <= localHigh + 1e-6; v += step) {
        const CivilTime c = civilFromSeconds(v);
        t.values.push_back(v - offset);
        if (step >= kDay)
            t.labels.push_back(fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day));
        else if (spansDays)
            t.labels.push_back(fmt::format("{:02}-{:02} {:02}:{:02}", c.month, c.day, c.hour, c.minute));
        else if (step < 60)
            t.labels.push_back(fmt::format("{:02}:{:02}:{:02}", c.hour, c.minute, c.second));
        else
            t.labels.push_back(fmt::format("{:02}:{:02}", c.hour, c.minute));
    }
    return t;
}

// Chooses the x axis shared by all charts: acquisition times when every Ok row has a parseable
// one, otherwise positions in the list.
ChartAxis chartAxis(const std::vector<ResultsRow>& rows) {
    ChartAxis a;
    const std::size_t n = rows.size();
    std::vector<std::optional<double>> times(n);
    bool anyOk = false, allOkTimed = true, zoneSet = false;
    for (std::size_t i = 0; i < n; ++i) {
        double seconds = 0.0;
        int offset = 0;
        if (parseIsoTime(rows[i].acquired, seconds, offset)) {
            times[i] = seconds;
            // The first parseable time in the list, whatever its row's status, sets the zone of
            // all labels. Later rows' offsets only affect their seconds, which are already UTC.
            if (!zoneSet) a.offsetMinutes = offset;
            zoneSet = true;
        }
        if (rows[i].status == ResultStatus::Ok) {
            anyOk = true;
            if (!times[i]) allOkTimed = false;
        }
    }
    // With no Ok row the time axis is not used, so the list-position branch also covers an empty
    // list.
    a.time = anyOk && allOkTimed;
    a.x.resize(n);
    if (!a.time) {
        for (std::size_t i = 0; i < n; ++i) a.x[i] = static_cast<double>(i + 1);
        // Half a position of margin on each side; an empty list still gets the range 0.5 to 1.5.
        a.range = {0.5, static_cast<double>(std::max<std::size_t>(n, 1)) + 0.5};
        a.ticks = niceTicks(1.0, static_cast<double>(std::max<std::size_t>(n, 1)), 10);
        // A fractional step would label positions between rows, so short lists get one integer
        // tick per row instead.
        if (a.ticks.step < 1.0) {
            a.ticks = Ticks{1.0, {}, {}};
            for (std::size_t i = 1; i <= n; ++i) {
                a.ticks.values.push_back(static_cast<double>(i));
                a.ticks.labels.push_back(std::to_string(i));
            }
        }
        a.title = "position in the list";
        return a;
    }
    // A spectrum without a time (a missing file, say) sits between its timed neighbours in the list.
    for (std::size_t i = 0; i < n; ++i) {
        if (times[i]) {
            a.x[i] = *times[i];
            continue;
        }
        std::optional<double> before, after;
        for (std::size_t j = i; j-- > 0;)
            if (times[j]) {
                before = times[j];
                break;
            }
        for (std::size_t j = i + 1; j < n; ++j)
            if (times[j]) {
                after = times[j];
                break;
            }
        // Reaching here means the time branch was taken, so at least one Ok row is timed and one
        // of before and after is always set.
        a.x[i] = before && after ? (*before + *after) / 2 : before ? *before : *after;
    }
    const Range r = dataRange(a.x);
    // Pads by 3% of the span on each side. When all rows share one instant, half an hour on each
    // side gives the axis a width.
    const double pad = r.high > r.low ? (r.high - r.low) * 0.03 : 1800.0;
    a.range = {r.low - pad, r.high + pad};
    bool spansDays = false;
    a.ticks = timeTicks(a.range, a.offsetMinutes, 8, spansDays);
    a.title = "acquisition time";
    // When the ticks stay within one local day, their labels omit the date, so the title names
    // that day, taken from the range's lower end in local time.
    if (!spansDays && a.ticks.step < kDay) {
        const CivilTime c = civilFromSeconds(a.range.low + a.offsetMinutes * 60.0);
        a.title += fmt::format(" on {:04}-{:02}-{:02}", c.year, c.month, c.day);
    }
    a.title += " (" + zoneText(a.offsetMinutes) + ")";
    return a;
}

// ---- charts and table -----------------------------------------------------------------------------------

bool isOk(const ResultsRow& row) { return row.status == ResultStatus::Ok && row.fitted; }

// A parameter column of the table (name and unit); charted when it holds the fitted amount (a component's
// value with an error) of some row.
struct Column {
    std::string name;
    std::string unit;
    bool charted = false;
};

// Columns appear in the order their name and unit pair is first met among Ok rows. A value with
// the same name but another unit becomes a separate column.
std::vector<Column> parameterColumns(const std::vector<ResultsRow>& rows) {
    std::vector<Column> columns;
    for (const ResultsRow& row : rows) {
        if (!isOk(row)) continue;
        for (std::size_t k = 0; k < row.values.size(); ++k) {
            const ResultValue& v = row.values[k];
            auto c = std::find_if(columns.begin(), columns.end(),
                                  [&](const Column& c) { return c.name == v.name && c.unit == v.unit; });
            if (c == columns.end()) c = columns.insert(columns.end(), Column{v.name, v.unit});
            // Only the first `components` values of a row count as fitted amounts; a negative
            // count is treated as zero.
            const bool amount = k < std::size_t(std::max(row.components, 0));
            c->charted = c->charted || (amount && v.error.has_value());
        }
    }
    return columns;
}

// Rows that are not both Ok and fitted never show values, so their cells stay empty and they add
// no chart points. The first value matching both name and unit is used.
const ResultValue* findValue(const ResultsRow& row, const Column& column) {
    if (!isOk(row)) return nullptr;
    for (const ResultValue& v : row.values)
        if (v.name == column.name && v.unit == column.unit) return &v;
    return nullptr;
}

// A missing or non-finite error counts as zero, which draws no error bar; a negative error is used
// by its size.
double errorOf(const ResultValue& v) {
    return v.error && std::isfinite(*v.error) ? std::fabs(*v.error) : 0.0;
}

// The widest joint fit among Ok rows sets how many window column groups every row gets; rows with
// fewer windows are padded with empty cells.
std::size_t windowCount(const std::vector<ResultsRow>& rows) {
    std::size_t n = 0;
    for (const ResultsRow& row : rows)
        if (isOk(row)) n = std::max(n, row.windows.size());
    return n;
}

std::string statusWord(ResultStatus s) { return std::string(resultStatusWord(s)); }

std::string columnHeading(const Column& c) {
    return xmlEscape(c.name) + (c.unit.empty() ? "" : " / " + xmlEscape(c.unit));
}

// The href of a picture link: its bytes other than letters, digits, "-._~/" percent-encoded, and an
// absolute path as a file URL.
std::string href(const std::string& picture) {
    std::string url;
    if (!picture.empty() && picture.front() == '/') url = "file://";
    if (picture.size() > 1 && picture[1] == ':') url = "file:///";
    for (unsigned char c : picture) {
        // Other bytes are percent-encoded one by one, including a backslash, a space and any colon
        // outside the drive letter, so multi-byte UTF-8 names stay intact.
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' ||
            (c == ':' && url == "file:///"))
            url += char(c);
        else
            url += fmt::format("%{:02X}", c);
    }
    // The URL is escaped again because it goes inside a quoted attribute.
    return xmlEscape(url);
}

// content is inserted as given, so callers pass text that is already escaped; the title is escaped
// here.
std::string pictureAnchor(const std::string& picture, const std::string& content,
                          const std::string& title = "") {
    return "<a class=\"picture\" href=\"" + href(picture) + "\"" +
           (title.empty() ? "" : " title=\"" + xmlEscape(title) + "\"") + ">" + content + "</a>";
}

std::string chart(const std::vector<ResultsRow>& rows, const ChartAxis& axis, const Column& column,
                  std::size_t number) {
    constexpr double kWidth = 900.0, kHeight = 250.0;
    const Frame frame{80.0, 34.0, 790.0, 160.0};

    // The values in the column's unit, with their error bars.
    std::vector<double> lows, highs;
    for (const ResultsRow& row : rows) {
        const ResultValue* v = findValue(row, column);
        if (!v || !std::isfinite(v->value)) continue;
        lows.push_back(v->value - errorOf(*v));
        highs.push_back(v->value + errorOf(*v));
    }
    // The y range covers every value together with its error bar, from the lowest lower end to the
    // highest upper end, before 8% padding.
    const Range yData{dataRange(lows).low, dataRange(highs).high};
    const Range yRange = paddedRange(yData.low, yData.high, 0.08);
    const AxisScale xs = horizontalScale(frame, axis.range);
    const AxisScale ys = verticalScale(frame, yRange);

    std::string s = "<svg class=\"chart\" data-parameter=\"" + xmlEscape(column.name) + "\" width=\"" +
                    svgNumber(kWidth) + "\" height=\"" + svgNumber(kHeight) + "\" viewBox=\"0 0 " +
                    svgNumber(kWidth) + " " + svgNumber(kHeight) + "\" font-size=\"12\" role=\"img\">\n";
    s += "<title>" + columnHeading(column) + " against " + xmlEscape(axis.title) + "</title>\n";
    s += svgText(frame.left, 20, column.name + (column.unit.empty() ? "" : " / " + column.unit),
                 "font-weight=\"bold\" font-size=\"14\"");
    // Each chart's clip path needs an id unique within the page, since all the SVGs share one
    // document; the caller numbers charts from 1.
    const std::string clip = "chart-clip-" + std::to_string(number);
    s += svgClipPath(frame, clip);
    s += svgAxis(frame, xs, axis.ticks, AxisSide::Bottom, "x", axis.title);
    s += svgAxis(frame, ys, niceTicks(yRange.low, yRange.high, 6), AxisSide::Left, "y", "");

    // A faint line through the values in list order, then each value with its error bar.
    std::vector<PixelPoint> path;
    std::string points;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ResultsRow& row = rows[i];
        const double px = xs(axis.x[i]);
        // Rows whose status is not Ok are marked by a red triangle on the bottom edge at their x,
        // whatever the column. Ok rows with no fit or no value here are left out.
        if (row.status != ResultStatus::Ok) {
            const double b = frame.bottom();
            points += "<path class=\"" + statusWord(row.status) + "\" d=\"M" + svgNumber(px) + " " +
                      svgNumber(b - 9) + " l-4 9 h8 z\" fill=\"#c00\"><title>" + xmlEscape(row.file) + ": " +
                      statusWord(row.status) + (row.message.empty() ? "" : " - " + xmlEscape(row.message)) +
                      "</title></path>\n";
            continue;
        }
        const ResultValue* v = findValue(row, column);
        if (!v || !std::isfinite(v->value)) continue;
        const double e = errorOf(*v);
        const double py = ys(v->value);
        // The line joins values in list order, not sorted by x, and skips rows with no value in
        // this column.
        path.push_back({px, py});
        std::string point = "<g class=\"point\"><title>" + xmlEscape(row.file) + ": " +
                            xmlEscape(amountText(v->name, v->value, e, v->unit)) +
                            (row.acquired.empty() ? "" : ", " + xmlEscape(row.acquired)) + "</title>";
        if (e > 0.0)
            point += "<line x1=\"" + svgNumber(px) + "\" y1=\"" + svgNumber(ys(v->value - e)) + "\" x2=\"" +
                     svgNumber(px) + "\" y2=\"" + svgNumber(ys(v->value + e)) + "\" stroke=\"#0072B2\"/>";
        point += "<circle cx=\"" + svgNumber(px) + "\" cy=\"" + svgNumber(py) +
                 "\" r=\"2.5\" fill=\"#0072B2\"/></g>";
        // When the row has a picture, the whole point, error bar included, becomes a link to it.
        if (!row.picture.empty()) point = "<a href=\"" + href(row.picture) + "\">" + point + "</a>";
        points += point + "\n";
    }
    s += svgPolyline(path, "series", "stroke=\"#9bc\" stroke-width=\"0.8\"", clip);
    // Points are drawn after the line and inside the clip, so markers sit above the line and
    // nothing spills outside the frame.
    s += "<g clip-path=\"url(#" + xmlEscape(clip) + ")\">\n" + points + "</g>\n";
    s += svgFrameBorder(frame);
    s += "</svg>\n";
    return s;
}

std::string tableCell(const std::string& text, const std::string& cssClass = "") {
    return (cssClass.empty() ? "<td>" : "<td class=\"" + cssClass + "\">") + text + "</td>";
}

std::string diagnosticCells(double lag1, double ratio, bool structure) {
    return tableCell(fmt::format("{:.2f}", lag1), "num") + tableCell(fmt::format("{:.2f}", ratio), "num") +
           tableCell(structure ? "structure" : "", structure ? "warn" : "");
}

// Writes cells in the same order as the header in renderBatchReport: five fixed cells, two per
// parameter column, four residual diagnostics, then five per fit window. Rows lacking a value get
// empty cells, so every row has the same count.
std::string tableRow(const ResultsRow& row, const std::vector<Column>& columns, std::size_t windows) {
    const std::string status = statusWord(row.status);
    const bool ok = isOk(row);
    std::string s = "<tr class=\"spectrum " + status + "\">";
    s += tableCell(std::to_string(row.position), "num");
    const std::string name = xmlEscape(row.file);
    // Only an Ok fitted row links its file name to its picture.
    s += tableCell(ok && !row.picture.empty() ? pictureAnchor(row.picture, name) : name);
    s += tableCell(std::to_string(row.subfile), "num");
    s += tableCell(xmlEscape(row.acquired));
    s += tableCell(xmlEscape(status + (row.message.empty() ? "" : ": " + row.message)), "status");
    for (const Column& c : columns) {
        const ResultValue* v = findValue(row, c);
        if (!v) {
            s += tableCell("") + tableCell("");
            continue;
        }
        const ValueWithError t = formatValueWithError(v->value, errorOf(*v));
        s += tableCell(xmlEscape(t.value), "num");
        s += tableCell(t.error.empty() ? "fixed" : xmlEscape(t.error), "num");
    }
    if (ok) {
        s += tableCell(shortNumber(row.rms), "num");
        s += diagnosticCells(row.lag1Autocorrelation, row.noiseRatio, row.structure);
    } else {
        // Four empty cells stand in for the rms cell and the three diagnostic cells.
        s += tableCell("") + tableCell("") + tableCell("") + tableCell("");
    }
    for (std::size_t k = 0; k < windows; ++k) {
        if (!ok || k >= row.windows.size()) {
            s += tableCell("") + tableCell("") + tableCell("") + tableCell("") + tableCell("");
            continue;
        }
        const ResultWindow& w = row.windows[k];
        s += tableCell(shortNumber(w.rms), "num");
        s += diagnosticCells(w.lag1Autocorrelation, w.noiseRatio, w.structure);
        const std::string tag = "w" + std::to_string(k + 1);
        // The link text is the window tag, such as "w2", and its tooltip names the file and the
        // window.
        s += tableCell(w.picture.empty() ? "" : pictureAnchor(w.picture, tag, row.file + ", window " + tag));
    }
    return s + "</tr>\n";
}

// The row tints for tr.failed and tr.missing take effect when statusWord yields those words, since
// tableRow uses it as the row class.
const char* const kStyle =
    "body{font-family:Helvetica,Arial,sans-serif;margin:1.5em;color:#111}"
    "h1{font-size:1.4em}h2{font-size:1.15em;margin-top:1.5em}"
    "table{border-collapse:collapse;font-size:0.9em}"
    "th,td{border:1px solid #ccc;padding:2px 6px;white-space:nowrap}"
    "th{background:#eee;position:sticky;top:0}"
    "td.num{text-align:right;font-variant-numeric:tabular-nums}"
    "tr.failed td,tr.missing td{background:#fde8e8}tr.failed td.status,tr.missing td.status{color:#b00}"
    "td.warn{color:#b00;font-weight:bold}"
    ".chart{display:block;margin:0.5em 0}.chart .grid{stroke:#ddd;stroke-width:0.5}"
    "p.note{color:#555;font-size:0.9em}";

}  // namespace

// Accepts "YYYY-MM-DD", then "T" or a space, then "hh:mm", an optional ":ss" with an optional
// fraction after "." or ",", and an optional "Z", "+hh:mm", "+hhmm", "-hh:mm" or "-hhmm" that must
// end the text. Text with no zone is read as UTC. Worked: "1970-01-01T02:00+02:00" gives seconds 0
// and offset 120.
bool parseIsoTime(std::string_view text, double& seconds, int& offsetMinutes) {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The year's digits are read before the length check, but digits guards its own bounds, so
    // short text fails either way.
    if (!digits(text, 0, 4, year) || text.size() < 16 || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != ' ') ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute))
        return false;
    std::size_t at = 16;
    double fraction = 0.0;
    if (at < text.size() && text[at] == ':') {
        if (!digits(text, at + 1, 2, second)) return false;
        at += 3;
        if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
            double scale = 0.1;
            ++at;
            const std::size_t start = at;
            // Each further digit weighs a tenth of the one before; a separator with no digit after
            // it is rejected.
            for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
                fraction += (text[at] - '0') * scale;
            if (at == start) return false;
        }
    }
    int offset = 0;
    if (at < text.size()) {
        // "Z" is accepted only as the last character; anything after it fails.
        if (text[at] == 'Z' && at + 1 == text.size()) {
            ++at;
        } else if (text[at] == '+' || text[at] == '-') {
            unsigned oh = 0, om = 0;
            if (!digits(text, at + 1, 2, oh)) return false;
            std::size_t next = at + 3;
            if (next < text.size() && text[next] == ':') ++next;
            // The minutes must end the text exactly, and offsets past 23:59 are rejected.
            if (!digits(text, next, 2, om) || next + 2 != text.size() || oh > 23 || om > 59) return false;
            offset = static_cast<int>(oh * 60 + om) * (text[at] == '-' ? -1 : 1);
            at = text.size();
        } else {
            return false;
        }
    }
    static const unsigned monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Fields are checked only after the whole text has parsed. Second 60 is allowed for a leap
    // second, and February 29 only in a leap year.
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0) ||
        hour > 23 || minute > 59 || second > 60)
        return false;
    // Subtracting the offset turns local clock time into UTC, so seconds compare across zones.
    seconds = static_cast<double>(daysFromCivil(year, month, day)) * kDay + hour * 3600.0 + minute * 60.0 +
              second + fraction - offset * 60.0;
    offsetMinutes = offset;
    return true;
}

// The table header is written here and its cells in tableRow; both must change together or the
// columns shift.
std::string renderBatchReport(const BatchReport& report) {
    const std::vector<Column> columns = parameterColumns(report.rows);
    const std::size_t windows = windowCount(report.rows);
    std::size_t ok = 0, failed = 0, missing = 0;
    for (const ResultsRow& row : report.rows) {
        // Only three statuses are counted, so a row with any other status appears only in the
        // total.
        if (row.status == ResultStatus::Ok) ++ok;
        if (row.status == ResultStatus::Failed) ++failed;
        if (row.status == ResultStatus::Missing) ++missing;
    }

    // The policy blocks every load except inline style and data: images, so the page fetches
    // nothing; links to pictures are navigations, not loads.
    std::string s =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
        "'unsafe-inline'; "
        "img-src data:\">\n";
    // While the batch runs, browsers reload the page every 30 seconds to show the writer's latest
    // version.
    if (report.running) s += "<meta http-equiv=\"refresh\" content=\"30\">\n";
    s += "<link rel=\"icon\" href=\"data:,\">\n<title>KESH5 batch report: " + xmlEscape(report.title) +
         "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
    s += "<h1>KESH5 batch report: " + xmlEscape(report.title) + "</h1>\n";
    s += "<p class=\"summary\">" + std::to_string(report.rows.size()) + " spectra: " + std::to_string(ok) +
         " ok, " + std::to_string(failed) + " failed, " + std::to_string(missing) + " missing" +
         (report.running   ? " (batch running; this page refreshes itself)"
          : report.stopped ? " (the batch stopped before its end: see its status file)"
                           : "") +
         "</p>\n";

    const ChartAxis axis = chartAxis(report.rows);
    s += "<h2>Fitted amounts</h2>\n";
    if (!axis.time && !report.rows.empty())
        s +=
            "<p class=\"note\">Plotted against position in the list: not every spectrum holds an acquisition "
            "time.</p>\n";
    std::size_t charts = 0;
    // Charts are numbered only as they are drawn, giving clip ids 1, 2, 3 with no gaps.
    for (const Column& c : columns)
        if (c.charted) s += chart(report.rows, axis, c, ++charts);

    s += "<h2>Results</h2>\n<table class=\"results\">\n<thead><tr><th>#</th><th>spectrum</th><th>subfile</th>"
         "<th>acquisition time</th><th>status</th>";
    for (const Column& c : columns)
        s += "<th>" + columnHeading(c) + "</th><th>error" +
             (c.unit.empty() ? "" : " / " + xmlEscape(c.unit)) + "</th>";
    s += "<th>rms residual</th><th>residual lag-1 autocorrelation</th><th>rms residual / noise</th>"
         "<th>residual</th>";
    for (std::size_t k = 1; k <= windows; ++k) {
        const std::string w = " w" + std::to_string(k);
        s += "<th>rms" + w + "</th><th>lag-1" + w + "</th><th>rms / noise" + w + "</th><th>residual" + w +
             "</th><th>picture" + w + "</th>";
    }
    s += "</tr></thead>\n<tbody>\n";
    for (const ResultsRow& row : report.rows) s += tableRow(row, columns, windows);
    s += "</tbody>\n</table>\n";
    s += "<p class=\"note\">Noise: the scatter of the measured spectrum from point to point. The residual is "
         "marked \"structure\" when its lag-1 autocorrelation and its rms over the noise are both high.";
    if (windows > 0)
        s += " A joint fit's rms is over all its windows, its diagnostics those of the window whose residual "
             "is "
             "least like noise; each window's follow.";
    if (!report.generated.empty()) s += " Written " + xmlEscape(report.generated) + ".";
    s += "</p>\n</body>\n</html>\n";
    return s;
}

bool writeBatchReport(std::string_view fileName, const BatchReport& report, FileFailure& failure) {
    return replaceFileContents(fileName, renderBatchReport(report), failure);
}

// Discards the failure details, leaving only success or failure.
bool writeBatchReport(std::string_view fileName, const BatchReport& report) {
    FileFailure failure;
    return writeBatchReport(fileName, report, failure);
}

ReportWriter::~ReportWriter() { stopThread(); }

// Joins any worker left from an earlier report first, so it cannot write the old report to the new
// name, then resets all state, pacing included.
void ReportWriter::open(std::string fileName, BatchReport report) {
    stopThread();
    std::lock_guard<std::mutex> lock(mutex_);
    fileName_ = std::move(fileName);
    report_ = std::move(report);
    open_ = true;
    dirty_ = stopping_ = failed_ = false;
    failure_.reset();
    pacing_ = ReportPacing{};
}

// The change runs under the mutex, so it never overlaps a render. The worker thread is started by
// the first update after open, not by open itself.
void ReportWriter::update(const std::function<void(BatchReport&)>& change) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        change(report_);
        dirty_ = true;
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
    wake_.notify_one();
}

bool ReportWriter::failed(FileFailure& failure) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first write failure is stored; later ones leave it unchanged.
    if (failed_) failure = *failure_;
    return failed_;
}

bool ReportWriter::close(const std::function<void(BatchReport&)>& change, FileFailure& failure) {
    // Once stopThread returns no worker runs, so the report is edited and written here without the
    // lock. This final write also covers any update the worker had not yet written.
    stopThread();
    open_ = false;
    change(report_);
    return writeBatchReport(fileName_, report_, failure);
}

// Sets stopping_ under the lock so the worker's waits see it, then joins. The flag is cleared
// afterwards so a later update can start a new worker.
void ReportWriter::stopThread() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    stopping_ = false;
}

void ReportWriter::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Sleeps until there is something to write or a stop is requested.
        wake_.wait(lock, [this] { return dirty_ || stopping_; });
        // Then waits until pacing allows the next write. Reaching that time without a stop writes
        // the page; a stop during the wait returns without writing, leaving the last page to
        // close.
        if (!wake_.wait_until(lock, pacing_.next(), [this] { return stopping_; }) && !stopping_) {
            const ReportPacing::Clock::time_point start = ReportPacing::Clock::now();
            // The page is rendered under the lock, so it is a consistent snapshot. dirty_ is
            // cleared before unlocking, so an update during the write marks it again and brings
            // another pass.
            const std::string page = renderBatchReport(report_);
            dirty_ = false;
            // The file is written without the lock, so callers of update are not held up by disk
            // work.
            lock.unlock();
            FileFailure failure;
            const bool written = replaceFileContents(fileName_, page, failure);
            lock.lock();
            // Pacing is told how long this pass took, from before rendering to after writing, to
            // set the next write time.
            pacing_.written(start, ReportPacing::Clock::now());
            if (!written && !failed_) {
                failed_ = true;
                failure_ = std::make_unique<FileFailure>(failure);
            }
        }
        if (stopping_) return;
    }
}

// Gives the picture's path relative to the report's directory, with "/" separators, so the link
// keeps working when both move together. If either path cannot be made absolute, the picture path
// is returned as given. When no relative path exists, as on another drive, the absolute path is
// used.
std::string pictureLink(std::string_view picture, std::string_view reportFile) {
    namespace fs = std::filesystem;
    std::error_code error, baseError;
    const fs::path target = fs::absolute(fs::path(nativePath(picture)), error).lexically_normal();
    const fs::path base =
        fs::absolute(fs::path(nativePath(reportFile)), baseError).lexically_normal().parent_path();
    if (error || baseError) return fs::path(nativePath(picture)).generic_string();
    const fs::path relative = target.lexically_relative(base);
    return relative.empty() ? target.generic_string() : relative.generic_string();
}

// Names the report after the CSV through siblingName with the suffix "_report.html".
std::string batchReportName(std::string_view csvName) { return siblingName(csvName, "_report.html"); }

}  // namespace kesh
