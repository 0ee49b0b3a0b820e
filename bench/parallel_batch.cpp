// Fits per second of a list batch of 200 simulated spectra run by the whole program in this process, on 1
// and on 2 worker threads (-np). The spectra are those of bench/batch_fits.sh (CO and N2O in a 1 m cell,
// noise at SNR 1000, one simulation run, so each its own noise), fitted from starting amounts 30 % off with
// a baseline term, every result file written.
//
//   ListBatch/1   one worker (the batch as it runs without -np)
//   ListBatch/2   two workers
//
// The counter fits_per_second is taken over wall-clock time. On a two-core machine two workers should give
// at least 1.8 times the fits of one; it needs both cores free (look at the load first).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_run.h"
#include "run/program.h"
#include "support/report.h"
#include "support/stop.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSpectra = 200;

// prm <title> <iterations> <snr> <output spacing> <CO ppm> <N2O ppm>, as bench/batch_fits.sh writes it.
std::string prm(const std::string& title, int iterations, const char* snr, const char* spacing,
                const char* co, const char* n2o) {
    std::ostringstream p;
    p << "'" << title << "'\n''  ''\n''\n''\n'%KESH5%CO_N2O_demo.par'  '%KESH5%moldata.txt'\n''\n"
      << iterations << "\n2160.0  2200.0  2.0  " << spacing << "  " << snr << "  0\n1  1\n"
      << "1  1013.25 mb  F   25.0 C  F   1.0 m  0.0  0\n2  0\n5    " << co << "  ppm  ''  ''  T  T\n4    "
      << n2o << "  ppm  ''  ''  T  T\n1  1.0\n0.0  0.1  2  0.0  0\nF  F\n"
      << "20.0  0.0  0.0  0.0  0.0  0.0  0.0  0.0\nF  F  F  F  F  F  F  F\n1.0  0.0  0.0\nF  F  F  3\n"
      << "0.0  0.0  0.0\nF  F  F\n";
    return p.str();
}

// A scratch installation with the simulated spectra, their list and the fit's parameter file.
struct Campaign {
    Campaign() : dir(fs::temp_directory_path() / ("kesh-parallel-batch-" + std::to_string(::getpid()))) {
        fs::create_directories(dir);
        fs::copy(bench::examplesDir(), dir,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        std::ofstream(dir / "sim.prm") << prm("simulated", -kSpectra, "1000.0", "0.05", "100.0", "20.0");
        std::ofstream(dir / "fit.prm") << prm("batch fit", 20, "0.0", "0.0", "70.0", "26.0");
        std::ofstream list(dir / "list.txt");
        for (int i = 1; i <= kSpectra; ++i) list << "sim_" << i << ".spc\n";
        list.close();
        run({"-in:" + (dir / "sim.prm").string()});
    }
    ~Campaign() { fs::remove_all(dir); }
    // The program with these arguments and KESH5 the scratch installation (its console kept here).
    void run(const std::vector<std::string>& args) {
        std::ostringstream console;
        std::istringstream input;
        kesh::Reporter reporter(console, input);
        const std::string kesh5 = dir.string() + "/";
        const fs::path before = fs::current_path();  // the program changes into its working directory
        try {
            kesh::runProgram(args, kesh5.c_str(), reporter);
        } catch (const kesh::Stop& stop) {
            if (!stop.normal()) throw std::runtime_error(console.str());
        }
        fs::current_path(before);
    }
    fs::path dir;
};

void ListBatch(benchmark::State& state) {
    Campaign campaign;
    const std::vector<std::string> args = {"-l",           "-in:" + (campaign.dir / "fit.prm").string(),
                                           "-ff:list.txt", "-cv:fits.csv",
                                           "-ow",          "-np:" + std::to_string(state.range(0))};
    for (auto _ : state) campaign.run(args);
    state.counters["fits_per_second"] =
        benchmark::Counter(static_cast<double>(kSpectra) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(ListBatch)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
