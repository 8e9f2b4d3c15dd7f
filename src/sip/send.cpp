/*
 * Takes a SIP message that a transaction already holds as text, works out the host it must go to,
 * picks or opens a socket and writes the text to the wire. SendSIPMessage drives this: it resolves
 * the destination through SIPComputeDestination, stores a copy for resending, fills the
 * placeholders, then tries a listed connection before it creates a new one. Destinations and the
 * last sent texts sit in two process-wide maps that share one mutex, while each socket record has
 * its own lock for the write. Transport failures before the write reach the user agent through an
 * installable sink, and the outcome is also left as the thread's last error.
 */
#include "sip/send.h"

#include <platform/sockets.h>
#include <platform/threads.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "sip/listener.h"
#include "sip/text_internal.h"
#include "sip/trace.h"

using sipinternal::EqualNoCase;
using sipinternal::FindOutsideQuotes;

namespace {

// Last-error values of a failed write: this one when errno is listed in IsDisconnectError,
// kSendFailed for other errors.
constexpr DWORD kLostConnection = 302;
constexpr DWORD kSendFailed = 2;

std::atomic<SIPErrorEventSink> g_errorSink{nullptr};

// Resolved destinations per account (root weak id) and the texts last sent per transaction.
std::mutex g_cacheLock;
// Allocated once and never deleted, so a thread still sending while the process exits does not
// meet a destroyed map. The caller must hold g_cacheLock for as long as it uses the reference.
std::map<DWORD, std::map<std::string, DWORD>>& DestinationCache() {
  static auto* cache = new std::map<DWORD, std::map<std::string, DWORD>>();
  return *cache;
}
// Keyed by weak id, so an entry does not keep its transaction alive; SendSIPMessage prunes the
// dead ones. The same lock rule applies as for DestinationCache.
std::map<DWORD, std::string>& SentTexts() {
  static auto* texts = new std::map<DWORD, std::string>();
  return *texts;
}

void ErrorEvent(const SIPTransactionPtr& t, INT32 code) {
  // Loaded once, so the null test and the call see the same pointer even if another thread changes
  // the sink in between.
  SIPErrorEventSink sink = g_errorSink.load();
  if (sink != nullptr) sink(t, code);
}

void ReplaceAll(std::string* text, const std::string& find, const std::string& with) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not expanded again. The searched text must not be empty, or the loop would not end.
  for (size_t at = text->find(find); at != std::string::npos; at = text->find(find, at + with.size())) {
    text->replace(at, find.size(), with);
  }
}

std::string Dotted(DWORD address) {
  // The address is in network byte order, so its bytes in memory already have the printed order:
  // 7F 00 00 01 gives 127.0.0.1.
  const BYTE* b = reinterpret_cast<const BYTE*>(&address);
  char text[20];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
  return text;
}

bool IsDisconnectError(int error) {
  return error == ECONNRESET || error == EPIPE || error == ENOTCONN || error == ECONNABORTED || error == ENETRESET ||
         error == EBADF || error == ENOTSOCK;
}

void Trace(const std::string& text, DWORD code, const char* message, const DWORD address, INT32 port,
           const SIPTransactionPtr& t) {
  SIPWriteTraceRecord("SIP:Message", text.c_str(), "", code, message, "Direction=\"OUT\"", Dotted(address).c_str(),
                      port, 0, t, SIPTransactionPtr());
}

// Sends the whole text; errno is kept for the caller.
bool SendAll(SIPSOCKET* socket, bool tcp, const std::string& text, DWORD address, INT32 port) {
  // Held over the whole write: a long text may need several send calls, and another sender using
  // this lock must not put its bytes between them on a TCP stream.
  LockRecord(&socket->Lock);
  bool ok = false;
  if (socket->Socket != INVALID_SOCKET) {
    if (tcp) {
      size_t done = 0;
      ok = true;
      while (done < text.size()) {
        // send may take only part of the text: if 1000 of 1500 bytes go out, the next round starts
        // at offset 1000 with 500 left. MSG_NOSIGNAL turns a closed peer into EPIPE instead of a
        // SIGPIPE that could end the process.
        ssize_t n = send(socket->Socket, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ok = false;
          break;
        }
        done += static_cast<size_t>(n);
      }
    } else {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = address;
      to.sin_port = htons(static_cast<u_short>(port));
      // A datagram goes out in one call, so anything but the full count is a failure.
      ok = sendto(socket->Socket, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(text.size());
    }
  } else {
    // The record has no open socket any more; this errno makes IsDisconnectError class the failure
    // as a lost connection.
    errno = ENOTSOCK;
  }
  // Saved because unlocking may change errno, which SendSIPMessage reads to choose its error code.
  int error = errno;
  UnlockRecord(&socket->Lock);
  errno = error;
  return ok;
}

// The source of the request a TCP response answers, as routing wrote it into the top Via: the
// received address (else the sent-by host) and the rport.
bool RequestSource(const SIPTransaction* t, DWORD* address, INT32* port) {
  const SIPVia& via = t->Via[0];
  // Without a positive rport the source port is unknown, and the caller falls back to the
  // connection to the server.
  if (via.RPort <= 0) return false;
  std::string host = via.Received[0] != '\0' ? via.Received : via.SentBy;
  host = host.substr(0, host.find(':'));
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
  *address = parsed.s_addr;
  *port = via.RPort;
  return true;
}

bool IsLive(DWORD weakId) {
  LockedPtr<SIPTransaction>* p = LockedPtrFromWeakId<SIPTransaction>(weakId);
  // The answer is a snapshot: the pointer is released before returning, so a live transaction may
  // end right afterwards.
  const bool live = p->IsSet();
  p->DeletePtr();
  return live;
}

}  // namespace

