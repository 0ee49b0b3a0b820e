// Optical depths shared by the runs of a parallel batch: computed once however many threads ask at once, a
// failed computation leaves the depth to the next one that asks, the depths kept stay within their budget,
// and a run's source takes from the shared depths only what lies at its starting conditions.
#include "model/shared_cross_sections.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kesh {
namespace {

ComponentConditions conditions(int index, float temperature = 296.0f) {
    ComponentConditions c;
    c.parameterFile = "/work/run.prm";
    c.gridStart = 2100.0;
    c.spacing = 0.01;
    c.points = 1024;
    c.layer = 0;
    c.index = index;
    c.pressure = 1.0f;
    c.temperature = temperature;
    c.path = 10.0f;
    return c;
}

SharedCrossSections::Depth depthOf(float value, std::size_t points = 1024) {
    SharedCrossSections::Depth d;
    d.tau.assign(points, value);
    d.info.name = "CO";
    d.info.usedLines = int(value);
    return d;
}

// Eight threads ask for the same depth at once while it is slow to compute: it is computed once and every
// thread gets it; a depth at other conditions is computed on its own.
TEST(SharedCrossSections, ComputedOnceWhileOthersWait) {
    SharedCrossSections shared;
    std::atomic<int> computations{0};
    std::vector<float> firstValues(8, 0.0f);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const auto d = shared.obtain(conditions(0), [&] {
                ++computations;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return depthOf(3.0f);
            });
            firstValues[t] = d->tau.front();
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(computations.load(), 1);
    EXPECT_EQ(firstValues, std::vector<float>(8, 3.0f));
    EXPECT_EQ(shared.computed(), 1);
    EXPECT_EQ(shared.shared(), 7);

    shared.obtain(conditions(0, 300.0f), [&] { return ++computations, depthOf(4.0f); });
    EXPECT_EQ(computations.load(), 2);
}

// The computation that fails hands its failure on to its own caller; a thread that waited for it then
// computes the depth itself.
TEST(SharedCrossSections, AFailedComputationLeavesTheDepthToTheNext) {
    SharedCrossSections shared;
    std::atomic<bool> started{false};
    std::thread failing([&] {
        EXPECT_THROW(shared.obtain(conditions(1),
                                   [&]() -> SharedCrossSections::Depth {
                                       started = true;
                                       std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                       throw std::runtime_error("line file unreadable");
                                   }),
                     std::runtime_error);
    });
    while (!started) std::this_thread::yield();
    const auto d = shared.obtain(conditions(1), [] { return depthOf(5.0f); });
    failing.join();
    EXPECT_EQ(d->tau.front(), 5.0f);
    EXPECT_EQ(shared.computed(), 1);
}

// Beyond the budget the depths used longest ago are let go; those still held by a run stay valid for it.
TEST(SharedCrossSections, KeepsWithinItsBudget) {
    SharedCrossSections shared(3 * 1024 * sizeof(float));
    int computations = 0;
    const auto compute = [&](float v) { return [&, v] { return ++computations, depthOf(v); }; };
    const auto held = shared.obtain(conditions(0), compute(1.0f));
    shared.obtain(conditions(1), compute(2.0f));
    shared.obtain(conditions(2), compute(3.0f));
    shared.obtain(conditions(0), compute(9.0f));  // used again: now the newest
    shared.obtain(conditions(3), compute(4.0f));  // lets conditions(1) go
    EXPECT_EQ(computations, 4);
    shared.obtain(conditions(0), compute(9.0f));
    shared.obtain(conditions(2), compute(9.0f));
    EXPECT_EQ(computations, 4);
    shared.obtain(conditions(1), compute(2.0f));
    EXPECT_EQ(computations, 5);
    EXPECT_EQ(held->tau.front(), 1.0f);
}

// A source that counts what it computes.
class CountingSource : public CrossSectionSource {
  public:
    GasDepthInfo gasOpticalDepth(std::vector<float>& tau, const GasRequest& r) override {
        ++gases;
        for (float& t : tau) t = r.temperature / 100.0f + float(r.gasIndex);
        GasDepthInfo info;
        info.name = "G" + std::to_string(r.gasIndex);
        info.usedLines = 10 + r.gasIndex;
        return info;
    }
    void libraryOpticalDepth(std::vector<float>& tau, const LibraryRequest& r) override {
        ++libraries;
        for (float& t : tau) t = r.pressure;
    }
    int gases = 0;
    int libraries = 0;
};

TEST(SharedCrossSectionSource, SharesOnlyTheStartingConditions) {
    ParameterSet params;
    params.layers.resize(1);
    GasLayer& layer = params.layers[0];
    layer.pressure = 1.0f;
    layer.temperature = 296.0f;
    layer.pathLength = 10.0f;
    layer.gases.resize(2);
    layer.librarySpectra.resize(1);
    GridState grid;
    grid.gridStart = 2100.0;
    grid.highSpacing = 0.01;
    grid.highPoints = 64;

    SharedCrossSections shared;
    CountingSource first, second;
    SharedCrossSectionSource a(shared, first, "/work/run.prm", params, grid);
    SharedCrossSectionSource b(shared, second, "/work/run.prm", params, grid);
    const auto gas = [&](CrossSectionSource& source, int index, float temperature) {
        GasRequest r;
        r.layer = &layer;
        r.gas = &layer.gases[index];
        r.gasIndex = index;
        r.pressure = 1.0f;
        r.temperature = temperature;
        std::vector<float> tau(64, 0.0f);
        const GasDepthInfo info = source.gasOpticalDepth(tau, r);
        return std::make_pair(tau, info);
    };
    const auto [tauA, infoA] = gas(a, 1, 296.0f);
    const auto [tauB, infoB] = gas(b, 1, 296.0f);
    EXPECT_EQ(tauA, tauB);
    EXPECT_EQ(infoB.name, "G1");
    EXPECT_EQ(infoB.usedLines, 11);
    EXPECT_EQ(first.gases + second.gases, 1);

    // A fit's other temperature, and a derivative step, are each run's own.
    gas(a, 1, 300.0f);
    gas(b, 1, 300.0f);
    EXPECT_EQ(first.gases + second.gases, 3);

    // Another parameter file shares nothing with this one.
    CountingSource third;
    SharedCrossSectionSource c(shared, third, "/work/other.prm", params, grid);
    gas(c, 1, 296.0f);
    EXPECT_EQ(third.gases, 1);

    LibraryRequest lib;
    lib.layer = &layer;
    lib.library = &layer.librarySpectra[0];
    lib.pressure = 1.0f;
    lib.temperature = 296.0f;
    std::vector<float> tau(64, 0.0f);
    a.libraryOpticalDepth(tau, lib);
    b.libraryOpticalDepth(tau, lib);
    EXPECT_EQ(first.libraries + second.libraries, 1);
}

}  // namespace
}  // namespace kesh
