#include "call/zelsip/events.h"

#include "base/jsarray.h"
#include "browser/container.h"
#include "browser/delivery.h"
#include "call/agent/events.h"
#include "call/media/callmedia.h"
#include "call/zelsip/zelsip.h"

namespace {

// The delivery's own codes for "not run": the page (or its handler) is not there.
bool NotDelivered(DWORD code) {
  return code == ZELAPC_NOTARGET || code == ZELAPC_NOSOURCE;
}

BOOL HasOwner(const SIPTransactionPtr& transaction) {
  return ZELSIPAccountOwnerId(transaction) != 0 ? 1 : 0;
}

// The engine error behind the call's last media failure; a call that never had media has none.
LONG ErrorDetail(const SIPTransactionPtr& transaction) {
  return SIPCallMediaErrorDetail(transaction);
}

const SIPEventOwnerHooks kOwnerHooks = {HasOwner, ErrorDetail};

void PushArgument(JSARRAY* array, const SIPEventArgument& argument) {
  switch (argument.kind) {
    case SIPEventArgument::Number:
      JSArrayPushInt(array, argument.number);
      break;
    case SIPEventArgument::Unsigned:
      JSArrayPushUInt(array, static_cast<ULONG>(static_cast<DWORD>(argument.number)));
      break;
    case SIPEventArgument::Boolean:
      JSArrayPushBool(array, argument.number != 0);
      break;
    case SIPEventArgument::Text:
      JSArrayPushString(array, argument.text.c_str());
      break;
    case SIPEventArgument::Call:
      if (!ZELSIPPushObject(array, argument.call)) JSArrayPushNull(array);
      break;
  }
}

// The user agent's delivery: [ZELSIP object, code, further arguments...] to the owner page.
INT32 DeliverEvent(const SIPTransactionPtr& transaction, const char* name, DWORD code,
                   const SIPEventArguments& arguments, DWORD flags) {
  const DWORD ownerId = ZELSIPAccountOwnerId(transaction);
  ZELContainerRef owner = ownerId != 0 ? ZELContainerFromWeakId(ownerId) : nullptr;
  HWND window = owner ? owner->Window() : nullptr;
  if (window == nullptr) return SIP_EVENT_NOT_DELIVERED;
  JSARRAY array{};
  JSArrayInit(&array);
  ZELSIPPushObject(&array, transaction);
  JSArrayPushUInt(&array, code);
  for (const SIPEventArgument& argument : arguments) PushArgument(&array, argument);
  VARIANT answer;
  VariantInit(&answer);
  // The array's items are the handler's arguments (the delivery's spread flag).
  const DWORD result =
      ZELDeliverAPCEx(window, name, &array, &answer, flags | 0x300 | ZELAPC_ARRAY, nullptr, 0, nullptr, owner);
  VariantClear(&answer);
  JSArrayDestroy(&array);
  return NotDelivered(result) ? SIP_EVENT_NOT_DELIVERED : static_cast<INT32>(result);
}

}  // namespace

void ZELSIPEventsInstall() {
  SIPSetEventOwnerHooks(&kOwnerHooks);
  SIPSetEventDelivery(DeliverEvent);
}

void ZELSIPEventsUninstall() {
  SIPSetEventDelivery(nullptr);
  SIPSetEventOwnerHooks(nullptr);
}
