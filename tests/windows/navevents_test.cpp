// Navigation and document events of containers through the real engine: the ready state of a
// top-level navigation, the ready events of own-mode containers and the document events of others,
// silent navigations, navigation errors, new-window requests and close requests.
#include <gtest/gtest.h>
#include <platform/sockets.h>

#include <algorithm>
#include <string>

#include "browser/delivery.h"
#include "browser/navevents.h"
#include "fixture.h"

using namespace wintest;

namespace {

// Runs pages in real containers and checks which navigation, document, new-window and close events
// reach their script. Page handlers write each event as a text record through external.record, and
// the tests pump messages until the expected record is there, then compare counts or container
// state. SetUp clears the records because they are shared by the whole process, and a record left
// by an earlier test would satisfy a wait too soon. In these tests, containers opened with
// WB_ALLOWSZEL get ready events and those opened without it get document-complete events.
class NavigationEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ClearRecords();
  }
};

// Handlers that report an event's name, the file part of its URL and its last (top-level) item.
const char kHandlers[] =
    "function file(u) { return u.substring(Math.max(u.lastIndexOf('\\\\'), u.lastIndexOf('/')) + 1); }"
    "function rec(n, a) { external.record(n + ' ' + file(a[0]) + ' ' + a[a.length - 1]); }"
    "function ZELOnBeforeNavigation(o, a) { rec('before', a); }"
    "function ZELOnContainerReady(o, a) { rec('ready', a); }"
    "function ZELOnDocumentComplete(o, a) { rec('complete', a); }"
    "function ZELOnChildDocumentComplete(o, a) { rec('child-complete', a); }"
    "function ZELOnChildContainerReady(o, a) { rec('child-ready', a); }";

// The extra script lands after the handlers in the same script block, so it can add further
// handler functions or run statements while the page loads.
void Page(const std::string& name, const std::string& extra = "") {
  Entry("nav\\" + name, "<html><head><script>" + std::string(kHandlers) + extra +
                            "</script></head><body><p id=\"part\">text</p></body></html>");
}

// The caller, empty by default, is passed for both container arguments. The window stays null if
// none was made, which tests check before they use it.
HWND Open(const std::string& page, DWORD flags, ZELContainerPtr caller = {}) {
  HWND window = nullptr;
  const std::string url = Url("nav\\" + page);
  ZELIBCCreate("win", "Title", url.c_str(), nullptr, nullptr, nullptr, flags, 0, &window, caller, caller);
  return window;
}

// Compares whole records, so the name, the file and the top-level mark must all match.
size_t Count(const std::string& record) {
  const auto all = Records();
  return static_cast<size_t>(std::count(all.begin(), all.end(), record));
}

bool Has(const std::string& record) { return Count(record) > 0; }

// Navigates and waits until the page is complete again (and its queued events are through).
void Navigate(const ZELContainerPtr& container, const std::string& url, const char* headers = nullptr) {
  // Only the call's result is checked here; tests pump for the events they expect. A failed ASSERT
  // leaves just this helper, and the calling test goes on.
  ASSERT_EQ(0, ZELContainerNavigate(container, container, url.c_str(), nullptr, 0, headers, nullptr));
}

// A loopback port that nothing listens on.
int ClosedPort() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 from the initializer, so the system picks a free one; getsockname reads it
  // back, and closing the socket leaves it without a listener.
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int length = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  closesocket(s);
  return ntohs(a.sin_port);
}

