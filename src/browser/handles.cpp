#include "browser/handles.h"

#include <platform/threads.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "base/lockedlist.h"
#include "base/locks.h"
#include "base/listvalues.h"

namespace {

CRITICAL_SECTION g_tableLock;

// Entries: key text → value 1 the record's envelope (free-on-adopt 0), value 2 the count.
LockedList* Table() {
  static LockedList* table = [] {
    InitializeCriticalSection(&g_tableLock);
    LLRef holder{};
    LLRefCreate(&holder);
    return holder.list;
  }();
  return table;
}

// Handle names → the weak id of the named record.
std::mutex g_namesLock;
std::map<std::string, DWORD>& Names() {
  static auto* names = new std::map<std::string, DWORD>;
  return *names;
}

LockedPtr<ZELHandleRecord> LiveRecord(DWORD weakId) {
  LockedPtr<ZELHandleRecord> out;
  out.AssignTemp(LockedPtrFromWeakId<ZELHandleRecord>(weakId));
  return out;
}

// Forgets the record's name when the name table still holds it for this record.
void RemoveName(const LockedPtr<ZELHandleRecord>& record) {
  if (!record.IsSet() || record->name.empty()) return;
  std::lock_guard<std::mutex> hold(g_namesLock);
  auto at = Names().find(record->name);
  if (at != Names().end() && at->second == LockedPtrGetWeakId(record)) Names().erase(at);
}

LONG FreeEntry(LLITEM* item, ULONG_PTR) {
  ZELCCMarshalFree<ZELHandleRecord>(reinterpret_cast<ZELCCMARSHAL*>(item->value1));
  item->value1 = 0;
  return 0;
}

}  // namespace

ZELHandleRecord::ZELHandleRecord()
    : tag{},
      owner(0),
      kind(0),
      envelope(nullptr),
      freeEnvelope(nullptr),
      flag(0),
      object(nullptr),
      module(nullptr),
      threadId(0) {
  strcpy(tag, "+ZELHANDLE");
}

ZELHandleRecord::~ZELHandleRecord() {
  if (envelope && freeEnvelope) freeEnvelope(envelope);
  envelope = nullptr;
  tag[0] = '-';
}

LockedPtr<ZELHandleRecord>* ZELHandleNew(LockedPtr<ZELHandleRecord>* pointer) {
  pointer->InitNew();
  return pointer;
}

LONG ZELHandleTableLookup(LONG change, std::string* key, LockedPtr<ZELHandleRecord> record) {
  if (!record.IsSet()) return 0;
  char text[32];
  snprintf(text, sizeof text, "%08X.%08X", static_cast<unsigned>(record->kind),
           static_cast<unsigned>(reinterpret_cast<UINT_PTR>(record->object)));
  if (key) *key = text;
  LockedList* table = Table();
  AutoCriticalSection hold(&g_tableLock);
  LockedListLock(table);
  LONG at = LockedListFindText(text, table);
  if (at < 0 && change > 0) {
    LLITEM* item = LockedListAddText(0, text, table, LL_APPEND, reinterpret_cast<ULONG_PTR>(record.Marshal(0)), 0);
    if (item) item->destroy = FreeEntry;
    at = LockedListFindText(text, table);
  }
  LONG count = 0;
  if (at >= 0) {
    auto* item = static_cast<LLITEM*>(LockedListGetItem(table, at, TRUE));
    count = static_cast<LONG>(item->value2) + change;
    item->value2 = static_cast<ULONG_PTR>(count);
    if (count <= 0) LockedListRemoveAt(at, table);
  }
  LockedListUnlock(table);
  return count;
}

LockedPtr<ZELHandleRecord> ZELHandleFromKey(const char* key) {
  LockedPtr<ZELHandleRecord> out;
  LockedList* table = Table();
  AutoCriticalSection hold(&g_tableLock);
  LockedListLock(table);
  const LONG at = key ? LockedListFindText(key, table) : -1;
  if (at >= 0) {
    auto* item = static_cast<LLITEM*>(LockedListGetItem(table, at, TRUE));
    out.Unmarshal(reinterpret_cast<ZELCCMARSHAL*>(item->value1));
    out.envelope = nullptr;
  }
  LockedListUnlock(table);
  return out;
}

void ZELHandleSetName(const char* name, LockedPtr<ZELHandleRecord> record) {
  if (!record.IsSet() || !name) return;
  record->name = name;
  if (!*name) return;
  std::lock_guard<std::mutex> hold(g_namesLock);
  auto at = Names().find(name);
  if (at != Names().end() && LiveRecord(at->second).IsSet()) return;
  Names()[name] = LockedPtrGetWeakId(record);
}

LockedPtr<ZELHandleRecord> ZELHandleFindByName(const char* name) {
  if (!name) return {};
  std::lock_guard<std::mutex> hold(g_namesLock);
  auto at = Names().find(name);
  return at == Names().end() ? LockedPtr<ZELHandleRecord>() : LiveRecord(at->second);
}

HRESULT ZELHandleGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id) {
  return ZELDispatchForwardGetDispID(object, name, grfdex, id);
}

HRESULT ZELHandleInvoke(CZELDispatchEx* object, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                        IServiceProvider*) {
  if (object->callState & ZELCALL_CREATE) return S_OK;
  if (object->callState & ZELCALL_DESTROY) {
    auto* key = static_cast<char*>(object->userData);
    object->userData = nullptr;
    LockedPtr<ZELHandleRecord> record = ZELHandleFromKey(key);
    if (record.IsSet() && ZELHandleTableLookup(-1, nullptr, record) <= 0) RemoveName(record);
    HeapFreeExt(key);
    return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}