void SIPSetErrorEventSink(SIPErrorEventSink sink) {
  g_errorSink.store(sink);
}

void SIPInvokeTransportErrorEvent(const SIPTransactionPtr& transaction, INT32 code) {
  ErrorEvent(transaction, code);
}

BOOL SIPURIHostPort(const SIPAddress* address, std::string* out) {
  // An empty host leaves the output untouched, which SIPDestinationHostPort later sees as an empty
  // destination.
  if (address->Host[0] == '\0') return 0;
  *out = address->Host;
  if (address->Port[0] != '\0') *out += std::string(":") + address->Port;
  return 1;
}

std::string SIPStripURIScheme(const std::string& text) {
  std::string out = text;
  ReplaceAll(&out, "sips:", "");
  ReplaceAll(&out, "sip:", "");
  size_t at = FindOutsideQuotes(out, "@");
  if (at != std::string::npos) out = out.substr(at + 1);
  return out;
}

BOOL SIPDestinationHostPort(const SIPTransactionPtr& transaction, std::string* host, INT32* port) {
  SIPTransaction* t = transaction.get();
  if (t == nullptr) return 0;
  SIPAccount* account = SIPGetRootAccount(t);
  SIPListenerInfo* listener = SIPGetRootListenerInfo(t);
  std::string destination;
  // Requests are routed by the account's Outbound mode, the method and the route set; responses
  // follow the top Via. Anything else has no destination.
  if (SIPIsRequestMessage(t)) {
    if (!EqualNoCase(t->Version, "SIP/2.0")) return 0;
    // Mode 2 sends every request to the configured server, mode 1 chooses per request, and other
    // values give no destination.
    if (account->Outbound == 2) {
      destination = listener->ServerHost;
    } else if (account->Outbound == 1) {
      const bool routed = t->RouteSet[0].Present != 0;
      const bool dialogMethod = std::strcmp(t->MethodText, "INVITE") == 0 || std::strcmp(t->MethodText, "ACK") == 0 ||
                                std::strcmp(t->MethodText, "BYE") == 0;
      // Tested first, so a CANCEL goes to its Request-URI whatever the route set and RouteOptions
      // say.
      if (std::strcmp(t->MethodText, "CANCEL") == 0) {
        SIPURIHostPort(&t->RequestURI, &destination);
      } else if ((account->RouteOptions & 1) != 0 && dialogMethod) {
        if (!routed) {
          SIPURIHostPort(&t->RequestURI, &destination);
        } else {
          // With this route option, an INVITE, ACK or BYE that has a route set goes to the
          // configured server instead of the first route.
          destination = listener->ServerHost;
        }
      } else if (!routed || t->RouteSet[0].Address.LooseRoute == 0) {
        SIPURIHostPort(&t->RequestURI, &destination);
      } else {
        // A loose router as first route is the next hop, while the Request-URI keeps naming the
        // final target.
        SIPURIHostPort(&t->RouteSet[0].Address, &destination);
      }
    } else {
      return 0;
    }
  } else if (SIPIsResponseMessage(t)) {
    const SIPVia& via = t->Via[0];
    if (via.SentBy[0] == '\0') return 0;
    if (via.Received[0] != '\0') {
      destination = via.Received;
      if (via.RPort >= 1) {
        destination += ":" + std::to_string(via.RPort);
      } else {
        const char* colon = std::strrchr(via.SentBy, ':');
        destination += colon != nullptr && via.SentBy[0] != '[' ? std::string(colon) : std::string(":5060");
      }
    } else {
      destination = via.SentBy;
    }
  } else {
    return 0;
  }
  if (destination.empty()) return 0;
  destination = SIPStripURIScheme(destination);
  *port = listener->ServerPort;
  // "pbx.example:5070" splits into the host and 5070; without a colon the listener's server port
  // set above stays.
  size_t colon = destination.find(':');
  if (colon != std::string::npos) {
    *port = sipinternal::ReadInt(destination.substr(colon + 1));
    destination.resize(colon);
  }
  *host = destination;
  // A text such as ":5070" ends here with an empty host and counts as no destination, although
  // both outputs are already written.
  return host->empty() ? 0 : 1;
}

