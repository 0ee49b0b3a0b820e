/*
 * Reads JCAMP-DX spectra for the program's spectrum readers. The counter and both readers load the
 * whole byte source into one string and parse it with parseJcamp; any refusal becomes a failure
 * through the Reporter. readJcamp lets jcampSpectrum pick and regrid the requested table block,
 * then copies the grid, units and title into a Spectrum. Resolution and acquisition time come from
 * that block's labels, or from its enclosing block's. A small cursor class takes date and time
 * texts apart from the front into an AcquisitionTime.
 */
#include "spectra/jcamp_reader.h"

#include "spectra/byte_source.h"
#include "spectra/jcamp.h"
#include "spectra/spectrum_file.h"
#include "support/report.h"
#include "support/text.h"

namespace kesh {

namespace {

// Declared [[noreturn]], so callers need no return after it, and every refusal in this file ends
// the read with kSpectrumReadStatus.
[[noreturn]] void readFault(const std::string& name, const std::string& why, Reporter& reporter) {
    reporter.fail("Error reading " + name + ": " + why, kSpectrumReadStatus);
}

// A date or time text taken apart from the front.
class DateText {
  public:
    // The text is trimmed at both ends, so the emptiness checks after the last field accept
    // trailing blanks.
    explicit DateText(std::string_view text) : text_(trim(text)) {}
    bool empty() const { return text_.empty(); }
    // minDigits to maxDigits decimal digits; the count read in digits.
    bool number(std::size_t minDigits, std::size_t maxDigits, int& value, std::size_t* digits = nullptr) {
        // The digit count is how far the text shrank, which lets takeDate tell a two-digit year
        // from a four-digit one.
        const std::size_t before = text_.size();
        if (!takeDigits(text_, minDigits, maxDigits, value)) return false;
        if (digits) *digits = before - text_.size();
        return true;
    }
    bool prefix(std::string_view word) {
        if (!startsWith(text_, word)) return false;
        text_.remove_prefix(word.size());
        return true;
    }
    bool skip(std::string_view any) {
        // Consumes one character only when it is one of those in any.
        if (text_.empty() || any.find(text_.front()) == std::string_view::npos) return false;
        text_.remove_prefix(1);
        return true;
    }
    void skipBlanks() { text_ = trimLeft(text_); }
    void skipDigits() {
        while (!text_.empty() && text_.front() >= '0' && text_.front() <= '9') text_.remove_prefix(1);
    }

