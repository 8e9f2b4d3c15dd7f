// URL monikers: bindings driving a registered protocol as the contract says, downloads over http
// from a real server (callback order and thread, headers, abort, a large body in bounded memory),
// the download calls and the cache they fill, file and about URLs, URL combination and zones.
#include <gtest/gtest.h>
#include <platform/sanitizers.h>
#include <platform/urlmon.h>
#include <platform/windowing.h>
#include <platform/wininet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/inet/http_peer.h"
#include "platform/inet/test_protocol.h"

namespace {

// Runs during static initialization, before any test can touch the cache, so that entries land in
// a fresh folder and the checks for absent ones start from nothing.
const bool kHome = inet_test::UseFreshHome();

// Cuts each UTF-16 unit down to one byte, so it is exact for ASCII only, as is its counterpart
// below.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

using inet_test::Pump;

// A bind status callback that records what it is told, reads the data as it comes, and can abort.
class Recorder final : public IBindStatusCallback {
 public:
  // Remembers the thread that creates it; Note compares each noted callback's thread with this
  // one. The count starts at one for the test, which ends its use with Release.
  explicit Recorder(DWORD bindf) : bindf_(bindf), thread_(GetCurrentThreadId()) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IBindStatusCallback) {
      *object = static_cast<IBindStatusCallback*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding* binding) override {
    Note("start");
    binding_ = binding;
    // Held until OnStopBinding, so that OnProgress can ask the binding for headers and
    // OnDataAvailable can abort it.
    binding_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG, ULONG, ULONG status, LPCWSTR text) override {
    if (status == BINDSTATUS_BEGINDOWNLOADDATA) {
      Note("begin");
      beginText = text ? Narrow(text) : "";
      IWinInetHttpInfo* info = nullptr;
      // Bindings that do not offer HTTP information simply leave `disposition` empty.
      if (binding_ && SUCCEEDED(binding_->QueryInterface(IID_IWinInetHttpInfo, reinterpret_cast<void**>(&info)))) {
        char buffer[256];
        // Goes in as the buffer's capacity and comes back as the length of the header text, which
        // is what `assign` needs.
        DWORD size = sizeof buffer;
        if (info->QueryInfo(HTTP_QUERY_CONTENT_DISPOSITION, buffer, &size, nullptr, nullptr) == S_OK)
          disposition.assign(buffer, size);
        info->Release();
      }
    } else if (status == BINDSTATUS_DOWNLOADINGDATA) {
      // How many progress reports arrive depends on how the data is delivered, so a run of them is
      // noted once. Another event in between starts a new note.
      if (events.empty() || events.back() != "downloading") Note("downloading");
    } else if (status == BINDSTATUS_ENDDOWNLOADDATA) {
      Note("end");
    } else if (status == BINDSTATUS_MIMETYPEAVAILABLE) {
      mime = text ? Narrow(text) : "";
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR) override {
    Note("stop");
    stopResult = result;
    // This flag is what Bind pumps messages for, so an asynchronous bind counts as finished only
    // once this callback has come.
    stopped = true;
    if (binding_) binding_->Release();
    binding_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bindf, BINDINFO* info) override {
    *bindf = bindf_;
    // The caller states the size of its structure in cbSize. Just that many bytes are cleared, and
    // the size is put back because the clearing wipes it; the zeros left behind ask for a plain
    // GET.
    const ULONG size = info->cbSize;
    std::memset(info, 0, size);
    info->cbSize = size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD bscf, DWORD, FORMATETC*, STGMEDIUM* medium) override {
    // The flags are tested separately because a body that arrives in one piece can carry both.
    if (bscf & BSCF_FIRSTDATANOTIFICATION) Note("first");
    if (bscf & BSCF_LASTDATANOTIFICATION) Note("last");
    char buffer[16384];
    ULONG got = 0;
    HRESULT hr;
    // Drains what is there at each notification. The loop ends on E_PENDING while more is to come
    // and on S_FALSE at the end of the data; the test for `got` stops it should a successful read
    // deliver nothing.
    while ((hr = medium->pstm->Read(buffer, sizeof buffer, &got)) == S_OK && got) {
      total += got;
      // With `keep` off the bytes are only counted, so a large body does not pile up in the
      // recorder itself.
      if (keep) data.append(buffer, got);
    }
    lastRead = hr;
    // Zero means no abort. Otherwise the bind is cancelled from inside its own callback, at the
    // first notification that brings the total up to the limit.
    if (abortAfter && total >= abortAfter && binding_) binding_->Abort();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

  // Event names in the order they came; the tests compare this list or its two ends.
  std::vector<std::string> events;
  bool otherThread = false;
  std::string mime, beginText, disposition, data;
  bool keep = true;
  size_t total = 0, abortAfter = 0;
  HRESULT lastRead = S_OK, stopResult = S_OK;
  bool stopped = false;

 private:
  void Note(const char* event) {
    events.push_back(event);
    if (GetCurrentThreadId() != thread_) otherThread = true;
  }
  std::atomic<ULONG> refs_{1};
  DWORD bindf_;
  DWORD thread_;
  IBinding* binding_ = nullptr;
};

// Flags for binds that report through messages and let the callback read the data itself. Asking
// for the newest version keeps an older cached copy from standing in for the download.
constexpr DWORD kAsync = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_GETNEWESTVERSION | BINDF_PULLDATA | BINDF_NO_UI;

// Binds `url` to a stream with `recorder`; async binds are pumped to their end.
HRESULT Bind(const std::string& url, Recorder* recorder, IStream** stream = nullptr) {
  IMoniker* moniker = nullptr;
  HRESULT hr = CreateURLMonikerEx(nullptr, Wide(url).c_str(), &moniker, URL_MK_UNIFORM);
  // Nothing has been acquired yet, so there is nothing to release on this path.
  if (FAILED(hr)) return hr;
  IBindCtx* bc = nullptr;
  // The bind context is what carries the recorder to the moniker as its status callback.
  CreateAsyncBindCtx(0, recorder, nullptr, &bc);
  IStream* result = nullptr;
  hr = moniker->BindToStorage(bc, nullptr, IID_IStream, reinterpret_cast<void**>(&result));
  if (hr == MK_S_ASYNCHRONOUS) {
    // A non-fatal check, so that after a timeout the objects below are still released.
    EXPECT_TRUE(Pump([&] { return recorder->stopped; }));
  }
  // A caller that passes `stream` takes over the reference and must release it, and may find null
  // there after a failed bind.
  if (stream) {
    *stream = result;
  } else if (result) {
    result->Release();
  }
  bc->Release();
  moniker->Release();
  return hr;
}

TEST(UrlMonikers, ABindDrivesARegisteredProtocolAsTheContractSays) {
  auto log = std::make_shared<inet_test::ProtocolLog>();
  std::string page(3000, 'x');
  // A repeating alphabet shows lost or swapped pieces. The protocol splits the page at byte 1,500,
  // and 1500 % 26 = 18, so the second half starts with 's' and cannot pass for the first.
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>('a' + i % 26);
  log->Serve(u"/app/page.htm", page);
  inet_test::ScopedNamespace scheme(u"zeltest", log);
  // Without a cache write the run of events depends on the protocol alone.
  auto* recorder = new Recorder(kAsync | BINDF_NOWRITECACHE);
  ASSERT_EQ(MK_S_ASYNCHRONOUS, Bind("zeltest:/app/page.htm", recorder));
  EXPECT_EQ(S_OK, recorder->stopResult);
  EXPECT_EQ(page, recorder->data);
  EXPECT_EQ("text/html", recorder->mime);
  EXPECT_EQ("zeltest:/app/page.htm", recorder->beginText);
  // The two halves show here: "downloading" and "first" belong to the first 1,500 bytes, the
  // second "downloading", "end" and "last" to the rest. "downloading" appears twice because
  // "first" lies between.
  EXPECT_EQ((std::vector<std::string>{"start", "begin", "downloading", "first", "downloading", "end", "last", "stop"}),
            recorder->events);
  EXPECT_FALSE(recorder->otherThread);
  // Start on this thread, Continue after each Switch, reads up to E_PENDING and then S_FALSE,
  // the request locked while data flows and terminated at the end.
  EXPECT_EQ((std::vector<std::string>{"Start", "Continue", "LockRequest", "Read:pending", "Continue", "Read:end",
                                      "UnlockRequest", "Terminate"}),
            log->Names());
  for (const auto& call : log->calls) EXPECT_EQ(GetCurrentThreadId(), call.thread) << call.name;
  recorder->Release();

  // A missing path fails the bind with the protocol's result, and nothing is cached.
  recorder = new Recorder(kAsync);
  // The return value is not looked at, since the failure is expected in the callback's stop
  // result.
  Bind("zeltest:/app/missing.htm", recorder);
  EXPECT_EQ(INET_E_RESOURCE_NOT_FOUND, recorder->stopResult);
  recorder->Release();
  DWORD size = 0;
  // A null buffer of size zero fails for an existing entry too, but with
  // ERROR_INSUFFICIENT_BUFFER; only the error code tells that the entry is absent.
  EXPECT_FALSE(GetUrlCacheEntryInfoA("zeltest:/app/missing.htm", nullptr, &size));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST(UrlMonikers, SynchronousBindsAndTheFileAndAboutProtocols) {
  auto log = std::make_shared<inet_test::ProtocolLog>();
  log->Serve(u"/x.js", "var x = 1;", u"text/javascript");
  inet_test::ScopedNamespace scheme(u"zelsync", log);
  // Without BINDF_ASYNCHRONOUS the call returns with the whole body in the stream.
  auto* recorder = new Recorder(BINDF_NOWRITECACHE);
  recorder->keep = false;
  IStream* stream = nullptr;
  // Returning S_OK rather than MK_S_ASYNCHRONOUS means that no message was pumped: the stop
  // callback has to have come during the call itself.
  ASSERT_EQ(S_OK, Bind("zelsync:/x.js", recorder, &stream));
  EXPECT_EQ(S_OK, recorder->stopResult);
  recorder->Release();
  ASSERT_NE(nullptr, stream);
  stream->Release();

  char folder[] = "/tmp/zelcc-file-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  // The space in the name makes the bind succeed only if "%20" in the URL is decoded before the
  // file is opened.
  const std::string path = std::string(folder) + "/page one.htm";
  std::ofstream(path) << "<html>file</html>";
  recorder = new Recorder(BINDF_NOWRITECACHE);
  EXPECT_EQ(S_OK, Bind("file://" + std::string(folder) + "/page%20one.htm", recorder));
  EXPECT_EQ("<html>file</html>", recorder->data);
  EXPECT_EQ("text/html", recorder->mime);
  recorder->Release();
  recorder = new Recorder(BINDF_NOWRITECACHE);
  // A synchronous bind has no later callback to wait for, so the error is expected from the call
  // itself.
  EXPECT_EQ(INET_E_RESOURCE_NOT_FOUND, Bind("file://" + std::string(folder) + "/none.htm", recorder));
  recorder->Release();
  recorder = new Recorder(BINDF_NOWRITECACHE);
  EXPECT_EQ(S_OK, Bind("about:blank", recorder));
  // An empty body is still a success and still has a type.
  EXPECT_EQ("", recorder->data);
  EXPECT_EQ("text/html", recorder->mime);
  recorder->Release();
  recorder = new Recorder(BINDF_NOWRITECACHE);
  // It makes no difference whether creating the moniker or binding it fails, as Bind returns the
  // error of either.
  EXPECT_EQ(INET_E_UNKNOWN_PROTOCOL, Bind("nosuchscheme:x", recorder));
  recorder->Release();
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// Each test starts a server of its own with an empty folder; the member's destructor stops the
// server and removes the folder, also when the test fails.
class UrlMonikersOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inet_test::HttpPeer::Available()) GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(peer_.Start()) << "the HTTP server did not start";
  }
  inet_test::HttpPeer peer_;
};

TEST_F(UrlMonikersOverHttp, DownloadCallbacksComeInOrderOnTheStartingThread) {
  auto* recorder = new Recorder(kAsync);
  // The query holds the header value the server is to send back: %20 stands for a space and %22
  // for a quotation mark, which gives the disposition compared below.
  ASSERT_EQ(MK_S_ASYNCHRONOUS, Bind(peer_.Url("/disposition?v=attachment;%20filename=%22a%20b.txt%22"), recorder));
  EXPECT_EQ(S_OK, recorder->stopResult);
  EXPECT_EQ("attachment body", recorder->data);
  EXPECT_EQ("attachment; filename=\"a b.txt\"", recorder->disposition);
  EXPECT_EQ("application/octet-stream", recorder->mime);
  // "start", "begin", "end", "last" and "stop" are the five events to be found. What lies between
  // "begin" and "end" varies with the arrival of the data, so the list is checked from both ends,
  // and this guard keeps the indexes valid.
  ASSERT_GE(recorder->events.size(), 5u);
  EXPECT_EQ("start", recorder->events.front());
  EXPECT_EQ("begin", recorder->events[1]);
  EXPECT_EQ("stop", recorder->events.back());
  EXPECT_EQ("last", recorder->events[recorder->events.size() - 2]);
  EXPECT_EQ("end", recorder->events[recorder->events.size() - 3]);
  EXPECT_FALSE(recorder->otherThread);
  recorder->Release();
  // The download is the URL's cache entry now.
  const std::string url = peer_.Url("/disposition?v=attachment;%20filename=%22a%20b.txt%22");
  DWORD size = 0;
  // The first call fails on purpose and leaves the bytes needed in `size`; the second fills a
  // buffer of that size. The strings of the entry lie in the same buffer, so it must live as long
  // as `entry` is used.
  EXPECT_FALSE(GetUrlCacheEntryInfoA(url.c_str(), nullptr, &size));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  std::vector<BYTE> buffer(size);
  auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
  ASSERT_TRUE(GetUrlCacheEntryInfoA(url.c_str(), entry, &size));
  // "attachment body" is 10 + 1 + 4 = 15 bytes long.
  EXPECT_EQ(15u, entry->dwSizeLow);
  EXPECT_NE(std::string::npos, std::string(entry->lpHeaderInfo).find("Content-Disposition: attachment"));

  // A server error fails the bind; a refused connection too.
  recorder = new Recorder(kAsync);
  // The HTTP status has to come out as the same error a missing page of a registered protocol
  // gives.
  Bind(peer_.Url("/status/404"), recorder);
  EXPECT_EQ(INET_E_RESOURCE_NOT_FOUND, recorder->stopResult);
  recorder->Release();
  recorder = new Recorder(kAsync);
  // Nothing is expected to listen on port 1 of the local machine, so the connection is refused at
  // once.
  Bind("http://127.0.0.1:1/", recorder);
  EXPECT_EQ(INET_E_CANNOT_CONNECT, recorder->stopResult);
  recorder->Release();
}

TEST_F(UrlMonikersOverHttp, AbortHalfWayEndsTheBindAndKeepsNothing) {
  auto* recorder = new Recorder(kAsync);
  recorder->keep = false;
  // The abort falls after about a twentieth of the 20,000,000 bytes, long before the body could be
  // complete.
  recorder->abortAfter = 1000000;
  const std::string url = peer_.Url("/bytes?n=20000000&delay=5");
  Bind(url, recorder);
  EXPECT_EQ(E_ABORT, recorder->stopResult);
  // Falling short of the full size shows that the transfer really stopped, and not just that an
  // abort was reported after the whole body had been read.
  EXPECT_LT(recorder->total, 20000000u);
  EXPECT_EQ("stop", recorder->events.back());
  recorder->Release();
  DWORD size = 0;
  EXPECT_FALSE(GetUrlCacheEntryInfoA(url.c_str(), nullptr, &size));
  // The part that did arrive must not be left behind as a cache entry.
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

// The largest resident memory the process has had so far, in kilobytes, from the VmHWM line of
// /proc; 0 if there is no such line. The value never falls, so only the growth between two
// readings says something. atol skips the blanks that follow the six-character label.
long PeakKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
  return 0;
}

TEST_F(UrlMonikersOverHttp, LargeBodiesStreamToAFileInBoundedMemory) {
  // Read before the first transfer. Two bodies of 50,000,000 bytes follow, and the peak may grow
  // by less than 32 * 1024 KB, 32 MiB, so holding even one of them in memory would fail the test.
  const long before = PeakKilobytes();
  auto* recorder = new Recorder(kAsync);
  // Storing the body in the recorder would by itself break the memory limit below.
  recorder->keep = false;
  Bind(peer_.Url("/bytes?n=50000000"), recorder);
  EXPECT_EQ(S_OK, recorder->stopResult);
  EXPECT_EQ(50000000u, recorder->total);
  // The last read has to report the end of the data, not E_PENDING.
  EXPECT_EQ(S_FALSE, recorder->lastRead);
  recorder->Release();
  // The same through the download calls.
  char folder[] = "/tmp/zelcc-download-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  const std::string target = std::string(folder) + "/big.bin";
  ASSERT_EQ(S_OK, URLDownloadToFileA(nullptr, peer_.Url("/bytes?n=50000000").c_str(), target.c_str(), 0, nullptr));
  // Opened at its end, so the position tellg returns is the file's size.
  std::ifstream file(target, std::ios::binary | std::ios::ate);
  EXPECT_EQ(50000000, static_cast<long>(file.tellg()));
  // (The address checker keeps freed memory aside for a while, so the peak says nothing there.)
#if !defined(ZELCC_SANITIZED)
  EXPECT_LT(PeakKilobytes() - before, 32 * 1024) << "the body went through memory";
#else
  (void)before;
#endif
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

TEST_F(UrlMonikersOverHttp, DownloadToCacheFile) {
  peer_.Write("cached.txt", "cached content");
  char path[MAX_PATH];
  ASSERT_EQ(S_OK, URLDownloadToCacheFileA(nullptr, peer_.Url("/cached.txt").c_str(), path, sizeof path, 0, nullptr));
  // A system path: the host file behind it holds the body.
  std::string host = path;
  // Turns "C:\\a\\b.txt" into "/a/b.txt": the slashes are changed first, then the drive letter and
  // its colon are dropped.
  for (char& c : host)
    if (c == '\\') c = '/';
  if (host.size() > 2 && host[1] == ':') host = host.substr(2);
  std::ifstream file(host);
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ("cached content", content);
  DWORD size = 0;
  // The insufficient buffer error shows that the entry exists, and `size` becomes the length of
  // the buffer used below.
  EXPECT_FALSE(GetUrlCacheEntryInfoA(peer_.Url("/cached.txt").c_str(), nullptr, &size));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  // A retrieved entry stays until it is unlocked as often as it was retrieved.
  const std::string url = peer_.Url("/cached.txt");
  std::vector<char> info(size);
  auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(info.data());
  // Each retrieval adds a lock, so the entry now holds two. The first unlock leaves one and
  // deletion is still refused; the second frees the entry; a third finds nothing to unlock.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(RetrieveUrlCacheEntryFileA(url.c_str(), entry, &size, 0));
  EXPECT_STREQ(path, entry->lpszLocalFileName);
  EXPECT_FALSE(DeleteUrlCacheEntryA(url.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  EXPECT_TRUE(UnlockUrlCacheEntryFileA(url.c_str(), 0));
  EXPECT_FALSE(DeleteUrlCacheEntryA(url.c_str()));
  EXPECT_TRUE(UnlockUrlCacheEntryFileA(url.c_str(), 0));
  EXPECT_FALSE(UnlockUrlCacheEntryFileA(url.c_str(), 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  // Retrieval only looks in the cache: a URL that was not downloaded is not fetched, it fails.
  EXPECT_FALSE(RetrieveUrlCacheEntryFileA(peer_.Url("/never").c_str(), entry, &size, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_TRUE(DeleteUrlCacheEntryA(url.c_str()));
  // Deleting the entry must take the stored file with it.
  EXPECT_FALSE(std::ifstream(host).good());
  EXPECT_NE(S_OK, URLDownloadToCacheFileA(nullptr, peer_.Url("/missing").c_str(), path, sizeof path, 0, nullptr));
  char tiny[4];
  // The download itself could succeed; what fails is that the path of the cached file does not fit
  // in four characters.
  EXPECT_EQ(E_OUTOFMEMORY, URLDownloadToCacheFileA(nullptr, peer_.Url("/cached.txt").c_str(), tiny, 4, 0, nullptr));
}

TEST(UrlMonikers, UrlsCombineThroughTheirProtocols) {
  struct Case {
    const char16_t* base;
    const char16_t* relative;
    const char16_t* expected;
  };
  // The base's folder is "/b/c/", the last segment "d;p" being dropped, so "../../g" climbs to the
  // root and gives "/g". Two more ".." have nowhere to go and are ignored. A bare query keeps the
  // path, a bare fragment also keeps the query, and backslashes count as slashes.
  const Case cases[] = {
      {u"http://a/b/c/d;p?q", u"g", u"http://a/b/c/g"},
      {u"http://a/b/c/d;p?q", u"./g/", u"http://a/b/c/g/"},
      {u"http://a/b/c/d;p?q", u"/g", u"http://a/g"},
      {u"http://a/b/c/d;p?q", u"//g", u"http://g"},
      {u"http://a/b/c/d;p?q", u"?y", u"http://a/b/c/d;p?y"},
      {u"http://a/b/c/d;p?q", u"#s", u"http://a/b/c/d;p?q#s"},
      {u"http://a/b/c/d;p?q", u"../../g", u"http://a/g"},
      {u"http://a/b/c/d;p?q", u"../../../../g", u"http://a/g"},
      {u"http://a/b/c/d;p?q", u"..\\x\\y.htm", u"http://a/b/x/y.htm"},
      {u"http://a/b/", u"https://other/x", u"https://other/x"},
      {u"file:///C:/app/page.htm", u"img/x.png", u"file:///C:/app/img/x.png"},
      // A registered scheme's own CombineUrl answers first.
      {u"zelcomb:/app/page.htm", u"x.js", u"zelcomb:/app/x.js"},
      {u"zelcomb:/app/page.htm", u"/root.css", u"zelcomb:/root.css"},
  };
  // No page is served because combining never starts a request; the scheme only has to be
  // registered for its CombineUrl to be asked.
  auto log = std::make_shared<inet_test::ProtocolLog>();
  inet_test::ScopedNamespace scheme(u"zelcomb", log);
  for (const Case& c : cases) {
    WCHAR out[256];
    DWORD length = 0;
    ASSERT_EQ(S_OK, CoInternetCombineUrl(c.base, c.relative, 0, out, 256, &length, 0)) << Narrow(c.relative);
    EXPECT_EQ(Narrow(c.expected), Narrow(out)) << Narrow(c.base) << " + " << Narrow(c.relative);
  }
  WCHAR small[4];
  DWORD length = 0;
  EXPECT_EQ(E_POINTER, CoInternetCombineUrl(u"http://a/b", u"c", 0, small, 4, &length, 0));
  EXPECT_EQ(11u, length);
}

TEST(UrlMonikers, UrlTextEscapesAndUnescapes) {
  struct Case {
    const char* url;
    DWORD flags;
    const char* expected;
  };
  // By default the escaping stops at the query and leaves a percent sign alone, so text that is
  // already escaped is not escaped twice. URL_ESCAPE_SPACES_ONLY goes on into the query and
  // fragment unless the second flag holds it back.
  const Case escapes[] = {
    {"http://h/a b?c d#e f", URL_ESCAPE_SPACES_ONLY, "http://h/a%20b?c%20d#e%20f"},
    {"http://h/a b?c d", URL_ESCAPE_SPACES_ONLY | URL_DONT_ESCAPE_EXTRA_INFO, "http://h/a%20b?c d"},
    {"http://h/<a b>%\"?x y", 0, "http://h/%3Ca%20b%3E%%22?x y"},
    {"http://h/100%", URL_ESCAPE_PERCENT, "http://h/100%25"},
  };
  for (const Case& c : escapes) {
    char out[64];
    DWORD length = sizeof out;
    ASSERT_EQ(S_OK, UrlEscapeA(c.url, out, &length, c.flags)) << c.url;
    EXPECT_STREQ(c.expected, out);
    // On success the length leaves out the terminator, unlike the length asked for when the buffer
    // is too small.
    EXPECT_EQ(std::strlen(c.expected), length);
  }
  char tiny[8];
  DWORD length = sizeof tiny;
  EXPECT_EQ(E_POINTER, UrlEscapeA("a b c d e", tiny, &length, URL_ESCAPE_SPACES_ONLY));
  // Nine characters, of which four spaces grow by two each, make 17, and the terminator makes 18.
  EXPECT_EQ(18u, length);

  // "%41" becomes "A", while "%zz" and the cut-off "%4" are not valid escapes and stay as they
  // are. In the last case the question mark comes out of an escape, so it does not start a query
  // and the "%20" after it is still decoded.
  const Case unescapes[] = {
    {"file:///C:/a%20b/%41%zz%4", 0, "file:///C:/a b/A%zz%4"},
    {"zel://p/a%20b?q%20r#s%20t", URL_DONT_UNESCAPE_EXTRA_INFO, "zel://p/a b?q%20r#s%20t"},
    {"a%3fb%20c", URL_DONT_UNESCAPE_EXTRA_INFO, "a?b c"},
  };
  for (const Case& c : unescapes) {
    char url[64];
    // Unescaping in place overwrites its input, so it works on a copy; the result is never longer
    // than the source.
    std::strcpy(url, c.url);
    ASSERT_EQ(S_OK, UrlUnescapeA(url, nullptr, nullptr, c.flags | URL_UNESCAPE_INPLACE));
    EXPECT_STREQ(c.expected, url);
    std::u16string wide(c.url, c.url + std::strlen(c.url));
    char16_t out[64];
    DWORD size = 64;
    ASSERT_EQ(S_OK, UrlUnescapeW(wide.data(), out, &size, c.flags));
    // The returned size is used as the text's length, so a count that included the terminator
    // would fail the comparison.
    EXPECT_EQ(std::u16string(c.expected, c.expected + std::strlen(c.expected)), std::u16string(out, size));
  }
}

TEST(UrlMonikers, DefaultZones) {
  auto log = std::make_shared<inet_test::ProtocolLog>();
  // Registration is what makes the difference here: "zelzone:" maps to the local machine, while
  // "other:", which nobody registered, maps to the internet.
  inet_test::ScopedNamespace scheme(u"zelzone", log);
  IInternetSecurityManager* manager = nullptr;
  ASSERT_EQ(S_OK, CoInternetCreateSecurityManager(nullptr, &manager, 0));
  struct Case {
    const char16_t* url;
    DWORD zone;
  };
  for (const Case& c : {Case{u"file:///C:/x.htm", URLZONE_LOCAL_MACHINE}, Case{u"about:blank", URLZONE_LOCAL_MACHINE},
                        Case{u"zelzone:/app/x.htm", URLZONE_LOCAL_MACHINE}, Case{u"http://example/", URLZONE_INTERNET},
                        Case{u"https://example/", URLZONE_INTERNET}, Case{u"other:x", URLZONE_INTERNET}}) {
    // A value none of the cases expects, so a call that leaves the zone unset is caught.
    DWORD zone = 99;
    EXPECT_EQ(S_OK, manager->MapUrlToZone(c.url, &zone, 0));
    EXPECT_EQ(c.zone, zone) << Narrow(c.url);
  }
  BYTE id[64];
  DWORD size = sizeof id;
  ASSERT_EQ(S_OK, manager->GetSecurityId(u"http://Example:8080/x", id, &size, 0));
  // The scheme and the lower-case host are compared, 12 characters without the port; the four
  // bytes that follow them are left out of the comparison.
  EXPECT_EQ("http:example", std::string(reinterpret_cast<char*>(id), size - 4));
  manager->Release();
}

}  // namespace
