// The element event sink on a real page: element events synthesised by page script, the click
// guards and the submit guard on a clock the test moves.
#include "behaviors/sink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "behaviors/behavior.h"
#include "pages.h"

using namespace behaviortest;

namespace {

// The tests' clock, in milliseconds. SetUp does not put it back, so its value carries over from
// one test to the next; a test that depends on time assigns it before its first event.
DWORD g_now = 100000;
DWORD FakeTick() {
  return g_now;
}

// Held around every use of g_log, since CaptureLog runs on whichever thread writes the log line.
std::mutex g_logLock;
std::vector<std::string> g_log;
void CaptureLog(const char* text) {
  std::lock_guard<std::mutex> hold(g_logLock);
  g_log.emplace_back(text);
}
// Counts lines, not occurrences: a line that holds the text twice adds one. SetUp empties the log,
// so the count covers the current test only.
int LogCount(const std::string& part) {
  std::lock_guard<std::mutex> hold(g_logLock);
  int n = 0;
  for (const std::string& line : g_log) n += line.find(part) != std::string::npos;
  return n;
}

// Compares whole records, so "click b " and "click b close" are counted apart. The trailing space
// has to be part of the text looked for when a click carries no data.
int RecordCount(const std::string& text) {
  const std::vector<std::string> records = wintest::Records();
  return static_cast<int>(std::count(records.begin(), records.end(), text));
}

// An absolutely placed 40 by 20 button whose onclick records "click <id> <data>". Without event
// data the record ends in the space, as in "click b ".
std::string Button(const char* id, int top, const char* attributes = "") {
  return std::string("<div id=\"") + id + "\" " + attributes +
         " style=\"position:absolute;left:10px;top:" + std::to_string(top) +
         "px;width:40px;height:20px;behavior:url(#default#ZELButton)\" " + "onclick=\"external.record('click " + id +
         " ' + (event.ZELEventData || ''))\"></div>";
}

class BehaviorSink : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpBehaviors();
    // Installed before the page opens, so a tick read through this source while the behaviors
    // attach already comes from g_now.
    ZELSetBehaviorTickSource(FakeTick);
    {
      std::lock_guard<std::mutex> hold(g_logLock);
      g_log.clear();
    }
    LogSetMirror(CaptureLog);
    wintest::ClearRecords();
    // The form's target is the iframe that shows this entry, so a submission that goes through
    // navigates the iframe and leaves the page under test in place. The iframe loads it with the
    // page, so it is registered first.
    wintest::Entry("sink\\blank.htm", "<html><body></body></html>");
    // "guard" refuses clicks within 500 ms, "once" takes a single click, and "b" and "off" carry
    // no guard. The bar shows 50 pixels of 500 pixel high content, which gives it room to scroll.
    std::string html =
        std::string("<html><head>") + kFireScript +
        "<script>function ZELOnWBFormSubmit(caller, ibc, form) { external.record('submit ' + form.id); }</script>"
        "</head><body style=\"margin:0\">" +
        Button("b", 10) + Button("guard", 40, "ProtectAgainstAccidentalClick=\"500\"") +
        Button("once", 70, "ProtectAgainstAccidentalClick=\"-1\"") + Button("off", 100) +
        "<div id=\"bar\" style=\"position:absolute;left:100px;top:10px;width:50px;height:50px;"
        "overflow:auto;behavior:url(#default#ZELScrollBar)\"><div style=\"height:500px\">x</div></div>"
        "<form id=\"f\" action=\"blank.htm\" target=\"sink\" style=\"behavior:url(#default#ZELForm)\">"
        "</form><iframe name=\"sink\" src=\"blank.htm\"></iframe></body></html>";
    window_ = OpenPage("sink\\page.htm", html);
    // A failure here skips the test body, but TearDown still runs, which is why it checks window_
    // before destroying it.
    ASSERT_NE(nullptr, window_);
    container_ = wintest::ContainerOf(window_);
  }
  void TearDown() override {
    LogSetMirror(nullptr);
    ZELSetBehaviorTickSource(nullptr);
    // The reference to the container is dropped while its window still exists.
    container_ = ZELContainerPtr();
    if (window_) DestroyWindow(window_);
  }
  std::string Eval(const std::string& code) { return wintest::Eval(container_, code); }
  // The arguments are pasted into script source between single quotes, so ids and event names must
  // not contain a quote.
  void Fire(const char* id, const char* event, int x, int y, int button = 0, int wheel = 0) {
    Eval(std::string("fire('") + id + "', '" + event + "', " + std::to_string(x) + ", " + std::to_string(y) + ", " +
         std::to_string(button) + ", " + std::to_string(wheel) + ")");
  }
  // A press and release of the left button at the point.
  void Click(const char* id, int x, int y) {
    Fire(id, "onmousedown", x, y, 1);
    Fire(id, "onmouseup", x, y, 1);
    // The condition is never true, so this pumps messages for the full 50 ms. The click arrives
    // through the container window's queue, and a test that expects no click must also give one
    // time to show up.
    wintest::PumpUntil([] { return false; }, 50);
  }
  HWND window_ = nullptr;
  ZELContainerPtr container_;
};

