// Behavior events on a real page: events the page registers and fires, the tool tip from the skin
// state, and form hooks whose attribute a hostile page rewrites.
#include "behaviors/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "behaviors/behavior.h"
#include "pages.h"

using namespace behaviortest;

namespace {

int EventRecordCount(const std::string& text) {
  const std::vector<std::string> records = wintest::Records();
  return static_cast<int>(std::count(records.begin(), records.end(), text));
}

// Calls a script member body with its arguments (given in order).
HRESULT Call(HRESULT (*member)(ZELBehavior*, DISPPARAMS*, VARIANT*), ZELBehavior* b, std::vector<VARIANT> args,
             VARIANT* result) {
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  const HRESULT hr = member(b, &params, result);
  for (VARIANT& v : args) VariantClear(&v);
  return hr;
}

VARIANT Text(const char16_t* text) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

VARIANT Int(LONG value) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

TEST(BehaviorEvents, RegisteredEventsFireWithTheirDataAndOthersDoNot) {
  SetUpBehaviors();
  wintest::ClearRecords();
  HWND window = OpenPage("events\\fire.htm",
                         "<html><body><div id=\"e\" style=\"behavior:url(#default#ZELButton)\" "
                         "x=\"external.record('x ' + event.ZELEventData)\" "
                         "y=\"external.record('y')\"></div></body></html>");
  ASSERT_NE(nullptr, window);
  ZELContainerPtr container = wintest::ContainerOf(window);
  ZELBehavior* b = Find(container, "e");
  ASSERT_NE(nullptr, b);
  VARIANT result;
  VariantInit(&result);
  // Never registered: nothing is raised and the answer is empty.
  ASSERT_EQ(S_OK, Call(ZELBehaviorScriptFireEvent, b, {Text(u"sync:x"), Int(5)}, &result));
  EXPECT_EQ(VT_EMPTY, result.vt);
  EXPECT_EQ(0, EventRecordCount("x 5"));

  ASSERT_EQ(S_OK, Call(ZELBehaviorScriptRegisterEvent, b, {Text(u"x")}, &result));
  EXPECT_EQ(VT_I4, result.vt);
  EXPECT_EQ(0, result.lVal);
  ASSERT_EQ(S_OK, Call(ZELBehaviorScriptFireEvent, b, {Text(u"SYNC:x"), Int(5)}, &result));
  EXPECT_EQ(VT_I4, result.vt);
  EXPECT_EQ(0, result.lVal);
  EXPECT_EQ(1, EventRecordCount("x 5"));  // synchronous: raised before the call returned

  // Without a prefix the event waits for the container window's queue.
  Call(ZELBehaviorScriptFireEvent, b, {Text(u"x"), Int(6)}, &result);
  EXPECT_EQ(0, EventRecordCount("x 6"));
  ASSERT_TRUE(wintest::PumpUntil([] { return EventRecordCount("x 6") == 1; }, 2000));

  // "bubble" is a word of its own, as written.
  Call(ZELBehaviorScriptRegisterEvent, b, {Text(u"y"), Text(u"Bubble")}, &result);
  EXPECT_EQ(0, result.lVal);
  EXPECT_TRUE(ZELBehaviorHasEvent(b, "y"));
  EXPECT_TRUE(ZELBehaviorHasEvent(b, "onclick"));  // every kind but the base has it
  EXPECT_FALSE(ZELBehaviorHasEvent(b, "Y"));
  static_cast<IElementBehavior*>(b)->Release();
  DestroyWindow(window);
}

TEST(BehaviorEvents, TheTipFollowsTheSkinState) {
  SetUpBehaviors();
  HWND window = OpenPage("events\\tip.htm",
                         "<html><body><div id=\"t\" style=\"behavior:url(#default#ZELButton#big)\" "
                         "-zel-big-pressed-tip=\"Pressed tip\" -zel-big-tip=\"Plain tip\"></div></body></html>");
  ASSERT_NE(nullptr, window);
  ZELContainerPtr container = wintest::ContainerOf(window);
  ZELBehavior* b = Find(container, "t");
  ASSERT_NE(nullptr, b);
  IHTMLElement* element = nullptr;
  ASSERT_EQ(S_OK, b->elementSite->GetElement(&element));
  // Without a skin state there is no tip.
  EXPECT_FALSE(ZELBehaviorUpdateTip(b, element, u"big"));
  EXPECT_EQ("", wintest::Eval(container, "document.getElementById('t').title"));
  LockedSkinCreate(&b->skin);
  b->skin->stateName = "pressed";
  EXPECT_TRUE(ZELBehaviorUpdateTip(b, element, u"big"));
  EXPECT_EQ("Pressed tip", wintest::Eval(container, "document.getElementById('t').title"));
  b->skin->stateName = "selected";
  EXPECT_TRUE(ZELBehaviorUpdateTip(b, element, u"big"));
  EXPECT_EQ("Plain tip", wintest::Eval(container, "document.getElementById('t').title"));
  EXPECT_FALSE(ZELBehaviorUpdateTip(b, element, u"small"));
  EXPECT_EQ("", wintest::Eval(container, "document.getElementById('t').title"));
  element->Release();
  static_cast<IElementBehavior*>(b)->Release();
  DestroyWindow(window);
}

TEST(BehaviorEvents, AFormIsAnnouncedAndAHostileHookAttributeFindsNoBehavior) {
  SetUpBehaviors();
  wintest::ClearRecords();
  wintest::Entry("events\\blank.htm", "<html><body></body></html>");
  HWND window = OpenPage("events\\form.htm",
                         "<html><head><script>"
                         "function ZELOnWBFormElement(caller, ibc, form) { external.record('form ' + form.id); }"
                         "function ZELOnWBFormSubmit(caller, ibc, form) { external.record('submit ' + form.id); }"
                         "</script></head><body><form id=\"f\" action=\"blank.htm\" target=\"sink\" "
                         "style=\"behavior:url(#default#ZELForm)\"></form><div id=\"gone\"></div>"
                         "<iframe name=\"sink\" src=\"blank.htm\"></iframe></body></html>");
  ASSERT_NE(nullptr, window);
  ZELContainerPtr container = wintest::ContainerOf(window);
  ASSERT_TRUE(wintest::PumpUntil([] { return EventRecordCount("form f") == 1; }, 2000));
  // The hook is the form's last child and names the form's behavior by its id.
  ZELBehavior* form = Find(container, "f");
  ASSERT_NE(nullptr, form);
  const std::string hook = "document.getElementById('f').lastChild";
  EXPECT_EQ("SPAN", wintest::Eval(container, hook + ".tagName"));
  EXPECT_EQ(std::to_string(form->id),
            wintest::Eval(container, hook + ".getAttribute('ZELForm_68FBF4A0-C9B2-4E88-A176-0EA40E997EDB')"));

  // An id whose behavior is gone.
  const std::string cookie =
      wintest::Eval(container, "document.getElementById('gone').addBehavior('#default#ZELDummy')");
  ZELBehavior* gone = Find(container, "gone");
  ASSERT_NE(nullptr, gone);
  const DWORD staleId = gone->id;
  static_cast<IElementBehavior*>(gone)->Release();
  wintest::Eval(container, "document.getElementById('gone').removeBehavior(" + cookie + ")");
  ASSERT_EQ(nullptr, ZELBehaviorFromId(staleId));

  // Each forged value is no hook attribute at all: every submission raises its one event.
  const std::string forged[] = {"1", std::to_string(staleId), "4294967295", "'not a number'"};
  int expected = 0;
  for (const std::string& value : forged) {
    wintest::Eval(container, hook + ".setAttribute('ZELForm_68FBF4A0-C9B2-4E88-A176-0EA40E997EDB', " + value + ")");
    wintest::Eval(container, "document.getElementById('f').submit()");
    ++expected;
    ASSERT_TRUE(wintest::PumpUntil([&] { return EventRecordCount("submit f") == expected; }, 2000)) << value;
  }
  wintest::PumpUntil([] { return false; }, 100);
  EXPECT_EQ(expected, EventRecordCount("submit f"));
  static_cast<IElementBehavior*>(form)->Release();
  DestroyWindow(window);
}

HWND FindPageWindow(HWND parent) {
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    char name[64] = {};
    GetClassNameA(child, name, sizeof name);
    if (std::string(name) == "Internet Explorer_Server") return child;
    if (HWND found = FindPageWindow(child)) return found;
  }
  return nullptr;
}

