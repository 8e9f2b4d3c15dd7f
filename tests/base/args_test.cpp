/*
 * Drives the command-line reader and the macro expander through their calls and compares the
 * resulting text exactly. Argument tests work on writable copies, because a found argument is cut
 * out of the text it was read from. Macro tests define entries and expand text that names them.
 * The macro list, the override lookup and the language hook outlive a single test, so the entries
 * whose names start with "t", the lookup and the hook are removed again by the test that set them.
 */
#include "base/args.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/heap.h"

namespace {

struct ArgCase {
  const char* commandLine;
  const char* name;
  BOOL found;
  const char* value;
  const char* rest;
};

TEST(Arguments, CutOutAndJoined) {
  // Both occurrences of restart are cut and their trimmed values joined with one space, giving
  // "true x" and leaving "a". A cut in the middle keeps the spaces on either side, hence the two
  // after zelcc.exe. A name has to match as a whole, so id is not found inside ipcid(...), and a
  // parenthesis within quotes does not close the value.
  const ArgCase cases[] = {
      {"zelcc.exe id(app) log(x.log)", "id", TRUE, "app", "zelcc.exe  log(x.log)"},
      {"restart(true) a restart( x )", "restart", TRUE, "true x", "a"},
      {"ipcid(.ZEL{1}.) id(main)", "id", TRUE, "main", "ipcid(.ZEL{1}.)"},
      {"ipcid(.ZEL{1}.)", "id", FALSE, "", "ipcid(.ZEL{1}.)"},
      {"ipcid(.ZEL{1}.)", "ipcid", TRUE, ".ZEL{1}.", ""},
      {"def(\"C:\\a (b)\\x.def\") z", "def", TRUE, "\"C:\\a (b)\\x.def\"", "z"},
      {"opt('naked)' noloader) q", "opt", TRUE, "'naked)' noloader", "q"},
      {"log(C:\\logs\\) x", "log", TRUE, "C:\\logs\\", "x"},  // a backslash escapes nothing
      {"log(unclosed", "log", FALSE, "", "log(unclosed"},
      {"", "id", FALSE, "", ""},
  };
  for (const ArgCase& c : cases) {
    char text[256];
    std::strcpy(text, c.commandLine);
    // Starting from "stale" shows that a miss empties the value instead of leaving it alone.
    std::string value = "stale";
    EXPECT_EQ(GetCommandLineArgument(text, c.name, &value), c.found) << c.commandLine;
    EXPECT_EQ(value, c.value) << c.commandLine;
    EXPECT_STREQ(text, c.rest) << c.commandLine;
  }
  EXPECT_FALSE(GetCommandLineArgument(nullptr, "id", nullptr));
}

TEST(Arguments, DefinitionsOverride) {
  char text[] = "log(a.log) def(x)";
  std::string value;
  SetArgumentOverrideLookup([](const char* key, std::string* v) {
    // The key arrives with "arguments." in front of the name. Returning false hands the request
    // back to the command line, which is how def still yields x.
    if (std::strcmp(key, "arguments.log") != 0) return false;
    *v = std::string(400, 'L');
    return true;
  });
  // The override wins over log(a.log), and its 400 characters are cut to MAX_PATH.
  EXPECT_TRUE(GetArgument(&value, "log", text));
  EXPECT_EQ(value, std::string(MAX_PATH, 'L'));
  EXPECT_TRUE(GetArgument(&value, "def", text));
  EXPECT_EQ(value, "x");
  SetArgumentOverrideLookup(nullptr);
}

// Expands in place in a 512-byte buffer, so both the text and its expansion have to fit there with
// a terminator.
std::string Expand(const char* text, DWORD flags = 0) {
  char buffer[512] = {};
  std::strcpy(buffer, text);
  int length = 0;
  ExpandMacros(nullptr, buffer, &length, nullptr, flags);
  return buffer;
}

TEST(Macros, FormsAndKinds) {
  // A bare name is stored with percent signs around it. A leading "!" marks a system macro, whose
  // key is written out here.
  ASSERT_TRUE(DefineMacro("tName", "Path\\To \"X\"\r\n\t'y'"));
  ASSERT_TRUE(DefineMacro("!%tSys%", "SYS"));
  EXPECT_EQ(Expand("a %tName% b"), "a Path\\To \"X\"\r\n\t'y' b");
  EXPECT_EQ(Expand("#%tName%"), "path\\to \"x\"\r\n\t'y'");
  // Doubled percent signs insert the value escaped for a string literal: backslash, quotes, CR, LF
  // and tab each become a two-character escape.
  EXPECT_EQ(Expand("s = \"%%tName%%\";"), "s = \"Path\\\\To \\\"X\\\"\\r\\n\\t\\'y\\'\";");
  EXPECT_EQ(Expand("%tSys%/%tName%", EXPAND_SYSTEM_ONLY), "SYS/%tName%");
  EXPECT_EQ(Expand("%TSYS% %tSys"), "%TSYS% %tSys");  // keys are case-sensitive and need both "%"

  // A value holding its own key is not expanded again.
  ASSERT_TRUE(DefineMacro("tSelf", "<%tSelf%>"));
  EXPECT_EQ(Expand("%tSelf%%tSelf%"), "<%tSelf%><%tSelf%>");

  char* v = MacroGetValue("!%tSys%");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "SYS");
  HeapFreeExt(v);
  EXPECT_EQ(MacroGetValue("tSys"), nullptr);  // looked up by key, percent signs included

