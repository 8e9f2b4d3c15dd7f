// The container functions of the global functions object on real containers: names, counts and
// call forms, the codes of each function with its edge cases, calls queued to another page with a
// delay and a freeze, script run in another container, input attachment between two threads and
// the list of containers.
#include "windows/containerfunctions.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/heap.h"
#include "base/variants.h"
#include "browser/handles.h"
#include "browser/ibcobject.h"
#include "browser/lookups.h"
#include "browser/renderer.h"
#include "fixture.h"
#include "scriptvalues.h"
#include "windows/messagebox.h"

using namespace wintest;
using namespace scriptvalues;

namespace {

// The result holds a reference of its own. Passed to Invoke, it is cleared there; otherwise the
// caller has to clear it.
VARIANT ObjectOf(const ZELContainerPtr& container) {
  VARIANT v;
  ZELVariantFromIBCObject(container, &v);
  return v;
}

// Gives a value its own reference, for arguments that are needed again after a call, since Invoke
// clears what it is handed. VariantInit has to come first because VariantCopy clears its
// destination.
VARIANT Copy(const VARIANT& value) {
  VARIANT v;
  VariantInit(&v);
  VariantCopy(&v, &value);
  return v;
}

// Item `i` of an answer array (VT_EMPTY when absent).
VARIANT Item(const VARIANT& answer, LONG i) {
  VARIANT item;
  VariantInit(&item);
  // SafeArrayGetElement copies the element, so the caller must clear the item, which then outlives
  // the array. An index out of range leaves it empty.
  if (answer.vt & VT_ARRAY) SafeArrayGetElement(answer.parray, &i, &item);
  return item;
}

// f records whether it got an argument: f() leaves "f" and f(1) leaves "f1". Testing
// arguments.length keeps the word undefined out of the first form. The returned 5 lets a test see
// that a call gives back a number.
const char kTarget[] =
    "<html><head><script>"
    "function f(v) { external.record('f' + (arguments.length ? v : '')); return 5; }"
    "</script></head><body>target</body></html>";

// Fixture with two containers on this thread: the calling page, whose host window owns the
// functions object, and a target page that calls are sent to.
class ContainerFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ClearRecords();
    Entry("cf\\page.htm", "<html><head><title>page</title></head><body>page</body></html>");
    Entry("cf\\target.htm", kTarget);
    window_ = Open("cf\\page.htm", WB_ALLOWSZEL);
    // Only this window gets WB_TOPWINDOW, so a lookup of the top container gives different answers
    // for the two.
    other_ = Open("cf\\target.htm", WB_ALLOWSZEL | WB_TOPWINDOW);
    // If this fails, the test body is skipped but TearDown still runs, which is why TearDown
    // checks its pointers and handles.
    ASSERT_TRUE(window_ && other_);
    container_ = ContainerOf(window_);
    target_ = ContainerOf(other_);
    // The owner window ties the object to its container. Functions called without a container
    // argument work on that one.
    object_ = CZELDispatchEx::Create(u"ZELCC", container_->window, ZELDispatchForwardGetDispID, ZELCCInvokeContainers,
                                     ZELDISPATCH_NAMES);
  }
  void TearDown() override {
    if (object_) object_->Release();
    container_.Release();
    target_.Release();
    for (HWND w : {window_, other_}) {
      // A test may have destroyed one of the windows already.
      if (w && IsWindow(w)) DestroyWindow(w);
    }
    // Lets messages left over from the destroyed windows be handled before the next test starts.
    PumpUntil([] { return false; }, 20);
  }
  static HWND Open(const char* page, DWORD flags) {
    HWND window = nullptr;
    ZELIBCCreate("cf", "Container functions", Url(page).c_str(), nullptr, nullptr, nullptr, flags, 0, &window, {}, {});
    // A container that does not become ready counts as not opened, so SetUp needs to test only for
    // null.
    return WaitReady(window) ? window : nullptr;
  }
  // Calls a function by name with the arguments in script order; the HRESULT and the answer (kept
  // in `keep` when given).
  HRESULT Invoke(const WCHAR* name, std::vector<VARIANT> arguments, std::string* answer, WORD flags = DISPATCH_METHOD,
                 VARIANT* keep = nullptr) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    if (object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id) != S_OK) return DISP_E_UNKNOWNNAME;
    // DISPPARAMS holds arguments last to first, so the script order is turned round: (target, "f")
    // is sent as "f", target. The block is a plain copy that shares the references of `arguments`,
    // and only one of the two may be cleared.
    std::vector<VARIANT> block(arguments.rbegin(), arguments.rend());
    DISPPARAMS params{block.data(), nullptr, static_cast<UINT>(block.size()), 0};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = object_->Invoke(id, IID_NULL, 0, flags, &params, &result, nullptr, nullptr);
    if (answer) *answer = Show(result, true);
    // With `keep` the caller owns the result and has to clear it.
    if (keep) {
      *keep = result;
    } else {
      VariantClear(&result);
    }
    // The vector is a copy, but its VARIANTs carry the caller's references. The caller's own
    // values are therefore used up once the call is made.
    for (VARIANT& v : arguments) VariantClear(&v);
    return hr;
  }
  // For calls that must succeed as calls. A function reports its own failure in the answer text,
  // such as "2" or "[2]", while the HRESULT stays S_OK.
  std::string Call(const WCHAR* name, std::vector<VARIANT> arguments = {}) {
    std::string answer;
    EXPECT_EQ(S_OK, Invoke(name, std::move(arguments), &answer));
    return answer;
  }
  // The container named at index 1 of an answer array.
  static ZELContainerPtr Second(const VARIANT& answer) {
    ZELContainerPtr out;
    // The item is a copy with its own reference, so it is cleared here once the container has been
    // taken from it.
    VARIANT item = Item(answer, 1);
    ZELBaseContainerFromVariant(&out, item);
    VariantClear(&item);
    return out;
  }
  // The condition never holds, so this handles messages for the full time.
  void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
  }

  // The page that calls the functions; container_ is its record.
  HWND window_ = nullptr;
  // The page that calls are aimed at; target_ is its record.
  HWND other_ = nullptr;
  ZELContainerPtr container_;
  ZELContainerPtr target_;
  // Holds one reference, released in TearDown.
  CZELDispatchEx* object_ = nullptr;
};

