/*
 * Checks that loadCatalogue reads each gas's lines and molecular data, and each library spectrum,
 * into memory once. It also checks that a LineByLineSource built on that catalogue computes
 * optical depths after every file is gone, matching what the same data give when computed straight
 * from text and file. The fixture writes a molecular data file, a four-record CO line file and a
 * 601-point library band into a temporary directory, and it sets the grid by hand rather than
 * through computeGrid. Further tests cover the messages of failing loads, a request for an absent
 * entry, and when crossSectionsNeeded asks for cross sections.
 */
#include "model/catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "common/test_util.h"
#include "input/parameter_set.h"
#include "model/data_fixture.h"
#include "model/grid.h"
#include "model/line_by_line_source.h"
#include "spectra/spc_file.h"
#include "support/report.h"
#include "support/run_settings.h"
#include "support/stop.h"
#include "support/text.h"

namespace kesh {
namespace {

namespace fs = std::filesystem;

// Two layers: CO (all isotopes) and its isotope 1 in the first, CO again with the same files and a library
// spectrum in the second; 8192 fine points of 1/512 cm-1 from 2138 cm-1.
struct Catalogue : ::testing::Test {
    test::TempDir dir;
    // Captures the reporter's output; readings() counts the line-file reads in it.
    std::ostringstream console;
    Reporter reporter{console};
    RunSettings settings;
    ParameterSet params;
    GridState grid;
    // Three isotope 1 lines at 2139.5, 2147.0 and 2170.0 cm-1 and one isotope 2 line at 2143.2711.
    // Inside the 2139-2149 window, gas 5 keeps three of them and isotope 1 alone keeps two, while
    // 2170.0 falls outside for both.
    std::string lineText = test::joinRecords(
        {test::hitranRecord(5, 1, 2139.5, " 3.000E-19"), test::hitranRecord(5, 2, 2143.2711, " 1.000E-20"),
         test::hitranRecord(5, 1, 2147.0, " 3.000E-19"), test::hitranRecord(5, 1, 2170.0, " 3.000E-19")});

    void SetUp() override {
        reporter.setStatusFile(dir.file("status.txt"));
        test::writeText(dir.file("mol.dat"), test::kMolData);
        test::writeText(dir.file("co.par"), lineText);
        // The grid fields are kept consistent by hand: 8192 x 1/512 = 16 cm-1 of span, 2138 + 16 =
        // 2154 at the end, and 2146 at the centre.
        grid.highPoints = 8192;
        grid.gridStart = 2138.0;
        grid.highSpacing = 1.0 / 512;
        grid.gridSpan = 16.0;
        grid.gridEnd = 2154.0;
        grid.referenceWavenumber = 2146.0;
        // Region 2140-2148 widened by the extension of 1 gives the 2139-2149 cm-1 window the lines
        // are selected in.
        params.regionLow = 2140.0;
        params.regionHigh = 2148.0;
        params.regionExtension = 1.0;
        // The sorted line files lines_5 and lines_501 land in this directory, which is why the
        // first test can delete them from dir.
        params.resultsDirectory = dir.str() + "/";
        GasLayer first;
        first.pressure = 1.0f;
        first.temperature = 296.0f;
        first.pathLength = 100.0f;
        first.gases = {gas(5), gas(501)};
        // The second layer copies the first, so its gas 5 names the same line and molecular data
        // files and must share the first layer's entry; only the temperature and the gas list
        // change.
        GasLayer second = first;
        second.temperature = 250.0f;
        second.gases = {gas(5)};
        LibrarySpectrum lib;
        lib.libraryName = "band";
        lib.libraryFile = dir.file("band.spc");
        lib.libraryUnit = "ppm";
        lib.referencePath = 1.0f;
        lib.referencePressure = 1.0f;
        lib.referenceTemperature = 296.0f;
        second.librarySpectra = {lib};
        params.layers = {first, second};
        SpcHeader header;
        initSpcHeader(header);
        // 601 points from 2130 to 2160 cm-1 give a 0.05 cm-1 spacing and cover the whole 2138-2154
        // grid.
        header.fnpts = 601;
        header.ffirst = 2130.0;
        header.flast = 2160.0;
        header.fxtype = 1;
        header.fytype = 2;
        std::vector<float> band(601);
        // A Gaussian band peaking at 0.5 at i = 300, that is at 2145 cm-1.
        for (int i = 0; i < 601; ++i) band[i] = 0.5f * std::exp(-0.1f * (i - 300) * (i - 300) / 100.0f);
        writeSpcFile(lib.libraryFile, header, band, "", reporter);
    }

