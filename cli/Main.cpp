// vesperine: keys pictures and video frames with the Vesperine effect, loaded through the
// development host exactly as a host application loads it.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "cli/AutoPick.h"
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
#include "cli/RawFrames.h"
#include "devhost/DescriptorReader.h"
#include "effect/EffectIdentity.h"
#include "resources/DescriptorBuilder.h"

namespace vesperine::cli {
namespace {

constexpr int kExitFailure = 1;

struct CommonOptions {
  std::string plugin;
  std::string color;
  std::string pick;
  std::string similarity;
  std::string smoothing;
  bool maskOnly = false;
  bool dropShadow = false;
  MatteOptions matte;
};

std::string DefaultPlugin() { return devhost::DefaultModulePath(); }

int Fail(const std::string& message) {
  std::fprintf(stderr, "vesperine: %s\n", message.c_str());
  return kExitFailure;
}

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

// Says on standard error which colour --pick auto chose, after a run that succeeded.
int ReportPickedColour(int status) {
  if (status == 0 && !gPickedColour.empty())
    std::fprintf(stderr, "vesperine: %s\n", gPickedColour.c_str());
  return status;
}

// The key options as the session takes them; --pick is resolved against the first picture.
bool ResolveKeyOptions(const CommonOptions& o, const Picture* first, KeyOptions* key,
                       std::string* error) {
  if (!o.color.empty()) {
    KeyColor color = 0;
    if (!ParseHexColor(o.color, &color)) {
      *error = "--color " + o.color + ": expected RRGGBB or #RRGGBB in hexadecimal";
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
      *error = "--pick " + o.pick + ": expected X,Y in pixels, or auto";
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

void AddKeyOptions(CLI::App* command, CommonOptions& o) {
  auto* color = command->add_option(
      "--color", o.color,
      "Key colour as RRGGBB or #RRGGBB. With neither this nor --pick, the key takes --pick auto "
      "and, for every option not given, the settings of the editors' preset Green screen: " +
          StartingSettingsText());
  command->add_option("--pick", o.pick,
                      "Key colour taken from the input pixel at X,Y, or with auto the input's "
                      "most common strongly saturated colour, said on standard error")
      ->excludes(color);
  command->add_option("--similarity", o.similarity,
                      "How close a colour must be to be keyed, from 0 to 100; only the whole "
                      "part counts (15.9 keys as 15). Default 0: only the key colour itself");
  command->add_option("--plugin", o.plugin, "The effect module to load")
      ->default_str(DefaultPlugin());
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

// What the user is told when VESPERINE_THREADS is ignored.
void WarnOfThreadSetting(const FrameRenderer& renderer) {
  if (!renderer.threadWarning().empty())
    std::fprintf(stderr, "vesperine: %s\n", renderer.threadWarning().c_str());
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
  if (!ReadPng(inputPath, &job->input, error)) return false;
  if (!ResolveKeyOptions(o, &job->input, &job->key, error)) return false;
  job->session = OpenSession(o, error);
  if (job->session == nullptr) return false;
  job->renderer = std::make_unique<FrameRenderer>(*job->session, 1);
  WarnOfThreadSetting(*job->renderer);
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
              const std::string& previewPath, bool stats) {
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
  if (!keyed.Open(outputPath, &error) || !WritePng(keyed, output, &error))
    return FailWriting(keyed, error);
  if (!previewPath.empty() &&
      (!preview.Open(previewPath, &error) || !WritePng(preview, OverCheckerboard(output), &error)))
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

int RunKeyRaw(const CommonOptions& o, const std::string& size, const std::string& inputPath,
              const std::string& outputPath, int jobs) {
  RawStreamSetup setup;
  if (!ParseFrameSize(size, &setup.width, &setup.height))
    return Fail("--raw " + size + ": expected WIDTHxHEIGHT, each side at least 1, at most " +
                std::to_string(kMaxPicturePixels) + " pixels in all");
  setup.jobs = jobs;
  setup.progress = isatty(STDERR_FILENO) != 0;

  std::string error;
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

  FrameRenderer renderer(*session, jobs);
  if (matte) renderer.RenderWithMatte(*matte);
  WarnOfThreadSetting(renderer);

  OutputFile output;
  if (!output.Open(outputPath, &error)) return Fail(error);
  const ParamsForFirstFrame makeParams = [&](const Picture& first, devhost::ParamSet* params,
                                             std::string* why) {
    KeyOptions key;
    return ResolveKeyOptions(o, &first, &key, why) && session->MakeParams(key, params, why);
  };
  uint64_t frames = 0;
  const bool keyed = KeyRawStream(renderer, makeParams, input, output, setup, &frames, &error);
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

int RunSheet(const CommonOptions& o, const std::string& inputPath, const std::string& outputPath) {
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
  if (!sheet.Open(outputPath, &error) || !WritePng(sheet, ContactSheet(tiles, 3), &error))
    return FailWriting(sheet, error);
  return sheet.Commit(&error) ? 0 : Fail(error);
}

// What the reports printed to stdout must reach, as every other output must: a full disk or a
// closed pipe fails the run.
int FinishStandardOutput(int status) {
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
  const int reason = errno != 0 ? errno : EIO;
  if (status != 0) return status;  // the run has said what went wrong first
  Fail(WriteFailure("standard output", reason));
  return reason == EPIPE ? kExitClosedPipe : kExitFailure;
}

// A mistyped command line gets what was wrong, as typed, and where the help is.
std::string ParseFailureText(CLI::App& app, const CLI::ParseError& e) {
  // What the subcommand's parser left over is its own; what the top level left is the top's.
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  const CLI::App* command = chosen.empty() || !app.remaining(false).empty() ? &app : chosen.front();
  const std::string help =
      "; see vesperine " + (command == &app ? "" : command->get_name() + " ") + "--help";
  const std::vector<std::string> extras = app.remaining(true);
  const std::string first = extras.empty() ? "" : extras.front();
  const bool option = first.size() > 1 && first[0] == '-';
  if (option) {
    const std::string name = first.substr(0, first.find('='));
    std::string text = "unknown option " + name;
    const size_t dashes = name.find_first_not_of('-');
    const std::string typed = dashes == std::string::npos ? "" : name.substr(dashes);
    // The British spelling of an option the command spells the American way.
    const std::string american = strcasecmp(typed.c_str(), "colour") == 0 ? "color" : typed;
    for (const CLI::Option* known : command->get_options())
      for (const std::string& long_name : known->get_lnames())
        if (strcasecmp(long_name.c_str(), american.c_str()) == 0)
          text += " (did you mean --" + long_name + "?)";
    return text + help;
  }
  if (command == &app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
      names.push_back(sub->get_name());
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
      list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return (first.empty() ? "a subcommand is required" : first + ": unknown subcommand") +
           " (" + list + ")" + help;
  }
  if (!first.empty()) return "unexpected argument " + first + help;
  return e.what() + help;
}

int Run(int argc, char** argv) {
  CLI::App app{"vesperine: key out one colour of pictures and video frames with the Vesperine "
               "effect, loaded as a host application loads it."};
  app.require_subcommand(1);
  // Asked for alone, it stands in for the subcommand.
  app.set_version_flag("--version", std::string(),
                       "Print the command's version and the effect's, as the module reports it");

  CommonOptions keyOptions;
  std::string input, output, preview, raw;
  bool stats = false;
  int jobs = 1;
  auto* key = app.add_subcommand("key", "Key a PNG picture, or a stream of raw BGRA frames");
  key->add_option("INPUT", input, "Input PNG, or with --raw a raw BGRA stream (- for stdin)")
      ->required();
  key->add_option("OUTPUT", output, "Output RGBA PNG, or with --raw a raw BGRA stream (- for stdout)")
      ->required();
  AddKeyOptions(key, keyOptions);
  AddMatteOptions(key, keyOptions.matte);
  key->add_option("--smoothing", keyOptions.smoothing,
                  "Edge smoothing: none, low or high. Default none (" + StartingSmoothing() +
                      " when no colour is named)");
  key->add_flag("--mask-only", keyOptions.maskOnly,
                "Show the matte as grey instead of the picture. Default off");
  key->add_flag("--drop-shadow", keyOptions.dropShadow,
                "Add a hard half-transparent shadow. Default off");
  auto* rawOption = key->add_option("--raw", raw, "INPUT and OUTPUT are raw BGRA frames of WIDTHxHEIGHT");
  key->add_option("--preview", preview, "Also write the result over a checkerboard, opaque")
      ->excludes(rawOption);
  key->add_flag("--stats", stats,
                "Print counts of keyed, kept, edge (smoothed), shadow and partly transparent "
                "pixels")
      ->excludes(rawOption);
  key->add_option("--jobs", jobs, "With --raw: frames rendered at once")
      ->check(CLI::Range(1, 256))
      ->needs(rawOption);

  std::string infoPlugin;
  auto* info = app.add_subcommand("info", "What a host learns of the effect module");
  info->add_option("--plugin", infoPlugin, "The effect module to load")->default_str(DefaultPlugin());

  CommonOptions sheetOptions;
  std::string sheetInput, sheetOutput;
  auto* sheet = app.add_subcommand(
      "sheet", "A contact sheet: the input and the result for each smoothing, the shadow and the matte");
  sheet->add_option("INPUT", sheetInput, "Input PNG (- for stdin)")->required();
  sheet->add_option("OUTPUT", sheetOutput, "Output PNG (- for stdout)")->required();
  AddKeyOptions(sheet, sheetOptions);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForVersion&) {
    return FinishStandardOutput(RunVersion());
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return FinishStandardOutput(app.exit(e));
    std::fprintf(stderr, "vesperine: %s\n", ParseFailureText(app, e).c_str());
    return e.get_exit_code();
  }
  if (*key)
    return ReportPickedColour(FinishStandardOutput(
        raw.empty() ? RunKeyPng(keyOptions, input, output, preview, stats)
                    : RunKeyRaw(keyOptions, raw, input, output, jobs)));
  if (*info) return FinishStandardOutput(RunInfo(infoPlugin));
  return ReportPickedColour(RunSheet(sheetOptions, sheetInput, sheetOutput));
}

}  // namespace
}  // namespace vesperine::cli

// Whatever escapes a run, out of memory or a thread that could not be started, ends it with one
// line and status 1 once the outputs it held have removed their temporary files.
int main(int argc, char** argv) {
  using namespace vesperine::cli;
  InstallInterruptionHandlers();
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
