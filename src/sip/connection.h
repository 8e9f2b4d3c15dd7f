// SIP sockets and the connection table, and the identity text connections are compared by.
//
// Every SIP socket of the process is listed in one table: listeners, sockets the send path
// opened, accepted TCP connections and the probe's socket. An entry names its owner by weak id, so
// the table never keeps a transaction alive.
#pragma once

#include <platform/sockets.h>
#include <platform/types.h>

#include <string>
#include <vector>

#include "base/locks.h"
#include "sip/transaction.h"

// FD_* network events as the notification masks name them.
inline constexpr INT32 SIP_FD_READ = 0x01;
inline constexpr INT32 SIP_FD_ACCEPT = 0x08;
inline constexpr INT32 SIP_FD_CLOSE = 0x20;
inline constexpr INT32 SIP_MASK_LISTENING = SIP_FD_READ | SIP_FD_ACCEPT | SIP_FD_CLOSE;  // 41
inline constexpr INT32 SIP_MASK_CONNECTION = SIP_FD_READ | SIP_FD_CLOSE;                 // 33

struct SIPSOCKET {
  SOCKET Socket;
  NamedLock Lock;  // held around every send on the socket
  DWORD LastPingTick;
  DWORD LastPongTick;

  explicit SIPSOCKET(SOCKET s);
  ~SIPSOCKET();  // shuts down and closes the socket unless a close operation already did
};
using SIPSocketPtr = LockedPtr<SIPSOCKET>;

SIPSocketPtr SIPNewSocket(SOCKET s);
LONG SIPLiveSocketCount();
// Shuts down and closes the handle now (under the socket's lock); later sends fail.
void SIPCloseSocketHandle(SIPSOCKET* socket);

// Arms and cancels the socket notifications of the container window (null: none are armed).
struct SIPSocketNotifier {
  BOOL (*Enable)(SOCKET s, INT32 eventMask);
  void (*Disable)(SOCKET s);
};
void SIPSetSocketNotifier(const SIPSocketNotifier* notifier);

// Enters the socket (replacing an entry of the same handle); with `notify` its events are armed.
BOOL SIPAddConnection(const SIPSocketPtr& socket, INT32 eventMask, DWORD remoteAddress, INT32 remotePort,
                      const SIPTransactionPtr& owner, BOOL notify);
LONG SIPConnectionCount();
// The owners' weak ids of the entries, in table order (0 for an entry without owner).
std::vector<DWORD> SIPConnectionOwnerIds();
// The owner of the entry of the socket handle, or an empty pointer.
SIPTransactionPtr SIPConnectionOwner(SOCKET s);
// The owner and the table's socket record of the handle; false when the handle is not listed.
BOOL SIPConnectionLookup(SOCKET s, SIPTransactionPtr* owner, SIPSocketPtr* socket);

SIPSocketPtr SIPGetConnectionSocket(BOOL listening, const SIPTransactionPtr& transaction);
SIPSocketPtr SIPFindConnection(DWORD remoteAddress, INT32 remotePort, const SIPTransactionPtr& transaction);
BOOL SIPCloseAllConnectionsRelated(SOCKET s);
BOOL SIPCloseSocketConnections(const SIPSocketPtr& socket);
BOOL SIPCloseRootRelatedConnections(BOOL remove, const SIPTransactionPtr& transaction);
BOOL SIPIsTransactionProceeding(const SIPTransactionPtr& transaction);

// "sip:user@host" of the From address at the root of the transaction that names the connection
// (a response: the transaction it matches; a server request: the fallback); "" when none.
std::string SIPGetConnectionUserAndDomain(const SIPTransactionPtr& transaction, const SIPTransactionPtr& fallback);