TEST_F(BehaviorSink, MouseStatesFollowThePointerAndAReleaseInsideClicks) {
  ZELBehavior* b = Find(container_, "b");
  ASSERT_NE(nullptr, b);
  // Focus is tested separately as a bit, so the comparisons with a single pointer state look at
  // the low 16 bits only.
  EXPECT_EQ(0u, b->mouseState & 0xFFFF);
  Fire("b", "onmouseover", 20, 15);
  EXPECT_EQ(ZELSTATE_OVER, b->mouseState & 0xFFFF);
  EXPECT_EQ(1, b->hovered);
  Fire("b", "onmousedown", 20, 15, 1);
  EXPECT_EQ(ZELSTATE_DOWN, b->mouseState & 0xFFFF);
  EXPECT_EQ(1, b->pressed);
  Fire("b", "onmouseup", 20, 15, 1);
  EXPECT_EQ(ZELSTATE_OVER, b->mouseState & 0xFFFF);
  EXPECT_EQ(0, b->pressed);
  // The click reaches the page after the release, from the container window's queue.
  ASSERT_TRUE(wintest::PumpUntil([] { return RecordCount("click b ") == 1; }, 2000));
  // The engine's own click of the element is the behavior's to raise: it runs no handler itself.
  EXPECT_EQ("true", Eval("document.getElementById('b').fireEvent('onclick', document.createEventObject())"));
  wintest::PumpUntil([] { return false; }, 50);
  EXPECT_EQ(1, RecordCount("click b "));

  // Released away from the element: back to default.
  Fire("b", "onmousedown", 20, 15, 1);
  // The button covers 10 to 50 across and 10 to 30 down, so the release at 300,300 is outside it
  // and clears the hover along with the press.
  Fire("b", "onmouseup", 300, 300, 1);
  EXPECT_EQ(ZELSTATE_DEFAULT, b->mouseState & 0xFFFF);
  EXPECT_EQ(0, b->hovered);
  Fire("b", "onmouseover", 20, 15);
  Fire("b", "onmouseout", 300, 300);
  EXPECT_EQ(ZELSTATE_DEFAULT, b->mouseState & 0xFFFF);

  // Focus and blur are bits of their own.
  Fire("b", "onfocus", 0, 0);
  EXPECT_TRUE(b->mouseState & ZELSTATE_FOCUSED);
  Fire("b", "onblur", 0, 0);
  EXPECT_FALSE(b->mouseState & ZELSTATE_FOCUSED);

  // A forced state holds until set back; -1 recomputes once from the mouse.
  Eval("document.getElementById('b').setAttribute('ZELForceState', 2)");
  EXPECT_EQ(2, b->forcedState);
  ZELBehaviorApplyState(b);
  EXPECT_EQ(ZELSTATE_DOWN, b->mouseState & 0xFFFF);
  // The pointer enters while the state is still forced, so the recomputation below has to find
  // OVER, which differs from both the forced DOWN and the default.
  Fire("b", "onmouseover", 20, 15);
  Eval("document.getElementById('b').setAttribute('ZELForceState', -1)");
  ZELBehaviorApplyState(b);
  EXPECT_EQ(ZELSTATE_OVER, b->mouseState & 0xFFFF);
  EXPECT_EQ(ZELFORCED_NONE, b->forcedState);
  Fire("b", "onmouseout", 300, 300);
  ZELBehaviorApplyState(b);
  EXPECT_EQ(ZELSTATE_DEFAULT, b->mouseState & 0xFFFF);
  static_cast<IElementBehavior*>(b)->Release();
}

