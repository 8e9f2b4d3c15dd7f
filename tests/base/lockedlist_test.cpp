#include "base/lockedlist.h"

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/heap.h>
#include <platform/manualclock.h>
#include <platform/oleauto.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/heap.h"

namespace {

struct ListFixture {
  LLRef holder{};
  ListFixture() { LockedListCreate(&holder); }
  ~ListFixture() { LockedListFree(&holder); }
  LockedList* operator->() const { return holder.list; }
  LockedList* get() const { return holder.list; }
};

std::string KeyAt(LockedList* list, LONG i) {
  return static_cast<const char*>(LockedListGetItem(list, i, FALSE));
}

TEST(KeyCompare, Table) {
  struct Case {
    DWORD n;
    const char* a;
    const char* b;
    BOOL exact;
    int sign;
  } cases[] = {
      {2, "a", "a.b", TRUE, -1},      {4, "a.b", "a.c", TRUE, -1}, {4, "a.c", "a.b", TRUE, 1},
      {2, "a", "A", TRUE, 1},         {2, "a", "A", FALSE, 0},     {4, "A.B", "a.c", FALSE, -1},
      {1, "", "", TRUE, 0},           {1, nullptr, "", TRUE, 0},   {2, nullptr, "b", TRUE, -1},
      {2, "b", nullptr, TRUE, 1},     {3, "ab", "ab", TRUE, 0},    {2, "\xe9", "a", TRUE, 1},  // unsigned bytes
      {2, "\xc9", "\xe9", FALSE, -1},  // only ASCII letters fold
      {4, "[Z]", "[z]", FALSE, 0},    {2, "[", "{", FALSE, -1},
  };
  for (const Case& c : cases) {
    int r = KeyCompare(c.n, c.a, c.b, c.exact);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
  }
  EXPECT_EQ(KeyCompare(2, "", "b", TRUE), -'b');  // an empty key gives minus the other's first byte
  EXPECT_EQ(KeyCompare(2, "b", nullptr, TRUE), 'b');
}

TEST(LockedList, BinarySearchProbes) {
  ListFixture list;
  LONG probe = 0;
  EXPECT_EQ(LockedListFindSorted(list.get(), "a", 2, TRUE, &probe), -1);
  EXPECT_EQ(probe, LL_NOT_PROBED);
  // The first sorted insertion into an empty list goes to position 0.
  ASSERT_NE(LockedListInsertSortedText("m", 0, list.get(), 0, 0, TRUE), nullptr);
  for (const char* k : {"d", "t", "a", "z", "p"}) LockedListInsertSortedText(k, 0, list.get(), 0, 0, TRUE);
  // a d m p t z
  struct Case {
    const char* key;
    LONG found;
  } cases[] = {{"a", 0}, {"m", 2}, {"z", 5}, {"b", -1}, {"zz", -1}, {"0", -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(LockedListFindSorted(list.get(), c.key, static_cast<DWORD>(strlen(c.key) + 1), TRUE, &probe), c.found)
        << c.key;
    EXPECT_GE(probe, 0);
    EXPECT_LE(probe, 5);
  }
}

// The search reads an item only where the first key bytes kept beside the index do not decide: its
// answers stay those of KeyCompare on keys that share or differ in those bytes, in case, in length
// (a searched key shorter than 8 bytes equal to an item's beginning), and on empty and address keys.
TEST(LockedList, SortedSearchAgreesWithKeyCompare) {
  const std::vector<std::string> keys = {"",          "a",         "A",        "ab",        "abcdefgh", "abcdefgH",
                                         "abcdefghi", "abcdefgz",  "abcdefg",  "Abcdefgh1", "\xe9t\xc9", "zz",
                                         "ZZ.top",    "[bracket]", "{brace}",  "m\x01",     "section.name.x"};
  std::vector<std::string> probes = keys;
  for (const std::string& k : keys) {
    std::string upper = k;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    probes.push_back(upper);
    probes.push_back(k + "~");
    if (!k.empty()) probes.push_back(k.substr(0, k.size() - 1));
  }
  for (BOOL exact : {TRUE, FALSE}) {
    ListFixture list;
    for (const std::string& k : keys) LockedListInsertSortedText(k.c_str(), 0, list.get(), 0, 0, exact);
    for (const std::string& p : probes) {
      const DWORD n = static_cast<DWORD>(p.size() + 1);
      const LONG at = LockedListFindSorted(list.get(), p.c_str(), n, exact, nullptr);
      if (at >= 0) {
        EXPECT_EQ(0, KeyCompare(n, p.c_str(), KeyAt(list.get(), at).c_str(), exact)) << p << " exact " << exact;
      } else {
        for (LONG i = 0; i < LockedListGetCount(list.get()); ++i)
          EXPECT_NE(0, KeyCompare(n, p.c_str(), KeyAt(list.get(), i).c_str(), exact)) << p << " exact " << exact;
      }
    }
  }
  // Keys of bytes: a searched key of 3 bytes finds the item it begins (n bytes are compared).
  ListFixture bytes;
  for (const char* k : {"abcdefghij", "abd", "b"}) {
    std::string key(k);
    key.resize(10, 'x');
    LockedListInsertSorted(key.data(), bytes.get(), 10, 0, 0, TRUE, 0, nullptr);
  }
  EXPECT_EQ(0, LockedListFindSorted(bytes.get(), "abc", 3, TRUE, nullptr));
  EXPECT_EQ(-1, LockedListFindSorted(bytes.get(), "abx", 3, TRUE, nullptr));
  // Address keys order by their value.
  ListFixture addresses;
  int cells[4];
  for (int* c : {&cells[2], &cells[0], &cells[3]}) LockedListInsertValue(&addresses.holder, 0, c, 0);
  EXPECT_EQ(0, LockedListFindSorted(addresses.get(), &cells[0], 0, FALSE, nullptr));
  EXPECT_EQ(2, LockedListFindSorted(addresses.get(), &cells[3], 0, FALSE, nullptr));
  EXPECT_EQ(-1, LockedListFindSorted(addresses.get(), &cells[1], 0, FALSE, nullptr));
}

TEST(LockedList, PositionsClampAndReadsRefuseOutOfRange) {
  ListFixture list;
  LockedListAddText(0, "b", list.get(), 0, 0, 0);
  LockedListAddText(0, "c", list.get(), LL_APPEND, 0, 0);
  LockedListAddText(0, "a", list.get(), -7, 0, 0);
  LockedListAddText(0, "d", list.get(), 3, 0, 0);  // == count appends
  LockedListAddText(0, "x", list.get(), 2, 0, 0);
  std::vector<std::string> keys;
  for (LONG i = 0; i < list->count; ++i) keys.push_back(KeyAt(list.get(), i));
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "x", "c", "d"}));
  EXPECT_EQ(LockedListGetItem(list.get(), -1, TRUE), nullptr);
  EXPECT_EQ(LockedListGetItem(list.get(), list->count, TRUE), nullptr);
  EXPECT_FALSE(LockedListRemoveAt(list->count, list.get()));
  EXPECT_EQ(LockedListAddText(0, "", list.get(), 0, 0, 0), nullptr);
  EXPECT_EQ(LockedListAddText(0, nullptr, list.get(), 0, 0, 0), nullptr);
  EXPECT_EQ(LockedListFindText("x", list.get()), 2);
  EXPECT_EQ(LockedListFindText("X", list.get()), -1);
  list->refuseRead = 1;
  EXPECT_EQ(LockedListGetItem(list.get(), 0, TRUE), nullptr);
  list->refuseRead = 0;
  list->refuseInsert = 1;
  EXPECT_EQ(LockedListAddText(0, "y", list.get(), 0, 0, 0), nullptr);
}

