// The "zel:" protocol through the HTML engine and its URL monikers: pages, scripts and images
// served from the mounted package's entries, the bind statuses and content types, an empty text,
// a file that cannot be served, and the URL parsing and combination the engine asks of it.
#include "browser/zelapp.h"

#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/urlmon.h>

#include <cstring>
#include <string>
#include <vector>

#include "html/browser_host.h"
#include "package/vfs.h"
#include "package/vfshandle.h"

namespace {

using browser_test::Host;
using inet_test::Pump;

// SetUp mounts this root, and both Entry and Url put it before a name, so an entry and the URL
// that asks for it agree character for character.
const char kRoot[] = "C:\\ZELCVFS\\PID.1F4";

std::string Narrow(const std::u16string& text) { return html::ToUtf8(text); }
std::u16string Wide(const std::string& text) { return html::FromUtf8(text); }

// Adds a file under the root. The size goes along with the data, so zero bytes inside the content
// survive, no terminator is counted, and an empty string makes an entry of size 0.
void Entry(const std::string& name, const std::string& content) {
  ZELVFSAddEntry((std::string(kRoot) + "\\" + name).c_str(), content.data(), static_cast<DWORD>(content.size()));
}

// Url("x.txt") gives "zel:C:\ZELCVFS\PID.1F4\x.txt": the prefix, then the full path as Entry
// registers it, backslashes included.
std::string Url(const std::string& name) { return std::string("zel:") + kRoot + "\\" + name; }

// A 1x1 GIF.
const char kGif[] =
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00\x00\x2c\x00\x00\x00\x00"
    "\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b";

// Mounts an empty package under kRoot for each test; a test adds its own files with Entry before
// it binds or loads anything.
class ZelProtocolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitialize(nullptr);
    // The static makes the registration happen once per process, even when the suite is repeated.
    // A failed one returns here, before the hooks are installed.
    static const BOOL registered = ZELCCInitializeMSHTML();
    ASSERT_TRUE(registered);
    ZELVFSInstallHooks();
  }
  void SetUp() override {
    // Entries are kept outside the fixture object, so they are cleared on both sides of a test:
    // nothing is left from earlier code and nothing is handed on.
    ZELVFSClear();
    ZELVFSSetRoot(kRoot);
  }
  void TearDown() override { ZELVFSClear(); }
};

// What a bind tells its callback.
class Recorder final : public IBindStatusCallback {
 public:
  // Answers for two interfaces alone. Anything else the URL moniker asks for gets E_NOINTERFACE
  // and a null pointer, which leaves it to its defaults.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IBindStatusCallback) return E_NOINTERFACE;
    *object = static_cast<IBindStatusCallback*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Counts without deleting, because a Recorder is a local variable of its test. The count starts
  // at 1 for that owner.
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // lives in the test
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return E_NOTIMPL; }
  // Splits the reports in two: byte counts go to sizes as "3/3", the rest to statuses as the
  // number and its text, "13 text/css;charset=utf-8". The begin-download report is dropped, so the
  // statuses compared in the tests do not contain it.
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG status, LPCWSTR text) override {
    if (status == BINDSTATUS_DOWNLOADINGDATA || status == BINDSTATUS_ENDDOWNLOADDATA) {
      sizes.push_back(std::to_string(progress) + "/" + std::to_string(progressMax));
    } else if (status != BINDSTATUS_BEGINDOWNLOADDATA) {
      statuses.push_back(std::to_string(status) + " " + (text ? Narrow(text) : ""));
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR) override {
    stopResult = result;
    stopped = true;
    return S_OK;
  }
  // Asks for an asynchronous bind whose data the callback pulls itself, so the content arrives
  // through OnDataAvailable, and keeps it out of the cache so that one run cannot feed the next.
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bindf, BINDINFO* info) override {
    *bindf = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_PULLDATA | BINDF_NOWRITECACHE | BINDF_NO_UI;
    // The caller states the structure's size in cbSize. It is saved over the memset, which clears
    // just that many bytes and would otherwise wipe the size too.
    const ULONG size = info->cbSize;
    std::memset(info, 0, size);
    info->cbSize = size;
    return S_OK;
  }
  // Drains what the stream has now. A read that gives no bytes or answers other than S_OK ends the
  // loop, and a later notification appends behind what is already in data.
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM* medium) override {
    char buffer[4096];
    ULONG got = 0;
    while (medium->pstm->Read(buffer, sizeof buffer, &got) == S_OK && got) data.append(buffer, got);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

  std::vector<std::string> statuses, sizes;
  std::string data;
  // Starts as a failure, so a bind that never reaches OnStopBinding cannot pass for one that ended
  // with S_OK.
  HRESULT stopResult = E_FAIL;
  bool stopped = false;

 private:
  ULONG refs_ = 1;
};

