/*
 * Keys a numbered run of PNG files into another, several frames at once. The two Find functions
 * settle the input and output patterns a run is set up with; KeySequence then lists the frames,
 * plans and checks them all, makes the parameters once and passes each frame through a ring of job
 * slots. A job reads, keys and writes its frame, while the run's own thread opens each output and
 * commits it in frame order. The first failure starts no more frames, but those in flight are
 * still waited for.
 */
#include "cli/Sequence.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/Interruption.h"
#include "cli/OutputFile.h"
#include "cli/Picture.h"
#include "cli/Progress.h"

namespace vesperine::cli {
namespace {

// "frames/" and "frames" are one folder; its frames' paths are written without "//".
std::string WithoutTrailingSlashes(const std::string& path) {
  const size_t end = path.find_last_not_of('/');
  // A path of slashes alone has no other character to stop at and stays the root.
  return end == std::string::npos ? "/" : path.substr(0, end + 1);
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The frames a run keys, in order, and what it leaves out.
struct Plan {
  std::vector<int64_t> frames;
  uint64_t missing = 0;      // in the range but not in the input, with skipMissing
  uint64_t alreadyDone = 0;  // with resume
};

// Needs `found` ascending and not empty: its ends are the sequence's limits, and the search for
// the absent frame is binary. With first 1, last 10 and step 3 the range expects 9 / 3 + 1 = 4
// frames (1, 4, 7, 10); if 7 is not there, three are kept and one is missing.
bool PlanFrames(const SequenceSetup& setup, const std::vector<int64_t>& found, Plan* plan,
                std::string* error) {
  const FrameRange& range = setup.frames;
  const std::string option = "--frames " + setup.framesText;
  if (range.first && *range.first < found.front()) {
    *error = option + ": the sequence starts at frame " + std::to_string(found.front()) + " (" +
             setup.input.PathOf(found.front()) + ")";
    return false;
  }
  if (range.last && *range.last > found.back()) {
    *error = option + ": the sequence ends at frame " + std::to_string(found.back()) + " (" +
             setup.input.PathOf(found.back()) + ")";
    return false;
  }
  const int64_t start = range.first.value_or(found.front());
  const int64_t end = range.last.value_or(found.back());
  for (int64_t frame : found)
    if (range.Keeps(frame, start)) plan->frames.push_back(frame);
  // A range with a first frame past the last one found, say 20 when the frames end at 10, expects
  // none. Without the test, step 1 would give -10 + 1 = -9, which wraps to a huge count.
  const uint64_t expected = end < start ? 0 : uint64_t((end - start) / range.step + 1);
  plan->missing = expected - plan->frames.size();
  if (plan->missing > 0 && !setup.skipMissing) {
    // Names the first gap by walking the range's own steps. The walk ends because a missing count
    // above 0 means that one of those steps is not in `found`.
    int64_t absent = start;
    while (std::binary_search(found.begin(), found.end(), absent)) absent += range.step;
    *error = "frame " + std::to_string(absent) + " is missing: " + setup.input.PathOf(absent) +
             " (" + std::to_string(plan->missing) + " missing in all; --skip-missing keys the " +
             "frames there are)";
    return false;
  }
  return true;
}

// Reads, keys and writes one frame into its output, synced; the caller puts it in place.
bool KeyOneFrame(FrameRenderer& renderer, const devhost::ParamSet& params,
                 const std::string& inputPath, uint64_t maxPixels, PngCompression compression,
                 OutputFile& output, std::string* error) {
  Picture input;
  if (!ReadPng(inputPath, &input, error, maxPixels)) return false;
  Picture keyed(input.width, input.height);
  std::string why;
  if (!renderer.Render(params, input.pixels.data(), input.stride(), keyed.pixels.data(),
                       keyed.stride(), input.width, input.height, &why)) {
    *error = inputPath + ": " + why;
    return false;
  }
  // The sync is done in the job, so that with several jobs the wait for the disk does not hold up
  // the run's thread.
  return WritePng(output, keyed, error, compression) && output.Sync(error);
}

// One frame in flight. Its output is opened and put in place on the run's own thread, where
// the interruptions are taken; its job reads, keys and writes on a thread of its own.
struct FrameJob {
  std::unique_ptr<OutputFile> output;
  bool keyed = false;
  std::string error;
  std::future<void> finished;  // last, so that it is waited for before the output goes
};

std::string FrameCount(uint64_t frames) {
  return std::to_string(frames) + (frames == 1 ? " frame" : " frames");
}

// Called only when every planned frame has been keyed, so the plan's size is also the number done.
// Frames dropped by resume are no longer in the plan and are counted apart.
std::string Summary(const SequenceSetup& setup, const Plan& plan, double seconds) {
  std::string line;
  if (plan.frames.empty()) {
    line = "nothing to key in " + setup.input.Text();
  } else {
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.1f frames a second",
                  seconds > 0 ? double(plan.frames.size()) / seconds : 0.0);
    line = "keyed " + FrameCount(plan.frames.size()) + " of " + setup.input.Text() + " (" +
           std::to_string(plan.frames.front()) + " to " + std::to_string(plan.frames.back()) +
           ") into " + setup.output.Text() + " in " + Duration(seconds) + ", " + rate;
  }
  if (plan.alreadyDone > 0) line += "; " + FrameCount(plan.alreadyDone) + " already done";
  if (plan.missing > 0) line += "; " + FrameCount(plan.missing) + " missing, skipped";
  return line;
}

}  // namespace

bool FindSequenceInput(const std::string& input, FramePattern* pattern, bool* isSequence,
                       std::string* error) {
  *isSequence = false;
  // Cleared first because the last line takes an empty error for success: ParseFramePattern also
  // returns false for a name that is simply not a pattern.
  error->clear();
  if (input == "-") return true;
  struct stat info;
  if (stat(input.c_str(), &info) == 0) {
    // An existing file is a single picture, even if its name would parse as a pattern.
    if (!S_ISDIR(info.st_mode)) return true;
    *isSequence = true;
    return FindSequenceInFolder(WithoutTrailingSlashes(input), pattern, error);
  }
  *isSequence = ParseFramePattern(input, pattern, error);
  return error->empty();
}

bool FindSequenceOutput(const std::string& output, const FramePattern& input,
                        FramePattern* pattern, std::string* error) {
  // An existing folder is tried before a pattern, and takes the input's whole pattern with only
  // the folder changed.
  if (IsFolder(output)) {
    *pattern = input;
    pattern->folder = WithoutTrailingSlashes(output);
    return true;
  }
  if (!ParseFramePattern(output, pattern, error)) {
    // No error from the parse means that the name has no frame field; a field that is refused
    // brings its own reason.
    if (error->empty())
      *error = output + ": the input is a sequence; name the output frames with a pattern "
                        "(such as keyed.%04d.png) or an existing folder";
    return false;
  }
  if (!IsFolder(pattern->folder)) {
    *error = output + ": no such directory: " + pattern->folder;
    return false;
  }
  return true;
}

// Reads only the two ends of the file, so the check costs the same for a picture of any size; what
// lies between them is not looked at.
bool IsCompletePng(const std::string& path) {
  static const uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  // Without O_NONBLOCK, opening a FIFO would wait for a writer; this way the open returns and the
  // S_ISREG test turns the FIFO down.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  uint8_t start[kPngSignatureBytes], end[sizeof kEnd];
  // The order matters: the size test comes before the reads, so that the offset of the last bytes
  // cannot be negative.
  const bool complete =
      fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size >= off_t(sizeof start + sizeof end) &&
      pread(fd, start, sizeof start, 0) == ssize_t(sizeof start) &&
      StartsWithPngSignature(start, sizeof start) &&
      pread(fd, end, sizeof end, info.st_size - off_t(sizeof end)) == ssize_t(sizeof end) &&
      std::memcmp(end, kEnd, sizeof end) == 0;
  close(fd);
  return complete;
}

bool KeySequence(FrameRenderer& renderer, const ParamsForFirstFrame& makeParams,
                 const SequenceSetup& setup, std::string* error) {
  std::vector<int64_t> found;
  if (!ListFrames(setup.input, &found, error)) return false;
  if (found.empty()) {
    *error = setup.input.Text() + ": no frame so named in " + setup.input.folder;
    return false;
  }
  Plan plan;
  if (!PlanFrames(setup, found, &plan, error)) return false;
  // Every pair is checked before any output is opened, and before resume looks at the outputs: if
  // they were the inputs themselves, resume would find whole PNGs and take the frames for done.
  for (int64_t frame : plan.frames) {
    const std::string clash = OutputClash(setup.input.PathOf(frame), setup.output.PathOf(frame));
    if (!clash.empty()) {
      *error = "INPUT and OUTPUT " + clash + " (" + setup.output.PathOf(frame) + ")";
      return false;
    }
  }
  if (setup.resume) {
    const auto done = [&setup](int64_t frame) {
      return IsCompletePng(setup.output.PathOf(frame));
    };
    // remove_if keeps the order of the frames that stay, which the delivery order and the
    // summary's first and last frame rely on.
    const auto kept = std::remove_if(plan.frames.begin(), plan.frames.end(), done);
    plan.alreadyDone = uint64_t(plan.frames.end() - kept);
    plan.frames.erase(kept, plan.frames.end());
  }

  devhost::ParamSet params;
  // With nothing left to key, neither the first frame nor the parameters are needed, and the run
  // goes straight to its summary.
  if (!plan.frames.empty()) {
    Picture first;
    // The first frame found, not the first one planned: a resumed run, whose plan starts later,
    // reads its key from the same picture.
    if (setup.paramsNeedFirstFrame && !ReadPng(setup.input.PathOf(found.front()), &first, error, setup.maxPixels))
      return false;
    if (!makeParams(first, &params, error)) return false;
  }

  SequenceProgress progress(setup.terminal, plan.frames.size());
  // Frame n goes to slot n % jobs, as in a raw stream; outputs are put in place in frame order.
  const size_t jobs = size_t(std::max(setup.jobs, 1));
  // Declared after params, so that if get() throws, the slots go first and their futures wait for
  // the running threads while params still exists. The vector is not resized, so a job's reference
  // to its slot holds.
  std::vector<FrameJob> slots(jobs);
  size_t started = 0, finished = 0;
  std::string failure;
  // Takes the oldest frame in flight, which keeps the commits in frame order. After a failure it
  // still waits but commits nothing: with 4 jobs, if the third frame fails, the fourth to sixth
  // are already started and are dropped even if keyed.
  const auto deliverOldest = [&]() {
    FrameJob& job = slots[finished++ % jobs];
    job.finished.get();  // what a job threw, out of memory say, ends the run
    if (failure.empty()) {
      if (!job.keyed) {
        failure = job.error;
      } else if (job.output->Commit(&failure)) {
        progress.FrameDone();
      }
    }
    job.output.reset();
  };
  while (failure.empty() && started < plan.frames.size()) {
    FrameJob& job = slots[started % jobs];
    const int64_t frame = plan.frames[started];
    job.output = std::make_unique<OutputFile>();
    // Leaves before `started` counts the frame, so the loop that empties the slots does not call
    // get() on a future that was not set.
    if (!job.output->Open(setup.output.PathOf(frame), &failure)) break;
    job.keyed = false;
    // The path is copied in because it is a temporary of this pass; the rest is captured by
    // reference and outlives the job.
    const auto key = [&renderer, &params, &job, &setup, input = setup.input.PathOf(frame)]() {
      job.keyed = KeyOneFrame(renderer, params, input, setup.maxPixels, setup.compression,
                              *job.output, &job.error);
    };
    if (jobs == 1) {
      // Deferred, the job runs inside get() on this thread, so a single job starts no thread.
      job.finished = std::async(std::launch::deferred, key);
    } else {
      // The job's thread starts with the interruptions held and keeps them so: only this
      // thread takes them, never between making a temporary file and recording it.
      InterruptionsHeld held;
      job.finished = std::async(std::launch::async, key);
    }
    ++started;
    // Frees the slot the next frame will take: with 3 jobs, frames 0, 1 and 2 fill the slots, then
    // frame 0 is delivered and frame 3 takes slot 0.
    if (started - finished >= jobs) deliverOldest();
  }
  while (finished < started) deliverOldest();
  if (!failure.empty()) {
    // Ends the bar's line first, so that the error does not follow on it.
    progress.Stop();
    *error = failure;
    // done() rises only after a Commit that succeeded, so this counts the outputs in place, not
    // the frames started.
    if (progress.done() > 0)
      *error += " (the " + FrameCount(progress.done()) +
                " keyed before it are in place; --resume keys the rest)";
    return false;
  }
  progress.Finish(Summary(setup, plan, progress.seconds()), stderr);
  return true;
}

}  // namespace vesperine::cli
