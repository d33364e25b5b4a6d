// Keying numbered picture files (FramePattern.h) into numbered picture files, several frames at
// a time, each output put in place whole as it is done, in frame order: a run stopped at any
// point leaves whole frames only, and --resume takes up where it stopped.
#pragma once

#include <cstdio>
#include <string>

#include "cli/FramePattern.h"
#include "cli/FrameRange.h"
#include "cli/FrameRenderer.h"
#include "cli/Picture.h"
#include "cli/RawFrames.h"

namespace vesperine::cli {

// Whether INPUT names a sequence: an existing folder (the one sequence in it), or a path that
// names no file and whose file name holds a frame field. False with the reason in *error when
// it would be one but cannot (a folder of two sequences, a field we do not take).
bool FindSequenceInput(const std::string& input, FramePattern* pattern, bool* isSequence,
                       std::string* error);

// Where a sequence goes: OUTPUT a pattern, or an existing folder that gets the input's names.
bool FindSequenceOutput(const std::string& output, const FramePattern& input,
                        FramePattern* pattern, std::string* error);

struct SequenceSetup {
  FramePattern input;
  FramePattern output;
  FrameRange frames;
  std::string framesText;  // as typed, for messages; empty without --frames
  bool skipMissing = false;
  bool resume = false;
  int jobs = 1;
  uint64_t maxPixels = kMaxPicturePixels;  // a frame of more is refused before it is read
  PngCompression compression = PngCompression::kFast;
  std::FILE* terminal = nullptr;  // where the progress bar goes; null for the closing line
  bool paramsNeedFirstFrame = false;  // --pick: the key is read from the first frame there is
};

// Keys the frames that the range keeps among those there are, into the output's names. A frame
// of the range missing from the input fails the run before anything is keyed, unless
// skipMissing; so does a range that starts before the first frame there is or ends after the
// last. With resume, a frame whose output IsCompletePng is left as it is. The parameters come
// from makeParams, given the first frame there is when paramsNeedFirstFrame (else an empty
// picture), so that every range of one shot keys alike. A frame that fails stops the run;
// the frames before it are in place. Returns false with the reason.
bool KeySequence(FrameRenderer& renderer, const ParamsForFirstFrame& makeParams,
                 const SequenceSetup& setup, std::string* error);

// Whether the file at `path` is a whole PNG, as an output put in place is: it starts with the
// PNG signature and ends with the IEND chunk. A file cut short by anything else is not.
bool IsCompletePng(const std::string& path);

}  // namespace vesperine::cli
