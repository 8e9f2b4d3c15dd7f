/*
 * Downloads a URL through an asynchronous URL moniker binding whose callback object writes the
 * arriving bytes to a file. ZELStartDownload binds the callback on the caller's thread or on
 * DownloadThread, and from then on the binding drives the work. The begin status must come before
 * the data, because it makes the callback ask the page for a path and open the file. Cancel
 * records a code and aborts; OnStopBinding closes the file, tells the outcome and lets go of the
 * page's handle. Cancellation is recorded under a mutex, and the first code wins.
 */
#include "browser/download.h"

#include <platform/clock.h>
#include <platform/files.h>
#include <platform/ole.h>
#include <platform/threads.h>
#include <platform/wininet.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "base/encodings.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/jsarray.h"
#include "base/log.h"
#include "base/msgloop.h"
#include "base/params.h"
#include "base/paths.h"
#include "base/strings.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"
#include "package/helpers.h"
#include "package/vfs.h"
#include "package/vfshandle.h"

namespace {

constexpr DWORD kReadPiece = 16384;
// Asynchronous storage makes the stream's Read return E_PENDING instead of waiting, which the loop
// in OnDataAvailable takes as its sign to stop. With BINDF_PULLDATA the callback must itself read
// until nothing is left.
constexpr DWORD kBindFlags =
    BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_GETNEWESTVERSION | BINDF_PULLDATA | BINDF_NO_UI;
constexpr DWORD kBeginFlags = ZELAPC_NOCALLER;
constexpr DWORD kEventFlags = ZELAPC_NOCALLER | ZELAPC_COALESCE;

// "scheme:" "//" "host" of a URL (no user, port or path).
std::string SchemeAndHost(const std::string& url) {
  size_t at = url.find(':');
  if (at == std::string::npos) return {};
  std::string out = url.substr(0, at + 1);
  ++at;
  for (int i = 0; i < 2 && at < url.size() && (url[at] == '/' || url[at] == '\\'); ++i) out += url[at++];
  const size_t userEnd = url.find('@', at);
  const size_t hostEnd = url.find_first_of(":/\\?#", at);
  if (userEnd != std::string::npos && (hostEnd == std::string::npos || userEnd < hostEnd)) at = userEnd + 1;
  return out + url.substr(at, url.find_first_of(":/\\?#", at) - at);
}

std::string Unquoted(std::string text) {
  std::string copy = text;
  StrTrimQuotes(copy.data());
  return std::string(copy.c_str());
}

// Decodes percent escapes in place, which can only shorten the text: "a%20b" goes from 5
// characters to 3, and the length is then taken from the terminator. What follows a '?' or '#'
// stays as it is.
void Unescape(std::string* text) {
  if (text->empty()) return;
  UrlUnescapeA(text->data(), nullptr, nullptr, URL_UNESCAPE_INPLACE | URL_DONT_UNESCAPE_EXTRA_INFO);
  text->resize(std::strlen(text->c_str()));
}

// Lives by its reference count: one for the creator, one for the page's handle, and those that the
// binding takes. The callback and its handle hold each other, a cycle that OnStopBinding breaks.
// Four bases each bring their own IUnknown, so conversions to IUnknown go through
// IBindStatusCallback.
class CZELBindStatusCallback final : public IBindStatusCallback,
                                     public IHttpNegotiate,
                                     public IAuthenticate,
                                     public IServiceProvider {
 public:
  CZELBindStatusCallback(const ZELContainerPtr& container, BOOL ownThread, BOOL append)
      : container_(container), ownThread_(ownThread), append_(append) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IBindStatusCallback)
      *object = static_cast<IBindStatusCallback*>(this);
    else if (riid == IID_IAuthenticate)
      *object = static_cast<IAuthenticate*>(this);
    else if (riid == IID_IServiceProvider)
      *object = static_cast<IServiceProvider*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IBindStatusCallback
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding* binding) override {
    if (binding) binding->AddRef();
    IBinding* old = nullptr;
    {
      std::lock_guard<std::mutex> hold(bindingLock_);
      old = binding_;
      binding_ = binding;
    }
    if (old) old->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG maximum, ULONG status, LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* flags, BINDINFO* info) override {
    if (!flags || !info || info->cbSize == 0) return E_INVALIDARG;
    *flags = kBindFlags;
    // Zeroing means no post data and no extra information for the request; it also wipes cbSize,
    // which has to be set again.
    std::memset(info, 0, sizeof *info);
    info->cbSize = sizeof *info;
    info->dwBindVerb = BINDVERB_GET;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return E_NOTIMPL; }

  // IHttpNegotiate (reached through QueryService only)
  HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* extra) override {
    if (extra) *extra = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnResponse(DWORD, LPCWSTR, LPCWSTR, LPWSTR* extra) override {
    if (extra) *extra = nullptr;
    return S_OK;
  }

  // IAuthenticate
  HRESULT STDMETHODCALLTYPE Authenticate(HWND*, LPWSTR*, LPWSTR*) override { return S_OK; }

  // IServiceProvider
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (service != IID_IHttpNegotiate || riid != IID_IHttpNegotiate) return E_NOINTERFACE;
    *object = static_cast<IHttpNegotiate*>(this);
    AddRef();
    return S_OK;
  }

 private:
  ~CZELBindStatusCallback() {
    CloseFile();
    if (handle_) handle_->Release();
    if (binding_) binding_->Release();
  }

  void Cancel(DWORD code);
  friend void ::ZELDownloadCancel(IUnknown* download, DWORD code);
  void CloseFile() {
    if (file_ != INVALID_HANDLE_VALUE && file_ != nullptr) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }
  void Begin(ULONG maximum, const WCHAR* text);
  BOOL OpenTarget(const VARIANT& answer);
  // An event with the download's handle first; the page's answer in `result` when given.
  DWORD Deliver(const char* event, JSARRAY* arguments, DWORD flags, VARIANT* result = nullptr);

  ZELContainerPtr container_;
  // The page's handle of the download; released when the binding stops, so that the handle's
  // reference on this callback is the page's to drop.
  CZELDispatchEx* handle_ = nullptr;
  BOOL ownThread_;
  BOOL append_;
  std::atomic<LONG> refs_{1};
  std::mutex bindingLock_;  // the binding and the cancellation: Cancel may come from another thread
  IBinding* binding_ = nullptr;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  ULONGLONG received_ = 0;
  // Set under bindingLock_ and never cleared; OnProgress and OnDataAvailable read it without the
  // lock, which is why it is atomic.
  std::atomic<bool> cancelled_{false};
  bool packageTarget_ = false;
  DWORD lastProgress_ = 0;
  // Lets the first progress event through whatever the tick count is, since 0 in lastProgress_ is
  // also a real tick value.
  bool progressed_ = false;
  std::string target_;
  DWORD error_ = 0;
};

