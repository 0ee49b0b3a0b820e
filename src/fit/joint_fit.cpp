/*
 * Fits several spectral windows at once through one joint parameter table. LayoutBuilder maps each
 * window's table positions onto joint entries: components match by layer, gas code or library name
 * and occurrence, and layer pressures, temperatures and most instrument terms are shared by key.
 * The channel terms of alwaysOwn, terms a window lists as own, and baseline coefficients stay per
 * window. JointFitModel concatenates the windows' points in window order and sums each window's
 * derivative columns into the joint ones. fitJoint iterates on that model, then splits the
 * solution and a residual-weighted covariance back into per-window results and a joint result.
 */
#include "fit/joint_fit.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "fit/mrqmin.h"
#include "input/parameter_set.h"
#include "input/units.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/text.h"

namespace kesh {

namespace {

// Values two windows give for one quantity agree to this relative difference (unit conversions round).
constexpr float kAgreement = 1.0e-5f;

// Relative comparison against the larger magnitude: 100 and 100.0005 differ by 0.0005, within 1e-5
// × 100.0005 ≈ 0.001, so they agree; two zeros agree, and a NaN on either side never does.
bool agree(float a, float b) { return std::fabs(a - b) <= kAgreement * std::max(std::fabs(a), std::fabs(b)); }

// What a position of a window's table stands for in the joint table.
struct Role {
    // A default Role is own with an empty key, and entryFor never looks up an empty key, so own
    // positions are never merged across windows.
    enum Kind { component, shared, own } kind = own;
    std::string key;  // components and shared terms: the same in every window
};

// Instrument terms that are always the window's own.
bool alwaysOwn(Instrument p) {
    switch (p) {
        case Instrument::zoffset:
        case Instrument::ch1per:
        case Instrument::ch1phas:
        case Instrument::ch1amp:
        case Instrument::ch2per:
        case Instrument::ch2phas:
        case Instrument::ch2amp:
            return true;
        default:
            return false;
    }
}

// The roles are indexed like the window's table: one per component, then per layer pressure and
// temperature, then per instrument term, with every position no loop sets left at the default own
// role.
std::vector<Role> rolesOf(const JointWindow& w) {
    const ParameterLayout& c = w.problem.layout;
    const ParameterSet& params = w.context->params;
    std::vector<Role> roles(std::size_t(c.ma));
    std::map<std::string, int> seen;  // a gas or library spectrum a layer names again
    for (int k = 0; k < c.ncomp; ++k) {
        const ComponentRef& ref = c.components[k];
        const GasLayer& layer = params.layers[ref.layer];
        // Keys begin with the 1-based layer, so one gas in different layers never merges; library
        // names are trimmed and lower-cased so case and padding do not keep them apart.
        std::string key = std::to_string(ref.layer + 1) + ":";
        key += ref.library ? "library " + lowerAscii(trim(layer.librarySpectra[ref.index].libraryName))
                           : "gas " + std::to_string(layer.gases[ref.index].gasCode);
        // The count suffix pairs repeated names by order: the first gas with code 2 in layer 1
        // gets "1:gas 2:0" and a second one there "1:gas 2:1", which joins only the second such
        // gas of another window.
        roles[k] = {Role::component, key + ":" + std::to_string(seen[key]++)};
    }
    for (int li = 0; li < c.nlayers; ++li) {
        roles[c.pressure(li)] = {Role::shared, "pressure " + std::to_string(li + 1)};
        roles[c.temperature(li)] = {Role::shared, "temperature " + std::to_string(li + 1)};
    }
    for (int i = 0; i < kInstrumentCount; ++i) {
        const Instrument p = static_cast<Instrument>(i);
        const bool own =
            alwaysOwn(p) || std::find(w.ownTerms.begin(), w.ownTerms.end(), p) != w.ownTerms.end();
        // Terms the window lists in ownTerms, and the channel terms of alwaysOwn, get the default
        // own role; every other instrument term is shared under its instrument name.
        roles[c.instrument(p)] = own ? Role{} : Role{Role::shared, instrumentName(p)};
    }
    return roles;  // baseline coefficients: own
}

// The value in general format followed by the trimmed unit when there is one, e.g. 296 and "K"
// give "296 K"; used only in mismatch messages.
std::string shown(const ReportedParameter& p) {
    std::string text = fmt::format("{:g}", p.value);
    if (!trim(p.units).empty()) text += " " + std::string(trim(p.units));
    return text;
}

class LayoutBuilder {
  public:
    // Precomputes per window the roles, the reported starting values for messages, the starting
    // values in the layout, and the maps into the joint table: jointOf −1 for positions not yet
    // joined, scaleOf 1.
    LayoutBuilder(const std::vector<JointWindow>& windows, Reporter& reporter)
        : windows_(windows), reporter_(reporter) {
        for (const JointWindow& w : windows) {
            roles_.push_back(rolesOf(w));
            reported_.push_back(reportedTable(w.problem.table, w.problem.layout, w.context->params));
            layout_.start.emplace_back();
            for (const FitParameter& p : w.problem.table) layout_.start.back().push_back(p.value);
            layout_.jointOf.emplace_back(w.problem.table.size(), -1);
            layout_.scaleOf.emplace_back(w.problem.table.size(), 1.0f);
        }
    }