    // Every gas points at the same line and molecular data files and only the code differs, yet
    // codes 5 and 501 still give two entries.
    Gas gas(int code) {
        Gas g;
        g.gasCode = code;
        g.amount = 1.0f;
        g.amountUnit = "ppm";
        g.lineFile = dir.file("co.par");
        g.molDataFile = dir.file("mol.dat");
        g.columnFactor = 1e18f;
        return g;
    }

    int readings() const {
        const std::string text = console.str();
        int n = 0;
        // Advancing p past each match lets the loop count every occurrence, one per line file
        // read.
        for (std::size_t p = 0; (p = text.find("Reading lines....", p)) != std::string::npos; ++p) ++n;
        return n;
    }
};

// Components naming the same data share one entry; every pass computes from the entries after the files
// are gone, and gives what the files give.
TEST_F(Catalogue, LoadsEachGasOnceAndServesPassesWithoutFiles) {
    const GasCatalogue catalogue = loadCatalogue(params, grid, reporter);
    EXPECT_EQ(catalogue.gasEntries(), 2u);
    EXPECT_EQ(catalogue.libraryEntries(), 1u);
    EXPECT_EQ(readings(), 2);  // lines_5 and lines_501 made
    ASSERT_NE(catalogue.gas(0, 0), nullptr);
    // Same pointer: the second layer's gas 5 uses the first layer's entry itself.
    EXPECT_EQ(catalogue.gas(1, 0), catalogue.gas(0, 0));
    EXPECT_EQ(catalogue.gas(0, 0)->name, "CO    ");
    EXPECT_EQ(catalogue.gas(0, 1)->name, "CO_1  ");
    EXPECT_EQ(catalogue.gas(0, 0)->lines.size(), 3u);  // the window is 2139-2149 cm-1
    EXPECT_EQ(catalogue.gas(0, 1)->lines.size(), 2u);
    EXPECT_FLOAT_EQ(catalogue.gas(0, 1)->molecule.abundance, 0.986544f);
    // Indexes past a layer's gases or past the layers give null instead of failing.
    EXPECT_EQ(catalogue.gas(0, 2), nullptr);
    EXPECT_EQ(catalogue.gas(2, 0), nullptr);
    ASSERT_NE(catalogue.library(1, 0), nullptr);

    // What the files give: the lines selected from the text and the library read straight from its file.
    std::istringstream lines(lineText);
    std::istringstream mol(test::kMolData);
    GasLines expected;
    // Isotope argument 0 matches the gas 5 entry, which holds all isotopes, in the same window the
    // catalogue used.
    expected.lines = selectLines(lines, 5, 0, requestWindow(2140.0, 2148.0, 1.0)).lines;
    expected.molecule = findMolecularData(mol, 5, 0, reporter).data;
    // The setup takes the layer's conditions; its column, pressure and temperature are overwritten
    // below to equal the request's.
    LineSumSetup setup = lineSumSetup(params, grid, params.layers[1], params.layers[1].gases[0], settings);
    const LibrarySpectrum& lib = params.layers[1].librarySpectra[0];
    std::vector<float> fromFile;
    library_xs(fromFile, lib.libraryFile, 1.0f, 1.0f, 296.0f, 1.0f, 250.0f, 100.0f, "ppm", false,
               libraryGrid(grid), 0.0f, reporter);

    // Deleting every input and sorted file, each of which must exist, leaves the catalogue's
    // memory as the only source for the passes below.
    for (const char* name : {"mol.dat", "co.par", "lines_5", "lines_501", "band.spc"})
        ASSERT_TRUE(fs::remove(dir.path() / name)) << name;

    LineByLineSource source(settings, params, grid, catalogue, reporter);
    GasRequest request;
    request.layerIndex = 1;
    request.layer = &params.layers[1];
    request.gas = &params.layers[1].gases[0];
    // Column 2e18, 0.8 atm and 250 K differ from the layer's 1 atm, so the comparison shows the
    // request's values are the ones used.
    request.columnAmount = setup.column = 2e18f;
    request.pressure = setup.pressure = 0.8f;
    request.temperature = setup.temperature = 250.0f;
    std::vector<float> tau, want(grid.highPoints);
    const GasDepthInfo info = source.gasOpticalDepth(tau, request);
    LineSumWork work;
    sumLines(expected.lines, expected.molecule, setup, want.data(), work);
    // Exact vector equality: the source must run the same summation on the same lines, bit for
    // bit.
    EXPECT_EQ(tau, want);
    EXPECT_EQ(info.name, "CO    ");
    // Three lines, those inside the 2139-2149 window.
    EXPECT_EQ(info.usedLines, 3);

    LibraryRequest libRequest;
    libRequest.layerIndex = 1;
    libRequest.layer = &params.layers[1];
    libRequest.library = &lib;
    libRequest.pressure = 1.0f;
    libRequest.temperature = 250.0f;
    std::vector<float> fromRecord;
    source.libraryOpticalDepth(fromRecord, libRequest);
    // The library pass must equal the spectrum read from band.spc before that file was deleted.
    EXPECT_EQ(fromRecord, fromFile);
}

// A molecular data file is searched only up to each gas's entry, as it was read: a faulty line after the
// last entry wanted does not stop the run.
TEST_F(Catalogue, MolecularDataReadUpToTheEntries) {
    // The appended line follows every entry in kMolData, so a reader stopping at the entries it
    // needs never parses it.
    test::writeText(dir.file("mol.dat"), test::kMolData + "xx this line does not read\n");
    EXPECT_EQ(loadCatalogue(params, grid, reporter).gasEntries(), 2u);
}

// Each case copies the fixture's parameters and changes one thing, and loadCatalogue must then end
// with an abnormal Stop whose message contains the expected text.
TEST_F(Catalogue, FailuresStopWithTheirMessages) {
    // Code 503 has no entry in mol.dat, so the search runs to the end of the file. Code 7 finds
    // the O2 entry, whose mode count of 13 exceeds 12.
    struct Case {
        const char* what;
        std::function<void(ParameterSet&)> change;
        std::string message;
    } cases[] = {
        {"no data file", [&](ParameterSet& p) { p.layers[1].gases[0].molDataFile = dir.file("none.dat"); },
         "problem opening molecular data file " + dir.file("none.dat")},
        {"molecule missing", [](ParameterSet& p) { p.layers[0].gases[1].gasCode = 503; }, "End of file"},
        {"too many modes", [](ParameterSet& p) { p.layers[1].gases[0].gasCode = 7; },
         "Molecule 7 has >12 vibrations"},
        {"no line file",
         [&](ParameterSet& p) {
             p.layers[0].gases[0].gasCode = 2;  // no sorted line file to reuse
             p.layers[0].gases[0].lineFile = dir.file("none.par");
         },
         "problem opening line parameter file " + dir.file("none.par")},
        {"no library file",
         [&](ParameterSet& p) { p.layers[1].librarySpectra[0].libraryFile = dir.file("none.spc"); },
         dir.file("none.spc")},
    };
    for (const Case& c : cases) {
        ParameterSet p = params;
        c.change(p);
        try {
            loadCatalogue(p, grid, reporter);
            // ADD_FAILURE rather than FAIL, so the remaining cases still run.
            ADD_FAILURE() << c.what;
        } catch (const Stop& stop) {
            EXPECT_FALSE(stop.normal()) << c.what;
            // A substring match, since the message may carry more text around it.
            EXPECT_NE(std::string(stop.what()).find(c.message), std::string::npos)
                << c.what << ": " << stop.what();
        }
    }
}

// A source asked for a component its catalogue does not hold stops instead of reading past it.
TEST_F(Catalogue, MissingEntryStops) {
    // A default catalogue holds no entries, so every request names an absent one.
    const GasCatalogue empty;
    LineByLineSource source(settings, params, grid, empty, reporter);
    GasRequest request;
    request.layer = &params.layers[0];
    request.gas = &params.layers[0].gases[0];
    std::vector<float> tau;
    EXPECT_THROW(source.gasOpticalDepth(tau, request), Stop);
}

// Without stored cross sections (false) they are needed. With them (true), in these cases they are
// needed only while maxIterations is above zero and some layer fits its temperature or pressure.
TEST(CrossSectionsNeeded, UnlessStoredOnesServeAndNoFitMovesALayer) {
    ParameterSet p;
    p.layers.resize(2);
    p.maxIterations = 10;
    EXPECT_TRUE(crossSectionsNeeded(p, false));
    EXPECT_FALSE(crossSectionsNeeded(p, true));
    p.layers[1].fitTemperature = true;
    EXPECT_TRUE(crossSectionsNeeded(p, true));
    p.maxIterations = 0;  // a simulation keeps the parameter file's conditions
    EXPECT_FALSE(crossSectionsNeeded(p, true));
    p.maxIterations = 10;
    p.layers[1].fitTemperature = false;
    p.layers[0].fitPressure = true;
    EXPECT_TRUE(crossSectionsNeeded(p, true));
}

}  // namespace
}  // namespace kesh
