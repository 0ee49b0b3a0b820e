#pragma once
// The layer transmission model: per-component optical depths on the fine grid, the monochromatic
// transmission of the layers, and the model spectrum (values and derivative columns) on the coarse grid
// after the instrument line shape.
//
// Parameter vector. The fit and the simulation hand the model one vector of ma floats, laid out once per
// run from the parameter set (ParameterLayout, all positions 0-based): first the ncomp components, layer by
// layer (the layer's gases, then its library spectra); then the npoly baseline coefficients; then per layer
// its pressure (atm, labelled "mb") and temperature (K); last the sixteen instrument parameters shift,
// resoln, fov, fap, phase, sym1, sym2, malign, PBadj, zoffset, ch1per, ch1phas, ch1amp, ch2per, ch2phas,
// ch2amp. fov and malign are half angles in radians (labelled "mrad").
//
// Optical depths. layer_cross_sections() computes every component's optical depth for one unit of its
// amount, writes them as the sub-spectra of the cross-section SPC file and keeps them in memory
// (CrossSectionStore), so a change of amounts costs only a rescale and one exponential per point.
//
// Derivatives. spectrum_model() fills the value vector (the output points) and, for each fitted parameter,
// its column of a column-major npts x ma array. Without a background layer the line-shape parameters are
// differentiated in the Fourier domain (one inverse transform per column) and the phase by the phase error
// a quarter turn on; components by convolving -tau_k T; pressures and temperatures by one-sided steps
// through a second set of cross sections (the "temp_xsfile.spc" set, kept in memory). Every column that
// starts before the phase error is carried through it, the background division and the baseline, channel
// and zero-offset factors, so it is the derivative of the complete model. A background layer switches the
// run to one-sided differences of the whole model for the line-shape parameters and its own components.
#include <complex>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "input/parameter_set.h"
#include "model/grid.h"

namespace kesh {

class Reporter;
struct RunSettings;
struct FftSaveArrays;
struct ModulationInfo;    // model/ils.h
struct BaselineChannels;  // model/ils.h
struct CoarseGrid;        // model/ils.h
struct Evaluation;        // one model evaluation, private to the layer model

// ---- parameter layout ---------------------------------------------------------------------------------

// The sixteen instrument parameters, in their order at the end of the parameter vector.
enum class Instrument : int {
    shift = 0,
    resoln,
    fov,
    fap,
    phase,
    sym1,
    sym2,
    malign,
    PBadj,
    zoffset,
    ch1per,
    ch1phas,
    ch1amp,
    ch2per,
    ch2phas,
    ch2amp,
};
inline constexpr int kInstrumentCount = 16;
// The largest parameter table a fit accepts.
inline constexpr int kMaxFitParameters = 80;

// One component of the parameter vector: a gas or a library spectrum of a layer.
struct ComponentRef {
    int layer = 0;         // 0-based layer index
    bool library = false;  // false: gases[index], true: librarySpectra[index]
    int index = 0;
};

struct ParameterLayout {
    int ncomp = 0;
    int npoly = 0;
    int nlayers = 0;
    int ma = 0;                            // ncomp + npoly + 2 nlayers + 16
    std::vector<ComponentRef> components;  // ncomp entries, in parameter order
    std::vector<int> layerFirst;           // nlayers + 1 entries: first component of each layer, then ncomp

    int component(int k) const { return k; }
    int poly(int k) const { return ncomp + k; }  // k from 0
    int pressure(int layer) const { return ncomp + npoly + 2 * layer; }
    int temperature(int layer) const { return ncomp + npoly + 2 * layer + 1; }
    int instrument(Instrument p) const { return ncomp + npoly + 2 * nlayers + static_cast<int>(p); }
    int instrumentFirst() const { return ncomp + npoly + 2 * nlayers; }
};

ParameterLayout makeParameterLayout(const ParameterSet& params);

// One row of the parameter table, for the fit driver.
struct ParameterEntry {
    std::string name;   // at most 8 characters
    std::string units;  // at most 6 characters, may be empty
    float value = 0.0f;
    bool fitted = false;
    std::string sourceFile;  // library components: their file
    bool summaryFlag = false;
};

// The ma rows in layout order. componentNames holds the 6-character gas or library names by component
// (gas names come from the molecular data file, see CrossSectionStore::names); gases of layer k > 1 get
// "_L" + k, those of a background layer "_B". Names are cut to 8 characters. "shift" starts at 0; every
// baseline coefficient is fitted; fov and malign values are in radians.
std::vector<ParameterEntry> parameterTable(const ParameterSet& params, const ParameterLayout& layout,
                                           const std::vector<std::string>& componentNames);
// The initial parameter vector (the values of parameterTable()).
std::vector<float> initialParameters(const ParameterSet& params, const ParameterLayout& layout);

// ---- housekeeping, cross-section sources ---------------------------------------------------------------

// The run's housekeeping streams: the housekeeping file (when open), then the console.
class Housekeeping {
  public:
    explicit Housekeeping(Reporter& reporter, std::ostream* file = nullptr)
        : reporter_(reporter), file_(file) {}
    void setFile(std::ostream* file) { file_ = file; }
    // Writes one line (trailing blanks removed) to the file, then to the console.
    void line(const std::string& text);

