// Global setup and teardown: the module-wide state behind the global handle.
#pragma once

#include <cstdint>

#include "host/HostContext.h"

namespace vesperine {

// The block behind the global handle.
struct GlobalBlock {
  void* stringTable;  // the open string-table instance; null after teardown
};
static_assert(sizeof(GlobalBlock) == 8);

constexpr const char kSetupFailedMessage[] = "Vesperine could not be initialized.";

// Opens the string table, allocates the global handle and stores it in both the reply and the
// host context, sets the version and setup flags, and registers kFormatBgra8 for the two hosts
// that negotiate formats. A handle still held from an earlier setup is released first.
// Returns kErrNone, the string table's error code, or kErrOutOfMemory; on failure the reply
// carries kSetupFailedMessage and no handle field is written.
int32_t HandleGlobalSetup(HostContext* host, EffectReply* reply, ParamList params,
                          ImageBuffer* output);

// Closes the string table and frees the handle found in host->globalHandle, then nulls both
// handle fields. Without a handle it calls nothing. Always returns kErrNone.
int32_t HandleGlobalTeardown(HostContext* host, EffectReply* reply, ParamList params,
                             ImageBuffer* output);

}  // namespace vesperine
