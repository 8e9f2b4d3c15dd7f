// Bind contexts and storage media (see ole.h).
#include <platform/ole.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Implements a COM bind context and the routine that frees a storage medium. CreateBindCtx hands
// out a BindCtx, which keeps the bind options, a list of bound objects and a table of objects by
// string key. Each entry in the list or the table owns one reference to its object, and lock_
// guards both containers. The final Release gives back whatever is still held.
class BindCtx final : public IBindCtx {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IBindCtx) {
      *object = static_cast<IBindCtx*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because no member may be read after delete this.
    const ULONG n = --refs_;
    if (!n) {
      ReleaseBoundObjects();
      for (auto& [key, object] : params_) object->Release();
      delete this;
    }
    return n;
  }
  HRESULT STDMETHODCALLTYPE RegisterObjectBound(IUnknown* object) override {
    if (!object) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(lock_);
    object->AddRef();
    // Duplicates are kept: an object registered twice holds two references and takes two revokes
    // to remove.
    bound_.push_back(object);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RevokeObjectBound(IUnknown* object) override {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = bound_.begin(); it != bound_.end(); ++it) {
      if (*it == object) {
        (*it)->Release();
        bound_.erase(it);
        return S_OK;
      }
    }
    return MK_E_NOOBJECT;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBoundObjects() override {
    std::vector<IUnknown*> bound;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Swapping empties the list under the lock, so the releases run outside it. An object whose
      // destructor calls back into this context then doesn't block on lock_, which isn't
      // recursive.
      bound.swap(bound_);
    }
    for (IUnknown* object : bound) object->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBindOptions(BIND_OPTS* options) override {
    if (!options || options->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    options_ = *options;
    // A larger cbStruct is accepted, but only the BIND_OPTS part is copied, so the stored size is
    // reset to match.
    options_.cbStruct = sizeof(BIND_OPTS);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBindOptions(BIND_OPTS* options) override {
    if (!options || options->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    *options = options_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRunningObjectTable(IRunningObjectTable** table) override {
    if (table) *table = nullptr;
    return MK_E_UNAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE RegisterObjectParam(LPOLESTR key, IUnknown* object) override {
    if (!key || !object) return E_INVALIDARG;
    object->AddRef();
    IUnknown* previous = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // A new key gets a null slot, which leaves nothing to release below. Registering the same
      // object again takes its count from 1 to 2 and back to 1, never through zero.
      IUnknown*& slot = params_[key];
      previous = slot;
      slot = object;
    }
    if (previous) previous->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetObjectParam(LPOLESTR key, IUnknown** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!key) return E_INVALIDARG;
    // Held through the AddRef, so a concurrent revoke can't drop the table's reference between
    // lookup and return.
    std::lock_guard<std::mutex> hold(lock_);
    auto found = params_.find(key);
    if (found == params_.end()) return E_FAIL;
    *object = found->second;
    (*object)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumObjectParam(IEnumString** keys) override {
    if (keys) *keys = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RevokeObjectParam(LPOLESTR key) override {
    if (!key) return E_INVALIDARG;
    IUnknown* object = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock_);
      auto found = params_.find(key);
      if (found == params_.end()) return E_FAIL;
      object = found->second;
      params_.erase(found);
    }
    object->Release();
    return S_OK;
  }

 private:
  // Starts at 1, the creator's own reference, so CreateBindCtx needs no AddRef.
  std::atomic<ULONG> refs_{1};
  std::mutex lock_;
  BIND_OPTS options_{sizeof(BIND_OPTS), 0, 0x00000002 /* STGM_READWRITE */, 0};
  std::vector<IUnknown*> bound_;
  std::map<std::u16string, IUnknown*> params_;
};

}  // namespace

HRESULT CreateBindCtx(DWORD reserved, LPBINDCTX* bc) {
  if (!bc) return E_INVALIDARG;
  *bc = nullptr;
  if (reserved) return E_INVALIDARG;
  *bc = new BindCtx;
  return S_OK;
}

void ReleaseStgMedium(LPSTGMEDIUM medium) {
  if (!medium) return;
  // With a release object set, the medium's contents are left to it and the switch is skipped.
  if (medium->pUnkForRelease) {
    medium->pUnkForRelease->Release();
  } else {
    switch (medium->tymed) {
      case TYMED_HGLOBAL:
        if (medium->hGlobal) GlobalFree(medium->hGlobal);
        break;
      case TYMED_FILE:
        CoTaskMemFree(medium->lpszFileName);
        break;
      case TYMED_ISTREAM:
        if (medium->pstm) medium->pstm->Release();
        break;
      case TYMED_ISTORAGE:
        if (medium->pstg) reinterpret_cast<IUnknown*>(medium->pstg)->Release();
        break;
      default:
        break;
    }
  }
  // The handles share a union, so clearing hGlobal clears whichever was set, and a second call
  // finds nothing to free.
  medium->tymed = TYMED_NULL;
  medium->hGlobal = nullptr;
  medium->pUnkForRelease = nullptr;
}