TEST_F(ContainerFunctions, NamesCountsAndCallForms) {
  const struct {
    const WCHAR* name;
    DISPID id;
  } names[] = {
      {u"ZELGetContainer", 15001},
      {u"ZELGetTopContainer", 15002},
      {u"ZELGetMainContainer", 20012},
      {u"ZELGetBaseContainer", 20012},
      {u"ZELGetParentContainer", 15003},
      {u"ZELValidateContainer", 15004},
      {u"ZELShowContainer", 15011},
      {u"ZELEnableContainer", 15014},
      {u"ZELGetContainerRect", 15008},
      {u"ZELSetContainerCursor", 15013},
      {u"ZELSetContainerEventHandler", 15012},
      {u"ZELRegisterContainerAsBrowser", 15009},
      {u"ZELRegisterContainerAsDropTarget", 15010},
      {u"ZELEnumTopLevelContainers", 15018},
      {u"ZELEnumContainers", 15019},
      {u"ZELForceInterfaceUpdate", 15903},
      {u"ZELShowSplash", 4200},
      {u"ZELEnableUserInput", 1035},
      {u"ZELAttachInput", 1059},
      {u"ZELQueueAPC", 15904},
      {u"ZELFreezeAPC", 1031},
      {u"ZELAPCResetTimeout", 1042},
      {u"ZELAPCSetTimeout", 15907},
      {u"ZELUnfreezeAPC", 1032},
      {u"ZELMessageBox", 20602},
      {u"ZELGetMessageBoxInfo", 20603},
      {u"ZELSetMessageBoxInfo", 20605},
      {u"ZELGetMessageBoxReturnInfo", 20604},
      {u"ZELExecScript", 15900},
      {u"ZELGetThread", 1045},
      {u"ZELCreateDetachedContainer", 1046},
      {u"ZELHideMenus", 10976},
  };
  for (const auto& n : names) {
    DISPID id = 0;
    LPOLESTR text[1] = {const_cast<LPOLESTR>(n.name)};
    EXPECT_EQ(S_OK, object_->GetIDsOfNames(IID_NULL, text, 1, 0, &id));
    EXPECT_EQ(n.id, id);
  }
  object_->Members()->Lock();
  // The table has 32 rows, two of them sharing the id 20012. The object must have as many members
  // as there are names, so a function added without a row here fails the test.
  EXPECT_EQ(32u, object_->Members()->Order().size());
  object_->Members()->Unlock();

  // Counts just outside or well outside what is accepted: ZELQueueAPC refuses both 1 and 1025, and
  // ZELMessageBox refuses 13, one short of the 14 that the message box test passes.
  const struct {
    const WCHAR* name;
    size_t count;
  } wrong[] = {{u"ZELGetContainer", 1},     {u"ZELValidateContainer", 0}, {u"ZELShowContainer", 3},
               {u"ZELQueueAPC", 1},         {u"ZELQueueAPC", 1025},       {u"ZELMessageBox", 13},
               {u"ZELAttachInput", 1},      {u"ZELHideMenus", 1},         {u"ZELCreateDetachedContainer", 9},
               {u"ZELSetMessageBoxInfo", 2}};
  for (const auto& w : wrong) {
    std::vector<VARIANT> arguments(w.count);
    // The values do not matter, because the count alone must lead to the refusal.
    for (VARIANT& v : arguments) v = I(0);
    // A wrong count is an error of the call itself, so it arrives as the HRESULT and not as a code
    // in the answer.
    EXPECT_EQ(DISP_E_BADPARAMCOUNT, Invoke(w.name, arguments, nullptr)) << w.count;
  }
  // Methods only, but for ZELGetThread's property read and every form of ZELCreateDetachedContainer.
  std::string answer;
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Invoke(u"ZELGetContainer", {}, &answer, DISPATCH_PROPERTYGET));
  // The property read is let through to the function, whose own answer is [2].
  EXPECT_EQ(S_OK, Invoke(u"ZELGetThread", {}, &answer, DISPATCH_PROPERTYGET));
  EXPECT_EQ("[2]", answer);
  EXPECT_EQ(S_OK, Invoke(u"ZELCreateDetachedContainer", {I(5)}, &answer, DISPATCH_PROPERTYGET));
  // An id of no table goes down the chain untouched; so does every call of a page without container.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  // No name leads to this id, so InvokeEx is called directly. The result has to stay empty, so
  // that a later handler in the chain finds it unused.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, object_->InvokeEx(20999, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr));
  EXPECT_EQ(VT_EMPTY, result.vt);
  // Without an owner window the object has no container to work for, so even a known function is
  // not handled. The owner is put back right after.
  object_->owner = nullptr;
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Invoke(u"ZELGetContainer", {}, nullptr));
  object_->owner = container_->window;
}

