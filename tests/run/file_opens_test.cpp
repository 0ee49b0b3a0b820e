// The files a fitted run opens, counted with strace on the real binary: the demo of examples/ with the
// layer temperature fitted, whose fit recomputes the cross sections at every new temperature and for every
// temperature derivative, still reads the molecular data file and each sorted line file once per run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "common/test_util.h"

namespace fs = std::filesystem;

namespace kesh {
namespace {

// The strace program from PATH; empty when there is none.
fs::path findStrace() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / "strace";
        if (!dir.empty() && fs::exists(candidate)) return candidate;
    }
    return {};
}

// Successful openat calls of a file whose name ends in name (or, with prefix, starts with it there, as the
// temporary files do that are renamed over name).
int opens(const std::string& trace, const std::string& name, bool prefix = false) {
    std::istringstream in(trace);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("openat(") != std::string::npos &&
            line.find("/" + name + (prefix ? "" : "\"")) != std::string::npos &&
            line.find("= -1") == std::string::npos)
            ++n;
    return n;
}

TEST(FileOpens, TemperatureFittedDemoReadsEachDataFileOncePerRun) {
    const fs::path strace = findStrace();
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed (Debian package strace): the opens cannot be counted";
    test::TempDir dir;
    const fs::path inst = dir.path() / "inst";
    const fs::path work = dir.path() / "work";
    test::installExamples(inst);
    fs::create_directories(work);
    std::string prm = test::readText(inst / "kesh5.prm");
    const std::string fixed = "296.0 K  F";
    ASSERT_NE(prm.find(fixed), std::string::npos);
    prm.replace(prm.find(fixed), fixed.size(), "296.0 K  T");
    test::writeText(inst / "kesh5.prm", prm);

    struct Expected {
        const char* run;
        int made, read;  // opens of each sorted line file for writing (its temporary) and for reading
    } runs[] = {{"first run, sorted line files made", 1, 0}, {"second run, sorted line files reused", 0, 1}};
    for (const Expected& e : runs) {
        const fs::path traceFile = dir.path() / "trace.txt";
        const test::RunResult r =
            test::runKesh(work, {"-in:%KESHENV%kesh5.prm"}, {{"KESH5", inst.string()}}, "",
                          {strace.string(), "-f", "-e", "trace=openat", "-o", traceFile.string()});
        if (r.exitCode != 0 &&
            (r.output.find("ptrace") != std::string::npos || r.output.find("PTRACE") != std::string::npos))
            GTEST_SKIP() << "strace cannot trace here: " << r.output.substr(0, 200);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_NE(r.output.find("Tfit_1"), std::string::npos) << "the temperature was not fitted\n"
                                                              << r.output;
        const std::string trace = test::readText(traceFile);
        EXPECT_EQ(opens(trace, "moldata.txt"), 1) << e.run;
        for (const char* sorted : {"lines_4", "lines_5"}) {
            EXPECT_EQ(opens(trace, std::string(sorted) + ".tmp.", true), e.made) << e.run << ": " << sorted;
            EXPECT_EQ(opens(trace, sorted), e.read) << e.run << ": " << sorted;
        }
        std::cout << "  " << e.run << ": moldata.txt " << opens(trace, "moldata.txt") << ", lines_4 "
                  << opens(trace, "lines_4") + opens(trace, "lines_4.tmp.", true) << ", lines_5 "
                  << opens(trace, "lines_5") + opens(trace, "lines_5.tmp.", true) << ", demo_xs.spc "
                  << opens(trace, "demo_xs.spc", true) << " opens\n";
        fs::remove(traceFile);
    }
}

}  // namespace
}  // namespace kesh