BOOL SIPComputeDestination(const SIPTransactionPtr& transaction, DWORD* address, INT32* port) {
  std::string host;
  INT32 destinationPort = 0;
  if (!SIPDestinationHostPort(transaction, &host, &destinationPort)) return 0;
  SIPTransaction* t = transaction.get();
  // Side effect for client transactions: Request is filled only while it holds no valid record,
  // whereas AckedInvite is renewed on each call.
  if (SIPIsClientTransaction(t) == 1) {
    if (!SIPIsValidTransaction(t->Request)) t->Request.ShareFrom(SIPCreateRequestRecord(transaction));
    t->AckedInvite.ShareFrom(SIPCreateRequestRecord(transaction));
  }
  *port = destinationPort;
  SIPTransactionPtr root = SIPGetRootTransaction(transaction);
  // Transactions without a root share the cache entry of id 0.
  const DWORD account = root.IsSet() ? LockedPtrGetWeakId(root) : 0;
  DWORD resolved = 0;
  bool cached = false;
  {
    std::lock_guard<std::mutex> hold(g_cacheLock);
    auto& entries = DestinationCache()[account];
    auto found = entries.find(host);
    if (found != entries.end()) {
      resolved = found->second;
      cached = true;
    }
  }
  if (cached) {
    const BYTE* b = reinterpret_cast<const BYTE*>(&resolved);
    SIPLog("SIPComputeDestination: [CACHED] SIP: %08X, \"%s\" to %d.%d.%d.%d", SIPTraceId(t), host.c_str(), b[0], b[1],
           b[2], b[3]);
  } else {
    // Resolved without g_cacheLock, so a slow look-up does not block other senders. Two threads
    // may resolve the same host at once; the later store wins.
    resolved = ResolveToIP(host.c_str());
    // A failed look-up is not cached, so the next message tries again.
    if (resolved == 0xFFFFFFFF) return 0;
    std::lock_guard<std::mutex> hold(g_cacheLock);
    DestinationCache()[account][host] = resolved;
  }
  *address = resolved;
  char text[300];
  std::snprintf(text, sizeof text, "Outbound=%X, Destination=\"%s\"",
                static_cast<unsigned>(SIPGetRootAccount(t)->Outbound), host.c_str());
  SIPWriteTraceRecord("SIP:GetDestination", text, "", 0, "", "Direction=\"OUT\"", Dotted(resolved).c_str(), *port, 0,
                      transaction, SIPTransactionPtr());
  return 1;
}

// Picks the transaction whose LastMessage keeps the text for a later resend. A resend itself, a
// response and any request but ACK stay with the given transaction.
SIPTransactionPtr SIPGetMessageOwner(const SIPTransactionPtr& transaction, DWORD flags) {
  const SIPTransaction* t = transaction.get();
  if (t == nullptr || (flags & SIP_SEND_RESEND) != 0) return transaction;
  if (SIPIsRequestMessage(t) && SIPGetTransactionMethod(t) != SIP_METHOD_ACK) return transaction;
  // A response stays with the server transaction that sent it: its base is the account, whose own
  // REGISTER would otherwise be retransmitted as somebody else's answer.
  if (SIPIsResponseMessage(t)) return transaction;
  // Reached by an ACK, whose text is kept in its base transaction. The base may be unset;
  // SendSIPMessage then keeps no copy.
  SIPTransactionPtr base;
  base.ShareFrom(t->Base);
  return base;
}

std::string SIPFillPlaceholders(const SIPTransactionPtr& transaction, std::string text) {
  SIPTransaction* t = transaction.get();
  const SIPListenerInfo* listener = SIPGetRootListenerInfo(t);
  const SIPAccount* account = SIPGetRootAccount(t);
  ReplaceAll(&text, "%listener_ip%", listener->LocalAddressText);
  ReplaceAll(&text, "%listener_port%", std::to_string(listener->LocalPort));
  ReplaceAll(&text, "%contact_ip%", account->ContactAddress);
  ReplaceAll(&text, "%contact_port%", std::to_string(account->ContactPort));
  return text;
}

