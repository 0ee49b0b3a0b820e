#pragma once
// What the benchmarks that run the program's model share: the examples directory, a scratch directory with
// the settings of a run in it, and a run's model made from a parameter file as a run makes it (parameter
// set, grids, transforms, the catalogue of line data, the line-by-line source and the layer model with the
// parameter file's cross sections computed).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "fft/real_fft.h"
#include "model/catalogue.h"
#include "model/grid.h"
#include "model/layer_model.h"
#include "model/line_by_line_source.h"
#include "run/cross_section_report.h"
#include "support/report.h"
#include "support/run_settings.h"

namespace bench {

namespace fs = std::filesystem;

inline fs::path examplesDir() {
    // The benches run from the build tree; the sources sit beside it.
    for (fs::path p = fs::current_path(); !p.empty() && p != p.parent_path(); p = p.parent_path())
        if (fs::exists(p / "examples" / "CO_N2O_demo.par")) return p / "examples";
    return fs::path(__FILE__).parent_path().parent_path() / "examples";
}

// A scratch directory (with a res/ results directory) that is the run's working and KESH5 directory;
// removed at the end.
struct Directory {
    explicit Directory(const std::string& name, const std::string& parameterFile)
        : dir(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        fs::create_directories(dir / "res");
        reporter.setTracerLevel(0);
        settings.workingDirectory = dir.string() + "/";
        settings.environmentDirectory = dir.string() + "/";
        settings.outputFile = (dir / "kesh5.out").string();
        settings.parameterFile = parameterFile;
    }
    ~Directory() { fs::remove_all(dir); }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    fs::path dir;
    std::ostringstream console;
    kesh::Reporter reporter{console};
    kesh::RunSettings settings;
};

// A run's model from a parameter file. With reportPasses the run passes write the cross-section file and
// the housekeeping lines (into hkp and the console) as a run's do.
struct Run {
    Run(const fs::path& prmFile, kesh::RunSettings& settings, kesh::Reporter& reporter,
        bool reportPasses = false)
        : housekeeping(reporter, &hkp) {
        kesh::readParameterFile(prmFile.string(), kesh::ParameterOverrides{}, settings, params, reporter);
        kesh::model_grid(params, settings, grid, reporter);
        kesh::prepareFft(fft, grid.highPoints, grid.lowPoints, reporter);
        catalogue = kesh::loadCatalogue(params, grid, reporter);
        source = std::make_unique<kesh::LineByLineSource>(settings, params, grid, catalogue, reporter);
        if (reportPasses)
            report =
                std::make_unique<kesh::CrossSectionReport>(settings, params, grid, housekeeping, reporter);
        model = std::make_unique<kesh::LayerModel>(settings, params, grid, fft, reporter, *source, store,
                                                   report.get());
        model->startingCrossSections();
    }

    std::ostringstream hkp;
    kesh::Housekeeping housekeeping;
    kesh::ParameterSet params;
    kesh::GridState grid;
    kesh::FftSaveArrays fft;
    kesh::CrossSectionStore store;
    kesh::GasCatalogue catalogue;
    std::unique_ptr<kesh::LineByLineSource> source;
    std::unique_ptr<kesh::CrossSectionReport> report;
    std::unique_ptr<kesh::LayerModel> model;
};

}  // namespace bench
