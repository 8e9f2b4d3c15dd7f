#include "script/listclasses.h"

#include <platform/windowing.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "base/heap.h"
#include "base/lockedlist.h"
#include "base/msgloop.h"
#include "base/variants.h"
#include "browser/basecontainer.h"
#include "browser/eventtarget.h"
#include "browser/returndata.h"
#include "script/dataclass_internal.h"

namespace {

enum : DISPID {
  kLock = 1,
  kTryLock = 2,
  kRelease = 3,
  kAddFirst = 4,  // also AddToken
  kAddLast = 5,
  kInsert = 6,
  kChange = 7,
  kJoin = 8,
  kGet = 9,
  kFind = 10,
  kRemove = 11,
  kClearAll = 12,
  kLength = 13,
  kSequence = 14,
  kIncRefCounter = 15,
  kDecRefCounter = 16,
  kRefCounter = 17
};

constexpr size_t kMaxTokenChars = 511;
constexpr UINT kMaxValues = LL_VALUE_SLOTS;

// Who holds the script lock: the calling page (its container window), or the thread for callers
// without a page. Calls from other threads' pages reach the object on its own thread, so the
// thread alone cannot tell pages apart.
struct LockOwner {
  HWND page = nullptr;
  DWORD thread = 0;
  bool operator==(const LockOwner& other) const {
    return page ? page == other.page : (!other.page && thread == other.thread);
  }
};

// The lock script takes with Lock and every member takes for its run. It is not the list's
// critical section: a lock left by a page that went away must be given up by another caller.
class ScriptLock {
 public:
  // Enters for the owner (re-entrant). Without `wait`, false when another owner holds it. While
  // waiting the thread keeps handling its messages: the holder's Release may arrive through them.
  bool Enter(const LockOwner& who, bool wait) {
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        if (depth_ > 0 && holder_.page && !IsWindow(holder_.page)) depth_ = 0;
        if (depth_ == 0 || holder_ == who) {
          holder_ = who;
          ++depth_;
          return true;
        }
      }
      if (!wait) return false;
      PumpPendingMessages(nullptr);
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }
  // Leaves once; ignored when the owner does not hold the lock.
  void Leave(const LockOwner& who) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (depth_ > 0 && holder_ == who) --depth_;
  }

 private:
  std::mutex mutex_;
  LockOwner holder_;
  LONG depth_ = 0;
};

struct ListHolder {
  ListHolder() { LockedListCreate(&list); }
  ListHolder(const ListHolder&) = delete;
  ListHolder& operator=(const ListHolder&) = delete;
  ~ListHolder() { LockedListFree(&list); }
  LLRef list{};
  bool binary = false;
  bool exact = false;
  DWORD nextId = 0;
  ScriptLock lock;
};

ListHolder* HolderOf(CZELDispatchEx* object) {
  return static_cast<ListHolder*>(object->userData);
}

LockOwner CallerOf(IServiceProvider* caller) {
  const ZELContainerPtr container = ZELCallerContainer(caller);
  return LockOwner{container.IsSet() ? container->window : nullptr, GetCurrentThreadId()};
}

class ScriptLockScope {
 public:
  ScriptLockScope(ScriptLock& lock, IServiceProvider* caller) : lock_(lock), who_(CallerOf(caller)) {
    lock_.Enter(who_, true);
  }
  ~ScriptLockScope() { lock_.Leave(who_); }
  ScriptLockScope(const ScriptLockScope&) = delete;
  ScriptLockScope& operator=(const ScriptLockScope&) = delete;

 private:
  ScriptLock& lock_;
  LockOwner who_;
};

std::u16string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(value));
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// The key bytes of a wide text, terminator included (the list compares them that way).
DWORD KeyBytes(const std::u16string& key) {
  return static_cast<DWORD>((key.size() + 1) * sizeof(char16_t));
}

// The token of a binary list: a text cut to 511 characters, a number as "%x", else empty.
std::u16string TokenOf(const VARIANT* value) {
  value = DerefArgument(value);
  if (!value) return {};
  if (value->vt == VT_BSTR) {
    std::u16string text = value->bstrVal ? std::u16string(value->bstrVal) : std::u16string();
    if (text.size() > kMaxTokenChars) text.resize(kMaxTokenChars);
    return text;
  }
  if (IsNumericVarType(value->vt)) return Hex(static_cast<DWORD>(VariantToInt(*value)));
  return {};
}

