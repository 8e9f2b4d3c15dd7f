/*
 * Keeps the process-wide table of SIP sockets with their peers, event masks and owners, and finds
 * or closes them by handle, owner, peer address or root transaction. Work that needs an owner
 * copies entries or ids out under the table lock, releases it, and only then turns weak ids into
 * transactions. Closing also works on copies, whose socket pointers keep the records alive until
 * their handles are shut. The installed notifier is told to watch a socket after it is entered,
 * and to stop before the closing functions shut it.
 */
#include "sip/connection.h"

#include <platform/threads.h>
#include <strings.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "sip/matching.h"

namespace {

// `handle` repeats the record's handle as it was on entry. SIPCloseSocketHandle resets the
// record's own to INVALID_SOCKET, so this copy is what still identifies the entry afterwards.
struct Entry {
  SOCKET handle;
  INT32 eventMask;
  SIPSocketPtr socket;
  DWORD remoteAddress;
  INT32 remotePort;
  DWORD ownerId;
};

std::atomic<LONG> g_liveSockets{0};
// Only the address is stored, so the notifier must stay valid while installed, and after a
// replacement for as long as a thread may still be using the pointer it loaded.
std::atomic<const SIPSocketNotifier*> g_notifier{nullptr};

// The table; the send path, receive path, timers and keep-alive reach it from their own threads.
// Never held while the global SIP lock is taken: identities are compared on a snapshot.
std::recursive_mutex& TableLock() {
  static std::recursive_mutex lock;
  return lock;
}
std::vector<Entry>& Table() {
  // Allocated once and never deleted, so threads still running at process exit do not meet a
  // destroyed table. Callers hold TableLock for as long as they use the reference.
  static std::vector<Entry>* table = new std::vector<Entry>();
  return *table;
}

SIPTransactionPtr FromWeakId(DWORD id) {
  SIPTransactionPtr result;
  // 0 is the id SIPAddConnection files for a socket without owner.
  if (id == 0) return result;
  result.AssignTemp(LockedPtrFromWeakId<SIPTransaction>(id));
  return result;
}

void Disable(SOCKET s) {
  // Loaded once, so the null test and the call see the same notifier even if another thread
  // replaces it in between.
  const SIPSocketNotifier* notifier = g_notifier.load();
  if (notifier != nullptr && notifier->Disable != nullptr) notifier->Disable(s);
}

std::vector<Entry> Snapshot() {
  std::lock_guard<std::recursive_mutex> hold(TableLock());
  // The copy is complete before the guard lets go of the lock.
  return Table();
}

// The entries that pass a test of their plain fields; the others are not copied (a copy of the
// socket pointer takes its lock).
template <class Test>
std::vector<Entry> SnapshotIf(Test test) {
  std::vector<Entry> out;
  std::lock_guard<std::recursive_mutex> hold(TableLock());
  for (const Entry& e : Table()) {
    // The test runs under the table lock, so it should read plain fields only and take no other
    // lock.
    if (test(e)) out.push_back(e);
  }
  return out;
}

}  // namespace

SIPSOCKET::SIPSOCKET(SOCKET s) : Socket(s), Lock{}, LastPingTick(0), LastPongTick(0) {
  ++g_liveSockets;
  NamedLockInitNamed(&Lock, "SIPSOCKET");
}

SIPSOCKET::~SIPSOCKET() {
  --g_liveSockets;
  // The handle is closed before the lock is deleted, because closing takes that lock.
  SIPCloseSocketHandle(this);
  NamedLockDelete(&Lock);
}

SIPSocketPtr SIPNewSocket(SOCKET s) {
  SIPSocketPtr p;
  p.InitNew(s);
  return p;
}

LONG SIPLiveSocketCount() {
  return g_liveSockets.load();
}

void SIPCloseSocketHandle(SIPSOCKET* socket) {
  if (socket == nullptr) return;
  LockRecord(&socket->Lock);
  // The reset to INVALID_SOCKET makes a second close do nothing. Without it, the destructor would
  // close the number again after an explicit close, when the system may have given it to another
  // socket.
  if (socket->Socket != INVALID_SOCKET) {
    shutdown(socket->Socket, SHUT_RDWR);
    closesocket(socket->Socket);
    socket->Socket = INVALID_SOCKET;
  }
  UnlockRecord(&socket->Lock);
}

void SIPSetSocketNotifier(const SIPSocketNotifier* notifier) {
  g_notifier.store(notifier);
}

namespace {

// A datagram socket that receives SIP holds a burst the size of a proxy's: while the reading thread
// waits for its turn on a busy machine, datagrams beyond the system's default buffer (about 200 KB,
// a twentieth of a second at 10,000 requests per second) would be dropped. The system caps the size
// at its own limit.
void ReceiveBursts(SOCKET s) {
  int type = 0;
  int length = sizeof type;
  if (getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) != 0 || type != SOCK_DGRAM) return;
  // About twenty times the default named above, so roughly one second of that load instead of a
  // twentieth.
  const int bytes = 4 * 1024 * 1024;
  // The result is ignored: if the system refuses the size, the socket works on with the buffer it
  // has.
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

}  // namespace

