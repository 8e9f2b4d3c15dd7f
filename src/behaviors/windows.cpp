// Reference containers, attached windows, the image download worker and image windows (see
// windows.h).
#include "behaviors/windows.h"

#include <platform/com.h>
#include <platform/controls.h>
#include <platform/process.h>
#include <platform/urlmon.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/messages.h"
#include "base/strings.h"
#include "paint/skinimages.h"
#include "windows/splash.h"
#include "windows/subclass.h"

namespace {

constexpr int kRefContainerId = 4000;

bool OwnWindow(HWND window) {
  DWORD process = 0;
  return window && IsWindow(window) && GetWindowThreadProcessId(window, &process) && process == GetCurrentProcessId();
}

// One queued download: the behavior travels as its id, so a behavior gone meanwhile is simply not
// found when the result is taken.
struct DownloadItem {
  DWORD behavior = 0;
  std::string address;
  std::string text;
};

// Aborts the download in flight once the queue is closing.
class AbortWhenClosing final : public IBindStatusCallback {
 public:
  explicit AbortWhenClosing(const std::atomic<bool>* closing) : closing_(closing) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IBindStatusCallback) return E_NOINTERFACE;
    *object = static_cast<IBindStatusCallback*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on the worker's stack
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override { return Answer(); }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG, ULONG, ULONG, LPCWSTR) override { return Answer(); }
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD*, BINDINFO*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return Answer(); }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

 private:
  HRESULT Answer() const { return closing_->load() ? E_ABORT : S_OK; }
  const std::atomic<bool>* closing_;
};

// A container's download queue and its worker. The container owns it; its end closes the queue,
// aborts the download in flight and joins the worker.
class DownloadQueue {
 public:
  explicit DownloadQueue(HWND target) : target_(target) {}
  DownloadQueue(const DownloadQueue&) = delete;
  DownloadQueue& operator=(const DownloadQueue&) = delete;
  ~DownloadQueue() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      closing_ = true;
      items_.clear();
    }
    if (worker_.joinable()) worker_.join();
  }

  void Add(DownloadItem item) {
    std::lock_guard<std::mutex> guard(lock_);
    if (closing_) return;
    items_.push_back(std::move(item));
    if (running_) return;
    // The worker ends by itself when the queue runs dry; the next item starts a new one.
    if (worker_.joinable()) worker_.join();
    running_ = true;
    ++started_;
    worker_ = std::thread([this] { Run(); });
  }

  // The finished download of a behavior, taken once.
  bool Take(DWORD behavior, std::string* file) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = finished_.find(behavior);
    if (found == finished_.end()) return false;
    *file = found->second;
    finished_.erase(found);
    return true;
  }

  bool Queued(DWORD behavior, const std::string& address) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const DownloadItem& item : items_)
      if (item.behavior == behavior && item.address == address) return true;
    return current_ == behavior && currentAddress_ == address;
  }

  LONG Pending() {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<LONG>(items_.size()) + (running_ && current_ ? 1 : 0);
  }
  LONG Started() {
    std::lock_guard<std::mutex> guard(lock_);
    return started_;
  }

 private:
  void Run() {
    OleInitialize(nullptr);
    for (;;) {
      DownloadItem item;
      {
        std::lock_guard<std::mutex> guard(lock_);
        current_ = 0;
        currentAddress_.clear();
        if (closing_ || items_.empty()) {
          running_ = false;
          break;
        }
        item = std::move(items_.front());
        items_.pop_front();
        current_ = item.behavior;
        currentAddress_ = item.address;
      }
      const char* address = item.address.c_str();
      if (_strnicmp(address, "zel:", 4) == 0) address += 4;
      char file[MAX_PATH] = {};
      AbortWhenClosing abort(&closing_);
      const HRESULT hr = URLDownloadToCacheFileA(nullptr, address, file, sizeof file, 0, &abort);
      if (FAILED(hr)) {
        ZELTrace("ZELBehaviorDownloadThread - failed: %08X \"%s\"", static_cast<unsigned>(hr), address);
        continue;
      }
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (closing_) continue;
        finished_[item.behavior] = file;
      }
      PostMessageA(target_, CMSG_REDRAWBEHAVIOR, 0, static_cast<LPARAM>(item.behavior));
    }
    OleUninitialize();
  }

  HWND target_;
  std::mutex lock_;
  std::deque<DownloadItem> items_;
  std::map<DWORD, std::string> finished_;
  std::atomic<bool> closing_{false};
  bool running_ = false;
  DWORD current_ = 0;
  std::string currentAddress_;
  LONG started_ = 0;
  std::thread worker_;
};

