#include "effect/Dispatch.h"

#include <new>

#include "effect/DeclareParams.h"
#include "effect/GlobalLifecycle.h"
#include "host/HostConstants.h"
#include "effect/RenderCommand.h"

namespace vesperine {
namespace {

// A failure the handlers do not foresee. Of the host's codes, 516 is the one that asks for no
// remedy: 4 lets a host free memory and retry, 514 lets it retry in another pixel format.
constexpr int32_t kErrUnforeseenFailure = kErrSuiteUnavailable;

int32_t HandleCommand(int32_t command, HostContext* host, EffectReply* reply, ParamList params,
                      ImageBuffer* output) {
  switch (command) {
    case kCmdGlobalSetup: return HandleGlobalSetup(host, reply, params, output);
    case kCmdGlobalTeardown: return HandleGlobalTeardown(host, reply, params, output);
    case kCmdDeclareParams: return HandleDeclareParams(host, reply, params, output);
    case kCmdRender: return HandleRender(host, reply, params, output);
    default: return kErrNone;
  }
}

}  // namespace

int32_t DispatchCommand(int32_t command, HostContext* host, EffectReply* reply, ParamList params,
                        ImageBuffer* output) {
  // The host calls through a C interface: an exception must end here, not unwind into it.
  try {
    return HandleCommand(command, host, reply, params, output);
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  } catch (...) {
    return kErrUnforeseenFailure;
  }
}

}  // namespace vesperine
