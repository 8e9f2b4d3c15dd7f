#include "call/agent/outgoing.h"

#include <cstring>
#include <string>

#include "call/agent/agent_internal.h"
#include "call/agent/events.h"
#include "call/agent/hold.h"
#include "call/agent/media_table.h"
#include "call/agent/notify.h"
#include "call/agent/registration.h"
#include "call/agent/subscription.h"
#include "call/agent/transfer.h"
#include "sip/builder.h"
#include "sip/completed.h"
#include "sip/connection.h"
#include "sip/sdp.h"
#include "sip/send.h"

using sipagent::EndReasonOf;
using sipagent::Load;
using sipagent::StateOf;
using sipagent::Store;

namespace {

constexpr DWORD kCancelTimeoutMs = 32000;
constexpr INT32 kCancelNone = 0;
constexpr INT32 kCancelWanted = 1;  // to be sent with the first provisional answer
constexpr INT32 kCancelSent = 2;

// The CANCEL's time-out: it ends a call whose far end never answers the CANCEL (or never rings).
void ArmCancelTimeout(const SIPTransactionPtr& invite) {
  SIPLockScope lock;
  invite->TimerSlots[SIP_SLOT_CANCEL] =
      SIPTransactionCreateTimer(kCancelTimeoutMs, SIP_TIMER_TIMEOUT, 0, invite, SIP_SLOT_CANCEL);
  SIPTransactionLogTimer("SIPTransactionCreateTimer", invite.get(), invite->TimerSlots[SIP_SLOT_CANCEL]);
}

BOOL SendCancel(const SIPTransactionPtr& invite) {
  SIPTransactionPtr cancel = SIPCreateTransaction(invite, invite, SIPTransactionPtr());
  if (!cancel.IsSet()) return 0;
  // The identity of the INVITE as it was sent: Request-URI, Call-ID, From, To, CSeq and branch.
  SIPTransactionPtr sent;
  sent.ShareFrom(invite->Request);
  SIPCopyParsedMessage(cancel, sent.IsSet() ? sent : invite);
  cancel->To.Tag[0] = '\0';
  cancel->RouteSet.clear();
  sipagent::ListOwnRequest(SIP_TYPE_CANCEL_CLIENT, cancel, invite, SIPTransactionPtr());
  if (!SIPSetTransactionState(cancel, SIP_STATE_TRYING)) {
    return SIPInvokeErrorEvent(cancel, SIP_ERROR_REQUEST_NOT_STARTED, 0);
  }
  SIPSetTransactionEndReason(SIP_END_CANCELLED, 0, invite);
  Store(invite->CancelState, kCancelSent);
  ArmCancelTimeout(invite);
  if (!SIPPrepareRequestBuffer("CANCEL", nullptr, nullptr, cancel).IsSet()) return 0;
  sipagent::KeepSentRequest(cancel);
  return SendSIPMessage(cancel, 0);
}

// A 2xx of our INVITE from another dialog than the call's (RFC 3261 13.2.2.4: a forked INVITE's
// second answer, or a callee that took a late copy of the INVITE for a new call) is acknowledged in
// that dialog, which is then ended at once. No page knows the record made for it, so its end raises
// no event; the BYE's transaction keeps it until that ends.
void EndOtherDialog(const SIPTransactionPtr& response, const SIPTransactionPtr& invite) {
  SIPTransactionPtr other =
      SIPCreateTransaction(SIPGetRootTransaction(invite), SIPTransactionPtr(), SIPTransactionPtr());
  if (!other.IsSet()) return;
  // The INVITE as it was sent (Request-URI, Call-ID, From, CSeq), then the other dialog's answer (its
  // To tag, Contact and Record-Route).
  SIPTransactionPtr sent;
  sent.ShareFrom(invite->Request);
  SIPCopyParsedMessage(other, sent.IsSet() ? sent : invite);
  SIPCopyParsedMessage(other, response);
  other->Type = SIP_TYPE_INVITE_CLIENT;
  other->State = SIP_STATE_COMPLETED;
  SIPSetTransactionEndReason(SIP_END_DESTROYED, 1, other);
  SIPDialogPtr dialog = SIPCreateDialog(other);
  if (!dialog.IsSet()) return;
  SIPACKSendRequest(other, dialog);
  SIPBYESendRequest(other);
  SIPPopDialog(dialog);
}

}  // namespace

