/*
 * Draws a fit on one page with PLplot: the target and the fitted response share the upper panel,
 * and their difference fills the lower one over the same logarithmic frequency axis. The
 * frequencies are turned into log10 values once, and both panels use them. Drawing calls act on
 * the stream's current viewport, window, colour and pen width, so a panel has to be set up before
 * its curves and texts, and the order of the calls matters.
 */
#include "fit_plot.h"

#include <plplot/plstream.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "cli.h"
#include "eq/band_design.h"
#include "plot_support.h"

namespace tesk_tool {

namespace {

constexpr int kWidthPx = 1100;
constexpr int kHeightPx = 760;

// Colour map 0 slots after the page's own, given their colours in kColours.
enum Colour : PLINT { kTarget = kFirstPictureColour, kFitted = 4, kDifference = 5 };

// The place in this list is the colour's slot number, so the order has to agree with the Colour
// enum: kFitted = 4 is the fifth entry. An entry inserted earlier would shift the curves' colours.
const std::vector<Rgb> kColours{
    {255, 255, 255},  // background
    {32, 32, 32},     // axes and text
    {222, 222, 222},  // grid
    {200, 110, 40},   // target
    {20, 90, 180},    // fitted response
    {150, 40, 120},   // difference
};

// The curves' range with a margin, rounded out to a step that gives at most ten lines.
DbAxis axis_for(std::initializer_list<const std::vector<double> *> curves, double least_span) {
    // The search starts from a real sample, not from 0 dB, so that a curve lying wholly at -20 dB
    // does not stretch the axis up to zero. This needs the first curve to hold at least one value.
    double low = (*curves.begin())->front();
    double high = low;
    for (const auto *curve : curves)
        for (const double v : *curve) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    return rounded_axis(low, high, least_span / 2.0,
                        {0.25, 0.5, 1.0, 2.0, 3.0, 6.0, 12.0, 24.0, 48.0});
}

// Draws the grid first and the frame in ink over it. The box options ask for no numbers, because
// PLplot would label a logarithmic axis only at powers of ten; the loop writes its own labels at
// 20, 50, 100 and so on.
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
        // The tolerance keeps a label that sits on the edge, such as 20 Hz, when rounding in log10
        // puts it a hair outside.
        if (x < x_min - 1e-9 || x > x_max + 1e-9) continue;
        // mtex takes the position as a fraction of the viewport's width: on an axis from 20 Hz to
        // 16 kHz, 1 kHz lands at (3 - 1.301) / (4.204 - 1.301) = 0.585.
        pls.mtex("b", 1.4, (x - x_min) / (x_max - x_min), 0.5, frequency_text(hz).c_str());
    }
}

// A plot of the page between heights `bottom` and `top`: the frequency axis (labelled or not)
// and `axis` in dB, both with their grids.
void panel(plstream &pls, double bottom, double top, double x_min, double x_max, const DbAxis &axis,
           bool frequency_labels) {
    pls.vpor(0.08, 0.97, bottom, top);
    pls.wind(x_min, x_max, axis.low, axis.high);
    frequency_axis(pls, x_min, x_max, frequency_labels);
    pls.col0(kGrid);
    pls.box("", 0.0, 0, "g", axis.step, 0);
    pls.col0(kInk);
    pls.box("", 0.0, 0, "bcnstv", axis.step, 0);
}

// The values are copied because PLFLT may be float or double, depending on how PLplot was built.
// The length of xs sets the number of points, so ys must be at least as long.
void curve(plstream &pls, const std::vector<PLFLT> &xs, const std::vector<double> &ys,
           Colour colour, double width) {
    std::vector<PLFLT> values(ys.begin(), ys.end());
    pls.col0(colour);
    pls.width(width);
    pls.line(static_cast<PLINT>(xs.size()), xs.data(), values.data());
}

}  // namespace

// Needs at least one frequency, in rising order since the first and last become the axis limits,
// and a target and fitted value for each.
void plot_fit(const FitPicture &picture, const std::string &path) {
    const char *device = picture_device(picture.svg ? PictureKind::Svg : PictureKind::Png);
    std::vector<PLFLT> xs;
    for (const double f : picture.frequencies_hz) xs.push_back(std::log10(f));
    std::vector<double> difference;
    for (std::size_t i = 0; i < picture.target_db.size(); ++i)
        difference.push_back(picture.fitted_db[i] - picture.target_db[i]);
    const double x_min = xs.front();
    const double x_max = xs.back();

    plstream pls;
    start_page(pls, device, path, kWidthPx, kHeightPx, kColours);
    pls.schr(0.0, 0.85);

    // Above: the target and the fitted response, band centres marked.
    const DbAxis top = axis_for({&picture.target_db, &picture.fitted_db}, 2.0);
    panel(pls, 0.42, 0.86, x_min, x_max, top, false);
    for (int band = 0; band < kEqBands; ++band) {
        const double x = std::log10(tesk::eq::kBandCentreHz[static_cast<std::size_t>(band)]);
        // A curve that covers only part of the range leaves some band centres off the axis; their
        // labels would otherwise land beside the panel.
        if (x < x_min || x > x_max) continue;
        pls.mtex("t", 0.7, (x - x_min) / (x_max - x_min), 0.5, band_label(band).c_str());
    }
    curve(pls, xs, picture.target_db, kTarget, 2.0);
    curve(pls, xs, picture.fitted_db, kFitted, 2.6);
    pls.col0(kInk);
    pls.mtex("l", 3.6, 0.5, 0.5, "Level (dB)");

    line_legend(
        pls,
        {PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
         PL_POSITION_BOTTOM | PL_POSITION_LEFT | PL_POSITION_INSIDE, 0.01, 0.02, 0.05, 2, 1},
        {{"target (its level aligned)", kTarget, 1, 2.0},
         {"response of the fitted bands", kFitted, 1, 2.6}});

    // Below: fitted minus target.
    const DbAxis bottom = axis_for({&difference}, 1.0);
    // From here on the lower panel is the current viewport, so whatever belongs to the upper one
    // has to be drawn before this call, except for the titles, which select it again.
    panel(pls, 0.09, 0.34, x_min, x_max, bottom, true);
    curve(pls, xs, difference, kDifference, 1.8);
    pls.col0(kInk);
    pls.mtex("l", 3.6, 0.5, 0.5, "Difference (dB)");
    pls.mtex("b", 3.0, 0.5, 0.5, "Frequency (Hz)");

    // Makes the upper panel current again, because mtex measures from the edge of the current
    // viewport. The distances are in character heights, so the larger size set for the title
    // raises it further as well.
    pls.vpor(0.08, 0.97, 0.42, 0.86);
    pls.schr(0.0, 1.05);
    pls.mtex("t", 4.2, 0.5, 0.5, picture.title.c_str());
    pls.schr(0.0, 0.85);
    pls.mtex("t", 2.6, 0.5, 0.5, picture.subtitle.c_str());
}

}  // namespace tesk_tool