// Binds a URL to a stream through the session, as the engine's downloads do.
void Bind(const std::string& url, Recorder* recorder) {
  // A failed ASSERT leaves this helper but not the calling test, which then fails on the
  // recorder's unchanged fields as well.
  IMoniker* moniker = nullptr;
  ASSERT_EQ(S_OK, CreateURLMonikerEx(nullptr, Wide(url).c_str(), &moniker, URL_MK_UNIFORM));
  IBindCtx* bc = nullptr;
  ASSERT_EQ(S_OK, CreateAsyncBindCtx(0, recorder, nullptr, &bc));
  IStream* stream = nullptr;
  const HRESULT hr = moniker->BindToStorage(bc, nullptr, IID_IStream, reinterpret_cast<void**>(&stream));
  // An asynchronous bind has only begun at this point, and its callbacks need the message loop.
  // Waiting for OnStopBinding also keeps the recorder, a local of the caller, alive for as long as
  // the bind reports to it.
  if (hr == MK_S_ASYNCHRONOUS) {
    EXPECT_TRUE(Pump([&] { return recorder->stopped; }));
  }
  // The stream can still be null here, since an asynchronous bind hands its data to
  // OnDataAvailable instead.
  if (stream) stream->Release();
  bc->Release();
  moniker->Release();
}

// Loads a whole page through the engine. Each element calls external.record, so the recorded list
// shows which requests were answered and in what order. "lib/gone.js" and "img/gone.gif" have no
// entry on purpose.
TEST_F(ZelProtocolTest, APageWithAScriptAndAnImageComesFromThePackage) {
  Entry("app\\page.htm",
        "<html><head><title>Served</title><script src=\"code.js\"></script><script src=\"empty.js\"></script>"
        "<script src=\"lib/gone.js\"></script></head>"
        "<body><img src=\"img/pic.gif\" onload=\"external.record('image')\">"
        "<img src=\"img/gone.gif\" onload=\"external.record('gone')\" onerror=\"external.record('no image')\">"
        "<script>external.record('parsed');</script></body></html>");
  Entry("app\\code.js", "external.record('script');");
  Entry("app\\empty.js", "");
  // The picture contains zero bytes, so its length comes from the array and not from a string
  // search; the 1 taken off is the literal's own terminator.
  Entry("app\\img\\pic.gif", std::string(kGif, sizeof kGif - 1));
  Host host;
  host.Embed();
  ASSERT_TRUE(host.Go(Url("app\\page.htm")));
  // The relative sources resolved against the page's folder and came through "zel:"; the empty
  // script did not stop the page, and the missing files end their requests (no own-mode container
  // to tell) as errors of their elements.
  EXPECT_EQ((std::vector<std::string>{"script", "parsed", "image", "no image"}), host.external.calls);
  EXPECT_EQ("Served", host.Eval("document.title"));
  host.Close();
}

