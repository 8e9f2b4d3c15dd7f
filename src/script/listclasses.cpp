/*
 * Serves the script-visible lists through one Invoke routine, plus a small separate object whose
 * single property reads as empty. ZELListInvoke deals with life-cycle, construct and property
 * calls, then hands method calls to Store, Get, Remove or ClearAll, which take the holder's script
 * lock, find the item and build an answer object. A ListHolder owns either a locked list or a
 * token list; Init chooses once, and later code branches on its binary flag. Init must therefore
 * run before a count, lookup or store. Answers are filled from an ItemView that borrows the item's
 * memory, so they are built while the script lock is still held.
 */
#include "script/listclasses.h"

#include <platform/windowing.h>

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
#include "script/fixedresult.h"
#include "script/tokenlist.h"

namespace {

// ZELListInvoke tests method ids by range, so renumbering these values changes which ids reach its
// switch.
enum : DISPID {
  kListLock = 1,
  kListTryLock = 2,
  kListRelease = 3,
  kAddFirst = 4,  // also AddToken
  kAddLast = 5,
  kInsert = 6,
  kChange = 7,
  kJoin = 8,
  kListGet = 9,
  kFind = 10,
  kRemove = 11,
  kClearAll = 12,
  kLength = 13,
  kSequence = 14,
  kIncRefCounter = 15,
  kDecRefCounter = 16,
  kRefCounter = 17
};

// TokenOf applies this to stored tokens and to lookups alike, so in a binary list a text of 600
// characters is stored and later found under the same first 511.
constexpr size_t kMaxTokenChars = 511;
constexpr UINT kMaxValues = LL_VALUE_SLOTS;

// Who holds the script lock: the calling page (its container window), or the thread for callers
// without a page. Calls from other threads' pages reach the object on its own thread, so the
// thread alone cannot tell pages apart.
struct LockOwner {
  HWND page = nullptr;
  DWORD thread = 0;
  // A page owner is compared by window alone. The thread counts only between two callers without a
  // page, so a caller without a page never equals a page, even on the same thread.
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
    // Each round tests under the mutex but waits outside it. A message handled by the pump may
    // call Enter or Leave on this same lock, and locking a std::mutex twice on one thread is
    // undefined.
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        // A page whose window is gone drops its whole depth at once, however often it had entered.
        // An owner without a page has no window to test and keeps the lock until it leaves.
        if (depth_ > 0 && holder_.page && !IsWindow(holder_.page)) depth_ = 0;
        if (depth_ == 0 || holder_ == who) {
          holder_ = who;
          // A page that called Lock stands at depth 1; its AddLast raises that to 2 and back to 1,
          // so the page's own hold outlasts the member call.
          ++depth_;
          return true;
        }
      }
      if (!wait) return false;
      PumpPendingMessages(nullptr);
      // Wakes on new input or after 10 ms. The timeout is needed because Leave signals nobody: a
      // holder on another thread may let go without any message arriving here.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
  }
  // Leaves once; ignored when the owner does not hold the lock.
  void Leave(const LockOwner& who) {
    std::lock_guard<std::mutex> guard(mutex_);
    // holder_ keeps its last value when depth_ reaches 0, so the depth test is what stops one
    // Leave too many from taking the count to -1.
    if (depth_ > 0 && holder_ == who) --depth_;
  }

 private:
  std::mutex mutex_;
  LockOwner holder_;
  LONG depth_ = 0;
};

// A plain list keeps its items in a locked list; a binary list in a token list.
struct ListHolder {
  ListHolder() = default;
  ListHolder(const ListHolder&) = delete;
  ListHolder& operator=(const ListHolder&) = delete;
  // Covers three states: a plain list, a binary list, and a holder that Init never reached, where
  // both pointers are null.
  ~ListHolder() {
    if (list.list) LockedListFree(&list);
    delete tokens;
  }
  // Runs once per holder, since a second call would overwrite the owned pointer. Only one of the
  // two stores is made, and Count and Sequence pick it by `binary` without a null test, so flag
  // and store must agree.
  void Init(bool isBinary, bool isExact) {
    binary = isBinary;
    exact = isExact;
    if (binary) {
      tokens = new TokenList(exact);
    } else {
      LockedListCreate(&list);
    }
  }
  LONG Count() const { return binary ? tokens->Count() : LockedListGetCount(list.list); }
  DWORD Sequence() const { return binary ? tokens->Sequence() : LockedListGetSequence(list.list); }
  LLRef list{};
  TokenList* tokens = nullptr;
  bool binary = false;
  bool exact = false;
  // The last id given out; the first item gets 1. ClearAll leaves it alone, so ids do not repeat
  // after a clear, only once the 32-bit counter wraps.
  DWORD nextId = 0;
  ScriptLock lock;
};

