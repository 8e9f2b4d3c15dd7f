#include "browser/scriptclasses.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/variants.h"
#include "browser/browser_internal.h"
#include "browser/dispatchex.h"
#include "browser/packageobject.h"

namespace {

// Sets (creating) a global name of the page; failures are not reported (each step is tried).
void PutGlobal(IDispatchEx* scope, const WCHAR* name, VARIANT* value) {
  ScopedBstr text(name);
  DISPID id = DISPID_UNKNOWN;
  if (SUCCEEDED(scope->GetDispID(text.b, fdexNameCaseSensitive | fdexNameEnsure, &id))) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{value, &named, 1, 1};
    scope->InvokeEx(id, 0x0409, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  }
  VariantClear(value);
}

void AddClass(IDispatchEx* scope, HWND owner, const WCHAR* name, ZELGetDispIDProc lookup, ZELInvokeProc invoke) {
  CZELDispatchEx* prototype = CZELDispatchEx::Create(name, owner, lookup, invoke, 0);
  VARIANT value;
  VariantFromDispatch(&value, static_cast<IDispatchEx*>(prototype));
  prototype->Release();
  PutGlobal(scope, name, &value);
}

void AddConstants(IDispatchEx* scope, const ZELScriptConstant* constants, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    VARIANT value;
    if (constants[i].text) {
      VariantFromWide(&value, constants[i].text);
    } else {
      VariantFromInt(&value, constants[i].value);
    }
    PutGlobal(scope, constants[i].name, &value);
  }
}

struct AddedClass {
  std::u16string name;
  ZELGetDispIDProc lookup;
  ZELInvokeProc invoke;
};

std::mutex g_addedLock;
std::vector<AddedClass>& Added() {
  static std::vector<AddedClass> added;
  return added;
}
std::vector<std::pair<const ZELScriptConstant*, size_t>>& AddedConstants() {
  static std::vector<std::pair<const ZELScriptConstant*, size_t>> added;
  return added;
}

}  // namespace

void ZELAddScriptClass(const WCHAR* name, ZELGetDispIDProc lookup, ZELInvokeProc invoke) {
  std::lock_guard<std::mutex> guard(g_addedLock);
  for (AddedClass& c : Added()) {
    if (c.name == name) {
      c.lookup = lookup;
      c.invoke = invoke;
      return;
    }
  }
  Added().push_back({name, lookup, invoke});
}

void ZELAddScriptConstants(const ZELScriptConstant* constants, size_t count) {
  std::lock_guard<std::mutex> guard(g_addedLock);
  for (const auto& table : AddedConstants())
    if (table.first == constants) return;
  AddedConstants().emplace_back(constants, count);
}

BOOL ZELRegisterScriptClasses(const ZELContainerRef& container) {
  if (!container) return FALSE;
  ComRef<IHTMLDocument2> document(container->Document());
  ComRef<IDispatch> script;
  ComRef<IDispatchEx> scope;
  if (!document || FAILED(document->get_Script(script.Out())) || !script) return FALSE;
  script->QueryInterface(IID_IDispatchEx, scope.OutVoid());
  if (!scope) return FALSE;
  AddClass(scope.get(), container->Window(), u"ZELPackage", ZELPackageGetDispID, ZELPackageInvoke);
  AddConstants(scope.get(), kZELPackageConstants, kZELPackageConstantCount);
  std::vector<AddedClass> added;
  std::vector<std::pair<const ZELScriptConstant*, size_t>> constants;
  {
    std::lock_guard<std::mutex> guard(g_addedLock);
    added = Added();
    constants = AddedConstants();
  }
  for (const AddedClass& c : added) AddClass(scope.get(), container->Window(), c.name.c_str(), c.lookup, c.invoke);
  for (const auto& table : constants) AddConstants(scope.get(), table.first, table.second);
  return TRUE;
}
