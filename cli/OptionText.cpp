/*
 * Strict parsers for short option values: each accepts the whole text or returns false, and writes
 * its results only on success.
 */
#include "cli/OptionText.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vesperine::cli {

bool ParseHexColor(const std::string& text, KeyColor* key) {
  const std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  if (digits.size() != 6) return false;
  for (char c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  // Six hex digits fill 24 bits: "00B140" gives red 0x00, green 0xB1 and blue 0x40.
  const auto rgb = uint32_t(std::strtoul(digits.c_str(), nullptr, 16));
  *key = MakeKeyColor(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
  return true;
}

bool ParsePick(const std::string& text, int32_t* x, int32_t* y) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  long long coordinates[2];
  const std::string parts[2] = {text.substr(0, comma), text.substr(comma + 1)};
  for (int i = 0; i < 2; ++i) {
    // INT32_MAX has ten digits, and ten digits cannot overflow strtoll. The digit check below also
    // refuses signs, spaces and a second comma.
    if (parts[i].empty() || parts[i].size() > 10) return false;
    for (char c : parts[i])
      if (c < '0' || c > '9') return false;
    coordinates[i] = std::strtoll(parts[i].c_str(), nullptr, 10);
    if (coordinates[i] > INT32_MAX) return false;
  }
  *x = int32_t(coordinates[0]);
  *y = int32_t(coordinates[1]);
  return true;
}

bool ParseCount(const std::string& text, uint64_t largest, uint64_t* count) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint64_t(c - '0');
    // Testing after each digit stops early: with a largest of 64, "650" fails at 65.
    if (value > largest) return false;
  }
  // Catches "000" as well as "0".
  if (value == 0) return false;
  *count = value;
  return true;
}

}  // namespace vesperine::cli