// Takes over the arguments: they are destroyed here and the caller must not touch them again.
// container_ must be set, which the callers check first. The handle is made on the first event of
// whatever kind, so a cancellation before the begin event has one too.
DWORD CZELBindStatusCallback::Deliver(const char* event, JSARRAY* arguments, DWORD flags, VARIANT* result) {
  if (!handle_) {
    AddRef();  // the handle's share, dropped by its close
    handle_ = ZELHandleCreate(nullptr, container_->id, ZELHANDLE_DOWNLOAD,
                              static_cast<IUnknown*>(static_cast<IBindStatusCallback*>(this)), nullptr);
  }
  JSArrayPushDispatch(arguments, handle_, 0);
  const DWORD code = ZELDeliverAPCEx(container_->eventWindow, event, arguments, result, flags, nullptr, 0, nullptr,
                                     ZELPageContainerOf(container_));
  JSArrayDestroy(arguments);
  return code;
}

// The first code wins; a later call changes nothing. The page is not told here: Abort makes the
// binding stop, and OnStopBinding then sends the event.
void CZELBindStatusCallback::Cancel(DWORD code) {
  std::lock_guard<std::mutex> hold(bindingLock_);
  if (cancelled_) return;
  error_ = code;
  cancelled_ = true;
  if (binding_) binding_->Abort();
}

