#include "input/parameter_set.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <type_traits>

#include "input/units.h"
#include "spectra/spectrum_file.h"
#include "support/files.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/stop.h"
#include "support/text.h"
#include "support/textio.h"

namespace kesh {

namespace {

// Status of a list-directed read that ran out of values (or of lines): the end-of-file status.
constexpr int kEndOfInputStatus = -1;
constexpr std::size_t kTitleLength = 1024;
constexpr std::size_t kUnitLength = 6;

// The subfile range and OPUS block class a spectrum name selects; a plain name selects block "    ".
void parseName(std::string& name, std::string& blockType, int& firstSubfile, int& lastSubfile,
               Reporter& reporter, std::string_view directory) {
    blockType = "    ";
    firstSubfile = 1;
    lastSubfile = 1;
    parseSpectrumName(name, blockType, firstSubfile, lastSubfile, reporter, directory);
}

// One pass over the parameter file: the current line, and the stops that name it.
class PrmFile {
  public:
    PrmFile(std::istream& in, std::string label, Reporter& reporter)
        : in_(in), label_(std::move(label)), reporter_(reporter) {}

    // The next data line; a missing line stops, and so does a line longer than the line buffer (its
    // values would be cut).
    const std::string& next(std::string_view severityWord = severity::Fatal) {
        bool endOfFile = false;
        bool cut = false;
        line_ = readInputLine(in_, label_, kInputLineLength, reporter_, endOfFile, cut);
        if (endOfFile) fail(kEndOfInputStatus, severityWord);
        if (cut) fail(code::NameTooLong, severityWord);
        return line_;
    }
    const std::string& line() const { return line_; }

    [[noreturn]] void fail(int status, std::string_view severityWord = severity::Fatal) {
        failOn(line_, status, severityWord);
    }
    // The stop for a line read earlier (a value that is judged once later lines are known).
    [[noreturn]] void failOn(const std::string& line, int status,
                             std::string_view severityWord = severity::Fatal) {
        reporter_.fail("Error in input line " + line, status, severityWord);
    }
    // Stops unless the read stored a value or met a null field.
    void check(ReadStatus s, std::string_view severityWord = severity::Fatal) {
        if (s == ReadStatus::Ok || s == ReadStatus::Null) return;
        fail(s == ReadStatus::EndOfRecord ? kEndOfInputStatus : code::Conversion, severityWord);
    }
    // Stops on a real that is not finite: no quantity of the file can be infinite or NaN.
    template <typename T>
    void checkFinite(const T& value) {
        if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(value)) fail(code::OutOfRange);
        }
    }
    // Stops unless the condition holds for a value of the current line.
    void require(bool inRange) {
        if (!inRange) fail(code::OutOfRange);
    }
    template <typename T>
    void take(ListReader& reader, T& value) {
        check(reader.read(value));
        checkFinite(value);
    }
    template <typename... T>
    void readAll(ListReader& reader, T&... values) {
        (take(reader, values), ...);
    }
    template <typename... T>
    void readLine(T&... values) {
        next();
        ListReader reader(line_);
        readAll(reader, values...);
    }

  private:
    std::istream& in_;
    std::string label_;
    Reporter& reporter_;
    std::string line_;
};

// A stop that the reader announces on the console only; the same text goes to the status file as
// well, so that a calling program does not find the status missing.
[[noreturn]] void consoleStop(std::string_view message, int status, Reporter& reporter) {
    reporter.line((FreeLine() << message).str());
    std::string text(startsWith(message, "STOP: ") ? message.substr(6) : message);
    reporter.writeReturnStatus(text, status);
    stopOnError(status, text);
}

std::string word(const std::string& text, std::size_t length) {
    return std::string(trimRight(cutTo(text, length)));
}

// A file name as written: never cut, refused when longer than the name field.
std::string fileName(const std::string& text, Reporter& reporter) {
    requireNameFits(text, reporter);
    return std::string(trimRight(text));
}

bool positiveUpTo(float value, float largest) { return value > 0.0f && value <= largest; }

bool isEmptyOverride(std::string_view name) { return trim(name).empty() || trim(name) == "''"; }

