/*
 * Implements the reference counting, interface lookup and script name lookup of an element
 * behavior, plus helpers that find it, repaint it, show its window and fire its events. The
 * constructor enters the object in the id table and BeginDestruction takes it out, so code holding
 * an id can look the object up later. ZELInvokeScriptEvent either fires an event at once or packs
 * copies of its data into a heap record and posts it; ZELFireBehaviorEventReceive unpacks that
 * record and calls ZELInvokeScriptEvent again to fire it. The lookups that return a behavior or a
 * page initializer add a reference, which the caller must release.
 */
#include "browser/behavior.h"

#include <platform/controls.h>
#include <platform/gdiplus.h>
#include <platform/process.h>
#include <platform/text.h>

#include <cstring>
#include <string>

#include "base/comptr.h"
#include "base/heap.h"
#include "base/idtable.h"
#include "base/listvalues.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/strings.h"
#include "base/variants.h"
#include "browser/dispatchex.h"

namespace {

constexpr char kBehaviorProperty[] = "CZELBEHAVIOR";
constexpr char kInitializerProperty[] = "CZELBASEBEHAVIOR::ZELInitialize";
constexpr int kRelatedScrollId = 3000;
constexpr UINT kShowFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW;
constexpr UINT kHideFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_HIDEWINDOW;

// The properties read through here hold raw pointers, which mean something only in the process
// that stored them. A window of another process therefore reads as having no property.
HANDLE OwnWindowProperty(HWND window, const char* name) {
  if (!window || !IsWindow(window)) return nullptr;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId() ? GetPropA(window, name) : nullptr;
}

// SWP_NOSIZE and SWP_NOMOVE make the four zeros irrelevant. SWP_NOZORDER is not among the flags
// and a null insert-after handle is HWND_TOP, so the window also goes to the top of its Z order.
void Place(HWND window, UINT flags) {
  SetWindowPos(window, nullptr, 0, 0, 0, 0, flags);
}

}  // namespace

CZELBehavior::CZELBehavior() {
  std::strcpy(tag, "+CZELBehavior");
  // The table stores an untyped pointer, so the view entered here must be the one
  // ZELBehaviorFromId casts back from and IsValidBehavior compares with: IElementBehavior.
  id = IdTableAdd(static_cast<IElementBehavior*>(this), ZELBEHAVIOR_IDKIND);
}

// Can run more than once: a derived destructor calls it first and the base destructor calls it
// again, when the zeroed id skips the second removal.
void CZELBehavior::BeginDestruction() {
  tag[0] = '-';
  if (id) IdTableRemove(id, ZELBEHAVIOR_IDKIND);
  id = 0;
}

CZELBehavior::~CZELBehavior() {
  BeginDestruction();
  HeapFreeExt(style.text);
  if (inner) inner->Release();
  if (paintSite) paintSite->Release();
  if (elementSite) elementSite->Release();
}

HRESULT CZELBehavior::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // COM identity requires every query for IUnknown to give the same pointer. With five bases that
  // each contain an IUnknown, the IElementBehavior view is the one chosen.
  if (riid == IID_IUnknown || riid == IID_IZELBehavior || riid == IID_IElementBehavior)
    *object = static_cast<IElementBehavior*>(this);
  else if (riid == IID_IHTMLPainter)
    *object = static_cast<IHTMLPainter*>(this);
  else if (riid == IID_IElementBehaviorSubmit)
    *object = static_cast<IElementBehaviorSubmit*>(this);
  else if (riid == IID_IHTMLPainterOverlay && (state & ZELBEHAVIOR_OVERLAY))
    *object = static_cast<IHTMLPainterOverlay*>(this);
  else if (riid == IID_IDispatch || riid == IID_IDispatchEx)
    *object = static_cast<IDispatchEx*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CZELBehavior::AddRef() {
  return static_cast<ULONG>(++refs_);
}

ULONG CZELBehavior::Release() {
  // The decremented value is kept in a local because another thread may change the counter right
  // after, and because the member is gone once the object is deleted.
  const LONG left = --refs_;
  if (left <= 0) {
    delete this;
    return 0;
  }
  return static_cast<ULONG>(left);
}

