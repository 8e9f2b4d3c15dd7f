/*
 * Answers the peer's INVITE, ACK, BYE and CANCEL. INVITE, BYE and CANCEL first look for a matching
 * transaction, so that a retransmission does not start the work again. An INVITE without a To tag
 * becomes a new call and is offered to the page as an event; one with a tag changes the call of
 * its dialog. That call, found through the dialog, is the state shared by the later requests: a
 * re-INVITE or ACK updates its SDP, hold flag and media, and a BYE ends it. Where
 * SIPSetTransactionState guards a step, a refused change skips the answer that step would have
 * sent.
 */
#include "call/agent/incoming.h"

#include <strings.h>

#include <atomic>
#include <string>

#include "call/agent/agent_internal.h"
#include "call/agent/dialog.h"
#include "call/agent/events.h"
#include "call/agent/hold.h"
#include "call/agent/media_table.h"
#include "call/agent/outgoing.h"
#include "sip/builder.h"
#include "sip/matching.h"
#include "sip/sdp.h"
#include "sip/send.h"

using sipagent::Answer;
using sipagent::SendBuilt;
using sipagent::EndReasonOf;
using sipagent::Load;
using sipagent::StateOf;

namespace {

// The order is local hold, remote hold, then hold on the base chain. Both callers build the
// arguments after the remote flag has changed, so the event reports the new state.
SIPEventArguments HoldArguments(const SIPTransactionPtr& call) {
  return {SIPEventBoolean(Load(call->LocalHold)), SIPEventBoolean(Load(call->RemoteHold)),
          SIPEventBoolean(SIPIsBaseChainOnHold(call))};
}

// The local tag is made before SIPCreateDialog, because a dialog is identified by its Call-ID and
// both tags.
INT32 NewCall(const SIPTransactionPtr& t) {
  SIPGenerateTag(t->To.Tag, sizeof t->To.Tag);
  SIPCreateDialog(t);
  // Marks the call as one whose final answer the page gives; the branch for an unknown Replaces
  // dialog clears the mark again.
  sipagent::Store(t->UserHandled, 1);
  sipagent::InheritCallSettings(t);
  sipagent::ListReceivedRequest(SIP_TYPE_INVITE_SERVER, t, SIPTransactionPtr());
  if (!SIPSetTransactionState(t, SIP_STATE_PROCEEDING)) return 1;
  // Goes out before the page's event runs: a handler may take long, and the 100 stops the peer
  // from repeating its INVITE meanwhile.
  Answer(100, t);
  INT32 result = ZELACTION_CANCEL;
  const SIPReplaces& replaces = t->Replaces;
  if (replaces.CallId[0] != '\0') {
    // The dialog as the peer names it: its to-tag is our local tag (RFC 3891).
    SIPDialogPtr replaced = SIPFindDialog(0, replaces.CallId, replaces.ToTag, replaces.FromTag);
    if (!replaced.IsSet()) {
      SIPLog("SIPINVITEProccessRequest: SIP: %08X - [REPLACES] - Dialog not found...", SIPTraceId(t.get()));
      // No page saw this call: it ends with its final answer instead of waiting for one.
      sipagent::Store(t->UserHandled, 0);
      SIPSetTransactionState(t, SIP_STATE_COMPLETED);
      Answer(481, t);
      return 0;
    }
    // The event hands the replaced call to the page beside the new one; nothing in this function
    // ends the old call.
    result = SIPInvokeEvent(t, "ZELOnReplaceSIPInvite", 1, {SIPEventCall(SIPDialogTransaction(replaced))}, 0x200);
  } else {
    result = SIPInvokeEvent(t, "ZELOnSIPInvite", 1, {}, 0x200);
  }
  if (result == ZELACTION_CANCEL) {
    // The page declined the call, or no page took it.
    if (SIPSetTransactionState(t, SIP_STATE_COMPLETED)) {
      // An end reason that is already set means the call was ended while the event ran. It then
      // keeps that reason, no 480 is sent, and its present status code becomes the last error.
      if (EndReasonOf(t) == 0) {
        // Refused like any other answered refusal, so the page hears the call's end.
        SIPSetTransactionEndReason(SIP_END_REFUSED, 0, t);
        sipagent::Store(t->LastError, 480);
        Answer(480, t);
      } else {
        sipagent::Store(t->LastError, t->StatusCode);
      }
    }
    return 1;
  }
  // The page neither accepted nor refused the call while the event ran: it rings.
  if (SIPIsTransactionProceeding(t)) {
    // The call rings only when a codec can be agreed. SIP_SDP_ACCEPT_EMPTY also lets an INVITE
    // without an offer ring, as its SDP comes later in the ACK.
    if (SIPMatchSDPCodecs(&t->OfferSDP, -1, SIP_SDP_ACCEPT_EMPTY, t.get())) {
      sipagent::MediaAdjustAudioDevices(t);
      Answer(180, t);
    } else {
      SIPInvokeErrorEvent(t, SIP_ERROR_NO_COMMON_CODEC, 0);
    }
  }
  return 1;
}

// Completes only the re-INVITE's own transaction, so the call it came in stays up. The 1 it
// returns lets ReInvite end with this call in one statement.
INT32 NotAcceptable(const SIPTransactionPtr& t) {
  SIPLog("SIPINVITEProccessRequest: SIP: %08X - [RE-INVITE] - Not Accepted here...", SIPTraceId(t.get()));
  // A final answer completes the server transaction, whose timers then end it.
  SIPSetTransactionState(t, SIP_STATE_COMPLETED);
  Answer(488, t);
  return 1;
}

// The checks run from the outside in: a known dialog (else 481), a call with its final answer
// (else 500), no other INVITE under way (else 491). Until all three pass, the call's SDP, hold
// flag and media are left untouched.
INT32 ReInvite(const SIPTransactionPtr& t) {
  const DWORD id = SIPTraceId(t.get());
  SIPLog("SIPINVITEProccessRequest: SIP: %08X - Received RE-INVITE request...", id);
  SIPDialogPtr dialog = SIPFindDialogTransaction(t);
  if (!dialog.IsSet()) {
    SIPLog("SIPINVITEProccessRequest: SIP: %08X - [RE-INVITE] - Dialog not found...", id);
    Answer(481, t);
    return 1;
  }
  SIPTransactionPtr call = SIPDialogTransaction(dialog);
  if (!SIPIsTransactionCompleted(call)) {
    SIPLog("SIPINVITEProccessRequest: SIP: %08X - [RE-INVITE] - Server Internal Error...", id);
    SendBuilt(SIPPrepareResponseBuffer(500, nullptr, nullptr, nullptr, t), t);
    return 1;
  }
  // Two re-INVITEs can cross when both sides change the call at once. The 491 makes the peer try
  // again later, so that two offers are not negotiated at the same time.
  if (SIPHasPendingDialogRequest("INVITE", dialog, t)) {
    SIPLog("SIPINVITEProccessRequest: SIP: %08X - [RE-INVITE] - Request Pending...", id);
    SendBuilt(SIPPrepareTransactionResponse(491, nullptr, nullptr, nullptr, t, dialog.get()), t);
    return 1;
  }
  // The call is passed as the owner here, while a new call is listed without one.
  // SIPACKProccessRequest relies on this to tell a re-INVITE's ACK from that of a first INVITE.
  sipagent::ListReceivedRequest(SIP_TYPE_INVITE_SERVER, t, call);
  if (!SIPSetTransactionState(t, SIP_STATE_PROCEEDING)) return 1;

  std::string sdp;
  SIPTransaction* c = call.get();
  if (!SIPHasSDPBody(t.get())) {
    // A session refresh without an offer: the 200 offers the call's current SDP and the ACK
    // brings the answer.
    SIPPrepareSDPUpdate(1, Load(c->LocalHold), Load(c->RemoteHold), c, &sdp);
  } else {
    if (!t->OfferSDP.Present || !t->OfferSDP.HasAudio) return NotAcceptable(t);
    // The offer moves into the call's record because the hold, codec and SDP steps below all work
    // on the call, not on this transaction.
    c->OfferSDP = t->OfferSDP;
    // A session version other than the one in ThirdSDP raises this side's own SDP version by one.
    // With 5 stored, an offer with 6 raises it, while a refresh that repeats 5 does not.
    if (t->OfferSDP.SessionVersion != c->ThirdSDP.SessionVersion) {
      std::atomic_ref<DWORD>(c->SDPSessionVersion).fetch_add(1);
    }
    // Returns the flag as it was before the offer. For a call that was not held, a sendonly offer
    // gives wasHeld 0 and RemoteHold 1, so the page hears of the change; repeating that offer
    // gives 1 and 1 and no event.
    const INT32 wasHeld = SIPSetRemoteHold(call, &c->OfferSDP);
    bool ok = false;
    if (wasHeld != Load(c->RemoteHold)) {
      SIPInvokeEvent(call, "ZELOnSIPHoldChange", 1, HoldArguments(call), 1);
      sipagent::MediaRefreshActivity(call);
      // On a hold change the match gets the payload type the voice channel runs now, so the codec
      // in use is asked for; the other branch passes -1 and has the media library prepare the SDP.
      ok = SIPMatchSDPCodecs(&c->OfferSDP, c->Media.VoiceEngine.Codec.pltype, 0, c) &&
           SIPPrepareSDPUpdate(0, Load(c->LocalHold), Load(c->RemoteHold), c, &sdp);
    } else {
      ok = SIPMatchSDPCodecs(&c->OfferSDP, -1, 0, c) && sipagent::MediaPrepareLocalSDP(call, 0, &sdp);
    }
    if (!ok) return NotAcceptable(t);
    sipagent::MediaSessionStart(call, SIP_SDP_FROM_REQUEST);
  }
  // The ACK handler takes an SDP answer only while this transaction is in the accepted state, so
  // the state has to be set before the 200 can bring an ACK.
  SIPSetTransactionState(t, SIP_STATE_ACCEPTED);
  SendBuilt(SIPPrepareTransactionResponse(200, "OK", "application/sdp", sdp.c_str(), t, dialog.get()), t);
  return 1;
}

// The ACK of a re-INVITE that came without an offer carries the answer to the one our 200 made.
void TakeAnswerFromAck(const SIPTransactionPtr& ack, const SIPTransactionPtr& call) {
  SIPTransaction* c = call.get();
  c->AnswerSDP = ack->AnswerSDP;
  // Saved before the match because this path has no SIPSetRemoteHold call: a hold change shows
  // only as a difference after SIPMatchSDPCodecs has run.
  const INT32 wasHeld = Load(c->RemoteHold);
  // Without a common codec the running media is left alone; an ACK cannot be answered, so there is
  // no way to refuse here.
  if (!SIPMatchSDPCodecs(&c->AnswerSDP, -1, 0, c)) return;
  if (wasHeld != Load(c->RemoteHold)) {
    SIPInvokeEvent(call, "ZELOnSIPHoldChange", 1, HoldArguments(call), 1);
    sipagent::MediaRefreshActivity(call);
  }
  sipagent::MediaSessionStart(call, SIP_SDP_FROM_ANSWER);
}

}  // namespace

