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
// amount from the run's catalogue (through the CrossSectionSource) and keeps them in memory
// (CrossSectionStore), so a change of amounts costs only a rescale and one exponential per point. A run
// pass reports each layer, gas, library spectrum and component to the run's CrossSectionObserver, which
// writes the cross-section file and the housekeeping summary; derivative passes report nothing.
//
// Derivatives. spectrum_model() fills the value vector (the output points) and, for each fitted parameter,
// its column of a column-major npts x ma array. Without a background layer the line-shape parameters are
// differentiated in the Fourier domain (one inverse transform per column) and the phase by the phase error
// a quarter turn on; components by convolving -tau_k T; pressures and temperatures by one-sided steps
// through a second set of cross sections (the derivative set, kept in memory). Every column that
// starts before the phase error is carried through it, the background division and the baseline, channel
// and zero-offset factors, so it is the derivative of the complete model. A background layer switches the
// run to one-sided differences of the whole model for the line-shape parameters and its own components.
#include <complex>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
// The name of an instrument parameter as the parameter table gives it ("shift", "PBadj").
const char* instrumentName(Instrument p);
// The parameter a name stands for, in any letter case ("pbadj"); nothing for any other name.
std::optional<Instrument> instrumentNamed(std::string_view name);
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

// ---- housekeeping, cross-section sources and observers -------------------------------------------------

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

// The two kinds of cross-section pass: the run's own (the parameter file's conditions or a fit's current
// pressures and temperatures; its optical depths become the store and are reported) and the derivative
// passes of a fitted pressure or temperature (kept apart, reported to nobody).
enum class CrossSectionPass { run, derivative };

// What one gas optical depth needs besides the layer: the inputs of the line-by-line calculation.
struct GasRequest {
    int layerIndex = 0;  // 0-based
    int gasIndex = 0;    // 0-based within the layer
    const GasLayer* layer = nullptr;
    const Gas* gas = nullptr;
    float columnAmount = 0.0f;  // molecules/cm2 for one unit of the gas's concentration unit
    float pressure = 0.0f;      // atm
    float temperature = 0.0f;   // K
    float mixingRatio = 0.0f;
    double shift = 0.0;  // the parameter set's wavenumber shift
};

struct LibraryRequest {
    int layerIndex = 0;
    int libraryIndex = 0;
    const GasLayer* layer = nullptr;
    const LibrarySpectrum* library = nullptr;
    float pressure = 0.0f;
    float temperature = 0.0f;
    double shift = 0.0;
};

// What a source tells of one gas besides its optical depth (the data of the housekeeping summary line).
struct GasDepthInfo {
    std::string name;  // 6-character gas name
    int usedLines = 0;
    float lorentzWidth = 0.0f;  // of the last line used
    float dopplerWidth = 0.0f;  // at the reference wavenumber
};

// Computes optical depths on the N fine points (the line-by-line calculation and the library resampling
// over the run's catalogue in a run; synthetic lines in tests).
class CrossSectionSource {
  public:
    virtual ~CrossSectionSource() = default;
    // tau: N values (resized by the caller).
    virtual GasDepthInfo gasOpticalDepth(std::vector<float>& tau, const GasRequest& request) = 0;
    virtual void libraryOpticalDepth(std::vector<float>& tau, const LibraryRequest& request) = 0;
};

// Told what a run pass computes, in this order: passBegins; per layer layerBegins, per gas gasComputed then
// componentComputed, librariesBegin when the layer has library spectra, per library spectrum
// componentComputed then libraryComputed, layerEnds; passEnds. Components are numbered as in the parameter
// vector. The run layer's observer writes the cross-section file and the housekeeping summary.
class CrossSectionObserver {
  public:
    virtual ~CrossSectionObserver() = default;
    virtual void passBegins() {}
    // The layer's pressure (atm) and temperature (K) in this pass.
    virtual void layerBegins(int /*layerIndex*/, const GasLayer& /*layer*/, float /*pressure*/,
                             float /*temperature*/) {}
    virtual void gasComputed(int /*layerIndex*/, const Gas& /*gas*/, float /*mixingRatio*/,
                             const GasDepthInfo& /*info*/) {}
    virtual void librariesBegin(int /*layerIndex*/) {}
    virtual void libraryComputed(int /*layerIndex*/, const LibrarySpectrum& /*library*/) {}
    virtual void layerEnds(int /*layerIndex*/) {}
    virtual void componentComputed(int /*component*/, const std::vector<float>& /*tau*/) {}
    virtual void passEnds() {}
};

