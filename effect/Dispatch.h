// The dispatch of host commands to their handlers.
#pragma once

#include <cstdint>

#include "host/HostContext.h"

namespace vesperine {

// Passes the arguments unchanged to the handler of the command and returns its code. Commands
// other than setup (1), teardown (3), parameter declaration (4) and render (11) read and write
// nothing and return kErrNone. Without a context, a reply or the context's utility table, those
// four return kErrCannotProceed and touch nothing. No exception leaves it: a failed allocation
// returns kErrOutOfMemory, any other exception kErrCannotProceed.
int32_t DispatchCommand(int32_t command, HostContext* host, EffectReply* reply, ParamList params,
                        ImageBuffer* output);

}  // namespace vesperine