TEST_F(BehaviorSink, ADisabledElementCancelsClicksAndKeysAndIgnoresFocus) {
  ZELBehavior* b = Find(container_, "off");
  ASSERT_NE(nullptr, b);
  Eval("document.getElementById('off').setAttribute('ZELDisabled', 'true')");
  EXPECT_EQ(1, b->disabled);
  EXPECT_TRUE(b->mouseState & ZELSTATE_DISABLED);
  // fireEvent returns false when the event was cancelled. The press is in the list too, so pressed
  // must still be 0 after the loop.
  for (const char* event : {"onclick", "onkeydown", "onkeypress", "onkeyup", "onmousedown"}) {
    EXPECT_EQ("false", Eval(std::string("var e = document.createEventObject();"
                                        "document.getElementById('off').fireEvent('") +
                            event + "', e)"))
        << event;
  }
  EXPECT_EQ(0, b->pressed);
  Fire("off", "onfocus", 0, 0);
  EXPECT_FALSE(b->mouseState & ZELSTATE_FOCUSED);
  Eval("document.getElementById('off').setAttribute('ZELDisabled', 'no')");
  EXPECT_EQ(0, b->disabled);
  EXPECT_EQ("true", Eval("document.getElementById('off').fireEvent('onclick', document.createEventObject())"));
  static_cast<IElementBehavior*>(b)->Release();
}

TEST_F(BehaviorSink, ClickGuardsSwallowClicksTooSoonOrAfterTheOnlyOne) {
  g_now = 100000;
  Click("guard", 20, 45);
  EXPECT_EQ(1, RecordCount("click guard "));
  g_now += 300;  // too soon
  Click("guard", 20, 45);
  EXPECT_EQ(1, RecordCount("click guard "));
  EXPECT_EQ(1, LogCount("*** Protected Against Accidental Click: [TIMEOUT]"));
  EXPECT_EQ(1, LogCount("Timeout: 500"));
  ZELBehavior* guard = Find(container_, "guard");
  ASSERT_NE(nullptr, guard);
  EXPECT_EQ(0, guard->pressed);  // the swallowed click let go of the button
  static_cast<IElementBehavior*>(guard)->Release();
  // The clock is now 900 ms past the accepted click and 600 ms past the swallowed one, beyond the
  // 500 ms limit counted from either.
  g_now += 600;
  Click("guard", 20, 45);
  EXPECT_EQ(2, RecordCount("click guard "));

  // The first click passes and the other two are swallowed, each with its own log line, hence one
  // record and two [ONCE] entries.
  Click("once", 20, 75);
  Click("once", 20, 75);
  Click("once", 20, 75);
  EXPECT_EQ(1, RecordCount("click once "));
  EXPECT_EQ(2, LogCount("*** Protected Against Accidental Click: [ONCE]"));
  // The page changing the attribute lets one more click through.
  Eval("document.getElementById('once').setAttribute('ProtectAgainstAccidentalClick', '-1')");
  // The attribute was set to the value it already had, so it is the act of setting it that rearms
  // the guard, not a different value.
  Click("once", 20, 75);
  EXPECT_EQ(2, RecordCount("click once "));
}

TEST_F(BehaviorSink, TheSkinLayerHitArrivesWithTheClick) {
  ZELBehavior* b = Find(container_, "b");
  ASSERT_NE(nullptr, b);
  LockedSkinCreate(&b->skin);
  ASSERT_TRUE(b->skin.IsSet());
  b->skin->layerCount = 3;
  b->skin->layers[2].name = "close";
  // hoverLayer indexes layers, so 2 picks the layer named "close", and that name becomes the
  // click's event data.
  b->skin->hoverLayer = 2;
  Click("b", 20, 15);
  ASSERT_TRUE(wintest::PumpUntil([] { return RecordCount("click b close") == 1; }, 2000));
  b->skin->hoverLayer = 0;  // the first layer is the body: no data
  Click("b", 20, 15);
  ASSERT_TRUE(wintest::PumpUntil([] { return RecordCount("click b ") == 1; }, 2000));
  static_cast<IElementBehavior*>(b)->Release();
}

TEST_F(BehaviorSink, TheWheelOnAHoveredScrollBarMovesItsContent) {
  Eval("document.getElementById('bar').scrollTop = 100");
  ASSERT_EQ("100", Eval("document.getElementById('bar').scrollTop"));
  Fire("bar", "onmousewheel", 10, 10, 0, 240);  // not hovered: nothing
  EXPECT_EQ("100", Eval("document.getElementById('bar').scrollTop"));
  Fire("bar", "onmouseover", 10, 10);
  Fire("bar", "onmousewheel", 10, 10, 0, 240);
  // A wheel value of 240 is two notches of 120 and moves the content up 44 pixels, 22 per notch:
  // 100 - 44 = 56. One notch the other way gives 56 + 22 = 78.
  EXPECT_EQ("56", Eval("document.getElementById('bar').scrollTop"));
  Fire("bar", "onmousewheel", 10, 10, 0, -120);
  EXPECT_EQ("78", Eval("document.getElementById('bar').scrollTop"));
}

