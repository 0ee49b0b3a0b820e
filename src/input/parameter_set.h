#pragma once
// Everything one run reads from its parameter file (.prm), in internal units: pressures in atm,
// temperatures in K, path lengths in cm, angles in rad, wavenumbers in cm-1.
//
// The file is a fixed sequence of free-format data lines without keywords (comments after "!"):
//   title / measured and background spectra / run name / simulation file / default line and molecular
//   data files / results directory / iterations / window / y type and layer count / per layer: layer
//   line, gas and library counts, gas lines, library lines / baseline / instrument 1 + flags /
//   instrument 2 + flags / channel spectrum 1 + flags and delay / channel spectrum 2 + flags.
// readParameterFile() fills one ParameterSet per run; the batch modes call it again for every run.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kesh {

struct RunSettings;
class Reporter;

// Table sizes. Larger counts in a parameter file stop the reader with "Error in input line ".
constexpr int kMaxLayers = 9;
constexpr int kMaxGasesPerLayer = 16;
constexpr int kMaxLibrarySpectraPerLayer = 16;
constexpr int kMaxBaselineCoefficients = 5;

// Ranges of the values a parameter file may give; a value outside them stops the reader with
// "Error in input line " + the line and code::OutOfRange, as does any real that is not finite.
// Pressures (atm), temperatures (K) and path lengths (cm), after unit conversion and overrides, lie in
// (0, largest]; the window has a width; at most kMaxSimulations simulations are asked for.
constexpr float kMaxPressure = 1.0e4f;     // atm
constexpr float kMaxTemperature = 1.0e4f;  // K
constexpr float kMaxPath = 1.0e10f;        // cm (100000 km)
constexpr int kMaxSimulations = 10000;     // iterations below -kMaxSimulations are refused
// The fine model grid: at most kMaxGridPoints points, and an estimated model memory (modelBytes) of at
// most kMaxModelBytes. The estimate counts 4 bytes a point for kModelWorkArrays working arrays and two
// sets of optical depths per component (the run's and the derivative passes'); it lies above what runs
// measure (a two-gas fit on 2^21 points with its temperature fitted: 135 MB resident, estimate 168 MB).
constexpr long long kMaxGridPoints = 1LL << 24;
constexpr long long kMaxModelBytes = 4LL << 30;
constexpr int kModelWorkArrays = 16;

// One line-by-line gas of a layer.
struct Gas {
    int gasCode = 0;          // molecule number, or molecule number * 100 + isotope number
    float amount = 0.0f;      // in amountUnit
    std::string amountUnit;   // lowered unit word: mf % ppm ppb ppt atm pa mb torr
    std::string lineFile;     // line parameter file (defaultLineFile when none is named)
    std::string molDataFile;  // molecular data file (defaultMolDataFile when none is named)
    bool fitAmount = false;
    bool summaryFlag = false;
    float columnFactor = 0.0f;  // molecules/cm2 for one unit of amount (concentrationToColumn)
    float mixingRatio = 0.0f;   // columnFactor * amount converted back to a mole fraction
};

// One library (reference) spectrum of a layer.
struct LibrarySpectrum {
    std::string libraryName;  // up to 6 characters
    float scale = 0.0f;       // amount, in libraryUnit
    std::string libraryUnit;  // up to 6 characters, as written
    std::string libraryFile;
    // The three reals of the library line, in file order: reference path (m), pressure (atm) and
    // temperature (K) of the library spectrum.
    float referencePath = 0.0f;
    float referencePressure = 0.0f;
    float referenceTemperature = 0.0f;
    bool fitScale = false;
    bool summaryFlag = false;
    bool libraryFlag3 = false;  // keep-absorbance switch: do not divide by the reference scaling
};

struct GasLayer {
    int layerKind = 1;         // 0: background layer (only allowed as the last layer)
    float pressure = 0.0f;     // atm
    std::string pressureUnit;  // lowered unit word as written: atm pa mb torr
    bool fitPressure = false;
    float temperature = 0.0f;     // K
    std::string temperatureUnit;  // k c
    bool fitTemperature = false;
    float pathLength = 0.0f;  // cm
    std::string pathUnit;     // cm m km
    float broad = 0.0f;       // Lorentz width source
    int isoscale = 0;         // >= 1: intensities divided by isotope abundance
    int gasCount = 0;
    int libraryCount = 0;
    std::vector<Gas> gases;                       // gasCount entries
    std::vector<LibrarySpectrum> librarySpectra;  // libraryCount entries
};

