/*
 * Builds a run's GasCatalogue by walking the parameter set's layers in order. Gases are shared by
 * gas code, trimmed line file name and trimmed molecular data file name; library spectra are
 * shared by trimmed file name. Each layer gets one index vector for gases and one for libraries,
 * each mapping a component's position to its shared entry. The accessors map a layer and component
 * back to that entry. A helper caches each molecular data file's text by name, so every file is
 * read once and searched once per new gas.
 */
#include "model/catalogue.h"

#include <cerrno>
#include <map>
#include <sstream>
#include <utility>

#include "input/parameter_set.h"
#include "model/grid.h"
#include "support/files.h"
#include "support/report.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

// Negative or too-large layer and index values both give null instead of throwing.
const GasLines* GasCatalogue::gas(int layer, int index) const {
    if (layer < 0 || layer >= static_cast<int>(gasIndex_.size())) return nullptr;
    const std::vector<std::size_t>& entries = gasIndex_[layer];
    if (index < 0 || index >= static_cast<int>(entries.size())) return nullptr;
    // Components that share data return the same pointer, because entries hold positions into
    // gases_.
    return &gases_[entries[index]];
}

const LibraryRecord* GasCatalogue::library(int layer, int index) const {
    if (layer < 0 || layer >= static_cast<int>(libraryIndex_.size())) return nullptr;
    const std::vector<std::size_t>& entries = libraryIndex_[layer];
    if (index < 0 || index >= static_cast<int>(entries.size())) return nullptr;
    return &libraries_[entries[index]];
}

namespace {

// The text of each molecular data file of the run, read on first use.
class MolecularDataFiles {
  public:
    MolecularDataFiles(Reporter& reporter, std::string_view directory)
        : reporter_(reporter), directory_(directory) {}

    // The molecule's entry; stops as the search demands.
    MolecularData find(const std::string& file, GasCode gas) {
        // A fresh stream over the cached text lets each search start from the beginning of the
        // file.
        std::istringstream in(text(file));
        MolecularDataSearch search = findMolecularData(in, gas.molecule, gas.isotope, reporter_, file);
        switch (search.status) {
            case MolecularDataSearch::Status::Found:
                break;
            case MolecularDataSearch::Status::Missing:
                // The reader's end-of-file text does not read as a molecule number.
            case MolecularDataSearch::Status::BadField:
                // Missing and BadField both report through conversionError with the search's bad
                // text and the file name.
                reporter_.conversionError(search.badText, file);
            case MolecularDataSearch::Status::TooManyModes: {
                reporter_.stopWithLine(
                    (FreeLine() << "Molecule " << gas.molecule << " has >12 vibrations").str(), code::Limit);
            }
        }
        return search.data;
    }

  private:
    // The cache is keyed by the name as passed. The first use reads the file through runPath below
    // directory_; later calls return the stored text.
    const std::string& text(const std::string& file) {
        auto found = texts_.find(file);
        if (found != texts_.end()) return found->second;
        std::string bytes;
        // errno is cleared first, so the reported code is the failed open's own errno, or 2 when
        // none was set.
        errno = 0;
        if (!readFileBytes(runPath(directory_, file), bytes))
            reporter_.fail("problem opening molecular data file " + file, errno != 0 ? errno : 2);
        // std::map keeps references to its elements valid across later insertions, so the returned
        // reference outlives further reads.
        return texts_.emplace(file, std::move(bytes)).first->second;
    }

    Reporter& reporter_;
    // A view of the directory passed to loadCatalogue; the object lives only inside that call.
    std::string_view directory_;
    std::map<std::string, std::string> texts_;
};

}  // namespace

GasCatalogue loadCatalogue(const ParameterSet& params, const GridState& grid, Reporter& reporter,
                           std::string_view directory) {
    GasCatalogue catalogue;
    MolecularDataFiles molecularData(reporter, directory);
    // The library grid is derived once from the run grid and used for every library file.
    const LibraryGrid libraryGridOfRun = libraryGrid(grid);
    for (const GasLayer& layer : params.layers) {
        // Each layer gets an index vector even when it has no gases, so layer numbers match
        // params.layers.
        std::vector<std::size_t>& gases = catalogue.gasIndex_.emplace_back();
        for (const Gas& gas : layer.gases) {
            // Names are trimmed, so " a.lin" and "a.lin" share one entry. The gas code must match
            // exactly, so 1 and 101 are separate entries.
            GasCatalogue::GasKey key{gas.gasCode, std::string(trim(gas.lineFile)),
                                     std::string(trim(gas.molDataFile))};
            std::size_t at = 0;
            while (at < catalogue.gasKeys_.size() && !(catalogue.gasKeys_[at].gasCode == key.gasCode &&
                                                       catalogue.gasKeys_[at].lineFile == key.lineFile &&
                                                       catalogue.gasKeys_[at].molDataFile == key.molDataFile))
                ++at;
            if (at == catalogue.gasKeys_.size()) {
                const GasCode code = splitGasCode(gas.gasCode);
                GasLines entry;
                entry.gasCode = gas.gasCode;
                // Molecular data is looked up before the line file. A gas whose entry fails stops
                // the run before its lines are read.
                entry.molecule = molecularData.find(key.molDataFile, code);
                entry.name = gasDisplayName(entry.molecule, code.isotope);
                LineFileRequest request;
                request.gasCode = gas.gasCode;
                request.lineFileName = gas.lineFile;
                request.resultsDirectory = params.resultsDirectory;
                request.workingDirectory = std::string(directory);
                // The region passed here is the one already snapped to the grid.
                request.regionLow = params.regionLow;
                request.regionHigh = params.regionHigh;
                request.regionExtension = params.regionExtension;
                entry.lines = load_lines(request, reporter);
                catalogue.gases_.push_back(std::move(entry));
                // The key is pushed right after its entry, so gasKeys_[i] always describes
                // gases_[i].
                catalogue.gasKeys_.push_back(std::move(key));
            }
            // at is either the matching entry or, for new data, the size of gases_ before the
            // push, which is the new entry's position.
            gases.push_back(at);
        }
        std::vector<std::size_t>& libraries = catalogue.libraryIndex_.emplace_back();
        for (const LibrarySpectrum& library : layer.librarySpectra) {
            // Only trailing blanks are trimmed here, unlike the gas keys, which are trimmed on
            // both sides.
            const std::string key(trimRight(library.libraryFile));
            std::size_t at = 0;
            while (at < catalogue.libraryKeys_.size() && catalogue.libraryKeys_[at] != key) ++at;
            if (at == catalogue.libraryKeys_.size()) {
                catalogue.libraries_.push_back(
                    readLibrarySpectrum(key, libraryGridOfRun, reporter, directory));
                catalogue.libraryKeys_.push_back(key);
            }
            libraries.push_back(at);
        }
    }
    return catalogue;
}

}  // namespace kesh
