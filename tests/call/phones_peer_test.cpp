// Two running programs call each other through kamailio (registrar and record-routing proxy on
// loopback): each is zelcc with a loader page that makes its ZELSIP account, on the file audio
// device. What the pages do and hear goes to their logs; what the called side plays goes to its
// OUT.wav.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/voice/voice_test_util.h"
#include "phones.h"
#include "platform/wav_file.h"

namespace {

using namespace phones;

constexpr char kKamailio[] = "/usr/sbin/kamailio";

size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

constexpr int kRounds = 50;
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
  return Account("alice", port) + CallingBob(port) +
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
  const auto registered = [&] { return bob.Log().find("registered") != std::string::npos; };
  WaitWithWatchdog([&] { return registered() || !bob.Alive(); }, [&] { return std::string(); }, 60);
  ASSERT_TRUE(registered()) << bob.FullLog() << "\n--- " << bob.State();
  Phone alice(box, "alice", Caller(port));
  const std::string last = "finalized " + std::to_string(kRounds + 1) + " ";
  const bool finished = WaitWithWatchdog(
      [&] { return alice.Log().find(last) != std::string::npos && bob.Log().find(last) != std::string::npos; },
      [&] { return alice.Log() + bob.Log(); }, 25);
  ASSERT_TRUE(finished) << "no progress for 25 s\n--- alice\n"
                        << alice.Log() << "\n--- bob\n"
                        << bob.Log() << "\n--- bob's log\n"
                        << bob.Tail(6000) << "\n--- alice's log\n"
                        << alice.Tail(6000) << "\n--- bob: " << bob.State() << "\n--- alice: " << alice.State();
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
  const auto registered = [&] { return bob.Log().find("registered") != std::string::npos; };
  WaitWithWatchdog([&] { return registered() || !bob.Alive(); }, [&] { return std::string(); }, 60);
  ASSERT_TRUE(registered()) << bob.FullLog() << "\n--- " << bob.State();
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
                        << alice.Tail(6000) << "\n--- bob: " << bob.State() << "\n--- alice: " << alice.State();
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
