/*
 * Covers the dictionary of text values that sits on a sorted locked list: typed reading, sub-key
 * queries, deletion of single keys and whole trees, and the expansion of references inside text.
 * Keys are dotted paths, and a section and name passed separately are joined with a dot to form
 * one. The fixture gives each test an empty dictionary, and most entries are put straight into the
 * list through Set, so reading is tested apart from DictionarySetValue. The log size limit is the
 * one piece of state outside the fixture.
 */
#include "base/dictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/heap.h"
#include "base/listvalues.h"
#include "base/log.h"

namespace {

class DictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override { LockedListCreate(&dictionary_); }
  void TearDown() override { LockedListFree(&dictionary_); }
  // As the definitions writer stores entries: sorted, exact, the list owning the value text.
  void Set(const char* key, const char* value) {
    // The list holds values as integers, so the pointer is cast. It has to be a heap copy, because
    // the list owns the text from here on.
    LockedListInsertSortedText(key, 0x10000002, dictionary_.list, reinterpret_cast<ULONG_PTR>(StrDupExt(value)), 0,
                               TRUE);
  }
  // Copies the keys in list order. A null list, which a sub-key query returns when nothing
  // matches, gives an empty vector.
  std::vector<std::string> Keys(LockedList* list) {
    std::vector<std::string> keys;
    for (LONG i = 0; list && i < LockedListGetCount(list); ++i)
      keys.push_back(static_cast<const char*>(LockedListGetItem(list, i, FALSE)));
    return keys;
  }
  Dictionary dictionary_ = {nullptr};
};