TEST_F(ContainerFunctions, CodesAndEdgeCases) {
  // The cursor properties checked below sit on this inner page window, not on the host.
  HWND page = FindIEServerWindow(container_->window);
  ASSERT_TRUE(page);
  RECT r{};
  GetWindowRect(container_->window, &r);
  // The answer is the code, then left, top, width and height, not the right and bottom edges. A
  // host from (10, 20) to (210, 120) gives [0,10,20,200,100].
  const std::string rect = "[0," + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                           std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top) + "]";
  // In these answers 0 is success and 2 is failure. Some functions answer with the bare code,
  // others with an array that starts with it, and the text must match the form of each.
  const struct {
    const char* what;
    const WCHAR* name;
    std::vector<VARIANT> arguments;
    std::string answer;
  } cases[] = {
      {"own", u"ZELGetContainer", {}, "[0,obj]"},
      {"rect", u"ZELGetContainerRect", {ObjectOf(container_)}, rect},
      {"rect of the caller", u"ZELGetContainerRect", {}, rect},
      {"rect of nothing", u"ZELGetContainerRect", {I(77)}, "[2]"},
      // Only the other window publishes a top container, and there is no main container.
      {"no top", u"ZELGetTopContainer", {}, "[2]"},
      {"top", u"ZELGetTopContainer", {ObjectOf(target_)}, "[0,obj]"},
      {"no parent", u"ZELGetParentContainer", {}, "[2]"},
      {"valid", u"ZELValidateContainer", {ObjectOf(target_)}, "0"},
      {"not a container", u"ZELValidateContainer", {S("x")}, "2"},
      {"show", u"ZELShowContainer", {B(true), ObjectOf(target_)}, "0"},
      // The container first is taken as the flag, and true as the container, which does not resolve.
      {"arguments swapped", u"ZELShowContainer", {ObjectOf(target_), B(true)}, "2"},
      {"enable", u"ZELEnableContainer", {I(1)}, "0"},
      {"cursor kind 4", u"ZELSetContainerCursor", {I(4)}, "2"},
      {"own mode is no browser", u"ZELRegisterContainerAsBrowser", {ObjectOf(container_)}, "2"},
      {"drop target", u"ZELRegisterContainerAsDropTarget", {I(0)}, "0"},
      {"empty interface", u"ZELQueueAPC", {ObjectOf(target_), S("")}, "[2]"},
      {"no target", u"ZELQueueAPC", {I(3), S("f")}, "[2]"},
      {"never frozen", u"ZELUnfreezeAPC", {S("nothing"), ObjectOf(target_)}, "2"},
      {"freeze without container", u"ZELFreezeAPC", {S("f"), I(3)}, "2"},
      {"reset a non-handle", u"ZELAPCResetTimeout", {I(1)}, "2"},
      {"set a non-handle", u"ZELAPCSetTimeout", {I(1), I(10)}, "2"},
      {"no thread object", u"ZELGetThread", {I(9)}, "[2]"},
      {"no box", u"ZELSetMessageBoxInfo", {I(1), S("noimage"), B(false)}, "[2]"},
      {"menus", u"ZELHideMenus", {}, "2"},
      {"input lock", u"ZELEnableUserInput", {ObjectOf(target_), B(false)}, "0"},
      {"empty code", u"ZELExecScript", {S(""), ObjectOf(target_)}, "2"},
  };
  // The rows run in order and leave their effects behind: the checks after the loop rely on "show"
  // and "input lock" having changed the target.
  for (const auto& c : cases) {
    // The call clears the references in the row's arguments, so a row is good for one call only.
    EXPECT_EQ(c.answer, Call(c.name, c.arguments)) << c.what;
  }
  // Reads the window's own style bit. IsWindowVisible would also depend on whether the parent
  // windows are visible.
  auto shown = [&] { return (GetWindowLongA(target_->window, GWL_STYLE) & WS_VISIBLE) != 0; };
  EXPECT_TRUE(shown());
  // Set by the "input lock" row, where false turned input off.
  EXPECT_TRUE(GetPropA(target_->window, "ZELDISABLEUSERINPUT"));
  EXPECT_EQ("0", Call(u"ZELEnableUserInput", {ObjectOf(target_), B(true)}));
  EXPECT_FALSE(GetPropA(target_->window, "ZELDISABLEUSERINPUT"));
  EXPECT_EQ("0", Call(u"ZELShowContainer", {B(false), ObjectOf(target_)}));
  EXPECT_FALSE(shown());

  // Cursor kinds set their property on the page window; kind 0 removes all three.
  EXPECT_EQ("0", Call(u"ZELSetContainerCursor", {I(1)}));
  // Names the calling container outright, which must reach the same page window as leaving the
  // argument out.
  EXPECT_EQ("0", Call(u"ZELSetContainerCursor", {I(2), ObjectOf(container_)}));
  EXPECT_EQ("0", Call(u"ZELSetContainerCursor", {I(3)}));
  // The kinds do not replace one another: after 1, 2 and 3 all three properties are there
  // together.
  for (const char* p : {"HANDCURSOR", "WAITCURSOR", "ARROWCURSOR"}) EXPECT_TRUE(GetPropA(page, p)) << p;
  EXPECT_EQ("0", Call(u"ZELSetContainerCursor", {I(0)}));
  for (const char* p : {"HANDCURSOR", "WAITCURSOR", "ARROWCURSOR"}) EXPECT_FALSE(GetPropA(page, p)) << p;

  // The event window moves to the other container's host.
  EXPECT_EQ("0", Call(u"ZELSetContainerEventHandler", {ObjectOf(target_)}));
  EXPECT_EQ(target_->window, container_->eventWindow);
  // Points the container back at its own host before TearDown destroys the windows.
  container_->eventWindow = container_->window;
}

