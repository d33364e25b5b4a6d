/*
 * Borrows and returns host suites through the context's broker and turns a failure into both a
 * code and a user message in the reply. A caller pairs each successful acquire with a release of
 * the same name and version.
 */
#include "effect/HostSuites.h"

#include "host/HostConstants.h"

namespace vesperine {

void ReportFormattedMessage(HostContext* host, EffectReply* reply, const char* message) {
  reply->replyFlags |= kReplyFlagShowMessage;
  // The message serves as its own format; it holds no conversion.
  host->utilityTable->formatText(reply->messageText, message);
}

int32_t AcquireHostSuite(HostContext* host, EffectReply* reply, const char* name,
                         int32_t version, const void** suite) {
  if (host->suiteBroker != nullptr) {
    // The broker's return code is ignored; the pointer alone decides, which is why it must start
    // as null.
    host->suiteBroker->acquireSuite(name, version, suite);
    if (*suite != nullptr) return kErrNone;
  }
  ReportFormattedMessage(host, reply, kAcquireSuiteMessage);
  return kErrSuiteUnavailable;
}

int32_t ReleaseHostSuite(HostContext* host, EffectReply* reply, const char* name,
                         int32_t version) {
  if (host->suiteBroker == nullptr) {
    ReportFormattedMessage(host, reply, kReleaseSuiteMessage);
    return kErrSuiteUnavailable;
  }
  host->suiteBroker->releaseSuite(name, version);
  return kErrNone;
}

}  // namespace vesperine
