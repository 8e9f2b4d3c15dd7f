// The public-address probe: a REGISTER from a fresh, unarmed socket, read synchronously on the
// listener start thread; the top Via of the answer shows the address and port the server saw.
#include <platform/clock.h>
#include <platform/sockets.h>
#include <poll.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "sip/builder.h"
#include "sip/keepalive.h"
#include "sip/listener.h"
#include "sip/message.h"
#include "sip/receive.h"
#include "sip/send.h"
#include "sip/services.h"
#include "sip/trace.h"

namespace {

// Learns how the SIP server sees this host by sending one request over a temporary UDP socket and
// reading the reply in place. The account and server settings are copied into a separate probe
// transaction, so the caller's own is only read. Socket setup, sending and a wait bounded by one
// deadline follow in that order, and the discovered address lands in the probe's account. Only a
// failed socket setup returns 0; an unsent request or a silent server still returns 1.
constexpr SIZE_T kHeaderCapacity = 1024;
constexpr SIZE_T kBodyCapacity = 8192;

// A free UDP port (bound once and released).
INT32 FreeUdpPort() {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return 0;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  int length = sizeof any;
  INT32 port = 0;
  // The zeroed address means any interface and port 0, so the system picks the port and
  // getsockname reads it back. If either call fails the result stays 0.
  if (bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&any), &length) == 0) {
    port = ntohs(any.sin_port);
  }
  closesocket(s);
  return port;
}

// Copies the settings field by field and leaves out the local port, contact and public address,
// which the probe fills in for itself.
void CopyAccountForProbe(SIPAccount* to, const SIPAccount* from) {
  std::memcpy(to->ProxyURI, from->ProxyURI, sizeof to->ProxyURI);
  to->ProxyRemotePort = from->ProxyRemotePort;
  std::memcpy(to->DisplayName, from->DisplayName, sizeof to->DisplayName);
  std::memcpy(to->User, from->User, sizeof to->User);
  std::memcpy(to->AuthenticationUser, from->AuthenticationUser, sizeof to->AuthenticationUser);
  // The password is copied into storage allocated by the destination, so the two accounts share no
  // buffer. A null or empty one leaves the destination as it was.
  if (from->AuthenticationPassword.data != nullptr && from->AuthenticationPassword.length > 0) {
    char* copy = to->AuthenticationPassword.Alloc(from->AuthenticationPassword.length);
    std::memcpy(copy, from->AuthenticationPassword.data, static_cast<SIZE_T>(from->AuthenticationPassword.length));
    to->AuthenticationPassword.length = from->AuthenticationPassword.length;
  }
  std::memcpy(to->Domain, from->Domain, sizeof to->Domain);
  to->Outbound = from->Outbound;
  to->RouteOptions = from->RouteOptions;
  to->NATOptions = from->NATOptions;
  to->Options = from->Options;
  to->RegisterExpiration = from->RegisterExpiration;
  to->MaxForwards = from->MaxForwards;
}

}  // namespace

