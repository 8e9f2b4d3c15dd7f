#include "package/definitions.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/heap.h"
#include "base/listvalues.h"
#include "package/classfiles.h"
#include "testutil.h"

namespace {

// "key=value" lines in key order ("key" alone without a value, "{unexpanded}" behind a value
// that had references); line breaks are written \r and \n. Only keys that begin with `prefix`,
// and without the system font keys every parsed dictionary starts with unless `fonts`.
std::string Dump(Dictionary* d, const std::string& prefix = "", bool fonts = false) {
  std::string out;
  const auto escape = [](std::string t) {
    std::string e;
    for (char c : t) e += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return e;
  };
  LockedListLock(d->list);
  for (LONG i = 0; i < LockedListGetCount(d->list); ++i) {
    auto* item = static_cast<LLITEM*>(LockedListGetItem(d->list, i, TRUE));
    const std::string key = reinterpret_cast<const char*>(item->key);
    if (key.compare(0, prefix.size(), prefix) != 0) continue;
    if (!fonts && key.compare(0, 12, "system.font.") == 0) continue;
    out += key;
    if (item->value1) out += "=" + escape(reinterpret_cast<const char*>(item->value1));
    if (item->value2) out += " {" + escape(reinterpret_cast<const char*>(item->value2)) + "}";
    out += "\n";
  }
  LockedListUnlock(d->list);
  return out;
}

const char kFonts[] = "system.font.face=Segoe UI\nsystem.font.height=12\nsystem.font.weight=400\n";

class DefinitionsTest : public PackageFolder {
 protected:
  Dictionary* Parse(const std::string& name, const std::string& text, Dictionary* into = nullptr) {
    Write(Host(name), text);
    return ZELPreprocessDefinitions(nullptr, Sys(name).c_str(), 0, into, FALSE);
  }
};

struct Golden {
  const char* what;
  const char* text;
  const char* dump;  // without the system font keys; null: the parse fails
};

TEST_F(DefinitionsTest, FilesAgainstTheirDictionaries) {
  const Golden cases[] = {
      {"tabs nest, blanks do not", "app\r\n\tname:  Demo \t\r\n\tsub\r\n\t\tdeep: yes\r\n    blank: zero\r\ntop: t\r\n",
       "app\napp.name=Demo\napp.sub\napp.sub.deep=yes\nblank=zero\ntop=t\n"},
      {"a value never becomes a parent; skipped levels give empty components",
       "a\r\n\t\t\tfar: 3\r\n\tx: 1\r\n\t\ty: 2\r\n", "a\na...far=3\na..y=2\na.x=1\n"},
      {"bare line feeds end lines as carriage returns do", "app\n\tname: x\nb: 2\r\nc: 3\r\rd: 4\n\n",
       "app\napp.name=x\nb=2\nc=3\nd=4\n"},
      {"a colon run and an empty value", "k::v\r\nempty:\r\n", "empty=\nk=v\n"},
      {"disabled names and sections", "-off: x\r\n-sect\r\n\tin: y\r\nkeep\r\n\t-gone: z\r\n\tthere: w\r\n",
       "keep\nkeep.there=w\n"},
      {"list items", "list\r\n\t:a\r\n\t:b\r\nother\r\n\t:c\r\n",
       "[meta].list=2\n[meta].other=1\nlist\nlist.00000001=a\nlist.00000002=b\nother\nother.00000001=c\n"},
      {"a block keeps its lines", "text: #begin\r\n\tline one \r\n\t\tline two\r\n\r\n#end text\r\nafter: 1\r\n",
       "after=1\ntext=line one \\r\\n\tline two\\r\\n\\r\\n\n"},
      {"a block closed by another name never closes", "text: #begin\r\nx\r\n#end other\r\n", nullptr},
      {"a disabled block end does not close", "text: #begin\r\n-#end text\r\n#end text\r\n", "text=-#end text\\r\\n\n"},
      {"references to values of the same dictionary",
       "a\r\n\tb: 1\r\nv: @@a.b and more\r\nw: @@a.b.\r\nx: @@a.b@@c\r\nu: @@missing x @@a.b\r\n",
       "a\na.b=1\nu=@@missing x @@a.b\nv=1 and more {@@a.b and more}\nw=1. {@@a.b.}\nx=1c {@@a.b@@c}\n"},
      {"the file's own names", "f: @meta.file.name\r\np: @meta.file.parent.name\r\n", "f=g.def\np=golden\n"},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, mkdir(Host("golden").c_str(), 0755) == 0 || errno == EEXIST ? 0 : 1);
    Dictionary* d = Parse("golden/g.def", c.text);
    if (!c.dump) {
      EXPECT_EQ(nullptr, d);
      continue;
    }
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(c.dump, Dump(d));
    EXPECT_EQ(kFonts, Dump(d, "system.", true));
    LLRefFree(d);
  }
}

