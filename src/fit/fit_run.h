#pragma once
// The fit path of a single run: the fit driver on the run's layer model, then the result writers.
//
// The single-run driver calls runFitDriver after the grid set-up, the transform set-up and the cross
// sections. With params.maxIterations >= 1 it fits and writes every result file; below 1 it returns
// false at once and the caller writes the simulation.
//
//   FitRunInputs in{settings, params, grid, model, fft, housekeeping, runDate, runTime};
//   in.spectrumNumber = currentSubfile;            // the subfile fitted (1 for a plain file)
//   in.batch = {csvStream, batchRunCount == 1, saveNamedCopies};   // list and multi-subfile batches
//   runFitDriver(in, reporter);
#include <iosfwd>
#include <string>

#include "fit/fit_driver.h"

namespace kesh {

struct GridState;
struct FftSaveArrays;
class LayerModel;
class Housekeeping;

// What the batch modes hand to the result writers (nothing in a single run).
struct FitBatchOutput {
    std::ostream* csv = nullptr;   // the open batch CSV file
    bool firstRow = false;         // write its header block before this fit's row
    bool saveNamedCopies = false;  // keep named copies of the result files
};

struct FitRunInputs {
    const RunSettings& settings;
    ParameterSet& params;
    const GridState& grid;
    LayerModel& model;  // cross sections already computed
    FftSaveArrays& fft;
    Housekeeping& housekeeping;
    std::string runDate;  // CCYYMMDD at the start of the run
    std::string runTime;  // hhmmss.sss
    int spectrumNumber = 1;
    FitBatchOutput batch;
};

// The fit grid of a run's grid state.
FitGrid fitGridOf(const GridState& grid);

// One fit with its result files when params.maxIterations >= 1; returns whether a fit ran.
bool runFitDriver(const FitRunInputs& inputs, Reporter& reporter);

}  // namespace kesh
