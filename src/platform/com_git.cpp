/*
 * Keeps COM interface pointers in one process-wide table, so that a thread can register an object
 * and others can fetch it by a DWORD cookie. Registering stores a counted reference together with
 * the calling thread's id. Fetching first tries a proxy to that thread and otherwise queries the
 * object directly; revoking drops the entry and its reference. One mutex guards the entries and
 * the cookie counter, and it is not held while an object's QueryInterface or Release runs.
 */
#include <platform/com.h>
#include <platform/threads.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "com_internal.h"
#include "window_internal.h"

namespace {

struct Registration {
  IUnknown* object;  // holds one reference, already of the registered interface
  IID iid;
  // The registering thread, handed to MakeThreadProxy on each fetch.
  DWORD ownerThread;
};

class GlobalTable final : public IGlobalInterfaceTable {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IGlobalInterfaceTable) {
      *object = static_cast<IGlobalInterfaceTable*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The table lives as long as the process; its count is kept only to answer AddRef/Release.
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG left = --refs_;
    // Nothing is deleted at zero, and the answer does not fall below 1.
    return left > 0 ? static_cast<ULONG>(left) : 1;
  }

  STDMETHODIMP RegisterInterfaceInGlobal(IUnknown* object, REFIID riid, DWORD* cookie) override {
    if (cookie == nullptr) return E_INVALIDARG;
    *cookie = 0;
    if (object == nullptr) return E_INVALIDARG;
    IUnknown* held = nullptr;
    // Called before the lock is taken, as it runs the object's own code. The reference it returns
    // is the one the table keeps.
    const HRESULT hr = object->QueryInterface(riid, reinterpret_cast<void**>(&held));
    if (FAILED(hr)) return hr;
    if (held == nullptr) return E_NOINTERFACE;
    std::lock_guard<std::mutex> lock(lock_);
    DWORD assigned;
    // Skips 0, which callers see in *cookie after a failure, and cookies still in use once next_
    // has wrapped round.
    do {
      assigned = next_++;
    } while (assigned == 0 || entries_.count(assigned) != 0);
    entries_[assigned] = {held, riid, GetCurrentThreadId()};
    *cookie = assigned;
    return S_OK;
  }

  STDMETHODIMP RevokeInterfaceFromGlobal(DWORD cookie) override {
    IUnknown* held = nullptr;
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      held = it->second.object;
      // Erased before the release, so a second revoke of the same cookie finds nothing and returns
      // E_INVALIDARG.
      entries_.erase(it);
    }
    held->Release();  // outside the lock: the object may revoke its own registrations as it dies
    return S_OK;
  }

  STDMETHODIMP GetInterfaceFromGlobal(DWORD cookie, REFIID riid, void** object) override {
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    IUnknown* held = nullptr;
    DWORD owner = 0;
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      held = it->second.object;
      owner = it->second.ownerThread;
      // Taken under the lock: otherwise a revoke on another thread could free the object before it
      // is used below.
      held->AddRef();
    }
    // An automation object of a thread that takes messages is called on that thread.
    if (platform::wm::MakeThreadProxy(held, riid, owner, object)) {
      // A true result settles the call even without an interface, and the object is then not
      // queried directly.
      held->Release();
      return *object ? S_OK : E_NOINTERFACE;
    }
    const HRESULT hr = held->QueryInterface(riid, object);
    held->Release();
    return hr;
  }

  LONG Live() {
    std::lock_guard<std::mutex> lock(lock_);
    return static_cast<LONG>(entries_.size());
  }

  // An unknown cookie gives false and leaves *thread untouched.
  bool Owner(DWORD cookie, DWORD* thread) {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = entries_.find(cookie);
    if (it == entries_.end()) return false;
    *thread = it->second.ownerThread;
    return true;
  }

 private:
  std::atomic<LONG> refs_{1};
  std::mutex lock_;
  std::unordered_map<DWORD, Registration> entries_;
  DWORD next_ = 0x100;
};

GlobalTable& Table() {
  static GlobalTable* table = new GlobalTable();  // never destroyed: threads may use it during exit
  return *table;
}

}  // namespace

namespace platform {

IGlobalInterfaceTable* GlobalInterfaceTable() {
  return &Table();
}

}  // namespace platform

LONG ZelccGitLiveRegistrations() {
  return Table().Live();
}

BOOL ZelccGitOwnerThread(DWORD cookie, DWORD* threadId) {
  if (threadId == nullptr) return FALSE;
  return Table().Owner(cookie, threadId) ? TRUE : FALSE;
}
