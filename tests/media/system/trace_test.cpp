/*
 * Sends messages through the static Trace functions and checks the lines that a TraceCapture
 * callback receives. Columns start at fixed offsets, so several tests slice the text by position.
 * The trace object, level filter and callback are shared by the whole process; tests therefore
 * install them for their own duration and put the filter back to its default. Lines reach the
 * callback before Add returns, which is why the tests read them right after the call without
 * waiting.
 */
#include "media/system/trace.h"

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>
#include <platform/threads.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "media/system/trace_capture.h"

namespace dederi {
namespace {

using test::ScopedTraceCapture;
using test::TraceCapture;

// Columns: level 12, time 22, module and id 25, thread 12.
constexpr size_t kTimeColumn = 12;
// Offsets add up the widths of the columns before them: 12 + 22 = 34, 34 + 25 = 59, 59 + 12 = 71.
constexpr size_t kModuleColumn = 34;
constexpr size_t kThreadColumn = 59;
constexpr size_t kMessageColumn = 71;

// Builds the column for the calling thread, so it matches only lines traced by the thread that
// asks. Ten digits hold the largest 32-bit id, and with the semicolon and blank the column is 12
// wide.
std::string ThreadColumn() {
  char text[16];
  std::snprintf(text, sizeof text, "%10u; ", GetCurrentThreadId());
  return text;
}

TEST(TraceTest, LineHasFixedColumns) {
  struct Case {
    TraceLevel level;
    TraceModule module;
    int32_t id;
    const char* level_column;
    const char* module_column;
  };
  // An id carries two numbers: (1 << 16) + 99 prints as 1 and 99, and 7 as 0 and 7. An id of -1 is
  // printed as a single number across both places. Module names take 12 characters, padded on the
  // left.
  const Case cases[] = {
      {kTraceError, kTraceAudioDevice, -1, "ERROR     ; ", "AUDIO DEVICE:         -1;"},
      {kTraceStateInfo, kTraceVoice, (1 << 16) + 99, "STATEINFO ; ", "       VOICE:    1    99;"},
      {kTraceInfo, kTraceVideoCapture, 7, "DEBUGINFO ; ", "VIDEO CAPTUR:    0     7;"},
      {kTraceModuleCall, kTraceAudioMixerServer, -1, "MODULECALL; ", " AUDIO MIX/S:         -1;"},
      {kTraceMemory, kTraceFile, (3 << 16) + 2, "MEMORY    ; ", "        FILE:    3     2;"},
  };
  TraceCapture capture;
  ScopedTraceCapture scope(&capture);
  for (const Case& c : cases) {
    capture.Clear();
    Trace::Add(c.level, c.module, c.id, "value=%d", 42);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0].text;
    SCOPED_TRACE(line);
    EXPECT_EQ(lines[0].level, c.level);
    EXPECT_EQ(line.substr(0, kTimeColumn), c.level_column);
    EXPECT_EQ(line[kTimeColumn], '(');
    EXPECT_EQ(line.substr(kModuleColumn - 2, 2), ") ");
    EXPECT_EQ(line.substr(kModuleColumn, 25), c.module_column);
    EXPECT_EQ(line.substr(kThreadColumn, 12), ThreadColumn());
    EXPECT_EQ(line.substr(kMessageColumn), "value=42");
    // The reported length counts the terminating null as well.
    EXPECT_EQ(lines[0].length, line.size() + 1);
  }
}

TEST(TraceTest, AllLevelsLineHasNoLevelColumn) {
  TraceCapture capture;
  ScopedTraceCapture scope(&capture);
  Trace::Add(kTraceAll, kTraceUtility, -1, "%s", "hello");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text[0], '(');
  // With the 12 level characters gone, the message starts at 71 - 12 = 59.
  EXPECT_EQ(lines[0].text.substr(kMessageColumn - kTimeColumn), "hello");
}

