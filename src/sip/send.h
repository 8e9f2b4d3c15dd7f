// The send path: where a message goes (outbound server, Request-URI, loose route, or the Via of the
// request being answered), which socket carries it, and the send itself over UDP or TCP.
#pragma once

#include <platform/types.h>

#include <string>

#include "sip/connection.h"
#include "sip/transaction.h"

inline constexpr DWORD SIP_SEND_RESEND = 0x1;  // resend LastMessage instead of MessageBuffer

// SendSIPMessage results besides 1 (sent) and 0 (not sent).
inline constexpr BOOL SIP_SEND_NO_SOCKET = 2;
inline constexpr BOOL SIP_SEND_CONNECT_FAILED = 104;

// The error events of page script (484 no destination, 503 socket, bind or connect failure); the
// user agent installs the sink.
using SIPErrorEventSink = void (*)(const SIPTransactionPtr& transaction, INT32 code);
void SIPSetErrorEventSink(SIPErrorEventSink sink);
void SIPInvokeTransportErrorEvent(const SIPTransactionPtr& transaction, INT32 code);

BOOL SIPURIHostPort(const SIPAddress* address, std::string* out);
// Drops "sip:" and "sips:" wherever they occur, then everything up to an at-sign outside quotes.
std::string SIPStripURIScheme(const std::string& text);
// The destination host text and port of the transaction's current message (no look-up).
BOOL SIPDestinationHostPort(const SIPTransactionPtr& transaction, std::string* host, INT32* port);
// As above, resolved (address in network byte order), cached per account, and traced.
BOOL SIPComputeDestination(const SIPTransactionPtr& transaction, DWORD* address, INT32* port);
SIPTransactionPtr SIPGetMessageOwner(const SIPTransactionPtr& transaction, DWORD flags);
// The text with the listener and contact placeholders of the root filled in.
std::string SIPFillPlaceholders(const SIPTransactionPtr& transaction, std::string text);

// A socket of the account's transport; INVALID_SOCKET on failure.
SOCKET SIPCreateSocket(const SIPTransactionPtr& transaction);
BOOL SIPBindSocketToAddrAny(SOCKET s, INT32 port);

BOOL SendSIPMessage(const SIPTransactionPtr& transaction, DWORD flags);
// The text as it was last sent by the transaction (placeholders filled), "" when none.
std::string SIPLastSentText(const SIPTransactionPtr& transaction);
// The same, and forgotten here (the caller keeps it instead).
std::string SIPTakeLastSentText(const SIPTransactionPtr& transaction);
