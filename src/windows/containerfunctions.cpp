/*
 * Answers the container, window, message-box and delayed-call functions that page script calls by
 * name. A call enters at ZELCCInvokeContainers, which turns away ids of other tables, finds the
 * calling container, checks the argument count and passes a ZELScriptCall to Run. Run answers
 * short functions itself and sends the others to a handler. A handler reads its arguments by index
 * and replies through the same call object, with a bare code or with an array that starts with a
 * code. Handlers therefore rely on the checks made before them: a live caller and a count that
 * fits.
 */
#include "windows/containerfunctions.h"

#include <platform/windowing.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/comptr.h"
#include "base/encodings.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/hosthooks.h"
#include "base/jsarray.h"
#include "base/lockedlist.h"
#include "base/messages.h"
#include "base/variants.h"
#include "base/windowext.h"
#include "browser/basecontainer.h"
#include "browser/behavior.h"
#include "browser/delivery.h"
#include "browser/handles.h"
#include "browser/ibc.h"
#include "browser/ibcobject.h"
#include "browser/lookups.h"
#include "browser/options.h"
#include "browser/pagescript.h"
#include "browser/renderer.h"
#include "browser/scriptcall.h"
#include "html/dispatch.h"
#include "html/exdisp.h"
#include "package/helpers.h"
#include "windows/containerproc.h"
#include "windows/messagebox.h"
#include "windows/splash.h"
#include "windows/windowclass.h"
#include "windows/windowservices.h"

namespace {

// In registration order; two names share the main container's id.
constexpr ZELCallName kNames[] = {
    {u"ZELGetContainer", DISPID_ZELGETCONTAINER},
    {u"ZELGetTopContainer", DISPID_ZELGETTOPCONTAINER},
    {u"ZELGetMainContainer", DISPID_ZELGETMAINCONTAINER},
    {u"ZELGetBaseContainer", DISPID_ZELGETMAINCONTAINER},
    {u"ZELGetParentContainer", DISPID_ZELGETPARENTCONTAINER},
    {u"ZELValidateContainer", DISPID_ZELVALIDATECONTAINER},
    {u"ZELShowContainer", DISPID_ZELSHOWCONTAINER},
    {u"ZELEnableContainer", DISPID_ZELENABLECONTAINER},
    {u"ZELGetContainerRect", DISPID_ZELGETCONTAINERRECT},
    {u"ZELSetContainerCursor", DISPID_ZELSETCONTAINERCURSOR},
    {u"ZELSetContainerEventHandler", DISPID_ZELSETCONTAINEREVENTHANDLER},
    {u"ZELRegisterContainerAsBrowser", DISPID_ZELREGISTERCONTAINERASBROWSER},
    {u"ZELRegisterContainerAsDropTarget", DISPID_ZELREGISTERCONTAINERASDROPTARGET},
    {u"ZELEnumTopLevelContainers", DISPID_ZELENUMTOPLEVELCONTAINERS},
    {u"ZELEnumContainers", DISPID_ZELENUMCONTAINERS},
    {u"ZELForceInterfaceUpdate", DISPID_ZELFORCEINTERFACEUPDATE},
    {u"ZELShowSplash", DISPID_ZELSHOWSPLASH},
    {u"ZELEnableUserInput", DISPID_ZELENABLEUSERINPUT},
    {u"ZELAttachInput", DISPID_ZELATTACHINPUT},
    {u"ZELQueueAPC", DISPID_ZELQUEUEAPC},
    {u"ZELFreezeAPC", DISPID_ZELFREEZEAPC},
    {u"ZELAPCResetTimeout", DISPID_ZELAPCRESETTIMEOUT},
    {u"ZELAPCSetTimeout", DISPID_ZELAPCSETTIMEOUT},
    {u"ZELUnfreezeAPC", DISPID_ZELUNFREEZEAPC},
    {u"ZELMessageBox", DISPID_ZELMESSAGEBOX},
    {u"ZELGetMessageBoxInfo", DISPID_ZELGETMESSAGEBOXINFO},
    {u"ZELSetMessageBoxInfo", DISPID_ZELSETMESSAGEBOXINFO},
    {u"ZELGetMessageBoxReturnInfo", DISPID_ZELGETMESSAGEBOXRETURNINFO},
    {u"ZELExecScript", DISPID_ZELEXECSCRIPT},
    // Both answer a property get too: marked so that page script's call reaches them as a call.
    {u"ZELGetThread", DISPID_ZELGETTHREAD, ZELMEMBER_METHOD | ZELMEMBER_CALLORGET},
    {u"ZELCreateDetachedContainer", DISPID_ZELCREATEDETACHEDCONTAINER, ZELMEMBER_METHOD | ZELMEMBER_CALLORGET},
    {u"ZELHideMenus", DISPID_ZELHIDEMENUS},
};
// Makes a change to the table a deliberate one. The 32 names stand for 31 ids, and each of these
// ids also needs its row in kCounts and its case in Run.
static_assert(sizeof kNames / sizeof kNames[0] == 32);

constexpr DWORD kOwnMode = 0x100000;  // the container runs in the program's own mode
// QueueAPC reads arguments 0 to 5; further ones are accepted up to this count and ignored.
constexpr UINT kMaxQueueArguments = 1024;
// The style bit by which a script asks for a box that does not block. MessageBox turns it into
// kModelessCreation, the creation flag that ZELMessageBoxCreate takes.
constexpr DWORD kModeless = 0x2000;
constexpr DWORD kModelessCreation = 8;
constexpr const char* kCursorProperties[] = {"HANDCURSOR", "WAITCURSOR", "ARROWCURSOR"};

// [0, container] for a live container, else [2].
void AnswerContainer(ZELScriptCall& call, const ZELContainerPtr& container) {
  // The pattern of the array answers below: Succeed starts the array with its code, 0 unless
  // another is given, and hands it out for more values; Array then delivers it. Array without a
  // Succeed before it is the failure answer.
  if (container.IsSet()) ZELArrayAppendIBCObject(container, call.Succeed());
  call.Array();
}

// The interface or callback name of a delivery: a script function is registered in the interface
// table and named by its cookie; any other value is its text. The sync prefix is dropped here.
std::string DeliveryName(const VARIANT& value) {
  std::string name;
  if (value.vt == VT_DISPATCH && value.pdispVal) {
    const DWORD cookie = GITRegisterUnknown(value.pdispVal);
    // Cookie 0 means that the function was not registered. The name then stays empty, and QueueAPC
    // refuses a delivery whose interface name is empty.
    if (cookie) name = std::to_string(cookie);
  } else {
    HeapBlockPtr<char> text(VariantToAnsiAlloc(value, 0));
    if (text) name = text.get();
  }
  if (name.empty()) return name;
  ZELParseSyncPrefix(name.data());
  // The prefix is cut inside the buffer, which the string does not notice, so its length is set
  // again from the terminator.
  name.resize(std::strlen(name.c_str()));
  return name;
}

// Whether the options list holds the word (blanks, commas and semicolons separate words).
bool HasWord(const std::string& list, const char* word) {
  // Compares whole words with case, so "interval" is not found in "intervals". In "immediate,
  // freeze" the first word ends at 9, the blank at 10 gives an empty word that matches nothing,
  // and "freeze" is found from 11 to 17.
  const size_t length = std::strlen(word);
  size_t at = 0;
  while (at < list.size()) {
    const size_t end = list.find_first_of(" ,;\t", at);
    const size_t stop = end == std::string::npos ? list.size() : end;
    if (stop - at == length && list.compare(at, length, word) == 0) return true;
    at = stop + 1;
  }
  return false;
}

// A script array's values through the engine's array conversion (read as a property): true with
// the safe array in `out`.
bool ScriptArrayOf(const VARIANT& value, VARIANT* out) {
  if (value.vt != VT_DISPATCH || !value.pdispVal) return false;
  // The conversion is a property of the engine's own array objects. An object that lacks it makes
  // this function answer false, and the caller then treats the value as a single one.
  IDispatchEx* object = nullptr;
  if (FAILED(value.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&object))) || !object)
    return false;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  const HRESULT hr =
      object->InvokeEx(html::DISPID_JSARRAY_SAFEARRAY, 0x409, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr);
  object->Release();
  if (SUCCEEDED(hr) && (out->vt & VT_ARRAY)) return true;
  // An object may answer the property with something that is no array. Clearing `out` leaves it
  // empty, so the caller can copy another value into it.
  VariantClear(out);
  return false;
}

