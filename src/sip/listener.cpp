/*
 * Brings a SIP account onto the network from a thread of its own, and takes it off again.
 * SIPStartListener hands a marshalled reference to thSIPStartListener and blocks only until the
 * server list is ready. The thread then walks that list: TryServer opens a socket, sends a
 * REGISTER and waits on RegisterEvent, which SIPSetRegisterResult signals once the outcome is
 * known. Handles, Connected and EventFlags in the listener record are shared under ListenerLock,
 * and the map of running accounts has its own KeysLock. Hooks and page events are called with both
 * locks released. A stop reaches the thread through EndReason plus a signal on RegisterEvent.
 */
#include "sip/listener.h"

#include <netinet/tcp.h>
#include <platform/com.h>
#include <platform/dns.h>
#include <platform/sockets.h>
#include <platform/sync.h>
#include <platform/threads.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/heap.h"
#include "base/sockethelpers.h"
#include "sip/message.h"
#include "sip/send.h"
#include "sip/services.h"
#include "sip/stun.h"
#include "sip/timers.h"
#include "sip/trace.h"

namespace {

// Given to DnsQuery_A so that the SRV answer is asked for anew rather than taken from the
// resolver's cache.
constexpr DWORD kDnsBypassCache = 8;
constexpr DWORD kSocketTimeoutMs = 30000;
// All bits set, the value ResolveToIP gives for a failure; it also marks "no address yet" in
// SIPGetListenetSocketLocalInfo.
constexpr DWORD kUnresolved = 0xFFFFFFFF;

// Only the pointer is kept, so the table must outlive every use of it. Readers load it once, then
// test and call through that same copy.
std::atomic<const SIPListenerHooks*> g_hooks{nullptr};
// Only ever goes up: SIPFireConnectEvents adds one when it sets EventFlags bit 4, and a listener
// that ends takes nothing off.
std::atomic<LONG> g_registrations{0};

// Guards the handles and flags of listener records that several threads touch.
std::mutex& ListenerLock() {
  // Allocated once and never deleted, so a thread still running while the process exits does not
  // meet a destroyed mutex.
  static auto* lock = new std::mutex;
  return *lock;
}

// Running listeners: "user@server" to the account's weak id.
std::mutex& KeysLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
// Touched only under KeysLock. The value is a plain number, so an entry does not keep its account
// alive.
std::map<std::string, DWORD>& Keys() {
  static auto* keys = new std::map<std::string, DWORD>();
  return *keys;
}

// Reads the bytes in memory order, which is the printed order for an address in network byte
// order. The longest text takes 12 digits, 3 dots and the terminator, 16 of the 20 bytes.
std::string Dotted(DWORD address) {
  const BYTE* b = reinterpret_cast<const BYTE*>(&address);
  char text[20];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return text;
}

// The array size is deduced from the target, so the copy is cut to fit and still terminated. It
// works on real arrays only, not on pointers.
template <size_t N>
void CopyText(char (&to)[N], const std::string& from) {
  std::snprintf(to, N, "%s", from.c_str());
}

void InvokeEvent(const SIPTransactionPtr& t, const char* name, INT32 number, DWORD flags = 0x200,
                 const SIPTransactionPtr& argument = SIPTransactionPtr()) {
  const SIPListenerHooks* hooks = g_hooks.load();
  if (hooks != nullptr && hooks->InvokeEvent != nullptr) hooks->InvokeEvent(t, name, number, flags, argument);
}

// Built from the root account, so a child transaction yields the same key as its root. The
// normalised user is a heap string that must be freed here; a null one leaves an empty user part.
std::string ListenerKey(const SIPTransactionPtr& t) {
  char* user = SIPNormalizeUserPart(SIPGetRootAccount(t.get())->User);
  std::string key = std::string(user != nullptr ? user : "") + "@" + SIPGetServerURL(t.get());
  HeapFreeExt(user);
  return key;
}

const char* OutboundLabel(const SIPTransaction* t) {
  return t->Account.Outbound == 2 ? "PROXY URL" : "DOMAIN URL";
}

// ServerHost must already be filled in, because the trace text quotes it as the URL.
void DnsEvent(const SIPTransactionPtr& t, const char* prefix, DWORD result, const char* direction) {
  char body[512];
  std::snprintf(body, sizeof body, "%sOutbound=\"%s\", URL=\"%s\"", prefix, OutboundLabel(t.get()),
                t->Listener.ServerHost);
  char extra[128];
  std::snprintf(extra, sizeof extra, "Label=\"ZELOnDNSResolver\", Direction=\"%s\"", direction);
  SIPWriteTraceRecord("SIP:Event", "", body, result, "", extra, "", 0, 0, t, SIPTransactionPtr());
}

// Closes the start thread's handle: the listener no longer counts as starting.
void EndStart(SIPListenerInfo* listener) {
  std::lock_guard<std::mutex> hold(ListenerLock());
  // Closing the handle does not end the thread, so the start thread can do this for itself. The
  // null stored afterwards is what SIPStartListener, SIPStopListener and SIPIsListenerStarting
  // take as "no start running".
  if (listener->StartThread != nullptr) CloseHandle(listener->StartThread);
  listener->StartThread = nullptr;
}

DWORD WINAPI StartThreadProc(LPVOID parameter) {
  return thSIPStartListener(static_cast<ZELCCMARSHAL*>(parameter));
}

// One try of a server; true when it registered. The socket stays in the connection table then.
bool TryServer(const SIPTransactionPtr& t) {
  // The steps build on each other: the bind fixes the local port, the local address is read next,
  // and both are stored as the contact before a REGISTER goes out. A false return sends the caller
  // on to its next list entry.
  SIPAccount* account = &t->Account;
  SIPListenerInfo* listener = &t->Listener;
  const DWORD id = SIPTraceId(t.get());
  if (!SIPIsValidTransaction(t)) {
    SIPLog("thSIPStartListener: [DISCONNECTED] SIP: %08X, Proxy: %s:%d", id, listener->ServerHost,
           listener->ServerPort);
    return false;
  }
  SIPLog("thSIPStartListener: [RESOLVED #%d] SIP: %08X, URL: %s to %s:%d - Proxy Local Port: %d", account->ServerIndex,
         id, listener->ServerHost, listener->ServerAddressText, listener->ServerPort, account->ProxyLocalPort);
  SIPGetSTUNInfo(account->STUN, account->PublicAddress);
  SIPSocketPtr socket = SIPCreateSocketRecord(t);
  if (!socket.IsSet() || !SIPBindSocketToAddrAny(socket->Socket, account->ProxyLocalPort)) {
    if (socket.IsSet()) {
      SIPLog("SIPBindSocketToAddrAny: [FAILED] Error: %d, Socket: %d, Port: %d", WSAGetLastError(), socket->Socket,
             account->ProxyLocalPort);
    }
    SIPLog("thSIPStartListener: [FAILED TO BIND] SIP: %08X, Proxy: %s:%d", id, listener->ServerHost,
           listener->ServerPort);
    return false;
  }
  DWORD localAddress = 0;
  INT32 localPort = 0;
  if (!SIPGetListenetSocketLocalInfo(socket->Socket, t, &localAddress, &localPort)) {
    SIPLog("thSIPStartListener: [FAILED TO GET LISTENET LOCAL INFO] SIP: %08X, Proxy: %s:%d", id, listener->ServerHost,
           listener->ServerPort);
    return false;
  }
  SIPSetListenerLocalInfo(localAddress, localPort, t);
  // The server entry leads back to this very socket, so a REGISTER would be sent to ourselves.
  // Both parts must match: the same address with server port 5060 and local port 5062 is accepted.
  if (strcasecmp(listener->ServerAddressText, listener->LocalAddressText) == 0 &&
      listener->ServerPort == listener->LocalPort) {
    SIPLog("thSIPStartListener: [LISTENER LOOPBACK] SIP: %08X, HOST: %s:%d, LISTENER: %s:%d", id,
           listener->ServerAddressText, listener->ServerPort, listener->LocalAddressText, listener->LocalPort);
    return false;
  }
  SIPQueryProxyBinding(t);
  SIPListenerAcceptConnections(listener->ServerAddress, listener->ServerPort, t, socket);

  HANDLE registered = nullptr;
  {
    // Only the handle is copied under the lock. Waiting with the lock held would block
    // SIPSetRegisterResult, which needs it to signal. The copy stays valid during the wait because
    // the start thread itself is the one that closes this event.
    std::lock_guard<std::mutex> hold(ListenerLock());
    registered = listener->RegisterEvent;
  }
  const SIPHooks& hooks = SIPGetHooks();
  // A missing hook counts as a REGISTER that was not sent, so there is no wait and Connected alone
  // decides below.
  const BOOL sent = hooks.SIPREGISTERSendRequest != nullptr ? hooks.SIPREGISTERSendRequest(t) : 0;
  if (sent) {
    // The REGISTER's own time-out ends the attempt; the margin covers its handling. A server that
    // never lets that happen still cannot hold the thread.
    const INT32 timeout = std::max(account->RegisterTimeout, 0);
    // The time-out is in seconds, and a negative one was raised to 0 because the unsigned cast
    // would turn it into a huge wait. For example, 30 gives 30 * 1000 + 2000 = 32000 ms.
    const DWORD wait = static_cast<DWORD>(timeout) * 1000u + SIP_LISTENER_REGISTER_MARGIN_MS;
    if (WaitForSingleObject(registered, wait) == WAIT_TIMEOUT) {
      SIPLog("thSIPStartListener: [REGISTER TIMEOUT] SIP: %08X, Proxy: %s:%d", id, listener->ServerHost,
             listener->ServerPort);
    }
  } else {
    SIPLog("thSIPStartListener: [REGISTER NOT SENT] SIP: %08X, Proxy: %s:%d", id, listener->ServerHost,
           listener->ServerPort);
  }
  // The wait's result is not the verdict. SIPStopListener signals the same event without a
  // registration, so the outcome is read from Connected.
  std::lock_guard<std::mutex> hold(ListenerLock());
  return listener->Connected == 1;
}

}  // namespace

