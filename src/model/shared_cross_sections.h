#pragma once
// Optical depths shared by the runs of a parallel batch (run/batch.h). Each component's optical depth at a
// run's starting conditions is computed once, by the first run that asks for it, and handed to every run
// that asks for the same; a run that asks while another one computes it waits for that one. Runs of one
// parameter file at equal conditions compute equal optical depths (CrossSectionKey, model/layer_model.h),
// so sharing changes no run's result, only the time it takes. The depths are kept read-only; a run copies
// what it is handed into its own store.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/layer_model.h"

namespace kesh {

// What one component's optical depth depends on that may differ between the runs of a batch: the parameter
// file (a joint fit's windows have one each), the fine grid, the wavenumber shift, the component (layer, gas
// or library spectrum, its place there) and its layer's pressure, temperature and path.
struct ComponentConditions {
    std::string parameterFile;
    double gridStart = 0.0;
    double spacing = 0.0;
    int points = 0;
    double shift = 0.0;
    int layer = 0;
    bool library = false;
    int index = 0;
    float pressure = 0.0f;
    float temperature = 0.0f;
    float path = 0.0f;
    bool operator<(const ComponentConditions& o) const;
};

class SharedCrossSections {
  public:
    struct Depth {
        std::vector<float> tau;
        GasDepthInfo info;  // gases only
    };
    // The depths kept at most (bytes of optical depth, 256 MiB by default); beyond it the depths used
    // longest ago are let go (a run that asks for one again computes it again).
    static constexpr std::size_t kDefaultBudget = std::size_t(256) << 20;
    explicit SharedCrossSections(std::size_t budget = kDefaultBudget) : budget_(budget) {}
    SharedCrossSections(const SharedCrossSections&) = delete;
    SharedCrossSections& operator=(const SharedCrossSections&) = delete;

    // The depth at these conditions: one computed before, or being computed (once it is done), or else
    // compute()'s, which is kept for the runs after. A compute() that throws leaves nothing behind (a run
    // that waited for it computes the depth itself) and its exception goes on.
    std::shared_ptr<const Depth> obtain(const ComponentConditions& conditions,
                                        const std::function<Depth()>& compute);

    // How many depths were computed, and how many requests were answered with one computed for another.
    int computed() const;
    int shared() const;

  private:
    struct Entry {
        std::shared_ptr<const Depth> depth;  // null while it is computed
        std::uint64_t lastUse = 0;
    };
    void letGoBeyondBudget(const ComponentConditions& keep);

    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::map<ComponentConditions, Entry> entries_;
    std::size_t bytes_ = 0;
    std::uint64_t uses_ = 0;
    int computed_ = 0;
    int shared_ = 0;
};

// A run's cross-section source in a parallel batch: every component at the run's starting conditions (the
// parameter file's pressures and temperatures, after the row's overrides) from the batch's
// SharedCrossSections, computed by the run's own source when nobody has; anything else (a fit's other
// pressures and temperatures, derivative steps) from the run's own source alone.
class SharedCrossSectionSource : public CrossSectionSource {
  public:
    // parameterFile: the run's parameter file as a path; params and grid: the run's, as they are when the
    // run's cross sections are first computed.
    SharedCrossSectionSource(SharedCrossSections& shared, CrossSectionSource& own, std::string parameterFile,
                             const ParameterSet& params, const GridState& grid);

    GasDepthInfo gasOpticalDepth(std::vector<float>& tau, const GasRequest& request) override;
    void libraryOpticalDepth(std::vector<float>& tau, const LibraryRequest& request) override;

  private:
    // The conditions of a component when they are the run's starting ones; nothing otherwise.
    bool startingConditions(int layer, bool library, int index, float pressure, float temperature,
                            const GasLayer& layerData, double shift, ComponentConditions& out) const;

    SharedCrossSections& shared_;
    CrossSectionSource& own_;
    std::string parameterFile_;
    GridState grid_;
    std::vector<float> startPressure_, startTemperature_;
};

}  // namespace kesh