// A large file in no order is read into the dictionary a small one would give: keys in byte order
// (capitals before small letters, a key in other case a key of its own), a later value replacing
// an earlier one in place, a section line keeping a value its key has, list counters going on,
// references finding the values written before them and only those, and a dictionary given
// keeping what it had. Items are numbered in the order their keys first came.
TEST_F(DefinitionsTest, ALargeFileInNoOrderReadsAsOneLineAfterAnother) {
  struct Value {
    bool has = false;
    std::string text, unexpanded;
  };
  std::map<std::string, Value> model;
  std::vector<std::string> firstCame;
  const auto set = [&](const std::string& key, const Value& v, bool keep) {
    auto at = model.find(key);
    if (at == model.end()) {
      firstCame.push_back(key);
      model[key] = v;
    } else if (!keep) {
      at->second = v;
    }
  };
  Dictionary given = {nullptr};
  LockedListCreate(&given);
  LockedListInsertSortedText("k0005", LLF_VALUE1_HEAP, given.list, reinterpret_cast<ULONG_PTR>(StrDupExt("given")), 0,
                             TRUE);
  set("k0005", {true, "given", ""}, false);
  std::string text;
  std::map<std::string, int> counters;
  for (int i = 0; i < 3000; ++i) {
    const int n = (i * 7919) % 1500;
    char key[16];
    std::snprintf(key, sizeof key, "%c%04d", n % 3 == 0 ? 'K' : 'k', n % 1000);
    const std::string value = "v" + std::to_string(i);
    if (i % 97 == 0) {
      // A section with a value and a list item below it.
      const std::string section = std::string("s") + key;
      text += section + "\r\n\tname: " + value + "\r\n\t:" + value + "\r\n";
      set(section, {}, true);
      set(section + ".name", {true, value, ""}, false);
      const int item = ++counters["[meta]." + section];
      char number[16];
      std::snprintf(number, sizeof number, "%08d", item);
      set("[meta]." + section, {true, std::to_string(item), ""}, false);
      set(section + "." + number, {true, value, ""}, false);
    } else if (i % 89 == 0) {
      // A reference: to the value its key has by now, or left as written where it has none yet.
      const auto target = model.find(key);
      text += std::string("ref") + key + ": @@" + key + " x\r\n";
      set(std::string("ref") + key,
          target != model.end() ? Value{true, target->second.text + " x", std::string("@@") + key + " x"}
                                : Value{true, std::string("@@") + key + " x", ""},
          false);
    } else if (i % 83 == 0) {
      // A section line on a key that may have a value (which it keeps).
      text += std::string(key) + "\r\n";
      set(key, {}, true);
    } else {
      text += std::string(key) + ": " + value + "\r\n";
      set(key, {true, value, ""}, false);
    }
  }
  ASSERT_EQ(&given, Parse("large.def", text, &given));
  std::string expected;
  for (const auto& [key, v] : model) {
    expected += key;
    if (v.has) expected += "=" + v.text;
    if (!v.unexpanded.empty()) expected += " {" + v.unexpanded + "}";
    expected += "\n";
  }
  EXPECT_EQ(expected, Dump(&given));
  LLRef copy{nullptr};
  LockedListCreate(&copy);
  ASSERT_TRUE(LockedListCopy(given.list, copy.list));
  LockedListSortBySequence(copy.list);
  std::vector<std::string> order;
  for (LONG i = 0; i < LockedListGetCount(copy.list); ++i)
    order.push_back(static_cast<const char*>(LockedListGetItem(copy.list, i, FALSE)));
  EXPECT_EQ(firstCame, order);
  LockedListFree(&copy);
  LockedListFree(&given);
}

