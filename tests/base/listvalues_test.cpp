/*
 * Checks the lock wrappers and who releases what a list item, a holder or a shared pointer keeps.
 * Ownership is made visible by counting: a fake COM object's refs and a LockedPtr control block's
 * count rise when a reference is stored and must fall back when the list, pair or item goes.
 * Flags, a marker in the second value or a destroy callback decide how an item's value is freed.
 * The COM test has to start COM before the interface table and stop them in the opposite order.
 */
#include "base/listvalues.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/comptr.h"
#include "base/heap.h"
#include "base/locks.h"
#include "comfake.h"

namespace {

TEST(Locks, AutoCriticalSection) {
  // A null section counts as locked, so callers without a section follow the same path; Leave then
  // just resets the flag.
  AutoCriticalSection none(nullptr);
  EXPECT_TRUE(none.locked);
  none.Leave();
  EXPECT_FALSE(none.locked);

  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  {
    AutoCriticalSection held(&section);
    EXPECT_EQ(held.section, &section);
    // The first Leave gives up the section and sets the pointer to null. The second call, and the
    // destructor at the end of the block, then find nothing to leave, which keeps enter and leave
    // balanced.
    held.Leave();
    held.Leave();  // harmless
    EXPECT_EQ(held.section, nullptr);
  }
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
}

TEST(Locks, NamedLock) {
  NamedLock lock;
  std::string longName(200, 'n');
  NamedLockInitNamed(&lock, longName.c_str());
  EXPECT_EQ(lock.spinCount, 4000u);
  // The 200-character name is cut to 131 characters instead of running past the name field.
  EXPECT_EQ(std::strlen(lock.name), 131u);
  LockRecord(&lock);
  // This second entry by the same thread raises the hold count to two, hence the two unlocks
  // before the lock is deleted.
  EXPECT_TRUE(NamedLockTryEnter(&lock));  // re-entrant for its owner
  UnlockRecord(&lock);
  UnlockRecord(&lock);
  EXPECT_EQ(NamedLockSection(&lock), &lock.section);
  NamedLockDelete(&lock);
  NamedLock unnamed;
  NamedLockInit(&unnamed);
  EXPECT_STREQ(unnamed.name, "");
  NamedLockDelete(&unnamed);
}

TEST(ListValues, HoldersAndItemValues) {
  auto* holder = static_cast<LLRef*>(HeapAllocExt(sizeof(LLRef)));
  LLRefFree(holder);  // no list: frees only the holder
  holder = static_cast<LLRef*>(HeapAllocExt(sizeof(LLRef)));
  LLRefCreate(holder);
  // LLF_VALUE1_HEAP makes the item own the duplicated "v", so freeing the holder releases the
  // list, the item and the string together.
  LockedListAddText(LLF_VALUE1_HEAP, "k", holder->list, 0, reinterpret_cast<ULONG_PTR>(StrDupExt("v")), 0);
  LLRefFree(holder);

  LLITEM* item = LLItemCreate();
  EXPECT_TRUE(IsLLItem(item));
  LLItemClearValues(item);  // count 0 changes nothing
  for (auto& v : item->values) {
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"slot");
  }
  // Writing to the slots does not raise the count, and clearing goes by the count. It has to be
  // set by hand here, or the strings would stay allocated.
  item->valueCount = LL_VALUE_SLOTS;
  LLItemClearValues(item);
  EXPECT_EQ(item->valueCount, 0);
  for (const auto& v : item->values) EXPECT_EQ(v.vt, VT_EMPTY);
  LLItemFree(item);
}

TEST(ListValues, StoredValuesAndClearVariants) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  ASSERT_TRUE(GITInitialize());
  FakeComObject object;

  // A stored value with a cookie revokes it and leaves its VARIANT alone.
  auto* withCookie = static_cast<StoredValue*>(HeapAllocExt(sizeof(StoredValue)));
  withCookie->value.vt = VT_UNKNOWN;
  withCookie->value.punkVal = object.Unknown();
  // The VARIANT gets a reference of its own, raising refs from 1 to 2; storing the pointer does
  // not add one.
  object.AddRef();
  withCookie->cookie = GITRegisterUnknown(object.Unknown());
  ASSERT_NE(withCookie->cookie, 0u);
  // The cookie is saved first because StoredVariantFree releases the block that holds it. The
  // failing revoke afterwards shows that the registration is already gone.
  DWORD cookie = withCookie->cookie;
  StoredVariantFree(withCookie);
  EXPECT_FALSE(GITRevokeInterface(cookie));
  EXPECT_EQ(object.refs, 2u);  // the VARIANT's reference was not released
  // Gives back by hand the reference the VARIANT held, so that refs is 1 again for the checks
  // below.
  object.Release();

  LLRef listHolder{};
  LockedListCreate(&listHolder);
  LockedList* list = listHolder.list;
  auto* stored = static_cast<StoredValue*>(HeapAllocExt(sizeof(StoredValue)));
  stored->value.vt = VT_UNKNOWN;
  stored->value.punkVal = object.Unknown();
  object.AddRef();
  // LL_STORED_VALUE_BIT in the second value marks the first as a StoredValue. The "plain" item
  // lacks it and is freed through its heap flag, so one clear covers both kinds.
  LockedListAddText(0, "stored", list, LL_APPEND, reinterpret_cast<ULONG_PTR>(stored), LL_STORED_VALUE_BIT);
  LockedListAddText(LLF_VALUE1_HEAP, "plain", list, LL_APPEND, reinterpret_cast<ULONG_PTR>(StrDupExt("x")), 0);
  EXPECT_TRUE(LockedListClearVariants(list));
  EXPECT_TRUE(LockedListClearVariants(nullptr));
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(object.refs, 1u);  // the stored VARIANT was cleared

  // A list pair frees the stored values of its first list when its last pointer goes.
  {
    LockedPtr<ListPair> pair;
    pair.InitNew();
    EXPECT_EQ(pair->first, nullptr);
    LLRef a{}, b{};
    LockedListCreate(&a);
    LockedListCreate(&b);
    // The pair takes over both lists and frees them at the closing brace, which is why a and b are
    // not freed here. The stored reference takes refs to 2 and back to 1.
    pair->first = a.list;
    pair->second = b.list;
    auto* inPair = static_cast<StoredValue*>(HeapAllocExt(sizeof(StoredValue)));
    inPair->value.vt = VT_UNKNOWN;
    inPair->value.punkVal = object.Unknown();
    object.AddRef();
    LockedListAddText(0, "m", pair->first, 0, reinterpret_cast<ULONG_PTR>(inPair), LL_STORED_VALUE_BIT);
  }
  EXPECT_EQ(object.refs, 1u);
  LockedListFree(&listHolder);
  GITUninitialize();
  CoUninitialize();
}