// The position an item reference names: a text is a key, a number an index; -1 when none.
LONG Resolve(ListHolder* h, const VARIANT* reference) {
  reference = DerefArgument(reference);
  if (!reference) return -1;
  LockedList* list = h->list.list;
  if (reference->vt == VT_BSTR) {
    const std::u16string key = TokenOf(reference);
    if (key.empty()) return -1;
    return h->binary ? LockedListFindSorted(list, key.c_str(), KeyBytes(key), h->exact, nullptr)
                     : LockedListFind(list, key.c_str(), KeyBytes(key), h->exact);
  }
  if (IsNumericVarType(reference->vt)) {
    const LONG index = VariantToInt(*reference);
    return index >= 0 && index < LockedListGetCount(list) ? index : -1;
  }
  return -1;
}

// Where Insert places an item: before the item a key names, or at an index up to the count.
LONG InsertPosition(ListHolder* h, const VARIANT* reference) {
  reference = DerefArgument(reference);
  if (reference && IsNumericVarType(reference->vt)) return VariantToInt(*reference);
  return Resolve(h, reference);
}

LLITEM* ItemAt(ListHolder* h, LONG position) {
  return position < 0 ? nullptr : static_cast<LLITEM*>(LockedListGetItem(h->list.list, position, TRUE));
}

std::u16string KeyText(const LLITEM* item) {
  if (!item || !item->key || item->keyLength < sizeof(char16_t)) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(item->key), item->keyLength / sizeof(char16_t) - 1);
}

void StoreValues(LLITEM* item, DISPPARAMS* params, UINT first, UINT count) {
  LLItemClearValues(item);
  for (UINT i = first; i < count; ++i) {
    VARIANT* slot = &item->values[item->valueCount];
    VariantInit(slot);
    VariantCopyInd(slot, ZELArgument(params, i));
    ++item->valueCount;
  }
}

CZELDispatchEx* NewResult(CZELDispatchEx* object, bool ok) {
  return ZELCreateReturnObject(object->owner, ok ? 1 : 0, 1, static_cast<DWORD>(-1), 4);
}

HRESULT Answer(CZELDispatchEx* answer, VARIANT* result) {
  ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(answer));
  answer->Release();
  return S_OK;
}

void AddListFields(CZELDispatchEx* answer, ListHolder* h, LONG position, const LLITEM* item) {
  ZELReturnDataAddUInt(answer, u"Index", static_cast<ULONG>(position));
  ZELReturnDataAddBSTR(answer, u"Id", Hex(item->owner2).c_str());
  ZELReturnDataAddUInt(answer, u"Length", static_cast<ULONG>(LockedListGetCount(h->list.list)));
  ZELReturnDataAddUInt(answer, u"Sequence", LockedListGetSequence(h->list.list));
}

// AddFirst, AddLast, AddToken, Insert and Change.
HRESULT Store(CZELDispatchEx* object, ListHolder* h, DISPID id, DISPPARAMS* params, VARIANT* result,
              IServiceProvider* caller) {
  const UINT count = ZELArgumentCount(params);
  LockedList* list = h->list.list;
  ScriptLockScope guard(h->lock, caller);
  std::u16string token;
  UINT first = 0;
  LONG position = -1;
  if (h->binary) {
    token = TokenOf(ZELArgument(params, 0));
    if (id == kInsert || token.empty()) return DISP_E_TYPEMISMATCH;
    first = 1;
  } else if (id == kInsert || id == kChange) {
    if (count == 0) return DISP_E_BADPARAMCOUNT;
    first = 1;
  }
  if (count <= first || count - first > kMaxValues) return DISP_E_BADPARAMCOUNT;

  LLITEM* item = nullptr;
  if (id == kChange) {
    position = h->binary ? LockedListFindSorted(list, token.c_str(), KeyBytes(token), h->exact, nullptr)
                         : Resolve(h, ZELArgument(params, 0));
    item = ItemAt(h, position);
    if (item) StoreValues(item, params, first, count);
  } else {
    LLITEM* fresh = LLItemCreate();
    fresh->owner2 = ++h->nextId;
    StoreValues(fresh, params, first, count);
    if (h->binary) {
      item =
          LockedListInsertSortedAt(token.c_str(), list, KeyBytes(token), 0, 0, h->exact, LLF_TEXTKEY, fresh, &position);
    } else {
      const LONG length = LockedListGetCount(list);
      position = id == kAddFirst ? 0 : id == kAddLast ? length : InsertPosition(h, ZELArgument(params, 0));
      if (position >= 0 && position <= length) {
        // The key is the Id, so a text reference finds the item by what the result reported.
        const std::u16string key = Hex(fresh->owner2);
        item = LockedListInsert(KeyBytes(key), list, key.c_str(), position, 0, 0, LLF_TEXTKEY, fresh);
      }
    }
    if (!item) LLItemFree(fresh);
  }
  if (!result) return S_OK;
  CZELDispatchEx* answer = NewResult(object, item != nullptr);
  if (item) AddListFields(answer, h, position, item);
  return Answer(answer, result);
}

