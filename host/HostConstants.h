// Numbers the host and the effect agree on: commands, error codes, reply flags, parameter type
// codes and four-character codes.
#pragma once

#include <cstdint>

namespace vesperine {

// Command values, the first argument of EffectMain.
constexpr int32_t kCmdGlobalSetup = 1;
constexpr int32_t kCmdGlobalTeardown = 3;
constexpr int32_t kCmdDeclareParams = 4;
constexpr int32_t kCmdRender = 11;

// Error codes returned to the host.
constexpr int32_t kErrNone = 0;
constexpr int32_t kErrOutOfMemory = 4;
constexpr int32_t kErrUnsupportedFormat = 514;
constexpr int32_t kErrSuiteUnavailable = 516;

// Bits of EffectReply::replyFlags.
constexpr uint32_t kReplyFlagOutputExtent = 0x00000040;
constexpr uint32_t kReplyFlagShowMessage = 0x00000100;
constexpr uint32_t kReplyFlagRetired = 0x00200000;

// ParamDefinition::typeCode values.
constexpr int32_t kParamFixedPointSlider = 2;
constexpr int32_t kParamCheckbox = 4;
constexpr int32_t kParamColor = 5;
constexpr int32_t kParamPopup = 7;

// Host application codes put the first character in the most significant byte.
constexpr uint32_t HostAppCode(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
         uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}

// Pixel-format codes put the first character in the least significant byte, so that the bytes
// in memory spell the code.
constexpr uint32_t PixelFormatCode(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 |
         uint32_t(uint8_t(code[2])) << 16 | uint32_t(uint8_t(code[3])) << 24;
}

constexpr uint32_t kHostAppKwel = HostAppCode("Kwel");
constexpr uint32_t kHostAppTrun = HostAppCode("Trun");
constexpr uint32_t kFormatBgra8 = PixelFormatCode("bgra");
// What a format variable holds before the host has answered.
constexpr uint32_t kFormatUnanswered = PixelFormatCode("argb");

static_assert(kHostAppKwel == 0x4B77656C && kHostAppTrun == 0x5472756E);
static_assert(kFormatBgra8 == 0x61726762 && kFormatUnanswered == 0x62677261);

// Index argument of addParam that appends after the parameters already declared.
constexpr int32_t kAppendParam = -1;

}  // namespace vesperine
