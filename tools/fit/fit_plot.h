// A fit as a picture: the target and the fitted response above, their difference below.
#pragma once

#include <string>
#include <vector>

#include "band_fit.h"

namespace tesk_tool {

struct FitPicture {
    std::string title;
    std::string subtitle;
    std::vector<double> frequencies_hz;
    std::vector<double> target_db;
    std::vector<double> fitted_db;
    bool svg = false;
};

// Draws into `path`, an existing file that is replaced.
void plot_fit(const FitPicture &picture, const std::string &path);

}  // namespace tesk_tool
