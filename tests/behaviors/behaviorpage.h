// A test fixture over the pages of pages.h: one page per test in a 320 x 240 program window of the
// program's own mode, closed after the test, and its behaviors found by element id.
#pragma once

#include <gtest/gtest.h>
#include <platform/files.h>
#include <platform/surface.h>
#include <platform/windowing.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "browser/ibc.h"
#include "browser/lookups.h"
#include "package/classfiles.h"
#include "paint/skinreader.h"
#include "pages.h"

namespace behaviortest {

// Defines the skin classes of `skins` (a skin file's text) for the program, through a file of its
// own named after `tag`; true when the skin reader took them.
inline bool DefineSkinClasses(const char* skins, const std::string& tag) {
  const std::string file = "/tmp/zelcc-" + tag + "-" + std::to_string(getpid()) + ".hdc";
  std::ofstream(file) << skins;
  SKINInstallSkinEngine();
  std::string normalised;
  const bool ok = ZELPreprocessScript(nullptr, platform::SystemPath(file).c_str(), 0, &normalised);
  std::remove(file.c_str());
  return ok;
}

class BehaviorPage : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpBehaviors();
    wintest::ClearRecords();
  }
  void TearDown() override {
    if (window_ && IsWindow(window_)) DestroyWindow(window_);
    window_ = nullptr;
  }
  // Opens the page (the body given); its container.
  ZELContainerPtr Open(const std::string& name, const std::string& body) {
    window_ = OpenPage("behaviors\\" + name, "<html><body style=\"margin:0\">" + body + "</body></html>");
    EXPECT_NE(nullptr, window_);
    container_ = wintest::ContainerOf(window_);
    if (IWebBrowser2* browser = container_.IsSet() ? ZELIBCGetWebBrowser(container_->renderer) : nullptr) {
      browser->put_Width(320);
      browser->put_Height(240);
      browser->Release();
    }
    return container_;
  }
  // The document-ready behavior of the element with that id, or null. The container's list keeps
  // it alive for the test, so no reference is handed out.
  ZELBehavior* Behavior(const char* id) const {
    ZELBehavior* found = Find(container_, id);
    if (found) static_cast<IElementBehavior*>(found)->Release();
    return found;
  }
  std::string Eval(const std::string& code) const { return wintest::Eval(container_, code); }

  HWND window_ = nullptr;
  ZELContainerPtr container_;
};

// A page whose painting is read back: the page's server window and its pixels on the top-level
// window's surface.
class PaintedPage : public BehaviorPage {
 protected:
  static HWND FindIEServer(HWND parent) {
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      char name[64] = {};
      GetClassNameA(child, name, sizeof name);
      if (std::string(name) == "Internet Explorer_Server") return child;
      if (HWND found = FindIEServer(child)) return found;
    }
    return nullptr;
  }
  void Repaint() {
    InvalidateRect(server_, nullptr, TRUE);
    UpdateWindow(server_);
    wintest::PumpUntil([] { return false; }, 50);
  }
  // The page's pixel at (x, y) as 0xRRGGBB, from the top-level window's surface.
  uint32_t Pixel(int x, int y) {
    HWND top = GetAncestor(server_, GA_ROOT);
    RECT outer{}, self{};
    GetWindowRect(top, &outer);
    GetWindowRect(server_, &self);
    platform::wm::SurfacePixels s = platform::wm::SurfaceOf(top);
    const int sx = self.left - outer.left + x, sy = self.top - outer.top + y;
    if (!s.pixels || sx < 0 || sy < 0 || sx >= s.width || sy >= s.height) return 0xDEADBEEF;
    return reinterpret_cast<const uint32_t*>(s.pixels + sy * s.stride)[sx] & 0xFFFFFF;
  }
  HWND server_ = nullptr;
};

}  // namespace behaviortest