BOOL CZELBindStatusCallback::OpenTarget(const VARIANT& answer) {
  char* path = ZELVariantToFilePath(&answer);
  target_ = path ? path : "";
  HeapFreeExt(path);
  // Package entries are read-only: such a target is refused when the first data would be written.
  if (IsVFSPath(target_.c_str())) {
    packageTarget_ = true;
    return TRUE;
  }
  file_ = CreateFileExt(target_.c_str(), GENERIC_WRITE, 0, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (file_ == INVALID_HANDLE_VALUE || file_ == nullptr) {
    file_ = INVALID_HANDLE_VALUE;
    return FALSE;
  }
  // A plain file is replaced unless the download appends: an older, longer file must not keep its tail.
  SetLastError(0);
  // INVALID_SET_FILE_POINTER is also a valid low half of a position, as at the end of a file of
  // 4294967295 bytes. The last error tells the two apart, so it is cleared beforehand.
  const DWORD at = SetFilePointerExt(file_, append_ ? FILE_END : FILE_BEGIN, 0);
  if (at == INVALID_SET_FILE_POINTER && GetLastError() != 0) return FALSE;
  // The cut happens at the current position, which is 0 here, so the old content goes entirely. A
  // virtual handle is not cut; the first write to it is refused in OnDataAvailable.
  if (!append_ && !IsVirtualFileHandle(file_) && !SetEndOfFileExt(file_)) return FALSE;
  return TRUE;
}

// Works out a proposed name and place from the URL, asks the page for the target path and opens
// it. Each failure ends in Cancel, after which no data is written.
void CZELBindStatusCallback::Begin(ULONG maximum, const WCHAR* text) {
  char* ansi = WideToAnsi(text, 0);
  std::string url = ansi ? ansi : "";
  HeapFreeExt(ansi);
  Unescape(&url);
  SmartNormalizePath(url.data());
  url.resize(std::strlen(url.c_str()));

  std::string name;
  if (binding_) {
    IWinInetHttpInfo* info = nullptr;
    if (SUCCEEDED(binding_->QueryInterface(IID_IWinInetHttpInfo, reinterpret_cast<void**>(&info))) && info) {
      char header[2048] = {};
      DWORD size = sizeof header - 1;
      if (info->QueryInfo(HTTP_QUERY_CONTENT_DISPOSITION, header, &size, nullptr, nullptr) == S_OK) {
        header[std::min<DWORD>(size, sizeof header - 1)] = 0;
        GetParameterValue(header, "filename", &name, "^ \t=", "^;", 0, nullptr);
        Unescape(&name);
      }
      info->Release();
    }
  }
  std::string where;
  // A name from the server's Content-Disposition header goes with the scheme and host as the
  // place; without one, the name is the last part of the URL and the place its folder.
  if (!name.empty()) {
    where = SchemeAndHost(url);
  } else {
    char part[MAX_PATH + 1] = {};
    char folder[MAX_PATH + 1] = {};
    ZELSplitPath(part, url.c_str());
    ZELGetPathFolder(folder, url.c_str(), MAX_PATH);
    name = part;
    where = folder;
  }
  name = Unquoted(name);
  where = Unquoted(where);

  if (!container_.IsSet()) {
    Cancel(ZELERROR_DOWNLOAD_CANCELLED);
    return;
  }
  JSARRAY arguments;
  JSArrayInit(&arguments);
  JSArrayPushString(&arguments, url.c_str());
  JSArrayPushString(&arguments, where.c_str());
  JSArrayPushString(&arguments, name.c_str());
  JSArrayPushUInt(&arguments, maximum);
  VARIANT answer;
  VariantInit(&answer);
  Deliver("ZELOnBeginDownloadFile", &arguments, kBeginFlags, &answer);
  const VARIANT* value = (answer.vt == (VT_BYREF | VT_VARIANT)) ? answer.pvarVal : &answer;
  if (value->vt != VT_BSTR && value->vt != (VT_BYREF | VT_BSTR)) {
    Cancel(ZELERROR_DOWNLOAD_INVALIDARGUMENT);
  } else if (!OpenTarget(answer)) {
    CloseFile();
    Cancel(ZELERROR_DOWNLOAD_CREATING);
  }
  VariantClear(&answer);
}

HRESULT CZELBindStatusCallback::OnProgress(ULONG progress, ULONG maximum, ULONG status, LPCWSTR text) {
  if (cancelled_) return S_OK;
  switch (status) {
    case BINDSTATUS_BEGINDOWNLOADDATA:
      if (text && *text)
        Begin(maximum, text);
      else
        Cancel(ZELERROR_DOWNLOAD_INCOMPATIBLE);
      break;
    case BINDSTATUS_DOWNLOADINGDATA:
      if (container_.IsSet()) {
        const DWORD now = GetTickCount();
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x100 is
        // 272, more than 250, so an event goes out. Progress that comes sooner is dropped, not
        // kept for later.
        if (!progressed_ || now - lastProgress_ > kDownloadProgressMs) {
          JSARRAY arguments;
          JSArrayInit(&arguments);
          JSArrayPushUInt(&arguments, progress);
          Deliver("ZELOnDownloadingFile", &arguments, kEventFlags);
          lastProgress_ = now;
          progressed_ = true;
        }
      }
      break;
    default:
      // The end is told when the binding stops: the file is complete and closed by then.
      break;
  }
  return S_OK;
}

HRESULT CZELBindStatusCallback::OnDataAvailable(DWORD flags, DWORD, FORMATETC*, STGMEDIUM* medium) {
  if (!medium || medium->tymed != TYMED_ISTREAM || !medium->pstm) return E_INVALIDARG;
  BYTE buffer[kReadPiece];
  HRESULT hr = S_OK;
  for (;;) {
    ULONG got = 0;
    hr = medium->pstm->Read(buffer, kReadPiece, &got);
    // Bytes are handled before the status is looked at, because a read can deliver data and also
    // report E_PENDING or the end.
    if (got) {
      received_ += got;
      if (packageTarget_) {
        Cancel(ZELERROR_DOWNLOAD_WRITING);
        return S_FALSE;
      }
      if (file_ != INVALID_HANDLE_VALUE && !cancelled_) {
        DWORD written = 0;
        const BOOL ok =
            !IsVirtualFileHandle(file_) && WriteFile(file_, buffer, got, &written, nullptr) && written == got;
        if (!ok) {
          Cancel(ZELERROR_DOWNLOAD_WRITING);
          return S_FALSE;
        }
      }
    }
    if (hr == E_PENDING || hr == S_FALSE || FAILED(hr) || cancelled_) break;
  }
  return (flags & BSCF_LASTDATANOTIFICATION) ? S_OK : hr;
}

HRESULT CZELBindStatusCallback::OnStopBinding(HRESULT result, LPCWSTR) {
  CloseFile();
  if (container_.IsSet()) {
    // A bind that failed on its own (the connection dropped, the server refused) is a cancellation
    // with the bind's result as its code.
    bool cancelled = false;
    DWORD error = 0;
    {
      std::lock_guard<std::mutex> hold(bindingLock_);
      // A failure counts as the cause only when nobody cancelled before. After Cancel with 604 the
      // aborted bind also stops with a failed result, but cancelled_ is set already and the page
      // hears 604.
      if (FAILED(result) && !cancelled_) {
        error_ = static_cast<DWORD>(result);
        cancelled_ = true;
      }
      cancelled = cancelled_;
      error = error_;
    }
    JSARRAY arguments;
    JSArrayInit(&arguments);
    if (cancelled) {
      JSArrayPushUInt(&arguments, error);
      Deliver("ZELOnCancelDownloadFile", &arguments, kEventFlags);
    } else {
      Deliver("ZELOnEndDownloadFile", &arguments, kEventFlags);
    }
  }
  IBinding* binding = nullptr;
  {
    std::lock_guard<std::mutex> hold(bindingLock_);
    binding = binding_;
    binding_ = nullptr;
  }
  if (binding) binding->Release();
  // The handle goes after the last event: its end may drop the handle's share of this callback.
  AddRef();
  if (handle_) {
    CZELDispatchEx* handle = handle_;
    handle_ = nullptr;
    handle->Release();
  }
  // Ends the message loop of DownloadThread. It comes before Release, since that may delete the
  // object and ownThread_ with it.
  if (ownThread_) PostQuitMessage(0);
  Release();
  return S_OK;
}

// Binds the URL to storage with the callback; TRUE when the bind call succeeded. The moniker and
// the bind context are handed back for the caller to release.
BOOL Bind(IBindStatusCallback* callback, const WCHAR* url, IMoniker** moniker, IBindCtx** context) {
  *moniker = nullptr;
  *context = nullptr;
  if (FAILED(CreateURLMonikerEx(nullptr, url, moniker, URL_MK_UNIFORM)) || !*moniker) return FALSE;
  if (FAILED(CreateAsyncBindCtx(0, callback, nullptr, context)) || !*context) return FALSE;
  IStream* stream = nullptr;
  const HRESULT hr = (*moniker)->BindToStorage(*context, nullptr, IID_IStream, reinterpret_cast<void**>(&stream));
  if (stream) stream->Release();
  return SUCCEEDED(hr);
}

void ReleaseAll(IMoniker* moniker, IBindCtx* context, IBindStatusCallback* callback) {
  if (context) context->Release();
  if (moniker) moniker->Release();
  if (callback) callback->Release();
}

struct DownloadParams {
  ZELContainerPtr container;
  std::u16string url;
  BOOL append;
};

DWORD WINAPI DownloadThread(LPVOID parameter) {
  auto* params = static_cast<DownloadParams*>(parameter);
  try {
    MSG message;
    // Peeking makes the system create this thread's message queue before the bind begins.
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    OleInitialize(nullptr);
    IBindStatusCallback* callback = ZELCreateBindStatusCallback(params->container, TRUE, params->append);
    IMoniker* moniker = nullptr;
    IBindCtx* context = nullptr;
    const BOOL bound = Bind(callback, params->url.c_str(), &moniker, &context);
    // If the binding already stopped during Bind, the quit message is waiting and the loop ends at
    // once. After a failed bind it may never be posted, so the loop is not entered.
    if (bound) ZELRunMessageLoop(nullptr, nullptr);
    // The COM objects must go before OleUninitialize takes the apartment down.
    ReleaseAll(moniker, context, callback);
    delete params;
    OleUninitialize();
  } catch (...) {
    ZELTrace("!DownloadThread: Unexpected exception...");
  }
  return 0;
}

}  // namespace

