// The vector stages on AVX-512 (F, BW and VL). This file alone is compiled for AVX-512; it runs
// only where the processor and the operating system support it.
#include "render/StageVariants.h"
#include "render/VectorStages.h"

namespace vesperine {

const PixelStages& Avx512Stages() { return VectorStages<Avx512>(); }

}  // namespace vesperine
