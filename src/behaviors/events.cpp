/*
 * Carries events from page elements to page script and to the application. Script registers a name
 * first, which goes to the element site and into the behavior's list; firing looks the name up in
 * that list and does nothing for an unknown one. A FORM is announced once its document is ready
 * and gets a SPAN hook that bears the id of the form's behavior. When the form is submitted, the
 * hook's own behavior is called through GetSubmitInfo, finds the form as its parent and passes the
 * id on, so that the form's behavior, which holds the last submit time, can drop a quick repeat.
 * The tool tip code stands apart and follows the skin's state.
 */
#include "behaviors/events.h"

#include <platform/text.h>

#include <cstring>
#include <string>

#include "base/encodings.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/jsarray.h"
#include "base/log.h"
#include "base/variants.h"
#include "behaviors/behaviors_internal.h"
#include "behaviors/sink.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"
#include "browser/ibcobject.h"
#include "browser/lookups.h"

namespace {

// Whether the word stands in the list (blanks, commas or semicolons between words), as written.
bool HasWord(const std::string& list, const char* word) {
  // Each round compares one whole piece between separators, so "bubbles" does not match "bubble".
  // Two separators in a row yield an empty piece, which matches no real word. `start` may equal
  // the length, which is still a valid position for compare; one past it ends the loop.
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(" \t,;", start);
    if (end == std::string::npos) end = list.size();
    if (list.compare(start, end - start, word) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The heap text is copied into the string before it is freed; a value without a text becomes "".
std::string AnsiOf(const VARIANT& value) {
  HeapBlockPtr<char> text(VariantToAnsiAlloc(value, 0));
  return text ? text.get() : "";
}

// The container's script object and an object scope for the FORM, delivered to the page.
void DeliverFormEvent(ZELBehavior* behavior, IHTMLElement* form, const char* event, DWORD flags) {
  // The arguments are the container's script object first and the form's scope second. If the
  // scope cannot be made, the event still goes out without it.
  if (!behavior->container.IsSet() || !form) return;
  IDispatchEx* formObject = nullptr;
  if (FAILED(form->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&formObject))) || !formObject) return;
  ZELContainerRef page = ZELPageContainerOf(behavior->container);
  JSARRAY arguments;
  JSArrayInit(&arguments);
  ZELArrayAppendIBCObject(behavior->container, &arguments);
  if (CZELDispatchEx* scope = ZELCreateObjectScope(formObject, page)) {
    JSArrayPushDispatch(&arguments, static_cast<IDispatchEx*>(scope));
    static_cast<IDispatchEx*>(scope)->Release();
  }
  formObject->Release();
  // The container's event window takes precedence; its own window is the target only when no event
  // window is set.
  HWND target = behavior->container->eventWindow ? behavior->container->eventWindow : behavior->container->window;
  // A form announced while its page still loads reaches the page once it is ready: posted, not run.
  if (!(behavior->container->state & ZELCONTAINER_READY)) flags |= ZELAPC_COALESCE;
  ZELDeliverAPCEx(target, event, &arguments, nullptr, flags, nullptr, 0, nullptr, page);
  JSArrayDestroy(&arguments);
}

}  // namespace

// The site is asked first, so a name it refuses never enters the list that ZELBehaviorHasEvent
// searches.
BOOL ZELBehaviorRegisterEventName(ZELBehavior* behavior, const WCHAR* name, LONG flags) {
  if (!behavior || !behavior->siteOM || !name) return FALSE;
  if (FAILED(behavior->siteOM->RegisterEvent(const_cast<LPOLESTR>(name), flags, nullptr))) return FALSE;
  HeapBlockPtr<char> text(WideToAnsi(name, 0));
  if (!text || !behavior->events.list) return FALSE;
  LockedListInsertSortedText(text.get(), 0, behavior->events.list, 0, 0, TRUE);
  return TRUE;
}

BOOL ZELBehaviorHasEvent(ZELBehavior* behavior, const char* name) {
  if (!behavior || !name || !*name || !behavior->events.list) return FALSE;
  // The search gives a position, so 0 is a hit and only a negative number is a miss.
  return LockedListFindSortedText(name, behavior->events.list, TRUE, 0) >= 0;
}

// Answers S_OK in every case, so script learns of a failure only from the empty result.
HRESULT ZELBehaviorScriptRegisterEvent(ZELBehavior* behavior, DISPPARAMS* params, VARIANT* result) {
  if (result) VariantInit(result);
  const UINT count = ZELArgumentCount(params);
  if (!behavior || count == 0) return S_OK;
  // The options are the last argument and are looked at only when there are at least two, so an
  // event that is itself named "bubble" does not ask for bubbling.
  const VARIANT* name = ZELArgument(params, 0);
  // Bubbling is asked for by the word "bubble", as written.
  const bool bubble = count > 1 && HasWord(AnsiOf(*ZELArgument(params, count - 1)), "bubble");
  std::u16string wide;
  // A string name is used as it is, which spares it the way through ANSI on its path to the site.
  // Other types are turned into text first.
  if (name->vt == VT_BSTR && name->bstrVal) {
    wide = name->bstrVal;
  } else {
    HeapBlockPtr<WCHAR> converted(AnsiToWide(AnsiOf(*name).c_str(), 0));
    if (converted) wide = converted.get();
  }
  if (wide.empty() || !ZELBehaviorRegisterEventName(behavior, wide.c_str(), bubble ? 1 : 0)) return S_OK;
  if (result) {
    result->vt = VT_I4;
    result->lVal = 0;
  }
  return S_OK;
}

