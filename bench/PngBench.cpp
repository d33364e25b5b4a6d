// Speed of `vesperine key` on a 4K PNG as a user meets it: a process that reads the picture,
// keys it with High smoothing and the shadow, and writes it, at each compression; beside it
// ffmpeg decoding and re-encoding the same PNG, and, when VESPERINE_BASELINE names another
// build's `vesperine`, that build keying the same picture in the same run. Then the parts in
// this process: reading and writing the PNG. Each figure also as a ratio to the copy limit of
// the frame measured in the same run (CopyLimit.h). The pictures live in a folder of their own
// under /tmp for the run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/CopyLimit.h"
#include "bench/GreenScreen.h"
#include "bench/MedianReporter.h"
#include "cli/OutputFile.h"
#include "cli/Picture.h"
#include "devhost/EffectModule.h"
#include "devhost/HostImage.h"

extern char** environ;

namespace vesperine {
namespace {

constexpr int32_t kWidth = 3840, kHeight = 2160;

// The folder the pictures are written in, made once.
const std::string& Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/vesperine-png-bench-XXXXXX";
    if (mkdtemp(name) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    return std::string(name);
  }();
  return folder;
}

// The benchmarks' green screen as a PNG in libpng's default compression, as pictures arrive
// from other tools.
const std::string& InputPng() {
  static const std::string path = [] {
    devhost::HostImage image(kWidth, kHeight, {0, false, 0});
    bench::Paint(image, bench::Picture::kGreenScreen);
    cli::Picture picture(kWidth, kHeight);
    picture.pixels = image.Pixels();
    const std::string file = Folder() + "/in.png";
    std::string error;
    if (!cli::WritePng(file, picture, &error, cli::PngCompression::kSmall))
      std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), error.c_str());
    return file;
  }();
  return path;
}

// Runs a program to its end, its output and errors dropped; false unless it exits with 0.
bool RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int64_t FileBytes(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? int64_t(info.st_size) : 0;
}

// One program run a time, and the size of the file it wrote.
void ProgramBenchmark(benchmark::State& state, const std::vector<std::string>& args,
                      const std::string& output) {
  for (auto _ : state)
    if (!RunProgram(args)) {
      state.SkipWithError(("failed: " + args.front()).c_str());
      return;
    }
  state.counters["MB"] = double(FileBytes(output)) / 1e6;
}

std::vector<std::string> KeyArgs(const std::string& program, const std::string& output) {
  return {program, "key", InputPng(), output, "--color", "20b040", "--similarity",
          std::to_string(bench::kSimilarity), "--smoothing", "high", "--drop-shadow"};
}

void BM_KeyFast(benchmark::State& state) {
  const std::string out = Folder() + "/fast.png";
  ProgramBenchmark(state, KeyArgs(devhost::ExecutableDirectory() + "vesperine", out), out);
}

void BM_KeySmall(benchmark::State& state) {
  const std::string out = Folder() + "/small.png";
  std::vector<std::string> args = KeyArgs(devhost::ExecutableDirectory() + "vesperine", out);
  args.insert(args.end(), {"--compression", "small"});
  ProgramBenchmark(state, args, out);
}

void BM_KeyBaseline(benchmark::State& state) {
  const char* baseline = std::getenv("VESPERINE_BASELINE");
  if (baseline == nullptr || *baseline == '\0') {
    state.SkipWithError("VESPERINE_BASELINE names no other build's vesperine");
    return;
  }
  const std::string out = Folder() + "/baseline.png";
  ProgramBenchmark(state, KeyArgs(baseline, out), out);
}

void BM_FfmpegDecodeEncode(benchmark::State& state) {
  const std::string out = Folder() + "/ffmpeg.png";
  ProgramBenchmark(state, {"ffmpeg", "-v", "error", "-threads", "1", "-i", InputPng(),
                           "-threads", "1", "-c:v", "png", "-y", out},
                   out);
}

void BM_ReadPng(benchmark::State& state) {
  cli::Picture picture;
  std::string error;
  for (auto _ : state)
    if (!cli::ReadPng(InputPng(), &picture, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
}

void WriteBenchmark(benchmark::State& state, cli::PngCompression compression) {
  cli::Picture picture;
  std::string error;
  if (!cli::ReadPng(InputPng(), &picture, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string out = Folder() + "/written.png";
  for (auto _ : state)
    if (!cli::WritePng(out, picture, &error, compression)) {
      state.SkipWithError(error.c_str());
      return;
    }
  state.counters["MB"] = double(FileBytes(out)) / 1e6;
}

void BM_WriteFast(benchmark::State& state) { WriteBenchmark(state, cli::PngCompression::kFast); }
void BM_WriteSmall(benchmark::State& state) { WriteBenchmark(state, cli::PngCompression::kSmall); }

void BM_Memcpy(benchmark::State& state) {
  bench::PlainBuffer from(size_t(kWidth) * kHeight * 4), to(from.bytes);
  for (auto _ : state) {
    bench::PlainCopy(from.data.get(), to.data.get(), from.bytes);
    benchmark::ClobberMemory();
  }
}

void BM_StreamingCopy(benchmark::State& state) {
  bench::PlainBuffer from(size_t(kWidth) * kHeight * 4), to(from.bytes);
  for (auto _ : state) {
    bench::StreamingCopy(from.data.get(), to.data.get(), from.bytes);
    benchmark::ClobberMemory();
  }
}

// The usual table, then each figure in milliseconds, against the copy limit and against
// the fast key.
class PngReporter : public bench::MedianReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, double> ms;
    for (const Time& t : times_) ms[t.name] = t.ms;
    const double limit = std::min(ms["Memcpy"], ms["StreamingCopy"]);
    std::printf("\n| benchmark | ms | ratio to the copy limit | ratio to KeyFast |\n"
                "|---|---|---|---|\n");
    for (const Time& t : times_)
      std::printf("| %s | %.1f | %.0f | %.2f |\n", t.name.c_str(), t.ms, t.ms / limit,
                  t.ms / ms["KeyFast"]);
  }
};

}  // namespace
}  // namespace vesperine

int main(int argc, char** argv) {
  using namespace vesperine;
  benchmark::Initialize(&argc, argv);
  for (auto* b : {benchmark::RegisterBenchmark("BM_Memcpy", BM_Memcpy),
                  benchmark::RegisterBenchmark("BM_StreamingCopy", BM_StreamingCopy),
                  benchmark::RegisterBenchmark("BM_KeyFast", BM_KeyFast),
                  benchmark::RegisterBenchmark("BM_KeySmall", BM_KeySmall),
                  benchmark::RegisterBenchmark("BM_KeyBaseline", BM_KeyBaseline),
                  benchmark::RegisterBenchmark("BM_FfmpegDecodeEncode", BM_FfmpegDecodeEncode),
                  benchmark::RegisterBenchmark("BM_ReadPng", BM_ReadPng),
                  benchmark::RegisterBenchmark("BM_WriteFast", BM_WriteFast),
                  benchmark::RegisterBenchmark("BM_WriteSmall", BM_WriteSmall)})
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  InputPng();  // made before any benchmark times its first run
  PngReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(Folder(), ignored);
  return 0;
}
