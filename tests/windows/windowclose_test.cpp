// Closing a program window through its page: the page may cancel, WB_DENYCLOSE and the loader's
// window stay, close waiters receive the return value, and the owner hears that its child closes.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/messages.h"
#include "base/resultcodes.h"
#include "base/variants.h"
#include "browser/lookups.h"
#include "fixture.h"
#include "windows/windowclass.h"

using namespace wintest;

namespace {

// Drives the closing of real browser windows and reads back what their page scripts report through
// external.record. SetUp serves a page whose closing handler returns the script variable answer,
// so a test switches from refusing (8194) to agreeing (0) by evaluating an assignment in the live
// page. Open waits for the page to be ready, since the handlers and that variable must exist
// before a close is asked. Effects of a close can arrive through messages, so tests pump until a
// record appears or the window is gone. The record list is shared and is cleared before each test.
class WindowClose : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ClearRecords();
    Entry("close\\page.htm",
          "<html><body><script>var answer = 8194;"
          "function ZELOnClosingWindow(source, force) { external.record('closing ' + force); return answer; }"
          "function ZELOnClosingChildWindow(force) { external.record('child closing ' + force); }"
          "</script></body></html>");
  }
  HWND Open(DWORD flags) {
    HWND window = nullptr;
    ZELIBCCreate("close", "Close", Url("close\\page.htm").c_str(), nullptr, nullptr, nullptr, flags, 0, &window, {},
                 {});
    // A fatal ASSERT needs a void function, so a failed open is only reported here and the caller
    // goes on with the handle it got.
    EXPECT_TRUE(window && WaitReady(window));
    return window;
  }
  bool Gone(HWND window) {
    return PumpUntil([&] { return !IsWindow(window); }, 5000);
  }
};

TEST_F(WindowClose, ThePageCancelsUntilItAnswersOtherwise) {
  HWND window = Open(WB_ALLOWSZEL);
  ZELWindowPtr record = ZELGetWindowParam(window);
  ZELContainerPtr container = ContainerOf(window);
  // TRUE means only that the request was accepted: the page is asked while messages are pumped,
  // and its 8194 still keeps the window.
  ASSERT_TRUE(ZELWindowRequestClose(FALSE, window, 0));
  ASSERT_TRUE(PumpUntil([&] { return Records().size() == 1; }));
  EXPECT_EQ("closing false", Records().back());
  EXPECT_TRUE(IsWindow(window));
  EXPECT_EQ(0u, record->state & ZELWINDOW_CLOSING);
  // Asked directly, the protocol answers 0 for the cancelled close.
  EXPECT_EQ(0, SendMessageA(window, CMSG_CLOSEWINDOW, 0, 1));
  // The last message parameter is the force flag handed to the page: 1 arrives as true, and even
  // then the page's answer cancels.
  EXPECT_EQ("closing true", Records().back());

  EXPECT_EQ("0", Eval(container, "answer = 0"));
  ASSERT_TRUE(ZELWindowRequestClose(FALSE, window, 0));
  EXPECT_TRUE(Gone(window));
  // The record is held since before the close, so its state can still be read once the window is
  // gone.
  EXPECT_NE(0u, record->state2 & ZELWINDOW2_DESTROYING);
}

TEST_F(WindowClose, DenyCloseSurvivesTheProtocolAndDestruction) {
  HWND window = Open(WB_ALLOWSZEL | WB_DENYCLOSE);
  EXPECT_EQ(0, SendMessageA(window, CMSG_CLOSEWINDOW, 0, 0));
  EXPECT_FALSE(ZELWindowDestroy(window));
  // The predicate never holds, so this pumps for the whole limit and gives a wrongly posted close
  // the chance to show.
  PumpUntil([] { return false; }, 100);
  EXPECT_TRUE(IsWindow(window));
  // The page was not even asked.
  EXPECT_TRUE(Records().empty());
  EXPECT_FALSE(ZELWindowDestroy(nullptr));
  EXPECT_FALSE(ZELWindowRequestClose(FALSE, nullptr, 0));
  // ZELWindowDestroy refuses this window, so the cleanup calls the system function directly.
  DestroyWindow(window);
}

TEST_F(WindowClose, TheLoadersWindowIsProtectedWhileTheApplicationRuns) {
  HWND loader = Open(WB_ALLOWSZEL | WB_ZELLOADERWINDOW);
  HWND other = Open(WB_ALLOWSZEL);
  EXPECT_TRUE(ZELWindowIsProtected(loader));
  EXPECT_FALSE(ZELWindowIsProtected(other));
  EXPECT_FALSE(ZELWindowRequestClose(FALSE, loader, 0));
  // Force requests are refused by windows marked so.
  ZELGetWindowParam(other)->state |= ZELWINDOW_NOFORCECLOSE;
  // The window is not protected, as checked above, so this refusal comes from the state bit alone.
  EXPECT_FALSE(ZELWindowRequestClose(TRUE, other, 0));
  DestroyWindow(loader);
  DestroyWindow(other);
}