TEST_F(DictionaryTest, TypedReadersAsATable) {
  // A leading "0x" or "x" means hexadecimal and a leading 0 octal, so "010" is 8 and "09" stops
  // before the 9 and gives 0. Fractions are cut towards zero. As a flag, "YES" and "True" count in
  // any case, while "1" and "on" do not.
  struct Case {
    const char* value;
    int integer;
    BOOL flag;
  } const cases[] = {
      {"-0x10", -16, FALSE}, {"x1F", 31, FALSE},  {"0X1f", 31, FALSE}, {"010", 8, FALSE}, {"09", 0, FALSE},
      {"3.9", 3, FALSE},     {"-3.9", -3, FALSE}, {"+7", 7, FALSE},    {"abc", 0, FALSE}, {"YES", 0, TRUE},
      {"True", 0, TRUE},     {"1", 1, FALSE},     {"on", 0, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Set("s.k", c.value);
    int number = 99;
    // The default 5 is not used for a key that exists: "abc" reads as 0 and the call still
    // succeeds.
    EXPECT_TRUE(DictionaryGetInt(&dictionary_, "s", "k", &number, 5));
    EXPECT_EQ(c.integer, number);
    BOOL flag = 2;
    EXPECT_TRUE(DictionaryGetBool(&dictionary_, "s", "k", &flag, TRUE));
    EXPECT_EQ(c.flag, flag);
  }
  int number = 0;
  EXPECT_FALSE(DictionaryGetInt(&dictionary_, "s", "missing", &number, 5));
  EXPECT_EQ(5, number);
  // The value is a percentage of 254: 50 gives 127 and 100 gives 254.
  for (auto [text, alpha] : {std::pair{"50", 127}, {"100", 254}, {"0", 0}}) {
    Set("a", text);
    int value = 0;
    EXPECT_TRUE(DictionaryGetAlpha(&dictionary_, nullptr, "a", &value, 1));
    EXPECT_EQ(alpha, value) << text;
  }
  Set("pair", "3, 4");
  int pair[2] = {};
  EXPECT_TRUE(DictionaryGetIntPair(&dictionary_, "", "pair", pair, nullptr));
  EXPECT_EQ(3, pair[0]);
  EXPECT_EQ(4, pair[1]);
  char text[4];
  EXPECT_TRUE(DictionaryGetString(&dictionary_, nullptr, "pair", text, sizeof text, nullptr));
  EXPECT_STREQ("3, ", text);  // cut to the buffer
  // With a default the call succeeds for a missing key too; only a null default makes it fail.
  EXPECT_TRUE(DictionaryGetString(&dictionary_, nullptr, "none", text, sizeof text, "d"));
  EXPECT_STREQ("d", text);
  EXPECT_FALSE(DictionaryGetString(&dictionary_, nullptr, "none", text, sizeof text, nullptr));
  Set("#class.splash.frames/s", "12.5");
  double rate = 0;
  EXPECT_TRUE(DictionaryGetSplashFrameRate(&dictionary_, &rate, 1));
  EXPECT_EQ(12.5, rate);
  Set("log.max size", "4096");
  // This changes the limit of the log itself, which is why it is set back two lines further down.
  EXPECT_TRUE(DictionaryGetLogMaxSize(&dictionary_));
  EXPECT_EQ(4096u, LogGetSizeLimit());
  LogSetSizeLimit(0xFFFFFFFF);
  // The section and name, and the full key with no section, name the same entry.
  BOOL found = FALSE;
  EXPECT_STREQ("4096", DictionaryGetValue(&dictionary_, nullptr, "log.max size", "x", &found));
  EXPECT_TRUE(found);
  // A section with an empty name does not stand for the entries below that section.
  EXPECT_STREQ("x", DictionaryGetValue(&dictionary_, "log", "", "x", &found));
  EXPECT_FALSE(found);
}

TEST_F(DictionaryTest, SubKeysAndTreeDeletion) {
  for (const char* key : {"a", "a.b", "a.b.c", "a.c", "ab", "a-x", "b"}) Set(key, key);
  // FALSE as the last argument stops one level down, so "a.b.c" is left out.
  LockedList* direct = LockedListGetSubKeys(&dictionary_, nullptr, "a", nullptr, FALSE);
  EXPECT_EQ((std::vector<std::string>{"a.b", "a.c"}), Keys(direct));
  EXPECT_STREQ("a.c", reinterpret_cast<const char*>(LockedListGetItemValue(direct, 1)));  // borrowed
  LLDelete(direct);
  LockedList* all = LockedListGetSubKeys(&dictionary_, "", "a", nullptr, TRUE);
  EXPECT_EQ((std::vector<std::string>{"a.b", "a.b.c", "a.c"}), Keys(all));
  LLDelete(all);
  // The pattern is matched against the full key: "*.c" takes "a.c", which would not match if only
  // the part below "a" were compared.
  LockedList* filtered = LockedListGetSubKeys(&dictionary_, nullptr, "a", "*.c", TRUE);
  EXPECT_EQ((std::vector<std::string>{"a.b.c", "a.c"}), Keys(filtered));
  LLDelete(filtered);
  EXPECT_EQ(nullptr, LockedListGetSubKeys(&dictionary_, nullptr, "zz", nullptr, TRUE));

  // Only the key and those below it go; the siblings "ab" and "a-x" stay.
  EXPECT_EQ(4, DictionaryDeleteTree(&dictionary_, "a"));
  EXPECT_EQ((std::vector<std::string>{"a-x", "ab", "b"}), Keys(dictionary_.list));
  EXPECT_EQ(0, DictionaryDeleteTree(&dictionary_, "a"));
  EXPECT_TRUE(DictionaryDeleteValue(&dictionary_, "ab"));
  EXPECT_FALSE(DictionaryDeleteValue(&dictionary_, "ab"));
}

// A dictionary of many keys answers its look-ups from a hash of its keys: the same exact case
// rule, a set key replacing the value, removed keys and trees gone, their neighbours kept.
TEST_F(DictionaryTest, ManyKeysKeepTheirRulesThroughChanges) {
  // Each number gives two keys that differ only in case, 300 in all, so a look-up that ignored
  // case would return the wrong value.
  for (int i = 0; i < 150; ++i) {
    const std::string n = std::to_string(i);
    Set(("s" + n + ".name").c_str(), ("v" + n).c_str());
    Set(("S" + n + ".NAME").c_str(), ("V" + n).c_str());
  }
  for (const char* key : {"tree", "tree.a", "tree.a.b", "tree-x", "treehouse"}) Set(key, key);
  BOOL found = FALSE;
  EXPECT_STREQ("v7", DictionaryGetValue(&dictionary_, "s7", "name", nullptr, &found));
  EXPECT_STREQ("V7", DictionaryGetValue(&dictionary_, "S7", "NAME", nullptr, &found));
  EXPECT_STREQ("dflt", DictionaryGetValue(&dictionary_, "s7", "NAME", "dflt", &found));
  EXPECT_FALSE(found);
  // The final dot is part of the key and is not trimmed.
  EXPECT_FALSE(DictionaryHasValue(&dictionary_, nullptr, "s7.name."));
  EXPECT_FALSE(DictionaryHasValue(&dictionary_, nullptr, ""));

  EXPECT_TRUE(DictionarySetValue(&dictionary_, "s7.name", "again"));
  EXPECT_STREQ("again", DictionaryGetValue(&dictionary_, nullptr, "s7.name", nullptr, &found));
  EXPECT_TRUE(DictionarySetValue(&dictionary_, "new.key", "fresh"));
  EXPECT_STREQ("fresh", DictionaryGetValue(&dictionary_, "new", "key", nullptr, &found));
  EXPECT_TRUE(DictionaryDeleteValue(&dictionary_, "S7.NAME"));
  EXPECT_FALSE(DictionaryHasValue(&dictionary_, "S7", "NAME"));
  EXPECT_TRUE(DictionaryHasValue(&dictionary_, "s7", "name"));
  EXPECT_EQ(3, DictionaryDeleteTree(&dictionary_, "tree"));
  for (const char* gone : {"tree", "tree.a", "tree.a.b"}) EXPECT_FALSE(DictionaryHasValue(&dictionary_, "", gone));
  for (const char* kept : {"tree-x", "treehouse"})
    EXPECT_STREQ(kept, DictionaryGetValue(&dictionary_, nullptr, kept, nullptr, &found));
  // Keys stay in byte order, capitals first.
  const std::vector<std::string> keys = Keys(dictionary_.list);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ("S0.NAME", keys.front());
  for (LONG i = 0; i < LockedListGetCount(dictionary_.list); ++i) {
    const char* value = reinterpret_cast<const char*>(LockedListGetItemValue(dictionary_.list, i));
    // Comparing two char pointers compares addresses, not text. The look-up has to return the very
    // pointer the list holds, which would fail if the hash still referred to an entry replaced or
    // moved by the changes above.
    EXPECT_EQ(value, DictionaryGetValue(&dictionary_, nullptr, keys[i].c_str(), nullptr, &found)) << keys[i];
  }
}

TEST_F(DictionaryTest, ReferencesExpand) {
  Set("k", "v");
  Set("sys.font", "Arial");
  Set("empty", "");
  struct Case {
    // A dot at the end stays in the text, so "@@sys.font." looks up "sys.font". "@@" without a
    // name is plain text and no error. An unknown key is left as written and makes the result 2,
    // while the references after it are still expanded.
    const char* text;
    int result;
    const char* expanded;
  } const cases[] = {
      {"x @@k y", 0, "x v y"},
      {"@@k@@z", 0, "vz"},
      {"font=@@sys.font.", 0, "font=Arial."},
      {"@@ alone @@k", 0, "@@ alone v"},
      {"[@@empty]", 0, "[]"},
      {"@@k then @@missing and @@k", 2, "v then @@missing and @@k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char* text = StrDupExt(c.text);
    char* previous = nullptr;
    int length = 0;
    EXPECT_EQ(c.result, DictionaryExpandReferences(&dictionary_, &text, &previous, &length));
    EXPECT_STREQ(c.expanded, text);
    EXPECT_EQ(static_cast<int>(strlen(c.expanded)), length);
    // The call receives the address of the pointer and can replace the block, so the pointer is
    // freed as it stands afterwards. The second block, when there is one, belongs to the caller as
    // well.
    HeapFreeExt(text);
    if (previous) HeapFreeExt(previous);
  }
}

}  // namespace
