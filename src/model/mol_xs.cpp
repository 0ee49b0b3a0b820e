/*
 * Finds one molecule's entry in a molecular data file, derives its partition-function ratios and
 * Doppler width, and sums its lines into an optical depth on the fine grid. lineSumSetup gathers
 * the per-layer values into a LineSumSetup, mol_xs clears the output and calls sumLines, and
 * sumLines scales each line and adds a Voigt profile kept in the caller's LineSumWork buffers. The
 * profile is held as a half profile and a mirrored whole profile, and a line reuses it while its
 * Lorentz width stays close to the previous line's.
 */
#include "model/mol_xs.h"

#include <algorithm>
#include <cmath>
#include <istream>

#include "input/parameter_set.h"
#include "input/units.h"
#include "model/grid.h"
#include "model/voigt.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

constexpr float kC2 = 1.438769f;            // second radiation constant, cm K
// Must agree with kC2 / kReferenceTemperature: 1.438769 / 296 ≈ 0.0048607.
constexpr float kC2Over296 = 0.004860706f;  // c2 / 296 K
constexpr float kReferenceTemperature = 296.0f;
constexpr double kSpeedOfLight = 2.99792e8;   // m/s
constexpr double kDopplerConstant = 16600.0;  // 2k/u, m2 s-2 K-1
constexpr float kSqrtPi = 1.7724539f;
constexpr float kDefaultWidthExponent = 0.5f;

}  // namespace

// Each lambda leaves out untouched and copies the raw field into badText when it does not read as
// a number, so badText always names the first failing field.
bool parseMolecularData(std::string_view line, MolecularData& data, std::string& badText) {
    auto integer = [&](int column, int width, int& out) {
        auto v = parseFixedInteger(field(line, column, width));
        if (!v)
            badText = std::string(field(line, column, width));
        else
            out = static_cast<int>(*v);
        return v.has_value();
    };
    auto real = [&](int column, int width, int decimals, float& out) {
        auto v = parseFixedReal(field(line, column, width), decimals);
        if (!v)
            badText = std::string(field(line, column, width));
        else
            out = static_cast<float>(*v);
        return v.has_value();
    };
    // Reset first, so after a failure the fields not yet reached keep their defaults.
    data = MolecularData{};
    if (!integer(1, 2, data.molecule) || !integer(3, 2, data.isotope)) return false;
    data.name = padRight(field(line, 6, 6), 6);
    if (!real(38, 10, 0, data.abundance) || !real(48, 3, 0, data.mass) ||
        !real(52, 5, 2, data.rotationExponent) || !integer(57, 4, data.modeCount))
        return false;
    // A negative mode count reads no pairs and one above 12 reads only 12; findMolecularData turns
    // the excess into TooManyModes. Pair i begins 8 columns further on: pair 1 is columns 67-72
    // and 73-74.
    int pairs = std::clamp(data.modeCount, 0, kMaxVibrationalModes);
    for (int i = 0; i < pairs; ++i) {
        if (!real(59 + 8 * i, 6, 0, data.modeWavenumber[i]) ||
            !integer(65 + 8 * i, 2, data.modeDegeneracy[i]))
            return false;
    }
    return true;
}

MolecularDataSearch findMolecularData(std::istream& in, int molecule, int isotope, Reporter& reporter,
                                      std::string_view sourceLabel) {
    MolecularDataSearch search;
    for (;;) {
        bool endOfFile = false;
        std::string line = readInputLine(in, sourceLabel, kInputLineLength, reporter, endOfFile);
        if (endOfFile) {
            search.status = MolecularDataSearch::Status::Missing;
            search.badText = line;
            return search;
        }
        // Only the molecule and isotope columns are read before matching, so entries of other
        // molecules with unreadable later fields are passed over.
        auto mol = parseFixedInteger(field(line, 1, 2));
        auto iso = parseFixedInteger(field(line, 3, 2));
        if (!mol || !iso) {
            search.status = MolecularDataSearch::Status::BadField;
            search.badText = std::string(trimRight(line));
            return search;
        }
        // Isotope 0 takes the first entry of the molecule, whatever its isotope.
        if (*mol != molecule || (isotope != 0 && *iso != isotope)) continue;
        if (!parseMolecularData(line, search.data, search.badText)) {
            search.status = MolecularDataSearch::Status::BadField;
            return search;
        }
        // TooManyModes still returns the entry with its first 12 modes decoded.
        search.status = search.data.modeCount > kMaxVibrationalModes
                            ? MolecularDataSearch::Status::TooManyModes
                            : MolecularDataSearch::Status::Found;
        return search;
    }
}

