// The records of one host call: the host context with its callback tables, and the reply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/HostOperations.h"

namespace vesperine {

struct UtilityCallbacks {
  uint8_t hostReserved0[0x48];
  FillImageFn fillImage;
  uint8_t hostReserved1[0xA0 - 0x50];
  NewHandleFn newHandle;
  uint8_t hostReserved2[0xB8 - 0xA8];
  DisposeHandleFn disposeHandle;
  uint8_t hostReserved3[0x148 - 0xC0];
  FormatTextFn formatText;
  CopyTextFn copyText;
};
static_assert(offsetof(UtilityCallbacks, fillImage) == 0x48);
static_assert(offsetof(UtilityCallbacks, newHandle) == 0xA0);
static_assert(offsetof(UtilityCallbacks, disposeHandle) == 0xB8);
static_assert(offsetof(UtilityCallbacks, formatText) == 0x148);
static_assert(offsetof(UtilityCallbacks, copyText) == 0x150);
static_assert(sizeof(UtilityCallbacks) == 0x158);

struct SuiteBroker {
  AcquireSuiteFn acquireSuite;
  ReleaseSuiteFn releaseSuite;
};
static_assert(offsetof(SuiteBroker, acquireSuite) == 0x00);
static_assert(offsetof(SuiteBroker, releaseSuite) == 0x08);

constexpr const char* kPixelFormatSuiteName = "PF Pixel Format Suite";
constexpr int32_t kPixelFormatSuiteVersion = 1;

struct PixelFormatSuite {
  AddSupportedFormatFn addSupportedFormat;
  ClearSupportedFormatsFn clearSupportedFormats;
  void* hostSlot2;
  void* hostSlot3;
  GetImageFormatFn getImageFormat;
};
static_assert(offsetof(PixelFormatSuite, addSupportedFormat) == 0x00);
static_assert(offsetof(PixelFormatSuite, clearSupportedFormats) == 0x08);
static_assert(offsetof(PixelFormatSuite, getImageFormat) == 0x20);

// Host to effect, valid for one call.
struct HostContext {
  uint8_t hostReserved0[0x10];
  AddParamFn addParam;
  uint8_t hostReserved1[0x60 - 0x18];
  OpenStringTableFn openStringTable;
  GetStringFn getString;
  CloseStringTableFn closeStringTable;
  uint8_t hostReserved2[0xB0 - 0x78];
  UtilityCallbacks* utilityTable;
  void* effectToken;
  uint8_t hostReserved3[0xCC - 0xC0];
  uint32_t hostAppCode;
  uint8_t hostReserved4[0x138 - 0xD0];
  Handle globalHandle;
  uint8_t hostReserved5[0x180 - 0x140];
  SuiteBroker* suiteBroker;  // may be null
};
static_assert(offsetof(HostContext, addParam) == 0x10);
static_assert(offsetof(HostContext, openStringTable) == 0x60);
static_assert(offsetof(HostContext, getString) == 0x68);
static_assert(offsetof(HostContext, closeStringTable) == 0x70);
static_assert(offsetof(HostContext, utilityTable) == 0xB0);
static_assert(offsetof(HostContext, effectToken) == 0xB8);
static_assert(offsetof(HostContext, hostAppCode) == 0xCC);
static_assert(offsetof(HostContext, globalHandle) == 0x138);
static_assert(offsetof(HostContext, suiteBroker) == 0x180);
static_assert(sizeof(HostContext) == 0x188);

// The capacity of messageText is the host's; this is the development host's choice.
constexpr size_t kReplyMessageCapacity = 256;

// Effect to host.
struct EffectReply {
  uint32_t effectVersion;
  uint8_t hostReserved0[0x28 - 0x04];
  Handle globalHandle;
  int32_t paramCount;
  uint8_t hostReserved1[0x60 - 0x34];
  uint32_t replyFlags;  // the effect only ORs bits in
  char messageText[kReplyMessageCapacity];
};
static_assert(offsetof(EffectReply, effectVersion) == 0x00);
static_assert(offsetof(EffectReply, globalHandle) == 0x28);
static_assert(offsetof(EffectReply, paramCount) == 0x30);
static_assert(offsetof(EffectReply, replyFlags) == 0x60);
static_assert(offsetof(EffectReply, messageText) == 0x64);

// The exported entry point: command, host context, reply, parameter list, output image.
using EffectMainFn = int32_t (*)(int32_t command, HostContext* host, EffectReply* reply,
                                 ParamList params, ImageBuffer* output);

}  // namespace vesperine
