#include "effect/EffectMain.h"

#include "effect/DeclareParams.h"
#include "effect/GlobalLifecycle.h"
#include "host/HostConstants.h"
#include "render/RenderDriver.h"

extern "C" VESPERINE_EXPORT int32_t EffectMain(int32_t command, vesperine::HostContext* host,
                                               vesperine::EffectReply* reply,
                                               vesperine::ParamList params,
                                               vesperine::ImageBuffer* output) {
  using namespace vesperine;
  switch (command) {
    case kCmdGlobalSetup: return HandleGlobalSetup(host, reply, params, output);
    case kCmdGlobalTeardown: return HandleGlobalTeardown(host, reply, params, output);
    case kCmdDeclareParams: return HandleDeclareParams(host, reply, params, output);
    case kCmdRender: return HandleRender(host, reply, params, output);
    default: return kErrNone;  // commands the effect does not handle touch nothing
  }
}
