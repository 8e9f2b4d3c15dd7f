// SDP bodies of calls: the offer, the answer and the session update the program sends, the parser
// of received and built bodies, and the choice of the call's codec from a remote SDP.
#pragma once

#include <platform/types.h>

#include <string>

#include "sip/message.h"
#include "sip/transaction.h"

inline constexpr DWORD SIP_SDP_ACCEPT_EMPTY = 1;  // a remote record without text counts as matched

BOOL SIPPrepareSDPOffer(SIPTransaction* transaction, std::string* out);
// 0 with the log line "SIPPrepareSDPAnswer - No Codec Defined." when the call has no chosen codec.
BOOL SIPPrepareSDPAnswer(SIPTransaction* transaction, std::string* out);
BOOL SIPPrepareSDPUpdate(BOOL ownDirectionOnly, BOOL localHold, BOOL remoteHold, SIPTransaction* transaction,
                         std::string* out);
// The body of an INVITE or of its 200: the answer when an offer was received and none is forced.
BOOL SIPPrepareSDPBody(SIPTransaction* transaction, BOOL forceOffer, std::string* out);
BOOL SIPSDPDirectionLine(std::string* out, BOOL remoteHold, BOOL localHold, BOOL ownDirectionOnly);
// 1 with a copy of the first configured codec of that name (case ignored) at 8000 Hz, 0 when none,
// -1 when the call's voice engine is not set up.
int SIPFindCallCodec(const SIPCallMedia* media, const char* name, CodecInst* found);
// 1 parsed; 0 (record unchanged) when the text has no audio media line or does not fit the record.
BOOL SIPParseSDP(SIPSDPInfo* record, const char* text);
// 1 when a codec was chosen for the call (forced payload type, or -1).
BOOL SIPMatchSDPCodecs(SIPSDPInfo* remote, int forcedPayloadType, DWORD flags, SIPTransaction* transaction);
