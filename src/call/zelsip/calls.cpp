// The call-control members of a ZELSIP object: argument conversion and results around the user
// agent's native steps (call/agent/members.h, transfer.h, options.h).
#include "call/zelsip/calls.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "base/heap.h"
#include "base/sockethelpers.h"
#include "base/variants.h"
#include "call/agent/dialog.h"
#include "call/agent/events.h"
#include "call/agent/media_table.h"
#include "call/agent/members.h"
#include "call/agent/options.h"
#include "call/agent/transfer.h"
#include "call/media/callmedia.h"
#include "sip/builder.h"
#include "sip/listener.h"
#include "sip/send.h"
#include "sip/services.h"

namespace {

constexpr size_t kMaxTransferTarget = 128;

// The argument as ANSI text cut to `limit` characters ("" when it is not a text).
std::string TextArgument(ZELSIPCall& call, UINT index, size_t limit) {
  VARIANT* value = ZELArgument(call.params, index);
  char* text = value != nullptr ? VariantToAnsiAlloc(*value, 0) : nullptr;
  std::string out = text != nullptr ? text : "";
  HeapFreeExt(text);
  if (out.size() > limit) out.resize(limit);
  return out;
}

LONG IntArgument(ZELSIPCall& call, UINT index) {
  VARIANT* value = ZELArgument(call.params, index);
  return value != nullptr ? VariantToInt(*value) : 0;
}

bool Held(INT32& flag) {
  return std::atomic_ref<INT32>(flag).load() != 0;
}

bool Gone(const ZELSIPCall& call) {
  return !SIPIsValidTransaction(call.transaction);
}

HRESULT Code(ZELSIPCall& call, LONG code) {
  return ZELSIPReturnInt(call.result, code);
}

// A result array: [code], with the new transaction's object appended when the code is 0.
HRESULT ArrayResult(ZELSIPCall& call, const SIPMemberResult& outcome) {
  JSARRAY array{};
  JSArrayInit(&array);
  ZELSetResultCode(&array, static_cast<DWORD>(outcome.code));
  if (outcome.code == ZELERROR_NOERROR && outcome.transaction.IsSet()) ZELSIPPushObject(&array, outcome.transaction);
  return ZELSIPReturnArray(call.result, &array);
}

}  // namespace