    JointLayout build() {
        // Components first, then the terms, each in the order the windows name them.
        for (std::size_t w = 0; w < windows_.size(); ++w)
            for (int k = 0; k < windows_[w].problem.layout.ncomp; ++k) addComponent(w, k);
        // ncomp is taken after the component pass, so the first ncomp entries are exactly the
        // joint components and every later entry is a term.
        layout_.ncomp = int(layout_.entries.size());
        for (std::size_t w = 0; w < windows_.size(); ++w)
            for (std::size_t l = std::size_t(windows_[w].problem.layout.ncomp); l < roles_[w].size(); ++l)
                addTerm(w, int(l));
        // The agreement checks run only after every window has joined, since an entry's fitted
        // flag and member list are final only then.
        checkFixedComponents();
        checkFixedTerms();
        checkSharedShift();
        // The limit applies to the merged table, so windows whose own tables are within it may
        // still exceed it together.
        if (layout_.entries.size() > std::size_t(kMaxFitParameters))
            reporter_.fail(fmt::format("Too many fit parameters: {} in the joint table, at most {}",
                                       layout_.entries.size(), kMaxFitParameters),
                           code::JointFit);
        // Held-back groups come last because they read jointOf, complete only once every term is
        // placed.
        addHeldBack();
        return std::move(layout_);
    }

  private:
    const FitParameter& local(std::size_t w, int l) const { return windows_[w].problem.table[l]; }

    // Stops the run naming the quantity, both windows' files and their values, or their units when
    // units is set; it does not return.
    [[noreturn]] void differs(const std::string& what, std::size_t w1, int l1, std::size_t w2, int l2,
                              bool units) {
        const ReportedParameter& a = reported_[w1][l1];
        const ReportedParameter& b = reported_[w2][l2];
        const std::string va = units ? std::string(trim(a.units)) : shown(a);
        const std::string vb = units ? std::string(trim(b.units)) : shown(b);
        reporter_.fail("Joint fit: " + what + " differs between " + windows_[w1].file + " (" + va + ") and " +
                           windows_[w2].file + " (" + vb + ")",
                       code::JointFit);
    }

    // Returns the existing entry for a shared key, or appends a new one copied from this window's
    // parameter under the given name and marked not fitted, which join changes once a fitted
    // member arrives. An empty key always creates a fresh entry.
    int entryFor(const std::string& key, std::size_t w, int l, const std::string& name) {
        if (!key.empty())
            if (auto found = keys_.find(key); found != keys_.end()) return found->second;
        JointEntry e;
        e.parameter = local(w, l);
        e.parameter.name = name;
        e.parameter.fitted = false;
        layout_.entries.push_back(std::move(e));
        const int index = int(layout_.entries.size()) - 1;
        if (!key.empty()) keys_[key] = index;
        return index;
    }

