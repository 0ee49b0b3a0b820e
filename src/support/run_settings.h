#pragma once
// Settings fixed at start-up: command-line values, directories, file names and the twelve values of
// kesh5.cfg. The entry routine fills one RunSettings and hands it on read-only; each single run works on a
// copy of its own, in which the parameter file reader may clear FOVbyFT (misalignment given). What varies
// from run to run of a batch (spectrum, background, layer-1 values) travels in the run's
// ParameterOverrides, never in the shared settings.
#include <array>
#include <optional>
#include <string>

namespace kesh {

// The batch dialogue's answers given on the command line, and the batch's own switches. A question whose
// answer is given here is not asked; with -cv no question is asked and the rest take their defaults.
struct BatchSwitches {
    bool csvGiven = false;                      // -cv
    std::string csvFile;                        // its value (empty: the default name)
    bool overwrite = false;                     // -ow: overwrite an existing CSV file (append otherwise)
    std::optional<int> skipLines;               // -sk:N
    std::optional<std::array<int, 5>> columns;  // -cn:f,b,p,t,l
    bool saveFitSpectra = false;                // -sc
    bool keepGoing = false;                     // -kg: a failed spectrum gets its row, the batch goes on
    bool resume = false;                        // -rs: go on after the last complete row of the results table
    int workers = 1;                            // -np:N: rows run on N threads (0: one per core)
    int slice = 0;                              // -sl:K/N: run slice K (from 1) of N of the list
    int slices = 0;                             //   its N (0: no slice)
    int merge = 0;                              // -mg:N: join the parts of the list's N slices
};

struct RunSettings {
    double startSeconds = 0.0;        // seconds since local midnight at start
    int housekeepingStreamCount = 2;  // housekeeping lines go to the file and the console

    bool listMode = false;
    bool multiMode = false;
    bool spectrumInfoMode = false;
    bool showVersion = false;
    bool showHelp = false;
    bool writePicture = false;  // -pl: spectrum information also draws the spectrum

    std::string parameterFile;  // after start-up: the file part only
    std::string jointFitFile;   // -jf: the joint-fit file of a fit over several windows (file part after
                                // start-up); empty for a run of one parameter file
    std::string spectrumFile;   // overrides the parameter file; the list/CSV file in batch modes
    std::string backgroundFile;
    std::string outputFileArg;
    std::string traceFileArg;
    std::string statusFileArg;
    float layer1Pressure = 0.0f;        // > 0 replaces layer 1 pressure (in its written unit)
    float layer1Temperature = -273.0f;  // > -273 replaces layer 1 temperature
    float layer1Path = 0.0f;            // > 0 replaces layer 1 path
    std::string resultKeyTag = "  ";    // "_x" from -wc
    int traceLevelOverride = -1;
    BatchSwitches batch;

    std::string environmentDirectory;  // KESH5, always ending in a separator
    std::string workingDirectory;      // directory of the parameter file, with a trailing separator
    std::string logFile;
    std::string statusFile;
    std::string outputFile = "kesh5.out";
    std::string versionText = "KESH5.5.9 151207              ";  // 30 characters

    // kesh5.cfg
    int tracerlevel = 3;
    int convergence_criterion = -4;
    float voigt_vary = 0.0f;  // percent
    float voigt_width = 200.0f;
    float voigt_cutoff = 0.0f;
    bool pshift = true;
    bool fovshift = false;
    int print_error = 1;
    int fit_output = 1;
    bool incl_bgnd_spacing = false;
    bool FOVbyFT = true;
    float sigmaperatm = 0.01f;
};

}  // namespace kesh