// The queues of the containers, by container: each lives while a behavior of its container holds
// it (a behavior holds its container, so an entry's address is not reused while it lives).
std::mutex g_queuesLock;
std::map<const ZELBASECONTAINER*, std::weak_ptr<DownloadQueue>> g_queues;

// The container's queue; made on first use when `make` is set.
std::shared_ptr<DownloadQueue> QueueOf(const ZELContainerPtr& container, bool make) {
  std::lock_guard<std::mutex> guard(g_queuesLock);
  for (auto it = g_queues.begin(); it != g_queues.end();) it = it->second.expired() ? g_queues.erase(it) : ++it;
  std::weak_ptr<DownloadQueue>& entry = g_queues[container.get()];
  std::shared_ptr<DownloadQueue> queue = entry.lock();
  if (!queue && make) {
    queue = std::make_shared<DownloadQueue>(container->window);
    entry = queue;
  }
  if (!queue) g_queues.erase(container.get());
  return queue;
}

}  // namespace

HWND CreateRefContainerWindow(HWND parent) {
  HWND window = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 0, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kRefContainerId)),
                                GetModuleHandleA(nullptr), nullptr);
  if (!window) return nullptr;
  SetPropA(window, "CBEHAVIORREFCONTAINER", reinterpret_cast<HANDLE>(1));
  SetPropA(window, "PAINTING::DEFAULT", reinterpret_cast<HANDLE>(1));
  ZELEnumChildControlsProc(window, 0);
  return window;
}

namespace {

// What an attached window had before, kept until it is given back.
struct Attachment {
  HWND oldParent = nullptr;
  HANDLE oldBehavior = nullptr;  // its "CZELBEHAVIOR" value
  LONG savedStyle = 0;
  ZELContainerPtr self;  // a copy of the container's own pointer while it is away
  bool givenBack = false;
};

std::mutex g_attachLock;
std::map<HWND, Attachment>& Attachments() {
  static auto* attachments = new std::map<HWND, Attachment>;
  return *attachments;
}

// Gives an attached window back to its old parent: its container pointer, style and "CZELBEHAVIOR"
// as they were, hidden, marked given back; the behavior lets go of it.
void GiveBack(ZELBehavior* attached) {
  HWND moved = attached->window;
  Attachment saved;
  {
    std::lock_guard<std::mutex> hold(g_attachLock);
    auto it = Attachments().find(moved);
    if (it != Attachments().end()) {
      saved = it->second;
      it->second.self = ZELContainerPtr();
      it->second.givenBack = true;
    }
  }
  SetWindowPos(moved, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_HIDEWINDOW);
  if (saved.savedStyle) SetWindowLongA(moved, GWL_STYLE, saved.savedStyle & ~WS_VISIBLE);
  SetParent(moved, saved.oldParent && IsWindow(saved.oldParent) ? saved.oldParent : nullptr);
  if (saved.oldBehavior)
    SetPropA(moved, "CZELBEHAVIOR", saved.oldBehavior);
  else
    RemovePropA(moved, "CZELBEHAVIOR");
  RemovePropA(moved, "ATTACHED:FROM");
  RemovePropA(moved, "DETACH:ONCLOSE");
  attached->window = nullptr;
  attached->attachedFrom = ZELContainerPtr();
}

bool GivesBack(ZELBehavior* behavior) {
  return behavior && behavior->window && OwnWindow(behavior->window) &&
         GetPropA(behavior->window, "DETACH:ONCLOSE") && behavior->attachedFrom.IsSet();
}

}  // namespace

