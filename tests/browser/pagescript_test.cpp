// Calls into real pages of the HTML engine: page functions by name, cookie and namespace, "JS:"
// code, action answers, the calling container's object, object events, script text and element
// events.
#include <gtest/gtest.h>

#include "base/appstate.h"
#include "base/comptr.h"
#include "base/jsarray.h"
#include "base/variants.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"
#include "browser/objectevents.h"
#include "browser/pagescript.h"
#include "html/document.h"
#include "pagehost.h"

using namespace bridgetest;

namespace {

// The script runs while the page loads, so both Keep calls happen inside Create, self first and
// holder second; the tests rely on that order in kept. The counter `calls` moves only when add
// really runs. The div's handler answers through the event object, reading ZELEventData and
// setting ZELReturnValue.
const char kPage[] = R"(<div id=d onclick="event.ZELReturnValue = event.ZELEventData + '!'"></div><script>
  var calls = 0;
  function add(a, b) { ++calls; return a + b; }
  function show(a, b) { return (a && a.Name ? a.Name : String(a)) + '|' + b; }
  function yes() { return true; }
  function no() { return false; }
  function seven() { return 7; }
  function text() { return 'x'; }
  function list() { return [5, 'a']; }
  function words() { return ['a']; }
  function foreign() { return window.external; }
  function self() { return this === self; }
  var holder = { base: 10, plus: function(n) { return n + 10; } };
  window.external.Keep(self);
  window.external.Keep(holder);
</script>)";

// An object whose every name is refused by the script engine's rules.
HRESULT Refusing(CZELDispatchEx*, const WCHAR*, DWORD, DISPID* id) {
  *id = DISPID_UNKNOWN;
  return E_ACCESSDENIED;
}
// Implements no member of its own. What the targets below can do therefore comes from the
// properties that page script puts on them.
HRESULT Nothing(CZELDispatchEx*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, IServiceProvider*) {
  return DISP_E_MEMBERNOTFOUND;
}

struct PageFixture : public ::testing::Test {
  void SetUp() override {
    // Keep has to exist before the page is created, because its script calls it during the load.
    // The objects are kept as interface table cookies, which the tests turn into decimal text to
    // name a target.
    external.Add(u"Keep", [this](DISPPARAMS* params, VARIANT*) {
      kept.push_back(GITRegisterUnknown(ZELArgument(params, 0)->pdispVal));
      return S_OK;
    });
    page = TestContainer::Create("page", kPage, &external);
    caller = TestContainer::Create("calling", "<p></p>");
    document = page->Document();
    ASSERT_EQ(2u, kept.size());
  }
  void TearDown() override {
    for (DWORD cookie : kept) GITRevokeInterface(cookie);
    document->Release();
  }
  // One call: its code, and its result as text.
  DWORD Call(const std::string& name, VARIANT* argument, DWORD flags, std::string* text = nullptr,
             HRESULT* hr = nullptr) {
    VARIANT result;
    VariantInit(&result);
    HRESULT scriptResult = S_OK;
    // AddPageCall returns the raised counter, so each call carries a new number, starting at 1 for
    // a fresh page.
    const DWORD code = ZELCallPageFunction(name.c_str(), document, argument, flags, &result, &scriptResult,
                                           page->AddPageCall(1), caller);
    if (text) *text = ValueText(result);
    if (hr) *hr = scriptResult;
    VariantClear(&result);
    return code;
  }
  // Declared before the page so that it is destroyed after it: the page is given a bare pointer to
  // this object, whose Release never frees anything.
  External external;
  std::vector<DWORD> kept;
  std::shared_ptr<TestContainer> page, caller;
  IHTMLDocument2* document = nullptr;
};

}  // namespace