ListHolder* HolderOf(CZELDispatchEx* object) {
  return static_cast<ListHolder*>(object->userData);
}

// Lock and Release each work out the owner anew, so they match only when both come from the same
// page or, without a page, from the same thread.
LockOwner CallerOf(IServiceProvider* caller) {
  const ZELContainerPtr container = ZELCallerContainer(caller);
  return LockOwner{container.IsSet() ? container->window : nullptr, GetCurrentThreadId()};
}

// Enters with waiting on, so the constructor returns only as owner and the result of Enter needs
// no test. The owner is kept so that Leave names exactly the one that entered.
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

// "%x" of the value.
std::u16string Hex(DWORD value) {
  // Eight digits hold any 32-bit value, so the buffer is filled from its end and needs no
  // terminator. The loop runs at least once, which gives "0" for 0; 31 gives "1f".
  char16_t text[8];
  size_t at = 8;
  do {
    const DWORD digit = value & 0xF;
    text[--at] = static_cast<char16_t>(digit < 10 ? u'0' + digit : u'a' + digit - 10);
    value >>= 4;
  } while (value != 0);
  return std::u16string(text + at, 8 - at);
}

// The key bytes of a wide text, terminator included (the list compares them that way).
DWORD KeyBytes(const std::u16string& key) {
  // For "1f" this is (2 + 1) * 2 = 6. Insert and lookup must both count this way, or a stored key
  // would not compare equal.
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
  // The number 255 and the text "ff" give the same token. The cast lets negative numbers wrap, so
  // -1 becomes "ffffffff".
  if (IsNumericVarType(value->vt)) return Hex(static_cast<DWORD>(VariantToInt(*value)));
  return {};
}

// The position an item reference names: a text is a key, a number an index; -1 when none.
LONG Resolve(ListHolder* h, const VARIANT* reference) {
  reference = DerefArgument(reference);
  if (!reference) return -1;
  // The text "1f" and the number 31 ask for different things: in a plain list the text finds the
  // item with Id 31, the number the item at index 31.
  if (reference->vt == VT_BSTR) {
    const std::u16string key = TokenOf(reference);
    if (key.empty()) return -1;
    return h->binary ? h->tokens->Find(key) : LockedListFind(h->list.list, key.c_str(), KeyBytes(key), h->exact);
  }
  if (IsNumericVarType(reference->vt)) {
    // On a binary list the add calls and Change read a number as a token instead, so 255 is stored
    // under "ff" but means index 255 here.
    const LONG index = VariantToInt(*reference);
    return index >= 0 && index < h->Count() ? index : -1;
  }
  return -1;
}

// Where Insert places an item: before the item a key names, or at an index up to the count.
LONG InsertPosition(ListHolder* h, const VARIANT* reference) {
  reference = DerefArgument(reference);
  // Passed on without a range test, because Resolve would refuse an index equal to the count,
  // which Insert accepts in order to append. Store checks the range.
  if (reference && IsNumericVarType(reference->vt)) return VariantToInt(*reference);
  return Resolve(h, reference);
}

// For plain lists only, as a binary holder has no locked list. Turns the -1 of Resolve into a null
// item.
LLITEM* ItemAt(ListHolder* h, LONG position) {
  return position < 0 ? nullptr : static_cast<LLITEM*>(LockedListGetItem(h->list.list, position, TRUE));
}

// Copies the arguments from `first` on into the values.
void CopyValues(VARIANT* values, DISPPARAMS* params, UINT first, UINT count) {
  // `first` and `count` are argument indexes: first 1 and count 4 copy arguments 1 to 3 into
  // values 0 to 2. The caller must already have held count - first to kMaxValues.
  for (UINT i = first; i < count; ++i) {
    // VariantCopyInd frees what the target holds before it writes, so the slot must be a valid
    // empty variant. It also follows by-reference arguments, so the item keeps a value and not a
    // pointer to the caller's variable.
    VariantInit(&values[i - first]);
    VariantCopyInd(&values[i - first], ZELArgument(params, i));
  }
}

