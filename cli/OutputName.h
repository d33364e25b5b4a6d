// Output names whose extension says a format the command does not write there.
#pragma once

#include <string>

namespace vesperine::cli {

enum class OutputFormat { kPng, kRawFrames };

// False with the reason in *error when the last component of `path` ends in the extension of
// another picture or video format (.jpg for a PNG, .png or .mov for raw frames), compared
// without regard to case. Names without an extension, "-" and unknown extensions pass.
bool CheckOutputName(const std::string& path, OutputFormat format, std::string* error);

}  // namespace vesperine::cli
