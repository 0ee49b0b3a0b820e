#pragma once
// Helpers shared by the test programs: scratch directories, the shared real-world data folder and
// running the real kesh5 binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kesh::test {

// A fresh empty directory below the build tree, removed when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    // path() / name as text
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

std::string readText(const std::filesystem::path& file);
void writeText(const std::filesystem::path& file, const std::string& text);

// ../shared/data; empty when absent. Tests using it call GTEST_SKIP() then.
std::filesystem::path sharedData();
#define KESH_REQUIRE_SHARED_DATA(rel)                                                                       \
    do {                                                                                                    \
        if (kesh::test::sharedData().empty() || !std::filesystem::exists(kesh::test::sharedData() / (rel))) \
            GTEST_SKIP() << "shared data not present: " << (rel);                                           \
    } while (0)

std::filesystem::path examplesDir();
std::filesystem::path sourceDir();

struct RunResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// Runs the kesh5 binary in workDir with the given arguments and standard input. env entries are set
// (an empty value unsets the variable); KESH5 is left as the caller gives it. A wrapper (a program and its
// arguments, looked up in PATH) runs the binary instead, e.g. {"strace", "-o", "trace.txt"}.
RunResult runKesh(const std::filesystem::path& workDir, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::string& input = "",
                  const std::vector<std::string>& wrapper = {});

// One "#name : value error" line of a fit summary file (the output file after a fit).
struct FittedValue {
    double value = 0.0, error = 0.0;
    bool found = false;  // a value could be read
};
// The summary's fitted values by name.
std::map<std::string, FittedValue> summaryValues(const std::string& summary);

// Copies the examples installation into dir (the KESH5 directory of an end-to-end test).
void installExamples(const std::filesystem::path& dir);

}  // namespace kesh::test
