#include "input/parameter_set.h"

#include <array>
#include <cerrno>
#include <fstream>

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
constexpr std::size_t kWeightingFileLength = 252;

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

    // The next data line; a missing line stops.
    const std::string& next(std::string_view severityWord = severity::Fatal) {
        bool endOfFile = false;
        line_ = readInputLine(in_, label_, kInputLineLength, reporter_, endOfFile);
        if (endOfFile) fail(kEndOfInputStatus, severityWord);
        return line_;
    }
    const std::string& line() const { return line_; }

    [[noreturn]] void fail(int status, std::string_view severityWord = severity::Fatal) {
        reporter_.fail("Error in input line " + line_, status, severityWord);
    }
    // Stops unless the read stored a value or met a null field.
    void check(ReadStatus s, std::string_view severityWord = severity::Fatal) {
        if (s == ReadStatus::Ok || s == ReadStatus::Null) return;
        fail(s == ReadStatus::EndOfRecord ? kEndOfInputStatus : code::Conversion, severityWord);
    }
    template <typename... T>
    void readAll(ListReader& reader, T&... values) {
        (check(reader.read(values)), ...);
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

bool isEmptyOverride(std::string_view name) { return trim(name).empty() || trim(name) == "''"; }

}  // namespace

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
                       RunSettings& settings, ParameterSet& params, Reporter& reporter) {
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
        params.measuredSpectrumName = word(measured, kNameLength);
        params.backgroundSpectrumName = word(background, kNameLength);
    }
    if (!isEmptyOverride(overrides.spectrumFile))
        params.measuredSpectrumName = word(overrides.spectrumFile, kNameLength);
    if (!isEmptyOverride(overrides.backgroundFile))
        params.backgroundSpectrumName = word(overrides.backgroundFile, kNameLength);
    params.measuredSpectrumName = expand(params.measuredSpectrumName);
    params.backgroundSpectrumName = expand(params.backgroundSpectrumName);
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
        params.runName = word(runName, kNameLength);
        if (params.runName.empty()) {
            std::string file = fileNamePart(prmName);
            params.runName = file.substr(0, file.find('.'));
        }
    }
    {
        std::string simulation;
        prm.readLine(simulation);
        params.simulationFile = expand(word(simulation, kNameLength));
        if (params.simulationFile.empty()) {
            params.simulationFile = params.runName + "_xs";
            if (params.simulationFile.find('.') == std::string::npos) params.simulationFile += ".spc";
        }
    }
    {
        std::string lineFile, molDataFile;
        prm.readLine(lineFile, molDataFile);
        params.defaultLineFile = expand(word(lineFile, kNameLength));
        params.defaultMolDataFile = expand(word(molDataFile, kNameLength));
    }
    {
        std::string directory;
        prm.readLine(directory);
        directory = expand(word(directory, kNameLength));
        params.resultsDirectory =
            directory.empty() ? "KeshStuff" + nativeSeparator() : withTrailingSeparator(directory);
    }
    if (!hasSeparator(params.simulationFile))
        params.simulationFile = params.resultsDirectory + params.simulationFile;
    const std::string resultsPath = runPath(directory, params.resultsDirectory);
    if (!isDirectory(resultsPath)) {
        if (createDirectory(resultsPath) && isDirectory(resultsPath)) {
            reporter.line((FreeLine() << "Created directory " << params.resultsDirectory).str());
        } else {
            reporter.fail("Error creating dir " + params.resultsDirectory + ": max length 128 characters?",
                          code::ResultsDirectory, severity::Fatal);
        }
    }

    // 7, 8: iterations and window
    prm.readLine(params.maxIterations);
    {
        params.weightingMode = 0;
        prm.readLine(params.regionLow, params.regionHigh, params.regionExtension, params.outputSpacing,
                     params.snr, params.weightingMode);
        ListReader reader(prm.line());
        if (params.weightingMode == 1) {
            prm.readAll(reader, params.regionLow, params.regionHigh, params.regionExtension,
                        params.outputSpacing, params.snr, params.weightingMode, params.weightLow,
                        params.weightHigh);
        } else if (params.weightingMode == 2) {
            std::string file;
            prm.readAll(reader, params.regionLow, params.regionHigh, params.regionExtension,
                        params.outputSpacing, params.snr, params.weightingMode, file);
            params.weightingFile = expand(word(file, kWeightingFileLength));
        }
    }

    // 9 to 13: layers
    prm.readLine(params.outputYType, params.layerCount);
    if (params.layerCount < 0 || params.layerCount > kMaxLayers) prm.fail(code::Conversion);
    params.layers.assign(static_cast<std::size_t>(params.layerCount), GasLayer{});
    params.backgroundLayerPresent = false;
    for (int k = 1; k <= params.layerCount; ++k) {
        GasLayer& layer = params.layers[static_cast<std::size_t>(k - 1)];
        prm.readLine(layer.layerKind, layer.pressure, layer.pressureUnit, layer.fitPressure,
                     layer.temperature, layer.temperatureUnit, layer.fitTemperature, layer.pathLength,
                     layer.pathUnit, layer.broad, layer.isoscale);
        layer.pressureUnit = word(layer.pressureUnit, kUnitLength);
        layer.temperatureUnit = word(layer.temperatureUnit, kUnitLength);
        layer.pathUnit = word(layer.pathUnit, kUnitLength);
        if (layer.layerKind == 0) {
            if (k != params.layerCount)
                consoleStop("STOP: background layer must be the LAST layer", code::Conversion, reporter);
            params.backgroundLayerPresent = true;
        }
        if (k == 1) {
            // In the layer's own units, before conversion.
            if (overrides.layer1Pressure > 0.0f) layer.pressure = overrides.layer1Pressure;
            if (overrides.layer1Temperature > -273.0f) layer.temperature = overrides.layer1Temperature;
            if (overrides.layer1Path > 0.0f) layer.pathLength = overrides.layer1Path;
        }
        prm.readLine(layer.gasCount, layer.libraryCount);
        if (layer.gasCount < 0 || layer.gasCount > kMaxGasesPerLayer || layer.libraryCount < 0 ||
            layer.libraryCount > kMaxLibrarySpectraPerLayer)
            prm.fail(code::Conversion);
        pressureToAtm(layer.pressure, layer.pressureUnit, reporter);
        temperatureToKelvin(layer.temperature, layer.temperatureUnit, reporter);
        pathToCm(layer.pathLength, layer.pathUnit, reporter);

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
            gas.lineFile = expand(word(gas.lineFile, kNameLength));
            gas.molDataFile = expand(word(gas.molDataFile, kNameLength));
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
            lib.libraryFile = expand(word(lib.libraryFile, kNameLength));
        }
    }

    // 14: baseline
    {
        prm.readLine(params.baselineCount);
        if (params.baselineCount > kMaxBaselineCoefficients)
            consoleStop("Too many baseline polynomial coefficients", code::Conversion, reporter);
        if (params.baselineCount >= 1) {
            ListReader reader(prm.line());
            prm.check(reader.read(params.baselineCount));
            for (int i = 0; i < params.baselineCount; ++i)
                prm.check(reader.read(params.baselineCoefficients[static_cast<std::size_t>(i)]));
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
            }
        };
        take(params.shift);
        take(params.resoln);
        take(params.apodisation);
        take(params.measuredResolution);
        take(params.measuredApodisation);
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
