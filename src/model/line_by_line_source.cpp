#include "model/line_by_line_source.h"

#include "model/library.h"
#include "model/mol_xs.h"
#include "support/run_settings.h"

namespace kesh {

void LineByLineSource::gasOpticalDepth(std::vector<float>& tau, const GasRequest& r, std::string& gasName) {
    MolXsRequest q;
    LineSumSetup& s = q.setup;
    s.points = grid_.highPoints;
    s.start = grid_.gridStart;
    s.spacing = grid_.highSpacing;
    s.referenceWavenumber = grid_.referenceWavenumber;
    s.regionLow = params_.regionLow;
    s.regionHigh = params_.regionHigh;
    s.regionExtension = params_.regionExtension;
    s.pressure = r.pressure;
    s.temperature = r.temperature;
    s.column = r.columnAmount;
    s.broad = r.layer->broad;
    s.mixingRatio = r.mixingRatio;
    s.shift = r.shift;
    s.voigtVary = settings_.voigt_vary;
    s.voigtWidth = settings_.voigt_width;
    s.voigtCutoff = settings_.voigt_cutoff;
    s.pshift = settings_.pshift;
    q.gasCode = r.gas->gasCode;
    q.isoscale = r.layer->isoscale;
    q.lineFile = r.gas->lineFile;
    q.molDataFile = r.gas->molDataFile;
    q.crossSectionFile = r.crossSectionFile ? *r.crossSectionFile : std::string();
    q.resultsDirectory = params_.resultsDirectory;
    q.startSeconds = settings_.startSeconds;
    tau.resize(grid_.highPoints);
    const MolXsResult result = mol_xs(tau.data(), q, reporter_, housekeeping_.streams());
    gasName = result.gasName;
}

void LineByLineSource::libraryOpticalDepth(std::vector<float>& tau, const LibraryRequest& r) {
    const LibrarySpectrum& lib = *r.library;
    const LibraryGrid grid{grid_.highPoints, grid_.gridStart, grid_.gridSpan};
    library_xs(tau, lib.libraryFile, lib.referencePath, lib.referencePressure, lib.referenceTemperature,
               r.pressure, r.temperature, r.layer->pathLength, lib.libraryUnit, lib.libraryFlag3, grid,
               static_cast<float>(r.shift), reporter_);
}

}  // namespace kesh