TEST(LockedList, SortedInsertOfAnExistingKeyReplacesInPlace) {
  ListFixture list;
  for (const char* k : {"b", "a", "c"}) LockedListInsertSortedText(k, 0, list.get(), 1, 0, FALSE);
  auto* before = static_cast<LLITEM*>(LockedListGetItem(list.get(), 1, TRUE));
  DWORD sequence = before->sequence;
  LLITEM* replaced = LockedListInsertSortedText("B", 0, list.get(), 42, 0, FALSE);
  EXPECT_EQ(replaced, before);
  EXPECT_EQ(list->count, 3);
  EXPECT_EQ(replaced->sequence, sequence);
  EXPECT_EQ(replaced->value1, 42u);
  EXPECT_EQ(replaced->position, -1);
  EXPECT_EQ(KeyAt(list.get(), 1), "B");
  // Removal by text ignores case even in a list sorted exactly.
  ListFixture exact;
  for (const char* k : {"alpha", "beta", "gamma"}) LockedListInsertSortedText(k, 0, exact.get(), 0, 0, TRUE);
  EXPECT_TRUE(LockedListRemoveSortedText(exact.get(), "BETA"));
  EXPECT_EQ(exact->count, 2);
  // A clear that keeps the list usable also forgets it was sorted.
  LockedListClear(list.get(), FALSE);
  EXPECT_EQ(list->flags & LL_SORTED, 0u);
  EXPECT_EQ(list->sequence, 0u);
}

// A sorted insert tells where the item stands: at its new place, at the place of the item it
// replaced, or -1 when the list refuses it.
TEST(LockedList, SortedInsertReportsThePosition) {
  for (const BOOL exact : {TRUE, FALSE}) {
    ListFixture list;
    for (const char* key : {"m", "c", "x", "a", "z", "n", "b", "M", "c", "y", "aa"}) {
      LONG at = -2;
      LLITEM* item = LockedListInsertSortedAt(key, list.get(), static_cast<DWORD>(std::strlen(key) + 1), 0, 0, exact,
                                              LLF_TEXTKEY, nullptr, &at);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(at, LockedListFindSortedText(key, list.get(), exact, 0)) << key << " exact " << exact;
      EXPECT_EQ(LockedListGetItem(list.get(), at, TRUE), item) << key;
    }
    EXPECT_EQ(list->count, exact ? 10 : 9);
    list->refuseInsert = 1;
    LONG at = 0;
    EXPECT_EQ(LockedListInsertSortedAt("q", list.get(), 2, 0, 0, exact, LLF_TEXTKEY, nullptr, &at), nullptr);
    EXPECT_EQ(at, -1);
    list->refuseInsert = 0;
  }
}

TEST(LockedList, ValueItemsOrderByAddress) {
  ListFixture list;
  for (ULONG_PTR k : {30u, 10u, 20u, 40u}) LockedListInsertValue(&list.holder, 0, reinterpret_cast<void*>(k), k * 2);
  for (LONG i = 0; i < 4; ++i) EXPECT_EQ(LockedListGetItemValue(list.get(), i), static_cast<ULONG_PTR>((i + 1) * 20));
  EXPECT_EQ(list->dataBytes, 0);
  EXPECT_TRUE(LockedListRemoveKey(reinterpret_cast<void*>(20), &list.holder));
  EXPECT_FALSE(LockedListRemoveKey(reinterpret_cast<void*>(25), &list.holder));
  EXPECT_EQ(list->count, 3);
  // Address keys far apart (more than 2^31) still order correctly.
  ULONG_PTR far = static_cast<ULONG_PTR>(1) << 40;
  LockedListInsertValue(&list.holder, 0, reinterpret_cast<void*>(far), 7);
  LockedListInsertValue(&list.holder, 0, reinterpret_cast<void*>(5), 5);
  EXPECT_EQ(LockedListGetItemValue(list.get(), 0), 5u);
  EXPECT_EQ(LockedListGetItemValue(list.get(), list->count - 1), 7u);
}

