// The binary list's token order beside the sorted locked list it took over from (same tokens,
// same case rule: the same order, the same replacements, the same positions), through inserts,
// removals and block splits; and result objects of a fixed shape: their members, the values they
// copy out, writes refused, expandos of their own, result fields, and positional names; the
// room a store cuts their values from, which outlives the store while one of its objects lives;
// and ZELDictionary.Get's answers for keys and values of every form.
#include "script/tokenlist.h"

#include <gtest/gtest.h>
#include <platform/files.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "base/lockedlist.h"
#include "base/variants.h"
#include "browser/dispatchex.h"
#include "script/dictionaryclass.h"
#include "script/fixedresult.h"

namespace {

// The tokens in the order of a sorted locked list filled with them (equal tokens replaced).
std::vector<std::u16string> LockedListOrder(const std::vector<std::u16string>& tokens, bool exact) {
  LLRef holder{};
  LockedListCreate(&holder);
  for (const std::u16string& t : tokens)
    LockedListInsertSortedAt(t.c_str(), holder.list, static_cast<DWORD>((t.size() + 1) * 2), 0, 0, exact, LLF_TEXTKEY,
                             nullptr, nullptr);
  std::vector<std::u16string> order;
  for (LONG i = 0; i < LockedListGetCount(holder.list); ++i)
    order.emplace_back(reinterpret_cast<const char16_t*>(LockedListGetItem(holder.list, i, FALSE)));
  LockedListFree(&holder);
  return order;
}

std::vector<std::u16string> Order(const TokenList& list) {
  std::vector<std::u16string> order;
  for (LONG i = 0; i < list.Count(); ++i) order.emplace_back(list.At(i)->Token());
  return order;
}

TokenItem* Item(TokenList& list, const std::u16string& token, int value) {
  TokenItem* item = list.NewItem(token, 1);
  VariantFromInt(&item->Values()[0], value);
  return item;
}

// Case pairs, bytes that fold only as bytes (the low byte of U+0141 is 'A'), zero low and high
// bytes, prefixes of each other, keys that share their first 16 bytes, and a long one.
const std::vector<std::u16string> kTricky = {
    u"b",  u"B",   u"a",        u"C",        u"ab",       u"abc",       u"ab\u0100", u"\u0141", u"\u0161", u"A\u0100",
    u"a",  u"Zz",  u"zZ",       u"\u00e9t",  u"\u00c9t",  u"tokentok1", u"tokentok2", u"tokentoK1", u"tokentok",
    u"tokentok10", u"tokentoka", u"x\u4100", u"x\u0041", u"x", std::u16string(511, u'q'), std::u16string(40, u'q')};

TEST(TokenList, OrdersAndReplacesAsTheSortedLockedList) {
  for (bool exact : {false, true}) {
    TokenList list(exact);
    for (size_t i = 0; i < kTricky.size(); ++i) list.Put(Item(list, kTricky[i], static_cast<int>(i)));
    EXPECT_EQ(LockedListOrder(kTricky, exact), Order(list)) << "exact " << exact;
    // Every token is found where it stands; a case variant only without the exact flag.
    for (LONG i = 0; i < list.Count(); ++i) EXPECT_EQ(i, list.Find(list.At(i)->Token()));
    EXPECT_EQ(exact ? -1 : list.Find(u"ab"), list.Find(u"AB"));
    EXPECT_EQ(-1, list.Find(u"nosuch"));
    EXPECT_EQ(-1, list.Find(u""));
  }
}

TEST(TokenList, ManyTokensThroughBlockSplitsAndRemovals) {
  std::mt19937 random(7);
  std::vector<std::u16string> tokens;
  for (int i = 0; i < 3000; ++i) {
    std::u16string t = u"tok";
    const int length = 1 + static_cast<int>(random() % 12);
    for (int c = 0; c < length; ++c) t += static_cast<char16_t>(u"aAbB09\u0100\u0141z"[random() % 9]);
    tokens.push_back(t);
  }
  TokenList list(false);
  DWORD stored = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const LONG before = list.Count();
    TokenItem* item = Item(list, tokens[i], static_cast<int>(i));
    item->id = static_cast<DWORD>(i + 1);
    const LONG at = list.Put(item);
    ASSERT_EQ(item, list.At(at));
    if (list.Count() > before) ++stored;
  }
  EXPECT_EQ(LockedListOrder(tokens, false), Order(list));
  EXPECT_EQ(stored, list.Sequence());  // replacements are not counted
  // A replaced item keeps the first item's id and takes the newer value.
  const LONG again = list.Put(Item(list, std::u16string(list.At(5)->Token()), -1));
  EXPECT_EQ(5, again);
  EXPECT_NE(0u, list.At(5)->id);
  EXPECT_EQ(-1, VariantToInt(list.At(5)->Values()[0]));