HRESULT ZELSIPInvokeCloseTransaction(ZELSIPCall& call) {
  if (!call.transaction.IsSet()) return Code(call, ZELERROR_NOERROR);
  SIPLog("SIPDestroyTransaction %08X: Called from ZEL.CloseTransaction()", SIPTraceId(call.transaction.get()));
  return Code(call, SIPDestroyTransaction(call.transaction) ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
}

HRESULT ZELSIPInvokeDestroyTransaction(ZELSIPCall& call) {
  if (call.transaction.IsSet()) SIPReleaseScriptTransaction(call.transaction);
  return Code(call, ZELERROR_NOERROR);
}

HRESULT ZELSIPInvokeStartListener(ZELSIPCall& call) {
  if (Gone(call)) return Code(call, ZELERROR_NOTAPPLICABLE);
  // Only a root object starts a listener.
  if (SIPIsValidTransaction(call.transaction->Base)) return Code(call, ZELERROR_INVALIDARGUMENT);
  return Code(call, SIPStartListener(call.transaction));
}

HRESULT ZELSIPInvokeStopListener(ZELSIPCall& call) {
  if (Gone(call)) return Code(call, ZELERROR_NOTAPPLICABLE);
  return Code(call, SIPStopListener(call.transaction) ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
}

HRESULT ZELSIPInvokeInvite(ZELSIPCall& call) {
  if (Gone(call)) return Code(call, ZELERROR_NOTAPPLICABLE);
  const std::string target = TextArgument(call, 0, 512);
  return Code(call, SIPMemberInvite(call.transaction, target.c_str()));
}

HRESULT ZELSIPInvokeAcceptInvite(ZELSIPCall& call) {
  if (Gone(call)) return Code(call, ZELERROR_NOTAPPLICABLE);
  return Code(call, SIPMemberAcceptInvite(call.transaction));
}

// Refuse, cancel and hang up share one step, which picks by the call's phase.
HRESULT ZELSIPInvokeRefuseInvite(ZELSIPCall& call) {
  if (Gone(call)) return Code(call, ZELERROR_NOTAPPLICABLE);
  return Code(call, SIPMemberFinalizeSession(call.transaction, IntArgument(call, 0)));
}

HRESULT ZELSIPInvokeCancelInvite(ZELSIPCall& call) {
  return ZELSIPInvokeRefuseInvite(call);
}

HRESULT ZELSIPInvokeFinalizeSession(ZELSIPCall& call) {
  return ZELSIPInvokeRefuseInvite(call);
}

HRESULT ZELSIPInvokeRedirectInvite(ZELSIPCall& call) {
  if (Gone(call)) return Code(call, ZELERROR_NOTAPPLICABLE);
  const std::string contact = TextArgument(call, 0, 512);
  return Code(call, SIPMemberRedirectInvite(call.transaction, contact.c_str()));
}

HRESULT ZELSIPInvokeTransfer(ZELSIPCall& call) {
  SIPMemberResult outcome{ZELERROR_GENERALFAILURE, SIPTransactionPtr()};
  if (!Gone(call)) {
    VARIANT* target = ZELArgument(call.params, 0);
    if (target != nullptr && target->vt == VT_BSTR) {
      const std::string text = TextArgument(call, 0, kMaxTransferTarget);
      outcome = SIPMemberTransfer(call.transaction, text.c_str(), SIPTransactionPtr());
    } else {
      // Another call's object: attended while that call lives; a gone call leaves no target.
      outcome = SIPMemberTransfer(call.transaction, nullptr, ZELSIPTransactionFromVariant(target));
    }
  }
  return ArrayResult(call, outcome);
}

HRESULT ZELSIPInvokeSendDTMF(ZELSIPCall& call) {
  if (Gone(call)) return Code(call, ZELERROR_NOTAPPLICABLE);
  const SIPTransactionPtr& t = call.transaction;
  if (ZELSIPAccountOwnerId(t) == 0) return Code(call, ZELERROR_GENERALFAILURE);
  const LONG digit = IntArgument(call, 0);
  const LONG keyState = IntArgument(call, 1);
  // Nothing to send on hold or for a key release.
  if (Held(t->LocalHold) || Held(t->RemoteHold) || SIPIsAncestorOnHold(t) || keyState != 1) {
    return Code(call, ZELERROR_NOERROR);
  }
  switch (t->Media.DtmfType) {
    case 3: {
      if (!sipagent::MediaIsStreaming(t)) break;  // nothing to send without streaming media
      char body[64];
      std::snprintf(body, sizeof body, "Signal=%d\r\nDuration=250", static_cast<int>(digit));
      SIPINFOSendRequest(t, "application/dtmf-relay", body);
      break;
    }
    case 1:
    case 2:
      // Refused without media; kept while the media thread starts, which it may not have begun
      // when the page sends a key in the answer's event.
      sipagent::MediaSendKey(t, digit, t->Media.DtmfType == 2 ? 1 : 0);
      break;
    default:
      break;
  }
  return Code(call, ZELERROR_NOERROR);
}

HRESULT ZELSIPInvokeSendOptionsRequest(ZELSIPCall& call) {
  if (Gone(call)) return ArrayResult(call, {ZELERROR_NOTAPPLICABLE, SIPTransactionPtr()});
  return ArrayResult(call, SIPMemberSendOptionsRequest(call.transaction));
}

HRESULT ZELSIPInvokeUpdateConnectionIfNeeded(ZELSIPCall& call) {
  if (Gone(call)) return ArrayResult(call, {ZELERROR_NOTAPPLICABLE, SIPTransactionPtr()});
  const INT32 code = SIPUpdateConnection(call.transaction) ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE;
  return ArrayResult(call, {code, SIPTransactionPtr()});
}

HRESULT ZELSIPInvokeProxyLocalPort(ZELSIPCall& call) {
  if (Gone(call)) return Code(call, -1);
  const int port = UDPGetValidListenPort(static_cast<int>(IntArgument(call, 0)), static_cast<int>(IntArgument(call, 1)), 0);
  SIPGetRootAccount(call.transaction.get())->ProxyLocalPort = port;
  return Code(call, port);
}
