// What page script reaches of the call library in real containers (the window layer's fixture):
// the recording server, upload client, filter and listing through window.external, and the
// container object's audio members on the file audio device, all joined by start-up's one call.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <platform/sockets.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"
#include "../../windows/fixture.h"
#include "base/hosthooks.h"
#include "browser/ibcobject.h"
#include "browser/lookups.h"
#include "browser/renderer.h"
#include "call/media/callmedia.h"
#include "call/media/script.h"
#include "call/recording/recording.h"
#include "call/recording/script.h"
#include "platform/audio_file_device.h"
#include "sip/media.h"

using namespace wintest;

namespace {

constexpr DWORD kOwnMainWindow = WB_ALLOWSZEL | WB_MAINWINDOW;
constexpr char kBadCount[] = "-2147352562";

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

bool Exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

using test_ports::FreePort;

bool PortTaken(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return taken;
}

class CallScript : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ZELCallRegisterScriptFunctions();
    char folder[] = "/tmp/zelcc-callscript-XXXXXX";
    root_ = mkdtemp(folder);
  }
  void TearDown() override {
    // The test ends its main windows, not the program: the program would end with its main window.
    ZELSetMainContainerWindow(nullptr);
    for (HWND window : windows_) {
      if (IsWindow(window)) DestroyWindow(window);
    }
    PumpUntil([] { return false; }, 100);
    std::system(("rm -rf " + root_).c_str());
  }
  ZELContainerPtr Open(const std::string& name) {
    Entry("call\\" + name, "<html><head><script>var e = window.external;</script></head><body>x</body></html>");
    HWND window = nullptr;
    const std::string url = Url("call\\" + name);
    ZELIBCCreate("call", "Call", url.c_str(), nullptr, nullptr, nullptr, kOwnMainWindow, 0, &window, {}, {});
    windows_.push_back(window);
    EXPECT_TRUE(WaitReady(window));
    return ContainerOf(window);
  }
  // Makes the container's own "ZELIBC" object the page's global `ibc`.
  static void GiveContainerObject(const ZELContainerPtr& container) {
    CZELDispatchEx* ibc = ZELIBCCreateScriptObject(container);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_DISPATCH;
    value.pdispVal = static_cast<IDispatchEx*>(ibc);
    IWebBrowser2* browser = ZELIBCGetWebBrowser(container->renderer);
    IDispatchEx* window = GetBrowserWindowDispatchEx(browser);
    EXPECT_TRUE(ZELDispatchPutProperty(window, u"ibc", &value));
    if (window) window->Release();
    if (browser) browser->Release();
    ibc->Release();
  }
  // Waits until the upload client took the file away from the folder.
  static bool Uploaded(const std::string& path) {
    return PumpUntil([&] { return !Exists(path); }, 15000);
  }

  std::string root_;
  std::vector<HWND> windows_;
};

TEST_F(CallScript, APageRunsTheRecordingServerAndClient) {
  const std::string server = root_ + "/server", local = root_ + "/local";
  mkdir(server.c_str(), 0700);
  mkdir((server + "/RECORD-SERVER").c_str(), 0700);
  mkdir(local.c_str(), 0700);
  ZELCCRECServerSetRoot(server.c_str());
  ZELCCRECServerSetBindAddress("127.0.0.1");
  ZELContainerPtr page = Open("record.htm");

  // Without a running server the client still starts, but its start answers 0.
  EXPECT_EQ("0", Eval(page, "e.ZELStopSIPRecordClient()"));
  const int port = FreePort();
  EXPECT_EQ("1", Eval(page, "e.ZELStartSIPRecordServer(" + std::to_string(port) + ")"));
  WriteAll(local + "/first.wav", "RIFF-first");
  EXPECT_EQ("1", Eval(page, "e.ZELStartSIPRecordClient(" + Quoted(local) + ", '127.0.0.1:" + std::to_string(port) +
                                "')"));
  ASSERT_TRUE(Uploaded(local + "/first.wav"));
  EXPECT_EQ("RIFF-first", ReadAll(server + "/RECORD-SERVER/first.wav"));
  EXPECT_EQ("1", Eval(page, "e.ZELStopSIPRecordClient()"));
  EXPECT_EQ("0", Eval(page, "e.ZELStopSIPRecordClient()"));

  // Call forms the functions refuse.
  EXPECT_EQ(kBadCount, Eval(page, "try { e.ZELStartSIPRecordServer(); 'called' } catch (x) { x.number }"));
  EXPECT_EQ(kBadCount, Eval(page, "try { e.ZELStopSIPRecordClient(1); 'called' } catch (x) { x.number }"));
  IDispatch* external = ZELRendererScriptObject(page->renderer);
  ASSERT_NE(external, nullptr);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT value;
  VariantInit(&value);
  EXPECT_EQ(DISP_E_TYPEMISMATCH,
            external->Invoke(kDispIdStartSIPRecordServer, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                             nullptr));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            external->Invoke(kDispIdEnumSIPRecordFiles, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                             nullptr));
  external->Release();

  // A server without a port is reached on 3261, the port a server started with 0 takes.
  if (PortTaken(3261)) GTEST_SKIP() << "port 3261 is in use on this machine";
  EXPECT_EQ("1", Eval(page, "e.ZELStartSIPRecordServer(0)"));
  WriteAll(local + "/second.wav", "RIFF-second");
  EXPECT_EQ("1", Eval(page, "e.ZELStartSIPRecordClient(" + Quoted(local) + ", '127.0.0.1')"));
  ASSERT_TRUE(Uploaded(local + "/second.wav"));
  EXPECT_EQ("RIFF-second", ReadAll(server + "/RECORD-SERVER/second.wav"));
  EXPECT_EQ("1", Eval(page, "e.ZELStopSIPRecordClient()"));
}