  // Removing every third item keeps the rest in order and findable.
  std::vector<std::u16string> kept;
  for (LONG i = list.Count() - 1; i >= 0; --i) {
    if (i % 3 == 0) {
      EXPECT_TRUE(list.RemoveAt(i));
    }
  }
  kept = Order(list);
  for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(static_cast<LONG>(i), list.Find(kept[i]));
  for (size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(LockedListOrder({kept[i - 1], kept[i]}, false)[0], kept[i - 1]);
  EXPECT_FALSE(list.RemoveAt(list.Count()));
  EXPECT_EQ(nullptr, list.At(-1));

  list.Clear();
  EXPECT_EQ(0, list.Count());
  EXPECT_EQ(0u, list.Sequence());
  EXPECT_EQ(0, list.Put(Item(list, u"again", 1)));
  EXPECT_EQ(1u, list.Sequence());
}

// ---- Fixed result objects ----

DISPID IdOf(CZELDispatchEx* object, const char16_t* name, DWORD grfdex = 0) {
  DISPID id = DISPID_UNKNOWN;
  BSTR text = SysAllocString(name);
  object->GetDispID(text, grfdex, &id);
  SysFreeString(text);
  return id;
}

HRESULT Read(CZELDispatchEx* object, DISPID id, VARIANT* value, WORD flags = DISPATCH_PROPERTYGET) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VariantInit(value);
  return object->InvokeEx(id, 0, flags, &none, value, nullptr, nullptr);
}