void ZELDownloadCancel(IUnknown* download, DWORD code) {
  // The pointer must be the one that Deliver gives to the handle, the IUnknown of the
  // IBindStatusCallback base; the static casts check nothing.
  if (download) static_cast<CZELBindStatusCallback*>(static_cast<IBindStatusCallback*>(download))->Cancel(code);
}

IBindStatusCallback* ZELCreateBindStatusCallback(const ZELContainerPtr& container, BOOL ownThread, BOOL append) {
  return new CZELBindStatusCallback(container, ownThread, append);
}

BOOL ZELStartDownload(BOOL asynchronous, const ZELContainerPtr& container, const WCHAR* url, BOOL append) {
  if (!url) return FALSE;
  if (asynchronous) {
    // The thread gets its own copies of the container pointer and the URL text, since the caller's
    // may be gone when it starts. It deletes them itself; they are deleted here only when no
    // thread was made.
    auto* params = new DownloadParams{container, url, append};
    HANDLE thread = CreateThread(nullptr, 0, DownloadThread, params, 0, nullptr);
    if (!thread) {
      delete params;
      return FALSE;
    }
    CloseHandle(thread);
    return TRUE;
  }
  IBindStatusCallback* callback = ZELCreateBindStatusCallback(container, FALSE, append);
  IMoniker* moniker = nullptr;
  IBindCtx* context = nullptr;
  const BOOL bound = Bind(callback, url, &moniker, &context);
  // The binding keeps its own references, so the download goes on after these are released,
  // provided this thread handles messages.
  ReleaseAll(moniker, context, callback);
  return bound;
}
