/*
 * Gives the handlers of script functions one way to register names, read arguments and answer. A
 * ZELScriptCall wraps a single call: the readers fetch an argument through Arg and convert it, and
 * the answer goes out as a code, a text or the result array. That array holds a failure code from
 * construction on, so a handler calls Succeed before it appends values and Array at the end.
 */
#include "browser/scriptcall.h"

#include <cstring>

#include "base/args.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/strings.h"
#include "base/variants.h"
#include "browser/ibcobject.h"

bool ZELCallNameKnown(std::span<const ZELCallName> names, DISPID id) {
  for (const ZELCallName& n : names) {
    if (n.id == id) return true;
  }
  return false;
}

bool ZELCallNamesRegistration(std::span<const ZELCallName> names, CZELDispatchEx* object, DISPID id, WORD flags,
                              DISPPARAMS* params) {
  if (id != 0 || flags != 0 || ZELArgumentCount(params) != 0 ||
      !(object->callState & (ZELCALL_CREATE | ZELCALL_DESTROY))) {
    return false;
  }
  // The destroy call is recognised too, but it changes nothing here.
  if (object->callState & ZELCALL_CREATE) {
    for (const ZELCallName& n : names) ZELDispatchAddMember(n.name, object, n.id, n.kind);
  }
  return true;
}

ZELScriptCall::ZELScriptCall(DISPPARAMS* params, VARIANT* result, ZELContainerPtr caller, JSARRAY* codes)
    : params_(params), result_(result), caller_(std::move(caller)), codes_(codes ? codes : &own_) {
  if (!codes) JSArrayInit(&own_);
  ZELSetResultCode(codes_, ZELERROR_GENERALFAILURE);
}

ZELScriptCall::~ZELScriptCall() {
  // An array passed in belongs to the chain and outlives this call; only the call's own is
  // destroyed.
  if (codes_ == &own_) JSArrayDestroy(&own_);
}

UINT ZELScriptCall::Count() const {
  return ZELArgumentCount(params_);
}

// The VARIANT is a plain struct copy that shares the argument's string or object, so the caller
// must not clear it.
VARIANT ZELScriptCall::Arg(UINT i) const {
  if (VARIANT* v = ZELArgument(params_, i)) return *v;
  VARIANT empty;
  VariantInit(&empty);
  return empty;
}

LONG ZELScriptCall::Int(UINT i) const {
  return VariantToInt(Arg(i));
}

bool ZELScriptCall::Bool(UINT i) const {
  return VariantToBool(Arg(i)) != 0;
}

bool ZELScriptCall::RawBool(UINT i) const {
  // Only 16 bits count: 2 gives true, but 65536 (0x10000) gives false because its low half is
  // zero.
  return Arg(i).iVal != 0;
}

std::string ZELScriptCall::Text(UINT i) const {
  HeapBlockPtr<char> text(VariantToAnsiAlloc(Arg(i), 0));
  return text ? text.get() : "";
}

std::string ZELScriptCall::Expanded(UINT i) const {
  char* text = VariantToAnsiAlloc(Arg(i), 0);
  if (!text) return "";
  int length = static_cast<int>(strlen(text));
  int growth = 0;
  // Expansion may hand back another block, so the returned pointer replaces the old one, and that
  // pointer, not the trimmed one, is freed after the copy.
  text = ExpandMacros(nullptr, text, &length, &growth, EXPAND_HEAP_TEXT);
  std::string out = text ? StrTrim(text) : "";
  HeapFreeExt(text);
  return out;
}

std::string ZELScriptCall::Path(UINT i) const {
  VARIANT value = Arg(i);
  char* text = ZELVariantToPath(&value);
  std::string out = text ? StrTrim(text) : "";
  HeapFreeExt(text);
  return out;
}

std::string ZELScriptCall::FilePath(UINT i) const {
  VARIANT value = Arg(i);
  char* text = ZELVariantToFilePath(&value);
  std::string out = text ? StrTrim(text) : "";
  HeapFreeExt(text);
  return out;
}

std::string ZELScriptCall::URL(UINT i) const {
  VARIANT value = Arg(i);
  return ZELVariantToURL(&value);
}

ZELContainerPtr ZELScriptCall::Container(UINT i) const {
  ZELContainerPtr container;
  ZELBaseContainerFromVariant(&container, Arg(i));
  return container;
}

void ZELScriptCall::Code(DWORD code) const {
  ZELSetVariantInt(result_, static_cast<int>(code));
}

void ZELScriptCall::AnswerText(const char* text) const {
  if (!result_) return;
  // Frees whatever the result held before it is overwritten.
  VariantClear(result_);
  VariantFromAnsi(result_, text);
}

JSARRAY* ZELScriptCall::Succeed(DWORD code) {
  ZELSetResultCode(codes_, code);
  return codes_;
}

void ZELScriptCall::Array() const {
  if (!result_) return;
  VariantClear(result_);
  JSArrayToSafeArrayOut(result_, codes_);
}
