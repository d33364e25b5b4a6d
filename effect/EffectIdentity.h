// What makes this effect itself: its version, entry point, flags, parameter positions and
// string indexes. The code, the descriptor resource and the tests all read them from here.
#pragma once

#include <cstdint>

#include "host/HostConstants.h"

namespace vesperine {

constexpr uint32_t kEffectVersion = 0x00080000;
constexpr const char kEntryPointName[] = "EffectMain";

// ORed into EffectReply::replyFlags at global setup: output extent and retired.
constexpr uint32_t kSetupReplyFlags = kReplyFlagOutputExtent | kReplyFlagRetired;
static_assert(kSetupReplyFlags == 0x00200040);

// The descriptor's global flag word; it shares only bit 6 with kSetupReplyFlags.
constexpr uint32_t kDescriptorGlobalFlags = 0x00008040;

constexpr int32_t kStringTableId = 4321;

// The code for what no handler can go on with: records the host left out (a null context,
// reply, utility table, parameter entry or output, a null pixel pointer for a non-empty image)
// and failures no handler foresees. Of the host's codes, 516 is the one that asks for no
// remedy: 4 lets a host free memory and retry, 514 lets it retry in another pixel format.
constexpr int32_t kErrCannotProceed = kErrSuiteUnavailable;

// Positions in the ParamList; each declared parameter's paramId equals its position.
constexpr int32_t kParamInput = 0;
constexpr int32_t kParamColorId = 1;
constexpr int32_t kParamSimilarityId = 2;
constexpr int32_t kParamSmoothingId = 3;
constexpr int32_t kParamMaskOnlyId = 4;
constexpr int32_t kParamDropShadowId = 5;
constexpr int32_t kParamListSize = 6;

// String-table indexes.
constexpr int32_t kStrName = 0;
constexpr int32_t kStrSimilarityLabelText = 1;
constexpr int32_t kStrSmoothingLabelText = 2;
constexpr int32_t kStrSmoothingPopupText = 3;
constexpr int32_t kStrMaskOnlyLabelText = 4;
constexpr int32_t kStrDropShadowLabelText = 5;
constexpr int32_t kStrColorLabelText = 6;
constexpr int32_t kStringTableEntryCount = 8;  // the terminating entry included

// Smoothing popup choices, 1-based.
constexpr int16_t kSmoothingChoiceCount = 3;
constexpr int32_t kSmoothingNone = 1;
constexpr int32_t kSmoothingLow = 2;
constexpr int32_t kSmoothingHigh = 3;

// The Similarity slider's range: 0.0 to 100.0 in 16.16.
constexpr int32_t kSimilarityMax = 0x00640000;

// The key path shared by every localised text, and the effect's names.
#define VESPERINE_KEY_PATH "$$$/Vantrel/QyFilters/QyVesperine/"
constexpr const char kDisplayNameKey[] = VESPERINE_KEY_PATH "Name=Vesperine";
constexpr const char kCategoryName[] = "Obsolete";
constexpr const char kMatchName[] = "ZELK Legacy Key Vesperine";

}  // namespace vesperine