TEST(ListValues, VariantHolderAndArray) {
  {
    LockedPtr<VARIANT> holder;
    VARIANT* v = LockedPtrVariantInitNew(&holder);
    EXPECT_EQ(v->vt, VT_EMPTY);
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocString(u"cleared at the last release");
    // The copy shares the VARIANT and carries the deleter too, since either pointer may be the
    // last one and has to clear the string.
    LockedPtr<VARIANT> copy(holder);
    EXPECT_NE(copy.deleter, nullptr);
  }
  auto* array = HeapNew<VariantArray>();
  array->items = static_cast<VARIANT*>(HeapAllocExt(3 * sizeof(VARIANT)));
  array->count = 3;
  for (LONG i = 0; i < 3; ++i) {
    array->items[i].vt = VT_BSTR;
    array->items[i].bstrVal = SysAllocString(u"item");
  }
  VariantArrayClear(array);
  EXPECT_EQ(array->items, nullptr);
  // Clearing frees the items but keeps the count at 3, so test items for null before indexing by
  // count. The delete below copes with that state.
  EXPECT_EQ(array->count, 3);
  VariantArrayDelete(array);
}

TEST(ListValues, EnvelopeItemsFreeTheirEnvelope) {
  struct Target {
    int value = 0;
  };
  LockedPtr<Target> target;
  target.InitNew();
  LLRef holder{};
  LockedListCreate(&holder);
  // Marshalling makes an envelope with its own reference, so the count goes from 1 to 2 while the
  // item is in the list.
  LLITEM* item = LockedListAddText(0, "delivery", holder.list, 0, reinterpret_cast<ULONG_PTR>(target.Marshal(0)), 0);
  // The callback has to be in place before the item is removed: it frees the envelope, which
  // brings the count back to 1.
  item->destroy = EnvelopeItemDestroy<Target>;
  EXPECT_EQ(target.control->count, 2);
  LockedListRemoveAt(0, holder.list);
  EXPECT_EQ(target.control->count, 1);
  LLITEM notAnItem{};  // no tag: not a list item
  EXPECT_EQ(EnvelopeItemDestroy<Target>(&notAnItem, 0), 0);
  LockedListFree(&holder);
}

TEST(ListValues, TextValuesAndGlobalValues) {
  LLRef holder{};
  LockedListCreate(&holder);
  EXPECT_FALSE(ListSetTextValue(nullptr, "k", "v"));
  EXPECT_TRUE(ListSetTextValue(holder.list, "name", "first"));
  // Setting an existing name replaces its value, so the list still holds one item.
  EXPECT_TRUE(ListSetTextValue(holder.list, "name", "second"));
  ASSERT_EQ(holder.list->count, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(LockedListGetItemValue(holder.list, 0)), "second");
  LockedListFree(&holder);

  EXPECT_FALSE(GlobalValueSet("", "v"));
  EXPECT_FALSE(GlobalValueSet(nullptr, "v"));
  EXPECT_TRUE(GlobalValueSet("@answer", "42"));
  LONG at = LockedListFindSortedText("@answer", GlobalValuesList(), TRUE, 0);
  ASSERT_GE(at, 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(LockedListGetItemValue(GlobalValuesList(), at)), "42");

  // Handle names are removed without regard to case.
  LockedListAddText(LLF_TEXTKEY, "Handle.One", HandleNameList(), LL_APPEND, 0, 0);
  EXPECT_TRUE(NameListRemove("HANDLE.one"));
  // The spelling matches exactly this time, yet the result is false because the name was already
  // removed.
  EXPECT_FALSE(NameListRemove("Handle.One"));
  EXPECT_FALSE(NameListRemove(nullptr));
}

}  // namespace