void SIPSetListenerHooks(const SIPListenerHooks* hooks) {
  g_hooks.store(hooks);
}

std::string SIPGetServerURL(SIPTransaction* transaction) {
  const SIPAccount* account = SIPGetRootAccount(transaction);
  return account->Outbound == 2 ? account->ProxyURI : account->Domain;
}

// Splits at the first colon, and null counts as empty text. "host:5070" gives "host", 5070 and 1.
// "host" with default 0 leaves *port as the caller set it, so callers initialise it. "host:" gives
// port 0, as the default applies only when there is no colon.
BOOL SplitHostPort(const char* text, std::string* host, INT32* port, INT32 defaultPort) {
  const std::string whole = text != nullptr ? text : "";
  const size_t colon = whole.find(':');
  if (colon == std::string::npos) {
    *host = whole;
    if (defaultPort != 0) *port = defaultPort;
    return 0;
  }
  *host = whole.substr(0, colon);
  *port = std::atoi(whole.c_str() + colon + 1);
  return 1;
}

DWORD ResolveToIP(const char* host) {
  // The three-argument overload gets null for both a null and an empty name, which is how the
  // host's own address is asked for.
  return ::ResolveToIP(nullptr, host != nullptr && *host != '\0' ? host : nullptr, FALSE);
}

