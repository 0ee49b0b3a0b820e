#pragma once
// The picture of one spectrum file as a standalone SVG document: the name as title, one panel with the
// spectrum over its whole range, the x axis in cm-1 and the y axis titled by the file's y unit. The line is
// reduced as in the fit picture (at most four points per pixel column), so a large file stays light.
// Elements a reader may look for: <polyline class="spectrum">, <g class="axis x">, <g class="axis y">.
#include <string>
#include <vector>

namespace kesh {

struct SpectrumPictureData {
    std::string title;                // the spectrum name (and OPUS block)
    std::vector<double> wavenumbers;  // cm-1
    std::vector<double> values;
    std::string yTitle = "intensity";
};

std::string renderSpectrumPicture(const SpectrumPictureData& data);

}  // namespace kesh