void SIPINVITEProccessLate2xx(const SIPTransactionPtr& invite, const SIPTransactionPtr& response) {
  SIPLog("SIPINVITEProccessLate2xx: SIP: %08X - [%d] - 2xx of an ended INVITE, acknowledged and ended...",
         SIPTraceId(response.get()), response.IsSet() ? response->StatusCode : 0);
  EndOtherDialog(response, invite);
}

namespace {

void TearDownMedia(const SIPTransactionPtr& call) {
  sipagent::MediaStop(call);
  SIPVOICEENGINE* record = &call->Media.VoiceEngine;
  if (record->Wrapper != nullptr && record->Wrapper->Base != nullptr && record->Channel != -1) {
    SIPVOICEENGINE::StopPlayout(record);
  }
}

}  // namespace

BOOL SIPINVITESendRequest(const SIPAddress* target, BOOL resend, const SIPTransactionPtr& transaction) {
  const SIPTransactionPtr& t = transaction;
  if (!SIPIsValidTransaction(t)) {
    const SIPTransaction* r = t.get();
    SIPLog("OUTGOING INVITE: [NOT ACTIVE] - SIP: %08X - CallID: %s, ToTag: %s, FromTag: %s", SIPTraceId(r),
           r != nullptr ? r->Replaces.CallId : "", r != nullptr ? r->Replaces.ToTag : "",
           r != nullptr ? r->Replaces.FromTag : "");
    return 0;
  }
  sipagent::ListOwnRequest(SIP_TYPE_INVITE_CLIENT, t, SIPTransactionPtr(), SIPTransactionPtr());
  if (!SIPSetTransactionState(t, SIP_STATE_CALLING)) return SIPInvokeErrorEvent(t, SIP_ERROR_REQUEST_NOT_STARTED, 0);
  ++t->CSeqNumber;
  if (!resend) {
    SIPBuildTargetURI(t.get(), target);
    SIPSubscriptionPtr transfer = SIPTransferSubscription(t);
    if (transfer.IsSet()) {
      // This call carries out a transfer that the peer of another call asked for.
      Store(t->TransferCall, 1);
      const SIPTransactionPtr transferring = SIPDialogTransaction(SIPSubscriptionDialog(transfer));
      if (SIPInvokeEvent(t, "ZELOnSIPTransfer", 1, {SIPEventCall(transferring)}, 0x200) != ZELACTION_CONTINUE) {
        return SIPInvokeErrorEvent(t, SIP_ERROR_CALL_NOT_CONTINUED, 0);
      }
      if (!sipagent::MediaSetRTP(transferring)) return SIPInvokeErrorEvent(t, SIP_ERROR_TRANSFER_NO_MEDIA, 0);
    } else if (SIPInvokeEvent(t, "ZELOnSIPInvite", 2, {}, 0x200) != ZELACTION_CONTINUE) {
      return SIPInvokeErrorEvent(t, SIP_ERROR_CALL_NOT_CONTINUED, 0);
    }
  }
  sipagent::MediaAdjustAudioDevices(t);
  std::string sdp;
  if (!sipagent::MediaPrepareLocalSDP(t, 1, &sdp)) return SIPInvokeErrorEvent(t, SIP_ERROR_REQUEST_NOT_STARTED, 0);
  // A request outside any dialog carries no route set; what an answer's Record-Route left in the
  // record (a challenge before the resend) is not ours.
  t->RouteSet.clear();
  if (!SIPPrepareRequestBuffer("INVITE", "application/sdp", sdp.c_str(), t).IsSet()) return 0;
  sipagent::KeepSentRequest(t);
  return SendSIPMessage(t, 0);
}