INT32 SIPPrepareServersList(const SIPTransactionPtr& transaction) {
  SIPTransaction* t = transaction.get();
  SIPAccount* account = &t->Account;
  SIPListenerInfo* listener = &t->Listener;
  const DWORD id = SIPTraceId(t);
  // Stored before the first DnsEvent, which prints it. thSIPStartListener later overwrites it with
  // the host of each entry it tries.
  CopyText(listener->ServerHost, SIPGetServerURL(t));
  const std::string serverHost = listener->ServerHost;
  DnsEvent(transaction, "", 0, "IN");
  // Entries of an earlier resolution are not tried again.
  for (auto& server : account->ServerList) server.clear();
  // The plain server stays as the single entry when the SRV lookup gives nothing; SRV results
  // overwrite it from index 0.
  account->ServerList[0] = serverHost;
  SIPLog("SIPPrepareServersList: [START] SIP: %08X, Host: %s", id, serverHost.c_str());

  std::string srvName = std::string("_sip.") + (listener->Transport == 2 ? "_tcp" : "_udp") + "." + serverHost;
  // An SRV name carries no port, so the last colon and what follows are cut. With UDP, "host:5070"
  // becomes "_sip._udp.host:5070" and then "_sip._udp.host"; serverHost keeps its port for entry
  // 0.
  const size_t lastColon = srvName.rfind(':');
  if (lastColon != std::string::npos) srvName.resize(lastColon);
  SIPLog("SIPPrepareServersList: [DNS SRV] SIP: %08X, Host: %s", id, srvName.c_str());
  PDNS_RECORD records = nullptr;
  const DNS_STATUS status = DnsQuery_A(srvName.c_str(), DNS_TYPE_SRV, kDnsBypassCache, nullptr, &records, nullptr);
  if (status != 0 || records == nullptr) {
    if (records != nullptr) DnsRecordListFree(records, DnsFreeRecordList);
    SIPLog("SIPPrepareServersList: [ERROR] SIP: %08X, Error %d (%d) executing DNSSRV \"%s\"", id,
           static_cast<int>(status), static_cast<int>(GetLastError()), srvName.c_str());
    std::string host;
    INT32 port = 0;
    // Only the host is needed, to see whether it resolves at all. The port is split off again when
    // the entry is tried.
    SplitHostPort(serverHost.c_str(), &host, &port, 0);
    if (ResolveToIP(host.c_str()) == kUnresolved) {
      DnsEvent(transaction, "ERROR Resolving: ", SIP_LISTENER_UNRESOLVED, "OUT");
      return SIP_LISTENER_UNRESOLVED;
    }
    SIPLog("SIPPrepareServersList: SIP: %08X, Try %s \"%s\"", id, OutboundLabel(t), serverHost.c_str());
  } else {
    struct Found {
      int priority;
      std::string rest;  // "target:port"
    };
    std::vector<Found> found;
    for (PDNS_RECORD r = records; r != nullptr; r = r->pNext) {
      // A DNS answer may also carry records of other types, whose Data holds no SRV fields.
      if (r->wType != DNS_TYPE_SRV || r->Data.SRV.pNameTarget == nullptr) continue;
      found.push_back(
          {r->Data.SRV.wPriority, std::string(r->Data.SRV.pNameTarget) + ":" + std::to_string(r->Data.SRV.wPort)});
    }
    DnsRecordListFree(records, DnsFreeRecordList);
    // Lower priority numbers are tried first, and equal ones are ordered by their text so that the
    // order does not depend on the answer's. Priorities 10 "b:5060", 10 "a:5060" and 5 "c:5060"
    // come out as c, a, b.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return a.priority != b.priority ? a.priority < b.priority : a.rest < b.rest;
    });
    int entry = 0;
    for (const Found& f : found) {
      // The list has 16 slots. Skipped targets do not use one up, because entry advances only on a
      // store.
      if (entry == 16) break;
      // A cut host name would name another server: too long a target is skipped.
      if (f.rest.size() >= account->ServerList[0].Width) continue;
      SIPLog("SIPPrepareServersList: [FOUND] SIP: %08X, Host: %s", id,
             (std::to_string(f.priority) + ":" + f.rest).c_str());
      account->ServerList[entry++] = f.rest;
    }
    // An empty entry ends the list for the loop in thSIPStartListener; a full list ends at index
    // 16 instead.
    if (entry < 16) account->ServerList[entry].clear();
  }
  DnsEvent(transaction, "Success Resolving: ", 0, "OUT");
  return 0;
}

