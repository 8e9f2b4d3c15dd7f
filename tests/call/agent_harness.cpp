#include "agent_harness.h"

#include <arpa/inet.h>
#include <platform/clock.h>
#include <platform/dns.h>
#include <platform/sockets.h>
#include <platform/threads.h>
#include <platform/windowing.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/messages.h"
#include "base/timers.h"
#include "call/agent/agent.h"
#include "call/agent/media_table.h"
#include "sip/builder.h"
#include "sip/connection.h"
#include "sip/listener.h"
#include "sip/matching.h"
#include "sip/receive.h"
#include "sip/routing.h"
#include "sip/sdp.h"
#include "sip/send.h"
#include "sip/services.h"
#include "sip/listener_peers.h"
#include "sip/sip_test_support.h"
#include "sip/sip_window_support.h"
#include "sip/timers.h"
#include "sip/trace.h"
#include "sip/transport.h"

namespace {

// The running harness, null outside Start and Stop. The delivery callback has no context argument,
// so it finds its harness here.
AgentHarness* g_harness = nullptr;

std::mutex g_sentLock;
// Allocated once and never freed, so a trace written while the process is ending still finds a
// valid list. Access it with g_sentLock held.
std::vector<std::string>& SentRecords() {
  static auto* records = new std::vector<std::string>();
  return *records;
}
void CaptureTrace(const char* record, DWORD) {
  // Keeps only SIP messages that went out with a zero result code; received ones and failed sends
  // are left out.
  const std::string text = record;
  if (text.find("Type=\"SIP:Message\"") == std::string::npos || text.find("Direction=\"OUT\"") == std::string::npos ||
      text.find("ResultCode=\"00000000\"") == std::string::npos) {
    return;
  }
  // The message's text alone: the record's last line (thread, date and time of the send) would make a
  // retransmission, sent again word for word, a text of its own.
  const size_t start = text.find("\r\n> ");
  // The 4 skips the line break and the "> " mark. Without the mark the text is taken from the
  // record's beginning.
  const size_t from = start == std::string::npos ? 0 : start + 4;
  const size_t stamp = text.rfind("\r\nThread=\"");
  // The last "Thread=" line is the one looked for, so such a line inside the message does not cut
  // it short. If it is absent or lies before the text, everything to the end is kept; the
  // subtraction would wrap around otherwise.
  const size_t length = stamp == std::string::npos || stamp < from ? std::string::npos : stamp - from;
  std::lock_guard<std::mutex> hold(g_sentLock);
  SentRecords().push_back(text.substr(from, length));
}

INT32 Delivery(const SIPTransactionPtr& transaction, const char* name, DWORD code, const SIPEventArguments& arguments,
               DWORD) {
  // With no harness to ask, the agent is told to cancel; a running harness without a handler
  // answers continue instead.
  if (g_harness == nullptr) return ZELACTION_CANCEL;
  AgentEvent event;
  event.name = name;
  event.code = code;
  event.arguments = arguments;
  event.transaction = transaction;
  return g_harness->Deliver(event);
}

// ---- The call media stand-in ----

std::mutex g_mediaLock;
// The pointers serve only to tell calls apart. They keep nothing alive, so do not follow them.
std::vector<std::pair<const SIPTransaction*, INT32>> g_starts;
int g_stops = 0;
// Not reset by Start, so a later harness in the same process goes on with other ports.
std::atomic<int> g_nextPort{0};

// Appends to the fixed array; the caller sees to it that there is room. 160 samples at 8000 a
// second make packets of 20 ms.
void AddCodec(SIPCallMedia* media, int pt, const char* name) {
  CodecInst& c = media->Codecs[media->CodecCount++];
  c = CodecInst{};
  c.pltype = pt;
  std::snprintf(c.plname, sizeof c.plname, "%s", name);
  c.plfreq = 8000;
  c.pacsize = 160;
  c.channels = 1;
  c.rate = 64000;
}

// Fills in what a call needs to describe its media, without opening a socket. Codecs and port are
// set only where there are none, so a second call keeps the first values.
BOOL StandInSetRTP(const SIPTransactionPtr& call) {
  SIPCallMedia& media = call->Media;
  if (media.CodecCount == 0) {
    AddCodec(&media, 0, "PCMU");
    AddCodec(&media, 8, "PCMA");
    AddCodec(&media, 101, "telephone-event");
  }
  // Even ports, counted up by two: 41000, 41002, up to 44998, then from 41000 again after 2000
  // calls. The Ssrc below is derived from the port, so it differs wherever the port does.
  if (media.LocalRtpPort == 0) media.LocalRtpPort = 41000 + 2 * (g_nextPort.fetch_add(1) % 2000);
  media.Ssrc = 0x5EED0000u + static_cast<DWORD>(media.LocalRtpPort);
  std::snprintf(media.Cname, sizeof media.Cname, "zelcc-test");
  std::snprintf(media.ConnectionAddress, sizeof media.ConnectionAddress, "127.0.0.1");
  media.VoiceEngineReady = 1;
  return 1;
}

// Without a port there is nothing to announce, so this fails until StandInSetRTP has run. The text
// itself comes from the real SDP builder.
BOOL StandInLocalSDP(const SIPTransactionPtr& call, BOOL offer, std::string* sdp) {
  if (call->Media.LocalRtpPort == 0) return 0;
  return SIPPrepareSDPBody(call.get(), offer, sdp);
}

BOOL StandInStart(const SIPTransactionPtr& call, INT32 source) {
  std::lock_guard<std::mutex> hold(g_mediaLock);
  g_starts.emplace_back(call.get(), source);
  return 1;
}

void StandInStop(const SIPTransactionPtr&) {
  std::lock_guard<std::mutex> hold(g_mediaLock);
  ++g_stops;
}

std::atomic<bool> g_streaming{false};

BOOL StandInIsStreaming(const SIPTransactionPtr&) {
  return g_streaming.load() ? 1 : 0;
}

const SIPCallMediaTable kMedia = {StandInSetRTP, StandInLocalSDP, nullptr, StandInStart,
                                  StandInStop,   nullptr,         nullptr, StandInIsStreaming,
                                  nullptr};

}  // namespace

