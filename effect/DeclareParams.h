// Declaration of the five user parameters.
#pragma once

#include <cstdint>

#include "host/HostContext.h"

namespace vesperine {

// Declares Color, Similarity, Smoothing, Mask Only and Drop Shadow, in that order, with labels
// from the string table held by the global block; sets reply->paramCount to 6 once all five are
// accepted. Expects a successful global setup: without a global handle or an open string table
// it returns kErrSuiteUnavailable and touches nothing. A nonzero addParam code is returned at
// once, with paramCount unwritten.
int32_t HandleDeclareParams(HostContext* host, EffectReply* reply, ParamList params,
                            ImageBuffer* output);

}  // namespace vesperine
