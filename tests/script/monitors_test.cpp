// The network and host monitors in a page: construction and member rules, the quality scale, a host
// that never answers reported unavailable, and, in a network namespace of the test's own (unshare
// -rn, where ICMP sockets can be allowed and addresses added), the loopback host's availability and
// round trips against ping's, an address added to an interface reaching the network monitor, and
// Finalize ending each thread promptly.
#include "script/monitors.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/log.h"
#include "behaviors/behavior.h"
#include "browser/zelapp.h"
#include "script/globalfunctions.h"
#include "windows/fixture.h"

using namespace wintest;

namespace {

const char kPage[] =
    "<html><body><div style=\"behavior: url(#default#ZELBase)\"></div><script>"
    "var seen = [];"
    "function watch(m) {"
    "  var names = ['OnInitialize', 'OnChange', 'OnError', 'OnConnectionAvaliable', 'OnConnectionUnavaliable',"
    "               'OnConnectionQualityReport', 'OnFinalize'];"
    "  for (var i = 0; i < names.length; i++) (function (n) {"
    "    m[n] = function () { seen.push(n + '(' + Array.prototype.slice.call(arguments).join(',') + ')'); };"
    "  })(names[i]);"
    "  return m;"
    "}"
    "</script></body></html>";

std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int s = pclose(pipe);
    if (status) *status = s;
  }
  return out;
}

bool InNamespace() {
  return getenv("ZELCC_MONITOR_NETNS") != nullptr;
}

// Runs the current test again inside a user and network namespace of its own, with loopback up
// and ICMP sockets allowed there. False (and the test skipped) where namespaces are not allowed.
bool RunInNamespace() {
  if (system("unshare -rn true >/dev/null 2>&1") != 0) return false;
  char self[4096] = "";
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = 0;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  int status = 0;
  const std::string out =
      Shell("ZELCC_MONITOR_NETNS=1 unshare -rn " + std::string(self) + " --gtest_filter=" + filter, &status);
  EXPECT_EQ(0, status) << out;
  if (out.find("[  SKIPPED ]") != std::string::npos) std::printf("%s\n", out.c_str());
  return true;
}

class Monitors : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpProcess();
    ZELRegisterGlobalFunctions();
    ZELRegisterBehaviors();
    Entry("mon\\page.htm", kPage);
    ASSERT_EQ(0, ZELIBCCreate("mon", "Monitors", Url("mon\\page.htm").c_str(), nullptr, nullptr, nullptr,
                              WB_ALLOWSZEL | WB_TOPWINDOW, 0, &window_, {}, {}));
    ASSERT_TRUE(window_ && WaitReady(window_));
    container_ = ContainerOf(window_);
  }
  void TearDown() override {
    Eval(container_, "if (typeof m == 'object') m.Finalize(); 0");
    container_.Release();
    if (IsWindow(window_)) DestroyWindow(window_);
  }
  std::string Seen() { return Eval(container_, "seen.join('|')"); }
  // Waits until the events seen contain the text; the time it took, or -1.
  long WaitSeen(const std::string& text, int limitMs) {
    const auto start = std::chrono::steady_clock::now();
    if (!PumpUntil([&] { return Seen().find(text) != std::string::npos; }, limitMs)) return -1;
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  }
  // Loopback up and ICMP sockets allowed for every group (inside the namespace only).
  static void PrepareNamespace() {
    Shell("ip link set lo up");
    Shell("echo '0 0' > /proc/sys/net/ipv4/ping_group_range");
  }

  HWND window_ = nullptr;
  ZELContainerPtr container_;
};

TEST(HostMonitorQuality, FollowsTheRoundTripAgainstTheReference) {
  const struct {
    DWORD average;
    LONG reference;
    int quality;
  } cases[] = {{0, 100, 5},   {100, 100, 5}, {101, 100, 4}, {120, 100, 4}, {150, 100, 4}, {200, 100, 3},
               {250, 100, 2}, {300, 100, 1}, {301, 100, 0}, {5000, 10, 0}, {120, 0, -1}};
  for (const auto& c : cases)
    EXPECT_EQ(c.quality, ZELHostMonitorQuality(c.average, c.reference)) << c.average << " / " << c.reference;
}