// A click on a form's submit button raises the form's submit once: the page's onsubmit runs once
// and cancels it, and the application hears of the one submission, however many elements with
// behaviors hold the form.
TEST(BehaviorEvents, OneClickOnASubmitButtonSubmitsItsFormOnce) {
  SetUpBehaviors();
  wintest::ClearRecords();
  HWND window =
      OpenPage("events\\submit.htm",
               "<html><head><script>"
               "function ZELOnWBFormElement(caller, ibc, form) { external.record('form ' + form.id); }"
               "function ZELOnWBFormSubmit(caller, ibc, form) { external.record('submit ' + form.id); }"
               "</script></head><body style=\"margin:0;behavior:url(#default#ZELDummy)\">"
               "<div id=\"d\" style=\"behavior:url(#default#ZELDummy)\"><form id=\"f\" "
               "onsubmit=\"external.record('onsubmit'); return false\"><input name=\"q\" value=\"x\">"
               "<input id=\"s\" type=\"submit\" value=\"Send\" "
               "style=\"position:absolute;left:10px;top:10px;width:80px;height:24px\"></form></div></body></html>");
  ASSERT_NE(nullptr, window);
  ZELContainerPtr container = wintest::ContainerOf(window);
  ASSERT_TRUE(wintest::PumpUntil([] { return EventRecordCount("form f") == 1; }, 2000));
  HWND server = FindPageWindow(window);
  ASSERT_NE(nullptr, server);
  SendMessageA(server, WM_MOUSEMOVE, 0, MAKELPARAM(50, 22));
  SendMessageA(server, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 22));
  SendMessageA(server, WM_LBUTTONUP, 0, MAKELPARAM(50, 22));
  wintest::PumpUntil([] { return false; }, 300);
  EXPECT_EQ(1, EventRecordCount("onsubmit"));
  // Behaviors of the elements the submit bubbles through (a box, the body) do not report it again.
  const std::vector<std::string> records = wintest::Records();
  EXPECT_EQ(
      1, std::count_if(records.begin(), records.end(), [](const std::string& r) { return r.rfind("submit", 0) == 0; }));
  EXPECT_EQ(1, EventRecordCount("submit f"));
  DestroyWindow(window);
}

}  // namespace