TEST_F(NavigationEvents, AnOwnModeContainerIsReadyOncePerTopLevelNavigation) {
  Page("one.htm");
  Page("two.htm", "external.record('loaded two');");
  HWND window = Open("one.htm", WB_ALLOWSZEL | WB_ALLOWSRENAVIGATION);
  ASSERT_NE(nullptr, window);
  ZELContainerPtr container = ContainerOf(window);
  ASSERT_TRUE(PumpUntil([] { return Has("ready one.htm true") && Has("before one.htm true"); }));
  const DWORD bits = ZELCONTAINER_READY | ZELCONTAINER_NAVIGATED | ZELCONTAINER_COMPLETED;
  EXPECT_EQ(bits, container->state & bits);
  EXPECT_EQ(1, container->navigationFinished);

  // A navigation that asks for silence raises nothing and keeps the page ready: its document
  // completes without a second ready event.
  const std::string header = std::string(kNavigationNoEvent) + "\r\n";
  Navigate(container, Url("nav\\two.htm"), header.c_str());
  // With the events silenced, the record written by the page's own script is the sign that the new
  // document ran.
  ASSERT_TRUE(PumpUntil([] { return Has("loaded two"); }));
  // A condition that never holds uses up the whole wait, so a late event would be recorded before
  // its absence is checked. The result is ignored on purpose.
  PumpUntil([] { return false; }, 300);
  EXPECT_FALSE(Has("before two.htm true"));
  EXPECT_FALSE(Has("ready two.htm true"));
  EXPECT_TRUE(container->state & ZELCONTAINER_READY);

  // A plain top-level navigation starts over: not ready (0x80) until its document completes,
  // then one ready event again.
  Navigate(container, Url("nav\\one.htm"));
  // Read before any pumping: once messages run, the document may complete and set the bit again.
  EXPECT_EQ(0u, container->state & ZELCONTAINER_READY);
  EXPECT_EQ(0, container->navigationFinished);
  // The first load already left one such record, so the new event is the second; waiting with Has
  // would return at once.
  ASSERT_TRUE(PumpUntil([] { return Count("ready one.htm true") == 2; }));
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(2u, Count("ready one.htm true"));
  EXPECT_EQ(2u, Count("before one.htm true"));
  DestroyWindow(window);
}

TEST_F(NavigationEvents, AFragmentNavigationKeepsThePageReady) {
  Page("one.htm");
  HWND window = Open("one.htm", WB_ALLOWSZEL | WB_ALLOWSRENAVIGATION);
  ZELContainerPtr container = ContainerOf(window);
  ASSERT_TRUE(PumpUntil([] { return Has("ready one.htm true"); }));
  // The target is an element of the page already loaded, so no new document is loaded. The state
  // is read right after the call and again after a wait, to catch both an immediate and a delayed
  // reset.
  Navigate(container, Url("nav\\one.htm") + "#part");
  EXPECT_TRUE(container->state & ZELCONTAINER_READY);
  PumpUntil([] { return false; }, 300);
  EXPECT_TRUE(container->state & ZELCONTAINER_READY);
  EXPECT_EQ(1u, Count("ready one.htm true"));
  DestroyWindow(window);
}

TEST_F(NavigationEvents, AFrameDocumentNeitherMakesThePageReadyNorRaisesTheReadyEvent) {
  // The inner page has no handlers, so the record about inner.htm must come from the outer page;
  // its last item is false because the navigation is in a frame.
  Entry("nav\\inner.htm", "<html><body>inner</body></html>");
  Entry("nav\\outer.htm", "<html><head><script>" + std::string(kHandlers) +
                               "</script></head><body><iframe src=\"inner.htm\"></iframe></body></html>");
  HWND window = Open("outer.htm", WB_ALLOWSZEL);
  ASSERT_TRUE(PumpUntil([] { return Has("ready outer.htm true"); }));
  PumpUntil([] { return false; }, 300);
  // Coalesced events arrive after the synchronous ones; the set is what counts.
  std::vector<std::string> records = Records();
  std::sort(records.begin(), records.end());
  // Comparing the whole set also rules out a ready event for inner.htm, a second one for outer.htm
  // and document-complete events.
  EXPECT_EQ((std::vector<std::string>{"before inner.htm false", "before outer.htm true", "ready outer.htm true"}),
            records);
  DestroyWindow(window);
}

TEST_F(NavigationEvents, OtherContainersTellTheirCallerOfEveryCompletedDocument) {
  Page("parent.htm");
  Page("child.htm");
  HWND parentWindow = Open("parent.htm", WB_ALLOWSZEL | WB_ROOTWINDOW);
  ZELContainerPtr parent = ContainerOf(parentWindow);
  ASSERT_TRUE(PumpUntil([] { return Has("ready parent.htm true"); }));
  // The parent is the caller here, and the missing WB_ALLOWSZEL is what makes the child raise
  // document-complete events instead of ready ones.
  HWND childWindow = Open("child.htm", WB_ROOTWINDOW, parent);
  ASSERT_NE(nullptr, childWindow);
  ZELContainerPtr child = ContainerOf(childWindow);
  ASSERT_TRUE(PumpUntil([] { return Has("complete child.htm true") && Has("child-complete child.htm true"); }));
  // Own-mode ready events are not theirs.
  EXPECT_FALSE(Has("ready child.htm true"));
  EXPECT_FALSE(Has("child-ready child.htm true"));
  Navigate(child, Url("nav\\child.htm"));
  // The second navigation loads the same page, so the count has to go from 1 to 2: completion is
  // told again for each load.
  ASSERT_TRUE(PumpUntil([] { return Count("complete child.htm true") == 2; }));
  DestroyWindow(childWindow);
  DestroyWindow(parentWindow);
}

