// Pictures made for people to look at: a keyed result over a checkerboard, and a contact sheet
// of labelled tiles.
#pragma once

#include <string>
#include <vector>

#include "cli/Picture.h"

namespace vesperine::cli {

// The picture composited (straight alpha) over a grey checkerboard; opaque.
Picture OverCheckerboard(const Picture& picture);

// Shrinks by a whole factor so that neither side exceeds maxSide, averaging each block.
Picture ShrinkToFit(const Picture& picture, int32_t maxSide);

struct Tile {
  std::string label;
  Picture picture;
};

// Tiles in rows of `columns`, each under its label, on a dark background.
Picture ContactSheet(const std::vector<Tile>& tiles, int32_t columns);

// What the stages made of each pixel, from three renders of one input: the key alone, the key
// with the drop shadow, and the finished picture (the shadow, then the smoothing). Each pixel
// counts once: softened at the edge by the smoothing when the finished picture differs from the
// shadowed one; else shadow where the shadow changed the key; else keyed (the keyer made it
// transparent) or kept (it passed through unchanged).
struct KeyStats {
  uint64_t kept = 0;
  uint64_t keyed = 0;
  uint64_t edge = 0;
  uint64_t shadow = 0;
  // Of the finished picture, whatever stage made them: neither transparent nor opaque.
  uint64_t partial = 0;
};
KeyStats CountKeyStats(const Picture& input, const Picture& key, const Picture& shadowed,
                       const Picture& finished);

}  // namespace vesperine::cli
