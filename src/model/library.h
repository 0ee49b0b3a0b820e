#pragma once
// Library (reference) spectra: a measured absorbance spectrum of a substance turned into an optical-depth
// sub-spectrum on the fine calculation grid.
//
// libraryScaling and resampleLibrary are the kernels (numbers in, numbers out); readLibrarySpectrum reads
// the part of a file a run needs once (LibraryRecord), and library_xs turns a record into optical depth
// for each pass.
#include <string>
#include <string_view>
#include <vector>

namespace kesh {

class Reporter;
struct LibrarySpectrum;  // input/parameter_set.h
struct GasLayer;
struct GridState;  // model/grid.h

// The fine grid a library spectrum is resampled onto.
struct LibraryGrid {
    int highPoints = 0;      // N, a power of two
    double gridStart = 0.0;  // nu0, cm-1
    double gridSpan = 0.0;   // Span, cm-1; the grid ends at nu0 + Span
};

LibraryGrid libraryGrid(const GridState& grid);

// The factor F that turns the library's absorbance, recorded over referencePath (m) at referencePressure
// (atm) and referenceTemperature (K), into optical depth per unit of unit (see library_xs) over the layer's
// path (cm) at its pressure (atm) and temperature (K): F = x1/L x 100/ln 10 x x2/p x T/x3, times the unit
// factor ("mf" 1e-6, "%" 1e-4, "ppm" 1, "ppb" 1e3, "ppt" 1e6, "atm" 1e-6 p, "pa" 1e-6 p 101325, "mb"
// 1e-6 p 1013.25, "torr" 1e-6 p 760). Any other unit word prints " Unrecognised concentration unit: " and
// the word on the console and stops.
double libraryScaling(float referencePath, float referencePressure, float referenceTemperature,
                      float pressure, float temperature, float path, const std::string& unit,
                      Reporter& reporter);

// Resamples count values of spacing h whose first point lies at firstX onto the N points of the fine grid
// (out is resized to N). The values, aligned with the grid start (zeros below the first point, zeros after
// the last up to one step below the grid end), are one period of their own band-limited Fourier series;
// its harmonics above the fine grid's Nyquist frequency are dropped, and the series is evaluated at the
// fine grid's wavenumbers less the model's wavenumber shift (cm-1), through a finely oversampled copy and
// cubic interpolation. So features land where the file puts them (moved up by the shift), whatever the
// ratio of h to the grid span, and values keep their scale, band areas and positions. Transforms of
// lengths other than a power of two are done by the FFTPACK-style routines of fft/real_fft.h.
void resampleLibrary(const std::vector<float>& values, double firstX, double h, const LibraryGrid& grid,
                     float shift, std::vector<float>& out, Reporter& reporter);

// Transmittance below this (0 and negative values of a noisy saturated band too) is taken as this: an
// absorbance of at most 6, where spectrometer software clips absorbance too.
inline constexpr double kLeastLibraryTransmittance = 1e-6;

// Transmittance values as decadic absorbance, -log10 T in place. Values in percent (the largest above 2:
// no fraction of light is) are divided by 100 first; T is taken as at least kLeastLibraryTransmittance.
void transmittanceToAbsorbance(std::vector<float>& values);

// The values of a library spectrum file over a fine grid, as read once per run.
struct LibraryRecord {
    std::vector<float> values;  // from the file's first point at or above nu0 to one step below the grid end
    double firstX = 0.0;        // wavenumber of values[0]
    double step = 0.0;          // the file's point spacing; 0: the file gives no optical depth
};

// Reads a library spectrum file (any spectrum format; "#n" and "@bt" selectors allowed) between nu0 and the
// grid end less one library step. Library values are absorbance: a file whose y unit is transmittance
// is converted (transmittanceToAbsorbance) with the console line "<file> is a Transmittance spectrum,
// converting to Absorbance". A file of fewer than two points or without spacing gives an empty record.
// Reader failures stop as the spectrum readers do. A relative name is found below directory, the run's
// working directory (runPath).
LibraryRecord readLibrarySpectrum(const std::string& libraryFile, const LibraryGrid& grid, Reporter& reporter,
                                  std::string_view directory = {});

// Optical depth of one library spectrum on the fine grid for a scale of 1 (out, N values): the record's
// values divided by libraryScaling unless keepAbsorbance is set, and resampled. An empty record gives zeros.
void library_xs(std::vector<float>& out, const LibraryRecord& record, float x1, float x2, float x3,
                float pressure, float temperature, float path, const std::string& unit, bool keepAbsorbance,
                const LibraryGrid& grid, float shift, Reporter& reporter);

// The same straight from the file.
void library_xs(std::vector<float>& out, const std::string& libraryFile, float x1, float x2, float x3,
                float pressure, float temperature, float path, const std::string& unit, bool keepAbsorbance,
                const LibraryGrid& grid, float shift, Reporter& reporter);

// The same for a library line of a layer of the parameter set.
void library_xs(std::vector<float>& out, const LibrarySpectrum& library, const GasLayer& layer,
                const LibraryGrid& grid, float shift, Reporter& reporter);

}  // namespace kesh
