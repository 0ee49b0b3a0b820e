// The joint-fit file: read like a list file, one window parameter file per data line with the instrument
// terms that stay the window's own.
#include "input/joint_fit_file.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/test_util.h"
#include "support/report.h"
#include "support/stop.h"

namespace kesh {
namespace {

// The reporter writes to the console stream and puts its status file in the scratch directory;
// dir, console and reporter are all built before this constructor body runs.
struct JointFile : ::testing::Test {
    JointFile() : reporter(console) { reporter.setStatusFile(dir.file("KeshReturnStatus.txt")); }
    // Every read uses the same file, passed with the display name joint.jf, which the reader keeps
    // as the file's name.
    JointFitFile read(const std::string& text) {
        test::writeText(dir.file("joint.jf"), text);
        return readJointFitFile(dir.file("joint.jf"), "joint.jf", reporter);
    }
    // The status line of a read that stops.
    std::string stop(const std::string& text) {
        // Returns the status file only when the read stops; a read that succeeds yields "no stop",
        // which no expected status matches.
        try {
            read(text);
        } catch (const Stop&) {
            return test::readText(dir.file("KeshReturnStatus.txt"));
        }
        return "no stop";
    }
    test::TempDir dir;
    std::ostringstream console;
    Reporter reporter;
};

TEST_F(JointFile, WindowsWithTheirOwnTermsCommentsAndBlankLinesSkipped) {
    // Lines starting with '!' and blank or space-only lines are skipped, and a quoted name may
    // hold a space. A trailing '!' comment is dropped from the stored line, and End of list ends
    // the file, so ignored.prm is never read.
    const JointFitFile f = read(
        "! two windows\n"
        "\n"
        "low/co.prm\n"
        "'high band.prm'  shift  fov   ! the second spectrum has its own\n"
        "   \n"
        "third.prm resoln\n"
        "End of list\n"
        "ignored.prm\n");
    EXPECT_EQ(f.name, "joint.jf");
    ASSERT_EQ(f.windows.size(), 3u);
    EXPECT_EQ(f.windows[0].parameterFile, "low/co.prm");
    EXPECT_TRUE(f.windows[0].ownTerms.empty());
    EXPECT_EQ(f.windows[1].parameterFile, "high band.prm");
    EXPECT_EQ(f.windows[1].ownTerms, (std::vector<std::string>{"shift", "fov"}));
    EXPECT_EQ(f.windows[1].line, "'high band.prm'  shift  fov");
    EXPECT_EQ(f.windows[2].ownTerms, (std::vector<std::string>{"resoln"}));
}

TEST_F(JointFile, MissingEmptyAndOverlongFilesStop) {
    // A missing file stops with status 2; an empty list gives 1010, and a 300-character name gives
    // 1005, whose long message is checked only by its start.
    try {
        readJointFitFile(dir.file("absent.jf"), "absent.jf", reporter);
        ADD_FAILURE() << "no stop";
    } catch (const Stop& s) {
        EXPECT_EQ(s.statusCode(), 2);
        EXPECT_EQ(test::readText(dir.file("KeshReturnStatus.txt")),
                  "    2    problem opening joint-fit file absent.jf\n");
    }
    EXPECT_EQ(stop("! nothing\n\n"), " 1010    No window parameter files in joint-fit file joint.jf\n");
    EXPECT_EQ(stop(std::string(300, 'a') + ".prm\n").substr(0, 10), " 1005    F");
}

}  // namespace
}  // namespace kesh
