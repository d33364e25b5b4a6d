#include "effect/Dispatch.h"

#include <new>

#include "effect/DeclareParams.h"
#include "effect/EffectIdentity.h"
#include "effect/GlobalLifecycle.h"
#include "host/HostConstants.h"
#include "effect/RenderCommand.h"

namespace vesperine {
namespace {

// Every handler calls through the utility table and writes the reply.
bool HostRecordsPresent(const HostContext* host, const EffectReply* reply) {
  return host != nullptr && reply != nullptr && host->utilityTable != nullptr;
}

using Handler = int32_t (*)(HostContext*, EffectReply*, ParamList, ImageBuffer*);

Handler HandlerOf(int32_t command) {
  switch (command) {
    case kCmdGlobalSetup: return HandleGlobalSetup;
    case kCmdGlobalTeardown: return HandleGlobalTeardown;
    case kCmdDeclareParams: return HandleDeclareParams;
    case kCmdRender: return HandleRender;
    default: return nullptr;
  }
}

int32_t HandleCommand(int32_t command, HostContext* host, EffectReply* reply, ParamList params,
                      ImageBuffer* output) {
  const Handler handler = HandlerOf(command);
  if (handler == nullptr) return kErrNone;
  if (!HostRecordsPresent(host, reply)) return kErrCannotProceed;
  return handler(host, reply, params, output);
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
    return kErrCannotProceed;
  }
}

}  // namespace vesperine
