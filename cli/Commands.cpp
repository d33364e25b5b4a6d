// The vesperine command's subcommands: key (a picture, a raw stream or a sequence), info,
// sheet and the version.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "cli/AutoPick.h"
#include "cli/Commands.h"
#include "cli/FrameRange.h"
#include "cli/FrameRenderer.h"
#include "cli/Interruption.h"
#include "cli/KeyerSession.h"
#include "cli/MatteOptions.h"
#include "cli/ModuleInfo.h"
#include "cli/ModuleKind.h"
#include "cli/OptionText.h"
#include "cli/OutputFile.h"
#include "cli/OutputName.h"
#include "cli/Pictures.h"
#include "cli/Printable.h"
#include "cli/RawFrames.h"
#include "cli/Sequence.h"
#include "devhost/EffectModule.h"

namespace vesperine::cli {

std::string DefaultPlugin() { return devhost::DefaultModulePath(); }

int Fail(const std::string& message) {
  std::fprintf(stderr, "vesperine: %s\n", message.c_str());
  return kExitFailure;
}

namespace {

// An output whose reader went away ends with the status a shell shows for death by SIGPIPE.
int FailWriting(const OutputFile& output, const std::string& message) {
  Fail(message);
  return output.readerClosed() ? kExitClosedPipe : kExitFailure;
}

// Whether the key colour is named, by --color or --pick: a key without one takes the picture's
// own with the editors' starting state (see StartingValues).
bool ColourNamed(const CommonOptions& o) { return !o.color.empty() || !o.pick.empty(); }

// What --pick auto chose, said once the run has succeeded: a failure stays one line.
std::string gPickedColour;

}  // namespace

// Says on standard error which colour --pick auto chose, after a run that succeeded.
int ReportPickedColour(int status) {
  if (status == 0 && !gPickedColour.empty())
    std::fprintf(stderr, "vesperine: %s\n", gPickedColour.c_str());
  return status;
}

namespace {

// The key options as the session takes them; --pick is resolved against the first picture.
bool ResolveKeyOptions(const CommonOptions& o, const Picture* first, KeyOptions* key,
                       std::string* error) {
  if (!o.color.empty()) {
    KeyColor color = 0;
    if (!ParseHexColor(o.color, &color)) {
      *error = "--color " + Printable(o.color) + ": expected RRGGBB or #RRGGBB in hexadecimal";
      return false;
    }
    key->keyColor = color;
  }
  // With no colour named, the picture's own screen colour.
  if (o.pick == "auto" || (o.pick.empty() && o.color.empty())) {
    PickedColour picked;
    if (!PickMostCommonSaturatedColour(*first, &picked)) {
      *error = "no strongly saturated colour in the input to key (--pick auto); name the key "
               "colour with --color RRGGBB or --pick X,Y";
      return false;
    }
    key->keyColor = picked.color;
    gPickedColour = PickedColourReport(picked, *first);
  } else if (!o.pick.empty()) {
    int32_t x = 0, y = 0;
    if (!ParsePick(o.pick, &x, &y)) {
      *error = "--pick " + Printable(o.pick) + ": expected X,Y in pixels, or auto";
      return false;
    }
    if (x >= first->width || y >= first->height) {
      *error = "--pick " + o.pick + ": outside the " + std::to_string(first->width) + "x" +
               std::to_string(first->height) + " input";
      return false;
    }
    const Pixel8 p = first->at(x, y);
    key->keyColor = MakeKeyColor(p.red, p.green, p.blue);
  }
  if (!o.similarity.empty()) key->similarity = o.similarity;
  if (!o.smoothing.empty()) key->smoothing = o.smoothing;
  else if (!ColourNamed(o)) key->smoothing = StartingSmoothing();
  key->maskOnly = o.maskOnly;
  key->dropShadow = o.dropShadow;
  return true;
}

// The --max-pixels limit; false with the message when the text is no count.
bool MaxPixels(const CommonOptions& o, uint64_t* limit, std::string* error) {
  *limit = kDefaultMaxPixels;
  if (o.maxPixels.empty() || ParseCount(o.maxPixels, kMaxPicturePixels, limit)) return true;
  *error = "--max-pixels " + Printable(o.maxPixels) + ": expected a whole number from 1 to " +
           std::to_string(kMaxPicturePixels);
  return false;
}

bool Render(FrameRenderer& renderer, const devhost::ParamSet& params, const Picture& input,
            Picture* output, std::string* error) {
  *output = Picture(input.width, input.height);
  return renderer.Render(params, input.pixels.data(), input.stride(), output->pixels.data(),
                         output->stride(), input.width, input.height, error);
}

std::unique_ptr<KeyerSession> OpenSession(const CommonOptions& o, std::string* error) {
  const std::string path = o.plugin.empty() ? DefaultPlugin() : o.plugin;
  auto session = KeyerSession::Open(path, error);
  // The package holds two modules named vesperine.so; the frei0r one is the likely mix-up.
  if (session == nullptr && IsFrei0rModule(path))
    *error = path + ": a frei0r module, for frei0r hosts such as ffmpeg and melt, not an effect "
                    "module; the effect module is " + DefaultPlugin();
  return session;
}

// The renderer for `jobs` frames at once. Its pool's threads start with the interruptions held
// and keep them so: only this thread takes them (Interruption.h). The user is told when
// VESPERINE_THREADS is ignored.
std::unique_ptr<FrameRenderer> StartRenderer(KeyerSession& session, int jobs) {
  std::unique_ptr<FrameRenderer> renderer;
  {
    InterruptionsHeld held;
    renderer = std::make_unique<FrameRenderer>(session, jobs);
  }
  if (!renderer->threadWarning().empty())
    std::fprintf(stderr, "vesperine: %s\n", renderer->threadWarning().c_str());
  return renderer;
}

// A picture read, the key options resolved against it, and the effect ready to render it on
// every thread the process may use.
struct PictureJob {
  Picture input;
  KeyOptions key;
  std::unique_ptr<KeyerSession> session;
  std::unique_ptr<FrameRenderer> renderer;
};

bool StartPictureJob(const CommonOptions& o, const std::string& inputPath, PictureJob* job,
                     std::string* error) {
  uint64_t maxPixels = 0;
  if (!MaxPixels(o, &maxPixels, error) || !ReadPng(inputPath, &job->input, error, maxPixels))
    return false;
  if (!ResolveKeyOptions(o, &job->input, &job->key, error)) return false;
  job->session = OpenSession(o, error);
  if (job->session == nullptr) return false;
  job->renderer = StartRenderer(*job->session, 1);
  return true;
}

bool RenderJob(const PictureJob& job, const KeyOptions& key, Picture* output, std::string* error) {
  devhost::ParamSet params;
  return job.session->MakeParams(key, &params, error) &&
         Render(*job.renderer, params, job.input, output, error);
}

// The counts of the key, whatever the picture shows of it: the matte view shows the same key as
// grey. Stage by stage, each render leaving out the stages after it.
bool CountKeyed(const PictureJob& job, const Picture& output, KeyStats* stats,
                std::string* error) {
  KeyOptions finished = job.key;
  finished.maskOnly = false;
  KeyOptions shadowed = finished;
  const std::vector<std::string> choices = job.session->SmoothingChoices();
  if (!choices.empty()) shadowed.smoothing = choices.front();  // the first choice smooths nothing
  KeyOptions key = shadowed;
  key.dropShadow = false;
  Picture picture = output, shadow, keyed;
  if (job.key.maskOnly && !RenderJob(job, finished, &picture, error)) return false;
  if (!RenderJob(job, shadowed, &shadow, error)) return false;
  // Without the shadow the shadowed render is the key's own.
  if (!shadowed.dropShadow) {
    keyed = shadow;
  } else if (!RenderJob(job, key, &keyed, error)) {
    return false;
  }
  *stats = CountKeyStats(job.input, keyed, shadow, picture);
  return true;
}

int RunKeyPng(const CommonOptions& o, const std::string& inputPath, const std::string& outputPath,
              const std::string& previewPath, bool stats, PngCompression compression) {
  // One would overwrite the other, or the two would run together: the keyed picture would be
  // lost.
  if (!previewPath.empty()) {
    const std::string clash = OutputClash(outputPath, previewPath);
    if (!clash.empty()) return Fail("OUTPUT and --preview " + clash);
  }
  std::string error;
  for (const std::string& path : {outputPath, previewPath})
    if (!CheckOutputName(path, OutputFormat::kPng, &error)) return Fail(error);
  std::optional<MatteSettings> matte;
  if (!ResolveMatteOptions(o.matte, StartingValues(ColourNamed(o)), &matte, &error))
    return Fail(error);
  PictureJob job;
  if (!StartPictureJob(o, inputPath, &job, &error)) return Fail(error);
  if (matte) job.renderer->RenderWithMatte(*matte);
  Picture output;
  if (!RenderJob(job, job.key, &output, &error)) return Fail(error);
  KeyStats counts;
  if (stats && !CountKeyed(job, output, &counts, &error)) return Fail(error);

  // Both files are written before either replaces what was there.
  OutputFile keyed, preview;
  if (!keyed.Open(outputPath, &error) || !WritePng(keyed, output, &error, compression))
    return FailWriting(keyed, error);
  if (!previewPath.empty() &&
      (!preview.Open(previewPath, &error) ||
       !WritePng(preview, OverCheckerboard(output), &error, compression)))
    return FailWriting(preview, error);
  {
    InterruptionsHeld held;
    if (!keyed.Commit(&error) || (!previewPath.empty() && !preview.Commit(&error)))
      return Fail(error);
  }
  if (stats) {
    // A picture on standard output keeps it to itself.
    const auto onStandardOutput = [](const std::string& path) {
      return !path.empty() && !OutputClash(path, "-").empty();
    };
    std::FILE* report =
        onStandardOutput(outputPath) || onStandardOutput(previewPath) ? stderr : stdout;
    std::fprintf(report, "keyed %llu\nkept %llu\nedge %llu\nshadow %llu\npartial %llu\n",
                 static_cast<unsigned long long>(counts.keyed),
                 static_cast<unsigned long long>(counts.kept),
                 static_cast<unsigned long long>(counts.edge),
                 static_cast<unsigned long long>(counts.shadow),
                 static_cast<unsigned long long>(counts.partial));
  }
  return 0;
}

// The parameters of a stream or a sequence, once its first frame is known (for --pick).
ParamsForFirstFrame KeyParams(const CommonOptions& o, const KeyerSession& session) {
  return [&o, &session](const Picture& first, devhost::ParamSet* params, std::string* why) {
    KeyOptions key;
    return ResolveKeyOptions(o, &first, &key, why) && session.MakeParams(key, params, why);
  };
}

int RunKeyRaw(const CommonOptions& o, const std::string& size, const std::string& inputPath,
              const std::string& outputPath, const FrameOptions& f) {
  RawStreamSetup setup;
  if (!ParseFrameSize(size, &setup.width, &setup.height))
    return Fail("--raw " + Printable(size) +
                ": expected WIDTHxHEIGHT, each side at least 1, at most " +
                std::to_string(kMaxPicturePixels) + " pixels in all");
  if (f.resume || f.skipMissing)
    return Fail(std::string(f.resume ? "--resume" : "--skip-missing") +
                ": for a sequence of pictures, not a raw stream");
  if (!f.frames.empty() && !ParseRawFrameRange(f.frames, &setup.frames))
    return Fail("--frames " + Printable(f.frames) +
                ": expected A-B, A-, -B or N, raw frames counting from 1, with an optional step "
                "as in 1-100x2");
  setup.framesText = f.frames;
  setup.jobs = f.jobs;
  std::string error;
  uint64_t maxPixels = 0;
  if (!MaxPixels(o, &maxPixels, &error)) return Fail(error);
  const uint64_t framePixels = uint64_t(setup.width) * uint64_t(setup.height);
  if (framePixels > maxPixels)
    return Fail("--raw " + size + ": " + TooManyPixels(framePixels, maxPixels));
  setup.progress = isatty(STDERR_FILENO) != 0;

  if (!CheckOutputName(outputPath, OutputFormat::kRawFrames, &error)) return Fail(error);
  std::optional<MatteSettings> matte;
  if (!ResolveMatteOptions(o.matte, StartingValues(ColourNamed(o)), &matte, &error))
    return Fail(error);
  int input = STDIN_FILENO;
  if (inputPath != "-") {
    input = open(inputPath.c_str(), O_RDONLY);
    if (input < 0) return Fail(inputPath + ": " + std::strerror(errno));
  }
  auto session = OpenSession(o, &error);
  if (session == nullptr) return Fail(error);

  const std::unique_ptr<FrameRenderer> renderer = StartRenderer(*session, f.jobs);
  if (matte) renderer->RenderWithMatte(*matte);

  OutputFile output;
  if (!output.Open(outputPath, &error)) return Fail(error);
  uint64_t frames = 0;
  const bool keyed =
      KeyRawStream(*renderer, KeyParams(o, *session), input, output, setup, &frames, &error);
  if (input != STDIN_FILENO) close(input);
  const std::string count = std::to_string(frames);
  const std::string untouched = " (" + count + " frames had been keyed; " + outputPath +
                                (output.replacesExistingFile() ? " is left as it was)"
                                                               : " was not made)");
  // A file whose write failed may end inside a frame: it is dropped, and an old output stays
  // as it was. What reached a pipe or a device stays there.
  if (!keyed && output.writeFailed() && output.replacesFile()) return Fail(error + untouched);
  // The whole frames before a bad input or a failed render are delivered, to a file as to a
  // pipe.
  std::string commitError;
  if ((keyed || frames > 0) && !output.Commit(&commitError))
    return Fail(commitError + (output.replacesFile() ? untouched : ""));
  if (!keyed) return FailWriting(output, error + " (" + count + " complete frames written)");
  if (frames == 0) std::fprintf(stderr, "vesperine: no frames in the input\n");
  return 0;
}

int RunKeySequence(const CommonOptions& o, const FramePattern& input, const std::string& output,
                   const FrameOptions& f, PngCompression compression) {
  SequenceSetup setup;
  setup.input = input;
  std::string error;
  if (!f.frames.empty() && !ParseFrameRange(f.frames, &setup.frames))
    return Fail("--frames " + Printable(f.frames) +
                ": expected A-B, A-, -B or N, with an optional step as in 1-100x2");
  if (!FindSequenceOutput(output, input, &setup.output, &error) ||
      !CheckOutputName(setup.output.Text(), OutputFormat::kPng, &error))
    return Fail(error);
  setup.framesText = f.frames;
  setup.resume = f.resume;
  setup.skipMissing = f.skipMissing;
  setup.jobs = f.jobs;
  setup.compression = compression;
  if (!MaxPixels(o, &setup.maxPixels, &error)) return Fail(error);
  setup.terminal = isatty(STDERR_FILENO) != 0 ? stderr : nullptr;
  // --pick, and a key that names no colour, take it from the first frame.
  setup.paramsNeedFirstFrame = o.color.empty();
  std::optional<MatteSettings> matte;
  if (!ResolveMatteOptions(o.matte, StartingValues(ColourNamed(o)), &matte, &error))
    return Fail(error);
  auto session = OpenSession(o, &error);
  if (session == nullptr) return Fail(error);
  const std::unique_ptr<FrameRenderer> renderer = StartRenderer(*session, f.jobs);
  if (matte) renderer->RenderWithMatte(*matte);
  return KeySequence(*renderer, KeyParams(o, *session), setup, &error) ? 0 : Fail(error);
}

}  // namespace

// A picture, a sequence or a raw stream, as INPUT and --raw say.
int RunKey(const CommonOptions& o, const std::string& input, const std::string& output,
           const std::string& raw, const FrameOptions& f, bool jobsGiven,
           const std::string& preview, bool stats, PngCompression compression) {
  if (!raw.empty()) return RunKeyRaw(o, raw, input, output, f);
  FramePattern pattern;
  bool sequence = false;
  std::string error;
  if (!FindSequenceInput(input, &pattern, &sequence, &error)) return Fail(error);
  if (sequence) {
    if (!preview.empty() || stats)
      return Fail(std::string(stats ? "--stats" : "--preview") + ": for one picture, not a sequence");
    return RunKeySequence(o, pattern, output, f, compression);
  }
  const char* manyFrames = !f.frames.empty() ? "--frames"
                           : f.resume        ? "--resume"
                           : f.skipMissing   ? "--skip-missing"
                           : jobsGiven       ? "--jobs"
                                             : nullptr;
  if (manyFrames != nullptr)
    return Fail(std::string(manyFrames) + ": for a sequence (such as plate.%04d.png) or --raw, "
                "not one picture");
  FramePattern outputPattern;
  if (ParseFramePattern(output, &outputPattern, &error))
    return Fail(output + ": a sequence's name, but " + input + " is one picture");
  return RunKeyPng(o, input, output, preview, stats, compression);
}

int RunInfo(const std::string& plugin) {
  std::string error;
  CommonOptions o;
  o.plugin = plugin;
  auto session = OpenSession(o, &error);
  if (session == nullptr) return Fail(error);
  PrintModuleInfo(*session, stdout);
  return 0;
}

// The command's own version, and the effect's as the module answers global setup.
int RunVersion() {
  std::printf("vesperine %s\n", VESPERINE_VERSION);
  std::fflush(stdout);
  std::string error;
  auto session = OpenSession(CommonOptions{}, &error);
  if (session == nullptr) return Fail(error);
  std::printf("effect version 0x%08X from %s\n", session->setupReply().effectVersion,
              session->module().path().c_str());
  return 0;
}

int RunSheet(const CommonOptions& o, const std::string& inputPath, const std::string& outputPath,
             PngCompression compression) {
  std::string error;
  if (!CheckOutputName(outputPath, OutputFormat::kPng, &error)) return Fail(error);
  PictureJob job;
  if (!StartPictureJob(o, inputPath, &job, &error)) return Fail(error);
  std::optional<MatteSettings> matte;
  if (!ResolveMatteOptions(o.matte, StartingValues(ColourNamed(o)), &matte, &error))
    return Fail(error);
  if (matte) job.renderer->RenderWithMatte(*matte);
  const std::vector<std::string> choices = job.session->SmoothingChoices();
  struct Variant {
    std::string label;
    std::string smoothing;
    bool shadow, matte;
  };
  std::vector<Variant> variants;
  for (const std::string& choice : choices) variants.push_back({"Smoothing " + choice, choice, false, false});
  variants.push_back({"Drop shadow", "", true, false});
  variants.push_back({"Matte view", "", false, true});

  std::vector<Tile> tiles;
  constexpr int32_t kTileSide = 480;
  tiles.push_back({"Input", ShrinkToFit(OverCheckerboard(job.input), kTileSide)});
  for (const Variant& v : variants) {
    KeyOptions variant = job.key;
    if (!v.smoothing.empty()) variant.smoothing = v.smoothing;
    variant.dropShadow = v.shadow;
    variant.maskOnly = v.matte;
    Picture output;
    if (!RenderJob(job, variant, &output, &error)) return Fail(error);
    tiles.push_back({v.label, ShrinkToFit(OverCheckerboard(output), kTileSide)});
  }
  OutputFile sheet;
  if (!sheet.Open(outputPath, &error) || !WritePng(sheet, ContactSheet(tiles, 3), &error, compression))
    return FailWriting(sheet, error);
  return sheet.Commit(&error) ? 0 : Fail(error);
}

}  // namespace vesperine::cli
