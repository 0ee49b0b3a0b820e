#pragma once
// Helpers shared by the test programs: scratch directories, the shared real-world data folder and
// running the real kesh5 binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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

// A small tmpfs mounted on a directory for the life of the object (mount options such as "size=256k" or
// "size=256k,ro"), so a test can meet a full or read-only file system. Only root can mount: elsewhere
// mounted() is false and why() says why, and the test skips with that.
class ScratchMount {
  public:
    ScratchMount(std::filesystem::path where, const std::string& options);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string why_;
};
#define KESH_REQUIRE_MOUNT(m)                                                        \
    do {                                                                             \
        if (!(m).mounted()) GTEST_SKIP() << "no scratch file system: " << (m).why(); \
    } while (0)

// A file size limit on this process (as "ulimit -f" sets), with SIGXFSZ ignored as the program does, for
// the life of the object: writes beyond it fail with EFBIG. Needs no privileges.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    unsigned long long oldSoftLimit_ = 0;
    void (*oldHandler_)(int) = nullptr;
};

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
// The same; inChild runs in the child process just before the program starts (to set a resource limit,
// for example). exitCode is -1 and signal holds the signal's number when the program was killed by one.
struct ChildRunResult : RunResult {
    int signal = 0;
};
ChildRunResult runKesh(const std::filesystem::path& workDir, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& input,
                       const std::function<void()>& inChild, const std::vector<std::string>& wrapper = {});

// kesh5 started in workDir as runKesh does, without waiting for it: runs at the same time, one working
// directory each. wait() returns what runKesh would; the object waits for it when it goes.
class KeshProcess {
  public:
    KeshProcess(const std::filesystem::path& workDir, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, const std::string& input = "");
    ~KeshProcess();
    KeshProcess(const KeshProcess&) = delete;
    KeshProcess& operator=(const KeshProcess&) = delete;
    ChildRunResult wait();

  private:
    std::filesystem::path workDir_;
    int pid_ = -1;
};

// Runs a program found on PATH with arguments, standard output into outFile; its exit status, 127 when it
// cannot be started.
int runTool(const std::vector<std::string>& argv, const std::filesystem::path& outFile);

// A copy of plain compressed by the command-line tool of a form ("gzip", "bzip2", "xz", "zstd", "zip"):
// an independent producer for the decompressing readers. false when the tool is missing (skip then).
bool compressWithTool(const std::string& form, const std::filesystem::path& plain,
                      const std::filesystem::path& out);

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