TEST_F(CallScript, APageFiltersAndListsRecordingFiles) {
  mkdir((root_ + "/sub").c_str(), 0700);
  const std::string top = "[Ann] [Bob] [01-31-2024] [10.20.30.000].wav";
  const std::string nested = "[Cid] [Dan] [02-29-2024] [11.00.00.000].wav";
  WriteAll(root_ + "/" + top, "12345");
  WriteAll(root_ + "/sub/" + nested, "1234567");
  WriteAll(root_ + "/plain.wav", "1");
  ZELContainerPtr page = Open("files.htm");

  const std::string enumerate = "e.ZELEnumSIPRecordFiles(" + Quoted(root_) + ", ";
  EXPECT_EQ("0|\"file://" + root_ + "\\" + top + "\", 5",
            Eval(page, enumerate + "'', '', 14, 0).join('|')"));
  EXPECT_EQ("2", Eval(page, enumerate + "'', '', 14, 1).length - 1 + ''"));
  // The pattern and the reference date narrow the list; #m asks for the reference's month.
  EXPECT_EQ("0|\"file://" + root_ + "\\sub\\" + nested + "\", 7",
            Eval(page, enumerate + "'dan', '', 14, 1).join('|')"));
  EXPECT_EQ("1", Eval(page, enumerate + "'#m', '02/10/2024 08:00:00', 1, 1).length - 1 + ''"));
  EXPECT_EQ("2", Eval(page, "e.ZELEnumSIPRecordFiles(" + Quoted(root_ + "/none") + ", '', '', 14, 1).join('|')"));

  // One path through the filter: the reference's day (code 1), a pattern that misses, no file name.
  const std::string path = Quoted(root_ + "/" + top);
  EXPECT_EQ("1", Eval(page, "e.ZELEvaluateSIPRecordFilter(" + path + ", 'ann', '01/31/2024 23:00:00', 1)"));
  EXPECT_EQ("0", Eval(page, "e.ZELEvaluateSIPRecordFilter(" + path + ", 'ann', '01/30/2024 23:00:00', 1)"));
  EXPECT_EQ("0", Eval(page, "e.ZELEvaluateSIPRecordFilter(" + path + ", 'zed', '01/31/2024 23:00:00', 1)"));
  EXPECT_EQ("0", Eval(page, "e.ZELEvaluateSIPRecordFilter('noname', '', '', 14)"));
  EXPECT_EQ(kBadCount, Eval(page, "try { e.ZELEnumSIPRecordFiles('x', '', '', 1); 'called' } catch (x) { x.number }"));
}

