/*
 * Translates between the unit doubles and float colours of frei0r and the integer control values
 * behind the render settings. A parameter's index is also its index in kControls, which supplies
 * its name, kind and range. Host values are stored raw through Slot, and conversion waits until
 * MakeRenderSettings, so reading a parameter back returns exactly what was set.
 */
#include "frei0r/Frei0rParams.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace vesperine::frei0r {
namespace {

using params::ControlIndex;
using params::ControlKind;
using params::kControls;

// Clamps before scaling, because hosts may store components outside 0 to 1. Rounding lets a
// default byte survive its trip through float; 0.5 gives 127.5, hence 128.
uint8_t ColorByte(float component) {
  return uint8_t(std::lround(params::ClampUnit(component) * 255));
}

int ParamType(ControlKind kind) {
  switch (kind) {
    case ControlKind::kColor:
      return F0R_PARAM_COLOR;
    case ControlKind::kToggle:
      return F0R_PARAM_BOOL;
    case ControlKind::kNumber:
    case ControlKind::kChoice:
      break;
  }
  // Choices travel as doubles too, since frei0r has no list type.
  return F0R_PARAM_DOUBLE;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The explanation frei0r hosts show of a control: its hint and how 0 to 1 maps, made once; the
// hint alone if there was no memory for more.
const char* Explanation(int index) {
  static std::array<std::string, kParamCount> texts;
  // Initialising a static runs once even with concurrent callers, and the strings never change
  // afterwards, so the returned pointers stay valid.
  static const bool made = [] {
    try {
      for (int i = 0; i < kParamCount; ++i) {
        const std::string mapping = UnitMapping(ControlIndex(i));
        texts[size_t(i)] = kControls[i].hint + (mapping.empty() ? "" : " (" + mapping + ")");
      }
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }();
  return made ? texts[size_t(index)].c_str() : kControls[index].hint;
}

// Where a parameter's value lives in the record, and its size: a colour or one double.
struct ParamSlot {
  void* address;
  size_t size;
};

ParamSlot Slot(ParamValues& values, int index) {
  if (index == kColorParam) return {&values.color, sizeof values.color};
  if (index > kColorParam && index < kParamCount)
    return {&values.values[index], sizeof values.values[index]};
  // The null address is how both callers recognise an unknown index.
  return {nullptr, 0};
}

}  // namespace

std::string UnitMapping(ControlIndex index) {
  const params::Control& c = kControls[index];
  switch (c.kind) {
    case ControlKind::kNumber:
      return "0 to 1 for " + Number(c.minimum) + " to " + Number(c.maximum) + c.unit;
    case ControlKind::kChoice: {
      std::string text;
      for (int32_t i = 0; i < c.choiceCount; ++i)
        text += std::string(i == 0 ? "" : ", ") + Number(params::ToUnit(index, i)) + " " +
                c.choices[i].label;
      // Each choice covers an equal band around its listed point: with three, the points are 0,
      // 0.5 and 1, but the first ends at 0.333333.
      return text + "; below " + Number(1.0 / c.choiceCount) + " is " + c.choices[0].label;
    }
    case ControlKind::kToggle:
    case ControlKind::kColor:
      break;
  }
  return "";
}

ParamValues DefaultParamValues() {
  const params::ControlValues defaults = params::DefaultValues();
  ParamValues values{};
  // The default colour is packed as 0xRRGGBB.
  const int32_t rgb = defaults.at[params::kColorControl];
  values.color = {float((rgb >> 16) & 0xff) / 255, float((rgb >> 8) & 0xff) / 255,
                  float(rgb & 0xff) / 255};
  for (int i = kColorParam + 1; i < kParamCount; ++i)
    values.values[i] = params::ToUnit(ControlIndex(i), defaults.at[i]);
  return values;
}

bool DescribeParam(int index, f0r_param_info_t* info) {
  if (index < 0 || index >= kParamCount) return false;
  *info = {kControls[index].name, ParamType(kControls[index].kind),
           Explanation(index)};
  return true;
}

bool SetParamValue(ParamValues* values, const void* param, int index) {
  const ParamSlot slot = Slot(*values, index);
  if (slot.address == nullptr) return false;
  // Slot sets the byte count, so param must point to a whole f0r_param_color_t for the colour and
  // to a double otherwise.
  std::memcpy(slot.address, param, slot.size);
  return true;
}

bool GetParamValue(const ParamValues& values, void* param, int index) {
  // Slot needs a mutable record, so it works on a local copy.
  ParamValues copy = values;
  const ParamSlot slot = Slot(copy, index);
  if (slot.address == nullptr) return false;
  std::memcpy(param, slot.address, slot.size);
  return true;
}

RenderSettings MakeRenderSettings(const ParamValues& values) {
  params::ControlValues v;
  // Red 1, green 0.5 and blue 0 pack to 0xff8000.
  v.at[kColorParam] = ColorByte(values.color.r) << 16 | ColorByte(values.color.g) << 8 |
                      ColorByte(values.color.b);
  for (int i = kColorParam + 1; i < kParamCount; ++i)
    v.at[i] = params::FromUnit(ControlIndex(i), values.values[i]);
  return params::MakeRenderSettings(v, params::PixelOrder::kRgba);
}

}  // namespace vesperine::frei0r