// Binds one file per row and compares everything the callback heard. The type follows from the
// extension, and an extension without a type of its own, such as "qqq", is served as plain text.
TEST_F(ZelProtocolTest, ABindReportsItsStatusesTypeAndWholeText) {
  struct {
    const char* name;
    std::string content;
    const char* type;
  } cases[] = {
      {"a\\page.htm", "<p>x</p>", "text/html;charset=utf-8"},
      {"a\\look.css", "p{}", "text/css;charset=utf-8"},
      {"a\\code.js", "var a;", "text/javascript;charset=utf-8"},
      {"a\\code.zel", "var b;", "text/javascript;charset=utf-8"},
      {"a\\part.htc", "<x/>", "text/x-component;charset=utf-8"},
      {"a\\defs.hdc", "d", "text/x-zimradefs;charset=utf-8"},
      {"a\\notes.qqq", "n", "text/plain;charset=utf-8"},
      {"a\\empty.txt", "", "text/plain;charset=utf-8"},
  };
  for (const auto& c : cases) {
    Entry(c.name, c.content);
    // A fresh recorder for each row, since its lists and its stop flag only ever accumulate. The
    // entries of earlier rows stay mounted, which is harmless because the names differ.
    Recorder recorder;
    Bind(Url(c.name), &recorder);
    const std::string url = Url(c.name);
    // Four reports carry the URL and the last one carries the content type. The whole list is
    // compared, so an additional, missing or reordered status fails.
    EXPECT_EQ((std::vector<std::string>{"48 " + url, "1 " + url, "2 " + url, "11 " + url,
                                        "13 " + std::string(c.type)}),
              recorder.statuses)
        << c.name;
    EXPECT_EQ(c.content, recorder.data) << c.name;
    EXPECT_EQ(S_OK, recorder.stopResult) << c.name;
    const std::string size = std::to_string(c.content.size());
    // Guards the back() below, which has no meaning on an empty list.
    ASSERT_FALSE(recorder.sizes.empty()) << c.name;
    // The last count must say that everything has arrived: "3/3" for the stylesheet "p{}", "0/0"
    // for the empty text.
    EXPECT_EQ(size + "/" + size, recorder.sizes.back()) << c.name;
  }
}