HRESULT Write(CZELDispatchEx* object, DISPID id, int number) {
  VARIANT value;
  VariantFromInt(&value, number);
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  return object->InvokeEx(id, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

TEST(FixedResult, MembersValuesExpandosAndResultFields) {
  ZELFixedLayout* layout = ZELFixedLayout::Create({u"Name", u"", u"Count", u"Name", u"Late"});
  EXPECT_EQ(4u, layout->Size());  // the empty name is left out
  CZELDispatchEx* a = ZELCreateFixedResult(nullptr, layout, 3, ZELDISPATCH_INSTANCE);
  CZELDispatchEx* b = ZELCreateFixedResult(nullptr, layout, 3, ZELDISPATCH_INSTANCE);
  layout->Release();  // the objects hold it
  VariantFromAnsi(ZELFixedResultValue(a, 0), "first");
  VariantFromUInt(ZELFixedResultValue(a, 1), 7);
  VariantFromAnsi(ZELFixedResultValue(a, 2), "second");
  ZELSetObjectError(a, 1, 1, static_cast<DWORD>(-1), 4);

  // The first of two equal names; a member past the object's count is no member.
  VARIANT value;
  ASSERT_EQ(S_OK, Read(a, IdOf(a, u"Name"), &value));
  EXPECT_EQ(u"first", std::u16string(value.bstrVal));
  VariantClear(&value);
  ASSERT_EQ(S_OK, Read(a, IdOf(a, u"Count"), &value));
  EXPECT_EQ(7, VariantToInt(value));
  EXPECT_EQ(DISPID_UNKNOWN, IdOf(a, u"Late"));
  EXPECT_EQ(DISPID_UNKNOWN, IdOf(a, u"name"));
  // Reads only: a method call or a write is refused.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Read(a, IdOf(a, u"Count"), &value, DISPATCH_METHOD));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Write(a, IdOf(a, u"Count"), 1));
  // Result fields.
  ASSERT_EQ(S_OK, Read(a, IdOf(a, u"Success"), &value));
  EXPECT_TRUE(VariantToBool(value));
  // A new name is an expando of that object alone.
  const DISPID extra = IdOf(a, u"Extra", fdexNameEnsure);
  ASSERT_NE(DISPID_UNKNOWN, extra);
  EXPECT_EQ(S_OK, Write(a, extra, 42));
  ASSERT_EQ(S_OK, Read(a, extra, &value));
  EXPECT_EQ(42, VariantToInt(value));
  EXPECT_EQ(DISPID_UNKNOWN, IdOf(b, u"Extra"));
  a->Release();
  b->Release();
}

TEST(FixedResult, RowsNameMembersByPosition) {
  ZELFixedLayout* layout = ZELFixedLayout::Create({u"id", u"name", u"id"});
  CZELDispatchEx* row = ZELCreateFixedResult(
      nullptr, layout, layout->Size(),
      ZELDISPATCH_NAMES | ZELDISPATCH_NUMERIC | ZELDISPATCH_NORESERVED | ZELDISPATCH_RAW);
  layout->Release();
  for (UINT i = 0; i < 3; ++i) VariantFromInt(ZELFixedResultValue(row, i), static_cast<int>(10 + i));
  const struct {
    const char16_t* name;
    int value;  // -1: no member
  } cases[] = {{u"id", 10}, {u"name", 11}, {u"0", 10}, {u"2", 12}, {u"3", -1}, {u"Success", -1}, {u"Define", -1}};
  for (const auto& c : cases) {
    const DISPID id = IdOf(row, c.name, fdexNameEnsure);
    VARIANT value;
    if (c.value < 0) {
      EXPECT_EQ(DISPID_UNKNOWN, id) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
      continue;
    }
    ASSERT_EQ(S_OK, Read(row, id, &value));
    EXPECT_EQ(c.value, VariantToInt(value));
  }
  row->Release();
}

// Objects a store keeps with their values: texts in the room, held values (a BSTR) and plain ones,
// over many blocks, and one too large for a block; they read the same after the store is gone and
// go in any order, on another thread too (ASan sees any use of a room given back).
TEST(FixedResult, ObjectsOfAStoreOutliveItOnAnyThread) {
  ZELFixedLayout* layout = ZELFixedLayout::Create({u"id", u"text", u"held", u"plain"});
  std::vector<CZELDispatchEx*> rows;
  const std::string large(3000, 'x');
  {
    ZELFixedRecordStore store;
    for (int i = 0; i < 1000; ++i) {
      const std::string text = i == 500 ? large : "row " + std::to_string(i);
      CZELDispatchEx* row = ZELCreateFixedResult(nullptr, layout, 4, ZELDISPATCH_NAMES | ZELDISPATCH_RAW,
                                                 text.size() + 1, &store);
      VariantFromInt(ZELFixedResultValue(row, 0), i);
      ZELFixedResultText(row, 1, text.c_str());
      VariantFromAnsi(ZELFixedResultValue(row, 2), ("held " + std::to_string(i)).c_str());
      VariantFromDouble(ZELFixedResultValue(row, 3), i + 0.5);
      rows.push_back(row);
    }
  }
  layout->Release();
  auto check = [&](int i) {
    VARIANT value;
    ASSERT_EQ(S_OK, Read(rows[i], IdOf(rows[i], u"id"), &value));
    EXPECT_EQ(i, VariantToInt(value));
    ASSERT_EQ(S_OK, Read(rows[i], IdOf(rows[i], u"text"), &value));
    const std::u16string text = value.bstrVal;
    const std::string expected = i == 500 ? large : "row " + std::to_string(i);
    EXPECT_EQ(std::u16string(expected.begin(), expected.end()), text);
    VariantClear(&value);
    ASSERT_EQ(S_OK, Read(rows[i], IdOf(rows[i], u"held"), &value));
    EXPECT_EQ(VT_BSTR, value.vt);
    VariantClear(&value);
    ASSERT_EQ(S_OK, Read(rows[i], IdOf(rows[i], u"plain"), &value));
    EXPECT_EQ(i + 0.5, value.dblVal);
  };
  // Every other row goes first, then the rest on another thread: blocks empty out of order.
  for (int i = 0; i < 1000; i += 2) {
    check(i);
    rows[i]->Release();
  }
  std::thread([&] {
    for (int i = 999; i > 0; i -= 2) {
      check(i);
      rows[i]->Release();
    }
  }).join();
}

// ZELDictionary.Get on a definitions file of many keys: a key as written, in another case, missing
// or not a text; values of ASCII, of UTF-8 and empty; keys beyond ASCII and long keys set and read
// back. Each answer is a text or null.
TEST(DictionaryGet, AnswersForKeysAndValuesOfEveryForm) {
  char name[] = "/tmp/zelcc-dictget-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    std::ofstream out(name, std::ios::binary);
    out << "\xEF\xBB\xBF";  // UTF-8
    for (int i = 0; i < 100; ++i) out << "key" << i << ": v" << i << "\r\n";
    out << "accented: caf\xC3\xA9\r\nempty:\r\n";
  }
  const std::string path = platform::SystemPath(name);
  CZELDispatchEx* prototype =
      CZELDispatchEx::Create(u"ZELDictionary", nullptr, ZELDispatchForwardGetDispID, ZELDictionaryInvoke, 0);
  VARIANT made;
  VariantInit(&made);
  VARIANT file;
  VariantFromAnsi(&file, path.c_str());
  DISPPARAMS construct{&file, nullptr, 1, 0};
  ASSERT_EQ(S_OK, prototype->InvokeEx(0, 0, DISPATCH_CONSTRUCT, &construct, &made, nullptr, nullptr));
  VariantClear(&file);
  ASSERT_EQ(VT_DISPATCH, made.vt);
  IDispatchEx* dictionary = nullptr;
  made.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&dictionary));
  ASSERT_NE(nullptr, dictionary);
  // Arguments in script order; the answer as a text, a number in decimal, or "null".
  auto call = [&](DISPID id, std::vector<VARIANT> arguments) {
    std::reverse(arguments.begin(), arguments.end());
    DISPPARAMS params{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
    VARIANT answer;
    VariantInit(&answer);
    EXPECT_EQ(S_OK, dictionary->InvokeEx(id, 0, DISPATCH_METHOD, &params, &answer, nullptr, nullptr));
    for (VARIANT& a : arguments) VariantClear(&a);
    std::u16string out = u"null";
    if (answer.vt == VT_BSTR) {
      out = std::u16string(answer.bstrVal, SysStringLen(answer.bstrVal));
    } else if (answer.vt != VT_NULL) {
      const std::string n = std::to_string(VariantToInt(answer));
      out = std::u16string(n.begin(), n.end());
    }
    VariantClear(&answer);
    return out;
  };
  auto text = [](const std::u16string& t) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(t.data(), static_cast<UINT>(t.size()));
    return v;
  };
  constexpr DISPID kGet = 2, kSet = 20;
  const std::u16string longKey(300, u'k');
  EXPECT_EQ(u"1", call(kSet, {text(u"cl\u00e9"), text(u"\u00e0 b")}));
  EXPECT_EQ(u"1", call(kSet, {text(longKey), text(u"long")}));
  const struct {
    std::u16string key;
    std::u16string answer;
  } cases[] = {{u"key5", u"v5"},         {u"key99", u"v99"},           {u"KEY5", u"null"},     {u"key100", u"null"},
               {u"key5 ", u"null"},      {u"accented", u"caf\u00e9"}, {u"empty", u""},         {u"", u"null"},
               {u"cl\u00e9", u"\u00e0 b"}, {longKey, u"long"},          {longKey + u"k", u"null"}};
  for (const auto& c : cases) EXPECT_EQ(c.answer, call(kGet, {text(c.key)})) << std::string(c.key.begin(), c.key.end());
  VARIANT number;
  VariantFromInt(&number, 5);
  EXPECT_EQ(u"null", call(kGet, {number}));
  EXPECT_EQ(u"v7", call(kGet, {text(u"key7"), text(u"default")}));
  dictionary->Release();
  VariantClear(&made);
  prototype->Release();
  std::remove(name);
}

}  // namespace
