// The built-in test card and a small bitmap font, for the demo contact sheet and the benchmark.
#pragma once

#include <string>

#include "host/image.h"

namespace nimbra {

// A test card of any size, drawn by code: colour bars, a grid, a ring and a disc over them, a grey
// ramp, a hue sweep and an alpha ramp along the bottom.
host::Image TestCard(int32_t width, int32_t height, bool deep);

// Text in a 5x7 pixel font (9 rows with descenders) scaled by `scale`, its top left at (x, y), clipped to
// the image (8 bits).
void DrawText(host::Image& image, int32_t x, int32_t y, const std::string& text, PF_Pixel color, int scale);
// The width in pixels DrawText takes.
int32_t TextWidth(const std::string& text, int scale);
inline int32_t TextHeight(int scale) { return 9 * scale; }

} // namespace nimbra
