// What the end-to-end tests of the vesperine command share: the fixture that finds the built
// program and a scratch folder, and the pictures and raw clips they key.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "cli/FrameRenderer.h"
#include "cli/KeyerSession.h"
#include "cli/Picture.h"
#include "devhost/EffectModule.h"
#include "testkit/ImageFixtures.h"
#include "tests/ShellCommand.h"
#include "tests/TestCases.h"

namespace vesperine {

using cli::Picture;
using testing::BuiltCommand;
using testing::Quote;
using testing::ReadText;
using testing::RunResult;
using ::testing::HasSubstr;
using testing::operator<<;

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::set<std::string> DirectoryEntries(const std::string& path) {
  std::set<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* e = readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.insert(e->d_name);
    closedir(dir);
  }
  return names;
}

// A case's arguments with "IN" and "OUT" standing for the input and the output given.
inline std::vector<std::string> WithFiles(const std::vector<std::string>& args,
                                          const std::string& input, const std::string& output) {
  std::vector<std::string> words;
  for (const std::string& a : args) words.push_back(a == "IN" ? input : a == "OUT" ? output : a);
  return words;
}

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Make("vesperine-cli")); }

  std::string Path(const std::string& name) const { return folder_.Path(name); }

  // Runs a shell command line; `vesperine` in it is the built command.
  RunResult Shell(const std::string& line) const {
    return testing::RunShell("vesperine() { " + Quote(BuiltCommand()) + " \"$@\"; }; " + line,
                             folder_.path());
  }

  // The line that runs `program` with the arguments, each one word to the shell.
  static std::string CommandLine(const std::vector<std::string>& args,
                                 const std::string& program = BuiltCommand()) {
    std::string line = Quote(program);
    for (const std::string& a : args) line += " " + Quote(a);
    return line;
  }

  RunResult Run(const std::vector<std::string>& args) const { return Shell(CommandLine(args)); }

  // A device like the system's (1, minor: 3 null, 7 full), made here; false when this system
  // does not let the tests.
  bool MakeDevice(const std::string& name, unsigned minor) const {
    if (geteuid() != 0) return false;
    if (mknod(Path(name).c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return false;
    const int fd = open(Path(name).c_str(), O_WRONLY);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }

  testing::ScratchFolder folder_;

 public:
  // The environment that makes the command run as on a file system without unnamed files
  // (O_TMPFILE), with AddressSanitizer content not to be the first library.
  static std::vector<std::string> WithoutUnnamedFiles() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" + devhost::ExecutableDirectory() + "no_unnamed_files.so",
            "ASAN_OPTIONS=" + (asan != nullptr ? asan + std::string(":") : std::string()) +
                "verify_asan_link_order=0"};
  }
};

// Writes a PNG in the given libpng simplified format: the picture is encoded as BGRA in
// memory, read back converted to the format by libpng, and written in that format.
inline bool WritePngAs(const std::string& path, const Picture& picture, png_uint_32 format) {
  png_image source;
  std::memset(&source, 0, sizeof source);
  source.version = PNG_IMAGE_VERSION;
  source.width = png_uint_32(picture.width);
  source.height = png_uint_32(picture.height);
  source.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&source, nullptr, &size, 0, picture.pixels.data(), 0, nullptr))
    return false;
  std::vector<uint8_t> encoded(size);
  if (!png_image_write_to_memory(&source, encoded.data(), &size, 0, picture.pixels.data(), 0,
                                 nullptr))
    return false;

  png_image converted;
  std::memset(&converted, 0, sizeof converted);
  converted.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&converted, encoded.data(), size)) return false;
  converted.format = format;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(converted));
  std::vector<uint8_t> colormap(PNG_IMAGE_COLORMAP_SIZE(converted));
  if (!png_image_finish_read(&converted, nullptr, pixels.data(), 0, colormap.data())) {
    ADD_FAILURE() << converted.message;
    return false;
  }

  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written =
      png_image_write_to_stdio(&converted, out, 0, pixels.data(), 0, colormap.data()) != 0;
  if (!written) ADD_FAILURE() << converted.message;
  return std::fclose(out) == 0 && written;
}

inline Picture GreenScene(int32_t w = 40, int32_t h = 24) {
  devhost::HostImage image(w, h);
  testing::PaintKeyableScene(image, 0x00FF00, 4);
  Picture p(w, h);
  p.pixels = image.Pixels();
  for (Pixel8& px : p.pixels) px.alpha = 255;
  return p;
}

inline Picture ReadBack(const std::string& path) {
  Picture p;
  std::string error;
  EXPECT_TRUE(cli::ReadPng(path, &p, &error)) << error;
  return p;
}

// The picture keyed in this process through the development host and the module, as the
// command's pictures must come out: green keyed, High, with the drop shadow.
inline std::vector<Pixel8> RenderInProcess(const Picture& input, const std::string& similarity,
                                    bool matte) {
  std::string error;
  auto session = cli::KeyerSession::Open(devhost::ExecutableDirectory() + "vesperine.so", &error);
  EXPECT_NE(session, nullptr) << error;
  if (session == nullptr) return {};
  cli::KeyOptions options;
  options.keyColor = MakeKeyColor(0, 255, 0);
  options.similarity = similarity;
  options.smoothing = "high";
  options.dropShadow = true;
  options.maskOnly = matte;
  devhost::ParamSet params;
  const bool made = session->MakeParams(options, &params, &error);
  EXPECT_TRUE(made) << error;
  if (!made) return {};
  Picture output(input.width, input.height);
  EXPECT_TRUE(session->Render(params, input.pixels.data(), input.stride(), output.pixels.data(),
                              output.stride(), input.width, input.height, &error))
      << error;
  return output.pixels;
}

// Raw frames: 64x48 BGRA, pure green on the left half, red on the right.
inline std::string RawClip(int frames, int32_t w = 64, int32_t h = 48) {
  std::string bytes;
  for (int f = 0; f < frames; ++f)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool green = x < w / 2 + f;
        const char px[4] = {0, char(green ? 255 : 0), char(green ? 0 : 255), char(255)};
        bytes.append(px, 4);
      }
  return bytes;
}

}  // namespace vesperine
