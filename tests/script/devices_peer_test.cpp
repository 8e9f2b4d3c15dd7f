// Volumes and devices of the machine the test runs on: the root file system's volume id against
// the UUID that findmnt (or blkid) reports, and every device query's lines in their fixed form.
// GCC 12 warns inside std::regex's own automaton when sanitizers change its inlining (a false
// positive in the library); the warning would fail sanitizer builds of this test.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>

#include "behaviors/behavior.h"
#include "browser/zelapp.h"
#include "script/globalfunctions.h"
#include "windows/fixture.h"

using namespace wintest;

namespace {

// A page opened in a real window asks the running machine for its volumes and devices through
// `external`. The answers differ from machine to machine, so they are held against other sources
// instead of fixed texts: the volume id against the UUID that system tools print, and device lines
// against a regular expression built for each query. The fixture opens the window before each test
// and destroys it afterwards, and Eval runs the script in that page.
const char kPage[] = "<html><body><div style=\"behavior: url(#default#ZELBase)\"></div></body></html>";

// Errors are dropped and trailing white space is trimmed, so a missing tool and a tool with no
// answer both give "", which the caller takes as a sign to try the next source or skip.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return out;
}

class DevicesHere : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    // Functions and behaviors are registered before the window opens, since the page's behavior
    // element is bound while it loads.
    ZELRegisterGlobalFunctions();
    ZELRegisterBehaviors();
    Entry("devhere\\page.htm", kPage);
    ASSERT_EQ(0, ZELIBCCreate("devhere", "Devices", Url("devhere\\page.htm").c_str(), nullptr, nullptr, nullptr,
                              WB_ALLOWSZEL | WB_TOPWINDOW, 0, &window_, {}, {}));
    ASSERT_TRUE(window_ && WaitReady(window_));
    page_ = ContainerOf(window_);
  }
  void TearDown() override {
    // If SetUp stopped before a window was made, window_ is still null and IsWindow turns it down.
    if (IsWindow(window_)) DestroyWindow(window_);
  }
  HWND window_ = nullptr;
  ZELContainerPtr page_;
};

TEST_F(DevicesHere, TheRootVolumeIdIsItsFileSystemsUuid) {
  // Unset, empty or "/" all mean that C: is the root file system; with another root the UUID below
  // would belong to a different volume.
  const char* root = getenv("ZELCC_DRIVE_ROOT");
  if (root && *root && std::string(root) != "/") GTEST_SKIP() << "drive C: is not the root file system here";
  std::string uuid = Output("findmnt -no UUID /");
  if (uuid.empty()) uuid = Output("blkid -s UUID -o value \"$(findmnt -no SOURCE /)\"");
  if (uuid.empty()) GTEST_SKIP() << "neither findmnt nor blkid knows a UUID of the root file system here";
  std::string digits;
  for (char c : uuid)
    if (isxdigit(static_cast<unsigned char>(c))) digits += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  ASSERT_GE(digits.size(), 8u);
  // An id of 16 digits gives its last eight, any other its first eight: 0123456789ABCDEF gives
  // 89ABCDEF, and 1234abcd-0000-... gives 1234ABCD.
  const std::string serial = digits.size() == 16 ? digits.substr(8) : digits.substr(0, 8);
  const std::string id = Eval(page_, "external.ZELCCGetVolumeID('id', 'C:\\\\').join()");
  EXPECT_TRUE(std::regex_match(id, std::regex("0,id\\.0[0-6]\\.ZELCCFS\\." + serial))) << id << " / " << uuid;
}

TEST_F(DevicesHere, EveryQueryAnswersInItsLineForm) {
  const std::string text = "\"[^\"]*\"";
  // Host adapters (storage ports) have no node in /dev to name.
  auto common = [&](const std::string& node) {
    return "\\d+, \\d+, \\d+, \"\\\\\\\\\\?\\\\[^\"]*#\\{[0-9a-f-]{36}\\}\", " + text + ", " + text + ", " + text + ", " + node +
           ", \"\\{[0-9a-f-]{36}\\}\", \\d+, \"\", \"\", \"\"";
  };
  // The tail is what a query adds after the common fields: three numbers for HID devices, the
  // drive root and one more text for volumes.
  const struct {
    const char* function;
    std::string tail;
  } queries[] = {
      {"ZELQueryHIDevices", ", \\d+, \\d+, \\d+"},
      {"ZELQueryDiskDevices", ""},
      {"ZELQueryCDROMDevices", ""},
      {"ZELQueryPartitionDevices", ""},
      {"ZELQueryTapeDevices", ""},
      {"ZELQueryWriteOnceDevices", ""},
      {"ZELQueryVolumeDevices", ", \"[A-Z]:\\\\\", " + text},
      {"ZELQueryMediumChangerDevices", ""},
      {"ZELQueryFloppyDevices", ""},
      {"ZELQueryCDChangerDevices", ""},
      {"ZELQueryStoragePortDevices", ""},
      {"ZELQueryCOMPortDevices", ""},
  };
  for (const auto& q : queries) {
    // Joined with newlines, the answer has its code on the first line and one device on each line
    // after it.
    const std::string answer = Eval(page_, std::string("external.") + q.function + "(0).join('\\n')");
    std::istringstream lines(answer);
    std::string code, line;
    std::getline(lines, code);
    EXPECT_TRUE(code == "0" || code == "104") << q.function << ": " << answer;
    const bool port = std::string(q.function) == "ZELQueryStoragePortDevices";
    const std::regex form(common(port ? "\"\"" : "\"/dev/[^\"]+\"") + q.tail);
    // Starting at -1 lets index 0 pass. Indexes 0, 2, 5 are accepted, while a repeated or falling
    // one fails.
    int count = 0, last = -1;
    while (std::getline(lines, line)) {
      ++count;
      EXPECT_TRUE(std::regex_match(line, form)) << q.function << ": " << line;
      // Interfaces are numbered in their enumeration; lines left out leave gaps.
      const int index = atoi(line.c_str());
      EXPECT_GT(index, last) << q.function << ": " << line;
      last = index;
    }
    // Code 0 must come with at least one line, and 104 with none.
    EXPECT_EQ(code == "0", count > 0) << q.function;
    std::printf("%s: %d line(s)\n", q.function, count);
  }
}

}  // namespace
