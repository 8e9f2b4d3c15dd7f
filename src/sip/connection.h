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

// A new socket record owning the handle (closed when the last pointer lets it go); never empty.
SIPSocketPtr SIPNewSocket(SOCKET s);
// Socket records alive in the process, listed or not.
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
// 0 (nothing entered) for an empty pointer or a record whose handle is already closed.
BOOL SIPAddConnection(const SIPSocketPtr& socket, INT32 eventMask, DWORD remoteAddress, INT32 remotePort,
                      const SIPTransactionPtr& owner, BOOL notify);
// Entries in the table.
LONG SIPConnectionCount();
// The owners' weak ids of the entries, in table order (0 for an entry without owner).
std::vector<DWORD> SIPConnectionOwnerIds();
// The owner of the entry of the socket handle, or an empty pointer.
SIPTransactionPtr SIPConnectionOwner(SOCKET s);
// The owner and the table's socket record of the handle; false when the handle is not listed.
BOOL SIPConnectionLookup(SOCKET s, SIPTransactionPtr* owner, SIPSocketPtr* socket);

// Looking up and closing. Closing takes the entries out of the table (SIPCloseRootRelatedConnections
// only with `remove`), disarms their notifications and shuts their handles down; the records live
// on while pointers hold them.
// SIPGetConnectionSocket: the socket of the entry the transaction itself owns, a listening one or
//   not as asked (an entry owned by its root or a child does not count); empty when none.
// SIPFindConnection: a connection (not a listener) to the remote address and port whose owner
//   speaks for the same "sip:user@host" as the transaction (compared without case); empty when
//   none, or when the transaction's identity cannot be told.
// SIPCloseAllConnectionsRelated: every entry of the handle; 1 when there was one, else 0.
// SIPCloseSocketConnections: the same for the record's handle; 0 for an empty pointer.
// SIPCloseRootRelatedConnections: every entry whose owner has the transaction as its root; 1 even
//   when there was none, 0 only for an empty pointer.
// SIPIsTransactionProceeding: 1 while the transaction is TRYING or PROCEEDING, else 0 (also for an
//   empty pointer).
SIPSocketPtr SIPGetConnectionSocket(BOOL listening, const SIPTransactionPtr& transaction);
SIPSocketPtr SIPFindConnection(DWORD remoteAddress, INT32 remotePort, const SIPTransactionPtr& transaction);
BOOL SIPCloseAllConnectionsRelated(SOCKET s);
BOOL SIPCloseSocketConnections(const SIPSocketPtr& socket);
BOOL SIPCloseRootRelatedConnections(BOOL remove, const SIPTransactionPtr& transaction);
BOOL SIPIsTransactionProceeding(const SIPTransactionPtr& transaction);

// "sip:user@host" of the From address at the root of the transaction that names the connection
// (a response: the transaction it matches; a server request: the fallback); "" when none.
std::string SIPGetConnectionUserAndDomain(const SIPTransactionPtr& transaction, const SIPTransactionPtr& fallback);