BOOL SIPCANCELSendRequest(const SIPTransactionPtr& invite) {
  if (!SIPIsValidTransaction(invite)) return 0;
  const INT32 state = StateOf(invite);
  if (state == SIP_STATE_PROCEEDING) return SendCancel(invite);
  SIPSetTransactionEndReason(SIP_END_CANCELLED, 0, invite);
  if (state == SIP_STATE_CALLING) {
    // Nothing rang yet: the CANCEL waits for the first provisional answer; its time-out ends a
    // call that never gets one.
    Store(invite->CancelState, kCancelWanted);
    ArmCancelTimeout(invite);
    return 0;
  }
  ZELInvokeSIPDestroyTransactionEvent(invite, nullptr);
  return 0;
}

BOOL SIPBYESendRequest(const SIPTransactionPtr& call) {
  if (!SIPIsValidTransaction(call)) return 0;
  SIPDialogPtr dialog = SIPFindDialogTransaction(call);
  if (!dialog.IsSet()) return 0;
  SIPTransactionPtr bye = SIPCreateTransaction(call, call, SIPTransactionPtr());
  if (!bye.IsSet()) return 0;
  sipagent::ListOwnRequest(SIP_TYPE_BYE_CLIENT, bye, call, SIPTransactionPtr());
  if (!SIPSetTransactionState(bye, SIP_STATE_TRYING)) return SIPInvokeErrorEvent(bye, SIP_ERROR_REQUEST_NOT_STARTED, 0);
  SIPSetTransactionEndReason(SIP_END_FINALIZED, 0, call);
  if (!SIPPrepareDialogRequestBuffer("BYE", nullptr, nullptr, dialog.get(), bye).IsSet()) return 0;
  sipagent::KeepSentRequest(bye);
  return SendSIPMessage(bye, 0);
}

BOOL SIPFinalizeINVITE(INT32 code, const SIPTransactionPtr& transaction) {
  const SIPTransactionPtr& t = transaction;
  const DWORD id = SIPTraceId(t.get());
  if (!t.IsSet()) return 1;
  if (EndReasonOf(t) != 0) {
    SIPLog("SIPFinalizeINVITE: SIP: %08X - Transaction not ready...", id);
  } else {
    BOOL sent = 0;
    if (t->Type == SIP_TYPE_INVITE_SERVER) {
      if (SIPIsTransactionProceeding(t)) {
        if (!SIPSetTransactionState(t, SIP_STATE_COMPLETED)) {
          SIPLog("SIPFinalizeINVITE: SIP: %08X - Already COMPLETED...", id);
        } else {
          SIPSetTransactionEndReason(SIP_END_REFUSED, 0, t);
          const INT32 status = static_cast<DWORD>(code) < 300u ? 480 : code;
          Store(t->LastError, status);
          sent = sipagent::Answer(status, t) ? 1 : 0;
        }
      } else if (SIPIsTransactionCompleted(t)) {
        sent = SIPBYESendRequest(t);
        sipagent::MediaSignalToTerminate(t);
      } else {
        SIPLog("SIPFinalizeINVITE: SIP: %08X - INVITE IN - Invalid State...", id);
      }
    } else if (t->Type == SIP_TYPE_INVITE_CLIENT) {
      if (SIPIsTransactionProceeding(t)) {
        sent = SIPCANCELSendRequest(t);
        sipagent::MediaSignalToTerminate(t);
      } else if (SIPIsTransactionCompleted(t)) {
        sent = SIPBYESendRequest(t);
        sipagent::MediaSignalToTerminate(t);
      } else {
        SIPLog("SIPFinalizeINVITE: SIP: %08X - INVITE OUT - Invalid State...", id);
      }
    } else {
      SIPLog("SIPFinalizeINVITE: SIP: %08X - NOT INVITE Transaction...", id);
    }
    if (!sent) {
      SIPLog("SIPFinalizeINVITE: SIP: %08X - There where errors on transaction state, but finalized will be performed "
             "anyway...",
             id);
    }
  }
  TearDownMedia(t);
  return 1;
}

