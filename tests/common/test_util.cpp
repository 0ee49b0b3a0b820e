/*
 * Process and filesystem scaffolding for the tests. TempDir creates a fresh directory and removes
 * it with everything in it on destruction. runKesh and KeshProcess fork the kesh5 binary in a work
 * directory with standard input and output in hidden files there, then reap it and collect its
 * status and output. ScratchMount and FileSizeLimit change mount and resource state for the life
 * of the object and undo it in their destructors. Smaller helpers read and write whole files, pick
 * fitted values out of summary text and run external compressors.
 */
#include "common/test_util.h"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace kesh::test {

TempDir::TempDir() {
    // The counter separates directories made by one process, the pid separates parallel test
    // processes, and the random part guards against a reused pid, giving names like t1234_0_56789.
    static std::atomic<int> counter{0};
    const char* base = std::getenv("KESH_TEST_TMP");
    fs::path root = base ? fs::path(base) : fs::temp_directory_path() / "kesh5-tests";
    std::random_device rd;
    path_ = root / ("t" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
                    std::to_string(rd() % 100000));
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ec);
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

ScratchMount::ScratchMount(fs::path where, const std::string& options) : path_(std::move(where)) {
    std::error_code ec;
    fs::create_directories(path_, ec);
    // Without root, why_ records the reason and mounted_ stays false, but the directory is still
    // created.
    if (::geteuid() != 0) {
        why_ = "mounting a tmpfs needs root";
        return;
    }
    std::string data;
    unsigned long flags = 0;
    std::istringstream list(options);
    // "ro" becomes the MS_RDONLY flag and every other option goes to tmpfs as data: "size=1m,ro"
    // gives flags MS_RDONLY and data "size=1m".
    for (std::string option; std::getline(list, option, ',');) {
        if (option == "ro") {
            flags |= MS_RDONLY;
        } else {
            data += (data.empty() ? "" : ",") + option;
        }
    }
    if (::mount("tmpfs", path_.c_str(), "tmpfs", flags, data.c_str()) != 0) {
        why_ = std::string("mount of a tmpfs failed: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

ScratchMount::~ScratchMount() {
    // A lazy detach succeeds even while files under the mount are still open.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    oldSoftLimit_ = limit.rlim_cur;
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the test
    // process. Only the soft limit is lowered.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // The old soft limit and signal handler are put back in the destructor.
    limit.rlim_cur = static_cast<rlim_t>(oldSoftLimit_);
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, oldHandler_);
}

fs::path sharedData() {
    fs::path p = KESH_SHARED_DATA;
    std::error_code ec;
    // An empty path tells callers that the shared data directory is absent.
    return fs::is_directory(p, ec) ? fs::canonical(p) : fs::path();
}

fs::path examplesDir() { return KESH_EXAMPLES_DIR; }
fs::path sourceDir() { return KESH_SOURCE_DIR; }

std::map<std::string, FittedValue> summaryValues(const std::string& summary) {
    std::map<std::string, FittedValue> values;
    std::istringstream in(summary);
    std::string line;
    while (std::getline(in, line)) {
        // Only lines starting with " #" and holding a colon count. For " #k1 : 1.5 0.2", key is
        // "k1", value 1.5 and error 0.2. found is false when no number follows the colon, and a
        // repeated key keeps its last line.
        if (line.rfind(" #", 0) != 0 || line.find(':') == std::string::npos) continue;
        std::istringstream name(line.substr(2, line.find(':') - 2));
        std::istringstream numbers(line.substr(line.find(':') + 1));
        std::string key;
        FittedValue f;
        name >> key;
        numbers >> f.value;
        f.found = !numbers.fail();
        numbers >> f.error;
        values[key] = f;
    }
    return values;
}

void installExamples(const fs::path& dir) {
    fs::create_directories(dir);
    // overwrite_existing lets a second install over the same directory succeed.
    fs::copy(examplesDir(), dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

RunResult runKesh(const fs::path& workDir, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::string& input,
                  const std::vector<std::string>& wrapper) {
    return runKesh(workDir, args, env, input, std::function<void()>(), wrapper);
}

namespace {

// Starts kesh5 (or its wrapper) in workDir with standard input and output in files there.
pid_t startKesh(const fs::path& workDir, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, const std::string& input,
                const std::function<void()>& inChild, const std::vector<std::string>& wrapper) {
    fs::path inFile = workDir / ".kesh_stdin";
    fs::path outFile = workDir / ".kesh_stdout";
    // The input file is written before the fork; the fixed file names let waitForKesh find the
    // output again.
    writeText(inFile, input);
    // What this process has buffered must not reach the child's output.
    std::cout.flush();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The child leaves with _exit so that the parent's exit handlers and buffers are not run
        // again, and status 127 marks a failure before exec.
        if (chdir(workDir.c_str()) != 0) _exit(127);
        for (const auto& [k, v] : env) {
            // An empty value removes the variable from the child's environment instead of setting
            // it empty.
            if (v.empty())
                unsetenv(k.c_str());
            else
                setenv(k.c_str(), v.c_str(), 1);
        }
        FILE* in = std::freopen(inFile.c_str(), "r", stdin);
        FILE* out = std::freopen(outFile.c_str(), "w", stdout);
        // stderr is duplicated onto the redirected stdout, so both streams land in one output
        // file.
        if (!in || !out || dup2(fileno(stdout), fileno(stderr)) < 0) _exit(127);
        // The hook runs after redirection and before exec, so whatever it changes applies to the
        // started program.
        if (inChild) inChild();
        std::vector<std::string> copy = wrapper;
        copy.push_back(KESH5_BINARY);
        copy.insert(copy.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The copy gives execvp the non-const char pointers it needs; wrapper words come before
        // the binary, and argv[0] is looked up on PATH.
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

ChildRunResult waitForKesh(pid_t pid, const fs::path& workDir) {
    int status = 0;
    waitpid(pid, &status, 0);
    ChildRunResult r;
    // exitCode is -1 when the child was killed, and signal is 0 when it exited normally.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.output = readText(workDir / ".kesh_stdout");
    // Removing the scratch files leaves only what the program itself wrote in the work directory.
    fs::remove(workDir / ".kesh_stdin");
    fs::remove(workDir / ".kesh_stdout");
    return r;
}

}  // namespace

ChildRunResult runKesh(const fs::path& workDir, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& input,
                       const std::function<void()>& inChild, const std::vector<std::string>& wrapper) {
    return waitForKesh(startKesh(workDir, args, env, input, inChild, wrapper), workDir);
}

KeshProcess::KeshProcess(const fs::path& workDir, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& input)
    : workDir_(workDir), pid_(startKesh(workDir, args, env, input, {}, {})) {}

KeshProcess::~KeshProcess() {
    // A process that was never waited for is reaped here, so it does not stay a zombie.
    if (pid_ > 0) waitForKesh(pid_, workDir_);
}

ChildRunResult KeshProcess::wait() {
    ChildRunResult r = waitForKesh(pid_, workDir_);
    // -1 marks the child as reaped, so the destructor does not wait a second time.
    pid_ = -1;
    return r;
}

int runTool(const std::vector<std::string>& args, const fs::path& outFile) {
    pid_t pid = fork();
    if (pid == 0) {
        // Only stdout is redirected; the tool's stderr stays with the test process.
        FILE* out = std::freopen(outFile.c_str(), "w", stdout);
        if (!out) _exit(127);
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool compressWithTool(const std::string& form, const fs::path& plain, const fs::path& out) {
    // Old output is removed first because zip adds to an existing archive rather than replacing
    // it.
    fs::remove(out);
    if (form == "zip") {
        fs::path log = out.string() + ".log";
        // zip writes the archive itself, and -j stores only the file name; its messages go to a
        // log that is deleted afterwards.
        const bool ok = runTool({"zip", "-q", "-1", "-j", out.string(), plain.string()}, log) == 0;
        fs::remove(log);
        return ok;
    }
    // The fastest level of each tool: the tests need the format, not the ratio.
    std::vector<std::string> args = {form, "-c", form == "xz" ? "-0" : "-1"};
    if (form == "zstd") args.push_back("-q");
    args.push_back(plain.string());
    return runTool(args, out) == 0;
}

}  // namespace kesh::test