HRESULT Get(CZELDispatchEx* object, ListHolder* h, DISPPARAMS* params, VARIANT* result, IServiceProvider* caller) {
  if (ZELArgumentCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  ScriptLockScope guard(h->lock, caller);
  const LONG position = Resolve(h, ZELArgument(params, 0));
  const LLITEM* item = ItemAt(h, position);
  if (!result) return S_OK;
  CZELDispatchEx* answer = NewResult(object, item != nullptr);
  if (item) {
    if (h->binary) ZELReturnDataAddBSTR(answer, u"Token", KeyText(item).c_str());
    AddListFields(answer, h, position, item);
    ZELReturnDataAddUInt(answer, u"RefCount", 0);
    ZELReturnDataAddUInt(answer, u"TickCount", item->tick);
    ZELReturnDataAddUInt(answer, u"ParamCount", static_cast<ULONG>(item->valueCount));
    for (LONG i = 0; i < item->valueCount; ++i) {
      char name[16];
      std::snprintf(name, sizeof(name), "Param%d", static_cast<int>(i + 1));
      const std::u16string wide(name, name + std::char_traits<char>::length(name));
      ZELReturnDataAddVariant(answer, wide.c_str(), &item->values[i]);
    }
  }
  return Answer(answer, result);
}

HRESULT Remove(CZELDispatchEx* object, ListHolder* h, DISPPARAMS* params, VARIANT* result, IServiceProvider* caller) {
  if (ZELArgumentCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  ScriptLockScope guard(h->lock, caller);
  const LONG position = Resolve(h, ZELArgument(params, 0));
  const bool removed = position >= 0 && LockedListRemoveAt(position, h->list.list);
  return result ? Answer(NewResult(object, removed), result) : S_OK;
}

HRESULT ClearAll(CZELDispatchEx* object, ListHolder* h, DISPPARAMS* params, VARIANT* result, IServiceProvider* caller) {
  if (ZELArgumentCount(params) != 0) return DISP_E_BADPARAMCOUNT;
  ScriptLockScope guard(h->lock, caller);
  LockedListClear(h->list.list, FALSE);
  const bool empty = LockedListGetCount(h->list.list) == 0;
  return result ? Answer(NewResult(object, empty), result) : S_OK;
}

void AddListMembers(CZELDispatchEx* object, bool binary) {
  static const struct {
    const char16_t* name;
    DISPID id;
  } kMethods[] = {{u"Lock", kLock},
                  {u"TryLock", kTryLock},
                  {u"Release", kRelease},
                  {u"AddFirst", kAddFirst},
                  {u"AddLast", kAddLast},
                  {u"Insert", kInsert},
                  {u"Change", kChange},
                  {u"Join", kJoin},
                  {u"Get", kGet},
                  {u"Find", kFind},
                  {u"Remove", kRemove},
                  {u"ClearAll", kClearAll},
                  {u"IncRefCounter", kIncRefCounter},
                  {u"DecRefCounter", kDecRefCounter},
                  {u"RefCounter", kRefCounter}};
  for (const auto& m : kMethods) ZELDispatchAddMember(m.name, object, m.id, ZELMEMBER_METHOD);
  if (binary) ZELDispatchAddMember(u"AddToken", object, kAddFirst, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"Length", object, kLength, ZELMEMBER_PROPERTY);
  ZELDispatchAddMember(u"Sequence", object, kSequence, ZELMEMBER_PROPERTY);
}

HRESULT ConstructList(CZELDispatchEx* prototype, DISPPARAMS* params, VARIANT* result) {
  const UINT count = ZELArgumentCount(params);
  if (count > 1) return DISP_E_BADPARAMCOUNT;
  CZELDispatchEx* object = CZELDispatchEx::Create(prototype->className, prototype->owner, prototype->lookup,
                                                  prototype->invoke, ZELDISPATCH_INSTANCE);
  ListHolder* h = HolderOf(object);
  h->binary = ZELDispatchIsClass(object, u"ZELBinaryList");
  h->exact = count == 1 && VariantToBool(*DerefArgument(ZELArgument(params, 0)));
  AddListMembers(object, h->binary);
  ZELSetObjectSuccess(object);
  ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(object));
  object->Release();
  return S_OK;
}

}  // namespace

