// The result files of one fit are written as one: each into a temporary beside its target as the writers
// run, all renamed over their targets at the end. A file that cannot be written stops the run naming the
// file and the system's reason with its error number, and leaves every target as it was and no temporary.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "fit/fit_fixture.h"
#include "fit/fit_results.h"
#include "support/files.h"
#include "support/stop.h"

namespace kesh {
namespace {

namespace fs = std::filesystem;

// Members are built in declaration order, so dir exists before the harness that writes into it,
// and params and grid exist before the model built from them. Moving a member above one it uses
// would hand it an object not yet built.
struct ResultFilesTest : ::testing::Test {
    test::TempDir dir;
    test::ReporterHarness h{dir};
    RunSettings settings;
    ParameterSet params = test::syntheticParameters();
    FitGrid grid = test::syntheticGrid();
    test::SyntheticModel model{grid, makeParameterLayout(params)};

    // Every test starts from an earlier fit's Last_fit.txt.
    void SetUp() override {
        // The earlier fit's file is the yardstick: every test checks that it still reads "earlier
        // fit" unless finish() ran. The env directory must exist because commitInEnvironment
        // targets are placed inside it.
        test::writeText(dir.file("Last_fit.txt"), "earlier fit\n");
        fs::create_directories(dir.path() / "env");
        // Both directories end in a slash; the targets checked below sit directly in dir and in
        // dir/env.
        settings.workingDirectory = dir.str() + "/";
        settings.environmentDirectory = dir.file("env") + "/";
    }
    // Builds a fresh FitContext over the fixture's members on each call; tests keep it in a local
    // declared before the ResultFiles built from it.
    FitContext context() { return FitContext(settings, params, grid, model, h.reporter); }
    // Names in the directory, sorted, the harness's status file and logs left out.
    std::vector<std::string> names() const {
        // Temporaries are written beside their targets, so any left over show up here. Only
        // regular files count, which keeps the env subdirectory out, and the sort makes the
        // comparison independent of directory_iterator's unspecified order.
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file() && name != "KeshReturnStatus.txt" && name != "KeshQuillfernLog.txt" &&
                name != "tracerLog.txt")
                out.push_back(name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The status line the harness's reporter leaves after a stop; tests compare it whole, trailing
    // newline included.
    std::string status() const { return test::readText(dir.file("KeshReturnStatus.txt")); }
};

// Runs f and hands back the Stop it throws. If f returns normally, the test gets a non-fatal
// failure and a placeholder Stop, so the caller's checks can still run.
template <typename F>
Stop expectStop(F f) {
    try {
        f();
    } catch (const Stop& stop) {
        return stop;
    }
    ADD_FAILURE() << "no stop";
    return Stop(0, true, "");
}

// Staging stays invisible until finish(): the old Last_fit.txt keeps its text and the new targets
// do not yet exist, then all four land together.
TEST_F(ResultFilesTest, NothingChangesUntilFinishThenEveryFileAtOnce) {
    const FitContext c = context();
    ResultFiles files(c);
    files.commit("Last_fit.txt", "this fit\n");
    files.commitInEnvironment("Last_fit.txt", "this fit\n");
    files.commit("Last_Result.txt", "this result\n");
    // The copy is staged too: meas_fit.txt gets this fit's content, even though Last_fit.txt on
    // disk still holds the earlier text at this point.
    files.copy("Last_fit.txt", "meas_fit.txt", "Last_fit.txt");
    EXPECT_EQ(test::readText(dir.file("Last_fit.txt")), "earlier fit\n");
    EXPECT_FALSE(fs::exists(dir.file("Last_Result.txt")));
    EXPECT_FALSE(fs::exists(dir.file("meas_fit.txt")));
    // Four targets: three commits and one copy, with the environment file counted apart from its
    // namesake in dir.
    EXPECT_EQ(files.targets().size(), 4u);
    files.finish();
    EXPECT_EQ(test::readText(dir.file("Last_fit.txt")), "this fit\n");
    EXPECT_EQ(test::readText(dir.file("env/Last_fit.txt")), "this fit\n");
    EXPECT_EQ(test::readText(dir.file("Last_Result.txt")), "this result\n");
    EXPECT_EQ(test::readText(dir.file("meas_fit.txt")), "this fit\n") << "the copy is of this fit's file";
    // env/Last_fit.txt sits in the subdirectory and is not listed; no temporary name remains
    // beside any target.
    EXPECT_EQ(names(), (std::vector<std::string>{"Last_Result.txt", "Last_fit.txt", "meas_fit.txt"}));
}

TEST_F(ResultFilesTest, PassThatEndsEarlyLeavesNoTemporary) {
    {
        // Leaving this block without finish() stands for a stop between the writers and finish():
        // destroying the ResultFiles must remove its two temporaries and leave the targets alone.
        const FitContext c = context();
        ResultFiles files(c);
        files.commit("Last_fit.txt", "this fit\n");
        files.commit("Last_Result.txt", "this result\n");
    }  // a stop between the writers and finish()
    // Only the untouched earlier file remains, and Last_Result.txt was never created.
    EXPECT_EQ(names(), std::vector<std::string>{"Last_fit.txt"});
    EXPECT_EQ(test::readText(dir.file("Last_fit.txt")), "earlier fit\n");
}

// A write beyond a file size limit, after two files went well: the stop names the file, its reason and
// number; the earlier files are untouched and no temporary is left.
TEST_F(ResultFilesTest, FailedWriteStopsNamingTheCauseAndLeavesTargetsAsTheyWere) {
    const FitContext c = context();
    ResultFiles files(c);
    files.commit("Last_fit.txt", "this fit\n");
    files.commitInEnvironment("Last_fit.txt", "this fit\n");
    // Taken before the limit is set, from the error category the stop's message is compared
    // against.
    const std::string tooLarge = std::generic_category().message(EFBIG);
    {
        // The limit applies only inside this block, so later reads and checks run without it; 8192
        // bytes against a 4096-byte limit makes the write fail with EFBIG.
        test::FileSizeLimit limit(4096);
        Stop stop = expectStop([&] { files.commit("Last_meas.spc", std::string(8192, 'x')); });
        EXPECT_EQ(stop.statusCode(), EFBIG);
    }
    // The status names the target path as pathOf gives it, followed by the system's text for the
    // error number.
    EXPECT_EQ(status(), Reporter::statusLine(
                            "Error writing " + files.pathOf("Last_meas.spc") + ": " + tooLarge, EFBIG) +
                            "\n");
    // files is still alive here, so the temporaries staged before the failure, in dir and in env,
    // were removed when the write failed and not by a destructor.
    EXPECT_EQ(names(), std::vector<std::string>{"Last_fit.txt"});
    EXPECT_EQ(test::readText(dir.file("Last_fit.txt")), "earlier fit\n");
    EXPECT_TRUE(fs::is_empty(dir.path() / "env"));
}

TEST_F(ResultFilesTest, FailedOpeningsAndCopiesSayWhat) {
    // One context serves three separate ResultFiles, each in its own block, so one failure's
    // staging cannot affect the next case.
    const FitContext c = context();
    {
        ResultFiles files(c);
        // The absent subdirectory makes opening fail with ENOENT, reported as an opening error
        // rather than a writing one.
        Stop stop = expectStop([&] { files.commit("absent/Last_fit.txt", "x"); });
        EXPECT_EQ(stop.statusCode(), ENOENT);
        EXPECT_EQ(status(), Reporter::statusLine("Error opening " + files.pathOf("absent/Last_fit.txt") +
                                                     ": " + std::generic_category().message(ENOENT),
                                                 ENOENT) +
                                "\n");
    }
    {
        ResultFiles files(c);
        files.commit("Last_fit.txt", "this fit\n");
        // A copy into an absent directory also stops with ENOENT; its console message names source
        // and target as they were given.
        Stop stop = expectStop([&] { files.copy("Last_fit.txt", "absent/meas_fit.txt", "Last_fit.txt"); });
        EXPECT_EQ(stop.statusCode(), ENOENT);
        EXPECT_NE(h.console.str().find("Error copying Last_fit.txt to absent/meas_fit.txt\n"),
                  std::string::npos);
    }
    {
        ResultFiles files(c);
        // commitPath takes a full path and its own message: the status carries that message alone
        // with the error number, with no path or system reason.
        Stop stop = expectStop(
            [&] { files.commitPath(dir.file("absent/kesh5.out"), "x", "problem opening summary file"); });
        EXPECT_EQ(stop.statusCode(), ENOENT);
        EXPECT_EQ(status(), Reporter::statusLine("problem opening summary file", ENOENT) + "\n");
    }
    // After all three failures, only the earlier file is in dir.
    EXPECT_EQ(names(), std::vector<std::string>{"Last_fit.txt"});
}

// The files a run notes before it writes: what fit_output, weighting and named copies choose.
TEST_F(ResultFilesTest, ResultFilePathsFollowTheChoices) {
    // The named copies take the measured spectrum's file name without its directory, so
    // spectra/meas.spc gives the meas.spc_ prefix.
    params.measuredSpectrumName = "spectra/meas.spc";
    params.weightingMode = 1;
    settings.outputFile = "kesh5.out";
    settings.fit_output = 3;
    // Paths are made relative to dir and put in generic form, so the comparison uses '/' on any
    // platform.
    std::vector<std::string> names;
    for (const std::string& path : resultFilePaths(settings, params, 1, NamedCopies::All))
        names.push_back(fs::relative(path, dir.path()).generic_string());
    const std::vector<std::string> expected = {"Mweight.spc",
                                               "Last_fit_multifile.spc",
                                               "Last_meas.spc",
                                               "Last_fit.spc",
                                               "Last_resid.spc",
                                               "Last_fit.txt",
                                               "env/Last_fit.txt",
                                               "Last_Result.txt",
                                               "env/Last_Result.txt",
                                               "Last_diagnostics.txt",
                                               "env/Last_diagnostics.txt",
                                               "Last_fit.svg",
                                               "meas.spc_fit_multifile.spc",
                                               "meas.spc_meas.spc",
                                               "meas.spc_fit.spc",
                                               "meas.spc_resid.spc",
                                               "meas.spc_fit.txt",
                                               "meas.spc_result.txt",
                                               "meas.spc_diagnostics.txt",
                                               "meas.spc_fit.svg",
                                               "kesh5.out"};
    // The order is checked, not just the set: spectra, then each text with its env twin, the
    // picture, the named copies, and last the summary output file.
    EXPECT_EQ(names, expected);
    settings.fit_output = 1;
    params.weightingMode = 0;
    EXPECT_EQ(resultFilePaths(settings, params, 3, NamedCopies::None).size(),
              8u);  // texts, copies, picture, summary
    // Every batch keeps the picture for its report.
    const std::vector<std::string> picture = resultFilePaths(settings, params, 3, NamedCopies::Picture);
    // With batch number 3, the named copies carry the number after the prefix, so the picture is
    // meas.spc_3_fit.svg; asking for the picture adds one path to the eight that None gives.
    ASSERT_EQ(picture.size(), 9u);
    EXPECT_EQ(fs::relative(picture[7], dir.path()).generic_string(), "meas.spc_3_fit.svg");
}

}  // namespace
}  // namespace kesh
