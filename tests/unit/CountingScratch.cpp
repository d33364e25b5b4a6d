#include "tests/unit/CountingScratch.h"

#include <cstdlib>
#include <mutex>

#include "render/ScratchMemory.h"

namespace vesperine {

namespace testing {
ScratchLog& Scratch() {
  static ScratchLog log;
  return log;
}
}  // namespace testing

namespace {
// Frames may render on several threads at once; the log counts them all.
std::mutex gLogMutex;
}  // namespace

void* AllocateScratch(size_t bytes) {
  const std::lock_guard<std::mutex> lock(gLogMutex);
  testing::ScratchLog& log = testing::Scratch();
  if (log.refuse || log.allocations >= log.granted) return nullptr;
  ++log.allocations;
  log.lastSize = bytes;
  return std::malloc(bytes);
}

void ReleaseScratch(void* block) {
  const std::lock_guard<std::mutex> lock(gLogMutex);
  if (block != nullptr) ++testing::Scratch().releases;
  std::free(block);
}

}  // namespace vesperine
