// Two running programs call each other through kamailio (registrar and record-routing proxy on
// loopback): each is zelcc with a loader page that makes its ZELSIP account, on the file audio
// device. What the pages do and hear goes to their logs; what the called side plays goes to its
// OUT.wav.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/voice/voice_test_util.h"
#include "platform/wav_file.h"
#include "sip/peer/peer_process.h"
#include "host_files.h"

namespace fs = std::filesystem;

namespace {

constexpr char kKamailio[] = "/usr/sbin/kamailio";

using host_files::Read;
using host_files::Sys;
using host_files::Write;

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// While it lives, the test's thread is in a network namespace of its own whose only link is
// loopback; the programs started meanwhile stay there, so an account's name look-ups end at once.
class LoopbackOnlyNetwork {
 public:
  LoopbackOnlyNetwork() {
    original_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0 || unshare(CLONE_NEWNET) != 0) return;
    entered_ = true;
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0) {
      request.ifr_flags |= IFF_UP;
      ioctl(s, SIOCSIFFLAGS, &request);
    }
    if (s >= 0) close(s);
  }
  ~LoopbackOnlyNetwork() {
    if (entered_) setns(original_, CLONE_NEWNET);
    if (original_ >= 0) close(original_);
  }
  LoopbackOnlyNetwork(const LoopbackOnlyNetwork&) = delete;
  LoopbackOnlyNetwork& operator=(const LoopbackOnlyNetwork&) = delete;

 private:
  int original_ = -1;
  bool entered_ = false;
};