// The retransmission check must come first, because a repeated INVITE would otherwise be handled
// as a second call or a second re-INVITE.
INT32 SIPINVITEProccessRequest(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return 1;
  SIPTransactionPtr existing = SIPFindMatchingTransaction(transaction, 0, 1);
  if (SIPIsOtherTransaction(existing, transaction)) {
    // A retransmission: the last provisional answer, or the 200 with its SDP, once more.
    const INT32 state = StateOf(existing);
    // In other states the repeat is dropped without a message.
    if (state == SIP_STATE_PROCEEDING || state == SIP_STATE_ACCEPTED) SIPRetransmitLastMessage(existing);
    return 1;
  }
  // A peer learns our tag from our answers, so a tag in To means the INVITE belongs to an existing
  // dialog.
  if (transaction->To.Tag[0] != '\0') return ReInvite(transaction);
  if (SIPIsMergedRequest(transaction)) {
    // The INVITE in progress, come again by another path (a forking proxy's two branches to us):
    // one call, not two (RFC 3261 8.2.2.2).
    SIPLog("SIPINVITEProccessRequest: SIP: %08X - [MERGED] - Loop Detected...", SIPTraceId(transaction.get()));
    Answer(482, transaction);
    return 1;
  }
  return NewCall(transaction);
}