BOOL SIPINVITEProccessProvisionalResponse(INT32 code, const SIPTransactionPtr& response,
                                          const SIPTransactionPtr& invite) {
  if (!invite.IsSet() || SIPIsValidTransaction(invite->Owner)) return 1;  // a re-INVITE rings nowhere
  if (invite->To.Tag[0] != '\0') {
    SIPDialogPtr dialog = SIPFindDialogTransaction(invite);
    if (dialog.IsSet()) {
      SIPDialogSetRouteSet(dialog, invite);
    } else {
      SIPCreateDialog(invite);
    }
  }
  if (Load(invite->CancelState) == kCancelWanted) SendCancel(invite);
  if (response.IsSet() && SIPHasSDPBody(response.get())) {
    // Early media.
    if (SIPMatchSDPCodecs(&invite->AnswerSDP, -1, SIP_SDP_ACCEPT_EMPTY, invite.get())) {
      sipagent::MediaSessionStart(invite, SIP_SDP_FROM_ANSWER);
    } else {
      SIPInvokeErrorEvent(invite, SIP_ERROR_NO_COMMON_CODEC, 0);
    }
  }
  if (Load(invite->RingingReported) == 0 && code == 180 && EndReasonOf(invite) == 0) {
    SIPSubscriptionPtr transfer = SIPTransferSubscription(invite);
    if (transfer.IsSet()) {
      const SIPTransactionPtr transferring = SIPDialogTransaction(SIPSubscriptionDialog(transfer));
      SIPTransactionPtr refer;
      refer.ShareFrom(invite->Partner);
      SIPInvokeEvent(refer, "ZELOnSIPTransferRinging", 1, {SIPEventCall(transferring)}, 0x200);
      SIPSetSubscriptionState(SIP_SUBSCRIPTION_ACTIVE, transfer, nullptr, nullptr);
      SIPNotifySubscriber(invite, transfer, "message/sipfrag", "%s %d %s", "SIP/2.0", 180, "Ringing");
      SIPSubscriptionCommit(transfer);
    } else {
      SIPInvokeEvent(invite, "ZELOnSIPInviteRinging", 1, {}, 0x200);
    }
    Store(invite->RingingReported, 1);
  }
  return 1;
}

