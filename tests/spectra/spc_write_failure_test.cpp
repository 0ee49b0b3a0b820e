// SPC writes that fail: the stop names the file and the system's reason and carries its error number, the
// earlier file stays whole and no temporary is left beside it.
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/test_util.h"
#include "spectra/spc_file.h"
#include "spectra_fixtures.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

using test::CapturedReporter;
using test::expectStop;

SpcHeader headerFor(int points) {
    SpcHeader h;
    initSpcHeader(h);
    h.fnpts = points;
    h.ffirst = 1000.0;
    h.flast = 2000.0;
    return h;
}

std::vector<std::string> entries(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(directory)) names.push_back(e.path().filename().string());
    return names;
}

// Writes a small file, then tries a larger one over it (and an appended subfile); both must stop with the
// system's reason.
void expectWriteFailure(const fs::path& directory, int error) {
    const std::string name = (directory / "x.spc").string();
    CapturedReporter r;
    SpcHeader small = headerFor(1000);
    writeSpcFile(name, small, std::vector<float>(1000, 0.5f), "", r.reporter);
    const std::string before = test::readText(name);
    const std::string expected =
        Reporter::statusLine("Error writing " + name + ": " + std::generic_category().message(error), error);

    SpcHeader large = headerFor(40000);
    Stop stop =
        expectStop([&] { writeSpcFile(name, large, std::vector<float>(40000, 0.5f), "", r.reporter); });
    EXPECT_EQ(stop.statusCode(), error);
    EXPECT_EQ(r.console.str(), expected + "\n");
    EXPECT_EQ(test::readText(name), before);

    CapturedReporter r2;
    for (int i = 0; i < 100 && r2.console.str().empty(); ++i) {  // appends until the room runs out
        try {
            appendSpcSubfile(name, small, std::vector<float>(1000, 0.25f), "", r2.reporter);
        } catch (const Stop& s) {
            EXPECT_EQ(s.statusCode(), error);
        }
    }
    EXPECT_EQ(r2.console.str(), expected + "\n");
    EXPECT_EQ(entries(directory), std::vector<std::string>{"x.spc"}) << "a temporary was left";
}

TEST(SpcWriteFailure, FileSizeLimitIsAWriteError) {
    test::TempDir dir;
    test::FileSizeLimit limit(64 * 1024);
    expectWriteFailure(dir.path(), EFBIG);
}

TEST(SpcWriteFailure, FullFileSystemIsAWriteError) {
    test::TempDir dir;
    test::ScratchMount full(dir.path() / "small", "size=64k");
    KESH_REQUIRE_MOUNT(full);
    expectWriteFailure(full.path(), ENOSPC);
}

TEST(SpcWriteFailure, FileThatCannotBeCreatedKeepsTheOpeningMessage) {
    test::TempDir dir;
    CapturedReporter r;
    const std::string name = dir.file("absent/x.spc");
    SpcHeader h = headerFor(10);
    Stop stop = expectStop([&] { writeSpcFile(name, h, std::vector<float>(10, 0.5f), "", r.reporter); });
    EXPECT_EQ(stop.statusCode(), ENOENT);
    EXPECT_EQ(r.console.str(), Reporter::statusLine("Error opening " + name, ENOENT) + "\n");
}

}  // namespace
}  // namespace kesh
