#pragma once
// The optical depths of a run: gases line by line (mol_xs) and library spectra resampled (library_xs), both
// from the run's catalogue, behind the CrossSectionSource of the layer model. Reads no file.
#include "model/catalogue.h"
#include "model/layer_model.h"

namespace kesh {

class LineByLineSource : public CrossSectionSource {
  public:
    LineByLineSource(const RunSettings& settings, const ParameterSet& params, const GridState& grid,
                     const GasCatalogue& catalogue, Reporter& reporter)
        : settings_(settings), params_(params), grid_(grid), catalogue_(catalogue), reporter_(reporter) {}

    GasDepthInfo gasOpticalDepth(std::vector<float>& tau, const GasRequest& request) override;
    void libraryOpticalDepth(std::vector<float>& tau, const LibraryRequest& request) override;

  private:
    [[noreturn]] void notInCatalogue(const std::string& what, int layer);

    const RunSettings& settings_;
    const ParameterSet& params_;
    GridState grid_;
    const GasCatalogue& catalogue_;
    Reporter& reporter_;
    LineSumWork work_;
};

}  // namespace kesh