BOOL SIPINVITEProccess200Response(const SIPTransactionPtr& response, const SIPTransactionPtr& invite) {
  const DWORD id = SIPTraceId(invite.get());
  SIPLog("SIPINVITEProccess200Response: SIP( Incoming: %08X, This: %08X ) - #0", SIPTraceId(response.get()), id);
  if (!invite.IsSet()) return 1;
  if (StateOf(invite) == SIP_STATE_COMPLETED) {
    if (response.IsSet() && response->To.Tag[0] != '\0' && strcmp(response->To.Tag, invite->To.Tag) != 0) {
      SIPLog("SIPINVITEProccessRequest: SIP: %08X - [200] - Another dialog, acknowledged and ended...", id);
      EndOtherDialog(response, invite);
      return 1;
    }
    SIPLog("SIPINVITEProccessRequest: SIP: %08X - [200] - Already on COMPLETED state...", id);
    // The ACK kept for this 2xx goes again: the call's dialog may be gone already (a hold's 2xx
    // that comes again after the hang-up), and without it no ACK could be built.
    if (SIPAnswerRetransmitted2xx(response)) return 1;
    SIPACKSendRequest(invite, SIPFindDialogTransaction(invite));
    return 1;
  }
  if (!SIPSetTransactionState(invite, SIP_STATE_COMPLETED)) {
    SIPLog("SIPINVITEProccessRequest: SIP: %08X - [200] - Failed to set COMPLETED state...", id);
    return 1;
  }
  SIPTransactionPtr call = SIPGetOwnerTransaction(invite);
  if (call.IsSet()) {
    // The answer to a hold or resume of the call.
    SIPDialogPtr dialog = SIPFindDialogTransaction(invite);
    if (!dialog.IsSet()) {
      SIPLog("SIPINVITEProccessRequest: SIP: %08X - [200] - Transaction/dialog doesn\xC2\xB4t exist...", id);
      return 1;
    }
    SIPTransaction* c = call.get();
    if (response.IsSet() && SIPHasSDPBody(response.get())) {
      c->AnswerSDP = invite->AnswerSDP;
      const INT32 wasHeld = SIPSetRemoteHold(call, &c->AnswerSDP);
      if (wasHeld != Load(c->RemoteHold)) {
        SIPInvokeEvent(call, "ZELOnSIPHoldChange", 2,
                       {SIPEventBoolean(Load(c->LocalHold)), SIPEventBoolean(Load(c->RemoteHold)),
                        SIPEventBoolean(SIPIsBaseChainOnHold(call))},
                       1);
        sipagent::MediaRefreshActivity(call);
      }
      if (SIPMatchSDPCodecs(&invite->AnswerSDP, c->Media.VoiceEngine.Codec.pltype, 0, c)) {
        sipagent::MediaSessionStart(call, SIP_SDP_FROM_ANSWER);
      }
    }
    SIPACKSendRequest(invite, dialog);
    return 1;
  }
  SIPDialogPtr dialog = SIPFindDialogTransaction(invite);
  if (dialog.IsSet()) {
    SIPDialogSetRouteSet(dialog, invite);
  } else {
    dialog = SIPCreateDialog(invite);
  }
  if (EndReasonOf(invite) != 0) {
    SIPLog("SIPINVITEProccessRequest: SIP: %08X - [200] - CANCELLED but 200 received...", id);
    SIPACKSendRequest(invite, dialog);
    // The far end answered a call we dropped: it is ended there too (RFC 3261 15).
    SIPBYESendRequest(invite);
    return 1;
  }
  if (!SIPMatchSDPCodecs(&invite->AnswerSDP, -1, 0, invite.get())) {
    SIPLog("SIPINVITEProccessRequest: SIP: %08X - [200] - Failed to proccess SDP...", id);
    SIPACKSendRequest(invite, dialog);
    SIPInvokeErrorEvent(invite, SIP_ERROR_NO_COMMON_CODEC, 0);
    return 1;
  }
  sipagent::MediaSessionStart(invite, SIP_SDP_FROM_ANSWER);
  SIPACKSendRequest(invite, dialog);
  SIPSubscriptionPtr transfer = SIPTransferSubscription(invite);
  if (transfer.IsSet()) {
    SIPTransferReportFinal(transfer, invite, 200);
    const SIPTransactionPtr transferring = SIPDialogTransaction(SIPSubscriptionDialog(transfer));
    SIPInvokeEvent(invite, "ZELOnAcceptSIPTransfer", 1, {SIPEventCall(transferring)}, 1);
  } else {
    SIPInvokeEvent(invite, "ZELOnAcceptSIPInvite", 1, {}, 1);
  }
  return 1;
}

