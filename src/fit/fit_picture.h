#pragma once
// The picture of one fit as a standalone SVG document:
//
//   title        the spectrum name; each fitted amount with its error and unit; rms residual, iterations
//   legend       measured, fitted, then one entry per gas
//   upper panel  measured and fitted spectrum over the fit window
//   middle panel each gas's transmission alone as a thin line, one colour (and dash pattern) per gas
//                (left out when there are no gases)
//   lower panel  the residual on its own scale, symmetric about a dashed zero line
//   x axis       wavenumber in cm-1, shared by the panels, labelled below the lower one
//
// Every line is reduced to at most four points per pixel column (reducedLine), so a window of a million
// points gives a picture of a few hundred kilobytes that still shows every peak. Elements a reader may
// look for: <polyline class="measured">, "fitted", "residual", "gas" (with data-name), <g class="axis x">,
// "axis y", "axis transmission", "axis residual" with <text class="tick"> labels at their positions.
#include <string>
#include <vector>

namespace kesh {

// One fitted (or fixed) amount for the title.
struct PictureAmount {
    std::string name;
    double value = 0.0;
    double error = 0.0;  // 0: fixed
    std::string unit;
};

// One gas (or library spectrum) seen alone: its transmission over the window.
struct PictureGas {
    std::string name;
    std::vector<double> transmission;  // one value per wavenumber
};

struct FitPictureData {
    std::string spectrumName;
    std::vector<double> wavenumbers;  // cm-1, ascending or descending
    std::vector<double> measured;     // one value per wavenumber
    std::vector<double> fitted;
    std::vector<double> residual;
    std::vector<PictureGas> gases;
    std::vector<PictureAmount> amounts;
    double rms = 0.0;
    int iterations = 0;
    std::string yTitle = "transmission";  // the upper panel's left axis
};

std::string renderFitPicture(const FitPictureData& data);

}  // namespace kesh