// The parameter id hides the member of the same name, so the behavior's table id is not touched
// here.
HRESULT CZELBehavior::GetDispID(BSTR name, DWORD grfdex, DISPID* id) {
  if (!id) return E_POINTER;
  *id = DISPID_UNKNOWN;
  // A failing inner object may still have written to the output, so it is set back to
  // DISPID_UNKNOWN before the behavior's own names are tried.
  if (inner && SUCCEEDED(inner->GetDispID(name, grfdex, id))) return S_OK;
  *id = DISPID_UNKNOWN;
  return GetDispIDByName(name, id);
}

HRESULT CZELBehavior::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids || count == 0) return E_INVALIDARG;
  return GetDispID(names[0], 0, ids);
}

HRESULT CZELBehavior::Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* excep, UINT*) {
  // InvokeEx is virtual, so a derived class that overrides it serves both entry points. No service
  // provider is passed, and the argument error index is left unwritten.
  return InvokeEx(id, lcid, flags, params, result, excep, nullptr);
}

HRESULT CZELBehavior::GetTypeInfoCount(UINT* count) {
  return inner ? inner->GetTypeInfoCount(count) : E_NOTIMPL;
}

HRESULT CZELBehavior::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) {
  return inner ? inner->GetTypeInfo(index, lcid, info) : E_NOTIMPL;
}

HRESULT CZELBehavior::DeleteMemberByName(BSTR name, DWORD grfdex) {
  return inner ? inner->DeleteMemberByName(name, grfdex) : E_NOTIMPL;
}

HRESULT CZELBehavior::DeleteMemberByDispID(DISPID id) {
  return inner ? inner->DeleteMemberByDispID(id) : E_NOTIMPL;
}

HRESULT CZELBehavior::GetMemberProperties(DISPID id, DWORD fetch, DWORD* properties) {
  return inner ? inner->GetMemberProperties(id, fetch, properties) : E_NOTIMPL;
}

HRESULT CZELBehavior::GetMemberName(DISPID id, BSTR* name) {
  return inner ? inner->GetMemberName(id, name) : E_NOTIMPL;
}

// Enumeration asks the inner object alone, so names known just to GetDispIDByName can be looked up
// but are not listed here.
HRESULT CZELBehavior::GetNextDispID(DWORD grfdex, DISPID id, DISPID* next) {
  return inner ? inner->GetNextDispID(grfdex, id, next) : E_NOTIMPL;
}

HRESULT CZELBehavior::GetNameSpaceParent(IUnknown** parent) {
  return inner ? inner->GetNameSpaceParent(parent) : E_NOTIMPL;
}

BOOL IsValidBehavior(const CZELBehavior* behavior) {
  if (!behavior || !behavior->id) return FALSE;
  const void* entered = IdTableGet(behavior->id, ZELBEHAVIOR_IDKIND);
  return entered == static_cast<const IElementBehavior*>(behavior) && std::strcmp(behavior->tag, "+CZELBehavior") == 0;
}

CZELBehavior* ZELBehaviorFromId(DWORD id) {
  auto* entered = static_cast<IElementBehavior*>(IdTableGet(id, ZELBEHAVIOR_IDKIND));
  if (!entered) return nullptr;
  auto* behavior = static_cast<CZELBehavior*>(entered);
  if (std::strcmp(behavior->tag, "+CZELBehavior") != 0) return nullptr;
  behavior->AddRef();
  return behavior;
}

CZELBehavior* ZELGetWindowBehavior(HWND window) {
  auto* behavior = static_cast<CZELBehavior*>(OwnWindowProperty(window, kBehaviorProperty));
  if (behavior) behavior->AddRef();
  return behavior;
}

BOOL ZELSetWindowBehavior(CZELBehavior* behavior) {
  if (!behavior || !behavior->window) return FALSE;
  if (OwnWindowProperty(behavior->window, kBehaviorProperty)) return FALSE;
  // Stored as the IElementBehavior view and without adding a reference, so the property by itself
  // does not keep the behavior alive.
  return SetPropA(behavior->window, kBehaviorProperty, static_cast<IElementBehavior*>(behavior));
}

IUnknown* ZELGetPageInitializer(HWND window) {
  auto* initializer = static_cast<IUnknown*>(OwnWindowProperty(window, kInitializerProperty));
  if (initializer) initializer->AddRef();
  return initializer;
}

void ZELBehaviorInvalidate(CZELBehavior* behavior) {
  if (!behavior) return;
  if (behavior->paintSite) behavior->paintSite->InvalidateRect(nullptr);
  if (behavior->window && IsWindow(behavior->window)) InvalidateRect(behavior->window, nullptr, FALSE);
}

