// The render command: format negotiation, the white fill, the parameter values, and the frame
// through the keying pipeline.
#pragma once

#include <cstdint>

#include "host/HostContext.h"
#include "render/RenderFrame.h"

namespace vesperine {

// Reads the parameter values from entries 1 to 5 of the list.
RenderSettings ReadRenderSettings(ParamList params);

// For the hosts that negotiate formats, checks that the output is kFormatBgra8 and returns
// kErrUnsupportedFormat with the output untouched otherwise. Then fills the output opaque white
// and renders the frame. Returns kErrNone, kErrSuiteUnavailable when the format suite cannot be
// had (the frame is rendered unchecked), or kErrOutOfMemory when the pipeline's scratch memory
// could not be had (the frame is keyed, and shown as a matte if asked, without its other
// stages). A list without its six entries, a missing output, or a null pixel pointer of a
// non-empty input or output returns kErrCannotProceed before anything is read or written.
int32_t HandleRender(HostContext* host, EffectReply* reply, ParamList params,
                     ImageBuffer* output);

}  // namespace vesperine
