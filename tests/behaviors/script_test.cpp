// Behavior script members on a real page: which names each kind knows (exact case), what calling
// them does, and the play and stop of the animated kinds.
#include "behaviors/script.h"

#include <gtest/gtest.h>

#include <string>

#include "behaviorpage.h"

using behaviortest::BehaviorPage;

namespace {

constexpr char kScriptKinds[] =
    "<div id=\"button\" style=\"behavior:url(#default#ZELButton);width:40px;height:20px\"></div>"
    "<div id=\"motion\" style=\"behavior:url(#default#ZELAnimatedImage);width:20px;height:20px\"></div>"
    "<div id=\"scope\" style=\"behavior:url(#default#ZELAudioScope);width:20px;height:20px\"></div>"
    "<div id=\"header\" style=\"behavior:url(#default#ZELHeader);width:20px;height:20px\"></div>";

TEST_F(BehaviorPage, NamesAreKnownExactlyAndOnlyToTheirKinds) {
  Open("names.htm", kScriptKinds);
  const struct {
    const char* element;
    const char16_t* name;
    DISPID id;  // DISPID_UNKNOWN: unknown
  } cases[] = {
      {"button", u"ZELName", ZELDISPID_NAME},
      {"button", u"zelname", DISPID_UNKNOWN},  // names are case-sensitive
      {"button", u"ZimraClass", ZELDISPID_ZIMRACLASS},
      {"button", u"ZELEventsMask", ZELDISPID_EVENTSMASK},
      {"button", u"ZELPlay", DISPID_UNKNOWN},
      {"motion", u"ZELPlay", ZELDISPID_MOTIONPLAY},
      {"motion", u"ZELStop", ZELDISPID_MOTIONSTOP},
      {"scope", u"ZELPlay", ZELDISPID_SCOPEPLAY},
      {"scope", u"ZELStop", ZELDISPID_SCOPESTOP},
      {"header", u"ZELSetColumnWidth", ZELDISPID_HEADERFIRST + 5},
      {"button", u"ZELSetColumnWidth", DISPID_UNKNOWN},
  };
  for (const auto& c : cases) {
    ZELBehavior* b = Behavior(c.element);
    ASSERT_NE(nullptr, b) << c.element;
    DISPID id = 0;
    BSTR name = SysAllocString(c.name);
    const HRESULT hr = b->GetDispID(name, 0, &id);
    SysFreeString(name);
    SCOPED_TRACE(std::string(c.element) + "." +
                 std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    EXPECT_EQ(c.id == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK, hr);
    EXPECT_EQ(c.id, id);
  }
  // Page script sees the same: a known member answers, an unknown one is just undefined.
  EXPECT_EQ("ZELButton", Eval("document.getElementById('button').ZELName"));
  EXPECT_EQ("undefined", Eval("typeof document.getElementById('button').zelname"));
  EXPECT_EQ("undefined", Eval("typeof document.getElementById('button').ZELPlay"));
}

TEST_F(BehaviorPage, MembersChangeTheBehaviorAsScriptAsks) {
  Open("members.htm", kScriptKinds);
  ZELBehavior* button = Behavior("button");
  ASSERT_NE(nullptr, button);
  const std::string el = "document.getElementById('button')";

  // The mask from keywords; 0x1 is always there.
  EXPECT_EQ("49", Eval(el + ".ZELEventsMask = 'over out'; " + el + ".ZELEventsMask"));
  EXPECT_EQ(0x31u, button->eventsMask);

  // A forced -1 makes the next shown state come from hover and press, once.
  // Called as a method (the engine's script reads a member that is also a property as its value,
  // so the call is made as the platform's script makes it).
  const auto forceState = [&](LONG value) {
    VARIANT argument;
    argument.vt = VT_I4;
    argument.lVal = value;
    DISPPARAMS params{&argument, nullptr, 1, 0};
    VARIANT result;
    EXPECT_EQ(S_OK, button->InvokeEx(ZELDISPID_FORCESTATE, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr));
    EXPECT_EQ(0, result.lVal);
  };
  button->hovered = 1;
  forceState(-1);
  EXPECT_EQ(-1, button->forcedState);
  ZELBehaviorApplyState(button);
  EXPECT_EQ(ZELSTATE_OVER, button->mouseState & 0xFFFF);
  EXPECT_EQ(ZELFORCED_NONE, button->forcedState);
  EXPECT_EQ("-2", Eval("String(" + el + ".ZELForceState)"));
  // A forced state stays until -2 removes it.
  forceState(2);
  ZELBehaviorApplyState(button);
  button->hovered = 0;
  ZELBehaviorApplyState(button);
  EXPECT_EQ(ZELSTATE_DOWN, button->mouseState & 0xFFFF);

  // Without a page of the kind's skin, the skin is an empty one: State and StateSet answer.
  button->mouseState = ZELSTATE_OVER;
  EXPECT_EQ("over", Eval(el + ".State"));
  // Members that redraw or reset answer 0; wrong argument counts are errors.
  EXPECT_EQ("0", Eval("String(" + el + ".ZELRedraw())"));
  EXPECT_EQ("0", Eval("String(" + el + ".ZELResetCache())"));
  DISPPARAMS none{};
  VARIANT result;
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, ZELBehaviorInvoke(button, ZELDISPID_LOCKINTERFACE, DISPATCH_METHOD, &none, &result));
  EXPECT_EQ(DISP_E_TYPEMISMATCH, ZELBehaviorInvoke(button, ZELDISPID_NAME, DISPATCH_METHOD, &none, &result));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, ZELBehaviorInvoke(button, ZELDISPID_MOTIONPLAY, DISPATCH_METHOD, &none, &result));
}

