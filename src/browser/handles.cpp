#include "browser/handles.h"

#include <platform/controls.h>
#include <platform/threads.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "base/fileext.h"
#include "base/idtable.h"
#include "base/jsarray.h"
#include "base/locks.h"
#include "base/log.h"
#include "base/variants.h"
#include "base/windowext.h"
#include "browser/download.h"
#include "browser/nativesupport.h"

namespace {

constexpr DISPID kId = 1;
constexpr DISPID kCancel = 3;
constexpr DISPID kClose = 4;

// An entry holds one share of its record, kept as the record and its control block.
struct Entry {
  ZELHandleRecord* record = nullptr;
  LockedPtrControl* control = nullptr;
  LONG count = 0;
};

// A pointer with a share of the entry's record of its own.
LockedPtr<ZELHandleRecord> PointerOf(const Entry& entry) {
  LockedPtr<ZELHandleRecord> pointer;
  pointer.AttachShared(entry.record, entry.control);
  return pointer;
}

// Table keys: the kind in the high half, the identity in the low one ("KKKKKKKK.IIIIIIII" as text).
using Key = ULONGLONG;

Key KeyOf(DWORD kind, DWORD identity) {
  return (static_cast<Key>(kind) << 32) | identity;
}

// The handle table; its lock is re-entrant, since a close action may make or close handles.
std::recursive_mutex g_tableLock;
std::unordered_map<Key, Entry>& Table() {
  static auto* table = new std::unordered_map<Key, Entry>;
  return *table;
}
// An instance id closes the handle its creator named (this instance's id mutex), if any.
void CloseInstanceId(ZELHandleRecord* record) {
  if (record->handleVariable) CloseHandleExt(record->handleVariable);
}

// An event object's record goes with its event.
void CloseEventObject(ZELHandleRecord* record) {
  ZELThunkDataFree(static_cast<ZELTHUNKDATA*>(record->object));
  record->object = nullptr;
}
// An open file: the wrapped value is the file's handle.
void CloseFileHandle(ZELHandleRecord* record) {
  HANDLE file = record->object;
  if (file && file != INVALID_HANDLE_VALUE) CloseHandleExt(&file);
  record->object = nullptr;
}

// A download's handle holds a reference on the download's callback.
void ReleaseDownload(ZELHandleRecord* record) {
  if (record->object) static_cast<IUnknown*>(record->object)->Release();
  record->object = nullptr;
}

// The kinds whose resources this library knows; the others are set by their libraries at start-up.
std::map<DWORD, ZELHandleCloseAction>& Actions() {
  static auto* actions = new std::map<DWORD, ZELHandleCloseAction>{{ZELHANDLE_EVENT, CloseEventObject},
                                                                   {ZELHANDLE_FILE, CloseFileHandle},
                                                                   {20, CloseInstanceId},
                                                                   {ZELHANDLE_DOWNLOAD, ReleaseDownload}};
  return *actions;
}

// Weak ids of the tips' records (under the table's lock).
std::vector<DWORD>& Tips() {
  static auto* tips = new std::vector<DWORD>;
  return *tips;
}
// Identities of resources held without a locked pointer, by (kind, resource).
struct ResourceHash {
  size_t operator()(const std::pair<DWORD, void*>& resource) const {
    return std::hash<void*>()(resource.second) ^ (static_cast<size_t>(resource.first) * 0x9E3779B97F4A7C15ull);
  }
};
std::unordered_map<std::pair<DWORD, void*>, DWORD, ResourceHash>& Identities() {
  static auto* identities = new std::unordered_map<std::pair<DWORD, void*>, DWORD, ResourceHash>;
  return *identities;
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

Key KeyOf(const ZELHandleRecord* record) {
  return KeyOf(record->kind, record->identity);
}

constexpr size_t kKeyLength = 17;

// "KKKKKKKK.IIIIIIII": the kind and the identity in upper-case hex, and a terminator.
void KeyText(Key key, char (&text)[kKeyLength + 1]) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const DWORD parts[] = {static_cast<DWORD>(key >> 32), static_cast<DWORD>(key)};
  for (int part = 0; part < 2; ++part)
    for (int i = 0; i < 8; ++i) text[part * 9 + i] = kDigits[(parts[part] >> (28 - 4 * i)) & 0xF];
  text[8] = '.';
  text[kKeyLength] = '\0';
}

// The key a text names; false for any text that is not a key exactly as KeyText writes it.
bool ParseKey(const char* text, Key* key) {
  if (!text) return false;
  Key value = 0;
  for (size_t i = 0; i < kKeyLength; ++i) {
    const char c = text[i];
    if (i == 8) {
      if (c != '.') return false;
      continue;
    }
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    value = (value << 4) | digit;
  }
  if (text[kKeyLength] != '\0') return false;
  *key = value;
  return true;
}

// Gives up the entry's share; the record lives on in the caller's pointer, which shares it.
void ReleaseShare(Entry& entry) {
  if (entry.control && !DropShareIfNotLast(entry.control)) {
    // Only a share of a pointer that is gone: released as a pointer would.
    LockedPtr<ZELHandleRecord> last = PointerOf(entry);
    DropShareIfNotLast(entry.control);
  }
  entry.control = nullptr;
  entry.record = nullptr;
}

// The entry of a key, or null (under the table's lock).
Entry* EntryAt(Key key) {
  auto at = Table().find(key);
  return at == Table().end() ? nullptr : &at->second;
}

// The close under the table's lock: the name goes (when it names this record), the kind's action
// runs, the entry goes, and the record lets go of its resource. A record already closed is left.
bool CloseLocked(const LockedPtr<ZELHandleRecord>& record) {
  ZELHandleRecord* r = record.get();
  if (!r || r->kind == 0) return false;
  const Key key = KeyOf(r);
  ZELHandleRemoveName(record);
  // The identity entry is keyed by the wrapped value, which the action may clear.
  auto identity = Identities().find({r->kind, r->object});
  auto action = Actions().find(r->kind);
  if (action != Actions().end() && action->second) action->second(r);
  if (identity != Identities().end() && identity->second == r->identity) {
    IdTableRemove(identity->second, r->kind);
    Identities().erase(identity);
  }
  if (r->kind == ZELHANDLE_TIP) std::erase(Tips(), LockedPtrGetWeakId(record));
  if (r->envelope && r->freeEnvelope) r->freeEnvelope(r->envelope);
  r->envelope = nullptr;
  r->kind = 0;
  r->object = nullptr;
  r->flag = 0;
  // The table's share of the record goes last; the caller's pointer keeps the record meanwhile.
  if (auto at = Table().find(key); at != Table().end()) {
    ReleaseShare(at->second);
    Table().erase(at);
  }
  return true;
}

const char* KeyOfHandle(const CZELDispatchEx* handle) {
  return ZELDispatchIsClass(handle, u"ZELHandle") ? static_cast<const char*>(handle->userData) : nullptr;
}

HRESULT ResultCode(VARIANT* result, DWORD code) {
  JSARRAY array;
  JSArrayInit(&array);
  JSArrayPushUInt(&array, code);
  if (result) JSArrayToSafeArrayOut(result, &array);
  JSArrayDestroy(&array);
  return S_OK;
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
      identity(0),
      module(nullptr),
      threadId(0),
      handleVariable(nullptr),
      tipFlags(0),
      hostChild(nullptr) {
  strcpy(tag, "+ZELHANDLE");
}

ZELHandleRecord::~ZELHandleRecord() {
  if (envelope && freeEnvelope) freeEnvelope(envelope);
  envelope = nullptr;
  tag[0] = '-';
}

void ZELHandleSetCloseAction(DWORD kind, ZELHandleCloseAction action) {
  std::lock_guard<std::recursive_mutex> hold(g_tableLock);
  Actions()[kind] = action;
}

LockedPtr<ZELHandleRecord>* ZELHandleNew(LockedPtr<ZELHandleRecord>* pointer) {
  pointer->InitNew();
  return pointer;
}

namespace {

// Adds `change` to the entry's count (entering the record when it has none) and closes the
// resource at 0; the new count (under the table's lock).
LONG ChangeCountLocked(LONG change, Key key, const LockedPtr<ZELHandleRecord>& record) {
  Entry* entry = EntryAt(key);
  if (!entry) {
    if (change <= 0) return 0;
    // The entry's share of the record (the caller's pointer is set, so its count is above 0).
    InterlockedIncrement(&record.control->count);
    entry = &Table().emplace(key, Entry{record.get(), record.control, 0}).first->second;
  }
  entry->count += change;
  const LONG count = entry->count;
  if (count <= 0) {
    try {
      // The close keeps the record alive while its entry, and with it the entry's share, goes.
      LockedPtr<ZELHandleRecord> entered = PointerOf(*entry);
      CloseLocked(entered);
    } catch (...) {
      ZELTrace("!ZELHandleClose: Unexpected exception...");
    }
    return 0;
  }
  return count;
}

// A handle object's end: its key's count goes down (as ZELHandleClose without force would).
void DropHandleKey(const char* text) {
  Key key;
  if (!ParseKey(text, &key)) return;
  std::lock_guard<std::recursive_mutex> hold(g_tableLock);
  Entry* entry = EntryAt(key);
  if (!entry || !entry->record || entry->record->kind == 0) return;
  ChangeCountLocked(-1, key, PointerOf(*entry));
}

}  // namespace

LONG ZELHandleTableLookup(LONG change, std::string* key, const LockedPtr<ZELHandleRecord>& record) {
  if (!record.IsSet() || record->kind == 0) return 0;
  const Key numeric = KeyOf(record.get());
  if (key) {
    char text[kKeyLength + 1];
    KeyText(numeric, text);
    key->assign(text, kKeyLength);
  }
  std::lock_guard<std::recursive_mutex> hold(g_tableLock);
  return ChangeCountLocked(change, numeric, record);
}

LockedPtr<ZELHandleRecord> ZELHandleFromKey(const char* key) {
  Key numeric;
  if (!ParseKey(key, &numeric)) return {};
  std::lock_guard<std::recursive_mutex> hold(g_tableLock);
  Entry* entry = EntryAt(numeric);
  return entry ? PointerOf(*entry) : LockedPtr<ZELHandleRecord>();
}

void ZELHandleSetName(const char* name, const LockedPtr<ZELHandleRecord>& record) {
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
  if (at == Names().end()) return {};
  LockedPtr<ZELHandleRecord> found = LiveRecord(at->second);
  // A closed record no longer answers to its name.
  return found.IsSet() && found->kind != 0 ? found : LockedPtr<ZELHandleRecord>();
}

void ZELHandleRemoveName(const LockedPtr<ZELHandleRecord>& record) {
  if (!record.IsSet() || record->name.empty()) return;
  std::lock_guard<std::mutex> hold(g_namesLock);
  auto at = Names().find(record->name);
  if (at != Names().end() && at->second == LockedPtrGetWeakId(record)) Names().erase(at);
}

LockedPtr<ZELHandleRecord> ZELHandleFromVariant(const VARIANT* value) {
  return ZELHandleFromKey(KeyOfHandle(ZELVariantToDispatchEx(value)));
}

BOOL ZELHandleIsValid(const LockedPtr<ZELHandleRecord>& record) {
  return record.IsSet() && record->kind != 0;
}

BOOL ZELHandleCheckType(const LockedPtr<ZELHandleRecord>& record, DWORD kind) {
  return ZELHandleIsValid(record) && record->kind == kind;
}

BOOL ZELHandleVisit(const LockedPtr<ZELHandleRecord>& record, DWORD kind, void (*visit)(ZELHandleRecord*, void*),
                    void* context) {
  if (!visit) return FALSE;
  std::lock_guard<std::recursive_mutex> hold(g_tableLock);
  if (!ZELHandleCheckType(record, kind)) return FALSE;
  visit(record.get(), context);
  return TRUE;
}

BOOL ZELHandleClose(BOOL force, LockedPtr<ZELHandleRecord> record) {
  if (!record.IsSet()) return FALSE;
  std::lock_guard<std::recursive_mutex> hold(g_tableLock);
  if (!force) return ZELHandleIsValid(record) && ZELHandleTableLookup(-1, nullptr, record) == 0 && record->kind == 0;
  try {
    return CloseLocked(record) ? TRUE : FALSE;
  } catch (...) {
    ZELTrace("!ZELHandleClose: Unexpected exception...");
    return FALSE;
  }
}

DWORD ZELHandleIdentity(DWORD kind, void* wrapped) {
  std::lock_guard<std::recursive_mutex> hold(g_tableLock);
  DWORD& id = Identities()[{kind, wrapped}];
  if (!id) id = IdTableAdd(wrapped, kind);
  return id;
}

CZELDispatchEx* ZELHandleCreate(const char* name, DWORD owner, DWORD kind, void* wrapped, ZELMemberListRef members) {
  LockedPtr<ZELHandleRecord> record;
  ZELHandleNew(&record);
  ZELHandleRecord* r = record.get();
  r->owner = owner;
  r->kind = kind;
  r->object = wrapped;
  r->identity = ZELHandleIdentity(kind, wrapped);
  r->module = GetModuleHandleA(nullptr);
  r->threadId = GetCurrentThreadId();
  return ZELHandleEnter(record, name, std::move(members));
}

BOOL ZELHandlePush(JSARRAY* array, DWORD owner, DWORD kind, void* wrapped) {
  CZELDispatchEx* handle = ZELHandleCreate(nullptr, owner, kind, wrapped, nullptr);
  const BOOL pushed = JSArrayPushDispatch(array, static_cast<IDispatchEx*>(handle));
  handle->Release();
  return pushed;
}

BOOL ZELHandlePushNotifyIcon(void* icon, DWORD owner, JSARRAY* array) {
  return ZELHandlePush(array, owner, ZELHANDLE_NOTIFYICON, icon);
}

CZELDispatchEx* ZELHandleCreateTip(HWND tip, void* toolInfo, DWORD flags, const ZELContainerPtr& container) {
  LockedPtr<ZELHandleRecord> record;
  ZELHandleNew(&record);
  ZELHandleRecord* r = record.get();
  r->owner = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(tip));
  r->kind = ZELHANDLE_TIP;
  r->object = toolInfo;
  r->identity = ZELHandleIdentity(ZELHANDLE_TIP, toolInfo);
  r->module = GetModuleHandleA(nullptr);
  r->threadId = GetCurrentThreadId();
  r->tipFlags = flags;
  if (container.IsSet() && container->window) {
    HWND top = GetTopLevelWindowExt(container->window);
    r->hostChild = top ? GetDlgItem(top, 2000) : nullptr;
  }
  {
    std::lock_guard<std::recursive_mutex> hold(g_tableLock);
    Tips().push_back(LockedPtrGetWeakId(record));
  }
  return ZELHandleEnter(record, nullptr, nullptr);
}

std::vector<DWORD> ZELHandleTipIds() {
  std::lock_guard<std::recursive_mutex> hold(g_tableLock);
  std::vector<DWORD> live;
  for (DWORD id : Tips())
    if (ZELHandleIsValid(LiveRecord(id))) live.push_back(id);
  return live;
}

CZELDispatchEx* ZELHandleEnter(const LockedPtr<ZELHandleRecord>& record, const char* name, ZELMemberListRef members) {
  if (name && *name) ZELHandleSetName(name, record);
  CZELDispatchEx* handle =
      CZELDispatchEx::Create(u"ZELHandle", nullptr, ZELHandleGetDispID, ZELHandleInvoke, 1, std::move(members));
  char key[kKeyLength + 1] = "";
  if (record.IsSet() && record->kind != 0) {
    const Key numeric = KeyOf(record.get());
    KeyText(numeric, key);
    std::lock_guard<std::recursive_mutex> hold(g_tableLock);
    ChangeCountLocked(1, numeric, record);
  }
  // The object's copy of the key (read by the libraries that take handles as arguments).
  auto* text = new char[kKeyLength + 1];
  std::memcpy(text, key, sizeof key);
  handle->userData = text;
  return handle;
}

HRESULT ZELHandleGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id) {
  return ZELDispatchForwardGetDispID(object, name, grfdex, id);
}

