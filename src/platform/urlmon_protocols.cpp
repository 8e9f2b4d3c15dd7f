// The built-in protocols: http and https over the request calls of wininet.h (a worker thread per
// request, handing its progress to the binding's thread through Switch), file and about.
#include <fcntl.h>
#include <platform/files.h>
#include <platform/urlmon.h>
#include <platform/wininet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include "inet_internal.h"
#include "urlmon_internal.h"

namespace platform::urlmon {
namespace {

// What the protocol objects share: their IUnknown and the calls none of them supports.
template <class Self>
class Protocol : public Unknown<Self, IInternetProtocol> {
 public:
  HRESULT STDMETHODCALLTYPE Suspend() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  // LockRequest and UnlockRequest succeed without doing anything: what Read draws on (descriptor,
  // string or shared buffer) belongs to the object and stays until the last Release.
  HRESULT STDMETHODCALLTYPE LockRequest(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnlockRequest() override { return S_OK; }

 protected:
  // The cast comes before the conversion to void*, so the caller gets a real IInternetProtocol
  // pointer. The three ids give the same pointer, which also keeps the object's IUnknown identity
  // stable.
  void* Query(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IInternetProtocolRoot || riid == IID_IInternetProtocol)
      return static_cast<IInternetProtocol*>(this);
    return nullptr;
  }
};

// The value of one hexadecimal digit, or -1 for another character, so callers test for >= 0. For
// example u'B' gives 1 + 10 = 11.
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The content type of data and its URL.
Text MimeOf(const Text& url, const void* data, DWORD size, const char16_t* fallback) {
  // FindMimeFromData allocates the type it returns, so it is copied and freed here. When the call
  // fails or gives no type, the fallback stands.
  LPWSTR type = nullptr;
  Text out = fallback;
  if (SUCCEEDED(FindMimeFromData(nullptr, url.c_str(), const_cast<void*>(data), size, nullptr, 0, &type, 0)) && type) {
    out = type;
    CoTaskMemFree(type);
  }
  return out;
}

// Serves a local file. Start does its work synchronously: it opens the file, reports progress,
// data and result to the sink, and returns. Read then draws straight from the descriptor, which
// stays open until the object is deleted.
class FileProtocol final : public Protocol<FileProtocol> {
 public:
  ~FileProtocol() {
    if (fd_ >= 0) close(fd_);
  }
  // Unknown calls Query through the concrete type, where Protocol's protected version is out of
  // reach, so each protocol class has a public one.
  void* Query(REFIID riid) { return Protocol::Query(riid); }
  HRESULT STDMETHODCALLTYPE Start(LPCWSTR url, IInternetProtocolSink* sink, IInternetBindInfo*, DWORD flags,
                                  HANDLE_PTR) override {
    // A parse-only start succeeds before the arguments are checked and reports nothing to the
    // sink.
    if (flags & PI_PARSE_URL) return S_OK;
    if (!url || !sink) return E_INVALIDARG;
    const std::string path = FilePathOfUrl(url);
    struct stat info;
    // Directories are refused explicitly because opening one read-only would succeed. The checks
    // run in order, so fd_ is assigned only for an existing path that is not a directory.
    if (path.empty() || stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode) ||
        (fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
      sink->ReportResult(INET_E_RESOURCE_NOT_FOUND, ERROR_FILE_NOT_FOUND, nullptr);
      return INET_E_RESOURCE_NOT_FOUND;
    }
    char head[512];
    // pread leaves the file offset at 0, so the first Read still starts with the first byte. A
    // failed or empty read leaves MimeOf with a size of 0.
    const ssize_t n = pread(fd_, head, sizeof head, 0);
    const Text system = Wide(platform::SystemPath(path));
    sink->ReportProgress(BINDSTATUS_SENDINGREQUEST, system.c_str());
    // The file itself is named as the cache file; no copy is made.
    sink->ReportProgress(BINDSTATUS_CACHEFILENAMEAVAILABLE, system.c_str());
    sink->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE,
                         MimeOf(url, head, n > 0 ? static_cast<DWORD>(n) : 0, u"application/octet-stream").c_str());
    // The sink takes 32-bit sizes, so a larger file is reported at the limit: 5 GiB becomes
    // 4294967295. Read does not depend on this number.
    const ULONG size = static_cast<ULONG>(std::min<off_t>(info.st_size, 0xFFFFFFFF));
    // First, last and fully available go out together, since the whole file can be read at once.
    // The result follows the data report.
    sink->ReportData(BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, size, size);
    sink->ReportResult(S_OK, 0, nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Continue(PROTOCOLDATA*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Abort(HRESULT, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Terminate(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
    ULONG got = 0;
    // With no open file or a size of 0 nothing is read and the answer is S_FALSE, the same as at
    // the end of the file. A short read still gives S_OK, with its length in *read.
    if (fd_ >= 0 && size) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n < 0) return INET_E_DOWNLOAD_FAILURE;
      got = static_cast<ULONG>(n);
    }
    if (read) *read = got;
    return got ? S_OK : S_FALSE;
  }

 private:
  int fd_ = -1;
};

// about:blank is an empty page; about:text shows the text.
class AboutProtocol final : public Protocol<AboutProtocol> {
 public:
  void* Query(REFIID riid) { return Protocol::Query(riid); }
  HRESULT STDMETHODCALLTYPE Start(LPCWSTR url, IInternetProtocolSink* sink, IInternetBindInfo*, DWORD flags,
                                  HANDLE_PTR) override {
    if (flags & PI_PARSE_URL) return S_OK;
    if (!url || !sink) return E_INVALIDARG;
    // Skips the six characters of "about:"; the URL must be at least that long, as substr throws
    // beyond the end.
    const Text text = Text(url).substr(6);
    data_ = text == u"blank" ? std::string() : Narrow(text);
    sink->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, u"text/html");
    const ULONG size = static_cast<ULONG>(data_.size());
    sink->ReportData(BSCF_FIRSTDATANOTIFICATION | BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, size, size);
    sink->ReportResult(S_OK, 0, nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Continue(PROTOCOLDATA*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Abort(HRESULT, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Terminate(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
    // position_ grows by at most what is left, so it cannot pass the size and the subtraction
    // cannot wrap. At the end n is 0 and the answer is S_FALSE.
    const size_t n = std::min<size_t>(size, data_.size() - position_);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return n ? S_OK : S_FALSE;
  }

 private:
  std::string data_;
  size_t position_ = 0;
};

// What the http worker and the binding's thread share.
struct HttpState {
  // Guards the fields below. It is not recursive, so it must not be held while calling the sink,
  // which may come back into Read or Continue.
  std::mutex lock;
  std::condition_variable space;  // the worker waits here while the buffer is full
  std::condition_variable answer; // ... and here for the credentials of a challenge
  // Set under the lock, so that a waiting worker cannot miss it; atomic because the worker also
  // reads it without the lock after a failed send or read.
  std::atomic<bool> cancelled{false};
  // Set by the worker once the request is open, and taken back and closed by Stop. Null before and
  // after that.
  HINTERNET request = nullptr;
  // Filled by the worker.
  DWORD status = 0, error = 0;
  std::string headers, contentType, contentLength, finalUrl;
  // Bytes before position have already been handed out by Read; the unread ones run from position
  // to the end.
  std::string buffer;
  size_t position = 0;
  // Counts the body bytes received in total; unlike the buffer it does not shrink as Read consumes
  // them.
  ULONGLONG received = 0;
  // failed is set together with done. switchPending means a Switch is on its way whose Continue
  // has not yet looked at the state, so further data needs no Switch of its own.
  bool headReady = false, done = false, failed = false, switchPending = false;
  // The challenge.
  bool challenged = false, answered = false;
  // An empty user, once answered is set, means that no credentials were given.
  std::string user, password;
};

// Bounds the unread bytes, checked before each network read. As one more chunk of up to 65536
// bytes may follow, the unread part can reach 1048575 + 65536 = 1114111 bytes.
constexpr size_t kHttpBufferLimit = 1024 * 1024;

// What a Switch of the worker says (PROTOCOLDATA::dwState).
enum News : DWORD { kHead = 1, kData = 2, kEnd = 3, kChallenge = 4 };

// One session for all requests, opened on first use. Workers may get here at the same time; the
// initialization of a static local runs once even then.
HINTERNET HttpSession() {
  static HINTERNET session =
      InternetOpenA("Mozilla/5.0 (X11; Linux; zelcc)", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  return session;
}

// Start builds the request on the caller's thread and starts a worker running Work. The worker
// fills HttpState and signals through the sink's Switch; Continue turns that state into sink
// reports, and Read drains the buffer. The worker works on copies and the shared state, without
// touching this object's members.
class HttpProtocol final : public Protocol<HttpProtocol>, public IWinInetHttpInfo {
 public:
  HttpProtocol() : state_(std::make_shared<HttpState>()) {}
  // The worker must be joined before worker_ is destroyed: destroying a joinable std::thread ends
  // the process.
  ~HttpProtocol() { Stop(); }
  void* Query(REFIID riid) {
    // IWinInetHttpInfo is a second base with its own address, so the cast must name it before the
    // pointer becomes void*.
    if (riid == IID_IWinInetInfo || riid == IID_IWinInetHttpInfo) return static_cast<IWinInetHttpInfo*>(this);
    return Protocol::Query(riid);
  }
  // Both bases declare the IUnknown methods. These overrides serve both and forward to Unknown, so
  // there is one reference count whichever interface is used.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Protocol::QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Protocol::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Protocol::Release(); }

  HRESULT STDMETHODCALLTYPE Start(LPCWSTR url, IInternetProtocolSink* sink, IInternetBindInfo* bindInfo, DWORD flags,
                                  HANDLE_PTR) override {
    if (flags & PI_PARSE_URL) return S_OK;
    if (!url || !sink || !bindInfo) return E_INVALIDARG;
    inet::Url parsed;
    url_ = url;
    if (!inet::ParseUrl(Narrow(url_), &parsed) || parsed.host.empty()) return INET_E_INVALID_URL;
    sink_ = sink;
    DWORD bindf = 0;
    BINDINFO info{};
    info.cbSize = sizeof info;
    if (FAILED(bindInfo->GetBindInfo(&bindf, &info))) return INET_E_INVALID_REQUEST;
    // The request: verb, body and headers (the callback's IHttpNegotiate adds its own).
    std::string verb = "GET", body;
    if (info.dwBindVerb == BINDVERB_POST) verb = "POST";
    else if (info.dwBindVerb == BINDVERB_PUT) verb = "PUT";
    else if (info.dwBindVerb == BINDVERB_CUSTOM && info.szCustomVerb) verb = Narrow(info.szCustomVerb);
    // The body is copied out of either medium, because ReleaseBindInfo below frees what
    // GetBindInfo handed over and the worker runs on after that.
    if (info.stgmedData.tymed == TYMED_HGLOBAL && info.stgmedData.hGlobal && info.cbstgmedData) {
      const void* data = GlobalLock(info.stgmedData.hGlobal);
      if (data) body.assign(static_cast<const char*>(data), info.cbstgmedData);
      GlobalUnlock(info.stgmedData.hGlobal);
    } else if (info.stgmedData.tymed == TYMED_ISTREAM && info.stgmedData.pstm) {
      char chunk[16384];
      ULONG got = 0;
      while (SUCCEEDED(info.stgmedData.pstm->Read(chunk, sizeof chunk, &got)) && got) body.append(chunk, got);
    }
    ReleaseBindInfo(&info);
    std::string headers;
    if (Com<IHttpNegotiate> negotiate = Service<IHttpNegotiate>(IID_IHttpNegotiate)) {
      // Kept so that Continue can call OnResponse on the same object when the head arrives.
      negotiate_ = negotiate;
      LPWSTR extra = nullptr;
      if (SUCCEEDED(negotiate->BeginningTransaction(url_.c_str(), u"", 0, &extra)) && extra) headers = Narrow(extra);
      CoTaskMemFree(extra);
    }
    DWORD requestFlags = INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
    if (parsed.secure()) requestFlags |= INTERNET_FLAG_SECURE;
    if (bindf & (BINDF_GETNEWESTVERSION | BINDF_PRAGMA_NO_CACHE | BINDF_RESYNCHRONIZE)) requestFlags |= INTERNET_FLAG_RELOAD;
    if (bindf & BINDF_PRAGMA_NO_CACHE) requestFlags |= INTERNET_FLAG_PRAGMA_NOCACHE;
    // These reports are made before the worker exists, so they reach the sink ahead of any Switch.
    sink->ReportProgress(BINDSTATUS_FINDINGRESOURCE, Wide(parsed.host).c_str());
    sink->ReportProgress(BINDSTATUS_CONNECTING, Wide(parsed.host).c_str());
    sink->ReportProgress(BINDSTATUS_SENDINGREQUEST, nullptr);
    requestHeaders_ = headers;
    std::shared_ptr<HttpState> state = state_;
    Com<IInternetProtocolSink> switcher(sink);
    worker_ = std::thread([state, switcher, parsed, verb, body, headers, requestFlags] {
      Work(state, switcher, parsed, verb, body, headers, requestFlags);
    });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Continue(PROTOCOLDATA* data) override {
    // sink_ is null before Start and after Terminate, so a Switch delivered late ends here.
    if (!data || !sink_) return E_INVALIDARG;
    HttpState& s = *state_;
    switch (data->dwState) {
      case kHead: {
        std::string finalUrl, contentType, headers;
        DWORD status;
        {
          // The values are copied so that the lock is free during the sink and negotiate calls
          // below.
          std::lock_guard<std::mutex> hold(s.lock);
          finalUrl = s.finalUrl;
          contentType = s.contentType;
          headers = s.headers;
          status = s.status;
        }
        // A final URL that differs from the requested one means redirects were followed. url_
        // takes the new value.
        if (!finalUrl.empty() && Wide(finalUrl) != url_) {
          url_ = Wide(finalUrl);
          sink_->ReportProgress(BINDSTATUS_REDIRECTING, url_.c_str());
        }
        if (negotiate_) {
          LPWSTR extra = nullptr;
          negotiate_->OnResponse(status, Wide(headers).c_str(), Wide(requestHeaders_).c_str(), &extra);
          CoTaskMemFree(extra);
        }
        if (!contentType.empty()) sink_->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, Wide(contentType).c_str());
        break;
      }
      case kChallenge: {
        // Credentials from the callback's IAuthenticate (the host asks its page), once.
        std::string user, password;
        if (Com<IAuthenticate> authenticate = Service<IAuthenticate>(IID_IAuthenticate)) {
          HWND window = nullptr;
          LPWSTR u = nullptr, p = nullptr;
          if (SUCCEEDED(authenticate->Authenticate(&window, &u, &p)) && u && *u) {
            user = Narrow(u);
            password = p ? Narrow(p) : std::string();
          }
          CoTaskMemFree(u);
          CoTaskMemFree(p);
        }
        std::lock_guard<std::mutex> hold(s.lock);
        // The answer is stored even when it is empty: the worker waits for answered and would
        // otherwise stay blocked. With an empty user it goes on to deliver the 401 or 407 response
        // itself.
        s.user = user;
        s.password = password;
        s.answered = true;
        s.answer.notify_all();
        break;
      }
      default:
        break;
    }
    // Data and the end, whatever the state the data says: what the worker has is what counts.
    bool done, failed, headReady;
    ULONGLONG received;
    DWORD status, error;
    std::string contentLength;
    {
      std::lock_guard<std::mutex> hold(s.lock);
      // Cleared in the same locked section that takes the snapshot. Data appended before it is in
      // the snapshot, and data appended after it finds the flag down and sends a new Switch, so no
      // news is lost.
      s.switchPending = false;
      headReady = s.headReady;
      done = s.done;
      failed = s.failed;
      received = s.received;
      status = s.status;
      error = s.error;
      contentLength = s.contentLength;
    }
    // After a challenge there is usually no head yet, hence nothing to report. A failure passes,
    // since it can come before a head exists.
    if (!headReady && !failed) return S_OK;
    // A missing Content-Length parses as 0, and the bytes received so far then serve as the total.
    const ULONG total = static_cast<ULONG>(std::strtoul(contentLength.c_str(), nullptr, 10));
    // An empty body is still reported once done. If that is the first report it carries the first,
    // last and fully-available flags, with size 0.
    if (!failed && (received || done)) {
      DWORD bscf = reported_ ? BSCF_INTERMEDIATEDATANOTIFICATION : BSCF_FIRSTDATANOTIFICATION;
      if (done) bscf |= BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE;
      reported_ = true;
      sink_->ReportData(bscf, static_cast<ULONG>(received), total ? total : static_cast<ULONG>(received));
    }
    // Wake lets kEnd through while a data Switch is pending, so two Continue calls may both see
    // done; ended_ keeps the result to one report.
    if (done && !ended_) {
      ended_ = true;
      if (failed) {
        sink_->ReportResult(ResultOfError(error), error, nullptr);
      } else if (status >= 400) {
        // The server's answer is the body; the bind still fails, with the status as its error.
        sink_->ReportResult(ResultOfStatus(status), status, nullptr);
      } else {
        sink_->ReportResult(S_OK, 0, nullptr);
      }
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Abort(HRESULT, DWORD) override {
    Stop();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Terminate(DWORD) override {
    // The worker is joined before the references go. Dropping sink_ also undoes a reference cycle
    // if the sink holds this object.
    Stop();
    sink_ = Com<IInternetProtocolSink>();
    negotiate_ = Com<IHttpNegotiate>();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
    HttpState& s = *state_;
    std::lock_guard<std::mutex> hold(s.lock);
    const size_t n = std::min<size_t>(size, s.buffer.size() - s.position);
    std::memcpy(buffer, s.buffer.data() + s.position, n);
    s.position += n;
    if (s.position == s.buffer.size()) {
      s.buffer.clear();
      s.position = 0;
    }
    // Room may have been made, so a worker waiting on a full buffer checks again.
    s.space.notify_all();
    if (read) *read = static_cast<ULONG>(n);
    // Buffered bytes go out before the end or a failure shows. With 100 bytes buffered and a size
    // of 64, calls give 64, then 36, then E_PENDING while the worker runs, S_FALSE at the end or
    // an error after a failure.
    if (n) return S_OK;
    if (s.failed) return INET_E_DOWNLOAD_FAILURE;
    return s.done ? S_FALSE : E_PENDING;
  }

  // IWinInetHttpInfo: the response head as it came.
  HRESULT STDMETHODCALLTYPE QueryOption(DWORD option, LPVOID buffer, DWORD* size) override {
    if (!size) return E_INVALIDARG;
    HINTERNET request;
    {
      std::lock_guard<std::mutex> hold(state_->lock);
      request = state_->request;
    }
    if (!request) return E_FAIL;
    return InternetQueryOptionA(request, option, buffer, size) ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE QueryInfo(DWORD option, LPVOID buffer, DWORD* size, DWORD*, DWORD* index) override {
    if (!size) return E_INVALIDARG;
    HINTERNET request;
    {
      std::lock_guard<std::mutex> hold(state_->lock);
      // Until the head is ready the worker may still be sending on this handle, so head queries
      // fail with E_FAIL.
      request = state_->headReady ? state_->request : nullptr;
    }
    if (!request) return E_FAIL;
    if (HttpQueryInfoA(request, option, buffer, size, index)) return S_OK;
    const DWORD error = GetLastError();
    if (error == ERROR_INSUFFICIENT_BUFFER) return E_OUTOFMEMORY;
    // A missing header answers S_FALSE, which SUCCEEDED accepts, so callers must compare with S_OK
    // to know that a value was found.
    return error == ERROR_HTTP_HEADER_NOT_FOUND ? S_FALSE : HRESULT_FROM_WIN32(error);
  }

 private:
  template <class I>
  Com<I> Service(REFIID riid) {
    // Stays null when there is no sink, no service provider or no such service; callers test for
    // that. The interface id doubles as the service id.
    Com<I> out;
    Com<IServiceProvider> provider;
    if (sink_ && SUCCEEDED(sink_->QueryInterface(IID_IServiceProvider, provider.OutVoid())) && provider)
      provider->QueryService(riid, riid, out.OutVoid());
    return out;
  }

  // Used for statuses of 400 and above: 410 counts as not found like 404, and 500 falls to the
  // general download failure.
  static HRESULT ResultOfStatus(DWORD status) {
    if (status == 404 || status == 410) return INET_E_RESOURCE_NOT_FOUND;
    if (status == 401 || status == 407) return INET_E_AUTHENTICATION_REQUIRED;
    return INET_E_DOWNLOAD_FAILURE;
  }
  static HRESULT ResultOfError(DWORD error) {
    switch (error) {
      case ERROR_INTERNET_NAME_NOT_RESOLVED: return INET_E_RESOURCE_NOT_FOUND;
      case ERROR_INTERNET_CANNOT_CONNECT: return INET_E_CANNOT_CONNECT;
      case ERROR_INTERNET_TIMEOUT: return INET_E_CONNECTION_TIMEOUT;
      case ERROR_INTERNET_INVALID_URL: return INET_E_INVALID_URL;
      case ERROR_INTERNET_INVALID_CA:
      case ERROR_INTERNET_SEC_CERT_CN_INVALID:
      case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
      case ERROR_INTERNET_SEC_CERT_ERRORS:
      case ERROR_INTERNET_SECURITY_CHANNEL_ERROR: return INET_E_SECURITY_PROBLEM;
      default: return INET_E_DOWNLOAD_FAILURE;
    }
  }

  // Tells the binding's thread (once per batch) that there is news.
  static void Wake(HttpState& s, IInternetProtocolSink* sink, DWORD what) {
    {
      std::lock_guard<std::mutex> hold(s.lock);
      // Only data news is merged into a pending Switch; the end always gets its own.
      if (s.switchPending && what == kData) return;
      s.switchPending = true;
    }
    PROTOCOLDATA data{0, what, nullptr, 0};
    // Called without the lock, as a sink that runs Continue inside Switch would otherwise
    // deadlock. data lives on this stack, so its address is good only during the call.
    sink->Switch(&data);
  }

  static void Work(std::shared_ptr<HttpState> state, Com<IInternetProtocolSink> sink, inet::Url url, std::string verb,
                   std::string body, std::string headers, DWORD flags) {
    HttpState& s = *state;
    auto fail = [&](DWORD error) {
      {
        std::lock_guard<std::mutex> hold(s.lock);
        s.failed = s.done = true;
        s.error = error;
      }
      Wake(s, sink.get(), kEnd);
    };
    HINTERNET connection = InternetConnectA(HttpSession(), url.host.c_str(), static_cast<INTERNET_PORT>(url.port),
                                            url.user.empty() ? nullptr : url.user.c_str(),
                                            url.user.empty() ? nullptr : url.password.c_str(), INTERNET_SERVICE_HTTP,
                                            0, 0);
    if (!connection) return fail(GetLastError());
    const std::string object = url.path + (url.query.empty() ? "" : "?" + url.query);
    HINTERNET request = HttpOpenRequestA(connection, verb.c_str(), object.c_str(), nullptr, nullptr, nullptr, flags, 0);
    if (!request) {
      // Read before the handle is closed, since that call may change the last error.
      const DWORD error = GetLastError();
      InternetCloseHandle(connection);
      return fail(error);
    }
    {
      std::lock_guard<std::mutex> hold(s.lock);
      // Stop sets cancelled and takes the request under this same lock. Either it ran first and
      // the worker closes the handle here, or it finds the stored handle and closes it itself; the
      // handle is closed once either way.
      if (s.cancelled) {
        InternetCloseHandle(request);
        InternetCloseHandle(connection);
        return;
      }
      s.request = request;
    }
    bool asked = false;
    for (;;) {
      if (!HttpSendRequestA(request, headers.empty() ? nullptr : headers.c_str(), static_cast<DWORD>(-1),
                            body.empty() ? nullptr : body.data(), static_cast<DWORD>(body.size()))) {
        // After a cancel the send fails because Stop closed the request, which is not reported as
        // an error.
        if (!s.cancelled) fail(GetLastError());
        break;
      }
      DWORD status = 0, size = sizeof status;
      HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
      // asked allows one round of credentials; a second 401 or 407 is taken as the final response
      // and delivered like any other.
      if ((status == 401 || status == 407) && !asked) {
        // Ask the binding's thread for credentials and wait for its answer.
        asked = true;
        {
          std::lock_guard<std::mutex> hold(s.lock);
          s.challenged = true;
        }
        PROTOCOLDATA data{0, kChallenge, nullptr, 0};
        sink->Switch(&data);
        std::unique_lock<std::mutex> hold(s.lock);
        // Cancelling also ends the wait; otherwise Stop would block in join while the worker waits
        // for an answer.
        s.answer.wait(hold, [&] { return s.answered || s.cancelled; });
        if (s.cancelled) break;
        if (!s.user.empty()) {
          // Copied under the lock, which is then released for the option calls. The loop sends the
          // same request again with the same headers and body.
          const std::string user = s.user, password = s.password;
          hold.unlock();
          InternetSetOptionA(request, INTERNET_OPTION_USERNAME, const_cast<char*>(user.c_str()),
                             static_cast<DWORD>(user.size()));
          InternetSetOptionA(request, INTERNET_OPTION_PASSWORD, const_cast<char*>(password.c_str()),
                             static_cast<DWORD>(password.size()));
          continue;
        }
      }
      // The head.
      auto text = [&](DWORD level) {
        char buffer[8192];
        DWORD length = sizeof buffer;
        // A failed query, such as one for an absent header, gives an empty string. Continue then
        // skips the content type or treats the length as unknown.
        return HttpQueryInfoA(request, level, buffer, &length, nullptr) ? std::string(buffer, length) : std::string();
      };
      char url2[4096];
      DWORD urlSize = sizeof url2;
      const std::string finalUrl = InternetQueryOptionA(request, INTERNET_OPTION_URL, url2, &urlSize) ? url2 : "";
      {
        std::lock_guard<std::mutex> hold(s.lock);
        s.status = status;
        s.headers = text(HTTP_QUERY_RAW_HEADERS_CRLF);
        s.contentType = text(HTTP_QUERY_CONTENT_TYPE);
        s.contentLength = text(HTTP_QUERY_CONTENT_LENGTH);
        s.finalUrl = finalUrl;
        s.headReady = true;
        // The kHead Switch follows, so body data arriving before its Continue needs no Switch:
        // that Continue reports the data along with the head.
        s.switchPending = true;
      }
      PROTOCOLDATA head{0, kHead, nullptr, 0};
      sink->Switch(&head);
      // The body, through a bounded buffer.
      std::vector<char> chunk(64 * 1024);
      for (;;) {
        {
          std::unique_lock<std::mutex> hold(s.lock);
          // The wait ends when there is room or on a cancel. The lock is dropped before the
          // network read, so Read can drain the buffer meanwhile.
          s.space.wait(hold, [&] { return s.buffer.size() - s.position < kHttpBufferLimit || s.cancelled; });
          if (s.cancelled) break;
        }
        DWORD got = 0;
        if (!InternetReadFile(request, chunk.data(), static_cast<DWORD>(chunk.size()), &got)) {
          if (!s.cancelled) fail(GetLastError());
          break;
        }
        // A successful read of zero bytes is the end of the body.
        if (!got) {
          {
            std::lock_guard<std::mutex> hold(s.lock);
            s.done = true;
          }
          Wake(s, sink.get(), kEnd);
          break;
        }
        {
          std::lock_guard<std::mutex> hold(s.lock);
          // What was read goes once it is at least half the buffer, so a reader that never
          // quite catches up does not make the buffer grow.
          if (s.position && s.position >= s.buffer.size() - s.position) {
            // With 100 bytes buffered and 60 read, 60 >= 40 holds: the 60 are dropped and 40 are
            // moved. The bytes moved never outnumber those dropped, which keeps the copying cheap.
            s.buffer.erase(0, s.position);
            s.position = 0;
          }
          s.buffer.append(chunk.data(), got);
          s.received += got;
        }
        Wake(s, sink.get(), kData);
      }
      // A delivered or abandoned response ends the send loop; only the retry with credentials goes
      // round again.
      break;
    }
    // The request handle stays for the head queries until the protocol goes; the connection
    // handle is not needed by it.
    InternetCloseHandle(connection);
  }

  // Ends the worker (a blocked read is cancelled by closing the request).
  void Stop() {
    HINTERNET request = nullptr;
    {
      std::lock_guard<std::mutex> hold(state_->lock);
      state_->cancelled = true;
      request = state_->request;
      // Cleared so that a second Stop, as from Terminate and then the destructor, does not close
      // the handle again.
      state_->request = nullptr;
      state_->space.notify_all();
      state_->answer.notify_all();
    }
    // Must come before the join, because the worker may be blocked inside a call on this request.
    if (request) InternetCloseHandle(request);
    if (worker_.joinable()) worker_.join();
  }

  // Shared with the worker, which holds its own reference.
  std::shared_ptr<HttpState> state_;
  std::thread worker_;
  Com<IInternetProtocolSink> sink_;
  Com<IHttpNegotiate> negotiate_;
  Text url_;
  std::string requestHeaders_;
  // reported_ selects the first or intermediate data flag; ended_ marks that the final result went
  // out.
  bool reported_ = false, ended_ = false;
};

}  // namespace

std::string FilePathOfUrl(const Text& url) {
  if (SchemeOf(url) != u"file") return std::string();
  Text rest = url.substr(5);
  // file://host/path: only the local host is served.
  if (rest.compare(0, 2, u"//") == 0) {
    const size_t slash = rest.find(u'/', 2);
    const Text host = Lower(rest.substr(2, slash == Text::npos ? Text::npos : slash - 2));
    if (!host.empty() && host != u"localhost") return std::string();
    // A URL that ends after its host has no path, and the result is empty.
    rest = slash == Text::npos ? Text() : rest.substr(slash);
  }
  // The query and fragment are cut before decoding, so an escaped %3F or %23 stays part of the
  // file name.
  rest = rest.substr(0, rest.find_first_of(u"?#"));
  std::string bytes;
  for (size_t i = 0; i < rest.size(); ++i) {
    // A percent sign without two hexadecimal digits after it is kept as it stands.
    if (rest[i] == u'%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the byte 'A'. Bytes are appended raw, so a multi-byte
      // character may be spread over several escapes.
      bytes += static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
      i += 2;
    } else {
      bytes += Narrow(Text(1, rest[i]));
    }
  }
  // "/C:/dir/x" is the system path "C:\dir\x"; "/dir/x" is "\dir\x" on the drive root.
  if (bytes.size() >= 3 && bytes[0] == '/' && std::isalpha(static_cast<unsigned char>(bytes[1])) && bytes[2] == ':')
    bytes.erase(0, 1);
  for (char& c : bytes)
    if (c == '/') c = '\\';
  return bytes.empty() ? std::string() : platform::HostPath(bytes.c_str());
}

// The factories hand over the reference a new object is born with: its count starts at 1, so the
// caller must release it and no AddRef is made here.
HRESULT CreateHttpProtocol(IInternetProtocol** protocol) {
  *protocol = new HttpProtocol;
  return S_OK;
}
HRESULT CreateFileProtocol(IInternetProtocol** protocol) {
  *protocol = new FileProtocol;
  return S_OK;
}
HRESULT CreateAboutProtocol(IInternetProtocol** protocol) {
  *protocol = new AboutProtocol;
  return S_OK;
}

}  // namespace platform::urlmon
