#include "render/StageVariants.h"

namespace vesperine {

bool CpuHasAvx2() {
  __builtin_cpu_init();
  // libgcc also checks that the operating system saves the AVX registers.
  return __builtin_cpu_supports("avx2");
}

const PixelStages& SelectedStages() {
  // Decided once: the processor does not change while the module is loaded.
  static const PixelStages& selected = CpuHasAvx2() ? Avx2Stages() : Sse2Stages();
  return selected;
}

}  // namespace vesperine
