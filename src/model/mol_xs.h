#pragma once
// Line-by-line optical depth of one gas in one layer on the fine wavenumber grid.
//
// Each line's intensity is scaled to the layer temperature with the partition-function ratios of the
// molecular data file, given a Voigt profile (Doppler width at the reference wavenumber, Lorentz width by
// pressure, temperature and the layer's `broad` choice) and added, weighted by the gas column, at the two
// grid points on either side of its centre. A profile is kept for the next line while the Lorentz width
// stays within `voigt_vary` percent.
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "model/lines.h"

namespace kesh {

class Reporter;
struct ParameterSet;
struct GasLayer;
struct Gas;
struct RunSettings;
struct GridState;

constexpr int kMaxVibrationalModes = 12;

// One molecule entry of the molecular data file (fixed columns: molecule 1-2, isotope 3-4, name 6-11,
// abundance 38-47, mass 48-50, rotational exponent 52-56 with 2 implied decimals, mode count 57-60, then
// from column 59 pairs of wavenumber (6 wide) and degeneracy (2 wide)).
struct MolecularData {
    int molecule = 0;
    int isotope = 0;
    std::string name;               // 6 characters
    float abundance = 0.0f;         // natural abundance of the isotope
    float mass = 0.0f;              // atomic mass units
    float rotationExponent = 0.0f;  // Q_rot proportional to T^j
    int modeCount = 0;
    float modeWavenumber[kMaxVibrationalModes] = {};
    int modeDegeneracy[kMaxVibrationalModes] = {};
};

struct MolecularDataSearch {
    enum class Status { Found, Missing, TooManyModes, BadField } status = Status::Missing;
    MolecularData data;
    std::string badText;  // BadField: the text that does not read as a number
};

// Reads data lines with readInputLine (blank lines and lines starting with "!" are skipped, text from a
// later "!" on is a comment) until one holds the molecule and, when isotope is not 0, the isotope; with
// isotope 0 the first entry of the molecule is taken. At the end of the source: Missing, with the
// reader's "End of file" as badText.
MolecularDataSearch findMolecularData(std::istream& in, int molecule, int isotope, Reporter& reporter,
                                      std::string_view sourceLabel = {});
// Decodes one entry line (its mode count is not checked against the limit here; pairs beyond 12 ignored).
bool parseMolecularData(std::string_view line, MolecularData& data, std::string& badText);

// Partition-function ratios Q(296 K) / Q(T).
float vibrationalPartitionRatio(const MolecularData& data, float temperature);
float rotationalPartitionRatio(const MolecularData& data, float temperature);
// Doppler 1/e half width at a wavenumber for a temperature and molecular mass (amu).
float dopplerWidth(double wavenumber, float temperature, float mass);

// Everything the line summation needs, as plain values.
struct LineSumSetup {
    // fine grid
    int points = 0;
    double start = 0.0;  // wavenumber of the first point
    double spacing = 0.0;
    double referenceWavenumber = 0.0;
    double regionLow = 0.0;  // lines within [regionLow - regionExtension, regionHigh + regionExtension]
    double regionHigh = 0.0;
    double regionExtension = 0.0;
    // layer and gas
    float pressure = 0.0f;     // atm
    float temperature = 0.0f;  // K
    float column = 0.0f;       // molecules cm-2 per unit of the gas amount
    float broad = 0.0f;        // > 0: broad x air width; < 0: |broad| x self width; 0: blend by mixing ratio
    float mixingRatio = 0.0f;
    bool divideByAbundance = false;  // isoscale >= 1 and an isotope selected
    double shift = 0.0;              // model wavenumber shift at the reference wavenumber
    // settings of kesh5.cfg
    float voigtVary = 0.0f;     // percent
    float voigtWidth = 200.0f;  // profile half-extent in widths
    float voigtCutoff = 0.0f;   // smallest contribution used
    bool pshift = true;
};

struct LineSumResult {
    int usedLines = 0;
    float lastLorentzWidth = 0.0f;
    float dopplerWidth = 0.0f;
    int profilesComputed = 0;
    long long pointsUpdated = 0;  // output values changed; each carries both centres' contributions
};

// Buffers of the summation, kept by the caller so that repeated calls allocate nothing.
struct LineSumWork {
    std::vector<float> profile;  // one half of the current profile, points 0..J-1 from the centre
    std::vector<float> mirror;   // the whole profile, 2J + 1 values with a zero at each end
};

// Adds the lines into out (points values, not cleared here).
LineSumResult sumLines(const std::vector<LineRecord>& lines, const MolecularData& molecule,
                       const LineSumSetup& setup, float* out, LineSumWork& work);

// ---- the program's routine ----------------------------------------------------------------------------

// One gas as the line-by-line calculation sees it: its molecular data and the selected lines of the run's
// window, read once per run (model/catalogue.h).
struct GasLines {
    int gasCode = 0;
    MolecularData molecule;
    std::string name;  // 6 characters: the molecule's name, with "_" and the isotope when one is selected
    std::vector<LineRecord> lines;
};

// The gas's name as the program prints it: the molecular data name, or for a selected isotope the trimmed
// name, "_" and the isotope number, cut and padded to 6 characters.
std::string gasDisplayName(const MolecularData& molecule, int isotope);

// Fills opticalDepth (setup.points values) with the gas's optical depth for one unit of its amount. Pure
// computation: no file is read and nothing is printed.
LineSumResult mol_xs(float* opticalDepth, const GasLines& gas, const LineSumSetup& setup, LineSumWork& work);

// The summation set-up for one gas of one layer from the parameter set, the run's fine grid and the
// start-up settings; divideByAbundance follows the layer's isoscale and the gas code. The layer's pressure
// and temperature, the gas column and mixing ratio and the shift are the parameter file's; a pass replaces
// them with its current values.
LineSumSetup lineSumSetup(const ParameterSet& set, const GridState& grid, const GasLayer& layer,
                          const Gas& gas, const RunSettings& settings);

}  // namespace kesh
