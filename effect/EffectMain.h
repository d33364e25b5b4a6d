// The module's one exported symbol.
#pragma once

#include <cstdint>

#include "host/HostContext.h"

#if defined(_WIN32)
#define VESPERINE_EXPORT __declspec(dllexport)
#else
#define VESPERINE_EXPORT __attribute__((visibility("default")))
#endif

// Dispatches one host command to its handler and returns the handler's code unchanged.
// Commands other than setup (1), teardown (3), parameter declaration (4) and render (11)
// return kErrNone and read or write nothing.
extern "C" VESPERINE_EXPORT int32_t EffectMain(int32_t command, vesperine::HostContext* host,
                                               vesperine::EffectReply* reply,
                                               vesperine::ParamList params,
                                               vesperine::ImageBuffer* output);
