// The vector stages on SSE2, which every x86-64 processor has.
#include "render/StageVariants.h"
#include "render/VectorStages.h"

namespace vesperine {

const PixelStages& Sse2Stages() { return VectorStages<Sse2>(); }

}  // namespace vesperine