BOOL SIPAddConnection(const SIPSocketPtr& socket, INT32 eventMask, DWORD remoteAddress, INT32 remotePort,
                      const SIPTransactionPtr& owner, BOOL notify) {
  if (!socket.IsSet() || socket->Socket == INVALID_SOCKET) return 0;
  Entry entry{socket->Socket, eventMask,  socket,
              remoteAddress,  remotePort, owner.IsSet() ? LockedPtrGetWeakId(owner) : 0};
  {
    std::lock_guard<std::recursive_mutex> hold(TableLock());
    std::vector<Entry>& table = Table();
    bool replaced = false;
    for (Entry& e : table) {
      // A handle has at most one entry. The system reuses numbers after a close, so an entry left
      // from an earlier socket is overwritten whole, with its peer and owner.
      if (e.handle == entry.handle) {
        e = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) table.push_back(entry);
  }
  const SIPSocketNotifier* notifier = g_notifier.load();
  if (notify) ReceiveBursts(entry.handle);
  // Armed only after the entry is in the table, so a handler called at once can find the socket.
  // The result is then that of Enable; without a notifier it is 1.
  if (notify && notifier != nullptr && notifier->Enable != nullptr) return notifier->Enable(entry.handle, eventMask);
  return 1;
}

std::vector<DWORD> SIPConnectionOwnerIds() {
  std::vector<DWORD> ids;
  std::lock_guard<std::recursive_mutex> hold(TableLock());
  for (const Entry& e : Table()) ids.push_back(e.ownerId);
  return ids;
}

LONG SIPConnectionCount() {
  std::lock_guard<std::recursive_mutex> hold(TableLock());
  return static_cast<LONG>(Table().size());
}

SIPTransactionPtr SIPConnectionOwner(SOCKET s) {
  DWORD ownerId = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(TableLock());
    for (const Entry& e : Table()) {
      if (e.handle == s) {
        ownerId = e.ownerId;
        break;
      }
    }
  }
  // Resolved after the table lock is released; an unlisted handle leaves the id 0 and gives an
  // empty pointer.
  return FromWeakId(ownerId);
}

BOOL SIPConnectionLookup(SOCKET s, SIPTransactionPtr* owner, SIPSocketPtr* socket) {
  // At most one entry can match, so the first pass returns. The owner may come back empty with a
  // result of 1; when the handle is not listed, neither output is written.
  for (const Entry& e : SnapshotIf([s](const Entry& e) { return e.handle == s; })) {
    *owner = FromWeakId(e.ownerId);
    *socket = e.socket;
    return 1;
  }
  return 0;
}

SIPSocketPtr SIPGetConnectionSocket(BOOL listening, const SIPTransactionPtr& transaction) {
  const bool wantListening = listening != 0;
  // The accept bit alone tells a listener: mask 41 & 8 is 8, a listener; mask 33 & 8 is 0, a
  // connection.
  auto sameKind = [wantListening](const Entry& e) { return ((e.eventMask & SIP_FD_ACCEPT) != 0) == wantListening; };
  for (const Entry& e : SnapshotIf(sameKind)) {
    SIPTransactionPtr owner = FromWeakId(e.ownerId);
    // The IsSet test keeps an empty `transaction` from matching an entry that has no owner.
    if (owner.IsSet() && owner.get() == transaction.get()) return e.socket;
  }
  SIPLog("SIPGetConnectionSocket: [NOT FOUND] SIP: %08X", SIPTraceId(transaction.get()));
  return SIPSocketPtr();
}

SIPSocketPtr SIPFindConnection(DWORD remoteAddress, INT32 remotePort, const SIPTransactionPtr& transaction) {
  std::vector<Entry> candidates = SnapshotIf([remoteAddress, remotePort](const Entry& e) {
    return (e.eventMask & SIP_FD_ACCEPT) == 0 && e.remoteAddress == remoteAddress && e.remotePort == remotePort;
  });
  // The identity of a response takes a walk of the active list: only worth it with a candidate.
  if (candidates.empty()) return SIPSocketPtr();
  const std::string identity = SIPGetConnectionUserAndDomain(transaction, SIPTransactionPtr());
  // An empty identity would compare equal to that of any owner without one, and so pick an
  // unrelated connection.
  if (identity.empty()) return SIPSocketPtr();
  for (const Entry& e : candidates) {
    SIPTransactionPtr owner = FromWeakId(e.ownerId);
    if (!owner.IsSet()) continue;
    if (strcasecmp(SIPGetConnectionUserAndDomain(owner, SIPTransactionPtr()).c_str(), identity.c_str()) == 0) {
      return e.socket;
    }
  }
  return SIPSocketPtr();
}

