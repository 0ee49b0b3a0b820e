#pragma once
// Spectrum file names, the type of a spectrum file and reading a spectrum whatever its format.
//
// Every spectrum is read through the reader table (spectra/spectrum_readers.h) into the format-neutral
// Spectrum record (spectra/spectrum.h); the caller says what it wants in a SpectrumRequest.
//
// A spectrum file name may carry a selector:
//   name            the whole file (SPC: subfiles 1 to fnsub; JCAMP-DX: spectrum blocks 1 to the last;
//                   OPUS: the automatic block)
//   name#n, name#n-m, name#n-   SPC subfile (JCAMP-DX spectrum block) n, n to m, n to the last
//   name@bt         OPUS data block class bt ("tr", "ab", "sb" or "bg")
//
// The functions that open a file take the run's working directory last: a relative name is found below
// it (runPath; empty: the current directory), while messages name the file as it was given.
#include <string>
#include <string_view>
#include <vector>

#include "spectra/spectrum.h"

namespace kesh {

class Reporter;

// Status code of a stop caused by the content of a spectrum file (truncated, sizes or offsets that do not
// fit the file): the end-of-file status a read past the end would have met.
inline constexpr int kSpectrumReadStatus = -1;

// Strips a "#" or "@" suffix from name and returns what it selects. With "#" the subfile range is set
// (an open end is the file's fnsub, or its number of JCAMP-DX spectrum blocks) and ".spc" is appended to a
// file part without "."; with "@" blockType receives the folded first four characters (blank padded) and
// the subfile numbers are left alone; without a suffix the range is 1 to fnsub for an SPC file, 1 to the
// number of spectrum blocks for JCAMP-DX, 1 to 1 for OPUS. blockType is changed only by the "@" form.
void parseSpectrumName(std::string& name, std::string& blockType, int& firstSubfile, int& lastSubfile,
                       Reporter& reporter, std::string_view directory = {});

// The format of a spectrum file, by the reader table's detect tests (SPC when the second byte is 0x4B,
// OPUS when the file begins 0A 0A FE FE, JCAMP-DX when its text starts with ##TITLE=); anything else stops.
SpectrumFormat detectSpectrumType(const std::string& name, Reporter& reporter,
                                  std::string_view directory = {});

// The file a spectrum name refers to: the name without its "#" or "@" selector, with ".spc" added as
// parseSpectrumName adds it (for "#" selectors and plain names whose file part has no ".").
std::string spectrumFilePart(std::string_view name);

// The record of the spectrum the request selects, without values: ascending x limits, point count, y unit
// and the file's descriptive fields. The request's region is not used.
Spectrum readSpectrumHeader(const std::string& name, const SpectrumRequest& request, Reporter& reporter,
                            std::string_view directory = {});

// The record with the values of the requested region of the spectrum the request selects (see
// applyRegionRule). Reader failures stop with a message naming the file.
Spectrum readSpectrumRegion(const std::string& name, const SpectrumRequest& request, Reporter& reporter,
                            std::string_view directory = {});

// The region rule shared by the readers. On entry spectrum holds the file's ascending x limits and point
// count (at least 2), its values all the points in ascending order; requestedFirst/requestedLast as given
// by the caller (0 for a file limit). On return values holds the points from the one nearest
// requestedFirst to the one nearest requestedLast (none when the region lies outside the file), points
// their count and firstX/lastX the requested bounds cut to the file's limits; fileSpacing keeps the file's
// point spacing. Truncation warnings (code
// 1001) go to the log and the console.
void applyRegionRule(double requestedFirst, double requestedLast, Spectrum& spectrum, Reporter& reporter);

}  // namespace kesh
