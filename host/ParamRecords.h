// The parameter record: what the effect hands to addParam, and what each ParamList entry holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/ImageRecords.h"

namespace vesperine {

constexpr size_t kParamLabelSize = 32;

struct ColorParamValue {
  ColorValue currentColor;
  ColorValue defaultColor;
};

// All values and bounds are signed 16.16 fixed point.
struct SliderParamValue {
  int32_t sliderValue;
  char valueText[32];
  char valueNote[32];
  int32_t allowedMin;
  int32_t allowedMax;
  int32_t trackMin;
  int32_t trackMax;
  int32_t sliderDefault;
  int16_t decimals;
  uint16_t presentation;  // bit 0: show the value as a percentage
};

struct PopupParamValue {
  int32_t popupValue;  // 1-based
  int16_t choiceCount;
  int16_t popupDefault;  // 1-based
  const char* choices;   // choices separated by '|'
};

struct CheckboxParamValue {
  int32_t checkValue;
  uint8_t checkDefault;
  uint8_t reserved0;
  uint16_t reserved1;
  const char* checkLabel;
};

// The type-specific part, at the same offset in every record.
union ParamValue {
  ColorParamValue color;
  SliderParamValue slider;
  PopupParamValue popup;
  CheckboxParamValue checkbox;
  ImageBuffer inputImage;  // ParamList entry 0 only
  uint8_t bytes[0x78];
};

struct ParamDefinition {
  int32_t paramId;
  int32_t controlFlags;
  int16_t controlWidth;
  int16_t controlHeight;
  int32_t typeCode;
  char label[kParamLabelSize];
  int32_t behaviourFlags;
  uint8_t reserved[4];
  ParamValue value;
};

static_assert(offsetof(ParamDefinition, paramId) == 0x00);
static_assert(offsetof(ParamDefinition, controlFlags) == 0x04);
static_assert(offsetof(ParamDefinition, controlWidth) == 0x08);
static_assert(offsetof(ParamDefinition, controlHeight) == 0x0A);
static_assert(offsetof(ParamDefinition, typeCode) == 0x0C);
static_assert(offsetof(ParamDefinition, label) == 0x10);
static_assert(offsetof(ParamDefinition, behaviourFlags) == 0x30);
static_assert(offsetof(ParamDefinition, reserved) == 0x34);
static_assert(offsetof(ParamDefinition, value) == 0x38);
static_assert(sizeof(ParamDefinition) == 176);

constexpr size_t kValueOffset = offsetof(ParamDefinition, value);
static_assert(kValueOffset + offsetof(ColorParamValue, currentColor) == 0x38);
static_assert(kValueOffset + offsetof(ColorParamValue, defaultColor) == 0x3C);
static_assert(kValueOffset + offsetof(SliderParamValue, sliderValue) == 0x38);
static_assert(kValueOffset + offsetof(SliderParamValue, valueText) == 0x3C);
static_assert(kValueOffset + offsetof(SliderParamValue, valueNote) == 0x5C);
static_assert(kValueOffset + offsetof(SliderParamValue, allowedMin) == 0x7C);
static_assert(kValueOffset + offsetof(SliderParamValue, allowedMax) == 0x80);
static_assert(kValueOffset + offsetof(SliderParamValue, trackMin) == 0x84);
static_assert(kValueOffset + offsetof(SliderParamValue, trackMax) == 0x88);
static_assert(kValueOffset + offsetof(SliderParamValue, sliderDefault) == 0x8C);
static_assert(kValueOffset + offsetof(SliderParamValue, decimals) == 0x90);
static_assert(kValueOffset + offsetof(SliderParamValue, presentation) == 0x92);
static_assert(kValueOffset + offsetof(PopupParamValue, popupValue) == 0x38);
static_assert(kValueOffset + offsetof(PopupParamValue, choiceCount) == 0x3C);
static_assert(kValueOffset + offsetof(PopupParamValue, popupDefault) == 0x3E);
static_assert(kValueOffset + offsetof(PopupParamValue, choices) == 0x40);
static_assert(kValueOffset + offsetof(CheckboxParamValue, checkValue) == 0x38);
static_assert(kValueOffset + offsetof(CheckboxParamValue, checkDefault) == 0x3C);
static_assert(kValueOffset + offsetof(CheckboxParamValue, reserved0) == 0x3D);
static_assert(kValueOffset + offsetof(CheckboxParamValue, reserved1) == 0x3E);
static_assert(kValueOffset + offsetof(CheckboxParamValue, checkLabel) == 0x40);

// Entry 0 is the input image; entries 1 to 5 are the declared parameters, by position.
using ParamList = ParamDefinition* const*;

// The integer part of a 16.16 value: its upper signed 16-bit word.
constexpr int16_t FixedIntegerPart(int32_t fixed) {
  return static_cast<int16_t>(static_cast<uint32_t>(fixed) >> 16);
}

}  // namespace vesperine