void StoreValues(LLITEM* item, DISPPARAMS* params, UINT first, UINT count) {
  // Old values have to be released first, because CopyValues initialises the slots without looking
  // at what they hold.
  LLItemClearValues(item);
  CopyValues(item->values, params, first, count);
  item->valueCount = static_cast<LONG>(count - first);
}

// The answers' members, in the order they are made: a store call's answer has the first four of
// kStored; a Get's answer those of kRead up to its values (a plain list's has no Token).
enum : UINT { kIndexField, kIdField, kLengthField, kSequenceField, kStoredFields };
ZELFixedLayout* StoredLayout() {
  // The names must stand in the order of the enum above, because PutListFields writes by index and
  // not by name.
  static ZELFixedLayout* const layout = ZELFixedLayout::Static({u"Index", u"Id", u"Length", u"Sequence"});
  return layout;
}
#define ZEL_LIST_PARAMS                                                                                     \
  u"Param1", u"Param2", u"Param3", u"Param4", u"Param5", u"Param6", u"Param7", u"Param8", u"Param9", u"Param10", \
      u"Param11", u"Param12", u"Param13", u"Param14", u"Param15", u"Param16"
// Token comes first in a binary list's answer and moves the other members up by one, hence two
// layouts.
ZELFixedLayout* ReadLayout(bool binary) {
  static ZELFixedLayout* const plain = ZELFixedLayout::Static(
      {u"Index", u"Id", u"Length", u"Sequence", u"RefCount", u"TickCount", u"ParamCount", ZEL_LIST_PARAMS});
  static ZELFixedLayout* const tokens = ZELFixedLayout::Static(
      {u"Token", u"Index", u"Id", u"Length", u"Sequence", u"RefCount", u"TickCount", u"ParamCount", ZEL_LIST_PARAMS});
  return binary ? tokens : plain;
}
#undef ZEL_LIST_PARAMS
static_assert(kMaxValues == 16, "the read layouts name 16 values");

// What an answer tells of an item.
struct ItemView {
  LONG position;
  DWORD id;
  DWORD tick;
  // The token and the values point into the item and are not owned here, so a view is good only
  // until that item is changed, replaced or removed.
  std::u16string_view token;
  const VARIANT* values;
  UINT valueCount;
};

// Store puts a plain item's id into owner2. Such an item has no token, so that member stays empty.
ItemView ViewOf(LONG position, const LLITEM* item) {
  return {position, item->owner2, item->tick, {}, item->values, static_cast<UINT>(item->valueCount)};
}

ItemView ViewOf(LONG position, TokenItem* item) {
  return {position, item->id, item->tick, item->Token(), item->Values(), item->valueCount};
}

// An answer with `count` members of the layout and the success flag.
CZELDispatchEx* NewResult(CZELDispatchEx* object, ZELFixedLayout* layout, UINT count, bool ok) {
  // `count` takes only the front part of the layout, so one layout serves items with different
  // numbers of values, and failures with no members.
  CZELDispatchEx* answer = ZELCreateFixedResult(object->owner, layout, count, ZELDISPATCH_INSTANCE);
  ZELSetObjectError(answer, ok ? 1 : 0, 1, static_cast<DWORD>(-1), 4);
  return answer;
}

CZELDispatchEx* NewResult(CZELDispatchEx* object, bool ok) {
  return NewResult(object, StoredLayout(), 0, ok);
}

HRESULT Answer(CZELDispatchEx* answer, VARIANT* result) {
  ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(answer));
  // Gives up the creation reference once the variant is set, so callers must not touch `answer`
  // afterwards.
  answer->Release();
  return S_OK;
}

// Index, Id, Length and Sequence from `at` on.
void PutListFields(CZELDispatchEx* answer, UINT at, ListHolder* h, const ItemView& item) {
  VariantFromUInt(ZELFixedResultValue(answer, at + kIndexField), static_cast<ULONG>(item.position));
  VariantFromWide(ZELFixedResultValue(answer, at + kIdField), Hex(item.id).c_str());
  // Read after the change was made: an AddLast to an empty list reports Index 0 and Length 1.
  VariantFromUInt(ZELFixedResultValue(answer, at + kLengthField), static_cast<ULONG>(h->Count()));
  VariantFromUInt(ZELFixedResultValue(answer, at + kSequenceField), h->Sequence());
}

// A null view means nothing was stored. Script then gets an object without members and with the
// failure flag, while the call itself still succeeds.
CZELDispatchEx* StoredResult(CZELDispatchEx* object, ListHolder* h, const ItemView* item) {
  CZELDispatchEx* answer = NewResult(object, StoredLayout(), item ? static_cast<UINT>(kStoredFields) : 0u, item != nullptr);
  if (item) PutListFields(answer, 0, h, *item);
  return answer;
}