    // Records the member and its scale in both directions. The first fitted member sets the joint
    // starting value as its local value divided by its scale, e.g. a local 2 with scale 1000
    // starts the entry at 0.002; later fitted members leave it unchanged.
    void join(int index, std::size_t w, int l, float scale) {
        JointEntry& e = layout_.entries[index];
        e.members.push_back({int(w), l, scale});
        layout_.jointOf[w][l] = index;
        layout_.scaleOf[w][l] = scale;
        if (local(w, l).fitted && !e.parameter.fitted) {
            e.parameter.fitted = true;
            e.parameter.value = local(w, l).value / scale;
        }
    }

    void addComponent(std::size_t w, int k) {
        const int index = entryFor(roles_[w][k].key, w, k, local(w, k).name);
        float scale = 1.0f;
        const JointEntry& e = layout_.entries[index];
        // The first window naming a component fixes the entry's unit; later windows convert to it
        // when both units are known amounts of the same kind.
        if (!e.members.empty()) {
            const JointMember& first = e.members.front();
            const bool library = windows_[w].problem.layout.components[k].library;
            const AmountUnit* to = findAmountUnit(trim(local(w, k).units));
            const AmountUnit* from = findAmountUnit(trim(e.parameter.units));
            // Library spectra, unknown units and units of different kinds are not converted, so
            // their unit texts must match exactly or the run stops.
            if (library || !to || !from || to->kind != from->kind) {
                if (trim(local(w, k).units) != trim(e.parameter.units))
                    differs("the unit of " + e.parameter.name, std::size_t(first.window), first.position, w,
                            k, true);
            } else {
                // A local value is the joint value times scale: with perBase 1000 for this
                // window's unit and 1 for the entry's, scale is 1000 and a joint 0.002 gives a
                // local 2.
                scale = float(to->perBase / from->perBase);
            }
        }
        join(index, w, k, scale);
    }

    void addTerm(std::size_t w, int l) {
        const Role& role = roles_[w][l];
        const std::string name(trim(local(w, l).name));
        if (role.kind == Role::own) {
            // An own term enters the joint table only when fitted, named with "_w" and the 1-based
            // window number; a fixed own term stays unjoined at its starting value.
            if (local(w, l).fitted) join(entryFor({}, w, l, name + "_w" + std::to_string(w + 1)), w, l, 1.0f);
            return;
        }
        if (local(w, l).fitted) {
            join(entryFor(role.key, w, l, name), w, l, 1.0f);
        } else {
            // A shared term fixed in this window is not joined: it keeps its own value, which is
            // only checked against the other windows that also fix it.
            fixed_[role.key].push_back({int(w), l, 1.0f});
        }
    }

    void checkFixedComponents() {
        for (const JointEntry& e : layout_.entries) {
            // Only entries fixed in every member are checked, since a fitted entry takes one value
            // for all; values are compared in the entry's units, local divided by scale.
            if (e.parameter.fitted || e.members.empty()) continue;
            const JointMember& first = e.members.front();
            for (const JointMember& m : e.members)
                if (!agree(local(m.window, m.position).value / m.scale,
                           local(first.window, first.position).value / first.scale))
                    differs(e.parameter.name, first.window, first.position, m.window, m.position, false);
        }
    }

    // The value a window gives a term: the table's, in the model's units (kelvin, rad), except the shift,
    // whose table entry starts at 0 from the parameter file's shift.
    float quantity(std::size_t w, int l) const {
        // E.g. a parameter file shift of 0.3 with a table entry of 0 gives 0.3, so windows are
        // compared on the shift itself rather than on their offsets.
        if (l == windows_[w].problem.layout.instrument(Instrument::shift))
            return float(windows_[w].context->params.shift) - local(w, l).value;
        return local(w, l).value;
    }

