/*
 * Calls from native code into a page pass through three steps here: resolving a name to a scope
 * and a function, building a DISPPARAMS block, and turning the engine's answer into a result code.
 * ZELCallPageFunction drives them; a "JS:" name takes a side path in which the code is wrapped in
 * a global function, run by ExecScriptText and its value read back from a global variable. The
 * remaining functions are independent of that path and insert script elements, call functions by
 * name or fire events. COM references, BSTRs and most VARIANTs sit in scoped holders, so the early
 * returns release them; a VARIANT that is handed on is reset with VariantInit first.
 */
#include "browser/pagescript.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/appstate.h"
#include "base/comptr.h"
#include "base/encodings.h"
#include "base/heap.h"
#include "base/variants.h"
#include "base/zelccguid.h"
#include "browser/browser_internal.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"

namespace {

// The array-reading property of the script engine's array objects.
constexpr DISPID kDispidArrayValue = -2700;

// Tested before anything else in ZELCallPageFunction, which then answers ZELACTION_CANCEL and
// leaves the caller's result and scriptResult as they were.
bool Refused() {
  return !GITTable() || !ZELApplicationRunning();
}

// Only E_ACCESSDENIED is kept apart; every other failure, including the E_UNEXPECTED preset by
// ZELCallPageFunction, becomes ZELAPC_NOTARGET.
DWORD CodeOfFailure(HRESULT hr) {
  return hr == E_ACCESSDENIED ? ZELAPC_FORBIDDEN : ZELAPC_NOTARGET;
}

// "ZELCC" + the program's GUID as 32 hexadecimal digits + the page-call number.
std::string InjectedName(LONG pageCall) {
  std::string name = "ZELCC";
  for (const char* p = kZELCCGuid; *p; ++p) {
    // Hyphens cannot stand in a script identifier, and the leading letters keep the name from
    // starting with a digit.
    if (*p != '-') name += *p;
  }
  // A 32-bit number gives at most 8 hexadecimal digits, so 16 bytes are enough; page call 26 gives
  // "1A".
  char tail[16];
  std::snprintf(tail, sizeof tail, "%X", static_cast<unsigned>(pageCall));
  return name + tail;
}

std::u16string Wide(const std::string& text) {
  WCHAR* wide = AnsiToWide(text.c_str(), 0);
  std::u16string out = wide ? wide : u"";
  HeapFreeExt(wide);
  return out;
}

HRESULT PutProperty(IDispatchEx* object, DISPID id, VARIANT* value) {
  // A property put has to name its value argument DISPID_PROPERTYPUT, which is why the block has
  // one argument and one named argument.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{value, &named, 1, 1};
  return object->InvokeEx(id, 0x0409, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

// The reference comes back empty when any step fails, so callers test it instead of an HRESULT.
ComRef<IDispatchEx> DocumentScript(IHTMLDocument2* document) {
  ComRef<IDispatch> script;
  ComRef<IDispatchEx> scope;
  if (document && SUCCEEDED(document->get_Script(script.Out())) && script)
    script->QueryInterface(IID_IDispatchEx, scope.OutVoid());
  return scope;
}

// RunInjected reads its global through the window because that is the object on which execScript
// runs the code.
ComRef<IDispatchEx> DocumentWindow(IHTMLDocument2* document) {
  ComRef<IHTMLWindow2> window;
  ComRef<IDispatchEx> scope;
  if (document && SUCCEEDED(document->get_parentWindow(window.Out())) && window)
    window->QueryInterface(IID_IDispatchEx, scope.OutVoid());
  return scope;
}

// Runs "JS:" code in the page as the body of an injected function whose value is stored in an
// injected global, and reads that value back.
bool RunInjected(IHTMLDocument2* document, const char* code, LONG pageCall, VARIANT* value) {
  ComRef<IDispatchEx> window = DocumentWindow(document);
  if (!window) return false;
  const std::u16string name = Wide(InjectedName(pageCall));
  ScopedBstr nameText(name.c_str());
  DISPID id = DISPID_UNKNOWN;
  // fdexNameEnsure creates the global if it is not there yet. Emptying it first means that a value
  // left under the same name by an earlier run cannot be taken for this one's answer.
  if (SUCCEEDED(window->GetDispID(nameText.b, fdexNameCaseSensitive | fdexNameEnsure, &id))) {
    VARIANT empty;
    VariantInit(&empty);
    PutProperty(window.get(), id, &empty);
  }
  const std::string injected = InjectedName(pageCall);
  // For page call 5, with N as the injected name ending in 5, the text is "N=N_Function();
  // function N_Function(){ code }". The call may stand before the declaration because script
  // function declarations are hoisted. As the code is a function body, it must use "return" to
  // deliver a value.
  std::string script = injected + "=" + injected + "_Function(); function " + injected + "_Function(){ ";
  script += code;
  script += " }";
  WCHAR* wide = AnsiToWide(script.c_str(), 0);
  BSTR text = SysAllocString(wide ? wide : u"");
  HeapFreeExt(wide);
  const DWORD ran = ExecScriptText(text, document);
  SysFreeString(text);
  // ExecScriptText discards what execScript returns, so success only means that the text ran; the
  // value has to be fetched from the global below.
  if (ran != 0) return false;
  if (FAILED(window->GetDispID(nameText.b, fdexNameCaseSensitive, &id))) return false;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VariantClear(value);
  return SUCCEEDED(window->InvokeEx(id, 0x0409, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr));
}

// The parameter block of a page call: the calling container's object first (unless excluded),
// then the argument or the array's items; a function object also gets itself as DISPID_THIS.
struct CallParams {
  DISPPARAMS* block = nullptr;
  // The block built by BuildParams points at this field, so the struct must stay in place,
  // uncopied, until the call has returned.
  DISPID named = DISPID_THIS;
  ~CallParams() { VariantArrayFree(block); }
};

// An array that converts is spread into separate arguments. Without ZELAPC_ARRAY, or when no array
// or block can be made from the value, the argument is passed whole as a single item.
void BuildParams(CallParams* call, VARIANT* arguments, DWORD flags, IDispatch* function, IDispatch* caller) {
  SAFEARRAY* array = (flags & ZELAPC_ARRAY) ? VariantGetArray(arguments) : nullptr;
  if (array) call->block = DispParamsFromSafeArray(function, array, caller);
  if (!call->block) {
    call->block = static_cast<DISPPARAMS*>(HeapAllocExt(sizeof(DISPPARAMS)));
    std::vector<const VARIANT*> items;  // DISPPARAMS order: named first, then the last argument first
    VARIANT thisValue, callerValue;
    VariantFromDispatch(&thisValue, function);
    VariantFromDispatch(&callerValue, caller);
    const UINT count = (function ? 1 : 0) + (arguments ? 1 : 0) + (caller ? 1 : 0);
    call->block->rgvarg = static_cast<VARIANT*>(HeapAllocExt(sizeof(VARIANT) * (count + 1)));
    UINT n = 0;
    // The order is function, argument, caller. DISPPARAMS lists positional arguments backwards, so
    // the caller in the last slot is the first parameter the page function sees, and the named
    // DISPID_THIS has to lead. With all three present cArgs is 3 and cNamedArgs is 1.
    if (function) call->block->rgvarg[n++] = thisValue;
    if (arguments) VariantInitCopy(&call->block->rgvarg[n++], arguments);
    if (caller) call->block->rgvarg[n++] = callerValue;
    // A value stored in the block belongs to it from then on; only those that were not stored are
    // cleared here.
    if (!function) VariantClear(&thisValue);
    if (!caller) VariantClear(&callerValue);
    call->block->cArgs = n;
  }
  if (function) {
    call->block->rgdispidNamedArgs = &call->named;
    call->block->cNamedArgs = 1;
  }
}

// The code of an action answer (ZELAPC_ACTION).
DWORD ActionCode(VARIANT* answer, VARIANT* result, HRESULT* scriptResult) {
  // Follows by-reference variants to the actual value without copying, so the answer still owns
  // it.
  const VARIANT* value = answer;
  while (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
  // A script array arrives as an object, and its items are read through the engine's array
  // property. An answer of [8193, "x"] gives the code 8193 and places the whole array in the
  // result.
  if (value->vt == VT_DISPATCH && value->pdispVal) {
    ScopedVar array;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    UINT argErr = 0;
    if (FAILED(value->pdispVal->Invoke(kDispidArrayValue, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                       &array.v, nullptr, &argErr))) {
      *scriptResult = E_UNEXPECTED;
      return ZELAPC_BADACTION;
    }
    VARIANT* items = nullptr;
    SAFEARRAY* safe = array.v.vt == (VT_ARRAY | VT_VARIANT) ? array.v.parray : nullptr;
    if (!safe || FAILED(SafeArrayAccessData(safe, reinterpret_cast<void**>(&items)))) return ZELAPC_BADCOOKIE;
    const bool numeric = safe->cDims > 0 && safe->rgsabound[0].cElements > 0 && IsNumericVarType(items[0].vt);
    const DWORD code = numeric ? static_cast<DWORD>(VariantToInt(items[0])) : ZELAPC_NOTANACTION;
    SafeArrayUnaccessData(safe);
    if (numeric && result) {
      VariantClear(result);
      *result = array.v;
      // The array now belongs to the result; resetting the local keeps ScopedVar from freeing it a
      // second time.
      VariantInit(&array.v);
    }
    return code;
  }
  if (IsNumericVarType(value->vt)) return static_cast<DWORD>(VariantToInt(*value));
  if (value->vt == VT_BOOL) return value->boolVal ? ZELACTION_CONTINUE : ZELACTION_CANCEL;
  *scriptResult = E_UNEXPECTED;
  return ZELAPC_NOTANACTION;
}

}  // namespace

DWORD ZELCallPageFunction(const char* interfaceName, IHTMLDocument2* document, VARIANT* arguments, DWORD flags,
                          VARIANT* result, HRESULT* scriptResult, LONG pageCall, const ZELContainerRef& caller) {
  HRESULT ignored = S_OK;
  // Lets the code below write through scriptResult without testing it each time.
  if (!scriptResult) scriptResult = &ignored;
  if (Refused()) return ZELACTION_CANCEL;
  if (!interfaceName || !*interfaceName || !document) return ZELAPC_NOTARGET;
  *scriptResult = E_UNEXPECTED;
  if (result) {
    // The result must be an initialised VARIANT on entry, since its old content is released here.
    VariantClear(result);
  }
  std::string name = interfaceName;
  // The namespace: "cookie:name" names one registered in the interface table, anything else
  // is the page's script object.
  ComRef<IDispatchEx> scope;
  const size_t colon = name.find(':');
  // "12:Refresh" looks up "Refresh" in the object with cookie 12, while plain "12" has no colon
  // and is taken below as a function cookie. The cast is needed because isdigit is undefined for
  // negative char values.
  if (std::isdigit(static_cast<unsigned char>(name[0])) && colon != std::string::npos) {
    scope.Reset(QueryIDispatchEx(static_cast<DWORD>(std::strtoul(name.c_str(), nullptr, 10))));
    if (!scope) return ZELAPC_BADCOOKIE;
    name = name.substr(colon + 1);
  } else {
    scope = DocumentScript(document);
  }
  if (!scope) return ZELAPC_NOTARGET;

  ScopedVar answer;
  ComRef<IDispatch> function;
  DISPID id = DISPID_UNKNOWN;
  bool injected = false;
  // Tested on what is left after the namespace, so "12:34" calls function 34. The scope must have
  // resolved even though a function object does not use it.
  if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) {
    function.Reset(QueryIDispatch(static_cast<DWORD>(std::strtoul(name.c_str(), nullptr, 10))));
    if (!function) return ZELAPC_BADCOOKIE;
    *scriptResult = S_OK;
  } else if (strncasecmp(name.c_str(), "JS:", 3) != 0) {
    const std::u16string wide = Wide(name);
    ScopedBstr text(wide.c_str());
    *scriptResult = scope->GetDispID(text.b, fdexNameCaseSensitive, &id);
  } else {
    // RunInjected has already run the code and stored its value in the answer, so the call section
    // below is skipped; such code receives neither the arguments nor the caller.
    if (RunInjected(document, name.c_str() + 3, pageCall, &answer.v)) *scriptResult = S_OK;
    injected = true;
  }
  if (FAILED(*scriptResult)) return CodeOfFailure(*scriptResult);
  if (flags & ZELAPC_PROBE) return ZELAPC_OK;

  if (!injected) {
    ComRef<IDispatch> callerObject;
    // Held in a reference for the whole block, so the caller object outlives the call that uses
    // it.
    if (!(flags & ZELAPC_NOCALLER) && caller) callerObject.Reset(caller->ScriptObject());
    CallParams call;
    BuildParams(&call, arguments, flags, function.get(), callerObject.get());
    EXCEPINFO excep{};
    if (function) {
      ComRef<IDispatchEx> callable;
      function->QueryInterface(IID_IDispatchEx, callable.OutVoid());
      if (callable) {
        *scriptResult = callable->InvokeEx(DISPID_VALUE, 0x0409, DISPATCH_METHOD, call.block, &answer.v, &excep,
                                           nullptr);
      } else {
        // A plain IDispatch takes no DISPID_THIS.
        DISPPARAMS plain{call.block->rgvarg + 1, nullptr, call.block->cArgs - 1, 0};
        UINT argErr = 0;
        *scriptResult =
            function->Invoke(DISPID_VALUE, IID_NULL, 0x0409, DISPATCH_METHOD, &plain, &answer.v, &excep, &argErr);
      }
    } else {
      *scriptResult = scope->InvokeEx(id, 0x0800, DISPATCH_METHOD, call.block, &answer.v, &excep, nullptr);
    }
    ClearExcepInfo(&excep);
    if (FAILED(*scriptResult)) return CodeOfFailure(*scriptResult);
  }

  if (!(flags & ZELAPC_ACTION)) {
    if (result) {
      *result = answer.v;
      // Ownership moves to the result, so the local must not clear the value as well.
      VariantInit(&answer.v);
    }
    return ZELAPC_OK;
  }
  return ActionCode(&answer.v, result, scriptResult);
}

DWORD ExecScriptText(BSTR code, IHTMLDocument2* document) {
  if (!code || !*code || !document) return 2;
  ComRef<IHTMLWindow2> window;
  if (FAILED(document->get_parentWindow(window.Out())) || !window) return 2;
  ScopedBstr language(u"JScript");
  ScopedVar value;
  return SUCCEEDED(window->execScript(code, language.b, &value.v)) ? 0 : 2;
}

BOOL InjectOnErrorScript(IHTMLElement* element, const WCHAR* text, const WCHAR* language, BOOL defer, DWORD flags) {
  if (!element) return FALSE;
  ComRef<IDispatch> documentObject;
  ComRef<IHTMLDocument2> document;
  if (FAILED(element->get_document(documentObject.Out())) || !documentObject) return FALSE;
  documentObject->QueryInterface(IID_IHTMLDocument2, document.OutVoid());
  ComRef<IHTMLElement> created;
  ScopedBstr tag(u"SCRIPT");
  if (!document || FAILED(document->createElement(tag.b, created.Out())) || !created) return FALSE;
  ComRef<IHTMLScriptElement> script;
  created->QueryInterface(IID_IHTMLScriptElement, script.OutVoid());
  if (!script) return FALSE;
  ScopedBstr languageText(language);
  created->put_language(languageText.b);
  if (flags & 4) {
    ScopedBstr forText(u"window");
    ScopedBstr eventText(u"onerror()");
    script->put_htmlFor(forText.b);
    script->put_event(eventText.b);
  }
  script->put_defer(defer ? VARIANT_TRUE : VARIANT_FALSE);
  ScopedBstr type(u"text/jscript");
  script->put_type(type.b);
  ScopedBstr content(text);
  // Flag 1 wins over flag 2 when both are set. The properties are set before the insertion so that
  // the element enters the document complete.
  if (flags & 1) {
    script->put_text(content.b);
  } else if (flags & 2) {
    script->put_src(content.b);
  }
  ComRef<IHTMLDOMNode> node, parent, newNode, inserted;
  element->QueryInterface(IID_IHTMLDOMNode, node.OutVoid());
  created->QueryInterface(IID_IHTMLDOMNode, newNode.OutVoid());
  if (!node || !newNode || FAILED(node->get_parentNode(parent.Out())) || !parent) return FALSE;
  VARIANT before;
  VariantInit(&before);
  before.vt = VT_UNKNOWN;
  // Borrowed from node without an added reference, so this VARIANT must not be cleared.
  before.punkVal = node.get();
  return SUCCEEDED(parent->insertBefore(newNode.get(), before, inserted.Out())) && inserted ? TRUE : FALSE;
}

HRESULT ZELCallNamedPageFunction(IHTMLDocument2* document, BSTR name, JSARRAY* arguments, VARIANT* result) {
  ComRef<IDispatchEx> scope = DocumentScript(document);
  if (!scope) return E_FAIL;
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = scope->GetDispID(name, fdexNameCaseSensitive, &id);
  if (FAILED(hr)) return hr;
  ScopedVar array;
  if (arguments) JSArrayToSafeArray(arguments, &array.v);
  // Without arguments, or when they do not convert to an array of variants, the function is called
  // with an empty block.
  DISPPARAMS* params = array.v.vt == (VT_ARRAY | VT_VARIANT) ? DispParamsFromSafeArray(nullptr, array.v.parray, nullptr)
                                                             : nullptr;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXCEPINFO excep{};
  hr = scope->InvokeEx(id, 0x0800, DISPATCH_METHOD, params ? params : &none, result, &excep, nullptr);
  ClearExcepInfo(&excep);
  VariantArrayFree(params);
  return hr;
}

BOOL ZELExecScriptFunction(IHTMLElement* element, const WCHAR* eventName, const WCHAR* attributeName,
                           VARIANT* attribute, VARIANT* result) {
  VARIANT_BOOL fired = VARIANT_FALSE;
  ComRef<IDispatch> documentObject;
  ComRef<IHTMLDocument4> document;
  ComRef<IHTMLElement3> target;
  ComRef<IHTMLEventObj> event;
  if (element && SUCCEEDED(element->get_document(documentObject.Out())) && documentObject) {
    documentObject->QueryInterface(IID_IHTMLDocument4, document.OutVoid());
    element->QueryInterface(IID_IHTMLElement3, target.OutVoid());
  }
  ScopedVar from;
  if (document && target && SUCCEEDED(document->createEventObject(&from.v, event.Out())) && event) {
    ComRef<IHTMLEventObj2> attributes;
    event->QueryInterface(IID_IHTMLEventObj2, attributes.OutVoid());
    // An empty attribute value counts as none, and then "ZELReturnValue" is not read either.
    const bool withAttribute = attributeName && *attributeName && attribute && attribute->vt != VT_EMPTY && attributes;
    if (withAttribute) {
      ScopedBstr name(attributeName);
      attributes->setAttribute(name.b, *attribute, 0);
    }
    // The attribute is already in place at this point, so handlers can read it while the event is
    // being fired.
    ScopedBstr eventText(eventName);
    ScopedVar eventValue;
    VariantFromDispatch(&eventValue.v, event.get());
    if (FAILED(target->fireEvent(eventText.b, &eventValue.v, &fired))) fired = VARIANT_FALSE;
    if (result && fired) {
      VariantClear(result);
      event->get_returnValue(result);
    }
    // Runs after the returnValue step and replaces its result, whether or not firing answered
    // true.
    if (result && withAttribute) {
      ScopedBstr name(u"ZELReturnValue");
      VariantClear(result);
      attributes->getAttribute(name.b, 0, result);
    }
  }
  // Reached on every path, even without an element, so the caller gives up the value in all cases.
  // ZELExecScriptFunctionArray relies on this and does not clear its own VARIANT.
  if (attribute) VariantClear(attribute);
  return fired ? TRUE : FALSE;
}

BOOL ZELExecScriptFunctionArray(IHTMLElement* element, const WCHAR* eventName, const WCHAR* attributeName,
                                JSARRAY* attribute, VARIANT* result) {
  VARIANT value;
  VariantInit(&value);
  if (attribute) JSArrayToSafeArray(attribute, &value);
  return ZELExecScriptFunction(element, eventName, attributeName, &value, result);
}

char* ElementGetUniqueIdAlloc(IHTMLElement* element) {
  ComRef<IHTMLUniqueName> unique;
  BSTR id = nullptr;
  if (element) element->QueryInterface(IID_IHTMLUniqueName, unique.OutVoid());
  if (unique) unique->get_uniqueID(&id);
  char* text = id ? WideToAnsi(id, 0) : nullptr;
  SysFreeString(id);
  // An empty text is duplicated too, so that the caller can free the answer in the same way in
  // both cases.
  return text ? text : StrDupExt("");
}
