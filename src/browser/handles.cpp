#include "browser/handles.h"

#include <platform/controls.h>
#include <platform/threads.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>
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

// A hash table without a block per entry: open addressing with linear probing. Adding may move
// entries, so an entry's address holds only until the table next changes.
template <class K, class V, class Hash>
class FlatMap {
 public:
  V* Find(const K& key) {
    if (slots_.empty()) return nullptr;
    for (size_t i = Home(key);; i = (i + 1) & Mask()) {
      if (!slots_[i].used) return nullptr;
      if (slots_[i].key == key) return &slots_[i].value;
    }
  }

  // The entry of the key, made with `made` when there is none.
  V& Get(const K& key, const V& made, bool* added = nullptr) {
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    size_t i = Home(key);
    while (slots_[i].used && !(slots_[i].key == key)) i = (i + 1) & Mask();
    if (added) *added = !slots_[i].used;
    if (!slots_[i].used) {
      slots_[i] = Slot{key, made, true};
      ++used_;
    }
    return slots_[i].value;
  }

  // Removes the entry and moves back the entries of its probe run, so that no search stops early.
  void Erase(const K& key) {
    TakeIf(key, nullptr, [](const V&) { return true; });
  }

  // Removes the entry when `take` accepts its value, which is handed to `value` (may be null);
  // false when there is no entry or it stays.
  template <class Accept>
  bool TakeIf(const K& key, V* value, Accept take) {
    if (slots_.empty()) return false;
    size_t i = Home(key);
    while (!(slots_[i].key == key) || !slots_[i].used) {
      if (!slots_[i].used) return false;
      i = (i + 1) & Mask();
    }
    if (!take(slots_[i].value)) return false;
    if (value) *value = slots_[i].value;
    for (size_t j = (i + 1) & Mask(); slots_[j].used; j = (j + 1) & Mask()) {
      // The entry at j may fill the hole at i when its home does not lie in (i, j].
      if (((j - Home(slots_[j].key)) & Mask()) >= ((j - i) & Mask())) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
    --used_;
    return true;
  }

 private:
  struct Slot {
    K key{};
    V value{};
    bool used = false;
  };

  size_t Mask() const { return slots_.size() - 1; }
  size_t Home(const K& key) const { return (Hash()(key) * 0x9E3779B97F4A7C15ull) >> shift_; }

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    const size_t capacity = old.empty() ? 64 : old.size() * 2;
    slots_.assign(capacity, Slot{});
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(capacity));
    used_ = 0;
    for (Slot& slot : old)
      if (slot.used) Get(slot.key, slot.value);
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
  unsigned shift_ = 64;
};

// Table keys: the kind in the high half, the identity in the low one ("KKKKKKKK.IIIIIIII" as text).
using Key = ULONGLONG;

Key KeyOf(DWORD kind, DWORD identity) {
  return (static_cast<Key>(kind) << 32) | identity;
}

// The handle table's lock: re-entrant, since a close action may make or close handles. A critical
// section, whose enter and leave cost less than a recursive mutex's.
class TableLock {
 public:
  constexpr TableLock() { section_.LockCount = -1; }
  void lock() { EnterCriticalSection(&section_); }
  void unlock() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_{};
};

