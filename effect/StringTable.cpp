#include "effect/StringTable.h"

#include "effect/EffectIdentity.h"

namespace vesperine {
namespace {

StringTableEntry gStringTableEntries[kStringTableEntryCount] = {
    {VESPERINE_KEY_PATH "0000=Vesperine...^nKeys out one colour; made by the Vesperine team.",
     0, 0, 0},
    {VESPERINE_KEY_PATH "kStrSimilarityLabelText=Similarity", 0, 0, 0},
    {VESPERINE_KEY_PATH "kStrSmoothingLabelText=Smoothing", 0, 0, 0},
    {VESPERINE_KEY_PATH "kStrSmoothingPopupText=None|Low|High", 0, 0, 0},
    {VESPERINE_KEY_PATH "kStrMaskOnlyLabelText=Mask Only", 0, 0, 0},
    {VESPERINE_KEY_PATH "kStrDropShadowLabelText=Drop Shadow", 0, 0, 0},
    {VESPERINE_KEY_PATH "kStrColorLabelText=Color", 0, 0, 0},
    {nullptr, -1, -1, 0},
};

}  // namespace

StringTableDescriptor gStringTableDescriptor = {"FX", kStringTableEntryCount,
                                                gStringTableEntries, 0};

}  // namespace vesperine
