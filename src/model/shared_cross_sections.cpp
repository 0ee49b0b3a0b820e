/*
 * Shares each component's optical depth across a batch's runs. The first caller for a set of
 * conditions computes it, and later callers reuse it or wait for it. obtain() first claims a map
 * entry under the lock with a null depth, then runs compute() without the lock. It then fills the
 * entry, or erases it if compute() throws, and wakes every waiter through one condition variable.
 * A global use counter orders entries for eviction once the bytes of tau pass the budget.
 * SharedCrossSectionSource sends only requests at a layer's starting pressure and temperature
 * through this cache; all others go straight to the run's own source.
 */
#include "model/shared_cross_sections.h"

#include <tuple>
#include <utility>

namespace kesh {

// Lexicographic order over every field, so two conditions name one entry only when all eleven
// fields compare equal.
bool ComponentConditions::operator<(const ComponentConditions& o) const {
    return std::tie(parameterFile, gridStart, spacing, points, shift, layer, library, index, pressure,
                    temperature, path) < std::tie(o.parameterFile, o.gridStart, o.spacing, o.points, o.shift,
                                                  o.layer, o.library, o.index, o.pressure, o.temperature,
                                                  o.path);
}

std::shared_ptr<const SharedCrossSections::Depth> SharedCrossSections::obtain(
    const ComponentConditions& conditions, const std::function<Depth()>& compute) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Loops because a waiter may wake to find the entry filled, or erased by a failed
        // compute(); in the second case it claims the entry and computes itself.
        for (;;) {
            auto it = entries_.find(conditions);
            if (it == entries_.end()) {
                // A null depth marks the entry as claimed. break leaves the locked block, so
                // compute() runs unlocked.
                entries_.emplace(conditions, Entry{});  // being computed, by this caller
                break;
            }
            if (it->second.depth) {
                // Each use takes the next counter value; letGoBeyondBudget evicts the smallest.
                it->second.lastUse = ++uses_;
                ++shared_;
                return it->second.depth;
            }
            // Releases the mutex while waiting. Both the success path and the failure path call
            // notify_all.
            done_.wait(lock);
        }
    }
    std::shared_ptr<const Depth> depth;
    try {
        depth = std::make_shared<const Depth>(compute());
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Drops the claim so waiters do not sleep forever on a null depth.
            entries_.erase(conditions);
        }
        done_.notify_all();
        throw;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The claim is still present: letGoBeyondBudget never erases entries with a null depth.
        Entry& entry = entries_[conditions];
        entry.depth = depth;
        entry.lastUse = ++uses_;
        // Only tau's floats are counted; for example, 1,000,000 points add 4,000,000 bytes.
        bytes_ += depth->tau.size() * sizeof(float);
        ++computed_;
        // The fresh entry is spared. If it alone exceeds the budget, bytes_ stays above it and the
        // loop ends without erasing it.
        letGoBeyondBudget(conditions);
    }
    done_.notify_all();
    // The shared_ptr keeps the depth alive for this caller even if it is evicted later.
    return depth;
}

void SharedCrossSections::letGoBeyondBudget(const ComponentConditions& keep) {
    while (bytes_ > budget_) {
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            // Skips entries still being computed, and the kept key, which is neither less nor
            // greater than keep.
            if (!it->second.depth || !(it->first < keep || keep < it->first)) continue;
            if (oldest == entries_.end() || it->second.lastUse < oldest->second.lastUse) oldest = it;
        }
        // Nothing left to evict: returns even though bytes_ may still exceed budget_.
        if (oldest == entries_.end()) return;
        bytes_ -= oldest->second.depth->tau.size() * sizeof(float);
        entries_.erase(oldest);
    }
}

int SharedCrossSections::computed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return computed_;
}

int SharedCrossSections::shared() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shared_;
}

// Starting pressures and temperatures are taken from params once, per layer index. Later changes
// to params are not seen.
SharedCrossSectionSource::SharedCrossSectionSource(SharedCrossSections& shared, CrossSectionSource& own,
                                                   std::string parameterFile, const ParameterSet& params,
                                                   const GridState& grid)
    : shared_(shared), own_(own), parameterFile_(std::move(parameterFile)), grid_(grid) {
    for (const GasLayer& layer : params.layers) {
        startPressure_.push_back(layer.pressure);
        startTemperature_.push_back(layer.temperature);
    }
}

bool SharedCrossSectionSource::startingConditions(int layer, bool library, int index, float pressure,
                                                  float temperature, const GasLayer& layerData, double shift,
                                                  ComponentConditions& out) const {
    if (layer < 0 || layer >= static_cast<int>(startPressure_.size())) return false;
    // Exact float equality: any pressure or temperature a fit step moves, however slightly,
    // bypasses the cache.
    if (pressure != startPressure_[layer] || temperature != startTemperature_[layer]) return false;
    out.parameterFile = parameterFile_;
    out.gridStart = grid_.gridStart;
    out.spacing = grid_.highSpacing;
    out.points = grid_.highPoints;
    out.shift = shift;
    out.layer = layer;
    out.library = library;
    out.index = index;
    out.pressure = pressure;
    out.temperature = temperature;
    out.path = layerData.pathLength;
    return true;
}

GasDepthInfo SharedCrossSectionSource::gasOpticalDepth(std::vector<float>& tau, const GasRequest& request) {
    ComponentConditions conditions;
    if (!request.layer || !startingConditions(request.layerIndex, false, request.gasIndex, request.pressure,
                                              request.temperature, *request.layer, request.shift, conditions))
        return own_.gasOpticalDepth(tau, request);
    // The compute lambda writes into a zeroed vector of tau's size, not into tau, so every caller
    // receives the same values.
    const auto depth = shared_.obtain(conditions, [&] {
        SharedCrossSections::Depth d;
        d.tau.assign(tau.size(), 0.0f);
        d.info = own_.gasOpticalDepth(d.tau, request);
        return d;
    });
    // Copies the read-only shared depth into the caller's own vector.
    tau = depth->tau;
    return depth->info;
}

void SharedCrossSectionSource::libraryOpticalDepth(std::vector<float>& tau, const LibraryRequest& request) {
    ComponentConditions conditions;
    if (!request.layer ||
        !startingConditions(request.layerIndex, true, request.libraryIndex, request.pressure,
                            request.temperature, *request.layer, request.shift, conditions)) {
        own_.libraryOpticalDepth(tau, request);
        return;
    }
    const auto depth = shared_.obtain(conditions, [&] {
        SharedCrossSections::Depth d;
        d.tau.assign(tau.size(), 0.0f);
        own_.libraryOpticalDepth(d.tau, request);
        return d;
    });
    tau = depth->tau;
}

}  // namespace kesh
