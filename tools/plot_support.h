// What the tool's pictures share: the PLplot device for PNG or SVG, a page with its colour map,
// frequency labels and a dB axis rounded out to readable steps.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

class plstream;

namespace tesk_tool {

enum class PictureKind { Png, Svg };

// The device for `kind`; fails when PLplot lacks it rather than letting PLplot ask for a device
// on the terminal.
const char *picture_device(PictureKind kind);

using Rgb = std::array<int, 3>;

// The first slots of every page's colour map 0; a picture's own colours follow them.
enum PageColour : int { kBackground = 0, kInk = 1, kGrid = 2, kFirstPictureColour = 3 };

// Starts a page of `width` x `height` pixels on `device` writing `path` (replaced), colour map 0
// set to `colours`: the PageColour slots, then the picture's own.
void start_page(plstream &pls, const char *device, const std::string &path, int width, int height,
                const std::vector<Rgb> &colours);

// One line of a legend beside its text.
struct LegendLine {
    const char *text;
    int colour;
    int style;
    double width;
};

// Where a legend goes, as PLplot's legend takes it: its options (PL_LEGEND_...) and position
// (PL_POSITION_...), its offset from there, the length of its lines, its rows and columns.
struct LegendPlace {
    int options;
    int position;
    double x;
    double y;
    double line_length;
    int rows;
    int columns;
};

// A legend of `lines`, their texts in ink on the background, in a frame of the grid's colour.
void line_legend(plstream &pls, const LegendPlace &place, const std::vector<LegendLine> &lines);

// "20", "500", "1k", "20k": `hz_format` below 1 kHz, `khz_format` (given kHz) from there up.
std::string frequency_text(double hz, const char *hz_format = "%g", const char *khz_format = "%gk");

struct DbAxis {
    double low;
    double high;
    double step;
};

// From `low` to `high` with a margin of a tenth of the span (at least `least_margin`) on each
// side, rounded out to the first of `steps` that gives at most ten labelled lines.
DbAxis rounded_axis(double low, double high, double least_margin,
                    std::initializer_list<double> steps);

}  // namespace tesk_tool
