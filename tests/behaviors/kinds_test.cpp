// The kinds at content ready on a real page: controls laid over their elements in reference
// containers, the dummy behaviors on their ancestors, inner text with its macros expanded, the
// page initializer claimed once, and the kinds' timers keyed by the behavior's id.
#include "behaviors/kinds.h"

#include <gtest/gtest.h>

#include <string>

#include "base/args.h"
#include "base/timers.h"
#include "behaviorpage.h"
#include "behaviors/timers.h"
#include "behaviors/windows.h"

using behaviortest::BehaviorPage;

namespace {

TEST_F(BehaviorPage, ListViewsSitInAReferenceContainerOverTheirElement) {
  Open("list.htm",
       "<div id=\"outer\" style=\"margin-left:30px;padding-top:20px\">"
       "<div id=\"list\" style=\"behavior:url(#default#ZELListView);width:120px;height:60px\"></div></div>");
  ZELBehavior* list = Behavior("list");
  ASSERT_NE(nullptr, list);
  ASSERT_NE(nullptr, list->window);
  char className[32] = {};
  GetClassNameA(list->window, className, sizeof className);
  EXPECT_STREQ("SysListView32", className);
  HWND reference = GetParent(list->window);
  EXPECT_EQ(4000, GetDlgCtrlID(reference));
  EXPECT_NE(nullptr, GetPropA(reference, "CBEHAVIORREFCONTAINER"));
  EXPECT_EQ(list->ieServerWindow, GetParent(reference));
  // The window sits over the element, at its size, with the control filling it.
  RECT place{};
  GetWindowRect(reference, &place);
  MapWindowPoints(nullptr, list->ieServerWindow, reinterpret_cast<POINT*>(&place), 2);
  EXPECT_EQ("30,20,150,80", wintest::RectText(place));
  RECT control{};
  GetClientRect(list->window, &control);
  EXPECT_EQ("0,0,120,60", wintest::RectText(control));
  // Without the list's script routines the control stays bare: no script object.
  EXPECT_EQ(nullptr, list->inner);
  // Windowed, and every ancestor carries a dummy behavior that reports its moves.
  EXPECT_NE(-1, list->dummyCookie);
  ZELBehavior* outer = Behavior("outer");
  ASSERT_NE(nullptr, outer);
  EXPECT_EQ(ZELKIND_DUMMY, outer->kind);
  EXPECT_EQ(1, LockedListGetCount(container_->windowedBehaviors.list));
}

TEST_F(BehaviorPage, AWindowedElementsWindowFollowsThePageAsItScrolls) {
  Open("listscroll.htm",
       "<div style=\"height:100px\"></div>"
       "<div id=\"list\" style=\"behavior:url(#default#ZELListView);width:120px;height:60px\"></div>"
       "<div style=\"height:2000px\"></div>");
  ZELBehavior* list = Behavior("list");
  ASSERT_TRUE(list && list->window);
  HWND reference = GetParent(list->window);
  HWND server = list->ieServerWindow;
  auto top = [&] {
    RECT place{};
    GetWindowRect(reference, &place);
    MapWindowPoints(nullptr, server, reinterpret_cast<POINT*>(&place), 2);
    return place.top;
  };
  auto scrolled = [&] { return std::stoi(Eval("document.body.scrollTop")); };
  ASSERT_EQ(100, top());
  // The wheel, the scroll bar and page script each scroll the page; the window stays on its element.
  struct Step {
    const char* how;
    UINT message;  // 0: the script
    WPARAM wParam;
    const char* script;
  };
  const Step steps[] = {
      {"wheel", WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), nullptr},
      {"scroll bar", WM_VSCROLL, SB_LINEDOWN, nullptr},
      {"scrollBy", 0, 0, "window.scrollBy(0, 30)"},
      {"scrollTop", 0, 0, "document.body.scrollTop += 25"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.how);
    const int before = scrolled();
    POINT inside{200, 200};
    ClientToScreen(server, &inside);
    if (step.script) {
      Eval(step.script);
    } else {
      SendMessageA(server, step.message, step.wParam,
                   step.message == WM_MOUSEWHEEL ? MAKELPARAM(inside.x, inside.y) : LPARAM{0});
    }
    wintest::PumpUntil([] { return false; }, 50);
    ASSERT_GT(scrolled(), before);
    EXPECT_EQ(100 - scrolled(), top());
  }
}

