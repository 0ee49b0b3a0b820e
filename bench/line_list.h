#pragma once
// Large line files for the benchmarks, made from a real HITRAN list: copies of its records, copy k moved by
// k * 400 cm-1 so that the file stays in ascending order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kesh::bench {

// Writes the copies to path until it holds at least bytes. varied also changes the intensity and the
// lower-state energy of every copy, so that a compressor with a long window does not find the copies (a
// real list has no such repeats).
inline void writeRepeatedLineList(const std::filesystem::path& source, const std::filesystem::path& path,
                                  std::uint64_t bytes, bool varied) {
    std::ifstream in(source, std::ios::binary);
    std::vector<std::string> records;
    for (std::string r; std::getline(in, r);) records.push_back(r);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::uint64_t written = 0;
    char field[16];
    for (int copy = 0; written < bytes && !records.empty(); ++copy) {
        for (std::string r : records) {
            const double p = std::atof(r.substr(3, 12).c_str()) + copy * 400.0;
            // F12.6 holds positions below 100000; beyond, one decimal fewer keeps the field 12 wide.
            std::snprintf(field, sizeof field, p < 99999.0 ? "%12.6f" : "%12.5f", p);
            r.replace(3, 12, field);
            if (varied) {
                std::snprintf(field, sizeof field, "%10.3E",
                              std::atof(r.substr(15, 10).c_str()) * (1.0 + 0.173 * copy));
                r.replace(15, 10, field);
                std::snprintf(field, sizeof field, "%10.4f",
                              std::atof(r.substr(45, 10).c_str()) + 1.37 * copy);
                r.replace(45, 10, field);
            }
            out << r << '\n';
            written += r.size() + 1;
        }
    }
}

}  // namespace kesh::bench