TEST_F(CallScript, TheContainerOpensItsOwnAudioDevice) {
  wavtest::FileDevice device(wavtest::Wav{16000, 1, std::vector<int16_t>(1600, 0)});
  ZELContainerPtr page = Open("audio.htm");
  GiveContainerObject(page);
  ASSERT_EQ(page->voiceEngine, nullptr);  // this process has no process-wide engine

  // Without an engine: volumes read -1 and writes change nothing; the switches still work.
  EXPECT_EQ("-1|-1", Eval(page, "ibc.MicrophoneVolume = 40; ibc.MicrophoneVolume + '|' + ibc.SpeakerVolume"));
  EXPECT_EQ("0", Eval(page, "ibc.IsMicrophoneAccessGranted(0)"));
  EXPECT_EQ("false|true|true", Eval(page, "var a = ibc.MuteMicrophone; ibc.MuteMicrophone = true; ibc.MuteSpeaker = "
                                          "true; a + '|' + ibc.MuteMicrophone + '|' + ibc.MuteSpeaker"));
  EXPECT_EQ(0, page->micEnabled.load());
  EXPECT_EQ(0, page->speakerEnabled.load());
  Eval(page, "ibc.MuteMicrophone = false; ibc.MuteSpeaker = false");
  EXPECT_EQ(1, page->micEnabled.load());
  EXPECT_EQ(1, page->speakerEnabled.load());

  // The own engine: a channel and the container's preferred devices.
  page->micDevice.store(0);
  EXPECT_EQ("true", Eval(page, "ibc.OpenAudioDevice()"));
  auto* first = static_cast<VOICEENGINE*>(page->voiceEngine);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first->_channel, -1);
  EXPECT_EQ(first->_recordingDevice, 0);
  EXPECT_EQ(first->_playoutDevice, -1);
  EXPECT_EQ("1", Eval(page, "ibc.IsMicrophoneAccessGranted(0)"));
  // Percent of 0..255, integer parts both ways: 50 % is 127, read back as 49 %.
  EXPECT_EQ("49", Eval(page, "ibc.SpeakerVolume = 50; ibc.SpeakerVolume"));
  EXPECT_EQ(first->_speakerVolume, 127);
  EXPECT_EQ("false|true", Eval(page, "ibc.MicrophoneAGC = false; var g = ibc.MicrophoneAGC; ibc.MicrophoneAGC = "
                                     "true; g + '|' + ibc.MicrophoneAGC"));

  // A second open replaces the engine; a close puts the container back on none.
  EXPECT_EQ("true", Eval(page, "ibc.OpenAudioDevice()"));
  EXPECT_NE(page->voiceEngine, nullptr);
  EXPECT_EQ(kBadCount, Eval(page, "try { ibc.OpenAudioDevice(1); 'called' } catch (x) { x.number }"));
  EXPECT_EQ("true|-1", Eval(page, "ibc.CloseAudioDevice() + '|' + ibc.SpeakerVolume"));
  EXPECT_EQ(page->voiceEngine, nullptr);
}


// The page ends and replaces its own engine while a call of the container plays: the call's playback
// hook, on another thread, reads the speaker gain of whatever engine the container has, and must
// never reach one that is being freed (the sanitizer builds see it when it does).
ZELContainerPtr g_callContainer;

TEST_F(CallScript, ACallPlaysOnWhileThePageReopensItsAudioDevice) {
  wavtest::FileDevice device(wavtest::Wav{16000, 1, std::vector<int16_t>(1600, 0)});
  g_callContainer = Open("reopen.htm");
  GiveContainerObject(g_callContainer);
  SIPSetCallContainerLookup([](const SIPTransactionPtr&) { return g_callContainer; });
  SIPTransactionPtr call = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  CallMedia* media = SIPCallMediaOf(call);
  std::atomic<bool> stop{false};
  std::atomic<float> highest{0};
  std::thread playout([&] {
    std::vector<INT16> block(80);
    while (!stop.load()) {
      SIPVEPlaybackProcess(call, block.data(), 160, 8000);
      if (media->outputScaling > highest.load()) highest = media->outputScaling;
    }
  });
  // From 82 % on the engine's digital gain is 2 and more: every round's engine carries a new one.
  EXPECT_EQ("12", Eval(g_callContainer, "var n = 0; for (var i = 1; i <= 12; ++i) { if (ibc.OpenAudioDevice()) "
                                        "{ ibc.SpeakerVolume = 81 + i; ++n; } ibc.CloseAudioDevice(); } n"));
  // The last engine stays until the hook has applied its gain (a loaded machine may not have run the
  // playout thread inside any of the short rounds above).
  EXPECT_EQ("true", Eval(g_callContainer, "var ok = ibc.OpenAudioDevice(); ibc.SpeakerVolume = 100; ok"));
  for (int waited = 0; highest.load() < 2.0f && waited < 5000; waited += 10) Sleep(10);
  stop = true;
  playout.join();
  EXPECT_GE(highest.load(), 2.0f);  // the hook did apply the engine's gain
  EXPECT_EQ("true", Eval(g_callContainer, "ibc.CloseAudioDevice()"));
  SIPSetCallContainerLookup(nullptr);
  g_callContainer = ZELContainerPtr();
}

}  // namespace