// Makes two lookups because SIP has two kinds of ACK: one for an error answer belongs to the
// INVITE's transaction, while one for a 2xx is a transaction of its own. Only the second kind goes
// on to the media.
BOOL SIPACKProccessRequest(const SIPTransactionPtr& transaction) {
  const SIPTransactionPtr& a = transaction;
  if (!a.IsSet()) return 1;
  const DWORD id = SIPTraceId(a.get());
  SIPTransactionPtr found = SIPFindMatchingTransaction(a, 0, 1);
  if (SIPIsOtherTransaction(found, a)) {
    const DWORD reason = EndReasonOf(found);
    SIPLog("SIPACKProccessRequest: SIP: %08X - [FOUND non-2xx] - Transaction: %08X, Ready: %d...", id,
           SIPTraceId(found.get()), reason == 0 ? 1 : 0);
    // With an end reason set, the ACK was the last message the call waited for and it can go now;
    // otherwise the transaction is only marked confirmed.
    if (reason != 0) {
      ZELInvokeSIPDestroyTransactionEvent(found, nullptr);
    } else {
      SIPSetTransactionState(found, SIP_STATE_CONFIRMED);
    }
    return 1;
  }
  bool offeredIn200 = false;
  found = SIPFindMatchingTransaction(a, 1, 1);
  if (SIPIsOtherTransaction(found, a)) {
    const INT32 state = StateOf(found);
    const DWORD reason = EndReasonOf(found);
    SIPLog("SIPACKProccessRequest: SIP: %08X - [FOUND 2xx] - Transaction: %08X, Ready: %d, State: %d...", id,
           SIPTraceId(found.get()), reason == 0 ? 1 : 0, state);
    if (reason != 0) {
      ZELInvokeSIPDestroyTransactionEvent(found, nullptr);
    } else if (state == SIP_STATE_ACCEPTED) {
      // True for a re-INVITE (it has an owner) that came without an offer, so our 200 made the
      // offer. It is worked out before the state moves on to terminated, and only an ACK that
      // finds the accepted state gets here.
      offeredIn200 = SIPIsValidTransaction(found->Owner) && !found->OfferSDP.Present;
      SIPSetTransactionState(found, SIP_STATE_TERMINATED);
    }
  } else {
    SIPLog("SIPACKProccessRequest: SIP: %08X - [NOT FOUND 2xx]", id);
  }
  // The media is reached through the dialog, so an ACK that matched no transaction above can still
  // start it.
  SIPDialogPtr dialog = SIPFindDialogTransaction(a);
  if (!dialog.IsSet()) return 1;
  SIPTransactionPtr call = SIPDialogTransaction(dialog);
  SIPLog("SIPACKProccessRequest: SIP: %08X - [FOUND Dialog] - Related: %08X, Type: %d", id, SIPTraceId(call.get()),
         call.IsSet() ? call->Type : -1);
  if (!call.IsSet() || !SIPHasSDPBody(a.get())) return 1;
  if (offeredIn200) {
    TakeAnswerFromAck(a, call);
    return 1;
  }
  // Past this point only a call the peer placed can start its media from an ACK.
  if (call->Type != SIP_TYPE_INVITE_SERVER) return 1;
  SIPTransaction* c = call.get();
  if (c->AnswerSDP.Text[0] != '\0') {
    // The call answered the INVITE's offer: the media follows that offer, not the ACK's SDP.
    if (SIPMatchSDPCodecs(&c->OfferSDP, -1, 0, c)) sipagent::MediaSessionStart(call, SIP_SDP_FROM_REQUEST);
  } else {
    // The INVITE had no offer, so the ACK carries the answer.
    c->AnswerSDP = a->AnswerSDP;
    if (SIPMatchSDPCodecs(&c->AnswerSDP, -1, 0, c)) sipagent::MediaSessionStart(call, SIP_SDP_FROM_ANSWER);
  }
  return 1;
}

