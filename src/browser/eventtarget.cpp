/*
 * Carries out script calls on a container's objects: adding, removing and firing event listeners,
 * and publishing functions of one page so that script elsewhere can call them. Both invoke
 * functions first resolve the caller to its container and refuse a caller without one. A published
 * call does not run in place: its arguments are copied into a record, the record is posted to the
 * target's window, and the receiver there looks the function up in the page and calls it. Whoever
 * holds the record last must free it, be it the sender after a failed post, the receiver, or the
 * drop function.
 */
#include "browser/eventtarget.h"

#include <platform/threads.h>

#include <string>

#include "base/encodings.h"
#include "base/heap.h"
#include "base/idtable.h"
#include "base/listvalues.h"
#include "base/messages.h"
#include "base/variants.h"
#include "browser/hostutil.h"
#include "browser/ibcobject.h"
#include "browser/lookups.h"
#include "browser/renderer.h"

namespace {

constexpr DWORD kListenerKind = 0x4C53544E;  // table kind of listener tokens
constexpr UINT kMaxFireArguments = 1024;

// The record posted with CMSG_ZELINVOKEEX; the receiver frees it.
struct InvokeExRecord {
  DISPID dispid = DISPID_UNKNOWN;  // the page's own id of the function
  HANDLE done = nullptr;           // signalled after the call when set (no sender waits today)
  WORD flags = 0;
  VariantArray* arguments = nullptr;
  HWND callerWindow = nullptr;
  std::u16string name;  // the published name
};

void InvokeExRecordFree(InvokeExRecord* record) {
  if (record->done && record->done != INVALID_HANDLE_VALUE) CloseHandle(record->done);
  if (record->arguments) VariantArrayDelete(record->arguments);
  HeapDelete(record);
}

// The script object comes back with a reference that the caller releases; null when the container
// is empty or has no browser.
IDispatchEx* PageScript(const ZELContainerPtr& container) {
  IWebBrowser2* browser = container.IsSet() ? ZELIBCGetWebBrowser(container->renderer) : nullptr;
  if (!browser) return nullptr;
  IDispatchEx* script = GetBrowserScriptDispatchEx(browser);
  browser->Release();
  return script;
}

// Withdraws a published function; the object's other members are not script's to remove.
bool RemovePublished(CZELDispatchEx* object, const WCHAR* name) {
  ZELMemberList* members = object->MembersIfAny();
  if (!members) return false;
  members->Lock();
  ZELMember* member = members->Find(name, false);
  // Published members are told apart by their id, which starts at kZELPublishedInterfaceBase. The
  // entry is only flagged as deleted and stays in the list, so withdrawing the same name twice
  // answers false the second time.
  const bool removed = member && !(member->kind & ZELMEMBER_DELETED) && member->id >= kZELPublishedInterfaceBase;
  if (removed) member->kind |= ZELMEMBER_DELETED;
  members->Unlock();
  return removed;
}

HRESULT Int(VARIANT* result, LONG value) {
  if (result) VariantFromInt(result, value);
  return S_OK;
}

}  // namespace

ZELContainerPtr ZELCallerContainer(IServiceProvider* caller) {
  ZELContainerPtr container;
  IDispatchEx* external = ZELGetContainerDispatch(caller);
  if (!external) return container;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_DISPATCH;
  value.pdispVal = external;
  // The container is taken from the object's owner while the reference on external is still held;
  // a dispatch that is not one of the program's own objects leaves the container empty.
  if (CZELDispatchEx* object = ZELVariantToDispatchEx(&value)) container = ZELGetBaseContainerPtr(object->owner);
  external->Release();
  return container;
}