TEST_F(Monitors, ConstructionAndMembersKeepTheirRules) {
  const struct {
    const char* code;
    const char* answer;
  } cases[] = {
      {"try { new ZELHostMonitor('a', 'b'); 'made' } catch (e) { 'threw' }", "threw"},
      {"try { new ZELHostMonitor('a', 1, 2, 3, 4, 5); 'made' } catch (e) { 'threw' }", "threw"},
      {"var h = new ZELHostMonitor('127.0.0.1'); [h.Success, h.ErrorCode].join()", "false,2"},
      {"new ZELNetworkMonitor(1, 2, 3).Finalize()", "104"},
      {"new ZELHostMonitor().Finalize()", "104"},
      {"try { new ZELHostMonitor().Start(1); 'ran' } catch (e) { 'threw' }", "threw"},
      // A host too long for an entry of the list is refused: no thread starts.
      {"var l = new ZELHostMonitor(new Array(65).join('h')); [l.Start(), l.Finalize()].join()", "2,104"},
      {"var l = new ZELHostMonitor(new Array(64).join('h')); [l.Start(), l.Finalize()].join()", "2,0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.answer, Eval(container_, c.code)) << c.code;
}

TEST_F(Monitors, AHostThatNeverAnswersIsReportedUnavailable) {
  // 192.0.2.1 is a documentation address: nothing should answer it, but some networks answer every
  // echo. In a network namespace of its own no route leaves the machine, so nothing answers there.
  if (!InNamespace() && RunInNamespace()) return;
  if (InNamespace()) Shell("ip link set lo up");
  EXPECT_EQ("2",
            Eval(container_, "var m = watch(new ZELHostMonitor('192.0.2.1', 100, 200, 2, 3, 100, '')); m.Start()"));
  EXPECT_GE(WaitSeen("OnConnectionUnavaliable()", 15000), 0) << Seen();
  EXPECT_EQ(std::string::npos, Seen().find("OnConnectionAvaliable")) << Seen();
  EXPECT_EQ("0", Eval(container_, "m.Finalize()"));
  const long took = WaitSeen("OnFinalize()", 3000);
  EXPECT_GE(took, 0) << Seen();
  EXPECT_LT(took, 1500) << Seen();
  EXPECT_EQ(0u, Seen().find("OnInitialize()")) << Seen();
}

TEST_F(Monitors, TheLoopbackHostIsAvailableWithRoundTripsLikePings) {
  if (!InNamespace()) {
    if (!RunInNamespace()) GTEST_SKIP() << "no user and network namespaces here (unshare -rn)";
    return;
  }
  PrepareNamespace();
  const std::string ping = Shell("ping -c 1 -W 1 127.0.0.1");
  const size_t at = ping.find("rtt min/avg/max/mdev = ");
  if (at == std::string::npos) GTEST_SKIP() << "ping sockets are not allowed here: " << ping;
  const double reference = std::atof(ping.c_str() + at + 23);
  EXPECT_EQ("2",
            Eval(container_, "var m = watch(new ZELHostMonitor('127.0.0.1', 50, 1000, 3, 15, 100, '')); m.Start()"));
  EXPECT_GE(WaitSeen("OnConnectionAvaliable()", 5000), 0) << Seen();
  EXPECT_GE(WaitSeen("OnConnectionQualityReport(", 5000), 0) << Seen();
  const std::string seen = Seen();
  const size_t report = seen.find("OnConnectionQualityReport(") + 26;
  const long average = std::atol(seen.c_str() + report);
  EXPECT_LE(std::abs(average - static_cast<long>(reference)), 10) << seen << " ping: " << reference;
  EXPECT_NE(std::string::npos, seen.find("OnConnectionQualityReport(" + std::to_string(average) + ",5)")) << seen;
  EXPECT_EQ("0", Eval(container_, "m.Finalize()"));
  const long took = WaitSeen("OnFinalize()", 3000);
  EXPECT_GE(took, 0) << Seen();
  EXPECT_LT(took, 1000);
}

// Where ping sockets are not allowed (a namespace's default ping_group_range) the echoes go through
// a raw socket; where that is not allowed either (no CAP_NET_RAW), the monitor says so once and
// reports no host as unreachable.
TEST_F(Monitors, WithoutPingSocketsEchoesGoRawOrTheFailureIsReportedOnce) {
  if (!InNamespace()) {
    if (!RunInNamespace()) GTEST_SKIP() << "no user and network namespaces here (unshare -rn)";
    return;
  }
  Shell("ip link set lo up");
  Shell("echo '1 0' > /proc/sys/net/ipv4/ping_group_range");
  EXPECT_EQ("2",
            Eval(container_, "var m = watch(new ZELHostMonitor('127.0.0.1', 50, 1000, 3, 15, 100, '')); m.Start()"));
  EXPECT_GE(WaitSeen("OnConnectionAvaliable()", 5000), 0) << Seen();
  EXPECT_EQ("0", Eval(container_, "m.Finalize()"));
  EXPECT_GE(WaitSeen("OnFinalize()", 3000), 0) << Seen();
  Eval(container_, "seen = []; 0");

  // Drop the raw sockets' capability from this process.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  ASSERT_EQ(0, syscall(SYS_capget, &header, data));
  data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
  data[CAP_NET_RAW / 32].permitted &= ~(1u << (CAP_NET_RAW % 32));
  ASSERT_EQ(0, syscall(SYS_capset, &header, data));
  static std::string lines;
  lines.clear();
  LogSetMirror([](const char* text) { lines += text; });
  EXPECT_EQ("2",
            Eval(container_, "var m = watch(new ZELHostMonitor('127.0.0.1', 50, 200, 3, 2, 100, '')); m.Start()"));
  EXPECT_GE(WaitSeen("OnInitialize()", 3000), 0) << Seen();
  PumpUntil([] { return false; }, 1500);
  EXPECT_EQ("2", Eval(container_, "m.Ensure()"));
  EXPECT_EQ("0", Eval(container_, "m.Finalize()"));
  EXPECT_GE(WaitSeen("OnFinalize()", 3000), 0) << Seen();
  LogSetMirror(nullptr);
  EXPECT_EQ("OnInitialize()|OnFinalize()", Seen());
  const std::string line = "IcmpSendEcho Error: 5 to host \"127.0.0.1\"";
  const size_t first = lines.find(line);
  EXPECT_NE(std::string::npos, first) << lines;
  EXPECT_EQ(std::string::npos, lines.find("IcmpSendEcho Error", first + 1)) << lines;
}

TEST_F(Monitors, AnAddressAddedToAnInterfaceReachesTheNetworkMonitor) {
  if (!InNamespace()) {
    if (!RunInNamespace()) GTEST_SKIP() << "no user and network namespaces here (unshare -rn)";
    return;
  }
  PrepareNamespace();
  EXPECT_EQ("2", Eval(container_, "var m = watch(new ZELNetworkMonitor()); m.Start()"));
  ASSERT_GE(WaitSeen("OnInitialize()", 5000), 0) << Seen();
  // A dummy interface where the kernel has one, else the loopback.
  int status = 0;
  Shell("ip link add zelcc0 type dummy && ip link set zelcc0 up", &status);
  Shell(std::string("ip addr add 10.9.9.9/32 dev ") + (status == 0 ? "zelcc0" : "lo"), &status);
  ASSERT_EQ(0, status);
  EXPECT_GE(WaitSeen("10.9.9.9", 5000), 0) << Seen();
  EXPECT_NE(std::string::npos, Seen().find("OnChange(")) << Seen();
  EXPECT_EQ("0", Eval(container_, "m.Finalize()"));
  const long took = WaitSeen("OnFinalize()", 3000);
  EXPECT_GE(took, 0) << Seen();
  EXPECT_LT(took, 1000);
  EXPECT_TRUE(PumpUntil([&] { return Eval(container_, "m.Finalize()") == "104"; }, 2000));
}

}  // namespace