// The results directory, created when missing. A failure names the system's reason and carries its error
// number; a name the system finds too long keeps the old message and code 1004.
// directory as written, path where it is (below the run's working directory).
void createResultsDirectory(const std::string& directory, const std::string& path, Reporter& reporter) {
    if (isDirectory(path)) return;
    std::error_code error;
    if (createDirectory(path, error)) {
        reporter.line((FreeLine() << "Created directory " << directory).str());
    } else if (!error || error == std::errc::filename_too_long) {
        reporter.fail("Error creating dir " + directory + ": max length 128 characters?",
                      code::ResultsDirectory, severity::Fatal);
    } else {
        reporter.fail("Error creating dir " + directory + ": " + error.message(), error.value(),
                      severity::Fatal);
    }
}

// The fewest fine-grid points the window can take. The calculation spacing is never coarser than
// lineWidthSpacing, nor than the output spacing, nor (withResolution) than a twentieth of the fit
// resolution (0: twice the output spacing). model_grid derives the exact grid later and holds it to the
// same limits; this refuses what is too large whatever the measured spectrum.
double fewestGridPoints(const ParameterSet& params, const RunSettings& settings, bool withResolution) {
    double spacing = lineWidthSpacing(params, settings);
    if (params.outputSpacing > 0.0) spacing = std::min(spacing, params.outputSpacing);
    if (withResolution) {
        const double resolution = params.resoln != 0.0 ? std::abs(params.resoln) : 2.0 * params.outputSpacing;
        if (resolution > 0.0) spacing = std::min(spacing, resolution / 20.0);
    }
    return (params.regionHigh - params.regionLow + 2.0 * params.regionExtension) / spacing;
}

}  // namespace

double lineWidthSpacing(const ParameterSet& params, const RunSettings& settings) {
    float pmin = 3.4028235e38f;
    std::size_t counted = params.layers.size();
    if (params.backgroundLayerPresent && !settings.incl_bgnd_spacing && counted > 0) --counted;
    for (std::size_t i = 0; i < counted; ++i) pmin = std::min(pmin, params.layers[i].pressure);
    double spacing = static_cast<double>(pmin) * static_cast<double>(settings.sigmaperatm);
    if (spacing <= 0.001) spacing = 0.001;
    return spacing;
}

int componentCount(const ParameterSet& params) {
    int count = 0;
    for (const GasLayer& layer : params.layers) count += layer.gasCount + layer.libraryCount;
    return count;
}

double modelBytes(double finePoints, int components) {
    return 4.0 * finePoints * (kModelWorkArrays + 2.0 * components);
}

bool gridFits(double finePoints, int components) {
    if (!(finePoints <= static_cast<double>(kMaxGridPoints))) return false;
    // The grid is a power of two of points.
    double points = 1.0;
    while (points < finePoints) points *= 2.0;
    return modelBytes(points, components) <= static_cast<double>(kMaxModelBytes);
}

ParameterOverrides overridesFrom(const RunSettings& settings) {
    ParameterOverrides o;
    o.spectrumFile = settings.spectrumFile;
    o.backgroundFile = settings.backgroundFile;
    o.layer1Pressure = settings.layer1Pressure;
    o.layer1Temperature = settings.layer1Temperature;
    o.layer1Path = settings.layer1Path;
    return o;
}

void readParameterFile(const std::string& parameterFileName, RunSettings& settings, ParameterSet& params,
                       Reporter& reporter) {
    readParameterFile(parameterFileName, overridesFrom(settings), settings, params, reporter);
}