TEST_F(ContainerFunctions, EnumeratesTheContainersOfTheProcess) {
  // With the target gone exactly one container is left, so each list can be compared as a whole.
  DestroyWindow(other_);
  target_.Release();
  // Gives messages from the destroyed window time to be handled before the containers are listed.
  Pump(20);
  VARIANT answer;
  ASSERT_EQ(S_OK, Invoke(u"ZELEnumContainers", {}, nullptr, DISPATCH_METHOD, &answer));
  EXPECT_EQ("[0,obj]", Show(answer, true));
  // Comparing pointers shows that the list leads to the very record the test holds, not to a copy.
  EXPECT_EQ(container_.get(), Second(answer).get());
  VariantClear(&answer);
  ASSERT_EQ(S_OK, Invoke(u"ZELEnumTopLevelContainers", {}, nullptr, DISPATCH_METHOD, &answer));
  EXPECT_EQ("[0,obj]", Show(answer, true));
  // With a single container in a program window of its own, the top-level list names the same one.
  EXPECT_EQ(container_.get(), Second(answer).get());
  VariantClear(&answer);
}

TEST_F(ContainerFunctions, AQueuedCallRunsAfterItsDelay) {
  VARIANT answer;
  ASSERT_EQ(S_OK,
            Invoke(u"ZELQueueAPC", {ObjectOf(target_), S("f"), S(""), S("k:500")}, nullptr, DISPATCH_METHOD, &answer));
  // A delayed call gives a handle as its second item; the calls without delay in the freezing test
  // answer [0] alone.
  EXPECT_EQ("[0,obj]", Show(answer, true));
  // The item keeps its own reference, so clearing the answer array does not take the handle away.
  VARIANT handle = Item(answer, 1);
  VariantClear(&answer);
  // Taken after the call was queued, so the measured wait may come out a little under 500 ms, and
  // the tick count moves in coarse steps. The lower limit is therefore 450; the upper one leaves
  // room for a busy machine.
  const DWORD start = GetTickCount();
  ASSERT_TRUE(PumpUntil([] { return !Records().empty(); }, 3000));
  const DWORD waited = GetTickCount() - start;
  EXPECT_GE(waited, 450u);
  EXPECT_LT(waited, 1500u);
  // No digit follows the name: a call queued without further arguments reaches f with none.
  EXPECT_EQ(std::vector<std::string>{"f"}, Records());
  // The timer ended: a new period is refused, and the reset answers 2 but still closes the handle.
  // (Each call consumes its arguments.)
  EXPECT_EQ("2", Call(u"ZELAPCSetTimeout", {Copy(handle), I(100)}));
  EXPECT_EQ("2", Call(u"ZELAPCResetTimeout", {Copy(handle)}));
  // The variant still holds the object, but the handle behind it was closed by the reset.
  EXPECT_FALSE(ZELHandleFromVariant(&handle).IsSet());
  VariantClear(&handle);

  // A pending call stopped by its handle never runs.
  ClearRecords();
  // Arguments for f begin with the sixth one, so had this call run, the record would read "f4".
  ASSERT_EQ(S_OK, Invoke(u"ZELQueueAPC", {ObjectOf(target_), S("f"), S(""), I(300), S(""), I(4)}, nullptr,
                         DISPATCH_METHOD, &answer));
  handle = Item(answer, 1);
  VariantClear(&answer);
  ASSERT_EQ(VT_DISPATCH, handle.vt);
  // The timer is still pending here, so the new period is accepted, unlike after the delivery
  // above.
  EXPECT_EQ("0", Call(u"ZELAPCSetTimeout", {Copy(handle), I(200)}));
  // The handle is passed without Copy, so the call itself uses up the last reference the test
  // holds.
  EXPECT_EQ("0", Call(u"ZELAPCResetTimeout", {handle}));
  // Long enough to outlast both the first delay of 300 ms and the new period of 200 ms.
  Pump(500);
  EXPECT_TRUE(Records().empty());
}

