/*
 * Turns the rows of kControls from kFirstMatteControl on into command-line options, and the typed
 * text back into render settings. AddMatteOptions binds every option to a slot of
 * MatteOptions::typed, which parsing fills with raw text; ResolveMatteOptions then checks that
 * text against the same rows and lays it over a set of starting values. Table rows, typed slots
 * and control values share one index, so they must stay in step.
 */
#include "cli/MatteOptions.h"

#include <CLI/CLI.hpp>

#include "cli/Printable.h"
#include "params/Presets.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace vesperine::cli {

using params::Control;
using params::ControlIndex;
using params::ControlKind;
using params::kControls;

namespace {

// The test for the first word comes before the test for the last, so a single choice gets no
// separator. With ", " and " or ", three choices read "a, b or c".
std::string Words(const Control& c, const char* separator, const char* last) {
  std::string text;
  for (int32_t i = 0; i < c.choiceCount; ++i)
    text += std::string(i == 0 ? "" : i + 1 == c.choiceCount ? last : separator) +
            c.choices[i].word;
  return text;
}

std::string Unit(const Control& c) { return *c.unit == '\0' ? "" : std::string(" ") + c.unit; }

// A whole number in the range, typed as digits with an optional sign.
bool ParseWhole(const std::string& text, const Control& c, int32_t* value) {
  // Twelve characters hold any int32_t with its sign and are too few to overflow strtoll.
  if (text.empty() || text.size() > 12) return false;
  // strtoll would skip leading spaces by itself, so the characters are checked first.
  for (size_t i = 0; i < text.size(); ++i)
    if (!(std::isdigit(static_cast<unsigned char>(text[i])) ||
          (i == 0 && (text[i] == '-' || text[i] == '+')) ))
      return false;
  errno = 0;
  char* end = nullptr;
  const long long number = std::strtoll(text.c_str(), &end, 10);
  // A lone sign passes the loop above, but strtoll then converts nothing and leaves end on the
  // sign, which fails here. The range is tested on the long long, before the value is narrowed.
  if (errno != 0 || *end != '\0' || number < c.minimum || number > c.maximum) return false;
  *value = int32_t(number);
  return true;
}

}  // namespace

std::string OptionRange(ControlIndex index) {
  const Control& c = kControls[index];
  if (c.kind == ControlKind::kChoice) return Words(c, ", ", " or ");
  return "a whole number from " + std::to_string(c.minimum) + " to " +
         std::to_string(c.maximum) + Unit(c);
}

std::string OptionHelp(ControlIndex index) {
  const Control& c = kControls[index];
  std::string range = OptionRange(index);
  if (c.kind == ControlKind::kChoice) {
    // A choice lists its words with their labels here, in place of the bare words that OptionRange
    // gives.
    range.clear();
    for (int32_t i = 0; i < c.choiceCount; ++i)
      range += std::string(i == 0 ? "" : i + 1 == c.choiceCount ? " or " : ", ") +
               c.choices[i].word + " (" + c.choices[i].label + ")";
  }
  // For a choice, defaultValue is an index into choices, not a number to show.
  const std::string shown = c.kind == ControlKind::kChoice ? c.choices[c.defaultValue].word
                                                           : std::to_string(c.defaultValue);
  return std::string(c.hint) + " Takes " + range + "; default " + shown + ".";
}

void AddMatteOptions(CLI::App* command, MatteOptions& options) {
  for (int32_t i = params::kFirstMatteControl; i < params::kControlCount; ++i) {
    const Control& c = kControls[i];
    const std::string name = std::string("--") + c.option;
    // CLI11 keeps a reference to the slot and writes to it while parsing, so `options` must
    // outlive the parse.
    CLI::Option* option = command->add_option(name, options.typed[i], OptionHelp(ControlIndex(i)));
    option->type_name(c.kind == ControlKind::kChoice ? Words(c, "|", "|") : "N");
  }
}

const params::ControlValues& StartingValues(bool colourNamed) {
  // Built once, on the first call, so the returned reference stays valid afterwards.
  static const params::ControlValues defaults = params::DefaultValues();
  return colourNamed ? defaults : params::Presets()[0].values;
}

std::string StartingSettingsText() {
  const params::ControlValues& start = StartingValues(false);
  std::string text;
  for (int32_t i = params::kFirstMatteControl; i < params::kControlCount; ++i) {
    const Control& c = kControls[i];
    // Only what differs from the table's default is worth naming; smoothing is added after the
    // loop whatever its value.
    if (start.at[i] == c.defaultValue) continue;
    text += std::string(text.empty() ? "" : " ") + "--" + c.option + " " +
            (c.kind == ControlKind::kChoice ? std::string(c.choices[start.at[i]].word)
                                            : std::to_string(start.at[i]));
  }
  return text + " --smoothing " + StartingSmoothing();
}

std::string StartingSmoothing() {
  return kControls[params::kSmoothingControl]
      .choices[StartingValues(false).at[params::kSmoothingControl]]
      .word;
}

bool ResolveMatteOptions(const MatteOptions& options, const params::ControlValues& start,
                         std::optional<MatteSettings>* matte, std::string* error) {
  params::ControlValues values = start;
  bool given = false;
  // Starting values that already differ from a default count as given, so such a start yields
  // settings even when nothing was typed.
  for (int32_t i = params::kFirstMatteControl; i < params::kControlCount; ++i)
    given = given || values.at[i] != kControls[i].defaultValue;
  for (int32_t i = params::kFirstMatteControl; i < params::kControlCount; ++i) {
    const std::string& text = options.typed[i];
    if (text.empty()) continue;
    const Control& c = kControls[i];
    bool valid = false;
    if (c.kind == ControlKind::kChoice) {
      // The word must match exactly, case included; what is stored is its index.
      for (int32_t n = 0; n < c.choiceCount; ++n)
        if (text == c.choices[n].word) {
          values.at[i] = n;
          valid = true;
        }
    } else {
      valid = ParseWhole(text, c, &values.at[i]);
    }
    if (!valid) {
      *error = "--" + std::string(c.option) + " " + Printable(text) + ": " + c.label + " takes " +
               OptionRange(ControlIndex(i));
      // The first bad option in table order ends the work, and *matte is left untouched.
      return false;
    }
    given = true;
  }
  *matte = given ? std::optional<MatteSettings>(
                       params::MakeRenderSettings(values, params::PixelOrder::kBgra).matte)
                 : std::nullopt;
  return true;
}

}  // namespace vesperine::cli
