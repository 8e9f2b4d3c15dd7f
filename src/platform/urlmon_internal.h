// Shared by the URL-moniker files of the layer (session, bindings, protocols); not part of the
// layer's interface.
#pragma once

#include <platform/urlmon.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace platform::urlmon {

using Text = std::u16string;

// A COM pointer owning one reference.
template <class T>
class Com {
 public:
  Com() = default;
  Com(T* p) : p_(p) {  // NOLINT: adds a reference
    if (p_) p_->AddRef();
  }
  Com(const Com& o) : Com(o.p_) {}
  Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~Com() {
    if (p_) p_->Release();
  }
  Com& operator=(Com o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  static Com Adopt(T* p) {
    Com c;
    c.p_ = p;
    return c;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** Out() {
    *this = Com();
    return &p_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }

 private:
  T* p_ = nullptr;
};

// The IUnknown of an object whose interfaces all come through Base: Self::Query(riid) answers the
// interface pointer for an id (null for none), and the last Release deletes the object.
template <class Self, class Base>
class Unknown : public Base {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = static_cast<Self*>(this)->Query(riid);
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (!n) delete static_cast<Self*>(this);
    return n;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

std::string Narrow(const Text& text);
Text Wide(const std::string& text);
Text Lower(Text text);
// A CoTaskMemAlloc copy.
LPWSTR TaskText(const Text& text);
// The scheme of a URL in lower case, empty when it has none.
Text SchemeOf(const Text& url);

// A new protocol object for the URL: a registered namespace first, then the built-in ones.
// INET_E_UNKNOWN_PROTOCOL when no protocol serves the scheme.
HRESULT CreateProtocolFor(const Text& url, IInternetProtocol** protocol);
// The IInternetProtocolInfo of the URL's registered namespace (null when none answers one).
Com<IInternetProtocolInfo> RegisteredProtocolInfo(const Text& url);
// The built-in protocols.
HRESULT CreateHttpProtocol(IInternetProtocol** protocol);
HRESULT CreateFileProtocol(IInternetProtocol** protocol);
HRESULT CreateAboutProtocol(IInternetProtocol** protocol);

// The host path of a file URL ("file:///C:/dir/x.htm", "file:///tmp/x"), empty when it is none.
std::string FilePathOfUrl(const Text& url);

// Work for one thread, run from its message queue (through a message-only window) or directly by
// a synchronous bind waiting on that thread. Tasks carry the binding they belong to, so that a
// waiting bind runs only its own.
class TaskQueue {
 public:
  // The calling thread's queue, made on first use.
  static std::shared_ptr<TaskQueue> Current();
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // From any thread. The task runs on the queue's thread; tasks of a thread that has ended are dropped.
  void Post(const void* owner, std::function<void()> task);
  // On the queue's thread: runs the pending tasks (of `owner` only when it is not null).
  void RunPending(const void* owner);
  // Runs the tasks of `owner` until `done` holds, handling what other threads send meanwhile.
  void WaitFor(const void* owner, const std::function<bool()>& done);
  DWORD thread() const { return thread_; }

 private:
  TaskQueue();
  struct Task {
    const void* owner;
    std::function<void()> run;
  };
  std::mutex lock_;
  std::deque<Task> tasks_;
  bool posted_ = false;
  HWND window_ = nullptr;
  HANDLE event_ = nullptr;
  DWORD thread_ = 0;
};

}  // namespace platform::urlmon
