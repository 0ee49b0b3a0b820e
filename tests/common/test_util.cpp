#include "common/test_util.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace kesh::test {

TempDir::TempDir() {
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

fs::path sharedData() {
    fs::path p = KESH_SHARED_DATA;
    std::error_code ec;
    return fs::is_directory(p, ec) ? fs::canonical(p) : fs::path();
}

fs::path examplesDir() { return KESH_EXAMPLES_DIR; }
fs::path sourceDir() { return KESH_SOURCE_DIR; }

std::map<std::string, FittedValue> summaryValues(const std::string& summary) {
    std::map<std::string, FittedValue> values;
    std::istringstream in(summary);
    std::string line;
    while (std::getline(in, line)) {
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
    fs::copy(examplesDir(), dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

RunResult runKesh(const fs::path& workDir, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::string& input,
                  const std::vector<std::string>& wrapper) {
    fs::path inFile = workDir / ".kesh_stdin";
    fs::path outFile = workDir / ".kesh_stdout";
    writeText(inFile, input);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(workDir.c_str()) != 0) _exit(127);
        for (const auto& [k, v] : env) {
            if (v.empty())
                unsetenv(k.c_str());
            else
                setenv(k.c_str(), v.c_str(), 1);
        }
        FILE* in = std::freopen(inFile.c_str(), "r", stdin);
        FILE* out = std::freopen(outFile.c_str(), "w", stdout);
        if (!in || !out || dup2(fileno(stdout), fileno(stderr)) < 0) _exit(127);
        std::vector<std::string> copy = wrapper;
        copy.push_back(KESH5_BINARY);
        copy.insert(copy.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.output = readText(outFile);
    fs::remove(inFile);
    fs::remove(outFile);
    return r;
}

}  // namespace kesh::test
