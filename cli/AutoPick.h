// The key colour taken from the picture itself, for --pick auto and for a key given no colour:
// the most common strongly saturated colour, which in a green- or blue-screen shot is the
// screen's.
#pragma once

#include <cstdint>
#include <string>

#include "cli/Picture.h"
#include "render/PixelStages.h"

namespace vesperine::cli {

struct PickedColour {
  KeyColor color;
  uint64_t pixels;  // how many of the picture's pixels are of it
};

// Pixels count when they are mostly opaque (alpha 128 or more), bright enough (their largest
// channel 64 or more) and strongly saturated (their largest channel at least twice the
// difference of largest and smallest, an HSV saturation of a half). They are counted by
// colour with 5 bits a channel, so that the noise and the uneven light of a screen fall
// together; the colour returned is the mean of the most common such colour's pixels, ties
// going to the first in red, green, blue order. False when no pixel counts.
bool PickMostCommonSaturatedColour(const Picture& picture, PickedColour* picked);

// What the command says of the colour it picked: "key colour 17b147 (--pick auto: 38% of the
// pixels)".
std::string PickedColourReport(const PickedColour& picked, const Picture& picture);

}  // namespace vesperine::cli