  private:
    std::string_view text_;
};

// "YYYY/MM/DD" or "YY/MM/DD" ("-" for "/" too).
bool takeDate(DateText& t, AcquisitionTime& out) {
    std::size_t yearDigits = 0;
    // A three-digit year is refused.
    if (!t.number(2, 4, out.year, &yearDigits) || yearDigits == 3) return false;
    // Two-digit years pivot at 50: "98/03/14" gives 1998 and "07/03/14" gives 2007.
    if (yearDigits == 2) out.year += out.year >= 50 ? 1900 : 2000;
    return t.skip("/-") && t.number(1, 2, out.month) && t.skip("/-") && t.number(1, 2, out.day) &&
           isValidAcquisitionTime(out);
}

// "HH:MM", "HH:MM:SS" or "HH:MM:SS.SSSS" into a copy of date; false (date unchanged) when it is not one.
bool takeTime(DateText& t, AcquisitionTime& date) {
    // The fields go into a copy, so a time that breaks off partway leaves date untouched.
    AcquisitionTime timed = date;
    timed.hasTime = t.number(1, 2, timed.hour) && t.skip(":") && t.number(2, 2, timed.minute);
    if (!timed.hasTime) return false;
    if (t.skip(":")) {
        if (!t.number(2, 2, timed.second)) return false;
        timed.hasSeconds = true;
        if (t.skip(".")) {
            std::size_t digits = 0;
            if (!t.number(1, 3, timed.millisecond, &digits)) return false;
            // The fraction is scaled to milliseconds by the digits read: ".5" reads 5 with one
            // digit and becomes 500. Digits past the third are dropped.
            for (; digits < 3; ++digits) timed.millisecond *= 10;
            t.skipDigits();
        }
    }
    if (!isValidAcquisitionTime(timed)) return false;
    date = timed;
    return true;
}

// "+hhmm", "-hh:mm", "+hh", "Z", "UTC" or "GMT" (these two also with an offset) after the time.
std::optional<int> takeZone(DateText& t) {
    t.skipBlanks();
    // A bare "Z", "UTC" or "GMT" means offset 0. If an offset follows, it is read below.
    if (t.skip("Zz") || t.prefix("UTC") || t.prefix("GMT")) {
        t.skipBlanks();
        if (t.empty()) return 0;
    }
    // A sign is required, hours are exactly two digits, and the colon and minutes are optional:
    // "+0530" gives 330 and "-08" gives -480.
    const int sign = t.skip("-") ? -1 : t.skip("+") ? 1 : 0;
    int hours = 0, minutes = 0;
    if (sign == 0 || !t.number(2, 2, hours)) return std::nullopt;
    t.skip(":");
    t.number(2, 2, minutes);
    t.skipBlanks();
    // Anything left after the offset rejects the whole zone.
    if (!t.empty() || minutes > 59) return std::nullopt;
    return sign * (hours * 60 + minutes);
}

std::optional<AcquisitionTime> longDate(std::string_view text) {
    DateText t(text);
    AcquisitionTime date;
    if (!takeDate(t, date)) return std::nullopt;
    // Allows the ISO "T" between date and time.
    t.skip("Tt");
    t.skipBlanks();
    // A date with no time, or with a time that does not parse, is still returned on its own.
    if (t.empty() || !takeTime(t, date)) return date;
    if (t.empty()) return date;
    AcquisitionTime zoned = date;
    zoned.utcOffsetMinutes = takeZone(t);
    // The offset is kept only when it parses and the zoned time validates; otherwise the time
    // stands without a zone.
    return zoned.utcOffsetMinutes && isValidAcquisitionTime(zoned) ? zoned : date;
}

// The record of the chosen spectrum block and what the parser noted on the way.
struct JcampRead {
    Spectrum spectrum;
    std::vector<std::string> notes;
};

// The whole file parsed; a file the parser refuses stops.
JcampFile parseJcampFile(ByteSource& bytes, const std::string& name, Reporter& reporter) {
    // The size is checked before the string is allocated.
    if (bytes.size() > kJcampMaxFileBytes)
        readFault(name,
                  "JCAMP-DX file of " + std::to_string(bytes.size()) + " bytes (at most " +
                      std::to_string(kJcampMaxFileBytes) + " are read)",
                  reporter);
    std::string text(static_cast<std::size_t>(bytes.size()), '\0');
    if (!bytes.read(0, text.size(), text.data())) readFault(name, "file unreadable", reporter);
    JcampFile file;
    std::string error;
    if (!parseJcamp(text, file, error)) readFault(name, error, reporter);
    return file;
}

JcampRead readJcamp(ByteSource& bytes, const std::string& name, const SpectrumRequest& request,
                    Reporter& reporter) {
    const JcampFile file = parseJcampFile(bytes, name, reporter);
    JcampSpectrum js;
    std::string error;
    if (!jcampSpectrum(file, request.subfile, js, error)) readFault(name, error, reporter);
    // js.block counts from 1 among the table blocks, so it indexes the same list that
    // jcampSpectrum chose from.
    const JcampBlock& block = *jcampSpectrumBlocks(file)[static_cast<std::size_t>(js.block - 1)];

    JcampRead out;
    Spectrum& s = out.spectrum;
    s.format = SpectrumFormat::Jcamp;
    s.firstX = js.firstX;
    s.lastX = js.lastX;
    s.points = static_cast<int>(js.values.size());
    s.yUnit = js.yUnits == JcampYUnits::Transmittance ? YUnit::Transmittance
              : js.yUnits == JcampYUnits::Absorbance  ? YUnit::Absorbance
                                                      : YUnit::Arbitrary;
    s.subfiles = js.blockCount;
    // Found in the chosen block or, failing that, in the outer block of a compound file.
    if (const JcampLabel* r = findJcampLabel(file, block, "RESOLUTION"))
        s.resolution = resolutionValue(r->value);
    // A missing label yields an empty string.
    const auto labelText = [&](std::string_view label) {
        const JcampLabel* l = findJcampLabel(file, block, label);
        return l ? l->value : std::string();
    };
    s.acquired = jcampAcquisitionTime(labelText("LONGDATE"), labelText("DATE"), labelText("TIME"));
    s.title = js.title;
    // The values are moved last, after everything else has been read from js.
    s.values = std::move(js.values);
    out.notes = std::move(js.notes);
    return out;
}

}  // namespace

std::optional<AcquisitionTime> jcampAcquisitionTime(std::string_view longDateText, std::string_view date,
                                                    std::string_view time) {
    // A LONGDATE that fails to parse falls back to DATE and TIME.
    if (!isBlank(longDateText))
        if (auto t = longDate(longDateText)) return t;
    DateText d(date);
    AcquisitionTime out;
    if (!takeDate(d, out)) return std::nullopt;
    d.skipBlanks();
    // DATE must hold nothing but the date, or no time is returned at all.
    if (!d.empty()) return std::nullopt;
    DateText t(time);
    AcquisitionTime timed = out;
    // A TIME that does not parse, or that has text after it, leaves the date without a time.
    if (!takeTime(t, timed)) return out;
    t.skipBlanks();
    return t.empty() ? timed : out;
}

bool isJcampFile(std::string_view firstBytes) { return looksLikeJcamp(firstBytes); }

int countJcampSpectra(ByteSource& bytes, const std::string& name, Reporter& reporter) {
    const JcampFile file = parseJcampFile(bytes, name, reporter);
    const auto count = static_cast<int>(jcampSpectrumBlocks(file).size());
    // A file with no table is refused here rather than counted as zero spectra.
    if (count == 0) readFault(name, std::string(kJcampNoTable), reporter);
    return count;
}

Spectrum readJcampHeader(ByteSource& bytes, const std::string& name, const SpectrumRequest& request,
                         Reporter& reporter) {
    Spectrum s = readJcamp(bytes, name, request, reporter).spectrum;
    // shrink_to_fit releases the storage, since a header read keeps only the metadata.
    s.values.clear();
    s.values.shrink_to_fit();
    return s;
}

Spectrum readJcampRegion(ByteSource& bytes, const std::string& name, const SpectrumRequest& request,
                         Reporter& reporter) {
    JcampRead read = readJcamp(bytes, name, request, reporter);
    // Each note goes both to the log and to the output lines, before the region rule trims the
    // spectrum.
    for (const std::string& note : read.notes) {
        const std::string message = "Note: " + name + ": " + note;
        reporter.log(severity::Info, message, code::Success);
        reporter.line(message);
    }
    applyRegionRule(request.firstX, request.lastX, read.spectrum, reporter);
    return std::move(read.spectrum);
}

}  // namespace kesh