void ZELBehaviorSetValue(LONG value, CZELBehavior* behavior) {
  if (!behavior) return;
  behavior->value = value;
  ZELBehaviorInvalidate(behavior);
}

void ZELBehaviorWindowShow(int show, HWND window) {
  if (!window || !IsWindow(window)) return;
  HWND parent = GetParent(window);
  // Sent before the visibility changes, with the requested show value in wParam.
  if (parent && GetDlgItem(parent, kRelatedScrollId))
    SendMessageA(window, CMSG_WINDOWADJUSTRELATEDSCROLL, static_cast<WPARAM>(show), 0);
  // The property's value does not matter, just its presence on the parent.
  const bool refContainer = parent && GetPropA(parent, "CBEHAVIORREFCONTAINER");
  if (show == 1) {
    // SWP_NOCOPYBITS discards the old client pixels, so a window marked TRANSPARENT is repainted
    // in full instead of keeping a stale background.
    const UINT flags = GetPropA(window, "TRANSPARENT") ? kShowFlags | SWP_NOCOPYBITS : kShowFlags;
    Place(window, flags);
    if (refContainer) Place(parent, flags);
  } else {
    // The reverse of the showing order: the container goes first, so the window does not vanish
    // inside a container that is still visible.
    if (refContainer) Place(parent, kHideFlags);
    Place(window, kHideFlags);
  }
}

BOOL ElementTreeCheckAll(IHTMLElement* element) {
  if (!element) return FALSE;
  // The loop releases the element it leaves, including the first one. This extra reference
  // balances that release and leaves the caller's own intact.
  element->AddRef();
  BOOL displayed = TRUE;
  while (element && displayed) {
    IHTMLElement2* styled = nullptr;
    // An element whose style cannot be read counts as displayed, and the walk goes on to its
    // parent.
    if (SUCCEEDED(element->QueryInterface(IID_IHTMLElement2, reinterpret_cast<void**>(&styled))) && styled) {
      IHTMLCurrentStyle* style = nullptr;
      if (SUCCEEDED(styled->get_currentStyle(&style)) && style) {
        BSTR display = nullptr;
        if (SUCCEEDED(style->get_display(&display)) && display && wcscmp(display, u"none") == 0) displayed = FALSE;
        SysFreeString(display);
        style->Release();
      }
      styled->Release();
    }
    IHTMLElement* parent = nullptr;
    if (FAILED(element->get_parentElement(&parent))) parent = nullptr;
    element->Release();
    element = parent;
  }
  // Non-null here only if the walk stopped early. If the start element's parent is "none", the
  // second pass clears displayed, moves on to the grandparent and leaves that reference to be
  // released here.
  if (element) element->Release();
  return displayed;
}

void ZELBehaviorSyncWindowVisibility(CZELBehavior* behavior) {
  if (!behavior || !behavior->elementSite) return;
  IHTMLElement* element = nullptr;
  if (FAILED(behavior->elementSite->GetElement(&element)) || !element) return;
  if (behavior->window) ZELBehaviorWindowShow(ElementTreeCheckAll(element) ? 1 : 0, behavior->window);
  element->Release();
}

void ZELTreeViewRecordInit(ZELTreeViewColors* record, CZELBehavior* behavior) {
  if (!record) return;
  std::memset(record, 0, sizeof *record);
  // The pointer is stored without a reference, so the record must not be used after its behavior
  // is gone.
  record->behavior = behavior;
}

void ZELStyleRecordAssign(ZELBehaviorStyle* destination, const ZELBehaviorStyle* source) {
  // The old text is freed before the source's is copied, so self-assignment would copy freed
  // memory. For the same reason two distinct records must not share one text pointer.
  if (!destination || !source || destination == source) return;
  HeapFreeExt(destination->text);
  destination->text = source->text ? StrDupExt(source->text) : nullptr;
  std::memcpy(destination->values, source->values, sizeof destination->values);
}

