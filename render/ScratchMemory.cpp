/*
 * Wraps malloc and free: blocks arrive uninitialised, and releasing null does nothing.
 */
#include "render/ScratchMemory.h"

#include <cstdlib>

namespace vesperine {

void* AllocateScratch(size_t bytes) { return std::malloc(bytes); }
void ReleaseScratch(void* block) { std::free(block); }

}  // namespace vesperine