// One program: zelcc running the loader page `script` in a sandbox of its own (home, runtime
// folder, log) on the file audio device IN.wav/OUT.wav of that sandbox.
class Phone {
 public:
  Phone(const fs::path& box, const std::string& name, const std::string& script) : box_(box / name) {
    fs::create_directories(box_ / "runtime");
    fs::permissions(box_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(box_ / "home");
    Write(box_ / "app/Loader.html",
          "<html><head><script type=\"text/javascript\" style=\"behavior: url(#default#ZELBase)\" "
          "src=\"zel:/ZELCCCore.js\"></script><script>function Run() {\n" +
              script + "\n}</script></head><body onload=\"Run()\"></body></html>");
    Write(box_ / "app/Loader.def",
          "application\r\n\tname: " + name + "\r\n\tversion: 1.0.0.0\r\n\tloader: Loader.html\r\n");
    // A tenth of a second of silence as the microphone: the capture goes on with silence after the
    // file's end, and the device reads and converts the whole file at every capture start (a long
    // file made each call's media start take seconds on a loaded machine).
    wavtest::WriteWav((box_ / "in.wav").string(), wavtest::Wav{16000, 1, std::vector<int16_t>(1600)});
    const std::string loader = Sys(box_ / "app/Loader.html"), log = "log(" + Sys(box_ / "phone.log") + ")";
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      if (chdir(box_.c_str()) != 0) _exit(126);
      if (!std::freopen((box_ / "stderr.txt").c_str(), "w", stderr)) _exit(126);
      setenv("HOME", (box_ / "home").c_str(), 1);
      setenv("ZELCC_HOME", (box_ / "zelcc-home").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (box_ / "runtime").c_str(), 1);
      setenv("XDG_DATA_HOME", (box_ / "home/.local/share").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (box_ / "home/.config").c_str(), 1);
      setenv("ZELCC_AUDIO", ("file:" + (box_ / "in.wav").string() + "," + (box_ / "out.wav").string()).c_str(), 1);
      setenv("ZELCC_DISPLAY", "headless", 1);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      execl(ZELCC_UNSIGNED, ZELCC_UNSIGNED, loader.c_str(), log.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Phone() {
    if (pid_ > 0 && !ended_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  // The page's own lines ("phone: ..."), in order.
  std::string Log() const {
    std::string lines;
    std::istringstream in(Read(box_ / "phone.log"));
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find("[ZEL] phone: ");
      if (at != std::string::npos) lines += line.substr(at + 13) + "\n";
    }
    return lines;
  }
  std::string FullLog() const { return Read(box_ / "phone.log") + "\n--- stderr\n" + Read(box_ / "stderr.txt"); }
  std::string Tail(size_t bytes) const {
    const std::string all = FullLog();
    return all.size() > bytes ? all.substr(all.size() - bytes) : all;
  }
  bool Alive() {
    if (ended_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }
    return !ended_;
  }
  // SIGTERM, then the exit code once it ended in order (-1 when it did not within the time).
  int Stop(int seconds) {
    if (Alive()) kill(pid_, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Alive() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ended_ ? exit_ : -1;
  }
  fs::path Output() const { return box_ / "out.wav"; }

 private:
  fs::path box_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int exit_ = -1;
};

// Waits until `done` holds, asking every 100 ms, for at most `seconds` without `progress` changing
// (a watchdog: a program that hangs makes no progress); false when it timed out.
bool WaitWithWatchdog(const std::function<bool()>& done, const std::function<std::string()>& progress, int seconds) {
  std::string last = progress();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string now = progress();
    if (now != last) {
      last = now;
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    }
  }
  return true;
}

constexpr int kRounds = 50;
constexpr char kPassword[] = "ph0ne s3cret";

// Script both pages share: logging, the account on the proxy and its registration.
std::string Account(const std::string& user, int port, const std::string& codec = "PCMU,0,8000") {
  return "var L = window.external, account = null, call = null, round = 0;\n"
         "function Log(t) { L.ZELLog('phone: ' + t); }\n"
         "ZELOnSIPError = function(s, code, e) { Log('error ' + e); return 8193; };\n"
         "ZELOnSIPInvite = function(s, code) { return 8193; };\n"
         "ZELOnStartVEActivity = function() { Log('activity on'); };\n"
         "ZELOnStopVEActivity = function() { Log('activity off'); };\n"
         "account = new ZELSIP();\n"
         "account.User = '" + user + "'; account.AuthenticationPassword = '" + kPassword + "';\n"
         "account.Domain = '127.0.0.1:" + std::to_string(port) + "'; account.Outbound = 1; account.DTMFType = 2;\n"
         // One codec, and telephone events on payload type 101 (not the engine's own 106).
         "account.SetCodecs('" + codec + "', 1); account.SetCodecs('telephone-event,101,8000', 1);\n"
         "Log('listener ' + account.StartListener(0));\n";
}

// bob answers every call and gives it the focus in the accept event. On even rounds he hangs up
// himself; in the last round he holds and resumes the call, listens to alice's keys and hangs up.
std::string Callee(int port) {
  return Account("bob", port) +
         "ZELOnSIPRegister = function(s, code) { Log('registered'); return 8193; };\n"
         "ZELOnSIPInvite = function(s, code) {\n"
         "  call = s;\n"
         "  setTimeout(function() { s.AcceptInvite(); }, 0);\n"
         "  return 8193;\n"
         "};\n"
         "ZELOnAcceptSIPInvite = function(s, code) {\n"
         "  s.Focus = 1;\n"
         "  round++;\n"
         "  Log('accepted ' + round);\n"
         "  if (round == " + std::to_string(kRounds + 1) + ") {\n"
         "    setTimeout(function() { s.PutOnHold = 1; Log('held'); }, 500);\n"
         "    setTimeout(function() { s.PutOnHold = 0; Log('resumed'); }, 1500);\n"
         "    setTimeout(function() { Log('hang-up ' + s.FinalizeSession(0, 0)); }, 8000);\n"
         "  } else if (round % 2 == 0) {\n"
         "    setTimeout(function() { Log('hang-up ' + s.FinalizeSession(0, 0)); }, 200);\n"
         "  }\n"
         "  return 8193;\n"
         "};\n"
         "ZELOnSIPInviteFinalized = function(s, code) { Log('finalized ' + round + ' ' + code); return 8193; };\n";
}

// alice calls bob round after round and hangs up on odd rounds; in the last round she sends four
// keys as telephone events once bob has resumed the call.
std::string Caller(int port) {
  return Account("alice", port) +
         "function Next() {\n"
         "  round++;\n"
         "  call = new ZELSIP(account);\n"
         "  Log('invite ' + round + ' ' + call.Invite('sip:bob@127.0.0.1:" + std::to_string(port) + "'));\n"
         "}\n"
         "ZELOnSIPRegister = function(s, code) { if (round == 0) setTimeout(Next, 200); return 8193; };\n"
         "ZELOnAcceptSIPInvite = function(s, code) {\n"
         "  Log('answered ' + round);\n"
         "  if (round <= " + std::to_string(kRounds) + " && round % 2 == 1)\n"
         "    setTimeout(function() { Log('hang-up ' + s.FinalizeSession(0, 0)); }, 200);\n"
         "  return 8193;\n"
         "};\n"
         "ZELOnSIPHoldChange = function(s, code, local, remote) {\n"
         "  Log('hold ' + local + ' ' + remote);\n"
         "  if (!remote) {\n"
         "    var keys = [1, 5, 9, 11];\n"
         "    for (var i = 0; i < keys.length; ++i)\n"
         "      (function(k, at) { setTimeout(function() { Log('key ' + k + ' ' + s.SendDTMF(k, 1)); }, at); })"
         "(keys[i], 300 + 500 * i);\n"
         "  }\n"
         "  return 8193;\n"
         "};\n"
         "ZELOnSIPInviteFinalized = function(s, code) {\n"
         "  Log('finalized ' + round + ' ' + code);\n"
         "  if (round <= " + std::to_string(kRounds) + ") setTimeout(Next, 50);\n"
         "  return 8193;\n"
         "};\n";
}

// kamailio as registrar and record-routing proxy in a folder of its own, which goes with it.
struct PhonesProxy {
  PhonesProxy() {
    char pattern[] = "/tmp/zelcc-phones-XXXXXX";
    if (mkdtemp(pattern) != nullptr) box = pattern;
  }
  ~PhonesProxy() {
    kamailio.Stop();
    std::error_code ignored;
    if (!box.empty()) fs::remove_all(box, ignored);
  }
  PhonesProxy(const PhonesProxy&) = delete;
  PhonesProxy& operator=(const PhonesProxy&) = delete;

  bool Start() {
    if (box.empty()) return false;
    port = PeerFreePort(SOCK_DGRAM);
    return PeerStartKamailio(&kamailio, box.string(),
                             PeerFillTemplate(PeerReadFile(std::string(CALL_SCENARIOS) + "/../kamailio_phones.cfg"),
                                              {{"PORT", std::to_string(port)}, {"PASSWORD", kPassword}}),
                             port);
  }

  fs::path box;
  int port = 0;
  PeerProcess kamailio;
};

// alice calls bob 51 times through the record-routing proxy. bob's page sets the focus inside
// the accept event while his media thread reports the activity (every round must end: a program
// that stops making progress fails the test); half the calls bob hangs up himself, and alice hears
// his BYE and ends them. In the last call bob holds and resumes, and the four keys alice sends as
// telephone events are heard in what bob plays. Both programs then end in order on SIGTERM.
TEST(CallPhones, TwoProgramsCallEachOtherThroughARecordRoutingProxy) {
  if (!PeerProgramInstalled(kKamailio)) GTEST_SKIP() << "kamailio is not installed";
  LoopbackOnlyNetwork network;
  PhonesProxy proxy;
  ASSERT_TRUE(proxy.Start()) << PeerReadFile((proxy.box / "peer.log").string());
  const fs::path& box = proxy.box;
  const int port = proxy.port;
  PeerProcess& kamailio = proxy.kamailio;

  Phone bob(box, "bob", Callee(port));
  ASSERT_TRUE(WaitWithWatchdog([&] { return bob.Log().find("registered") != std::string::npos; },
                               [&] { return std::string(); }, 60))
      << bob.FullLog();
  Phone alice(box, "alice", Caller(port));
  const std::string last = "finalized " + std::to_string(kRounds + 1) + " ";
  const bool finished = WaitWithWatchdog(
      [&] { return alice.Log().find(last) != std::string::npos && bob.Log().find(last) != std::string::npos; },
      [&] { return alice.Log() + bob.Log(); }, 25);
  ASSERT_TRUE(finished) << "no progress for 25 s\n--- alice\n"
                        << alice.Log() << "\n--- bob\n"
                        << bob.Log() << "\n--- bob's log\n"
                        << bob.Tail(6000) << "\n--- alice's log\n"
                        << alice.Tail(6000);
  const std::string a = alice.Log(), b = bob.Log();
  // Every call was answered and ended on both sides: half of them by bob's BYE through the proxy.
  EXPECT_EQ(Count(b, "accepted "), static_cast<size_t>(kRounds + 1)) << b;
  EXPECT_EQ(Count(a, "answered "), static_cast<size_t>(kRounds + 1)) << a;
  EXPECT_EQ(Count(a, "finalized "), static_cast<size_t>(kRounds + 1)) << a;
  EXPECT_EQ(Count(b, "hang-up 0"), static_cast<size_t>(kRounds / 2 + 1)) << b;
  EXPECT_EQ(Count(a, "error "), 0u) << a;
  EXPECT_EQ(Count(b, "error "), 0u) << b;
  // bob's hold and resume reached alice as the remote side's hold.
  const size_t held = a.find("hold false true");
  EXPECT_NE(held, std::string::npos) << a;
  EXPECT_NE(a.find("hold false false", held), std::string::npos) << a;
  EXPECT_EQ(Count(a, "key ") , 4u) << a;

  EXPECT_EQ(alice.Stop(30), 0) << alice.Tail(3000);
  EXPECT_EQ(bob.Stop(30), 0) << bob.Tail(3000);
  // What bob played, read from the file the device left: the four keys, in order.
  wavtest::Wav played;
  ASSERT_TRUE(wavtest::ReadWav(bob.Output().string(), &played));
  ASSERT_GT(played.samples.size(), 0u);
  std::vector<int16_t> mono;
  for (size_t i = 0; i < played.samples.size(); i += played.channels) mono.push_back(played.samples[i]);
  EXPECT_EQ(voice_test::DetectDtmf(mono, static_cast<int>(played.rate)), "159#");
  kamailio.Stop();
}

// Four keys as telephone events, sent the moment the call is answered, by one side of the call:
// in bob's accept event (before his media has started) or in alice's (when the 200 arrives). The
// first key is its stream's first packet, before any audio. Both pages give the call the focus,
// which lets its sound through to the device.
std::string KeyScript(const std::string& keys) {
  return "  var keys = [" + keys + "];\n"
         "  for (var i = 0; i < keys.length; ++i) Log('key ' + keys[i] + ' ' + s.SendDTMF(keys[i], 1));\n";
}

std::string KeysCallee(int port, const std::string& codec, const std::string& keys) {
  return Account("bob", port, codec) +
         "ZELOnSIPRegister = function(s, code) { Log('registered'); return 8193; };\n"
         "ZELOnSIPInvite = function(s, code) {\n"
         "  call = s;\n"
         "  setTimeout(function() { s.AcceptInvite(); }, 0);\n"
         "  return 8193;\n"
         "};\n"
         "ZELOnAcceptSIPInvite = function(s, code) {\n"
         "  s.Focus = 1;\n"
         "  Log('accepted');\n" +
         KeyScript(keys) +
         "  return 8193;\n"
         "};\n"
         "ZELOnSIPInviteFinalized = function(s, code) { Log('finalized ' + code); return 8193; };\n";
}

std::string KeysCaller(int port, const std::string& codec, const std::string& keys) {
  return Account("alice", port, codec) +
         "ZELOnSIPRegister = function(s, code) {\n"
         "  if (!call) {\n"
         "    call = new ZELSIP(account);\n"
         "    setTimeout(function() { Log('invite ' + call.Invite('sip:bob@127.0.0.1:" + std::to_string(port) + "')); }, 200);\n"
         "  }\n"
         "  return 8193;\n"
         "};\n"
         "ZELOnAcceptSIPInvite = function(s, code) {\n"
         "  s.Focus = 1;\n"
         "  Log('answered');\n" +
         KeyScript(keys) +
         "  setTimeout(function() { Log('hang-up ' + s.FinalizeSession(0, 0)); }, 3000);\n"
         "  return 8193;\n"
         "};\n"
         "ZELOnSIPInviteFinalized = function(s, code) { Log('finalized ' + code); return 8193; };\n";
}

// The keys of 160 ms heard for at least 100 ms in what a program's file device played (the first
// channel).
std::string HeardKeys(const Phone& phone) {
  wavtest::Wav played;
  if (!wavtest::ReadWav(phone.Output().string(), &played) || played.channels == 0) return "(no output file)";
  std::vector<int16_t> mono;
  for (size_t i = 0; i < played.samples.size(); i += played.channels) mono.push_back(played.samples[i]);
  return voice_test::DetectDtmf(mono, static_cast<int>(played.rate), 300, 5);
}

struct KeysCase {
  const char* codec;
  bool callerSends;
};

class CallPhonesKeys : public ::testing::TestWithParam<KeysCase> {};

// alice calls bob through the record-routing proxy; one of them sends four keys the moment the
// call is answered, and the other hears all four, in order, in what the file device played.
TEST_P(CallPhonesKeys, KeysSentTheMomentTheCallIsAnsweredAreHeardInOrder) {
  if (!PeerProgramInstalled(kKamailio)) GTEST_SKIP() << "kamailio is not installed";
  const KeysCase& c = GetParam();
  LoopbackOnlyNetwork network;
  PhonesProxy proxy;
  ASSERT_TRUE(proxy.Start()) << PeerReadFile((proxy.box / "peer.log").string());
  const fs::path& box = proxy.box;
  const int port = proxy.port;
  PeerProcess& kamailio = proxy.kamailio;

  // Key 11 is '#'.
  const std::string keys = "1, 5, 9, 11";
  Phone bob(box, "bob", KeysCallee(port, c.codec, c.callerSends ? "" : keys));
  ASSERT_TRUE(WaitWithWatchdog([&] { return bob.Log().find("registered") != std::string::npos; },
                               [&] { return std::string(); }, 60))
      << bob.FullLog();
  Phone alice(box, "alice", KeysCaller(port, c.codec, c.callerSends ? keys : ""));
  const bool finished = WaitWithWatchdog(
      [&] {
        return alice.Log().find("finalized ") != std::string::npos && bob.Log().find("finalized ") != std::string::npos;
      },
      [&] { return alice.Log() + bob.Log(); }, 25);
  ASSERT_TRUE(finished) << "no progress for 25 s\n--- alice\n"
                        << alice.Log() << "\n--- bob\n"
                        << bob.Log() << "\n--- bob's log\n"
                        << bob.Tail(6000) << "\n--- alice's log\n"
                        << alice.Tail(6000);
  const std::string sent = c.callerSends ? alice.Log() : bob.Log();
  EXPECT_EQ(Count(sent, "key "), 4u) << sent;
  EXPECT_EQ(alice.Stop(30), 0) << alice.Tail(3000);
  EXPECT_EQ(bob.Stop(30), 0) << bob.Tail(3000);
  EXPECT_EQ(HeardKeys(c.callerSends ? bob : alice), "159#");
  kamailio.Stop();
}

INSTANTIATE_TEST_SUITE_P(Codecs, CallPhonesKeys,
                         ::testing::Values(KeysCase{"PCMU,0,8000", true}, KeysCase{"PCMU,0,8000", false},
                                           KeysCase{"G729,18,8000", true}, KeysCase{"G729,18,8000", false}),
                         [](const auto& info) {
                           return std::string(info.param.codec).substr(0, 4) +
                                  (info.param.callerSends ? "_CallerToCallee" : "_CalleeToCaller");
                         });

}  // namespace
