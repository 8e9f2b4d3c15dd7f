// ZELSystemService in an own-mode page against a service program of the test's own (it serves its
// pipe and answers echo, fail and silent requests): the names taken from the executable, reply
// parsing, and the whole life of a service: installed, started as a process of its own, invoked,
// a request never answered ending with ZELERROR_TIMEOUT, stopped (its process gone) and removed.
#include "script/systemservice.h"

#include <gtest/gtest.h>
#include <platform/files.h>
#include <platform/services.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "behaviors/behavior.h"
#include "browser/zelapp.h"
#include "script/globalfunctions.h"
#include "test_tree.h"
#include "windows/fixture.h"

using namespace wintest;

namespace {

TEST(ServiceNames, ComeFromTheExecutablesFileName) {
  const struct {
    const char* path;
    const char* display;
    const char* service;
  } cases[] = {
      {"C:\\Program Files\\Zel\\My Service.exe", "My Service", "My_Service"},
      {"C:\\svc.v2.exe", "svc.v2", "svc.v2"},
      {"C:\\noext", "noext", "noext"},
      {"relative name.bin", "relative name", "relative_name"},
  };
  for (const auto& c : cases) {
    const ZELServiceNames names = ZELServiceNamesOfPath(c.path);
    EXPECT_EQ(c.display, names.display) << c.path;
    EXPECT_EQ(c.service, names.service) << c.path;
  }
}

TEST(ServiceReplies, SplitIntoCodeDataAndSystemCode) {
  const struct {
    const char* reply;
    LONG code;
    const char* data;
    DWORD systemCode;
  } cases[] = {
      {"0,hello", 0, "hello", static_cast<DWORD>(-1)},
      {"5,1450", 5, "1450", 1450},
      {"7", 7, "", static_cast<DWORD>(-1)},
      {"0,a,b", 0, "a,b", static_cast<DWORD>(-1)},
      {"", 0, "", static_cast<DWORD>(-1)},
  };
  for (const auto& c : cases) {
    const ZELServiceReply parsed = ZELParseServiceReply(c.reply);
    EXPECT_EQ(c.code, parsed.code) << c.reply;
    EXPECT_EQ(c.data, parsed.data) << c.reply;
    EXPECT_EQ(c.systemCode, parsed.systemCode) << c.reply;
  }
}

// The pid's process is gone (or has ended and waits to be reaped by the system).
bool ProcessGone(DWORD pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

DWORD ServicePid(const std::string& name) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_QUERY_STATUS);
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (service) {
    QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return status.dwProcessId;
}

class SystemService : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ZELRegisterGlobalFunctions();
    ZELRegisterBehaviors();
    // A file name with a blank, unique to this run: the service's pipe is named after it.
    folder_ = std::filesystem::temp_directory_path() / ("zel-service-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    name_ = "Zel Service " + std::to_string(getpid());
    const std::filesystem::path program = folder_ / (name_ + ".exe");
    std::filesystem::copy_file(test_tree::Built(SERVICE_FIXTURE), program,
                               std::filesystem::copy_options::overwrite_existing);
    path_ = platform::SystemPath(program.string());
    for (size_t at = 0; (at = path_.find('\\', at)) != std::string::npos; at += 2) path_.insert(at, "\\");
    Entry("svc\\page.htm", "<html><body><div style=\"behavior: url(#default#ZELBase)\"></div></body></html>");
    ASSERT_EQ(0, ZELIBCCreate("svc", "Service", Url("svc\\page.htm").c_str(), nullptr, nullptr, nullptr,
                              WB_ALLOWSZEL | WB_TOPWINDOW, 0, &window_, {}, {}));
    ASSERT_TRUE(window_ && WaitReady(window_));
    container_ = ContainerOf(window_);
  }
  void TearDown() override {
    // A service left running by a failed case does not outlive the test.
    Eval(container_, "if (typeof s == 'object') { s.Stop(); s.Uninstall(); } 0");
    container_.Release();
    if (IsWindow(window_)) DestroyWindow(window_);
    std::filesystem::remove_all(folder_);
  }
  std::string Run(const std::string& code) { return Eval(container_, code); }
  static std::string Fields(const std::string& call) {
    return "(function (r) { return [r.Success, r.ErrorCode, r.Data, r.State].join(); })(" + call + ")";
  }

  std::filesystem::path folder_;
  std::string name_;
  std::string path_;  // the program's path as page script writes it
  HWND window_ = nullptr;
  ZELContainerPtr container_;
};

TEST_F(SystemService, ConstructionAndMembersKeepTheirRules) {
  const struct {
    const char* code;
    const char* answer;
  } cases[] = {
      {"try { new ZELSystemService('C:\\\\x.exe'); 'made' } catch (e) { 'threw' }", "threw"},
      {"var t = new ZELSystemService('C:\\\\x.exe', 1); [t.Success, t.ErrorCode].join()", "true,0"},
      {"try { t.Start(1); 'ran' } catch (e) { 'threw' }", "threw"},
      {"try { t.Invoke('a'); 'ran' } catch (e) { 'threw' }", "threw"},
      // A service that was never installed.
      {"var q = t.QueryInfo(); [q.Success, q.SystemErrorCode].join()", "false,1060"},
      {"var i = t.Invoke('echo', 'x'); [i.Success, i.ErrorCode].join()", "false,104"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.answer, Run(c.code)) << c.code;
}

TEST_F(SystemService, AServiceIsInstalledStartedInvokedStoppedAndRemoved) {
  const std::string service = "Zel_Service_" + std::to_string(getpid());
  EXPECT_EQ("true,0", Run("var s = new ZELSystemService('" + path_ + "', 0); [s.Success, s.ErrorCode].join()"));
  EXPECT_EQ("true,0,,", Run(Fields("s.Install()")));
  EXPECT_EQ("true,0,,Stopped", Run(Fields("s.QueryInfo()")));
  // Installing again removes the old record first.
  EXPECT_EQ("true,0,,", Run(Fields("s.Install()")));

  EXPECT_EQ("true,0,,", Run(Fields("s.Start()")));
  const DWORD pid = ServicePid(service);
  ASSERT_NE(0u, pid);
  EXPECT_FALSE(ProcessGone(pid));
  // The service is no child of ours: it runs in a session of its own.
  EXPECT_NE(getsid(0), getsid(static_cast<pid_t>(pid)));
  EXPECT_EQ("true,0,,Running", Run(Fields("s.QueryInfo()")));
  EXPECT_EQ("true,0,hello world,", Run(Fields("s.Invoke('echo', 'hello world')")));
  EXPECT_EQ("false,5,1450", Run("var f = s.Invoke('fail', 'x', 3); [f.Success, f.ErrorCode, f.SystemErrorCode].join()"));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ("false,201", Run("var n = s.Invoke('silent', 'x'); [n.Success, n.ErrorCode].join()"));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(9900));
  EXPECT_LT(waited, std::chrono::milliseconds(13000));

  EXPECT_EQ("true,0,,", Run(Fields("s.Stop()")));
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_EQ("Stopped", Run("s.QueryInfo().State"));
  EXPECT_EQ("false,104", Run("var g = s.Invoke('echo', 'x'); [g.Success, g.ErrorCode].join()"));
  EXPECT_EQ("true,0,,", Run(Fields("s.Uninstall()")));
  EXPECT_EQ("false,2,1060", Run("var u = s.QueryInfo(); [u.Success, u.ErrorCode, u.SystemErrorCode].join()"));
}

}  // namespace