SIPSocketPtr SIPCreateSocketRecord(const SIPTransactionPtr& transaction) {
  SIPTransaction* t = transaction.get();
  const SIPListenerInfo* listener = SIPGetRootListenerInfo(t);
  const SOCKET s = SIPCreateSocket(transaction);
  // The error code is read for the log straight away, before another socket call can replace it.
  if (s == INVALID_SOCKET) {
    SIPLog("SIPCreateSocket: [FAILED] Error: %d, HOST: %s:%d, LISTENER: %s:%d", WSAGetLastError(),
           listener->ServerAddressText, listener->ServerPort, listener->LocalAddressText, listener->LocalPort);
    return SIPSocketPtr();
  }
  SIPLog("SIPCreateSocket: SIP: %08X, Socket: %d", SIPTraceId(t), s);
  // No linger: closing a socket never blocks the thread that closes it.
  if (SIPIsTCPTransport(t)) {
    int on = 1;
    // Sends small messages at once instead of holding them back to be merged with later data.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  // 30000 / 1000 gives 30 whole seconds and no microseconds. It bounds later blocking sends and
  // receives on this socket.
  timeval limit{kSocketTimeoutMs / 1000, 0};
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return SIPNewSocket(s);
}

// The two results come from different sockets. The listener socket is bound to any address, so it
// can tell its port but not which local address faces the server. A throwaway UDP socket supplies
// the address, and ResolveToIP is the fallback. After a 0 return *address may already be set, so
// callers must not use it.
BOOL SIPGetListenetSocketLocalInfo(SOCKET s, const SIPTransactionPtr& transaction, DWORD* address, INT32* port) {
  SIPTransaction* t = transaction.get();
  const SIPListenerInfo* listener = SIPGetRootListenerInfo(t);
  *address = kUnresolved;
  *port = 0;
  // The address a datagram towards the server would leave from.
  const SOCKET probe = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (probe != INVALID_SOCKET) {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = listener->ServerAddress;
    server.sin_port = htons(static_cast<u_short>(listener->ServerPort));
    sockaddr_in local{};
    int length = sizeof local;
    // Connecting a datagram socket sends nothing; it makes the system choose a route, and
    // getsockname then shows the local address of that route.
    if (connect(probe, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
      // Zero means that no particular address was chosen. *address then stays at kUnresolved,
      // which leads to the fallback below.
      if (local.sin_addr.s_addr == 0) {
        SIPLog("SIPGetListenetSocketLocalInfo: [FAILED] #1...");
      } else {
        *address = local.sin_addr.s_addr;
      }
    }
    closesocket(probe);
  }
  sockaddr_in own{};
  int length = sizeof own;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&own), &length) != 0) {
    SIPLog("SIPGetListenetSocketLocalInfo: [FAILED] Error: %d, HOST: %s:%d, LISTENER: %s:%d", WSAGetLastError(),
           listener->ServerAddressText, listener->ServerPort, listener->LocalAddressText, listener->LocalPort);
    return 0;
  }
  if (*address == kUnresolved) {
    // Without a route to the server, the address of the host's own name is used.
    SIPLog("SIPGetListenetSocketLocalInfo: [FAILED] #2...");
    *address = ResolveToIP(nullptr);
    if (*address == kUnresolved) {
      SIPLog("SIPGetListenetSocketLocalInfo: [FAILED] Error: %d, HOST: %s:%d, LISTENER: %s:%d", WSAGetLastError(),
             listener->ServerAddressText, listener->ServerPort, listener->LocalAddressText, listener->LocalPort);
      return 0;
    }
  }
  *port = ntohs(own.sin_port);
  SIPLog("SIPGetListenetSocketLocalInfo: SIP: %08X, Socket: %d - [OK] HOST: %s:%d, LISTENER: %s:%d", SIPTraceId(t), s,
         listener->ServerAddressText, listener->ServerPort, Dotted(*address).c_str(), *port);
  return 1;
}

