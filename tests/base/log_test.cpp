/*
 * Writes to a log through its open, line, flush and close calls and compares the text that reaches
 * the file, byte for byte where the layout matters. The fixture puts a private log on a manual
 * clock, so time stamps can stand in the expected text. Lines written while no file is open wait
 * in memory, numbered in order, and some tests read that store directly. The console writer and
 * size limit lie outside the log object, so TearDown resets them. The last test uses the process
 * log instead.
 */
#include "base/log.h"

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/files.h>
#include <platform/manualclock.h>
#include <platform/threads.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"

namespace {

std::vector<std::string>& Console() {
  static std::vector<std::string> lines;
  return lines;
}
void CaptureConsole(const char* text) {
  Console().push_back(text);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A private log object on a manual clock at 04/03/2026 05:06:07.089 UTC, in a fresh folder.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    // The manual clock goes in before LogInit and comes out after LogDestroy, so the log's whole
    // life runs on it.
    use_ = new ScopedClockSource(&clock_);
    char pattern[] = "/tmp/zelcc-log-XXXXXX";
    folder_ = mkdtemp(pattern);
    // Nothing here creates "sub", so a successful LogOpen also shows that the missing folder gets
    // made.
    path_ = platform::SystemPath(folder_) + "\\sub\\zelcc.log";  // the system names files as on the platform
    host_ = folder_ + "/sub/zelcc.log";
    LogSetVersionBanner("Zelcc 1.0\n");
    LogSetConsoleWriter(CaptureConsole);
    Console().clear();
    LogInit(&log_);
  }
  void TearDown() override {
    LogDestroy(&log_);
    LogSetConsoleWriter(nullptr);
    // The limit belongs to no single log object, so the 400 set by RestartsPastTheSizeLimit would
    // otherwise carry over into later tests.
    LogSetSizeLimit(0xFFFFFFFF);
    delete use_;
    ASSERT_EQ(0, std::system(("rm -rf '" + folder_ + "'").c_str()));
  }
  void Line(DWORD thread, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    va_list args;
    va_start(args, format);
    LogWriteLine(format, &log_, thread, &args);
    va_end(args);
  }
  // The second number counts 100 ns steps from 1601: less the 11644473600 s up to 1970 it leaves
  // 1772600767.089 s, which is 4 March 2026, 05:06:07.089.
  ManualClock clock_{1000ull * 1000000000ull, 134170743670890000ull};
  ScopedClockSource* use_ = nullptr;
  ZELCCLOG log_ = {};
  std::string folder_, path_, host_;
};

TEST_F(LogTest, GoldenFile) {
  ASSERT_TRUE(LogOpen(&log_, path_.c_str(), TRUE));
  EXPECT_FALSE(LogOpen(&log_, path_.c_str(), TRUE));
  clock_.AdvanceMilliseconds(100);
  Line(0xABC, "plain %d", 1);
  clock_.AdvanceMilliseconds(300);
  Line(0xABC, "Open Failed: %s", "x");  // "[!]" for the word, "[$]" for the slow step
  // Leading marks choose the layout. "!-" puts a titled rule between two frame lines, both 112
  // columns wide after the indent (12 for "--- WARNING " plus 100 dashes). ">" also sends the line
  // to the console writer, while ">>" stays in the text and off the console.
  Line(0xABC, "!-section");
  Line(0xABC, ">to console");
  Line(0xABC, ">>kept");
  Line(0xABC, "-%s", std::string(100, 'x').c_str());  // no trailing dashes from 100 characters on
  // The header through " - " takes 50 characters, and the 47 blanks plus 3 put the continued text
  // in that same column, under the text of the line above.
  Line(0xABC, "~continued");
  Line(0xABC, ".bare");
  Line(0xABC, "two\nlines");
  Line(0xABC, "@quiet retry");
  ASSERT_TRUE(LogClose(&log_));
  EXPECT_FALSE(LogClose(&log_));

  const std::string blank7 = "       ";
  // The two counters are seconds since the previous line and since the opening. After steps of 100
  // and 300 ms the slow line shows 0.300 and 0.400; the clock then stands still, so later lines
  // share 0.000 and 0.400, and the closing stamp is 089 + 400 = 489.
  const std::string header = "        00000ABC 05:06:07 000000.000 000000.400 - ";
  const std::string expected =
      blank7 + "[STARTED] 04/03/2026 05:06:07:089\r\n" + blank7 + "Zelcc 1.0\r\n" + blank7 + "\r\n" +
      "        00000ABC 05:06:07 000000.100 000000.100 - plain 1\r\n" +
      "[!][$]  00000ABC 05:06:07 000000.300 000000.400 - Open Failed: x\r\n" + std::string(42, ' ') + "--- WARNING " +
      std::string(100, '-') + "\r\n" + header + "-- section " + std::string(153, '-') + "\r\n" + std::string(42, ' ') +
      std::string(112, '-') + "\r\n" + header + "to console\r\n" + header + ">>kept\r\n" + header + "-- " +
      std::string(100, 'x') + "\r\n" + std::string(47, ' ') + "   continued\r\n" + "bare\r\n" + header + "two\r\n" +
      blank7 + "lines\r\n" + "[!]     00000ABC 05:06:07 000000.000 000000.400 - quiet retry\r\n" + "\r\n" + blank7 +
      "Zelcc 1.0\r\n" + blank7 + "[CLOSED] 04/03/2026 05:06:07:489\r\n";
  EXPECT_EQ(expected, ReadAll(host_));
  EXPECT_EQ(std::vector<std::string>{"to console"}, Console());
}