BOOL SIPINVITEProccessRedirect(INT32 code, const SIPTransactionPtr& response, const SIPTransactionPtr& invite) {
  if (!invite.IsSet() || invite->Type != SIP_TYPE_INVITE_CLIENT || SIPIsValidTransaction(invite->Owner)) {
    return SIPProccessErrorResponse(code, response, invite);
  }
  // A 3xx is a final answer like any other: it is acknowledged.
  if (!SIPSetTransactionState(invite, SIP_STATE_COMPLETED)) return 1;
  SIPACKSendRequest(invite, SIPDialogPtr());
  SIPSetTransactionEndReason(SIP_END_REDIRECTED, 0, invite);
  // The new call hangs off the account, not off the redirected call, so that closing the old one
  // leaves the new one its account.
  SIPTransactionPtr call = SIPCreateTransaction(SIPGetRootTransaction(invite), SIPTransactionPtr(), SIPTransactionPtr());
  if (!call.IsSet()) return 1;
  Store(call->UserHandled, 1);
  call->Media.CodecCount = invite->Media.CodecCount;
  for (int i = 0; i < invite->Media.CodecCount && i < SIP_MAX_CALL_CODECS; ++i) call->Media.Codecs[i] = invite->Media.Codecs[i];
  call->Media.DtmfPayload = invite->Media.DtmfPayload;
  call->Media.DtmfType = invite->Media.DtmfType;
  call->MicrophoneDevice = invite->MicrophoneDevice;
  call->SpeakerDevice = invite->SpeakerDevice;
  sipagent::MediaResetRTP(invite);
  sipagent::MediaSetRTP(call);
  const SIPAddress target = invite->Contact.Address;
  char contact[520];
  SIPFormatURI(&target, contact, sizeof contact, SIPURI_NO_SCHEME);
  SIPInvokeEvent(invite, "ZELOnSIPInviteRedirect", 1,
                 {SIPEventCall(call), SIPEventUnsigned(static_cast<DWORD>(code)), SIPEventText(contact)}, 0x200);
  SIPINVITESendRequest(&target, 0, call);
  return 1;
}

BOOL SIPProccessErrorResponse(INT32 code, const SIPTransactionPtr& response, const SIPTransactionPtr& ours) {
  if (!ours.IsSet()) return 1;
  const INT32 method = SIPGetTransactionMethod(ours.get());
  if (!SIPIsTransactionProceeding(ours)) {
    // A retransmitted final answer: our ACK once more.
    if (method == SIP_METHOD_INVITE) SIPACKSendRequest(ours, SIPDialogPtr());
    return 1;
  }
  if (method == SIP_METHOD_REGISTER && SIPIsRegisterRefresh(ours)) {
    // A registered account whose refresh is refused is registered no longer.
    SIPSetTransactionState(ours, SIP_STATE_COMPLETED);
    SIPREGISTEREndFailedRefresh(ours);
    return 1;
  }
  BOOL handled = 1;
  switch (method) {
    case SIP_METHOD_INVITE:
      handled = SIPINVITEProccessErrorResponse(code, response, ours);
      break;
    case SIP_METHOD_BYE:
      handled = SIPRefuseWithRelated(response, ours);
      break;
    case SIP_METHOD_SUBSCRIBE:
      handled = SIPSUBSCRIBEProccessErrorResponse(code, response, ours);
      break;
    case SIP_METHOD_REFER:
      SIPSetTransactionEndReason(SIP_END_REFUSED, 0, ours);
      break;
    case SIP_METHOD_INFO: {
      // Nobody took charge of the INFO itself (a DTMF key sent by page script): the call it went
      // out on reports the refusal, so its sender hears of it (405 from a peer without INFO).
      SIPTransactionPtr call = SIPGetOwnerTransaction(ours);
      if (Load(ours->UserHandled) == 0 && SIPIsValidTransaction(call) && Load(call->UserHandled) != 0) {
        SIPInvokeEvent(call, "!ZELOnSIPError", 0, {SIPEventNumber(code)}, 0);
      }
      break;
    }
    default:
      break;
  }
  if (handled) {
    SIPSetTransactionEndReason(SIP_END_REFUSED, 0, ours);
    SIPSetTransactionState(ours, SIP_STATE_COMPLETED);
    SIPInvokeErrorEvent(ours, code, 0);
  }
  ZELInvokeSIPDestroyTransactionEvent(ours, nullptr);
  return 1;
}

BOOL SIPINVITEProccessErrorResponse(INT32 code, const SIPTransactionPtr&, const SIPTransactionPtr& invite) {
  SIPSetTransactionEndReason(SIP_END_REFUSED, 0, invite);
  if (SIPSetTransactionState(invite, SIP_STATE_COMPLETED)) SIPACKSendRequest(invite, SIPDialogPtr());
  if (invite->Type == SIP_TYPE_INVITE_CLIENT && SIPIsValidTransaction(invite->Owner)) return 0;  // a refused hold or resume
  // The answer to a CANCEL we sent (the page's, or the calling time-out's) is no error.
  const DWORD reason = EndReasonOf(invite);
  if (reason != SIP_END_CANCELLED && reason != SIP_END_EXPIRED) SIPInvokeErrorEvent(invite, code, 0);
  // A transfer that this call carried out failed: the transferor learns it from the final NOTIFY
  // (sent here when no error event of the call sent it already: a cancelled or expired call).
  SIPTransferCallFailed(invite, code);
  return 0;
}