// Takes no lock itself: SIPUpdateConnection calls it while holding ListenerLock, which is not
// recursive, so locking here would deadlock.
BOOL SIPSetListenerLocalInfo(DWORD address, INT32 port, const SIPTransactionPtr& transaction) {
  SIPTransaction* t = transaction.get();
  const std::string text = Dotted(address);
  t->Listener.LocalAddress = address;
  CopyText(t->Listener.LocalAddressText, text);
  t->Listener.LocalPort = port;
  CopyText(t->Account.ContactAddress, text);
  t->Account.ContactPort = port;
  return 1;
}

BOOL SIPUpdateConnection(const SIPTransactionPtr& transaction) {
  SIPTransaction* t = transaction.get();
  // Only a valid root transaction owns the listener record compared below; a child is turned away.
  if (!SIPIsValidTransaction(transaction) || SIPGetRootTransaction(transaction).get() != t) return 0;
  {
    // Held just for reading EndReason and released before ListenerLock is taken, so the two locks
    // are not nested here.
    SIPLockScope lock;
    if (t->EndReason != 0) return 0;
  }
  SIPListenerInfo* listener = &t->Listener;
  // Setting and clearing nothing makes this a plain read under the lock. Bit 4 is set by
  // SIPFireConnectEvents once the account has registered.
  if ((SIPUpdateListenerEventFlags(listener, 0, 0) & 4) == 0) return 0;
  const DWORD id = SIPTraceId(t);
  if (SIPIsTransactionProceeding(transaction)) {
    SIPLog("SIPUpdateConnection: [UPDATE] SIP: %08X - Re-register in progress, defering...", id);
    return 0;
  }
  SIPSocketPtr socket = SIPGetConnectionSocket(SIPIsTCPTransport(t) ? 1 : 0, transaction);
  if (!socket.IsSet()) return 0;
  DWORD address = 0;
  INT32 port = 0;
  if (!SIPGetListenetSocketLocalInfo(socket->Socket, transaction, &address, &port)) return 0;
  bool changed = false;
  {
    // The REGISTER's answer and a page's check may both ask: one of them updates and tells.
    std::lock_guard<std::mutex> hold(ListenerLock());
    SIPLog("SIPUpdateConnection: [QUERY] SIP: %08X, Socket: %d - Last( %s:%d ), New( %s:%d )", id, socket->Socket,
           listener->LocalAddressText, listener->LocalPort, Dotted(address).c_str(), port);
    // Comparing and storing happen under one hold of the lock. A second caller with the same new
    // values therefore finds them stored, leaves changed false and sends no second event.
    if (address != listener->LocalAddress || port != listener->LocalPort) {
      SIPLog("SIPUpdateConnection: [UPDATE] SIP: %08X, Socket: %d - Re-register to update contact info", id,
             socket->Socket);
      SIPSetListenerLocalInfo(address, port, transaction);
      changed = true;
    }
  }
  if (!changed) return 0;
  // Called after the lock is released, since a handler may call back into functions that take it.
  InvokeEvent(transaction, "!ZELOnSIPConnectionParametersChanged", 0, 0x201, transaction);
  return 1;
}

BOOL SIPListenerAcceptConnections(DWORD address, INT32 port, const SIPTransactionPtr& transaction,
                                  const SIPSocketPtr& socket) {
  SIPTransaction* t = transaction.get();
  const bool tcp = SIPIsTCPTransport(t);
  const SIPListenerInfo* listener = SIPGetRootListenerInfo(t);
  SIPLog("SIPListenerAcceptConnections: %s SIP: %08X, Socket: %d, %s:%d", tcp ? "TCP" : "UDP", SIPTraceId(t),
         socket->Socket, listener->ServerAddressText, listener->ServerPort);
  // A TCP socket must be listening before its notifications are armed; UDP has no such step, so it
  // goes straight on with the connection mask.
  if (tcp && listen(socket->Socket, SOMAXCONN) != 0) {
    SIPLog("SIPListenerAcceptConnections: [ERROR] SIP: %08X, Socket: %d, %s:%d, Error: %d", SIPTraceId(t),
           socket->Socket, listener->ServerAddressText, listener->ServerPort, WSAGetLastError());
    return 0;
  }
  return SIPListenerListenMessages(address, port, transaction, socket, tcp ? SIP_MASK_LISTENING : SIP_MASK_CONNECTION);
}