TEST_F(PageFixture, CallsAnswerTheDeliveryCodes) {
  VARIANT x;
  VariantFromAnsi(&x, "x");
  struct Case {
    std::string name;
    DWORD flags;
    DWORD code;
    const char* result;
  };
  // Cookies are written in decimal, the form in which a target name stands for a registered
  // object.
  const std::string self = std::to_string(kept[0]);
  const std::string holder = std::to_string(kept[1]);
  // Each row gives the target, the flags, the expected code and the result as text. In an action
  // call the function's answer becomes the code: seven gives 7 with no result, while list gives
  // its first item, 5, as the code and leaves the whole array as the result. words fails because
  // its first item is no number. holder's plus gives "x10" since adding 10 to a string joins the
  // two.
  const Case cases[] = {
      // The calling container's object comes first unless 0x100.
      {"show", 0, 0, "calling|x"},
      {"show", ZELAPC_NOCALLER, 0, "x|undefined"},
      // Names that find nothing.
      {"missing", ZELAPC_NOCALLER, ZELAPC_NOTARGET, "undefined"},
      {"Show", ZELAPC_NOCALLER, ZELAPC_NOTARGET, "undefined"},
      {"999999", ZELAPC_NOCALLER, ZELAPC_BADCOOKIE, "undefined"},
      {"999999:add", ZELAPC_NOCALLER, ZELAPC_BADCOOKIE, "undefined"},
      // A function object by its cookie is called with itself as `this`; a name in a namespace.
      {self, ZELAPC_NOCALLER, 0, "true"},
      {holder + ":plus", ZELAPC_NOCALLER, 0, "x10"},
      // Action answers.
      {"yes", ZELAPC_NOCALLER | ZELAPC_ACTION, ZELACTION_CONTINUE, "undefined"},
      {"no", ZELAPC_NOCALLER | ZELAPC_ACTION, ZELACTION_CANCEL, "undefined"},
      {"seven", ZELAPC_NOCALLER | ZELAPC_ACTION, 7, "undefined"},
      {"text", ZELAPC_NOCALLER | ZELAPC_ACTION, ZELAPC_NOTANACTION, "undefined"},
      {"list", ZELAPC_NOCALLER | ZELAPC_ACTION, 5, "5,a"},
      {"words", ZELAPC_NOCALLER | ZELAPC_ACTION, ZELAPC_NOTANACTION, "undefined"},
      {"foreign", ZELAPC_NOCALLER | ZELAPC_ACTION, ZELAPC_BADACTION, "undefined"},
      // Script code: its value is the result.
      {"JS:return 1+1", 0, 0, "2"},
      {"js:return seven() * 2", 0, 0, "14"},
      {"JS:1+1", 0, 0, "undefined"},  // the code is a function body: no return, no value
      {"JS:throw 1", 0, ZELAPC_NOTARGET, "undefined"},
  };
  // The same argument serves all rows, so a call must leave it intact; it is cleared once, after
  // the loop. Events fired further down differ, as they consume theirs.
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(c.code, Call(c.name, &x, c.flags, &text)) << c.name;
    EXPECT_EQ(c.result, text) << c.name;
  }
  VariantClear(&x);

  // A namespace whose engine refuses the name: 102.
  CZELDispatchEx* refusing = CZELDispatchEx::Create(u"Refusing", nullptr, Refusing, Nothing, ZELDISPATCH_NAMES);
  const DWORD cookie = GITRegisterUnknown(static_cast<IDispatchEx*>(refusing));
  HRESULT hr = S_OK;
  // Two things are checked: the delivery code and, through the separate out value, the HRESULT
  // that the object's name lookup returned.
  EXPECT_EQ(ZELAPC_FORBIDDEN, Call(std::to_string(cookie) + ":any", nullptr, 0, nullptr, &hr));
  EXPECT_EQ(E_ACCESSDENIED, hr);
  GITRevokeInterface(cookie);
  refusing->Release();

  // A probe checks without calling.
  const std::string before = page->Eval("calls");
  // The function add counts its own runs, so an unchanged counter afterwards shows that the probe
  // found it without running it.
  EXPECT_EQ(0u, Call("add", nullptr, ZELAPC_PROBE));
  EXPECT_EQ(ZELAPC_NOTARGET, Call("missing", nullptr, ZELAPC_PROBE));
  EXPECT_EQ(before, page->Eval("calls"));

  // Closing: 8194; no document: 104.
  ZELSetApplicationState(0x80000000);
  // The application state is shared by the whole process and must go back to 0 afterwards, or
  // later calls would be cancelled as well.
  EXPECT_EQ(ZELACTION_CANCEL, Call("add", nullptr, 0));
  ZELSetApplicationState(0);
  EXPECT_EQ(ZELAPC_NOTARGET, ZELCallPageFunction("add", nullptr, nullptr, 0, nullptr, nullptr, 1, nullptr));
}

