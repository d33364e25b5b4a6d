// Arguments for the command lines tests run through the shell.
#pragma once

#include <string>

namespace vesperine::testing {

// The argument in single quotes, as sh reads it back unchanged whatever it holds.
inline std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace vesperine::testing