// Number keys and text keys in one list: a search never reads a number as memory, and a list
// copied onto itself keeps its items.
TEST(LockedList, MixedKeysAndSelfCopy) {
  ListFixture list;
  LockedListRefInsertAt(0, &list.holder, reinterpret_cast<void*>(0x20), LL_APPEND, 1, 0);
  LockedListAddText(0, "text", list.get(), LL_APPEND, 2, 0);
  EXPECT_EQ(LockedListFindText("text", list.get()), 1);
  EXPECT_EQ(LockedListFind(list.get(), reinterpret_cast<void*>(0x20), 0, TRUE), 0);

  ListFixture sorted;
  for (const char* k : {"b", "a", "c"}) LockedListInsertSortedText(k, 0, sorted.get(), 0, 0, TRUE);
  EXPECT_FALSE(LockedListRemoveKey(reinterpret_cast<void*>(0x20), &sorted.holder));
  EXPECT_EQ(sorted->count, 3);

  EXPECT_TRUE(LockedListCopy(sorted.get(), sorted.get()));
  EXPECT_EQ(sorted->count, 3);
}

TEST(LockedList, JoinAndSortBySequence) {
  ListFixture list;
  LockedListAddText(0, "b", list.get(), LL_APPEND, 0, 0);
  LockedListAddText(0, "a", list.get(), 0, 0, 0);
  char* joined = nullptr;
  DWORD length = 0;
  ASSERT_TRUE(LockedListJoin(list.get(), &joined, &length, ";", 0));
  EXPECT_STREQ(joined, "a;b");
  EXPECT_EQ(length, 2u);
  HeapFreeExt(joined);
  LockedListSortBySequence(list.get());
  EXPECT_EQ(KeyAt(list.get(), 0), "b");
  EXPECT_EQ(list->head, LockedListGetItem(list.get(), 0, TRUE));
  EXPECT_EQ(list->tail->next, nullptr);
  ASSERT_TRUE(LockedListJoin(list.get(), &joined, nullptr, nullptr, 1));
  EXPECT_STREQ(joined, "ba");
  HeapFreeExt(joined);
  EXPECT_EQ(list->dataBytes, 0);  // releasing join leaves items without keys
  EXPECT_EQ(list->count, 2);
}

TEST(LockedList, CopyDuplicatesOwnedValues) {
  ListFixture source, destination;
  char* heapValue = StrDupExt("heap value");
  BSTR text = SysAllocString(u"bstr value");
  LLITEM* item = LockedListAddText(LLF_VALUE1_HEAP | LLF_VALUE2_BSTR, "k1", source.get(), LL_APPEND,
                                   reinterpret_cast<ULONG_PTR>(heapValue), reinterpret_cast<ULONG_PTR>(text));
  item->owner = 9;
  item->ownerValue = 2.5;
  LockedListAddText(0, "k2", source.get(), LL_APPEND, 1234, 0);
  source->reservedA = 5;
  LockedListAddText(0, "old", destination.get(), 0, 0, 0);

  ASSERT_TRUE(LockedListCopy(source.get(), destination.get()));
  EXPECT_FALSE(LockedListCopy(source.get(), nullptr));
  ASSERT_EQ(destination->count, 2);
  auto* copy = static_cast<LLITEM*>(LockedListGetItem(destination.get(), 0, TRUE));
  EXPECT_NE(copy->value1, item->value1);
  EXPECT_STREQ(reinterpret_cast<const char*>(copy->value1), "heap value");
  EXPECT_NE(copy->value2, item->value2);
  EXPECT_EQ(std::u16string(reinterpret_cast<BSTR>(copy->value2)), u"bstr value");
  EXPECT_EQ(copy->sequence, item->sequence);
  EXPECT_EQ(copy->owner, 9u);
  EXPECT_EQ(copy->ownerValue, 2.5);
  EXPECT_EQ(LockedListGetItemValue(destination.get(), 1), 1234u);
  EXPECT_EQ(destination->reservedA, 5u);
  // Both lists free their own values (the sanitizer builds catch a double free or a leak).
  LockedListClear(source.get(), FALSE);
  EXPECT_STREQ(reinterpret_cast<const char*>(copy->value1), "heap value");
}

LONG CountingDestroy(LLITEM* item, ULONG_PTR data) {
  ++*reinterpret_cast<int*>(data);
  item->value1 = 0;
  return 1;
}

