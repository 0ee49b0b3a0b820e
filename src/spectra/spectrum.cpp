/*
 * Holds the format-neutral helpers that every reader shares. They check that a date and time
 * exist, take the number at the start of a resolution text, read fixed-width digit runs from date
 * texts, and format an AcquisitionTime as ISO 8601.
 */
#include "spectra/spectrum.h"

#include <cstdio>
#include <cstdlib>

#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must already be 1 to 12. isValidAcquisitionTime checks that before calling.
int daysInMonth(int year, int month) { return month == 2 && isLeapYear(year) ? 29 : kDaysInMonth[month - 1]; }

}  // namespace

std::optional<double> resolutionValue(std::string_view text) {
    text = trim(text);
    std::size_t end = 0;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
    if (end == 0) return std::nullopt;
    const auto value = parseFixedReal(text.substr(0, end), 0);
    // Rejects zero, negative results and NaN.
    if (!value || !(*value > 0.0)) return std::nullopt;
    return value;
}

bool takeDigits(std::string_view& text, std::size_t minDigits, std::size_t maxDigits, int& value) {
    std::size_t n = 0;
    value = 0;
    // On failure value keeps the digits read so far, but text is left as it was. For example,
    // "0503" with min 2 and max 2 gives 5 and leaves "03".
    while (n < text.size() && n < maxDigits && text[n] >= '0' && text[n] <= '9')
        value = value * 10 + (text[n++] - '0');
    if (n < minDigits) return false;
    text.remove_prefix(n);
    return true;
}

bool isValidAcquisitionTime(const AcquisitionTime& t) {
    if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12) return false;
    if (t.day < 1 || t.day > daysInMonth(t.year, t.month)) return false;
    if (!t.hasTime) return true;
    if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59) return false;
    if (t.hasSeconds && (t.second < 0 || t.second > 59 || t.millisecond < 0 || t.millisecond > 999))
        return false;
    // The UTC offset may be at most 18 hours, or 1080 minutes, either way.
    return !t.utcOffsetMinutes || std::abs(*t.utcOffsetMinutes) <= 18 * 60;
}

std::string AcquisitionTime::iso8601() const {
    char text[40];
    // 40 characters hold the longest form, which includes the millisecond and offset parts.
    int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    if (hasTime) {
        n += std::snprintf(text + n, sizeof text - n, "T%02d:%02d", hour, minute);
        if (hasSeconds) n += std::snprintf(text + n, sizeof text - n, ":%02d.%03d", second, millisecond);
        if (utcOffsetMinutes) {
            const int offset = *utcOffsetMinutes;
            if (offset == 0)
                n += std::snprintf(text + n, sizeof text - n, "Z");
            else
                n += std::snprintf(text + n, sizeof text - n, "%c%02d:%02d", offset < 0 ? '-' : '+',
                                   std::abs(offset) / 60, std::abs(offset) % 60);
        }
    }
    return std::string(text, static_cast<std::size_t>(n));
}

bool AcquisitionTime::operator==(const AcquisitionTime& o) const {
    // Compares every field, including hour and minute when hasTime is false. Two dates whose
    // unused fields differ are therefore unequal.
    return year == o.year && month == o.month && day == o.day && hasTime == o.hasTime && hour == o.hour &&
           minute == o.minute && hasSeconds == o.hasSeconds && second == o.second &&
           millisecond == o.millisecond && utcOffsetMinutes == o.utcOffsetMinutes;
}

}  // namespace kesh
