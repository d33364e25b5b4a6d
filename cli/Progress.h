// What a run of many frames shows while it works: on a terminal a bar of frames done of the
// frames to key, frames a second and the time left, redrawn in place; elsewhere (a log, a farm's
// output file) nothing until the run ends, then one line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vesperine::cli {

class SequenceProgress {
 public:
  // `total` frames are to be keyed; the bar is drawn on `terminal` when it is not null.
  SequenceProgress(std::FILE* terminal, uint64_t total);
  // One more frame is done.
  void FrameDone();
  // Ends the bar's line; `summary` is the line printed where there is no bar.
  void Finish(const std::string& summary, std::FILE* log);
  // Ends the bar's line, for a message after it.
  void Stop();
  uint64_t done() const { return done_; }
  double seconds() const;

 private:
  void Draw();
  std::FILE* terminal_;
  uint64_t total_;
  uint64_t done_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, lastDrawn_;
};

// "3.2 s", "4 min 05 s", "1 h 02 min".
std::string Duration(double seconds);

}  // namespace vesperine::cli
