#pragma once
// The run's catalogue: the data behind every component's optical depth, read from the disk once per run.
//
// For every gas of the run it holds the molecule's entry of the molecular data file and the selected lines
// of the run's window (through the sorted line file, made or reused by load_lines); for every library
// spectrum the values of its file over the fine grid. The run layer loads it before the first
// cross-section pass; every pass of the run, the derivative passes of a fitted pressure or temperature
// included, computes from it without touching a file. Components that name the same data share one entry.
#include <string>
#include <string_view>
#include <vector>

#include "model/library.h"
#include "model/mol_xs.h"

namespace kesh {

class Reporter;
struct ParameterSet;
struct GridState;

class GasCatalogue {
  public:
    // The entry of gas index (0-based) of layer (0-based); null when the catalogue does not hold it.
    const GasLines* gas(int layer, int index) const;
    // The record of library spectrum index of layer; null when the catalogue does not hold it.
    const LibraryRecord* library(int layer, int index) const;
    bool empty() const { return gasIndex_.empty() && libraryIndex_.empty(); }
    // Distinct entries held (components naming the same data count once).
    std::size_t gasEntries() const { return gases_.size(); }
    std::size_t libraryEntries() const { return libraries_.size(); }

  private:
    friend GasCatalogue loadCatalogue(const ParameterSet& params, const GridState& grid, Reporter& reporter,
                                      std::string_view directory);
    struct GasKey {
        int gasCode;
        std::string lineFile;
        std::string molDataFile;
    };
    std::vector<GasLines> gases_;
    std::vector<GasKey> gasKeys_;
    std::vector<LibraryRecord> libraries_;
    std::vector<std::string> libraryKeys_;
    std::vector<std::vector<std::size_t>> gasIndex_;      // by layer, then gas: position in gases_
    std::vector<std::vector<std::size_t>> libraryIndex_;  // by layer, then library spectrum
};

// Loads the catalogue of a run whose grid is set up (the region of params snapped to it), layer by layer
// in parameter-file order: per gas its molecular data (each molecular data file is read once and searched
// per gas) and its lines (load_lines: "Reading lines...." and the sorted line file's warnings when it is
// made), then the layer's library spectra. Stops with the messages of those steps: "problem opening
// molecular data file ...", a conversion error naming the molecular data file, "Molecule N has >12
// vibrations", the line file and sorted line file stops, and the spectrum readers' stops. Relative names
// are found below directory, the run's working directory (runPath).
GasCatalogue loadCatalogue(const ParameterSet& params, const GridState& grid, Reporter& reporter,
                           std::string_view directory = {});

}  // namespace kesh
