// Numbered picture files, named as compositing tools name them: a printf-style field in the
// file name (plate.%04d.png, plate.%d.png) or a run of # standing for as many digits
// (plate.####.png is plate.%04d.png). Only the file name carries the field; the folders are
// taken as they are written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vesperine::cli {

struct FramePattern {
  std::string folder;  // "." for a name without one
  std::string prefix;  // the file name before the field, %% read as %
  std::string suffix;  // and after it
  int digits = 1;      // at least this many digits, padded with zeros

  // The path of a frame: the number written as printf writes %0Nd.
  std::string PathOf(int64_t frame) const;
  // The frame a file name in the folder stands for; false for any other name, including a
  // number that PathOf would write otherwise (plate.01.png for plate.%d.png).
  bool FrameOf(const std::string& fileName, int64_t* frame) const;
  // The pattern as the user would write it, with %0Nd for the field.
  std::string Text() const;
};

// Whether the last component of `path` holds a frame field. False with *error empty when it
// holds none; false with the reason in *error when it holds a field we do not take (two
// fields, %x, %-4d, a width past 9).
bool ParseFramePattern(const std::string& path, FramePattern* pattern, std::string* error);

// The one numbered sequence of PNG files in `folder` (hidden files are left out): the names
// share what comes before and after their last run of digits. False with the reason when the
// folder cannot be read, holds no such file, holds more than one sequence, or numbers its
// frames in more than one way.
bool FindSequenceInFolder(const std::string& folder, FramePattern* pattern, std::string* error);

// The frames of the pattern present in its folder, in order. False with the reason when the
// folder cannot be read.
bool ListFrames(const FramePattern& pattern, std::vector<int64_t>* frames, std::string* error);

}  // namespace vesperine::cli