BOOL SIPACKSendRequest(const SIPTransactionPtr& invite, const SIPDialogPtr& dialog) {
  SIPTransactionPtr related = SIPDialogTransaction(dialog);
  SIPLog("SIPACKSendRequest: SIP( This: %08X, Dialog: %08X ) - #0", SIPTraceId(invite.get()),
         SIPTraceId(related.get()));
  if (!SIPIsValidTransaction(invite)) {
    SIPLog("SIPACKSendRequest: SIP: %08X - Transaction is not active... (%s)", SIPTraceId(invite.get()),
           invite.IsSet() ? invite->AliveMarker : "");
    return 0;
  }
  SIPTransactionPtr ack = SIPCreateTransaction(invite, invite, SIPTransactionPtr());
  if (!ack.IsSet()) return 0;
  SIPInitTransaction(SIP_TYPE_ACK_CLIENT, ack, invite, SIPTransactionPtr());
  SIPCopyParsedMessage(ack, invite);
  // The route of the ACK is the dialog's, or none outside it (our INVITE carried none).
  ack->RouteSet.clear();
  ack->Request.ShareFrom(invite->Request);
  ack->AckedInvite.ShareFrom(invite->AckedInvite);
  if (dialog.IsSet()) {
    // The ACK of a 2xx is a request of its own (a new branch), but the same one each time the 2xx
    // comes again (RFC 3261 13.2.2.4): a new request there would be a new ACK to the peer.
    SIPLockScope hold;
    memcpy(ack->Via[0].Branch, invite->AckBranch, sizeof(ack->Via[0].Branch));
  }
  const SIPTransactionPtr built = dialog.IsSet()
                                      ? SIPPrepareDialogRequestBuffer("ACK", nullptr, nullptr, dialog.get(), ack)
                                      : SIPPrepareRequestBuffer("ACK", nullptr, nullptr, ack);
  if (!built.IsSet()) return 0;
  std::string inviteBranch;
  if (dialog.IsSet()) {
    SIPLockScope hold;
    memcpy(invite->AckBranch, ack->Via[0].Branch, sizeof(invite->AckBranch));
    inviteBranch = invite->Via[0].Branch;
  }
  const BOOL sent = SendSIPMessage(ack, 0);
  // The 2xx may come again after the INVITE's transaction is gone: this ACK answers it then too.
  if (sent == 1 && dialog.IsSet()) SIPKeepAckOf2xx(ack, inviteBranch.c_str());
  return sent;
}

void SIPOnTransactionTimeout(const SIPTransactionPtr& transaction) {
  const SIPTransactionPtr& t = transaction;
  if (!t.IsSet()) return;
  if (t->Type == SIP_TYPE_INVITE_CLIENT && !SIPIsValidTransaction(t->Owner) && StateOf(t) == SIP_STATE_PROCEEDING &&
      Load(t->CancelState) == kCancelNone) {
    // The far end still rings: it is told the call is over, and the answer to the CANCEL (or the
    // CANCEL's own time-out) ends the call.
    SendCancel(t);
    return;
  }
  if (t->Type == SIP_TYPE_INVITE_SERVER && StateOf(t) == SIP_STATE_ACCEPTED) {
    // Timer L: no ACK came for our 200. The caller may hold the call as answered (its ACKs lost on
    // the way), so the call is ended there too (RFC 3261 13.3.1.4).
    SIPBYESendRequest(t);
  }
  ZELInvokeSIPDestroyTransactionEvent(t, nullptr);
}
