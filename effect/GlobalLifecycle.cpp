#include "effect/GlobalLifecycle.h"

#include "effect/EffectIdentity.h"
#include "effect/HostSuites.h"
#include "effect/StringTable.h"
#include "host/HostConstants.h"

namespace vesperine {
namespace {

void RegisterPixelFormat(HostContext* host, EffectReply* reply) {
  const void* suite = nullptr;
  AcquireHostSuite(host, reply, kPixelFormatSuiteName, kPixelFormatSuiteVersion, &suite);
  if (suite == nullptr) return;  // the acquire already told the user; setup goes on
  const auto* formats = static_cast<const PixelFormatSuite*>(suite);
  formats->clearSupportedFormats(host->effectToken);
  formats->addSupportedFormat(host->effectToken, kFormatBgra8);
  ReleaseHostSuite(host, reply, kPixelFormatSuiteName, kPixelFormatSuiteVersion);
}

int32_t FailSetup(HostContext* host, EffectReply* reply, int32_t code) {
  reply->replyFlags |= kReplyFlagShowMessage;
  host->utilityTable->copyText(reply->messageText, kSetupFailedMessage);
  return code;
}

}  // namespace

int32_t HandleGlobalSetup(HostContext* host, EffectReply* reply, ParamList params,
                          ImageBuffer* output) {
  // A host that sets up twice would otherwise leak the first table and handle.
  if (host->globalHandle != nullptr) HandleGlobalTeardown(host, reply, params, output);

  void* table = &gStringTableDescriptor;
  const int32_t openCode = host->openStringTable(&table, kStringTableId);
  // After a failed open the variable holds no table of the host's: it must not be closed.
  if (openCode != kErrNone) return FailSetup(host, reply, openCode);

  Handle handle = host->utilityTable->newHandle(sizeof(GlobalBlock));
  if (handle == nullptr) {
    host->closeStringTable(&table);
    return FailSetup(host, reply, kErrOutOfMemory);
  }
  static_cast<GlobalBlock*>(*handle)->stringTable = table;
  reply->globalHandle = handle;
  host->globalHandle = handle;
  reply->replyFlags |= kSetupReplyFlags;
  reply->effectVersion = kEffectVersion;

  if (HostNegotiatesFormats(host->hostAppCode)) RegisterPixelFormat(host, reply);
  return kErrNone;
}

int32_t HandleGlobalTeardown(HostContext* host, EffectReply* reply, ParamList,
                             ImageBuffer*) {
  // The host context is the one place every later command finds the handle; a host need not
  // fill the reply's copy on teardown.
  Handle handle = host->globalHandle;
  if (handle == nullptr) return kErrNone;
  auto* block = static_cast<GlobalBlock*>(*handle);
  void* table = block->stringTable;
  host->closeStringTable(&table);
  block->stringTable = nullptr;
  host->utilityTable->disposeHandle(handle);
  reply->globalHandle = nullptr;
  host->globalHandle = nullptr;
  return kErrNone;
}

}  // namespace vesperine
