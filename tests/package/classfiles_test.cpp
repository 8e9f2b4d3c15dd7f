#include "package/classfiles.h"

#include <sys/time.h>

#include <string>
#include <vector>

#include "base/listvalues.h"
#include "package/definitions.h"
#include "testutil.h"

namespace {

// A skin engine that records what it is given: "@x" resolves to "<x>", "@fail" fails.
struct Recorder {
  static std::vector<std::string> finished;
  static int Resolve(const char* value, const char*, ZELSkinClass*, std::string* resolved) {
    if (std::string(value) == "@fail") return 2;
    *resolved = "<" + std::string(value + 1) + ">";
    return 0;
  }
  static BOOL Finish(const ZELSkinClassPtr& cls) {
    finished.push_back(cls->name);
    return TRUE;
  }
};
std::vector<std::string> Recorder::finished;
const ZELSkinEngine kRecorder = {Recorder::Resolve, Recorder::Finish};

// The members with values, "key=value" in key order.
std::string Members(const ZELSkinClassPtr& cls) {
  std::string out;
  LockedListLock(cls->members->list);
  for (LONG i = 0; i < LockedListGetCount(cls->members->list); ++i) {
    auto* item = static_cast<LLITEM*>(LockedListGetItem(cls->members->list, i, TRUE));
    if (item->value1)
      out += std::string(reinterpret_cast<const char*>(item->key)) + "=" + reinterpret_cast<const char*>(item->value1) +
             "\n";
  }
  LockedListUnlock(cls->members->list);
  return out;
}

class ClassFilesTest : public PackageFolder {
 protected:
  void SetUp() override {
    PackageFolder::SetUp();
    ZELSetSkinEngine(&kRecorder);
    Recorder::finished.clear();
  }
  void TearDown() override {
    ZELSetSkinEngine(nullptr);
    PackageFolder::TearDown();
  }
  BOOL Read(const std::string& name, const std::string& text, void* context = nullptr) {
    Write(Host(name), text);
    return ZELPreprocessScript(context, Sys(name).c_str(), 0, nullptr);
  }
  ZELSkinClassPtr Local(const std::string& file, const std::string& name) {
    std::string normalised;
    ZELPreprocessScript(nullptr, Sys(file).c_str(), 0, &normalised);
    return ZELFindClass(normalised + name);
  }
};

TEST_F(ClassFilesTest, VisibilityAndBases) {
  int context = 0, other = 0;
  ASSERT_TRUE(Read("base.hdc",
                   "@define #cfBase as public\r\n\tborder\r\n\t\twidth: 1\r\n\tcolor: red\r\n"
                   "@define #cfHidden\r\n\tsecret: s\r\n",
                   &context));
  ASSERT_TRUE(ZELFindClass("#cfBase")) << "public: under its bare name";
  EXPECT_FALSE(ZELFindClass("#cfHidden")) << "private: only under the file's path";
  ASSERT_TRUE(Local("base.hdc", "#cfHidden"));
  struct {
    const char* what;
    const char* text;
    void* context;
    BOOL ok;
  } cases[] = {
      {"based on a public class", "@define #cfPanel as public based #cfBase\r\n\tcolor: blue\r\n", &other, TRUE},
      {"a public name taken", "@define #cfPanel as public\r\n", &other, FALSE},
      {"no number sign", "@define cfPanel2\r\n", &other, FALSE},
      {"unknown visibility", "@define #cfA as protected\r\n", &other, FALSE},
      {"an unknown base", "@define #cfB based #cfNobody\r\n", &other, FALSE},
      {"a private base of another file and context", "@define #cfC based #cfHidden\r\n", &other, FALSE},
  };
  int n = 0;
  for (const auto& c : cases) EXPECT_EQ(c.ok, Read("c" + std::to_string(n++) + ".hdc", c.text, c.context)) << c.what;
  const ZELSkinClassPtr panel = ZELFindClass("#cfPanel");
  ASSERT_TRUE(panel);
  EXPECT_EQ(".border.width=1\n.color=blue\n", Members(panel));
  EXPECT_EQ(panel, Local("c0.hdc", "#cfPanel")) << "a public class is also under its file's path";
}

TEST_F(ClassFilesTest, NameBasesDeletionsAndExtensions) {
  ASSERT_TRUE(Read("skin.hdc",
                   "@extend #cfWin\r\n\tcolor: bare\r\n\tonly: bare\r\n"
                   "@define #cfFrame\r\n\tborder\r\n\t\twidth: 2\r\n\t\tstyle: solid\r\n\ttitle: t\r\n"
                   "@define #cfWin#cfFrame\r\n\t--border\r\n\tcolor: own\r\n"));
  // An extension named by the file and the class comes first; one named by the class alone
  // afterwards, so it wins.
  ASSERT_TRUE(Read("ext.hdc", "@extend " + Sys("skin.hdc") + "#cfWin\r\n\tcolor: path\r\n\tpath: p\r\n"));
  ASSERT_TRUE(Read("skin2.hdc", "@extend " + Sys("skin2.hdc") +
                                    "#cfWin2\r\n\tcolor: path\r\n\tpath: p\r\n"
                                    "@extend #cfWin2\r\n\tcolor: bare\r\n"
                                    "@define #cfWin2\r\n\tcolor: own\r\n"));
  const ZELSkinClassPtr win = Local("skin.hdc", "#cfWin#cfFrame");
  ASSERT_TRUE(win);
  EXPECT_EQ(".color=own\n.title=t\n", Members(win)) << "the name base's border is deleted";
  const ZELSkinClassPtr win2 = Local("skin2.hdc", "#cfWin2");
  ASSERT_TRUE(win2);
  EXPECT_EQ(".color=bare\n.path=p\n", Members(win2));
  EXPECT_EQ((std::vector<std::string>{"#cfFrame", "#cfWin#cfFrame", "#cfWin2"}), Recorder::finished);
}

TEST_F(ClassFilesTest, ResolutionImportsAndRereading) {
  ASSERT_TRUE(Read("r.hdc",
                   "ignored: before any class\r\n"
                   "@define #cfRes\r\n\tref: @other.value\r\n\t%cflabel%: Hello\r\n"
                   "@import missing.hdc nofail\r\n"));
  EXPECT_EQ(".cflabel=Hello\n.ref=<other.value>\n", Members(Local("r.hdc", "#cfRes")));
  BOOL found = FALSE;
  EXPECT_STREQ("Hello", DictionaryGetValue(ZELLanguageDictionary(FALSE), nullptr, ".cflabel", nullptr, &found));
  EXPECT_FALSE(Read("f1.hdc", "@define #cfBad\r\n\tref: @fail\r\n")) << "a failed reference fails the file";
  EXPECT_FALSE(Read("f2.hdc", "@import missing.hdc\r\n"));
  EXPECT_FALSE(Read("f3.hdc", "@define #cfTop\r\nsection\r\n")) << "a section at depth 0";
  EXPECT_FALSE(Read("f4.hdc", "@define #cfBlock\r\n\ttext: #begin\r\nopen\r\n"));

  // An unchanged file is not read again; a changed one is, and its classes exist already.
  Recorder::finished.clear();
  EXPECT_TRUE(ZELPreprocessScript(nullptr, Sys("r.hdc").c_str(), 0, nullptr));
  EXPECT_TRUE(Recorder::finished.empty());
  const struct timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
  ASSERT_EQ(0, utimes(Host("r.hdc").c_str(), later));
  EXPECT_FALSE(ZELPreprocessScript(nullptr, Sys("r.hdc").c_str(), 0, nullptr));
}

// Forgetting a folder takes its files' classes, public names included, and that the files were
// read; a file of a folder whose name merely begins alike keeps its classes.
TEST_F(ClassFilesTest, AForgottenFolderFreesItsPublicNames) {
  ASSERT_EQ(0, std::system(("mkdir -p '" + Host("sub") + "' '" + Host("subway") + "'").c_str()));
  ASSERT_TRUE(Read("sub/a.hdc", "@define #cfAgain as public\r\n\tcolor: red\r\n"));
  ASSERT_TRUE(Read("subway/b.hdc", "@define #cfKept as public\r\n"));
  EXPECT_FALSE(Read("c.hdc", "@define #cfAgain as public\r\n")) << "the name is taken";
  ZELForgetClassesUnder(Sys("sub").c_str());
  EXPECT_FALSE(ZELFindClass("#cfAgain"));
  EXPECT_TRUE(ZELFindClass("#cfKept"));
  // The unchanged file is read again, and defines its class anew.
  ASSERT_TRUE(ZELPreprocessScript(nullptr, Sys("sub/a.hdc").c_str(), 0, nullptr));
  EXPECT_TRUE(ZELFindClass("#cfAgain"));
}

}  // namespace