TEST_F(ContainerFunctions, AFrozenInterfaceHoldsOnlyTheNewestCall) {
  // Queues f(value) without delay and asks for a freeze. The trace: 1 runs and freezes f; 2 is
  // held and 3 takes its place; the first unfreeze runs 3, which freezes f again; 4 waits for the
  // second unfreeze. f2 is never recorded.
  auto queue = [&](LONG value) {
    return Call(u"ZELQueueAPC", {ObjectOf(target_), S("f"), S(""), I(0), S("freeze"), I(value)});
  };
  EXPECT_EQ("[0]", queue(1));
  Pump(100);
  EXPECT_EQ(std::vector<std::string>{"f1"}, Records());
  // Frozen after its delivery: later calls are held, each replacing the one before.
  EXPECT_EQ("[0]", queue(2));
  // The caller is not told that its call was held or that it replaced another: the answer is [0]
  // as for a delivered one.
  EXPECT_EQ("[0]", queue(3));
  Pump(100);
  EXPECT_EQ(std::vector<std::string>{"f1"}, Records());
  EXPECT_EQ("0", Call(u"ZELUnfreezeAPC", {S("f"), ObjectOf(target_)}));
  Pump(100);
  EXPECT_EQ((std::vector<std::string>{"f1", "f3"}), Records());
  // The released call asked to freeze: the interface stays frozen.
  EXPECT_EQ("[0]", queue(4));
  Pump(100);
  EXPECT_EQ((std::vector<std::string>{"f1", "f3"}), Records());
  EXPECT_EQ("0", Call(u"ZELUnfreezeAPC", {S("f"), ObjectOf(target_)}));
  Pump(100);
  EXPECT_EQ((std::vector<std::string>{"f1", "f3", "f4"}), Records());
}

