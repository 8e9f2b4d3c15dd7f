// The "ZELPackage" script class end to end from page script: packages written, read, extracted and
// changed by a real page, its result codes, the page's "onextracterror" function deciding retries,
// and the process package left alone by the objects that borrow it.
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/files.h>
#include <platform/manualclock.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "browser/scriptclasses.h"
#include "package/package.h"
#include "pagehost.h"

using namespace bridgetest;

namespace {

class PackageScript : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/zelcc-bridge-XXXXXX";
    host_ = mkdtemp(pattern);
    page = TestContainer::Create("packages", "<p></p>");
    ASSERT_TRUE(ZELRegisterScriptClasses(page));
    // The folder in the system's form, as a script string.
    std::string dir = platform::SystemPath(host_);
    std::string escaped;
    for (char c : dir) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    page->Eval("var dir = '" + escaped + "';");
  }
  void TearDown() override {
    page->Close();
    ASSERT_EQ(0, std::system(("chmod -R u+w '" + host_ + "'; rm -rf '" + host_ + "'").c_str()));
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(host_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) const { return std::ifstream(host_ + "/" + name).good(); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(host_ + "/" + name, std::ios::binary) << bytes;
  }

  std::string host_;
  std::shared_ptr<TestContainer> page;
};

// A line of page script and the text of its value.
struct Step {
  const char* code;
  const char* expected;
};

}  // namespace

TEST_F(PackageScript, WritesReadsExtractsAndChangesPackages) {
  Write("source.txt", "from a file");
  Write("script.js", "var x;");
  const Step steps[] = {
      {"typeof ZELPackage + ':' + ZELPKG_TAGGED + ':' + ZELPKG_CONTENT_TYPE_FILE + ':' + "
       "ZELPKG_EXTRACT_ERROR_CREATEFILE",
       "function:8:1:19"},
      {"var p = new ZELPackage(dir + '\\\\a.zpk'); p.Success + ':' + p.ErrorCode", "true:0"},
      // Nothing open yet.
      {"[p.AddFile('x', 'y', 0).ErrorCode, p.GetInfo().ErrorCode, p.GetData('*').ErrorCode].join()", "309,309,309"},
      {"p.Create(ZELPKG_TAGGED).Success", "true"},
      {"p.Create(0).ErrorCode", "105"},
      {"p.AddData('hello.txt', ZELPKG_CONTENT_TYPE_FILE, 'Hello', 0).Success", "true"},
      {"p.AddFile('copy.txt', dir + '\\\\source.txt', 0).Success", "true"},
      {"p.AddFile('script.js', dir + '\\\\script.js', 0).Success", "true"},
      {"p.SetCustom(new Array(66).join('x')).ErrorCode + ':' + p.SetCustom('mine').Success", "107:true"},
      {"p.Close().Success", "true"},
      {"p.GetInfo().ErrorCode", "309"},
      {"p.Open('').Success + ':' + p.Open('').ErrorCode", "true:105"},
      {"var i = p.GetInfo(); [i.Success, i.Custom, i.Type, i.FilesCount, i.Flags & 8, i.UUID.length].join()",
       "true,mine,1,3,8,36"},
      // Content as a wide string or as text; "ContentLenght" as the result calls it.
      {"var d = p.GetData('\\\\hello.txt', 'utf-16'); [d.ErrorCode, d.Content, d.ContentLenght].join()", "0,Hello,10"},
      {"d = p.GetData('\\\\hello.txt', 'ansi'); [d.Content, d.ContentLenght].join()", "Hello,5"},
      {"p.Get('\\\\copy.txt').Content", "from a file"},
      {"p.GetContent().ErrorCode + ':' + p.SetContent('x').ErrorCode", "502:502"},
      // Extraction: everything, a pattern, an object that is no process package.
      {"p.Extract(dir + '\\\\all').ErrorCode", "0"},
      {"p.Extract(dir + '\\\\js', '*.js', '').ErrorCode", "0"},
      {"p.Extract({}, 'v', '*', '', '').ErrorCode", "501"},
      // Changing and removing entries.
      {"p.Change('\\\\hello.txt', 'Bye', 'directcontent').Success + ':' + p.Get('\\\\hello.txt').Content", "true:Bye"},
      {"p.Change('\\\\copy.txt', dir + '\\\\script.js', '').Success + ':' + p.Get('\\\\copy.txt').Content",
       "true:var x;"},
      {"p.Change('\\\\copy.txt', dir + '\\\\missing.txt', '').Success", "false"},
      {"p.Remove('\\\\copy.txt', '').Success + ':' + p.GetInfo().FilesCount", "true:2"},
      {"p.Close().Success", "true"},
      // A single package holds one body.
      {"var s = new ZELPackage(dir + '\\\\s.zpk'); s.Create(ZELPKG_TYPE_SINGLE, '', 0).Success", "true"},
      {"s.SetContent('body').Success + ':' + s.GetContent('ansi').Content", "true:body"},
      {"s.Remove('x', '').ErrorCode + ':' + s.Close().Success", "502:true"},
      {"s.Open('').Success + ':' + s.GetContent().Content", "true:body"},
      // Arguments and calls that do not fit.
      {"try { new ZELPackage() } catch (e) { e.number == -2147352562 }", "true"},
      {"try { p.AddData('a') } catch (e) { e.number == -2147352562 }", "true"},
  };
  for (const Step& step : steps) EXPECT_EQ(step.expected, page->Eval(step.code)) << step.code;
  EXPECT_EQ("Hello", Read("all/hello.txt"));
  EXPECT_EQ("from a file", Read("all/copy.txt"));
  EXPECT_TRUE(Exists("js/script.js"));
  EXPECT_FALSE(Exists("js/hello.txt"));
  page->Eval("p = null; s = null;");
}