BOOL SIPListenerListenMessages(DWORD address, INT32 port, const SIPTransactionPtr& transaction,
                               const SIPSocketPtr& socket, INT32 eventMask) {
  const DWORD id = SIPTraceId(transaction.get());
  // One call both arms the events and enters the socket in the table, so a failure has to undo the
  // entry as well.
  if (!SIPAddConnection(socket, eventMask, address, port, transaction, 1)) {
    SIPLog("SIPListenerListenMessages: Error %d - SIP: %08X, Socket: %d, Event: %08X", WSAGetLastError(), id,
           socket.IsSet() ? socket->Socket : INVALID_SOCKET, static_cast<unsigned>(eventMask));
    // An entry whose events are not armed would never be read.
    if (socket.IsSet()) SIPCloseAllConnectionsRelated(socket->Socket);
    return 0;
  }
  SIPLog("SIPListenerListenMessages: [OK] SIP: %08X, Socket: %d, Event: %08X, Remaining connections: %d", id,
         socket->Socket, static_cast<unsigned>(eventMask), static_cast<int>(SIPConnectionCount()));
  return 1;
}

// Each EventFlags bit stands for an event already delivered: 1 local connect, 2 remote connect, 4
// registered. Bits are claimed under the lock and the events are sent after it, so two threads
// cannot both send the same one. A start usually goes from 0 to 1, then to 7 when the REGISTER
// completes; a later refresh finds 7 and sends nothing.
BOOL SIPFireConnectEvents(const SIPTransactionPtr& transaction) {
  SIPListenerInfo* listener = &transaction->Listener;
  bool local = false;
  bool remote = false;
  bool registered = false;
  {
    std::lock_guard<std::mutex> hold(ListenerLock());
    // Local connect is reported only while the start thread runs. SIPStartListener stores that
    // handle under this same lock, so the new thread is certain to see it here.
    if (listener->StartThread != nullptr && (listener->EventFlags & 1) == 0) {
      listener->EventFlags |= 1;
      local = true;
    }
    if (SIPGetTransactionState(transaction.get()) == SIP_STATE_COMPLETED) {
      if ((listener->EventFlags & 2) == 0) {
        listener->EventFlags |= 2;
        remote = true;
      }
      if ((listener->EventFlags & 4) == 0) {
        listener->EventFlags |= 4;
        registered = true;
      }
    }
  }
  if (local) InvokeEvent(transaction, "!ZELOnSIPLocalConnect", 0);
  if (remote) InvokeEvent(transaction, "ZELOnSIPRemoteConnect", 0);
  if (registered) {
    // Counted along with bit 4, so refreshes of a registration do not count. SIPStartListener
    // resets the flags, so a new start can count again.
    ++g_registrations;
    InvokeEvent(transaction, "ZELOnSIPRegister", 1);
  }
  return 1;
}

void SIPClearListenerEventFlags(SIPListenerInfo* listener, DWORD flags) {
  std::lock_guard<std::mutex> hold(ListenerLock());
  listener->EventFlags &= ~flags;
}

DWORD SIPUpdateListenerEventFlags(SIPListenerInfo* listener, DWORD set, DWORD clear) {
  std::lock_guard<std::mutex> hold(ListenerLock());
  const DWORD before = listener->EventFlags;
  // Clearing wins when a bit is in both arguments. With flags 3, set 4 and clear 2, the result is
  // 5 and the return value is 3.
  listener->EventFlags = (before | set) & ~clear;
  return before;
}

LONG SIPRegistrationCount() {
  return g_registrations.load();
}

INT32 SIPStartListener(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return 0;
  SIPListenerInfo* listener = &transaction->Listener;
  HANDLE started = nullptr;
  {
    std::lock_guard<std::mutex> hold(ListenerLock());
    // Test and thread creation share one hold of the lock, so two callers cannot both start a
    // thread for the same account.
    if (listener->StartThread != nullptr || listener->Connected == 1) return SIP_LISTENER_RUNNING;
    if (listener->Transport == 0) listener->Transport = 1;
    listener->Connected = 0;
    listener->EventFlags = 0;
    listener->ResultCode = 0;
    listener->StartResult = 0;
    // Auto-reset and initially unsignalled: one signal from the start thread releases the one wait
    // below.
    listener->StartEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    started = listener->StartEvent;
    // The envelope carries a reference across to the thread, which adopts it in Unmarshal. If no
    // thread is created, nobody adopts it and it has to be freed here.
    ZELCCMARSHAL* envelope = SIPTransactionPtr(transaction).Marshal(1);
    listener->StartThread = CreateThread(nullptr, 0, StartThreadProc, envelope, 0, nullptr);
    if (listener->StartThread == nullptr) {
      ZELCCMarshalFree<SIPTransaction>(envelope);
      CloseHandle(listener->StartEvent);
      listener->StartEvent = nullptr;
      return SIP_LISTENER_NO_DNS;
    }
  }
  // Waits without the lock, because the thread needs it to store StartResult and signal. The wait
  // covers the DNS work only; the registration goes on after this function has returned.
  WaitForSingleObject(started, INFINITE);
  std::lock_guard<std::mutex> hold(ListenerLock());
  // The thread signals while holding the lock, so by now it has finished with this handle.
  CloseHandle(listener->StartEvent);
  listener->StartEvent = nullptr;
  return listener->StartResult;
}

