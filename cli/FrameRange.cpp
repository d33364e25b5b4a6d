/*
 * Turns the text of --frames into a FrameRange, cutting off the step at the first x and then
 * splitting the rest at its first dash. The result is built in a local and copied out last, so a
 * refused text leaves the caller's range as it was.
 */
#include "cli/FrameRange.h"

namespace vesperine::cli {
namespace {

// Digits only, at most as many as kLastFrameNumber has.
bool ParseNumber(const std::string& text, int64_t* number) {
  // Nine digits come to at most 999999999, so value cannot overflow; leading zeros count towards
  // the nine.
  if (text.empty() || text.size() > 9) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *number = value;
  return true;
}

}  // namespace

bool ParseFrameRange(const std::string& text, FrameRange* range) {
  FrameRange parsed;
  std::string span = text;
  const size_t x = text.find('x');
  if (x != std::string::npos) {
    if (!ParseNumber(text.substr(x + 1), &parsed.step) || parsed.step < 1) return false;
    span = text.substr(0, x);
  }
  const size_t dash = span.find('-');
  if (dash == std::string::npos) {
    int64_t frame = 0;
    if (!ParseNumber(span, &frame)) return false;
    parsed.first = parsed.last = frame;
  } else {
    const std::string from = span.substr(0, dash), to = span.substr(dash + 1);
    // A lone dash would leave both ends open, so - and -x2 are refused.
    if (from.empty() && to.empty()) return false;
    int64_t number = 0;
    if (!from.empty()) {
      if (!ParseNumber(from, &number)) return false;
      parsed.first = number;
    }
    if (!to.empty()) {
      if (!ParseNumber(to, &number)) return false;
      parsed.last = number;
    }
    if (parsed.first && parsed.last && *parsed.last < *parsed.first) return false;
  }
  *range = parsed;
  return true;
}

}  // namespace vesperine::cli
