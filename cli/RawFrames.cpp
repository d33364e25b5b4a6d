#include "cli/RawFrames.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <vector>

#include <unistd.h>

namespace vesperine::cli {
namespace {

struct Frame {
  Picture input;
  Picture output;
  bool rendered = false;
  std::string error;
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

bool WriteFrame(OutputFile& output, const Picture& frame, std::string* error) {
  return output.Write(frame.pixels.data(), frame.pixels.size() * sizeof(Pixel8), error);
}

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
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (frames_ == 0 && got >= sizeof kPngSignature &&
      std::memcmp(frame, kPngSignature, sizeof kPngSignature) == 0) {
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

bool KeyRawStream(KeyerSession& session, const ParamsForFirstFrame& makeParams, int input,
                  OutputFile& output, const RawStreamSetup& setup, uint64_t* framesWritten,
                  std::string* error) {
  *framesWritten = 0;
  const size_t frameBytes = size_t(setup.width) * size_t(setup.height) * sizeof(Pixel8);
  FrameReader reader(input, frameBytes);
  Progress progress(setup.progress);
  devhost::ParamSet params;
  bool haveParams = false;

  std::deque<std::pair<std::unique_ptr<Frame>, std::future<void>>> inFlight;
  std::string failure;
  // Waits for the oldest frame and writes it; the first failure stops the stream.
  auto deliverOldest = [&]() {
    auto& [frame, done] = inFlight.front();
    done.get();  // what a render thread threw, out of memory say, ends the run
    if (failure.empty()) {
      if (!frame->rendered) {
        failure = "frame " + std::to_string(*framesWritten + 1) + ": " + frame->error;
      } else if (WriteFrame(output, frame->output, &failure)) {
        ++*framesWritten;
        progress.Update(*framesWritten, false);
      }
    }
    inFlight.pop_front();
  };

  while (failure.empty()) {
    auto frame = std::make_unique<Frame>();
    frame->input = Picture(setup.width, setup.height);
    std::string readError;
    const long long n = reader.Read(reinterpret_cast<uint8_t*>(frame->input.pixels.data()),
                                    &readError);
    if (n <= 0) {
      while (!inFlight.empty()) deliverOldest();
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
      if (!makeParams(frame->input, &params, &failure)) break;
      haveParams = true;
    }
    frame->output = Picture(setup.width, setup.height);
    Frame* job = frame.get();
    auto render = [&session, &params, job]() {
      job->rendered = session.Render(params, job->input.pixels.data(), job->input.stride(),
                                     job->output.pixels.data(), job->output.stride(),
                                     job->input.width, job->input.height, &job->error);
    };
    std::future<void> done = setup.jobs > 1 ? std::async(std::launch::async, render)
                                            : std::async(std::launch::deferred, render);
    inFlight.emplace_back(std::move(frame), std::move(done));
    if (int(inFlight.size()) >= setup.jobs) deliverOldest();
  }
  while (!inFlight.empty()) deliverOldest();
  progress.Update(*framesWritten, true);
  if (!failure.empty()) {
    *error = failure;
    return false;
  }
  return true;
}

}  // namespace vesperine::cli
