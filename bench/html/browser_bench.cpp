// The web browser object's hot paths: navigations per second of a page with 10 scripts and 50
// images from an in-memory pluggable protocol, and download throughput through BindToStorage
// beside curl fetching the same URL from the same local server (Python's http.server) in the
// same run.
#include <benchmark/benchmark.h>
#include <platform/com.h>
#include <platform/urlmon.h>
#include <platform/windowing.h>
#include <platform/wininet.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "html/browser.h"
#include "html/exdisp.h"

namespace {

// The cache and jar of the run live in a folder of their own.
const bool kHome = [] {
  // Static, because the exit handler is a plain function pointer and cannot capture. It is
  // constructed before the handler is registered, so the handler runs before its destructor.
  static std::string home;
  // A writable array, since mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/zelcc-bench-home-XXXXXX";
  if (!mkdtemp(folder)) return false;
  home = folder;
  // This runs during static initialization, before any benchmark, and overrides a value inherited
  // from the environment.
  setenv("ZELCC_HOME", folder, 1);
  std::atexit([] { std::system(("rm -rf '" + home + "'").c_str()); });
  return true;
}();

// Runs the message loop of the calling thread until done() returns true; there is no time limit,
// so the condition must eventually hold.
void Pump(const std::function<bool()>& done) {
  while (!done()) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    // The second check avoids a wait when the messages just dispatched finished the work. The wait
    // ends on new input or after 1 ms, so a condition that changes without a message is still
    // noticed.
    if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
  }
}

// Pages from memory, all reported inside Start.
std::map<std::u16string, std::string>& Pages() {
  // Inserting into a std::map does not move its other values, so the pointer a MemoryProtocol
  // keeps to its page stays valid when more pages are added.
  static std::map<std::u16string, std::string> pages;
  return pages;
}

