// Presence NOTIFYs per second for 1,000 watched presentities. The agent watches sip:p1..p1000 through
// a bare UDP notifier of this process that answers every SUBSCRIBE and then sends one PIDF NOTIFY per
// presentity (open and closed by turns, at most 64 unanswered): the agent looks each one up, answers
// 200 and raises "ZELOnSIPPresence" twice to the page. The reference, in the same run: kamailio's
// presence server fanning out the NOTIFYs of 1,000 PUBLISHes (one per presentity, by a sipp) to a
// sipp that watches all 1,000 presentities. A peer that is not installed skips its benchmark.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "call/agent/presence.h"
#include "sip/listener_peers.h"
#include "sip/peer/peer_process.h"
#include "sip/sip_test_support.h"
#include "test_tree.h"

namespace {

const char kSipp[] = "/usr/bin/sipp";
const char kKamailio[] = "/usr/sbin/kamailio";
constexpr int kPresentities = 1000;
constexpr int kInFlight = 64;

struct Folder {
  std::string path = PeerTempFolder();
  ~Folder() { PeerRemoveFolder(path); }
};

// One subscription as the notifier keeps it.
struct Watched {
  std::string callId, from, to, contact;
  int cseq = 0;
};

class Notifier {
 public:
  Notifier() {
    const int size = 4 << 20;
    setsockopt(s_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~Notifier() { closesocket(s_); }
  int Port() const { return port_; }

  // Answers the agent's SUBSCRIBEs until every presentity is watched; false after the time.
  bool AcceptAll(AgentHarness& agent) {
    return agent.Pump(
        [&] {
          for (std::string text = Take(); !text.empty(); text = Take()) {
            if (text.rfind("SUBSCRIBE ", 0) != 0) continue;
            Watched w;
            w.callId = HeaderValue(text, "Call-ID");
            if (!callIds_.insert(w.callId).second) continue;  // a retransmission
            w.from = HeaderValue(text, "From");
            w.to = HeaderValue(text, "To") + ";tag=n" + std::to_string(watched_.size());
            const std::string contact = HeaderValue(text, "Contact");
            w.contact = contact.substr(contact.find('<') + 1, contact.find('>') - contact.find('<') - 1);
            Reply("SIP/2.0 200 OK\r\nVia: " + HeaderValue(text, "Via") + "\r\nFrom: " + w.from + "\r\nTo: " + w.to +
                  "\r\nCall-ID: " + w.callId + "\r\nCSeq: " + HeaderValue(text, "CSeq") +
                  "\r\nContact: <sip:n@127.0.0.1:" + std::to_string(port_) +
                  ">\r\nExpires: 600\r\nContent-Length: 0\r\n\r\n");
            watched_.push_back(w);
          }
          return watched_.size() >= static_cast<size_t>(kPresentities);
        },
        60000);
  }

  // One NOTIFY per subscription, with the basic status given.
  std::vector<std::string> Notifies(const char* basic) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < watched_.size(); ++i) {
      Watched& w = watched_[i];
      const std::string body =
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
          "entity=\"sip:p" +
          std::to_string(i + 1) + "@127.0.0.1\">\r\n<tuple id=\"t1\"><status><basic>" + basic +
          "</basic></status></tuple>\r\n</presence>\r\n";
      ++w.cseq;
      texts.push_back("NOTIFY " + w.contact + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port_) +
                      ";branch=z9hG4bKn" + std::to_string(i) + "x" + std::to_string(w.cseq) + "\r\nFrom: " + w.to +
                      "\r\nTo: " + w.from + "\r\nCall-ID: " + w.callId + "\r\nCSeq: " + std::to_string(w.cseq) +
                      " NOTIFY\r\nContact: <sip:n@127.0.0.1:" + std::to_string(port_) +
                      ">\r\nMax-Forwards: 70\r\nEvent: presence\r\nSubscription-State: active;expires=600\r\n"
                      "Content-Type: application/pidf+xml\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    return texts;
  }

  // Sends the NOTIFYs, at most kInFlight unanswered, until all are answered 200; false after the
  // time or on another answer.
  bool Deliver(AgentHarness& agent, const std::vector<std::string>& notifies) {
    size_t sent = 0;
    size_t answered = 0;
    bool failed = false;
    const bool done = agent.Pump(
        [&] {
          for (std::string text = Take(); !text.empty(); text = Take()) {
            if (text.rfind("SIP/2.0 200 ", 0) == 0) {
              ++answered;
            } else if (text.rfind("SIP/2.0 ", 0) == 0) {
              failed = true;
            }
          }
          while (sent < notifies.size() && sent - answered < kInFlight) Reply(notifies[sent++]);
          return failed || answered >= notifies.size();
        },
        60000);
    return done && !failed;
  }

  void SetAgentPort(int port) { agentPort_ = port; }

 private:
  std::string Take() const {
    char buffer[8192];
    const ssize_t n = recv(s_, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  void Reply(const std::string& text) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(agentPort_));
    sendto(s_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

  int port_ = 0;
  SOCKET s_ = BindLoopback(SOCK_DGRAM, &port_);
  int agentPort_ = 0;
  std::vector<Watched> watched_;
  std::set<std::string> callIds_;
};

void BM_PresenceNotifiesAgent(benchmark::State& state) {
  Notifier notifier;
  AgentHarness agent;
  AgentSettings settings;
  settings.serverPort = notifier.Port();
  settings.presence = true;
  settings.captureLog = false;
  settings.matchingSelfCheck = false;
  if (!agent.Start(settings)) {
    state.SkipWithError("the agent did not start");
    return;
  }
  notifier.SetAgentPort(agent.LocalPort());
  for (int i = 1; i <= kPresentities; ++i) {
    ZELSIPPresenceSubscribe(("sip:p" + std::to_string(i) + "@127.0.0.1").c_str(), 0, 1);
  }
  if (!notifier.AcceptAll(agent)) {
    state.SkipWithError("the agent did not subscribe to every presentity");
    return;
  }
  agent.Idle(200);
  agent.ClearEvents();
  bool open = true;
  for (auto _ : state) {
    const std::vector<std::string> notifies = notifier.Notifies(open ? "open" : "closed");
    open = !open;
    const auto start = std::chrono::steady_clock::now();
    const bool delivered = notifier.Deliver(agent, notifies);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!delivered) {
      state.SkipWithError("not every NOTIFY was answered 200");
      return;
    }
    if (agent.Count("ZELOnSIPPresence") != 2 * kPresentities) {
      state.SkipWithError("not every NOTIFY reached the page twice");
      return;
    }
    agent.ClearEvents();
  }
  state.counters["notifies_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPresentities, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PresenceNotifiesAgent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// sipp running the scenario of this folder once per presentity, all at once; `target` 0 for a callee.
std::vector<std::string> Sipp(const std::string& scenario, int port, int target, const std::vector<std::string>& keys) {
  std::vector<std::string> args = {kSipp,
                                   "-sf",
                                   test_tree::Source("bench/call_agent/" + scenario),
                                   "-i",
                                   "127.0.0.1",
                                   "-p",
                                   std::to_string(port),
                                   "-m",
                                   std::to_string(kPresentities),
                                   "-l",
                                   std::to_string(kPresentities),
                                   "-r",
                                   "100000",
                                   "-nostdin",
                                   "-timeout",
                                   "120s",
                                   "-timeout_error"};
  args.insert(args.end(), keys.begin(), keys.end());
  if (target != 0) args.push_back("127.0.0.1:" + std::to_string(target));
  return args;
}

// One run of the reference: a subscriber sipp makes 1,000 watchers whose NOTIFYs go to a watcher
// sipp; once all are subscribed a publisher sipp PUBLISHes each presentity once, and the time runs
// until the watcher sipp has answered the NOTIFY that each PUBLISH caused.
void BM_PresenceNotifiesKamailio(benchmark::State& state) {
  const std::string tables = "/usr/share/kamailio/dbtext/kamailio";
  if (!PeerProgramInstalled(kSipp) || !PeerProgramInstalled(kKamailio) ||
      access("/usr/lib/x86_64-linux-gnu/kamailio/modules/presence.so", R_OK) != 0 ||
      access((tables + "/presentity").c_str(), R_OK) != 0) {
    state.SkipWithError("sipp, kamailio or kamailio's presence modules are not installed");
    return;
  }
  for (auto _ : state) {
    Folder folder;
    const std::string db = folder.path + "/db";
    mkdir(db.c_str(), 0700);
    for (const char* table : {"version", "presentity", "active_watchers", "watchers", "xcap", "pua"}) {
      PeerWriteFile(db + "/" + table, PeerReadFile(tables + "/" + table));
    }
    const int port = PeerFreePort(SOCK_DGRAM);
    PeerProcess kamailio;
    if (!PeerStartKamailio(&kamailio, folder.path,
                           PeerFillTemplate(PeerReadFile(test_tree::Source("tests/call/kamailio_presence.cfg")),
                                            {{"PORT", std::to_string(port)}, {"DB", db}}),
                           port, 128)) {
      state.SkipWithError("kamailio did not start");
      return;
    }
    const int watcherPort = PeerFreePort(SOCK_DGRAM);
    PeerProcess watcher;
    PeerProcess subscriber;
    if (!watcher.Start(Sipp("watcher_uas.xml", watcherPort, 0, {}), folder.path, folder.path + "/watcher.log") ||
        !PeerWaitForPort(SOCK_DGRAM, watcherPort, 5000) ||
        !subscriber.Start(Sipp("subscriber_uac.xml", PeerFreePort(SOCK_DGRAM), port,
                               {"-key", "watcher", std::to_string(watcherPort)}),
                          folder.path, folder.path + "/subscriber.log") ||
        subscriber.Wait(60000) != 0) {
      state.SkipWithError(
          ("the watchers were not subscribed: " + PeerReadFile(folder.path + "/subscriber.log")).c_str());
      return;
    }
    usleep(200 * 1000);  // the first NOTIFY of each watcher
    const auto start = std::chrono::steady_clock::now();
    PeerProcess publisher;
    if (!publisher.Start(Sipp("publish_uac.xml", PeerFreePort(SOCK_DGRAM), port, {}), folder.path,
                         folder.path + "/publisher.log") ||
        watcher.Wait(60000) != 0) {
      state.SkipWithError(("the NOTIFYs did not all arrive: " + PeerReadFile(folder.path + "/watcher.log")).c_str());
      return;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    publisher.Wait(10000);
  }
  state.counters["notifies_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPresentities, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PresenceNotifiesKamailio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