BOOL SIPQueryProxyBinding(const SIPTransactionPtr& transaction) {
  SIPTransaction* t = transaction.get();
  const SIPAccount* account = SIPGetRootAccount(t);
  const SIPListenerInfo* listener = SIPGetRootListenerInfo(t);
  // The probe is opt-in through bit 4 of Options; without it the call succeeds before any socket
  // is opened.
  if ((account->Options & 4) == 0) return 1;

  SIPTransactionPtr none;
  SIPTransactionPtr probe = SIPCreateTransaction(none, none, none);
  SIPTransaction* p = probe.get();
  CopyAccountForProbe(&p->Account, account);
  p->Account.ProxyLocalPort = FreeUdpPort();
  std::memcpy(p->Listener.ServerHost, listener->ServerHost, sizeof p->Listener.ServerHost);
  std::memcpy(p->Listener.ServerAddressText, listener->ServerAddressText, sizeof p->Listener.ServerAddressText);
  // ServerAddress is in network byte order and ServerPort in host order; the sender check below
  // compares them in just that form.
  p->Listener.ServerAddress = listener->ServerAddress;
  p->Listener.ServerPort = listener->ServerPort;
  p->Listener.RegisterExpiry = listener->RegisterExpiry;
  const DWORD id = SIPTraceId(p);

  // The probe always asks over UDP: its socket is read here, datagram by datagram.
  p->Listener.Transport = 1;
  SIPSocketPtr socket = SIPCreateSocketRecord(probe);
  if (!socket.IsSet() || !SIPBindSocketToAddrAny(socket->Socket, p->Account.ProxyLocalPort)) {
    SIPLog("SIPQueryProxyBinding: [FAILED TO BIND] SIP: %08X, Proxy: %s:%d", id, p->Listener.ServerHost,
           p->Listener.ServerPort);
    return 0;
  }
  DWORD localAddress = 0;
  INT32 localPort = 0;
  if (!SIPGetListenetSocketLocalInfo(socket->Socket, probe, &localAddress, &localPort)) {
    SIPLog("SIPQueryProxyBinding: [FAILED TO GET LISTENET LOCAL INFO] SIP: %08X, Proxy: %s:%d", id,
           p->Listener.ServerHost, p->Listener.ServerPort);
    return 0;
  }
  SIPSetListenerLocalInfo(localAddress, localPort, probe);
  // Listed without notifications: only this thread reads the socket.
  SIPAddConnection(socket, SIP_MASK_CONNECTION, p->Listener.ServerAddress, p->Listener.ServerPort, probe, 0);

  SIPPushTransaction(SIP_TYPE_PROBE, probe, none, none);
  // Stays false if the state change, the request build or the send fails. The wait is then
  // skipped, but the cleanup at the end still runs.
  bool sent = false;
  if (SIPSetTransactionState(probe, SIP_STATE_TRYING)) {
    p->CSeqNumber += 1;
    SIPGenerateTag(p->From.Tag, sizeof p->From.Tag);
    if (SIPPrepareRequestBuffer("REGISTER", "", "", probe).IsSet()) sent = SendSIPMessage(probe, 0) == 1;
  }
  if (sent) {
    // One deadline covers the whole wait, so stray datagrams cannot prolong it: each pass polls
    // only for the time left.
    const ULONGLONG until = GetTickCount64() + SIP_PROBE_WAIT_MS;
    for (;;) {
      const ULONGLONG now = GetTickCount64();
      // This must come before the subtraction below: the ticks are unsigned, so a passed deadline
      // would wrap to a huge timeout.
      if (now >= until) break;
      pollfd waiting{static_cast<int>(socket->Socket), POLLIN, 0};
      if (poll(&waiting, 1, static_cast<int>(until - now)) <= 0) break;
      char buffer[kHeaderCapacity + kBodyCapacity + 1];
      sockaddr_in from{};
      int fromLength = sizeof from;
      const int n =
          recvfrom(socket->Socket, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n < 0 && (WSAGetLastError() == WSAECONNRESET || WSAGetLastError() == WSAENOTCONN)) break;
      // Empty datagrams and other receive errors are skipped, and the loop goes on until the
      // deadline.
      if (n <= 0) continue;
      // Only the server's answer counts: anyone else could name any address.
      if (from.sin_addr.s_addr != p->Listener.ServerAddress ||
          ntohs(from.sin_port) != static_cast<u_short>(p->Listener.ServerPort)) {
        continue;
      }
      std::string header;
      std::string body;
      bool pong = false;
      INT32 refusal = 0;
      // Datagram mode refuses a body shorter than its Content-Length. A 10000-byte datagram is cut
      // to 9216 bytes here, so one that announces its full body gets refusal 400 and is passed
      // over.
      if (!SIPSplitReceived(std::string_view(buffer, static_cast<SIZE_T>(n)), true, &header, &body, &pong, &refusal) ||
          refusal != 0 || header.size() > kHeaderCapacity) {
        continue;
      }
      char peer[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &from.sin_addr, peer, sizeof peer);
      SIPWriteTraceRecord("SIP:Message", header.c_str(), body.c_str(), 0, "", "Direction=\"IN\"", peer,
                          ntohs(from.sin_port), 0, probe, SIPTransactionPtr());
      SIPTransactionPtr answer = SIPCreateParsed(header.c_str(), body.c_str(), none, nullptr);
      if (answer.IsSet()) {
        std::string address;
        INT32 port = 0;
        if (SIPGetReceivedAddress(answer.get(), &address, &port)) {
          std::snprintf(p->Account.ContactAddress, sizeof p->Account.ContactAddress, "%s", address.c_str());
          p->Account.ContactPort = port;
          // A public address already present is kept; an empty one takes at most 32 characters of
          // the contact address.
          if (p->Account.PublicAddress[0] == '\0') {
            std::snprintf(p->Account.PublicAddress, sizeof p->Account.PublicAddress, "%.32s",
                          p->Account.ContactAddress);
          }
        }
      }
      SIPLog("Probe Public IP: \"%s:%d\"", p->Account.ContactAddress, p->Account.ContactPort);
      // The first message to pass the checks ends the wait whatever its status, so a 401 serves as
      // well as a 200.
      break;
    }
  }
  SIPSetTransactionState(probe, SIP_STATE_TERMINATED);
  SIPCloseSocketConnections(socket);
  return 1;
}
