// A value as the user typed it, for the one line that refuses it.
#pragma once

#include <cstdio>
#include <string>

namespace vesperine::cli {

// The text with each control character (a newline would make two lines of the refusal, an
// escape sequence would reach the terminal) written \xNN.
inline std::string Printable(const std::string& typed) {
  std::string out;
  for (unsigned char c : typed) {
    if (c < 0x20 || c == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += char(c);
    }
  }
  return out;
}

}  // namespace vesperine::cli