TEST_F(BehaviorPage, InnerTextIsExpandedAndTheInitializerIsClaimedOnce) {
  DefineMacro("behaviortest", "expanded");
  Open("inner.htm",
       "<div id=\"text\" style=\"behavior:url(#default#ZELParseInnerText)\">value %behaviortest% here</div>"
       "<div id=\"ZELInitialize\" style=\"behavior:url(#default#ZELBase)\"></div>"
       "<div id=\"zelinitialize\" style=\"behavior:url(#default#ZELBase)\"></div>");
  EXPECT_EQ("value expanded here", Eval("document.getElementById('text').innerText"));
  // The first base behavior with the id marks the window; the second one finds the mark.
  IUnknown* initializer = ZELGetPageInitializer(container_->window);
  ASSERT_NE(nullptr, initializer);
  EXPECT_EQ(static_cast<IUnknown*>(static_cast<IElementBehavior*>(Behavior("ZELInitialize"))), initializer);
  initializer->Release();
}

TEST_F(BehaviorPage, AMeterPollsAtItsIntervalAndTimersCarryIds) {
  Open("meter.htm",
       "<div id=\"slow\" style=\"behavior:url(#default#ZELAudioMeter);width:20px;height:8px\"></div>"
       "<div id=\"fast\" Interval=\"50\" style=\"behavior:url(#default#ZELAudioMeter);width:20px;height:8px\"></div>");
  ZELBehavior* slow = Behavior("slow");
  ZELBehavior* fast = Behavior("fast");
  ASSERT_TRUE(slow && fast && slow->records.audioMeter && fast->records.audioMeter);
  EXPECT_EQ(100, slow->records.audioMeter->interval);
  EXPECT_EQ(50, fast->records.audioMeter->interval);
  // The timer's data is the behavior's id, never its address.
  ASSERT_NE(0u, fast->records.audioMeter->timer);
  EXPECT_EQ(reinterpret_cast<void*>(static_cast<uintptr_t>(fast->id)),
            GetW32Timer(nullptr, fast->records.audioMeter->timer));

  // A level that stays the same is not repainted: the meter's level changes once, then stays.
  static LONG level;
  static int reads;
  level = 10;
  reads = 0;
  // The program's hooks come back after the test, whichever way it ends.
  struct Restore {
    ZELBehaviorAudioHooks saved = ZELGetBehaviorAudioHooks();
    ~Restore() { ZELSetBehaviorAudioHooks(&saved); }
  } restore;
  const ZELBehaviorAudioHooks hooks{[](ZELBehavior*) {
                                      ++reads;
                                      return level;
                                    },
                                    nullptr, nullptr};
  ZELSetBehaviorAudioHooks(&hooks);
  ASSERT_TRUE(wintest::PumpUntil([&] { return reads >= 6; }));
  EXPECT_EQ(10, fast->records.audioMeter->lastLevel);
}

TEST(BehaviorScope, BuffersFollowTheScopeFormat) {
  LockedPtr<AudioScope> scope;
  scope.InitNew();
  AudioScopeInit(scope.get());
  scope->barCount = 16;
  scope->channels = 2;
  scope->analysisBytes = 512;
  scope->blockBytes = 512;
  ASSERT_TRUE(ZELAudioScopeAllocate(scope.get()));
  ASSERT_NE(nullptr, scope->fft);
  EXPECT_EQ(128u, scope->fft->size);  // 512 bytes of 16-bit stereo frames
  ASSERT_NE(nullptr, scope->reader);
  EXPECT_EQ(3, scope->reader->channel);
  for (DWORD i = 0; i < 16 * 2; ++i) EXPECT_EQ(0u, scope->barLevels[i]);
  // A new format reallocates (a sanitizer build checks the sizes against the reset's clearing).
  scope->barCount = 40;
  scope->analysisBytes = 2048;
  ASSERT_TRUE(ZELAudioScopeAllocate(scope.get()));
  EXPECT_EQ(512u, scope->fft->size);
}

}  // namespace