TEST_F(DefinitionsTest, LanguageEntriesAndReferences) {
  // Without a byte-order mark a file is taken as ANSI text.
  Dictionary* d = Parse("lang.def",
                        "\xEF\xBB\xBF%dlstrings%\r\n\thello: Ol\xC3\xA1\r\n\tsub\r\n\t\tx: y\r\ndlnormal\r\n\tz: 1\r\n"
                        "%dlgreet%: hi\r\n");
  ASSERT_NE(nullptr, d);
  Dictionary* languages = ZELLanguageDictionary(FALSE);
  ASSERT_NE(nullptr, languages);
  EXPECT_EQ("dlgreet=hi\ndlstrings\ndlstrings.hello=Ol\xC3\xA1\ndlstrings.sub\ndlstrings.sub.x=y\n",
            Dump(languages, "dl"));
  EXPECT_EQ(
      "dlgreet=hi\ndlnormal\ndlnormal.z=1\ndlstrings\ndlstrings.hello=Ol\xC3\xA1\ndlstrings.sub\ndlstrings.sub.x=y\n",
      Dump(d, "dl"));
  LLRefFree(d);

  char* text = StrDupExt("%[[dlgreet]]% %[d[dlgreet]]%%[$[dlgreet]]% %[x[dlgreet]]% %[[dlmissing]]% %[[dlgreet]");
  int length = 0;
  EXPECT_TRUE(ExpandDefinitionReferences(&text, &length, 2));
  EXPECT_STREQ("hi hihi %[x[dlgreet]]% %[[dlmissing]]% %[[dlgreet]", text);
  EXPECT_EQ(static_cast<int>(strlen(text)), length);
  HeapFreeExt(text);
  // A file's own text is expanded before it is parsed.
  d = Parse("uses.def", "said: %[[dlgreet]]% there\r\n");
  EXPECT_EQ("said=hi there\n", Dump(d, "said"));
  LLRefFree(d);
}

TEST_F(DefinitionsTest, ImportChainsAndClassFiles) {
  ASSERT_EQ(0, std::system(("mkdir -p '" + Host("app/sub/deeper") + "'").c_str()));
  Write(Host("app/sub/inc.def"), "inc\r\n\tfrom: inc\r\n@import deeper\\more.def\r\n");
  Write(Host("app/sub/deeper/more.def"), "more: yes\r\n");
  Write(Host("app/sub/skin.hdc"), "@define #dtPanel as public\r\n\tcolor: red\r\n");
  Dictionary* d = Parse("app/main.def",
                        "dir: sub\r\nfirst: 1\r\n@import @@dir@@\\inc.def\r\n@import sub\\skin.hdc\r\n"
                        "-@import missing.def\r\nlast: 2\r\n");
  ASSERT_NE(nullptr, d);
  EXPECT_EQ("dir=sub\nfirst=1\ninc\ninc.from=inc\nlast=2\nmore=yes\n", Dump(d));
  ZELSkinClassPtr panel = ZELFindClass("#dtPanel");
  ASSERT_TRUE(panel) << "the .hdc import went to the class files";
  LLRefFree(d);

  // A failed import fails the whole parse; a dictionary given keeps what came before it.
  Dictionary given = {nullptr};
  LockedListCreate(&given);
  EXPECT_EQ(nullptr, Parse("app/broken.def", "before: 1\r\n@import nothere.def\r\nafter: 2\r\n", &given));
  EXPECT_EQ("before=1\n", Dump(&given));
  LockedListFree(&given);

  // A file imported again while it is still being read fails its import instead of being read
  // until the stack runs out, whether it names itself or comes round through another file; the
  // same file imported twice one after the other is fine.
  EXPECT_EQ(nullptr, Parse("app/loop.def", "loop: 1\r\n@import loop.def\r\n"));
  Write(Host("app/pong.def"), "pong: 1\r\n@import ping.def\r\n");
  EXPECT_EQ(nullptr, Parse("app/ping.def", "ping: 1\r\n@import pong.def\r\n"));
  d = Parse("app/twice.def", "@import sub\\deeper\\more.def\r\n@import sub\\deeper\\more.def\r\n");
  ASSERT_NE(nullptr, d);
  EXPECT_EQ("more=yes\n", Dump(d));
  LLRefFree(d);
}