// Ends the dialog's call: the BYE is answered first and the call destroyed after that. A repeated
// BYE only gets the earlier answer again.
BOOL SIPBYEProccessRequest(const SIPTransactionPtr& transaction) {
  const SIPTransactionPtr& b = transaction;
  if (!b.IsSet()) return 1;
  SIPTransactionPtr existing = SIPFindMatchingTransaction(b, 0, 0);
  if (SIPIsOtherTransaction(existing, b)) {
    SIPRetransmitLastMessage(existing);
    return 1;
  }
  SIPDialogPtr dialog = SIPFindDialogTransaction(b);
  if (!dialog.IsSet()) {
    SIPLog("SIPBYEProccessRequest: SIP: %08X - [BYE] - Dialog doesn´t exist...", SIPTraceId(b.get()));
    Answer(481, b);
    return 1;
  }
  SIPTransactionPtr call = SIPDialogTransaction(dialog);
  sipagent::ListReceivedRequest(SIP_TYPE_BYE_SERVER, b, SIPTransactionPtr());
  if (SIPSetTransactionState(b, SIP_STATE_TRYING)) {
    // A BYE below the dialog's remote sequence number gets the check's 500 as its only final
    // answer, and the call stays up.
    if (!SIPDialogCheckRemoteCSeq(dialog.get(), b)) {
      SIPSetTransactionState(b, SIP_STATE_COMPLETED);
      return 1;
    }
    // The end reason and the BYE's own reason are put on the call before the destroy event, so
    // they are in place when the call ends.
    SIPSetTransactionEndReason(SIP_END_FINALIZED, 0, call);
    SIPCopyReason(call, b);
    SendBuilt(SIPPrepareTransactionResponse(200, "OK", nullptr, nullptr, b, dialog.get()), b);
    SIPSetTransactionState(b, SIP_STATE_COMPLETED);
  }
  ZELInvokeSIPDestroyTransactionEvent(call, nullptr);
  return 1;
}