namespace {

// Fires a registered event; the event object's returnValue is the result.
bool FireRegistered(IElementBehaviorSiteOM* om, LONG cookie, IHTMLEventObj* event, VARIANT* result) {
  if (FAILED(om->FireEvent(cookie, event))) return false;
  VARIANT answer;
  VariantInit(&answer);
  // On success the answer's contents move into result by plain assignment, so answer must not be
  // cleared as well. Even an empty returnValue replaces the ZELACTION_CONTINUE default.
  if (SUCCEEDED(event->get_returnValue(&answer)) && result) {
    VariantClear(result);
    *result = answer;
  } else {
    VariantClear(&answer);
  }
  return true;
}

// Calls the name as a method of the element with the event object.
bool CallElementMethod(IElementBehaviorSite* site, const WCHAR* name, IHTMLEventObj* event, VARIANT* result) {
  IHTMLElement* element = nullptr;
  if (FAILED(site->GetElement(&element)) || !element) return false;
  IDispatchEx* object = nullptr;
  element->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&object));
  // The IDispatchEx pointer holds its own reference, so the element can be released before the
  // result of the query is checked.
  element->Release();
  if (!object) return false;
  BSTR member = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  bool called = false;
  // fdexNameEnsure is not passed, so a missing name fails the lookup instead of being created on
  // the element.
  if (SUCCEEDED(object->GetDispID(member, fdexNameCaseSensitive, &id))) {
    VARIANT argument;
    argument.vt = VT_DISPATCH;
    // Borrowed from the caller without AddRef, which is why argument is never cleared.
    argument.pdispVal = event;
    DISPPARAMS params{&argument, nullptr, 1, 0};
    VARIANT answer;
    VariantInit(&answer);
    called = object->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &answer, nullptr, nullptr) == S_OK;
    if (called && result) {
      VariantClear(result);
      *result = answer;
    } else {
      VariantClear(&answer);
    }
  }
  SysFreeString(member);
  object->Release();
  return called;
}

// An element event fired for another thread (CMSG_FIREBEHAVIOREVENT): the behavior travels as its
// id (a behavior gone by then finds nothing and the event is dropped), the attribute as a
// marshalable value and the site as its interface-table cookie.
struct BehaviorEventRecord {
  WCHAR* eventName = nullptr;
  DWORD behaviorId = 0;
  WCHAR* attributeName = nullptr;
  StoredValue* attribute = nullptr;
  DWORD siteCookie = 0;
  DWORD flags = 0;
};

WCHAR* WideDup(const WCHAR* text) {
  if (!text) return nullptr;
  // Counts the terminator: "abc" gives n = 4, and 4 * sizeof(WCHAR) bytes are copied.
  const size_t n = std::char_traits<WCHAR>::length(text) + 1;
  auto* copy = static_cast<WCHAR*>(HeapAllocExt(n * sizeof(WCHAR)));
  if (copy) std::memcpy(copy, text, n * sizeof(WCHAR));
  return copy;
}

// Also handles a half-filled record, since PostBehaviorEvent calls it when posting fails. A zero
// cookie means no site was registered, so nothing is revoked.
void BehaviorEventRecordFree(BehaviorEventRecord* record) {
  HeapFreeExt(record->eventName);
  HeapFreeExt(record->attributeName);
  StoredVariantFree(record->attribute);
  if (record->siteCookie) GITRevokeInterface(record->siteCookie);
  HeapDelete(record);
}

// Posts the event to the behavior's container window, which fires it on its own thread.
BOOL PostBehaviorEvent(CZELBehavior* behavior, const WCHAR* eventName, const WCHAR* attributeName,
                       const VARIANT* attribute) {
  HWND target = behavior->container.IsSet() ? behavior->container->window : nullptr;
  if (!target || !eventName) return FALSE;
  auto* record = HeapNew<BehaviorEventRecord>();
  if (!record) return FALSE;
  record->eventName = WideDup(eventName);
  record->attributeName = WideDup(attributeName);
  // An empty attribute leaves the field null; the receiver then passes VT_EMPTY and the event
  // object gets no attribute.
  if (attribute && attribute->vt != VT_EMPTY) record->attribute = VariantCreateMarshalable(attribute);
  record->siteCookie = GITRegisterUnknown(behavior->elementSite);
  record->behaviorId = behavior->id;
  // Once posted, the record belongs to the receiver, which may already have freed it, so it must
  // not be touched after success.
  if (PostMessageA(target, CMSG_FIREBEHAVIOREVENT, 0, reinterpret_cast<LPARAM>(record))) return TRUE;
  BehaviorEventRecordFree(record);
  return FALSE;
}

}  // namespace