TEST_F(LogTest, PendingLinesFollowTheStartedBlock) {
  Line(1, ".first");
  Line(1, ".second");
  ASSERT_TRUE(LogOpen(&log_, path_.c_str(), TRUE));
  Line(1, ".third");
  ASSERT_TRUE(LogFlushPending(&log_));
  const std::string text = ReadAll(host_);
  const size_t started = text.find("[STARTED]");
  const size_t first = text.find("first\r\n"), second = text.find("second\r\n"), third = text.find("third\r\n");
  ASSERT_NE(std::string::npos, first);
  EXPECT_LT(started, third);
  EXPECT_LT(third, first);  // the flush appends what waited
  EXPECT_LT(first, second);
  LogClose(&log_);
  EXPECT_FALSE(LogFlushPending(&log_));  // nothing to flush into
}

// Past its cap a closed log drops its oldest lines one for one; the numbers go on across the cap
// and across a flush, and what the file takes is the kept lines in order.
TEST_F(LogTest, AClosedLogKeepsItsLastLinesPastTheCap) {
  // Numbers start at 0 and 66536 lines are written, so 0 to 999 fall out and 1000 to 66535 stay.
  // LogPendingNext is the number the next line will get, dropped and flushed lines included:
  // "after" below becomes 66536.
  constexpr int kCap = 65536, kPast = 1000;
  for (int i = 0; i < kCap + kPast; ++i) LogWrite(&log_, ("line " + std::to_string(i) + "\n").c_str());
  EXPECT_EQ(static_cast<ULONGLONG>(kCap + kPast), LogPendingNext(&log_));
  std::vector<std::string> kept = LogPendingLines(&log_, 0);
  ASSERT_EQ(static_cast<size_t>(kCap), kept.size());
  EXPECT_EQ("line 1000\n", kept.front());
  EXPECT_EQ("line 66535\n", kept.back());
  kept = LogPendingLines(&log_, kCap + kPast - 2);
  ASSERT_EQ(2u, kept.size());
  EXPECT_EQ("line 66534\n", kept[0]);
  EXPECT_TRUE(LogPendingLines(&log_, kCap + kPast).empty());

  ASSERT_TRUE(LogOpen(&log_, path_.c_str(), TRUE));
  ASSERT_TRUE(LogFlushPending(&log_));
  EXPECT_TRUE(LogPendingLines(&log_, 0).empty());
  LogClose(&log_);
  LogWrite(&log_, "after\n");
  EXPECT_EQ(static_cast<ULONGLONG>(kCap + kPast + 1), LogPendingNext(&log_));
  EXPECT_EQ(std::vector<std::string>{"after\n"}, LogPendingLines(&log_, kCap + kPast));
  const std::string text = ReadAll(host_);
  EXPECT_EQ(std::string::npos, text.find("line 999\r\n"));
  const size_t first = text.find("line 1000\r\n"), last = text.find("line 66535\r\n");
  ASSERT_NE(std::string::npos, first);
  EXPECT_LT(first, last);
  EXPECT_NE(std::string::npos, last);
}

