// The effect's own texts in its own language: the parameter labels, the Smoothing choices, the
// line that says what the effect does and what each parameter does. The string table serves
// the labels to the host; the frei0r and OpenFX modules, which have no string table, name their
// parameters with them. Text only, so that any layer can take them without the host records.
#pragma once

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

// What each parameter does, in the effect's own units (Similarity 0 to 100).
#define VESPERINE_COLOR_HINT "The colour to key out."
#define VESPERINE_SIMILARITY_HINT \
  "0 keys only the exact colour; more keys every pixel whose halved red, green and blue each " \
  "lie less than this (its whole part) from the key colour's."
#define VESPERINE_SMOOTHING_HINT \
  "Softens the edge of the key: Low once, High twice, over the pixels beside the edge."
#define VESPERINE_MASK_ONLY_HINT "Shows the matte (the alpha) as grey instead of the picture."
#define VESPERINE_DROP_SHADOW_HINT \
  "A black shadow at half alpha, 4 pixels right and down, where the key removed the picture."
