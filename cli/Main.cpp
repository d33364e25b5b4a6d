// vesperine: keys pictures and video frames with the Vesperine effect, loaded through the
// development host exactly as a host application loads it.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <strings.h>

#include "cli/Commands.h"
#include "cli/Interruption.h"
#include "cli/MatteOptions.h"
#include "cli/OutputFile.h"
#include "cli/Picture.h"
#include "cli/Printable.h"
#include "render/BandPool.h"

namespace vesperine::cli {
namespace {

// Adds the options that key and sheet share. CLI11 keeps references to the fields of o and fills
// them during the parse, so o must still be alive then.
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
  // default_str changes just the help text; o.plugin keeps the value it had when the option is not
  // given. The same holds for --max-pixels below.
  command->add_option("--plugin", o.plugin, "The effect module to load")
      ->default_str(DefaultPlugin());
  command->add_option("--max-pixels", o.maxPixels,
                      "Refuse a picture (or with --raw a frame) of more than N pixels, before "
                      "any memory is taken for it; at most " + std::to_string(kMaxPicturePixels))
      ->type_name("N")
      ->default_str(std::to_string(kDefaultMaxPixels));
}

// The PNG outputs' --compression, as typed; "small" in any case asks for the small form.
CLI::Option* AddCompressionOption(CLI::App* command, std::string& compression) {
  // The option is returned so that the caller can add rules of its own, as key does to exclude it
  // together with --raw.
  return command
      ->add_option("--compression", compression,
                   "PNG compression: fast, or small: several times slower for a few per cent "
                   "fewer bytes")
      ->check(CLI::IsMember({"fast", "small"}, CLI::ignore_case))
      ->default_str("fast");
}

PngCompression CompressionNamed(const std::string& name) {
  // The option's check accepts its words in any case, so the comparison ignores case too. Anything
  // but small, an option not given included, means fast.
  return strcasecmp(name.c_str(), "small") == 0 ? PngCompression::kSmall : PngCompression::kFast;
}

// What the reports printed to stdout must reach, as every other output must: a full disk or a
// closed pipe fails the run.
int FinishStandardOutput(int status) {
  // Cleared so that a value left by some earlier call is not taken for the reason. When an earlier
  // write to stdout failed and this flush succeeds, ferror is set but errno may stay 0; EIO then
  // stands in.
  errno = 0;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
  const int reason = errno != 0 ? errno : EIO;
  if (status != 0) return status;  // the run has said what went wrong first
  Fail(WriteFailure("standard output", reason));
  // EPIPE can arrive here because InstallInterruptionHandlers ignores SIGPIPE; otherwise the
  // signal would end the process first.
  return reason == EPIPE ? kExitClosedPipe : kExitFailure;
}

// A mistyped command line gets what was wrong, as typed, and where the help is.
std::string ParseFailureText(CLI::App& app, const CLI::ParseError& e) {
  // What the subcommand's parser left over is its own; what the top level left is the top's.
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  // remaining(false) asks the top level alone, so a word left over there makes the message about
  // vesperine itself even when a subcommand was named as well.
  const CLI::App* command = chosen.empty() || !app.remaining(false).empty() ? &app : chosen.front();
  const std::string help =
      "; see vesperine " + (command == &app ? "" : command->get_name() + " ") + "--help";
  // With true the leftovers of the subcommands are included; the first of them decides the
  // message.
  const std::vector<std::string> extras = app.remaining(true);
  const std::string first = extras.empty() ? "" : extras.front();
  // A lone dash is no option: it stands for stdin or stdout as INPUT or OUTPUT.
  const bool option = first.size() > 1 && first[0] == '-';
  if (option) {
    // The value is cut off, so --Pick=3,4 left over by key reads: unknown option --Pick (did you
    // mean --pick?); see vesperine key --help.
    const std::string name = first.substr(0, first.find('='));
    std::string text = "unknown option " + name;
    const size_t dashes = name.find_first_not_of('-');
    // A name of dashes alone makes find_first_not_of return npos, and substr would throw on that
    // position.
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
    // The filter that accepts everything lists the subcommands the app defines; without a filter
    // get_subcommands gives those found on the command line, as it does above.
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
      names.push_back(sub->get_name());
    std::string list;
    // The last name is joined by or and those between by commas, so the three come out as key,
    // info or sheet.
    for (size_t i = 0; i < names.size(); ++i)
      list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return (first.empty() ? "a subcommand is required" : first + ": unknown subcommand") +
           " (" + list + ")" + help;
  }
  if (!first.empty()) return "unexpected argument " + first + help;
  // Nothing is left over here, so the fault lies with a known option or argument, such as a
  // missing INPUT, and the parser's own message tells it.
  return e.what() + help;
}

// Declares the command line, parses it and hands over to the subcommand named, whose exit status
// it returns. The options write into the locals declared here, which therefore hold the user's
// choices once the parse has succeeded and not before.
int Run(int argc, char** argv) {
  CLI::App app{"vesperine: key out one colour of pictures and video frames with the Vesperine "
               "effect, loaded as a host application loads it."};
  // Exactly one is required, which is why the end of the function can take whatever is neither key
  // nor info as sheet.
  app.require_subcommand(1);
  // Asked for alone, it stands in for the subcommand.
  app.set_version_flag("--version", std::string(),
                       "Print the command's version and the effect's, as the module reports it");

  CommonOptions keyOptions;
  std::string input, output, preview, raw;
  bool stats = false;
  FrameOptions frameOptions;
  auto* key = app.add_subcommand(
      "key", "Key a PNG picture, a numbered sequence of them, or a stream of raw BGRA frames");
  key->add_option("INPUT", input,
                  "Input PNG; a sequence as plate.%04d.png, plate.####.png or a folder; or with "
                  "--raw a raw BGRA stream (- for stdin)")
      ->required();
  key->add_option("OUTPUT", output,
                  "Output RGBA PNG; for a sequence a pattern or a folder; or with --raw a raw "
                  "BGRA stream (- for stdout)")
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
  // Taken as text and checked after the parse by ParseThreadCount. The option itself is kept to
  // tell RunKey whether --jobs was typed, which the value alone cannot show.
  auto* jobsOption = key->add_option("--jobs", frameOptions.jobsText,
                                     "With a sequence or --raw: frames keyed at once, from 1 to 256")
                         ->type_name("N");
  key->add_option("--frames", frameOptions.frames,
                  "With a sequence or --raw: key frames A-B only (also A-, -B, N, and a step as "
                  "A-Bx2); sequences go by the numbers in their names, raw frames count from 1");
  key->add_flag("--resume", frameOptions.resume,
                "With a sequence: leave the frames whose output is already whole, as a run "
                "stopped part way left them");
  key->add_flag("--skip-missing", frameOptions.skipMissing,
                "With a sequence: key the frames there are when some of the range are missing");
  // One string serves both key and sheet, since a run has just one of them.
  std::string compression;
  AddCompressionOption(key, compression)->excludes(rawOption);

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
  AddCompressionOption(sheet, compression);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForVersion&) {
    // CallForVersion is itself a kind of ParseError, so it has to be caught first. RunVersion
    // prints the text, as the flag was given none.
    return FinishStandardOutput(RunVersion());
  } catch (const CLI::ParseError& e) {
    // Exit code 0 is a request for help, not a mistake: exit prints the help to stdout, which is
    // then flushed and checked like a report.
    if (e.get_exit_code() == 0) return FinishStandardOutput(app.exit(e));
    std::fprintf(stderr, "vesperine: %s\n", ParseFailureText(app, e).c_str());
    return e.get_exit_code();
  }
  if (*key) {
    // The syntax of VESPERINE_THREADS, without its 0 for "every processor".
    const std::optional<int32_t> jobCount = ParseThreadCount(frameOptions.jobsText.c_str());
    // This runs for a key command whether or not --jobs was typed, so the text that FrameOptions
    // starts with must pass it as well.
    if (!jobCount.has_value() || *jobCount < 1)
      return Fail("--jobs " + Printable(frameOptions.jobsText) +
                  ": expected a whole number of frames from 1 to " +
                  std::to_string(kMaxRenderThreads));
    frameOptions.jobs = *jobCount;
    // The calls nest in order: RunKey first, then the flush of its reports, which can turn a
    // success into a failure, and last ReportPickedColour, which receives the status after both.
    return ReportPickedColour(FinishStandardOutput(RunKey(keyOptions, input, output, raw,
                                                          frameOptions, jobsOption->count() > 0,
                                                          preview, stats,
                                                          CompressionNamed(compression))));
  }
  if (*info) return FinishStandardOutput(RunInfo(infoPlugin));
  return ReportPickedColour(
      RunSheet(sheetOptions, sheetInput, sheetOutput, CompressionNamed(compression)));
}

}  // namespace
}  // namespace vesperine::cli

// Whatever escapes a run, out of memory or a thread that could not be started, ends it with one
// line and status 1 once the outputs it held have removed their temporary files.
int main(int argc, char** argv) {
  using namespace vesperine::cli;
  // Comes before the run so that the signals are handled by the time a temporary file can exist,
  // and so that a closed pipe shows as EPIPE from the first write.
  InstallInterruptionHandlers();
  try {
    // Catching here makes sure that the stack is unwound and destructors run; for an uncaught
    // exception C++ leaves that to the implementation.
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // bad_alloc is a std::exception too, so its handler has to stand before the general one.
    return Fail("out of memory");
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
