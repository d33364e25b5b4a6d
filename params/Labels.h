// The keyer's own texts: what it says of itself, the labels of its five first controls and the
// Smoothing choices. The effect's string table serves these labels to its host, so they are
// macros that concatenate into its entries; every other host takes them through the table of
// controls (params/Controls.h). Text only, so that any layer can take them.
#pragma once

#define VESPERINE_AUTHOR "Vesperine team"
#define VESPERINE_ABOUT_TEXT "Keys out one colour; made by the Vesperine team."
#define VESPERINE_COLOR_LABEL "Color"
#define VESPERINE_SIMILARITY_LABEL "Similarity"
#define VESPERINE_SMOOTHING_LABEL "Smoothing"
#define VESPERINE_SMOOTHING_NONE "None"
#define VESPERINE_SMOOTHING_LOW "Low"
#define VESPERINE_SMOOTHING_HIGH "High"
#define VESPERINE_SMOOTHING_CHOICES \
  VESPERINE_SMOOTHING_NONE "|" VESPERINE_SMOOTHING_LOW "|" VESPERINE_SMOOTHING_HIGH
#define VESPERINE_MASK_ONLY_LABEL "Mask Only"
#define VESPERINE_DROP_SHADOW_LABEL "Drop Shadow"