// A sink that records what the protocol reports (for what a bind does not show: the switch and
// the first Read of an empty text).
class Sink final : public IInternetProtocolSink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IInternetProtocolSink) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // Only notes the flags. Nothing is passed on to the protocol, so the test decides itself when to
  // call Continue.
  HRESULT STDMETHODCALLTYPE Switch(PROTOCOLDATA* data) override {
    calls.push_back("switch " + std::to_string(data->grfFlags));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReportProgress(ULONG status, LPCWSTR) override {
    calls.push_back("progress " + std::to_string(status));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReportData(DWORD bscf, ULONG progress, ULONG max) override {
    calls.push_back("data " + std::to_string(bscf) + " " + std::to_string(progress) + "/" + std::to_string(max));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReportResult(HRESULT result, DWORD, LPCWSTR) override {
    calls.push_back("result " + std::to_string(result));
    return S_OK;
  }
  std::vector<std::string> calls;
  // Public, so a test can see whether the protocol has given back its reference: 1 is the sink's
  // own.
  ULONG refs = 1;
};

// Drives the factory and the protocol object directly, without the URL moniker between them, so
// that return codes, reference counts and the exact calls on the sink can be checked.
TEST_F(ZelProtocolTest, TheObjectsFollowTheProtocolContract) {
  CZELAPPFactory* factory = new CZELAPPFactory;
  // Any non-null outer object has to be refused; the factory itself is simply one at hand.
  IUnknown* outer = factory;
  void* object = nullptr;
  EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IInternetProtocol, nullptr));
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer, IID_IInternetProtocol, &object));
  EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IWinInetInfo, &object));
  EXPECT_EQ(nullptr, object);
  IInternetProtocol* protocol = nullptr;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IInternetProtocol, reinterpret_cast<void**>(&protocol)));
  // Each interface obtained is released at once, so the reference counts at the end of the test
  // are not disturbed.
  for (const IID* iid : {&IID_IUnknown, &IID_IInternetProtocolRoot, &IID_IInternetProtocolSink,
                         &IID_IInternetProtocolInfo}) {
    IUnknown* other = nullptr;
    EXPECT_EQ(S_OK, protocol->QueryInterface(*iid, reinterpret_cast<void**>(&other)));
    if (other) other->Release();
  }
  EXPECT_EQ(E_NOINTERFACE, protocol->QueryInterface(IID_IWinInetInfo, &object));

  Sink sink;
  // A start that only asks for parsing succeeds without touching the sink, and one without a sink
  // is refused; the empty call list below covers both.
  EXPECT_EQ(S_OK, protocol->Start(u"zel:whatever", &sink, nullptr, PI_PARSE_URL, 0));
  EXPECT_EQ(E_POINTER, protocol->Start(Wide(Url("x.txt")).c_str(), nullptr, nullptr, 0, 0));
  EXPECT_TRUE(sink.calls.empty());
  // An empty text: all of nothing is available, and the first Read is already the end.
  Entry("empty.css", "");
  ASSERT_EQ(S_OK, protocol->Start(Wide(Url("empty.css")).c_str(), &sink, nullptr, 0, 0));
  EXPECT_EQ((std::vector<std::string>{"progress 48", "progress 1", "progress 2", "progress 11", "progress 13",
                                      "data 8 0/0", "result 0"}),
            sink.calls);
  char buffer[8];
  // A value Read would not give, so the 0 checked below must have been written by the call.
  ULONG read = 99;
  EXPECT_EQ(S_FALSE, protocol->Read(buffer, sizeof buffer, &read));
  EXPECT_EQ(0u, read);
  // Terminate is what lets go of the sink: its count must be back at 1 while the protocol object
  // itself is still alive.
  EXPECT_EQ(S_OK, protocol->Terminate(0));
  EXPECT_EQ(1u, sink.refs);
  protocol->Release();

  // A text read in pieces; a file that cannot be served switches, and Continue ends the request
  // without a container to tell.
  Sink second;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IInternetProtocol, reinterpret_cast<void**>(&protocol)));
  Entry("five.txt", "12345");
  ASSERT_EQ(S_OK, protocol->Start(Wide(Url("five.txt")).c_str(), &second, nullptr, 0, 0));
  std::string got;
  // Five characters through a window of two come as "12", "34" and "5". The short last piece must
  // still answer S_OK, since the loop appends nothing on another result; only the read after it
  // gives S_FALSE.
  HRESULT hr;
  while ((hr = protocol->Read(buffer, 2, &read)) == S_OK) got.append(buffer, read);
  EXPECT_EQ(S_FALSE, hr);
  EXPECT_EQ("12345", got);
  // Drops the reports of the first text, so the list below holds those of the missing file alone.
  second.calls.clear();
  // Start succeeds although there is no such entry. The switch request is all the sink hears until
  // Continue is called.
  ASSERT_EQ(S_OK, protocol->Start(Wide(Url("missing.htm")).c_str(), &second, nullptr, 0, 0));
  EXPECT_EQ((std::vector<std::string>{"switch " + std::to_string(PD_FORCE_SWITCH)}), second.calls);
  PROTOCOLDATA data{PD_FORCE_SWITCH, 0, nullptr, 0};
  EXPECT_EQ(S_OK, protocol->Continue(&data));
  EXPECT_EQ("result " + std::to_string(S_FALSE), second.calls.back());
  protocol->Terminate(0);
  protocol->Release();
  // Zero references left means that neither protocol object still holds on to its factory.
  EXPECT_EQ(0u, factory->Release());
}