  // A leading "-" deletes, and the bare name reaches the entry defined as "!%tSys%".
  EXPECT_TRUE(DefineMacro("-tSys", nullptr));
  EXPECT_EQ(MacroGetValue("%tSys%"), nullptr);
  EXPECT_EQ(Expand("%tSys%"), "%tSys%");
  EXPECT_FALSE(DefineMacro("%%", "x"));
  EXPECT_FALSE(DefineMacro("", "x"));
  DefineMacro("-tName", nullptr);
  DefineMacro("-tSelf", nullptr);
}

TEST(Macros, RedefinitionMovesToTheEndOfTheList) {
  // Expansion runs in list order, so order shows when one value holds another key.
  DefineMacro("tA", "[%tB%]");
  DefineMacro("tB", "b");
  // tA comes first, so its pass yields "[%tB%]" and the later pass for tB turns that into "[b]".
  EXPECT_EQ(Expand("%tA%"), "[b]");
  DefineMacro("-tA", nullptr);
  DefineMacro("tA", "[%tB%]");  // now after tB
  EXPECT_EQ(Expand("%tA%"), "[%tB%]");
  DefineMacro("-tA", nullptr);
  DefineMacro("-tB", nullptr);
}

TEST(Macros, CountAndHeapModes) {
  DefineMacro("tLong", std::string(3000, 'v').c_str());
  const char* source = "x %tLong% y #%tLong%";
  int length = static_cast<int>(std::strlen(source)), growth = 0;
  char counted[64];
  std::strcpy(counted, source);
  // Growth sums the inserted values, 2 * 3000. Length goes in as 20 and comes out as the net
  // result: 20 + 6000 - 14 for the two keys - 1 for the "#" = 6005. Nothing is written to the
  // text, so 64 bytes are enough.
  ExpandMacros(nullptr, counted, &length, &growth, EXPAND_COUNT_ONLY);
  EXPECT_STREQ(counted, source);
  EXPECT_EQ(growth, 6000);
  EXPECT_EQ(length, static_cast<int>(std::strlen(source)) + 6000 - 2 * 7 - 1);

  char* heap = StrDupExt(source);
  int finalLength = 0;
  heap = ExpandMacros(nullptr, heap, &finalLength, nullptr, EXPAND_HEAP_TEXT);
  EXPECT_EQ(finalLength, length);
  EXPECT_EQ(std::strlen(heap), static_cast<size_t>(length));
  EXPECT_EQ(std::string(heap).substr(0, 5), "x vvv");
  HeapFreeExt(heap);
  DefineMacro("-tLong", nullptr);
}

TEST(Macros, ApplicationMacros) {
  DefineApplicationMacros("Phone", "4.12.7 pt-BR Autumn Edition");
  // The number macro is the first part of the version and the release macro the second: 4.12.7
  // gives 4 and 12, and the plain "5" further down gives 5 and 0.
  EXPECT_EQ(Expand("%applicationname% %applicationversion% %applicationversionnumber%.%applicationversionrelease%"),
            "Phone 4.12.7 4.12");
  EXPECT_EQ(Expand("%applicationversionname%|%applicationlanguage%|#%applicationlanguage%"),
            "Autumn Edition|pt-BR|pt-br");
  EXPECT_EQ(GetApplicationLanguageId(), 1046);

  static LANGID changedTo = 0;
  SetLanguageChangedHook([](LANGID id) { changedTo = id; });
  // Text without a language falls back to en-US, 1033. That differs from pt-BR, so the hook runs.
  DefineApplicationMacros("Phone", "5");
  EXPECT_EQ(Expand("%applicationversionnumber%.%applicationversionrelease% #%applicationlanguage%"), "5.0 en-us");
  EXPECT_EQ(changedTo, 1033);
  changedTo = 0;
  DefineApplicationMacros("Phone", "5 EN-US");
  EXPECT_EQ(changedTo, 0);  // unchanged language: no call
  SetLanguageChangedHook(nullptr);
  // Application macros are system macros: they expand with EXPAND_SYSTEM_ONLY too.
  EXPECT_EQ(Expand("%applicationname%", EXPAND_SYSTEM_ONLY), "Phone");
}

// The list is shared by every thread: definitions and expansions from several threads at once.
TEST(Macros, ConcurrentDefineAndExpand) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      std::string name = "tThread" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        DefineMacro(name.c_str(), std::to_string(i).c_str());
        DefineMacro("tShared", name.c_str());
        // No other thread uses this name, so the exact value can be expected. tShared holds the
        // name of whichever thread wrote last, so only its prefix is compared.
        EXPECT_EQ(Expand(("%" + name + "%").c_str()), std::to_string(i));
        char* shared = MacroGetValue("%tShared%");
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(std::string(shared).rfind("tThread", 0), 0u);
        HeapFreeExt(shared);
      }
      DefineMacro(("-" + name).c_str(), nullptr);
    });
  }
  for (std::thread& t : threads) t.join();
  // Deleted only after the joins, since the running threads rely on the entry being there.
  DefineMacro("-tShared", nullptr);
}

}  // namespace