HRESULT ZELBehaviorScriptFireEvent(ZELBehavior* behavior, DISPPARAMS* params, VARIANT* result) {
  if (result) VariantInit(result);
  const UINT count = ZELArgumentCount(params);
  if (!behavior || count == 0) return S_OK;
  std::string name = AnsiOf(*ZELArgument(params, 0));
  // Events run asynchronously unless the name says otherwise: "SYNC:onpick" sets mode 1 and leaves
  // "onpick". The prefix "async:" only spells out the default. Either one must be cut off before
  // the lookup, which compares the bare name.
  DWORD mode = ZELEVENT_ASYNC;
  if (_strnicmp(name.c_str(), "sync:", 5) == 0) {
    mode = 1;
    name.erase(0, 5);
  } else if (_strnicmp(name.c_str(), "async:", 6) == 0) {
    name.erase(0, 6);
  }
  if (!ZELBehaviorHasEvent(behavior, name.c_str())) return S_OK;
  VARIANT data;
  VariantInit(&data);
  // A by-reference argument is resolved into a copy of its own, which is cleared below whatever
  // the handler did.
  if (count > 1) VariantCopyInd(&data, ZELArgument(params, 1));
  HeapBlockPtr<WCHAR> wide(AnsiToWide(name.c_str(), 0));
  VARIANT answer;
  VariantInit(&answer);
  ZELInvokeScriptEvent(behavior, wide.get(), mode, count > 1 ? u"ZELEventData" : nullptr, count > 1 ? &data : nullptr,
                       &answer);
  // The handler's answer is dropped. The 0 given to script says only that the event was registered
  // and the call was made.
  VariantClear(&answer);
  VariantClear(&data);
  if (result) {
    result->vt = VT_I4;
    result->lVal = 0;
  }
  return S_OK;
}

// Every step that fails ends the work quietly. The announcement comes before the hook is built, so
// a form whose hook cannot be made is still announced, but its submissions are not reported
// through a hook.
void ZELBehaviorConnectForm(ZELBehavior* behavior, IHTMLElement* form) {
  if (!behavior || !form) return;
  HeapBlockPtr<char> tag(ZELGetElementTagName(form));
  if (!tag || _stricmp(tag.get(), "FORM") != 0) return;
  // Only a check that the form can be scripted; the pointer is released at once and not used.
  IDispatch* formObject = nullptr;
  if (FAILED(form->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&formObject))) || !formObject) return;
  formObject->Release();
  DeliverFormEvent(behavior, form, "ZELOnWBFormElement", ZELAPC_ARRAY);

  IDispatch* documentObject = nullptr;
  if (FAILED(form->get_document(&documentObject)) || !documentObject) return;
  Com<IHTMLDocument2> document;
  documentObject->QueryInterface(IID_IHTMLDocument2, document.OutVoid());
  documentObject->Release();
  if (!document) return;
  BSTR spanTag = SysAllocString(u"SPAN");
  Com<IHTMLElement> hook;
  document->createElement(spanTag, hook.Out());
  SysFreeString(spanTag);
  if (!hook) return;
  Com<IHTMLStyle> style;
  if (SUCCEEDED(hook->get_style(style.Out())) && style) {
    style->put_pixelWidth(10);
    style->put_pixelHeight(10);
  }
  // The hook has to be a direct child of the form, because GetSubmitInfo takes the hook's parent
  // as the form that was submitted.
  Com<IHTMLDOMNode> formNode, hookNode, appended;
  form->QueryInterface(IID_IHTMLDOMNode, formNode.OutVoid());
  hook->QueryInterface(IID_IHTMLDOMNode, hookNode.OutVoid());
  if (!formNode || !hookNode || FAILED(formNode->appendChild(hookNode.get(), appended.Out()))) return;
  // The hook names the form's behavior by its id, never by its address.
  VARIANT id;
  id.vt = VT_UI4;
  id.ulVal = behavior->id;
  // Without this attribute the submission would still be reported, but with id 0 and so without
  // the guard against repeats.
  BSTR attribute = SysAllocString(kZELFormHookAttribute);
  hook->setAttribute(attribute, id, 0);
  SysFreeString(attribute);
  Com<IHTMLElement2> hook2;
  hook->QueryInterface(IID_IHTMLElement2, hook2.OutVoid());
  if (hook2) {
    BSTR url = SysAllocString(u"#default#ZELForm");
    LONG cookie = 0;
    // Attaches a second ZELForm behavior, this time to the SPAN. Its tag name is what later tells
    // it from the behavior on the FORM itself.
    hook2->addBehavior(url, nullptr, &cookie);
    SysFreeString(url);
  }
}

