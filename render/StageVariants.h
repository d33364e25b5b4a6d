// The implementations of the row kernels that this build carries.
#pragma once

#include <vector>

#include "render/PixelStages.h"

namespace vesperine {

const PixelStages& Sse2Stages();
// Callable only where CpuHasAvx2().
const PixelStages& Avx2Stages();

bool CpuHasAvx2();

// The reference first, then every faster variant this processor can run: for the tests and the
// benchmark.
std::vector<const PixelStages*> AvailableStages();

}  // namespace vesperine
