// URL monikers, their bindings and the storage behind BindToStorage, the per-thread task queue
// that carries protocol work to the binding's thread, and the download calls (see urlmon.h).
#include <fcntl.h>
#include <platform/files.h>
#include <platform/process.h>
#include <platform/sync.h>
#include <platform/urlmon.h>
#include <platform/windowing.h>
#include <platform/wininet.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "inet_internal.h"
#include "urlmon_internal.h"

namespace platform::urlmon {

// The task queue.

namespace {

constexpr UINT kRunTasks = WM_APP + 0x5A1;
const char kQueueClass[] = "ZelccBindingQueue";

LRESULT CALLBACK QueueWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunTasks) {
    // The thread's queue lives in its thread-local slot; the window only wakes it.
    if (auto* queue = reinterpret_cast<TaskQueue*>(GetWindowLongPtrA(window, GWLP_USERDATA))) queue->RunPending(nullptr);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

thread_local std::shared_ptr<TaskQueue> t_queue;

}  // namespace

TaskQueue::TaskQueue() : thread_(GetCurrentThreadId()) {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = QueueWindowProc;
    wc.lpszClassName = kQueueClass;
    RegisterClassA(&wc);
  });
  event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  window_ = CreateWindowExA(0, kQueueClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (window_) SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TaskQueue::~TaskQueue() {
  if (window_ && IsWindow(window_)) {
    SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (event_) CloseHandle(event_);
}

std::shared_ptr<TaskQueue> TaskQueue::Current() {
  if (!t_queue) t_queue = std::shared_ptr<TaskQueue>(new TaskQueue);
  return t_queue;
}

void TaskQueue::Post(const void* owner, std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    tasks_.push_back({owner, std::move(task)});
    wake = !posted_;
    posted_ = true;
  }
  SetEvent(event_);
  if (wake && window_) PostMessageA(window_, kRunTasks, 0, 0);
}

void TaskQueue::RunPending(const void* owner) {
  for (;;) {
    Task task;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto found = std::find_if(tasks_.begin(), tasks_.end(), [&](const Task& t) { return !owner || t.owner == owner; });
      if (found == tasks_.end()) {
        if (!owner) posted_ = false;
        return;
      }
      task = std::move(*found);
      tasks_.erase(found);
    }
    task.run();
  }
}

