// Helpers shared by the files of this folder only.
#pragma once

#include <platform/com.h>
#include <platform/oleauto.h>

#include <utility>

// One owned reference of an interface pointer.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  // Adopts a reference the caller owns.
  explicit ComRef(T* adopted) : p_(adopted) {}
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.p_, nullptr));
    return *this;
  }
  ~ComRef() { Reset(); }
  void Reset(T* adopted = nullptr) {
    if (p_) p_->Release();
    p_ = adopted;
  }
  T** Out() {
    Reset();
    return &p_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* Detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

// A VARIANT cleared at the end of its scope.
struct ScopedVar {
  VARIANT v;
  ScopedVar() { VariantInit(&v); }
  ~ScopedVar() { VariantClear(&v); }
  ScopedVar(const ScopedVar&) = delete;
  ScopedVar& operator=(const ScopedVar&) = delete;
};

// A BSTR freed at the end of its scope.
struct ScopedBstr {
  BSTR b;
  explicit ScopedBstr(const WCHAR* text) : b(SysAllocString(text ? text : u"")) {}
  ~ScopedBstr() { SysFreeString(b); }
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;
};

// Frees the strings of an EXCEPINFO that a call may have filled.
inline void ClearExcepInfo(EXCEPINFO* excep) {
  SysFreeString(excep->bstrSource);
  SysFreeString(excep->bstrDescription);
  SysFreeString(excep->bstrHelpFile);
  *excep = EXCEPINFO{};
}
