/*
 * Small wrappers through which a test drives the SIP event and call-media functions, with the
 * event arguments fixed so that a caller gives little more than transaction, name and code.
 * GiveCallPorts installs the call media and returns the call's RTP port, PortFree tells whether a
 * port can be bound, and RemoveCallMedia uninstalls the media again.
 */
#include "event_calls.h"

#include <platform/sockets.h>

#include "call/agent/events.h"
#include "call/media/callmedia.h"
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

int GiveCallPorts(const SIPTransactionPtr& call) {
  ZELCallMediaInstall();
  // The media stay installed on this path too, so RemoveCallMedia is due even after a 0.
  if (!SIPSetRTP(call, "127.0.0.1")) return 0;
  int rtp = 0, rtcp = 0;
  SIPGetRTPPorts(call, &rtp, &rtcp);
  return rtp;
}

void RemoveCallMedia() {
  ZELCallMediaUninstall();
}

bool PortFree(int port) {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  // The zeroed address is INADDR_ANY, so the bind fails while another socket holds the port on a
  // local address.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  const bool bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  closesocket(s);
  return bound;
}

}  // namespace eventtest
