// Small helpers of the behaviors library's own files.
#pragma once

#include <platform/com.h>

// Owns one reference of an interface pointer.
template <class I>
class Com {
 public:
  Com() = default;
  explicit Com(I* adopted) : p_(adopted) {}
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { Reset(); }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  I** Out() {
    Reset();
    return &p_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  I* p_ = nullptr;
};

// The interface of the object (a new reference held by the result), empty when it has none.
template <class I>
void QueryInto(IUnknown* object, REFIID iid, Com<I>* out) {
  if (object) object->QueryInterface(iid, out->OutVoid());
}
