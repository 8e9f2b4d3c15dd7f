// "echo" and "prompt" in the pages of the program: modal boxes drawn by the program's own message
// box in front of the browser's dialogs, and the installation of the message box at start-up.
#include "windows/echo.h"

#include <platform/controls.h>
#include <platform/oleauto.h>
#include <platform/process.h>

#include <string>

#include "base/heap.h"
#include "base/variants.h"
#include "browser/renderer.h"
#include "browser/scriptclasses.h"
#include "windows/messagebox.h"

namespace {

// The script arguments of a call: `this` arrives as a named argument in front of them.
UINT ScriptArgumentCount(const DISPPARAMS* params) {
  if (!params) return 0;
  UINT named = 0;
  for (UINT i = 0; i < params->cNamedArgs; ++i)
    if (params->rgdispidNamedArgs && params->rgdispidNamedArgs[i] == DISPID_THIS) ++named;
  return params->cArgs - named;
}

bool IsLifeCycleCall(DISPID id, WORD flags, const DISPPARAMS* params) {
  return id == 0 && flags == 0 && (!params || params->cArgs == 0);
}

// The first script argument is the last element.
const VARIANT& ScriptArgument(const DISPPARAMS* params, UINT index) {
  return params->rgvarg[params->cArgs - 1 - index];
}

HRESULT EchoGetDispID(CZELDispatchEx*, const WCHAR*, DWORD, DISPID* id) {
  if (id) *id = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

}  // namespace

HRESULT ZELEchoInvoke(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO*, IServiceProvider*) {
  if (result) VariantClear(result);
  if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
  if (IsLifeCycleCall(id, flags, params)) return S_OK;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (ScriptArgumentCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  char* text = VariantToAnsiAlloc(ScriptArgument(params, 0), 0);
  const INT_PTR answer = ZELMessageBoxCreate(object ? object->owner : nullptr, text, nullptr,
                                             "%applicationname%, ZEL Alert", 0, 0x30, nullptr, nullptr, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  HeapFreeExt(text);
  if (result) {
    result->vt = VT_BOOL;
    result->boolVal = answer == IDOK ? VARIANT_TRUE : VARIANT_FALSE;
  }
  return S_OK;
}

HRESULT ZELPromptInvoke(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO*, IServiceProvider*) {
  if (result) VariantClear(result);
  if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
  if (IsLifeCycleCall(id, flags, params)) return S_OK;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = ScriptArgumentCount(params);
  // The message is required.
  if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
  char* text = VariantToAnsiAlloc(ScriptArgument(params, 0), 0);
  std::string input = "EDIT, -1, 20, 0, \"\"";
  if (count == 2) {
    const VARIANT& value = ScriptArgument(params, 1);
    char* given = VariantToAnsiAlloc(value, 0);
    std::string defaultText = given ? given : "";
    HeapFreeExt(given);
    if (defaultText.empty() && IsNumericVarType(value.vt)) defaultText = std::to_string(VariantToInt(value));
    input = "EDIT, -1, 20, 0, \"" + defaultText + "\"";
  }
  char* answerText = nullptr;
  const INT_PTR answer = ZELMessageBoxCreate(object ? object->owner : nullptr, text, nullptr, "ZEL Prompt, ZEL Prompt",
                                             0x20101, 0, nullptr, nullptr, nullptr, input.c_str(), nullptr, nullptr,
                                             nullptr, nullptr, &answerText, nullptr, nullptr);
  HeapFreeExt(text);
  if (result) {
    if (answer == IDOK)
      VariantFromAnsi(result, answerText ? answerText : "");
    else
      result->vt = VT_NULL;
  }
  HeapFreeExt(answerText);
  return S_OK;
}

void ZELInstallMessageBoxes() {
  // (the boxes' window class is registered by start-up, or by the first box shown before it)
  ZELAddScriptClass(u"ZELEcho", EchoGetDispID, ZELEchoInvoke);
  ZELAddScriptClass(u"ZELPrompt", EchoGetDispID, ZELPromptInvoke);
  ZELSetMessageBoxProc(ZELMessageBoxCreate);
}
