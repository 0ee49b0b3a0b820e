/*
 * Computes the layered transmission model of a spectral fit and its derivative columns. Each
 * fitted quantity sits in one parameter vector: component amounts, baseline coefficients, a
 * pressure and temperature per layer, then the instrument rows. LayerModel keeps per-component
 * fine-grid optical depths in a CrossSectionStore keyed by grid, shift and layer conditions. It
 * sums them into sample and background transmissions and moves each through field of view,
 * modulation onto the coarse grid and phase error. It then divides sample by background and
 * applies baseline, channels and zero offset. spectrum_model refreshes the store first, evaluates
 * once, then fills Jacobian columns analytically from that evaluation or by one-sided differences.
 */
#include "model/layer_model.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "fft/real_fft.h"
#include "input/units.h"
#include "model/ils.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/text.h"

namespace kesh {

using Complex = std::complex<float>;

// ---- parameter layout ---------------------------------------------------------------------------------

ParameterLayout makeParameterLayout(const ParameterSet& params) {
    ParameterLayout layout;
    layout.nlayers = static_cast<int>(params.layers.size());
    // Components are numbered layer by layer, each layer's gases before its library spectra;
    // fillOpticalDepths and transmissionFrom walk the same order, so the three must change
    // together.
    for (int li = 0; li < layout.nlayers; ++li) {
        const GasLayer& layer = params.layers[li];
        // layerFirst[li] is the index of layer li's first component; a layer with neither gases
        // nor library spectra gets the same value as the layer after it.
        layout.layerFirst.push_back(static_cast<int>(layout.components.size()));
        for (int g = 0; g < static_cast<int>(layer.gases.size()); ++g)
            layout.components.push_back({li, false, g});
        for (int l = 0; l < static_cast<int>(layer.librarySpectra.size()); ++l)
            layout.components.push_back({li, true, l});
    }
    layout.ncomp = static_cast<int>(layout.components.size());
    // The closing entry ncomp lets every layer, the last included, be read as the half-open range
    // layerFirst[li] .. layerFirst[li + 1].
    layout.layerFirst.push_back(layout.ncomp);
    // A negative baseline count gives no polynomial; a count above kMaxBaselineCoefficients is cut
    // to it.
    layout.npoly = std::clamp(params.baselineCount, 0, kMaxBaselineCoefficients);
    // ma counts each component, each baseline coefficient, a pressure and a temperature per layer
    // and every instrument row. Example: two layers holding four components in all, with three
    // coefficients, give 4 + 3 + 4 + kInstrumentCount.
    layout.ma = layout.ncomp + layout.npoly + 2 * layout.nlayers + kInstrumentCount;
    return layout;
}

namespace {

struct InstrumentRow {
    const char* name;
    const char* units;
};
// instrumentName, instrumentNamed and parameterTable index these rows by the value of Instrument,
// so their order must follow that enum.
constexpr InstrumentRow kInstrumentRows[kInstrumentCount] = {
    {"shift", "cm-1"}, {"resoln", "cm-1"}, {"fov", "mrad"},     {"fap", ""},
    {"phase", "deg"},  {"sym1", ""},       {"sym2", ""},        {"malign", ""},
    {"PBadj", ""},     {"zoffset", ""},    {"ch1per", "cm-1"},  {"ch1phas", "cm-1"},
    {"ch1amp", ""},    {"ch2per", "cm-1"}, {"ch2phas", "cm-1"}, {"ch2amp", ""},
};

}  // namespace

const char* instrumentName(Instrument p) { return kInstrumentRows[static_cast<int>(p)].name; }

std::optional<Instrument> instrumentNamed(std::string_view name) {
    // Matching ignores surrounding blanks and ASCII case, so " FOV " finds fov; an unknown name
    // gives nullopt.
    const std::string lowered = lowerAscii(trim(name));
    for (int i = 0; i < kInstrumentCount; ++i)
        if (lowerAscii(kInstrumentRows[i].name) == lowered) return static_cast<Instrument>(i);
    return std::nullopt;
}

std::vector<ParameterEntry> parameterTable(const ParameterSet& params, const ParameterLayout& layout,
                                           const std::vector<std::string>& componentNames) {
    std::vector<ParameterEntry> table(layout.ma);
    for (int k = 0; k < layout.ncomp; ++k) {
        const ComponentRef& c = layout.components[k];
        const GasLayer& layer = params.layers[c.layer];
        ParameterEntry& e = table[k];
        // A supplied name (the store's names) wins; initialParameters passes none, so there names
        // come only from library names and the layer suffixes.
        std::string name = k < static_cast<int>(componentNames.size())
                               ? std::string(trimRight(componentNames[k]))
                               : std::string();
        if (c.library) {
            const LibrarySpectrum& lib = layer.librarySpectra[c.index];
            if (name.empty()) name = std::string(trimRight(lib.libraryName));
            e.units = lib.libraryUnit;
            e.value = lib.scale;
            e.fitted = lib.fitScale;
            e.sourceFile = lib.libraryFile;
            e.summaryFlag = lib.summaryFlag;
        } else {
            const Gas& gas = layer.gases[c.index];
            // Gas names carry their layer: "_B" for a gas of the last layer when that layer has
            // kind 0, otherwise "_L<n>" with the 1-based layer number (layer index 2 gives "_L3")
            // for any layer after the first.
            const bool last = c.layer == layout.nlayers - 1;
            if (last && layer.layerKind == 0)
                name += "_B";
            else if (c.layer > 0)
                name += "_L" + std::to_string(c.layer + 1);
            e.units = gas.amountUnit;
            e.value = gas.amount;
            e.fitted = gas.fitAmount;
            e.summaryFlag = gas.summaryFlag;
        }
        e.name = cutTo(name, 8);
        e.units = cutTo(e.units, 6);
    }
    for (int k = 0; k < layout.npoly; ++k) {
        ParameterEntry& e = table[layout.poly(k)];
        e.name = "poly" + std::to_string(k + 1);
        e.value = params.baselineCoefficients[k];
        e.fitted = true;
    }
    for (int li = 0; li < layout.nlayers; ++li) {
        const GasLayer& layer = params.layers[li];
        ParameterEntry& p = table[layout.pressure(li)];
        p.name = cutTo("Press_" + std::to_string(li + 1), 8);
        p.units = "mb";
        p.value = layer.pressure;
        p.fitted = layer.fitPressure;
        ParameterEntry& t = table[layout.temperature(li)];
        t.name = cutTo("Tfit_" + std::to_string(li + 1), 8);
        t.units = "K";
        t.value = layer.temperature;
        t.fitted = layer.fitTemperature;
    }
    // The shift row starts at 0 whatever params.shift holds; params.shift itself reaches the
    // optical depths through the requests and the cross-section key.
    const float values[kInstrumentCount] = {
        0.0f,           static_cast<float>(params.resoln),
        params.fov,     params.fap,
        params.phase,   params.sym1,
        params.sym2,    params.malign,
        params.PBadj,   params.zoffset,
        params.ch1per,  params.ch1phas,
        params.ch1amp,  params.ch2per,
        params.ch2phas, params.ch2amp,
    };
    // Both arrays follow the order of kInstrumentRows, entry i belonging to row i.
    const bool flags[kInstrumentCount] = {
        params.fitShift,  params.fitResoln,  params.fitFov,     params.fitFap,
        params.fitPhase,  params.fitSym1,    params.fitSym2,    params.fitMalign,
        params.fitPBadj,  params.fitZoffset, params.fitCh1per,  params.fitCh1phas,
        params.fitCh1amp, params.fitCh2per,  params.fitCh2phas, params.fitCh2amp,
    };
    for (int i = 0; i < kInstrumentCount; ++i) {
        ParameterEntry& e = table[layout.instrumentFirst() + i];
        e.name = kInstrumentRows[i].name;
        e.units = kInstrumentRows[i].units;
        e.value = values[i];
        e.fitted = flags[i];
    }
    return table;
}

std::vector<float> initialParameters(const ParameterSet& params, const ParameterLayout& layout) {
    // The start vector comes from the same table as the printed one, so it has exactly layout.ma
    // values in layout order.
    const std::vector<ParameterEntry> table = parameterTable(params, layout, {});
    std::vector<float> values(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) values[i] = table[i].value;
    return values;
}

// ---- housekeeping, cross sections needed ---------------------------------------------------------------

void Housekeeping::line(const std::string& text) {
    // Trailing blanks are dropped; the file copy is written only when a file is attached, while
    // the reporter always gets the line.
    const std::string_view t = trimRight(text);
    if (file_) *file_ << t << '\n';
    reporter_.line(t);
}

CrossSectionKey crossSectionKey(const GridState& grid, const ParameterSet& params,
                                const std::vector<float>& pressures, const std::vector<float>& temperatures) {
    // The key records what the stored optical depths were computed for: grid, shift, component
    // count and, per layer, pressure, temperature and path length; a layer with no pressure or
    // temperature entry is recorded with 0.
    CrossSectionKey key;
    key.gridStart = grid.gridStart;
    key.spacing = grid.highSpacing;
    key.points = grid.highPoints;
    key.shift = params.shift;
    key.components = makeParameterLayout(params).ncomp;
    for (std::size_t li = 0; li < params.layers.size(); ++li)
        key.layers.push_back({li < pressures.size() ? pressures[li] : 0.0f,
                              li < temperatures.size() ? temperatures[li] : 0.0f,
                              params.layers[li].pathLength});
    return key;
}

LayerConditions startingConditions(const ParameterSet& params) {
    LayerConditions conditions;
    for (const GasLayer& layer : params.layers) {
        conditions.pressures.push_back(layer.pressure);
        conditions.temperatures.push_back(layer.temperature);
    }
    return conditions;
}

CrossSectionKey crossSectionKey(const GridState& grid, const ParameterSet& params) {
    const LayerConditions start = startingConditions(params);
    return crossSectionKey(grid, params, start.pressures, start.temperatures);
}

bool crossSectionsNeeded(const ParameterSet& params, bool reuseStored) {
    // Without reuse the depths are always computed. With stored depths they are recomputed only
    // when the fit will iterate and can move some layer's pressure or temperature; with
    // maxIterations <= 0 the stored ones serve even when pressure is flagged.
    if (!reuseStored) return true;
    if (params.maxIterations <= 0) return false;
    for (const GasLayer& layer : params.layers)
        if (layer.fitPressure || layer.fitTemperature) return true;
    return false;
}

// ---- the model ----------------------------------------------------------------------------------------

// One evaluation of the model and what the derivative columns reuse from it.
struct Evaluation {
    std::vector<Complex> modulation;  // N/2 + 1
    ModulationInfo info;
    std::vector<float> fineT;       // sample-layer fine transmission (before the field-of-view convolution)
    std::vector<Complex> Z;         // transform of the sample fine spectrum that met the modulation
    std::vector<float> sample;      // coarse sample spectrum after the phase error
    std::vector<float> background;  // the same for the background layer (empty without one)
    std::vector<float> pre;         // before the baseline: sample / background
    std::vector<float> model;       // the complete coarse model
    std::vector<float> factor;      // d model / d pre: baseline x channels x (1 - zoffset)
};

// Two evaluations keep model_values and numeric differences (trial) from overwriting the base
// evaluation whose Z, modulation, fineT, background and factor the analytic columns read.
struct LayerModel::Work {
    Evaluation base;
    Evaluation trial;
    std::vector<float> fine;     // N scratch
    std::vector<Complex> zfine;  // N/2 + 1 scratch
    std::vector<Complex> zc;     // N_low/2 + 1 scratch
    std::vector<float> coarse;   // N_low scratch
    PhaseErrorWork phase;        // the phase error's transforms of length 2 N_low
};

LayerModel::LayerModel(const RunSettings& settings, ParameterSet& params, const GridState& grid,
                       FftSaveArrays& fft, Reporter& reporter, CrossSectionSource& source,
                       CrossSectionStore& store, CrossSectionObserver* observer)
    : settings_(settings),
      params_(params),
      grid_(grid),
      fft_(fft),
      reporter_(reporter),
      source_(source),
      store_(store),
      observer_(observer),
      layout_(makeParameterLayout(params)),
      work_(std::make_unique<Work>()) {
    // The remembered conditions start at the parameter file's values; checkRemembered compares the
    // fit's pressures and temperatures with them to decide whether store_.tau is stale.
    for (const GasLayer& layer : params_.layers) {
        rememberedP_.push_back(layer.pressure);
        rememberedT_.push_back(layer.temperature);
    }
}

LayerModel::~LayerModel() = default;

std::vector<ParameterEntry> LayerModel::parameterTable() const {
    return kesh::parameterTable(params_, layout_, store_.names);
}

std::vector<float> LayerModel::initialParameters() const { return kesh::initialParameters(params_, layout_); }

void LayerModel::fillOpticalDepths(const std::vector<float>& pressures,
                                   const std::vector<float>& temperatures, CrossSectionPass pass,
                                   std::vector<std::vector<float>>& tau, std::vector<std::string>& names,
                                   int onlyLayer) {
    const int n = grid_.highPoints;
    tau.resize(layout_.ncomp);
    names.resize(layout_.ncomp);
    // Only a run pass reports to the observer, so the derivative recomputations stay silent.
    CrossSectionObserver* const observer = pass == CrossSectionPass::run ? observer_ : nullptr;
    if (observer) observer->passBegins();

    for (int li = 0; li < layout_.nlayers; ++li) {
        GasLayer& layer = params_.layers[li];
        const float p = pressures[li];
        const float t = temperatures[li];
        const float path = layer.pathLength;
        // onlyLayer < 0 computes every layer; otherwise the other layers' rows of tau keep what
        // the caller put there (spectrum_model copies the store in first).
        const bool compute = onlyLayer < 0 || onlyLayer == li;
        if (observer) observer->layerBegins(li, layer, p, t);
        int k = layout_.layerFirst[li];
        for (int g = 0; g < static_cast<int>(layer.gases.size()); ++g, ++k) {
            Gas& gas = layer.gases[g];
            std::vector<float>& out = tau[k];
            if (compute) {
                out.assign(n, 0.0f);
                float column = 0.0f;
                // concentrationToColumn works on a local copy of the unit, so gas.amountUnit is
                // left as it was whatever the call does with it.
                std::string unit = gas.amountUnit;
                concentrationToColumn(column, unit, path, p, t, reporter_);
                // q scales amount times column by t / (p path), so for fixed amount and column it
                // grows with temperature and falls with pressure and path length.
                const float q = gas.amount * column * 8.31451f * t / 6.02214e23f / 0.101325f / p / path;
                GasRequest request;
                request.layerIndex = li;
                request.gasIndex = g;
                request.layer = &layer;
                request.gas = &gas;
                request.columnAmount = column;
                request.pressure = p;
                request.temperature = t;
                request.mixingRatio = q;
                request.shift = params_.shift;
                const GasDepthInfo info = source_.gasOpticalDepth(out, request);
                names[k] = std::string(trimRight(info.name));
                if (observer) observer->gasComputed(li, gas, q, info);
            }
            // componentComputed is called for every component, also in layers not recomputed, with
            // the values tau already held.
            if (observer) observer->componentComputed(k, out);
        }
        if (!layer.librarySpectra.empty() && observer) observer->librariesBegin(li);
        for (int l = 0; l < static_cast<int>(layer.librarySpectra.size()); ++l, ++k) {
            LibrarySpectrum& lib = layer.librarySpectra[l];
            std::vector<float>& out = tau[k];
            if (compute) {
                out.assign(n, 0.0f);
                LibraryRequest request;
                request.layerIndex = li;
                request.libraryIndex = l;
                request.layer = &layer;
                request.library = &lib;
                request.pressure = p;
                request.temperature = t;
                request.shift = params_.shift;
                source_.libraryOpticalDepth(out, request);
                names[k] = std::string(trimRight(lib.libraryName));
            }
            if (observer) {
                observer->componentComputed(k, out);
                observer->libraryComputed(li, lib);
            }
        }
        if (observer) observer->layerEnds(li);
    }
    if (observer) observer->passEnds();
}

void LayerModel::startingCrossSections() {
    const LayerConditions start = startingConditions(params_);
    layer_cross_sections(start.pressures, start.temperatures, CrossSectionPass::run);
}

void LayerModel::layer_cross_sections(const std::vector<float>& pressures,
                                      const std::vector<float>& temperatures, CrossSectionPass pass) {
    // A derivative pass fills tempTau_ for all layers and leaves the store, its key and the
    // remembered conditions untouched.
    if (pass == CrossSectionPass::derivative) {
        std::vector<std::string> names;
        fillOpticalDepths(pressures, temperatures, pass, tempTau_, names, -1);
        return;
    }
    // The key goes while the store is being filled and comes back only when the pass has completed.
    store_.key.reset();
    fillOpticalDepths(pressures, temperatures, pass, store_.tau, store_.names, -1);
    store_.key = crossSectionKey(grid_, params_, pressures, temperatures);
    // From here rememberedP_ and rememberedT_ describe store_.tau, which the pressure and
    // temperature differences in spectrum_model start from.
    rememberedP_ = pressures;
    rememberedT_ = temperatures;
}

void LayerModel::transmissionFrom(const std::vector<std::vector<float>>& tau,
                                  std::vector<float>& transmission, const std::vector<float>& params,
                                  int selector) const {
    const int n = grid_.highPoints;
    transmission.assign(n, 0.0f);
    float* t = transmission.data();
    for (int li = 0; li < layout_.nlayers; ++li) {
        const bool background = params_.layers[li].layerKind == 0;
        // selector 0 picks the background (kind 0) layers, any other value the sample layers; the
        // result is exp(-sum a_k tau_k) over that choice, e.g. a = 2 on tau = 0.1 gives exp(-0.2)
        // = 0.819.
        if ((selector == 0) != background) continue;
        for (int k = layout_.layerFirst[li]; k < layout_.layerFirst[li + 1]; ++k) {
            const float a = params[k];
            // Zero amounts are skipped, so their rows of tau are never read.
            if (a == 0.0f) continue;
            const float* tk = tau[k].data();
            for (int i = 0; i < n; ++i) t[i] += a * tk[i];
        }
    }
    // With no selected layer, or only zero amounts, the transmission is exp(0) = 1 at every point.
    for (int i = 0; i < n; ++i) t[i] = std::exp(-t[i]);
}

void LayerModel::layer_transmission(std::vector<float>& transmission, const std::vector<float>& params,
                                    int selector) {
    transmissionFrom(store_.tau, transmission, params, selector);
}

void LayerModel::buildModulation(std::vector<Complex>& modulation, const std::vector<float>& params,
                                 bool fovPart) {
    // The ModulationInfo (b and path step) is dropped here; evaluate keeps it through
    // buildModulationInfo.
    buildModulationInfo(modulation, params, fovPart);
}

ModulationInfo LayerModel::buildModulationInfo(std::vector<Complex>& modulation,
                                               const std::vector<float>& params, bool fovPart) {
    InstrumentShape shape;
    shape.shift = params[layout_.instrument(Instrument::shift)];
    // The apodisation comes from the parameter set, not from the fit vector, so no column ever
    // varies it.
    shape.apodisation = params_.apodisation;
    // With fovPart the field of view enters the modulation as a sinc; without it fineToCoarse
    // convolves it directly, and evaluate chooses by settings_.FOVbyFT so it is never applied
    // twice.
    shape.fov = fovPart ? params[layout_.instrument(Instrument::fov)] : 0.0f;
    shape.malign = fovPart ? params[layout_.instrument(Instrument::malign)] : 0.0f;
    shape.fap = params[layout_.instrument(Instrument::fap)];
    shape.sym1 = params[layout_.instrument(Instrument::sym1)];
    shape.sym2 = params[layout_.instrument(Instrument::sym2)];
    shape.PBadj = params[layout_.instrument(Instrument::PBadj)];
    // A local copy: ils_modulation may raise it to two fine spacings and warn, but the fit vector
    // keeps its value.
    float resolution = params[layout_.instrument(Instrument::resoln)];
    ModulationGrid mg{grid_.highPoints, grid_.gridSpan, grid_.referenceWavenumber};
    return ils_modulation(modulation, shape, resolution, mg, reporter_);
}

// Fine spectrum -> field of view (when convolved directly) -> transform (kept in z) -> modulation ->
// coarse grid.
void LayerModel::fineToCoarse(std::vector<float>& fine, const std::vector<float>& params,
                              const std::vector<Complex>& modulation, std::vector<Complex>& z,
                              std::vector<float>& coarse) {
    Work& w = *work_;
    // Without FOVbyFT the field of view is convolved here in place, so fine is changed; callers
    // hand in scratch whenever they still need the unconvolved values.
    if (!settings_.FOVbyFT)
        fov_convolve(fine.data(), FineGrid{grid_.highPoints, grid_.gridStart, grid_.highSpacing},
                     params[layout_.instrument(Instrument::fov)],
                     params[layout_.instrument(Instrument::malign)], settings_.fovshift);
    // z keeps all N/2 + 1 fine harmonics for reuse, but only the first N_low/2 + 1 meet the
    // modulation; e.g. N = 8192 and N_low = 1024 use 513 of 4097.
    forwardRealFft(fine, z, grid_.highPoints, fft_, reporter_);
    const int h = grid_.lowPoints / 2 + 1;
    w.zc.resize(h);
    for (int j = 0; j < h; ++j) w.zc[j] = z[j] * modulation[j];
    inverseRealFft(coarse, w.zc, grid_.lowPoints, fft_, reporter_);
}

BaselineChannels LayerModel::baselineFrom(const std::vector<float>& params) const {
    BaselineChannels b;
    for (int k = 0; k < layout_.npoly; ++k) b.poly.push_back(params[layout_.poly(k)]);
    b.ch1per = params[layout_.instrument(Instrument::ch1per)];
    b.ch1phas = params[layout_.instrument(Instrument::ch1phas)];
    b.ch1amp = params[layout_.instrument(Instrument::ch1amp)];
    b.ch2per = params[layout_.instrument(Instrument::ch2per)];
    b.ch2phas = params[layout_.instrument(Instrument::ch2phas)];
    b.ch2amp = params[layout_.instrument(Instrument::ch2amp)];
    b.zoffset = params[layout_.instrument(Instrument::zoffset)];
    return b;
}

CoarseGrid LayerModel::coarseGrid() const {
    return CoarseGrid{grid_.lowPoints, grid_.gridStart, grid_.lowSpacing, grid_.referenceIndex};
}

void LayerModel::evaluate(const std::vector<float>& params, const std::vector<std::vector<float>>& tau,
                          Evaluation& e, const std::vector<Complex>* modulation) {
    Work& w = *work_;
    const int nlow = grid_.lowPoints;
    // A supplied modulation is copied without rebuilding and e.info then keeps what an earlier
    // build left in this slot; spectrum_model's base evaluation passes none, so its info is always
    // fresh.
    if (modulation && !modulation->empty())
        e.modulation = *modulation;
    else
        e.info = buildModulationInfo(e.modulation, params, settings_.FOVbyFT);
    const float phase = params[layout_.instrument(Instrument::phase)];

    transmissionFrom(tau, e.fineT, params, 1);
    // fineT keeps the sample transmission before any field-of-view convolution for the component
    // and layer columns; w.fine is the copy that fineToCoarse may convolve in place.
    w.fine = e.fineT;
    fineToCoarse(w.fine, params, e.modulation, e.Z, e.sample);
    // The phase error acts on sample and background separately, each over the whole N_low coarse
    // grid, before they are divided.
    if (phase != 0.0f) phase_error(phase, nlow, e.sample.data(), w.phase, reporter_);
    e.pre = e.sample;
    if (params_.backgroundLayerPresent) {
        transmissionFrom(tau, w.fine, params, 0);
        fineToCoarse(w.fine, params, e.modulation, w.zfine, e.background);
        if (phase != 0.0f) phase_error(phase, nlow, e.background.data(), w.phase, reporter_);
        for (int i = 0; i < nlow; ++i) e.pre[i] /= e.background[i];
    } else {
        e.background.clear();
    }
    // The baseline, channel spectra and zero offset are linear in the spectrum: keep their factor.
    BaselineChannels b = baselineFrom(params);
    const float z = b.zoffset;
    // The zero offset is taken out so baseline_channels builds only polynomial and channel
    // factors; the loop folds in (1 - z) and adds z, giving the same m(1 - z) + z while keeping d
    // model / d pre. Example: z = 0.01, pre = 0.9, factor 1 give factor 0.99 and model 0.901.
    b.zoffset = 0.0f;
    e.factor.assign(nlow, 1.0f);
    baseline_channels(e.factor.data(), coarseGrid(), b);
    e.model.resize(nlow);
    for (int i = 0; i < nlow; ++i) {
        e.factor[i] *= 1.0f - z;
        e.model[i] = e.pre[i] * e.factor[i] + z;
    }
}

void LayerModel::model_values(std::vector<float>& coarse, const std::vector<float>& params,
                              const std::vector<Complex>& modulation) {
    // The trial slot is used so the base evaluation's stored transform and factors stay valid for
    // derivatives.
    Evaluation& e = work_->trial;
    evaluate(params, store_.tau, e, &modulation);
    coarse = e.model;
}

void LayerModel::checkRemembered(const std::vector<float>& params) {
    std::vector<float> p(layout_.nlayers), t(layout_.nlayers);
    bool changed = false;
    for (int li = 0; li < layout_.nlayers; ++li) {
        p[li] = params[layout_.pressure(li)];
        t[li] = params[layout_.temperature(li)];
        // The comparison is exact: any change of a pressure or temperature, even in the last
        // digit, makes the whole store be recomputed for every layer.
        changed = changed || p[li] != rememberedP_[li] || t[li] != rememberedT_[li];
    }
    // A store that reports itself incomplete is refilled as well, at the fit vector's conditions.
    if (changed || !store_.complete()) layer_cross_sections(p, t, CrossSectionPass::run);
}

// d(model)/dp at the output points from the derivative of the coarse sample spectrum before the phase
// error: through the phase error (linear in 1 - T), the background division and the baseline factor.
void LayerModel::chainToColumn(std::vector<float>& d, const std::vector<float>& params, const Evaluation& e,
                               float* column) {
    const int nlow = grid_.lowPoints;
    const float phase = params[layout_.instrument(Instrument::phase)];
    if (phase != 0.0f) {
        // L(d) = 1 - phase_error(1 - d); scaled so that 1 - s d keeps its digits.
        float peak = 0.0f;
        for (int i = 0; i < nlow; ++i) peak = std::max(peak, std::fabs(d[i]));
        // An all-zero derivative is left as it is without any transform.
        if (peak > 0.0f) {
            // s = 0.5 / peak keeps s d within [-0.5, 0.5], so 1 - s d stays in [0.5, 1.5]; e.g.
            // peak 2e-4 gives s = 2500. Since phase_error(1 - s d) = 1 - s P(d) with P linear, (1
            // - result) / s returns P(d).
            const float s = 0.5f / peak;
            for (int i = 0; i < nlow; ++i) d[i] = 1.0f - s * d[i];
            phase_error(phase, nlow, d.data(), work_->phase, reporter_);
            for (int i = 0; i < nlow; ++i) d[i] = (1.0f - d[i]) / s;
        }
    }
    // firstOutputIndex is 1-based; only the outputPoints values of the region go into the column.
    const int first = grid_.firstOutputIndex - 1;
    for (int i = 0; i < grid_.outputPoints; ++i) {
        float v = d[first + i];
        // Only the sample spectrum is differentiated and the background is divided out as a
        // constant, which matches parameters that leave the background layer alone.
        if (!e.background.empty()) v /= e.background[first + i];
        column[i] = v * e.factor[first + i];
    }
}

void LayerModel::spectrum_model(const std::vector<float>& params, std::vector<float>& values,
                                float* derivatives, const std::vector<bool>& fitted) {
    Work& w = *work_;
    // Must come first so store_.tau belongs to the pressures and temperatures in params before
    // evaluate uses it.
    checkRemembered(params);
    // Once a background layer is present numeric_ is set and stays set, which sends the line-shape
    // columns below to numeric differences.
    if (params_.backgroundLayerPresent) numeric_ = true;

    Evaluation& e = w.base;
    evaluate(params, store_.tau, e, nullptr);
    const int npts = grid_.outputPoints;
    const int first = grid_.firstOutputIndex - 1;
    values.assign(e.model.begin() + first, e.model.begin() + first + npts);
    if (!derivatives) return;

    const int ma = layout_.ma;
    // Columns are parameter-major: column l starts at derivatives + l * npts; the zeroing leaves
    // unfitted columns, and resoln, at 0.
    std::fill(derivatives, derivatives + static_cast<std::size_t>(npts) * ma, 0.0f);
    const auto isFitted = [&](int l) {
        // resoln never gets a column, whatever fitted says; an empty fitted means every other
        // parameter is fitted.
        if (l == layout_.instrument(Instrument::resoln)) return false;
        return fitted.empty() ? true : static_cast<bool>(fitted[l]);
    };
    const auto columnOf = [&](int l) { return derivatives + static_cast<std::size_t>(l) * npts; };
    const int nlow = grid_.lowPoints;
    const int n = grid_.highPoints;
    const int h = nlow / 2 + 1;
    const auto at = [&](Instrument p) { return layout_.instrument(p); };

    // One-sided difference of the complete model.
    std::vector<float> trialParams;
    // A forward difference of the whole model: the trial evaluation rebuilds the modulation from
    // trialParams, so instrument steps take effect, and the base evaluation is untouched.
    const auto numericColumn = [&](int l, float step, const std::vector<std::vector<float>>& tau) {
        trialParams = params;
        trialParams[l] += step;
        evaluate(trialParams, tau, w.trial, nullptr);
        float* col = columnOf(l);
        for (int i = 0; i < npts; ++i) col[i] = (w.trial.model[first + i] - e.model[first + i]) / step;
    };
    // Column from the stored transform times a derivative modulation factor(j).
    const auto fourierColumn = [&](int l, auto factor) {
        w.zc.resize(h);
        // factor(j) is the derivative of the logarithm of the matching modulation factor, so Z M
        // factor is the derivative of the modulated harmonics; Z is the base sample transform
        // after any direct field-of-view convolution.
        for (int j = 0; j < h; ++j) w.zc[j] = e.Z[j] * e.modulation[j] * factor(j);
        inverseRealFft(w.coarse, w.zc, nlow, fft_, reporter_);
        chainToColumn(w.coarse, params, e, columnOf(l));
    };

    // Components.
    for (int k = 0; k < layout_.ncomp; ++k) {
        if (!isFitted(k)) continue;
        const ComponentRef& c = layout_.components[k];
        // Background components change the divisor, which chainToColumn holds constant, so they
        // are differenced numerically.
        if (params_.layers[c.layer].layerKind == 0) {
            // Background component: relative step of 2 % (an absolute 0.02 from 0).
            const float a = params[k];
            // E.g. an amount of 5 is stepped by 0.1.
            numericColumn(k, a != 0.0f ? 0.02f * a : 0.02f, store_.tau);
            continue;
        }
        const float* tk = store_.tau[k].data();
        w.fine.resize(n);
        // dT/da_k = -tau_k T on the fine grid; field of view, modulation and coarse transform are
        // linear, so fineToCoarse carries it to the coarse grid.
        for (int i = 0; i < n; ++i) w.fine[i] = -tk[i] * e.fineT[i];
        fineToCoarse(w.fine, params, e.modulation, w.zfine, w.coarse);
        chainToColumn(w.coarse, params, e, columnOf(k));
    }

    // Baseline polynomial: x^k times everything else.
    if (layout_.npoly > 0) {
        BaselineChannels b = baselineFrom(params);
        const float z = b.zoffset;
        // Polynomial and zero offset are cleared so channels holds only the channel factors.
        b.poly.clear();
        b.zoffset = 0.0f;
        std::vector<float> channels(nlow, 1.0f);
        baseline_channels(channels.data(), coarseGrid(), b);
        const double scale = nlow > 1 ? 1.0 / (nlow - 1) : 1.0;
        for (int k = 0; k < layout_.npoly; ++k) {
            const int l = layout_.poly(k);
            if (!isFitted(l)) continue;
            float* col = columnOf(l);
            for (int i = 0; i < npts; ++i) {
                const int ii = first + i;
                // x follows baseline_channels: the 1-based index ii + 1 relative to referenceIndex
                // over nlow - 1; e.g. nlow = 1024, referenceIndex = 513, ii = 0 give x =
                // -512/1023.
                const double x = (ii + 1 - grid_.referenceIndex) * scale;
                // The polynomial multiplies the model linearly, so d model / d c_k = pre x
                // channels x (1 - z) x x^k.
                col[i] = static_cast<float>(e.pre[ii] * channels[ii] * (1.0f - z) * std::pow(x, k));
            }
        }
    }

    // Layer pressures and temperatures: one-sided differences through the derivative cross sections.
    for (int li = 0; li < layout_.nlayers; ++li) {
        for (int which = 0; which < 2; ++which) {
            const int l = which == 0 ? layout_.pressure(li) : layout_.temperature(li);
            if (!isFitted(l)) continue;
            const float step = which == 0 ? 0.001f : 0.1f;
            // Steps start from the remembered conditions, which checkRemembered has made equal to
            // the fit's, so store_.tau is the unperturbed state.
            std::vector<float> p = rememberedP_, t = rememberedT_;
            (which == 0 ? p : t)[li] += step;
            // The copy keeps the other layers' stored depths; only layer li is recomputed at the
            // stepped condition.
            tempTau_ = store_.tau;
            std::vector<std::string> names;
            fillOpticalDepths(p, t, CrossSectionPass::derivative, tempTau_, names, li);
            if (params_.layers[li].layerKind == 0) {
                // numericColumn also steps the pressure or temperature entry in trialParams, but
                // evaluate reads those only through tau, so tempTau_ carries the change.
                numericColumn(l, step, tempTau_);
                continue;
            }
            // The sample spectrum is linear in the fine transmission from here on, so the difference of the
            // model is the convolution of the change of transmission, T (exp(-d tau) - 1): the same
            // one-sided difference without losing its digits to the cancellation of two models near 1.
            w.fine.resize(n);
            // w.coarse is borrowed as N-point scratch for dtau; w.fine is filled from it before
            // fineToCoarse overwrites w.coarse with the coarse result, so this order must stay.
            std::vector<float>& dtau = w.coarse;
            dtau.assign(n, 0.0f);
            for (int k = layout_.layerFirst[li]; k < layout_.layerFirst[li + 1]; ++k) {
                const float a = params[k];
                if (a == 0.0f) continue;
                const float* t1 = tempTau_[k].data();
                const float* t0 = store_.tau[k].data();
                for (int i = 0; i < n; ++i) dtau[i] += a * (t1[i] - t0[i]);
            }
            // expm1 keeps small changes: dtau = 1e-6 gives T x (-1e-6) directly instead of a
            // difference of two numbers near T.
            for (int i = 0; i < n; ++i) w.fine[i] = e.fineT[i] * std::expm1(-dtau[i]) / step;
            fineToCoarse(w.fine, params, e.modulation, w.zfine, w.coarse);
            chainToColumn(w.coarse, params, e, columnOf(l));
        }
    }

    // Channel spectra and zero offset, from the complete model.
    const float z = params[at(Instrument::zoffset)];
    for (int ch = 0; ch < 2; ++ch) {
        const int lper = at(ch == 0 ? Instrument::ch1per : Instrument::ch2per);
        const int lphas = at(ch == 0 ? Instrument::ch1phas : Instrument::ch2phas);
        const int lamp = at(ch == 0 ? Instrument::ch1amp : Instrument::ch2amp);
        if (!isFitted(lper) && !isFitted(lphas) && !isFitted(lamp)) continue;
        const float period = params[lper];
        const float phase = params[lphas];
        const float amp = params[lamp];
        // A non-positive period leaves the channel out of the model, and its three columns stay 0.
        if (period <= 0.0f) continue;
        // With amp <= 0 baseline_channels also leaves the channel out, so c is 0 and only the
        // amplitude column is filled, letting the fit switch the channel on; period and phase
        // columns stay 0.
        const bool active = amp > 0.0f;
        for (int i = 0; i < npts; ++i) {
            const int ii = first + i;
            // nu uses the 0-based index, as channel_term does.
            const double nu = grid_.gridStart + ii * grid_.lowSpacing;
            const double theta = 2.0 * 3.14159265358979 * (nu - phase) / period;
            const double c = active ? 0.5 * amp * std::cos(theta) : 0.0;
            const double s = 0.5 * amp * std::sin(theta);
            // (model - zoffset) / (1 + c) is the model without this channel factor.
            const double rest = (e.model[ii] - z) / (1.0 + c);
            if (isFitted(lamp)) columnOf(lamp)[i] = static_cast<float>(rest * 0.5 * std::cos(theta));
            // dc/dperiod = 0.5 amp sin(theta) theta / period and dc/dphase = 0.5 amp sin(theta) 2
            // pi / period, each times rest.
            if (active && isFitted(lper)) columnOf(lper)[i] = static_cast<float>(rest * s * theta / period);
            if (active && isFitted(lphas))
                columnOf(lphas)[i] = static_cast<float>(rest * s * 2.0 * 3.14159265358979 / period);
        }
    }
    if (isFitted(at(Instrument::zoffset))) {
        float* col = columnOf(at(Instrument::zoffset));
        // model = pre x factor + z with (1 - z) inside factor, so d model / d z = 1 - pre x factor
        // / (1 - z).
        for (int i = 0; i < npts; ++i) col[i] = 1.0f - e.pre[first + i] * e.factor[first + i] / (1.0f - z);
    }

    // Instrument line shape.
    const float fov = params[at(Instrument::fov)];
    const float fap = params[at(Instrument::fap)];
    const float sym1 = params[at(Instrument::sym1)];
    const float sym2 = params[at(Instrument::sym2)];
    const float pb = params[at(Instrument::PBadj)];
    const float phase = params[at(Instrument::phase)];
    const double dx = 1.0 / grid_.gridSpan;
    const double twoPi = kIlsTwoPi;
    // The analytic columns reuse e.Z and e.modulation; each factor undoes nothing else, because
    // the other modulation factors are already in e.modulation.
    if (!numeric_) {
        if (isFitted(at(Instrument::shift)))
            fourierColumn(at(Instrument::shift),
                          [&](int j) { return Complex(0.0f, static_cast<float>(-twoPi * j * dx)); });
        if (isFitted(at(Instrument::fov))) {
            if (!settings_.FOVbyFT) {
                // With direct convolution the field of view is not in the modulation, so it is
                // differenced: 2 % of fov, or 0.02 from 0.
                numericColumn(at(Instrument::fov), fov != 0.0f ? 0.02f * fov : 0.02f, store_.tau);
            } else {
                fourierColumn(at(Instrument::fov), [&](int j) {
                    if (j == 0 || fov == 0.0f) return Complex(0.0f);
                    // The factor is sinc(a) with a proportional to fov^2, so d ln sinc / d fov =
                    // (2/fov)(a cot a - 1); j = 0 and fov = 0 give 0.
                    const double a = 0.5 * kIlsPi * fov * fov * grid_.referenceWavenumber * j * dx;
                    return Complex(static_cast<float>(2.0 / fov * (a / std::tan(a) - 1.0)), 0.0f);
                });
            }
        }
        if (isFitted(at(Instrument::fap))) {
            // b comes from this evaluation's modulation; the loss 1 - fap j/b gives -r / (1 - fap
            // r).
            const double b = e.info.b;
            fourierColumn(at(Instrument::fap), [&](int j) {
                const double r = j / b;
                return Complex(static_cast<float>(-r / (1.0 - fap * r)), 0.0f);
            });
        }
        if (isFitted(at(Instrument::sym1)))
            fourierColumn(at(Instrument::sym1), [&](int j) {
                // The sym1 filter 1 / (1 + sym1 g) with g = i 2 pi j dx gives -g / (1 + sym1 g);
                // the squared sym2 filter gives twice that.
                const std::complex<double> g(0.0, twoPi * j * dx);
                return Complex(-g / (1.0 + static_cast<double>(sym1) * g));
            });
        if (isFitted(at(Instrument::sym2)))
            fourierColumn(at(Instrument::sym2), [&](int j) {
                const std::complex<double> g(0.0, twoPi * j * dx);
                return Complex(-2.0 * g / (1.0 + static_cast<double>(sym2) * g));
            });
        if (isFitted(at(Instrument::PBadj)))
            fourierColumn(at(Instrument::PBadj), [&](int j) {
                // Beyond kPBadjLimit the width is clamped and no longer depends on PBadj, so the
                // column is 0; inside it is the derivative of the damping exponent through the
                // sine limit.
                if (std::fabs(pb) > kPBadjLimit) return Complex(0.0f);
                const double pi = kIlsPi;
                return Complex(static_cast<float>(-9.869603 * j * dx * std::cos(pi * pb / 0.1)), 0.0f);
            });
        if (isFitted(at(Instrument::phase))) {
            // The phase error rotates the one-sided spectrum of 1 - C by the phase (C the coarse spectrum
            // before it), so its derivative is the same construction a quarter turn further:
            // d phase_error(C) / d phase = (pi / 180) (phase_error_{phase+90}(C) - 1).
            if (phase == 0.0f) {
                w.coarse = e.sample;  // no phase error was applied
            } else {
                // e.sample already carries the phase error, so C is rebuilt from the stored
                // transform and modulation.
                w.zc.resize(h);
                for (int j = 0; j < h; ++j) w.zc[j] = e.Z[j] * e.modulation[j];
                inverseRealFft(w.coarse, w.zc, nlow, fft_, reporter_);
            }
            phase_error(phase + 90.0f, nlow, w.coarse.data(), w.phase, reporter_);
            const float scale = static_cast<float>(3.14159265358979 / 180.0);
            float* col = columnOf(at(Instrument::phase));
            for (int i = 0; i < npts; ++i) {
                const int ii = first + i;
                float v = (w.coarse[ii] - 1.0f) * scale;
                // With a background layer numeric_ sends phase to the numeric branch, so this
                // division only runs if numeric_ is clear while a background exists.
                if (!e.background.empty()) v /= e.background[ii];
                col[i] = v * e.factor[ii];
            }
        }
    } else {
        const float resolution = params[at(Instrument::resoln)];
        if (isFitted(at(Instrument::shift)))
            numericColumn(at(Instrument::shift), 0.05f * resolution, store_.tau);
        for (Instrument p : {Instrument::fov, Instrument::fap, Instrument::sym1, Instrument::sym2}) {
            const float v = params[at(p)];
            if (isFitted(at(p))) numericColumn(at(p), v != 0.0f ? 0.02f * v : 0.02f, store_.tau);
        }
        if (isFitted(at(Instrument::PBadj)))
            numericColumn(at(Instrument::PBadj), pb != 0.0f ? 0.002f * pb : 0.002f, store_.tau);
        if (isFitted(at(Instrument::phase)))
            numericColumn(at(Instrument::phase), phase != 0.0f ? 0.02f * phase : 0.02f, store_.tau);
    }
    // malign is differenced in both branches: 1 % of its value, or 0.002 from 0.
    if (isFitted(at(Instrument::malign))) {
        const float m = params[at(Instrument::malign)];
        numericColumn(at(Instrument::malign), m != 0.0f ? 0.01f * m : 0.002f, store_.tau);
    }
}

}  // namespace kesh