// Defined here, so that the header needs only the name; Stop needs the full type to delete it.
struct AgentHarness::NameServerHolder {
  NameServer server{{}};
};

bool AgentHarness::Start(const AgentSettings& settings) {
  if (running_ || g_harness != nullptr) return false;
  settings_ = settings;
  {
    std::lock_guard<std::mutex> hold(g_sentLock);
    SentRecords().clear();
  }
  {
    std::lock_guard<std::mutex> hold(g_mediaLock);
    g_starts.clear();
    g_stops = 0;
  }
  SipLogCapture(settings.captureLog);
  if (settings.captureLog) SIPSetTraceSink(CaptureTrace);
  window_ = CreateSipTestWindow(nullptr);
  if (window_ == nullptr) return false;
  previousMain_ = GetZELMainWindow();
  SetZELMainWindow(window_);
  // Set before the delivery callback is installed, because Delivery cancels events while this is
  // null.
  g_harness = this;
  // From here on a failed step can call Stop, which does nothing until this flag is set.
  running_ = true;
  g_streaming.store(false);
  SIPSetMatchingSelfCheck(settings.matchingSelfCheck ? 1 : 0);
  SIPTransportInstall(window_, SipSocketMessage());
  SIPUserAgentInstall();
  SIPSetEventDelivery(Delivery);
  SIPSetCallMediaTable(&kMedia);

  account_ = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  account_->UserHandled = 1;  // page script made the account
  SIPAccount& a = account_->Account;
  SetTestAccount(&a, settings.user, settings.domain, settings.password);
  a.RegisterExpiration = settings.registerExpiration;
  a.RegisterTimeout = settings.registerTimeout;
  a.CallingTimeout = settings.callingTimeout;
  a.Outbound = settings.outbound;
  a.Options = settings.options;
  a.EnablePresence = settings.presence ? 1 : 0;
  a.NATKeepAlive = 3600;
  SIPInitFromHeader(account_.get());
  StandInSetRTP(account_);  // the account's codecs, which its calls take over
  // The account gives up the port it was just assigned. StandInSetRTP assigns one only where it
  // finds 0, so a nonzero port taken over from here would be shared between calls.
  account_->Media.LocalRtpPort = 0;
  account_->Listener.Transport = settings.tcp ? 2 : 1;
  // Here the test starts the listener itself with StartListener. No socket is bound, names are
  // resolved by a local name server, and the proxy is the test's server port.
  if (settings.listenerStart) {
    names_ = new NameServerHolder();
    DnsSetResolverServer(&names_->server.address());
    std::snprintf(a.ProxyURI, sizeof a.ProxyURI, "127.0.0.1:%d", settings.serverPort);
    return true;
  }
  int port = 0;
  SOCKET s = BindLoopback(settings.tcp ? SOCK_STREAM : SOCK_DGRAM, &port);
  // Only a stream socket has to listen; for a datagram socket the second half is skipped.
  if (s == INVALID_SOCKET || (settings.tcp && listen(s, 16) != 0)) {
    Stop();
    return false;
  }
  localPort_ = port;
  // Calls are taken and placed without a registration: the account listens from the start.
  SIPSetRegisterResult(account_, 1);
  if (!ListenOnLoopback(account_, s, port, settings.serverPort, settings.tcp)) {
    Stop();
    return false;
  }
  return true;
}