TEST_F(BehaviorPage, EventsRegisteredByScriptAreFiredWithTheirData) {
  Open("events.htm",
       "<div id=\"button\" onsync=\"got = String(window.event.ZELEventData)\" "
       "style=\"behavior:url(#default#ZELButton);width:40px;height:20px\"></div><script>var got = 'none';</script>");
  const std::string b = "document.getElementById('button')";
  EXPECT_EQ("", Eval("String(" + b + ".ZELFireEvent('sync:x', 5) === undefined ? '' : 'fired')"));
  EXPECT_EQ("0", Eval("String(" + b + ".ZELRegisterEvent('onsync'))"));
  EXPECT_EQ("0", Eval("String(" + b + ".ZELFireEvent('sync:onsync', 5))"));
  EXPECT_EQ("5", Eval("got"));
  // Without "sync:" the event is posted to the container window and fired from its queue.
  Eval("got = 'none'");
  EXPECT_EQ("0", Eval("String(" + b + ".ZELFireEvent('onsync', 7))"));
  EXPECT_TRUE(wintest::PumpUntil([&] { return Eval("got") == "7"; }));
}

TEST_F(BehaviorPage, PlayAndStopOfTheAnimatedKinds) {
  Open("play.htm", kScriptKinds);
  ZELBehavior* motion = Behavior("motion");
  ZELBehavior* scope = Behavior("scope");
  ASSERT_TRUE(motion && scope);
  const std::string m = "document.getElementById('motion')";
  ASSERT_NE(nullptr, motion->records.motion);
  ZELMOTION* record = motion->records.motion->motion;
  ASSERT_NE(nullptr, record);
  record->framesPerSecond = 10;
  record->stopToFrame = 3;
  // Two plays and one stop keep it playing; the second stop ends it at its stop frame.
  EXPECT_EQ("0", Eval("String(" + m + ".ZELPlay())"));
  EXPECT_EQ("0", Eval("String(" + m + ".ZELPlay())"));
  EXPECT_NE(0u, record->timer);
  EXPECT_EQ("0", Eval("String(" + m + ".ZELStop())"));
  EXPECT_NE(0u, record->timer);
  EXPECT_EQ("0", Eval("String(" + m + ".ZELStop())"));
  EXPECT_EQ(0u, record->timer);
  EXPECT_EQ(3, record->currentFrame);
  EXPECT_EQ(0, record->playRequests);
  EXPECT_EQ("0", Eval("String(" + m + ".ZELStop())"));  // never below 0
  EXPECT_EQ(0, record->playRequests);
  // Without a frame rate the request counts but no timer starts.
  record->framesPerSecond = 0;
  Eval(m + ".ZELPlay()");
  EXPECT_EQ(1, record->playRequests);
  EXPECT_EQ(0u, record->timer);

  // A scope that cannot be prepared (no sound source) answers 2 and stays stopped.
  const std::string s = "document.getElementById('scope')";
  EXPECT_EQ("2", Eval("String(" + s + ".ZELPlay())"));
  ASSERT_NE(nullptr, scope->records.audioScope);
  EXPECT_EQ(0, scope->records.audioScope->users);
  EXPECT_EQ(0u, scope->records.audioScope->timer);
  EXPECT_EQ("0", Eval("String(" + s + ".ZELStop())"));
}

}  // namespace