TEST_F(BehaviorSink, APressOnTheScrollBarPagesOrDragsItsThumb) {
  const int scrollHeight = std::atoi(Eval("document.getElementById('bar').scrollHeight").c_str());
  const int clientHeight = std::atoi(Eval("document.getElementById('bar').clientHeight").c_str());
  // Content well over four times the view keeps the thumb short, so a press 2 pixels above the
  // bottom edge lands below it.
  ASSERT_GT(scrollHeight, clientHeight * 4);
  ZELBehavior* bar = Find(container_, "bar");
  ASSERT_NE(nullptr, bar);
  Fire("bar", "onmouseover", 10, 10);
  // Below the thumb (at the top, at least 10 pixels long): a tenth of the content further.
  Fire("bar", "onmousedown", 10, clientHeight - 2, 1);
  Fire("bar", "onmouseup", 10, clientHeight - 2, 1);
  const int paged = scrollHeight / 10;
  EXPECT_EQ(std::to_string(paged), Eval("document.getElementById('bar').scrollTop"));
  EXPECT_EQ(-1, bar->dragOriginY);
  // On the thumb: a drag that moves the content with the pointer.
  const int thumbTop = paged * clientHeight / scrollHeight;
  Fire("bar", "onmousedown", 10, thumbTop + 1, 1);
  EXPECT_EQ(thumbTop + 1, bar->dragOriginY);
  Fire("bar", "onmousemove", 10, thumbTop + 5);
  // The content moves by as many pixels as the pointer, here 4, without scaling by the content's
  // size. The origin then advances to the pointer, so the next move counts from there; -1 means no
  // drag is under way.
  EXPECT_EQ(std::to_string(paged + 4), Eval("document.getElementById('bar').scrollTop"));
  EXPECT_EQ(thumbTop + 5, bar->dragOriginY);
  Fire("bar", "onmouseup", 10, thumbTop + 5, 1);
  EXPECT_EQ(-1, bar->dragOriginY);
  static_cast<IElementBehavior*>(bar)->Release();
}

TEST_F(BehaviorSink, SubmissionsCloserThanTwoSecondsRaiseOneEvent) {
  g_now = 200000;
  Eval("document.getElementById('f').submit()");
  ASSERT_TRUE(wintest::PumpUntil([] { return RecordCount("submit f") == 1; }, 2000));
  g_now += 1500;
  Eval("document.getElementById('f').submit()");
  wintest::PumpUntil([] { return false; }, 200);
  EXPECT_EQ(1, RecordCount("submit f"));
  // Only 1 s has passed since the refused submission, so this also shows that a refusal does not
  // restart the two seconds.
  g_now += 1000;  // 2.5 s after the first
  Eval("document.getElementById('f').submit()");
  ASSERT_TRUE(wintest::PumpUntil([] { return RecordCount("submit f") == 2; }, 2000));
  // The form's own submit event shares the guard.
  g_now += 100;
  Eval("var e = document.createEventObject(); document.getElementById('f').fireEvent('onsubmit', e)");
  // Waits out the full 200 ms so that a wrongly raised event would have been recorded before the
  // count is checked.
  wintest::PumpUntil([] { return false; }, 200);
  EXPECT_EQ(2, RecordCount("submit f"));
}

// Bit 0x1 is set even for empty text, so "over out" is 0x30 plus 0x1, and "down" adds 0x40 to make
// 0x71. Case is ignored, and spaces, commas and semicolons all separate words. A keyword must
// match as a whole word: "overt" adds nothing. The ":1" and "=2" suffixes leave their keywords
// recognised.
TEST(BehaviorEventsMask, KeywordsSetTheirBits) {
  struct Case {
    const char* text;
    DWORD mask;
  } cases[] = {
      {"any", 0xFFFFFFFF},        {"", 0x1},      {"over out", 0x31},          {"Over,OUT;down", 0x71}, {"focus", 0x3},
      {"up:1 position=2", 0x281}, {"overt", 0x1}, {"scroll blur move", 0x10D},
  };
  for (const Case& c : cases) EXPECT_EQ(c.mask, ZELParseEventsMask(c.text)) << c.text;
}

}  // namespace