CZELDispatchEx* ReadResult(CZELDispatchEx* object, ListHolder* h, const ItemView* item) {
  if (!item) return NewResult(object, false);
  const UINT at = h->binary ? 1 : 0;
  // The members before the values are Token (binary only), four list fields and three more. A
  // binary item with 2 values has 1 + 4 + 3 + 2 = 10 members, with Param1 at index 8; 16 values
  // give 24, the whole layout.
  CZELDispatchEx* answer = NewResult(object, ReadLayout(h->binary), at + kStoredFields + 3 + item->valueCount, true);
  // The copy supplies the terminator, which a string view does not promise.
  if (h->binary) VariantFromWide(ZELFixedResultValue(answer, 0), std::u16string(item->token).c_str());
  PutListFields(answer, at, h, *item);
  VariantFromUInt(ZELFixedResultValue(answer, at + kStoredFields), 0);  // RefCount
  VariantFromUInt(ZELFixedResultValue(answer, at + kStoredFields + 1), item->tick);
  VariantFromUInt(ZELFixedResultValue(answer, at + kStoredFields + 2), item->valueCount);
  for (UINT i = 0; i < item->valueCount; ++i)
    VariantCopy(ZELFixedResultValue(answer, at + kStoredFields + 3 + i), &item->values[i]);
  return answer;
}

// AddFirst, AddLast, AddToken and Change on a binary list.
HRESULT StoreToken(CZELDispatchEx* object, ListHolder* h, DISPID id, DISPPARAMS* params, VARIANT* result) {
  const UINT count = ZELArgumentCount(params);
  const std::u16string token = TokenOf(ZELArgument(params, 0));
  // Insert is refused here because the token, not the caller, decides where an item stands.
  if (id == kInsert || token.empty()) return DISP_E_TYPEMISMATCH;
  // A token and 1 to 16 values, so 2 to 17 arguments.
  if (count <= 1 || count - 1 > kMaxValues) return DISP_E_BADPARAMCOUNT;
  TokenList& tokens = *h->tokens;
  TokenItem* stored = nullptr;
  LONG position = -1;
  if (id == kChange) {
    position = tokens.Find(token);
    if (const TokenItem* old = tokens.At(position)) {
      // NewItem is told the number of values, so Change builds a new item rather than refilling
      // the old one. Token, id and tick are taken from `old` before ReplaceAt puts the new item in
      // its place.
      stored = tokens.NewItem(old->Token(), count - 1);
      stored->id = old->id;
      stored->tick = old->tick;
      CopyValues(stored->Values(), params, 1, count);
      tokens.ReplaceAt(position, stored);
    }
  } else {
    stored = tokens.NewItem(token, count - 1);
    stored->id = ++h->nextId;
    CopyValues(stored->Values(), params, 1, count);
    // AddFirst, AddLast and AddToken all end here alike; the position reported is the one Put
    // chose.
    position = tokens.Put(stored);
  }
  if (!result) return S_OK;
  const ItemView view = stored ? ViewOf(position, stored) : ItemView{};
  return Answer(StoredResult(object, h, stored ? &view : nullptr), result);
}

