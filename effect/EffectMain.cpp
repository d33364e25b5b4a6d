/*
 * Exports the module's entry point with C linkage, so its name stays unmangled for lookup, and
 * leaves all work and exception handling to DispatchCommand.
 */
#include "effect/EffectMain.h"

#include "effect/Dispatch.h"

extern "C" VESPERINE_EXPORT int32_t EffectMain(int32_t command, vesperine::HostContext* host,
                                               vesperine::EffectReply* reply,
                                               vesperine::ParamList params,
                                               vesperine::ImageBuffer* output) {
  return vesperine::DispatchCommand(command, host, reply, params, output);
}
