// Borrowing a named host suite, with the failure reported in the reply for the user.
#pragma once

#include <cstdint>

#include "host/HostConstants.h"
#include "host/HostContext.h"

namespace vesperine {

// The two hosts that negotiate pixel formats through the PixelFormatSuite.
inline bool HostNegotiatesFormats(uint32_t hostAppCode) {
  return hostAppCode == kHostAppKwel || hostAppCode == kHostAppTrun;
}

constexpr const char kAcquireSuiteMessage[] = "Not able to acquire QYFX Suite.";
constexpr const char kReleaseSuiteMessage[] = "Not able to release QYFX Suite.";

// Expects *suite to be null. Writes *suite only through the broker's acquireSuite.
// Returns kErrNone when *suite came back non-null; otherwise kErrSuiteUnavailable, with the
// acquire message and kReplyFlagShowMessage in the reply.
int32_t AcquireHostSuite(HostContext* host, EffectReply* reply, const char* name,
                         int32_t version, const void** suite);

// Returns kErrNone, or kErrSuiteUnavailable (with the release message) when the host offers no
// broker. The broker's own code is ignored.
int32_t ReleaseHostSuite(HostContext* host, EffectReply* reply, const char* name,
                         int32_t version);

// ORs kReplyFlagShowMessage into the reply and writes `message` with the host's formatText.
void ReportFormattedMessage(HostContext* host, EffectReply* reply, const char* message);

}  // namespace vesperine