TEST_F(LogTest, ClosedStampIsSeenByTheNextOpen) {
  // notClosed tells whether the file that LogOpen found ended without its closing lines: 0 for a
  // new file, 1 after the abrupt end, 0 again after a proper LogClose. This relies on FALSE, which
  // lets each open append to the same file.
  ASSERT_TRUE(LogOpen(&log_, path_.c_str(), FALSE));
  EXPECT_EQ(0u, log_.notClosed);  // a new file
  Line(1, "work");
  // An abrupt end: the handle goes away without the closing lines.
  CloseHandle(log_.file);
  log_.file = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(LogOpen(&log_, path_.c_str(), FALSE));
  EXPECT_EQ(1u, log_.notClosed);
  EXPECT_TRUE(LogClose(&log_));
  ASSERT_TRUE(LogOpen(&log_, path_.c_str(), FALSE));
  EXPECT_EQ(0u, log_.notClosed);
  LogClose(&log_);
  // Appending to an existing file starts with a line break and the indent.
  const std::string text = ReadAll(host_);
  EXPECT_NE(std::string::npos, text.find("[CLOSED] 04/03/2026 05:06:07:089\r\n" + std::string(14, ' ') + "[STARTED]"));
}

TEST_F(LogTest, RestartsPastTheSizeLimit) {
  // Each line takes 38 characters and a line break, 40 bytes, so the ten alone come to 400 and the
  // opening block carries them past the limit. The file must start over on the way, leaving
  // [RESTARTED] at offset 0.
  LogSetSizeLimit(400);
  ASSERT_TRUE(LogOpen(&log_, path_.c_str(), TRUE));
  for (int i = 0; i < 10; ++i) Line(1, ".line %d with some text to fill the file", i);
  LogClose(&log_);
  const std::string text = ReadAll(host_);
  EXPECT_EQ(0u, text.find("       [RESTARTED] 04/03/2026 05:06:07:089\r\n       Zelcc 1.0\r\n"));
  EXPECT_NE(std::string::npos, text.find("line 9 with"));
  EXPECT_EQ(std::string::npos, text.find("line 0 with"));
  // It may pass the limit by the last line written before the check, never by more.
  EXPECT_LT(text.size(), 400u + 200u);
}