LRESULT ZELFireBehaviorEventReceive(LPARAM lParam) {
  auto* record = reinterpret_cast<BehaviorEventRecord*>(lParam);
  if (!record) return 0;
  VARIANT attribute;
  VariantInit(&attribute);
  if (record->attribute) VariantFromValueRecord(&attribute, record->attribute);
  // The site comes back through its cookie; it is the behavior's own site on this thread.
  CZELBehavior* behavior = ZELBehaviorFromId(record->behaviorId);
  // The reference taken by ZELBehaviorFromId keeps the behavior alive while handlers run, even if
  // they drop the last outside one.
  IUnknown* site = behavior ? GITGetInterface(record->siteCookie) : nullptr;
  if (site) {
    VARIANT result;
    VariantInit(&result);
    // Flags of 1 do not contain ZELEVENT_ASYNC (1 & 2 is 0), so the event fires here instead of
    // being posted again. The result has no one waiting for it and is discarded.
    ZELInvokeScriptEvent(behavior, record->eventName, 1, record->attributeName, &attribute, &result);
    VariantClear(&result);
    site->Release();
  }
  if (behavior) behavior->Release();
  // ZELInvokeScriptEvent has already cleared the attribute if it ran; this covers the path where
  // the behavior or site was not found.
  VariantClear(&attribute);
  BehaviorEventRecordFree(record);
  return 0;
}

void ZELFireBehaviorEventDrop(LPARAM lParam) {
  if (auto* record = reinterpret_cast<BehaviorEventRecord*>(lParam)) BehaviorEventRecordFree(record);
}

BOOL ZELInvokeScriptEvent(CZELBehavior* behavior, const WCHAR* eventName, DWORD flags, const WCHAR* attributeName,
                          VARIANT* attribute, VARIANT* result) {
  // VariantClear reads the old contents, so the caller must pass an initialized VARIANT. On the
  // asynchronous path this default is also the final result, as handlers run later.
  if (result) {
    VariantClear(result);
    result->vt = VT_UI4;
    result->ulVal = ZELACTION_CONTINUE;
  }
  BOOL delivered = FALSE;
  IElementBehaviorSite* site = behavior ? behavior->elementSite : nullptr;
  IElementBehaviorSiteOM* om = nullptr;
  IHTMLEventObj* event = nullptr;
  if (flags & ZELEVENT_ASYNC) {
    delivered = site ? PostBehaviorEvent(behavior, eventName, attributeName, attribute) : FALSE;
  } else if (site && eventName &&
             SUCCEEDED(site->QueryInterface(IID_IElementBehaviorSiteOM, reinterpret_cast<void**>(&om))) && om &&
             SUCCEEDED(om->CreateEventObject(&event)) && event) {
    if (attributeName && attribute && attribute->vt != VT_EMPTY) {
      IHTMLEventObj2* event2 = nullptr;
      if (SUCCEEDED(event->QueryInterface(IID_IHTMLEventObj2, reinterpret_cast<void**>(&event2))) && event2) {
        BSTR name = SysAllocString(attributeName);
        event2->setAttribute(name, *attribute, 0);
        SysFreeString(name);
        event2->Release();
      }
    }
    LONG cookie = -1;
    WCHAR* name = const_cast<WCHAR*>(eventName);
    // The cookie lookup alone picks the route. If a registered event then fails to fire, the
    // method call is not tried as a fallback.
    delivered = SUCCEEDED(om->GetEventCookie(name, &cookie)) ? FireRegistered(om, cookie, event, result)
                                                             : CallElementMethod(site, eventName, event, result);
  }
  if (event) event->Release();
  if (om) om->Release();
  // Reached on failure paths too, so the caller gives up the attribute's contents whatever is
  // returned. The posted record is unaffected, as it holds its own marshalable value.
  if (attribute) VariantClear(attribute);
  return delivered;
}

BOOL ZELInvokeScriptEventArray(CZELBehavior* behavior, const WCHAR* eventName, DWORD flags, const WCHAR* attributeName,
                               JSARRAY* array, VARIANT* result) {
  VARIANT attribute;
  VariantInit(&attribute);
  if (array) JSArrayToSafeArray(array, &attribute);
  // The callee clears the local attribute, so the array is not freed here. A null array leaves it
  // VT_EMPTY and the event fires without an attribute.
  return ZELInvokeScriptEvent(behavior, eventName, flags, attributeName, &attribute, result);
}