SOCKET SIPCreateSocket(const SIPTransactionPtr& transaction) {
  const bool tcp = SIPIsTCPTransport(transaction.get());
  return socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, tcp ? IPPROTO_TCP : IPPROTO_UDP);
}

BOOL SIPBindSocketToAddrAny(SOCKET s, INT32 port) {
  // The zeroed sin_addr means all local interfaces, and port 0 lets the system choose a free port.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(static_cast<u_short>(port));
  return bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 ? 1 : 0;
}

std::string SIPLastSentText(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return "";
  std::lock_guard<std::mutex> hold(g_cacheLock);
  auto found = SentTexts().find(LockedPtrGetWeakId(transaction));
  return found != SentTexts().end() ? found->second : "";
}

std::string SIPTakeLastSentText(const SIPTransactionPtr& transaction) {
  if (!transaction.IsSet()) return "";
  std::lock_guard<std::mutex> hold(g_cacheLock);
  auto found = SentTexts().find(LockedPtrGetWeakId(transaction));
  if (found == SentTexts().end()) return "";
  // Moved out and then erased under the lock, so a second call returns an empty string until the
  // transaction sends again.
  std::string text = std::move(found->second);
  SentTexts().erase(found);
  return text;
}

// Success is exactly 1: the failures SIP_SEND_NO_SOCKET (2) and SIP_SEND_CONNECT_FAILED (104) are
// nonzero too, so callers must not test for mere truth.
BOOL SendSIPMessage(const SIPTransactionPtr& transaction, DWORD flags) {
  SIPTransaction* t = transaction.get();
  if (t == nullptr) {
    SIPLog("SendSIPMessage: Invalid SIP Handle");
    return 0;
  }
  const char* source = (flags & SIP_SEND_RESEND) != 0 ? t->LastMessage.data : t->MessageBuffer;
  std::string text = source != nullptr ? source : "";
  std::erase(text, '\t');

  DWORD address = 0;
  INT32 port = 0;
  // Done before the copy is stored, so a message without a destination leaves LastMessage as it
  // was.
  if (!SIPComputeDestination(transaction, &address, &port)) {
    SIPLog("SendSIPMessage: Error Computing Destination ZELSIP: %08X", SIPTraceId(t));
    Trace(text, 2, "Error Resolving Destination", 0, 0, transaction);
    ErrorEvent(transaction, 484);
    return 0;
  }
  SIPTransactionPtr owner = SIPGetMessageOwner(transaction, flags);
  // A resend reads from LastMessage, so there is nothing new to store.
  if (owner.IsSet() && (flags & SIP_SEND_RESEND) == 0) {
    // LastMessage keeps its capacity in `length`; it only grows.
    SizedBuffer& kept = owner->LastMessage;
    // One more for the terminator: a 400-character text needs 401. A later text of 300 reuses that
    // buffer and length stays 401, so the text's end is found by its terminator, not by length.
    const LONG needed = static_cast<LONG>(text.size()) + 1;
    if (kept.data == nullptr || kept.length < needed) {
      kept.Alloc(needed);
      kept.length = needed;
    }
    std::memcpy(kept.data, text.c_str(), text.size() + 1);
  }
  const SIPTransactionPtr& traced = owner.IsSet() ? owner : transaction;
  // Filled only after the copy was stored: LastMessage keeps the placeholders, and a resend picks
  // up the listener and contact values current at that time.
  text = SIPFillPlaceholders(transaction, text);

  SIPListenerInfo* listener = SIPGetRootListenerInfo(t);
  SIPAccount* account = SIPGetRootAccount(t);
  const bool tcp = listener->Transport == 2;
  const char* kind = SIPIsResponseMessage(t) ? "Response" : "Request";
  const BYTE* b = reinterpret_cast<const BYTE*>(&address);
  DWORD code = 0;
  // Runs at most twice. The second round happens only when the first one failed on a reused
  // connection; a failure in the second round is final.
  for (int attempt = 0;; ++attempt) {
    // Over TCP a response goes back on the connection its request came in on (RFC 3261 18.2.2):
    // a caller that connected to our listener is not reached through our connection to the server.
    SIPSocketPtr socket;
    DWORD source = 0;
    INT32 sourcePort = 0;
    if (tcp && attempt == 0 && SIPIsResponseMessage(t) && RequestSource(t, &source, &sourcePort)) {
      socket = SIPFindConnection(source, sourcePort, transaction);
    }
    if (!socket.IsSet()) socket = SIPFindConnection(listener->ServerAddress, listener->ServerPort, transaction);
    const bool reused = socket.IsSet();
    if (!reused) {
      SOCKET s = SIPCreateSocket(transaction);
      if (s == INVALID_SOCKET) {
        SIPLog("SendSIPMessage: Error Connecting to Destination ZELSIP: %08X", SIPTraceId(t));
        Trace(text, 2, "Error Creating Socket", address, port, traced);
        SIPClearListenerEventFlags(listener, 2);
        ErrorEvent(transaction, 503);
        SetLastError(2);
        return SIP_SEND_NO_SOCKET;
      }
      socket = SIPNewSocket(s);
      // UDP is bound to the account's configured local port, so messages leave from that port; for
      // TCP, connect picks the local port.
      if (!tcp && !SIPBindSocketToAddrAny(s, account->ProxyLocalPort)) {
        SIPLog("SendSIPMessage: [FAILED TO BIND] SIP: %08X, Proxy: %s:%d", SIPTraceId(t), listener->ServerAddressText,
               listener->ServerPort);
        Trace(text, 2, "Error Binding Socket", address, port, traced);
        SIPClearListenerEventFlags(listener, 2);
        ErrorEvent(transaction, 503);
        SetLastError(2);
        return SIP_SEND_NO_SOCKET;
      }
      if (tcp) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = address;
        to.sin_port = htons(static_cast<u_short>(port));
        if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
          SIPLog("SendSIPMessage: Error Connecting to Destination ZELSIP: %08X, Socket: %d", SIPTraceId(t), s);
          Trace(text, 2, "Error Connecting to Destination", address, port, traced);
          SIPClearListenerEventFlags(listener, 2);
          ErrorEvent(transaction, 503);
          // Set after the log, trace and event calls, which might change the last error
          // themselves.
          SetLastError(104);
          return SIP_SEND_CONNECT_FAILED;
        }
      }
      // The probe's socket is only listed; every other one also gets its notifications. The
      // connection belongs to the account: the transaction that opened it may end long before the
      // answers and requests the connection still carries.
      SIPAddConnection(socket, SIP_MASK_CONNECTION, address, port, SIPGetRootTransaction(transaction), t->Type != SIP_TYPE_PROBE);
    }
    const bool sent = SendAll(socket.get(), tcp, text, address, port);
    // Read at once, before the lock and the log calls can overwrite errno.
    const int error = errno;
    {
      std::lock_guard<std::mutex> hold(g_cacheLock);
      auto& texts = SentTexts();
      // Pruned when the map has doubled since the last pass, so a send costs O(1) amortised however
      // many transactions are listed.
      static size_t pruneAt = 512;
      if (texts.size() > pruneAt) {
        std::erase_if(texts, [](const auto& e) { return !IsLive(e.first); });
        // With 513 entries the pass runs; if 400 survive, the next one waits until there are more
        // than 800. The threshold is static and guarded by g_cacheLock like the map.
        pruneAt = std::max<size_t>(512, texts.size() * 2);
      }
      // Recorded whether or not the write succeeded, and under the sending transaction, not the
      // owner: an ACK's text is found here under the ACK itself.
      texts[LockedPtrGetWeakId(transaction)] = text;
    }
    const SOCKET handle = socket->Socket;
    // A listed connection may have been closed by the peer without notice, so its first failure is
    // not reported. It is closed and the whole text is sent again from the start.
    if (!sent && reused && attempt == 0) {
      SIPCloseSocketConnections(socket);
      continue;
    }
    if (!sent) {
      code = IsDisconnectError(error) ? kLostConnection : kSendFailed;
      SIPLog("Error %d Sending SIP: %08X Socket: %d - %s (%d Bytes) to %d.%d.%d.%d:%d", static_cast<int>(code),
             SIPTraceId(t), handle, kind, static_cast<int>(text.size()), b[0], b[1], b[2], b[3], port);
      Trace(text, code, "Error Sending ZELSIP Message", address, port, traced);
    } else {
      SIPLog("Sending SIP: %08X Socket: %d - %s (%d Bytes) to %d.%d.%d.%d:%d", SIPTraceId(t), handle, kind,
             static_cast<int>(text.size()), b[0], b[1], b[2], b[3], port);
      Trace(text, 0, "", address, port, traced);
    }
    break;
  }
  // This option bit makes a failed write count as sent, though the log and trace still show the
  // error. The earlier returns for a missing destination or socket are not affected.
  if ((account->TestOptions & 2) != 0) code = 0;
  SetLastError(code);
  return code == 0 ? 1 : 0;
}
