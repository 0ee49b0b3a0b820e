#pragma once
// The optical depths of a run: gases line by line (mol_xs) and library spectra resampled from their files
// (library_xs), behind the CrossSectionSource of the layer model.
#include "model/layer_model.h"

namespace kesh {

class LineByLineSource : public CrossSectionSource {
  public:
    LineByLineSource(const RunSettings& settings, const ParameterSet& params, const GridState& grid,
                     Housekeeping& housekeeping, Reporter& reporter)
        : settings_(settings),
          params_(params),
          grid_(grid),
          housekeeping_(housekeeping),
          reporter_(reporter) {}

    void gasOpticalDepth(std::vector<float>& tau, const GasRequest& request, std::string& gasName) override;
    void libraryOpticalDepth(std::vector<float>& tau, const LibraryRequest& request) override;

  private:
    const RunSettings& settings_;
    const ParameterSet& params_;
    GridState grid_;
    Housekeeping& housekeeping_;
    Reporter& reporter_;
};

}  // namespace kesh