// Serves one request from Pages(). Start looks up the bytes and reports them complete at once,
// then Read copies them out piece by piece from position_. The object begins with one reference,
// held by its creator, and deletes itself when the last is released.
class MemoryProtocol final : public IInternetProtocol {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IInternetProtocolRoot || riid == IID_IInternetProtocol) {
      *object = static_cast<IInternetProtocol*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ no longer exists after the delete.
    const ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Start(LPCWSTR url, IInternetProtocolSink* sink, IInternetBindInfo*, DWORD flags,
                                  HANDLE_PTR) override {
    // With this flag the caller wants the URL parsed only, so nothing may be reported to the sink.
    if (flags & PI_PARSE_URL) return S_OK;
    std::u16string path(url);
    // Drops the scheme: "zelbench:/app/page.htm" becomes "/app/page.htm", the form of the keys in
    // Pages(). Without a colon, npos + 1 wraps to 0 and the whole string is kept.
    path = path.substr(path.find(u':') + 1);
    auto found = Pages().find(path);
    if (found == Pages().end()) {
      // The failure travels through the sink, while Start itself succeeds.
      sink->ReportResult(INET_E_RESOURCE_NOT_FOUND, 0, nullptr);
      return S_OK;
    }
    // Set before any report, because the sink may call Read from inside ReportData. The string
    // belongs to Pages().
    data_ = &found->second;
    // The length test keeps size() - 4 from wrapping on short paths.
    const bool page = path.size() > 4 && path.substr(path.size() - 4) == u".htm";
    sink->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, page ? u"text/html" : u"application/octet-stream");
    const ULONG size = static_cast<ULONG>(data_->size());
    // First, last and fully available together: progress equals the maximum, and no further
    // notification follows.
    sink->ReportData(BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, size, size);
    sink->ReportResult(S_OK, 0, nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Continue(PROTOCOLDATA*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Abort(HRESULT, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Terminate(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Suspend() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
    // Hands out what is left, up to the buffer size. A 2,008-byte image read with a 1,500-byte
    // buffer gives 1,500, then 508, then 0. Before a successful Start there is no data and the
    // answer is 0.
    const size_t n = data_ ? std::min<size_t>(size, data_->size() - position_) : 0;
    if (n) std::memcpy(buffer, data_->data() + position_, n);
    position_ += n;
    *read = static_cast<ULONG>(n);
    // A short final read still returns S_OK; S_FALSE comes only with the next, empty one.
    return n ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRequest(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnlockRequest() override { return S_OK; }

 private:
  std::atomic<ULONG> refs_{1};
  const std::string* data_ = nullptr;
  size_t position_ = 0;
};

// Creates a MemoryProtocol per request. The reference counts are constants, so QueryInterface
// needs no AddRef and no Release destroys the factory; whoever declares it must keep it alive.
class MemoryFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** object) override {
    auto* protocol = new MemoryProtocol;
    const HRESULT hr = protocol->QueryInterface(riid, object);
    // Gives up the creator's reference. After a successful QueryInterface the caller holds the
    // only one; after a failed one this deletes the object.
    protocol->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

void BM_NavigateZelPageWithScriptsAndImages(benchmark::State& state) {
  CoInitialize(nullptr);
  // Static, because the library may call this function several times and a constant reference
  // count could not keep a local factory alive.
  static MemoryFactory factory;
  IInternetSession* session = nullptr;
  CoInternetGetSession(0, &session, 0);
  session->RegisterNameSpace(&factory, CLSID{}, u"zelbench", 0, nullptr, 0);
  std::string page = "<html><head><title>bench</title>";
  for (int i = 0; i < 10; ++i) {
    page += "<script src=\"s" + std::to_string(i) + ".js\"></script>";
    // The digit arithmetic works only for a single digit, so more than 10 scripts would need
    // another way to build the key. Running the function again just overwrites the same entries.
    Pages()[u"/app/s" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".js"] =
        "var v" + std::to_string(i) + " = " + std::to_string(i) + "; function f" + std::to_string(i) +
        "(x) { return x * 2; }";
  }
  page += "</head><body>";
  for (int i = 0; i < 50; ++i) {
    const std::string name = "i" + std::to_string(i) + ".png";
    // The relative name resolves against /app/page.htm, giving the /app/ key stored below.
    page += "<div><img src=\"" + name + "\"></div>";
    // Only the 8-byte PNG signature is real; 2,000 filler bytes follow it.
    Pages()[u"/app/" + std::u16string(name.begin(), name.end())] = std::string("\x89PNG\r\n\x1a\n") + std::string(2000, 'x');
  }
  page += "</body></html>";
  Pages()[u"/app/page.htm"] = page;
  html::RegisterWebBrowser();
  IWebBrowser2* browser = nullptr;
  CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IWebBrowser2, reinterpret_cast<void**>(&browser));
  VARIANT url;
  url.vt = VT_BSTR;
  url.bstrVal = SysAllocString(u"zelbench:/app/page.htm");
  for (auto _ : state) {
    browser->Navigate2(&url, nullptr, nullptr, nullptr, nullptr);
    Pump([&] {
      // Starts as busy, so a call that leaves the value unwritten does not end the wait early.
      VARIANT_BOOL busy = VARIANT_TRUE;
      browser->get_Busy(&busy);
      return busy == VARIANT_FALSE;
    });
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  VariantClear(&url);
  IOleObject* ole = nullptr;
  browser->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole));
  // The browser is closed explicitly before the last references go, and its namespace is removed
  // only afterwards.
  ole->Close(OLECLOSE_NOSAVE);
  ole->Release();
  browser->Release();
  session->UnregisterNameSpace(&factory, u"zelbench");
}
BENCHMARK(BM_NavigateZelPageWithScriptsAndImages)->Unit(benchmark::kMillisecond);

// A local HTTP server with one 100 MB file, for the whole run.
class Server {
 public:
  // The first call writes the file and starts the server; both download benchmarks then share it
  // until exit.
  static Server& Get() {
    static Server server;
    return server;
  }
  // The port stays 0 when any step of the constructor fails, so this one test covers them all.
  bool ok() const { return port_ > 0; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big.bin"; }
  static constexpr size_t kSize = 100u << 20;
  ~Server() {
    // The id is -1 before the fork and after a failed one, and kill(-1) would signal every process
    // the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaps the child, so the server has ended before its folder is removed.
      waitpid(pid_, nullptr, 0);
    }
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }

 private:
  Server() {
    char folder[] = "/tmp/zelcc-bench-XXXXXX";
    if (!mkdtemp(folder)) return;
    folder_ = folder;
    {
      // The enclosing block closes the stream, so the whole file is on disk before the server
      // starts.
      std::ofstream file(folder_ + "/big.bin", std::ios::binary);
      std::string block(1 << 20, 'z');
      // kSize is an exact multiple of the 1 MB block, so 100 writes give exactly the 104,857,600
      // bytes that the download benchmark checks for.
      for (size_t i = 0; i < kSize; i += block.size()) file.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // Python binds a port of its choice and says which on its first line.
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server goes with the process that started it
      // The pipe becomes the child's standard output, so the script's print reaches the parent.
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const std::string script =
          "import http.server, functools, sys\n"
          "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
          "http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None\n"
          "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), h)\n"
          "print(s.server_address[1], flush=True)\n"
          "s.serve_forever()\n";
      // The argument after the script text becomes sys.argv[1], the folder to serve.
      execlp("python3", "python3", "-c", script.c_str(), folder_.c_str(), static_cast<char*>(nullptr));
      // Reached only when python3 could not be started. _exit skips the exit handlers inherited
      // from the parent, which would remove the run's home folder.
      _exit(127);
    }
    // With the parent's write end closed, a child that dies before printing gives end of file,
    // read returns 0 and the port stays 0.
    close(out[1]);
    // Zeroed, and read takes at most 31 bytes, so atoi finds a terminator.
    char line[32] = {};
    pollfd p{out[0], POLLIN, 0};
    int ready;
    // A signal may interrupt the wait, which then starts over with the full 10 seconds. A timeout
    // returns 0 and leaves the port unset.
    while ((ready = poll(&p, 1, 10000)) < 0 && errno == EINTR) {
    }
    if (ready > 0 && read(out[0], line, sizeof line - 1) > 0) port_ = std::atoi(line);
    close(out[0]);
  }
  pid_t pid_ = -1;
  int port_ = 0;
  std::string folder_;
};

// Receives one download, counting the bytes and throwing them away. It lives on the benchmark's
// stack, so Release counts but does not delete. OnStopBinding ends the Pump that waits for it.
class Drain final : public IBindStatusCallback {
 public:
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
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG, ULONG, ULONG, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR) override {
    // The result is stored before done is set, because the waiting loop looks only at done.
    this->result = result;
    done = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bindf, BINDINFO* info) override {
    *bindf = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_GETNEWESTVERSION | BINDF_PULLDATA | BINDF_NO_UI;
    // The caller's size says how much may be cleared, so it is saved and put back. A zeroed bind
    // verb means GET.
    const ULONG size = info->cbSize;
    std::memset(info, 0, size);
    info->cbSize = size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM* medium) override {
    char buffer[65536];
    ULONG got = 0;
    while (medium->pstm->Read(buffer, sizeof buffer, &got) == S_OK && got) total += got;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }
  bool done = false;
  HRESULT result = S_OK;
  size_t total = 0;

 private:
  std::atomic<ULONG> refs_{1};
};

void BM_DownloadThroughBindToStorage(benchmark::State& state) {
  if (!Server::Get().ok()) {
    state.SkipWithError("python3 http.server did not start");
    return;
  }
  const std::string address = Server::Get().Url();
  const std::u16string url(address.begin(), address.end());
  for (auto _ : state) {
    Drain drain;
    IMoniker* moniker = nullptr;
    IBindCtx* bc = nullptr;
    CreateURLMonikerEx(nullptr, url.c_str(), &moniker, URL_MK_UNIFORM);
    CreateAsyncBindCtx(0, &drain, nullptr, &bc);
    IStream* stream = nullptr;
    moniker->BindToStorage(bc, nullptr, IID_IStream, reinterpret_cast<void**>(&stream));
    Pump([&] { return drain.done; });
    if (drain.result != S_OK || drain.total != Server::kSize) state.SkipWithError("the download failed");
    bc->Release();
    moniker->Release();
    // What the download left in the cache goes, so that the disk does not fill.
    DeleteUrlCacheEntryA(Server::Get().Url().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Server::kSize));
}
BENCHMARK(BM_DownloadThroughBindToStorage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadCurlReference(benchmark::State& state) {
  if (!Server::Get().ok()) {
    state.SkipWithError("python3 http.server did not start");
    return;
  }
  const std::string command = "curl -s -o /dev/null '" + Server::Get().Url() + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Server::kSize));
}
BENCHMARK(BM_DownloadCurlReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
