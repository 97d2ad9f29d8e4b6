#include "fit_plot.h"

#include <plplot/plstream.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "cli.h"
#include "eq/band_design.h"

namespace tesk_tool {

namespace {

constexpr int kWidthPx = 1100;
constexpr int kHeightPx = 760;

enum Colour : PLINT {
    kBackground = 0,
    kInk = 1,
    kGrid = 2,
    kTarget = 3,
    kFitted = 4,
    kDifference = 5
};

void set_colours(plstream &pls) {
    constexpr std::array<std::array<PLINT, 3>, 6> rgb{{
        {255, 255, 255},  // background
        {32, 32, 32},     // axes and text
        {222, 222, 222},  // grid
        {200, 110, 40},   // target
        {20, 90, 180},    // fitted response
        {150, 40, 120},   // difference
    }};
    std::array<PLINT, rgb.size()> r{}, g{}, b{};
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        r[i] = rgb[i][0];
        g[i] = rgb[i][1];
        b[i] = rgb[i][2];
    }
    pls.scmap0(r.data(), g.data(), b.data(), static_cast<PLINT>(rgb.size()));
}

bool has_device(std::string_view name) {
    constexpr int kCapacity = 256;
    std::array<const char *, kCapacity> menus{};
    std::array<const char *, kCapacity> devices{};
    const char **menu_list = menus.data();
    const char **device_list = devices.data();
    int count = kCapacity;
    plgDevs(&menu_list, &device_list, &count);
    for (int i = 0; i < count && i < kCapacity; ++i)
        if (device_list[i] && name == device_list[i]) return true;
    return false;
}

struct Axis {
    double low;
    double high;
    double step;
};

// The curves' range with a margin, rounded out to a step that gives at most ten lines.
Axis axis_for(std::initializer_list<const std::vector<double> *> curves, double least_span) {
    double low = (*curves.begin())->front();
    double high = low;
    for (const auto *curve : curves)
        for (const double v : *curve) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    const double margin = std::max(least_span / 2.0, 0.1 * (high - low));
    low -= margin;
    high += margin;
    double step = 0.25;
    for (const double candidate : {0.25, 0.5, 1.0, 2.0, 3.0, 6.0, 12.0, 24.0, 48.0}) {
        step = candidate;
        if ((high - low) / candidate <= 10.0) break;
    }
    return {std::floor(low / step) * step, std::ceil(high / step) * step, step};
}

void frequency_axis(plstream &pls, double x_min, double x_max, bool labels) {
    pls.col0(kGrid);
    pls.width(0.8);
    pls.box("ghl", 0.0, 0, "", 0.0, 0);
    pls.col0(kInk);
    pls.width(1.0);
    pls.box("bclst", 0.0, 0, "", 0.0, 0);
    if (!labels) return;
    for (const double hz :
         {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
        const double x = std::log10(hz);
        if (x < x_min - 1e-9 || x > x_max + 1e-9) continue;
        char text[16];
        std::snprintf(text, sizeof text, hz >= 1000.0 ? "%gk" : "%g",
                      hz >= 1000.0 ? hz / 1000.0 : hz);
        pls.mtex("b", 1.4, (x - x_min) / (x_max - x_min), 0.5, text);
    }
}

void curve(plstream &pls, const std::vector<PLFLT> &xs, const std::vector<double> &ys,
           Colour colour, double width) {
    std::vector<PLFLT> values(ys.begin(), ys.end());
    pls.col0(colour);
    pls.width(width);
    pls.line(static_cast<PLINT>(xs.size()), xs.data(), values.data());
}

}  // namespace

void plot_fit(const FitPicture &picture, const std::string &path) {
    const char *device = picture.svg ? "svg" : "pngcairo";
    if (!has_device(device))
        throw Failure(std::string("PLplot has no ") + device + " device; install Debian's " +
                      (picture.svg ? "libplplot17" : "plplot-driver-cairo"));
    std::vector<PLFLT> xs;
    for (const double f : picture.frequencies_hz) xs.push_back(std::log10(f));
    std::vector<double> difference;
    for (std::size_t i = 0; i < picture.target_db.size(); ++i)
        difference.push_back(picture.fitted_db[i] - picture.target_db[i]);
    const double x_min = xs.front();
    const double x_max = xs.back();

    plstream pls;
    pls.sdev(device);
    pls.sfnam(path.c_str());
    pls.spage(0.0, 0.0, kWidthPx, kHeightPx, 0, 0);
    set_colours(pls);
    pls.init();
    pls.adv(0);
    pls.schr(0.0, 0.85);

    // Above: the target and the fitted response, band centres marked.
    const Axis top = axis_for({&picture.target_db, &picture.fitted_db}, 2.0);
    pls.vpor(0.08, 0.97, 0.42, 0.86);
    pls.wind(x_min, x_max, top.low, top.high);
    frequency_axis(pls, x_min, x_max, false);
    pls.col0(kGrid);
    pls.box("", 0.0, 0, "g", top.step, 0);
    pls.col0(kInk);
    pls.box("", 0.0, 0, "bcnstv", top.step, 0);
    for (int band = 0; band < kEqBands; ++band) {
        const double x = std::log10(tesk::eq::kBandCentreHz[static_cast<std::size_t>(band)]);
        if (x < x_min || x > x_max) continue;
        pls.mtex("t", 0.7, (x - x_min) / (x_max - x_min), 0.5, band_label(band).c_str());
    }
    curve(pls, xs, picture.target_db, kTarget, 2.0);
    curve(pls, xs, picture.fitted_db, kFitted, 2.6);
    pls.col0(kInk);
    pls.mtex("l", 3.6, 0.5, 0.5, "Level (dB)");

    const std::array<const char *, 2> texts{"target (its level aligned)",
                                            "response of the fitted bands"};
    const std::array<PLINT, 2> options{PL_LEGEND_LINE, PL_LEGEND_LINE};
    const std::array<PLINT, 2> text_colours{kInk, kInk};
    const std::array<PLINT, 2> line_colours{kTarget, kFitted};
    const std::array<PLINT, 2> line_styles{1, 1};
    const std::array<PLFLT, 2> line_widths{2.0, 2.6};
    PLFLT legend_width = 0.0;
    PLFLT legend_height = 0.0;
    pls.legend(&legend_width, &legend_height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
               PL_POSITION_BOTTOM | PL_POSITION_LEFT | PL_POSITION_INSIDE, 0.01, 0.02, 0.05,
               kBackground, kGrid, 1, 2, 1, 2, options.data(), 1.0, 0.8, 2.0, 0.0,
               text_colours.data(), texts.data(), nullptr, nullptr, nullptr, nullptr,
               line_colours.data(), line_styles.data(), line_widths.data(), nullptr, nullptr,
               nullptr, nullptr);

    // Below: fitted minus target.
    const Axis bottom = axis_for({&difference}, 1.0);
    pls.vpor(0.08, 0.97, 0.09, 0.34);
    pls.wind(x_min, x_max, bottom.low, bottom.high);
    frequency_axis(pls, x_min, x_max, true);
    pls.col0(kGrid);
    pls.box("", 0.0, 0, "g", bottom.step, 0);
    pls.col0(kInk);
    pls.box("", 0.0, 0, "bcnstv", bottom.step, 0);
    curve(pls, xs, difference, kDifference, 1.8);
    pls.col0(kInk);
    pls.mtex("l", 3.6, 0.5, 0.5, "Difference (dB)");
    pls.mtex("b", 3.0, 0.5, 0.5, "Frequency (Hz)");

    pls.vpor(0.08, 0.97, 0.42, 0.86);
    pls.schr(0.0, 1.05);
    pls.mtex("t", 4.2, 0.5, 0.5, picture.title.c_str());
    pls.schr(0.0, 0.85);
    pls.mtex("t", 2.6, 0.5, 0.5, picture.subtitle.c_str());
}

}  // namespace tesk_tool
