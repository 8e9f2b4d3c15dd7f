// Event sinks: the IDispatch objects through which native code listens to the events of the
// browser (navigation and documents) and of page elements (behaviors).
//
// CBaseEventSink is the common part: a reference count, the source that fires the events and the
// owner that asked for them (both kept while advised), the owner data the sink reports to, and the
// connection cookie and event interface of its advise. Each derived sink supplies Invoke.
// EventSinkAdvise finds the source's default event interface (IProvideClassInfo2) and its
// connection point and advises the sink there; EventSinkUnadvise undoes it and lets go of source
// and owner, which breaks the cycle source → sink → source.
#pragma once

#include <platform/com.h>
#include <platform/oleauto.h>

#include <atomic>

class CBaseEventSink : public IDispatch {
 public:
  explicit CBaseEventSink(void* ownerData) : ownerData(ownerData) {}

  // IUnknown and IDispatch answer IID_IUnknown and IID_IDispatch only.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;  // deletes the sink at 0
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;        // E_NOTIMPL
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;  // E_NOTIMPL
  // DISPID -1 for every name and DISP_E_UNKNOWNNAME.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override;

  IUnknown* source = nullptr;  // the object that fires the events (kept while advised)
  IUnknown* owner = nullptr;   // the object that asked for them (kept while advised)
  void* ownerData = nullptr;   // the container or behavior the sink reports to
  DWORD cookie = 0;
  IID eventIID{};

 protected:
  virtual ~CBaseEventSink() = default;

 private:
  std::atomic<LONG> refs_{1};
};

// Element events of behaviors: Invoke hands every event to the behaviors library's handler (none:
// the events are ignored). The handler gets the sink, whose owner data is the behavior.
using ZELBehaviorEventHandler = HRESULT (*)(CBaseEventSink* sink, DISPID id, DISPPARAMS* params, VARIANT* result);
void ZELSetBehaviorEventHandler(ZELBehaviorEventHandler handler);

class CBehaviorEventSink final : public CBaseEventSink {
 public:
  explicit CBehaviorEventSink(void* behavior) : CBaseEventSink(behavior) {}
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                   UINT*) override;
};

// The source's connection point of its default event interface (a new reference), its IID in
// `iid` (may be null); null when the source names none or has no such point.
IConnectionPoint* EventSinkFindConnectionPoint(IUnknown* source, IID* iid);
// Keeps owner (may be null) and source in the sink and advises it on the source's default event
// interface, keeping the cookie. Nothing is advised when a step fails; TRUE when advised.
BOOL EventSinkAdvise(IUnknown* owner, CBaseEventSink* sink, IUnknown* source);
// Unadvises the sink with its cookie and lets go of owner and source; nothing without a source.
void EventSinkUnadvise(CBaseEventSink* sink);
