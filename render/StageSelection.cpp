#include "render/PixelStages.h"

namespace vesperine {

const PixelStages& SelectedStages() { return ReferenceStages(); }

}  // namespace vesperine
