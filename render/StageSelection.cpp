#include <cpuid.h>

#include "render/StageVariants.h"

namespace vesperine {
namespace {

// The state components the operating system has enabled in XCR0. Callable only where
// CPUID reports OSXSAVE.
uint64_t EnabledRegisterState() {
  uint32_t low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return uint64_t(high) << 32 | low;
}

}  // namespace

bool CpuHasAvx2() {
  __builtin_cpu_init();
  // libgcc also checks that the operating system saves the AVX registers.
  return __builtin_cpu_supports("avx2");
}

bool CpuHasAvx512() {
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) return false;
  // SSE and AVX state, the opmask registers, the upper halves of zmm0-15, and zmm16-31.
  constexpr uint64_t kZmmState = 0x02 | 0x04 | 0x20 | 0x40 | 0x80;
  if ((EnabledRegisterState() & kZmmState) != kZmmState) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned kFeatures = bit_AVX512F | bit_AVX512BW | bit_AVX512VL;
  return (ebx & kFeatures) == kFeatures && CpuHasAvx2();
}

const PixelStages& SelectedStages() {
  // Decided once: the processor does not change while the module is loaded.
  static const PixelStages& selected = CpuHasAvx512() ? Avx512Stages()
                                       : CpuHasAvx2() ? Avx2Stages()
                                                      : Sse2Stages();
  return selected;
}

}  // namespace vesperine
