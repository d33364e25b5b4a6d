// The tables of row kernels that the tests and the benchmark compare: the reference's, and every
// variant this processor can run. No module links them; the render takes the variant
// SelectedStages picks.
#include "render/StageVariants.h"

namespace vesperine {

const PixelStages& ReferenceStages() {
  static const PixelStages stages = {
      "reference",
      reference::KeyRow,
      reference::ShadowRow,
      reference::SmoothRow,
      reference::CopyRow,
      [] {},  // the reference never streams
      reference::MatteRow,
      reference::GrowRow,
      reference::ExtremeRow,
      reference::FeatherRow,
      reference::BoxRow,
      reference::ApplyMatteRow,
      reference::MatteAndApplyRow,
      reference::PlateEntriesRow,
      reference::PlateRow,
      reference::PlateMatteRow,
      reference::PlateApplyMatteRow,
      reference::ChangedBlocks,
  };
  return stages;
}

std::vector<const PixelStages*> AvailableStages() {
  std::vector<const PixelStages*> stages = {&ReferenceStages(), &Sse2Stages()};
  if (CpuHasAvx2()) stages.push_back(&Avx2Stages());
  if (CpuHasAvx512()) stages.push_back(&Avx512Stages());
  return stages;
}

}  // namespace vesperine
