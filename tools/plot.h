// The response as a picture: PLplot with its cairo driver, PNG or SVG.
#pragma once

#include <string>

#include "response.h"

namespace tesk_tool {

enum class PictureKind { Png, Svg };

// Draws into `path` (an existing file that is replaced), titled with the effect's name. Fails when
// PLplot lacks the cairo driver rather than letting PLplot ask for a device on the terminal.
void plot_response(const Response &response, const std::string &effect_name, PictureKind kind,
                   const std::string &path);

}  // namespace tesk_tool