TEST(LockedList, DestroyCallbackReplacesValueFreeing) {
  ListFixture list;
  int calls = 0;
  LLITEM* item = LockedListAddText(LLF_VALUE1_HEAP, "k", list.get(), 0, 0x1, 0);  // not a heap block
  item->destroy = CountingDestroy;
  item->callbackData = reinterpret_cast<ULONG_PTR>(&calls);
  LockedListReplaceAtText("k2", list.get(), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(item->destroy, CountingDestroy);  // the reused item keeps its callback
  LockedListRemoveAt(0, list.get());
  EXPECT_EQ(calls, 2);
}

// The index gives back the room a burst of items made it grow to: the items left keep their order,
// and once all are gone the list holds what it held when new.
TEST(LockedList, IndexShrinksAsABurstDrains) {
  ListFixture list;
  const SIZE_T before = HeapLiveBytes();
  for (int i = 0; i < 5000; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%05d", i);
    LockedListAddText(0, key, list.get(), list->count, 0, 0);
  }
  EXPECT_GE(list->capacity, 5000u);
  while (list->count > 300) LockedListRemoveAt(list->count % 2 == 0 ? 0 : list->count - 1, list.get());
  EXPECT_LT(list->capacity, 1200u);
  EXPECT_EQ(KeyAt(list.get(), 0), "k02350");
  EXPECT_EQ(KeyAt(list.get(), 299), "k02649");
  while (list->count > 0) LockedListRemoveAt(0, list.get());
  EXPECT_EQ(list->capacity, 0u);
  EXPECT_EQ(HeapLiveBytes(), before);
}

// A list is made without an index; it gets one with its first item and keeps it while it stays
// small. Every look-up and change answers on the list without one.
TEST(LockedList, TheIndexComesWithTheFirstItem) {
  ListFixture list;
  EXPECT_EQ(list->capacity, 0u);
  EXPECT_EQ(list->index, nullptr);
  EXPECT_EQ(LockedListGetItem(list.get(), 0, TRUE), nullptr);
  EXPECT_EQ(LockedListFind(list.get(), "a", 1, TRUE), -1);
  EXPECT_EQ(LockedListFindSorted(list.get(), "a", 1, TRUE, nullptr), -1);
  EXPECT_EQ(LockedListFindSortedText("a", list.get(), FALSE, 0), -1);
  EXPECT_FALSE(LockedListRemoveKey("a", &list.holder));
  LockedListSortBySequence(list.get());
  LockedListRefClear(&list.holder);
  EXPECT_EQ(list->capacity, 0u);

  // It grows from a few slots, item after item, keeping every item in its place.
  for (int i = 0; i < 600; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%03d", i);
    LockedListAddText(0, key, list.get(), list->count, 0, 0);
    ASSERT_GT(list->capacity, static_cast<DWORD>(list->count));
    if (i == 0) {
      EXPECT_LT(list->capacity, LL_INDEX_STEP) << "a one-item list has a small index";
    }
  }
  EXPECT_EQ(KeyAt(list.get(), 0), "k000");
  EXPECT_EQ(KeyAt(list.get(), 599), "k599");
  EXPECT_EQ(LockedListFindSortedText("k321", list.get(), FALSE, 0), 321);
  LockedListRefClear(&list.holder);

  // A small list keeps its index when it empties, so that it does not make it again.
  LockedListAddText(0, "a", list.get(), 0, 0, 0);
  const DWORD small = list->capacity;
  LockedListRemoveAt(0, list.get());
  EXPECT_EQ(list->capacity, small);
  LockedListAddText(0, "c", list.get(), 0, 0, 0);
  EXPECT_EQ(KeyAt(list.get(), 0), "c");
}

TEST(LockedList, ExpiringCacheSweepRemovesItemsPastTheirLifetime) {
  ManualClock clock(1000ull * 1000000);
  ScopedClockSource use(&clock);
  ListFixture cache;
  struct Entry {
    const char* key;
    DWORD lifetime;
  } entries[] = {{"never", 0xFFFFFFFFu}, {"now", 0}, {"soon", 500}, {"later", 5000}};
  for (const Entry& e : entries) LockedListInsertSortedText(e.key, 0, cache.get(), 0, 0, FALSE)->lifetime = e.lifetime;
  ExpiringCacheSweep(cache.get());
  EXPECT_EQ(LockedListFindSortedText("now", cache.get(), FALSE, 0), -1);
  EXPECT_EQ(cache->count, 3);
  clock.AdvanceMilliseconds(500);
  ExpiringCacheSweep(cache.get());
  EXPECT_EQ(LockedListFindSortedText("soon", cache.get(), FALSE, 0), -1);
  clock.AdvanceMilliseconds(100000);
  ExpiringCacheSweep(cache.get());
  ASSERT_EQ(cache->count, 1);
  EXPECT_EQ(KeyAt(cache.get(), 0), "never");
}

// ---- Search by text item ----

// A list of more than a few items answers a search by text item from a hash of its keys. Whatever
// changed the list, the item found is the one the binary search finds at the same moment (none
// where it finds none), under both case rules: the hash never answers for a key the list let go,
// never misses one it holds, never picks another of two keys equal without case, and finds
// nothing where the list's order keeps the binary search from finding it.
class TextItemSearch {
 public:
  // Searches every key ever used, its capitals and a few absent keys in both case rules.
  void Agree(LockedList* list, const std::string& stage) {
    SCOPED_TRACE(stage);
    for (const std::string& key : probes_) {
      for (BOOL exact : {TRUE, FALSE}) {
        const LONG at = LockedListFindSortedText(key.c_str(), list, exact, 0);
        ASSERT_EQ(LockedListFindSortedTextItem(list, key.c_str(), exact), at >= 0 ? list->index[at] : nullptr)
            << key << " exact " << exact;
      }
    }
  }
  const char* Key(const std::string& key) {
    probes_.insert(key);
    std::string upper = key;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    probes_.insert(upper);
    return probes_.find(key)->c_str();
  }
  static std::string Name(const char* stem, int i) {
    char text[32];
    std::snprintf(text, sizeof(text), "%s.%04d", stem, i);
    return text;
  }

 private:
  std::set<std::string> probes_ = {"", "absent", "key", "key.", "key.99999", "~"};
};

TEST(LockedList, TextItemSearchAgreesWithTheBinarySearchThroughEveryChange) {
  TextItemSearch search;
  ListFixture list;
  // Exact order, with keys that differ only in case (so a search without case takes the binary
  // search's answer, whichever of the two it meets).
  for (int i = 0; i < 300; ++i) {
    LockedListInsertSortedText(search.Key(TextItemSearch::Name(i % 7 ? "key" : "KEY", (i * 37) % 300)), 0,
                               list.get(), i, 0, TRUE);
    if (i % 50 == 0) LockedListInsertSortedText(search.Key(TextItemSearch::Name("key", i)), 0, list.get(), i, 0, TRUE);
  }
  search.Agree(list.get(), "filled");
  for (int i = 300; i < 1200; ++i)
    LockedListInsertSortedText(search.Key(TextItemSearch::Name("key", i)), 0, list.get(), i, 0, TRUE);
  search.Agree(list.get(), "grown");
  // An equal key replaces the item's value in place, or puts a given item in the old one's place.
  LockedListInsertSortedText("key.0500", 0, list.get(), 5000, 0, TRUE);
  EXPECT_EQ(5000u, LockedListFindSortedTextItem(list.get(), "key.0500", TRUE)->value1);
  LLITEM* given = LockedListInsertSorted("key.0600", list.get(), 9, 6000, 0, TRUE, LLF_TEXTKEY, LLItemCreate());
  EXPECT_EQ(given, LockedListFindSortedTextItem(list.get(), "key.0600", TRUE));
  // A new key at a position, in order with its neighbours.
  const LONG at = LockedListFindSortedText("key.0700", list.get(), TRUE, 0);
  ASSERT_NE(nullptr, LockedListReplaceAtText(search.Key("key.0700~"), list.get(), at));
  search.Agree(list.get(), "replaced");
  // Removals, by position and by a search without case, down to a few dozen items.
  for (LONG i = LockedListGetCount(list.get()) - 1; i >= 0; i -= 2) LockedListRemoveAt(i, list.get());
  for (int i = 0; i < 1200; i += 3) LockedListRemoveSortedText(list.get(), TextItemSearch::Name("KEY", i).c_str());
  search.Agree(list.get(), "removed");
  while (LockedListGetCount(list.get()) > 70) LockedListRemoveAt(LockedListGetCount(list.get()) / 2, list.get());
  search.Agree(list.get(), "drained");
  // Items added by position: after the last in order, then out of order at either end (of the
  // list and of a copy).
  LockedListAddText(0, search.Key("zebra"), list.get(), LL_APPEND, 0, 0);
  search.Agree(list.get(), "appended");
  ListFixture copy;
  ASSERT_TRUE(LockedListCopy(list.get(), copy.get()));
  search.Agree(copy.get(), "copied");
  LockedListAddText(0, search.Key("zz.first"), copy.get(), 0, 0, 0);
  search.Agree(copy.get(), "out of order at the start");
  LockedListAddText(0, search.Key("aaa.last"), list.get(), LL_APPEND, 0, 0);
  search.Agree(list.get(), "out of order at the end");
  LockedListClear(list.get(), FALSE);
  search.Agree(list.get(), "cleared");
  // Filled again in a scrambled order, then put back in the order of insertion.
  for (int i = 0; i < 200; ++i)
    LockedListInsertSortedText(search.Key(TextItemSearch::Name("key", (i * 73) % 200)), 0, list.get(), 0, 0, TRUE);
  search.Agree(list.get(), "refilled");
  char* joined = nullptr;
  ASSERT_TRUE(LockedListJoin(list.get(), &joined, nullptr, nullptr, 1));
  HeapFreeExt(joined);
  search.Agree(list.get(), "keys released");
  LockedListClear(list.get(), FALSE);
  for (int i = 0; i < 200; ++i)
    LockedListInsertSortedText(TextItemSearch::Name("key", (i * 73) % 200).c_str(), 0, list.get(), 0, 0, TRUE);
  search.Agree(list.get(), "filled once more");
  LockedListSortBySequence(list.get());
  search.Agree(list.get(), "by sequence");

  // Without case: a key equal to another in all but case replaces it, the new spelling standing.
  ListFixture folded;
  for (int i = 0; i < 200; ++i)
    LockedListInsertSortedText(search.Key(TextItemSearch::Name(i % 2 ? "Mixed" : "mixed", i)), 0, folded.get(), i, 0,
                               FALSE);
  LockedListInsertSortedText(search.Key("aaa"), 0, folded.get(), 0, 0, FALSE);
  LockedListInsertSortedText(search.Key("BBB"), 0, folded.get(), 0, 0, FALSE);
  search.Agree(folded.get(), "without case");
  LockedListInsertSortedText(search.Key("MIXED.0010"), 0, folded.get(), 10000, 0, FALSE);
  EXPECT_EQ(10000u, LockedListFindSortedTextItem(folded.get(), "mixed.0010", FALSE)->value1);
  EXPECT_EQ("MIXED.0010", std::string(reinterpret_cast<const char*>(
                              LockedListFindSortedTextItem(folded.get(), "Mixed.0010", FALSE)->key)));
  for (int i = 0; i < 200; i += 4) LockedListRemoveSortedText(folded.get(), TextItemSearch::Name("MIXED", i).c_str());
  search.Agree(folded.get(), "without case, replaced and removed");
}

// ---- Many sorted insertions at once ----

// Everything an item and the list keep, in index order; the chain must follow the index.
std::vector<std::string> Shape(LockedList* list) {
  std::vector<std::string> out;
  char text[160];
  std::snprintf(text, sizeof text, "count %ld sequence %lu sorted %d bytes %ld", static_cast<long>(list->count),
                static_cast<unsigned long>(list->sequence), (list->flags & LL_SORTED) != 0,
                static_cast<long>(list->dataBytes));
  out.push_back(text);
  const LLITEM* chained = list->head;
  for (LONG i = 0; i < list->count; ++i, chained = chained ? chained->next : nullptr) {
    const LLITEM* item = list->index[i];
    std::snprintf(text, sizeof text, "%s = %lu/%lu flags %lx sequence %lu position %ld length %lu chained %d",
                  reinterpret_cast<const char*>(item->key), static_cast<unsigned long>(item->value1),
                  static_cast<unsigned long>(item->value2), static_cast<unsigned long>(item->flags),
                  static_cast<unsigned long>(item->sequence), static_cast<long>(item->position),
                  static_cast<unsigned long>(item->keyLength), chained == item);
    out.push_back(text);
  }
  out.push_back(list->tail && !list->tail->next && (list->count == 0 || list->tail == list->index[list->count - 1])
                    ? "tail"
                    : "bad tail");
  return out;
}

// The entries of one batch: keys drawn with repeats from a small set, some in capitals, some
// marked keep, a few empty; values numbered by entry.
std::vector<LLSORTEDTEXT> Batch(std::vector<std::string>* texts, int count, int spread, unsigned seed) {
  std::mt19937 random(seed);
  texts->clear();
  texts->reserve(static_cast<size_t>(count));
  std::vector<LLSORTEDTEXT> entries;
  for (int i = 0; i < count; ++i) {
    const int n = static_cast<int>(random() % static_cast<unsigned>(spread));
    std::string key = random() % 9 == 0 ? "" : TextItemSearch::Name(n % 5 == 0 ? "Key" : "key", n);
    if (n % 11 == 0) key += ".sub";
    texts->push_back(key);
    entries.push_back({nullptr, static_cast<ULONG_PTR>(1000 + i), static_cast<ULONG_PTR>(i % 3),
                       i % 2 ? 0x100u : 0u, random() % 4 == 0});
  }
  for (size_t i = 0; i < entries.size(); ++i) entries[i].text = (*texts)[i].c_str();
  return entries;
}

TEST(LockedList, ManySortedTextsAtOnceLeaveTheListAsOneAfterAnother) {
  struct Case {
    const char* name;
    int before;    // items already in the list, in order
    bool hashed;   // a search by text item made it keep its hash
    bool ordered;  // else one item stands out of order
    int entries;
    int spread;  // distinct keys the entries are drawn from
  } const cases[] = {
      {"into an empty list", 0, false, true, 600, 300},
      {"into a list in order", 400, false, true, 700, 900},
      {"into a list keeping its hash", 400, true, true, 700, 900},
      {"few, one by one", 300, true, true, 20, 600},
      {"into a list out of order", 300, false, false, 500, 600},
      {"all on keys already there", 300, true, true, 300, 300},
  };
  unsigned seed = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListFixture batched, single;
    TextItemSearch search;
    for (LockedList* list : {batched.get(), single.get()}) {
      for (int i = 0; i < c.before; ++i)
        LockedListInsertSortedText(search.Key(TextItemSearch::Name("key", (i * 37) % c.spread)), 0, list, 7, 0, TRUE);
      if (!c.ordered) LockedListAddText(0, search.Key("zz.first"), list, 0, 9, 0);
      if (c.hashed) LockedListFindSortedTextItem(list, "key.0001", TRUE);
    }
    std::vector<std::string> texts;
    const std::vector<LLSORTEDTEXT> entries = Batch(&texts, c.entries, c.spread, ++seed);
    for (const std::string& t : texts) search.Key(t);
    LockedListInsertSortedTexts(batched.get(), entries.data(), static_cast<LONG>(entries.size()));
    for (const LLSORTEDTEXT& e : entries) {
      if (e.text[0] == 0) continue;
      if (e.keep && LockedListFindSortedText(e.text, single.get(), TRUE, 0) >= 0) continue;
      LockedListInsertSortedText(e.text, e.flags, single.get(), e.value1, e.value2, TRUE);
    }
    EXPECT_EQ(Shape(single.get()), Shape(batched.get()));
    search.Agree(batched.get(), "after the batch");
    // The list takes a second batch, and ordinary changes, as it would have.
    const std::vector<LLSORTEDTEXT> more = Batch(&texts, c.entries, c.spread * 2, ++seed);
    for (const std::string& t : texts) search.Key(t);
    LockedListInsertSortedTexts(batched.get(), more.data(), static_cast<LONG>(more.size()));
    for (const LLSORTEDTEXT& e : more) {
      if (e.text[0] == 0) continue;
      if (e.keep && LockedListFindSortedText(e.text, single.get(), TRUE, 0) >= 0) continue;
      LockedListInsertSortedText(e.text, e.flags, single.get(), e.value1, e.value2, TRUE);
    }
    for (LockedList* list : {batched.get(), single.get()}) {
      LockedListRemoveAt(LockedListGetCount(list) / 2, list);
      LockedListInsertSortedText(search.Key("key.0003.new"), 0, list, 5, 0, TRUE);
    }
    EXPECT_EQ(Shape(single.get()), Shape(batched.get()));
    search.Agree(batched.get(), "after a second batch and changes");
  }
}