HRESULT ZELListInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, IServiceProvider* caller) {
  if (IsLifeCycleCall(id, lcid, flags, params, excep, caller)) {
    RecordLifeCycle<ListHolder>(object);
    return S_OK;
  }
  if (result) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) return ConstructList(object, params, result);
  ListHolder* h = HolderOf(object);
  if (!h || !(object->flags & ZELDISPATCH_RESULTS)) return DISP_E_MEMBERNOTFOUND;
  if (id == kLength || id == kSequence) {
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    const ULONG value =
        id == kLength ? static_cast<ULONG>(LockedListGetCount(h->list.list)) : LockedListGetSequence(h->list.list);
    if (result) VariantFromUInt(result, value);
    return S_OK;
  }
  if (!(flags & DISPATCH_METHOD) || id < kLock || id > kSequence) return DISP_E_MEMBERNOTFOUND;
  switch (id) {
    case kLock:
    case kTryLock: {
      if (ZELArgumentCount(params) != 0) return DISP_E_BADPARAMCOUNT;
      const bool entered = h->lock.Enter(CallerOf(caller), id == kLock);
      if (id == kTryLock && result) VariantFromBool(result, entered);
      return S_OK;
    }
    case kRelease:
      if (ZELArgumentCount(params) != 0) return DISP_E_BADPARAMCOUNT;
      h->lock.Leave(CallerOf(caller));
      return S_OK;
    case kAddFirst:
    case kAddLast:
    case kInsert:
    case kChange:
      return Store(object, h, id, params, result, caller);
    case kGet:
      return Get(object, h, params, result, caller);
    case kRemove:
      return Remove(object, h, params, result, caller);
    case kClearAll:
      return ClearAll(object, h, params, result, caller);
    default:  // Join and Find exist as names only
      return DISP_E_MEMBERNOTFOUND;
  }
}

HRESULT ZELBinaryInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, IServiceProvider* caller) {
  if (IsLifeCycleCall(id, lcid, flags, params, excep, caller)) {
    if (object->callState == ZELCALL_CREATE) {
      object->userData = HeapAllocExt(3 * sizeof(DWORD));
    } else if (object->callState & ZELCALL_DESTROY) {
      HeapFreeExt(object->userData);
      object->userData = nullptr;
    }
    return S_OK;
  }
  if (result) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) {
    if (ZELArgumentCount(params) != 0) return DISP_E_BADPARAMCOUNT;
    CZELDispatchEx* made =
        CZELDispatchEx::Create(object->className, object->owner, object->lookup, object->invoke, ZELDISPATCH_INSTANCE);
    ZELDispatchAddMember(u"Id", made, 2, ZELMEMBER_PROPERTY);
    ZELSetObjectSuccess(made);
    ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(made));
    made->Release();
    return S_OK;
  }
  if (id == 2 && (flags & DISPATCH_PROPERTYGET)) return S_OK;
  return DISP_E_MEMBERNOTFOUND;
}
