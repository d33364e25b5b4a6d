// The vector stages on AVX2. This file alone is compiled with -mavx2; it runs only where the
// processor and the operating system support AVX2.
#include "render/StageVariants.h"
#include "render/VectorStages.h"

namespace vesperine {

const PixelStages& Avx2Stages() { return VectorStages<Avx2>(); }

}  // namespace vesperine