// Undoes Start and does nothing when not running, so it may be called twice. The account's
// listener and transactions go first, while agent, transport and window are still there to work on
// them.
void AgentHarness::Stop() {
  if (!running_) return;
  // Ends the whole test process, so an index that disagrees with the full walk cannot go unnoticed
  // in a passing test.
  if (SIPMatchingSelfCheckFailures() != 0) {
    std::fprintf(stderr, "AgentHarness: the match index missed %d transactions the walk found\n",
                 static_cast<int>(SIPMatchingSelfCheckFailures()));
    std::abort();
  }
  SIPSetMatchingSelfCheck(0);
  if (account_.IsSet()) {
    if (settings_.listenerStart) {
      SIPSetRegisterResult(account_, 0);
      // A listener still starting is given up to five seconds to finish before its key and
      // connections are removed.
      Pump([&] { return !SIPIsListenerStarting(account_); }, 5000);
    }
    SIPRemoveListenerKey(account_);
    SIPCloseRootRelatedConnections(1, account_);
  }
  // Every call and transaction still alive ends with the harness.
  for (const AgentEvent& e : Events()) {
    if (SIPIsValidTransaction(e.transaction)) SIPDestroyTransaction(e.transaction);
  }
  for (const SIPTransactionPtr& t : SIPListedTransactions()) SIPDestroyTransaction(t);
  // The recorded events hold shares of their transactions; clearing them lets those go before the
  // account is destroyed.
  ClearEvents();
  if (SIPIsValidTransaction(account_)) SIPDestroyTransaction(account_);
  account_ = SIPTransactionPtr();
  SIPUserAgentUninstall(3000);
  SIPSetEventDelivery(nullptr);
  SIPSetCallMediaTable(nullptr);
  SIPTransportUninstall();
  // Notifications and timer runs still queued belong to what was just closed.
  DrainSipQueue();
  SetZELMainWindow(previousMain_);
  if (window_ != nullptr) DestroyWindow(window_);
  window_ = nullptr;
  if (names_ != nullptr) {
    // The resolver was given an address inside the name server, so it is reset before the server
    // is deleted.
    DnsSetResolverServer(nullptr);
    delete names_;
    names_ = nullptr;
  }
  SipLogCapture(false);
  SIPSetTraceSink(nullptr);
  g_harness = nullptr;
  running_ = false;
}