TEST(TraceTest, FilterDecidesWhatIsDelivered) {
  TraceCapture capture;
  ScopedTraceCapture scope(&capture);

  Trace::SetLevelFilter(0);
  Trace::Add(kTraceAll, kTraceVoice, -1, "all");
  Trace::Add(kTraceCritical, kTraceVoice, -1, "critical");
  EXPECT_TRUE(capture.Lines().empty());

  Trace::SetLevelFilter(kTraceStateInfo);
  uint32_t filter = 0;
  EXPECT_EQ(Trace::LevelFilter(filter), 0);
  EXPECT_EQ(filter, static_cast<uint32_t>(kTraceStateInfo));
  Trace::Add(kTraceStateInfo, kTraceVoice, -1, "state");
  Trace::Add(kTraceError, kTraceVoice, -1, "error");
  Trace::Add(kTraceAll, kTraceVoice, -1, "all");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].text.find("state"), std::string::npos);
  EXPECT_NE(lines[1].text.find("all"), std::string::npos);
}

TEST(TraceTest, LongMessagesAreCutToFitTheLine) {
  TraceCapture capture;
  ScopedTraceCapture scope(&capture);
  const std::string long_message(300, 'x');
  Trace::Add(kTraceWarning, kTraceRtpRtcp, 1, "%s", long_message.c_str());
  Trace::Add(kTraceAll, kTraceRtpRtcp, 1, "%s", long_message.c_str());
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text.size(), 254u);
  // A line holds 254 characters and a terminator, so 254 - 71 = 183 are left for the message, or
  // 254 - 59 = 195 without the level column.
  EXPECT_EQ(lines[0].text.substr(kMessageColumn), std::string(183, 'x'));
  EXPECT_EQ(lines[0].length, 255);
  // Without the level column the message may be 12 characters longer.
  EXPECT_EQ(lines[1].text.size(), 254u);
  EXPECT_EQ(lines[1].text.substr(kMessageColumn - kTimeColumn), std::string(195, 'x'));
}

TEST(TraceTest, FormatsUseThisPlatformsSizesAndUtf16Strings) {
  struct Case {
    std::string expected;
    std::string actual;
  };
  TraceCapture capture;
  ScopedTraceCapture scope(&capture);
  // Takes the newest line; the offset is right only for levels that have a level column, as
  // kTraceInfo does.
  auto last_message = [&] { return capture.Lines().back().text.substr(kMessageColumn); };

  std::vector<Case> cases;
  Trace::Add(kTraceInfo, kTraceVoice, -1, "%S|%ls|%-6S|", u"caf\u00e9", u"\U0001F600", u"ab");
  // The strings go in as UTF-16 and come out as UTF-8: U+00E9 becomes two bytes, and the surrogate
  // pair of U+1F600 becomes four.
  cases.push_back({"caf\xC3\xA9|\xF0\x9F\x98\x80|ab    |", last_message()});
  Trace::Add(kTraceInfo, kTraceVoice, -1, "%ld %lu %I64d %lld %zu", -5000000000L, 6000000000UL,
             static_cast<long long>(-7), 8LL, static_cast<size_t>(9));
  cases.push_back({"-5000000000 6000000000 -7 8 9", last_message()});
  Trace::Add(kTraceInfo, kTraceVoice, -1, "%5.2f|%x|%08X|%hd|%c%C|%%|%s", 3.14159, 255u, 0xABCu, 70000, 'a',
             static_cast<int>(u'\u00e9'), static_cast<const char*>(nullptr));
  // %hd keeps the low 16 bits: 70000 - 65536 = 4464. A null string prints as (null).
  cases.push_back({" 3.14|ff|00000ABC|4464|a\xC3\xA9|%|(null)", last_message()});
  int ignored = 0;
  Trace::Add(kTraceInfo, kTraceVoice, -1, "a%nb%*d", &ignored, 4, 7);
  // %n prints and stores nothing but still uses up its argument; otherwise 4 and 7 would not reach
  // %*d as width and value.
  cases.push_back({"ab   7", last_message()});
  Trace::Add(kTraceInfo, kTraceVoice, -1, nullptr);
  cases.push_back({"", last_message()});
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
  EXPECT_EQ(ignored, 0);
}

int DeltaColumn(const std::string& line) {
  const size_t bar = line.find('|');
  // Takes the five characters after the bar; stoi skips leading blanks.
  return std::stoi(line.substr(bar + 1, 5));
}