TEST_F(WindowClose, CloseWaitersGetTheReturnValueAndTheOwnerHearsOfIt) {
  HWND owner = Open(WB_ALLOWSZEL);
  HWND withValue = Open(WB_ALLOWSZEL);
  HWND without = Open(WB_ALLOWSZEL);
  for (HWND w : {withValue, without}) {
    EXPECT_EQ("0", Eval(ContainerOf(w), "answer = 0"));
    // The owner is set in the window's record; its page is the one that reports the child closing.
    ZELGetWindowParam(w)->owner = owner;
  }
  VARIANT value;
  VariantFromInt(&value, 42);
  ContainerOf(withValue)->returnValue = VariantCreateMarshalable(&value);
  VARIANT first, second;
  // Both waiters start at 99, so 42 in one and VT_EMPTY in the other each prove that the close
  // wrote to them.
  VariantFromInt(&first, 99);
  VariantFromInt(&second, 99);
  LockedListInsert(0, ZELGetWindowParam(withValue)->closeWaiters.list, &first, LL_APPEND, 0, 0, LLF_VALUEITEM, nullptr);
  LockedListInsert(0, ZELGetWindowParam(without)->closeWaiters.list, &second, LL_APPEND, 0, 0, LLF_VALUEITEM, nullptr);
  ClearRecords();
  auto heard = [](const char* text) {
    return PumpUntil([&] {
      const std::vector<std::string> r = Records();
      // Exact matching skips the "closing ..." entries that the closing windows' own pages add to
      // the same list.
      return std::count(r.begin(), r.end(), text) == 1;
    });
  };
  EXPECT_EQ(1, SendMessageA(withValue, CMSG_CLOSEWINDOW, 0, 0));
  // Checked without pumping: the waiters must be filled by the time SendMessage returns.
  EXPECT_EQ(VT_I4, first.vt);
  EXPECT_EQ(42, first.lVal);
  EXPECT_TRUE(heard("child closing false"));
  EXPECT_EQ(1, SendMessageA(without, CMSG_CLOSEWINDOW, 0, 1));
  EXPECT_EQ(VT_EMPTY, second.vt);
  EXPECT_TRUE(heard("child closing true"));
  EXPECT_TRUE(Gone(withValue));
  EXPECT_TRUE(Gone(without));
  DestroyWindow(owner);
}

}  // namespace

// A page hears that it goes, from its <body onunload> as from window.onunload, while the program's
// object still answers it, whichever way its window ends.
TEST_F(WindowClose, ThePageHearsItsUnloadWhileExternalStillAnswers) {
  Entry("close\\attribute.htm",
        "<html><body onunload=\"external.record('gone ' + typeof external.record)\">"
        "<script>function ZELOnClosingWindow() { return 0; }</script></body></html>");
  Entry("close\\property.htm",
        "<html><body><script>window.onunload = function() { external.record('gone ' + typeof external.record); };"
        "function ZELOnClosingWindow() { return 0; }</script></body></html>");
  struct Case {
    const char* page;
    bool requested;  // through the closing protocol, else DestroyWindow
  };
  // Both ways of setting the handler are crossed with both ways of ending the window.
  for (const Case& c : {Case{"attribute.htm", false}, Case{"attribute.htm", true}, Case{"property.htm", false},
                        Case{"property.htm", true}}) {
    SCOPED_TRACE(std::string(c.page) + (c.requested ? " closed" : " destroyed"));
    ClearRecords();
    HWND window = nullptr;
    ZELIBCCreate("close", "Close", Url(std::string("close\\") + c.page).c_str(), nullptr, nullptr, nullptr,
                 WB_ALLOWSZEL, 0, &window, {}, {});
    ASSERT_TRUE(window && WaitReady(window));
    if (c.requested) {
      ASSERT_TRUE(ZELWindowRequestClose(FALSE, window, 0));
    } else {
      DestroyWindow(window);
    }
    EXPECT_TRUE(Gone(window));
    // The whole list is compared, so an unload heard twice fails too, and "function" shows that
    // external still had its method.
    EXPECT_EQ(std::vector<std::string>{"gone function"}, Records());
  }
}

// The question whether the page may go (the browser's unload command) reaches the page's
// <body onbeforeunload>.
TEST_F(WindowClose, TheUnloadQuestionReachesTheBodysBeforeUnload) {
  Entry("close\\before.htm", "<html><body onbeforeunload=\"external.record('asked')\"></body></html>");
  HWND window = nullptr;
  ZELIBCCreate("close", "Close", Url("close\\before.htm").c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0,
               &window, {}, {});
  ASSERT_TRUE(window && WaitReady(window));
  IWebBrowser2* browser = ZELIBCGetWebBrowser(ContainerOf(window)->renderer);
  ASSERT_NE(nullptr, browser);
  IOleCommandTarget* target = nullptr;
  ASSERT_EQ(S_OK, browser->QueryInterface(IID_IOleCommandTarget, reinterpret_cast<void**>(&target)));
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(S_OK, target->Exec(nullptr, OLECMDID_ONUNLOAD, 0, nullptr, &out));
  EXPECT_EQ(VT_BOOL, out.vt);
  target->Release();
  browser->Release();
  // Compared before DestroyWindow, so the single entry can only come from the command.
  EXPECT_EQ(std::vector<std::string>{"asked"}, Records());
  DestroyWindow(window);
  EXPECT_TRUE(Gone(window));
}
