#include "effect/Dispatch.h"

#include "effect/DeclareParams.h"
#include "effect/GlobalLifecycle.h"
#include "host/HostConstants.h"
#include "effect/RenderCommand.h"

namespace vesperine {

int32_t DispatchCommand(int32_t command, HostContext* host, EffectReply* reply, ParamList params,
                        ImageBuffer* output) {
  switch (command) {
    case kCmdGlobalSetup: return HandleGlobalSetup(host, reply, params, output);
    case kCmdGlobalTeardown: return HandleGlobalTeardown(host, reply, params, output);
    case kCmdDeclareParams: return HandleDeclareParams(host, reply, params, output);
    case kCmdRender: return HandleRender(host, reply, params, output);
    default: return kErrNone;
  }
}

}  // namespace vesperine
