#pragma once
// The JCAMP-DX entry of the spectrum reader table: a text file starting with ##TITLE= (after blank and
// "$$" comment lines) read whole through the parser of spectra/jcamp.h into the Spectrum record.
//
// request.subfile chooses the spectrum block (1: the first block with a table; "name#n" in a spectrum
// name); Spectrum::subfiles is the number of such blocks. The record takes from the block (or the block
// that encloses it in a compound file):
//   y unit       YUNITS TRANSMITTANCE (percent transmittance divided by 100) -> Transmittance, a fraction;
//                ABSORBANCE -> Absorbance; anything else -> Arbitrary
//   resolution   the number RESOLUTION begins with
//   acquired     ##LONGDATE= "YYYY/MM/DD HH:MM:SS[.SSSS] [+-UUUU]" (5.01), else ##DATE= "YY/MM/DD" with
//                ##TIME= "HH:MM:SS" (4.24); none when the text is not such a date
//   title        ##TITLE=
// What the parser did to the data that a user should hear about (x converted from wavelength, an uneven
// grid resampled) is printed on the console and logged, one line per note, when the values are read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "spectra/spectrum.h"

namespace kesh {

class ByteSource;
class Reporter;

// Largest JCAMP-DX file read (a file at the parser's point bound written with generous spacing fits).
inline constexpr std::uint64_t kJcampMaxFileBytes = 256ULL << 20;

// True when the first bytes start a JCAMP-DX file (looksLikeJcamp).
bool isJcampFile(std::string_view firstBytes);

// The record of the chosen spectrum block without values: x limits, point count, y unit, resolution,
// acquisition time, title. A file the parser refuses stops with "Error reading <name>: <the parser's
// reason>" (status -1). name is used in messages only.
Spectrum readJcampHeader(ByteSource& bytes, const std::string& name, const SpectrumRequest& request,
                         Reporter& reporter);
// The same with the values in ascending x order and the region rule applied; the parser's notes are
// printed and logged as "Note: <name>: <note>".
Spectrum readJcampRegion(ByteSource& bytes, const std::string& name, const SpectrumRequest& request,
                         Reporter& reporter);

// The number of spectrum blocks (blocks with a table): the file is parsed, none of its spectra converted.
// A file the parser refuses, or one without a table, stops as readJcampHeader does.
int countJcampSpectra(ByteSource& bytes, const std::string& name, Reporter& reporter);

// The acquisition time of a JCAMP-DX date: longDate as ##LONGDATE= writes it, else date ("YY/MM/DD" or
// "YYYY/MM/DD"; "-" may stand for "/") with time ("HH:MM" or "HH:MM:SS", blank when none). A two-digit
// year is 19YY from 50 on, 20YY below. none when no valid calendar date can be read.
std::optional<AcquisitionTime> jcampAcquisitionTime(std::string_view longDate, std::string_view date,
                                                    std::string_view time);

}  // namespace kesh
