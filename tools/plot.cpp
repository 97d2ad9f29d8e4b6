#include "plot.h"

#include <plplot/plstream.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "eq/band_design.h"
#include "plot_support.h"

namespace tesk_tool {

namespace {

constexpr int kWidthPx = 1100;
constexpr int kHeightPx = 640;

// Colour map 0 slots after the page's own, given their colours in kColours.
enum Colour : PLINT {
    kCentre = kFirstPictureColour,
    kTotal = 4,
    kBandsAlone = 5,
    kInactive = 6,
};

const std::vector<Rgb> kColours{
    {255, 255, 255},  // background
    {32, 32, 32},     // axes and text
    {222, 222, 222},  // frequency and dB grid
    {200, 140, 60},   // band centre markers
    {20, 90, 180},    // response with the loudness offset
    {120, 150, 190},  // bands alone
    {170, 170, 170},  // switched-off bands
};

std::string signed_db(double db) {
    char text[24];
    // Values that would round to zero are replaced by 0.0 first, otherwise -0.04 would print as
    // "-0.0"; it now prints as "+0.0".
    std::snprintf(text, sizeof text, "%+.1f", std::fabs(db) < 0.05 ? 0.0 : db);
    return text;
}

// The range of the curves and 0 dB, with a margin of a tenth of it (at least 1 dB) on each side,
// rounded out to a step that gives four to ten labelled lines.
DbAxis db_axis(const Response &response, bool with_bands_alone) {
    double low = 0.0;
    double high = 0.0;
    for (const ResponsePoint &p : response.curve) {
        low = std::min(low, p.total_db);
        high = std::max(high, p.total_db);
        if (with_bands_alone) {
            low = std::min(low, p.bands_db);
            high = std::max(high, p.bands_db);
        }
    }
    return rounded_axis(low, high, 1.0, {1.0, 2.0, 3.0, 6.0, 12.0, 24.0, 48.0, 96.0});
}

}  // namespace

void plot_response(const Response &response, const std::string &effect_name, PictureKind kind,
                   const std::string &path) {
    const char *device = picture_device(kind);

    const LibraryDesign &design = response.design;
    const double nyquist = design.sample_rate / 2.0;
    const double x_min = std::log10(20.0);
    const double x_max = std::log10(nyquist);
    const double offset_db = design.active ? 20.0 * std::log10(design.offset_gain) : 0.0;
    const bool show_bands_alone = design.active && std::fabs(offset_db) > 1e-9;
    const DbAxis axis = db_axis(response, show_bands_alone);

    plstream pls;
    start_page(pls, device, path, kWidthPx, kHeightPx, kColours);
    // Room below the axis for the frequency labels, the axis title and the legend.
    pls.vpor(0.08, 0.97, 0.20, 0.81);
    pls.wind(x_min, x_max, axis.low, axis.high);
    pls.schr(0.0, 0.85);

    // Grid: every 1-2-...-9 step of each decade, and every dB step.
    pls.col0(kGrid);
    pls.width(0.8);
    pls.box("ghl", 0.0, 0, "g", axis.step, 0);

    // Band centres: dashed verticals with their labels above the plot.
    for (int band = 0; band < kEqBands; ++band) {
        const double centre = tesk::eq::kBandCentreHz[static_cast<std::size_t>(band)];
        if (centre >= nyquist) continue;
        const double x = std::log10(centre);
        const std::array<PLFLT, 2> xs{x, x};
        const std::array<PLFLT, 2> ys{axis.low, axis.high};
        pls.col0(design.band_active[static_cast<std::size_t>(band)] ? kCentre : kInactive);
        pls.lsty(3);
        pls.line(2, xs.data(), ys.data());
        pls.lsty(1);
        const double at = (x - x_min) / (x_max - x_min);
        pls.col0(kInk);
        pls.mtex("t", 2.0, at, 0.5, band_label(band).c_str());
        pls.col0(design.band_active[static_cast<std::size_t>(band)] ? kCentre : kInactive);
        pls.mtex("t", 0.7, at, 0.5,
                 signed_db(design.applied[static_cast<std::size_t>(band)]).c_str());
    }

    // Axes, with frequency labels at 20, 50, 100, 200, 500, ... in place of powers of ten.
    pls.col0(kInk);
    pls.width(1.0);
    pls.box("bclst", 0.0, 0, "bcnstv", axis.step, 0);
    for (double decade = 10.0; decade < nyquist * 10.0; decade *= 10.0)
        for (const double mantissa : {2.0, 5.0, 10.0}) {
            const double hz = decade * mantissa;
            if (hz < 20.0 || hz > nyquist) continue;
            pls.mtex("b", 1.4, (std::log10(hz) - x_min) / (x_max - x_min), 0.5,
                     frequency_text(hz).c_str());
        }
    // Above 44.1 kHz the axis ends visibly past 20 kHz: say where.
    if (design.sample_rate > 44100) {
        char label[48];
        std::snprintf(label, sizeof label, "Nyquist %g kHz", nyquist / 1000.0);
        pls.mtex("b", 2.7, 1.0, 1.0, label);
    }

    std::vector<PLFLT> xs;
    std::vector<PLFLT> total;
    std::vector<PLFLT> bands;
    for (const ResponsePoint &p : response.curve) {
        xs.push_back(std::log10(p.frequency_hz));
        total.push_back(p.total_db);
        bands.push_back(p.bands_db);
    }
    if (show_bands_alone) {
        pls.col0(kBandsAlone);
        pls.width(1.6);
        pls.lsty(2);
        pls.line(static_cast<PLINT>(xs.size()), xs.data(), bands.data());
        pls.lsty(1);
    }
    pls.col0(kTotal);
    pls.width(2.6);
    pls.line(static_cast<PLINT>(xs.size()), xs.data(), total.data());

    std::vector<PLFLT> centre_x;
    std::vector<PLFLT> centre_y;
    for (const ResponsePoint &p : response.centres) {
        centre_x.push_back(std::log10(p.frequency_hz));
        centre_y.push_back(p.total_db);
    }
    pls.width(1.0);
    pls.schr(0.0, 1.1);
    pls.string(static_cast<PLINT>(centre_x.size()), centre_x.data(), centre_y.data(), "#(840)");
    pls.schr(0.0, 0.85);

    // Legend below the plot, outside the area the curves use.
    char offset_text[64];
    std::snprintf(offset_text, sizeof offset_text, "bands alone (offset %+.2f dB removed)",
                  offset_db);
    std::vector<LegendLine> lines{{"response: bands and loudness offset", kTotal, 1, 2.6}};
    if (show_bands_alone) lines.push_back({offset_text, kBandsAlone, 2, 1.6});
    const int entries = static_cast<int>(lines.size());
    line_legend(pls,
                {PL_LEGEND_BACKGROUND | PL_LEGEND_ROW_MAJOR,
                 PL_POSITION_BOTTOM | PL_POSITION_OUTSIDE, 0.0, 0.13, 0.06, 1, entries},
                lines);

    char title[160];
    std::snprintf(title, sizeof title, "%s magnitude response, %u Hz, device %s",
                  effect_name.c_str(), design.sample_rate, device_name(design.device).c_str());
    pls.col0(kInk);
    pls.schr(0.0, 1.05);
    pls.mtex("t", 5.6, 0.5, 0.5, title);
    pls.schr(0.0, 0.85);
    pls.mtex(
        "t", 4.0, 0.5, 0.5,
        "band centres (Hz) and the gains applied (dB); the level-dependent dynamics are not shown");
    pls.mtex("b", 3.0, 0.5, 0.5, "Frequency (Hz)");
    pls.mtex("l", 3.6, 0.5, 0.5, "Gain (dB)");
}

}  // namespace tesk_tool
