// INI texts parsed into their sorted entry list (every line end, lines of any length, the shared
// "@" keys), and ZELINIFile in a page: Get, Set and Delete against the list and the file.
#include "script/inifile.h"

#include <gtest/gtest.h>

#include <string>

#include "base/listvalues.h"
#include "datafiles_fixture.h"

namespace {

// "key=value" of every value item and "[key]" of every section item, in list order.
std::string Entries(LockedList* list) {
  std::string out;
  for (LONG i = 0; i < LockedListGetCount(list); ++i) {
    const auto* item = static_cast<const LLITEM*>(LockedListGetItem(list, i, TRUE));
    const auto* key = reinterpret_cast<const char*>(item->key);
    const auto* value = reinterpret_cast<const char*>(item->value1);
    out += value ? std::string(key) + "=" + value + ";" : "[" + std::string(key) + "];";
  }
  return out;
}

TEST(IniText, LinesBecomeSortedEntries) {
  const std::string longValue(5000, 'v');
  struct Case {
    std::string text;
    std::string entries;
  } const cases[] = {
      // Every line end, mixed too.
      {"[Main]\r\na=1\r\nb=2", "[Main];Main:a=1;Main:b=2;"},
      {"[Main]\na=1\nb=2\n", "[Main];Main:a=1;Main:b=2;"},
      {"[Main]\ra=1\rb=2\r", "[Main];Main:a=1;Main:b=2;"},
      {"[Main]\na=1\r\nb=2\rc=3", "[Main];Main:a=1;Main:b=2;Main:c=3;"},
      // An open bracket without its close starts the section; names, keys and values are trimmed.
      {"[ Main\n  key \t=  value  \n", "[Main];Main:key=value;"},
      // Nothing after "=" is no line; one blank is an empty value.
      {"[Main]\nempty=\nblank= \n", "[Main];Main:blank=;"},
      // Keys before any section and after an empty one are dropped; later sections sort in.
      {"lost=1\n[B]\nk=2\n[  ]\nx=3\n[A]\nk=1\n", "[A];A:k=1;[B];B:k=2;"},
      // The same key again (without case) replaces the entry.
      {"[Main]\nKey=1\nkey=2\n", "[Main];Main:key=2;"},
      // Comments without "=" are ignored; a comment with one is read as a key.
      {"[Main]\n; note\n;k=v\n", "[Main];Main:;k=v;"},
      // A line longer than any fixed buffer is kept whole.
      {"[Main]\nlong=" + longValue + "\n", "[Main];Main:long=" + longValue + ";"},
  };
  for (const Case& c : cases) {
    LockedList* list = ParseIniText(c.text.c_str(), FALSE, FALSE);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(c.entries, Entries(list)) << c.text.substr(0, 60);
    LLDelete(list);
  }
}

TEST(IniText, SharedKeysGoToTheProcessList) {
  LockedList* list = ParseIniText("[S]\n@shared=1\nown=2\n", TRUE, FALSE);
  EXPECT_EQ("[S];S:own=2;", Entries(list));
  EXPECT_GE(LockedListFindSortedText("s:@SHARED", ZELSharedEntries(), FALSE, 0), 0);
  LLDelete(list);
  // Without the option the key stays in the file's own list.
  list = ParseIniText("[S]\n@mine=1\n", FALSE, FALSE);
  EXPECT_EQ("[S];S:@mine=1;", Entries(list));
  EXPECT_LT(LockedListFindSortedText("S:@mine", ZELSharedEntries(), FALSE, 0), 0);
  LLDelete(list);
  // A file that cannot be read gives no list.
  EXPECT_EQ(nullptr, ParseIniText("C:\\no\\such\\file.ini", FALSE, TRUE));
}

using IniFilePage = datatest::DataPage;

TEST_F(IniFilePage, SetGetAndDeleteReachTheListAndTheFile) {
  { std::ofstream(Host("app.ini"), std::ios::binary) << "[main]\r\nname=first\r\n[Other]\r\nkeep=1\r\n"; }
  EXPECT_EQ("true,0", Eval("var ini = new ZELINIFile(dir + '\\\\app.ini'); [ini.Success, ini.ErrorCode].join()"));
  struct Case {
    const char* code;
    const char* expected;
  } const cases[] = {
      {"var g = ini.Get('MAIN', 'Name', 'none'); [g.Success, g.ErrorCode, g.Value].join()", "true,0,first"},
      {"var g = ini.Get('Main', 'missing', 'none'); [g.Success, g.ErrorCode, g.Value].join()", "false,2,none"},
      // Set answers from the list at once; numbers are written as their text.
      {"var s = ini.Set('Main', 'name', 'second'); [s.Success, s.ErrorCode, ini.Get('main', 'NAME', '').Value].join()",
       "true,0,second"},
      {"[ini.Set('New', 'count', 42).Success, ini.Get('new', 'count', '').Value].join()", "true,42"},
      {"var d = ini.Delete('Other', 'keep'); [d.Success, ini.Get('Other', 'keep', 'gone').Value].join()", "true,gone"},
      // Without a section or key nothing is written (a profile write would drop a whole section).
      {"var s = ini.Set(null, 'k', 'v'); [s.Success, s.ErrorCode, s.SystemErrorCode].join()", "false,2,87"},
      // Names the file could not give back are refused, and the entries stay as the file has them.
      {"var s = ini.Set('Main', 'a=b', 'v'); [s.Success, s.SystemErrorCode, ini.Get('Main', 'a=b', 'no').Value].join()",
       "false,87,no"},
      {"[ini.Set('Main', '[Evil]', 'v').Success, ini.Delete('Ma]in', 'k').Success].join()", "false,false"},
      {"try { ini.Get('a', 'b'); 'called' } catch (e) { 'threw' }", "threw"},
      {"try { ini.Delete('a', 'b', 'c'); 'called' } catch (e) { 'threw' }", "threw"},
      {"try { new ZELINIFile(); 'made' } catch (e) { 'threw' }", "threw"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Eval(c.code)) << c.code;
  EXPECT_EQ("[main]\r\nname=second\r\n[Other]\r\n[New]\r\ncount=42\r\n", ReadHost("app.ini"));
  // A new object reads what the first one wrote.
  EXPECT_EQ("second,42", Eval("var again = new ZELINIFile(dir + '\\\\app.ini', 0);"
                              "[again.Get('main', 'name', '').Value, again.Get('new', 'count', '').Value].join()"));
}

TEST_F(IniFilePage, ConstructionFlagsAndAMissingFile) {
  // Without flags a missing file gives an object without entries that still writes.
  EXPECT_EQ("false,2,false", Eval("var m = new ZELINIFile(dir + '\\\\missing.ini');"
                                  "[m.Success, m.ErrorCode, m.Get('a', 'b', '').Success].join()"));
  EXPECT_EQ("true", Eval("m.Set('a', 'b', 'c').Success + ''"));
  EXPECT_EQ("[a]\r\nb=c\r\n", ReadHost("missing.ini"));
  // Flag 2 makes the file, flag 1 empties it.
  EXPECT_EQ("true", Eval("new ZELINIFile(dir + '\\\\made.ini', 2).Success + ''"));
  EXPECT_EQ("", ReadHost("made.ini"));
  EXPECT_EQ("true,false", Eval("var e = new ZELINIFile(dir + '\\\\missing.ini', 1);"
                               "[e.Success, e.Get('a', 'b', '').Success].join()"));
  EXPECT_EQ("", ReadHost("missing.ini"));
}

}  // namespace