// Checks ParseUrl row by row, then asks the engine's own security manager, which shows that the
// answers really decide the zone.
TEST_F(ZelProtocolTest, SecurityUrlsMapToTheirZones) {
  auto* protocol = new CZELAPP;
  IInternetProtocolInfo* info = nullptr;
  ASSERT_EQ(S_OK, protocol->QueryInterface(IID_IInternetProtocolInfo, reinterpret_cast<void**>(&info)));
  // The object stays alive through info, which holds a reference of its own; info->Release() at
  // the end of the rows is the last one.
  protocol->Release();
  struct {
    const char16_t* url;
    DWORD action;
    DWORD size;
    HRESULT hr;
    const char* out;
    DWORD length;
  } cases[] = {
      {u"zel:c:\\app\\x.htm", PARSE_SECURITY_URL, 100, S_OK, "file:///c:\\app\\x.htm", 22},
      {u"zel:file:///c:/x.htm", PARSE_SECURITY_URL, 100, S_OK, "file:///c:/x.htm", 26},
      {u"zel:\\\\server\\x.htm", PARSE_SECURITY_URL, 100, S_OK, "file:///\\\\server\\x.htm", 24},
      {u"zel:https://host/a", PARSE_SECURITY_URL, 100, S_OK, "http://host/a", 23},
      {u"ZEL:http://host/a", PARSE_SECURITY_URL, 100, INET_E_DEFAULT_ACTION, "", 0},
      {u"zel:www.host.com/a", PARSE_SECURITY_URL, 100, S_OK, "http://www.host.com/a", 23},
      {u"zel:relative/x.htm", PARSE_SECURITY_URL, 100, INET_E_DEFAULT_ACTION, "", 0},
      {u"http://host/a", PARSE_SECURITY_URL, 100, INET_E_DEFAULT_ACTION, "", 0},
      {u"zel:c:\\x.htm", PARSE_CANONICALIZE, 100, INET_E_DEFAULT_ACTION, "", 0},
      // Needed is 8 + 8 + 2 = 18: a buffer of that size is too small and asks for 20.
      {u"zel:c:\\x.htm", PARSE_SECURITY_URL, 18, S_FALSE, "", 20},
      {u"zel:c:\\x.htm", PARSE_SECURITY_URL, 19, S_OK, "file:///c:\\x.htm", 18},
  };
  for (const auto& c : cases) {
    // Buffer and length are zeroed for each row, so the rows that expect "" and 0 also show that a
    // refused call wrote nothing there.
    WCHAR buffer[100] = {};
    DWORD length = 0;
    EXPECT_EQ(c.hr, info->ParseUrl(c.url, static_cast<PARSEACTION>(c.action), 0, buffer, c.size, &length, 0))
        << Narrow(c.url);
    EXPECT_EQ(c.out, Narrow(buffer)) << Narrow(c.url);
    EXPECT_EQ(c.length, length) << Narrow(c.url);
  }
  info->Release();
  // The engine's zones follow the answers: package content is the local machine, a web address
  // behind "zel:" is the Internet.
  IInternetSecurityManager* manager = nullptr;
  ASSERT_EQ(S_OK, CoInternetCreateSecurityManager(nullptr, &manager, 0));
  // 99 is not a zone number, so a call that leaves the variable alone cannot match.
  DWORD zone = 99;
  EXPECT_EQ(S_OK, manager->MapUrlToZone(Wide(Url("app\\page.htm")).c_str(), &zone, 0));
  EXPECT_EQ(static_cast<DWORD>(URLZONE_LOCAL_MACHINE), zone);
  EXPECT_EQ(S_OK, manager->MapUrlToZone(u"zel:http://127.0.0.1:8080/page.htm", &zone, 0));
  EXPECT_EQ(static_cast<DWORD>(URLZONE_INTERNET), zone);
  manager->Release();
}

