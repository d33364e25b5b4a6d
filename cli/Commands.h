// The vesperine command's subcommands, apart from its entry point and its options.
#pragma once

#include <string>

#include "cli/MatteOptions.h"
#include "cli/Picture.h"

namespace vesperine::cli {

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
  std::string maxPixels;
};

// What the options for many frames ask: --frames, --resume, --skip-missing, --jobs.
struct FrameOptions {
  std::string frames;
  bool resume = false;
  bool skipMissing = false;
  std::string jobsText = "1";  // as typed; read as VESPERINE_THREADS is
  int jobs = 1;
};

// The effect module that --plugin names when it is not given.
std::string DefaultPlugin();

// Says what went wrong on standard error, as the command's one line; the failure status.
int Fail(const std::string& message);

// Says on standard error which colour --pick auto chose, after a run that succeeded.
int ReportPickedColour(int status);

// A picture, a sequence or a raw stream, as INPUT and --raw say.
int RunKey(const CommonOptions& o, const std::string& input, const std::string& output,
           const std::string& raw, const FrameOptions& f, bool jobsGiven,
           const std::string& preview, bool stats, PngCompression compression);
int RunInfo(const std::string& plugin);
// The command's own version, and the effect's as the module answers global setup.
int RunVersion();
int RunSheet(const CommonOptions& o, const std::string& inputPath, const std::string& outputPath,
             PngCompression compression);

}  // namespace vesperine::cli
