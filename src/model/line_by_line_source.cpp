#include "model/line_by_line_source.h"

#include "model/library.h"
#include "model/mol_xs.h"
#include "support/run_settings.h"

namespace kesh {

void LineByLineSource::gasOpticalDepth(std::vector<float>& tau, const GasRequest& r, std::string& gasName) {
    // The run's request for this gas, with the conditions of this pass (fitted pressure and temperature).
    MolXsRequest q = molXsRequest(params_, grid_, *r.layer, *r.gas, settings_,
                                  r.crossSectionFile ? *r.crossSectionFile : std::string());
    q.setup.pressure = r.pressure;
    q.setup.temperature = r.temperature;
    q.setup.column = r.columnAmount;
    q.setup.mixingRatio = r.mixingRatio;
    q.setup.shift = r.shift;
    tau.resize(grid_.highPoints);
    const MolXsResult result = mol_xs(tau.data(), q, reporter_);
    if (!result.summaryLine.empty()) housekeeping_.line(result.summaryLine);
    gasName = result.gasName;
}

void LineByLineSource::libraryOpticalDepth(std::vector<float>& tau, const LibraryRequest& r) {
    const LibrarySpectrum& lib = *r.library;
    const LibraryGrid grid{grid_.highPoints, grid_.gridStart, grid_.gridSpan};
    library_xs(tau, lib.libraryFile, lib.referencePath, lib.referencePressure, lib.referenceTemperature,
               r.pressure, r.temperature, r.layer->pathLength, lib.libraryUnit, lib.libraryFlag3, grid,
               static_cast<float>(r.shift), reporter_, settings_.workingDirectory);
}

}  // namespace kesh
