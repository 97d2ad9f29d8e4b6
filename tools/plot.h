// The response as a picture: PLplot with its cairo driver, PNG or SVG.
#pragma once

#include <string>

#include "plot_support.h"
#include "response.h"

namespace tesk_tool {

// Draws into `path` (an existing file that is replaced), titled with the effect's name. Fails when
// PLplot lacks the device for `kind`.
void plot_response(const Response &response, const std::string &effect_name, PictureKind kind,
                   const std::string &path);

}  // namespace tesk_tool