  private:
    Reporter& reporter_;
    std::ostream* file_;
};

// What one gas optical depth needs besides the layer: the inputs of the line-by-line calculation.
struct GasRequest {
    const GasLayer* layer = nullptr;
    const Gas* gas = nullptr;
    float columnAmount = 0.0f;  // molecules/cm2 for one unit of the gas's concentration unit
    float pressure = 0.0f;      // atm
    float temperature = 0.0f;   // K
    float mixingRatio = 0.0f;
    double shift = 0.0;                             // the parameter set's wavenumber shift
    const std::string* crossSectionFile = nullptr;  // decides whether summary lines are written
};

struct LibraryRequest {
    const GasLayer* layer = nullptr;
    const LibrarySpectrum* library = nullptr;
    float pressure = 0.0f;
    float temperature = 0.0f;
    double shift = 0.0;
};

// Computes optical depths on the N fine points (the line-by-line calculation and the library resampling in
// a run; synthetic lines in tests).
class CrossSectionSource {
  public:
    virtual ~CrossSectionSource() = default;
    // tau: N values (resized by the caller). gasName receives the gas's 6-character name.
    virtual void gasOpticalDepth(std::vector<float>& tau, const GasRequest& request,
                                 std::string& gasName) = 0;
    virtual void libraryOpticalDepth(std::vector<float>& tau, const LibraryRequest& request) = 0;
};

// The optical depths of all components (N values each) and their names. Owned by the run (the batch modes
// keep it between runs whose layers do not change).
struct CrossSectionStore {
    std::vector<std::vector<float>> tau;  // by component
    std::vector<std::string> names;       // 6-character names by component (trailing blanks removed)
    bool complete() const { return !tau.empty(); }
};

// The file name the derivative passes use for their cross sections (never summarised, never written).
inline constexpr const char* kTempCrossSectionFile = "temp_xsfile.spc";

// ---- the model ----------------------------------------------------------------------------------------

class LayerModel {
  public:
    LayerModel(const RunSettings& settings, ParameterSet& params, const GridState& grid, FftSaveArrays& fft,
               Reporter& reporter, CrossSectionSource& source, Housekeeping& housekeeping,
               CrossSectionStore& store);
    ~LayerModel();
    LayerModel(const LayerModel&) = delete;
    LayerModel& operator=(const LayerModel&) = delete;

    const ParameterLayout& layout() const { return layout_; }
    const GridState& grid() const { return grid_; }
    const CrossSectionStore& store() const { return store_; }
    // The parameter table for the fit driver (names from the computed cross sections).
    std::vector<ParameterEntry> parameterTable() const;
    std::vector<float> initialParameters() const;

    // Computes every component's optical depth at the given layer pressures (atm) and temperatures (K).
    // For the run's cross-section file it writes the housekeeping summary of each layer, writes the SPC
    // file and fills the store; for kTempCrossSectionFile it fills the derivative set only.
    void layer_cross_sections(const std::vector<float>& pressures, const std::vector<float>& temperatures,
                              const std::string& fileName);

    // exp(-sum a_k tau_k) over the components of the selected layers on the N fine points:
    // selector 1 the ordinary layers, 0 the background layer. Components with a_k = 0 are skipped.
    void layer_transmission(std::vector<float>& transmission, const std::vector<float>& params, int selector);

    // The model callback: values on the N_out output points and, when derivatives is not null, the
    // columns of the fitted parameters (fitted[l]) of the column-major N_out x ma array (leading dimension
    // N_out). Columns of parameters that are not fitted are zero. With an empty fitted mask every column
    // except resoln is filled.
    void spectrum_model(const std::vector<float>& params, std::vector<float>& values, float* derivatives,
                        const std::vector<bool>& fitted = {});

