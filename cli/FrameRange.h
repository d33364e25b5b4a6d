// Which frames of a sequence or a raw stream a run keys: --frames A-B, A-, -B, N, each with an
// optional step (A-Bx2 keys A, A+2, ... up to B).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vesperine::cli {

// The largest frame number a range or a pattern takes: nine digits.
constexpr int64_t kLastFrameNumber = 999999999;

struct FrameRange {
  std::optional<int64_t> first;  // none: from the first frame there is
  std::optional<int64_t> last;   // none: to the last frame there is
  int64_t step = 1;

  // Whether the range keys `frame`, counting the step from `start` (the range's own first
  // frame, or else the first frame there is).
  bool Keeps(int64_t frame, int64_t start) const {
    return (!first || frame >= *first) && (!last || frame <= *last) &&
           (frame - start) % step == 0;
  }
};

// Parses the text of --frames; false when it is none of the forms above, when a number is not
// a whole number from 0 to kLastFrameNumber, when the step is below 1, or when B comes before A.
bool ParseFrameRange(const std::string& text, FrameRange* range);

}  // namespace vesperine::cli
