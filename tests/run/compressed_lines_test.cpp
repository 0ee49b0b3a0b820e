// The demo fit with its line file compressed (the real binary): the same result as with the plain file,
// and a truncated copy stops the run with a status line naming the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/test_util.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

using test::readText;
using test::writeText;

class CompressedLineFile : public ::testing::Test {
  protected:
    void SetUp() override { test::installExamples(inst); }
    // The demo parameter file with its line file named lineFile, run from the installation directory.
    test::RunResult runWith(const std::string& lineFile) {
        std::string prm = readText(inst / "kesh5.prm");
        const std::string plain = "'%KESHENV%CO_N2O_demo.par'";
        prm.replace(prm.find(plain), plain.size(), "'%KESHENV%" + lineFile + "'");
        writeText(inst / "compressed.prm", prm);
        return test::runKesh(inst, {"-in:compressed.prm"}, {{"KESH5", inst.string()}});
    }

    test::TempDir dir;
    fs::path inst = dir.path() / "inst";
};

TEST_F(CompressedLineFile, FitsAsThePlainFileAndStopsWhenTruncated) {
    // A name without a compression suffix: the content decides.
    if (!test::compressWithTool("xz", inst / "CO_N2O_demo.par", inst / "demo_lines"))
        GTEST_SKIP() << "the xz command is not installed";
    auto plain = runWith("CO_N2O_demo.par");
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    const std::string expected = readText(inst / "kesh5.out");

    // The sorted line cache tells line files apart by the first 32 characters of their names only.
    fs::remove_all(inst / "KeshStuff");
    auto packed = runWith("demo_lines");
    ASSERT_EQ(packed.exitCode, 0) << packed.output;
    EXPECT_NE(packed.output.find("Reading lines...."), std::string::npos);
    EXPECT_EQ(readText(inst / "kesh5.out"), expected);

    const std::string bytes = readText(inst / "demo_lines");
    writeText(inst / "cut_lines", bytes.substr(0, bytes.size() / 2));
    fs::remove_all(inst / "KeshStuff");
    auto cut = runWith("cut_lines");
    EXPECT_EQ(cut.exitCode, 1);
    const std::string status = readText(inst / "KeshReturnStatus.txt");
    EXPECT_EQ(status.substr(0, 9), "   -1    ") << status;
    EXPECT_NE(status.find("Error reading line parameter file " + (inst / "cut_lines").string() +
                          ": xz data end early: the file is truncated"),
              std::string::npos)
        << status;
}

}  // namespace
}  // namespace kesh
