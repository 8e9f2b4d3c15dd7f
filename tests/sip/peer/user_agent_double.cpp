/*
 * Plays the user agent above the SIP stack for tests: it registers an account, answers incoming
 * INVITE, ACK, BYE and OPTIONS requests, and counts what happened. Start creates a window and a
 * root transaction holding the account, and installs handler tables through which the stack calls
 * the free functions here. Those find the running object through one global pointer, so one double
 * runs at a time. Tests then wait in Pump for a count or a state to change. Stop takes everything
 * down again and must come before another Start.
 */
#include "user_agent_double.h"

#include <arpa/inet.h>
#include <platform/clock.h>
#include <platform/dns.h>
#include <platform/sockets.h>
#include <platform/threads.h>
#include <platform/windowing.h>
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/messages.h"
#include "base/timers.h"
#include "sip/builder.h"
#include "sip/connection.h"
#include "sip/listener.h"
#include "sip/matching.h"
#include "sip/receive.h"
#include "sip/routing.h"
#include "sip/sdp.h"
#include "sip/send.h"
#include "sip/services.h"
#include "sip/timers.h"
#include "sip/transport.h"
#include "sip/sip_window_support.h"

namespace {

// The handler tables hold plain functions with no context argument, so this is how they find the
// double. Start sets it and Stop clears it.
UserAgentDouble* g_agent = nullptr;
UINT g_registerMessage = 0;
// The same window as the running double's window_, kept here so that SendRegister can post to it.
HWND g_window = nullptr;

// Receives what SendRegister posts for the root and makes the registration on the window's thread.
// False leaves the message to others.
bool OnRegisterMessage(UINT message, WPARAM, LPARAM) {
  if (message != g_registerMessage) return false;
  if (g_agent != nullptr) g_agent->NewRegistration();
  return true;
}

// A REGISTER goes out on the registration's own record: its timers start again, the sequence number
// grows and the branch is new, so the answer matches this request and not the one before.
BOOL SendRegister(const SIPTransactionPtr& t) {
  if (!t.IsSet()) return 0;
  // The root stands for the account and is never sent itself. NewRegistration calls back here with
  // a child transaction, which differs from the root and so goes on to the sending below.
  if (g_agent != nullptr && t.get() == g_agent->Account().get()) {
    // The listener's start thread asks for the first REGISTER: it is made on the window's thread,
    // like every other step of the double.
    return PostMessageA(g_window, g_registerMessage, 0, 0);
  }
  SIPTransactionDestroyTimer(SIP_ALL_TIMERS, t);
  SIPPushTransaction(2, t, SIPTransactionPtr(), SIPTransactionPtr());
  // NewRegistration starts at 0, so the first REGISTER carries 1 and the resend with credentials
  // 2. Number and branch must be set before the request is built from them.
  ++t->CSeqNumber;
  SIPGenerateBranch(t.get());
  if (!SIPPrepareRequestBuffer("REGISTER", nullptr, nullptr, t).IsSet()) return 0;
  // Answers are matched against the request as it was built.
  t->Request.ShareFrom(SIPCreateRequestRecord(t));
  if (!SIPSetTransactionState(t, SIP_STATE_TRYING)) return 0;
  // Counted before the send, so the count is of REGISTERs built, whatever SendSIPMessage returns.
  if (g_agent != nullptr) ++g_agent->MutableCounts().registerSends;
  return SendSIPMessage(t, 0);
}

// Takes a successful answer: t is our transaction and m the received message. Only type 2, the
// registrations, updates the expiry and the counts; every type ends as completed.
void OnSuccess(INT32 type, const SIPTransactionPtr& t, const SIPTransactionPtr& m) {
  if (type == 2) {
    const INT32 granted = SIPGetGrantedExpires(t.get(), m->ReceivedMessage.data);
    // An answer that grants nothing leaves the earlier expiry in place.
    if (granted > 0) SIPGetRootListenerInfo(t.get())->RegisterExpiry = granted;
    // The listener's start thread waits for this outcome; OnFinal reports 0 for a failure in the
    // same way.
    if (g_agent != nullptr && g_agent->UsesListenerStart()) SIPSetRegisterResult(t, 1);
    if (g_agent != nullptr) {
      ++g_agent->MutableCounts().registered;
      g_agent->MutableCounts().grantedExpires = granted;
    }
  }
  SIPSetTransactionState(t, SIP_STATE_COMPLETED);
}

// Takes the final failures and fills two slots of kHandlers. The tests watch finalStatus for a
// value other than 0, so that they stop waiting as soon as a request is refused.
void OnFinal(INT32 status, const SIPTransactionPtr& t, const SIPTransactionPtr&) {
  if (g_agent != nullptr && g_agent->UsesListenerStart() && t->Type == 2) SIPSetRegisterResult(t, 0);
  if (g_agent != nullptr) g_agent->MutableCounts().finalStatus = status;
  SIPSetTransactionState(t, SIP_STATE_COMPLETED);
}

// A new server transaction for a received request, answering in the call's dialog. A kept one is
// held by the double as page script holds a call; any other ends with its timers, as the user
// agent's OPTIONS transactions do.
SIPTransactionPtr NewServerTransaction(INT32 type, const SIPTransactionPtr& m, bool kept = true) {
  // The new transaction hangs below the root the message belongs to. The result can be unset when
  // none could be created, so callers check it first.
  SIPTransactionPtr root = SIPGetRootTransaction(m);
  SIPTransactionPtr t = SIPCreateTransaction(root, SIPTransactionPtr(), SIPTransactionPtr());
  if (!t.IsSet()) return t;
  SIPCopyParsedMessage(t, m);
  SIPPushTransaction(type, t, SIPTransactionPtr(), SIPTransactionPtr());
  t->Request.ShareFrom(m);  // what ACKs and retransmissions are matched against
  if (!kept) return t;
  t->UserHandled = 1;
  if (g_agent != nullptr) g_agent->Remember(t);
  return t;
}

// False when the response could not be built or the send reported failure. OnBye counts on this
// result.
bool Answer(INT32 code, const char* contentType, const char* body, const SIPTransactionPtr& t) {
  if (!SIPPrepareTransactionResponse(code, nullptr, contentType, body, t, nullptr).IsSet()) return false;
  return SendSIPMessage(t, 0) != 0;
}

// Answers a call at once, without ringing: 100, then 200 with an SDP answer, or 488 when the offer
// has no usable codec. The transaction then stays until OnAck confirms it.
void OnInvite(const SIPTransactionPtr& m, const char* body) {
  SIPTransactionPtr existing = SIPFindMatchingTransaction(m, 0, 0);
  if (SIPIsOtherTransaction(existing, m)) {
    // A retransmitted INVITE: the last answer once more.
    if (g_agent != nullptr) ++g_agent->MutableCounts().inviteRetransmissions;
    SendSIPMessage(existing, 0);
    return;
  }
  SIPTransactionPtr t = NewServerTransaction(3, m);
  if (!t.IsSet() || !SIPSetTransactionState(t, SIP_STATE_PROCEEDING)) return;
  if (g_agent != nullptr) ++g_agent->MutableCounts().invites;
  Answer(100, nullptr, nullptr, t);

  // Made after the 100 and before the answer, so the 200 or the 488 is the first response to carry
  // our tag.
  SIPGenerateTag(t->To.Tag, sizeof t->To.Tag);
  SIPCallMedia& media = t->Media;
  media.CodecCount = 0;
  const struct {
    int pt;
    const char* name;
  } codecs[] = {{0, "PCMU"}, {8, "PCMA"}, {101, "telephone-event"}};
  // Fills the codecs we offer to accept. 0 and 8 are the fixed RTP payload types of PCMU and PCMA,
  // while 101 is from the dynamic range. 160 samples at 8000 Hz make packets of 20 ms.
  for (const auto& c : codecs) {
    CodecInst& inst = media.Codecs[media.CodecCount++];
    inst = CodecInst{};
    inst.pltype = c.pt;
    std::snprintf(inst.plname, sizeof inst.plname, "%s", c.name);
    inst.plfreq = 8000;
    inst.pacsize = 160;
    inst.channels = 1;
  }
  // Only announced in the SDP answer; the double opens no RTP socket.
  media.LocalRtpPort = 40000;
  media.Ssrc = 0x5EED0001u;
  std::snprintf(media.Cname, sizeof media.Cname, "zelcc");
  std::snprintf(media.ConnectionAddress, sizeof media.ConnectionAddress, "127.0.0.1");
  media.VoiceEngineReady = 1;
  t->SDPSessionId = 1;
  t->SDPSessionVersion = 1;
  // An offer that was already parsed is kept; the body is read only when there is none.
  if (!t->OfferSDP.Present && body != nullptr && *body != '\0') SIPParseSDP(&t->OfferSDP, body);
  std::string answer;
  if (!SIPMatchSDPCodecs(&t->OfferSDP, -1, 1, t.get()) || !SIPPrepareSDPAnswer(t.get(), &answer)) {
    Answer(488, nullptr, nullptr, t);
    SIPSetTransactionState(t, SIP_STATE_COMPLETED);
    return;
  }
  if (!SIPSetTransactionState(t, SIP_STATE_ACCEPTED)) return;
  Answer(200, "application/sdp", answer.c_str(), t);
}

// The ACK is matched to the call through the INVITE kept in its Request. One that finds no other
// transaction, or one that is not a call (type 3), is dropped without an answer.
void OnAck(const SIPTransactionPtr& m) {
  SIPTransactionPtr t = SIPFindMatchingTransaction(m, 1, 0);
  if (!SIPIsOtherTransaction(t, m) || t->Type != 3) return;
  // The 2xx is acknowledged: it is not sent again.
  SIPTransactionDestroyTimer(t->TimerSlots[SIP_SLOT_2XX], t);
  // Counted only when the change to confirmed is accepted.
  if (SIPSetTransactionState(t, SIP_STATE_CONFIRMED) && g_agent != nullptr) ++g_agent->MutableCounts().acks;
}

// A repeated BYE gets the earlier answer again and is not counted. A new one gets its own
// transaction of type 7, and counts only when its 200 was sent.
void OnBye(const SIPTransactionPtr& m) {
  SIPTransactionPtr existing = SIPFindMatchingTransaction(m, 0, 0);
  if (SIPIsOtherTransaction(existing, m)) {
    SendSIPMessage(existing, 0);
    return;
  }
  SIPTransactionPtr t = NewServerTransaction(7, m);
  if (!t.IsSet() || !SIPSetTransactionState(t, SIP_STATE_TRYING)) return;
  if (Answer(200, nullptr, nullptr, t) && g_agent != nullptr) ++g_agent->MutableCounts().byes;
  SIPSetTransactionState(t, SIP_STATE_COMPLETED);
}

void OnRequest(INT32 method, const SIPTransactionPtr& m, const char* body) {
  switch (method) {
    case SIP_METHOD_INVITE:
      OnInvite(m, body);
      break;
    case SIP_METHOD_ACK:
      OnAck(m);
      break;
    case SIP_METHOD_BYE:
      OnBye(m);
      break;
    case SIP_METHOD_OPTIONS: {
      // Not kept: the double holds no reference, so the transaction is left to end by its own
      // timers.
      SIPTransactionPtr t = NewServerTransaction(13, m, false);
      if (t.IsSet() && SIPSetTransactionState(t, SIP_STATE_TRYING)) Answer(200, nullptr, nullptr, t);
      SIPSetTransactionState(t, SIP_STATE_COMPLETED);
      break;
    }
    default:
      break;
  }
}

// Counts only transactions that ended because their time ran out, not those destroyed by Stop or
// finished normally.
void OnDestroyEvent(const SIPTransactionPtr& t) {
  if (g_agent != nullptr && t->EndReason == SIP_END_EXPIRED) ++g_agent->MutableCounts().timeouts;
}

// The entries are matched by position, and null marks an event the double does not handle. The
// stack is given the table's address, so it lives at namespace scope.
const SIPRoutingHandlers kHandlers = {OnRequest, nullptr, OnSuccess, OnFinal, OnFinal, nullptr, OnDestroyEvent, nullptr};

const SIPTimerHooks kTimerHooks = {nullptr, nullptr, nullptr, OnDestroyEvent};

}  // namespace