    // Callers pass non-empty lists: every fixed_ list gets a member when it is created, and every
    // joint entry has at least one.
    void checkAgreement(const std::vector<JointMember>& members) {
        const JointMember& first = members.front();
        for (const JointMember& m : members)
            if (!agree(quantity(m.window, m.position), quantity(first.window, first.position)))
                differs(std::string(trim(local(first.window, first.position).name)), first.window,
                        first.position, m.window, m.position, false);
    }

    void checkFixedTerms() {
        for (const auto& entry : fixed_) checkAgreement(entry.second);
    }

    // A shared fitted shift starts in every window from its parameter file's shift.
    void checkSharedShift() {
        // Other fitted shared terms take the first fitted window's start, but each window's shift
        // entry is relative to its own file's shift, so one joint value means the same shift
        // everywhere only when the starting shifts agree.
        const auto found = keys_.find(instrumentName(Instrument::shift));
        if (found != keys_.end()) checkAgreement(layout_.entries[found->second].members);
    }

    void addHeldBack() {
        for (std::size_t w = 0; w < windows_.size(); ++w) {
            const ParameterLayout& c = windows_[w].problem.layout;
            const std::vector<int>& to = layout_.jointOf[w];
            const int amp = to[c.instrument(Instrument::ch1amp)];
            // Every joined channel-1 term of every window is listed as a delay marker, whatever
            // that window's delay.
            for (Instrument p : {Instrument::ch1amp, Instrument::ch1per, Instrument::ch1phas})
                if (to[c.instrument(p)] >= 0) layout_.delayMarkers.push_back(to[c.instrument(p)]);
            const int delay = windows_[w].context->params.channelDelay;
            // A group is made only when the window's channel-1 amplitude is in the joint table and
            // its channelDelay exceeds 1; it lists the joined period, phase and amplitude, in that
            // order, with the delay.
            if (amp < 0 || delay <= 1) continue;
            HeldBack group{{}, delay};
            for (Instrument p : {Instrument::ch1per, Instrument::ch1phas, Instrument::ch1amp})
                if (to[c.instrument(p)] >= 0) group.positions.push_back(to[c.instrument(p)]);
            layout_.heldBack.push_back(std::move(group));
        }
    }

