// Machine-readable trace records of the SIP stack (messages sent and received, events, destination
// look-ups, RTP stream information) in the process log. Script code reads them back, so the
// layout is fixed.
#pragma once

#include <platform/types.h>

#include <string>

#include "base/log.h"
#include "sip/transaction.h"

inline constexpr DWORD SIP_TRACE_DEBUG = 0x1;  // through the debug output instead of the log file

// Where finished records go (null: the process log). Tests capture them here.
using SIPTraceSink = void (*)(const char* record, DWORD flags);
void SIPSetTraceSink(SIPTraceSink sink);

// The dialog's transaction of a message that matches no transaction (the user agent installs it).
using SIPDialogTransactionLookup = SIPTransactionPtr (*)(const SIPTransactionPtr& message);
void SIPSetDialogTransactionLookup(SIPDialogTransactionLookup lookup);

// Builds the record; empty when the message belongs to no record. The texts are copied as they are.
std::string SIPFormatTraceRecord(const char* type, const char* message, const char* body, DWORD resultCode,
                                 const char* resultMessage, const char* extra, const char* peerAddress, INT32 peerPort,
                                 const SIPTransactionPtr& transaction, const SIPTransactionPtr& connection);
// 1 when a record written with these flags would reach a sink, the debug output or an open log
// file; callers may skip preparing its texts otherwise.
BOOL SIPTraceWanted(DWORD flags);
void SIPWriteTraceRecord(const char* type, const char* message, const char* body, DWORD resultCode,
                         const char* resultMessage, const char* extra, const char* peerAddress, INT32 peerPort,
                         DWORD flags, const SIPTransactionPtr& transaction, const SIPTransactionPtr& connection);
// Writes the text as one line while the log file is open; the thread's last error is kept.
void SIPTraceWriteLog(ZELCCLOG* log, const char* record);