// Arguments: target container, interface, callback, timing, options, value; the first two are
// required. A dead target or an empty interface name gives the failure array before anything is
// queued. The answer is [code], or [code, handle] when a timer was started for the delivery.
void QueueAPC(ZELScriptCall& call) {
  const UINT n = call.Count();
  const ZELContainerPtr target = call.Container(0);
  if (!target.IsSet()) return call.Array();
  const std::string interfaceName = DeliveryName(call.Arg(1));
  if (interfaceName.empty()) return call.Array();
  const std::string callback = n > 2 ? DeliveryName(call.Arg(2)) : std::string();

  std::string key;
  DWORD delay = 0;
  if (n > 3) {
    const VARIANT timing = call.Arg(3);
    if (timing.vt == VT_BSTR || timing.vt == (VT_BYREF | VT_BSTR)) {
      const std::string text = call.Text(3);
      // A timing text is "key:delay": "save:500" gives the key "save" and 500. The last colon
      // divides, so a key may hold colons itself: "a:b:250" gives "a:b" and 250. A text without a
      // colon sets neither; a plain number sets the delay alone.
      const size_t colon = text.rfind(':');
      if (colon != std::string::npos) {
        key = text.substr(0, colon);
        delay = static_cast<DWORD>(std::atol(text.c_str() + colon + 1));
      }
    } else {
      delay = static_cast<DWORD>(call.Int(3));
    }
  }

  // Both flags hold for every delivery queued here; the option words can only add to them.
  DWORD flags = ZELAPC_COALESCE | ZELAPC_NOCALLER;
  if (n > 4) {
    const std::string options = call.Text(4);
    if (HasWord(options, "immediate")) flags |= ZELAPC_IMMEDIATE;
    if (HasWord(options, "interval")) flags |= ZELAPC_REPEAT;
    if (HasWord(options, "freeze")) flags |= ZELAPC_FREEZE;
    if (HasWord(options, "exclusive")) flags |= ZELAPC_EXCLUSIVE;
  }

  VARIANT argument;
  VariantInit(&argument);
  VARIANT* arguments = nullptr;
  if (n > 5) {
    // An array travels as a safe array and is marked with ZELAPC_ARRAY, so that the delivery can
    // tell it from a single value.
    if (ScriptArrayOf(call.Arg(5), &argument)) {
      flags |= ZELAPC_ARRAY;
    } else {
      VARIANT given = call.Arg(5);
      // VariantCopy copies a reference as a reference. Taking the variant behind it first gives
      // `argument` a value of its own; `given` is only a bitwise view and must not be cleared.
      if (given.vt == (VT_BYREF | VT_VARIANT) && given.pvarVal) given = *given.pvarVal;
      VariantCopy(&argument, &given);
    }
    arguments = &argument;
  }

  VARIANT timer;
  VariantInit(&timer);
  const DWORD code =
      ZELDeliverAPC(target->window, interfaceName.c_str(), callback.empty() ? nullptr : callback.c_str(), nullptr,
                    arguments, &timer, flags, call.Caller()->window, delay, key.empty() ? nullptr : key.c_str());
  VariantClear(&argument);
  JSARRAY* values = call.Succeed(code);
  // A timer id is filled in only for a delivery that has one. It is wrapped in a handle under the
  // caller's window, and ZELAPCResetTimeout and ZELAPCSetTimeout get the id back from that handle
  // through TimerOf.
  if (timer.vt != VT_EMPTY) {
    const auto id = static_cast<UINT_PTR>(VariantToInt(timer));
    ZELHandlePush(values, static_cast<DWORD>(reinterpret_cast<UINT_PTR>(call.Caller()->window)),
                  ZELHANDLE_DELIVERYTIMEOUT, reinterpret_cast<void*>(id));
  }
  VariantClear(&timer);
  call.Array();
}

