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

// How a keyed frame relates to its input: pixels that kept all four bytes, pixels whose colour
// stayed and alpha went to 0, and the rest (softened edges and shadow).
struct KeyStats {
  uint64_t kept = 0;
  uint64_t keyed = 0;
  uint64_t edge = 0;
};
KeyStats CountKeyStats(const Picture& input, const Picture& output);

}  // namespace vesperine::cli