// A CANCEL and the INVITE it names are separate transactions, so a successful cancel sends two
// final answers: 200 to the CANCEL and 487 to the INVITE.
BOOL SIPCANCELProccessRequest(const SIPTransactionPtr& transaction) {
  const SIPTransactionPtr& x = transaction;
  if (!x.IsSet()) return 1;
  SIPTransactionPtr existing = SIPFindMatchingTransaction(x, 0, 0);
  const bool retransmitted = SIPIsOtherTransaction(existing, x) != 0;
  if (retransmitted) SIPRetransmitLastMessage(existing);
  // With 1 as the last argument the lookup finds the INVITE to cancel; the call above passes 0 and
  // finds an earlier copy of this CANCEL.
  SIPTransactionPtr invite = SIPFindMatchingTransaction(x, 0, 1);
  if (!SIPIsOtherTransaction(invite, x)) {
    // One final answer per request: a CANCEL that matches nothing gets 481 only.
    SIPLog("SIPCANCELProccessRequest: SIP: %08X - [CANCEL] - Transaction doesn't exist...", SIPTraceId(x.get()));
    if (!retransmitted) Answer(481, x);
    return 1;
  }
  if (!retransmitted) {
    sipagent::ListReceivedRequest(SIP_TYPE_CANCEL_SERVER, x, SIPTransactionPtr());
    if (SIPSetTransactionState(x, SIP_STATE_TRYING)) {
      SendBuilt(SIPPrepareResponseBuffer(200, nullptr, nullptr, nullptr, x), x);
      SIPSetTransactionState(x, SIP_STATE_COMPLETED);
    }
  }
  // A CANCEL that arrives after the INVITE's final answer has no effect on the call: it gets its
  // 200 and the call goes on.
  if (strcasecmp(invite->MethodText, "INVITE") == 0 && !SIPIsTransactionCompleted(invite) &&
      SIPSetTransactionState(invite, SIP_STATE_COMPLETED)) {
    SIPSetTransactionEndReason(SIP_END_CANCELLED, 0, invite);
    SIPCopyReason(invite, x);
    Answer(487, invite);
  }
  return 1;
}