// The handle table.
constinit TableLock g_tableLock;
struct KeyHash {
  size_t operator()(Key key) const { return static_cast<size_t>(key ^ (key >> 29)); }
};
FlatMap<Key, Entry, KeyHash>& Table() {
  static auto* table = new FlatMap<Key, Entry, KeyHash>;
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

// The kinds whose resources this library knows; the others are set by their libraries at start-up
// (under the table's lock). Kinds below kActionSlots are looked up by index.
constexpr DWORD kActionSlots = 64;
struct ActionTable {
  ZELHandleCloseAction low[kActionSlots] = {};
  std::map<DWORD, ZELHandleCloseAction> high;
  ActionTable() {
    low[ZELHANDLE_EVENT] = CloseEventObject;
    low[ZELHANDLE_FILE] = CloseFileHandle;
    low[20] = CloseInstanceId;
    low[ZELHANDLE_DOWNLOAD] = ReleaseDownload;
  }
  ZELHandleCloseAction Of(DWORD kind) const {
    if (kind < kActionSlots) return low[kind];
    auto at = high.find(kind);
    return at == high.end() ? nullptr : at->second;
  }
  void Set(DWORD kind, ZELHandleCloseAction action) {
    if (kind < kActionSlots) {
      low[kind] = action;
    } else {
      high[kind] = action;
    }
  }
};
ActionTable& Actions() {
  static auto* actions = new ActionTable;
  return *actions;
}

// Weak ids of the tips' records (under the table's lock).
std::vector<DWORD>& Tips() {
  static auto* tips = new std::vector<DWORD>;
  return *tips;
}
// Identities of resources held without a locked pointer, by (kind, resource).
using Resource = std::pair<DWORD, void*>;
struct ResourceHash {
  size_t operator()(const Resource& resource) const {
    const auto address = reinterpret_cast<UINT_PTR>(resource.second);
    return static_cast<size_t>((address >> 4) ^ (address >> 32) ^ (static_cast<UINT_PTR>(resource.first) << 40));
  }
};
FlatMap<Resource, DWORD, ResourceHash>& Identities() {
  static auto* identities = new FlatMap<Resource, DWORD, ResourceHash>;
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

// Eight upper-case hex digits of a 32-bit number, most significant first, as eight bytes in memory
// order: each nibble is spread to a byte of its own, then turned into its digit, all at once.
ULONGLONG HexDigits(DWORD value) {
  ULONGLONG v = value;
  v = ((v & 0xFFFF0000ull) << 16) | (v & 0x0000FFFFull);
  v = ((v & 0x0000FF000000FF00ull) << 8) | (v & 0x000000FF000000FFull);
  v = ((v & 0x00F000F000F000F0ull) << 4) | (v & 0x000F000F000F000Full);
  // Nibbles of 10 and above gain 7 more, from '9' + 1 to 'A'.
  const ULONGLONG letters = ((v + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  v += 0x3030303030303030ull + letters * 7;
  // The most significant nibble is in the highest byte: first in memory after the swap.
  return __builtin_bswap64(v);
}

// "KKKKKKKK.IIIIIIII": the kind and the identity in upper-case hex, and a terminator.
void KeyText(Key key, char (&text)[kKeyLength + 1]) {
  const ULONGLONG high = HexDigits(static_cast<DWORD>(key >> 32));
  const ULONGLONG low = HexDigits(static_cast<DWORD>(key));
  std::memcpy(text, &high, 8);
  text[8] = '.';
  std::memcpy(text + 9, &low, 8);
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

// Gives up the share an entry held (taken out of the table); the last one destroys the record.
void ReleaseShare(const Entry& entry) {
  LockedPtrReleaseShare(entry.record, entry.control);
}

// The entry of a key, or null (under the table's lock).
Entry* EntryAt(Key key) {
  return Table().Find(key);
}

void RemoveNameOf(const ZELHandleRecord* record, LockedPtrControl* control);

// The close under the table's lock: the name goes (when it names this record), the kind's action
// runs, the entry goes, and the record lets go of its resource. A record already closed is left.
// The entry's share of the record is handed to `removed` (whose control stays null when the record
// had no entry); the caller, which holds a share of its own or the entry's, gives it up.
bool CloseLocked(ZELHandleRecord* r, LockedPtrControl* control, Entry* removed) {
  if (!r || r->kind == 0) return false;
  const Key key = KeyOf(r);
  RemoveNameOf(r, control);
  // The identity entry is keyed by the wrapped value, which the action may clear.
  const Resource resource{r->kind, r->object};
  if (ZELHandleCloseAction action = Actions().Of(r->kind)) action(r);
  // Looked up after the action, which may make or close other handles.
  if (Identities().TakeIf(resource, nullptr, [r](DWORD identity) { return identity == r->identity; }))
    IdTableRemove(r->identity, r->kind);
  if (r->kind == ZELHANDLE_TIP) std::erase(Tips(), LockedPtrControlWeakId(control));
  if (r->envelope && r->freeEnvelope) r->freeEnvelope(r->envelope);
  r->envelope = nullptr;
  r->kind = 0;
  r->object = nullptr;
  r->flag = 0;
  // The table's entry goes last; its share goes to the caller.
  Table().TakeIf(key, removed, [](const Entry&) { return true; });
  return true;
}

// The same for a pointer's record, whose share keeps the record while the entry's share goes.
bool CloseLocked(const LockedPtr<ZELHandleRecord>& record) {
  Entry removed;
  const bool closed = CloseLocked(record.get(), record.control, &removed);
  ReleaseShare(removed);
  return closed;
}

// What a handle object keeps in its own block: its key (0 when it holds no entry) and the key's
// text, which its user data points at.
struct HandleKey {
  Key key;
  char text[kKeyLength + 1];
  // The object lives in its record's block (ZELHandleCreate) and, once its entry went, holds the
  // entry's share of that record too.
  bool inRecordBlock;
  bool holdsEntryShare;
};

// The entry key of a handle object; false for any other object.
bool HandleKeyOf(const CZELDispatchEx* handle, Key* key) {
  if (!ZELDispatchIsClass(handle, u"ZELHandle") || !handle->userData) return false;
  if (const auto* kept = static_cast<const HandleKey*>(handle->Space())) {
    *key = kept->key;
    return true;
  }
  return ParseKey(static_cast<const char*>(handle->userData), key);
}

// The live entry's record under a key, with a share of its own (empty when none).
LockedPtr<ZELHandleRecord> RecordAt(Key key);

constexpr ZELMemberSeed kHandleMembers[] = {
    {u"Id", kId, ZELMEMBER_PROPERTY},
    {u"Cancel", kCancel, ZELMEMBER_METHOD},
    {u"Close", kClose, ZELMEMBER_METHOD},
};

// A new handle object (one reference) with its key area, which holds no entry yet.
CZELDispatchEx* NewHandleObject(ZELMemberListRef members, HandleKey** key) {
  CZELDispatchEx* handle =
      CZELDispatchEx::CreateWithSpace(sizeof(HandleKey), u"ZELHandle", nullptr, ZELHandleGetDispID, ZELHandleInvoke, 1,
                                      std::move(members), kHandleMembers, std::size(kHandleMembers));
  *key = static_cast<HandleKey*>(handle->Space());
  // Read by the libraries that take handles as arguments: "" until the key is set.
  handle->userData = (*key)->text;
  return handle;
}

// A handle object in the room after its record (ZELHandleCreate): the same, with the object holding
// a share of that record, given up when the object goes.
constexpr size_t kHandleSpaceAt = CZELDispatchEx::SpaceOffset(u"ZELHandle");
constexpr size_t kHandleRoomBytes = kHandleSpaceAt + sizeof(HandleKey);

void HandleRoomGone(void* room) {
  LockedPtrControl* control = LockedPtrControlOfRoom<ZELHandleRecord>(room);
  auto* record = static_cast<ZELHandleRecord*>(control->object);
  if (reinterpret_cast<const HandleKey*>(static_cast<BYTE*>(room) + kHandleSpaceAt)->holdsEntryShare) {
    LockedPtrReleaseTwoShares(record, control);
  } else {
    LockedPtrReleaseShare(record, control);
  }
}

CZELDispatchEx* NewHandleObjectIn(void* room, ZELMemberListRef members, HandleKey** key) {
  CZELDispatchEx* handle = CZELDispatchEx::CreateInWithSpaceAt(
      room, HandleRoomGone, kHandleSpaceAt, u"ZELHandle", nullptr, ZELHandleGetDispID, ZELHandleInvoke, 1,
      std::move(members), kHandleMembers, std::size(kHandleMembers));
  *key = static_cast<HandleKey*>(handle->Space());
  (*key)->inRecordBlock = true;
  handle->userData = (*key)->text;
  return handle;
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
  std::lock_guard<TableLock> hold(g_tableLock);
  Actions().Set(kind, action);
}

LockedPtr<ZELHandleRecord>* ZELHandleNew(LockedPtr<ZELHandleRecord>* pointer) {
  pointer->InitNew();
  return pointer;
}

namespace {

// The close at a count of 0: the entry's share is handed to `removed`.
void CloseAtZeroLocked(ZELHandleRecord* record, LockedPtrControl* control, Entry* removed) {
  try {
    CloseLocked(record, control, removed);
  } catch (...) {
    ZELTrace("!ZELHandleClose: Unexpected exception...");
  }
}

// Adds `change` to the entry's count (entering the record when it has none) and closes the
// resource at 0; the new count (under the table's lock). `adopt`: the caller's share of the record
// becomes the new entry's (set to false when the record was not entered, so the caller keeps it);
// otherwise the entry takes a share of its own. The share of an entry that goes is handed to
// `removed`.
LONG ChangeCountLocked(LONG change, Key key, ZELHandleRecord* record, LockedPtrControl* control, bool* adopt,
                       Entry* removed) {
  bool added = false;
  Entry* entry = change > 0 ? &Table().Get(key, Entry{record, control, 0}, &added) : EntryAt(key);
  if (!entry) {
    if (adopt) *adopt = false;
    return 0;
  }
  if (added) {
    // The entry's share of the record (the caller holds one, so its count is above 0).
    if (adopt) {
      *adopt = true;
    } else {
      InterlockedIncrement(&control->count);
    }
  } else if (adopt) {
    *adopt = false;
  }
  entry->count += change;
  const LONG count = entry->count;
  if (count <= 0) {
    CloseAtZeroLocked(entry->record, entry->control, removed);
    return 0;
  }
  return count;
}

// A handle object's end: its key's count goes down (as ZELHandleClose without force would). The
// share of a closed entry is given up outside the table's lock, or, when the entry's record is the
// one whose block holds the object, kept with the object's own share (both go together).
void DropHandleKey(HandleKey* kept, LockedPtrControl* ownRecord) {
  Entry removed;
  {
    std::lock_guard<TableLock> hold(g_tableLock);
    Entry* entry = EntryAt(kept->key);
    if (!entry || !entry->record || entry->record->kind == 0) return;
    if (--entry->count > 0) return;
    CloseAtZeroLocked(entry->record, entry->control, &removed);
  }
  if (ownRecord && removed.control == ownRecord) {
    kept->holdsEntryShare = true;
  } else {
    ReleaseShare(removed);
  }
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
  std::lock_guard<TableLock> hold(g_tableLock);
  Entry removed;
  const LONG count = ChangeCountLocked(change, numeric, record.get(), record.control, nullptr, &removed);
  // The caller's pointer keeps the record.
  ReleaseShare(removed);
  return count;
}

namespace {

LockedPtr<ZELHandleRecord> RecordAt(Key key) {
  std::lock_guard<TableLock> hold(g_tableLock);
  Entry* entry = EntryAt(key);
  return entry ? PointerOf(*entry) : LockedPtr<ZELHandleRecord>();
}

}  // namespace

LockedPtr<ZELHandleRecord> ZELHandleFromKey(const char* key) {
  Key numeric;
  if (!ParseKey(key, &numeric)) return {};
  return RecordAt(numeric);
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

namespace {

void RemoveNameOf(const ZELHandleRecord* record, LockedPtrControl* control) {
  if (!record || record->name.empty()) return;
  std::lock_guard<std::mutex> hold(g_namesLock);
  auto at = Names().find(record->name);
  if (at != Names().end() && at->second == LockedPtrControlWeakId(control)) Names().erase(at);
}

}  // namespace

void ZELHandleRemoveName(const LockedPtr<ZELHandleRecord>& record) {
  if (record.IsSet()) RemoveNameOf(record.get(), record.control);
}

LockedPtr<ZELHandleRecord> ZELHandleFromVariant(const VARIANT* value) {
  Key key;
  return HandleKeyOf(ZELVariantToDispatchEx(value), &key) ? RecordAt(key) : LockedPtr<ZELHandleRecord>();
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
  std::lock_guard<TableLock> hold(g_tableLock);
  if (!ZELHandleCheckType(record, kind)) return FALSE;
  visit(record.get(), context);
  return TRUE;
}

BOOL ZELHandleClose(BOOL force, LockedPtr<ZELHandleRecord> record) {
  if (!record.IsSet()) return FALSE;
  std::lock_guard<TableLock> hold(g_tableLock);
  if (!force) return ZELHandleIsValid(record) && ZELHandleTableLookup(-1, nullptr, record) == 0 && record->kind == 0;
  // The pointer's share keeps the record while the entry's goes.
  try {
    return CloseLocked(record) ? TRUE : FALSE;
  } catch (...) {
    ZELTrace("!ZELHandleClose: Unexpected exception...");
    return FALSE;
  }
}

namespace {

DWORD IdentityLocked(DWORD kind, void* wrapped) {
  DWORD& id = Identities().Get({kind, wrapped}, 0);
  if (!id) id = IdTableAdd(wrapped, kind);
  return id;
}

}  // namespace

DWORD ZELHandleIdentity(DWORD kind, void* wrapped) {
  std::lock_guard<TableLock> hold(g_tableLock);
  return IdentityLocked(kind, wrapped);
}

CZELDispatchEx* ZELHandleCreate(const char* name, DWORD owner, DWORD kind, void* wrapped, ZELMemberListRef members) {
  if (name && *name) {
    // A named record is entered in the name table before its handle object is made.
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
  // One heap block holds the record, its control block and the handle object: the record's first
  // share goes to the table entry, a second one is the object's until it goes (HandleRoomGone).
  LockedPtrControl* control = nullptr;
  void* room = nullptr;
  // Nothing looks the block up by its address: the table and the object find it.
  auto* r = LockedPtrNewSharedUnlisted<ZELHandleRecord>(kHandleRoomBytes, &control, &room);
  control->count = 2;  // nobody else can see it yet
  r->owner = owner;
  r->kind = kind;
  r->object = wrapped;
  r->module = GetModuleHandleA(nullptr);
  r->threadId = GetCurrentThreadId();
  HandleKey* key = nullptr;
  CZELDispatchEx* handle = nullptr;
  bool adopted = false;
  try {
    handle = NewHandleObjectIn(room, std::move(members), &key);
    std::lock_guard<TableLock> hold(g_tableLock);
    r->identity = IdentityLocked(kind, wrapped);
    if (kind != 0) {
      const Key numeric = KeyOf(r);
      Entry removed;
      ChangeCountLocked(1, numeric, r, control, &adopted, &removed);
      key->key = numeric;
    }
  } catch (...) {
    if (handle) {
      handle->Release();
    } else {
      LockedPtrReleaseShare(r, control);  // the object's
    }
    if (!adopted) LockedPtrReleaseShare(r, control);
    throw;
  }
  if (key->key) KeyText(key->key, key->text);
  // A record already entered for the resource is the one the handle uses; the new one is left to
  // the object's share alone.
  if (!adopted) LockedPtrReleaseShare(r, control);
  return handle;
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
    std::lock_guard<TableLock> hold(g_tableLock);
    Tips().push_back(LockedPtrGetWeakId(record));
  }
  return ZELHandleEnter(record, nullptr, nullptr);
}

std::vector<DWORD> ZELHandleTipIds() {
  std::lock_guard<TableLock> hold(g_tableLock);
  std::vector<DWORD> live;
  for (DWORD id : Tips())
    if (ZELHandleIsValid(LiveRecord(id))) live.push_back(id);
  return live;
}

CZELDispatchEx* ZELHandleEnter(const LockedPtr<ZELHandleRecord>& record, const char* name, ZELMemberListRef members) {
  if (name && *name) ZELHandleSetName(name, record);
  HandleKey* key = nullptr;
  CZELDispatchEx* handle = NewHandleObject(std::move(members), &key);
  if (record.IsSet() && record->kind != 0) {
    const Key numeric = KeyOf(record.get());
    {
      std::lock_guard<TableLock> hold(g_tableLock);
      Entry removed;
      ChangeCountLocked(1, numeric, record.get(), record.control, nullptr, &removed);
    }
    key->key = numeric;
    KeyText(numeric, key->text);
  }
  return handle;
}

HRESULT ZELHandleGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id) {
  return ZELDispatchForwardGetDispID(object, name, grfdex, id);
}

HRESULT ZELHandleInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller) {
  if (id == 0 && lcid == 0 && (flags & 0xFFFF) == 0 && !params && !excep && !caller) {
    // The members come with the object (NewHandleObject).
    if (object->callState & ZELCALL_DESTROY) {
      // Every handle object keeps its key in its own block (NewHandleObject).
      auto* kept = static_cast<HandleKey*>(object->Space());
      object->userData = nullptr;
      if (kept && kept->key)
        DropHandleKey(kept, kept->inRecordBlock ? LockedPtrControlOfRoom<ZELHandleRecord>(object) : nullptr);
    }
    return S_OK;
  }
  if (result) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) return DISP_E_EXCEPTION;  // handles are never made by script
  Key key = 0;
  LockedPtr<ZELHandleRecord> record = HandleKeyOf(object, &key) ? RecordAt(key) : LockedPtr<ZELHandleRecord>();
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