// `behavior` supplies the container that delivers the event, while `formBehaviorId` names the one
// that keeps the time. An id that finds no behavior skips the guard and the event is raised.
void ZELBehaviorFormSubmitted(ZELBehavior* behavior, IHTMLElement* form, DWORD formBehaviorId) {
  if (!behavior || !form) return;
  if (CZELBehavior* owner = ZELBehaviorFromId(formBehaviorId)) {
    auto* formBehavior = dynamic_cast<ZELBehavior*>(owner);
    bool guarded = false;
    if (formBehavior) {
      // A tick of 0 means not raised yet. The unsigned difference stays right when the counter
      // wraps: from 0xFFFFFF00 to 0x00000100 is 512. A dropped submission does not move the stored
      // tick: after one at 10000, one at 11500 is dropped and one at 12100 passes, being 2100
      // later.
      const DWORD now = ZELBehaviorTick();
      if (formBehavior->lastSubmitTick != 0 && now - formBehavior->lastSubmitTick < kZELFormSubmitGuardMs)
        guarded = true;
      else
        formBehavior->lastSubmitTick = now;
    }
    // The lookup's reference is given back on both paths, so `formBehavior` must not be used
    // beyond this point.
    owner->Release();
    if (guarded) return;
  }
  DeliverFormEvent(behavior, form, "ZELOnWBFormSubmit", ZELAPC_ARRAY | ZELAPC_ACTION);
}

// The engine calls this while it gathers a form's data. Nothing is added to that data; the call
// serves only as the signal that the form is being submitted, and S_OK is answered throughout so
// that the submission goes on.
HRESULT ZELBehavior::GetSubmitInfo(IHTMLSubmitData*) {
  IHTMLElement* hook = nullptr;
  if (!elementSite || FAILED(elementSite->GetElement(&hook)) || !hook) return S_OK;
  // The form's own behavior is not a hook.
  if (kind != ZELKIND_FORM || _stricmp(tagName.data ? tagName.data : "", "FORM") == 0) {
    hook->Release();
    return S_OK;
  }
  // The hook's attribute is page-writable: only an id the table still maps to a behavior counts.
  DWORD formId = 0;
  BSTR attribute = SysAllocString(kZELFormHookAttribute);
  VARIANT value;
  VariantInit(&value);
  if (SUCCEEDED(hook->getAttribute(attribute, 0, &value)) && value.vt != VT_NULL && value.vt != VT_EMPTY) {
    VARIANT number;
    VariantInit(&number);
    // The attribute may come back as another type than the one stored, so it is converted: the
    // text "42" becomes 42. A value that is no number leaves the id at 0, which means no guard.
    if (SUCCEEDED(VariantChangeType(&number, &value, 0, VT_UI4))) formId = number.ulVal;
    VariantClear(&number);
  }
  VariantClear(&value);
  SysFreeString(attribute);
  IHTMLElement* form = nullptr;
  if (SUCCEEDED(hook->get_parentElement(&form)) && form) {
    ZELBehaviorFormSubmitted(this, form, formId);
    form->Release();
  }
  hook->Release();
  return S_OK;
}

// The tip of the state is tried first and the tip of the class is the fallback: for class "play"
// in state "hover", -zel-play-hover-tip and then -zel-play-tip.
BOOL ZELBehaviorUpdateTip(ZELBehavior* behavior, IHTMLElement* element, const WCHAR* className) {
  if (!element) return FALSE;
  std::string tip;
  if (behavior && behavior->skin.object && !behavior->skin.object->stateName.empty()) {
    HeapBlockPtr<WCHAR> state(AnsiToWide(behavior->skin.object->stateName.c_str(), 0));
    WCHAR name[256];
    std::u16string stateTip = state ? std::u16string(state.get()) + u"-tip" : u"-tip";
    if (GetLayerStyleName(stateTip.c_str(), name, std::size(name), u"-zel", className, -1))
      tip = ZELElementReadValue(element, name, nullptr);
    if (tip.empty() && GetLayerStyleName(u"tip", name, std::size(name), u"-zel", className, -1))
      tip = ZELElementReadValue(element, name, nullptr);
  }
  // The title is written even when no tip was found, so the tip of an earlier state does not
  // linger. This also replaces a title the page itself had set.
  HeapBlockPtr<WCHAR> title(AnsiToWide(tip.c_str(), 0));
  BSTR text = SysAllocString(title ? title.get() : u"");
  element->put_title(text);
  SysFreeString(text);
  return !tip.empty();
}
