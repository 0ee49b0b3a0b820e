#pragma once
// Reads pictures back as a viewer would: the drawn lines and points, and each axis's scale recovered from
// its tick labels and their positions (not from the program's own scale objects).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace kesh::test {

// The opening tags <name ...> in document order (plain searches: a polyline's points run to 100 kB,
// more than std::regex handles safely).
inline std::vector<std::string> tags(const std::string& svg, const std::string& name) {
    std::vector<std::string> out;
    for (std::size_t at = svg.find("<" + name); at != std::string::npos; at = svg.find("<" + name, at + 1)) {
        const char next = at + name.size() + 1 < svg.size() ? svg[at + name.size() + 1] : '\0';
        if (next != ' ' && next != '>') continue;
        out.push_back(svg.substr(at, svg.find('>', at) - at + 1));
    }
    return out;
}

inline std::string attribute(const std::string& tag, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const std::size_t at = tag.find(key);
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size();
    return tag.substr(start, tag.find('"', start) - start);
}

// The one polyline whose class (and data-name, when given) match.
inline std::string polyline(const std::string& svg, const std::string& cssClass,
                            const std::string& dataName = "") {
    std::string found;
    int count = 0;
    for (const std::string& t : tags(svg, "polyline"))
        if (attribute(t, "class") == cssClass &&
            (dataName.empty() || attribute(t, "data-name") == dataName)) {
            found = t;
            ++count;
        }
    EXPECT_EQ(count, 1) << "polyline " << cssClass << " " << dataName;
    return found;
}

struct Point {
    double x, y;
};

inline std::vector<Point> polylinePoints(const std::string& tag) {
    std::vector<Point> out;
    const std::string text = attribute(tag, "points");
    const char* p = text.c_str();
    char* end = nullptr;
    while (*p) {
        const double x = std::strtod(p, &end);
        if (end == p || *end != ',') break;
        p = end + 1;
        const double y = std::strtod(p, &end);
        if (end == p) break;
        out.push_back({x, y});
        p = end;
        while (*p == ' ') ++p;
    }
    return out;
}

// data = offset + slope * pixel, fitted through an axis's tick labels at their positions.
struct LinearMap {
    double offset = 0.0, slope = 0.0;
    double operator()(double pixel) const { return offset + slope * pixel; }
};

// The tick labels of <g class="axis NAME">: (position, label); the position is x for a horizontal axis,
// y for a vertical one.
inline std::vector<std::pair<double, std::string>> axisTicks(const std::string& svg, const std::string& name,
                                                             bool horizontal) {
    std::vector<std::pair<double, std::string>> out;
    const std::string open = "<g class=\"axis " + name + "\">";
    const std::size_t start = svg.find(open);
    if (start == std::string::npos) return out;
    const std::string group = svg.substr(start, svg.find("</g>", start) - start);
    const std::regex re("<text class=\"tick\" x=\"([-0-9.]+)\" y=\"([-0-9.]+)\"[^>]*>([^<]*)</text>");
    for (auto it = std::sregex_iterator(group.begin(), group.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back({std::stod((*it)[horizontal ? 1 : 2]), (*it)[3]});
    return out;
}

// The map of an axis whose labels are numbers (or whatever labelValue reads), by least squares.
inline LinearMap axisMap(
    const std::string& svg, const std::string& name, bool horizontal,
    const std::function<double(const std::string&)>& labelValue = [](const std::string& s) {
        return std::stod(s);
    }) {
    const auto ticks = axisTicks(svg, name, horizontal);
    EXPECT_GE(ticks.size(), 2u) << "axis " << name;
    if (ticks.size() < 2) return {};
    double sp = 0, sv = 0, spp = 0, spv = 0;
    const double n = double(ticks.size());
    for (const auto& [pixel, label] : ticks) {
        const double v = labelValue(label);
        sp += pixel;
        sv += v;
        spp += pixel * pixel;
        spv += pixel * v;
    }
    LinearMap m;
    m.slope = (n * spv - sp * sv) / (n * spp - sp * sp);
    m.offset = (sv - m.slope * sp) / n;
    return m;
}

// xmllint's verdict on a file; skips the calling test when xmllint is not installed.
#define KESH_EXPECT_WELL_FORMED_XML(file)                                                               \
    do {                                                                                                \
        if (std::system("command -v xmllint >/dev/null 2>&1") != 0)                                     \
            GTEST_SKIP() << "xmllint (Debian package libxml2-utils) is not installed: XML not checked"; \
        EXPECT_EQ(std::system(("xmllint --noout '" + std::string(file) + "'").c_str()), 0) << (file);   \
    } while (0)

}  // namespace kesh::test
