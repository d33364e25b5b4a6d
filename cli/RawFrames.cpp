#include "cli/RawFrames.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace vesperine::cli {
namespace {

struct FreeFrame {
  void operator()(Pixel8* frame) const { std::free(frame); }
};
using FrameBuffer = std::unique_ptr<Pixel8[], FreeFrame>;

// Left unfilled: the whole frame is read into an input and rendered into an output. A frame of
// at least one huge page starts on one, and huge pages spare the kernel a fault every 4 KiB the
// first time it is filled; the frame is not rounded up, so its tail is in ordinary pages. A
// smaller frame would gain nothing and, in a huge page of its own, cost 2 MiB a buffer.
FrameBuffer AllocateFrame(size_t pixels) {
  constexpr size_t kHugePage = size_t(2) << 20;
  const size_t bytes = std::max(pixels * sizeof(Pixel8), size_t(1));
  void* frame = nullptr;
  if (bytes < kHugePage) {
    frame = std::malloc(bytes);
  } else if (posix_memalign(&frame, kHugePage, bytes) == 0) {
    madvise(frame, bytes, MADV_HUGEPAGE);  // a hint: without it the frame still works
  }
  if (frame == nullptr) throw std::bad_alloc();
  return FrameBuffer(static_cast<Pixel8*>(frame));
}

// One job's frame: its input and output stay with it for the whole stream, so that each frame
// is read straight into memory the process already has and written straight from it.
struct FrameSlot {
  FrameBuffer input;
  FrameBuffer output;
  uint64_t number = 0;  // in the stream, from 1
  bool rendered = false;
  std::string error;
  std::future<void> done;
};

class Progress {
 public:
  explicit Progress(bool shown) : shown_(shown), start_(std::chrono::steady_clock::now()) {}
  void Update(uint64_t frames, bool last) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!last && now - lastShown_ < std::chrono::milliseconds(250)) return;
    lastShown_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::fprintf(stderr, "\rframes %llu  %.1f fps%s", static_cast<unsigned long long>(frames),
                 seconds > 0 ? double(frames) / seconds : 0.0, last ? "\n" : "");
    std::fflush(stderr);
  }

 private:
  bool shown_;
  std::chrono::steady_clock::time_point start_, lastShown_;
};

}  // namespace