TEST_F(PageFixture, ArraysGiveSeparateArgumentsAndObjectReferences) {
  JSARRAY items{};
  JSArrayInit(&items);
  JSArrayPushInt(&items, 1);
  JSArrayPushInt(&items, 2);
  VARIANT array;
  VariantInit(&array);
  JSArrayToSafeArray(&items, &array);
  std::string text;
  // The items 1 and 2 arrive as a and b, giving 3. The flag against the caller's object matters
  // here: with that object put first, a would no longer be 1.
  EXPECT_EQ(0u, Call("add", &array, ZELAPC_ARRAY | ZELAPC_NOCALLER, &text));
  EXPECT_EQ("3", text);
  // The variant and the JSARRAY are released separately, so the list can be cleared and filled
  // again for the next call.
  VariantClear(&array);
  // An object reference text stands for the object registered under its cookie.
  JSArrayClear(&items);
  // kept[1] is holder, whose base is 10, so baseOf returns "10!" when the text is replaced by the
  // object. Had it arrived as plain text, base would be undefined and the result "undefined!".
  const std::string reference = "{F302A387-E089-4A4F-8588-BBC781C73E7B}.ZELCCGIT." + std::to_string(kept[1]);
  JSArrayPushString(&items, reference.c_str());
  JSArrayPushString(&items, "!");
  JSArrayToSafeArray(&items, &array);
  EXPECT_EQ(0u, Call("JS:return 0", nullptr, 0));
  page->Eval("function baseOf(o, s) { return o.base + s; }");
  EXPECT_EQ(0u, Call("baseOf", &array, ZELAPC_ARRAY | ZELAPC_NOCALLER, &text));
  EXPECT_EQ("10!", text);
  VariantClear(&array);
  JSArrayDestroy(&items);
  // By name, with the array's items as arguments.
  JSArrayInit(&items);
  JSArrayPushInt(&items, 20);
  JSArrayPushInt(&items, 22);
  BSTR name = SysAllocString(u"add");
  VARIANT result;
  VariantInit(&result);
  // This call takes no flags, yet 20 + 22 gives 42, so no caller's object is placed ahead of the
  // items.
  EXPECT_EQ(S_OK, ZELCallNamedPageFunction(document, name, &items, &result));
  EXPECT_EQ("42", ValueText(result));
  SysFreeString(name);
  JSArrayDestroy(&items);
}

TEST_F(PageFixture, ObjectEventsReachTheirHandlers) {
  CZELDispatchEx* target = CZELDispatchEx::Create(u"ZELTarget", page->Window(), ZELDispatchForwardGetDispID, Nothing,
                                                  ZELDISPATCH_INSTANCE);
  // The lambda holds a bare pointer, so script may ask for Target only while this test still owns
  // its reference.
  external.Add(u"Target", [target](DISPPARAMS*, VARIANT* result) {
    VariantFromDispatch(result, static_cast<IDispatchEx*>(target));
    return S_OK;
  });
  VARIANT argument, result;
  VariantFromAnsi(&argument, "ping");
  VariantInit(&result);
  // Without a handler the answer is 2, and the argument is cleared all the same. It therefore has
  // to be filled again before the next event.
  EXPECT_EQ(2u, ZELDispatchFireEvent(target, u"ZELOnPing", &argument, &result, ZELAPC_NOCALLER));
  EXPECT_EQ(VT_EMPTY, argument.vt);  // consumed
  page->Eval("var t = window.external.Target(); t.ZELOnPing = function(a) { return 'first ' + a; };"
             "t.ZELOnPing = function(a) { return 'pong ' + a; }; t.plain = 3;");
  VariantFromAnsi(&argument, "ping");
  // The second assignment replaced the first handler, so the text is "pong ping" and the earlier
  // function is not called.
  EXPECT_EQ(0u, ZELDispatchFireEvent(target, u"ZELOnPing", &argument, &result, ZELAPC_NOCALLER));
  EXPECT_EQ("pong ping", ValueText(result));
  VariantClear(&result);
  // A property that holds no function, and the array form.
  EXPECT_EQ(2u, ZELDispatchFireEvent(target, u"plain", nullptr, &result, 0));
  JSARRAY items{};
  JSArrayInit(&items);
  JSArrayPushString(&items, "a");
  page->Eval("t.ZELOnPair = function(a, b) { return a + b; }");
  JSArrayPushString(&items, "b");
  // The array form spreads its items over the handler's parameters: "a" and "b" arrive as a and b
  // and come back as "ab".
  EXPECT_EQ(0u, ZELDispatchFireEventArray(target, u"ZELOnPair", &items, &result, ZELAPC_NOCALLER));
  EXPECT_EQ("ab", ValueText(result));
  VariantClear(&result);
  JSArrayDestroy(&items);
  // The handler stays registered after a delivery the page refuses.
  page->state = 0;
  // With its state at 0 the container is not ready and the delivery is refused. The same event
  // succeeds once the state is restored, without the page setting its handler again.
  EXPECT_EQ(ZELAPC_NOTARGET, ZELDispatchFireEvent(target, u"ZELOnPing", nullptr, &result, ZELAPC_NOCALLER));
  page->state = ZELCONTAINER_READY;
  EXPECT_EQ(0u, ZELDispatchFireEvent(target, u"ZELOnPing", nullptr, &result, ZELAPC_NOCALLER));
  VariantClear(&result);
  // Drops the page's reference before the test gives up its own.
  page->Eval("t = null");
  target->Release();
}