TEST_F(DefinitionsTest, APasswordOthersCanReadIsWarnedOf) {
  ASSERT_TRUE(LogOpen(ZELLog(), Sys("trace.log").c_str(), TRUE));
  Write(Host("open.def"), "package\r\n\tpassword: secret\r\n");
  ASSERT_EQ(0, chmod(Host("open.def").c_str(), 0644));
  Dictionary* d = ZELPreprocessDefinitions(nullptr, Sys("open.def").c_str(), 0, nullptr, FALSE);
  LLRefFree(d);
  Write(Host("closed.def"), "package\r\n\tpassword: secret\r\n");
  ASSERT_EQ(0, chmod(Host("closed.def").c_str(), 0600));
  d = ZELPreprocessDefinitions(nullptr, Sys("closed.def").c_str(), 0, nullptr, FALSE);
  LLRefFree(d);
  LogClose(ZELLog());
  const std::string log = Read(Host("trace.log"));
  EXPECT_NE(std::string::npos, log.find("\"" + Sys("open.def") + "\" holds a package password"));
  EXPECT_EQ(std::string::npos, log.find("closed.def")) << log;
  EXPECT_EQ(std::string::npos, log.find("secret"));
}

TEST_F(DefinitionsTest, CachedFilesAreNotReadAgain) {
  Write(Host("c.def"), "v: 1\r\n");
  Dictionary* first = ZELPreprocessDefinitions(nullptr, Sys("c.def").c_str(), 0, nullptr, TRUE);
  ASSERT_NE(nullptr, first);
  Write(Host("c.def"), "v: 2\r\n");
  EXPECT_EQ(first, ZELPreprocessDefinitions(nullptr, ("zel:" + Sys("C.DEF")).c_str(), 0, nullptr, TRUE));
  EXPECT_EQ("v=1\n", Dump(first, "v"));
  Dictionary* fresh = ZELPreprocessDefinitions(nullptr, Sys("c.def").c_str(), 0, nullptr, FALSE);
  EXPECT_EQ("v=2\n", Dump(fresh, "v"));
  LLRefFree(fresh);
}

}  // namespace

// Section paths of the pre-processors: cut to the line's depth, padded with empty components when
// a line skips levels, then the name; at depth 0 the name alone.
TEST(SectionPaths, CutPadAndName) {
  const std::string name = "n";
  struct Case {
    const char* path;
    int depth;
    bool named;
    const char* expected;
  } cases[] = {
      {"a.b.c", 1, true, "a.n"},  {"a.b.c", 3, true, "a.b.c.n"}, {"a.b", 3, true, "a.b..n"},
      {"a", 2, true, "a..n"},     {"a.b", 0, true, "n"},         {"a.b.c", 2, false, "a.b"},
      {"", 1, true, ".n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, ZELSectionPath(c.path, c.depth, c.named ? &name : nullptr)) << c.path << " " << c.depth;
}
