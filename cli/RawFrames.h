// Keying a stream of raw BGRA frames, as ffmpeg's rawvideo muxer writes them, several frames at
// a time on as many threads, written back in order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cli/FrameRange.h"
#include "cli/FrameRenderer.h"
#include "cli/KeyerSession.h"
#include "cli/OutputFile.h"
#include "cli/Picture.h"

namespace vesperine::cli {

struct RawStreamSetup {
  int32_t width = 0;
  int32_t height = 0;
  int jobs = 1;
  bool progress = false;  // a progress line on stderr
  FrameRange frames;       // counted from 1, the first frame of the stream
  std::string framesText;  // as typed, for messages
};

// Reads whole frames from `input`; returns 0 at a clean end of stream and -1 with the reason in
// *error when the stream ends inside a frame, cannot be read, or starts with a PNG's signature
// (checked in a first frame of at least 8 bytes). Otherwise the bytes read.
class FrameReader {
 public:
  FrameReader(int fd, size_t frameBytes) : fd_(fd), frameBytes_(frameBytes) {}
  long long Read(uint8_t* frame, std::string* error);
  uint64_t framesRead() const { return frames_; }
  // Whether the stream ended with part of a frame.
  bool endedInsideFrame() const { return endedInsideFrame_; }

 private:
  int fd_;
  size_t frameBytes_;
  uint64_t frames_ = 0;
  bool endedInsideFrame_ = false;
};

// Makes the parameter values once the first frame is known (for --pick).
using ParamsForFirstFrame =
    std::function<bool(const Picture& firstFrame, devhost::ParamSet* params, std::string* error)>;

// Keys the frames of `input` that setup.frames keeps into `output`, each written as soon as it is
// rendered, with setup.jobs frames in flight and each job's buffers kept for the whole stream.
// The frames before the range are read and dropped, and the stream is read no further than its
// end; a stream that ends before it is an error. --pick reads the stream's first frame, kept or
// not. Frames before a bad one are written. Returns false with the reason; *framesWritten
// counts the frames delivered either way.
bool KeyRawStream(FrameRenderer& renderer, const ParamsForFirstFrame& makeParams, int input,
                  OutputFile& output, const RawStreamSetup& setup, uint64_t* framesWritten,
                  std::string* error);

// A range of raw frames as ParseFrameRange reads it; frames count from 1, so 0 is none.
bool ParseRawFrameRange(const std::string& text, FrameRange* range);

// "WIDTHxHEIGHT" in whole numbers of up to six digits, each at least 1, whose frame holds no more
// pixels than a picture may.
bool ParseFrameSize(const std::string& text, int32_t* width, int32_t* height);

}  // namespace vesperine::cli
