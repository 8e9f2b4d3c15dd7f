// Reference counting and QueryInterface of the layer's own COM objects (audio endpoints,
// DirectSound, filter graphs). Internal to the platform layer.
#pragma once

#include <platform/com.h>
#include <platform/types.h>

#include <atomic>

namespace platform {

// A count that starts at 1; the object deletes itself when it drops to 0.
class RefCounted {
 public:
  virtual ~RefCounted() = default;
  ULONG Add() { return ++refs_; }
  ULONG Drop() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// AddRef and Release of a class that derives from RefCounted.
#define ZELCC_REFCOUNT                                         \
  ULONG STDMETHODCALLTYPE AddRef() override { return Add(); } \
  ULONG STDMETHODCALLTYPE Release() override { return Drop(); }

// QueryInterface of an object with one interface (and IUnknown).
template <typename Interface>
HRESULT Answer(Interface* self, REFIID riid, REFIID own, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == own) {
    *object = self;
    self->AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

}  // namespace platform