// Checks which relative URLs are joined to the folder of the base, which are passed through as
// they are, and how much room the answer asks for.
TEST_F(ZelProtocolTest, RelativeUrlsCombineAgainstTheBaseFolder) {
  const std::string page = Url("app\\page.htm");
  // A length of 0 stands for the usual count, the output's characters plus the terminator. Rows
  // that answer S_FALSE must state theirs, because their output is empty. The page URL has 35
  // characters, so with "#top" it needs 40: a size of 40 is refused and 42 asked for.
  struct {
    std::string base;
    const char16_t* relative;
    DWORD size;
    HRESULT hr;
    std::string out;
    DWORD length;
  } cases[] = {
      {page, u"code.js", 200, S_OK, Url("app\\code.js"), 0},
      {page, u"img/pic.gif", 200, S_OK, Url("app\\img\\pic.gif"), 0},
      {"zel:C:/app/page.htm", u"code.js", 200, S_OK, "zel:C:\\app\\code.js", 0},
      {"zel:http://127.0.0.1/d/page.htm", u"a.js", 200, S_OK, "zel:http://127.0.0.1/d/a.js", 0},
      {page, u"http://127.0.0.1/a.js", 200, S_OK, "http://127.0.0.1/a.js", 0},
      {page, u"about:blank", 200, S_OK, "about:blank", 0},
      {page, u"javascript:go(1)", 200, S_OK, "javascript:go(1)", 0},
      {page, u"zel:/lib/core.js", 200, S_OK, "zel:/lib/core.js", 0},
      // Behind "zel:", two separators lead from the loader's folder as one does; a share or a web
      // address the page wrote without "zel:" stays the page's own.
      {page, u"zel://lib/core.js", 200, S_OK, "zel:/lib/core.js", 0},
      {page, u"zel:file:///lib/core.js", 200, S_OK, "zel:\\lib\\core.js", 0},
      {page, u"\\\\host\\a.js", 200, S_OK, "\\\\host\\a.js", 0},
      {page, u"//127.0.0.1/a.js", 200, S_OK, "//127.0.0.1/a.js", 0},
      {page, u"#top", 200, S_OK, page + "#top", static_cast<DWORD>(page.size() + 5)},
      // base + "#top" + 1 is not less than the size: asks for two more.
      {page, u"#top", static_cast<DWORD>(page.size() + 5), S_FALSE, "", static_cast<DWORD>(page.size() + 7)},
      {page, u"", 200, INET_E_DEFAULT_ACTION, "", 0},
      // "x.js" alone (no folder in an unknown base) fits in 5 characters only with room for two more.
      {"zel:plain", u"x.js", 5, S_FALSE, "", 6},
      {"zel:plain", u"x.js", 6, S_OK, "x.js", 5},
  };
  auto* protocol = new CZELAPP;
  IInternetProtocolInfo* info = nullptr;
  ASSERT_EQ(S_OK, protocol->QueryInterface(IID_IInternetProtocolInfo, reinterpret_cast<void**>(&info)));
  protocol->Release();
  for (const auto& c : cases) {
    // Cleared for each row: a refused combination must leave an empty text, not the previous
    // answer.
    WCHAR buffer[200] = {};
    DWORD length = 0;
    const std::u16string base = Wide(c.base);
    EXPECT_EQ(c.hr, info->CombineUrl(base.c_str(), c.relative, 0, buffer, c.size, &length, 0))
        << c.base << " + " << Narrow(c.relative);
    EXPECT_EQ(c.out, Narrow(buffer)) << c.base << " + " << Narrow(c.relative);
    // "x.js" has 4 characters, so 5 is expected where the row does not say otherwise.
    const DWORD expected = c.length ? c.length : static_cast<DWORD>(c.out.size() + 1);
    // For a combination left to the engine the fallback above would expect 1, a count that is not
    // reported, so the length is not compared.
    if (c.hr != INET_E_DEFAULT_ACTION) {
      EXPECT_EQ(expected, length) << c.base << " + " << Narrow(c.relative);
    }
  }
  info->Release();
}

}  // namespace
