/*
 * Keeps COM's per-thread initialisation counts, the process-wide list of registered class
 * factories and the task memory allocator. A thread must initialise before it can register or
 * create a class; creation tries the Global Interface Table, then the built-in classes, then the
 * registered factories. One mutex guards the factory list and is let go before a factory is
 * queried, used or released. Task memory carries a size header, so its pointers go only to the
 * CoTaskMem functions or the IMalloc that wraps them.
 */
#include <platform/com.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "com_internal.h"

namespace platform {

void ComLogUnsupported(const char* function, const char* what, DWORD value) {
  std::fprintf(stderr, "platform: %s: %s 0x%X not supported\n", function, what, value);
}

}  // namespace platform

namespace {

// Per-thread initialisation state.
struct ThreadCom {
  // Successful CoInitializeEx calls not yet undone, OLE's included; model has meaning only while
  // it is above zero.
  int count = 0;
  DWORD model = 0;
  int oleCount = 0;
};
thread_local ThreadCom t_com;

struct ClassEntry {
  DWORD cookie;
  CLSID clsid;
  // The list owns one reference, taken on registration and dropped on revocation.
  IUnknown* factory;
  DWORD context;
};

std::mutex g_classLock;
// Never destroyed: threads that outlive the end of main may still revoke their classes.
std::vector<ClassEntry>& g_classes = *new std::vector<ClassEntry>;
DWORD g_nextClassCookie = 1;

// Only this bit decides whether two calls ask for the same model; other flags are ignored.
constexpr DWORD kModelMask = COINIT_APARTMENTTHREADED;

// Task memory carries its size in front, so IMalloc::GetSize can answer; 16 bytes keep alignment.
constexpr SIZE_T kTaskHeader = 16;

class TaskMalloc final : public IMalloc {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMalloc) {
      *object = static_cast<IMalloc*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // One allocator for the life of the process: counting would change nothing.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  // Fixed, and not zero, so a caller does not take the allocator for destroyed.
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(void*) Alloc(SIZE_T cb) override { return CoTaskMemAlloc(cb); }
  STDMETHODIMP_(void*) Realloc(void* pv, SIZE_T cb) override { return CoTaskMemRealloc(pv, cb); }
  STDMETHODIMP_(void) Free(void* pv) override { CoTaskMemFree(pv); }
  STDMETHODIMP_(SIZE_T) GetSize(void* pv) override {
    if (pv == nullptr) return static_cast<SIZE_T>(-1);
    SIZE_T size;
    // Holds only for pointers from CoTaskMemAlloc or CoTaskMemRealloc, which put the size there.
    std::memcpy(&size, static_cast<BYTE*>(pv) - kTaskHeader, sizeof size);
    return size;
  }
  // Blocks carry no mark that could be checked safely: "cannot tell".
  STDMETHODIMP_(int) DidAlloc(void*) override { return -1; }
  STDMETHODIMP_(void) HeapMinimize() override {}
};

TaskMalloc g_taskMalloc;

}  // namespace

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
  const DWORD model = coInit & kModelMask;
  if (t_com.count == 0) {
    t_com.model = model;
    t_com.count = 1;
    return S_OK;
  }
  // A refused call is not counted, so it must not be paired with CoUninitialize.
  if (t_com.model != model) return RPC_E_CHANGED_MODE;
  ++t_com.count;
  return S_FALSE;
}

HRESULT CoInitialize(LPVOID reserved) {
  return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
  if (t_com.count > 0) --t_com.count;
}

HRESULT OleInitialize(LPVOID reserved) {
  const HRESULT hr = CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return hr;
  ++t_com.oleCount;
  // S_OK means first on both counts: after a plain CoInitialize, the first OleInitialize returns
  // S_FALSE.
  return t_com.oleCount == 1 && hr == S_OK ? S_OK : S_FALSE;
}