// Product over modes of ((1 - exp(-c2 nu / 296)) / (1 - exp(-c2 nu / T))) raised to the mode's
// degeneracy; at T = 296 each factor is 1.
float vibrationalPartitionRatio(const MolecularData& data, float temperature) {
    double ratio = 1.0;
    int modes = std::clamp(data.modeCount, 0, kMaxVibrationalModes);
    for (int i = 0; i < modes; ++i) {
        double nu = data.modeWavenumber[i];
        double factor =
            (1.0 - std::exp(-kC2 * nu / kReferenceTemperature)) / (1.0 - std::exp(-kC2 * nu / temperature));
        ratio *= std::pow(factor, data.modeDegeneracy[i]);
    }
    return static_cast<float>(ratio);
}

float rotationalPartitionRatio(const MolecularData& data, float temperature) {
    return static_cast<float>(
        std::pow(static_cast<double>(temperature) / kReferenceTemperature, data.rotationExponent));
}

// Example: 1000 cm-1, 296 K, mass 44 gives 1000 / 2.99792e8 * sqrt(16600 * 296 / 44) ≈ 1.11e-3
// cm-1.
float dopplerWidth(double wavenumber, float temperature, float mass) {
    return static_cast<float>(wavenumber / kSpeedOfLight * std::sqrt(kDopplerConstant * temperature / mass));
}

namespace {

// Adds one line at two centres: i1 (weight w1) and i1 + 1 (weight w2), zero-based. mirror holds the whole
// profile, mirror[J + d] for distances d = -J .. J with zeros at both ends, so that the two centres are
// summed in one forward pass over the output: out[i1 - J + s] += w1 mirror[s] + w2 mirror[s - 1].
KESH_VECTOR_CLONES
void addScaled(float* __restrict out, const float* __restrict a, const float* __restrict b, float wa,
               float wb, long long count) {
    for (long long s = 0; s < count; ++s) out[s] += wa * a[s] + wb * b[s];
}

// Output index base + s gets w1 mirror[s] + w2 mirror[s - 1]. s starts at 1 because mirror[s - 1]
// must exist, and sFirst/sLast keep the output index within 0..points-1. Example: j = 3, i1 = 1
// makes base -2, so out[0] takes mirror[2] (distance 1 from centre 1) and mirror[1] (distance 2
// from centre 2). Returns the count of values written.
long long addTwoCentres(float* out, int points, long long i1, float w1, float w2, const float* mirror,
                        int j) {
    long long base = i1 - j;
    long long sFirst = std::max<long long>(1, -base);
    long long sLast = std::min<long long>(2LL * j, points - 1 - base);
    if (sLast < sFirst) return 0;
    addScaled(out + base + sFirst, mirror + sFirst, mirror + sFirst - 1, w1, w2, sLast - sFirst + 1);
    return sLast - sFirst + 1;
}

KESH_VECTOR_CLONES
void scale(float* values, int count, float factor) {
    for (int i = 0; i < count; ++i) values[i] *= factor;
}

}  // namespace

