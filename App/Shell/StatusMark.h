#pragma once

#include "Orb/Core/ZeebMarkEngine.h"

#include <QImage>
#include <optional>

namespace vesk::app::statusMark {

// The status item's image for a mark state, `height` points high at a fixed
// 3x pixel density. The logo keeps its own colours when idle; otherwise its
// green bird takes the state's colour. Without a logo the bird is drawn from
// the brand mask (in the done colour when idle). Never a template image.
QImage statusIcon(ZeebMarkState state, double height, bool inverted, const QImage& logo);

// The logo drawn into a square bitmap of `sidePx` pixels; nothing for a null
// logo or a side of 0 or less.
std::optional<QImage> appIconRep(const QImage& logo, int sidePx);

// Moves the logo's green pixels to `color` (channels 0-255), keeping their
// shading: dark greens toward a darker, light greens toward a lighter target.
// Transparent, grey and red- or blue-led pixels are left alone.
void recolourBird(QImage& bitmap, const MarkRGB& color);

// The brand bird in one colour, `height` points high with 8 % padding above
// and below, as wide as the scaled bird plus the padding.
QImage birdImage(const MarkRGB& color, double height);

} // namespace vesk::app::statusMark
