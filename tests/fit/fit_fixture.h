#pragma once
// A small synthetic fit problem for the driver and writer tests: two Gaussian absorption lines with
// amounts, a linear baseline, a wavenumber shift and a channel spectrum, on a 256-point coarse grid.
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "fit/fit_driver.h"
#include "input/parameter_set.h"
#include "spectra/spc_file.h"
#include "support/report.h"
#include "support/run_settings.h"

namespace kesh::test {

// Transmission (poly1 + poly2 x) exp(-(a1 g1 + a2 g2)) (1 + 0.5 amp cos(2 pi (nu - phas) / per)),
// g_k a Gaussian line at c_k + shift, its width growing with the square root of the layer temperature
// (and for the first line with the field of view). Derivatives by central differences in double precision.
class SyntheticModel : public FitModel {
  public:
    SyntheticModel(const FitGrid& grid, const ParameterLayout& counts) : grid_(grid), c_(counts) {}

    void evaluate(const std::vector<float>& p, std::vector<float>& values, float* d,
                  const std::vector<bool>& fitted) override {
        ++calls;
        const std::size_t n = values.size();
        std::vector<double> q(p.begin(), p.end());
        for (std::size_t i = 0; i < n; ++i) values[i] = float(value(q, i));
        if (!d) return;
        for (std::size_t l = 0; l < p.size(); ++l) {
            float* col = d + l * n;
            for (std::size_t i = 0; i < n; ++i) col[i] = 0.0f;
            if (l < fitted.size() && !fitted[l]) continue;
            const double h = std::max(1e-4, std::fabs(q[l]) * 1e-4);
            std::vector<double> up = q, down = q;
            up[l] += h;
            down[l] -= h;
            for (std::size_t i = 0; i < n; ++i) col[i] = float((value(up, i) - value(down, i)) / (2 * h));
        }
    }

    int calls = 0;

  private:
    double value(const std::vector<double>& p, std::size_t i) const {
        const double nu = grid_.windowFirst() + double(i) * grid_.lowSpacing;
        const double x = (nu - grid_.windowFirst()) / (grid_.windowLast() - grid_.windowFirst());
        const double shift = p[c_.instrument(Instrument::shift)];
        const double centres[2] = {2108.0, 2112.5};
        double tau = 0.0;
        for (int k = 0; k < c_.ncomp && k < 2; ++k) {
            const double width = 0.6 * std::sqrt(p[c_.temperature(0)] / 296.0) *
                                 (k == 0 ? 1.0 + 100.0 * p[c_.instrument(Instrument::fov)] : 1.0);
            const double u = (nu - centres[k] - shift) / width;
            tau += p[k] * 0.01 * std::exp(-u * u);
        }
        double base = 1.0;
        if (c_.npoly >= 1) base = p[c_.ncomp] + (c_.npoly >= 2 ? p[c_.ncomp + 1] * x : 0.0);
        const double per = p[c_.instrument(Instrument::ch1per)];
        const double amp = p[c_.instrument(Instrument::ch1amp)];
        const double phas = p[c_.instrument(Instrument::ch1phas)];
        double channel = 1.0;
        if (per > 0 && amp > 0) channel = 1.0 + 0.5 * amp * std::cos(2 * M_PI * (nu - phas) / per);
        return base * std::exp(-tau) * channel;
    }
    FitGrid grid_;
    ParameterLayout c_;
};

inline FitGrid syntheticGrid() {
    FitGrid g;
    g.gridStart = 2100.0;
    g.lowSpacing = 0.1;
    g.lowPoints = 256;
    g.gridSpan = 25.6;
    g.firstOutputIndex = 41;
    g.lastOutputIndex = 200;  // 2104.0 .. 2119.9
    return g;
}

// One layer with the gases CO and N2O (amounts in ppm), a two-term baseline and a channel spectrum.
inline ParameterSet syntheticParameters() {
    ParameterSet p;
    p.title = "synthetic";
    p.measuredSpectrumName = "meas.spc";
    p.maxIterations = 20;
    p.layerCount = 1;
    GasLayer layer;
    layer.pressure = 1.0f;
    layer.pressureUnit = "atm";
    layer.temperature = 296.0f;
    layer.temperatureUnit = "k";
    layer.pathLength = 1000.0f;
    layer.pathUnit = "cm";
    layer.broad = 1.0f;
    layer.isoscale = 0;
    for (int k = 0; k < 2; ++k) {
        Gas g;
        g.gasCode = k == 0 ? 5 : 4;
        g.amount = k == 0 ? 40.0f : 20.0f;
        g.amountUnit = "ppm";
        g.fitAmount = true;
        g.summaryFlag = k == 0;
        layer.gases.push_back(g);
    }
    layer.gasCount = 2;
    p.layers.push_back(layer);
    p.baselineCount = 2;
    p.baselineCoefficients = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    p.resoln = 0.2;
    p.apodisation = 1;
    p.ch1per = 3.0f;
    p.ch1phas = 0.0f;
    p.ch1amp = 0.0f;
    return p;
}

inline std::vector<std::string> syntheticNames() { return {"CO", "N2O"}; }

// A reporter on string streams with a fixed clock, its files in dir.
struct ReporterHarness {
    explicit ReporterHarness(const TempDir& dir, int level = 3) : reporter(console, input) {
        reporter.setTracerLevel(level);
        reporter.setClock([] { return LocalTime{2026, 12, 13, 1, 2, 3, 0}; });
        reporter.setStatusFile(dir.file("KeshReturnStatus.txt"));
        reporter.openLogs(dir.file("KeshQuillfernLog.txt"), dir.file("tracerLog.txt"));
    }
    std::ostringstream console;
    std::istringstream input;
    Reporter reporter;
};

// Writes a single-spectrum SPC file.
inline void writeSpectrum(const std::string& name, double first, double spacing, const std::vector<float>& v,
                          Reporter& reporter, int ytype = 128) {
    SpcHeader h;
    initSpcHeader(h);
    h.fnpts = int(v.size());
    h.ffirst = first;
    h.flast = first + spacing * double(v.size() - 1);
    h.fxtype = 1;
    h.fytype = std::uint8_t(ytype);
    writeSpcFile(name, h, v, "", reporter);
}

}  // namespace kesh::test
