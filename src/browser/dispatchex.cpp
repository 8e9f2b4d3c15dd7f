/*
 * Builds the script object that native classes share: a COM dispatch object with a member list,
 * expandos, built-in members and two class procedures, lookup and invoke. CommonGetDispID turns a
 * name into a DISPID, and CommonInvoke answers that DISPID from the expandos, the built-ins or the
 * class's invoke. Expandos keep other objects alive through interface-table registrations, so
 * reference counts cannot end a cycle; objects that hold others are recorded, and
 * ZELDispatchCollectCycles looks for closed groups among them. Between threads of the process an
 * object travels as a number that UnmarshalInterface looks up again. Where a member list's lock
 * and the holders' lock are both needed, the list's lock comes first. Object scopes, near the end,
 * answer most names from a parent object.
 */
#include "browser/dispatchex.h"

#include <platform/guid.h>
#include <platform/process.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <unordered_set>

#include "base/comptr.h"
#include "base/encodings.h"
#include "base/heapptr.h"
#include "base/idtable.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/variants.h"
#include "browser/delivery.h"
#include "browser/eventtarget.h"
#include "browser/objectevents.h"
#include "browser/returndata.h"
#include "package/vfs.h"

namespace {

constexpr DWORD kMarshalKind = 0x5A444558;  // "ZDEX"
// Expando and result-member ids start here, above the ids classes give their members and below
// the reserved and negative ones.
constexpr DISPID kFirstListId = 0x40000000;

const char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/536.6 (KHTML, like Gecko) Chrome/20.0.1092.0 Safari/536.6";

// Guards the id table entries of live objects against their destruction while an unmarshal looks
// one up.
std::mutex& MarshalLock() {
  // A function-local static is made on first use, so an object created while other globals are
  // still being initialised finds the lock ready.
  static std::mutex lock;
  return lock;
}

std::mutex& SipSetLock() {
  static std::mutex lock;
  return lock;
}
// The class names that RegisterObject gives (renames are rare; checks read the type instead).
std::mutex& NamesLock() {
  static std::mutex lock;
  return lock;
}
std::set<CZELDispatchEx*>& SipSet() {
  // Holds bare addresses without references. Build enters an object after its create call and
  // Destroy takes it out before the memory goes, so an address met under SipSetLock still has its
  // memory.
  static std::set<CZELDispatchEx*> set;
  return set;
}

// Objects whose expandos hold (or held, until a collection finds them holding none) another of
// these objects: the only ones that can be in a cycle. A holder leaves the set before its memory
// goes, so an address found in it is an object's.
std::mutex& HoldersLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_set<CZELDispatchEx*>& Holders() {
  static auto* set = new std::unordered_set<CZELDispatchEx*>();  // threads may still use it during exit
  return *set;
}
// Where the next collection starts: holders released while others still held them, by address
// (some may have gone since, or be there twice; the collection takes those still in Holders).
std::vector<CZELDispatchEx*>& Candidates() {
  static auto* list = new std::vector<CZELDispatchEx*>();
  return *list;
}
// Counts the objects that became holders. A release reads an object's holder bit before its
// reference goes, and a put on another thread may make the object a holder just after: the count
// then differs after the release, which names the object by its address (see Release).
std::atomic<unsigned> g_newHolders{0};
// The two bits of an object's cycles_: kHolder while its address is in Holders, kCandidate while a
// noted release waits in Candidates. They are changed under HoldersLock but read without it on the
// fast paths, which look again under the lock before they change anything.
constexpr uint8_t kHolder = 1;
constexpr uint8_t kCandidate = 2;

std::atomic<LONG> g_classLockCount{0};
// Goes up at the end of Build, after the create call, and down in Destroy once the destructor has
// run.
std::atomic<size_t> g_liveObjects{0};

// Compares exactly, case included. A null on either side is unequal, even to another null, so an
// object without a type name matches no class name.
bool SameText(const WCHAR* a, const WCHAR* b) {
  if (!a || !b) return false;
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// A row counts when the object has every flag in needs: "Success" is found with NAMES and RESULTS
// together, not with NAMES alone. ZELDISPATCH_NORESERVED hides the reserved rows, which frees
// those names for the class's own lookup.
struct BuiltIn {
  const char16_t* name;
  DISPID id;
  DWORD needs;  // flags that must be set
  bool reserved;
};
constexpr BuiltIn kBuiltIns[] = {
    {u"Define", DISPID_ZEL_DEFINE, ZELDISPATCH_NAMES, true},
    {u"Based", DISPID_ZEL_BASED, ZELDISPATCH_NAMES, true},
    {u"ZELOnReadyStateChange", DISPID_ZEL_ONREADYSTATECHANGE, ZELDISPATCH_NAMES, false},
    {u"ZELReadyState", DISPID_ZEL_READYSTATE, ZELDISPATCH_NAMES, false},
    {u"Success", DISPID_ZEL_SUCCESS, ZELDISPATCH_NAMES | ZELDISPATCH_RESULTS, false},
    {u"Error", DISPID_ZEL_ERROR, ZELDISPATCH_NAMES | ZELDISPATCH_RESULTS, false},
    {u"ErrorCode", DISPID_ZEL_ERRORCODE, ZELDISPATCH_NAMES | ZELDISPATCH_RESULTS, false},
    {u"SystemErrorCode", DISPID_ZEL_SYSTEMERRORCODE, ZELDISPATCH_NAMES | ZELDISPATCH_RESULTS, false},
    {u"ErrorDescription", DISPID_ZEL_ERRORDESCRIPTION, ZELDISPATCH_NAMES | ZELDISPATCH_RESULTS, false},
};

bool IsResultField(DISPID id) {
  return id == DISPID_ZEL_SUCCESS || id == DISPID_ZEL_ERROR || id == DISPID_ZEL_ERRORCODE ||
         id == DISPID_ZEL_SYSTEMERRORCODE || id == DISPID_ZEL_ERRORDESCRIPTION;
}

// The value an argument stands for (by-reference VARIANTs followed).
const VARIANT* Deref(const VARIANT* value) {
  while (value && value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
  return value;
}

// The value of a put: the first entry of the parameter block.
const VARIANT* PutValue(const DISPPARAMS* params) {
  if (!params || params->cArgs == 0 || !params->rgvarg) return nullptr;
  return Deref(&params->rgvarg[0]);
}

// Frees a stored value outside any member list lock: revoking an object may release the last
// reference of another script object.
void FreeStored(StoredValue* stored) {
  if (stored) StoredVariantFree(stored);
}

// The object a put's value stands for, when it is one of these objects itself (not a proxy of
// one): the interface table then holds exactly one reference of that object for the value. The
// caller's value keeps it alive; no reference is kept.
CZELDispatchEx* HeldObject(const VARIANT* value) {
  if (!value || value->vt != VT_DISPATCH || !value->pdispVal) return nullptr;
  // The query adds a reference, which is dropped below before the pointer is returned. The result
  // is therefore borrowed from the caller's value.
  CZELDispatchEx* object = QueryDispatchExObject(value->pdispVal);
  if (!object) return nullptr;
  IUnknown* identity = nullptr;
  if (FAILED(value->pdispVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) identity = nullptr;
  // COM identity is the pointer answered for IID_IUnknown. The object has two interface bases,
  // IDispatchEx and IMarshal, and QueryInterface answers with the IDispatchEx one, so the
  // comparison has to take the same path through the bases.
  const bool same = identity == static_cast<IUnknown*>(static_cast<IDispatchEx*>(object));
  if (identity) identity->Release();
  object->Release();
  return same ? object : nullptr;
}

}  // namespace

// ---- Member list ----

ZELMemberList::ZELMemberList() : nextId_(kFirstListId) {
  InitializeCriticalSection(&lock_);
}

ZELMemberList::~ZELMemberList() {
  // Just the first firstUsed_ inline entries were handed out; later ones are in the deque. A seed
  // table that was never filled in needs no freeing, as the list has only its address.
  for (size_t i = 0; i < firstUsed_; ++i) {
    FreeStored(first_[i].value);
    ZELReturnDataFree(first_[i].data);
  }
  if (more_) {
    for (ZELMember& m : *more_) {
      FreeStored(m.value);
      ZELReturnDataFree(m.data);
    }
  }
  LLDelete(listeners_.list);
  DeleteCriticalSection(&lock_);
}

void ZELMemberList::Seed(const ZELMemberSeed* seeds, size_t count, bool append) {
  Lock();
  SeedUnshared(seeds, count, append);
  Unlock();
}

// Keeps the address of the first table instead of copying it, which makes creating an object
// cheap; the table must stay in place until the list is filled. A later table is entered through
// Add, which fills the first one beforehand, so the first table's members still precede it.
void ZELMemberList::SeedUnshared(const ZELMemberSeed* seeds, size_t count, bool append) {
  if (!seeds_ && firstUsed_ == 0 && !more_) {
    seeds_ = seeds;
    seedCount_ = count;
    seedsAppend_ = append;
  } else {
    for (size_t i = 0; i < count; ++i)
      if (seeds[i].name && *seeds[i].name) Add(seeds[i].name, seeds[i].id, seeds[i].kind, append);
  }
}

void ZELMemberList::FillSeeds() {
  const ZELMemberSeed* seeds = seeds_;
  // Cleared before the loop because Add itself calls Fill: the nested call must find no table
  // waiting, or it would start entering the same seeds again.
  seeds_ = nullptr;
  for (size_t i = 0; i < seedCount_; ++i)
    if (seeds[i].name && *seeds[i].name) Add(seeds[i].name, seeds[i].id, seeds[i].kind, seedsAppend_);
}

// Without append a name is unique: adding it again reuses its entry and drops the old value. With
// append nothing is looked up, so a repeated name gets a second entry at the end, and a search by
// name finds the first. The lock is entered again by Find and by callers that already hold it, so
// it has to be re-entrant.
ZELMember* ZELMemberList::Add(const WCHAR* name, DISPID id, DWORD kind, bool append) {
  Lock();
  Fill();
  ZELMember* member = nullptr;
  if (!append) member = Find(name, false);
  if (member) {
    // The old id must stop leading to this entry, or an invoke with it would reach the new member.
    // For an id below kFirstListId there is nothing to erase in byId_; the stale mark below has
    // tableIds_ rebuilt.
    if (member->id != id) byId_.erase(member->id);
    tableIdsStale_ = true;
    FreeStored(member->value);
    ZELReturnDataFree(member->data);
    member->value = nullptr;
    member->object = nullptr;
    member->data = nullptr;
    member->id = id;
    member->kind = kind;
  } else {
    member = NewMember();
    member->name = name;
    member->id = id;
    member->kind = kind;
    if (order_.empty()) order_.reserve(2 * kInlineMembers);
    if (append || !sorted_) {
      order_.push_back(member);
      // One append ends the sorted state for good, since the position of a member now carries
      // meaning. From then on Find walks the list from the front, and later additions without
      // append also go to the end.
      if (append) sorted_ = false;
    } else {
      // Keeps order_ sorted by name, which Find's binary search depends on. The order is that of
      // the UTF-16 units, so capitals come before small letters.
      auto at = std::lower_bound(order_.begin(), order_.end(), member->name,
                                 [](const ZELMember* m, const std::u16string& n) { return m->name < n; });
      order_.insert(at, member);
    }
  }
  // Ids from kFirstListId up are indexed at once, as CommonInvoke looks them up on each expando
  // access. Ids given by classes go into a sorted table that is built when FindAnyById first needs
  // it.
  if (id >= kFirstListId) byId_[id] = member;
  if (id < kFirstListId) tableIdsStale_ = true;
  Unlock();
  return member;
}

// The first kInlineMembers entries live inside the list itself, the rest in a deque. Neither moves
// an entry when another is added, so order_, byId_ and callers may keep pointers. A vector in
// place of the deque would break them.
ZELMember* ZELMemberList::NewMember() {
  if (firstUsed_ < kInlineMembers) return &first_[firstUsed_++];
  if (!more_) more_ = std::make_unique<std::deque<ZELMember>>();
  return &more_->emplace_back();
}

ZELMember* ZELMemberList::Find(const WCHAR* name, bool numeric) {
  if (!name) return nullptr;
  Lock();
  Fill();
  ZELMember* found = nullptr;
  // In numeric mode a name that starts with a digit is a position in the list and is not searched
  // as a name: "12" gives 1, then 1 * 10 + 2 = 12, the thirteenth member. Reading stops at the
  // first other character, so "3abc" means position 3.
  if (numeric && name[0] >= '0' && name[0] <= '9') {
    size_t position = 0;
    // The bound on position ends the loop as soon as the number is past the list's end, so a long
    // run of digits cannot overflow; it simply finds nothing.
    for (const WCHAR* p = name; *p >= '0' && *p <= '9' && position <= order_.size(); ++p)
      position = position * 10 + static_cast<size_t>(*p - '0');
    if (position < order_.size()) found = order_[position];
  } else if (sorted_) {
    const std::u16string_view key(name);
    auto at = std::lower_bound(order_.begin(), order_.end(), key,
                               [](const ZELMember* m, std::u16string_view n) { return m->name < n; });
    if (at != order_.end() && (*at)->name == key) found = *at;
  } else {
    for (ZELMember* m : order_) {
      if (m->name == name) {
        found = m;
        break;
      }
    }
  }
  // Deleted members are found too: callers test ZELMEMBER_DELETED themselves, and CommonGetDispID
  // relies on this to revive a deleted expando. The pointer outlives the lock because entries stay
  // until the list goes, but its fields may change once the lock is released.
  Unlock();
  return found;
}

ZELMember* ZELMemberList::FindById(DISPID id) {
  Lock();
  Fill();
  // Covers the ids kept in byId_, those from kFirstListId up. A class's own member id gives null
  // here; FindAnyById finds both sorts.
  auto it = byId_.find(id);
  ZELMember* found = it != byId_.end() ? it->second : nullptr;
  Unlock();
  return found;
}

ZELMember* ZELMemberList::FindAnyById(DISPID id) {
  Lock();
  Fill();
  ZELMember* found = nullptr;
  if (auto it = byId_.find(id); it != byId_.end()) {
    found = it->second;
  } else {
    // Rebuilt after additions, not on each one: seeding 50 members costs one sort at the first
    // lookup instead of 50.
    if (tableIdsStale_) {
      tableIds_.clear();
      for (ZELMember* m : order_)
        if (m->id < kFirstListId) tableIds_.emplace_back(m->id, m);
      // Stable: of two names with one id, the first in list order is found.
      std::stable_sort(tableIds_.begin(), tableIds_.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      tableIdsStale_ = false;
    }
    auto at = std::lower_bound(tableIds_.begin(), tableIds_.end(), id,
                               [](const auto& entry, DISPID value) { return entry.first < value; });
    if (at != tableIds_.end() && at->first == id) found = at->second;
  }
  Unlock();
  return found;
}

DISPID ZELMemberList::NewId() {
  Lock();
  Fill();
  // Ids run from 0x40000000 to 0x7FFFFFFE and are not reused, so a DISPID that script keeps cannot
  // come to mean another member. When they run out the answer is DISPID_UNKNOWN, which
  // CommonGetDispID reports as an unknown name.
  const DISPID id = nextId_ < 0x7FFFFFFF ? nextId_++ : DISPID_UNKNOWN;
  Unlock();
  return id;
}

std::vector<CZELDispatchEx*> ZELMemberList::HeldObjects() {
  // Takes no lock: the collection calls it with the list locked and needs it to stay so while it
  // compares counts. An object held by two expandos appears twice, which is required, since each
  // of them accounts for one reference.
  Fill();
  std::vector<CZELDispatchEx*> held;
  for (const ZELMember* m : order_)
    if (m->object && m->value) held.push_back(m->object);
  return held;
}

// Moves the values out instead of freeing them, as the caller still holds the locks of several
// lists. The members themselves stay, without a value, and a get of one then answers
// DISP_E_MEMBERNOTFOUND.
void ZELMemberList::TakeHeldObjects(std::vector<StoredValue*>* values) {
  Fill();
  for (ZELMember* m : order_) {
    if (!m->object) continue;
    if (m->value) values->push_back(m->value);
    m->value = nullptr;
    m->object = nullptr;
  }
}

// ---- Object ----

const CLSID& ZELGetDispatchExClassId() {
  // Made once per run of the process. QueryInterface answers to this id as if it were an
  // interface, which is how QueryDispatchExObject recognises these objects among others; an object
  // of another process has a different one.
  static CLSID id = [] {
    CLSID made{};
    CoCreateGuid(&made);
    return made;
  }();
  return id;
}

namespace {

size_t NameLength(const WCHAR* className) {
  return className ? std::char_traits<char16_t>::length(className) : 0;
}

// sizeof(CZELDispatchEx) + the name's copy with its terminator (RoomBytes).
size_t RoomFor(size_t nameLength, const WCHAR* className) {
  // The name's copy directly follows the object in one block. For "ZELSIP" it adds (6 + 1) * 2 =
  // 14 bytes; without a name nothing is added.
  return sizeof(CZELDispatchEx) + (className ? (nameLength + 1) * sizeof(WCHAR) : 0);
}

}  // namespace

CZELDispatchEx* CZELDispatchEx::Create(const WCHAR* className, HWND owner, ZELGetDispIDProc lookup,
                                       ZELInvokeProc invoke, DWORD flags, ZELMemberListRef members) {
  const size_t length = NameLength(className);
  // The block comes from the extended heap and no giveBack is set, so Destroy returns it with
  // HeapFreeExt.
  return Build(HeapAllocExt(RoomFor(length, className)), nullptr, nullptr, className, length, owner, lookup, invoke,
               flags, std::move(members), nullptr, 0);
}

CZELDispatchEx* CZELDispatchEx::CreateIn(void* block, void (*giveBack)(void* room), const WCHAR* className, HWND owner,
                                         ZELGetDispIDProc lookup, ZELInvokeProc invoke, DWORD flags,
                                         ZELMemberListRef members) {
  // The caller's block must have RoomFor bytes for this name and be zeroed, since Build copies the
  // name without its terminator. Destroy hands the block to giveBack; with a null giveBack it
  // would go to HeapFreeExt instead.
  return Build(block, giveBack, nullptr, className, NameLength(className), owner, lookup, invoke, flags,
               std::move(members), nullptr, 0);
}

CZELDispatchEx* CZELDispatchEx::CreateWithSpace(size_t spaceBytes, const WCHAR* className, HWND owner,
                                                ZELGetDispIDProc lookup, ZELInvokeProc invoke, DWORD flags,
                                                ZELMemberListRef members, const ZELMemberSeed* seeds,
                                                size_t seedCount) {
  // The class's room follows the class name in the object's block, 8-byte aligned.
  const size_t length = NameLength(className);
  // Rounds up to a multiple of 8: if object and name take 214 bytes, (214 + 7) & ~7 = 216 is where
  // the space begins.
  const size_t at = (RoomFor(length, className) + 7) & ~size_t{7};
  auto* block = static_cast<BYTE*>(HeapAllocExt(at + spaceBytes));
  return Build(block, nullptr, spaceBytes ? block + at : nullptr, className, length, owner, lookup, invoke, flags,
               std::move(members), seeds, seedCount);
}

CZELDispatchEx* CZELDispatchEx::CreateInWithSpaceAt(void* room, void (*giveBack)(void* room), size_t spaceAt,
                                                    const WCHAR* className, HWND owner, ZELGetDispIDProc lookup,
                                                    ZELInvokeProc invoke, DWORD flags, ZELMemberListRef members,
                                                    const ZELMemberSeed* seeds, size_t seedCount) {
  auto* block = static_cast<BYTE*>(room);
  // An offset of 0 means no extra space, which cannot be mistaken for a real one because the
  // object itself starts there. Any other offset must lie behind the object and its name.
  return Build(block, giveBack, spaceAt ? block + spaceAt : nullptr, className, NameLength(className), owner, lookup,
               invoke, flags, std::move(members), seeds, seedCount);
}

CZELDispatchEx* CZELDispatchEx::Build(void* block, void (*giveBack)(void* room), void* space, const WCHAR* className,
                                      size_t nameLength, HWND owner, ZELGetDispIDProc lookup, ZELInvokeProc invoke,
                                      DWORD flags, ZELMemberListRef members, const ZELMemberSeed* seeds,
                                      size_t seedCount) {
  // The class name's copy shares the object's block (zeroed, so it is terminated).
  // Default-initialised: every field has its initialiser, and the block is zeroed already.
  auto* object = new (block) CZELDispatchEx;
  object->giveBack_ = giveBack;
  object->space_ = space;
  if (className) {
    auto* type = reinterpret_cast<WCHAR*>(static_cast<BYTE*>(block) + sizeof(CZELDispatchEx));
    std::memcpy(type, className, nameLength * sizeof(WCHAR));
    object->type_ = type;
    // Decided once from the type name. SetClassName does not change it, so Destroy still knows
    // that the object must leave the SIP set.
    object->sip_ = SameText(type, u"ZELSIP");
  }
  object->owner = owner;
  object->lookup = lookup;
  object->invoke = invoke;
  object->flags = flags;
  if (members) {
    // Shared: in use from the start, so the class's members go in now.
    object->members_ = std::move(members);
    object->list_ = object->members_.get();
    if (seeds) object->list_->Seed(seeds, seedCount, (flags & ZELDISPATCH_NUMERIC) != 0);
  } else if (seeds && seedCount) {
    // Entered into the object's own list when it is made (MakeMembers).
    object->seeds_ = seeds;
    object->seedCount_ = seedCount;
  }
  // The id table entry that marshalling writes is made on the first marshal.
  // The count is 1 already, so a class that takes and drops references in its create call does
  // not end the object.
  if (invoke) {
    // The create call is told from an ordinary invoke by this bit in callState, since its DISPID
    // and flags are 0. The procedure finds owner, flags and space already set, but not userData
    // that the creator assigns after Create returns.
    object->callState |= ZELCALL_CREATE;
    invoke(object, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    object->callState &= ~ZELCALL_CREATE;
  }
  if (object->sip_) {
    // Entered after the create call, so ZELSIPObjectSetVisit cannot meet an object that its class
    // has not finished setting up.
    std::lock_guard<std::mutex> hold(SipSetLock());
    SipSet().insert(object);
  }
  g_liveObjects.fetch_add(1, std::memory_order_relaxed);
  return object;
}

ZELMemberList* CZELDispatchEx::MakeMembers() {
  // One lock serves every object; it is held briefly, as each object makes its list at most once.
  static std::mutex making;
  std::lock_guard<std::mutex> hold(making);
  if (list_) return list_;  // made by another thread meanwhile
  auto made = std::make_shared<ZELMemberList>();
  // Nobody else can reach the list before it is published.
  if (seeds_) made->SeedUnshared(seeds_, seedCount_, (flags & ZELDISPATCH_NUMERIC) != 0);
  members_ = std::move(made);
  // Published last and with release order: a thread that reads list_ with acquire order and finds
  // it set also sees the finished list and the members_ reference that owns it.
  __atomic_store_n(&list_, members_.get(), __ATOMIC_RELEASE);
  return list_;
}

void CZELDispatchEx::SetClassName(const WCHAR* name) {
  if (!name) name = u"";
  const size_t bytes = (std::char_traits<char16_t>::length(name) + 1) * sizeof(WCHAR);
  // The copy is made before the lock and the old name freed after it, so NamesLock covers just the
  // pointer swap. type_ keeps the original name, and class checks go on working after a rename.
  auto* copy = static_cast<WCHAR*>(HeapAllocExt(bytes));
  std::memcpy(copy, name, bytes);
  WCHAR* previous;
  {
    std::lock_guard<std::mutex> hold(NamesLock());
    previous = ownedName_;
    ownedName_ = copy;
  }
  HeapFreeExt(previous);
}

std::u16string CZELDispatchEx::ClassName() const {
  // Returns a copy made under the lock, because a rename on another thread may free the buffer as
  // soon as the lock is released. The given name goes before the type name; with neither, the
  // result is empty.
  std::lock_guard<std::mutex> hold(NamesLock());
  const WCHAR* name = ownedName_ ? ownedName_ : type_;
  return name ? std::u16string(name) : std::u16string();
}

// Runs when the count has reached 0, in a fixed order: first the object leaves the tables where
// other threads could find it, then its class gets the destroy call, and then the handler, the
// members and the memory go. Turning this round would let an unmarshal or a collection reach
// memory already given back.
void CZELDispatchEx::Destroy() {
  // Only a marshalled object has an id an unmarshal could look up; the last release sees the id of
  // every marshal before it.
  if (const DWORD id = __atomic_load_n(&marshalId, __ATOMIC_ACQUIRE)) {
    std::lock_guard<std::mutex> hold(MarshalLock());
    IdTableRemove(id, kMarshalKind);
  }
  if (sip_) {  // under any name it has since
    std::lock_guard<std::mutex> hold(SipSetLock());
    SipSet().erase(this);
  }
  if (cycles_.load() & kHolder) {
    std::lock_guard<std::mutex> hold(HoldersLock());
    Holders().erase(this);
  }
  // The class frees its userData here, while the members and the ready-state handler still exist.
  // Exceptions are caught so that the rest of the teardown runs and none leaves Release.
  if (invoke) {
    callState |= ZELCALL_DESTROY;
    try {
      invoke(this, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    } catch (...) {
      ZELTrace("!CZELDispatchEx::Release: Unexpected exception...");
    }
    callState &= ~ZELCALL_DESTROY;
  }
  HeapFreeExt(ownedName_);  // no other thread holds the object any more
  ownedName_ = nullptr;
  if (readyStateHandler) GITRevokeInterface(readyStateHandler);
  list_ = nullptr;
  members_.reset();
  // Read out before the destructor ends the field's life; it is needed afterwards to decide where
  // the block goes.
  void (*giveBack)(void* room) = giveBack_;
  this->~CZELDispatchEx();
  g_liveObjects.fetch_sub(1, std::memory_order_relaxed);
  if (giveBack) {
    giveBack(this);
  } else {
    HeapFreeExt(this);
  }
}

HRESULT CZELDispatchEx::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == ZELGetDispatchExClassId() || riid == IID_IDispatch || riid == IID_IDispatchEx || riid == IID_IUnknown) {
    *object = static_cast<IDispatchEx*>(this);
  } else if (riid == IID_IMarshal) {
    *object = static_cast<IMarshal*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG CZELDispatchEx::AddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&references_));
}

// Compares g_newHolders before and after the decrement to catch a put on another thread that
// turned this object into a holder in between. After the decrement the object may be gone unless
// this was the last reference, so from there on its fields are left alone and just the address is
// used.
ULONG CZELDispatchEx::Release() {
  // A holder that keeps references after this one may be left to its expandos' cycles: noted while
  // the object surely lives, before the reference goes. The last reference leaves nothing to collect.
  const unsigned newHolders = g_newHolders.load();
  const bool holder = (cycles_.load() & kHolder) != 0;
  if (holder && __atomic_load_n(&references_, __ATOMIC_RELAXED) > 1) NoteRelease();
  const LONG left = InterlockedDecrement(&references_);
  if (left <= 0) {
    Destroy();
    return 0;
  }
  if (!holder && g_newHolders.load() != newHolders) {
    // Another thread made some object a holder meanwhile, perhaps this one after its bit was read.
    // Its memory may be gone by now: only the address goes to the candidates.
    std::lock_guard<std::mutex> hold(HoldersLock());
    Candidates().push_back(this);
  }
  return static_cast<ULONG>(left);
}

// For the collection's own references. Through Release they would be noted as candidates again,
// and each collection would leave work for the next even with nothing changed.
void CZELDispatchEx::ReleaseQuietly() {
  if (InterlockedDecrement(&references_) <= 0) Destroy();
}

void CZELDispatchEx::NoteRelease() {
  // A quick way out without the lock for an object that is already noted, which matters because a
  // holder's releases can be frequent. The state is read again under the lock, where it cannot
  // change. The caller must still own a reference.
  if (cycles_.load(std::memory_order_relaxed) & kCandidate) return;
  std::lock_guard<std::mutex> hold(HoldersLock());
  const uint8_t state = cycles_.load(std::memory_order_relaxed);
  if ((state & (kHolder | kCandidate)) != kHolder) return;
  cycles_.store(state | kCandidate);
  Candidates().push_back(this);
}

bool CZELDispatchEx::AddRefIfAlive() {
  // A plain increment could revive an object whose count has already reached 0 and whose Destroy
  // is running. The exchange succeeds on a count that is still above 0 and unchanged; otherwise it
  // reloads the count and tries again.
  LONG count = __atomic_load_n(&references_, __ATOMIC_ACQUIRE);
  while (count > 0)
    if (__atomic_compare_exchange_n(&references_, &count, count + 1, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      return true;
  return false;
}

// Called with the member list locked, in the same step that stores the object. The collection
// takes an object out of Holders under that lock too, so it cannot miss a put that is just
// happening.
void CZELDispatchEx::NoteHolder() {
  if (cycles_.load(std::memory_order_relaxed) & kHolder) return;
  std::lock_guard<std::mutex> hold(HoldersLock());
  const uint8_t state = cycles_.load(std::memory_order_relaxed);
  if (state & kHolder) return;
  Holders().insert(this);
  cycles_.store(state | kHolder);
  ++g_newHolders;
}

namespace {

// Out of the holders (under the holders' lock): it holds no objects now, so it is in no cycle, and
// not among the candidates either (a candidate bit is only ever set on a holder).
void NoLongerHolder(CZELDispatchEx* object, std::atomic<uint8_t>* cycles) {
  Holders().erase(object);
  cycles->store(0);
}

}  // namespace

// Example: A and B hold each other and script drops A, leaving each count at 1. The collection's
// reference makes both 2; taking off that one and one for the edge from the other leaves 0
// outside, so both values are taken and both objects end. Had script kept A, its outside count
// would be 1, and B would stay as well, being reached from A.
size_t ZELDispatchCollectCycles() {
  // The candidates that are still holders, each held for the time of the collection.
  std::vector<CZELDispatchEx*> objects;
  std::unordered_map<CZELDispatchEx*, size_t> index;
  {
    std::lock_guard<std::mutex> hold(HoldersLock());
    if (Candidates().empty()) return 0;
    for (CZELDispatchEx* o : Candidates()) {
      // Looks the address up before touching it, as the object may be gone. If it is in Holders
      // its memory is still there, because Destroy needs this lock to take it out. The second test
      // drops duplicates.
      if (!Holders().count(o) || index.count(o)) continue;
      // The bit goes down before the scan, so a release that happens during the collection can
      // note the object again for the next one.
      o->cycles_.store(o->cycles_.load(std::memory_order_relaxed) & ~kCandidate);
      if (!o->AddRefIfAlive()) continue;
      index.emplace(o, objects.size());
      objects.push_back(o);
    }
    // Emptied without keeping its room: a large page's ends may have filled it.
    std::vector<CZELDispatchEx*>().swap(Candidates());
  }
  // The holders that the candidates reach through expandos join them: a cycle that became garbage
  // is among them, since its last reference from outside went from one of its holders or from a
  // holder that reaches it. Every list stays locked until the values are taken: no thread can take
  // a reference through an expando meanwhile, so the counts read below agree with the expandos. A
  // list that another thread holds is not waited for (its object counts as held and is looked at
  // again next time), nor is a list that objects share (its values are not only this object's to
  // drop).
  std::vector<ZELMemberList*> locked;
  std::vector<CZELDispatchEx*> retry;
  std::vector<std::vector<size_t>> edges;
  std::vector<bool> reached;
  // objects grows inside the loop as new targets are found, so the size is read again each round
  // and the loop ends when no list adds another. edges and reached get one entry per round and
  // stay in step with it.
  for (size_t i = 0; i < objects.size(); ++i) {
    CZELDispatchEx* o = objects[i];
    edges.emplace_back();
    reached.push_back(false);
    ZELMemberList* list = __atomic_load_n(&o->list_, __ATOMIC_ACQUIRE);
    if (!list || o->members_.use_count() != 1) {
      // No edges are recorded for such an object. What it holds therefore keeps references that
      // nothing accounts for, counts as held from outside and stays too. The list that cannot be
      // locked below has the same effect.
      reached[i] = true;
      continue;
    }
    if (!list->TryLock()) {
      reached[i] = true;
      retry.push_back(o);
      continue;
    }
    locked.push_back(list);
    const std::vector<CZELDispatchEx*> held = list->HeldObjects();
    if (held.empty()) {
      // Out of the set until a put holds one again (under this list's lock).
      std::lock_guard<std::mutex> hold(HoldersLock());
      NoLongerHolder(o, &o->cycles_);
    }
    for (CZELDispatchEx* target : held) {
      // An object that holds none is in no cycle: it goes when its holders do.
      if (!(target->cycles_.load() & kHolder)) continue;
      // The new index is the size before push_back, which is the slot the target then gets. A
      // target already known keeps its index, and each further expando that holds it adds another
      // edge.
      const auto [at, added] = index.emplace(target, objects.size());
      if (added) {
        target->AddRef();  // the locked list's value holds it meanwhile
        objects.push_back(target);
      }
      edges[i].push_back(at->second);
    }
  }
  // References from anywhere but the expandos of the collection (and its own).
  std::vector<LONG> outside(objects.size());
  // Counts are read after all reachable lists are locked. The 1 taken off is the collection's own
  // reference; each edge then takes off one more, because an expando's value accounts for exactly
  // one reference.
  for (size_t i = 0; i < objects.size(); ++i)
    outside[i] = __atomic_load_n(&objects[i]->references_, __ATOMIC_SEQ_CST) - 1;
  for (const auto& from : edges)
    for (size_t j : from) --outside[j];
  // What such a reference reaches stays.
  std::vector<size_t> work;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (outside[i] > 0) reached[i] = true;
    if (reached[i]) work.push_back(i);
  }
  // Spreads from the objects held from outside along the edges. The test of reached puts each
  // object into the work list at most once, so the loop ends even inside cycles.
  while (!work.empty()) {
    const size_t i = work.back();
    work.pop_back();
    for (size_t j : edges[i]) {
      if (!reached[j]) {
        reached[j] = true;
        work.push_back(j);
      }
    }
  }
  std::vector<StoredValue*> values;
  for (size_t i = 0; i < objects.size(); ++i) {
    if (reached[i]) continue;
    // An unreached object's list is surely locked here, since both ways of leaving a list unlocked
    // mark the object as reached.
    objects[i]->list_->TakeHeldObjects(&values);
    // It holds no objects now: the releases of its values below note nothing of it.
    std::lock_guard<std::mutex> hold(HoldersLock());
    NoLongerHolder(objects[i], &objects[i]->cycles_);
  }
  for (ZELMemberList* list : locked) list->Unlock();
  // Made candidates again so that the next collection starts from them; without this a cycle that
  // was skipped because of a busy list might not be looked at again.
  for (CZELDispatchEx* o : retry) o->NoteRelease();
  // Outside every lock: each value's release may end objects, whose ends run class code.
  for (StoredValue* value : values) FreeStored(value);
  for (CZELDispatchEx* o : objects) o->ReleaseQuietly();
  // Counts the objects looked at, including those that stay, so it is no count of freed objects.
  return objects.size();
}

size_t ZELDispatchLiveObjects() {
  return g_liveObjects.load(std::memory_order_relaxed);
}

HRESULT CZELDispatchEx::GetTypeInfoCount(UINT*) {
  return E_NOTIMPL;
}
HRESULT CZELDispatchEx::GetTypeInfo(UINT, LCID, ITypeInfo**) {
  return E_NOTIMPL;
}

HRESULT CZELDispatchEx::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* dispids) {
  if (!names || !dispids || count == 0) return E_INVALIDARG;
  // Resolves the first name; names of arguments are not supported. With grfdex 0 no expando is
  // created, so a plain IDispatch client can look for a name without adding it.
  return CommonGetDispID(names[0], 0, &dispids[0]);
}

HRESULT CZELDispatchEx::Invoke(DISPID dispid, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* excep, UINT*) {
  return CommonInvoke(dispid, lcid, flags, params, result, excep, nullptr);
}

HRESULT CZELDispatchEx::GetDispID(BSTR name, DWORD grfdex, DISPID* dispid) {
  if (!dispid) return E_POINTER;
  return CommonGetDispID(name, grfdex, dispid);
}

HRESULT CZELDispatchEx::InvokeEx(DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                 EXCEPINFO* excep, IServiceProvider* caller) {
  return CommonInvoke(dispid, lcid, flags, params, result, excep, caller);
}

HRESULT CZELDispatchEx::DeleteMemberByName(BSTR name, DWORD) {
  StoredValue* freed = nullptr;
  ZELMemberList* members = MembersIfAny();
  if (!members) return S_OK;
  members->Lock();
  if (ZELMember* m = members->Find(name, false)) {
    // The entry stays in the list with its DISPID and is just marked, so pointers and positions
    // remain valid and an ensured lookup can bring an expando back. The value is swapped out and
    // freed after the unlock. An unknown name also answers S_OK.
    m->kind |= ZELMEMBER_DELETED;
    std::swap(freed, m->value);
    m->object = nullptr;
  }
  members->Unlock();
  FreeStored(freed);
  return S_OK;
}

HRESULT CZELDispatchEx::DeleteMemberByDispID(DISPID dispid) {
  StoredValue* freed = nullptr;
  ZELMemberList* members = MembersIfAny();
  if (!members) return S_OK;
  members->Lock();
  ZELMember* m = members->FindById(dispid);
  // Unlike deletion by name, this leaves members that are not expandos alone, and still answers
  // S_OK for them.
  if (m && (m->kind & ~ZELMEMBER_DELETED) == ZELMEMBER_EXPANDO) {
    m->kind |= ZELMEMBER_DELETED;
    std::swap(freed, m->value);
    m->object = nullptr;
  }
  members->Unlock();
  FreeStored(freed);
  return S_OK;
}

HRESULT CZELDispatchEx::GetMemberProperties(DISPID dispid, DWORD grfdexFetch, DWORD* properties) {
  if (!properties) return E_POINTER;
  *properties = 0;
  DWORD kind = 0;
  bool found = false;
  if (ZELMemberList* members = MembersIfAny()) {
    members->Lock();
    const ZELMember* m = members->FindAnyById(dispid);
    found = m && !(m->kind & ZELMEMBER_DELETED);
    if (found) kind = m->kind;
    members->Unlock();
  }
  // A scope lists its own listener methods and gets the rest of its names from the parent, so an
  // id that is missing here is asked of the parent. ZELObjectScopeParent answers null for other
  // classes, which ends in the unknown-name error.
  if (!found) {
    // A scope's names are its parent's.
    IDispatchEx* parent = ZELObjectScopeParent(this);
    if (!parent) return DISP_E_UNKNOWNNAME;
    const HRESULT hr = parent->GetMemberProperties(dispid, grfdexFetch, properties);
    parent->Release();
    return hr;
  }
  DWORD all = 0;
  // An expando gives CanGet and CanPut, a method CanCall, and a call-or-get member CanGet.
  // Properties outside grfdexFetch are masked away, so a 0 may also mean that the caller did not
  // ask for them.
  if (kind & ZELMEMBER_METHOD) all |= fdexPropCanCall;
  if (kind & (ZELMEMBER_PROPERTY | ZELMEMBER_EXPANDO | ZELMEMBER_CALLORGET)) all |= fdexPropCanGet;
  if (kind & (ZELMEMBER_PROPERTY | ZELMEMBER_EXPANDO)) all |= fdexPropCanPut;
  *properties = all & grfdexFetch;
  return S_OK;
}

namespace {

bool Enumerable(const ZELMember* m) {
  return !(m->kind & ZELMEMBER_DELETED) && (m->kind & (ZELMEMBER_PROPERTY | ZELMEMBER_EXPANDO)) != 0;
}

}  // namespace

HRESULT CZELDispatchEx::GetMemberName(DISPID dispid, BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  HRESULT hr = DISP_E_UNKNOWNNAME;
  ZELMemberList* members = MembersIfAny();
  if (!members) return hr;
  members->Lock();
  // Walks the whole list because it holds both class ids and expando ids. Of two live members with
  // one id, the first in list order gives the name. The caller frees the returned string.
  for (const ZELMember* m : members->Order()) {
    if (m->id == dispid && !(m->kind & ZELMEMBER_DELETED)) {
      *name = SysAllocStringLen(m->name.data(), static_cast<UINT>(m->name.size()));
      hr = S_OK;
      break;
    }
  }
  members->Unlock();
  return hr;
}

// Steps through the properties and expandos in list order; the DISPIDs handed out are the
// members' own, so a caller may use them as it would any other.
HRESULT CZELDispatchEx::GetNextDispID(DWORD, DISPID dispid, DISPID* next) {
  if (!next) return E_POINTER;
  *next = DISPID_UNKNOWN;
  HRESULT hr = S_FALSE;
  ZELMemberList* members = MembersIfAny();
  if (!members) return hr;
  members->Lock();
  const auto& order = members->Order();
  size_t start = 0;
  if (dispid != DISPID_STARTENUM) {
    // An id that is not found, or was deleted since the last step, leaves start at the end, so the
    // enumeration stops with S_FALSE rather than beginning again. With ids 5, 7 and 9 in list
    // order, 7 gives start 2 and the answer 9.
    start = order.size();
    for (size_t i = 0; i < order.size(); ++i) {
      if (order[i]->id == dispid && Enumerable(order[i])) {
        start = i + 1;
        break;
      }
    }
  }
  for (size_t i = start; i < order.size(); ++i) {
    if (Enumerable(order[i])) {
      *next = order[i]->id;
      hr = S_OK;
      break;
    }
  }
  members->Unlock();
  return hr;
}

HRESULT CZELDispatchEx::GetNameSpaceParent(IUnknown**) {
  return E_NOTIMPL;
}

// ---- IMarshal ----

HRESULT CZELDispatchEx::GetUnmarshalClass(REFIID, void*, DWORD destContext, void*, DWORD, CLSID* clsid) {
  // The marshalled form is a number in a table of this process and would mean nothing elsewhere,
  // so other destinations are refused here and in the next two methods.
  if (destContext != MSHCTX_INPROC) return E_FAIL;
  if (!clsid) return E_POINTER;
  *clsid = ZELGetDispatchExClassId();
  return S_OK;
}

HRESULT CZELDispatchEx::GetMarshalSizeMax(REFIID, void*, DWORD destContext, void*, DWORD, DWORD* size) {
  if (destContext != MSHCTX_INPROC) return E_FAIL;
  if (!size) return E_POINTER;
  *size = sizeof(DWORD);
  return S_OK;
}

HRESULT CZELDispatchEx::MarshalInterface(IStream* stream, REFIID, void*, DWORD destContext, void*, DWORD) {
  if (destContext != MSHCTX_INPROC) return E_FAIL;
  if (!stream) return E_POINTER;
  DWORD id;
  {
    // Taken so that two threads marshalling the object for the first time do not enter it twice.
    // The id is then kept for later marshals until Destroy removes it, and it can be unmarshalled
    // any number of times.
    std::lock_guard<std::mutex> hold(MarshalLock());
    id = __atomic_load_n(&marshalId, __ATOMIC_RELAXED);
    if (id == 0) {
      id = IdTableAdd(static_cast<IDispatchEx*>(this), kMarshalKind);
      __atomic_store_n(&marshalId, id, __ATOMIC_RELEASE);
    }
  }
  ULONG written = 0;
  // The stream gets the id and no reference. Whoever marshals must keep the object alive until it
  // has been unmarshalled; after its end the id is not found and the other side gets
  // CO_E_OBJNOTREG.
  const HRESULT hr = stream->Write(&id, sizeof id, &written);
  if (FAILED(hr)) return hr;
  return written == sizeof id ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT CZELDispatchEx::UnmarshalInterface(IStream* stream, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!stream) return E_POINTER;
  // COM may call this on a blank object from the class factory, so it works from the stream alone
  // and returns the object found under the id, not itself.
  DWORD id = 0;
  ULONG read = 0;
  if (FAILED(stream->Read(&id, sizeof id, &read)) || read != sizeof id) return E_FAIL;
  CZELDispatchEx* found = nullptr;
  {
    std::lock_guard<std::mutex> hold(MarshalLock());
    // Cast back to the type the pointer was stored as before going to the class: the table keeps
    // an untyped address, and the two interface bases have different ones.
    auto* entry = static_cast<IDispatchEx*>(IdTableGet(id, kMarshalKind));
    if (entry) {
      auto* candidate = static_cast<CZELDispatchEx*>(entry);
      // Takes a reference only while the object still has one: a count that reached 0 belongs to
      // an object being destroyed.
      LONG count = __atomic_load_n(&candidate->references_, __ATOMIC_ACQUIRE);
      while (count > 0 && !__atomic_compare_exchange_n(&candidate->references_, &count, count + 1, false,
                                                       __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      }
      if (count > 0) found = candidate;
    }
  }
  if (!found) return CO_E_OBJNOTREG;
  const HRESULT hr = found->QueryInterface(riid, object);
  // Drops the temporary reference taken under the lock. A successful query has added the caller's
  // own; after a failed one this restores the count.
  found->Release();
  return hr;
}

HRESULT CZELDispatchEx::ReleaseMarshalData(IStream*) {
  // Nothing to undo: marshalling took no reference, and the table entry belongs to the object
  // until it ends.
  return S_OK;
}
HRESULT CZELDispatchEx::DisconnectObject(DWORD) {
  return S_OK;
}

// ---- Common lookup and invoke ----

HRESULT CZELDispatchEx::CommonGetDispID(const WCHAR* name, DWORD grfdex, DISPID* id) {
  try {
    if (!lookup) {
      *id = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    // A raw class answers for all its names itself: it gets neither built-ins nor expandos from
    // here, and CommonInvoke passes its ids straight on in the same way.
    if (flags & ZELDISPATCH_RAW) return lookup(this, name, grfdex, id);
    if (!(flags & ZELDISPATCH_NAMES) || !name) {
      *id = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    // Built-ins are tried before the class's lookup, so a class cannot take over one of these
    // names unless its flags switch that row off.
    for (const BuiltIn& b : kBuiltIns) {
      if ((flags & b.needs) != b.needs || (b.reserved && (flags & ZELDISPATCH_NORESERVED))) continue;
      if (SameText(name, b.name)) {
        *id = b.id;
        return S_OK;
      }
    }
    const HRESULT hr = lookup(this, name, grfdex, id);
    // An expando is made when the class does not know the name, the caller asks for it to exist
    // and the name is not empty. Any other failure from the lookup is passed on, so a real error
    // does not turn into a new member.
    if (hr != DISP_E_UNKNOWNNAME || !(grfdex & fdexNameEnsure) || !*name) return hr;
    // A new expando; a deleted one of the same name comes back with its old DISPID.
    ZELMemberList* members = Members();
    members->Lock();
    ZELMember* m = members->Find(name, false);
    if (m && (m->kind & ~ZELMEMBER_DELETED) == ZELMEMBER_EXPANDO) {
      m->kind = ZELMEMBER_EXPANDO;
    } else {
      // Also taken when the name belongs to an entry of another kind, such as a deleted method:
      // Add then reuses that entry as an expando under a new id, so the old id no longer leads to
      // it.
      const DISPID created = members->NewId();
      m = created == DISPID_UNKNOWN ? nullptr : members->Add(name, created, ZELMEMBER_EXPANDO, false);
    }
    *id = m ? m->id : DISPID_UNKNOWN;
    members->Unlock();
    return m ? S_OK : DISP_E_UNKNOWNNAME;
  } catch (const std::bad_alloc&) {
    *id = DISPID_UNKNOWN;
    return E_OUTOFMEMORY;
  }
}

HRESULT CZELDispatchEx::CommonInvoke(DISPID id, LCID lcid, WORD wFlags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excep, IServiceProvider* caller) {
  if (!invoke) return DISP_E_MEMBERNOTFOUND;
  try {
    if (!(flags & ZELDISPATCH_RAW)) {
      // Expandos.
      ZELMemberList* members = id >= kFirstListId ? MembersIfAny() : nullptr;
      if (members) {
        members->Lock();
        ZELMember* m = members->FindById(id);
        const bool expando = m && m->kind == ZELMEMBER_EXPANDO;
        // m is still used below without the lock. That works because entries do not move or leave
        // the list; the value, which can be replaced, is touched again under the lock.
        members->Unlock();
        if (expando) {
          // The flags are compared as a whole, so a combined DISPATCH_METHOD |
          // DISPATCH_PROPERTYGET (1 + 2 = 3) matches neither case and answers
          // DISP_E_MEMBERNOTFOUND.
          switch (wFlags) {
            case DISPATCH_PROPERTYPUT: {
              const VARIANT* value = PutValue(params);
              if (!value) return DISP_E_BADPARAMCOUNT;
              // An object may be stored on a ZELCCGlobal object just when its container has the
              // flag for global objects, or when there is no container. Other values pass. The
              // refusal happens before anything is stored, so the former value remains.
              if (value->vt == VT_DISPATCH && ZELDispatchIsClass(this, u"ZELCCGlobal")) {
                ZELContainerRef container = ZELGetBaseContainer(owner);
                if (container && !(container->Flags() & ZELCONTAINER_GLOBALOBJECTS)) {
                  char* name = WideToUtf8(m->name.c_str(), nullptr, 0);
                  ZELTrace("ZELGLOBAL - Bad Callee: {{\\ZELCC.ZELCCGlobal.%08X.%s/}}", static_cast<unsigned>(id),
                           name ? name : "");
                  HeapFreeExt(name);
                  return DISP_E_BADCALLEE;
                }
              }
              StoredValue* stored = VariantCreateMarshalable(value);
              // Without a cookie the value holds no interface-table reference, and recording an
              // object would make the collection take off a reference that does not exist.
              CZELDispatchEx* held = stored->cookie ? HeldObject(value) : nullptr;
              members->Lock();
              // After the swap stored is the previous value, which is freed once the lock is gone.
              // Value and object change in one locked step, as the collection reads them as a
              // pair.
              std::swap(stored, m->value);
              m->object = held;
              if (held) NoteHolder();
              members->Unlock();
              FreeStored(stored);
              return S_OK;
            }
            case DISPATCH_PROPERTYGET: {
              members->Lock();
              // A name that was created by an ensured lookup but not assigned yet has no value,
              // and reading it fails. The value is copied under the lock because a put on another
              // thread could free it.
              const bool has = m->value != nullptr;
              if (has && result) {
                VariantClear(result);
                VariantFromValueRecord(result, m->value);
              }
              members->Unlock();
              return has ? S_OK : DISP_E_MEMBERNOTFOUND;
            }
            default:
              return DISP_E_MEMBERNOTFOUND;
          }
        }
      }
      const UINT argc = params ? params->cArgs : 0;
      if (id == DISPID_ZEL_ONREADYSTATECHANGE) {
        if (wFlags & DISPATCH_PROPERTYPUT) {
          if (argc != 1) return DISP_E_BADPARAMCOUNT;
          if (readyStateHandler) GITRevokeInterface(readyStateHandler);
          IDispatch* function = VariantGetDispatch(PutValue(params));
          // The handler is kept as an interface-table cookie, which ZELDispatchSetReadyState can
          // pass on by number. Assigning something that is no object leaves 0 and so removes the
          // handler; the old registration was revoked just before.
          readyStateHandler = function ? GITRegisterUnknown(function) : 0;
          if (function) function->Release();
          return S_OK;
        }
        if (wFlags & DISPATCH_PROPERTYGET) {
          if (readyStateHandler && result) {
            IDispatch* function = QueryIDispatch(readyStateHandler);
            if (function) {
              VariantClear(result);
              VariantFromDispatch(result, function);
              function->Release();
            }
          }
          return S_OK;
        }
      } else if (id == DISPID_ZEL_READYSTATE) {
        if ((wFlags & DISPATCH_PROPERTYPUT) && argc == 1) {
          // Goes through the setter so that an assignment from script also calls the page's
          // handler, as a change made by native code does.
          ZELDispatchSetReadyState(static_cast<DWORD>(VariantToInt(*PutValue(params))), this, 0);
          return S_OK;
        }
        if (wFlags & DISPATCH_PROPERTYGET) {
          if (result) {
            VariantClear(result);
            VariantFromUInt(result, readyState);
          }
          return S_OK;
        }
      }
      if ((flags & ZELDISPATCH_RESULTS) && IsResultField(id)) {
        const VARIANT* value = PutValue(params);
        if ((wFlags & DISPATCH_PROPERTYPUT) && value) {
          switch (id) {
            case DISPID_ZEL_SUCCESS:
              success = VariantToBool(*value);
              break;
            case DISPID_ZEL_ERROR:
              // Error has no storage of its own: it is the opposite of success, so setting either
              // one changes what both return.
              success = !VariantToBool(*value);
              break;
            case DISPID_ZEL_ERRORCODE:
              errorCode = static_cast<DWORD>(VariantToInt(*value));
              break;
            case DISPID_ZEL_SYSTEMERRORCODE:
              systemErrorCode = static_cast<DWORD>(VariantToInt(*value));
              break;
            default: {
              // The allocated text passes to errorDescription, which frees it later. Its length is
              // set separately and is 0 when the conversion gives nothing.
              char* text = VariantToAnsiAlloc(*value, 0);
              errorDescription.Attach(text);
              errorDescription.length = text ? static_cast<LONG>(std::strlen(text)) : 0;
              break;
            }
          }
        } else if ((wFlags & DISPATCH_PROPERTYGET) && result) {
          VariantClear(result);
          switch (id) {
            case DISPID_ZEL_SUCCESS:
              VariantFromBool(result, success);
              break;
            case DISPID_ZEL_ERROR:
              VariantFromBool(result, !success);
              break;
            case DISPID_ZEL_ERRORCODE:
              VariantFromUInt(result, errorCode);
              break;
            case DISPID_ZEL_SYSTEMERRORCODE:
              VariantFromUInt(result, systemErrorCode);
              break;
            default:
              VariantFromAnsi(result, errorDescription.data ? errorDescription.data : "");
              break;
          }
        }
        return S_OK;
      }
      if (!(flags & ZELDISPATCH_NOAMBIENT) &&
          (id == DISPID_AMBIENT_USERAGENT || id == DISPID_AMBIENT_DLCONTROL || id == DISPID_AMBIENT_SILENT ||
           id == DISPID_AMBIENT_OFFLINEIFNOTCONNECTED)) {
        // These are questions a hosted browser asks its host. Without a container they fall
        // through to the class's invoke.
        if (ZELContainerRef container = ZELGetBaseContainer(owner)) {
          VARIANT answer;
          VariantInit(&answer);
          LONG control = 0;
          if (id == DISPID_AMBIENT_USERAGENT) {
            VariantFromAnsi(&answer, kUserAgent);
          } else if (id == DISPID_AMBIENT_DLCONTROL) {
            if (container->DownloadControl(&control)) VariantFromInt(&answer, control);
          } else {
            // One expression answers two ids: TRUE for offline-if-not-connected and FALSE for
            // silent.
            VariantFromBool(&answer, id == DISPID_AMBIENT_OFFLINEIFNOTCONNECTED);
          }
          // The answer moves into result with whatever it owns, so it is cleared just in the other
          // branch. When the container gives no download control, result stays as it was.
          if (result && answer.vt != VT_EMPTY) {
            VariantClear(result);
            *result = answer;
          } else {
            VariantClear(&answer);
          }
          return S_OK;
        }
      }
    }
    // Reached by raw classes, by ids that none of the branches above took, and by a deleted
    // expando, whose kind no longer equals ZELMEMBER_EXPANDO. The class decides what to do with an
    // id it does not know.
    return invoke(this, id, lcid, wFlags, params, result, excep, caller);
  } catch (...) {
    // C++ exceptions must not cross a COM call, so whatever the class or a conversion throws ends
    // here as DISP_E_EXCEPTION.
    ZELTrace("!CZELDispatchEx::CommonInvoke: Unexpected exception...");
    return DISP_E_EXCEPTION;
  }
}

// ---- Class object ----

namespace {

class DispatchExClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    if (left <= 0) HeapDelete(this);
    return left > 0 ? static_cast<ULONG>(left) : 0;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    ++g_classLockCount;
    CZELDispatchEx* created = nullptr;
    try {
      // A bare object without name, lookup or invoke, which serves COM as something to call
      // UnmarshalInterface on. Invoking a member of it answers DISP_E_MEMBERNOTFOUND.
      created = CZELDispatchEx::Create(nullptr, nullptr, nullptr, nullptr, 0);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    const HRESULT hr = created->QueryInterface(riid, object);
    // Drops the creation reference: after a successful query the caller has the remaining one, and
    // after a failed query the object ends here.
    created->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ++g_classLockCount;
    } else {
      --g_classLockCount;
    }
    return S_OK;
  }

 private:
  LONG references_ = 1;
};

}  // namespace

IClassFactory* ZELDispatchExClassFactoryCreate() {
  return HeapNew<DispatchExClassFactory>();
}

DWORD ZELRegisterDispatchExClass() {
  IClassFactory* factory = ZELDispatchExClassFactoryCreate();
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(ZELGetDispatchExClassId(), factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                   &cookie))) {
    cookie = 0;
  }
  // A successful registration holds the factory itself, so the reference from its creation goes in
  // either case; after a failure this frees the factory. A cookie of 0 then makes the later revoke
  // do nothing.
  factory->Release();
  return cookie;
}

void ZELRevokeDispatchExClass(DWORD cookie) {
  if (cookie) CoRevokeClassObject(cookie);
}

LONG ZELDispatchExClassLockCount() {
  return g_classLockCount.load();
}

// ---- Members and small helpers ----

BOOL ZELDispatchAddMember(const WCHAR* name, CZELDispatchEx* object, DISPID id, DWORD kind) {
  if (!object || !name || !*name) return TRUE;
  // The numeric flag chooses append, so members keep the order in which they were added and a
  // position such as "0" means the first one.
  object->Members()->Add(name, id, kind, (object->flags & ZELDISPATCH_NUMERIC) != 0);
  return TRUE;
}

BOOL ZELDispatchIsClass(const CZELDispatchEx* object, const WCHAR* name) {
  return object && SameText(object->TypeName(), name) ? TRUE : FALSE;
}

BOOL ZELIsObjectOfClass(const VARIANT* value, const WCHAR* name) {
  return ZELDispatchIsClass(ZELVariantToDispatchEx(value), name);
}

BOOL ZELSetVariantInt(VARIANT* out, int value) {
  if (out) VariantFromInt(out, value);
  return FALSE;
}

BOOL ZELSetVariantDispatch(VARIANT* out, IDispatch* object) {
  if (out) VariantFromDispatch(out, object);
  return FALSE;
}

LONG ZELInterfaceItemDestroy(LLITEM* item, ULONG_PTR) {
  // The item owns one reference of the interface in value1. Setting it to 0 after the release
  // makes a second call for the same item harmless and lets it answer 0.
  if (!IsLLItem(item) || !item->value1) return 0;
  reinterpret_cast<IUnknown*>(item->value1)->Release();
  item->value1 = 0;
  return 1;
}

BOOL ZELSIPObjectSetContains(const CZELDispatchEx* object) {
  std::lock_guard<std::mutex> hold(SipSetLock());
  // Compares addresses without reading the object, so the question may be asked about a pointer
  // whose object has already ended. The answer holds for the moment of the call, since no
  // reference is taken.
  return SipSet().count(const_cast<CZELDispatchEx*>(object)) ? TRUE : FALSE;
}

void ZELSIPObjectSetVisit(const std::function<void(CZELDispatchEx*)>& visit) {
  std::lock_guard<std::mutex> hold(SipSetLock());
  // visit runs under SipSetLock, which is not re-entrant. It must not create a ZELSIP object, drop
  // the last reference of one or call ZELSIPObjectSetContains, as these take the lock again and
  // would hang.
  for (CZELDispatchEx* object : SipSet()) visit(object);
}

HRESULT ZELDispatchGetDispID(CZELDispatchEx* object, const WCHAR* name, DISPID* id) {
  ZELMemberList* members = object ? object->MembersIfAny() : nullptr;
  if (!members) return DISP_E_UNKNOWNNAME;
  ZELMemberList& list = *members;
  list.Lock();
  // With the numeric flag a name that starts with a digit is taken as a position. An expando is
  // found here like a class member; creating a missing one is left to CommonGetDispID.
  const ZELMember* m = list.Find(name, (object->flags & ZELDISPATCH_NUMERIC) != 0);
  const bool found = m && !(m->kind & ZELMEMBER_DELETED);
  *id = found ? m->id : DISPID_UNKNOWN;
  list.Unlock();
  return found ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT ZELDispatchForwardGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD, DISPID* id) {
  return ZELDispatchGetDispID(object, name, id);
}

bool ZELDispatchGetExpando(CZELDispatchEx* object, const WCHAR* name, VARIANT* value, DWORD* cookie) {
  ZELMemberList* members = object ? object->MembersIfAny() : nullptr;
  if (!members) return false;
  ZELMemberList& list = *members;
  list.Lock();
  const ZELMember* m = list.Find(name, false);
  const bool found = m && m->kind == ZELMEMBER_EXPANDO && m->value;
  if (found) {
    if (value) VariantFromValueRecord(value, m->value);
    // The cookie is lent: it belongs to the stored value, which the next put or delete of this
    // expando frees. The copy in value does not depend on it.
    if (cookie) *cookie = m->value->cookie;
  }
  list.Unlock();
  return found;
}

BOOL ZELDispatchSetReadyState(DWORD value, CZELDispatchEx* object, DWORD extra) {
  if (!object) return FALSE;
  if (value == object->readyState) return TRUE;
  // Stored before the handler is called, so script that reads ZELReadyState inside it sees the new
  // state. Setting the same state again returns above without a call.
  object->readyState = value;
  if (!object->readyStateHandler) return FALSE;
  JSARRAY arguments{};
  JSArrayInit(&arguments);
  JSArrayPushUInt(&arguments, extra);
  JSArrayPushDispatch(&arguments, static_cast<IDispatchEx*>(object));
  char name[16];
  // A cookie has at most 10 digits, so 16 characters are enough. Delivery reads a numeric
  // interface name as the script function registered under that number.
  std::snprintf(name, sizeof name, "%u", object->readyStateHandler);
  VARIANT answer;
  VariantInit(&answer);
  // 0x700 is ZELAPC_NOCALLER | ZELAPC_ACTION | ZELAPC_KEEPINTERFACE (0x100 + 0x200 + 0x400). The
  // last one matters most: without it the delivery would revoke the handler's registration, and
  // the next change of state would have no function to call. As ZELAPC_ARRAY is not set, the
  // handler gets both items in one array.
  const DWORD code = ZELDeliverAPCEx(object->owner, name, &arguments, &answer, 0x700, nullptr, 0, nullptr, nullptr);
  VariantClear(&answer);
  JSArrayDestroy(&arguments);
  return code == ZELACTION_CONTINUE ? TRUE : FALSE;
}

BOOL ZELSetObjectError(CZELDispatchEx* object, DWORD value, DWORD expected, DWORD systemCode, DWORD rule) {
  if (!object) return TRUE;
  // The rule says how value is judged. Bit 1: success when it equals expected, so 0 against 0
  // succeeds. Bit 2: success when it differs, so a handle of 52 against an expected 0 succeeds.
  // With neither, both must be nonzero and a general code is stored instead of value. If both bits
  // are set, bit 1 decides.
  if (rule & 1) {
    object->errorCode = value;
    object->success = value == expected;
  } else if (rule & 2) {
    object->errorCode = value;
    object->success = value != expected;
  } else {
    object->success = value != 0 && expected != 0;
    object->errorCode = object->success ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE;
  }
  object->systemErrorCode = systemCode;
  // 0xFFFFFFFF stands for no system error to describe: the code is stored as given and the
  // description emptied.
  if (systemCode == 0xFFFFFFFF) {
    object->errorDescription.Alloc(0);
    object->errorDescription.length = 0;
  } else {
    char text[1024];
    // IGNORE_INSERTS is needed because no insert arguments are passed; placeholders such as %1
    // stay in the text instead of being looked up.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, systemCode,
                                   0x400, text, sizeof text, nullptr);
    if (n > 0) {
      std::memcpy(object->errorDescription.Alloc(static_cast<LONG>(n)), text, n);
      object->errorDescription.length = static_cast<LONG>(n);
    }
  }
  return TRUE;
}

BOOL ZELSetObjectSuccess(CZELDispatchEx* object) {
  if (!object) return FALSE;
  // Rule 1 with 0 against 0 gives success with error code 0. The system code is 0 too, so the
  // description becomes the system's text for that code rather than an empty one.
  return ZELSetObjectError(object, 0, 0, 0, 1);
}

LONG ZELSetResultCode(JSARRAY* array, DWORD value) {
  JSArrayClear(array);
  JSArrayPushUInt(array, value);
  return 0;
}

CZELDispatchEx* QueryDispatchExObject(IUnknown* object) {
  if (!object) return nullptr;
  void* found = nullptr;
  if (FAILED(object->QueryInterface(ZELGetDispatchExClassId(), &found)) || !found) return nullptr;
  // The query returned the IDispatchEx base as an untyped pointer, so the cast has to go through
  // that base. The caller owns the reference and must release it.
  return static_cast<CZELDispatchEx*>(static_cast<IDispatchEx*>(found));
}

CZELDispatchEx* ZELVariantToDispatchEx(const VARIANT* value) {
  // The pointer returned at the end is borrowed and good for as long as value holds the object.
  // Code that needs it longer must add a reference.
  IDispatch* object = VariantGetDispatch(value);
  if (!object) return nullptr;
  CZELDispatchEx* found = QueryDispatchExObject(object);
  object->Release();
  if (found) found->Release();  // the argument holds the object
  return found;
}

// ---- Object scopes ----

namespace {

// Hangs on the scope's userData from ZELCreateObjectScope until the destroy call. The parent is
// held by an interface-table cookie rather than a pointer, and that registration keeps it
// available until it is revoked.
struct ObjectScopeData {
  HWND window;
  DWORD parentCookie;
  std::vector<std::u16string> created;  // names the scope created on its parent
};

IDispatchEx* ScopeParent(CZELDispatchEx* object) {
  auto* data = static_cast<ObjectScopeData*>(object->userData);
  // Each call gets a new reference that the caller releases. Null means that the scope has no data
  // or the cookie no longer resolves.
  return data ? QueryIDispatchEx(data->parentCookie) : nullptr;
}

HRESULT ObjectScopeInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* excep, IServiceProvider* caller) {
  if (object->callState & ZELCALL_DESTROY) {
    auto* data = static_cast<ObjectScopeData*>(object->userData);
    if (data) {
      GITRevokeInterface(data->parentCookie);
      HeapDelete(data);
    }
    object->userData = nullptr;
    return S_OK;
  }
  if (object->callState & ZELCALL_CREATE) {
    // Runs inside Create, before userData is set, so nothing here may ask for the parent. The
    // listener methods enter the scope's own list, where ObjectScopeGetDispID's lookup finds them
    // before the parent's names.
    ZELEventTargetAddMethods(object);
    return S_OK;
  }
  // The scope's own listeners; every other name is its parent's.
  if (id >= DISPID_ZEL_REGISTEREVENT && id <= DISPID_ZEL_FIREEVENT)
    return ZELEventTargetInvoke(params, caller, object, id, flags, result);
  IDispatchEx* parent = ScopeParent(object);
  if (!parent) return DISP_E_MEMBERNOTFOUND;
  // The id is passed on unchanged, because the lookup returned the parent's own DISPID. An id of
  // the listener range was already answered above and does not reach the parent.
  const HRESULT hr = parent->InvokeEx(id, lcid, flags, params, result, excep, caller);
  parent->Release();
  return hr;
}

}  // namespace