// AddFirst, AddLast, AddToken, Insert and Change.
HRESULT Store(CZELDispatchEx* object, ListHolder* h, DISPID id, DISPPARAMS* params, VARIANT* result,
              IServiceProvider* caller) {
  // Held until the answer is built, because the view points into the stored item. StoreToken
  // relies on this guard and takes none of its own.
  ScriptLockScope guard(h->lock, caller);
  if (h->binary) return StoreToken(object, h, id, params, result);
  const UINT count = ZELArgumentCount(params);
  LockedList* list = h->list.list;
  // Index of the first value argument: 0 for the adds, 1 after the reference of Insert and Change.
  // The adds thus take 1 to 16 arguments, the other two 2 to 17.
  UINT first = 0;
  LONG position = -1;
  if (id == kInsert || id == kChange) {
    if (count == 0) return DISP_E_BADPARAMCOUNT;
    first = 1;
  }
  if (count <= first || count - first > kMaxValues) return DISP_E_BADPARAMCOUNT;

  LLITEM* item = nullptr;
  if (id == kChange) {
    position = Resolve(h, ZELArgument(params, 0));
    item = ItemAt(h, position);
    // Only the values are replaced; id, key and position stay, so a reference script kept still
    // finds the item.
    if (item) StoreValues(item, params, first, count);
  } else {
    LLITEM* fresh = LLItemCreate();
    // Taken before the position is checked, so a refused Insert uses up an id and leaves a gap in
    // the numbering.
    fresh->owner2 = ++h->nextId;
    StoreValues(fresh, params, first, count);
    const LONG length = LockedListGetCount(list);
    position = id == kAddFirst ? 0 : id == kAddLast ? length : InsertPosition(h, ZELArgument(params, 0));
    // With three items, positions 0 to 3 are accepted and 3 appends. A key that was not found
    // arrives as -1 and inserts nothing.
    if (position >= 0 && position <= length) {
      // The key is the Id, so a text reference finds the item by what the result reported.
      const std::u16string key = Hex(fresh->owner2);
      item = LockedListInsert(KeyBytes(key), list, key.c_str(), position, 0, 0, LLF_TEXTKEY, fresh);
    }
    // The new item belongs to this function until the list has taken it, so a bad position and a
    // failed insert both free it here.
    if (!item) LLItemFree(fresh);
  }
  if (!result) return S_OK;
  const ItemView view = item ? ViewOf(position, item) : ItemView{};
  return Answer(StoredResult(object, h, item ? &view : nullptr), result);
}

HRESULT Get(CZELDispatchEx* object, ListHolder* h, DISPPARAMS* params, VARIANT* result, IServiceProvider* caller) {
  if (ZELArgumentCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  ScriptLockScope guard(h->lock, caller);
  const LONG position = Resolve(h, ZELArgument(params, 0));
  if (!result) return S_OK;
  ItemView view{};
  bool found = false;
  if (h->binary) {
    if (TokenItem* item = h->tokens->At(position)) {
      view = ViewOf(position, item);
      found = true;
    }
  } else if (const LLITEM* item = ItemAt(h, position)) {
    view = ViewOf(position, item);
    found = true;
  }
  // The guard outlives this expression, so the values are copied into the answer before another
  // page can change the item.
  return Answer(ReadResult(object, h, found ? &view : nullptr), result);
}

HRESULT Remove(CZELDispatchEx* object, ListHolder* h, DISPPARAMS* params, VARIANT* result, IServiceProvider* caller) {
  if (ZELArgumentCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  ScriptLockScope guard(h->lock, caller);
  const LONG position = Resolve(h, ZELArgument(params, 0));
  // A reference that finds nothing is not a call error; the answer just carries the failure flag.
  const bool removed =
      position >= 0 && (h->binary ? h->tokens->RemoveAt(position) : LockedListRemoveAt(position, h->list.list));
  return result ? Answer(NewResult(object, removed), result) : S_OK;
}

HRESULT ClearAll(CZELDispatchEx* object, ListHolder* h, DISPPARAMS* params, VARIANT* result, IServiceProvider* caller) {
  if (ZELArgumentCount(params) != 0) return DISP_E_BADPARAMCOUNT;
  ScriptLockScope guard(h->lock, caller);
  if (h->binary) {
    h->tokens->Clear();
  } else {
    LockedListClear(h->list.list, FALSE);
  }
  // Counted again under the same lock, so the flag reports the state reached rather than assuming
  // it.
  const bool empty = h->Count() == 0;
  return result ? Answer(NewResult(object, empty), result) : S_OK;
}

void AddListMembers(CZELDispatchEx* object, bool binary) {
  static const struct {
    const char16_t* name;
    DISPID id;
  } kMethods[] = {{u"Lock", kListLock},
                  {u"TryLock", kListTryLock},
                  {u"Release", kListRelease},
                  {u"AddFirst", kAddFirst},
                  {u"AddLast", kAddLast},
                  {u"Insert", kInsert},
                  {u"Change", kChange},
                  {u"Join", kJoin},
                  {u"Get", kListGet},
                  {u"Find", kFind},
                  {u"Remove", kRemove},
                  {u"ClearAll", kClearAll},
                  {u"IncRefCounter", kIncRefCounter},
                  {u"DecRefCounter", kDecRefCounter},
                  {u"RefCounter", kRefCounter}};
  for (const auto& m : kMethods) ZELDispatchAddMember(m.name, object, m.id, ZELMEMBER_METHOD);
  // Shares the id of AddFirst, which works because StoreToken treats the adds alike.
  if (binary) ZELDispatchAddMember(u"AddToken", object, kAddFirst, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"Length", object, kLength, ZELMEMBER_PROPERTY);
  ZELDispatchAddMember(u"Sequence", object, kSequence, ZELMEMBER_PROPERTY);
}

HRESULT ConstructList(CZELDispatchEx* prototype, DISPPARAMS* params, VARIANT* result) {
  const UINT count = ZELArgumentCount(params);
  if (count > 1) return DISP_E_BADPARAMCOUNT;
  CZELDispatchEx* object = CZELDispatchEx::Create(prototype->TypeName(), prototype->owner, prototype->lookup,
                                                  prototype->invoke, ZELDISPATCH_INSTANCE);
  // The holder must be in userData by the time Create returns; that is the work of the life-cycle
  // branch of ZELListInvoke.
  ListHolder* h = HolderOf(object);
  // The class name tells the two kinds of list apart. The optional argument becomes `exact`, false
  // when left out. Init has to come before AddListMembers, which is passed the binary flag it
  // sets.
  h->Init(ZELDispatchIsClass(object, u"ZELBinaryList"), count == 1 && VariantToBool(*DerefArgument(ZELArgument(params, 0))));
  AddListMembers(object, h->binary);
  ZELSetObjectSuccess(object);
  ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(object));
  object->Release();
  return S_OK;
}

}  // namespace

