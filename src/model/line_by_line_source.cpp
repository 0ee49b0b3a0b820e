#include "model/line_by_line_source.h"

#include "support/report.h"
#include "support/run_settings.h"
#include "support/text.h"

namespace kesh {

void LineByLineSource::notInCatalogue(const std::string& what, int layer) {
    // The run loads its catalogue whenever a pass can follow (crossSectionsNeeded); reaching this is a
    // fault of the program, reported rather than read past.
    reporter_.fail("No line data loaded for " + what + " of layer " + std::to_string(layer + 1),
                   code::Internal);
}

GasDepthInfo LineByLineSource::gasOpticalDepth(std::vector<float>& tau, const GasRequest& r) {
    const GasLines* gas = catalogue_.gas(r.layerIndex, r.gasIndex);
    if (!gas) notInCatalogue("gas " + std::to_string(r.gas->gasCode), r.layerIndex);
    // The run's set-up for this gas, with the conditions of this pass (fitted pressure and temperature).
    LineSumSetup setup = lineSumSetup(params_, grid_, *r.layer, *r.gas, settings_);
    setup.pressure = r.pressure;
    setup.temperature = r.temperature;
    setup.column = r.columnAmount;
    setup.mixingRatio = r.mixingRatio;
    setup.shift = r.shift;
    tau.resize(grid_.highPoints);
    const LineSumResult sums = mol_xs(tau.data(), *gas, setup, work_);
    return {gas->name, sums.usedLines, sums.lastLorentzWidth, sums.dopplerWidth};
}

void LineByLineSource::libraryOpticalDepth(std::vector<float>& tau, const LibraryRequest& r) {
    const LibrarySpectrum& lib = *r.library;
    const LibraryRecord* record = catalogue_.library(r.layerIndex, r.libraryIndex);
    if (!record) notInCatalogue("library spectrum " + std::string(trimRight(lib.libraryFile)), r.layerIndex);
    library_xs(tau, *record, lib.referencePath, lib.referencePressure, lib.referenceTemperature, r.pressure,
               r.temperature, r.layer->pathLength, lib.libraryUnit, lib.libraryFlag3, libraryGrid(grid_),
               static_cast<float>(r.shift), reporter_);
}

}  // namespace kesh
