#pragma once
// The run's cross-section output: the observer of the layer model's run passes. For each pass it writes the
// cross-section SPC file (the parameter set's simulationFile, title "Cross sections", resolution
// "infinite", one sub-spectrum of N fine points per component) and, per layer, the housekeeping summary:
// the layer's type, conditions and column heads, one line per gas, the library spectra with their amounts
// and a blank line. The file is assembled in memory and replaces the old one when the pass ends, so a run
// that stops half way through a pass leaves the last whole file.
#include <string>
#include <string_view>
#include <vector>

#include "model/layer_model.h"
#include "spectra/spc_file.h"

namespace kesh {

class Reporter;
struct RunSettings;

// The housekeeping summary line of one gas: name (6), isotope (I3), mixing ratio (ES10.2), lines used
// (I10), Lorentz width of the last line and Doppler width (F10.6 each), two blanks, the trimmed line file
// name blank-padded to 34 characters, and the seconds since program start (F6.2).
std::string gasSummaryLine(const GasDepthInfo& info, int isotope, float mixingRatio,
                           std::string_view lineFile, double elapsedSeconds);

// The four lines that open a layer's summary.
std::vector<std::string> layerSummaryHead(int layerIndex, const GasLayer& layer, float pressure,
                                          float temperature);

class CrossSectionReport : public CrossSectionObserver {
  public:
    CrossSectionReport(const RunSettings& settings, const ParameterSet& params, const GridState& grid,
                       Housekeeping& housekeeping, Reporter& reporter);

    void passBegins() override;
    void layerBegins(int layerIndex, const GasLayer& layer, float pressure, float temperature) override;
    void gasComputed(int layerIndex, const Gas& gas, float mixingRatio, const GasDepthInfo& info) override;
    void librariesBegin(int layerIndex) override;
    void libraryComputed(int layerIndex, const LibrarySpectrum& library) override;
    void layerEnds(int layerIndex) override;
    void componentComputed(int component, const std::vector<float>& tau) override;
    void passEnds() override;

  private:
    const RunSettings& settings_;
    const ParameterSet& params_;
    Housekeeping& housekeeping_;
    Reporter& reporter_;
    SpcHeader header_;
    std::string file_;  // the cross-section file's image so far in this pass
    bool started_ = false;
};

}  // namespace kesh
