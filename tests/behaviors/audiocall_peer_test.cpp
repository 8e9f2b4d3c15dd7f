// The audio meter and the audio scope following a real call: a page calls baresip through its
// ZELSIP account on the real call media (the file audio device speaks syllables of tones, baresip
// sends a tone back), and its meters and scopes tied to the call show what the call sends and what
// it receives.
#include <gtest/gtest.h>
#include <platform/windowing.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "behaviorpage.h"
#include "behaviors/audioscope.h"
#include "browser/container.h"
#include "browser/scriptclasses.h"
#include "call/zelsip/peer_run.h"
#include "call/zelsip/zelsip.h"

using behaviortest::PaintedPage;
using peertest::PeerRun;

namespace {

using CallAudio = PaintedPage;

// The largest magnitude among the scope's last fetched samples (16-bit mono).
int Peak(ZELBehavior* behavior) {
  AudioScope* scope = behavior->records.audioScope->scope.get();
  int peak = 0;
  for (DWORD i = 0; i + 1 < scope->blockBytes; i += 2) {
    peak = std::max(
        peak, std::abs(static_cast<int>(static_cast<INT16>(scope->sampleBlock[i] | (scope->sampleBlock[i + 1] << 8)))));
  }
  return peak;
}

// Syllables for the microphone: 250-ms bursts of tones between 300 and 700 Hz at a quarter of full
// scale, each followed by 250 ms of silence (the noise suppression of the call would soon take a
// steady tone for noise), 16000 samples a second.
wavtest::Wav Syllables(int seconds) {
  wavtest::Wav wav{16000, 1, std::vector<int16_t>(static_cast<size_t>(16000 * seconds))};
  for (size_t k = 0; k < wav.samples.size(); ++k) {
    const size_t syllable = k / 4000;
    if (syllable % 2 != 0) continue;
    const double hz = 300 + 100 * static_cast<double>(syllable / 2 % 5);
    wav.samples[k] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * static_cast<double>(k) / 16000.0));
  }
  return wav;
}

TEST_F(CallAudio, MetersAndScopesShowBothDirectionsOfTheCall) {
  if (!peertest::BaresipInstalled()) GTEST_SKIP() << "baresip (package baresip-core) is not installed";
  PeerRun run;
  const wavtest::Wav microphone = Syllables(30);
  ASSERT_TRUE(run.StartBaresipAndAgent(&microphone)) << run.Diagnostics();
  ZELSIPRegisterClass();
  std::string body;
  const char* const directions[] = {"INPUT", "OUTPUT"};
  for (int i = 0; i < 2; ++i) {
    const std::string d = directions[i], left = std::to_string(10 + 120 * i);
    body += "<div id=\"m" + d + "\" Orientation=\"BottomTop\" Interval=\"20\" SourceType=\"" + d +
            "\" BarColor=\"#FF0000\" style=\"behavior:url(#default#ZELAudioMeter);position:absolute;left:" + left +
            "px;top:10px;width:10px;height:100px\"></div>"
            "<div id=\"s" +
            d + "\" ASMode=\"1\" ASSourceType=\"" + d +
            "\" ASSampleWidth=\"2048\" ASRefreshInterval=\"200\" ASLineColor=\"#0000FF\" "
            "style=\"behavior:url(#default#ZELAudioScope);position:absolute;left:" +
            std::to_string(25 + 120 * i) + "px;top:10px;width:100px;height:100px\"></div>";
  }
  Open("callaudio.htm", body +
                            "<script>var log = [], account = null, call = null;"
                            "function TakeAccount(a) { account = a; }"
                            "function ZELOnSIPInvite(s, code) { return 8193; }"
                            "function ZELOnSIPError(s, code, e) { log.push('error:' + e); return 8193; }"
                            "function ZELOnAcceptSIPInvite(s, code) { log.push('accepted:' + code); return 8193; }"
                            "function ZELOnSIPInviteFinalized(s, code) { log.push('finalized:' + code); return 8193; }"
                            "function Follow(d) {"
                            "  document.getElementById('m' + d).setAttribute('SourceData', call);"
                            "  document.getElementById('s' + d).setAttribute('ASSourceData', call);"
                            "  return document.getElementById('s' + d).ZELPlay(); }"
                            "</script>");
  ZELRegisterScriptClasses(ZELGetBaseContainer(container_->window));
  ShowWindow(window_, SW_SHOW);
  server_ = FindIEServer(window_);
  ASSERT_NE(nullptr, server_);
  ASSERT_TRUE(run.GiveAccount(container_->window));
  // The page ties its meters and scopes to the call and starts the scopes before the call has any
  // media; the call has the focus, without which it would be silent both ways. Each scope takes
  // 2048-byte windows (128 ms of the call's 8 kHz audio) every 200 ms.
  EXPECT_EQ("0,0", Eval("call = new ZELSIP(account); call.Focus = true; [Follow('INPUT'), Follow('OUTPUT')].join()"));
  EXPECT_EQ("0", Eval("call.Invite('" + run.BaresipUri() + "')"));
  ASSERT_TRUE(run.Pump([&] { return Eval("log.join()") == "accepted:1"; }, 10000))
      << Eval("log.join()") << run.Diagnostics();
  // Each direction, at some refresh while the call streams: a meter level above 0 with its bar on
  // the meter's bottom row, and a scope whose samples reach a sixteenth of full scale and whose
  // trace swings at least 10 pixels above and below the middle row of its 100 x 100 pixels (the
  // flat trace of silence lies on rows 49 and 50).
  struct Seen {
    bool level = false, bar = false, samples = false, above = false, below = false;
    bool All() const { return level && bar && samples && above && below; }
  } seen[2];
  ZELBehavior* meters[2] = {Behavior("mINPUT"), Behavior("mOUTPUT")};
  ZELBehavior* scopes[2] = {Behavior("sINPUT"), Behavior("sOUTPUT")};
  ASSERT_TRUE(meters[0] && meters[1] && scopes[0] && scopes[1]);
  run.Pump(
      [&] {
        for (int i = 0; i < 2; ++i) {
          const int meterLeft = 10 + 120 * i, scopeLeft = 25 + 120 * i;
          seen[i].level |= meters[i]->records.audioMeter->lastLevel > 0;
          seen[i].bar |= Pixel(meterLeft + 5, 109) == 0xFF0000;
          seen[i].samples |= Peak(scopes[i]) >= 2048;
          for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 100; ++x) {
              if (Pixel(scopeLeft + x, 10 + y) != 0x0000FF) continue;
              seen[i].above |= y <= 40;
              seen[i].below |= y >= 60;
            }
          }
        }
        return seen[0].All() && seen[1].All();
      },
      8000);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(directions[i]);
    EXPECT_TRUE(seen[i].level);
    EXPECT_TRUE(seen[i].bar);
    EXPECT_TRUE(seen[i].samples);
    EXPECT_TRUE(seen[i].above);
    EXPECT_TRUE(seen[i].below);
  }
  EXPECT_EQ("0", Eval("call.FinalizeSession(0, 0)"));
  EXPECT_TRUE(run.Pump([&] { return Eval("log.join()") == "accepted:1,finalized:2"; }, 10000)) << Eval("log.join()");
  EXPECT_TRUE(run.WaitBaresip("CALL_CLOSED", 1)) << run.Diagnostics();
  Eval("call = null; account = null;");
}

}  // namespace
