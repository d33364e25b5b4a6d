// Scratch memory of one frame: the mask and the smoothing rings. Kept behind its own functions
// so that tests can link a version that refuses to allocate.
#pragma once

#include <cstddef>

namespace vesperine {

// Returns null when the memory cannot be had.
void* AllocateScratch(size_t bytes);
void ReleaseScratch(void* block);

}  // namespace vesperine