long long FrameReader::Read(uint8_t* frame, std::string* error) {
  size_t got = 0;
  while (got < frameBytes_) {
    const ssize_t n = read(fd_, frame + got, frameBytes_ - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("cannot read the input: ") + std::strerror(errno);
      return -1;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  if (got == 0) return 0;
  // A PNG is the usual wrong input; its signature would start the first frame.
  if (frames_ == 0 && StartsWithPngSignature(frame, got)) {
    *error = "the input is a PNG picture, not raw BGRA frames: key it without --raw";
    return -1;
  }
  if (got < frameBytes_) {
    endedInsideFrame_ = true;
    *error = "the input ends inside frame " + std::to_string(frames_ + 1) + ": " +
             std::to_string(got) + " of " + std::to_string(frameBytes_) + " bytes";
    return -1;
  }
  ++frames_;
  return static_cast<long long>(got);
}

bool ParseRawFrameRange(const std::string& text, FrameRange* range) {
  FrameRange parsed;
  if (!ParseFrameRange(text, &parsed) || parsed.first == 0 || parsed.last == 0) return false;
  *range = parsed;
  return true;
}

bool ParseFrameSize(const std::string& text, int32_t* width, int32_t* height) {
  const size_t x = text.find('x');
  if (x == std::string::npos || x == 0 || x + 1 == text.size()) return false;
  const std::string w = text.substr(0, x), h = text.substr(x + 1);
  for (const std::string& side : {w, h}) {
    if (side.size() > 6) return false;
    for (char c : side)
      if (c < '0' || c > '9') return false;
  }
  const long long wide = std::stoll(w), high = std::stoll(h);
  if (wide < 1 || high < 1 || uint64_t(wide) * uint64_t(high) > kMaxPicturePixels) return false;
  *width = int32_t(wide);
  *height = int32_t(high);
  return true;
}

bool KeyRawStream(FrameRenderer& renderer, const ParamsForFirstFrame& makeParams, int input,
                  OutputFile& output, const RawStreamSetup& setup, uint64_t* framesWritten,
                  std::string* error) {
  *framesWritten = 0;
  const size_t framePixels = size_t(setup.width) * size_t(setup.height);
  const size_t frameBytes = framePixels * sizeof(Pixel8);
  const int32_t stride = setup.width * int32_t(sizeof(Pixel8));
  FrameReader reader(input, frameBytes);
  Progress progress(setup.progress);
  devhost::ParamSet params;
  bool haveParams = false;

  // Frame n goes to slot n % jobs: the slot of the next frame is free once fewer than `jobs`
  // frames are in flight.
  const size_t jobs = size_t(std::max(setup.jobs, 1));
  std::vector<FrameSlot> slots(jobs);
  uint64_t started = 0, finished = 0;
  std::string failure;
  // Waits for the oldest frame and writes it; the first failure stops the stream.
  auto deliverOldest = [&]() {
    FrameSlot& frame = slots[finished++ % jobs];
    frame.done.get();  // what a render thread threw, out of memory say, ends the run
    if (!failure.empty()) return;
    if (!frame.rendered) {
      failure = "frame " + std::to_string(frame.number) + ": " + frame.error;
    } else if (output.Write(frame.output.get(), frameBytes, &failure)) {
      ++*framesWritten;
      progress.Update(*framesWritten, false);
    }
  };

  const FrameRange& range = setup.frames;
  const int64_t rangeStart = range.first.value_or(1);
  while (failure.empty() && !(range.last && int64_t(reader.framesRead()) >= *range.last)) {
    FrameSlot& frame = slots[started % jobs];
    if (frame.input == nullptr) frame.input = AllocateFrame(framePixels);
    std::string readError;
    const long long n = reader.Read(reinterpret_cast<uint8_t*>(frame.input.get()), &readError);
    if (n <= 0) {
      while (finished < started) deliverOldest();
      const int64_t end = int64_t(reader.framesRead());
      if (n == 0 && failure.empty() && ((range.first && end < *range.first) || range.last))
        failure = "--frames " + setup.framesText + ": the stream ends at frame " +
                  std::to_string(end);
      if (n < 0 && failure.empty()) {
        failure = readError;
        // A stream cut short is more often one of another size or pixel format.
        if (reader.endedInsideFrame())
          failure += "; the stream may not be " + std::to_string(setup.width) + "x" +
                     std::to_string(setup.height) + " BGRA, whose frames are " +
                     std::to_string(frameBytes) + " bytes each";
      }
      break;
    }
    if (!haveParams) {
      Picture first;
      first.width = setup.width;
      first.height = setup.height;
      first.pixels.assign(frame.input.get(), frame.input.get() + framePixels);
      if (!makeParams(first, &params, &failure)) break;
      haveParams = true;
    }
    frame.number = reader.framesRead();
    if (!range.Keeps(int64_t(frame.number), rangeStart)) continue;
    if (frame.output == nullptr) frame.output = AllocateFrame(framePixels);
    auto render = [&renderer, &params, &frame, &setup, stride]() {
      frame.rendered = renderer.Render(params, frame.input.get(), stride, frame.output.get(),
                                       stride, setup.width, setup.height, &frame.error);
    };
    frame.done = jobs > 1 ? std::async(std::launch::async, render)
                          : std::async(std::launch::deferred, render);
    ++started;
    if (started - finished >= jobs) deliverOldest();
  }
  while (finished < started) deliverOldest();
  progress.Update(*framesWritten, true);
  if (!failure.empty()) {
    *error = failure;
    return false;
  }
  return true;
}

}  // namespace vesperine::cli