struct ParameterSet {
    // line 1
    std::string title;
    // line 2 (names after the "#"/"@" suffix has been parsed off)
    std::string measuredSpectrumName;
    std::string backgroundSpectrumName;
    // what the suffixes of the two spectrum names select
    int firstSubfile = 1;
    int lastSubfile = 1;
    std::string measuredBlockType = "    ";  // OPUS block class, 4 characters, lower case
    int backgroundFirstSubfile = 1;
    int backgroundLastSubfile = 1;
    std::string backgroundBlockType = "    ";
    // lines 3 to 6
    std::string runName;
    std::string simulationFile;  // cross-section file; inside resultsDirectory unless it names a directory
    std::string defaultLineFile;
    std::string defaultMolDataFile;
    std::string resultsDirectory;  // always ends in a separator
    // line 7: > 0 fit, 0 one simulation, < 0 that many simulations
    int maxIterations = 0;
    // line 8
    double regionLow = 0.0;
    double regionHigh = 0.0;
    double regionExtension = 0.0;
    double outputSpacing = 0.0;  // <= 0: from the measured spectrum
    float snr = 0.0f;
    int weightingMode = 0;  // 0 none, 1 window weightLow..weightHigh, 2 weightingFile
    double weightLow = 0.0;
    double weightHigh = 0.0;
    std::string weightingFile;
    // line 9
    int outputYType = 0;  // 0..4, see yTypeName()
    int layerCount = 0;
    // lines 10 to 13
    std::vector<GasLayer> layers;         // layerCount entries
    bool backgroundLayerPresent = false;  // the last layer has layerKind 0
    // line 14
    int baselineCount = 0;
    std::array<float, kMaxBaselineCoefficients> baselineCoefficients{};
    // lines 15, 16
    double shift = 0.0;
    double resoln = 0.0;
    int apodisation = 0;
    double measuredResolution = 0.0;  // 0: same as resoln
    int measuredApodisation = 0;      // 0: same as apodisation
    bool fitShift = false;
    bool fitResoln = false;
    // lines 17, 18
    float fov = 0.0f;  // rad (mrad in the file)
    float fap = 0.0f;
    float phase = 0.0f;  // deg
    float sym1 = 0.0f;
    float sym2 = 0.0f;
    float malign = 0.0f;  // rad (mrad in the file)
    float PBadj = 0.0f;
    float zoffset = 0.0f;
    bool fitFov = false;
    bool fitFap = false;
    bool fitPhase = false;
    bool fitSym1 = false;
    bool fitSym2 = false;
    bool fitMalign = false;  // always cleared: misalignment is not fitted
    bool fitPBadj = false;
    bool fitZoffset = false;
    // lines 19, 20
    float ch1per = 0.0f;   // cm-1
    float ch1phas = 0.0f;  // cm-1
    float ch1amp = 0.0f;
    bool fitCh1per = false;
    bool fitCh1phas = false;
    bool fitCh1amp = false;
    int channelDelay = 0;  // iteration at which channel-1 fitting starts
    // lines 21, 22
    float ch2per = 0.0f;
    float ch2phas = 0.0f;
    float ch2amp = 0.0f;
    bool fitCh2per = false;  // the three channel-2 flags are always cleared
    bool fitCh2phas = false;
    bool fitCh2amp = false;
};

// The overrides a run applies on top of the file: from the command line (RunSettings) or a batch row.
// Empty names and '' leave the file's names; layer-1 values apply in that layer's written unit when
// pressure > 0, temperature > -273, path > 0.
struct ParameterOverrides {
    std::string spectrumFile;
    std::string backgroundFile;
    float layer1Pressure = 0.0f;
    float layer1Temperature = -273.0f;
    float layer1Path = 0.0f;
};
ParameterOverrides overridesFrom(const RunSettings& settings);

// Reads the parameter file into params, applying the overrides, deriving the default names and creating
// the results directory. Relative names (the parameter file's own, spectra, the results directory) are
// found below settings.workingDirectory (runPath) and kept in params as written. May clear
// settings.FOVbyFT (misalignment given): a run passes its own copy. Every failure is reported and stops
// (kesh::Stop).
// With a nameDirectory (a joint fit's window file: its own directory) the relative names written in the
// file (spectra, cross-section file, default files, results directory, line, molecular data, library and
// weighting files) are taken below that directory instead and stored so, with it; names from the
// overrides stay as given.
void readParameterFile(const std::string& parameterFileName, const ParameterOverrides& overrides,
                       RunSettings& settings, ParameterSet& params, Reporter& reporter,
                       std::string_view nameDirectory = {});
// The same with the overrides of the command line (overridesFrom(settings)).
void readParameterFile(const std::string& parameterFileName, RunSettings& settings, ParameterSet& params,
                       Reporter& reporter);

// The gases and library spectra of all layers.
int componentCount(const ParameterSet& params);
// The calculation spacing (cm-1) the narrowest pressure-broadened lines ask for: the lowest pressure of the
// counted layers (the background layer only with incl_bgnd_spacing) times sigmaperatm, at least 0.001.
double lineWidthSpacing(const ParameterSet& params, const RunSettings& settings);
// The estimated model memory, in bytes, of a fine grid with that many points.
double modelBytes(double finePoints, int components);
// True when a fine grid of at least finePoints points (rounded up to a power of two) keeps within
// kMaxGridPoints and kMaxModelBytes.
bool gridFits(double finePoints, int components);

// Names of the apodisation codes 0..14: 8 characters, right-aligned ("    None"); blank for unused
// codes and codes out of range.
std::string apodisationName(int code);
// Names of the y types 0..4 ("Transmission(%)"): 15 characters, blank-padded; blank out of range.
std::string yTypeName(int code);

}  // namespace kesh
