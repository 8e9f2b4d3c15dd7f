// A small COM object with two interfaces whose pointers differ, for the COM-facing tests.
#pragma once

#include <platform/com.h>

#include <atomic>

// Both bases derive from IUnknown, so the object has two IUnknown parts, and converting it to
// IUnknown* without naming a base would be ambiguous.
class FakeComObject : public IServiceProvider, public IObjectWithSite {
 public:
  // IUnknown is answered with the IServiceProvider pointer whichever base is asked, because COM
  // compares objects by that pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IServiceProvider) {
      *object = static_cast<IServiceProvider*>(this);
    } else if (riid == IID_IObjectWithSite) {
      *object = static_cast<IObjectWithSite*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID, REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE SetSite(IUnknown*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetSite(REFIID, void** site) override {
    *site = nullptr;
    return E_FAIL;
  }

  IUnknown* Unknown() { return static_cast<IServiceProvider*>(this); }
  IObjectWithSite* Site() { return static_cast<IObjectWithSite*>(this); }

  // Starts at 1 for the test that owns the object; atomic so that several threads can count.
  std::atomic<ULONG> refs{1};
};
