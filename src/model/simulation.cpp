// Simulation output: one spectrum per component seen alone through the instrument, and the complete model
// over the output region, optionally with noise.
#include <cmath>
#include <complex>

#include "fft/real_fft.h"
#include "model/ils.h"
#include "model/layer_model.h"
#include "spectra/spc_file.h"
#include "support/files.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {
// Minimal-standard generator constants (Park and Miller) with Schrage's factorisation.
constexpr int kIA = 16807;
// kIQ and kIR are kIM / kIA and kIM % kIA: 16807 × 127773 + 2836 = kIM. Schrage's method uses them
// so kIA × idum never overflows an int.
constexpr int kIM = 2147483647;
constexpr int kIQ = 127773;
constexpr int kIR = 2836;
constexpr int kNTAB = 32;
// 67108864: dividing any state in 1..kIM-1 by this gives a table index from 0 to 31.
constexpr int kNDIV = 1 + (kIM - 1) / kNTAB;
constexpr float kAM = 1.0f / kIM;
// Keeps uniform() strictly below 1, since the float product kAM × iy_ can round up to 1.0.
constexpr float kRNMX = 1.0f - 1.2e-7f;

int nextMinimalStandard(int idum) {
    const int k = idum / kIQ;
    idum = kIA * (idum - k * kIQ) - kIR * k;
    if (idum < 0) idum += kIM;
    return idum;
}
}  // namespace

// ran1 and gasdev of Numerical Recipes (Press et al., 2nd ed., sections 7.1 and 7.2).
NoiseGenerator::NoiseGenerator(int seed) {
    // Uses the seed's magnitude, with 0 raised to 1, because a zero state would stay zero forever.
    idum_ = std::max(seed < 0 ? -seed : seed, 1);
    // Forty steps: the first eight are discarded, and the remaining 32 fill iv_ from index 31 down
    // to 0.
    for (int j = kNTAB + 7; j >= 0; --j) {
        idum_ = nextMinimalStandard(idum_);
        if (j < kNTAB) iv_[j] = idum_;
    }
    iy_ = iv_[0];
}

float NoiseGenerator::uniform() {
    idum_ = nextMinimalStandard(idum_);
    // The previous output chooses which table slot to return and refill. This shuffle breaks up
    // serial correlation in the raw sequence.
    const int j = iy_ / kNDIV;
    iy_ = iv_[j];
    iv_[j] = idum_;
    const float temp = kAM * static_cast<float>(iy_);
    return temp > kRNMX ? kRNMX : temp;
}

// Polar Box-Muller: each accepted point gives two deviates, and the second is cached for the next
// call.
float NoiseGenerator::gaussian() {
    if (haveSpare_) {
        haveSpare_ = false;
        return spare_;
    }
    float v1, v2, rsq;
    do {
        v1 = 2.0f * uniform() - 1.0f;
        v2 = 2.0f * uniform() - 1.0f;
        rsq = v1 * v1 + v2 * v2;
    } while (rsq >= 1.0f || rsq == 0.0f);
    const float fac = std::sqrt(-2.0f * std::log(rsq) / rsq);
    spare_ = v1 * fac;
    haveSpare_ = true;
    return v2 * fac;
}

void convertYUnits(std::vector<float>& values, int yType, Reporter& reporter) {
    // The smallest normal float: a transmittance of 0 or below becomes about 37.93 absorbance
    // instead of infinity.
    constexpr float kTiny = 1.1754944e-38f;
    switch (yType) {
        case 2:
            for (float& v : values) v *= 100.0f;
            break;
        case 3:
            for (float& v : values) v = -std::log10(std::max(v, kTiny));
            break;
        case 4:
            for (float& v : values) v = -std::log(std::max(v, kTiny));
            break;
        case 5:
            // Only a message; the values are left unchanged, as with type 1 or any unknown type.
            reporter.line((FreeLine() << "yunit 5 reserved for emission - not implemented").str());
            break;
        default:
            break;
    }
}

// Types 1 and 2 share one header code, 3 and 4 another; every other type gets 0.
int spcYType(int yType) {
    switch (yType) {
        case 1:
        case 2:
            return 128;
        case 3:
        case 4:
            return 2;
        default:
            return 0;
    }
}

namespace {
std::string componentFileName(const LayerModel& model, const std::string& baseName, int k) {
    // A component with no stored name gets an empty name part. Layers are numbered from 1 in the
    // file name.
    const std::string name = k < static_cast<int>(model.store().names.size()) ? model.store().names[k] : "";
    return baseName + "_Lay" + formatInteger(model.layout().components[k].layer + 1, 1) + "_" +
           std::string(trimRight(name)) + ".spc";
}
}  // namespace