TEST_F(NavigationEvents, NavigationErrors) {
  const std::string bad = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/gone.htm";
  // Own mode: logged, marked on the window, no page asked and no error page.
  Page("own.htm", "function ZELOnNavigationError(o, a) { external.record('asked'); }");
  HWND own = Open("own.htm", WB_ALLOWSZEL | WB_ALLOWSRENAVIGATION);
  ZELContainerPtr ownContainer = ContainerOf(own);
  ASSERT_TRUE(PumpUntil([] { return Has("ready own.htm true"); }));
  Navigate(ownContainer, bad);
  // The mark is set on the container's window, not on the program window that Open returned.
  ASSERT_TRUE(PumpUntil([&] { return GetPropA(ownContainer->window, "ZELCNAVIGATIONERROR") != nullptr; }));
  EXPECT_EQ(1, ownContainer->navigationFinished);
  EXPECT_FALSE(Has("asked"));

  // Other containers ask their caller's page, which gets the URL, the status and the top-level mark.
  Page("parent.htm",
       "function ZELOnNavigationError(o, a) { external.record('error ' + a[0] + ' ' + (a[2] != 0) + ' ' + a[3]);"
       " return 8194; }");
  Page("child.htm");
  HWND parentWindow = Open("parent.htm", WB_ALLOWSZEL | WB_ROOTWINDOW);
  ZELContainerPtr parent = ContainerOf(parentWindow);
  ASSERT_TRUE(PumpUntil([] { return Has("ready parent.htm true"); }));
  HWND childWindow = Open("child.htm", WB_ROOTWINDOW, parent);
  ZELContainerPtr child = ContainerOf(childWindow);
  ASSERT_TRUE(PumpUntil([] { return Has("complete child.htm true"); }));
  Navigate(child, bad);
  // The record carries the URL as it was passed in, then true for a nonzero status and true for a
  // top-level navigation.
  ASSERT_TRUE(PumpUntil([&] { return Has("error " + bad + " true true"); }));
  EXPECT_EQ(1, child->navigationFinished);
  // Here the caller's page was asked, so the window mark of own mode is not set.
  EXPECT_EQ(nullptr, GetPropA(child->window, "ZELCNAVIGATIONERROR"));
  DestroyWindow(childWindow);
  DestroyWindow(parentWindow);
  DestroyWindow(own);
}

TEST_F(NavigationEvents, ANewWindowRequestIsCancelledUnlessAContainerIsGiven) {
  Page("open.htm",
       "function ZELOnWBNewWindow(o, a) { external.record('new ' + a[0] + ' ' + a[1] + ' ' + a[2] + ' ' + a[3] + "
       "' ' + a[4]); }");
  HWND window = Open("open.htm", WB_ALLOWSZEL);
  ZELContainerPtr container = ContainerOf(window);
  ASSERT_TRUE(PumpUntil([] { return Has("ready open.htm true"); }));
  // The handler only records and returns no container, so window.open gives null; String turns
  // that into text that can be compared.
  EXPECT_EQ("null", Eval(container, "String(window.open('open.htm'))"));
  EXPECT_TRUE(Has("new null null false false false"));
  DestroyWindow(window);
}

TEST_F(NavigationEvents, TheCloseHandlerCanKeepTheWindow) {
  Page("close.htm", "var keep = true; function ZELOnWBClose(o, a) { external.record('close ' + a[0]);"
                    " if (keep) return 8194; }");
  HWND window = Open("close.htm", WB_ALLOWSZEL);
  ZELContainerPtr container = ContainerOf(window);
  ASSERT_TRUE(PumpUntil([] { return Has("ready close.htm true"); }));
  Eval(container, "window.close()");
  // Checked without pumping: the handler has already run when Eval returns.
  ASSERT_TRUE(Has("close false"));
  PumpUntil([] { return false; }, 300);
  // The handler returned 8194 because keep was true, and the wait gave a delayed close time to
  // happen.
  EXPECT_TRUE(IsWindow(window));
  // With keep false the handler returns nothing and the close goes ahead; the window may go only
  // after Eval returns, so the test pumps for it.
  Eval(container, "keep = false; window.close()");
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }));
  // Reached with a live window only if the expectation above failed; it keeps the window out of
  // later tests.
  if (IsWindow(window)) DestroyWindow(window);
}

}  // namespace
