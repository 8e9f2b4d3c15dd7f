// The web browser object hosted as an application hosts it: navigation through a registered
// protocol (and file: and about:), the events and ready states, frames, same-document
// navigation, the travel log, new windows and closing, element behaviors, zones and
// window.external.
#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/urlmon.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "browser_host.h"
#include "platform/inet/test_protocol.h"

namespace browser_test {
namespace {

// Drives a web browser object embedded in a test host and compares the events, script answers and
// window state it leaves with what is expected. Serve stores a page's bytes in a log shared with
// the registered scheme "zelt", and a navigation then fetches them through that protocol. The
// checks read two records: the host's event list, often from an index taken just before the step,
// and the calls that page script made to external.record. Hooks set on the host cancel, refuse or
// redirect a step. Helper objects on a test's stack are unhooked before its body ends, because
// TearDown closes the browser after that.
struct Environment {
  Environment() { CoInitialize(nullptr); }
};
// Objects at namespace scope in one source are built in the order they are written, so COM is
// ready on this thread before the tests below are registered, and so before one of them embeds a
// browser.
const Environment kEnvironment;

// The pages of the test scheme "zelt:" (served with the protocol contract's switch and E_PENDING).
class BrowserTest : public ::testing::Test {
 protected:
  // The log comes first because the namespace is built with it, and the scheme is registered
  // before the browser is embedded, so a navigation can find it. A new log for each test also
  // means that no served page or recorded call carries over.
  void SetUp() override {
    log_ = std::make_shared<inet_test::ProtocolLog>();
    scheme_ = std::make_unique<inet_test::ScopedNamespace>(u"zelt", log_);
    host_.Embed();
  }
  // gtest runs this before it destroys the fixture, so the browser closes while its scheme and the
  // log are still there to answer it.
  void TearDown() override { host_.Close(); }
  // The path goes without the scheme: what is served as "/a.htm" is asked for as "zelt:/a.htm". A
  // literal passed as content ends at its first zero byte, so binary samples must not hold one.
  // Pages may be added in the middle of a test, before the navigation that needs them.
  void Serve(const std::string& path, const std::string& content, const std::u16string& type = u"text/html") {
    log_->Serve(html::FromUtf8(path), content, type);
  }
  // Shared with the registered namespace. It holds what Serve stored and the protocol calls that
  // were made, with the thread of each.
  std::shared_ptr<inet_test::ProtocolLog> log_;
  std::unique_ptr<inet_test::ScopedNamespace> scheme_;
  // Declared last and so destroyed first, before the scheme and the log that its browser used.
  Host host_;
};

// Two lists are compared, each in its own order: what the host heard and what the page's script
// recorded. How the entries of one interleave with the other is not fixed here.
TEST_F(BrowserTest, ANavigationFiresItsEventsInOrderOnTheHostThread) {
  // The ready state handler is set while the page is being parsed, when the state is already
  // "loading". That state is therefore seen by the "parse" entry, and the handler hears just
  // "interactive" and "complete".
  Serve("/app/page.htm",
        "<html><head><title>Page</title><script src=\"code.js\"></script></head>"
        "<body onload=\"external.record('load ' + document.readyState)\">"
        "<img src=\"pic.png\" onload=\"external.record('image')\">"
        "<script>external.record('parse ' + document.readyState);"
        "document.onreadystatechange = function () { external.record('state ' + document.readyState); };</script>"
        "</body></html>");
  // The head's script blocks the parser, so its entry has to come before the inline script of the
  // body.
  Serve("/app/code.js", "external.record('script');", u"text/javascript");
  // A PNG signature followed by four dots is enough here: the test wants the image's load event,
  // not its pixels.
  Serve("/app/pic.png", "\x89PNG\r\n\x1a\n....", u"image/png");
  ASSERT_TRUE(host_.Go("zelt:/app/page.htm"));
  // The title is known once the document is being read, so TitleChange falls after
  // NavigateComplete2. DocumentComplete has to be the last of these events.
  EXPECT_EQ((std::vector<std::string>{"BeforeNavigate2 top zelt:/app/page.htm", "DownloadBegin",
                                      "NavigateComplete2 top zelt:/app/page.htm", "TitleChange Page", "DownloadComplete",
                                      "DocumentComplete top zelt:/app/page.htm"}),
            [&] {
              // rfind(prefix, 0) looks at position 0 alone: it gives 0 when the text starts with
              // the prefix and npos otherwise. "GetHostInfo" gives 0 for the first test and is
              // dropped, while "TitleChange Page" gives npos for all five and is kept. The dropped
              // kinds are not part of the order under test.
              std::vector<std::string> out;
              for (const std::string& e : host_.Events())
                if (e.rfind("GetHostInfo", 0) && e.rfind("GetExternal", 0) && e.rfind("CommandStateChange", 0) &&
                    e.rfind("ShowObject", 0) && e.rfind("OnInPlace", 0))
                  out.push_back(e);
              return out;
            }());
  // Looks at the unfiltered list, so the events dropped above are held to the host's thread as
  // well.
  for (const Event& e : host_.events) EXPECT_EQ(GetCurrentThreadId(), e.thread) << e.text;
  // The page's script ran through window.external as it was parsed, its image loaded before
  // window.onload, and the ready states moved on.
  EXPECT_EQ((std::vector<std::string>{"script", "parse loading", "state interactive", "image", "state complete",
                                      "load complete"}),
            host_.external.calls);
  READYSTATE state;
  host_.browser->get_ReadyState(&state);
  EXPECT_EQ(READYSTATE_COMPLETE, state);
  BSTR url = nullptr;
  host_.browser->get_LocationURL(&url);
  EXPECT_EQ(u"zelt:/app/page.htm", html::BstrText(url));
  SysFreeString(url);
  // The page and its resources came through the protocol as the contract says, on this thread.
  const auto names = log_->Names();
  // These two entries prove that the slow path ran: a read had to wait for its data, and work was
  // handed back through Continue. Without them the thread check below could pass on a transfer
  // that never left this thread.
  EXPECT_NE(std::find(names.begin(), names.end(), "Read:pending"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Continue"), names.end());
  for (const auto& call : log_->calls) EXPECT_EQ(GetCurrentThreadId(), call.thread) << call.name;
  // The windows of the browser sit in the host window.
  HWND embedding = FindWindowExA(host_.window, nullptr, "Shell Embedding", nullptr);
  ASSERT_NE(nullptr, embedding);
  HWND view = FindWindowExA(embedding, nullptr, "Shell DocObject View", nullptr);
  ASSERT_NE(nullptr, view);
  EXPECT_NE(nullptr, FindWindowExA(view, nullptr, "Internet Explorer_Server", nullptr));
  // Moving one edge keeps the size; the embedding window follows.
  host_.browser->put_Left(10);
  // The width is not set here, so the 800 expected below is what the host embedded with. Left, top
  // and height must change without disturbing it or one another.
  host_.browser->put_Height(200);
  host_.browser->put_Top(20);
  LONG left = 0, top = 0, width = 0, height = 0;
  host_.browser->get_Left(&left);
  host_.browser->get_Top(&top);
  host_.browser->get_Width(&width);
  host_.browser->get_Height(&height);
  EXPECT_EQ((std::vector<LONG>{10, 20, 800, 200}), (std::vector<LONG>{left, top, width, height}));
  RECT r;
  // GetWindowRect answers in screen coordinates, which depend on where the host window stands, so
  // the differences are compared and not the edges.
  GetWindowRect(embedding, &r);
  EXPECT_EQ(800, r.right - r.left);
  EXPECT_EQ(200, r.bottom - r.top);
}

TEST_F(BrowserTest, CancelledNavigationsAndFailures) {
  Serve("/a.htm", "<p>a</p>");
  ASSERT_TRUE(host_.Go("zelt:/a.htm"));
  // BeforeNavigate2 cancelled: nothing more happens and the page stays.
  host_.cancelNavigation = [](const std::string& url) { return url.find("b.htm") != std::string::npos; };
  // Marks the end of the list so far; Events(from) then answers just what this step adds.
  size_t from = host_.events.size();
  VARIANT u;
  u.vt = VT_BSTR;
  u.bstrVal = SysAllocString(u"zelt:/b.htm");
  // A cancel by the host is no failure to the caller: Navigate2 still answers S_OK.
  EXPECT_EQ(S_OK, host_.browser->Navigate2(&u, nullptr, nullptr, nullptr, nullptr));
  VariantClear(&u);
  // There is no event to wait for, since the point is that none comes. A fixed 100 milliseconds of
  // pumping gives an unwanted one the time to show up.
  PumpFor(100);
  EXPECT_EQ((std::vector<std::string>{"BeforeNavigate2 top zelt:/b.htm"}), host_.Events(from));
  EXPECT_EQ("zelt:/a.htm", host_.Eval("location.href"));
  host_.cancelNavigation = nullptr;
  // A missing page and an unknown scheme fail with NavigateError (cancelled: no error page); a bind
  // that cannot start (no protocol) is Navigate2's answer too.
  for (const auto& [url, answer] : {std::pair<const char*, HRESULT>{"zelt:/missing.htm", S_OK},
                                    std::pair<const char*, HRESULT>{"nosuch:/x", INET_E_UNKNOWN_PROTOCOL}}) {
    from = host_.events.size();
    // Start hands back the call's own HRESULT, which differs between the two addresses, while the
    // events that follow have the same shape for both.
    EXPECT_EQ(answer, host_.Start(url)) << url;
    ASSERT_TRUE(host_.Ended(from)) << url;
    const auto events = host_.Events(from);
    // Three entries are needed before events[1] and events[2] may be read.
    ASSERT_GE(events.size(), 3u) << url;
    EXPECT_EQ("DownloadBegin", events[1]);
    // The error code follows the address in the event's text, so a match at position 0 checks the
    // kind and the address here and leaves the code open.
    EXPECT_EQ(0u, events[2].find("NavigateError " + std::string(url))) << events[2];
    EXPECT_EQ("DownloadComplete", events.back());
    EXPECT_EQ("zelt:/a.htm", host_.Eval("location.href"));
  }
  EXPECT_NE(host_.Events().end(), std::find(host_.Events().begin(), host_.Events().end(),
                                            "NavigateError zelt:/missing.htm " + std::to_string(INET_E_RESOURCE_NOT_FOUND)));
  // Not cancelled: an error page shows, and the navigation completes on it.
  host_.cancelError = [](LONG) { return false; };
  from = host_.events.size();
  // Go succeeds although the page is missing, because the navigation now completes on the error
  // page. DocumentComplete names the address that was asked for, not one of the error page.
  ASSERT_TRUE(host_.Go("zelt:/missing.htm"));
  EXPECT_EQ("DocumentComplete top zelt:/missing.htm", host_.Events(from).back());
  EXPECT_EQ("The page cannot be displayed", host_.Eval("document.title"));
}

TEST_F(BrowserTest, ANavigationToANameOfTheSameDocumentKeepsIt) {
  Serve("/page.htm", "<a name=\"sec\"></a><script>window.marker = 7;</script>");
  ASSERT_TRUE(host_.Go("zelt:/page.htm"));
  const size_t from = host_.events.size();
  host_.Eval("location.hash = 'sec'");
  // Waits until at least two events have followed the mark: with from at 9, the list must reach
  // 11.
  Pump([&] { return host_.events.size() > from + 1; });
  std::vector<std::string> events;
  for (const std::string& e : host_.Events(from))
    if (e.rfind("CommandStateChange", 0)) events.push_back(e);
  // No DownloadBegin, TitleChange or DocumentComplete appears in the list: moving to a name inside
  // the document fetches nothing.
  EXPECT_EQ((std::vector<std::string>{"BeforeNavigate2 top zelt:/page.htm#sec", "NavigateComplete2 top zelt:/page.htm#sec"}),
            events);
  EXPECT_EQ("7", host_.Eval("window.marker"));
  EXPECT_EQ("#sec", host_.Eval("location.hash"));
  READYSTATE state;
  host_.browser->get_ReadyState(&state);
  EXPECT_EQ(READYSTATE_COMPLETE, state);
}

TEST_F(BrowserTest, EachFrameCompletesBeforeTheTopDocument) {
  // The first frame has a name so that window.open can aim at it further down. The second has none
  // and is reached by its place alone.
  Serve("/top.htm", "<iframe name=one src=\"one.htm\"></iframe><iframe src=\"two.htm\"></iframe>");
  Serve("/one.htm", "<p id=p>one</p>");
  Serve("/two.htm", "<p>two</p>");
  ASSERT_TRUE(host_.Go("zelt:/top.htm"));
  std::vector<std::string> completes;
  // Here the prefix test is the other way round: comparing with 0 keeps the two kinds named and
  // drops the rest.
  for (const std::string& e : host_.Events())
    if (e.rfind("DocumentComplete", 0) == 0 || e.rfind("BeforeNavigate2", 0) == 0) completes.push_back(e);
  EXPECT_EQ((std::vector<std::string>{"BeforeNavigate2 top zelt:/top.htm", "BeforeNavigate2 frame zelt:/one.htm",
                                      "DocumentComplete frame zelt:/one.htm", "BeforeNavigate2 frame zelt:/two.htm",
                                      "DocumentComplete frame zelt:/two.htm", "DocumentComplete top zelt:/top.htm"}),
            completes);
  // Same origin: the top page reaches the frame's document.
  EXPECT_EQ("one", host_.Eval("frames[0].document.getElementById('p').innerText"));
  // A link's target names a frame: that frame navigates, the top document stays.
  Serve("/three.htm", "<p id=p>three</p>");
  // Taken before the call, so that the search below cannot stop at a frame's completion from the
  // first load.
  const size_t from = host_.events.size();
  host_.Eval("window.open('three.htm', 'one')");
  // The frame loads while messages are pumped, so the new events are scanned again until its
  // completion is among them.
  Pump([&] {
    for (const std::string& e : host_.Events(from))
      if (e == "DocumentComplete frame zelt:/three.htm") return true;
    return false;
  });
  EXPECT_EQ("three", host_.Eval("frames[0].document.getElementById('p').innerText"));
}

TEST_F(BrowserTest, AboutBlankFilesTextAndImages) {
  ASSERT_TRUE(host_.Go("about:blank"));
  EXPECT_EQ("about:blank", host_.Eval("location.href"));
  // A blank document may have an empty body or none yet; both answer "0".
  EXPECT_EQ("0", host_.Eval("document.body ? document.body.children.length : 0"));
  // mkdtemp writes the unique name over the six X in place, so this has to be a writable array and
  // not a pointer to a literal.
  char folder[] = "/tmp/zelcc-browser-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  // The stream is a temporary, destroyed at the end of the statement. That flushes and closes the
  // file before the navigation reads it.
  std::ofstream(std::string(folder) + "/page.htm") << "<p id=x>from a file</p>";
  // The folder starts with a slash, so the address gets three of them, which is a file address
  // with an empty host.
  ASSERT_TRUE(host_.Go("file://" + std::string(folder) + "/page.htm"));
  EXPECT_EQ("from a file", host_.Eval("document.getElementById('x').innerText"));
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
  // The content type decides how a document is read.
  Serve("/notes.txt", "a < b", u"text/plain");
  // Read as HTML, the "<" could begin a tag. As plain text it stays a character, and the whole
  // content stands in one PRE element.
  ASSERT_TRUE(host_.Go("zelt:/notes.txt"));
  EXPECT_EQ("a < b", host_.Eval("document.getElementsByTagName('PRE')[0].innerText"));
  Serve("/pic.gif", "GIF89a....", u"image/gif");
  // An image gets a document made for it, with an IMG element whose source is the address itself.
  ASSERT_TRUE(host_.Go("zelt:/pic.gif"));
  EXPECT_EQ("zelt:/pic.gif", host_.Eval("document.getElementsByTagName('IMG')[0].src"));
}

TEST_F(BrowserTest, TheTravelLogGoesBackAndForward) {
  for (const char* page : {"/1.htm", "/2.htm", "/3.htm"}) {
    // page[1] is the digit after the slash, so "/2.htm" gets the title "T2". The enumeration below
    // expects these titles.
    Serve(page, std::string("<title>T") + page[1] + "</title>");
    ASSERT_TRUE(host_.Go(std::string("zelt:") + page));
  }
  size_t from = host_.events.size();
  ASSERT_EQ(S_OK, host_.browser->GoBack());
  // Not being busy could also be true before the step back has begun, so more than three new
  // events are asked for as well.
  Pump([&] { return !host_.Busy() && host_.events.size() > from + 3; });
  EXPECT_EQ("zelt:/2.htm", host_.Eval("location.href"));
  auto events = host_.Events(from);
  // Leaving the newest page makes going forward possible. The host hears this as command 1,
  // CSC_NAVIGATEFORWARD, being turned on.
  EXPECT_NE(std::find(events.begin(), events.end(), "CommandStateChange 1 on"), events.end());
  Com<IServiceProvider> provider;
  ASSERT_EQ(S_OK, host_.browser->QueryInterface(IID_IServiceProvider, provider.Void()));
  Com<ITravelLogStg> log;
  ASSERT_EQ(S_OK, provider->QueryService(SID_STravelLogCursor, IID_ITravelLogStg, log.Void()));
  DWORD count = 0;
  EXPECT_EQ(S_OK, log->GetCount(TLEF_ABSOLUTE, &count));
  EXPECT_EQ(3u, count);
  // The current entry is not counted among the back ones: on page 2 of 3 that leaves one.
  EXPECT_EQ(S_OK, log->GetCount(TLEF_RELATIVE_BACK, &count));
  EXPECT_EQ(1u, count);
  // Entries: back ones nearest first, then the current one, then forward ones.
  Com<IEnumTravelLogEntry> entries;
  ASSERT_EQ(S_OK, log->EnumEntries(TLEF_ABSOLUTE, entries.Out()));
  std::vector<std::string> seen;
  ITravelLogEntry* entry = nullptr;
  ULONG fetched = 0;
  // Asks for one entry at a time until Next stops answering S_OK. Each entry comes with a
  // reference to release, and its two strings are the caller's to free with CoTaskMemFree.
  while (entries->Next(1, &entry, &fetched) == S_OK && fetched) {
    LPOLESTR title = nullptr, url = nullptr;
    entry->GetTitle(&title);
    entry->GetURL(&url);
    seen.push_back(Utf8(title) + " " + Utf8(url));
    CoTaskMemFree(title);
    CoTaskMemFree(url);
    entry->Release();
  }
  EXPECT_EQ((std::vector<std::string>{"T1 zelt:/1.htm", "T2 zelt:/2.htm", "T3 zelt:/3.htm"}), seen);
  // Removing the forward entry; the current one stays.
  Com<ITravelLogEntry> forward, current;
  // Offsets count from the current entry: 1 is page 3, 0 is page 2, and -1, used further down, is
  // page 1.
  ASSERT_EQ(S_OK, log->GetRelativeEntry(1, forward.Out()));
  ASSERT_EQ(S_OK, log->GetRelativeEntry(0, current.Out()));
  EXPECT_EQ(S_OK, log->RemoveEntry(forward.p));
  EXPECT_NE(S_OK, log->RemoveEntry(current.p));
  // With page 3 removed there is nothing ahead of page 2, so the step forward fails at the call
  // itself.
  EXPECT_EQ(E_FAIL, host_.browser->GoForward());
  // TravelTo goes to an entry.
  Com<ITravelLogEntry> first;
  ASSERT_EQ(S_OK, log->GetRelativeEntry(-1, first.Out()));
  from = host_.events.size();
  ASSERT_EQ(S_OK, log->TravelTo(first.p));
  Pump([&] { return !host_.Busy() && host_.events.size() > from + 3; });
  EXPECT_EQ("zelt:/1.htm", host_.Eval("location.href"));
}

TEST_F(BrowserTest, NewWindowsAndClosing) {
  Serve("/opener.htm", "<p>opener</p>");
  // The popup reports to the external object of the browser it runs in, so the entry landing in
  // the second host's list shows where the page was loaded.
  Serve("/popup.htm", "<p id=p>popup</p><script>external.record('popup ' + (window.opener != null));</script>");
  ASSERT_TRUE(host_.Go("zelt:/opener.htm"));
  // The host hands a browser of its own: it navigates, and window.open answers its window.
  Host second;
  second.Embed();
  // The hook's answer decides what becomes of window.open: a browser is used for the new page, and
  // a null hook, as set later, cancels it. The lambda refers to the second host, so it must be
  // cleared before that host goes.
  host_.newWindow = [&](const std::string&) { return second.browser.p; };
  // The variable w stays in the page's global scope, and a later check reaches the popup's
  // document through it.
  EXPECT_EQ("true", host_.Eval("var w = window.open('popup.htm', '_blank', 'width=300'); w != null"));
  auto events = host_.Events();
  EXPECT_NE(std::find(events.begin(), events.end(), "EvaluateNewWindow zelt:/popup.htm"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "NewWindow3 zelt:/popup.htm"), events.end());
  // window.open returns before the popup has loaded. Its completion is an event of the second
  // host, so that list is watched.
  ASSERT_TRUE(Pump([&] {
    for (const std::string& e : second.Events())
      if (e == "DocumentComplete top zelt:/popup.htm") return true;
    return false;
  }));
  EXPECT_EQ((std::vector<std::string>{"popup true"}), second.external.calls);
  EXPECT_EQ("popup", host_.Eval("w.document.getElementById('p').innerText"));
  // A host that cancels: no window, and window.open answers null.
  host_.newWindow = nullptr;
  EXPECT_EQ("null", host_.Eval("window.open('popup.htm')"));
  // A sink that knows only NewWindow2 hears that.
  host_.knowsNewWindow3 = false;
  host_.Eval("window.open('popup.htm')");
  events = host_.Events();
  // The older event carries no address, so the recorded text ends after its blank.
  EXPECT_EQ("NewWindow2 ", events.back());
  host_.knowsNewWindow3 = true;
  // A host that refuses through its new-window manager hears nothing more.
  host_.blockNewWindows = true;
  const size_t from = host_.events.size();
  // EvaluateNewWindow is asked before NewWindow3, so a refusal there leaves it as the sole new
  // entry.
  EXPECT_EQ("null", host_.Eval("window.open('popup.htm')"));
  EXPECT_EQ((std::vector<std::string>{"EvaluateNewWindow zelt:/popup.htm"}), host_.Events(from));
  // window.close asks the host.
  host_.Eval("window.close()");
  EXPECT_EQ("WindowClosing", host_.events.back().text);
  // TearDown closes host_ and knows nothing of this second host, so it is closed here.
  second.Close();
}

// An element behavior that records its life, registers a custom event and answers "ping".
class RecordingBehavior final : public IElementBehavior, public IDispatch, public IElementBehaviorSubmit {
 public:
  // The log is borrowed and must outlive the behavior. The name tells the entries of several
  // behaviors in one log apart.
  RecordingBehavior(std::vector<std::string>* log, const std::string& name) : log_(log), name_(name) {}
  // Each of the three bases derives from IUnknown, so the casts pick which one is meant. IUnknown
  // is answered through IElementBehavior each time, which gives the object the single identity COM
  // asks for.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IElementBehavior) *object = static_cast<IElementBehavior*>(this);
    else if (riid == IID_IDispatch) *object = static_cast<IDispatch*>(this);
    else if (riid == IID_IElementBehaviorSubmit) *object = static_cast<IElementBehaviorSubmit*>(this);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The count is copied first, because no member may be read once the object has deleted itself.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }
  // Keeps the site's object model for the life of the attachment and registers the custom event.
  // The cookie received is what later tells FireEvent which event is meant.
  HRESULT STDMETHODCALLTYPE Init(IElementBehaviorSite* site) override {
    log_->push_back(name_ + " Init");
    site->QueryInterface(IID_IElementBehaviorSiteOM, reinterpret_cast<void**>(&om_));
    return om_->RegisterEvent(const_cast<LPOLESTR>(u"onZELPing"), 0, &cookie_);
  }
  HRESULT STDMETHODCALLTYPE Notify(LONG event, VARIANT*) override {
    log_->push_back(name_ + " Notify(" + std::to_string(event) + ")");
    return S_OK;
  }
  // Gives back the reference taken by Init and clears it, so a call of "fire" after this answers
  // DISP_E_MEMBERNOTFOUND.
  HRESULT STDMETHODCALLTYPE Detach() override {
    log_->push_back(name_ + " Detach");
    if (om_) om_->Release();
    om_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Looks at the first name alone and compares it exactly. "ping" becomes 1 and "fire" becomes 2,
  // the numbers Invoke tests for.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    const Text name = names[0];
    ids[0] = name == u"ping" ? 1 : name == u"fire" ? 2 : DISPID_UNKNOWN;
    return ids[0] == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    // Both are methods: a property read of them is not found (script then calls them).
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (id == 1) {
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocString(u"pong");
      return S_OK;
    }
    // The event object is created with a reference of our own, which is released once the handlers
    // have run.
    if (id == 2 && om_) {
      IHTMLEventObj* event = nullptr;
      om_->CreateEventObject(&event);
      const HRESULT hr = om_->FireEvent(cookie_, event);
      event->Release();
      return hr;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
  // A form holding the element submits what the behavior adds.
  HRESULT STDMETHODCALLTYPE GetSubmitInfo(IHTMLSubmitData* data) override {
    // The strings are freed after the call, so they remain the behavior's own. A behavior named
    // "Rec" adds the pair from=Rec.
    BSTR name = SysAllocString(u"from");
    BSTR value = SysAllocString(html::FromUtf8(name_).c_str());
    data->appendNameValuePair(name, value);
    SysFreeString(name);
    SysFreeString(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }

 private:
  // Starts at 1 for the reference that the factory hands to its caller.
  std::atomic<ULONG> refs_{1};
  std::vector<std::string>* log_;
  std::string name_;
  IElementBehaviorSiteOM* om_ = nullptr;
  LONG cookie_ = -1;
};

class RecordingFactory final : public IElementBehaviorFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IElementBehaviorFactory) {
      *object = static_cast<IElementBehaviorFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The factory lives on a test's stack, so the counts are fixed numbers and no Release can delete
  // it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // Gets the name without the "#default#" in front. Names other than the two known are refused
  // with E_NOINTERFACE. A new behavior's first reference passes to the caller.
  HRESULT STDMETHODCALLTYPE FindBehavior(BSTR name, BSTR, IElementBehaviorSite*, IElementBehavior** behavior) override {
    const Text n = html::BstrText(name);
    if (n != u"Rec" && n != u"Added") return E_NOINTERFACE;
    *behavior = new RecordingBehavior(&log, Utf8(n));
    return S_OK;
  }
  // One list for the behaviors made here, so that their entries show the order between them. They
  // hold a pointer to it, which ties their use to the factory's life.
  std::vector<std::string> log;
};

TEST_F(BrowserTest, ElementBehaviorsOfTheHostsFactory) {
  RecordingFactory factory;
  host_.behaviorFactory = &factory;
  // This sheet belongs to the host and not to the page, so DIV elements of class b get the
  // behavior although the page's own markup never names it.
  host_.hostCss = u"DIV.b { behavior: url(#default#Rec) }";
  Serve("/b.htm",
        "<div id=d class=b onZELPing=\"external.record('pinged ' + event.type)\"></div>"
        "<span id=s></span>"
        "<script>document.getElementById('s').addBehavior('#default#Added');</script>");
  ASSERT_TRUE(host_.Go("zelt:/b.htm"));
  // addBehavior at once, the style's behavior when parsing ends; both hear the document ready.
  EXPECT_EQ((std::vector<std::string>{"Added Init", "Added Notify(0)", "Rec Init", "Rec Notify(0)", "Added Notify(1)",
                                      "Rec Notify(1)"}),
            factory.log);
  // A behavior's members on the element, and its event reaching the page's handler.
  EXPECT_EQ("pong", host_.Eval("document.getElementById('d').ping()"));
  // The event goes from the behavior's FireEvent to the handler in the element's attribute. Its
  // type is the registered name without "on" and in lower case, so "onZELPing" arrives as
  // "zelping".
  host_.Eval("document.getElementById('d').fire()");
  EXPECT_EQ((std::vector<std::string>{"pinged zelping"}), host_.external.calls);
  host_.Eval("document.getElementById('s').attachEvent('onZELPing', function () { external.record('attached'); });"
             "document.getElementById('s').fire()");
  EXPECT_EQ("attached", host_.external.calls.back());
  // Leaving the page detaches them.
  Serve("/c.htm", "<p>c</p>");
  ASSERT_TRUE(host_.Go("zelt:/c.htm"));
  // The six entries checked above fill places 0 to 5, so the detaches are at 6 and 7, in the order
  // in which the behaviors were attached.
  EXPECT_EQ("Added Detach", factory.log[6]);
  EXPECT_EQ("Rec Detach", factory.log[7]);
  // A form hands over what its elements' behaviors add.
  Serve("/form.htm", "<form id=f action=\"c.htm\"><input name=q value=1><div class=b></div></form>");
  ASSERT_TRUE(host_.Go("zelt:/form.htm"));
  const size_t from = host_.events.size();
  host_.Eval("document.getElementById('f').submit()");
  ASSERT_TRUE(Pump([&] {
    for (const std::string& e : host_.Events(from))
      if (e.rfind("DocumentComplete top zelt:/c.htm", 0) == 0) return true;
    return false;
  }));
  // The input gives q=1 and the DIV's behavior adds from=Rec. The pairs stand in the order of
  // their elements in the form.
  EXPECT_EQ("zelt:/c.htm?q=1&from=Rec", host_.Eval("location.href"));
  // The factory goes before TearDown closes the browser. The last page, c.htm, has no DIV of class
  // b, so no behavior is attached then that would still write to the log.
  host_.behaviorFactory = nullptr;
}

// A security manager of the host that puts the test scheme into the Internet zone.
class InternetZone final : public IInternetSecurityManager {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IInternetSecurityManager) {
      *object = static_cast<IInternetSecurityManager*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE SetSecuritySite(IInternetSecurityMgrSite*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSecuritySite(IInternetSecurityMgrSite**) override { return E_NOTIMPL; }
  // Claims just the addresses under zelt:/web/. For others, such as zelt:/local.htm,
  // INET_E_DEFAULT_ACTION leaves the choice to the default manager.
  HRESULT STDMETHODCALLTYPE MapUrlToZone(LPCWSTR url, DWORD* zone, DWORD) override {
    if (Text(url).rfind(u"zelt:/web/", 0) != 0) return INET_E_DEFAULT_ACTION;
    *zone = URLZONE_INTERNET;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSecurityId(LPCWSTR, BYTE*, DWORD*, DWORD_PTR) override { return INET_E_DEFAULT_ACTION; }
  // Single actions are left to the defaults as well, so what the test sees follows from the zone
  // alone.
  HRESULT STDMETHODCALLTYPE ProcessUrlAction(LPCWSTR, DWORD, BYTE*, DWORD, BYTE*, DWORD, DWORD, DWORD) override {
    return INET_E_DEFAULT_ACTION;
  }
  HRESULT STDMETHODCALLTYPE QueryCustomPolicy(LPCWSTR, REFGUID, BYTE**, DWORD*, BYTE*, DWORD, DWORD) override {
    return INET_E_DEFAULT_ACTION;
  }
  HRESULT STDMETHODCALLTYPE SetZoneMapping(DWORD, LPCWSTR, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetZoneMappings(DWORD, IEnumString**, DWORD) override { return E_NOTIMPL; }
};

TEST_F(BrowserTest, PagesOfTheInternetZoneGetNoExternalAndNoHostBehaviors) {
  InternetZone zones;
  RecordingFactory factory;
  host_.securityManager = &zones;
  host_.behaviorFactory = &factory;
  Serve("/local.htm", "<p>local</p>");
  Serve("/web/remote.htm", "<div id=d></div><script>document.getElementById('d').addBehavior('#default#Rec');</script>");
  ASSERT_TRUE(host_.Go("zelt:/local.htm"));
  // The local page is the control: with the same host, external exists and works, so its absence
  // on the next page comes from the zone.
  EXPECT_EQ("true", host_.Eval("window.external != null"));
  host_.Eval("external.record('local')");
  EXPECT_EQ((std::vector<std::string>{"local"}), host_.external.calls);
  const size_t from = host_.events.size();
  ASSERT_TRUE(host_.Go("zelt:/web/remote.htm"));
  EXPECT_EQ("true", host_.Eval("window.external == null"));
  const auto events = host_.Events(from);
  // The host is not even asked for its external object while the remote page loads.
  EXPECT_EQ(events.end(), std::find(events.begin(), events.end(), "GetExternal"));
  // Each behavior of this factory logs its Init, so an empty log means that none was started.
  EXPECT_TRUE(factory.log.empty());
  host_.securityManager = nullptr;
  host_.behaviorFactory = nullptr;
}

TEST_F(BrowserTest, RefreshZoomAndWhatIsNotSupported) {
  // One entry is recorded for each run of the page, so a second entry shows that the refresh ran
  // it again.
  Serve("/r.htm", "<script>external.record('ran');</script>");
  ASSERT_TRUE(host_.Go("zelt:/r.htm"));
  const size_t from = host_.events.size();
  ASSERT_EQ(S_OK, host_.browser->Refresh());
  Pump([&] { return host_.external.calls.size() == 2 && !host_.Busy(); });
  // A refresh reloads the page without navigation events, as the platform does.
  std::vector<std::string> events;
  // Drops what starts with "Get", the host's being asked for its information and its external
  // object, and keeps the rest.
  for (const std::string& e : host_.Events(from))
    if (e.rfind("Get", 0)) events.push_back(e);
  // The page has no title element, so its address serves as the title.
  EXPECT_EQ((std::vector<std::string>{"DownloadBegin", "TitleChange zelt:/r.htm", "DownloadComplete"}), events);
  // A script URL runs in the page with no navigation; a string it answers becomes the page.
  const size_t before = host_.events.size();
  // The first script is wrapped in void and answers undefined, so the page stays. The second reads
  // the variable set by the first and answers "<p id=p>yes", which becomes the document. The %20
  // must be decoded to blanks before either runs.
  for (const char16_t* url : {u"javascript:void(window.ran%20=%20'yes')", u"javascript:'<p%20id=p>'+window.ran"}) {
    VARIANT script;
    script.vt = VT_BSTR;
    script.bstrVal = SysAllocString(url);
    EXPECT_EQ(S_OK, host_.browser->Navigate2(&script, nullptr, nullptr, nullptr, nullptr));
    VariantClear(&script);
  }
  EXPECT_EQ("yes", host_.Eval("document.getElementById('p').innerText"));
  // Compared on the raw list: neither script address caused a single event of whatever kind.
  EXPECT_EQ(before, host_.events.size());
  VARIANT zoom;
  zoom.vt = VT_I4;
  zoom.lVal = 150;
  EXPECT_EQ(S_OK, host_.browser->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, &zoom, nullptr));
  VARIANT out;
  VariantInit(&out);
  // With no input and an output variant the same command reads the zoom back.
  EXPECT_EQ(S_OK, host_.browser->ExecWB(OLECMDID_OPTICAL_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, &out));
  EXPECT_EQ(150, out.lVal);
  EXPECT_EQ(OLECMDERR_E_NOTSUPPORTED, host_.browser->ExecWB(OLECMDID_PRINT, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr));
  // Message boxes of the page go to the host, and so does the context menu of a right click.
  host_.Eval("alert('hello')");
  EXPECT_EQ("ShowMessage hello", host_.events.back().text);
  HWND server = FindWindowExA(FindWindowExA(FindWindowExA(host_.window, nullptr, "Shell Embedding", nullptr), nullptr,
                                            "Shell DocObject View", nullptr),
                              nullptr, "Internet Explorer_Server", nullptr);
  // SendMessage returns after the window has handled the message, so the host's entry can be read
  // without pumping.
  SendMessageA(server, WM_RBUTTONUP, 0, MAKELONG(10, 10));
  EXPECT_EQ("ShowContextMenu", host_.events.back().text);
}

}  // namespace
}  // namespace browser_test