TEST(TraceTest, ApiCallLinesKeepTheirOwnDelta) {
  ManualClock clock(1000ull * 1000000);  // 1 s after start
  ScopedClockSource use(&clock);
  TraceCapture capture;
  ScopedTraceCapture scope(&capture);

  Trace::Add(kTraceApiCall, kTraceVoice, -1, "first");
  clock.AdvanceMilliseconds(5);
  Trace::Add(kTraceStateInfo, kTraceVoice, -1, "between");
  clock.AdvanceMilliseconds(10);
  Trace::Add(kTraceApiCall, kTraceVoice, -1, "second");
  clock.AdvanceMilliseconds(200000);
  Trace::Add(kTraceError, kTraceVoice, -1, "late");

  // API calls and the other levels keep separate last times. The second API call is 5 + 10 = 15 ms
  // after the first; "late" is 10 + 200000 ms after "between", too large for the five-digit
  // column.
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(DeltaColumn(lines[0].text), 1000);  // the first line of a class counts from the start
  EXPECT_EQ(DeltaColumn(lines[1].text), 1005);
  EXPECT_EQ(DeltaColumn(lines[2].text), 15);
  EXPECT_EQ(DeltaColumn(lines[3].text), 99999);  // capped
}

TEST(TraceTest, CallbackNeedsATraceObject) {
  TraceCapture capture;
  EXPECT_EQ(Trace::SetTraceCallback(&capture), -1);
  Trace::CreateTrace();
  Trace::CreateTrace();
  EXPECT_EQ(Trace::SetTraceCallback(&capture), 0);
  // Two CreateTrace calls need two ReturnTrace calls: the object outlives this first one, and
  // "one" is still delivered.
  Trace::ReturnTrace();
  EXPECT_EQ(Trace::SetTraceCallback(&capture), 0);
  Trace::SetLevelFilter(kTraceAll);
  Trace::Add(kTraceStateInfo, kTraceVoice, -1, "one");
  Trace::ReturnTrace();
  EXPECT_EQ(Trace::SetTraceCallback(&capture), -1);
  Trace::Add(kTraceStateInfo, kTraceVoice, -1, "gone");
  Trace::SetLevelFilter(kTraceDefault);
  EXPECT_EQ(capture.Lines().size(), 1u);
}

TEST(TraceTest, ConcurrentWritersDeliverEveryWholeLine) {
  TraceCapture capture;
  ScopedTraceCapture scope(&capture);
  constexpr int kThreads = 4;
  constexpr int kLines = 250;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Trace::Add(kTraceStream, kTraceTransport, t, "writer %d line %04d end", t, i);
    });
  }
  for (auto& w : writers) w.join();
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // Holds the next line number expected from each writer. Lines of different writers may
  // interleave, but 4 * 250 = 1000 must arrive.
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.text.c_str() + kMessageColumn, "writer %d line %d end", &t, &i), 2) << line.text;
    // Checked before t is used as an index into next.
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]++);  // one writer's lines arrive in order
    EXPECT_EQ(line.length, line.text.size() + 1);
  }
}

// A callback deleted right after it was replaced must never be called again, even while other threads trace.
TEST(TraceTest, ReplacedCallbackIsNeverCalledAfterTheSwap) {
  Trace::CreateTrace();
  Trace::SetLevelFilter(kTraceAll);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&] {
      while (!stop) Trace::Add(kTraceDebug, kTraceUtility, -1, "busy");
    });
  }
  for (int round = 0; round < 200; ++round) {
    auto* capture = new TraceCapture();
    ASSERT_EQ(Trace::SetTraceCallback(capture), 0);
    std::this_thread::yield();
    // This must not return while another thread is still inside the old callback's Print, since
    // the object is deleted next.
    ASSERT_EQ(Trace::SetTraceCallback(nullptr), 0);
    delete capture;  // the sanitizer builds catch a late call
  }
  stop = true;
  for (auto& w : writers) w.join();
  Trace::ReturnTrace();
  Trace::SetLevelFilter(kTraceDefault);
}

}  // namespace
}  // namespace dederi
