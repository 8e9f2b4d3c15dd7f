// A plug-in with the whole interface: it keeps the window it was initialised with, answers four
// functions through its name lookup and call, and tells the program that loaded it (through
// variables of that program) what it saw.
#include <platform/oleauto.h>

#include <cstring>
#include <string>

#include "script/plugins.h"

extern "C" {
// Initialisation stores the window value, which the "Call" function later passes back to the
// program, so it has to run first. A caller turns a function name into an id with the lookup, then
// passes that id to the invoke entry along with the arguments. What the plug-in saw goes into the
// loading program's variables, where a test can read it.
int ZELPlugInInvokeSZInterface(unsigned window, const char* interfaceName, const char* text, unsigned flags);
extern int g_pluginDispatchRefuse;
extern int g_pluginDispatchUninitialized;
extern unsigned g_pluginDispatchWindow;
extern int g_pluginDispatchSawRecord;
}

namespace {

enum : DISPID { kContext = 1, kCount, kSum, kCall };

// Any other type, such as a string or null, adds nothing to the sum.
double Number(const VARIANT& v) {
  switch (v.vt) {
    case VT_I4:
      return v.lVal;
    case VT_UI4:
      return v.ulVal;
    case VT_R8:
      return v.dblVal;
    default:
      return 0;
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) INT32 ZELPlugInInitialize(DWORD window, ZELPLUGIN* plugin) {
  g_pluginDispatchWindow = window;
  // The null test comes first, so a missing record reads as 0 instead of being dereferenced.
  g_pluginDispatchSawRecord = plugin && plugin->self == plugin && std::strcmp(plugin->tag, "+ZELPLUGIN") == 0;
  return g_pluginDispatchRefuse ? 0 : 1;
}

__attribute__((visibility("default"))) void ZELPlugInUninitialize() {
  ++g_pluginDispatchUninitialized;
}

__attribute__((visibility("default"))) HRESULT ZELInterfaceGetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                                                         DISPID* ids) {
  static const struct {
    const char16_t* name;
    DISPID id;
  } kNames[] = {{u"Context", kContext}, {u"Count", kCount}, {u"Sum", kSum}, {u"Call", kCall}};
  if (count != 1 || !names || !names[0]) return E_INVALIDARG;
  for (const auto& entry : kNames) {
    // The extra character takes in the terminator, so "Counter" does not match "Count".
    if (std::char_traits<char16_t>::compare(entry.name, names[0], std::char_traits<char16_t>::length(entry.name) + 1) ==
        0) {
      ids[0] = entry.id;
      return S_OK;
    }
  }
  ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

__attribute__((visibility("default"))) HRESULT ZELInterfaceInvoke(DISPID id, REFIID, LCID, WORD,
                                                                  DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                                                  UINT*) {
  if (!params || params->cArgs == 0 || !result) return E_INVALIDARG;
  // Arguments arrive in reverse order, so the first one, the context id, is last in the array.
  const VARIANT& context = params->rgvarg[params->cArgs - 1];
  switch (id) {
    case kContext:
      result->vt = VT_UI4;
      result->ulVal = context.vt == VT_UI4 ? context.ulVal : 0;
      return S_OK;
    case kCount:
      result->vt = VT_I4;
      // The context is counted too: a call with 'a' and null gives 3.
      result->lVal = static_cast<LONG>(params->cArgs);
      return S_OK;
    case kSum: {
      double sum = 0;
      // Stops before the context. 2, 3 and 4.5 add up to 9.5, which the cast cuts to 9.
      for (UINT i = 0; i + 1 < params->cArgs; ++i) sum += Number(params->rgvarg[i]);
      result->vt = VT_I4;
      result->lVal = static_cast<LONG>(sum);
      return S_OK;
    }
    case kCall:
      result->vt = VT_I4;
      // The callback's own code becomes the result value, so S_OK is returned even when that code
      // reports a failure.
      result->lVal = ZELPlugInInvokeSZInterface(g_pluginDispatchWindow, "OnPlug", "from plugin", 0);
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
}