// An opened package is extracted from its file, is held whole once the page reads it at random or
// changes it, and is refused when opened damaged, so that nothing of it comes out.
TEST_F(PackageScript, OpenedPackagesReadTheirFileUntilHeld) {
  const Step steps[] = {
      {"var p = new ZELPackage(dir + '\\\\c.zpk'); p.Create('pw', ZELPKG_TAGGED | ZELPKG_COMPRESS).Success", "true"},
      {"p.AddData('a.txt', '1', 'first', 0).Success + ':' + p.AddData('b.txt', '1', 'second', 0).Success", "true:true"},
      {"p.Close().Success + ':' + p.Open('pw').Success", "true:true"},
      // Forcing the close of a package nothing changed leaves its file as it was.
      {"p.Close(1).Success + ':' + p.Open('pw').Success", "true:true"},
      {"p.Extract(dir + '\\\\out').ErrorCode", "0"},
      {"p.Change('\\\\a.txt', 'changed', 'directcontent').Success + ':' + p.Get('\\\\a.txt').Content", "true:changed"},
      {"p.Close().Success + ':' + p.Open('pw').Success + ':' + p.Get('\\\\a.txt').Content", "true:true:changed"},
      {"p.Extract(dir + '\\\\again').ErrorCode + ':' + p.Close().Success", "0:true"},
  };
  for (const Step& step : steps) EXPECT_EQ(step.expected, page->Eval(step.code)) << step.code;
  EXPECT_EQ("first", Read("out/a.txt"));
  EXPECT_EQ("second", Read("out/b.txt"));
  EXPECT_EQ("changed", Read("again/a.txt"));

  const std::string good = Read("c.zpk");
  std::string checksum = good, cut = good;
  checksum.back() ^= 1;
  cut.resize(good.size() - 3);
  for (const std::string& image : {checksum, cut}) {
    Write("d.zpk", image);
    EXPECT_EQ("false:309", page->Eval("var d = new ZELPackage(dir + '\\\\d.zpk');"
                                      "d.Open('pw').Success + ':' + d.Extract(dir + '\\\\damaged').ErrorCode"));
    EXPECT_FALSE(Exists("damaged/a.txt"));
  }
  page->Eval("p = null; d = null;");
}

TEST_F(PackageScript, ExtractionErrorsAskThePageWhetherToTryAgain) {
  // Failed writes are retried 500 ms apart; a test clock makes the pauses instant.
  ManualClock clock(GetTickCount() * 1000000ull);
  ScopedClockSource use(&clock);
  // An entry whose output is a folder already: writing it fails every time.
  ASSERT_EQ(0, std::system(("mkdir -p '" + host_ + "/out/blocked'").c_str()));
  struct Case {
    const char* answer;
    int calls;
  };
  const Case cases[] = {{"1", 4}, {"true", 4}, {"0", 1}, {"104", 1}, {"false", 1}};
  page->Eval(
      "var p = new ZELPackage(dir + '\\\\e.zpk'); p.Create(0);"
      "p.AddData('blocked', '1', 'x', 0); p.AddData('fine.txt', '1', 'ok', 0);"
      "var calls = [], answer; p.onextracterror = function(a) { calls.push(a[0] + ':' + a[2] + ':' +"
      "  (a[3] === p)); return answer; };");
  EXPECT_EQ("function", page->Eval("typeof p.onextracterror"));
  for (const Case& c : cases) {
    page->Eval(std::string("calls = []; answer = ") + c.answer);
    EXPECT_EQ("19", page->Eval("p.Extract(dir + '\\\\out').ErrorCode")) << c.answer;
    EXPECT_EQ(std::to_string(c.calls), page->Eval("calls.length")) << c.answer;
    EXPECT_EQ("19:\\blocked:true", page->Eval("calls[0]")) << c.answer;
  }
  EXPECT_EQ("ok", Read("out/fine.txt"));
  // Without a function nothing is asked.
  page->Eval("p.onextracterror = null; calls = [];");
  EXPECT_EQ("19:0", page->Eval("p.Extract(dir + '\\\\out').ErrorCode + ':' + calls.length"));
  page->Eval("p = null");
}

TEST_F(PackageScript, TheProcessPackageIsOnlyBorrowed) {
  ZELPACKAGE* process = ZELPackageCreate(0, "", ZELPKG_MULTIPLE, nullptr);
  ASSERT_TRUE(ZELPackageAddData(process, "kept.txt", "1", "kept", 4));
  const DWORD length = process->bodyLength;
  ZELSetProcessPackage(process);
  EXPECT_EQ("true:1:true", page->Eval("var q = new ZELPackage(''); q.Open('').Success + ':' + q.GetInfo().FilesCount"
                                      "+ ':' + q.Close().Success"));
  EXPECT_EQ("true", page->Eval("q.Open('').Success"));
  page->Close();  // the object goes with the page
  EXPECT_EQ(process, ZELGetProcessPackage());
  EXPECT_EQ(length, process->bodyLength);
  ASSERT_EQ(0, ZELPackageExtract(process, nullptr, nullptr, nullptr, "\\kept.txt", "*", nullptr, 0));
  EXPECT_EQ("kept", std::string(reinterpret_cast<char*>(process->extracted), process->extractedLength));
  ZELSetProcessPackage(nullptr);
  ZELPackageRecordDelete(process);
}