LineSumResult sumLines(const std::vector<LineRecord>& lines, const MolecularData& molecule,
                       const LineSumSetup& setup, float* out, LineSumWork& work) {
    LineSumResult result;
    const int n = setup.points;
    const float t = setup.temperature;
    const float p = setup.pressure;
    const float rv = vibrationalPartitionRatio(molecule, t);
    const float rr = rotationalPartitionRatio(molecule, t);
    const float alphaD = dopplerWidth(setup.referenceWavenumber, t, molecule.mass);
    const float norm = 1.0f / (alphaD * kSqrtPi);
    const double xStep = setup.spacing / alphaD;
    const float tolerance = setup.voigtVary / 100.0f;
    const double low = setup.regionLow - setup.regionExtension;
    const double high = setup.regionHigh + setup.regionExtension;
    // exp(E (c2/296 - c2/T)) rescales the lower-state Boltzmann factor from 296 K to T.
    const double energyTerm = kC2Over296 - kC2 / t;
    const float tRatio = t / kReferenceTemperature;
    result.dopplerWidth = alphaD;

    // The buffers only grow. The half profile never exceeds n points, so n + 1 and 2n + 1 values
    // suffice.
    if (work.profile.size() < static_cast<std::size_t>(n) + 1)
        work.profile.assign(static_cast<std::size_t>(n) + 1, 0.0f);
    if (work.mirror.size() < 2 * static_cast<std::size_t>(n) + 1)
        work.mirror.assign(2 * static_cast<std::size_t>(n) + 1, 0.0f);
    float* profile = work.profile.data();
    float* mirror = work.mirror.data();
    // j and gammaPrev carry over from line to line; they hold the kept profile's half length and
    // the previous line's Lorentz width.
    int j = 0;
    float gammaPrev = 0.0f;
    constexpr int kBlock = 256;

    for (const LineRecord& line : lines) {
        double nu = line.position;
        // The window test uses the catalogue position, before any shift.
        if (nu < low || nu > high) continue;
        ++result.usedLines;
        // The model shift is scaled in proportion to wavenumber: nu becomes nu (1 + shift /
        // referenceWavenumber).
        if (setup.shift != 0.0) nu += setup.shift * nu / setup.referenceWavenumber;
        if (setup.pshift && line.pressureShift != 0.0f) nu += static_cast<double>(line.pressureShift) * p;

        double strength = line.intensity * std::exp(line.lowerEnergy * energyTerm) *
                          (1.0 - std::exp(-kC2 * nu / t)) /
                          (1.0 - std::exp(-kC2 * nu / kReferenceTemperature)) / rr / rv;
        if (setup.divideByAbundance) strength /= molecule.abundance;

        // A zero or negative exponent in the record falls back to 0.5, and a missing self width
        // falls back to the air width.
        float exponent = line.widthExponent <= 0.0f ? kDefaultWidthExponent : line.widthExponent;
        float selfWidth = line.selfWidth <= 0.0f ? line.airWidth : line.selfWidth;
        float gamma0;
        if (setup.broad > 0.0f)
            gamma0 = setup.broad * line.airWidth;
        else if (setup.broad < 0.0f)
            gamma0 = -setup.broad * selfWidth;
        else
            gamma0 = (1.0f - setup.mixingRatio) * line.airWidth + setup.mixingRatio * selfWidth;
        // gammaL = p gamma0 (296 / T)^n.
        const float gammaL = static_cast<float>(p * gamma0 / std::pow(tRatio, exponent));
        const float a = static_cast<float>(strength * setup.column);

        // Example: voigtVary 5 recomputes when gammaL leaves [0.95, 1.05] × gammaPrev. Because
        // gammaPrev starts at 0, the first line of positive width always computes; a zero width
        // with nothing kept leaves j at 0.
        if (gammaL > (1.0f + tolerance) * gammaPrev || gammaL < (1.0f - tolerance) * gammaPrev) {
            ++result.profilesComputed;
            const float y = gammaL / alphaD;
            // Profile values are not negative, so a cut-off of 0 or less ends nothing for a line of
            // positive strength.
            const bool checkCutoff = setup.voigtCutoff > 0.0f || !(a >= 0.0f);
            // Half-extent in grid points. Example: width 0.01 cm-1, voigtWidth 200 and spacing
            // 0.001 give 2000 points, capped at n.
            const double extent =
                std::max(gammaL, alphaD) * static_cast<double>(setup.voigtWidth) / setup.spacing;
            int want = extent >= n ? n : static_cast<int>(extent);
            // Computed a block at a time so that a cut-off ends the work early.
            j = 0;
            // Each block is scaled by norm, then scanned up to the first point whose contribution
            // a × profile falls below the cut-off; j ends as the count of points kept.
            while (j < want) {
                int count = std::min(kBlock, want - j);
                voigtRun(profile + j, j, count, xStep, y);
                scale(profile + j, count, norm);
                int k = 0;
                if (checkCutoff)
                    while (k < count && !(a * profile[j + k] < setup.voigtCutoff)) ++k;
                else
                    k = count;
                j += k;
                if (k < count) break;
            }
            // Layout: mirror[j ± d] = profile[d] for d < j, with zeros at 0 and 2j that
            // addTwoCentres relies on for the outermost terms.
            mirror[0] = 0.0f;
            mirror[2 * j] = 0.0f;
            for (int d = 0; d < j; ++d) {
                mirror[j + d] = profile[d];
                mirror[j - d] = profile[d];
            }
        }
        gammaPrev = gammaL;
        result.lastLorentzWidth = gammaL;
        // Nothing kept (zero width, or the centre value already below the cut-off): the line adds
        // nothing.
        if (j == 0) continue;

        // Fractional grid index of the centre. Between -2 and n + 1 at least one of floor(r) and
        // floor(r) + 1 can lie on the grid.
        const double r = (nu - setup.start) / setup.spacing;
        if (!(r > -2.0 && r < static_cast<double>(n) + 1.0)) continue;  // neither centre on the grid
        const double m = std::floor(r);
        const float f = static_cast<float>(r - m);
        const long long i1 = static_cast<long long>(m);
        // Linear split between the two centres, and an off-grid centre gets weight 0. Example: r =
        // 4.25 gives i1 = 4, w1 = 0.75a, w2 = 0.25a.
        const float w1 = (i1 >= 0 && i1 < n) ? (1.0f - f) * a : 0.0f;
        const float w2 = (i1 + 1 >= 0 && i1 + 1 < n) ? f * a : 0.0f;
        result.pointsUpdated += addTwoCentres(out, n, i1, w1, w2, mirror, j);
    }
    return result;
}

