// The fixture of the main-window and channel tests: the hidden main window with the main
// container's real page on this thread, whose functions record the events they receive.
#pragma once

#include <gtest/gtest.h>
#include <platform/windowing.h>

#include <memory>
#include <string>

#include "base/appstate.h"
#include "base/hosthooks.h"
#include "base/mainwindow.h"
#include "browser/hostservices.h"
#include "pagehost.h"

namespace bridgetest {

inline const char kMainPage[] = R"(<script>
  // Events arrive with one argument: the array of their values.
  var log = [];
  function record(name, values) {
    var parts = [];
    for (var i = 0; values && i < values.length; i++) parts.push(String(values[i]));
    log.push(name + '(' + parts.join(',') + ')');
  }
  function ZELOnMicrophoneAccessDenied(a) { record('mic', a); }
  function ZELOnZELCCLastSessionNotProperlyClosed(a) { record('last', a); }
  function ZELOnZELCCBroadcastNotification(a) { record('broadcast', a); }
  function ZELOnDeviceInsert(a) { record('insert', a); }
  function ZELOnDeviceRemove(a) { record('remove', a); }
  function ZELOnSystemResume(a) { record('resume', a); }
  function ZELCCOnIPCMessage(a) { record('message', a); return 'reply to ' + a[1]; }
  function ZELCCOnIPCPing(a) { record('ping', a); }
</script>)";

// The main window with the main container's page on this thread, and the host's services.
struct MainWindowTest : public ::testing::Test {
  void SetUp() override {
    ZELInstallHostServices();
    page = TestContainer::Create("main", kMainPage);
    ZELSetMainContainerWindow(page->Window());
    window = ZELCCCreateMainWindow();
    ASSERT_NE(nullptr, window);
  }
  void TearDown() override {
    DestroyWindow(window);
    PumpPending();
    ZELSetApplicationState(0);
    ZELSetMainContainerWindow(nullptr);
    page->Close();
  }
  std::string Log() { return page->Eval("log.join(' ')"); }
  HWND window = nullptr;
  std::shared_ptr<TestContainer> page;
};

}  // namespace bridgetest