CZELDispatchEx* ZELCreateObjectScope(IDispatchEx* parent, const ZELContainerRef& container) {
  if (!parent) return nullptr;
  CZELDispatchEx* scope = CZELDispatchEx::Create(u"ZELCCObjectScope", container ? container->Window() : nullptr,
                                                 ZELCCObjectScopeGetDispID, ObjectScopeInvoke, ZELDISPATCH_NAMES);
  auto* data = HeapNew<ObjectScopeData>();
  data->window = scope->owner;
  // The registration is the scope's hold on its parent, so the caller may drop its own reference
  // afterwards.
  data->parentCookie = GITRegisterUnknown(parent);
  scope->userData = data;
  return scope;
}

IDispatchEx* ZELObjectScopeParent(CZELDispatchEx* scope) {
  // Other classes use userData for data of their own, so the class is checked before it is read as
  // scope data.
  return ZELDispatchIsClass(scope, u"ZELCCObjectScope") ? ScopeParent(scope) : nullptr;
}

HRESULT ZELCCObjectScopeGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id) {
  IDispatchEx* parent = ScopeParent(object);
  if (!parent) {
    *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT hr = ZELDispatchGetDispID(object, name, id);
  if (hr != S_OK) {
    BSTR text = SysAllocString(name);
    // Asks first without fdexNameEnsure, to learn whether the parent has the name already. For a
    // new name "x" this fails, the second call creates it on the parent, and "x" is recorded in
    // created; an existing name is not recorded.
    hr = parent->GetDispID(text, grfdex & ~fdexNameEnsure, id);
    if (FAILED(hr) && (grfdex & fdexNameEnsure)) {
      hr = parent->GetDispID(text, grfdex, id);
      if (SUCCEEDED(hr)) static_cast<ObjectScopeData*>(object->userData)->created.emplace_back(name);
    }
    SysFreeString(text);
  }
  parent->Release();
  return hr;
}

// ---- Arguments ----

LONG ZELArgumentInt(DISPPARAMS* params, UINT index) {
  const VARIANT* value = ZELArgument(params, index);
  return value ? VariantToInt(*value) : 0;
}

namespace {

// Returns a heap block that the caller frees with HeapFreeExt, or null without a value. Empty text
// is returned as it is, not resolved, so that an empty argument does not become a path.
char* VariantToPath(const VARIANT* value, bool file) {
  const VARIANT* v = Deref(value);
  if (!v) return nullptr;
  char* text = VariantToExpandedText(8, *v);
  if (text && *text) {
    const std::string path = ZELPagePath(text, file);
    HeapFreeExt(text);
    // The resolved path can be longer than the text, so it gets a block of its own after the old
    // one is freed. The size leaves 8 bytes beyond the terminator.
    text = static_cast<char*>(HeapAllocExt(path.size() + 9));
    std::memcpy(text, path.c_str(), path.size() + 1);
  }
  return text;
}

}  // namespace

char* ZELVariantToPath(const VARIANT* value) {
  return VariantToPath(value, false);
}

char* ZELVariantToFilePath(const VARIANT* value) {
  return VariantToPath(value, true);
}

std::string ZELVariantToURL(const VARIANT* value) {
  const VARIANT* v = Deref(value);
  // The smart pointer frees the expanded text on return. A missing argument gives an empty string,
  // while empty text is still passed to ZELPageURL.
  HeapBlockPtr<char> text(v ? VariantToExpandedText(8, *v) : nullptr);
  return text ? ZELPageURL(text.get()) : std::string();
}
