// The response as a picture: PLplot with its cairo driver, PNG or SVG.
#pragma once

#include <string>

#include "response.h"

namespace tesk_tool {

enum class PictureKind { Png, Svg };

// Draws into `path` (an existing file that is replaced). Fails when PLplot lacks the cairo
// driver rather than letting PLplot ask for a device on the terminal.
void plot_response(const Response &response, PictureKind kind, const std::string &path);

}  // namespace tesk_tool