    const std::vector<JointWindow>& windows_;
    Reporter& reporter_;
    // Indexed [window][position], like the windows' tables.
    std::vector<std::vector<Role>> roles_;
    std::vector<std::vector<ReportedParameter>> reported_;  // each window's starting values as reported
    JointLayout layout_;
    std::map<std::string, int> keys_;                        // shared entries by key
    std::map<std::string, std::vector<JointMember>> fixed_;  // shared terms held fixed, by key
};

// Inverse of the mfit x mfit matrix a (compact order), through Gauss-Jordan elimination.
Matrix inverse(Matrix a, Reporter& reporter) {
    // gaussj inverts a in place; the one-column right-hand side is only its required companion and
    // is discarded. With no fitted entries the empty matrix comes back as is.
    Matrix rhs(a.rows(), 1);
    if (a.rows() > 0) gaussj(a.view(), rhs.view(), reporter);
    return a;
}

Matrix product(const Matrix& a, const Matrix& b) {
    Matrix c(a.rows(), b.cols());
    for (std::size_t j = 0; j < b.cols(); ++j)
        for (std::size_t i = 0; i < a.rows(); ++i) {
            double sum = 0.0;
            // Summed in double; a.cols() must equal b.rows().
            for (std::size_t k = 0; k < a.cols(); ++k) sum += double(a(i, k)) * b(k, j);
            c(i, j) = float(sum);
        }
    return c;
}

}  // namespace

// Unjoined positions keep their starting values; joined ones are the joint value times the
// position's scale.
std::vector<float> JointLayout::local(std::size_t window, const std::vector<float>& joint) const {
    std::vector<float> values = start[window];
    for (std::size_t l = 0; l < values.size(); ++l)
        if (jointOf[window][l] >= 0) values[l] = joint[std::size_t(jointOf[window][l])] * scaleOf[window][l];
    return values;
}

std::vector<bool> JointLayout::localMask(std::size_t window, const std::vector<bool>& joint) const {
    // An empty joint mask gives an empty local mask; otherwise unjoined positions are never marked
    // fitted.
    if (joint.empty()) return {};
    std::vector<bool> mask(start[window].size(), false);
    for (std::size_t l = 0; l < mask.size(); ++l)
        if (jointOf[window][l] >= 0) mask[l] = joint[std::size_t(jointOf[window][l])];
    return mask;
}

JointLayout makeJointLayout(const std::vector<JointWindow>& windows, Reporter& reporter) {
    return LayoutBuilder(windows, reporter).build();
}

JointFitModel::JointFitModel(const std::vector<JointWindow>& windows, const JointLayout& layout)
    : layout_(layout) {
    // offsets_ holds cumulative point counts: windows of 100 and 50 points give 0, 100, 150, so
    // window w fills [offsets_[w], offsets_[w+1]) of the joint vectors. Only pointers to the
    // contexts' models are kept, so those contexts must outlive this model.
    offsets_.push_back(0);
    for (const JointWindow& w : windows) {
        models_.push_back(&w.context->model);
        offsets_.push_back(offsets_.back() + w.problem.measured.size());
        sizes_.push_back(w.problem.table.size());
    }
}

void JointFitModel::evaluate(const std::vector<float>& params, std::vector<float>& values, float* derivatives,
                             const std::vector<bool>& fittedEntries) {
    const std::size_t n = points();
    values.resize(n);
    // Columns are asked for the fitted entries; an empty mask asks for all of them.
    const std::vector<bool> fitted =
        derivatives && fittedEntries.empty() ? std::vector<bool>(params.size(), true) : fittedEntries;
    // Columns are column-major with n rows, entry j's starting at derivatives + j*n; fitted ones
    // are zeroed first because each window only adds its part.
    if (derivatives)
        for (std::size_t j = 0; j < params.size(); ++j)
            if (j < fitted.size() && fitted[j])
                std::fill(derivatives + j * n, derivatives + (j + 1) * n, 0.0f);
    for (std::size_t w = 0; w < models_.size(); ++w) {
        const std::size_t npts = points(w);
        // Without derivatives the mask may be empty, and then the local mask is too.
        const std::vector<bool> mask = layout_.localMask(w, fitted);
        // The window's model fills the values and the columns of its fitted entries.
        values_.resize(npts);
        // The window's own column-major block, position l at l*npts, sized to its full table.
        if (derivatives) columns_.resize(npts * sizes_[w]);
        models_[w]->evaluate(layout_.local(w, params), values_, derivatives ? columns_.data() : nullptr,
                             mask);
        std::copy(values_.begin(), values_.begin() + std::ptrdiff_t(npts),
                  values.begin() + std::ptrdiff_t(offset(w)));
        if (!derivatives) continue;
        for (std::size_t l = 0; l < mask.size(); ++l) {
            if (!mask[l]) continue;
            const std::size_t j = std::size_t(layout_.jointOf[w][l]);
            const float scale = layout_.scaleOf[w][l];
            float* column = derivatives + j * n + offset(w);
            const float* own = columns_.data() + l * npts;
            // Chain rule: local is joint times scale, so the joint derivative is scale times the
            // local one. For windows of 100 and 50 points, a shared pressure's column holds window
            // 1's derivatives in rows 0–99 and window 2's in rows 100–149.
            for (std::size_t i = 0; i < npts; ++i) column[i] += scale * own[i];
        }
    }
}

// Windows are taken by value because their measured spectra, weights and tables are moved into the
// results.
JointFitResult fitJoint(std::vector<JointWindow> windows, FitObserver& observer, Reporter& reporter) {
    if (windows.empty()) reporter.fail("Joint fit: no windows", code::JointFit);
    JointFitResult out;
    out.layout = makeJointLayout(windows, reporter);
    const JointLayout& layout = out.layout;
    JointFitModel model(windows, layout);
    const std::size_t ma = layout.entries.size();
    const std::size_t n = model.points();

    // Measured values and weights are concatenated in window order, matching the model's offsets.
    std::vector<float> y, sigma;
    for (const JointWindow& w : windows) {
        y.insert(y.end(), w.problem.measured.begin(), w.problem.measured.end());
        sigma.insert(sigma.end(), w.problem.sigma.begin(), w.problem.sigma.end());
        out.files.push_back(w.file);
    }

    FitStart start;
    std::vector<float> values(ma);
    for (std::size_t j = 0; j < ma; ++j) {
        start.names.push_back(layout.entries[j].parameter.name);
        start.fitted.push_back(layout.entries[j].parameter.fitted);
        values[j] = layout.entries[j].parameter.value;
    }
    start.ncomp = layout.ncomp;
    start.delayMarkers = layout.delayMarkers;
    // The convergence criterion comes from the first window's settings; the iteration limit is
    // raised to the largest any window's parameters give.
    start.convergenceCriterion = windows.front().context->settings.convergence_criterion;
    for (const JointWindow& w : windows)
        start.maxIterations = std::max(start.maxIterations, w.context->params.maxIterations);

    IterationEnd end =
        iterateFit(start, std::move(values), layout.heldBack, y, sigma, model, observer, reporter);
    const std::vector<float>& a = end.solution;
    const std::vector<bool>& mask = end.mask;

    // The final evaluation: every window's fitted spectrum and derivative columns.
    std::vector<float> fitted(n);
    Matrix d(n, ma);
    // The final evaluation fills d with the fitted columns at the solution; with no entries no
    // derivatives are asked for.
    model.evaluate(a, fitted, ma > 0 ? d.column(0) : nullptr, mask);

    // The windows' results without errors: spectra, residual levels.
    double sum = 0.0;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        JointWindow& jw = windows[w];
        FitResult r;
        r.layout = jw.problem.layout;
        r.iterations = end.iterations;
        r.specmax = jw.problem.specmax;
        r.acquired = jw.problem.acquired;
        r.window.first = jw.context->grid.windowFirst();
        r.window.spacing = jw.context->grid.lowSpacing;
        r.window.measured = std::move(jw.problem.measured);
        r.window.sigma = std::move(jw.problem.sigma);
        r.window.fitted.assign(fitted.begin() + std::ptrdiff_t(model.offset(w)),
                               fitted.begin() + std::ptrdiff_t(model.offset(w) + model.points(w)));
        completeWindow(r);
        double chisq = 0.0;
        // A window's chi-square is the sum of (residual/sigma)^2 over its points, using the
        // residual completeWindow filled.
        for (std::size_t i = 0; i < r.window.size(); ++i) {
            const double q = double(r.window.residual[i]) / r.window.sigma[i];
            chisq += q * q;
            // sum gathers squared residuals over all windows for the joint rms.
            sum += double(r.window.residual[i]) * r.window.residual[i];
        }
        r.chisq = float(chisq);
        out.windows.push_back(std::move(r));
    }

