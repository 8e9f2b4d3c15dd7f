// A page nested in an element of another page (a "ZELContainer" element with a loader) has a window
// of its own that stays over its element while the outer window changes size.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pages.h"
#include "windows/containerobject.h"

using namespace behaviortest;

namespace {

// The window's rectangle relative to the client area of `base`.
RECT Within(HWND window, HWND base) {
  RECT r{};
  GetWindowRect(window, &r);
  MapWindowPoints(nullptr, base, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::string Text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top);
}

// An element kept 16 px from the right edge: when the window grows or shrinks the element moves,
// and the nested window with it; maximise and restore bring it back where it was.
TEST(NestedContainer, TheNestedWindowFollowsItsElementWhenTheOuterWindowChangesSize) {
  SetUpBehaviors();
  ZELInstallContainerAttach();  // as the program does at start-up
  wintest::Entry("nested\\inner.htm", "<html><body>inner</body></html>");
  HWND window = OpenPage("nested\\outer.htm",
                         "<html><body style=\"margin:0\"><div id=\"box\" Loader=\"" + wintest::Url("nested\\inner.htm") +
                             "\" Method=\"zel\" style=\"behavior:url(#default#ZELContainer);position:absolute;right:16px;top:10px;"
                             "width:100px;height:60px\"></div></body></html>");
  ASSERT_NE(nullptr, window);
  SetWindowPos(window, nullptr, 100, 100, 400, 300, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  ZELContainerPtr container = wintest::ContainerOf(window);
  ASSERT_TRUE(container.IsSet());
  ZELBehavior* box = Find(container, "box");
  ASSERT_NE(nullptr, box);
  static_cast<IElementBehavior*>(box)->Release();
  HWND base = container->window;
  ASSERT_TRUE(wintest::PumpUntil([&] { return box->window && IsWindow(box->window); }));
  HWND nested = box->window;

  // Where the element is: 16 px from the right of the outer page, 10 px from its top.
  auto expected = [&] {
    RECT client{};
    GetClientRect(base, &client);
    return RECT{client.right - 16 - 100, 10, client.right - 16, 70};
  };
  auto placed = [&] { return Text(Within(nested, base)) == Text(expected()); };
  ASSERT_TRUE(wintest::PumpUntil(placed, 3000)) << Text(Within(nested, base)) << " not " << Text(expected());
  const RECT before = Within(nested, base);

  struct Step {
    const char* what;
    std::function<void()> act;
  } steps[] = {
      {"a border resize", [&] { SetWindowPos(window, nullptr, 0, 0, 520, 340, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE); }},
      {"maximise", [&] { ShowWindow(window, SW_MAXIMIZE); }},
      {"restore", [&] { ShowWindow(window, SW_RESTORE); }},
      {"a smaller size", [&] { SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE); }},
  };
  for (const Step& step : steps) {
    const RECT was = expected();
    step.act();
    EXPECT_NE(Text(was), Text(expected())) << step.what << " moves the element";
    EXPECT_TRUE(wintest::PumpUntil(placed, 3000))
        << "after " << step.what << ": " << Text(Within(nested, base)) << ", element at " << Text(expected());
    EXPECT_TRUE(IsWindowVisible(nested)) << "after " << step.what;
  }
  // Back at the first size, it is where it started.
  SetWindowPos(window, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_TRUE(wintest::PumpUntil([&] { return Text(Within(nested, base)) == Text(before); }, 3000))
      << Text(Within(nested, base)) << " not " << Text(before);
  container = ZELContainerPtr();
  DestroyWindow(window);
}

}  // namespace
