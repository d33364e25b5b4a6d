// melt run as the README runs it, for the tests that render through it.
//
// MLT's avformat consumer (7.12, and the same in MLT's current sources) creates its thread
// before it marks itself running. When that thread reaches its loop first, on a busy machine,
// it finds the consumer not running, writes nothing and ends: melt then either exits 0 with no
// picture (the thread marked the consumer stopped after melt had marked it running) or waits
// for ever (the other way round). No consumer property closes that window (real_time and
// terminate_on_pause do not reach it), so the run is made under a time limit, the picture is
// checked, and a run that wrote none is made again, twice at most.
#pragma once

#include <string>

#include "tests/ShellCommand.h"

namespace vesperine::testing {

// Seconds a melt run may take before it counts as hung: the renders here take well under one,
// and on a busy two-core machine a few.
constexpr int kMeltTimeLimit = 10;
constexpr int kMeltAttempts = 3;

// The bash line that renders `arguments` (a profile, producers and filters, or a project) to
// PNG through the avformat consumer at `target` (one file, or a pattern such as out-%02d.png),
// and succeeds only when `proof` (the file, or the pattern's last frame) has been written. Each
// attempt that writes no picture says so on stderr with the word "lost".
inline std::string MeltRenderLine(const std::string& arguments, const std::string& target,
                                  const std::string& proof) {
  const bool single = target == proof;
  // real_time=0 renders every frame in the consumer's own thread: no frame is dropped when the
  // machine is slow. update=1 lets the image muxer write one file without a frame number.
  const std::string melt = "timeout -k 5 " + std::to_string(kMeltTimeLimit) + " melt -silent " +
                           arguments + " -consumer avformat:" + Quote(target) +
                           " vcodec=png pix_fmt=rgba real_time=0 terminate_on_pause=1" +
                           (single ? " update=1" : "");
  const std::string written = "[ -s " + Quote(proof) + " ]";
  return "for attempt in $(seq " + std::to_string(kMeltAttempts) + "); do rm -f " + Quote(proof) +
         "; " + melt + " && " + written + " && break; echo \"melt attempt $attempt lost: no " +
         proof + "\" >&2; done; " + written + " || { echo \"melt wrote no " + proof + " in " +
         std::to_string(kMeltAttempts) + " attempts\" >&2; false; }";
}

}  // namespace vesperine::testing