void readParameterFile(const std::string& parameterFileName, const ParameterOverrides& overrides,
                       RunSettings& settings, ParameterSet& params, Reporter& reporter,
                       std::string_view nameDirectory) {
    const std::string prmName(trimRight(parameterFileName));
    const std::string& directory = settings.workingDirectory;
    errno = 0;
    std::ifstream in(runPath(directory, prmName));
    if (!in) {
        int status = errno != 0 ? errno : 2;
        std::string message = "Error opening prm file " + prmName;
        reporter.log(severity::Fatal, message, status);
        reporter.line((FreeLine() << "STOP: " << message).str());
        // Also left in the status file: a calling program must see the failure.
        reporter.writeReturnStatus(message, status);
        stopOnError(status, message);
    }
    PrmFile prm(in, prmName, reporter);
    auto expand = [&](const std::string& name) {
        return expandEnvironmentDirectory(name, settings.environmentDirectory, reporter);
    };
    // A name written in the file, below nameDirectory when one is given.
    auto inDirectory = [&](const std::string& name) {
        if (nameDirectory.empty() || name.empty() || isAbsoluteName(name)) return name;
        return runPath(nameDirectory, name);
    };

    // 1, 2: title and spectra
    params.measuredSpectrumName.clear();
    params.backgroundSpectrumName.clear();
    {
        std::string title;
        prm.readLine(title);
        params.title = cutTo(title, kTitleLength);
    }
    {
        prm.next(severity::Error);
        ListReader reader(prm.line());
        std::string measured, background;
        prm.check(reader.read(measured), severity::Error);
        ReadStatus s = reader.read(background);
        if (s == ReadStatus::EndOfRecord) {
            reporter.log(severity::Warn, "Incomplete input line " + prm.line(), 0);
        } else {
            prm.check(s, severity::Error);
        }
        params.measuredSpectrumName = fileName(measured, reporter);
        params.backgroundSpectrumName = fileName(background, reporter);
    }
    if (!isEmptyOverride(overrides.spectrumFile))
        params.measuredSpectrumName = fileName(overrides.spectrumFile, reporter);
    if (!isEmptyOverride(overrides.backgroundFile))
        params.backgroundSpectrumName = fileName(overrides.backgroundFile, reporter);
    params.measuredSpectrumName = expand(params.measuredSpectrumName);
    params.backgroundSpectrumName = expand(params.backgroundSpectrumName);
    if (isEmptyOverride(overrides.spectrumFile))
        params.measuredSpectrumName = inDirectory(params.measuredSpectrumName);
    if (isEmptyOverride(overrides.backgroundFile))
        params.backgroundSpectrumName = inDirectory(params.backgroundSpectrumName);
    // In a multi-subfile batch each run's subfile comes from the batch, not from the name.
    if (!params.measuredSpectrumName.empty() && !settings.multiMode)
        parseName(params.measuredSpectrumName, params.measuredBlockType, params.firstSubfile,
                  params.lastSubfile, reporter, directory);
    if (!params.backgroundSpectrumName.empty())
        parseName(params.backgroundSpectrumName, params.backgroundBlockType, params.backgroundFirstSubfile,
                  params.backgroundLastSubfile, reporter, directory);

    // 3 to 6: names
    {
        std::string runName;
        prm.readLine(runName);
        params.runName = fileName(runName, reporter);
        if (params.runName.empty()) {
            std::string file = fileNamePart(prmName);
            params.runName = file.substr(0, file.find('.'));
        }
    }
    {
        std::string simulation;
        prm.readLine(simulation);
        params.simulationFile = expand(fileName(simulation, reporter));
        if (params.simulationFile.empty()) {
            params.simulationFile = params.runName + "_xs";
            if (params.simulationFile.find('.') == std::string::npos) params.simulationFile += ".spc";
        }
    }
    {
        std::string lineFile, molDataFile;
        prm.readLine(lineFile, molDataFile);
        params.defaultLineFile = inDirectory(expand(fileName(lineFile, reporter)));
        params.defaultMolDataFile = inDirectory(expand(fileName(molDataFile, reporter)));
    }
    {
        std::string directory;
        prm.readLine(directory);
        directory = expand(fileName(directory, reporter));
        params.resultsDirectory =
            withTrailingSeparator(inDirectory(directory.empty() ? "KeshStuff" : directory));
    }
    if (!hasSeparator(params.simulationFile))
        params.simulationFile = params.resultsDirectory + params.simulationFile;
    else
        params.simulationFile = inDirectory(params.simulationFile);
    createResultsDirectory(params.resultsDirectory, runPath(directory, params.resultsDirectory), reporter);

    // 7, 8: iterations and window
    prm.readLine(params.maxIterations);
    prm.require(params.maxIterations >= -kMaxSimulations);
    std::string windowLine;
    {
        params.weightingMode = 0;
        prm.readLine(params.regionLow, params.regionHigh, params.regionExtension, params.outputSpacing,
                     params.snr, params.weightingMode);
        windowLine = prm.line();
        ListReader reader(prm.line());
        if (params.weightingMode == 1) {
            prm.readAll(reader, params.regionLow, params.regionHigh, params.regionExtension,
                        params.outputSpacing, params.snr, params.weightingMode, params.weightLow,
                        params.weightHigh);
        } else if (params.weightingMode == 2) {
            std::string file;
            prm.readAll(reader, params.regionLow, params.regionHigh, params.regionExtension,
                        params.outputSpacing, params.snr, params.weightingMode, file);
            params.weightingFile = inDirectory(expand(fileName(file, reporter)));
        }
        // Wavenumbers are not negative, and a window has a width.
        prm.require(params.regionLow >= 0.0 && params.regionHigh > params.regionLow &&
                    params.regionExtension >= 0.0);
    }

    // 9 to 13: layers
    prm.readLine(params.outputYType, params.layerCount);
    if (params.layerCount < 0) prm.fail(code::OutOfRange);
    if (params.layerCount > kMaxLayers) prm.fail(code::Limit);
    params.layers.assign(static_cast<std::size_t>(params.layerCount), GasLayer{});
    params.backgroundLayerPresent = false;
    for (int k = 1; k <= params.layerCount; ++k) {
        GasLayer& layer = params.layers[static_cast<std::size_t>(k - 1)];
        prm.readLine(layer.layerKind, layer.pressure, layer.pressureUnit, layer.fitPressure,
                     layer.temperature, layer.temperatureUnit, layer.fitTemperature, layer.pathLength,
                     layer.pathUnit, layer.broad, layer.isoscale);
        const std::string layerLine = prm.line();
        layer.pressureUnit = word(layer.pressureUnit, kUnitLength);
        layer.temperatureUnit = word(layer.temperatureUnit, kUnitLength);
        layer.pathUnit = word(layer.pathUnit, kUnitLength);
        if (layer.layerKind == 0) {
            if (k != params.layerCount)
                consoleStop("STOP: background layer must be the LAST layer", code::BackgroundLayerNotLast,
                            reporter);
            params.backgroundLayerPresent = true;
        }
        if (k == 1) {
            // In the layer's own units, before conversion.
            if (overrides.layer1Pressure > 0.0f) layer.pressure = overrides.layer1Pressure;
            if (overrides.layer1Temperature > -273.0f) layer.temperature = overrides.layer1Temperature;
            if (overrides.layer1Path > 0.0f) layer.pathLength = overrides.layer1Path;
        }
        prm.readLine(layer.gasCount, layer.libraryCount);
        if (layer.gasCount < 0 || layer.libraryCount < 0) prm.fail(code::OutOfRange);
        if (layer.gasCount > kMaxGasesPerLayer || layer.libraryCount > kMaxLibrarySpectraPerLayer)
            prm.fail(code::Limit);
        pressureToAtm(layer.pressure, layer.pressureUnit, reporter);
        temperatureToKelvin(layer.temperature, layer.temperatureUnit, reporter);
        pathToCm(layer.pathLength, layer.pathUnit, reporter);
        // In internal units, overrides included.
        if (!positiveUpTo(layer.pressure, kMaxPressure) ||
            !positiveUpTo(layer.temperature, kMaxTemperature) || !positiveUpTo(layer.pathLength, kMaxPath))
            prm.failOn(layerLine, code::OutOfRange);

        layer.gases.assign(static_cast<std::size_t>(layer.gasCount), Gas{});
        for (Gas& gas : layer.gases) {
            prm.readLine(gas.gasCode, gas.amount, gas.amountUnit, gas.lineFile, gas.molDataFile,
                         gas.fitAmount, gas.summaryFlag);
            gas.amountUnit = word(gas.amountUnit, kUnitLength);
            concentrationToColumn(gas.columnFactor, gas.amountUnit, layer.pathLength, layer.pressure,
                                  layer.temperature, reporter);
            // Back to a mole fraction for the summaries (single precision, other constants).
            gas.mixingRatio = gas.columnFactor * gas.amount / layer.pressure * 8.31451f * layer.temperature /
                              6.02214e23f / 0.101325f / layer.pathLength;
            prm.require(std::isfinite(gas.columnFactor * gas.amount) && std::isfinite(gas.mixingRatio));
            gas.lineFile = inDirectory(expand(fileName(gas.lineFile, reporter)));
            gas.molDataFile = inDirectory(expand(fileName(gas.molDataFile, reporter)));
            if (gas.lineFile.empty()) gas.lineFile = params.defaultLineFile;
            if (gas.molDataFile.empty()) gas.molDataFile = params.defaultMolDataFile;
        }
        layer.librarySpectra.assign(static_cast<std::size_t>(layer.libraryCount), LibrarySpectrum{});
        for (LibrarySpectrum& lib : layer.librarySpectra) {
            prm.readLine(lib.libraryName, lib.scale, lib.libraryUnit, lib.libraryFile, lib.referencePath,
                         lib.referencePressure, lib.referenceTemperature, lib.fitScale, lib.summaryFlag,
                         lib.libraryFlag3);
            lib.libraryName = word(lib.libraryName, kUnitLength);
            lib.libraryUnit = word(lib.libraryUnit, kUnitLength);
            lib.libraryFile = inDirectory(expand(fileName(lib.libraryFile, reporter)));
            // The reference conditions scale the library values unless its absorbance is kept.
            prm.require(lib.libraryFlag3 || (lib.referencePath > 0.0f && lib.referencePressure > 0.0f &&
                                             lib.referenceTemperature > 0.0f));
        }
    }

    // 14: baseline
    {
        prm.readLine(params.baselineCount);
        if (params.baselineCount > kMaxBaselineCoefficients)
            consoleStop("Too many baseline polynomial coefficients", code::Limit, reporter);
        if (params.baselineCount >= 1) {
            ListReader reader(prm.line());
            prm.check(reader.read(params.baselineCount));
            for (int i = 0; i < params.baselineCount; ++i)
                prm.take(reader, params.baselineCoefficients[static_cast<std::size_t>(i)]);
        }
    }

    // 15, 16: instrument 1; a short line 15 keeps the earlier measured-spectrum values
    {
        prm.next();
        ListReader reader(prm.line());
        bool shortLine = false;
        auto take = [&](auto& value) {
            if (shortLine) return;
            ReadStatus s = reader.read(value);
            if (s == ReadStatus::EndOfRecord) {
                reporter.log(severity::Warn, "Warning: end of record in input line " + prm.line(), 0);
                shortLine = true;
            } else {
                prm.check(s);
                prm.checkFinite(value);
            }
        };
        take(params.shift);
        take(params.resoln);
        take(params.apodisation);
        take(params.measuredResolution);
        take(params.measuredApodisation);
        // A resolution of 0 means twice the output spacing: there must be one to take.
        const bool spacingGiven = params.outputSpacing > 0.0 ||
                                  (params.outputSpacing == 0.0 && !params.measuredSpectrumName.empty());
        prm.require(params.resoln != 0.0 || spacingGiven);
        // The model grid the window needs, before anything is read or allocated for it.
        if (!gridFits(fewestGridPoints(params, settings, false), componentCount(params)))
            prm.failOn(windowLine, code::OutOfRange);
        if (!gridFits(fewestGridPoints(params, settings, true), componentCount(params)))
            prm.fail(code::OutOfRange);
    }
    prm.readLine(params.fitShift, params.fitResoln);

    // 17 to 22: instrument 2 and channel spectra
    prm.readLine(params.fov, params.fap, params.phase, params.sym1, params.sym2, params.malign, params.PBadj,
                 params.zoffset);
    prm.readLine(params.fitFov, params.fitFap, params.fitPhase, params.fitSym1, params.fitSym2,
                 params.fitMalign, params.fitPBadj, params.fitZoffset);
    prm.readLine(params.ch1per, params.ch1phas, params.ch1amp);
    prm.readLine(params.fitCh1per, params.fitCh1phas, params.fitCh1amp, params.channelDelay);
    prm.readLine(params.ch2per, params.ch2phas, params.ch2amp);
    prm.readLine(params.fitCh2per, params.fitCh2phas, params.fitCh2amp);

    if (params.fitCh2per || params.fitCh2phas || params.fitCh2amp) {
        const std::string message = "Channel spectrum #2 fit not implemented; simulate only";
        reporter.log(severity::Warn, message, 0);
        reporter.line((FreeLine() << message).str());
        params.fitCh2per = params.fitCh2phas = params.fitCh2amp = false;
    }
    params.fov = params.fov / 1000.0f;
    params.malign = params.malign / 1000.0f;
    if (params.malign != 0.0f) settings.FOVbyFT = false;
    if (params.fitMalign) {
        reporter.line((FreeLine() << "Malign fitting not implemented - set to false").str());
        params.fitMalign = false;
    }
}

std::string apodisationName(int code) {
    static const std::array<const char*, 15> names = {
        "None",   "Boxcar", "Triangle", "Hamming", "NB77-wk",  "NB77-med", "NB77-str", "Bl-Har",
        "Cosine", "",       "",         "NB76-wk", "NB76-med", "NB76-str", ""};
    if (code < 0 || code >= static_cast<int>(names.size())) return std::string(8, ' ');
    std::string name = names[static_cast<std::size_t>(code)];
    return std::string(8 - name.size(), ' ') + name;
}

std::string yTypeName(int code) {
    static const std::array<const char*, 5> names = {"Arbitrary", "Transmission", "Transmission(%)",
                                                     "Absorbance(10)", "Absorbance(e)"};
    if (code < 0 || code >= static_cast<int>(names.size())) return std::string(15, ' ');
    return padRight(names[static_cast<std::size_t>(code)], 15);
}

}  // namespace kesh
