// End-to-end tests of input the program refuses or cannot write: file names longer than their field,
// values no layer or instrument can take, and a write beyond a file size limit. The real
// kesh5 runs the demo of examples/ in a scratch directory; every refusal must leave a status file that names
// the cause, exit 1, and run nothing else.
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/test_util.h"
#include "support/report.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

using test::readText;
using test::writeText;

// The text with its one occurrence of `from` replaced.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Lines of examples/kesh5.prm.
const std::string kSpectraLine = "'%KESHENV%demo_measured.spc'  ''";
const std::string kIterationsLine = "30   ";
const std::string kWindowLine = "2150.0  2240.0  5.0  0.0  500.0  0";
const std::string kLayerLine = "1  1.0 atm  F   296.0 K  F   10.0 cm  0.0  0";
const std::string kInstrumentLine = "0.0  0.5  2  0.0  0";

class InputLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        test::installExamples(inst);
        demo = readText(inst / "kesh5.prm");
    }
    test::ChildRunResult run(const std::vector<std::string>& args,
                             const std::function<void()>& inChild = {}) {
        return test::runKesh(inst, args, {{"KESH5", inst.string()}}, "", inChild);
    }
    std::string status() const { return readText(inst / "KeshReturnStatus.txt"); }
    static std::string statusLine(const std::string& message, int code) {
        return Reporter::statusLine(message, code) + "\n";
    }
    // The files below the installation directory (where the runs work), logs and status file left out.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(inst)) {
            const std::string name = fs::relative(entry.path(), inst).generic_string();
            if (entry.is_regular_file() && name != "KeshReturnStatus.txt" && name != "tracerLog.txt" &&
                name != "KeshQuillfernLog.txt")
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir dir;
    fs::path inst = dir.path() / "inst";
    std::string demo;
};

// A parameter-file argument of 301 characters used to be cut to its first 252: the cut name held no ".",
// ".prm" was appended and the decoy beside the intended directory ran with exit 0.
TEST_F(InputLimits, LongParameterFileArgumentIsRefusedNotCut) {
    const std::string directory = "d/" + std::string(250, 'a');
    const std::string value = directory + "/" + std::string(40, 'r') + ".prm";  // 297 characters
    fs::create_directories(inst / directory);
    writeText(inst / (directory + ".prm"), demo);  // the decoy the cut name would find
    writeText(inst / value, demo);
    const auto before = files();
    auto r = run({"-in:" + value});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(status(), statusLine("File name too long (297 characters, at most 256): " + value, 1005));
    EXPECT_EQ(files(), before) << "nothing runs";
}

// A spectrum name longer than its field used to be cut to a decoy spectrum, which was fitted.
TEST_F(InputLimits, LongSpectrumNameIsRefusedNotCut) {
    const std::string cut = "s/" + std::string(200, 'b') + "/" + std::string(53, 'c');  // 256 characters
    const std::string name = cut + "_long.spc";
    fs::create_directories((inst / cut).parent_path());
    fs::copy_file(inst / "demo_measured.spc", inst / (cut + ".spc"));  // the decoy the cut name would find
    fs::copy_file(inst / "demo_measured.spc", inst / name);
    writeText(inst / "long.prm", replaced(demo, kSpectraLine, "'" + name + "' ''"));
    auto r = run({"-in:long.prm"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_EQ(status(), statusLine("File name too long (265 characters, at most 256): " + name, 1005));
    EXPECT_FALSE(fs::exists(inst / "kesh5.out"));
    EXPECT_FALSE(fs::exists(inst / "Last_Result.txt"));
}

// A name within its field as written may grow beyond it when its %...% token is expanded: it is used
// whole, and the result file names the spectrum whole.
TEST_F(InputLimits, ExpandedNamesAreNotCut) {
    const std::string sub = std::string(110, 'e') + "/" + std::string(110, 'f');
    fs::create_directories(inst / sub);
    fs::copy_file(inst / "demo_measured.spc", inst / sub / "demo_measured.spc");
    const std::string written = "'%KESHENV%" + sub + "/demo_measured.spc'";
    ASSERT_LE(written.size() - 2, 256u);
    ASSERT_GT((inst / sub / "demo_measured.spc").string().size(), 256u);
    writeText(inst / "deep.prm", replaced(demo, kSpectraLine, written + " ''"));
    auto r = run({"-in:deep.prm"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string result = readText(inst / "Last_Result.txt");
    EXPECT_NE(result.find("\nSpectrum: demo_measured.spc"), std::string::npos) << result;
}

// The values of the issue that crashed the program, built huge grids or wrote without end, and a few more:
// each refused with its line and code 1006 before anything is computed or written.
TEST_F(InputLimits, NonPhysicalAndOversizeValuesStopBeforeAnyWork) {
    const struct {
        std::string from, to;
    } cases[] = {
        {kInstrumentLine, "0.0  nan  2  0.0  0"},                      // was SIGSEGV in the line shape
        {kWindowLine, "2150.0  2240.0  1e6  0.0  500.0  0"},           // was a 2^28-point grid
        {kWindowLine, "2150.0  2150.0  5.0  0.0  500.0  0"},           // was "gaussj: singular matrix"
        {kIterationsLine, "-1000000 "},                                // wrote 99,364 files in 20 s
        {kLayerLine, "1  nan atm  F   296.0 K  F   10.0 cm  0.0  0"},  // was a flat spectrum, exit 0
        {kLayerLine, "1  -1 atm  F   296.0 K  F   10.0 cm  0.0  0"},
        {kLayerLine, "1  0 atm  F   296.0 K  F   10.0 cm  0.0  0"},
        {kLayerLine, "1  1e30 atm  F   296.0 K  F   10.0 cm  0.0  0"},
        {kLayerLine, "1  1.0 atm  F   0 K  F   10.0 cm  0.0  0"},
        {kLayerLine, "1  1.0 atm  F   -10 K  F   10.0 cm  0.0  0"},
        {kLayerLine, "1  1.0 atm  F   296.0 K  F   -10 cm  0.0  0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        fs::remove_all(inst / "KeshStuff");
        writeText(inst / "bad.prm", replaced(demo, c.from, c.to));
        const auto before = files();
        auto r = run({"-in:bad.prm"});
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_EQ(status(),
                  statusLine("Error in input line " + c.to.substr(0, c.to.find_last_not_of(' ') + 1), 1006));
        EXPECT_EQ(files(), before);
    }
}

// A write beyond the file size limit (ulimit -f) used to kill the program with SIGXFSZ and no status file.
TEST_F(InputLimits, FileSizeLimitEndsTheRunWithAWriteError) {
    // Room for the console output, the logs and the sorted line files, not for the 131 kB of cross sections.
    auto r = run({"-in:kesh5.prm"}, [] {
        rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.signal, 0) << "killed by a signal";
    EXPECT_EQ(r.exitCode, 1) << r.output;
    const std::string file = (fs::path("KeshStuff") / "demo_xs.spc").string();
    EXPECT_EQ(status(),
              statusLine("Error writing " + file + ": " + std::generic_category().message(EFBIG), EFBIG));
    EXPECT_FALSE(fs::exists(inst / "kesh5.out"));
    for (const std::string& name : files()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

}  // namespace
}  // namespace kesh