TEST_F(ContainerFunctions, ScriptRunsInAnotherContainer) {
  // The script has run by the time the call returns, so the record is checked without pumping.
  EXPECT_EQ("0", Call(u"ZELExecScript", {S("f('x')"), ObjectOf(target_)}));
  EXPECT_EQ(std::vector<std::string>{"fx"}, Records());
  // typeof applies to the result of the call, so "x" shows that f gave a number back to the script
  // that called it.
  EXPECT_EQ("x", Eval(target_, "typeof f('x') == 'number' ? 'x' : 'y'"));
  // Code that does not parse is reported as 2, the same as a container argument that names none.
  EXPECT_EQ("2", Call(u"ZELExecScript", {S("this is no script"), ObjectOf(target_)}));
  EXPECT_EQ("2", Call(u"ZELExecScript", {S("f()"), I(12)}));
}

TEST_F(ContainerFunctions, InputIsAttachedBetweenTwoThreads) {
  // A program window of another thread.
  HWND foreign = nullptr;
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The window has to be made on this thread so that it has an input queue of its own. The message
  // loop keeps the thread alive until the quit message arrives.
  std::thread owner([&] {
    foreign = CreateWindowExA(0, "STATIC", "other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // The event comes after the handle is stored, so the waiting thread reads a finished value.
    SetEvent(ready);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    // Done on the thread that made the window, since no other may destroy it.
    DestroyWindow(foreign);
  });
  WaitForSingleObject(ready, 5000);
  CloseHandle(ready);
  ASSERT_TRUE(foreign);
  // The attachment is kept in the record of the program window, so the test goes up from the host
  // window first.
  HWND top = GetTopLevelWindowExt(container_->window);
  ZELWindowPtr record = ZELGetWindowParam(top);
  ASSERT_TRUE(record.IsSet());
  EXPECT_EQ(ZELERROR_NOERROR, ZELWindowAttachInput(top, foreign, TRUE));
  EXPECT_EQ(foreign, record->attachedInput);
  // Attaching anew detaches first; a clear flag leaves none recorded.
  EXPECT_EQ(ZELERROR_NOERROR, ZELWindowAttachInput(top, foreign, FALSE));
  EXPECT_EQ(nullptr, record->attachedInput);
  // Without a window record nothing is done.
  EXPECT_EQ(ZELERROR_GENERALFAILURE, ZELWindowAttachInput(foreign, top, TRUE));
  // PostQuitMessage would end only the calling thread's loop, so the quit message is posted to the
  // other thread. GetMessage then returns 0 and the loop ends.
  PostThreadMessageA(GetWindowThreadProcessId(foreign, nullptr), WM_QUIT, 0, 0);
  owner.join();

  // From script: two containers of one thread share their queue already, so nothing is recorded.
  EXPECT_EQ("0", Call(u"ZELAttachInput", {ObjectOf(target_), B(true)}));
  EXPECT_EQ(nullptr, record->attachedInput);
  // The first of two containers does not resolve, and the valid second one does not save the call.
  EXPECT_EQ("2", Call(u"ZELAttachInput", {I(1), ObjectOf(target_), B(true)}));
}

}  // namespace

