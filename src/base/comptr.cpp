/*
 * Lets threads share COM objects through cookies of one Global Interface Table held in an atomic
 * pointer. GITInitialize must run before the other table calls can succeed. Registration stores an
 * object's IUnknown under a cookie, and the typed queries fetch that IUnknown back and ask it for
 * the wanted interface. Exceptions from the guarded calls end here as 0, null or FALSE.
 */
#include "base/comptr.h"

#include <atomic>

namespace {

// The interfaces are declared by the HTML engine (html/exdisp.h, html/mshtml.h), which base does
// not depend on; only their ids are needed here.
constexpr IID kWebBrowser2 = {0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};
constexpr IID kElementBehaviorSiteOM = {0x3050F489, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};

// Owns one reference to the table from GITInitialize until GITUninitialize.
std::atomic<IGlobalInterfaceTable*> g_table{nullptr};

void* QueryFromGlobal(DWORD cookie, REFIID iid) {
  IUnknown* unknown = GITGetInterface(cookie);
  if (unknown == nullptr) return nullptr;
  void* result = nullptr;
  try {
    if (FAILED(unknown->QueryInterface(iid, &result))) result = nullptr;
  } catch (...) {
    result = nullptr;
  }
  // Only the fetched IUnknown is given back; the result carries its own reference, which the
  // caller must release.
  unknown->Release();
  return result;
}

}  // namespace

BOOL GITInitialize() {
  if (g_table.load() != nullptr) return TRUE;
  IGlobalInterfaceTable* table = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                                reinterpret_cast<void**>(&table));
  if (FAILED(hr) || table == nullptr) return FALSE;
  IGlobalInterfaceTable* expected = nullptr;
  // If two threads start at once, the first one's table stays and the other releases its own; both
  // answer TRUE.
  if (!g_table.compare_exchange_strong(expected, table)) table->Release();
  return TRUE;
}

void GITUninitialize() {
  // Swapping in null first makes later calls find no table, and a second shutdown does nothing.
  IGlobalInterfaceTable* table = g_table.exchange(nullptr);
  if (table != nullptr) table->Release();
}

IGlobalInterfaceTable* GITTable() {
  return g_table.load();
}

DWORD GITRegisterUnknown(IUnknown* object) {
  IGlobalInterfaceTable* table = GITTable();
  if (object == nullptr || table == nullptr) return 0;
  DWORD cookie = 0;
  try {
    IUnknown* unknown = nullptr;
    if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown))) || unknown == nullptr)
      return 0;
    if (FAILED(table->RegisterInterfaceInGlobal(unknown, IID_IUnknown, &cookie))) cookie = 0;
    // The table keeps its own reference to a registered object, so the local one is released
    // whether or not registration worked.
    unknown->Release();
  } catch (...) {
    cookie = 0;
  }
  return cookie;
}

IUnknown* GITGetInterface(DWORD cookie) {
  IGlobalInterfaceTable* table = GITTable();
  if (table == nullptr) return nullptr;
  IUnknown* unknown = nullptr;
  try {
    if (FAILED(table->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&unknown))))
      unknown = nullptr;
  } catch (...) {
    unknown = nullptr;
  }
  return unknown;
}

BOOL GITRevokeInterface(DWORD cookie) {
  IGlobalInterfaceTable* table = GITTable();
  if (table == nullptr) return FALSE;
  try {
    return table->RevokeInterfaceFromGlobal(cookie) == S_OK ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

IDispatch* QueryIDispatch(DWORD cookie) {
  // The cast holds because the pointer was obtained for exactly this interface id.
  return static_cast<IDispatch*>(QueryFromGlobal(cookie, IID_IDispatch));
}

IDispatchEx* QueryIDispatchEx(DWORD cookie) {
  return static_cast<IDispatchEx*>(QueryFromGlobal(cookie, IID_IDispatchEx));
}

void* QueryWebBrowser(DWORD cookie) {
  return QueryFromGlobal(cookie, kWebBrowser2);
}

void* QueryBehaviorSiteOM(DWORD cookie) {
  return QueryFromGlobal(cookie, kElementBehaviorSiteOM);
}

// COM promises one IUnknown pointer per object, while its other interfaces may have different
// addresses, so identity is decided on IUnknown.
BOOL IsSameComObject(IUnknown* first, IUnknown* second) {
  if (first == nullptr || second == nullptr) return FALSE;
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  try {
    if (FAILED(first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)))) a = nullptr;
    if (FAILED(second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)))) b = nullptr;
  } catch (...) {
  }
  // Runs after an exception too, so a pointer obtained before the throw is not leaked. The
  // comparison below uses only the addresses; the callers' own references keep the objects alive
  // meanwhile.
  if (a != nullptr) a->Release();
  if (b != nullptr) b->Release();
  return a != nullptr && a == b ? TRUE : FALSE;
}