std::vector<std::string> simulationFileNames(const LayerModel& model, const std::string& base) {
    const std::string baseName(trimRight(base));
    std::vector<std::string> names;
    for (int k = 0; k < model.layout().ncomp; ++k) names.push_back(componentFileName(model, baseName, k));
    // The model file comes last, after one file per component, in the order write_simulation
    // writes them.
    names.push_back(baseName + ".spc");
    return names;
}

void write_simulation(LayerModel& model, const std::vector<float>& params, const std::string& base,
                      NoiseGenerator& noise, const RunSettings& settings, ParameterSet& parameters,
                      FftSaveArrays& fft, Reporter& reporter) {
    const GridState& grid = model.grid();
    const ParameterLayout& layout = model.layout();
    const int n = grid.highPoints;
    const int nlow = grid.lowPoints;
    const bool fovByFt = settings.FOVbyFT;

    std::vector<std::complex<float>> modulation;
    model.buildModulation(modulation, params, fovByFt);
    const float phase = params[layout.instrument(Instrument::phase)];
    const float fov = params[layout.instrument(Instrument::fov)];
    const float malign = params[layout.instrument(Instrument::malign)];

    SpcHeader header;
    initSpcHeader(header);
    header.fnpts = nlow;
    header.ffirst = grid.gridStart;
    // The last low-resolution point lies one spacing below gridEnd.
    header.flast = grid.gridEnd - grid.lowSpacing;
    header.fxtype = 1;
    header.fytype = static_cast<std::uint8_t>(spcYType(parameters.outputYType));
    header.setComment("KESH simulation");
    header.setSource("KESH5    ");

    const std::string baseName(trimRight(base));
    const std::string modelFile = baseName + ".spc";
    const std::size_t cut = lastSeparator(modelFile);
    const std::string label = cut == std::string::npos ? modelFile : modelFile.substr(cut + 1);

    std::vector<float> fine(n), coarse(nlow);
    // zc holds the nlow/2 + 1 complex values of a real transform of nlow points.
    std::vector<std::complex<float>> z, zc(nlow / 2 + 1);
    PhaseErrorWork phaseWork;
    const std::vector<std::vector<float>>& tau = model.store().tau;
    for (int k = 0; k < layout.ncomp; ++k) {
        const float a = params[k];
        const float* tk = tau[k].data();
        // Transmittance of component k alone, with its own amount params[k] scaling its optical
        // depth.
        for (int i = 0; i < n; ++i) fine[i] = std::exp(-a * tk[i]);
        // With FOVbyFT the field of view is not convolved here; it is passed to buildModulation
        // instead.
        if (!fovByFt)
            fov_convolve(fine.data(), FineGrid{n, grid.gridStart, grid.highSpacing}, fov, malign,
                         settings.fovshift);
        forwardRealFft(fine, z, n, fft, reporter);
        // Filters and truncates in the transform domain. The inverse at nlow points then gives the
        // spectrum on the coarse output grid.
        for (int j = 0; j < nlow / 2 + 1; ++j) zc[j] = z[j] * modulation[j];
        inverseRealFft(coarse, zc, nlow, fft, reporter);
        phase_error(phase, nlow, coarse.data(), phaseWork, reporter);
        convertYUnits(coarse, parameters.outputYType, reporter);

        const std::string name =
            k < static_cast<int>(model.store().names.size()) ? model.store().names[k] : "";
        const std::string file = componentFileName(model, baseName, k);
        // One header is reused; each component file gets its own comment.
        header.setComment(label + " " + name);
        writeSpcFile(nativePath(file), header, coarse, "", reporter, settings.workingDirectory);
        reporter.line((FreeLine() << "Written " << std::string(trimRight(file))).str());
    }

    std::vector<float> values;
    model.model_values(values, params, modulation);
    if (parameters.snr > 0.0f) {
        // Noise goes in before the unit conversion: a standard deviate divided by snr, in
        // transmittance. An snr of 0 or below adds none.
        for (float& v : values) v += noise.gaussian() / parameters.snr;
    }
    convertYUnits(values, parameters.outputYType, reporter);

    // firstOutputIndex counts from 1. For example, an index of 11 with gridStart 2000 and
    // lowSpacing 0.5 gives first 10 and ffirst 2005.
    const int first = grid.firstOutputIndex - 1;
    std::vector<float> region(values.begin() + first, values.begin() + first + grid.outputPoints);
    header.fnpts = grid.outputPoints;
    header.ffirst = grid.gridStart + first * grid.lowSpacing;
    header.flast = header.ffirst + (grid.outputPoints - 1) * grid.lowSpacing;
    header.setComment(parameters.title);
    header.setResolution(formatFixed(parameters.resoln, 8, 4));
    writeSpcFile(nativePath(modelFile), header, region, "", reporter, settings.workingDirectory);
    FreeLine written;
    written << "Written " << modelFile << ", " << std::string(trimRight(yTypeName(parameters.outputYType)))
            << " spectrum ";
    reporter.line(written.str());
}

}  // namespace kesh
