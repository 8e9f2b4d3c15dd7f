/*
 * Connects native sinks to COM event sources and passes their events on. An advise asks the source
 * for its default event interface, finds the matching connection point and hands it the sink;
 * cookie, interface ID and the references to source and owner then stay in the sink until the
 * unadvise needs them. Behavior events go one step further, from Invoke to a single handler shared
 * by the whole process.
 */
#include "browser/eventsink.h"

namespace {

std::atomic<ZELBehaviorEventHandler> g_behaviorEvents{nullptr};

}  // namespace

HRESULT CBaseEventSink::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
  *object = static_cast<IDispatch*>(this);
  AddRef();
  return S_OK;
}

ULONG CBaseEventSink::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG CBaseEventSink::Release() {
  // The count is kept in a local because refs_ is gone once the sink has deleted itself.
  const LONG left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CBaseEventSink::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }

HRESULT CBaseEventSink::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

HRESULT CBaseEventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
  if (ids)
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

void ZELSetBehaviorEventHandler(ZELBehaviorEventHandler handler) { g_behaviorEvents = handler; }

HRESULT CBehaviorEventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                   UINT*) {
  // Read once, so that the handler tested is the handler called even when another thread replaces
  // it in between.
  const ZELBehaviorEventHandler handler = g_behaviorEvents;
  return handler ? handler(this, id, params, result) : S_OK;
}

IConnectionPoint* EventSinkFindConnectionPoint(IUnknown* source, IID* iid) {
  if (!source) return nullptr;
  IID events{};
  IProvideClassInfo2* info = nullptr;
  if (FAILED(source->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&info))) || !info)
    return nullptr;
  const HRESULT named = info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events);
  info->Release();
  if (FAILED(named)) return nullptr;
  IConnectionPointContainer* points = nullptr;
  if (FAILED(source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points))) || !points)
    return nullptr;
  IConnectionPoint* point = nullptr;
  // On failure the point is forced to null, which also leaves the caller's iid untouched.
  if (FAILED(points->FindConnectionPoint(events, &point))) point = nullptr;
  points->Release();
  if (point && iid) *iid = events;
  return point;
}

BOOL EventSinkAdvise(IUnknown* owner, CBaseEventSink* sink, IUnknown* source) {
  if (!sink || !source) return FALSE;
  IID events{};
  IConnectionPoint* point = EventSinkFindConnectionPoint(source, &events);
  if (!point) return FALSE;
  DWORD cookie = 0;
  const HRESULT advised = point->Advise(static_cast<IDispatch*>(sink), &cookie);
  point->Release();
  if (FAILED(advised)) return FALSE;
  // References are taken only after Advise succeeded, so the failure returns above have nothing to
  // give back.
  source->AddRef();
  if (owner) owner->AddRef();
  sink->source = source;
  sink->owner = owner;
  sink->cookie = cookie;
  sink->eventIID = events;
  return TRUE;
}

void EventSinkUnadvise(CBaseEventSink* sink) {
  if (!sink || !sink->source) return;
  // The sink may go with the connection point's reference: keep it until its fields are released.
  sink->AddRef();
  if (IConnectionPoint* point = EventSinkFindConnectionPoint(sink->source, nullptr)) {
    point->Unadvise(sink->cookie);
    point->Release();
  }
  sink->cookie = 0;
  IUnknown* owner = sink->owner;
  IUnknown* source = sink->source;
  // The fields are emptied before the releases: if a release leads to another unadvise of this
  // sink, the null source ends that call at once.
  sink->owner = nullptr;
  sink->source = nullptr;
  if (owner) owner->Release();
  source->Release();
  sink->Release();
}