// Values the list owns: those an entry replaces are freed, the last stays (under the sanitizers a
// value freed twice, or left behind, is a report).
TEST(LockedList, ManySortedTextsAtOnceOwnTheValuesTheyKeep) {
  ListFixture list;
  for (int i = 0; i < 100; ++i)
    LockedListInsertSortedText(TextItemSearch::Name("key", i * 2).c_str(), LLF_VALUE1_HEAP, list.get(),
                               reinterpret_cast<ULONG_PTR>(StrDupExt("old")), 0, TRUE);
  std::vector<std::string> texts;
  std::vector<LLSORTEDTEXT> entries;
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 150; ++i) texts.push_back(TextItemSearch::Name("key", (i * 7) % 150));
  for (size_t i = 0; i < texts.size(); ++i)
    entries.push_back({texts[i].c_str(), reinterpret_cast<ULONG_PTR>(StrDupExt(std::to_string(i).c_str())), 0,
                       LLF_VALUE1_HEAP, FALSE});
  LockedListInsertSortedTexts(list.get(), entries.data(), static_cast<LONG>(entries.size()));
  ASSERT_EQ(175, LockedListGetCount(list.get()));
  // The last entry of each key holds: round 2's.
  const LLITEM* item = LockedListFindSortedTextItem(list.get(), "key.0014", TRUE);
  ASSERT_NE(nullptr, item);
  EXPECT_STREQ(std::to_string(300 + 2).c_str(), reinterpret_cast<const char*>(item->value1));
  item = LockedListFindSortedTextItem(list.get(), "key.0198", TRUE);
  ASSERT_NE(nullptr, item);
  EXPECT_STREQ("old", reinterpret_cast<const char*>(item->value1));
}

