// A small automation object for the COM and automation tests: counts its references, answers
// IUnknown, IDispatch and IObjectWithSite (a second interface with its own pointer), and returns
// a number as its value property.
#pragma once

#include <platform/com.h>
#include <platform/oleauto.h>

#include <atomic>

// Starts with one reference owned by its creator and deletes itself when the count reaches 0, so
// it must be made with new.
class TestObject final : public IDispatch, public IObjectWithSite {
 public:
  explicit TestObject(LONG value = 0, std::atomic<int>* destroyed = nullptr) : value_(value), destroyed_(destroyed) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // IUnknown is answered through the IDispatch base from either interface, which gives the
    // object one identity.
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
    } else if (riid == IID_IObjectWithSite) {
      *object = static_cast<IObjectWithSite*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    // A reference is added only on success; a refused query returns earlier.
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the members are gone after the delete.
    const LONG left = --refs_;
    if (left == 0) {
      if (destroyed_ != nullptr) ++*destroyed_;
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  STDMETHODIMP Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    // The value can be read only; a put or a plain method call is refused. Flags are tested as
    // bits, so a get combined with a method call passes.
    if (dispid != DISPID_VALUE || (flags & DISPATCH_PROPERTYGET) == 0) return DISP_E_MEMBERNOTFOUND;
    if (result != nullptr) {
      result->vt = VT_I4;
      result->lVal = value_;
    }
    return S_OK;
  }

  STDMETHODIMP SetSite(IUnknown*) override { return S_OK; }
  STDMETHODIMP GetSite(REFIID, void** site) override {
    *site = nullptr;
    return E_FAIL;
  }

  LONG Refs() const { return refs_; }

 private:
  std::atomic<LONG> refs_{1};
  LONG value_;
  // Not owned: the counter must outlive the object, which raises it just before deleting itself.
  // Null means nobody is counting.
  std::atomic<int>* destroyed_;
};