BOOL SIPCloseAllConnectionsRelated(SOCKET s) {
  SIPLog("SIPCloseAllConnectionsRelated: Socket: %d", s);
  std::vector<Entry> removed;
  LONG remaining = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(TableLock());
    std::vector<Entry>& table = Table();
    for (size_t i = 0; i < table.size();) {
      if (table[i].handle == s) {
        // Copied before the erase, so the socket record outlives its table entry and can be closed
        // below, outside the table lock.
        removed.push_back(table[i]);
        table.erase(table.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        // Erasing moves the next entry into position i, so i advances only when nothing was
        // erased.
        ++i;
      }
    }
    remaining = static_cast<LONG>(table.size());
  }
  for (Entry& e : removed) {
    SIPTransactionPtr owner = FromWeakId(e.ownerId);
    if (owner.IsSet()) {
      SIPLog("SIPCloseAllConnectionsRelated: [CLOSE] SIP: %08X, Socket: %d", SIPTraceId(owner.get()), s);
    } else {
      SIPLog("SIPCloseAllConnectionsRelated: [CLOSE - No Transaction associated] Socket: %d", s);
    }
    // Disarmed while the handle is still open: once closed, its number may belong to a new socket,
    // whose notifications would be cancelled instead.
    Disable(s);
    SIPCloseSocketHandle(e.socket.get());
  }
  SIPLog("SIPCloseAllConnectionsRelated: Remaining connections: %d", remaining);
  return removed.empty() ? 0 : 1;
}

BOOL SIPCloseSocketConnections(const SIPSocketPtr& socket) {
  if (!socket.IsSet()) return 0;
  return SIPCloseAllConnectionsRelated(socket->Socket);
}

BOOL SIPCloseRootRelatedConnections(BOOL remove, const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return 0;
  const DWORD id = SIPTraceId(transaction.get());
  SIPLog("SIPCloseRootRelatedConnections: SIP: %08X", id);
  std::vector<Entry> closing;
  // Finding roots goes through the transactions, so it runs on a copy with the table lock
  // released.
  for (const Entry& e : Snapshot()) {
    SIPTransactionPtr root = SIPGetRootTransaction(FromWeakId(e.ownerId));
    if (root.IsSet() && root.get() == transaction.get()) closing.push_back(e);
  }
  for (Entry& e : closing) {
    SIPLog("SIPCloseRootRelatedConnections: [CLOSE] SIP: %08X, Socket: %d", id, e.handle);
    Disable(e.handle);
    SIPCloseSocketHandle(e.socket.get());
  }
  LONG remaining = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(TableLock());
    std::vector<Entry>& table = Table();
    if (remove) {
      for (const Entry& c : closing) {
        for (size_t i = 0; i < table.size(); ++i) {
          // The lock was free since the snapshot, so the handle number may have been closed and
          // entered again for another owner. Comparing the owner id too leaves such an entry in
          // place.
          if (table[i].handle == c.handle && table[i].ownerId == c.ownerId) {
            table.erase(table.begin() + static_cast<std::ptrdiff_t>(i));
            break;
          }
        }
      }
    }
    remaining = static_cast<LONG>(table.size());
  }
  SIPLog("SIPCloseRootRelatedConnections: SIP: %08X, Remaining connections: %d", id, remaining);
  return 1;
}

BOOL SIPIsTransactionProceeding(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return 0;
  INT32 state = SIPGetTransactionState(transaction.get());
  return state == SIP_STATE_TRYING || state == SIP_STATE_PROCEEDING ? 1 : 0;
}

std::string SIPGetConnectionUserAndDomain(const SIPTransactionPtr& transaction, const SIPTransactionPtr& fallback) {
  const SIPTransaction* t = transaction.get();
  if (t == nullptr) return "";
  SIPTransactionPtr picked;
  // Chooses whose root names the connection: a record without a message kind or a client
  // transaction stands for itself, a response for the transaction it matches, and another request
  // for the fallback.
  if (t->MessageKind == SIP_MESSAGE_NONE) {
    picked = transaction;
  } else if (SIPIsResponseMessage(t)) {
    SIPTransactionPtr found = SIPFindMatchingTransaction(transaction, 0, 1);
    if (SIPIsOtherTransaction(found, transaction)) picked = found;
  } else if (SIPIsClientTransaction(t) == 1) {
    picked = transaction;
  } else if (fallback.IsSet()) {
    picked = fallback;
  }
  if (!picked.IsSet()) {
    SIPLog("SIPGetConnectionUserAndDomain: [ERROR] from SIP: %08X, Type: %d, Message Type: %d, IsRequest: %s",
           SIPTraceId(t), t->Type, t->MessageKind, SIPIsRequestMessage(t) ? "TRUE" : "FALSE");
    // With nothing picked, the transaction still speaks for itself after the log line.
    // SIPFindConnection passes no fallback, so a server request takes this way there.
    picked = transaction;
  }
  SIPTransactionPtr root = SIPGetRootTransaction(picked);
  // Without a host there is no identity. An empty user is accepted: user "100" at host "pbx" gives
  // "sip:100@pbx", no user gives "sip:@pbx".
  if (!root.IsSet() || root->From.Address.Host[0] == '\0') return "";
  return std::string("sip:") + root->From.Address.User + "@" + root->From.Address.Host;
}
