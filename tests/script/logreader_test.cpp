// The program's log read back by page script: an own-mode page in a program window asks for the
// SIP trace records of a log file and its function receives one result object per record that has
// a type and an id, in file order (after the calling container's object, as every delivery).
#include <gtest/gtest.h>
#include <platform/files.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "browser/renderer.h"
#include "browser/zelapp.h"
#include "behaviors/behavior.h"
#include "script/globalfunctions.h"
#include "windows/fixture.h"

using namespace wintest;

namespace {

class LogReader : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ZELRegisterGlobalFunctions();
    ZELRegisterBehaviors();
    Entry("log\\page.htm",
          "<html><head><script>var seen = [];"
          "function onRecord(from, r) { seen.push([r.Type, r.Id, JSON.stringify(r.Contents), r.HRCounter, "
          "r.Thread].join('|')); }"
          "</script></head><body>log</body></html>");
    HWND window = nullptr;
    const std::string url = Url("log\\page.htm");
    ASSERT_EQ(0, ZELIBCCreate("log", "Log", url.c_str(), nullptr, nullptr, nullptr, WB_ALLOWSZEL, 0, &window, {}, {}));
    window_ = window;
    ASSERT_TRUE(WaitReady(window));
    page_ = ContainerOf(window);
    ASSERT_TRUE(mkdtemp(folder_));
  }
  void TearDown() override {
    if (window_) DestroyWindow(window_);
    std::system((std::string("rm -rf ") + folder_).c_str());
  }
  // Writes the file; its path as a script string literal in the system's form.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string host = std::string(folder_) + "/" + name;
    std::ofstream(host, std::ios::binary) << bytes;
    std::string literal;
    for (char c : platform::SystemPath(host)) literal += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "'" + literal + "'";
  }
  std::string Read(const std::string& path, const char* callback = "onRecord") {
    return Eval(page_, std::string("window.external.ZELGetLogParseableEntries(") + path + ", '" + callback + "', 0)");
  }
  std::string Seen() { return Eval(page_, "var s = seen.join('\\n'); seen = []; s"); }

  char folder_[32] = "/tmp/zelcc-logreader-XXXXXX";
  HWND window_ = nullptr;
  ZELContainerPtr page_;
};

const char kLog[] =
    "[000001] 14/12/2026 05:00:00:000 Ordinary line, Id=\"no record\"\r\n"
    "[000001] 14/12/2026 05:00:00:001 <<\\Type=\"SIP:Message\", Account=\"ann@zelcc.test\", Id=\"0000002A\", "
    "ResultCode=\"000001F4\", ResultMessage=\"Busy, try later\"\r\n"
    "> INVITE sip:bob@zelcc.test SIP/2.0\r\n"
    "Call-ID: c1\r\n"
    "Thread=\"0000ABCD\", Date=\"14/12/2026\", HRCounter=\"12345\"/>>\r\n"
    "[000001] 14/12/2026 05:00:00:002 <<\\Type=\"SIP:Event\", Id=\"0000002B\"\r\n"
    "Thread=\"00000001\", HRCounter=\"5000000000\"/>>\r\n"
    "[000001] 14/12/2026 05:00:00:003 <<\\Type=\"SIP:Probe\", Target=\"10.0.0.1:5060\"/>>\r\n"
    "[000001] 14/12/2026 05:00:00:004 <<\\Type=\"SIP:Message\", Id=\"0000002C\", Note = \"a=b, c\"\n"
    "first\n"
    "second\n"
    "Thread=\"2\", HRCounter=\"+77\"/>>\r\n";

TEST_F(LogReader, TraceRecordsReachThePageInFileOrder) {
  const std::string path = Write("app.log", kLog);
  EXPECT_EQ("0", Read(path));
  // The probe record has no Id: read, not delivered.
  EXPECT_EQ(
      "SIP:Message|0000002A|\"> INVITE sip:bob@zelcc.test SIP/2.0\\nCall-ID: c1\"|12345|0000ABCD\n"
      "SIP:Event|0000002B|\"\"|5000000000|00000001\n"
      "SIP:Message|0000002C|\"first\\nsecond\"|77|2",
      Seen());
  // Field values: hexadecimal result codes, quoted commas and equals signs, the rest as text.
  EXPECT_EQ("0",
            Eval(page_,
                 "function fields(from, r) { if (r.Id == '0000002A') seen.push([r.ResultCode, typeof r.ResultCode, "
                 "r.ResultMessage, r.Account, r.Date, r.Success].join('|')); "
                 "if (r.Id == '0000002C') seen.push(r.Note); }"
                 "window.external.ZELGetLogParseableEntries(" +
                     path + ", 'fields', 0)"));
  EXPECT_EQ("500|number|Busy, try later|ann@zelcc.test|14/12/2026|true\na=b, c", Seen());

  // Without a function nothing is delivered, but the records are still found.
  EXPECT_EQ("0", Read(path, ""));
  EXPECT_EQ("", Seen());
}

TEST_F(LogReader, FilesWithoutRecordsAndOverlongRecordsFail) {
  EXPECT_EQ("2", Read(Write("plain.log", "no records here\r\n<<\\Type=\"x\", Id=\"1\" but no end\r\n")));
  EXPECT_EQ("2", Read("'C:\\\\no\\\\such.log'"));
  // A record over 65,536 characters ends the reading with a failure, after the earlier ones.
  const std::string longRecord = "<<\\Type=\"A\", Id=\"1\"\r\nThread=\"1\"/>>\r\n<<\\Type=\"B\", Id=\"2\"\r\n" +
                                 std::string(70000, 'x') + "\r\nThread=\"2\"/>><<\\Type=\"C\", Id=\"3\"/>>";
  EXPECT_EQ("2", Read(Write("long.log", longRecord)));
  EXPECT_EQ("A|1|\"\"||1", Seen());
  // UTF-16 logs are decoded by their mark.
  std::string wide = "\xFF\xFE";
  for (char c : std::string("<<\\Type=\"W\", Id=\"9\"\r\nThread=\"7\", HRCounter=\"3\"/>>")) wide += {c, '\0'};
  EXPECT_EQ("0", Read(Write("wide.log", wide)));
  EXPECT_EQ("W|9|\"\"|3|7", Seen());
}

}  // namespace
