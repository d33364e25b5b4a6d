/*
 * Joins each key with its user-visible text at compile time, then exposes the array through a
 * descriptor the host can read.
 */
#include "effect/StringTable.h"

#include "effect/EffectIdentity.h"
#include "params/Labels.h"

namespace vesperine {
namespace {

// The null-key entry ends the list and counts towards kStringTableEntryCount. Adding a string
// without raising that constant fails to compile.
StringTableEntry gStringTableEntries[kStringTableEntryCount] = {
    {VESPERINE_KEY_PATH "0000=Vesperine...^n" VESPERINE_ABOUT_TEXT, 0, 0, 0},
    {VESPERINE_KEY_PATH "kStrSimilarityLabelText=" VESPERINE_SIMILARITY_LABEL, 0, 0, 0},
    {VESPERINE_KEY_PATH "kStrSmoothingLabelText=" VESPERINE_SMOOTHING_LABEL, 0, 0, 0},
    {VESPERINE_KEY_PATH "kStrSmoothingPopupText=" VESPERINE_SMOOTHING_CHOICES, 0, 0, 0},
    {VESPERINE_KEY_PATH "kStrMaskOnlyLabelText=" VESPERINE_MASK_ONLY_LABEL, 0, 0, 0},
    {VESPERINE_KEY_PATH "kStrDropShadowLabelText=" VESPERINE_DROP_SHADOW_LABEL, 0, 0, 0},
    {VESPERINE_KEY_PATH "kStrColorLabelText=" VESPERINE_COLOR_LABEL, 0, 0, 0},
    {nullptr, -1, -1, 0},
};

}  // namespace

StringTableDescriptor gStringTableDescriptor = {"FX", kStringTableEntryCount,
                                                gStringTableEntries, 0};

}  // namespace vesperine