TEST_F(PageFixture, ScriptTextAndElementEvents) {
  BSTR code = SysAllocString(u"window.ran = 'yes'");
  EXPECT_EQ(0u, ExecScriptText(code, document));
  SysFreeString(code);
  EXPECT_EQ("yes", page->Eval("window.ran"));
  BSTR empty = SysAllocString(u"");
  // Empty script text is answered with 2, as distinct from the 0 of code that ran.
  EXPECT_EQ(2u, ExecScriptText(empty, document));
  SysFreeString(empty);

  IHTMLElement* body = nullptr;
  ASSERT_EQ(S_OK, document->get_body(&body));
  IDispatch* all = nullptr;
  IHTMLElement* div = nullptr;
  // The div is looked up through the engine's own document; QueryInterface then gives a counted
  // COM reference, released at the end of the test.
  html::Element* found = page->page()->document()->GetElementById(u"d");
  ASSERT_NE(nullptr, found);
  found->QueryInterface(IID_IHTMLElement, reinterpret_cast<void**>(&div));
  VARIANT data, result;
  VariantFromAnsi(&data, "hi");
  VariantInit(&result);
  // The datum is set on the event under the given name, so the handler reads "hi" from
  // event.ZELEventData and its return value is "hi!". The datum is consumed, as with object
  // events.
  EXPECT_TRUE(ZELExecScriptFunction(div, u"onclick", u"ZELEventData", &data, &result));
  EXPECT_EQ("hi!", ValueText(result));
  EXPECT_EQ(VT_EMPTY, data.vt);
  VariantClear(&result);
  char* unique = ElementGetUniqueIdAlloc(div);
  // The expected number holds for the first id asked for in this page, so requesting another one
  // earlier would change it. The string is the caller's to free with HeapFreeExt.
  EXPECT_STREQ("ms__id1", unique);
  HeapFreeExt(unique);

  // A script made the window's error handler catches the next error.
  EXPECT_TRUE(InjectOnErrorScript(div, u"window.caught = 'caught'; return true;", u"JScript", FALSE, 4 | 1));
  // Thrown from a timer, the error happens after Eval has returned and so goes to the window's
  // error handler; thrown directly, it would come back as "<error>".
  page->Eval("setTimeout(function() { throw new Error('x'); }, 0)");
  // The timer needs this thread's messages to be dispatched, hence the pumping. The wait is
  // bounded, and the check after it reports a handler that never ran.
  PumpUntil([&] { return page->Eval("window.caught") == "caught"; });
  EXPECT_EQ("caught", page->Eval("window.caught"));
  if (all) all->Release();
  div->Release();
  body->Release();
}

TEST_F(PageFixture, ReadyStateChangesReachTheHandlerOnlyWhenTheStateMoves) {
  CZELDispatchEx* target = CZELDispatchEx::Create(u"ZELTarget", page->Window(), ZELDispatchForwardGetDispID, Nothing,
                                                  ZELDISPATCH_INSTANCE);
  external.Add(u"Target", [target](DISPPARAMS*, VARIANT* result) {
    VariantFromDispatch(result, static_cast<IDispatchEx*>(target));
    return S_OK;
  });
  // Each entry records the datum, whether the second item is the target itself, and the state seen
  // from inside the handler. Setting 20 twice leaves one entry, "0:true:20": the datum is 0 when
  // script sets the property, and the new state is already in place when the handler runs.
  page->Eval("var t = window.external.Target(), seen = [];"
             "t.ZELOnReadyStateChange = function(a) { seen.push(a[0] + ':' + (a[1] === t) + ':' + t.ZELReadyState);"
             "  return a[0] != 404; };"
             "t.ZELReadyState = 20; t.ZELReadyState = 20;");
  EXPECT_EQ("0:true:20", page->Eval("seen.join()"));
  EXPECT_EQ("function", page->Eval("typeof t.ZELOnReadyStateChange"));
  // A class passes a datum of its own; the answer says whether the page let it continue.
  EXPECT_TRUE(ZELDispatchSetReadyState(30, target, 200));
  // The handler returns false for 404 and that becomes the answer, but the state still moves to
  // 40. This is why the next call, with the same state, delivers nothing and answers true.
  EXPECT_FALSE(ZELDispatchSetReadyState(40, target, 404));
  EXPECT_TRUE(ZELDispatchSetReadyState(40, target, 404));  // unchanged: nothing delivered
  // Four states were set after the first 20, counting the repeated one, but only the two real
  // changes added entries.
  EXPECT_EQ("0:true:20,200:true:30,404:true:40", page->Eval("seen.join()"));
  page->Eval("t = null");
  target->Release();
}
