/*
 * Wraps the PLplot calls that the tool's pictures have in common, beside two helpers that only
 * compute. A picture asks for its device name first, so that a missing driver fails before
 * anything is drawn, then starts the page, draws on it and may add a legend. Nothing is kept here
 * between calls: the page's state lives in the plstream that the caller owns. Frequency texts and
 * dB axes need no stream and can be worked out beforehand.
 */
#include "plot_support.h"

#include <plplot/plstream.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "cli.h"

namespace tesk_tool {

namespace {

bool has_device(std::string_view name) {
    // plgDevs fills caller arrays and takes their capacity in the count.
    constexpr int kCapacity = 256;
    // Null to begin with, so that the scan below can skip an entry PLplot leaves unfilled.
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

}  // namespace

const char *picture_device(PictureKind kind) {
    // PLplot's own SVG device writes text as text; the cairo one would draw it as outlines.
    const char *device = kind == PictureKind::Png ? "pngcairo" : "svg";
    if (!has_device(device))
        throw Failure(std::string("PLplot has no ") + device + " device; install Debian's " +
                      (kind == PictureKind::Png ? "plplot-driver-cairo" : "libplplot17"));
    return device;
}

void start_page(plstream &pls, const char *device, const std::string &path, int width, int height,
                const std::vector<Rgb> &colours) {
    // Device, file name, page size and colours have to be set before init, which opens the device
    // with them.
    pls.sdev(device);
    pls.sfnam(path.c_str());
    pls.spage(0.0, 0.0, width, height, 0, 0);
    std::vector<PLINT> r, g, b;
    for (const Rgb &colour : colours) {
        r.push_back(colour[0]);
        g.push_back(colour[1]);
        b.push_back(colour[2]);
    }
    pls.scmap0(r.data(), g.data(), b.data(), static_cast<PLINT>(colours.size()));
    pls.init();
    pls.adv(0);
}

void line_legend(plstream &pls, const LegendPlace &place, const std::vector<LegendLine> &lines) {
    std::vector<PLINT> options, text_colours, line_colours, line_styles;
    std::vector<const char *> texts;
    std::vector<PLFLT> line_widths;
    // PLplot takes parallel arrays, one entry per legend line. The text pointers are borrowed, so
    // the caller's strings must live until this returns.
    for (const LegendLine &line : lines) {
        options.push_back(PL_LEGEND_LINE);
        text_colours.push_back(kInk);
        texts.push_back(line.text);
        line_colours.push_back(line.colour);
        line_styles.push_back(line.style);
        line_widths.push_back(line.width);
    }
    PLFLT legend_width = 0.0;
    PLFLT legend_height = 0.0;
    pls.legend(&legend_width, &legend_height, place.options, place.position, place.x, place.y,
               place.line_length, kBackground, kGrid, 1, place.rows, place.columns,
               static_cast<PLINT>(lines.size()), options.data(), 1.0, 0.8, 2.0, 0.0,
               text_colours.data(), texts.data(), nullptr, nullptr, nullptr, nullptr,
               line_colours.data(), line_styles.data(), line_widths.data(), nullptr, nullptr,
               nullptr, nullptr);
}

// The formats go to snprintf with one double, so each needs exactly one floating-point conversion.
// By default 44100 gives "44.1k".
std::string frequency_text(double hz, const char *hz_format, const char *khz_format) {
    char text[32];
    if (hz >= 1000.0)
        std::snprintf(text, sizeof text, khz_format, hz / 1000.0);
    else
        std::snprintf(text, sizeof text, hz_format, hz);
    return text;
}

DbAxis rounded_axis(double low, double high, double least_margin,
                    std::initializer_list<double> steps) {
    // With 0 to 12 dB and a least margin of 1, the margin is 1.2 and the span 14.4: step 1 gives
    // too many lines, step 2 fits, and the axis becomes -2 to 14.
    const double margin = std::max(least_margin, 0.1 * (high - low));
    low -= margin;
    high += margin;
    // The list must not be empty. When no step fits, the last one stays.
    double step = *steps.begin();
    for (const double candidate : steps) {
        step = candidate;
        if ((high - low) / candidate <= 10.0) break;
    }
    return {std::floor(low / step) * step, std::ceil(high / step) * step, step};
}

}  // namespace tesk_tool