// ---- Model-based test ----

// The two values of an item and the flags that give their ownership.
struct ModelValues {
  ULONG_PTR value1 = 0;
  ULONG_PTR value2 = 0;
  DWORD flags = 0;
};

struct ModelItem {
  std::string key;
  DWORD sequence;
  ModelValues values;
};

class ListModel {
  static constexpr SIZE_T kValueSize = 200;

 public:
  ListModel(bool sorted, bool exact, unsigned seed) : sorted_(sorted), exact_(exact), rng_(seed) {}

  void Run(int steps) {
    for (int step = 0; step < steps; ++step) {
      int op = Pick(100);
      if (op < 45) {
        lastOp_ = "insert";
        sorted_ ? SortedInsert() : Insert();
      } else if (op < 60) {
        lastOp_ = "replace";
        sorted_ ? SortedInsert() : Replace();
      } else if (op < 85) {
        lastOp_ = "remove";
        Remove();
      } else if (op < 88) {
        lastOp_ = "clear";
        Clear();
      } else if (op < 94) {
        lastOp_ = "copy";
        Copy();
      } else {
        lastOp_ = "join";
        Join();
      }
      Check(step);
      if (::testing::Test::HasFailure()) return;
    }
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string RandomKey() {
    static const char* const kKeys[] = {"a", "A",    "a.b",  "A.B",   "a.c",   "b", "B",  "ab", "aB",
                                        "z", "Zeta", "zeta", "m.n.o", "M.N.O", "q", "x1", "X1", "x10"};
    if (Pick(3) == 0) return "k" + std::to_string(Pick(2000));
    return kKeys[Pick(sizeof(kKeys) / sizeof(kKeys[0]))];
  }

  // A value owned through a heap flag, a BSTR flag, or a plain number.
  ULONG_PTR NewValue(DWORD heapFlag, DWORD bstrFlag, DWORD* flags) {
    std::string text = "v" + std::to_string(++serial_);
    switch (Pick(3)) {
      case 0: {
        auto* v = static_cast<char*>(HeapAllocExt(kValueSize));
        std::snprintf(v, kValueSize, "%s", text.c_str());
        texts_[reinterpret_cast<ULONG_PTR>(v)] = text;
        *flags |= heapFlag;
        return reinterpret_cast<ULONG_PTR>(v);
      }
      case 1: {
        std::u16string wide(text.begin(), text.end());
        *flags |= bstrFlag;
        return reinterpret_cast<ULONG_PTR>(SysAllocString(wide.c_str()));
      }
      default:
        return static_cast<ULONG_PTR>(serial_);
    }
  }

  ModelValues NewValues() {
    ModelValues v;
    v.value1 = NewValue(LLF_VALUE1_HEAP, LLF_VALUE1_BSTR, &v.flags);
    v.value2 = NewValue(LLF_VALUE2_HEAP, LLF_VALUE2_BSTR, &v.flags);
    return v;
  }

  int Compare(const std::string& a, const std::string& b) const {
    return KeyCompare(static_cast<DWORD>(a.size() + 1), a.c_str(), b.c_str(), exact_);
  }

  // Heap values are checked after the step; BSTRs freed twice or never are caught by the
  // sanitizer builds.
  void Freed(const ModelValues& v) {
    for (auto [value, heap] : {std::pair{v.value1, (v.flags & LLF_VALUE1_HEAP) != 0},
                               std::pair{v.value2, (v.flags & LLF_VALUE2_HEAP) != 0}}) {
      if (!heap) continue;
      freed_.emplace_back(value, texts_[value]);
      texts_.erase(value);
    }
  }

  // The allocator may hand a freed value's address out again at once (even inside a larger
  // block), so a released value is one that is no longer a live block of its size holding its text.
  static bool StillHeld(ULONG_PTR value, const std::string& text) {
    const auto* p = reinterpret_cast<const char*>(value);
    return HeapSizeExt(p) == kValueSize + 2 && text == p;
  }

  void Insert() {
    std::string key = RandomKey();
    ModelValues v = NewValues();
    LONG position = Pick(5) == 0 ? LL_APPEND : Pick(static_cast<int>(model_.size()) + 3) - 1;
    ASSERT_NE(LockedListAddText(v.flags, key.c_str(), list_.get(), position, v.value1, v.value2), nullptr);
    v.flags |= LLF_TEXTKEY;
    LONG at = position <= 0 ? 0 : std::min<LONG>(position, static_cast<LONG>(model_.size()));
    model_.insert(model_.begin() + at, ModelItem{key, ++sequence_, v});
  }

  void Replace() {
    if (model_.empty()) return;
    LONG position = Pick(static_cast<int>(model_.size()));
    std::string key = RandomKey();
    ModelValues v = NewValues();
    v.flags |= LLF_TEXTKEY;
    ASSERT_NE(LockedListReplaceAt(list_.get(), key.c_str(), static_cast<DWORD>(key.size() + 1), position, v.value1,
                                  v.value2, v.flags, nullptr),
              nullptr);
    Freed(model_[position].values);
    model_[position].key = key;
    model_[position].values = v;
  }

  void SortedInsert() {
    sortedFlag_ = true;
    std::string key = RandomKey();
    ModelValues v = NewValues();
    ASSERT_NE(LockedListInsertSortedText(key.c_str(), v.flags, list_.get(), v.value1, v.value2, exact_), nullptr);
    v.flags |= LLF_TEXTKEY;
    auto it = std::lower_bound(model_.begin(), model_.end(), key,
                               [&](const ModelItem& m, const std::string& k) { return Compare(m.key, k) < 0; });
    if (it != model_.end() && Compare(it->key, key) == 0) {
      Freed(it->values);
      it->key = key;
      it->values = v;
    } else {
      model_.insert(it, ModelItem{key, ++sequence_, v});
    }
  }

  void Remove() {
    if (sorted_ && !exact_ && Pick(2) == 0) {
      std::string key = RandomKey();
      auto it =
          std::find_if(model_.begin(), model_.end(), [&](const ModelItem& m) { return Compare(m.key, key) == 0; });
      EXPECT_EQ(LockedListRemoveSortedText(list_.get(), key.c_str()), it != model_.end() ? TRUE : FALSE) << key;
      if (it != model_.end()) {
        Freed(it->values);
        model_.erase(it);
      }
      return;
    }
    LONG position = Pick(static_cast<int>(model_.size()) + 2) - 1;
    bool inRange = position >= 0 && position < static_cast<LONG>(model_.size());
    EXPECT_EQ(LockedListRemoveAt(position, list_.get()), inRange ? TRUE : FALSE);
    if (inRange) {
      Freed(model_[position].values);
      model_.erase(model_.begin() + position);
    }
  }

  void Clear() {
    LockedListClear(list_.get(), FALSE);
    for (const ModelItem& m : model_) Freed(m.values);
    model_.clear();
    sequence_ = 0;
    sortedFlag_ = false;
  }

  // An owned value is duplicated by the copy; a plain number is copied as it is.
  static void ExpectDuplicate(ULONG_PTR copy, ULONG_PTR original, bool heap, bool bstr) {
    if (heap) {
      EXPECT_NE(copy, original);
      EXPECT_STREQ(reinterpret_cast<const char*>(copy), reinterpret_cast<const char*>(original));
    } else if (bstr) {
      EXPECT_NE(copy, original);
      EXPECT_EQ(std::u16string(reinterpret_cast<BSTR>(copy)), std::u16string(reinterpret_cast<BSTR>(original)));
    } else {
      EXPECT_EQ(copy, original);
    }
  }

  void Copy() {
    ListFixture copy;
    ASSERT_TRUE(LockedListCopy(list_.get(), copy.get()));
    ASSERT_EQ(copy->count, static_cast<LONG>(model_.size()));
    EXPECT_EQ(copy->flags, list_->flags);
    for (LONG i = 0; i < copy->count; ++i) {
      auto* item = static_cast<LLITEM*>(LockedListGetItem(copy.get(), i, TRUE));
      const ModelValues& v = model_[i].values;
      EXPECT_EQ(KeyAt(copy.get(), i), model_[i].key);
      EXPECT_EQ(item->sequence, model_[i].sequence);
      EXPECT_EQ(item->flags, v.flags);
      ExpectDuplicate(item->value1, v.value1, v.flags & LLF_VALUE1_HEAP, v.flags & LLF_VALUE1_BSTR);
      ExpectDuplicate(item->value2, v.value2, v.flags & LLF_VALUE2_HEAP, v.flags & LLF_VALUE2_BSTR);
    }
  }

  void Join() {
    char* joined = nullptr;
    DWORD length = 0;
    ASSERT_TRUE(LockedListJoin(list_.get(), &joined, &length, "|", 0));
    std::string expected;
    DWORD expectedLength = 0;
    for (size_t i = 0; i < model_.size(); ++i) {
      if (i > 0) expected += "|";
      expected += model_[i].key;
      expectedLength += static_cast<DWORD>(model_[i].key.size());
    }
    EXPECT_EQ(std::string(joined), expected);
    EXPECT_EQ(length, expectedLength);
    HeapFreeExt(joined);
  }

  void Check(int step) {
    LockedList* list = list_.get();
    SCOPED_TRACE("step " + std::to_string(step) + " " + lastOp_);
    ASSERT_EQ(list->count, static_cast<LONG>(model_.size()));
    LONG dataBytes = 0;
    LLITEM* item = list->head;
    LLITEM* last = nullptr;
    for (LONG i = 0; i < list->count; ++i) {
      ASSERT_NE(item, nullptr);
      ASSERT_EQ(list->index[i], item);
      ASSERT_TRUE(IsLLItem(item));
      const ModelValues& v = model_[i].values;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(item->key)), model_[i].key);
      EXPECT_EQ(item->keyLength, model_[i].key.size() + 1);
      EXPECT_EQ(item->sequence, model_[i].sequence);
      EXPECT_EQ(item->value1, v.value1);
      EXPECT_EQ(item->value2, v.value2);
      EXPECT_EQ(item->flags, v.flags);
      for (auto [value, heap] : {std::pair{v.value1, (v.flags & LLF_VALUE1_HEAP) != 0},
                                 std::pair{v.value2, (v.flags & LLF_VALUE2_HEAP) != 0}}) {
        if (heap) {
          EXPECT_TRUE(StillHeld(value, texts_[value]));
        }
      }
      if (sorted_ && i > 0) {
        EXPECT_LT(Compare(model_[i - 1].key, model_[i].key), 0);
      }
      dataBytes += static_cast<LONG>(item->keyLength);
      last = item;
      item = item->next;
    }
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(list->tail, last);
    EXPECT_EQ(list->dataBytes, dataBytes);
    EXPECT_EQ(list->sequence, sequence_);
    EXPECT_EQ((list->flags & LL_SORTED) != 0, sortedFlag_);
    // An empty list may have no index; a small one a few slots.
    if (list->count > 0) {
      EXPECT_GT(list->capacity, static_cast<DWORD>(list->count));
    }
    if (list->capacity >= LL_INDEX_STEP) {
      EXPECT_EQ(list->capacity % LL_INDEX_STEP, 0u);
    }
    // Values released by this step were freed.
    for (const auto& [value, text] : freed_) EXPECT_FALSE(StillHeld(value, text)) << text;
    freed_.clear();
  }

  bool sorted_;
  bool exact_;
  std::mt19937 rng_;
  ListFixture list_;
  std::vector<ModelItem> model_;
  std::vector<std::pair<ULONG_PTR, std::string>> freed_;
  std::map<ULONG_PTR, std::string> texts_;
  DWORD sequence_ = 0;
  int serial_ = 0;
  bool sortedFlag_ = false;
  const char* lastOp_ = "";
};