    // The model on all N_low coarse points for the given parameters (no derivatives). modulation: the
    // instrument modulation built by the caller (see buildModulation); empty builds it from params.
    void model_values(std::vector<float>& coarse, const std::vector<float>& params,
                      const std::vector<std::complex<float>>& modulation = {});

    // The instrument modulation for the parameters; with fovPart false fov and malign are passed as 0
    // (what is used when the field of view is convolved on the fine grid).
    void buildModulation(std::vector<std::complex<float>>& modulation, const std::vector<float>& params,
                         bool fovPart);

    // The run-wide derivative switch: false until a model evaluation meets a background layer.
    bool numericDerivatives() const { return numeric_; }
    void setNumericDerivatives(bool numeric) { numeric_ = numeric; }

    // The layer pressures and temperatures the stored cross sections belong to.
    const std::vector<float>& rememberedPressures() const { return rememberedP_; }
    const std::vector<float>& rememberedTemperatures() const { return rememberedT_; }

  private:
    struct Work;
    void fillOpticalDepths(const std::vector<float>& pressures, const std::vector<float>& temperatures,
                           const std::string& fileName, std::vector<std::vector<float>>& tau,
                           std::vector<std::string>& names, bool summary, int onlyLayer);
    void transmissionFrom(const std::vector<std::vector<float>>& tau, std::vector<float>& transmission,
                          const std::vector<float>& params, int selector) const;
    ModulationInfo buildModulationInfo(std::vector<std::complex<float>>& modulation,
                                       const std::vector<float>& params, bool fovPart);
    void fineToCoarse(std::vector<float>& fine, const std::vector<float>& params,
                      const std::vector<std::complex<float>>& modulation, std::vector<std::complex<float>>& z,
                      std::vector<float>& coarse);
    BaselineChannels baselineFrom(const std::vector<float>& params) const;
    CoarseGrid coarseGrid() const;
    void evaluate(const std::vector<float>& params, const std::vector<std::vector<float>>& tau, Evaluation& e,
                  const std::vector<std::complex<float>>* modulation);
    void chainToColumn(std::vector<float>& d, const std::vector<float>& params, const Evaluation& e,
                       float* column);
    void checkRemembered(const std::vector<float>& params);

    const RunSettings& settings_;
    ParameterSet& params_;
    GridState grid_;
    FftSaveArrays& fft_;
    Reporter& reporter_;
    CrossSectionSource& source_;
    Housekeeping& housekeeping_;
    CrossSectionStore& store_;
    ParameterLayout layout_;
    bool numeric_ = false;
    std::vector<float> rememberedP_;
    std::vector<float> rememberedT_;
    std::vector<std::vector<float>> tempTau_;  // the derivative set ("temp_xsfile.spc")
    std::unique_ptr<Work> work_;
};

// ---- simulation output --------------------------------------------------------------------------------

// Draws Gaussian deviates for the simulation noise: the polar Box-Muller method on the minimal-standard
// generator (16807, 2147483647, Schrage) with a 32-entry Bays-Durham shuffle, after Numerical Recipes'
// gasdev and ran1.
class NoiseGenerator {
  public:
    explicit NoiseGenerator(int seed);
    float uniform();   // in (0, 1 - 1.2e-7]
    float gaussian();  // zero mean, unit variance

  private:
    int idum_ = 0;
    int iy_ = 0;
    int iv_[32] = {};
    bool haveSpare_ = false;
    float spare_ = 0.0f;
};

// y-unit conversion of transmissions in place (codes 0..4; 5 prints the reserved message).
void convertYUnits(std::vector<float>& values, int yType, Reporter& reporter);
// SPC y-type code for an output y type.
int spcYType(int yType);

// Writes one coarse-grid spectrum per component (base + "_Lay" + layer + "_" + name + ".spc") and the
// complete model over the output region (base + ".spc"), with noise from the generator when snr > 0 (a run
// seeds one generator with the whole seconds since midnight and draws every simulation of the run from it).
// base is the run's output base name with its directory.
void write_simulation(LayerModel& model, const std::vector<float>& params, const std::string& base,
                      NoiseGenerator& noise, const RunSettings& settings, ParameterSet& parameters,
                      FftSaveArrays& fft, Reporter& reporter);

}  // namespace kesh
