// Argument readers and the result array shared by the script library's member tables.
#pragma once

#include <cstddef>
#include <string>

#include "base/heap.h"
#include "base/jsarray.h"
#include "base/resultcodes.h"
#include "base/variants.h"
#include "browser/container.h"
#include "browser/dispatchex.h"

// Argument `index` in script order as text in the ANSI code page ("" when absent or not a text).
inline std::string ZELArgumentText(DISPPARAMS* params, UINT index) {
  VARIANT* value = ZELArgument(params, index);
  if (!value) return {};
  char* text = VariantToAnsiAlloc(*value, 0);
  std::string out = text ? text : "";
  HeapFreeExt(text);
  return out;
}

// The script string of argument `index` itself (a null BSTR reads as ""), or null when the
// argument is no string.
inline const WCHAR* ZELArgumentString(DISPPARAMS* params, UINT index, UINT* length = nullptr) {
  const VARIANT* value = ZELArgument(params, index);
  while (value && value->vt == (VT_BYREF | VT_VARIANT)) value = value->pvarVal;
  const BSTR* text = !value                              ? nullptr
                     : value->vt == VT_BSTR              ? &value->bstrVal
                     : value->vt == (VT_BYREF | VT_BSTR) ? value->pbstrVal
                                                         : nullptr;
  if (!text) return nullptr;
  if (length) *length = *text ? SysStringLen(*text) : 0;
  return *text ? *text : u"";
}

// The result array of a global function: [2] until the function says otherwise.
class ZELAnswer {
 public:
  ZELAnswer() {
    JSArrayInit(&array_);
    JSArrayPushUInt(&array_, ZELERROR_GENERALFAILURE);
  }
  ~ZELAnswer() { JSArrayDestroy(&array_); }
  ZELAnswer(const ZELAnswer&) = delete;
  ZELAnswer& operator=(const ZELAnswer&) = delete;
  // Empties the array and starts it with the code; the values follow.
  JSARRAY* Code(DWORD code) {
    ZELSetResultCode(&array_, code);
    return &array_;
  }
  JSARRAY* Succeed() { return Code(ZELERROR_NOERROR); }
  // Hands the array to the call's result; the call itself succeeded.
  HRESULT Out(VARIANT* result) {
    if (result) JSArrayToSafeArrayOut(result, &array_);
    return S_OK;
  }

 private:
  JSARRAY array_;
};

// A function of a chained table: its name, id and the argument counts it accepts.
struct ZELTableRow {
  const WCHAR* name;
  DISPID id;
  UINT minArgs, maxArgs;
};

template <size_t N>
const ZELTableRow* ZELFindTableRow(const ZELTableRow (&rows)[N], DISPID id) {
  for (const ZELTableRow& row : rows)
    if (row.id == id) return &row;
  return nullptr;
}

// What a chained table checks before it calls one of its functions: the id is one of its rows,
// called as a method from a live container, with an argument count the row accepts. S_OK when the
// call goes on (the result cleared, where one is given), else the answer to return.
template <size_t N>
HRESULT ZELCheckTableCall(const ZELTableRow (&rows)[N], CZELDispatchEx* object, DISPID id, WORD flags,
                          DISPPARAMS* params, VARIANT* result) {
  const ZELTableRow* row = ZELFindTableRow(rows, id);
  if (!row || !(flags & DISPATCH_METHOD) || !ZELGetBaseContainer(object->owner)) return DISP_E_MEMBERNOTFOUND;
  if (result) VariantInit(result);
  const UINT count = ZELArgumentCount(params);
  if (count < row->minArgs || count > row->maxArgs) return DISP_E_BADPARAMCOUNT;
  return S_OK;
}