// A log whose file can no longer grow (a full disk) says so once on the terminal, however many
// lines are lost after it.
TEST_F(LogTest, AFileThatStopsTakingLinesIsSaidOnceOnTheTerminal) {
  const std::string said = folder_ + "/stderr.txt";
  // The size limit and the redirected stderr hold for a whole process, so they are set in a child.
  // It leaves by _exit, which skips the fixture's clean-up and keeps the folder for the parent to
  // read.
  const pid_t child = fork();
  if (child == 0) {
    if (!freopen(said.c_str(), "w", stderr)) _exit(2);
    // Growing a file past the limit raises SIGXFSZ, which would kill the child; with the signal
    // ignored the write fails with an error instead.
    signal(SIGXFSZ, SIG_IGN);
    if (!LogOpen(&log_, path_.c_str(), TRUE)) _exit(3);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    for (int i = 0; i < 200; ++i) Line(1, "line %d with some text to fill the file", i);
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_EQ(0, status);
  const std::string text = ReadAll(said);
  const size_t first = text.find("can no longer be written");
  EXPECT_NE(std::string::npos, first) << text;
  EXPECT_EQ(first, text.rfind("can no longer be written")) << text;
  EXPECT_NE(std::string::npos, text.find("zelcc.log")) << text;
}

TEST_F(LogTest, HiddenFieldsDecipherBack) {
  ASSERT_TRUE(LogOpen(&log_, path_.c_str(), TRUE));
  LogSetHiddenKey("0123456789abcdef0123456789abcdef0123456789abcdef");
  Line(1, ".user {{\\secret12/}} and {{\\ \"pass word\" , mykey /}} end");
  LogClose(&log_);
  const std::string text = ReadAll(host_);
  struct Field {
    std::string key, plain;
  } const fields[] = {{"0123456789abcdef0123456789abcdef0123456789abcdef", "secret12"}, {"mykey", "pass word"}};
  size_t pos = 0;
  for (const Field& field : fields) {
    const size_t open = text.find("{{\\", pos);
    ASSERT_NE(std::string::npos, open);
    // Base64 text may hold '/' but not '}', so the first "/}}" after the opening mark is the
    // field's end.
    const size_t close = text.find("/}}", open);
    const std::string base64 = text.substr(open + 3, close - open - 3);
    pos = close;
    std::vector<BYTE> bytes(base64.size());
    Base64DecodeState state = {};
    const DWORD n = Base64Decode(&state, base64.c_str(), bytes.data());
    // Blowfish works on blocks of 8 bytes, so texts of 8 and 9 characters both need at least 16.
    ASSERT_EQ(0u, n % 8);
    ASSERT_GT(n, field.plain.size());  // a text of 8 characters gets a whole block more
    ASSERT_TRUE(BlowfishDecryptBuffer(static_cast<int>(field.key.size()), n, field.key.c_str(), bytes.data(),
                                      bytes.data(), BLOWFISH_CBC));
    EXPECT_EQ(field.plain, std::string(reinterpret_cast<const char*>(bytes.data())));
  }
  EXPECT_NE(std::string::npos, text.find("/}} end\r\n"));
}

TEST_F(LogTest, WholeLinesFromManyThreads) {
  ASSERT_TRUE(LogOpen(&log_, path_.c_str(), TRUE));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      // Each message makes two file lines, and 4 threads with 200 messages give 800 pairs. A line
      // from another thread between the two halves would be read as a wrong second part.
      for (int i = 0; i < 200; ++i) Line(0, "thread %d line %d\nsecond part", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  LogClose(&log_);
  std::istringstream in(ReadAll(host_));
  std::string line;
  int lines = 0;
  while (std::getline(in, line, '\n')) {
    if (line.find(" - thread ") == std::string::npos) continue;
    ++lines;
    ASSERT_TRUE(std::getline(in, line, '\n'));
    EXPECT_EQ("       second part\r", line);  // the continuation follows its own line
  }
  EXPECT_EQ(800, lines);
}

TEST_F(LogTest, AsynchronousLinesCarryTheirThread) {
  static std::vector<LogAsyncRecord*> queued;
  LogSetAsyncPoster([](LogAsyncRecord* record) -> BOOL {
    queued.push_back(record);
    return TRUE;
  });
  SetLastError(77);
  DebugTrace(&log_, ".from %s", "a call thread");
  EXPECT_EQ(77u, GetLastError());
  LogSetAsyncPoster(nullptr);
  ASSERT_EQ(1u, queued.size());
  EXPECT_EQ(GetCurrentThreadId(), queued[0]->threadId);
  // The file is opened only after DebugTrace and nothing is flushed, so the text can get into it
  // only through LogAsyncRecordWrite.
  ASSERT_TRUE(LogOpen(&log_, path_.c_str(), TRUE));
  LogAsyncRecordWrite(queued[0]);  // as the main window's thread does
  queued.clear();
  LogClose(&log_);
  EXPECT_NE(std::string::npos, ReadAll(host_).find("\r\nfrom a call thread\r\n"));
}

TEST(LogTrace, KeepsTheLastErrorAndWritesThroughTheProcessLog) {
  SetLastError(1234);
  ZELTrace("trace %s", "line");
  ZELTraceLine("as %s it is");
  EXPECT_EQ(1234u, GetLastError());
  // Other tests may have left lines in the process log, so the two written here are found by
  // number, as the last two. The check for at least 2 keeps the unsigned next - 2 from wrapping.
  const ULONGLONG next = LogPendingNext(ZELLog());
  ASSERT_GE(next, 2u);
  const std::vector<std::string> kept = LogPendingLines(ZELLog(), next - 2);
  ASSERT_EQ(2u, kept.size());
  const std::string& last = kept[1];
  const std::string& before = kept[0];
  EXPECT_NE(std::string::npos, before.find(" - trace line\r\n"));
  EXPECT_NE(std::string::npos, last.find(" - as %s it is\r\n"));
}

}  // namespace