void OleUninitialize() {
  if (t_com.oleCount == 0) return;
  --t_com.oleCount;
  CoUninitialize();
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD clsContext, DWORD flags, LPDWORD cookie) {
  if (factory == nullptr || cookie == nullptr) return E_INVALIDARG;
  *cookie = 0;
  if (t_com.count == 0) return CO_E_NOTINITIALIZED;
  if (flags != REGCLS_MULTIPLEUSE && flags != REGCLS_MULTI_SEPARATE) {
    platform::ComLogUnsupported("CoRegisterClassObject", "flags", flags);
    return E_NOTIMPL;
  }
  if ((clsContext & CLSCTX_ALL) == 0) return E_INVALIDARG;
  factory->AddRef();
  std::lock_guard<std::mutex> lock(g_classLock);
  const DWORD assigned = g_nextClassCookie++;
  // Zero is skipped on wrap-around, because *cookie holds 0 until a registration succeeds.
  if (g_nextClassCookie == 0) g_nextClassCookie = 1;
  g_classes.push_back({assigned, clsid, factory, clsContext});
  *cookie = assigned;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* factory = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_classLock);
    for (auto it = g_classes.begin(); it != g_classes.end(); ++it) {
      if (it->cookie == cookie) {
        factory = it->factory;
        g_classes.erase(it);
        break;
      }
    }
  }
  if (factory == nullptr) return CO_E_OBJNOTREG;
  factory->Release();  // outside the lock: the factory may free itself and call back into COM
  return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (t_com.count == 0) return CO_E_NOTINITIALIZED;
  if ((clsContext & CLSCTX_ALL) == 0) return E_INVALIDARG;
  if (clsid == CLSID_StdGlobalInterfaceTable && (clsContext & CLSCTX_INPROC_SERVER) != 0) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return platform::GlobalInterfaceTable()->QueryInterface(riid, object);
  }
  // The chain stops at the first creator that knows the class, and that one sets hr even when
  // creation fails. A built-in class therefore wins over a registered factory with the same CLSID.
  if (HRESULT hr; (clsContext & CLSCTX_INPROC_SERVER) != 0 &&
                  (platform::CreateBuiltInAudioObject(clsid, outer, riid, object, &hr) ||
                   platform::CreateMediaGraphObject(clsid, outer, riid, object, &hr) ||
                   platform::CreateShellLinkObject(clsid, outer, riid, object, &hr) ||
                   platform::CreateTaskbarListObject(clsid, outer, riid, object, &hr))) {
    return hr;
  }
  IUnknown* unknown = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_classLock);
    for (const ClassEntry& entry : g_classes) {
      if (entry.clsid == clsid && (entry.context & clsContext) != 0) {
        unknown = entry.factory;
        // Taken under the lock, so a revocation on another thread cannot free the factory before
        // it is used.
        unknown->AddRef();
        break;
      }
    }
  }
  if (unknown == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* factory = nullptr;
  HRESULT hr = unknown->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
  unknown->Release();
  if (FAILED(hr)) return hr;
  if (factory == nullptr) return E_NOINTERFACE;
  hr = factory->CreateInstance(outer, riid, object);
  factory->Release();
  return hr;
}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
  // Keeps the sum below from wrapping to a small size. For cb 100, 116 bytes are allocated, the
  // header holds 100 and the caller gets the address 16 bytes in.
  if (cb > static_cast<SIZE_T>(-1) - kTaskHeader) return nullptr;
  auto* block = static_cast<BYTE*>(std::malloc(cb + kTaskHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &cb, sizeof cb);
  return block + kTaskHeader;
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (pv == nullptr) return CoTaskMemAlloc(cb);
  // Size 0 frees the block, so a null result is not always a failure.
  if (cb == 0) {
    CoTaskMemFree(pv);
    return nullptr;
  }
  if (cb > static_cast<SIZE_T>(-1) - kTaskHeader) return nullptr;
  auto* block = static_cast<BYTE*>(std::realloc(static_cast<BYTE*>(pv) - kTaskHeader, cb + kTaskHeader));
  // After a failed realloc the old block, with its old size, still belongs to the caller.
  if (block == nullptr) return nullptr;
  std::memcpy(block, &cb, sizeof cb);
  return block + kTaskHeader;
}

void CoTaskMemFree(LPVOID pv) {
  if (pv != nullptr) std::free(static_cast<BYTE*>(pv) - kTaskHeader);
}

HRESULT CoGetMalloc(DWORD memContext, LPMALLOC* malloc) {
  if (malloc == nullptr) return E_INVALIDARG;
  *malloc = nullptr;
  if (memContext != 1) return E_INVALIDARG;
  *malloc = &g_taskMalloc;
  return S_OK;
}