DWORD thSIPStartListener(ZELCCMARSHAL* envelope) {
  SIPTransactionPtr t;
  t.Unmarshal(envelope);
  if (!t.IsSet()) return 0;
  SIPAccount* account = &t->Account;
  SIPListenerInfo* listener = &t->Listener;
  const DWORD id = SIPTraceId(t.get());
  SIPLog("-thSIPStartListener: [ENTER] SIP: %08X", id);

  const INT32 result = SIPPrepareServersList(t);
  {
    // The result is stored before the signal, so the waiting caller reads a finished value.
    std::lock_guard<std::mutex> hold(ListenerLock());
    listener->StartResult = result;
    SetEvent(listener->StartEvent);
  }
  if (result != 0) {
    SIPLog("thSIPStartListener: [EXIT] ERROR %d, SIP: %08X", result, id);
    // Every exit from here on must pass through EndStart; otherwise the account would count as
    // starting for good and each new start would return 105.
    EndStart(listener);
    return static_cast<DWORD>(result);
  }
  const std::string key = ListenerKey(t);
  {
    // Lookup and insertion share one hold, so of two accounts with the same user and server only
    // one goes on. The 105 below is just the thread's exit code, as StartResult was already stored
    // as 0.
    std::lock_guard<std::mutex> hold(KeysLock());
    if (Keys().count(key) != 0) {
      SIPLog("thSIPStartListener: [[ALREADY EXISTS] SIP: %08X, Key: %s, Proxy: %s:%d", id, key.c_str(),
             listener->ServerHost, listener->ServerPort);
      EndStart(listener);
      return SIP_LISTENER_RUNNING;
    }
    Keys()[key] = LockedPtrGetWeakId(t);
  }

  // The early returns lie above this line, so the single OleUninitialize at the end always
  // balances it.
  OleInitialize(nullptr);
  SIPFireConnectEvents(t);
  // The loop adds one before using the index, so the first try takes entry 0.
  account->ServerIndex = -1;
  bool connected = false;
  for (;;) {
    // Removes what the previous try left in the connection table before a new socket is made.
    SIPCloseRootRelatedConnections(1, t);
    if ((t->EndReason & SIP_END_FINALIZED) != 0) break;  // stopped while connecting
    {
      std::lock_guard<std::mutex> hold(ListenerLock());
      // Each try gets a fresh event, so a late signal meant for the previous server cannot end the
      // next wait. The swap is made under the lock because other threads signal through this
      // field.
      if (listener->RegisterEvent != nullptr) CloseHandle(listener->RegisterEvent);
      listener->RegisterEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    account->ServerIndex += 1;
    // The index is tested first, so entry 16 is never read. ResultCode becomes 920 only when the
    // end reason could be set here; otherwise an earlier code such as 503 remains.
    if (account->ServerIndex >= 16 || account->ServerList[account->ServerIndex][0] == '\0') {
      if (SIPSetTransactionEndReason(SIP_END_REFUSED, 1, t)) listener->ResultCode = SIP_LISTENER_NO_SERVER;
      break;
    }
    std::string host;
    INT32 port = account->ProxyRemotePort;
    // An entry "host:5070" gives port 5070; a plain "host" gives ProxyRemotePort.
    SplitHostPort(account->ServerList[account->ServerIndex], &host, &port, account->ProxyRemotePort);
    CopyText(listener->ServerHost, host);
    listener->ServerPort = port;
    listener->ServerAddress = ResolveToIP(host.c_str());
    CopyText(listener->ServerAddressText, Dotted(listener->ServerAddress));
    SIPLog("thSIPStartListener: [TRY #%d] SIP: %08X, HOST: %s:%d", account->ServerIndex, id, listener->ServerHost,
           listener->ServerPort);
    if (listener->ServerAddress == kUnresolved) {
      SIPLog("thSIPStartListener: [FAILED TO RESOLVE URL] SIP: %08X, Proxy: %s:%d - Error: %d", id,
             listener->ServerHost, listener->ServerPort, static_cast<int>(GetLastError()));
      // Lets SIPFireConnectEvents report a remote connect again when a later server answers.
      SIPClearListenerEventFlags(listener, 2);
      listener->ResultCode = 503;
      // A failed server does not end the account: the next one may still connect, and the list
      // running out sets the end reason.
      SIPWriteTraceRecord("SIP:Message", "Code: 503", "", 503, "",
                          "Label=\"Network Connection Failure\", Direction=\"OUT\"", listener->ServerHost,
                          listener->ServerPort, 0, t, SIPTransactionPtr());
      continue;
    }
    if (TryServer(t)) {
      connected = true;
      break;
    }
  }
  {
    std::lock_guard<std::mutex> hold(ListenerLock());
    // Once this is null, the results of later REGISTERs only update Connected and signal nothing.
    if (listener->RegisterEvent != nullptr) CloseHandle(listener->RegisterEvent);
    listener->RegisterEvent = nullptr;
  }
  if (connected) {
    SIPLog("thSIPStartListener: [OK] SIP: %08X, HOST: %s:%d connected successfully...", id, listener->ServerHost,
           listener->ServerPort);
  } else {
    // Nothing of a listener that did not connect stays open.
    SIPCloseRootRelatedConnections(1, t);
    const SIPListenerHooks* hooks = g_hooks.load();
    if (hooks != nullptr && hooks->SendDisconnectionEvents != nullptr) hooks->SendDisconnectionEvents(t);
    // Frees the "user@server" key so the account can be started again. A connected listener keeps
    // its key until its disconnection.
    SIPRemoveListenerKey(t);
  }
  OleUninitialize();
  SIPLog("-thSIPStartListener: [LEAVE] SIP: %08X", id);
  // Comes last: until the handle is cleared, SIPStopListener treats the account as still
  // connecting and a second start is refused.
  EndStart(listener);
  return 0;
}

BOOL SIPIsListenerStarting(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return 0;
  std::lock_guard<std::mutex> hold(ListenerLock());
  return transaction->Listener.StartThread != nullptr ? 1 : 0;
}

void SIPSetRegisterResult(const SIPTransactionPtr& transaction, BOOL connected) {
  SIPListenerInfo* listener = SIPGetRootListenerInfo(transaction.get());
  std::lock_guard<std::mutex> hold(ListenerLock());
  // Stored before the signal and under the same lock, so the start thread, once woken, reads this
  // outcome in TryServer.
  listener->Connected = connected ? 1 : 0;
  if (listener->RegisterEvent != nullptr) SetEvent(listener->RegisterEvent);
}

BOOL SIPIsListening(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return 0;
  SIPListenerInfo* listener = SIPGetRootListenerInfo(transaction.get());
  std::lock_guard<std::mutex> hold(ListenerLock());
  return listener->Connected == 1 ? 1 : 0;
}

void SIPRemoveListenerKey(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return;
  SIPTransactionPtr root = SIPGetRootTransaction(transaction);
  const DWORD weakId = LockedPtrGetWeakId(root);
  std::lock_guard<std::mutex> hold(KeysLock());
  // Matches on the root's weak id rather than a rebuilt key, so it still works after the user or
  // server text has changed. An account refused as a duplicate has another id and cannot remove
  // the running one's key.
  std::erase_if(Keys(), [weakId](const auto& entry) { return entry.second == weakId; });
}

INT32 SIPStopListener(const SIPTransactionPtr& transaction) {
  SIPTransactionPtr root = SIPGetRootTransaction(transaction);
  // The root must be valid, while the end reason tested is that of the transaction passed in.
  if (!SIPIsValidTransaction(root) || transaction->EndReason != 0) return 0;
  SIPListenerInfo* listener = &root->Listener;
  const DWORD id = SIPTraceId(root.get());
  bool starting = false;
  DWORD flags = 0;
  {
    std::lock_guard<std::mutex> hold(ListenerLock());
    // Both values are copied under one hold, and the branches below run without the lock because
    // they call hooks.
    starting = listener->StartThread != nullptr;
    flags = listener->EventFlags;
  }
  INT32 result = 0;
  if (starting) {
    SIPLog("SIPStopListener: [ENTER] [CONNECTING] SIP: %08X, HOST: %s:%d", id, listener->ServerHost,
           listener->ServerPort);
    // Must come before the signal below. The woken start thread finds Connected unset, leaves
    // TryServer and sees this end reason at the top of its loop; without it, it would go on to the
    // next server.
    SIPSetTransactionEndReason(SIP_END_FINALIZED, 0, root);
    const SIPTimerHooks& hooks = SIPGetTimerHooks();
    if (hooks.CloseConnection != nullptr) {
      hooks.CloseConnection(root);
      result = 1;
    }
    // The start thread stops waiting for a REGISTER answer and ends.
    std::lock_guard<std::mutex> hold(ListenerLock());
    if (listener->RegisterEvent != nullptr) SetEvent(listener->RegisterEvent);
  } else if ((flags & 6) == 6) {
    SIPLog("SIPStopListener: [ENTER] [CONNECTED] SIP: %08X, HOST: %s:%d", id, listener->ServerHost,
           listener->ServerPort);
    // Reached only with bits 2 and 4 both set: flags 7 pass, while 3 or 5 do not. Without the hook
    // nothing is sent and the result stays 0.
    const SIPHooks& hooks = SIPGetHooks();
    if (hooks.SIPUnREGISTERSendRequest != nullptr) result = hooks.SIPUnREGISTERSendRequest(root);
  }
  SIPLog("SIPStopListener: [LEAVE] SIP: %08X, Result: %d", id, result);
  return result;
}