void TaskQueue::WaitFor(const void* owner, const std::function<bool()>& done) {
  for (;;) {
    RunPending(owner);
    if (done()) return;
    // Sent messages are handled while waiting (a thread sending to this one must not hang);
    // posted ones wait for the thread's own loop.
    if (MsgWaitForMultipleObjects(1, &event_, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
      MSG message;
      PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
  }
}

namespace {

// What BindToStorage's stream reads: a file (of the cache, or the caller's) or memory that is
// released as it is read. Shared by the binding (which writes) and its streams (which read), all
// on the binding's thread.
struct Storage {
  ~Storage() {
    if (fd >= 0) close(fd);
  }
  bool file() const { return fd >= 0; }
  bool Append(const void* data, size_t size) {
    if (file()) {
      const char* p = static_cast<const char*>(data);
      size_t left = size;
      while (left) {
        const ssize_t n = pwrite(fd, p, left, static_cast<off_t>(written + (size - left)));
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
      }
    } else {
      memory.emplace_back(static_cast<const char*>(data), size);
    }
    written += size;
    return true;
  }
  int fd = -1;
  std::string path;
  bool cacheFile = false;
  std::deque<std::string> memory;  // chunks not yet read (memory storage)
  size_t memoryOffset = 0;         // read position in the first chunk
  ULONGLONG written = 0;
  bool finished = false;
};

class StorageStream final : public Unknown<StorageStream, IStream> {
 public:
  explicit StorageStream(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}
  void* Query(REFIID riid) {
    return riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream ? static_cast<IStream*>(this)
                                                                                         : nullptr;
  }
  // What has arrived so far; E_PENDING when the download has more to come, S_FALSE at its end.
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
    ULONG got = 0;
    Storage& s = *storage_;
    if (s.file()) {
      const ULONGLONG available = s.written > position_ ? s.written - position_ : 0;
      const size_t want = static_cast<size_t>(std::min<ULONGLONG>(size, available));
      while (got < want) {
        const ssize_t n = pread(s.fd, static_cast<char*>(buffer) + got, want - got, static_cast<off_t>(position_ + got));
        if (n <= 0) break;
        got += static_cast<ULONG>(n);
      }
      position_ += got;
    } else {
      while (got < size && !s.memory.empty()) {
        std::string& chunk = s.memory.front();
        const size_t n = std::min<size_t>(size - got, chunk.size() - s.memoryOffset);
        std::memcpy(static_cast<char*>(buffer) + got, chunk.data() + s.memoryOffset, n);
        got += static_cast<ULONG>(n);
        s.memoryOffset += n;
        if (s.memoryOffset == chunk.size()) {
          s.memory.pop_front();
          s.memoryOffset = 0;
        }
      }
      position_ += got;
    }
    if (read) *read = got;
    if (got) return S_OK;
    return s.finished ? S_FALSE : E_PENDING;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* written) override {
    if (written) *written = 0;
    return STG_E_ACCESSDENIED_VALUE;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    if (!storage_->file()) return E_NOTIMPL;
    LONGLONG target = move.QuadPart;
    if (origin == STREAM_SEEK_CUR) target += static_cast<LONGLONG>(position_);
    else if (origin == STREAM_SEEK_END) target += static_cast<LONGLONG>(storage_->written);
    else if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
    if (target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = storage_->written;
    if (!(flags & STATFLAG_NONAME) && storage_->file())
      stat->pwcsName = TaskText(Wide(platform::SystemPath(storage_->path)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override {
    if (clone) *clone = nullptr;
    return E_NOTIMPL;
  }

 private:
  static constexpr HRESULT STG_E_ACCESSDENIED_VALUE = ZELCC_HR(0x80030005);
  std::shared_ptr<Storage> storage_;
  ULONGLONG position_ = 0;
};

// Copies what a protocol may keep and free (ReleaseBindInfo) from the callback's record.
void CopyBindInfo(const BINDINFO& from, BINDINFO* to) {
  const ULONG size = to->cbSize;
  BINDINFO copy = from;
  copy.cbSize = size;
  copy.szExtraInfo = from.szExtraInfo ? TaskText(from.szExtraInfo) : nullptr;
  copy.szCustomVerb = from.szCustomVerb ? TaskText(from.szCustomVerb) : nullptr;
  copy.stgmedData.pUnkForRelease = nullptr;
  if (from.stgmedData.tymed == TYMED_HGLOBAL && from.stgmedData.hGlobal) {
    const SIZE_T n = from.cbstgmedData ? from.cbstgmedData : GlobalSize(from.stgmedData.hGlobal);
    copy.stgmedData.hGlobal = GlobalAlloc(GMEM_FIXED, n ? n : 1);
    const void* source = GlobalLock(from.stgmedData.hGlobal);
    if (copy.stgmedData.hGlobal && source) std::memcpy(copy.stgmedData.hGlobal, source, n);
    GlobalUnlock(from.stgmedData.hGlobal);
  } else if (from.stgmedData.tymed == TYMED_ISTREAM && from.stgmedData.pstm) {
    from.stgmedData.pstm->AddRef();
  } else {
    copy.stgmedData.tymed = TYMED_NULL;
    copy.stgmedData.hGlobal = nullptr;
  }
  if (copy.pUnk) copy.pUnk->AddRef();
  std::memcpy(to, &copy, std::min<size_t>(size ? size : sizeof copy, sizeof copy));
}

// How a binding stores what it receives.
struct StorageChoice {
  bool forceSync = false;      // the download calls
  std::string targetFile;      // URLDownloadToFile: this file (host path)
};

class Binding final : public IBinding,
                      public IInternetProtocolSink,
                      public IInternetBindInfo,
                      public IServiceProvider,
                      public IWinInetHttpInfo {
 public:
  Binding(Text url, IBindStatusCallback* callback, StorageChoice choice)
      : queue_(TaskQueue::Current()), url_(std::move(url)), requestUrl_(url_), callback_(callback),
        choice_(std::move(choice)) {
    std::memset(&info_, 0, sizeof info_);
    info_.cbSize = sizeof info_;
  }

  // IUnknown (one identity for every interface of the binding).
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IBinding) *object = static_cast<IBinding*>(this);
    else if (riid == IID_IInternetProtocolSink) *object = static_cast<IInternetProtocolSink*>(this);
    else if (riid == IID_IInternetBindInfo) *object = static_cast<IInternetBindInfo*>(this);
    else if (riid == IID_IServiceProvider) *object = static_cast<IServiceProvider*>(this);
    else if ((riid == IID_IWinInetHttpInfo || riid == IID_IWinInetInfo) && HttpInfo())
      *object = static_cast<IWinInetHttpInfo*>(this);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }

  // Starts the bind; see BindToStorage.
  HRESULT Begin(IStream** stream) {
    DWORD bindf = 0;
    if (callback_) {
      const HRESULT hr = callback_->GetBindInfo(&bindf, &info_);
      if (FAILED(hr)) return hr;
      info_.cbSize = sizeof info_;
    }
    bindf_ = bindf;
    sync_ = choice_.forceSync || !(bindf & BINDF_ASYNCHRONOUS);
    const HRESULT created = CreateProtocolFor(url_, protocol_.Out());
    if (FAILED(created)) return created;
    storage_ = std::make_shared<Storage>();
    if (!choice_.targetFile.empty()) {
      storage_->path = choice_.targetFile;
      storage_->fd = open(storage_->path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (storage_->fd < 0) return HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE);
    } else if (!(bindf & BINDF_NOWRITECACHE)) {
      // Held from other processes' sweeps of the cache folder until its entry is in the index.
      storage_->fd = inet::CreateCacheFile(Narrow(url_), &storage_->path);
      storage_->cacheFile = true;
      if (storage_->fd < 0) return HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE);
    }
    // The binding keeps itself alive until it has ended.
    self_ = Com<IBinding>(this);
    if (callback_) callback_->OnStartBinding(0, this);
    if (!sync_) {
      Com<IBinding> hold(this);
      queue_->Post(this, [this, hold] { StartProtocol(); });
      return MK_S_ASYNCHRONOUS;
    }
    StartProtocol();
    queue_->WaitFor(this, [this] { return done_; });
    if (FAILED(result_)) return result_;
    *stream = new StorageStream(storage_);
    return S_OK;
  }

  const std::string& storagePath() const { return storage_->path; }

  // IBinding
  HRESULT STDMETHODCALLTYPE Abort() override {
    if (done_ || aborted_) return INET_E_RESULT_DISPATCHED_VALUE;
    if (GetCurrentThreadId() != queue_->thread()) {
      Com<IBinding> hold(this);
      queue_->Post(this, [this, hold] { Abort(); });
      return S_OK;
    }
    aborted_ = true;
    if (protocol_) protocol_->Abort(E_ABORT, 0);
    // The end is reported from the queue, not inside the caller's own callback.
    Com<IBinding> hold(this);
    queue_->Post(this, [this, hold] { Finish(E_ABORT, 0, Text()); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Suspend() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPriority(LONG priority) override {
    priority_ = priority;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) override {
    if (!priority) return E_INVALIDARG;
    *priority = priority_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBindResult(CLSID* protocol, DWORD* result, LPOLESTR* text, DWORD*) override {
    if (!done_) return E_UNEXPECTED;
    if (protocol) *protocol = CLSID_NULL_VALUE;
    if (result) *result = static_cast<DWORD>(result_);
    if (text) *text = resultText_.empty() ? nullptr : TaskText(resultText_);
    return S_OK;
  }

  // IInternetProtocolSink: from any thread; the work happens on the binding's thread.
  HRESULT STDMETHODCALLTYPE Switch(PROTOCOLDATA* data) override {
    if (!data) return E_INVALIDARG;
    Com<IBinding> hold(this);
    PROTOCOLDATA copy = *data;
    queue_->Post(this, [this, hold, copy]() mutable {
      if (!done_ && !aborted_ && protocol_) protocol_->Continue(&copy);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReportProgress(ULONG status, LPCWSTR text) override {
    const Text copy = text ? Text(text) : Text();
    return OnThread([this, status, copy] { Progress(status, copy); });
  }
  HRESULT STDMETHODCALLTYPE ReportData(DWORD bscf, ULONG progress, ULONG progressMax) override {
    return OnThread([this, bscf, progress, progressMax] {
      (void)bscf;
      (void)progress;
      if (progressMax) progressMax_ = progressMax;
      Pull();
    });
  }
  HRESULT STDMETHODCALLTYPE ReportResult(HRESULT result, DWORD error, LPCWSTR text) override {
    const Text copy = text ? Text(text) : Text();
    return OnThread([this, result, error, copy] {
      if (SUCCEEDED(result)) Pull();
      Finish(result == S_FALSE ? INET_E_DATA_NOT_AVAILABLE : result, error, copy);
    });
  }

  // IInternetBindInfo
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bindf, BINDINFO* info) override {
    if (!bindf || !info || !info->cbSize) return E_INVALIDARG;
    *bindf = bindf_;
    CopyBindInfo(info_, info);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBindString(ULONG type, LPOLESTR* strings, ULONG count, ULONG* fetched) override {
    if (!strings || !fetched || !count) return E_INVALIDARG;
    *fetched = 0;
    Text value;
    switch (type) {
      case BINDSTRING_URL: value = url_; break;
      case BINDSTRING_ACCEPT_MIMES: value = u"*/*"; break;
      case BINDSTRING_USER_AGENT: value = u"Mozilla/5.0 (X11; Linux; zelcc)"; break;
      default: return INET_E_USE_DEFAULT_SETTING;
    }
    strings[0] = TaskText(value);
    *fetched = 1;
    return S_OK;
  }

  // IServiceProvider: what the protocol asks for is the callback's to give.
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!callback_) return E_NOINTERFACE;
    Com<IServiceProvider> provider;
    if (SUCCEEDED(callback_->QueryInterface(IID_IServiceProvider, provider.OutVoid())) && provider &&
        SUCCEEDED(provider->QueryService(service, riid, object)) && *object)
      return S_OK;
    return callback_->QueryInterface(riid, object);
  }

  // IWinInetHttpInfo: the protocol's.
  HRESULT STDMETHODCALLTYPE QueryOption(DWORD option, LPVOID buffer, DWORD* size) override {
    Com<IWinInetHttpInfo> info = HttpInfo();
    return info ? info->QueryOption(option, buffer, size) : E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE QueryInfo(DWORD option, LPVOID buffer, DWORD* size, DWORD* flags, DWORD* reserved) override {
    Com<IWinInetHttpInfo> info = HttpInfo();
    return info ? info->QueryInfo(option, buffer, size, flags, reserved) : E_NOINTERFACE;
  }

 private:
  static constexpr HRESULT INET_E_RESULT_DISPATCHED_VALUE = ZELCC_HR(0x800C0200);
  static constexpr CLSID CLSID_NULL_VALUE = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

  ~Binding() {
    ReleaseBindInfo(&info_);
    if (storage_ && storage_->cacheFile && !committed_ && !storage_->path.empty()) unlink(storage_->path.c_str());
  }

  Com<IWinInetHttpInfo> HttpInfo() const {
    Com<IWinInetHttpInfo> info;
    if (protocol_) protocol_->QueryInterface(IID_IWinInetHttpInfo, info.OutVoid());
    return info;
  }

  template <class F>
  HRESULT OnThread(F work) {
    if (GetCurrentThreadId() == queue_->thread()) {
      work();
    } else {
      Com<IBinding> hold(this);
      queue_->Post(this, [work, hold]() mutable { work(); });
    }
    return S_OK;
  }

  void StartProtocol() {
    if (done_ || aborted_) return;
    started_ = true;
    Com<IInternetProtocol> protocol = protocol_;
    const HRESULT hr = protocol->Start(url_.c_str(), this, this, sync_ ? 0 : PI_FORCE_ASYNC, 0);
    if (FAILED(hr) && hr != E_PENDING) Finish(hr, 0, Text());
  }

  void Progress(ULONG status, const Text& text) {
    if (done_ || aborted_) return;
    if (status == BINDSTATUS_REDIRECTING && !text.empty()) url_ = text;
    if ((status == BINDSTATUS_MIMETYPEAVAILABLE || status == BINDSTATUS_VERIFIEDMIMETYPEAVAILABLE) && !text.empty())
      mime_ = text;
    if (callback_) callback_->OnProgress(static_cast<ULONG>(storage_->written), progressMax_, status, text.c_str());
  }

  // Reads what the protocol has, into the storage, then tells the callback.
  void Pull() {
    if (done_ || aborted_ || !protocol_ || ended_) return;
    if (reading_) {
      again_ = true;
      return;
    }
    reading_ = true;
    Com<IBinding> hold(this);
    do {
      again_ = false;
      if (!locked_) {
        protocol_->LockRequest(0);
        locked_ = true;
      }
      // Not zero-filled: Read writes what it hands back, and a small file touches only the pages it
      // fills.
      if (!buffer_) buffer_.reset(new char[kPullBytes]);
      ULONGLONG before = storage_->written;
      for (;;) {
        ULONG got = 0;
        const HRESULT hr = protocol_->Read(buffer_.get(), static_cast<ULONG>(kPullBytes), &got);
        if (got && !storage_->Append(buffer_.get(), got)) {
          reading_ = false;
          protocol_->Abort(E_ABORT, 0);
          Finish(HRESULT_FROM_WIN32(ERROR_DISK_FULL), 0, Text());
          return;
        }
        if (hr == S_FALSE) ended_ = true;
        if (hr == S_FALSE || hr == E_PENDING || FAILED(hr) || got == 0 || aborted_ || done_) break;
        // Hand on what came in large downloads as it comes.
        if (storage_->written - before >= 1024 * 1024) {
          Notify(false);
          before = storage_->written;
          if (aborted_ || done_) break;
        }
      }
      if (storage_->written != notified_) Notify(false);
    } while (again_ && !aborted_ && !done_);
    reading_ = false;
  }

  void Notify(bool last) {
    if (!callback_) return;
    Com<IBinding> hold(this);
    const ULONG progress = static_cast<ULONG>(storage_->written);
    if (!began_) {
      began_ = true;
      callback_->OnProgress(progress, progressMax_, BINDSTATUS_BEGINDOWNLOADDATA, url_.c_str());
      if (aborted_ || done_) return;
      first_ = true;
    }
    if (!last) callback_->OnProgress(progress, progressMax_, BINDSTATUS_DOWNLOADINGDATA, url_.c_str());
    if (aborted_ || (done_ && !last)) return;
    DWORD bscf = first_ ? BSCF_FIRSTDATANOTIFICATION : BSCF_INTERMEDIATEDATANOTIFICATION;
    if (last) bscf = (first_ ? BSCF_FIRSTDATANOTIFICATION : 0) | BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE;
    first_ = false;
    notified_ = storage_->written;
    FORMATETC format{0, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
    if (!stream_) stream_ = Com<IStream>::Adopt(new StorageStream(storage_));
    STGMEDIUM medium{};
    medium.tymed = TYMED_ISTREAM;
    medium.pstm = stream_.get();
    callback_->OnDataAvailable(bscf, progress, &format, &medium);
  }

  void Finish(HRESULT result, DWORD error, const Text& text) {
    if (done_) return;
    done_ = true;
    Com<IBinding> hold(this);
    result_ = result;
    error_ = error;
    resultText_ = text;
    storage_->finished = true;
    if (SUCCEEDED(result)) {
      if (storage_->cacheFile) Commit();
      if (callback_) {
        callback_->OnProgress(static_cast<ULONG>(storage_->written), progressMax_, BINDSTATUS_ENDDOWNLOADDATA,
                              url_.c_str());
        if (!began_) {
          began_ = true;
          first_ = true;
        }
        Notify(true);
      }
    } else if (storage_->file() && !committed_) {
      unlink(storage_->path.c_str());
    }
    if (callback_) callback_->OnStopBinding(result, text.empty() ? nullptr : text.c_str());
    if (protocol_) {
      if (locked_) protocol_->UnlockRequest();
      if (started_) protocol_->Terminate(0);
    }
    // What the binding holds goes now; the stream the callback keeps still reads the storage.
    callback_ = Com<IBindStatusCallback>();
    stream_ = Com<IStream>();
    Com<IBinding> self = std::move(self_);
  }

  void Commit() {
    inet::CacheEntry entry;
    entry.url = Narrow(requestUrl_);
    entry.file = storage_->path;
    entry.size = storage_->written;
    entry.accessed = entry.synced = inet::NowSeconds();
    const size_t dot = storage_->path.rfind('.');
    const size_t slash = storage_->path.rfind('/');
    if (dot != std::string::npos && dot > slash) entry.extension = storage_->path.substr(dot + 1);
    if (Com<IWinInetHttpInfo> info = HttpInfo()) {
      char buffer[8192];
      DWORD size = sizeof buffer;
      if (info->QueryInfo(HTTP_QUERY_RAW_HEADERS_CRLF, buffer, &size, nullptr, nullptr) == S_OK)
        entry.headers.assign(buffer, size);
      for (auto [level, field] : {std::pair<DWORD, LONGLONG*>{HTTP_QUERY_LAST_MODIFIED, &entry.modified},
                                  std::pair<DWORD, LONGLONG*>{HTTP_QUERY_EXPIRES, &entry.expires}}) {
        size = sizeof buffer;
        if (info->QueryInfo(level, buffer, &size, nullptr, nullptr) == S_OK)
          inet::ParseCookieDate(std::string(buffer, size), field);
      }
    }
    committed_ = inet::CommitCacheEntry(entry);
    // Indexed, the file is the cache's like any other: its limit may take it.
    if (committed_) flock(storage_->fd, LOCK_UN);
  }

  std::atomic<ULONG> refs_{1};
  std::shared_ptr<TaskQueue> queue_;
  Text url_, requestUrl_, mime_;
  Com<IBindStatusCallback> callback_;
  StorageChoice choice_;
  Com<IInternetProtocol> protocol_;
  Com<IStream> stream_;
  Com<IBinding> self_;
  std::shared_ptr<Storage> storage_;
  BINDINFO info_;
  static constexpr size_t kPullBytes = 64 * 1024;
  std::unique_ptr<char[]> buffer_;  // what Read fills
  DWORD bindf_ = 0;
  bool sync_ = false, started_ = false, locked_ = false, reading_ = false, again_ = false;
  bool began_ = false, first_ = false, done_ = false, aborted_ = false, committed_ = false;
  bool ended_ = false;  // the protocol's Read said S_FALSE
  ULONGLONG notified_ = 0;
  ULONG progressMax_ = 0;
  LONG priority_ = 0;
  HRESULT result_ = S_OK;
  DWORD error_ = 0;
  Text resultText_;
};

const WCHAR kCallbackKey[] = u"_BSCB_Holder_";

class UrlMoniker final : public Unknown<UrlMoniker, IMoniker> {
 public:
  explicit UrlMoniker(Text url) : url_(std::move(url)) {}
  void* Query(REFIID riid) {
    return riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IPersistStream || riid == IID_IMoniker
               ? static_cast<IMoniker*>(this)
               : nullptr;
  }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_StdURLMoniker;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID, void** result) override {
    if (result) *result = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* bc, IMoniker*, REFIID riid, void** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!bc) return E_INVALIDARG;
    if (riid != IID_IStream && riid != IID_IUnknown) return E_NOINTERFACE;
    Com<IUnknown> holder;
    Com<IBindStatusCallback> callback;
    if (SUCCEEDED(bc->GetObjectParam(const_cast<LPOLESTR>(kCallbackKey), holder.Out())) && holder)
      holder->QueryInterface(IID_IBindStatusCallback, callback.OutVoid());
    return Bind(url_, callback.get(), StorageChoice(), reinterpret_cast<IStream**>(object), nullptr);
  }
  HRESULT STDMETHODCALLTYPE Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker** reduced) override {
    if (!reduced) return E_POINTER;
    *reduced = this;
    AddRef();
    return MK_S_REDUCED_TO_SELF_VALUE;
  }
  HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker*, BOOL, IMoniker** composite) override {
    if (composite) *composite = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Enum(BOOL, IEnumMoniker** enumerator) override {
    if (enumerator) *enumerator = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* other) override {
    if (!other) return S_FALSE;
    LPOLESTR name = nullptr;
    if (FAILED(other->GetDisplayName(nullptr, nullptr, &name)) || !name) return S_FALSE;
    const bool same = url_ == Text(name);
    CoTaskMemFree(name);
    return same ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Hash(DWORD* hash) override {
    if (!hash) return E_POINTER;
    DWORD h = 0;
    for (char16_t c : url_) h = h * 31 + c;
    *hash = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Inverse(IMoniker** inverse) override {
    if (inverse) *inverse = nullptr;
    return MK_E_NOINVERSE_VALUE;
  }
  HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker*, IMoniker** prefix) override {
    if (prefix) *prefix = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker*, IMoniker** relative) override {
    if (relative) *relative = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (!name) return E_INVALIDARG;
    *name = TaskText(url_);
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* system) override {
    if (!system) return E_INVALIDARG;
    *system = MKSYS_URLMONIKER;
    return S_OK;
  }

  // Binds `url` to storage; `storagePath` (when given) receives the file the body went to.
  static HRESULT Bind(const Text& url, IBindStatusCallback* callback, StorageChoice choice, IStream** stream,
                      std::string* storagePath) {
    Com<Binding> binding = Com<Binding>::Adopt(new Binding(url, callback, std::move(choice)));
    const HRESULT hr = binding->Begin(stream);
    if (storagePath && SUCCEEDED(hr)) *storagePath = binding->storagePath();
    return hr;
  }

 private:
  static constexpr HRESULT MK_S_REDUCED_TO_SELF_VALUE = ZELCC_HR(0x000401E2);
  static constexpr HRESULT MK_E_NOINVERSE_VALUE = ZELCC_HR(0x800401EC);
  Text url_;
};

HRESULT Download(LPCSTR url, IBindStatusCallback* callback, StorageChoice choice, std::string* path) {
  if (!url || !*url) return E_INVALIDARG;
  choice.forceSync = true;
  Com<IStream> stream;
  return UrlMoniker::Bind(Wide(url), callback, std::move(choice), stream.Out(), path);
}

}  // namespace
}  // namespace platform::urlmon

using namespace platform::urlmon;

void ReleaseBindInfo(BINDINFO* info) {
  if (!info) return;
  CoTaskMemFree(info->szExtraInfo);
  info->szExtraInfo = nullptr;
  CoTaskMemFree(info->szCustomVerb);
  info->szCustomVerb = nullptr;
  ReleaseStgMedium(&info->stgmedData);
  if (info->pUnk) info->pUnk->Release();
  info->pUnk = nullptr;
}

HRESULT CreateURLMonikerEx(LPMONIKER context, LPCWSTR url, LPMONIKER* moniker, DWORD) {
  if (!url || !moniker) return E_INVALIDARG;
  *moniker = nullptr;
  Text full = url;
  if (context) {
    LPOLESTR base = nullptr;
    if (SUCCEEDED(context->GetDisplayName(nullptr, nullptr, &base)) && base) {
      WCHAR combined[4096];
      DWORD length = 0;
      if (CoInternetCombineUrl(base, url, 0, combined, 4096, &length, 0) == S_OK) full = combined;
      CoTaskMemFree(base);
    }
  }
  if (SchemeOf(full).empty()) return MK_E_SYNTAX;
  *moniker = new UrlMoniker(full);
  return S_OK;
}

HRESULT CreateURLMoniker(LPMONIKER context, LPCWSTR url, LPMONIKER* moniker) {
  return CreateURLMonikerEx(context, url, moniker, URL_MK_LEGACY);
}

HRESULT RegisterBindStatusCallback(LPBC bc, IBindStatusCallback* callback, IBindStatusCallback** previous, DWORD) {
  if (!bc || !callback) return E_INVALIDARG;
  if (previous) {
    *previous = nullptr;
    Com<IUnknown> holder;
    if (SUCCEEDED(bc->GetObjectParam(const_cast<LPOLESTR>(kCallbackKey), holder.Out())) && holder)
      holder->QueryInterface(IID_IBindStatusCallback, reinterpret_cast<void**>(previous));
  }
  return bc->RegisterObjectParam(const_cast<LPOLESTR>(kCallbackKey), callback);
}

HRESULT RevokeBindStatusCallback(LPBC bc, IBindStatusCallback*) {
  if (!bc) return E_INVALIDARG;
  return bc->RevokeObjectParam(const_cast<LPOLESTR>(kCallbackKey));
}

HRESULT CreateAsyncBindCtx(DWORD, IBindStatusCallback* callback, IEnumFORMATETC*, IBindCtx** bc) {
  if (!bc) return E_INVALIDARG;
  const HRESULT hr = CreateBindCtx(0, bc);
  if (FAILED(hr)) return hr;
  if (callback) RegisterBindStatusCallback(*bc, callback, nullptr, 0);
  return S_OK;
}

HRESULT URLDownloadToFileA(LPUNKNOWN, LPCSTR url, LPCSTR fileName, DWORD, IBindStatusCallback* callback) {
  if (!fileName || !*fileName) return E_INVALIDARG;
  StorageChoice choice;
  choice.targetFile = platform::HostPath(fileName);
  return Download(url, callback, std::move(choice), nullptr);
}

HRESULT URLDownloadToCacheFileA(LPUNKNOWN, LPCSTR url, LPSTR fileName, DWORD fileNameSize, DWORD,
                                IBindStatusCallback* callback) {
  if (!fileName || !fileNameSize) return E_INVALIDARG;
  std::string path;
  const HRESULT hr = Download(url, callback, StorageChoice(), &path);
  if (FAILED(hr)) return hr;
  const std::string name = platform::SystemPath(path);
  if (name.size() + 1 > fileNameSize) return E_OUTOFMEMORY;
  std::memcpy(fileName, name.c_str(), name.size() + 1);
  return S_OK;
}