// ---- the program's routine ----------------------------------------------------------------------------

std::string gasDisplayName(const MolecularData& molecule, int isotope) {
    // Example: "CO2" with isotope 2 becomes "CO2_2 "; longer results are cut to 6 characters.
    if (isotope == 0) return padRight(molecule.name, 6);
    return padRight(cutTo(std::string(trim(molecule.name)) + "_" + std::to_string(isotope), 6), 6);
}

LineSumResult mol_xs(float* opticalDepth, const GasLines& gas, const LineSumSetup& setup, LineSumWork& work) {
    // Cleared here because sumLines only adds.
    std::fill(opticalDepth, opticalDepth + setup.points, 0.0f);
    return sumLines(gas.lines, gas.molecule, setup, opticalDepth, work);
}

LineSumSetup lineSumSetup(const ParameterSet& set, const GridState& grid, const GasLayer& layer,
                          const Gas& gas, const RunSettings& settings) {
    LineSumSetup s;
    s.points = grid.highPoints;
    s.start = grid.gridStart;
    s.spacing = grid.highSpacing;
    s.referenceWavenumber = grid.referenceWavenumber;
    s.regionLow = set.regionLow;
    s.regionHigh = set.regionHigh;
    s.regionExtension = set.regionExtension;
    s.pressure = layer.pressure;
    s.temperature = layer.temperature;
    s.column = gas.columnFactor;
    s.broad = layer.broad;
    s.mixingRatio = gas.mixingRatio;
    // Dividing by abundance only applies when the gas code selects a single isotope (code above
    // 100).
    s.divideByAbundance = layer.isoscale >= 1 && splitGasCode(gas.gasCode).isotope != 0;
    s.shift = set.shift;
    s.voigtVary = settings.voigt_vary;
    s.voigtWidth = settings.voigt_width;
    s.voigtCutoff = settings.voigt_cutoff;
    s.pshift = settings.pshift;
    return s;
}

}  // namespace kesh
