// The module's one exported symbol.
#pragma once

#include <cstdint>

#include "host/HostContext.h"

#if defined(_WIN32)
#define VESPERINE_EXPORT __declspec(dllexport)
#else
#define VESPERINE_EXPORT __attribute__((visibility("default")))
#endif

// The entry point the host looks up: it hands each command to DispatchCommand and returns the
// handler's code unchanged; no C++ exception reaches the host.
extern "C" VESPERINE_EXPORT int32_t EffectMain(int32_t command, vesperine::HostContext* host,
                                               vesperine::EffectReply* reply,
                                               vesperine::ParamList params,
                                               vesperine::ImageBuffer* output);
