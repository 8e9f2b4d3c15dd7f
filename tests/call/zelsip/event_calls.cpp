#include "event_calls.h"

#include "call/agent/events.h"
#include "call/zelsip/events.h"

namespace eventtest {

void Install() {
  ZELSIPEventsInstall();
}

void Uninstall() {
  ZELSIPEventsUninstall();
}

INT32 Raise(const SIPTransactionPtr& transaction, const char* name, DWORD code, DWORD flags) {
  return SIPInvokeEvent(transaction, name, code, {SIPEventText("x"), SIPEventNumber(7)}, flags);
}

INT32 RaiseWithCall(const SIPTransactionPtr& transaction, const char* name, DWORD code,
                    const SIPTransactionPtr& other) {
  return SIPInvokeEvent(transaction, name, code, {SIPEventCall(other), SIPEventBoolean(1)}, 0);
}

BOOL Error(const SIPTransactionPtr& transaction, INT32 code) {
  return SIPInvokeErrorEvent(transaction, code, 0);
}

INT32 End(const SIPTransactionPtr& transaction) {
  return ZELInvokeSIPDestroyTransactionEvent(transaction, nullptr);
}

}  // namespace eventtest