// A name server on loopback that answers every query "no such name", so that the listener's SRV
// look-up never leaves the machine.
struct UserAgentDouble::NameServer {
  SOCKET socket = INVALID_SOCKET;
  sockaddr_in address{};
  std::atomic<bool> stop{false};
  std::thread thread;

  bool Start() {
    // The member of the same name hides the system call, hence the leading colons.
    socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (socket == INVALID_SOCKET || bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return false;
    }
    // Started last, once the socket is bound, so a failed Start leaves no thread to join.
    thread = std::thread([this] { Serve(); });
    return true;
  }
  void Serve() {
    while (!stop.load()) {
      pollfd p{socket, POLLIN, 0};
      // Waits at most 50 ms at a time, so that the thread notices the stop flag soon after it is
      // set.
      if (poll(&p, 1, 50) <= 0) continue;
      unsigned char query[512];
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = recvfrom(socket, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      // A DNS header is 12 bytes; anything shorter is ignored.
      if (n < 12) continue;
      // The question is kept; no answer, authority or additional records; NXDOMAIN.
      size_t end = 12;
      while (end < static_cast<size_t>(n) && query[end] != 0) end += query[end] + 1u;
      // Skips the zero byte that ends the name and two bytes each for type and class. For the name
      // a.bc the walk goes 12, 14, 17, and the question ends at 22.
      end += 5;
      if (end > static_cast<size_t>(n)) continue;
      // Marks the message as a response and keeps only the client's recursion-desired bit.
      query[2] = static_cast<unsigned char>(0x80 | (query[2] & 0x01));
      // Recursion available (0x80) with response code 3, no such name.
      query[3] = 0x83;
      // Clears the three record counts after the question count. Only the bytes up to the end of
      // the question are sent, so additional records in the query must not be counted.
      std::memset(query + 6, 0, 6);
      sendto(socket, query, end, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  }
  ~NameServer() {
    // The thread is joined before the socket is closed, because Serve uses it until it ends.
    stop.store(true);
    if (thread.joinable()) thread.join();
    if (socket != INVALID_SOCKET) closesocket(socket);
  }
};

bool UserAgentDouble::Start(const UserAgentSettings& settings) {
  // The handlers, the hooks and the main window are shared by the whole process, so a second
  // double is refused while one runs.
  if (running_ || g_agent != nullptr) return false;
  settings_ = settings;
  counts_ = UserAgentCounts{};
  SipLogCapture(settings.captureLog);
  g_registerMessage = RegisterWindowMessageA("ZelccSipUserAgentDoubleRegister");
  window_ = CreateSipTestWindow(OnRegisterMessage);
  if (window_ == nullptr) return false;
  g_window = window_;
  previousMain_ = GetZELMainWindow();
  SetZELMainWindow(window_);
  g_agent = this;
  // Set before the steps that can still fail: Stop does nothing unless this is true, and the
  // failure paths below rely on it to undo what was installed.
  running_ = true;
  SIPSetMatchingSelfCheck(settings.matchingSelfCheck ? 1 : 0);
  SIPTransportInstall(window_, SipSocketMessage());
  SIPSetRoutingHandlers(&kHandlers);
  SIPSetTimerHooks(&kTimerHooks);
  SIPHooks hooks{};
  // The resend with credentials and the refresh come through this hook as well, which is why
  // registerSends counts them along with the first REGISTER.
  hooks.SIPREGISTERSendRequest = SendRegister;
  SIPSetHooks(&hooks);

  SOCKET s = INVALID_SOCKET;
  if (settings.listenerStart) {
    names_ = new NameServer();
    if (!names_->Start()) {
      Stop();
      return false;
    }
    // The resolver is given the address inside names_, with the port the kernel chose. Stop resets
    // the resolver before it deletes the object.
    DnsSetResolverServer(&names_->address);
  } else {
    s = settings.tcp ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof local;
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0 || (settings.tcp && listen(s, 16) != 0)) {
      if (s != INVALID_SOCKET) closesocket(s);
      Stop();
      return false;
    }
    // The port was chosen by the kernel; tests hand it to the peer as the address to call.
    localPort_ = ntohs(local.sin_port);
  }

  // Created without a parent. It carries the account, and the registration and the calls are made
  // below it.
  root_ = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  SIPAccount& a = root_->Account;
  SetTestAccount(&a, settings.user, settings.domain, settings.password);
  a.RegisterExpiration = 15;
  a.RegisterTimeout = settings.registerTimeout;
  a.CallingTimeout = settings.callingTimeout;
  a.MaxForwards = 70;
  a.Outbound = 2;  // every request goes to the server
  std::snprintf(root_->From.Address.User, sizeof root_->From.Address.User, "%s", settings.user.c_str());
  std::snprintf(root_->From.Address.Host, sizeof root_->From.Address.Host, "%s", settings.domain.c_str());
  // Nothing listens yet when Start returns in this mode; Register starts the listener.
  if (settings.listenerStart) {
    // The listener finds its server, socket and local address itself.
    std::snprintf(a.ProxyURI, sizeof a.ProxyURI, "127.0.0.1:%d", settings.serverPort);
    return true;
  }
  if (!ListenOnLoopback(root_, s, localPort_, settings.serverPort, settings.tcp)) {
    Stop();
    return false;
  }
  return true;
}

void UserAgentDouble::Stop() {
  if (!running_) return;
  // A mismatch ends the whole test program, so it cannot pass unnoticed even when no test looks at
  // the result.
  if (SIPMatchingSelfCheckFailures() != 0) {
    std::fprintf(stderr, "UserAgentDouble: the match index missed %d transactions the walk found\n",
                 static_cast<int>(SIPMatchingSelfCheckFailures()));
    std::abort();
  }
  SIPSetMatchingSelfCheck(0);
  if (settings_.listenerStart && root_.IsSet()) {
    // The start thread's wait ends with the outcome; it is not left running past the double.
    SIPSetRegisterResult(root_, 0);
    Pump([&] { return !SIPIsListenerStarting(root_); }, 5000);
    SIPRemoveListenerKey(root_);
  }
  // Removed before the transactions are destroyed, so that taking them down does not run the
  // double's handlers or change its counts.
  SIPSetRoutingHandlers(nullptr);
  SIPSetMessageRouter(nullptr);
  SIPSetHooks(nullptr);
  SIPSetTimerHooks(nullptr);
  for (SIPTransactionPtr& t : created_) {
    // A call may have ended by itself in the meantime, so only those still valid are destroyed.
    if (SIPIsValidTransaction(t)) SIPDestroyTransaction(t);
  }
  created_.clear();
  if (SIPIsValidTransaction(registration_)) SIPDestroyTransaction(registration_);
  registration_ = SIPTransactionPtr();
  if (root_.IsSet()) {
    // The root goes after the calls and the registration made below it, and its connections close
    // while it still exists.
    SIPCloseRootRelatedConnections(1, root_);
    SIPDestroyTransaction(root_);
    root_ = SIPTransactionPtr();
  }
  SIPSetSocketNotifier(nullptr);
  // Notifications and timer runs still queued belong to what was just closed.
  DrainSipQueue();
  SIPSetTimerService(nullptr);
  // The earlier main window is put back before ours is destroyed, so the setting never names a
  // window that is gone.
  SetZELMainWindow(previousMain_);
  if (window_ != nullptr) DestroyWindow(window_);
  window_ = nullptr;
  SipLogCapture(false);
  if (names_ != nullptr) {
    DnsSetResolverServer(nullptr);
    delete names_;
    names_ = nullptr;
  }
  // Cleared at the very end; from here on another double can start.
  g_agent = nullptr;
  g_window = nullptr;
  running_ = false;
}

// With the listener start, true means only that the start was begun: the REGISTER follows later,
// when the start thread asks for it and the window handles the posted message. Otherwise the
// REGISTER is sent before this returns.
bool UserAgentDouble::Register() {
  if (!running_) return false;
  if (settings_.listenerStart) return SIPStartListener(root_) == 0;
  return NewRegistration();
}

bool UserAgentDouble::NewRegistration() {
  if (!running_) return false;
  SIPTransactionPtr t = SIPCreateTransaction(root_, SIPTransactionPtr(), SIPTransactionPtr());
  if (!t.IsSet()) return false;
  SIPInitFromHeader(t.get());
  // A REGISTER without a third party names the same address in To and From.
  t->To.Address = t->From.Address;
  SIPGenerateCallId(t.get());
  t->CSeqNumber = 0;
  t->UserHandled = 1;  // the registration outlives each of its transactions
  // Replaces the earlier registration and stays set even if the send fails.
  registration_ = t;
  return SendRegister(t) != 0;
}

// Sends on the existing record, so the Call-ID stays and the sequence number grows by one. False
// before the first registration.
bool UserAgentDouble::Refresh() {
  return running_ && registration_.IsSet() && SendRegister(registration_) != 0;
}

void UserAgentDouble::ReleaseEnded() {
  // Drops the double's references to calls the stack no longer lists; calls still listed stay for
  // Stop to destroy.
  std::erase_if(created_, [](const SIPTransactionPtr& t) { return !SIPIsTransactionListed(t.get()); });
}

// The double's work on the window's thread, such as a posted registration, happens while this
// runs, so tests wait here and do not sleep.
bool UserAgentDouble::Pump(const std::function<bool()>& done, int timeoutMs) {
  return PumpSipQueue(done, timeoutMs);
}

// The log is kept by the test support, not by the object. Start sets the capture from captureLog
// and Stop turns it off.
std::vector<std::string> UserAgentDouble::Log() const {
  return SipLogLines();
}

bool UserAgentDouble::Logged(const std::string& fragment) const {
  return SipLogged(fragment);
}

std::string UserAgentDouble::LogTail(size_t lines) const {
  return SipLogTail(lines);
}
