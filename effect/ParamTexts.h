// The effect's own texts in its own language: the parameter labels, the Smoothing choices and
// the line that says what the effect does. The string table serves them to the host; the
// frei0r module, which has no string table, names its parameters with them. Text only, so that
// any layer can take them without the host records.
#pragma once

#define VESPERINE_ABOUT_TEXT "Keys out one colour; made by the Vesperine team."
#define VESPERINE_COLOR_LABEL "Color"
#define VESPERINE_SIMILARITY_LABEL "Similarity"
#define VESPERINE_SMOOTHING_LABEL "Smoothing"
#define VESPERINE_SMOOTHING_CHOICES "None|Low|High"
#define VESPERINE_MASK_ONLY_LABEL "Mask Only"
#define VESPERINE_DROP_SHADOW_LABEL "Drop Shadow"
