/*
 * Answers three script calls through one dispatch function. ZELCCInvokeObjects registers the
 * member names while its object is being created; afterwards it checks the call and its argument
 * count before handing over to a helper. The helpers read their arguments by script position and
 * report trouble in the result value while returning S_OK, so a page sees a code and not a script
 * error. ZELGetObjectKind does the classifying behind GetObjectType and is open to other code too.
 */
#include "script/objectfunctions.h"

#include "base/encodings.h"
#include "base/heap.h"
#include "base/jsarray.h"
#include "base/variants.h"
#include "browser/container.h"
#include "browser/handles.h"
#include "html/mshtml.h"

namespace {

constexpr DISPID kInclude = 1003;
constexpr DISPID kGetIdInfo = 4002;
constexpr DISPID kGetObjectType = 60202;

// A script variable may arrive as a reference to another variant, possibly nested, so the loop
// runs until a plain value or null is left. Other by-reference types are not resolved.
const VARIANT* Deref(const VARIANT* value) {
  while (value && value->vt == (VT_BYREF | VT_VARIANT)) value = value->pvarVal;
  return value;
}

template <class T>
T* Query(IUnknown* object, REFIID iid) {
  T* out = nullptr;
  if (object) object->QueryInterface(iid, reinterpret_cast<void**>(&out));
  return out;
}

// Takes the pointer by reference to null it, and accepts null, so one cleanup block can serve
// however far the work got.
template <class T>
void Release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

bool PutText(HRESULT (IHTMLScriptElement::*put)(BSTR), IHTMLScriptElement* script, const char* text) {
  BSTR value = AnsiToBSTR(text);
  const HRESULT hr = (script->*put)(value);
  SysFreeString(value);
  return SUCCEEDED(hr);
}

// A script element of the element's document with the source address, language and defer flag,
// put into the element's parent right before the element; each step runs only after the one
// before it succeeded. True when it was inserted.
bool IncludeScript(IHTMLElement* element, const char* source, const char* language, bool defer) {
  IDispatch* documentDispatch = nullptr;
  IHTMLDocument2* document = nullptr;
  IHTMLElement* created = nullptr;
  IHTMLScriptElement* script = nullptr;
  IHTMLDOMNode* node = nullptr;
  IHTMLDOMNode* before = nullptr;
  IHTMLDOMNode* parent = nullptr;
  IHTMLDOMNode* inserted = nullptr;
  bool ok = SUCCEEDED(element->get_document(&documentDispatch)) && documentDispatch;
  if (ok) ok = (document = Query<IHTMLDocument2>(documentDispatch, IID_IHTMLDocument2)) != nullptr;
  if (ok) {
    BSTR tag = SysAllocString(u"SCRIPT");
    ok = SUCCEEDED(document->createElement(tag, &created)) && created;
    SysFreeString(tag);
  }
  if (ok) ok = (script = Query<IHTMLScriptElement>(created, IID_IHTMLScriptElement)) != nullptr;
  if (ok) {
    BSTR value = AnsiToBSTR(language);
    ok = SUCCEEDED(created->put_language(value));
    SysFreeString(value);
  }
  // Defer, type and source are set while the element is still outside the tree; once inserted, it
  // could start loading before a later attribute took effect.
  if (ok) ok = SUCCEEDED(script->put_defer(defer ? VARIANT_TRUE : VARIANT_FALSE));
  if (ok) ok = PutText(&IHTMLScriptElement::put_type, script, "text/jscript");
  if (ok) ok = PutText(&IHTMLScriptElement::put_src, script, source);
  if (ok) {
    node = Query<IHTMLDOMNode>(created, IID_IHTMLDOMNode);
    before = Query<IHTMLDOMNode>(element, IID_IHTMLDOMNode);
    ok = node && before && SUCCEEDED(before->get_parentNode(&parent)) && parent;
  }
  if (ok) {
    // The variant borrows the reference held in before. Calling VariantClear on it would release
    // that reference once too often, as the cleanup below releases it as well.
    VARIANT at;
    VariantInit(&at);
    at.vt = VT_DISPATCH;
    at.pdispVal = before;
    ok = SUCCEEDED(parent->insertBefore(node, at, &inserted)) && inserted;
  }
  Release(inserted);
  Release(parent);
  Release(before);
  Release(node);
  Release(script);
  Release(created);
  Release(document);
  Release(documentDispatch);
  return ok;
}

HRESULT Include(DISPPARAMS* params, VARIANT* result) {
  char* source = VariantToAnsiAlloc(*ZELArgument(params, 0), 0);
  char* language = VariantToAnsiAlloc(*ZELArgument(params, 1), 0);
  const VARIANT* deferArg = Deref(ZELArgument(params, 2));
  const bool defer = deferArg && VariantToBool(*deferArg);
  const VARIANT* elementArg = Deref(ZELArgument(params, 3));
  IHTMLElement* element = elementArg && elementArg->vt == VT_DISPATCH
                              ? Query<IHTMLElement>(elementArg->pdispVal, IID_IHTMLElement)
                              : nullptr;
  const bool done = element && IncludeScript(element, source ? source : "", language ? language : "", defer);
  Release(element);
  HeapFreeExt(source);
  HeapFreeExt(language);
  ZELSetVariantInt(result, done ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
  return S_OK;
}

HRESULT GetIdInfo(DISPPARAMS* params, VARIANT* result) {
  JSARRAY array;
  JSArrayInit(&array);
  // The array starts as a failure answer of one element. For a valid handle that code is replaced
  // and kind, name and second text follow, so the first element tells whether the others exist.
  JSArrayPushUInt(&array, ZELERROR_GENERALFAILURE);
  LockedPtr<ZELHandleRecord> record = ZELHandleFromVariant(ZELArgument(params, 0));
  if (ZELHandleIsValid(record)) {
    ZELSetResultCode(&array, ZELERROR_NOERROR);
    JSArrayPushUInt(&array, record->kind);
    JSArrayPushString(&array, record->name.c_str());
    JSArrayPushString(&array, record->secondText.c_str());
  }
  if (result) JSArrayToSafeArrayOut(result, &array);
  JSArrayDestroy(&array);
  return S_OK;
}

HRESULT GetObjectType(DISPPARAMS* params, VARIANT* result) {
  // The position of each name is the number ZELGetObjectKind answers, so 1 picks DHTML; a new kind
  // needs a name added at its own index.
  static const WCHAR* const kNames[] = {u"UNKNOWN", u"DHTML", u"ZEL"};
  if (result) VariantFromWide(result, kNames[ZELGetObjectKind(ZELArgument(params, 0))]);
  return S_OK;
}

}  // namespace

int ZELGetObjectKind(const VARIANT* value) {
  value = Deref(value);
  if (!value || value->vt != VT_DISPATCH || !value->pdispVal) return 0;
  // The element test comes first, so an object that would pass both tests counts as 1. A
  // successful query adds a reference, which is given back at once because only the outcome
  // matters.
  IUnknown* probe = nullptr;
  if (SUCCEEDED(value->pdispVal->QueryInterface(IID_IHTMLElement, reinterpret_cast<void**>(&probe))) && probe) {
    probe->Release();
    return 1;
  }
  if (CZELDispatchEx* own = QueryDispatchExObject(value->pdispVal)) {
    own->Release();
    return 2;
  }
  return 0;
}

HRESULT ZELCCInvokeObjects(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO*, IServiceProvider*) {
  if (object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY)) {
    // Names are added only when the state is exactly ZELCALL_CREATE; a teardown call returns S_OK
    // with nothing done, before the flags or arguments are looked at.
    if (object->callState == ZELCALL_CREATE) {
      ZELDispatchAddMember(u"ZELInclude", object, kInclude, ZELMEMBER_METHOD);
      ZELDispatchAddMember(u"ZELGetIdInfo", object, kGetIdInfo, ZELMEMBER_METHOD);
      ZELDispatchAddMember(u"ZELGetObjectType", object, kGetObjectType, ZELMEMBER_METHOD);
    }
    return S_OK;
  }
  if (!(flags & DISPATCH_METHOD) || !ZELGetBaseContainer(object->owner)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = ZELArgumentCount(params);
  switch (id) {
    case kInclude:
      return count == 4 ? Include(params, result) : DISP_E_BADPARAMCOUNT;
    case kGetIdInfo:
      return count == 1 ? GetIdInfo(params, result) : DISP_E_BADPARAMCOUNT;
    case kGetObjectType:
      return count == 1 ? GetObjectType(params, result) : DISP_E_BADPARAMCOUNT;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