void AgentHarness::InstallStandInMedia() {
  SIPSetCallMediaTable(&kMedia);
}

void AgentHarness::SetMediaStreaming(bool streaming) {
  g_streaming.store(streaming);
}

INT32 AgentHarness::StartListener() {
  return SIPStartListener(account_);
}

SIPTransactionPtr AgentHarness::NewCall() {
  SIPTransactionPtr call = SIPCreateTransaction(account_, SIPTransactionPtr(), SIPTransactionPtr());
  call->UserHandled = 1;
  return call;
}

bool AgentHarness::Pump(const std::function<bool()>& done, int timeoutMs) {
  return PumpSipQueue(done, timeoutMs);
}

// The condition never holds, so the queue is worked for the whole time, which a plain sleep would
// not do.
void AgentHarness::Idle(int milliseconds) {
  Pump([] { return false; }, milliseconds);
}

// One handler per event name: a later one replaces the earlier.
void AgentHarness::OnEvent(const std::string& name, std::function<INT32(const AgentEvent&)> handler) {
  std::lock_guard<std::mutex> hold(lock_);
  handlers_[name] = std::move(handler);
}

// The event is recorded first, so a handler that counts events already sees its own. The handler
// is copied under the lock but called outside it, because it may itself use Count or OnEvent or
// cause another event, and the mutex cannot be taken twice by one thread.
INT32 AgentHarness::Deliver(const AgentEvent& event) {
  std::function<INT32(const AgentEvent&)> handler;
  {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(event);
    auto found = handlers_.find(event.name);
    if (found != handlers_.end()) handler = found->second;
  }
  return handler ? handler(event) : ZELACTION_CONTINUE;
}

std::vector<AgentEvent> AgentHarness::Events() const {
  std::lock_guard<std::mutex> hold(lock_);
  return events_;
}

std::vector<std::string> AgentHarness::EventNames() const {
  std::vector<std::string> names;
  for (const AgentEvent& e : Events()) names.push_back(e.name);
  return names;
}

int AgentHarness::Count(const std::string& name) const {
  int count = 0;
  for (const AgentEvent& e : Events()) count += e.name == name ? 1 : 0;
  return count;
}

// Counts since the last ClearEvents, not since this call: an event already recorded satisfies it.
// To wait for one more, ask for Count(name) + 1.
bool AgentHarness::WaitEvent(const std::string& name, int count, int timeoutMs) {
  return Pump([&] { return Count(name) >= count; }, timeoutMs);
}

void AgentHarness::ClearEvents() {
  std::lock_guard<std::mutex> hold(lock_);
  events_.clear();
}

std::vector<std::pair<const SIPTransaction*, INT32>> AgentHarness::MediaStarts() const {
  std::lock_guard<std::mutex> hold(g_mediaLock);
  return g_starts;
}

int AgentHarness::MediaStops() const {
  std::lock_guard<std::mutex> hold(g_mediaLock);
  return g_stops;
}

std::vector<std::string> AgentHarness::Sent() const {
  std::lock_guard<std::mutex> hold(g_sentLock);
  return SentRecords();
}

// Counts messages, not occurrences: a text that contains the fragment twice adds 1, while a
// retransmission adds 1 again.
int AgentHarness::CountSent(const std::string& fragment) const {
  int count = 0;
  for (const std::string& text : Sent()) count += text.find(fragment) != std::string::npos ? 1 : 0;
  return count;
}

std::vector<std::string> AgentHarness::Log() const {
  return SipLogLines();
}

bool AgentHarness::Logged(const std::string& fragment) const {
  return SipLogged(fragment);
}

std::string AgentHarness::LogTail(size_t lines) const {
  return SipLogTail(lines);
}

// Without a line break find gives npos, and the whole text is returned.
std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find("\r\n"));
}