TEST(LockedListModel, RandomSequencesMatchTheReference) {
  struct Mode {
    bool sorted, exact;
  } modes[] = {{false, true}, {true, true}, {true, false}};
  for (const Mode& mode : modes) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE("sorted " + std::to_string(mode.sorted) + " exact " + std::to_string(mode.exact) + " seed " +
                   std::to_string(seed));
      ListModel model(mode.sorted, mode.exact, seed);
      model.Run(1500);
      if (HasFailure()) return;
    }
  }
}

}  // namespace

// A list whose chain and index disagree is caught at the next change, not left to corrupt memory.
TEST(LockedListDeathTest, BrokenShapeIsCaughtAtTheNextChange) {
#if defined(ZELCC_NO_ASSERTS)
  GTEST_SKIP() << "invariants are compiled out of this build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ListFixture list;
        LockedListAddText(0, "a", list.get(), LL_APPEND, 0, 0);
        LockedListAddText(0, "b", list.get(), LL_APPEND, 0, 0);
        list->tail = list->head;  // the tail no longer the last item of the index
        LockedListAddText(0, "c", list.get(), 0, 0, 0);
      },
      "invariant broken: .*index\\[list->count - 1\\] == list->tail");
#endif
}

// A change finished without the list's lock (here a destroy callback lets go of it) is caught.
TEST(LockedListDeathTest, ChangeWithoutTheListLockIsCaught) {
#if defined(ZELCC_NO_ASSERTS)
  GTEST_SKIP() << "invariants are compiled out of this build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ListFixture list;
        LLITEM* item = LockedListAddText(0, "a", list.get(), LL_APPEND, 0, 0);
        item->destroy = [](LLITEM*, ULONG_PTR data) -> LONG {
          LeaveCriticalSection(reinterpret_cast<LockedList*>(data)->lock);
          return 0;
        };
        item->callbackData = reinterpret_cast<ULONG_PTR>(list.get());
        LockedListRemoveAt(0, list.get());
      },
      "invariant broken: HeldByThisThread\\(list->lock\\)");
#endif
}
