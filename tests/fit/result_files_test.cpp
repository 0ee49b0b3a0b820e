// Result files that cannot be written: the stop (for spectra) or the outcome (for texts) names the file and
// the system's reason and carries its error number.
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "fit/fit_fixture.h"
#include "fit/fit_results.h"
#include "support/stop.h"

namespace kesh {
namespace {

TEST(ResultFiles, FailedWritesNameTheCause) {
    test::TempDir dir;
    test::ReporterHarness h(dir);
    RunSettings settings;
    settings.workingDirectory = dir.str() + "/";
    settings.environmentDirectory = dir.str() + "/";
    ParameterSet params = test::syntheticParameters();
    FitGrid grid = test::syntheticGrid();
    test::SyntheticModel model(grid, makeParameterLayout(params));
    FitContext context(settings, params, grid, model, h.reporter);
    ResultFiles files(context);
    const std::string bytes(8192, 'x');
    const std::string tooLarge = std::generic_category().message(EFBIG);

    test::FileSizeLimit limit(4096);
    ResultFiles::Outcome text = files.commit("Last_fit.txt", bytes);
    EXPECT_FALSE(text);
    EXPECT_EQ(text.status, EFBIG);
    EXPECT_EQ(text.message, "Error writing " + files.pathOf("Last_fit.txt") + ": " + tooLarge);
    try {
        files.commitSpectrum("Last_meas.spc", bytes);
        ADD_FAILURE() << "no stop";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.statusCode(), EFBIG);
    }
    EXPECT_EQ(
        test::readText(dir.file("KeshReturnStatus.txt")),
        Reporter::statusLine("Error writing " + files.pathOf("Last_meas.spc") + ": " + tooLarge, EFBIG) +
            "\n");
    EXPECT_FALSE(std::filesystem::exists(files.pathOf("Last_meas.spc")));
}

}  // namespace
}  // namespace kesh