    // The covariance: A and sum_w rms_w^2 A_w over the fitted entries, in compact order.
    std::vector<int> imask;
    // Only fitted entries take part, in compact order: imask lists their joint indices, so mfit
    // may be smaller than ma.
    for (std::size_t j = 0; j < ma; ++j)
        if (mask[j]) imask.push_back(int(j));
    const std::size_t mfit = imask.size();
    Matrix curvature(mfit, mfit), spread(mfit, mfit);
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const float rms = out.windows[w].rms;
        // Each window's part is scaled by its mean squared residual; a window fitted exactly uses
        // 1, so its part counts by the weights alone instead of vanishing.
        const double level = rms > 0.0f ? double(rms) * rms : 1.0;  // a zero residual: the weights alone
        const std::vector<float>& s = out.windows[w].window.sigma;
        std::vector<double> variance(model.points(w));
        for (std::size_t i = 0; i < variance.size(); ++i) variance[i] = double(s[i]) * s[i];
        for (std::size_t p = 0; p < mfit; ++p)
            for (std::size_t q = 0; q <= p; ++q) {
                const float* dp = d.column(std::size_t(imask[p])) + model.offset(w);
                const float* dq = d.column(std::size_t(imask[q])) + model.offset(w);
                double part = 0.0;
                for (std::size_t i = 0; i < variance.size(); ++i) part += double(dp[i]) * dq[i] / variance[i];
                curvature(p, q) += float(part);
                spread(p, q) += float(part * level);
                if (q != p) {
                    curvature(q, p) = curvature(p, q);
                    spread(q, p) = spread(p, q);
                }
            }
    }
    const Matrix inv = inverse(curvature, reporter);
    // Sandwich form inv(A)·S·inv(A): with one window S is rms²·A, giving rms²·inv(A), the usual
    // residual-scaled covariance; with several, each window weighs in with its own rms.
    const Matrix compact = product(product(inv, spread), inv);
    FitResult& jr = out.joint;
    // The compact block goes top-left of an ma×ma matrix, and covsrt, given the mask, spreads it
    // to the entries' positions with zero rows and columns for fixed entries.
    jr.covariance = Matrix(ma, ma);
    for (std::size_t p = 0; p < mfit; ++p)
        for (std::size_t q = 0; q < mfit; ++q) jr.covariance(p, q) = compact(p, q);
    covsrt(jr.covariance, mask, reporter);

    // Each window's table from the joint covariance.
    for (std::size_t w = 0; w < windows.size(); ++w) {
        FitResult& r = out.windows[w];
        const std::vector<int>& to = layout.jointOf[w];
        const std::vector<float>& scale = layout.scaleOf[w];
        const std::size_t local = to.size();
        r.covariance = Matrix(local, local);
        // From local = joint × scale, a window's covariance is scale_p·scale_q times the joint
        // one; positions outside the joint table stay zero, so they show no error.
        for (std::size_t p = 0; p < local; ++p)
            for (std::size_t q = 0; q < local; ++q)
                if (to[p] >= 0 && to[q] >= 0)
                    r.covariance(p, q) =
                        scale[p] * scale[q] * jr.covariance(std::size_t(to[p]), std::size_t(to[q]));
        // The window's values at the solution, unjoined positions at their starting values, feed
        // its table and its component spectra.
        const std::vector<float> solution = layout.local(w, a);
        completeTable(r, std::move(windows[w].problem.table), solution, layout.localMask(w, mask),
                      windows[w].context->params);
        r.components = componentSpectra(windows[w].context->model, solution, r.layout, r.window.size());
    }

    // The joint table, each entry reported as its first window reports it.
    jr.layout.ncomp = layout.ncomp;
    jr.layout.ma = int(ma);
    jr.iterations = end.iterations;
    // The chi-square is the solver's, over the concatenated weighted data.
    jr.chisq = end.solver.chisq;
    // The rms runs over all points of all windows: 150 points whose squared residuals sum to 1.5
    // give sqrt(0.01) = 0.1; no points give 0.
    jr.rms = n > 0 ? float(std::sqrt(sum / double(n))) : 0.0f;
    jr.acquired = out.windows.front().acquired;  // the first window's
    for (std::size_t j = 0; j < ma; ++j) {
        const JointEntry& e = layout.entries[j];
        FitParameter p = e.parameter;
        p.value = a[j];
        p.fitted = mask[j];
        const float var = jr.covariance(j, j);
        // The error is the square root of the diagonal, zero where the covariance leaves it zero.
        p.error = var == 0.0f ? 0.0f : std::sqrt(var);
        jr.parameters.push_back(p);
        // Every entry has at least one member; its reported form, apart from name and fitted flag,
        // comes from the first window that joined it, in that window's units.
        const JointMember& first = e.members.front();
        ReportedParameter shownAs =
            out.windows[std::size_t(first.window)].reported[std::size_t(first.position)];
        shownAs.name = p.name;
        shownAs.fitted = p.fitted;
        jr.reported.push_back(shownAs);
    }
    // imask keeps the compact order the correlation is computed over.
    jr.imask = imask;
    completeCorrelation(jr);
    return out;
}

}  // namespace kesh