HRESULT ZELListInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, IServiceProvider* caller) {
  // Tested first, because these calls manage the holder that the code below reads.
  if (IsLifeCycleCall(id, lcid, flags, params, excep, caller)) {
    RecordLifeCycle<ListHolder>(object);
    return S_OK;
  }
  if (result) VariantInit(result);
  // Comes before the holder test: the called object serves only as the prototype of a new one.
  if (flags & DISPATCH_CONSTRUCT) return ConstructList(object, params, result);
  ListHolder* h = HolderOf(object);
  if (!h || !(object->flags & ZELDISPATCH_RESULTS)) return DISP_E_MEMBERNOTFOUND;
  // A prototype's own list (an instance made its list when it was constructed).
  if (!h->tokens && !h->list.list) h->Init(ZELDispatchIsClass(object, u"ZELBinaryList"), false);
  if (id == kLength || id == kSequence) {
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    const ULONG value = id == kLength ? static_cast<ULONG>(h->Count()) : h->Sequence();
    if (result) VariantFromUInt(result, value);
    return S_OK;
  }
  if (!(flags & DISPATCH_METHOD) || id < kListLock || id > kSequence) return DISP_E_MEMBERNOTFOUND;
  switch (id) {
    case kListLock:
    case kListTryLock: {
      if (ZELArgumentCount(params) != 0) return DISP_E_BADPARAMCOUNT;
      // Unlike a ScriptLockScope this entry outlasts the call, so each Lock or successful TryLock
      // needs its own Release. Lock returns only once entered and therefore reports no value.
      const bool entered = h->lock.Enter(CallerOf(caller), id == kListLock);
      if (id == kListTryLock && result) VariantFromBool(result, entered);
      return S_OK;
    }
    case kListRelease:
      if (ZELArgumentCount(params) != 0) return DISP_E_BADPARAMCOUNT;
      h->lock.Leave(CallerOf(caller));
      return S_OK;
    case kAddFirst:
    case kAddLast:
    case kInsert:
    case kChange:
      return Store(object, h, id, params, result, caller);
    case kListGet:
      return Get(object, h, params, result, caller);
    case kRemove:
      return Remove(object, h, params, result, caller);
    case kClearAll:
      return ClearAll(object, h, params, result, caller);
    default:  // Join and Find exist as names only
      return DISP_E_MEMBERNOTFOUND;
  }
}

// Creation gives the object its own heap block and destruction frees it. Constructing takes no
// arguments and adds the Id member under number 2, the number tested at the end.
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
        CZELDispatchEx::Create(object->TypeName(), object->owner, object->lookup, object->invoke, ZELDISPATCH_INSTANCE);
    ZELDispatchAddMember(u"Id", made, 2, ZELMEMBER_PROPERTY);
    ZELSetObjectSuccess(made);
    ZELSetVariantDispatch(result, static_cast<IDispatchEx*>(made));
    made->Release();
    return S_OK;
  }
  // The result was initialised above and is left so, which makes Id read as empty.
  if (id == 2 && (flags & DISPATCH_PROPERTYGET)) return S_OK;
  return DISP_E_MEMBERNOTFOUND;
}
