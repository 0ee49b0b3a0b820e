#pragma once
// Data files for the model tests: molecular data entries and line parameter records in their fixed columns.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "model/lines.h"
#include "support/text.h"

namespace kesh::test {

// One entry; the mode count shares columns 59-60 with the first wavenumber, so it stands in 57-58.
inline std::string molLine(int molecule, int isotope, const std::string& name, double abundance, int mass,
                           double j, const std::vector<std::pair<int, int>>& modes, int count = -1) {
    char buf[64];
    std::string s;
    std::snprintf(buf, sizeof buf, "%2d%2d ", molecule, isotope);
    s += buf;
    s += padRight(name, 6) + std::string(26, ' ');
    std::snprintf(buf, sizeof buf, "%10.7f%3d %5.2f%2d", abundance, mass, j,
                  count < 0 ? static_cast<int>(modes.size()) : count);
    s += buf;
    for (auto [nu, d] : modes) {
        std::snprintf(buf, sizeof buf, "%6d%2d", nu, d);
        s += buf;
    }
    return s;
}

// HITRAN molparam abundances and masses, fundamentals from NIST; O2 claims 13 modes.
inline const std::string kMolData =
    "! molecular data for the tests: HITRAN molparam abundances and masses, fundamentals from NIST\n"
    "\n" +
    molLine(2, 1, "CO2", 0.984204, 44, 1.0, {{1388, 1}, {667, 2}, {2349, 1}}) + "\n" +
    molLine(5, 1, "CO", 0.986544, 28, 1.0, {{2143, 1}}) + "  ! main isotope\n" +
    molLine(5, 2, "CO", 0.011084, 29, 1.0, {{2096, 1}}) + "\n" +
    molLine(6, 1, "CH4", 0.988274, 16, 1.5, {{2917, 1}, {1534, 2}, {3019, 3}, {1306, 3}}) + "\n" +
    molLine(4, 1, "N2O", 0.990333, 44, 1.0, {{1285, 1}, {589, 2}, {2224, 1}}) + "\n" +
    molLine(9, 1, "SO2", 0.945678, 64, 1.5, {}) + "\n" +
    molLine(7, 1, "O2", 0.995262, 32, 1.0, {{1556, 1}}, 13) + "\n";

// One line parameter record (HITRAN columns, 160 characters).
inline std::string hitranRecord(int molecule, int isotope, double position,
                                const char* intensity = " 1.000E-20",
                                const char* rest = " 1.000e-02.0700.0800 1000.00000.75-.002000") {
    char head[40];
    std::snprintf(head, sizeof head, "%2d%1d%12.6f", molecule, isotope, position);
    std::string r = std::string(head) + intensity + rest;
    return padRight(r, 160);
}

// Lines as the bytes of their sorted-line-file records: equal when every field is equal to the bit.
inline std::string recordBytes(const std::vector<LineRecord>& lines) {
    std::string bytes(lines.size() * kLineRecordBytes, '\0');
    for (std::size_t i = 0; i < lines.size(); ++i)
        encodeLineRecord(lines[i], reinterpret_cast<unsigned char*>(&bytes[i * kLineRecordBytes]));
    return bytes;
}

inline std::string joinRecords(const std::vector<std::string>& records) {
    std::string text;
    for (const auto& r : records) text += r + "\n";
    return text;
}

}  // namespace kesh::test