BOOL ZELBehaviorAttachContainerWindow(ZELBehavior* behavior, const ZELContainerPtr& from) {
  if (!behavior || behavior->kind != ZELKIND_CONTAINER || !from.IsSet()) return FALSE;
  HWND moved = from->window;
  if (!moved || !OwnWindow(moved) || GetWindowThreadProcessId(moved, nullptr) != GetCurrentThreadId() ||
      GetPropA(moved, "ATTACHED:FROM"))
    return FALSE;
  // The element's reference container: the one the behavior's window sits in, else a new one.
  HWND holder = behavior->window ? GetParent(behavior->window) : nullptr;
  if (!holder || !GetPropA(holder, "CBEHAVIORREFCONTAINER")) holder = nullptr;
  if (!holder && behavior->ieServerWindow) holder = CreateRefContainerWindow(behavior->ieServerWindow);
  if (!holder) return FALSE;
  if (behavior->window && behavior->window != moved) ShowWindow(behavior->window, SW_HIDE);
  Attachment saved;
  saved.oldParent = GetParent(moved);
  saved.oldBehavior = GetPropA(moved, "CZELBEHAVIOR");
  saved.savedStyle = GetWindowLongA(moved, GWL_STYLE);
  saved.self = from;
  {
    std::lock_guard<std::mutex> hold(g_attachLock);
    Attachments()[moved] = saved;
  }
  SetPropA(moved, "ATTACHED:FROM", saved.oldParent ? static_cast<HANDLE>(saved.oldParent) : reinterpret_cast<HANDLE>(1));
  SetPropA(moved, "DETACH:ONCLOSE", reinterpret_cast<HANDLE>(1));
  SetPropA(moved, "CZELBEHAVIOR", static_cast<CZELBehavior*>(behavior));
  SetWindowLongA(moved, GWL_STYLE, (saved.savedStyle & ~(WS_POPUP | WS_CAPTION | WS_THICKFRAME)) | WS_CHILD);
  SetParent(moved, holder);
  RECT area{};
  GetClientRect(holder, &area);
  SetWindowPos(moved, nullptr, 0, 0, area.right, area.bottom, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  behavior->window = moved;
  behavior->attachedFrom = from;
  return TRUE;
}

BOOL ZELBehaviorWindowGivenBack(HWND window) {
  std::lock_guard<std::mutex> hold(g_attachLock);
  auto it = Attachments().find(window);
  return it != Attachments().end() && it->second.givenBack;
}

void ZELBehaviorDetachWindows(ZELBehavior* behavior) {
  if (!behavior || !behavior->window || !IsWindow(behavior->window)) return;
  HWND window = behavior->window;
  // A container window attached into this behavior goes back where it came from.
  if (GivesBack(behavior)) {
    GiveBack(behavior);
    return;
  }
  RemovePropA(window, "CZELBEHAVIOR");
  // Windows of other containers attached into this one go back where they came from.
  // Listed first: giving one back takes it out of the list of children being walked.
  std::vector<HWND> children;
  for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) children.push_back(child);
  for (HWND child : children) {
    if (!IsWindow(window)) break;
    CZELBehavior* found = ZELGetWindowBehavior(child);
    auto* attached = dynamic_cast<ZELBehavior*>(found);
    if (GivesBack(attached)) GiveBack(attached);
    if (found) found->Release();
  }
}

BOOL ZELBehaviorQueueImageDownload(const ZELContainerPtr& container, const char* address, ZELBehavior* behavior,
                                   const char* text) {
  if (!container.IsSet() || IsStrEmpty(address)) return FALSE;
  const std::shared_ptr<DownloadQueue> queue = QueueOf(container, true);
  // The behavior keeps its container's queue (and so the worker) alive until it goes.
  if (behavior) behavior->downloads = queue;
  queue->Add(DownloadItem{behavior ? behavior->id : 0, address, text ? text : ""});
  return TRUE;
}

const char* ZELBehaviorImageFile(ZELBehavior* behavior, const char* address) {
  if (!behavior || IsStrEmpty(address) || !behavior->container.IsSet()) return nullptr;
  const std::shared_ptr<DownloadQueue> queue = QueueOf(behavior->container, false);
  std::string file;
  if (queue && queue->Take(behavior->id, &file)) {
    // The picture arrived: what was drawn without it is dropped and drawn again with it.
    ZELBehaviorResetCache(behavior);
    ZELSizedBufferSet(&behavior->imageCacheFile, file.c_str());
    behavior->stylesCached = 0;
    behavior->attributesRead = 0;
    behavior->refreshPending = 1;
    ZELBehaviorInvalidate(behavior);
  }
  if (behavior->imageCacheFile.data && *behavior->imageCacheFile.data) return behavior->imageCacheFile.data;
  if (!queue || !queue->Queued(behavior->id, address))
    ZELBehaviorQueueImageDownload(behavior->container, address, behavior, nullptr);
  return nullptr;
}

LONG ZELBehaviorDownloadsPending(const ZELContainerPtr& container) {
  if (!container.IsSet()) return 0;
  const std::shared_ptr<DownloadQueue> queue = QueueOf(container, false);
  return queue ? queue->Pending() : 0;
}

LONG ZELBehaviorDownloadThreadsStarted(const ZELContainerPtr& container) {
  if (!container.IsSet()) return 0;
  const std::shared_ptr<DownloadQueue> queue = QueueOf(container, false);
  return queue ? queue->Started() : 0;
}

BOOL ZELImageWindowSetImage(HWND window, const char* imageReference, LONG* width, LONG* height) {
  return ZELStaticSetImage(window, imageReference, width, height);
}