HRESULT ZELHandleInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller) {
  if (id == 0 && lcid == 0 && (flags & 0xFFFF) == 0 && !params && !excep && !caller) {
    if (object->callState == ZELCALL_CREATE) {
      ZELDispatchAddMember(u"Id", object, kId, ZELMEMBER_PROPERTY);
      ZELDispatchAddMember(u"Cancel", object, kCancel, ZELMEMBER_METHOD);
      ZELDispatchAddMember(u"Close", object, kClose, ZELMEMBER_METHOD);
    } else if (object->callState & ZELCALL_DESTROY) {
      auto* key = static_cast<char*>(object->userData);
      object->userData = nullptr;
      DropHandleKey(key);
      delete[] key;
    }
    return S_OK;
  }
  if (result) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) return DISP_E_EXCEPTION;  // handles are never made by script
  LockedPtr<ZELHandleRecord> record = ZELHandleFromKey(KeyOfHandle(object));
  switch (id) {
    case kId:
      if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
      if (ZELHandleIsValid(record) && result) {
        // A base window answers its serial number; other resources their table id.
        const bool window = record->kind == ZELHANDLE_WINDOW && record->object;
        VariantFromUInt(result, window ? static_cast<ULONG>(static_cast<ZELBASEWINDOW*>(record->object)->serial)
                                       : record->identity);
      }
      return S_OK;
    case kClose:
      if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
      ZELHandleClose(TRUE, record);
      return ResultCode(result, 0);
    case kCancel:
      // Only a download that is still held can be cancelled.
      if (!(flags & DISPATCH_METHOD) || !ZELHandleCheckType(record, ZELHANDLE_DOWNLOAD) || !record->object)
        return DISP_E_MEMBERNOTFOUND;
      ZELDownloadCancel(static_cast<IUnknown*>(record->object), ZELERROR_DOWNLOAD_CANCELLED);
      return ResultCode(result, 0);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