// The delay timer behind a time-out handle (0 for another value).
UINT_PTR TimerOf(const LockedPtr<ZELHandleRecord>& record) {
  if (!ZELHandleCheckType(record, ZELHANDLE_DELIVERYTIMEOUT)) return 0;
  return reinterpret_cast<UINT_PTR>(record->object);
}

void ResetTimeout(ZELScriptCall& call) {
  VARIANT value = call.Arg(0);
  LockedPtr<ZELHandleRecord> record = ZELHandleFromVariant(&value);
  // The type is checked here as well as in TimerOf, whose 0 does not tell a foreign handle from a
  // timer id of 0. A handle of another type must not reach the close below.
  if (!ZELHandleCheckType(record, ZELHANDLE_DELIVERYTIMEOUT)) return call.Code(ZELERROR_GENERALFAILURE);
  // A timer that already ended answers 2; the handle is closed either way.
  const UINT_PTR timer = TimerOf(record);
  const bool stopped = timer && ZELInterfaceStopDelay(timer);
  ZELHandleClose(TRUE, record);
  call.Code(stopped ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
}

// Changes the period and leaves the handle open, so it can be called again; ZELAPCResetTimeout is
// what closes the handle.
void SetTimeout(ZELScriptCall& call) {
  VARIANT value = call.Arg(0);
  const UINT_PTR timer = TimerOf(ZELHandleFromVariant(&value));
  // Only a timer that still runs takes a new period.
  const bool set = timer && ZELInterfaceSetDelay(timer, static_cast<DWORD>(call.Int(1)));
  call.Code(set ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
}

void Unfreeze(ZELScriptCall& call) {
  const ZELContainerPtr container = call.Container(1);
  if (!container.IsSet()) return call.Code(ZELERROR_GENERALFAILURE);
  const std::string name = call.Text(0);
  // The container's id goes along with the name, as it does in ZELFreezeAPC, so both calls must
  // name the same container. The code of ZELUnfreezeAPC is the script's answer.
  call.Code(ZELUnfreezeAPC(name.c_str(), static_cast<DWORD>(container->id)));
}

void SetCursorKind(ZELScriptCall& call) {
  const ZELContainerPtr container = call.Target(1, 1);
  const LONG kind = call.Int(0);
  // The range check also protects the table index below: a kind outside it would read past
  // kCursorProperties.
  if (!container.IsSet() || !ZELGetWindowParam(container->window).IsSet() || kind < ZELCONTAINERCURSOR_NONE ||
      kind > ZELCONTAINERCURSOR_ARROW) {
    return call.Code(ZELERROR_GENERALFAILURE);
  }
  HWND page = FindIEServerWindow(container->window);
  if (kind == ZELCONTAINERCURSOR_NONE) {
    for (const char* property : kCursorProperties) RemovePropA(page, property);
  } else {
    // kCursorProperties follows the order of the cursor constants, one behind them: kind 2 is
    // index 1, WAITCURSOR. The value 1 is a mark and no real handle.
    SetPropA(page, kCursorProperties[kind - 1], reinterpret_cast<HANDLE>(1));
  }
  call.Code(ZELERROR_NOERROR);
}

void RegisterAsBrowser(ZELScriptCall& call) {
  const ZELContainerPtr container = call.Container(0);
  // A container in the program's own mode is refused before its renderer is asked for a browser.
  if (!container.IsSet() || (container->flags & kOwnMode)) return call.Code(ZELERROR_GENERALFAILURE);
  IWebBrowser2* browser = ZELIBCGetWebBrowser(container->renderer);
  const HRESULT hr = browser ? browser->put_RegisterAsBrowser(VARIANT_TRUE) : E_FAIL;
  if (browser) browser->Release();
  // The container remembers the registration only after an exact S_OK; any other code, even a
  // success code, is reported as a failure and leaves the field alone.
  if (hr == S_OK) container->registeredAsBrowser = 1;
  call.Code(hr == S_OK ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
}

void RegisterAsDropTarget(ZELScriptCall& call) {
  const ZELContainerPtr container = call.Target(1, 1);
  IWebBrowser2* browser = container.IsSet() ? ZELIBCGetWebBrowser(container->renderer) : nullptr;
  // A missing container and a renderer without a browser both end as E_FAIL here, so the script
  // gets one failure code for either.
  const HRESULT hr =
      browser ? browser->put_RegisterAsDropTarget(call.RawBool(0) ? VARIANT_TRUE : VARIANT_FALSE) : E_FAIL;
  if (browser) browser->Release();
  call.Code(hr == S_OK ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
}

void EnumTopLevelContainers(ZELScriptCall& call) {
  JSARRAY* values = call.Succeed();
  for (const ZELWindowPtr& record : ZELTopWindowRecords()) ZELArrayAppendIBCObject(record->container, values);
  call.Array();
}

void EnumContainers(ZELScriptCall& call) {
  JSARRAY* values = call.Succeed();
  std::vector<HWND> windows;
  LockedList* list = ZELPlaceholderWindowList();
  // The handles are copied under the lock and looked up after it is released, so the list is not
  // held while containers are resolved. A window may be gone by then.
  LockedListLock(list);
  for (LONG i = 0; i < LockedListGetCount(list); ++i)
    windows.push_back(static_cast<HWND>(LockedListGetItem(list, i, FALSE)));
  LockedListUnlock(list);
  for (HWND window : windows) {
    const ZELContainerPtr container = ZELGetBaseContainerPtr(window);
    if (container.IsSet()) {
      ZELArrayAppendIBCObject(container, values);
    } else {
      // Null keeps one entry for each window in the list, so the length still tells how many there
      // were.
      JSArrayPushNull(values);
    }
  }
  call.Array();
}

// Every behavior of the container hears "ZELOnInterfaceUpdate" and is painted again.
void ForceInterfaceUpdate(ZELScriptCall& call) {
  const ZELContainerPtr container = call.Target(0, 0);
  if (!container.IsSet()) return call.Code(ZELERROR_GENERALFAILURE);
  std::vector<CZELBehavior*> behaviors;
  if (LockedList* list = container->behaviors.list) {
    LockedListLock(list);
    for (LONG i = 0; i < LockedListGetCount(list); ++i) {
      auto* behavior = reinterpret_cast<CZELBehavior*>(LockedListGetItemValue(list, i));
      if (!behavior) continue;
      // The reference keeps the behavior alive after the list is unlocked; the loop below releases
      // it once the behavior is done.
      behavior->AddRef();
      behaviors.push_back(behavior);
    }
    LockedListUnlock(list);
  }
  for (CZELBehavior* behavior : behaviors) {
    VARIANT answer;
    VariantInit(&answer);
    // Runs page script, which may add or remove behaviors. That is why the loop goes over its own
    // copy and holds no lock.
    ZELInvokeScriptEvent(behavior, u"ZELOnInterfaceUpdate", 0, nullptr, nullptr, &answer);
    VariantClear(&answer);
    if (behavior->paintSite) {
      behavior->paintSite->InvalidateRect(nullptr);
      behavior->paintSite->InvalidatePainterInfo();
    }
    if (behavior->window) InvalidateRect(behavior->window, nullptr, FALSE);
    ZELBehaviorInvalidate(behavior);
    behavior->Release();
  }
  call.Code(ZELERROR_NOERROR);
}

void ShowSplash(ZELScriptCall& call) {
  const ZELContainerPtr container = call.Container(0);
  if (!container.IsSet()) return call.Code(ZELERROR_GENERALFAILURE);
  if (call.Bool(1)) {
    ZELSplashShow(container->window);
  } else {
    ZELRemoveSplash(container->window);
  }
  call.Code(ZELERROR_NOERROR);
}

void AttachInput(ZELScriptCall& call) {
  const UINT n = call.Count();
  // The last argument is the switch and the one before it the second window. With two arguments
  // the caller is the first window: (B, true) joins the caller with B, while (A, B, true) joins A
  // with B. CountFits lets only 2 or 3 through, so n - 2 cannot wrap below zero.
  const ZELContainerPtr first = n == 2 ? call.Caller() : call.Container(0);
  const ZELContainerPtr second = call.Container(n - 2);
  if (!first.IsSet() || !second.IsSet()) return call.Code(ZELERROR_GENERALFAILURE);
  call.Code(ZELWindowAttachInput(GetTopLevelWindowExt(first->window), GetTopLevelWindowExt(second->window),
                                 call.RawBool(n - 1)));
}

// A heap text of an argument; an empty one becomes no text unless `keepEmpty`.
HeapBlockPtr<char> BoxText(const ZELScriptCall& call, UINT i, bool keepEmpty = false) {
  HeapBlockPtr<char> text(VariantToAnsiAlloc(call.Arg(i), 0));
  // Null tells ZELMessageBoxCreate that a part was not given, which an empty text would not. The
  // message and the title ask for `keepEmpty` and stay as empty texts.
  if (text && !*text && !keepEmpty) text.reset();
  return text;
}

// Takes all 14 arguments by position: container, message, details, title, style, input, check box,
// note, three buttons, image, callback, user value. A dead container is replaced by the caller. A
// modal box answers with the user's choice, a modeless one with a handle of its window.
void MessageBox(ZELScriptCall& call) {
  ZELContainerPtr container = call.Container(0);
  if (!container.IsSet()) container = call.Caller();
  if (!container.IsSet()) return call.Array();
  const HeapBlockPtr<char> text = BoxText(call, 1, true), details = BoxText(call, 2), title = BoxText(call, 3, true);
  const DWORD style = static_cast<DWORD>(call.Int(4));
  const HeapBlockPtr<char> input = BoxText(call, 5), checkBox = BoxText(call, 6), note = BoxText(call, 7);
  const HeapBlockPtr<char> button1 = BoxText(call, 8), button2 = BoxText(call, 9), button3 = BoxText(call, 10);
  VARIANT imageValue = call.Arg(11);
  HeapBlockPtr<char> image(ZELVariantToPath(&imageValue));
  if (image && !*image) image.reset();
  const HeapBlockPtr<char> callback = BoxText(call, 12);
  const VARIANT userValue = call.Arg(13);
  StoredValue* userData = VariantCreateMarshalable(&userValue);
  const bool modeless = (style & kModeless) != 0;
  LONG checkState = 0;
  char* resultText = nullptr;
  const INT_PTR answer =
      ZELMessageBoxCreate(FindIEServerWindow(container->window), text.get(), details.get(), title.get(), style,
                          modeless ? kModelessCreation : 0, button1.get(), button2.get(), button3.get(), input.get(),
                          checkBox.get(), note.get(), image.get(), &checkState, &resultText, userData, callback.get());
  // Takes over the text that the box returned, so it is freed on every way out below.
  const HeapBlockPtr<char> result(resultText);
  if (modeless) {
    if (!answer) return call.Array();
    ZELWindowPtr box;
    // For a modeless box the answer is no button but a pointer to a marshalled window reference.
    // It is turned into a window record first, and then the marshalled form is freed. The handle
    // made from the record is what the message-box info functions accept in BoxOf.
    box.Unmarshal(reinterpret_cast<ZELCCMARSHAL*>(answer));
    ZELCCMarshalFree<ZELBASEWINDOW>(reinterpret_cast<ZELCCMARSHAL*>(answer));
    if (box.IsSet()) ZELHandlePush(call.Succeed(), LockedPtrGetWeakId(container), box);
    return call.Array();
  }
  if (answer) {
    JSARRAY* values = call.Succeed();
    // A modal answer is [0, button, input text or null, "true" or "false"]; the check state goes
    // out as text. An answer of 0 adds nothing and ends as the failure array.
    JSArrayPushUInt(values, static_cast<ULONG>(answer));
    if (result) {
      JSArrayPushString(values, result.get());
    } else {
      JSArrayPushNull(values);
    }
    JSArrayPushString(values, checkState ? "true" : "false");
  }
  call.Array();
}

// The message-box record behind a window object (a handle of a window whose record holds one);
// null for any other value. `window` keeps the window record while the caller reads the box.
ZELMESSAGEBOX* BoxOf(const ZELScriptCall& call, ZELWindowPtr* window) {
  VARIANT value = call.Arg(0);
  LockedPtr<ZELHandleRecord> record = ZELHandleFromVariant(&value);
  if (!ZELHandleCheckType(record, ZELHANDLE_WINDOW) || !record->envelope) return nullptr;
  // Filled through the caller's variable, because the box belongs to the window record: the caller
  // must keep that variable for as long as it uses the returned pointer.
  window->Unmarshal(record->envelope);
  if (!window->IsSet()) return nullptr;
  auto* box = static_cast<ZELMESSAGEBOX*>((*window)->messageBox);
  return IsMessageBoxRecord(box) ? box : nullptr;
}

// [0, the container of the box's owner window, ...].
JSARRAY* SucceedWithOwner(ZELScriptCall& call, const ZELMESSAGEBOX* box) {
  JSARRAY* values = call.Succeed();
  const ZELContainerPtr owner = ZELGetBaseContainerPtr(GetBaseContainerWindow(box->owner));
  if (owner.IsSet()) {
    ZELArrayAppendIBCObject(owner, values);
  } else {
    // Null holds the owner's place when its container is gone, so the values after it keep their
    // positions.
    JSArrayPushNull(values);
  }
  return values;
}

void GetMessageBoxInfo(ZELScriptCall& call) {
  ZELWindowPtr window;
  const ZELMESSAGEBOX* box = BoxOf(call, &window);
  if (!box) return call.Array();
  JSARRAY* values = SucceedWithOwner(call, box);
  // A missing text goes out as an empty one, so a script finds each value at a fixed index.
  auto text = [&](const char* value) { JSArrayPushString(values, value ? value : ""); };
  text(box->text);
  text(box->details);
  text(box->title);
  JSArrayPushUInt(values, box->style);
  text(box->input);
  text(box->checkBox);
  text(box->note);
  for (const char* label : box->labels) text(label);
  text(box->image);
  // The user value comes before the callback here, while ZELMessageBox takes the callback first. A
  // value that is absent or cannot be restored becomes null.
  VARIANT user;
  VariantInit(&user);
  if (box->userData && VariantFromValueRecord(&user, box->userData)) {
    JSArrayPushVariant(values, &user);
  } else {
    JSArrayPushNull(values);
  }
  VariantClear(&user);
  text(box->callback);
  call.Array();
}

void SetMessageBoxInfo(ZELScriptCall& call) {
  ZELWindowPtr window;
  ZELMESSAGEBOX* box = BoxOf(call, &window);
  // "NoImage", in any case, is the one setting known here; another name gives the failure array.
  if (!box || _stricmp(call.Text(1).c_str(), "NoImage") != 0) return call.Array();
  const VARIANT value = call.Arg(2);
  // The bit can be set but not taken back: false, or a value that is no boolean, changes nothing
  // and still answers success.
  if (value.vt == VT_BOOL && value.boolVal) box->style |= ZELMB_NOIMAGE;
  call.Succeed();
  call.Array();
}

void GetMessageBoxReturnInfo(ZELScriptCall& call) {
  ZELWindowPtr window;
  const ZELMESSAGEBOX* box = BoxOf(call, &window);
  if (!box) return call.Array();
  // Collected before the fields are read, as the box may still be open. The check state goes out
  // as a number here, not as the text that ZELMessageBox gives.
  ZELMessageBoxCollectResult(box->box);
  JSARRAY* values = SucceedWithOwner(call, box);
  JSArrayPushUInt(values, static_cast<ULONG>(box->result));
  JSArrayPushUInt(values, static_cast<ULONG>(box->checkState));
  JSArrayPushString(values, box->resultText ? box->resultText : "");
  call.Array();
}

void ExecScript(ZELScriptCall& call) {
  const ZELContainerPtr container = call.Target(1, 1);
  const std::string code = call.Text(0);
  if (code.empty() || !container.IsSet() || !container->renderer) return call.Code(ZELERROR_GENERALFAILURE);
  HWND window = container->window;
  // The document must be used on the thread that owns the window, so the direct way below is taken
  // only when that is the current thread.
  if (GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) {
    // A page of another thread runs the code on its own thread; the sender waits for it.
    BSTR text = AnsiToBSTR(code.c_str());
    SendMessageA(window, CMSG_EXECUTEASYNCHSCRIPT, reinterpret_cast<WPARAM>(text), ZELASYNCSCRIPT_BSTR);
    // This code says that the text was sent; how the script ended is not known here. On the direct
    // way the code follows the result of ExecScriptText.
    return call.Code(ZELERROR_NOERROR);
  }
  IHTMLDocument2* document = ZELRendererDocument(container->renderer);
  if (!document) return call.Code(ZELERROR_GENERALFAILURE);
  BSTR text = AnsiToBSTR(code.c_str());
  const DWORD ran = ExecScriptText(text, document);
  SysFreeString(text);
  document->Release();
  call.Code(ran == 0 ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
}

void GetThread(ZELScriptCall& call) {
  ZELContainerPtr container = call.Count() ? call.Container(0) : ZELContainerPtr();
  if (!container.IsSet()) container = call.Caller();
  HWND top = container.IsSet() ? GetTopLevelWindowExt(container->window) : nullptr;
  // The thread object hangs on the top-level window, so all containers inside one window answer
  // the same object. Without one the script gets the failure array.
  auto* thread = top ? static_cast<IDispatchEx*>(GetPropA(top, "ZELTHREADOBJECT")) : nullptr;
  if (thread) JSArrayPushDispatch(call.Succeed(), thread);
  call.Array();
}

void CreateDetached(ZELScriptCall& call) {
  // Missing trailing arguments are empty.
  ZELContainerPtr host = call.Container(0);
  if (!host.IsSet()) host = call.Caller();
  const VARIANT argument = call.Arg(2);
  // Parsed before the loader is read, because a flag decides whether argument 1 is taken as it
  // stands or resolved as an address.
  const DWORD flags = ZELParseWindowOpenOptions(call.Text(3).c_str());
  // A loader given as code is page text, not an address.
  const std::string loader = (flags & WB_USEADDRESSASCODE) ? call.Text(1) : call.URL(1);
  const DWORD friends = ZELParseWindowFriendOptions(call.Text(4).c_str());
  const std::string name = call.Text(5), text1 = call.Text(6), text2 = call.Text(7);
  const ZELContainerPtr created = ZELIBCCreateDetached(
      (flags & WB_TOPWINDOW) ? TRUE : FALSE, name.c_str(), loader.c_str(), VariantCreateMarshalable(&argument),
      text1.c_str(), text2.c_str(), flags, friends, call.Caller(), host, LockedPtr<ZELBASESKIN>());
  AnswerContainer(call, created);
}

// The call's argument count fits the function: [low, high].
struct Counts {
  DISPID id;
  UINT low, high;
};
// An id without a row here is refused with DISP_E_BADPARAMCOUNT whatever its arguments. The bounds
// also protect the handlers that read by index without looking at the count: ZELMessageBox, for
// one, reads indexes 0 to 13 and so demands exactly 14, with unused ones passed as empty values.
constexpr Counts kCounts[] = {
    {DISPID_ZELGETCONTAINER, 0, 0},
    {DISPID_ZELGETTOPCONTAINER, 0, 1},
    {DISPID_ZELGETMAINCONTAINER, 0, 0},
    {DISPID_ZELGETPARENTCONTAINER, 0, 1},
    {DISPID_ZELVALIDATECONTAINER, 1, 1},
    {DISPID_ZELSHOWCONTAINER, 1, 2},
    {DISPID_ZELENABLECONTAINER, 1, 2},
    {DISPID_ZELGETCONTAINERRECT, 0, 1},
    {DISPID_ZELSETCONTAINERCURSOR, 1, 2},
    {DISPID_ZELSETCONTAINEREVENTHANDLER, 1, 1},
    {DISPID_ZELREGISTERCONTAINERASBROWSER, 1, 1},
    {DISPID_ZELREGISTERCONTAINERASDROPTARGET, 1, 2},
    {DISPID_ZELENUMTOPLEVELCONTAINERS, 0, 0},
    {DISPID_ZELENUMCONTAINERS, 0, 0},
    {DISPID_ZELFORCEINTERFACEUPDATE, 0, 1},
    {DISPID_ZELSHOWSPLASH, 2, 2},
    {DISPID_ZELENABLEUSERINPUT, 2, 2},
    {DISPID_ZELATTACHINPUT, 2, 3},
    {DISPID_ZELQUEUEAPC, 2, kMaxQueueArguments},
    {DISPID_ZELFREEZEAPC, 2, 2},
    {DISPID_ZELAPCRESETTIMEOUT, 1, 1},
    {DISPID_ZELAPCSETTIMEOUT, 2, 2},
    {DISPID_ZELUNFREEZEAPC, 2, 2},
    {DISPID_ZELMESSAGEBOX, 14, 14},
    {DISPID_ZELGETMESSAGEBOXINFO, 1, 1},
    {DISPID_ZELSETMESSAGEBOXINFO, 3, 3},
    {DISPID_ZELGETMESSAGEBOXRETURNINFO, 1, 1},
    {DISPID_ZELEXECSCRIPT, 1, 2},
    {DISPID_ZELGETTHREAD, 0, 1},
    {DISPID_ZELCREATEDETACHEDCONTAINER, 0, 8},
    {DISPID_ZELHIDEMENUS, 0, 0},
};

// Both bounds belong to the range: ZELAttachInput with 2 and 3 passes with two or three arguments
// and is refused with one or four.
bool CountFits(DISPID id, UINT n) {
  for (const Counts& c : kCounts)
    if (c.id == id) return n >= c.low && n <= c.high;
  return false;
}

// Each case must leave its answer in `call`, since nothing is returned to the invoker. The
// container lookups can fail even though the count fits, so cases that use a window test IsSet
// first.
void Run(DISPID id, ZELScriptCall& call) {
  const UINT n = call.Count();
  switch (id) {
    case DISPID_ZELGETCONTAINER:
      return AnswerContainer(call, call.Caller());
    case DISPID_ZELGETTOPCONTAINER: {
      const ZELContainerPtr c = call.Target(0, 0);
      HWND top = c.IsSet() ? ZELGetTopContainerWindow(c->window) : nullptr;
      return AnswerContainer(call, ZELGetBaseContainerPtr(top));
    }
    case DISPID_ZELGETMAINCONTAINER:
      return AnswerContainer(call, ZELGetBaseContainerPtr(ZELGetMainContainerWindow()));
    case DISPID_ZELGETPARENTCONTAINER: {
      const ZELContainerPtr c = call.Target(0, 0);
      HWND parent = c.IsSet() ? GetBaseContainerWindow(GetParentWindowExt(c->window)) : nullptr;
      return AnswerContainer(call, ZELGetBaseContainerPtr(parent));
    }
    case DISPID_ZELVALIDATECONTAINER:
      return call.Code(call.Container(0).IsSet() ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
    case DISPID_ZELSHOWCONTAINER: {
      const ZELContainerPtr c = call.Target(1, 1);
      if (!c.IsSet()) return call.Code(ZELERROR_GENERALFAILURE);
      // Changes visibility alone: the window is not moved, sized, raised or activated.
      SetWindowPosExt(c->window, nullptr, 0, 0, 0, 0,
                      SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                          (call.RawBool(0) ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
      return call.Code(ZELERROR_NOERROR);
    }
    case DISPID_ZELENABLECONTAINER: {
      const ZELContainerPtr c = call.Target(1, 1);
      if (!c.IsSet()) return call.Code(ZELERROR_GENERALFAILURE);
      EnableWindow(c->window, call.RawBool(0) ? TRUE : FALSE);
      return call.Code(ZELERROR_NOERROR);
    }
    case DISPID_ZELGETCONTAINERRECT: {
      const ZELContainerPtr c = call.Target(0, 0);
      RECT r{};
      if (c.IsSet() && GetWindowRect(c->window, &r)) {
        JSARRAY* values = call.Succeed();
        // Left, top, width and height in screen coordinates: a window from (100, 50) to (500, 350)
        // answers [0, 100, 50, 400, 300].
        for (LONG v : {r.left, r.top, r.right - r.left, r.bottom - r.top}) JSArrayPushInt(values, v);
      }
      return call.Array();
    }
    case DISPID_ZELSETCONTAINERCURSOR:
      return SetCursorKind(call);
    case DISPID_ZELSETCONTAINEREVENTHANDLER: {
      const ZELContainerPtr c = call.Container(0);
      if (!c.IsSet()) return call.Code(ZELERROR_GENERALFAILURE);
      // Redirects the caller's own events to the given container's window. The caller needs no
      // test: ZELCCInvokeContainers lets no call through without one.
      call.Caller()->eventWindow = c->window;
      return call.Code(ZELERROR_NOERROR);
    }
    case DISPID_ZELREGISTERCONTAINERASBROWSER:
      return RegisterAsBrowser(call);
    case DISPID_ZELREGISTERCONTAINERASDROPTARGET:
      return RegisterAsDropTarget(call);
    case DISPID_ZELENUMTOPLEVELCONTAINERS:
      return EnumTopLevelContainers(call);
    case DISPID_ZELENUMCONTAINERS:
      return EnumContainers(call);
    case DISPID_ZELFORCEINTERFACEUPDATE:
      return ForceInterfaceUpdate(call);
    case DISPID_ZELSHOWSPLASH:
      return ShowSplash(call);
    case DISPID_ZELENABLEUSERINPUT: {
      const ZELContainerPtr c = call.Container(0);
      if (!c.IsSet()) return call.Code(ZELERROR_GENERALFAILURE);
      if (call.Bool(1)) {
        // The property means "disabled", so allowing input removes it and its presence alone
        // counts.
        RemovePropA(c->window, "ZELDISABLEUSERINPUT");
      } else {
        SetPropA(c->window, "ZELDISABLEUSERINPUT", reinterpret_cast<HANDLE>(1));
      }
      return call.Code(ZELERROR_NOERROR);
    }
    case DISPID_ZELATTACHINPUT:
      return AttachInput(call);
    case DISPID_ZELQUEUEAPC:
      return QueueAPC(call);
    case DISPID_ZELFREEZEAPC: {
      const ZELContainerPtr c = call.Container(1);
      if (!c.IsSet()) return call.Code(ZELERROR_GENERALFAILURE);
      // Its result is not passed on: freezing answers success for any live container, whereas
      // ZELUnfreezeAPC gives its own code to the script.
      ZELFreezeAPC(call.Text(0).c_str(), static_cast<DWORD>(c->id));
      return call.Code(ZELERROR_NOERROR);
    }
    case DISPID_ZELUNFREEZEAPC:
      return Unfreeze(call);
    case DISPID_ZELAPCRESETTIMEOUT:
      return ResetTimeout(call);
    case DISPID_ZELAPCSETTIMEOUT:
      return SetTimeout(call);
    case DISPID_ZELMESSAGEBOX:
      return MessageBox(call);
    case DISPID_ZELGETMESSAGEBOXINFO:
      return GetMessageBoxInfo(call);
    case DISPID_ZELSETMESSAGEBOXINFO:
      return SetMessageBoxInfo(call);
    case DISPID_ZELGETMESSAGEBOXRETURNINFO:
      return GetMessageBoxReturnInfo(call);
    case DISPID_ZELEXECSCRIPT:
      return ExecScript(call);
    case DISPID_ZELGETTHREAD:
      return GetThread(call);
    case DISPID_ZELCREATEDETACHEDCONTAINER:
      return CreateDetached(call);
    case DISPID_ZELHIDEMENUS:
      if (auto hide = ZELGetWindowServices().hidePopupMenus) hide();
      return call.Code(ZELERROR_GENERALFAILURE);
    default:
      (void)n;
      return;
  }
}

}  // namespace

// Joins or parts the input of the threads that own the two windows. The first window's record
// remembers its partner in attachedInput, so that an earlier join can be undone before a new one
// is made.
DWORD ZELWindowAttachInput(HWND first, HWND second, BOOL attach) {
  ZELWindowPtr record = ZELGetWindowParam(first);
  if (!record.IsSet()) return ZELERROR_GENERALFAILURE;
  const DWORD firstThread = first ? GetWindowThreadProcessId(first, nullptr) : GetCurrentThreadId();
  if (HWND previous = record->attachedInput) {
    const DWORD previousThread = GetWindowThreadProcessId(previous, nullptr);
    // Thread 0 means that the remembered window is gone. Equal threads are skipped here and below,
    // because AttachThreadInput cannot join a thread to itself.
    if (previousThread && previousThread != firstThread) AttachThreadInput(firstThread, previousThread, FALSE);
  }
  if (second) {
    record->attachedInput = nullptr;
    const DWORD secondThread = GetWindowThreadProcessId(second, nullptr);
    // The partner is remembered only after a join that worked. Parting, a failed join or two
    // windows of one thread leave the field empty, and the function still answers success.
    if (secondThread && firstThread != secondThread && AttachThreadInput(firstThread, secondThread, attach) && attach) {
      record->attachedInput = second;
    }
  }
  return ZELERROR_NOERROR;
}

// One link in a chain of dispatch tables: DISP_E_MEMBERNOTFOUND passes the id on to the next. S_OK
// means that the function ran; whether it succeeded stands in the script's answer.
HRESULT ZELCCInvokeContainers(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO*, IServiceProvider*) {
  if (!object) return DISP_E_MEMBERNOTFOUND;
  if (ZELCallNamesRegistration(kNames, object, id, flags, params)) return S_OK;
  if (result) VariantInit(result);
  // Every other table's id passes here (a page's read of any member walks the chain): the id is
  // checked before the calling container is looked up.
  if (!ZELCallNameKnown(kNames, id)) return DISP_E_MEMBERNOTFOUND;
  ZELContainerPtr caller = ZELGetBaseContainerPtr(GetBaseContainerWindow(object->owner));
  if (!caller.IsSet()) return DISP_E_MEMBERNOTFOUND;
  // The other functions need a real call: merely reading such a member answers "not found" and
  // runs nothing. ZELGetThread also runs on a property get, and ZELCreateDetachedContainer with
  // any flags.
  const bool answers = id == DISPID_ZELCREATEDETACHEDCONTAINER || (flags & DISPATCH_METHOD) ||
                       (id == DISPID_ZELGETTHREAD && (flags & DISPATCH_PROPERTYGET));
  if (!answers) return DISP_E_MEMBERNOTFOUND;
  if (!CountFits(id, ZELArgumentCount(params))) return DISP_E_BADPARAMCOUNT;
  // The caller is moved into the call object, so from here on it is reached through call.Caller().
  ZELScriptCall call(params, result, std::move(caller));
  Run(id, call);
  return S_OK;
}