TEST_F(ContainerFunctions, MessageBoxesAnswerAndAreReadThroughTheirWindowObjects) {
  ZELInstallMessageBoxes();
  struct Uninstall {
    // Runs also when an ASSERT leaves the test early.
    ~Uninstall() { ZELSetMessageBoxProc(nullptr); }  // the later cases' pages show the browser's own boxes
  } uninstall;
  // 14 arguments: container, text, details, title, style, input, check box, note, three labels,
  // image, callback, user data.
  auto box = [&](LONG style, const std::string& input, const std::string& check) {
    return std::vector<VARIANT>{ObjectOf(container_),
                                S("Go on?"),
                                S(""),
                                S("t"),
                                I(style),
                                S(input),
                                S(check),
                                S(""),
                                S(""),
                                S(""),
                                S(""),
                                S(""),
                                S(""),
                                S("u")};
  };
  // Without a screen a modal box answers its default button at once.
  const struct {
    const char* what;
    // The styles use the MessageBox values, but the buttons are counted from the other end: in
    // yes/no the first is No, so 4 answers 7, and adding 0x100 makes the second the default and
    // answers 6. For OK/cancel, 0x101 answers 1.
    LONG style;
    const char* input;
    const char* check;
    const char* answer;
  } modal[] = {
      {"no of yes/no: button 1", 4, "", "", "[0,7,null,false]"},
      {"yes as default, input, a checked box", 0x104, "EDIT, -1, 20, 0, \"abc\"", "c, true", "[0,6,abc,true]"},
      {"OK of cancel/OK as default", 0x101, "", "c", "[0,1,null,false]"},
  };
  // An answer is the code, the button, the input text and the check box. Without an input field
  // the text is null, and a check box given as "c" without true starts out clear.
  for (const auto& m : modal) EXPECT_EQ(m.answer, Call(u"ZELMessageBox", box(m.style, m.input, m.check))) << m.what;

  VARIANT answer;
  ASSERT_EQ(S_OK, Invoke(u"ZELMessageBox", box(0x2004, "EDIT, -1, 20, 0, \"abc\"", "c, true"), nullptr, DISPATCH_METHOD,
                         &answer));
  // With 0x2000 in the style the call gives a handle to the box in place of a button.
  EXPECT_EQ("[0,obj]", Show(answer, true));
  VARIANT handle = Item(answer, 1);
  VariantClear(&answer);
  // The expected text is put together round the style number, the one part that changes in the
  // checks below.
  const std::string info = "[0,obj,Go on?,,t,";
  // The box records the image it chose: the set's default.
  const std::string rest = ",EDIT, -1, 20, 0, \"abc\",c, true,,,,,question,u,]";
  EXPECT_EQ(info + std::to_string(0x2004) + rest, Call(u"ZELGetMessageBoxInfo", {Copy(handle)}));
  EXPECT_EQ("[0]", Call(u"ZELSetMessageBoxInfo", {Copy(handle), S("noimage"), B(false)}));
  // Turning noimage off when it is not set is accepted and leaves the style as it was.
  EXPECT_EQ(info + std::to_string(0x2004) + rest, Call(u"ZELGetMessageBoxInfo", {Copy(handle)}));
  // An unknown setting name is refused. The two spellings noimage and NoImage are both accepted.
  EXPECT_EQ("[2]", Call(u"ZELSetMessageBoxInfo", {Copy(handle), S("Image"), B(true)}));
  EXPECT_EQ("[0]", Call(u"ZELSetMessageBoxInfo", {Copy(handle), S("NoImage"), B(true)}));
  // NoImage sets the bits 0xF0 in the style, so 0x2004 becomes 0x20F4, while the recorded image
  // name stays question.
  EXPECT_EQ(info + std::to_string(0x20F4) + rest, Call(u"ZELGetMessageBoxInfo", {Copy(handle)}));
  // The box is still open, so 0 stands in the button's place; the check box and the input text can
  // be read already.
  EXPECT_EQ("[0,obj,0,1,abc]", Call(u"ZELGetMessageBoxReturnInfo", {Copy(handle)}));

  // Another value, or the handle of a box that is gone, is no box.
  for (const WCHAR* name : {u"ZELGetMessageBoxInfo", u"ZELGetMessageBoxReturnInfo"})
    EXPECT_EQ("[2]", Call(name, {ObjectOf(container_)}));
  // The script got only an object, so the box's window is found among the windows of this thread.
  HWND window = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM out) {
        // Returning TRUE goes on to the next window; FALSE stops at the first one that has a
        // message box record. The lambda captures nothing, because the system takes a plain
        // function, so the result travels through the LPARAM.
        if (!ZELMessageBoxRecord(w)) return TRUE;
        *reinterpret_cast<HWND*>(out) = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&window));
  ASSERT_TRUE(window);
  DestroyWindow(window);
  // The test still holds the handle, but the box behind it is gone, so the lookup finds nothing.
  EXPECT_EQ("[2]", Call(u"ZELGetMessageBoxReturnInfo", {Copy(handle)}));
  VariantClear(&handle);
}
