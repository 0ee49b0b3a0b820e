#pragma once
// The spectrum record and the spectrum request: what every reader delivers and what a caller asks for,
// whatever the file format.
//
// A reader fills a Spectrum from its file: the x range in ascending order, the point count, the y unit,
// the descriptive fields the file holds (resolution, acquisition date and time, title) and, for a region
// read, the values in ascending x order. Nothing in it depends on the layout of one format; the SPC header
// image (SpcHeader, spectra/spc_file.h) is only what the SPC writer writes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesh {

// The spectrum file formats read; each has one entry in the reader table (spectra/spectrum_readers.cpp).
enum class SpectrumFormat { Spc, Opus, Jcamp };

// What the y values are.
enum class YUnit {
    Arbitrary,      // no unit given, or a single-channel (single-beam) spectrum
    Interferogram,  // interferogram or phase
    Absorbance,     // decadic absorbance
    Transmittance,  // transmittance as the file holds it (a fraction, or percent)
    Reflectance,
    KubelkaMunk,
    Counts,
    Emission,
    Other  // a unit the program does not use
};

// When a spectrum was acquired, as far as the file says: a calendar date, the time of day when the file
// holds it (to the minute, or to the millisecond when seconds are given) and its offset from UTC when
// the file names one.
struct AcquisitionTime {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
    bool hasTime = false;
    int hour = 0;
    int minute = 0;
    bool hasSeconds = false;
    int second = 0;
    int millisecond = 0;
    std::optional<int> utcOffsetMinutes;  // east of Greenwich positive

    // "2019-05-03", "1997-03-09T08:46", "2019-05-03T13:34:44.641-04:00", "2020-02-06T13:09:58.095Z".
    std::string iso8601() const;
    bool operator==(const AcquisitionTime& other) const;
};

// The number a resolution text begins with ("4.0 CM-1", ".001", "8cm-1", "4"); none when it does not begin
// with a number above 0.
std::optional<double> resolutionValue(std::string_view text);

// Reads minDigits to maxDigits decimal digits from the front of text into value (text then starts after
// them); false, text unchanged, when fewer are there. The readers' date and time texts are read with it.
bool takeDigits(std::string_view& text, std::size_t minDigits, std::size_t maxDigits, int& value);

// A calendar date and time of day that exist (month 1-12, a day of that month, hour 0-23, minute and
// second 0-59, millisecond 0-999); the year must be positive.
bool isValidAcquisitionTime(const AcquisitionTime& time);

// One spectrum as read.
//
// firstX/lastX: after a header read the file's x limits in ascending order; after a region read the
// requested region cut to those limits (a bound of 0 stands for the file's limit), while the values lie on
// the file's own points, the first within half a point spacing of firstX.
struct Spectrum {
    SpectrumFormat format = SpectrumFormat::Spc;
    double firstX = 0.0;  // cm-1 for the formats read here (the x unit of the file otherwise)
    double lastX = 0.0;
    int points = 0;  // after a region read: values.size()
    YUnit yUnit = YUnit::Arbitrary;
    int subfiles = 1;  // spectra in the file (SPC subfiles, JCAMP-DX spectrum blocks); 1 for OPUS
    std::optional<double> resolution;  // cm-1, where the file gives it
    std::optional<AcquisitionTime> acquired;
    std::string title;          // the file's own description of the spectrum, "" when none
    std::vector<float> values;  // empty after a header read

    // The spacing of the file's own points: spacing() of the header read, kept by a region read (whose
    // limits are then the requested ones).
    double fileSpacing = 0.0;

    // The point spacing (lastX - firstX) / (points - 1) of a header read; 0 for fewer than two points.
    double spacing() const { return points < 2 ? 0.0 : (lastX - firstX) / (points - 1); }
};

// What to read from a spectrum file.
struct SpectrumRequest {
    double firstX = 0.0;  // the region; 0 stands for the file's limit
    double lastX = 0.0;
    int subfile = 1;  // SPC subfile or JCAMP-DX spectrum block, from 1
    // The "@" selector of the spectrum name: four characters as parseSpectrumName leaves them (lower case,
    // blank padded), blanks for the automatic choice. OPUS: the data block class ("tr", "ab", "sb", "bg").
    std::string block = "    ";
};

}  // namespace kesh
