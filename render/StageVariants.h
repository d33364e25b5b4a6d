// The implementations of the row kernels that this build carries.
#pragma once

#include <vector>

#include "render/PixelStages.h"

namespace vesperine {

const PixelStages& Sse2Stages();
// Callable only where CpuHasAvx2().
const PixelStages& Avx2Stages();
// Callable only where CpuHasAvx512().
const PixelStages& Avx512Stages();

bool CpuHasAvx2();
// AVX-512 F, BW and VL, with the operating system saving the opmask and all 512-bit registers.
bool CpuHasAvx512();

// The reference first, then every faster variant this processor can run: for the tests and the
// benchmark.
std::vector<const PixelStages*> AvailableStages();

}  // namespace vesperine
