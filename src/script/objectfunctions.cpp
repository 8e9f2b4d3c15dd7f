#include "script/objectfunctions.h"

#include "base/comptr.h"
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

const VARIANT* Deref(const VARIANT* value) {
  while (value && value->vt == (VT_BYREF | VT_VARIANT)) value = value->pvarVal;
  return value;
}

// A script element with the source address, language and defer flag, put into the element's
// parent right before the element. True when it was inserted.
bool IncludeScript(IHTMLElement* element, const char* source, const char* language, bool defer) {
  ComRef<IDispatch> documentDispatch;
  ComRef<IHTMLDocument2> document;
  if (FAILED(element->get_document(documentDispatch.Out())) || !documentDispatch) return false;
  documentDispatch->QueryInterface(IID_IHTMLDocument2, document.OutVoid());
  if (!document) return false;
  ComRef<IHTMLElement> created;
  {
    ScopedBstr tag(u"SCRIPT");
    if (FAILED(document->createElement(tag.b, created.Out())) || !created) return false;
  }
  ComRef<IHTMLScriptElement> script;
  created->QueryInterface(IID_IHTMLScriptElement, script.OutVoid());
  if (!script) return false;
  BSTR text = AnsiToBSTR(language);
  HRESULT hr = created->put_language(text);
  SysFreeString(text);
  if (FAILED(hr) || FAILED(script->put_defer(defer ? VARIANT_TRUE : VARIANT_FALSE))) return false;
  {
    ScopedBstr type(u"text/jscript");
    if (FAILED(script->put_type(type.b))) return false;
  }
  text = AnsiToBSTR(source);
  hr = script->put_src(text);
  SysFreeString(text);
  if (FAILED(hr)) return false;
  ComRef<IHTMLDOMNode> node;
  ComRef<IHTMLDOMNode> before;
  ComRef<IHTMLDOMNode> parent;
  ComRef<IHTMLDOMNode> inserted;
  created->QueryInterface(IID_IHTMLDOMNode, node.OutVoid());
  element->QueryInterface(IID_IHTMLDOMNode, before.OutVoid());
  if (!node || !before || FAILED(before->get_parentNode(parent.Out())) || !parent) return false;
  VARIANT at;
  VariantInit(&at);
  at.vt = VT_DISPATCH;
  at.pdispVal = before.get();
  return SUCCEEDED(parent->insertBefore(node.get(), at, inserted.Out())) && inserted;
}

HRESULT Include(DISPPARAMS* params, VARIANT* result) {
  char* source = VariantToAnsiAlloc(*ZELArgument(params, 0), 0);
  char* language = VariantToAnsiAlloc(*ZELArgument(params, 1), 0);
  const VARIANT* deferArg = Deref(ZELArgument(params, 2));
  const bool defer = deferArg && VariantToBool(*deferArg);
  const VARIANT* elementArg = Deref(ZELArgument(params, 3));
  ComRef<IHTMLElement> element;
  if (elementArg && elementArg->vt == VT_DISPATCH && elementArg->pdispVal)
    elementArg->pdispVal->QueryInterface(IID_IHTMLElement, element.OutVoid());
  const bool done = element && IncludeScript(element.get(), source ? source : "", language ? language : "", defer);
  HeapFreeExt(source);
  HeapFreeExt(language);
  ZELSetVariantInt(result, done ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
  return S_OK;
}

HRESULT GetIdInfo(DISPPARAMS* params, VARIANT* result) {
  JSARRAY array;
  JSArrayInit(&array);
  JSArrayPushUInt(&array, ZELERROR_GENERALFAILURE);
  LockedPtr<ZELHandleRecord> record = ZELHandleFromVariant(ZELArgument(params, 0));
  if (record.IsSet()) {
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
  static const WCHAR* const kNames[] = {u"UNKNOWN", u"DHTML", u"ZEL"};
  if (result) VariantFromWide(result, kNames[ZELGetObjectKind(ZELArgument(params, 0))]);
  return S_OK;
}

}  // namespace

int ZELGetObjectKind(const VARIANT* value) {
  value = Deref(value);
  if (!value || value->vt != VT_DISPATCH || !value->pdispVal) return 0;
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
