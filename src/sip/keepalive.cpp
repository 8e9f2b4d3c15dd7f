/*
 * Polls one registered transaction about four times a second, measuring time against the two
 * clocks in SIPKeepAliveState. SIPKeepAlive starts both clocks and loops; SIPKeepAlivePass first
 * checks that the transaction is still live, then handles expiry or refresh, and last sends a ping
 * when the interval has passed. EndReason is read and set inside short scopes of the global SIP
 * lock, which close before the hooks and socket calls run. SIPGetReceivedAddress stands apart and
 * only reads a parsed Via.
 */
#include "sip/keepalive.h"

#include <platform/clock.h>
#include <platform/sockets.h>
#include <platform/threads.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "sip/connection.h"
#include "sip/send.h"
#include "sip/timers.h"

namespace {

// Milliseconds from `then` to `now`, across one wrap of the tick count.
DWORD Since(DWORD then, DWORD now) {
  // Unsigned subtraction stays right over the wrap: from 0xFFFFFF00 to 0x00000100 is 0x200, or 512
  // ms.
  return now - then;
}

void Ping(const SIPTransaction* t, SIPSOCKET* socket, bool tcp, DWORD address, INT32 port, DWORD now) {
  const char* text = tcp ? "\r\n\r\n" : "\r\n";
  const size_t length = std::strlen(text);
  LockRecord(&socket->Lock);
  ssize_t sent = -1;
  if (socket->Socket != INVALID_SOCKET) {
    if (tcp) {
      sent = send(socket->Socket, text, length, MSG_NOSIGNAL);
    } else {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      // The address is already in network byte order and is copied as it is, while the port is in
      // host order and needs htons.
      to.sin_addr.s_addr = address;
      to.sin_port = htons(static_cast<u_short>(port));
      sent = sendto(socket->Socket, text, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
  }
  // Saved before UnlockRecord, which could overwrite errno.
  const int error = errno;
  UnlockRecord(&socket->Lock);
  const BYTE* b = reinterpret_cast<const BYTE*>(&address);
  // A partial send counts as a failure too, and LastPingTick then keeps its old value.
  if (sent != static_cast<ssize_t>(length)) {
    SIPLog("SIPKeepAlive: Error %d Sending SIP: %08X, Socket: %d - NAT Keep Alive (%d Bytes) to %d.%d.%d.%d:%d", error,
           SIPTraceId(t), socket->Socket, static_cast<int>(length), b[0], b[1], b[2], b[3], port);
    return;
  }
  socket->LastPingTick = now;
  SIPLog("SIPKeepAlive: Sending SIP: %08X, Socket: %d - NAT Keep Alive (%d Bytes) to %d.%d.%d.%d:%d", SIPTraceId(t),
         socket->Socket, static_cast<int>(length), b[0], b[1], b[2], b[3], port);
}

}  // namespace

bool SIPKeepAlivePass(const SIPTransactionPtr& transaction, SIPKeepAliveState* state, DWORD now) {
  SIPTransaction* t = transaction.get();
  // The record is destroyed and ended under the global lock, on other threads.
  bool live = false;
  {
    SIPLockScope lock;
    // The liveness test must come first, since EndReason may be read only from an object that
    // still exists.
    live = SIPIsLiveTransactionObject(t) && t->EndReason == 0;
  }
  if (!live) return false;
  SIPListenerInfo* listener = SIPGetRootListenerInfo(t);
  // The user agent stores the lifetime of every granted registration while this thread runs.
  const INT32 expiry = std::atomic_ref<INT32>(listener->RegisterExpiry).load();
  if (expiry > 0) {
    // A tenth of the lifetime, but at least one second: 3600 gives 360, so the refresh is due
    // after 3240 seconds, while 15 gives 1 and a refresh after 14.
    const DWORD margin = expiry / 10 >= 2 ? static_cast<DWORD>(expiry / 10) : 1u;
    const DWORD elapsed = Since(state->LastRegister, now);
    if (elapsed > static_cast<DWORD>(expiry) * 1000u) {
      SIPLog("SIPKeepAlive: SIP: %08X, %s:%d - [NEW REGISTER]", SIPTraceId(t), listener->ServerAddressText,
             listener->ServerPort);
      {
        SIPLockScope lock;
        t->EndReason = SIP_END_EXPIRED;
      }
      SIPInvokeTransportErrorEvent(transaction, 921);
      if (SIPGetTimerHooks().CloseConnection != nullptr) {
        SIPGetTimerHooks().CloseConnection(transaction);
      } else {
        SIPCloseRootRelatedConnections(1, transaction);
      }
      return false;
    }
    if (elapsed > (static_cast<DWORD>(expiry) - margin) * 1000u) {
      SIPLog("SIPKeepAlive: SIP: %08X, %s:%d - [REFRESH REGISTER]", SIPTraceId(t), listener->ServerAddressText,
             listener->ServerPort);
      // Restarts the clock so that the pass 250 ms later does not ask for another REGISTER.
      state->LastRegister = now;
      const SIPHooks& hooks = SIPGetHooks();
      if (hooks.SIPREGISTERSendRequest != nullptr) hooks.SIPREGISTERSendRequest(transaction);
    }
  }
  SIPSocketPtr socket = SIPFindConnection(listener->ServerAddress, listener->ServerPort, transaction);
  // NATKeepAlive 0 (the default) means no keep-alive pings at all.
  const INT32 seconds = SIPGetRootAccount(t)->NATKeepAlive;
  const DWORD interval = static_cast<DWORD>(seconds) * 1000u;
  // Without a connection LastPingPass stays put, so an overdue ping goes out on the first pass
  // that finds one.
  if (socket.IsSet() && seconds > 0 && Since(state->LastPingPass, now) > interval) {
    state->LastPingPass = now;
    const bool tcp = listener->Transport == 2;
    if (tcp && socket->LastPingTick != 0 && Since(socket->LastPingTick, socket->LastPongTick) > 10000u) {
      SIPLog("SIPKeepAlive: SIP: %08X, Socket: %d - %s:%d - [FLOW REFRESH RE-REGISTER]", SIPTraceId(t), socket->Socket,
             listener->ServerAddressText, listener->ServerPort);
    }
    Ping(t, socket.get(), tcp, listener->ServerAddress, listener->ServerPort, now);
  }
  return true;
}

DWORD SIPKeepAlive(const SIPTransactionPtr& transaction) {
  SIPTransaction* t = transaction.get();
  if (t == nullptr) return 0;
  SIPListenerInfo* listener = SIPGetRootListenerInfo(t);
  SIPLog("SIPKeepAlive: SIP: %08X, %s:%d - [ENTER]", SIPTraceId(t), listener->ServerAddressText, listener->ServerPort);
  SIPKeepAliveState state{GetTickCount(), GetTickCount()};
  while (SIPKeepAlivePass(transaction, &state, GetTickCount())) Sleep(250);
  SIPLog("SIPKeepAlive: SIP: %08X, %s:%d - [LEAVE]", SIPTraceId(t), listener->ServerAddressText, listener->ServerPort);
  return 0;
}

// Address and port are chosen separately: with Received set, no RPort and a SentBy of host:5062,
// the result is the Received address with port 5062. Returns 0 only if the address is empty and
// the port is 0.
BOOL SIPGetReceivedAddress(const SIPTransaction* message, std::string* address, INT32* port) {
  const SIPVia& via = message->Via[0];
  const char* colon = std::strchr(via.SentBy, ':');
  *address = via.Received[0] != '\0'
                 ? std::string(via.Received)
                 : std::string(via.SentBy, colon != nullptr ? colon - via.SentBy : std::strlen(via.SentBy));
  *port = via.RPort > 0 ? via.RPort : colon != nullptr ? std::atoi(colon + 1) : 0;
  return !address->empty() || *port != 0 ? 1 : 0;
}
