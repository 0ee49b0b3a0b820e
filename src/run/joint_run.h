#pragma once
// A fit over several windows (-jf:FILE in place of -in): the joint-fit file (input/joint_fit_file.h) names
// one parameter file per window. Each window is set up as a run of its parameter file would set it up
// (run/run_model.h: its own housekeeping file, grids, transforms, catalogue, cross sections), with the
// relative names inside the file taken from the file's own directory; the fit of fit/joint_fit.h then
// adjusts the windows together and fit/joint_results.h writes its results into the working directory (the
// joint-fit file's directory). The overrides of the command line or of a batch row (spectrum,
// background, first layer's pressure, temperature, path) apply to every window.
#include <set>
#include <string>

#include "input/parameter_set.h"
#include "support/batch_state.h"

namespace kesh {

class Reporter;
class SharedCrossSections;
struct RunSettings;

// One joint fit; returns the first window's measured spectrum name (for the closing line). Ends with the
// return status "Finish <file> - no error" (code 0), the file being the first window's spectrum. In a
// parallel batch the windows take their optical depths from the batch's shared ones. sweptDirectories:
// the directories a batch has cleared of stale temporaries already (the run adds those it clears).
std::string runJoint(const RunSettings& settings, Reporter& reporter, const ParameterOverrides& overrides,
                     BatchState* batch, SharedCrossSections* shared = nullptr,
                     std::set<std::string>* sweptDirectories = nullptr);
// The same with the command line's overrides and no batch.
std::string runJoint(const RunSettings& settings, Reporter& reporter);

// The measured spectrum of the first window, below that window's directory: what a multi-subfile batch of
// joint fits runs over when no spectrum is given.
std::string firstWindowSpectrum(const RunSettings& settings, Reporter& reporter);

}  // namespace kesh
