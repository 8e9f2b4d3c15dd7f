// A real page with behaviors in a real program window of the program's own mode, the behavior
// factory installed as start-up installs it, and the behaviors of the page found by element id.
#pragma once

#include <gtest/gtest.h>
#include <platform/windowing.h>

#include <string>

#include "base/lockedlist.h"
#include "behaviors/behavior.h"
#include "browser/ibc.h"
#include "browser/lookups.h"
#include "windows/fixture.h"

namespace behaviortest {

class BehaviorPage : public ::testing::Test {
 protected:
  void SetUp() override {
    wintest::SetUpProcess();
    wintest::ClearRecords();
    static const bool registered = [] {
      ZELRegisterBehaviors();
      return true;
    }();
    (void)registered;
  }
  void TearDown() override {
    if (window_ && IsWindow(window_)) DestroyWindow(window_);
    window_ = nullptr;
  }
  // Opens the page (the body given) in a 320 x 240 window; its container.
  ZELContainerPtr Open(const std::string& name, const std::string& body, DWORD flags = WB_ALLOWSZEL) {
    wintest::Entry("behaviors\\" + name, "<html><body style=\"margin:0\">" + body + "</body></html>");
    const std::string url = wintest::Url("behaviors\\" + name);
    const LONG position[4] = {0, 0, 320, 240};
    ZELIBCCreate("behaviors", "Behaviors", url.c_str(), position, nullptr, nullptr, flags | WB_VISIBLE, 0, &window_, {},
                 {});
    EXPECT_TRUE(wintest::WaitReady(window_));
    container_ = wintest::ContainerOf(window_);
    if (IWebBrowser2* browser = ZELIBCGetWebBrowser(container_->renderer)) {
      browser->put_Width(320);
      browser->put_Height(240);
      browser->Release();
    }
    return container_;
  }
  // The document-ready behavior of the element with that id (no reference added), or null.
  ZELBehavior* Behavior(const char* id) const {
    if (!container_.IsSet() || !container_->behaviors.list) return nullptr;
    LockedList* list = container_->behaviors.list;
    for (LONG i = 0; i < LockedListGetCount(list); ++i) {
      auto* b = reinterpret_cast<ZELBehavior*>(LockedListGetItemValue(list, i));
      if (b && b->elementId.data && std::string(b->elementId.data) == id) return b;
    }
    return nullptr;
  }
  std::string Eval(const std::string& code) const { return wintest::Eval(container_, code); }

  HWND window_ = nullptr;
  ZELContainerPtr container_;
};

}  // namespace behaviortest
