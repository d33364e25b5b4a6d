// The pictures that the frei0r hosts and the OpenFX plug-in are held to `vesperine key` on, and
// the line that runs the command for the picture they must equal. A test program that includes
// it defines VESPERINE_SAMPLE_PICTURE.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "devhost/EffectModule.h"
#include "host/Pixel8.h"
#include "tests/ShellCommand.h"

namespace vesperine::testing {

// A picture and the pixel whose colour is the key.
struct PictureCase {
  const char* name;
  std::string path;
  int32_t keyX, keyY;
};

inline constexpr char kPhotos[] = "/usr/lib/python3/dist-packages/skimage/data/";
inline const PictureCase kSample = {"Sample", VESPERINE_SAMPLE_PICTURE, 4, 160};
inline const PictureCase kAstronaut = {"Astronaut", std::string(kPhotos) + "astronaut.png", 20,
                                       20};
// 451 pixels wide: an odd width, rows of 1804 bytes, which ffmpeg pads.
inline const PictureCase kChelsea = {"Chelsea", std::string(kPhotos) + "chelsea.png", 40, 30};

// The colour as --color takes it.
inline std::string Hex(const Pixel8& p) {
  char text[7];
  std::snprintf(text, sizeof text, "%02x%02x%02x", p.red, p.green, p.blue);
  return text;
}

// The built command keying `input` into `output`, the settings as typed; `smoothing` is "" for
// no --smoothing.
inline std::string KeyCommandLine(const std::string& input, const std::string& output,
                                  const Pixel8& key, const std::string& similarity,
                                  const std::string& smoothing, bool maskOnly, bool dropShadow) {
  std::string line = Quote(BuiltCommand()) + " key " +
                     Quote(input) + " " + Quote(output) + " --color " + Hex(key) +
                     " --similarity " + similarity;
  if (!smoothing.empty()) line += " --smoothing " + smoothing;
  if (maskOnly) line += " --mask-only";
  if (dropShadow) line += " --drop-shadow";
  return line;
}

}  // namespace vesperine::testing