HRESULT ZELEventTargetInvoke(DISPPARAMS* params, IServiceProvider* caller, CZELDispatchEx* object, DISPID id,
                             WORD flags, VARIANT* result) {
  // Emptied first, so that the error returns below leave the caller a valid VARIANT.
  if (result) VariantInit(result);
  const ZELContainerPtr from = ZELCallerContainer(caller);
  if (!from.IsSet()) return DISP_E_EXCEPTION;
  const UINT count = ZELArgumentCount(params);
  // Tested as a bit, not for equality: script engines may combine flags, as in DISPATCH_METHOD |
  // DISPATCH_PROPERTYGET (1 | 2 = 3), and that still counts as a call.
  const bool method = (flags & DISPATCH_METHOD) != 0;
  LLRef* listeners = object->Members()->Listeners();
  switch (id) {
    case DISPID_ZEL_DEFINE:
      return S_OK;
    case DISPID_ZEL_BASED: {
      if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
      IDispatchEx* parent = ZELObjectScopeParent(object);
      if (result) {
        if (parent) {
          result->vt = VT_DISPATCH;
          result->pdispVal = parent;  // the result takes the reference
          return S_OK;
        }
        result->vt = VT_NULL;
      }
      // Reached with a parent only when the caller wants no result; the reference has no taker
      // then and is released here.
      if (parent) parent->Release();
      return S_OK;
    }
    case DISPID_ZEL_REGISTEREVENT:
      return method ? Int(result, 0) : DISP_E_TYPEMISMATCH;
    case DISPID_ZEL_ADDEVENTLISTENER: {
      if (!method) return DISP_E_TYPEMISMATCH;
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      const VARIANT* function = ZELArgument(params, 1);
      // A listener has to be a non-null object. Anything else is answered with 0 in place of a
      // token, not with an error.
      if (!listeners || !function || function->vt != VT_DISPATCH || !function->pdispVal) return Int(result, 0);
      char* name = VariantToAnsiAlloc(*ZELArgument(params, 0), 0);
      WCHAR* wide = AnsiToWide(name ? name : "", 0);
      HeapFreeExt(name);
      if (!listeners->list) LLRefCreate(listeners);
      StoredValue* stored =
          ZELRegisterEventSink(listeners, from->id, reinterpret_cast<ULONG_PTR>(from->window), wide, function);
      HeapFreeExt(wide);
      // Script receives a table id and never the pointer, so a made-up number can at worst miss
      // the table when it comes back for removal.
      return Int(result, stored ? static_cast<LONG>(IdTableAdd(stored, kListenerKind)) : 0);
    }
    case DISPID_ZEL_REMOVEEVENTLISTENER: {
      if (!method) return DISP_E_TYPEMISMATCH;
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      const DWORD token = static_cast<DWORD>(VariantToInt(*ZELArgument(params, 0)));
      auto* stored = static_cast<StoredValue*>(IdTableGet(token, kListenerKind));
      // The token is looked up, never dereferenced: the list compares it with its items.
      const LONG code = stored ? ZELUnregisterEventSink(listeners, stored) : 104;
      // The token goes whatever code the list gave, and 104 is the answer for a token the table
      // does not know.
      if (stored) IdTableRemove(token, kListenerKind);
      return Int(result, code);
    }
    case DISPID_ZEL_FIREEVENT:
      if (!method) return DISP_E_TYPEMISMATCH;
      if (count < 1 || count > kMaxFireArguments) return DISP_E_BADPARAMCOUNT;
      ZELFireObjectEvent(object, params, result);
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// Answers 0 when the name was published or withdrawn and 2 otherwise. Publishing needs a target
// page that already has the function, because the member's id is derived from the page's own;
// withdrawing does not touch the page.
LONG ZELRegisterInterfaceName(const char* name, BOOL enable, CZELDispatchEx* object, const ZELContainerPtr& target) {
  if (!name || !*name || !object) return 2;
  WCHAR* wide = AnsiToWide(name, 0);
  LONG code = 2;
  if (!enable) {
    code = RemovePublished(object, wide) ? 0 : 2;
  } else if (IDispatchEx* script = PageScript(target)) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[1] = {wide};
    // Negative ids, DISPID_UNKNOWN (-1) among them, are refused, and the upper bound keeps the sum
    // with the base from overflowing. A page id of 5 is published as base + 5, and the invoke
    // subtracts the base to get 5 back.
    if (script->GetIDsOfNames(IID_NULL, names, 1, 2048, &id) == S_OK && id >= 0 &&
        id < 0x7FFFFFFF - kZELPublishedInterfaceBase) {
      ZELDispatchAddMember(wide, object, id + kZELPublishedInterfaceBase, ZELMEMBER_METHOD);
      code = 0;
    }
    script->Release();
  }
  HeapFreeExt(wide);
  return code;
}

HRESULT ZELRegisterInterfaceInvoke(CZELDispatchEx* object, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   IServiceProvider* caller, const ZELContainerPtr& target) {
  const ZELContainerPtr from = ZELCallerContainer(caller);
  if (!from.IsSet()) return DISP_E_EXCEPTION;
  if (!target.IsSet()) return DISP_E_MEMBERNOTFOUND;
  if (id == DISPID_ZEL_REGISTERINTERFACE) {
    if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
    if (ZELArgumentCount(params) != 2) return DISP_E_BADPARAMCOUNT;
    char* name = VariantToAnsiAlloc(*ZELArgument(params, 0), 0);
    const LONG code = ZELRegisterInterfaceName(name, VariantToBool(*ZELArgument(params, 1)), object, target);
    HeapFreeExt(name);
    return Int(result, code);
  }
  if (id < kZELPublishedInterfaceBase) return DISP_E_MEMBERNOTFOUND;
  // Read as a property, the member is a method of the object, not a value.
  if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
  auto* record = HeapNew<InvokeExRecord>();
  record->dispid = id - kZELPublishedInterfaceBase;
  record->flags = flags;
  // The call runs after this function has returned, when the caller's params may be gone, hence
  // the copy.
  record->arguments = DispParamsCopyArgs(params);
  record->callerWindow = from->window;
  // The name is copied under the lock for the receiver's lookup. It stays empty when no live
  // member has this id, and the receiver then falls back on the number.
  if (ZELMemberList* members = object->MembersIfAny()) {
    members->Lock();
    for (const ZELMember* member : members->Order())
      if (member->id == id && !(member->kind & ZELMEMBER_DELETED)) record->name = member->name;
    members->Unlock();
  }
  // A successful post hands the record to the receiver, so it must not be touched afterwards; only
  // a failed post leaves it to be freed here.
  if (!PostMessageA(target->window, CMSG_ZELINVOKEEX, 0, reinterpret_cast<LPARAM>(record))) {
    InvokeExRecordFree(record);
    return Int(result, 0);
  }
  // 1 means that the call was posted, not that the function ran or succeeded.
  return Int(result, 1);
}

// Disposes of a posted record without making the call. The event is set before the record is
// freed, because freeing closes the handle.
void ZELInvokeExDrop(LPARAM lParam) {
  auto* record = reinterpret_cast<InvokeExRecord*>(lParam);
  if (!record) return;
  if (record->done && record->done != INVALID_HANDLE_VALUE) SetEvent(record->done);
  InvokeExRecordFree(record);
}

LRESULT ZELInvokeExReceive(HWND window, LPARAM lParam) {
  auto* record = reinterpret_cast<InvokeExRecord*>(lParam);
  if (!record) return 0;
  // The page is looked up on arrival, so the call goes to whatever the window shows now. Without a
  // script object it is skipped, but the record is still signalled and freed.
  if (IDispatchEx* script = PageScript(ZELGetBaseContainerPtr(window))) {
    // The parameters borrow the record's items, so the record has to outlive InvokeEx.
    DISPPARAMS params{record->arguments ? record->arguments->items : nullptr, nullptr,
                      record->arguments ? static_cast<UINT>(record->arguments->count) : 0, 0};
    VARIANT answer;
    VariantInit(&answer);
    // The page's ids belong to the script object that gave them: this one is asked by name again.
    DISPID dispid = record->dispid;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(record->name.c_str())};
    if (!record->name.empty()) script->GetIDsOfNames(IID_NULL, names, 1, 2048, &dispid);
    // The page's return value and any error end here, since the caller had its answer when the
    // message was posted.
    script->InvokeEx(dispid, 1033, record->flags, &params, &answer, nullptr, nullptr);
    VariantClear(&answer);
    script->Release();
  }
  if (record->done && record->done != INVALID_HANDLE_VALUE) SetEvent(record->done);
  InvokeExRecordFree(record);
  return 0;
}