// What the optical depths of a run depend on that may differ between the runs of one parameter file: the
// fine grid (start, spacing, points, which follow the measured spectrum's point spacing), the wavenumber
// shift, the number of components and each layer's pressure, temperature and path. Equal keys of one
// parameter file mean equal optical depths, so a batch reuses stored ones only under an equal key (and a
// store may be shared by that key).
struct CrossSectionKey {
    struct Layer {
        float pressure = 0.0f;     // atm
        float temperature = 0.0f;  // K
        float path = 0.0f;         // cm
        bool operator==(const Layer& o) const {
            return pressure == o.pressure && temperature == o.temperature && path == o.path;
        }
    };
    double gridStart = 0.0;
    double spacing = 0.0;
    int points = 0;
    double shift = 0.0;
    int components = 0;
    std::vector<Layer> layers;

    bool operator==(const CrossSectionKey& o) const {
        return gridStart == o.gridStart && spacing == o.spacing && points == o.points && shift == o.shift &&
               components == o.components && layers == o.layers;
    }
    bool operator!=(const CrossSectionKey& o) const { return !(*this == o); }
};

// The key of optical depths on the grid at the layers' pressures and temperatures given (atm, K; one
// each per layer) and the parameter file's paths.
CrossSectionKey crossSectionKey(const GridState& grid, const ParameterSet& params,
                                const std::vector<float>& pressures, const std::vector<float>& temperatures);
// The same at the parameter file's own conditions (what a run starts from).
CrossSectionKey crossSectionKey(const GridState& grid, const ParameterSet& params);

// The layers' pressures (atm) and temperatures (K) as the parameter file gives them: what a run starts from.
struct LayerConditions {
    std::vector<float> pressures;
    std::vector<float> temperatures;
};
LayerConditions startingConditions(const ParameterSet& params);

// The optical depths of all components (N values each), their names and the key of the conditions they
// were computed at. Owned by the run (the batch modes keep it between runs, and reuse it under an equal
// key). A pass that does not complete leaves no key, so nothing half computed is ever reused.
struct CrossSectionStore {
    std::vector<std::vector<float>> tau;  // by component
    std::vector<std::string> names;       // 6-character names by component (trailing blanks removed)
    std::optional<CrossSectionKey> key;   // set when a run pass has completed
    bool complete() const { return !tau.empty() && key.has_value(); }
    // True when the store holds completed optical depths of exactly these conditions.
    bool holds(const CrossSectionKey& conditions) const { return complete() && *key == conditions; }
};

// Whether a run on these parameters computes optical depths: always when it does not take over the stored
// ones of the run before (reuseStored), and then still when a fit varies a layer's pressure or
// temperature. The run loads its catalogue only then.
bool crossSectionsNeeded(const ParameterSet& params, bool reuseStored);

// ---- the model ----------------------------------------------------------------------------------------

class LayerModel {
  public:
    // observer: told of every run pass (null: nobody).
    LayerModel(const RunSettings& settings, ParameterSet& params, const GridState& grid, FftSaveArrays& fft,
               Reporter& reporter, CrossSectionSource& source, CrossSectionStore& store,
               CrossSectionObserver* observer = nullptr);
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
    // A run pass fills the store, remembers the conditions and reports to the observer; a derivative pass
    // fills the derivative set only.
    void layer_cross_sections(const std::vector<float>& pressures, const std::vector<float>& temperatures,
                              CrossSectionPass pass);
    // The run pass at the parameter file's own conditions (startingConditions), the one a run starts with.
    void startingCrossSections();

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
                           CrossSectionPass pass, std::vector<std::vector<float>>& tau,
                           std::vector<std::string>& names, int onlyLayer);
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
    CrossSectionStore& store_;
    CrossSectionObserver* observer_;
    ParameterLayout layout_;
    bool numeric_ = false;
    std::vector<float> rememberedP_;
    std::vector<float> rememberedT_;
    std::vector<std::vector<float>> tempTau_;  // the derivative set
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

// The files write_simulation writes for base: the component spectra, then the model.
std::vector<std::string> simulationFileNames(const LayerModel& model, const std::string& base);

// Writes one coarse-grid spectrum per component (base + "_Lay" + layer + "_" + name + ".spc") and the
// complete model over the output region (base + ".spc"), with noise from the generator when snr > 0 (a run
// seeds one generator with the whole seconds since midnight and draws every simulation of the run from it).
// base is the run's output base name with its directory.
void write_simulation(LayerModel& model, const std::vector<float>& params, const std::string& base,
                      NoiseGenerator& noise, const RunSettings& settings, ParameterSet& parameters,
                      FftSaveArrays& fft, Reporter& reporter);

}  // namespace kesh
