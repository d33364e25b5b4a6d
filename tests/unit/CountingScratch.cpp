#include "tests/unit/CountingScratch.h"

#include <cstdlib>

#include "render/ScratchMemory.h"

namespace vesperine {

namespace testing {
ScratchLog& Scratch() {
  static ScratchLog log;
  return log;
}
}  // namespace testing

void* AllocateScratch(size_t bytes) {
  testing::ScratchLog& log = testing::Scratch();
  if (log.refuse || log.allocations >= log.granted) return nullptr;
  ++log.allocations;
  log.lastSize = bytes;
  return std::malloc(bytes);
}

void ReleaseScratch(void* block) {
  if (block != nullptr) ++testing::Scratch().releases;
  std::free(block);
}

}  // namespace vesperine
