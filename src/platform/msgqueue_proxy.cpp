// The proxy of a thread-bound automation object: every call runs on the object's own thread as a
// sent message, so the object is only ever touched by the thread that made it.
#include <platform/oleauto.h>
#include <platform/threads.h>

#include <atomic>

#include "window_internal.h"

#ifndef RPC_E_DISCONNECTED
// Lets one thread use an automation object that belongs to another. MakeThreadProxy fetches the
// object's IDispatch and, if it has one, its IDispatchEx on the owner thread and puts both
// references into a ThreadProxy. The proxy's automation methods go through Run, which hands a
// lambda to RunOnThread and passes its HRESULT back, or RPC_E_DISCONNECTED when the lambda could
// not be run. QueryInterface and reference counting stay on the calling thread; the last Release
// sends the held references back to the owner.
#define RPC_E_DISCONNECTED ZELCC_HR(0x80010108)
#endif

namespace platform::wm {

namespace {

class ThreadProxy final : public IDispatchEx {
 public:
  ThreadProxy(IDispatch* object, IDispatchEx* extended, DWORD owner)
      : object_(object), extended_(extended), owner_(owner) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IDispatchEx is refused when the object has none, which keeps callers away from the methods
    // that use extended_ without a null check.
    if (riid == IID_IUnknown || riid == IID_IDispatch || (riid == IID_IDispatchEx && extended_)) {
      *out = static_cast<IDispatchEx*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because refs_ is gone after delete this.
    const LONG left = --refs_;
    if (left == 0) {
      // Copied out of the members so that the lambda needs nothing from this.
      IDispatch* object = object_;
      IDispatchEx* extended = extended_;
      // The object is released on its own thread; when that thread has ended, here.
      auto release = [object, extended] {
        if (extended) extended->Release();
        object->Release();
      };
      if (!RunOnThread(owner_, release)) release();
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    return Run([&] { return object_->GetTypeInfoCount(count); });
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return Run([&] { return object_->GetTypeInfo(index, lcid, info); });
  }
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return Run([&] { return object_->GetIDsOfNames(riid, names, count, lcid, ids); });
  }
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* info, UINT* argErr) override {
    return Run([&] { return object_->Invoke(id, riid, lcid, flags, params, result, info, argErr); });
  }
  STDMETHODIMP GetDispID(BSTR name, DWORD grfdex, DISPID* id) override {
    return Run([&] { return extended_->GetDispID(name, grfdex, id); });
  }
  STDMETHODIMP InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                        IServiceProvider* caller) override {
    return Run([&] { return extended_->InvokeEx(id, lcid, flags, params, result, info, caller); });
  }
  STDMETHODIMP DeleteMemberByName(BSTR name, DWORD grfdex) override {
    return Run([&] { return extended_->DeleteMemberByName(name, grfdex); });
  }
  STDMETHODIMP DeleteMemberByDispID(DISPID id) override {
    return Run([&] { return extended_->DeleteMemberByDispID(id); });
  }
  STDMETHODIMP GetMemberProperties(DISPID id, DWORD fetch, DWORD* properties) override {
    return Run([&] { return extended_->GetMemberProperties(id, fetch, properties); });
  }
  STDMETHODIMP GetMemberName(DISPID id, BSTR* name) override {
    return Run([&] { return extended_->GetMemberName(id, name); });
  }
  STDMETHODIMP GetNextDispID(DWORD grfdex, DISPID id, DISPID* next) override {
    return Run([&] { return extended_->GetNextDispID(grfdex, id, next); });
  }
  STDMETHODIMP GetNameSpaceParent(IUnknown** parent) override {
    return Run([&] { return extended_->GetNameSpaceParent(parent); });
  }

 private:
  template <typename F>
  HRESULT Run(F call) {
    // The lambda captures hr and the caller's arguments by reference, so this relies on
    // RunOnThread coming back only once the call has ended.
    HRESULT hr = RPC_E_DISCONNECTED;
    if (!RunOnThread(owner_, [&] { hr = call(); })) return RPC_E_DISCONNECTED;
    return hr;
  }

  // Starts at 1: that reference goes to the caller of MakeThreadProxy.
  std::atomic<LONG> refs_{1};
  IDispatch* object_;
  IDispatchEx* extended_;
  DWORD owner_;
};

}  // namespace

// False means no proxy was made and *proxy is untouched, as for an object of the calling thread or
// an interface other than the two automation ones. True means the question is settled, with *proxy
// null when IDispatchEx was asked for and the object lacks it.
bool MakeThreadProxy(IUnknown* object, REFIID riid, DWORD ownerThread, void** proxy) {
  if (ownerThread == GetCurrentThreadId() || !(riid == IID_IDispatch || riid == IID_IDispatchEx)) return false;
  // Only objects of a thread that takes messages are bound to it.
  if (!QueueOf(ownerThread)) return false;
  IDispatch* dispatch = nullptr;
  IDispatchEx* extended = nullptr;
  HRESULT hr = E_NOINTERFACE;
  const bool ran = RunOnThread(ownerThread, [&] {
    hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    // Optional: the result is ignored, and extended stays null for a plain IDispatch object.
    if (SUCCEEDED(hr)) object->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&extended));
  });
  if (!ran || FAILED(hr) || !dispatch) return false;
  if (riid == IID_IDispatchEx && !extended) {
    // The reference was taken on the owner thread and is given back there.
    RunOnThread(ownerThread, [&] { dispatch->Release(); });
    *proxy = nullptr;
    return true;  // answered: no such interface
  }
  *proxy = static_cast<IDispatchEx*>(new ThreadProxy(dispatch, extended, ownerThread));
  return true;
}

}  // namespace platform::wm
