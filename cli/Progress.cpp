/*
 * Draws a progress bar that rewrites its own terminal line, and puts lengths of time into words.
 * The constructor draws the empty bar, FrameDone counts and redraws at intervals, and Stop or
 * Finish ends the line. The shared state is drawn_: it says whether a bar line is open, and so
 * whether Finish closes that line or prints the summary to the log instead.
 */
#include "cli/Progress.h"

#include <algorithm>
#include <cmath>

namespace vesperine::cli {

SequenceProgress::SequenceProgress(std::FILE* terminal, uint64_t total)
    : terminal_(terminal), total_(total), start_(std::chrono::steady_clock::now()) {
  if (terminal_ != nullptr && total_ > 0) Draw();
}

double SequenceProgress::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void SequenceProgress::FrameDone() {
  // Counted without a terminal too, since done() reports it.
  ++done_;
  if (terminal_ == nullptr) return;
  // A redraw four times a second is enough to read, and costs nothing beside a frame.
  const auto now = std::chrono::steady_clock::now();
  // The last frame skips the wait, so the bar ends full and with its closing time.
  if (done_ < total_ && now - lastDrawn_ < std::chrono::milliseconds(250)) return;
  Draw();
}

void SequenceProgress::Draw() {
  lastDrawn_ = std::chrono::steady_clock::now();
  drawn_ = true;
  constexpr uint64_t kBarCells = 24;
  // Division rounds down, so the last cell fills only with the last frame: 10 of 100 frames give
  // 240 / 100 = 2 cells.
  const uint64_t filled = total_ == 0 ? kBarCells : done_ * kBarCells / total_;
  const std::string bar = std::string(size_t(filled), '#') + std::string(size_t(kBarCells - filled), '.');
  const double elapsed = seconds();
  const double rate = elapsed > 0 ? double(done_) / elapsed : 0.0;
  std::string left = "--";
  if (done_ == total_) {
    left = "done in " + Duration(elapsed);
  } else if (rate > 0) {
    // The average since the start is taken to hold: 30 of 120 frames in 10 s is 3 a second, so 90
    // / 3 gives "30.0 s left".
    left = Duration(double(total_ - done_) / rate) + " left";
  }
  // Spaces at the end cover a longer line drawn before.
  std::fprintf(terminal_, "\r[%s] %llu/%llu frames  %.1f frames/s  %s    ", bar.c_str(),
               static_cast<unsigned long long>(done_), static_cast<unsigned long long>(total_),
               rate, left.c_str());
  std::fflush(terminal_);
}

void SequenceProgress::Stop() {
  // Only Draw sets drawn_, and it runs only with a terminal, so terminal_ is not null past this
  // line.
  if (!drawn_) return;
  std::fputc('\n', terminal_);
  std::fflush(terminal_);
  drawn_ = false;
}

void SequenceProgress::Finish(const std::string& summary, std::FILE* log) {
  if (drawn_) {
    Stop();
    return;
  }
  std::fprintf(log, "vesperine: %s\n", summary.c_str());
}

std::string Duration(double seconds) {
  char text[32];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else if (seconds < 3600) {
    // Rounded before it is split, so that the seconds stay below 60: 119.6 becomes 120 and reads
    // "2 min 00 s".
    const long whole = std::lround(seconds);
    std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
  } else {
    const long minutes = std::lround(seconds / 60);
    std::snprintf(text, sizeof text, "%ld h %02ld min", minutes / 60, minutes % 60);
  }
  return text;
}

}  // namespace vesperine::cli
