// The whole program: zelcc (or a signed copy of it) runs as a child with a home, runtime folder
// and working folder of its own, headless or on an Xvfb screen; the tests look only at what it
// leaves behind: its exit code, its log, the files its page script wrote, its registry store, its
// runtime folder and what the screen shows.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <platform/sanitizers.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../platform/xvfb.h"
#include "loopback_network.h"
#include "debian_python.h"
#include "free_port.h"
#include "host_files.h"
#include "test_tree.h"

namespace fs = std::filesystem;

namespace {

// The programs under test and the probe, built beside this one.
const std::string kZelcc = test_tree::Built(ZELCC_EXE);
const std::string kUnsigned = test_tree::Built(ZELCC_UNSIGNED);
const std::string kZelpack = test_tree::Built(ZELPACK);
const std::string kEnvironmentProbe = test_tree::Built(ZELCC_ENVIRONMENT_PROBE);

using host_files::Read;
using host_files::Sys;
using host_files::Write;

// Whether `text` holds the pieces in this order.
bool InOrder(const std::string& text, const std::vector<std::string>& pieces, std::string* missing) {
  size_t at = 0;
  for (const std::string& piece : pieces) {
    const size_t found = text.find(piece, at);
    if (found == std::string::npos) {
      *missing = piece;
      return false;
    }
    at = found + piece.size();
  }
  return true;
}

class Program {
 public:
  // Starts `exe` with the arguments in the sandbox (environment of its own; no display unless
  // `screen`, which keeps the test's DISPLAY; no sound device unless `audio` names one).
  Program(const fs::path& sandbox, const std::string& exe, const std::vector<std::string>& args,
          const std::string& name = "run", bool screen = false, const std::string& audio = "none",
          const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    stderrPath_ = sandbox / (name + ".stderr");
    pid_ = fork();
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
    if (pid_ == 0) {
      setpgid(0, 0);
      chdir(sandbox.c_str());
      FILE* err = std::freopen(stderrPath_.c_str(), "w", stderr);
      (void)err;
      const std::string home = (sandbox / "home").string();
      setenv("HOME", home.c_str(), 1);
      setenv("ZELCC_HOME", (sandbox / "zelcc-home").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (sandbox / "runtime").c_str(), 1);
      setenv("XDG_DATA_HOME", (sandbox / "home/.local/share").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (sandbox / "home/.config").c_str(), 1);
      setenv("ZELCC_AUDIO", audio.c_str(), 1);
      setenv("ZELCC_DISPLAY", screen ? "screen" : "headless", 1);
      if (!screen) unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("APPDATA");
      unsetenv("LOCALAPPDATA");
      for (const auto& variable : environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(exe.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !ended_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit code, or -1 when it did not end within the time (it is then killed), -2 for a signal.
  int Wait(int seconds) {
    if (pid_ <= 0 || ended_) return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // Only to the program while it is ours: a number not started (-1 signals every process) or
  // already reaped (soon another process's) is left alone.
  void Signal(int signal) {
    if (pid_ > 0 && !ended_) kill(pid_, signal);
  }
  pid_t Pid() const { return pid_; }
  std::string Stderr() const { return Read(stderrPath_); }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  fs::path stderrPath_;
};

// Waits until `done` answers true, asking every 100 ms.
bool Eventually(const std::function<bool()>& done, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// Waits until the file holds the text.
bool WaitFor(const fs::path& file, const std::string& text, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (Read(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The standard output of a command.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// The executable's resource table ends in a footer (magic, format, CRC-32 of the table, the table's
// offset and length); after a change inside the table its CRC is written anew.
void ResealResourceTable(std::string* bytes) {
  const size_t footer = bytes->size() - 32;
  uint64_t offset = 0, length = 0;
  std::memcpy(&offset, bytes->data() + footer + 16, 8);
  std::memcpy(&length, bytes->data() + footer + 24, 8);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = offset; i < offset + length; ++i) {
    crc ^= static_cast<unsigned char>((*bytes)[i]);
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  crc ^= 0xFFFFFFFFu;
  std::memcpy(bytes->data() + footer + 12, &crc, 4);
}

using test_ports::FreePort;

// Sends the request to the loopback port and answers what came back until the peer closed or
// the head of an answer ended (a WebSocket keeps its connection).
std::string Exchange(int port, const std::string& request) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(s, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<size_t>(n));
      if (answer.rfind("HTTP/1.1 101", 0) == 0 && answer.find("\r\n\r\n") != std::string::npos) break;
    }
  }
  close(s);
  return answer;
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The element that gives a page of the program its script classes.
const char kCoreScript[] =
    "<script type=\"text/javascript\" style=\"behavior: url(#default#ZELBase)\" src=\"zel:/ZELCCCore.js\"></script>";

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelcc-startup-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    box_ = pattern;
    fs::create_directories(box_ / "runtime");
    fs::permissions(box_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(box_ / "home");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(box_, ignored);
  }

  // A folder holding an application: a loader page whose script runs `script`, and its definitions.
  fs::path App(const std::string& name, const std::string& script) {
    const fs::path folder = box_ / name;
    Write(folder / "Loader.html", "<html><head>" + std::string(kCoreScript) + "<script>function Run() {\n" + script +
                                      "\n}</script></head><body onload=\"Run()\"></body></html>");
    Write(folder / "Loader.def", "application\r\n\tname: " + name + "\r\n\tversion: 1.0.0.0\r\n\tloader: Loader.html\r\n");
    return folder;
  }

  // A copy of zelcc carrying the attachment, signed with the definitions.
  std::string Signed(const std::string& name, const fs::path& definitions, const fs::path& attachment,
                     const std::string& extra = "") {
    const fs::path out = box_ / (name + ".exe");
    EXPECT_EQ(0, Shell(kZelpack + " sign '" + out.string() + "' '" + kUnsigned + "' --def '" +
                       definitions.string() + "' --attach '" + attachment.string() + "' " + extra + " >/dev/null"));
    return out.string();
  }

  fs::path box_;
};

// Page script that writes a package file at `path` holding one entry with `text`.
std::string WritePackage(const std::string& path, const std::string& text) {
  std::string escaped;
  for (char c : path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return "var p = new ZELPackage('" + escaped + "'); p.Create(0); p.AddData('out.txt', ZELPKG_CONTENT_TYPE_FILE, '" +
         text + "', 0); p.Close();";
}

// The demo's "Play tone" (pressed by a forwarded command line) plays the package's tone on the
// sound device, with the audio scope started on the player beside the meter, until the tone ends.
TEST_F(Startup, TheDemosTonePlaysOnTheSoundDeviceWithItsScopeRunning) {
  if (Shell("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  const fs::path sounds = box_ / "sounds";
  fs::create_directories(sounds);
  ASSERT_EQ(0, Shell("sox -n -r 8000 -b 16 -c 1 " + (sounds / "in.wav").string() + " trim 0 1"));
  const std::string audio = "file:" + (sounds / "in.wav").string() + "," + (sounds / "out.wav").string();
  const fs::path log = box_ / "tone.log";
  Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, "tone", false, audio);
  ASSERT_TRUE(WaitFor(log, "Demo: timer ticked twice", 60)) << Read(log) << demo.Stderr();
  Program press(box_, kZelcc, {"id(zelcc-demo)", "stay tone", "log(" + Sys(box_ / "press.log") + ")"}, "press");
  EXPECT_EQ(0, press.Wait(60)) << Read(box_ / "press.log");
  ASSERT_TRUE(WaitFor(log, "Demo: tone ended", 30)) << Read(log);
  const std::string text = Read(log);
  std::string missing;
  EXPECT_TRUE(InOrder(text, {"Demo: forwarded command line: stay tone", "Demo: tone playing", "Demo: tone ended"},
                      &missing))
      << missing << "\n"
      << text;
  EXPECT_EQ(std::string::npos, text.find("without the scope")) << text;
  // Two seconds of 8000 16-bit samples went to the device's output.
  EXPECT_GE(fs::file_size(sounds / "out.wav"), 30000u);
  Program close(box_, kZelcc, {"id(zelcc-demo)", "close", "log(" + Sys(box_ / "close.log") + ")"}, "close");
  EXPECT_EQ(0, close.Wait(60));
  EXPECT_EQ(0, demo.Wait(60)) << Read(log);
}

TEST_F(Startup, TheDemoRunsItsRoundHeadlessAndEnds) {
  const fs::path log = box_ / "demo.log";
  Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"});
  ASSERT_EQ(0, demo.Wait(120)) << demo.Stderr();

  const std::string text = Read(log);
  std::string missing;
  EXPECT_TRUE(InOrder(text,
                      {"ZELCC Version: 4.0.10 - ZEL Version: 2.5", "ZELCCCheckSignature: Signed for External packager",
                       "ZELCCAdjustLoader: Adjusted to", "[ZEL] Demo: version 4.0.10", "Demo: instance id: registered",
                       "Demo: package read back: Written by the ZELCC demo", "Demo: package round: passed",
                       "Demo: script classes: ZELCCGlobal, ZELGlobal, ZELCCObjectScope, ZELThread, ZELPackage",
                       "Demo: thread page returned 55", "Demo: second page opened", "Demo: system page opened for the round",
                       "Demo: message box answered", "ZELCC Demo initialized in", "Demo: timer ticked twice",
                       "Demo: system page's program ended with exit code 7", "Demo: ZELCCGlobal visits: 2",
                       "Demo: round complete", "[CLOSED]"},
                      &missing))
      << "missing in order: " << missing << "\n"
      << text;
  EXPECT_NE(std::string::npos, text.find("Demo: second page shown at 40,40 size 326x222, visible")) << text;
  // Maximised to the (headless) desktop's work area and back.
  EXPECT_TRUE(
      InOrder(text, {"Demo: window maximised: 560x400 to 1920x1080", "Demo: window restored: 560x400"}, &missing))
      << missing << "\n"
      << text;
  // The System page pressed its button: the program it started ended with its exit code. It shows
  // the virtual desktop's size and its work area.
  EXPECT_NE(std::string::npos, text.find("Demo: system page: sh ended with exit code 7")) << text;
  EXPECT_NE(std::string::npos,
            text.find("Demo: system page: 1 monitor(s), desktop 1920 x 1080, work area 1920 x 1080\r\n"))
      << text;
  // The same page nested in the demo's page, in a container element of its own.
  EXPECT_NE(std::string::npos, text.find("Demo: second page nested in the demo's page")) << text;
  // A first run on a machine without sound card or display reads clean: nothing that looks like a
  // fault, the core script served, the voice engine started on no device, and every line ended.
  const std::string terminal = demo.Stderr();
  for (const char* fault : {"not loaded", "FAILED", "Script error", "script error", "Failed ("}) {
    EXPECT_EQ(std::string::npos, terminal.find(fault)) << fault << "\n" << terminal;
  }
  EXPECT_NE(std::string::npos, terminal.find("\nVOICEENGINE: no audio device:")) << terminal;
  std::istringstream lines(terminal);
  for (std::string line; std::getline(lines, line);) {
    for (const char* start : {"html: ", "MessageBox: ", "VOICEENGINE: ", "Demo: version", "Demo: message box"}) {
      const size_t at = line.find(start);
      EXPECT_TRUE(at == 0 || at == std::string::npos) << "two lines in one: " << line;
    }
  }
  // The package the page wrote into the user's data folder.
  const fs::path package = box_ / "home/.local/share/zelcc-demo-demo.pkg";
  EXPECT_NE(std::string::npos, Read(package).find("Written by the ZELCC demo"));
  // The browser settings written at start, and a log only its user can read.
  EXPECT_EQ("zelcc\n", Output(std::string(test_python::kPython) + " -c \"import sqlite3; c = sqlite3.connect('" +
                              (box_ / "zelcc-home/registry.db").string() +
                              "'); print(*[r[0] for r in c.execute('select v.name from vals v join keys k on "
                              "v.key = k.id where k.name = ?', ('FEATURE_BROWSER_EMULATION',))])\""));
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(log).permissions() & fs::perms::all);
  // Headless, the log's lines also reach the terminal.
  EXPECT_NE(std::string::npos, demo.Stderr().find("Demo: round complete"));
}

TEST_F(Startup, SignedApplicationsOfEveryKindRunTheirLoader) {
  struct Case {
    const char* name;
    bool script;    // the loader is a ".js" script (the program wraps it in a page)
    bool password;  // the package is enciphered with a payload password
  };
  const Case cases[] = {{"page", false, false}, {"script", true, false}, {"enciphered", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = box_ / (std::string(c.name) + ".pkg-out");
    const std::string body = WritePackage(Sys(out), c.name) + " window.external.ZELCCExit(3);";
    const fs::path folder = App(c.name, body);
    fs::path attachment;
    std::string extra;
    if (c.script) {
      // The wrapped script runs while its page is read, before the page's script classes exist:
      // it shows itself through window.external alone.
      attachment = box_ / (std::string(c.name) + ".js");
      Write(attachment, "window.external.ZELLog('the script loader ran'); window.external.ZELCCExit(3);");
      Write(folder / "Loader.def", std::string("application\r\n\tname: ") + c.name + "\r\n\tversion: 1.0.0.0\r\n\tloader: " +
                                       c.name + ".js\r\n");
    } else {
      attachment = box_ / (std::string(c.name) + ".pkg");
      if (c.password) {
        // The package is enciphered with the program's key, the payload with the password.
        Write(box_ / "secret", "s3cret-pass\n");
        extra = "--password-file '" + (box_ / "secret").string() + "'";
      }
      ASSERT_EQ(0, Shell(kZelpack + " create '" + attachment.string() + "' '" + folder.string() +
                         "' --compress " + (c.password ? "--encrypt" : "") + " >/dev/null"));
    }
    const std::string exe = Signed(c.name, folder / "Loader.def", attachment, extra);
    const fs::path log = box_ / (std::string(c.name) + ".log");
    Program app(box_, exe, {"log(" + Sys(log) + ")"}, c.name);
    EXPECT_EQ(3, app.Wait(60)) << Read(log) << app.Stderr();
    if (c.script)
      EXPECT_NE(std::string::npos, Read(log).find("[ZEL] the script loader ran")) << Read(log);
    else
      EXPECT_NE(std::string::npos, Read(out).find(c.name)) << Read(log);
  }
}

TEST_F(Startup, FailedStartsAreReportedAndUnsignedProgramsStart) {
  // A signature whose block was damaged.
  {
    const fs::path copy = box_ / "damaged";
    fs::copy_file(kZelcc, copy);
    std::string bytes = Read(copy);
    const size_t tag = bytes.rfind("ZELCC.{");
    ASSERT_NE(std::string::npos, tag);
    for (size_t i = tag + 200; i < tag + 400 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    ResealResourceTable(&bytes);  // the table itself stays readable: only the block is damaged
    Write(copy, bytes);
    fs::permissions(copy, fs::perms::owner_all);
    const fs::path log = box_ / "damaged.log";
    Program app(box_, copy.string(), {"log(" + Sys(log) + ")"}, "damaged");
    const int code = app.Wait(60);
    EXPECT_NE(0, code);
    EXPECT_NE(-1, code);
    EXPECT_NE(std::string::npos, Read(log).find("ZELCCError: Description: \"\", Code: 80000012")) << Read(log);
    EXPECT_NE(std::string::npos, app.Stderr().find("ZELCC.0012")) << app.Stderr();
  }
  // A package as the loader, without its definitions file.
  {
    const fs::path folder = box_ / "nodef";
    Write(folder / "Loader.html", "<html></html>");
    const fs::path package = box_ / "nodef.pkg";
    ASSERT_EQ(0, Shell(kZelpack + " create '" + package.string() + "' '" + folder.string() + "' >/dev/null"));
    const fs::path log = box_ / "nodef.log";
    Program app(box_, kUnsigned, {Sys(package), "log(" + Sys(log) + ")"}, "nodef");
    EXPECT_EQ(0x19, app.Wait(60));
    EXPECT_NE(std::string::npos, Read(log).find("Code: 80000019")) << Read(log);
  }
  // An unsigned program without a loader: the one beside it is looked for, and missing.
  {
    const fs::path log = box_ / "bare.log";
    Program app(box_, kUnsigned, {"log(" + Sys(log) + ")"}, "bare");
    EXPECT_EQ(0x19, app.Wait(60));
    std::string folder = Sys(fs::path(kUnsigned).parent_path());
    for (char& c : folder) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(std::string::npos, Read(log).find("ZELCCAdjustLoader: Adjusted to \"" + folder + "\\Loader.html\""))
        << Read(log);
  }
  // An unsigned program with a loader folder and its definitions, written with line feeds alone.
  {
    const fs::path out = box_ / "unsigned.out";
    const fs::path folder = App("plain", WritePackage(Sys(out), "unsigned") + " window.external.ZELCCExit(3);");
    Write(folder / "Loader.def", "application\n\tname: plain\n\tversion: 1.0.0.0\n\tloader: Loader.html\n");
    Program app(box_, kUnsigned, {Sys(folder / "Loader.html")}, "plain");
    EXPECT_EQ(3, app.Wait(60)) << app.Stderr();
    EXPECT_NE(std::string::npos, Read(out).find("unsigned"));
  }
}

// The program adds the application data folders to its environment before it starts a second
// thread: the libraries loaded on the thread beside start-up read the environment from their
// constructors, and adding a variable frees the table of variables that such a read may still be
// walking (a start could end by SIGSEGV before its first log line). Every change is recorded with
// the threads the process had then.
TEST_F(Startup, TheEnvironmentIsCompleteBeforeASecondThreadRuns) {
#if defined(ZELCC_SANITIZED)
  GTEST_SKIP() << "the probe would be preloaded ahead of the sanitizer's runtime";
#endif
  const fs::path changes = box_ / "environment.txt";
  const fs::path folder = App("environment", "window.external.ZELCCExit(3);");
  Program app(box_, kUnsigned, {Sys(folder / "Loader.html")}, "environment", false, "none",
              {{"LD_PRELOAD", kEnvironmentProbe}, {"ZELCC_ENVIRONMENT_PROBE", changes.string()}});
  ASSERT_EQ(3, app.Wait(60)) << app.Stderr();
  const std::string recorded = Read(changes);
  EXPECT_NE(std::string::npos, ("\n" + recorded).find("\nAPPDATA ")) << recorded;
  EXPECT_NE(std::string::npos, ("\n" + recorded).find("\nLOCALAPPDATA ")) << recorded;
  std::istringstream lines(recorded);
  for (std::string line; std::getline(lines, line);)
    EXPECT_EQ(" 1", line.substr(line.rfind(' '))) << "changed while other threads ran: " << line;
}

// SIGTERM at any moment of the start ends the program, also before it has made the hidden main
// window whose end stops the session (such a signal was dropped and the program ran on), and while
// its page loads.
TEST_F(Startup, ASigtermAtAnyMomentOfTheStartEndsTheProgram) {
  const fs::path folder = App("stays", "window.external.ZELLog('page: up');");
  for (const int ms : {0, 20, 40, 60, 80, 100, 130, 160, 200, 250, 300, 400, 600}) {
    SCOPED_TRACE("SIGTERM after " + std::to_string(ms) + " ms");
    const std::string name = "term" + std::to_string(ms);
    const fs::path log = box_ / (name + ".log");
    Program app(box_, kUnsigned, {Sys(folder / "Loader.html"), "log(" + Sys(log) + ")"}, name);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    app.Signal(SIGTERM);
    // Ended in order, or by the signal itself before the program had set up its handling.
    const int code = app.Wait(30);
    EXPECT_TRUE(code == 0 || code == -2) << code << "\n" << Read(log);
  }
}

// A page holding only the initialisation tag gets the script classes, whether it comes from the
// application's package or is given by path.
TEST_F(Startup, ALoaderPageWithTheInitialisationTagSeesTheScriptClasses) {
  const fs::path folder = box_ / "tagged";
  Write(folder / "Loader.html",
        "<html><head><ZEL:Initialize /><script>function Run() { window.external.ZELCCExit("
        "typeof ZELPackage != 'undefined' && typeof ZELSIP != 'undefined' ? 3 : 4); }</script></head>"
        "<body onload=\"Run()\"></body></html>");
  Write(folder / "Loader.def", "application\r\n\tname: tagged\r\n\tversion: 1.0.0.0\r\n\tloader: Loader.html\r\n");
  {
    Program app(box_, kUnsigned, {Sys(folder / "Loader.html")}, "by-path");
    EXPECT_EQ(3, app.Wait(60)) << app.Stderr();
  }
  const fs::path package = box_ / "tagged.pkg";
  ASSERT_EQ(0, Shell(kZelpack + " create '" + package.string() + "' '" + folder.string() +
                     "' --compress >/dev/null"));
  Program app(box_, Signed("tagged", folder / "Loader.def", package), {}, "packaged");
  EXPECT_EQ(3, app.Wait(60)) << app.Stderr();
}

// A loader given as a Linux path is the drive root's path; a failed start's message reaches a UTF-8
// terminal readable, with the program's name where the application has none yet.
TEST_F(Startup, ALinuxPathNamesTheLoaderAndFailuresReadWellOnTheTerminal) {
  const fs::path out = box_ / "linux.out";
  const fs::path folder = App("linux", WritePackage(Sys(out), "linux path") + " window.external.ZELCCExit(3);");
  {
    Program app(box_, kUnsigned, {(folder / "Loader.html").string()}, "linux");
    EXPECT_EQ(3, app.Wait(60)) << app.Stderr();
    EXPECT_NE(std::string::npos, Read(out).find("linux path"));
  }
  Write(box_ / "bare" / "Loader.html", "<html></html>");
  const char* lang = getenv("LANG");
  const std::string saved = lang ? lang : "";
  setenv("LANG", "C.UTF-8", 1);
  Program app(box_, kUnsigned, {(box_ / "bare" / "Loader.html").string()}, "bare");
  if (lang)
    setenv("LANG", saved.c_str(), 1);
  else
    unsetenv("LANG");
  EXPECT_EQ(0x19, app.Wait(60));
  const std::string err = app.Stderr();
  EXPECT_NE(std::string::npos, err.find("zelcc-unsigned - Erro durante execu\xC3\xA7\xC3\xA3o")) << err;
  EXPECT_NE(std::string::npos, err.find("Arquivo de defini\xC3\xA7\xC3\xB5" "es do Loader")) << err;
  EXPECT_EQ(std::string::npos, err.find("%applicationname%")) << err;
}

TEST_F(Startup, PagesMakeTheServerObjects) {
  const int httpPort = FreePort(), wsPort = FreePort();
  const fs::path folder =
      App("servers", "var ws = new ZELWebSocketServer(" + std::to_string(wsPort) + ");\n"
                     "var http = new ZELHTTPServer(" + std::to_string(httpPort) + ");\n"
                     "http.OnRequest = function(r) {\n"
                     "  setTimeout(function() { window.external.ZELCCExit(3); }, 200);\n"
                     "  return [200, 'answered by the page'];\n"
                     "};\n"
                     "window.external.ZELLog('listening: ' + http.StartListener());");
  const fs::path log = box_ / "servers.log";
  Program app(box_, kUnsigned, {Sys(folder / "Loader.html"), "log(" + Sys(log) + ")"}, "servers");
  ASSERT_TRUE(WaitFor(log, "listening: 0", 60)) << Read(log) << app.Stderr();

  // The WebSocket server's thread listens once the object exists; the handshake is the sample one.
  std::string upgrade;
  for (int i = 0; i < 50 && upgrade.empty(); ++i) {
    upgrade = Exchange(wsPort,
                       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    if (upgrade.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(0u, upgrade.rfind("HTTP/1.1 101", 0)) << upgrade;
  EXPECT_NE(std::string::npos, upgrade.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=")) << upgrade;

  const std::string answer = Exchange(httpPort, "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(0u, answer.rfind("HTTP/1.1 200", 0)) << answer;
  EXPECT_NE(std::string::npos, answer.find("answered by the page")) << answer;
  EXPECT_EQ(3, app.Wait(60)) << Read(log);
}

// A page whose window closes hears it in its <body onunload>, with the program's object still
// answering: there it finalizes the host monitor it started, whose echoes end with it (an echo on
// its way, up to two seconds here, ends first).
TEST_F(Startup, APageFinalizesItsHostMonitorWhenItsWindowCloses) {
  const fs::path folder =
      App("unload",
          "window.external.ZELNewWindow(null, 'loader:\\\\monitor.html', 'Monitor', -1, -1, 300, 200, 0, null, "
          "'unload-monitor', '', 0, '');\n"
          "setTimeout(function() { window.external.ZELCCExit(3); }, 6000);");
  Write(folder / "monitor.html",
        "<html><head>" + std::string(kCoreScript) +
            "<script>var ext = window.external, monitor = null;\n"
            "function Start() {\n"
            "  monitor = new ZELHostMonitor('127.0.0.1', 200, 100, 5, 15, 100, '');\n"
            "  monitor.Start();\n"
            "  setTimeout(function() { ext.ZELCloseWindow(ext.ZELGetWindow()[1], 0, 0); }, 500);\n"
            "}\n"
            "function Stop() { ext.ZELLog('page goes: ' + typeof window.external.ZELLog); monitor.Finalize(); }\n"
            "</script></head><body onload=\"Start()\" onunload=\"Stop()\"></body></html>");
  const fs::path log = box_ / "unload.log";
  Program app(box_, kUnsigned, {Sys(folder / "Loader.html"), "log(" + Sys(log) + ")"}, "unload");
  EXPECT_EQ(3, app.Wait(60)) << app.Stderr();
  const std::string text = Read(log);
  std::string missing;
  EXPECT_TRUE(InOrder(text, {"HostMonitor: OnInitialize", "[ZEL] page goes: function", "HostMonitor: OnFinalize"},
                      &missing))
      << "missing in order: " << missing << "\n"
      << text;
  // No echo is tried (and fails) after the monitor ended.
  const size_t ended = text.find("HostMonitor: OnFinalize");
  if (ended != std::string::npos) {
    EXPECT_EQ(std::string::npos, text.find("IcmpSendEcho", ended)) << text;
  }
}

TEST_F(Startup, ASecondStartForwardsToTheFirstAndAnOrderlyStopLeavesNothing) {
  // What ended processes left: a window list and socket of a process that is gone, a name nobody
  // holds and a pipe nobody listens on. The first start removes them.
  const fs::path runtime = box_ / "runtime/zelcc";
  fs::create_directories(runtime);
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::vector<std::string> stale = {"wm-" + std::to_string(gone) + ".win", "wm-" + std::to_string(gone) + ".sock",
                                          "EXCLUSIVESECTION.stale.obj", "_zel.stale.pipe"};
  for (size_t i = 0; i + 1 < stale.size(); ++i) Write(runtime / stale[i], "x");
  {
    const int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (runtime / stale.back()).string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address));
    close(s);  // bound, never listening: the file stays, nobody answers
  }
  const fs::path log = box_ / "first.log";
  Program first(box_, kZelcc, {"ipcid(demo-pipe)", "log(" + Sys(log) + ")"}, "first");
  ASSERT_TRUE(WaitFor(log, "Demo: instance id: registered", 60)) << Read(log);
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(runtime / name)) << name;

  // The second start hands its command line over and ends; the first stays because of it.
  Program second(box_, kZelcc, {"id(zelcc-demo)", "stay", "log(" + Sys(box_ / "second.log") + ")"}, "second");
  EXPECT_EQ(0, second.Wait(60)) << Read(box_ / "second.log");
  ASSERT_TRUE(WaitFor(log, "Demo: forwarded command line:", 30)) << Read(log);
  EXPECT_NE(std::string::npos, Read(box_ / "home/.local/share/zelcc-demo-forwarded.pkg").find("stay"));

  // A pipe client's "Message" gets the page's reply.
  const std::string script =
      "import socket,base64,json\n"
      "s=socket.socket(socket.AF_UNIX,socket.SOCK_SEQPACKET); s.settimeout(20)\n"
      "s.connect('" + (box_ / "runtime/zelcc/demo-pipe.pipe").string() + "')\n"
      "s.send(b'{\"t\":\"c\",\"c\":\"Message\",\"p\":[\"'+base64.b64encode(b'hello')+b'\"]}')\n"
      "r=json.loads(s.recv(65536).decode())\n"
      "print(base64.b64decode(r['p'][0]).decode())\n";
  Write(box_ / "client.py", script);
  FILE* client = popen(
      ("timeout 30 " + std::string(test_python::kPython) + " '" + (box_ / "client.py").string() + "'").c_str(), "r");
  ASSERT_NE(nullptr, client);
  char reply[256] = "";
  const bool got = std::fgets(reply, sizeof reply, client) != nullptr;
  pclose(client);
  EXPECT_TRUE(got);
  EXPECT_EQ("ZELCC Demo received: hello\n", std::string(reply));

  first.Signal(SIGTERM);
  EXPECT_EQ(0, first.Wait(60)) << Read(log);
  EXPECT_NE(std::string::npos, Read(log).rfind("[CLOSED]"));
  // Both processes took what they made along; only what every process shares stays: the names'
  // lock and the window manager's shared tables ("wm-" and a word; a process's own are "wm-<pid>.").
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(runtime)) {
    const std::string name = entry.path().filename().string();
    const bool shared = name == "names.lock" || (name.rfind("wm-", 0) == 0 && !std::isdigit(static_cast<unsigned char>(name[3])));
    if (!shared) left.push_back(name);
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(Startup, AChildInstanceEndsWithItsParent) {
  const fs::path folder = App("waiting", "window.external.ZELLog('waiting');");
  const fs::path parentLog = box_ / "parent.log", childLog = box_ / "child.log";
  // The loader is the first free word of the command line.
  Program parent(box_, kUnsigned, {Sys(folder / "Loader.html"), "ipcid(.ZEL{PARENT})", "log(" + Sys(parentLog) + ")"},
                 "parent");
  ASSERT_TRUE(WaitFor(parentLog, "waiting", 60)) << Read(parentLog);
  Program child(box_, kUnsigned,
                {Sys(folder / "Loader.html"), "ipcid(.ZEL{PARENT}.child)", "log(" + Sys(childLog) + ")"}, "child");
  ASSERT_TRUE(WaitFor(childLog, "waiting", 60)) << Read(childLog);
  EXPECT_EQ(-1, child.Wait(2));  // still running while its parent is
  parent.Signal(SIGKILL);
  EXPECT_EQ(0, child.Wait(30)) << Read(childLog);
  EXPECT_NE(std::string::npos,
            Read(childLog).find("MonitorMainProcess: Finalizing current process. \".ZEL{PARENT}\" is not alive anymore"));
}

// Whether a program is on the PATH.
bool Installed(const char* program) {
  return Shell(std::string("command -v ") + program + " >/dev/null 2>&1") == 0;
}

// sipp on 127.0.0.1:port running one of the call suites' scenarios once, its output in the sandbox.
std::vector<std::string> Sipp(const fs::path& box, const std::string& scenario, int port) {
  return {"-c", "exec sipp -sf '" + test_tree::Source("tests/call/scenarios/") + scenario + "' -i 127.0.0.1 -p " +
                    std::to_string(port) +
                    " -m 1 -nostdin -timeout 40s -timeout_error > '" + (box / (scenario + ".out")).string() + "' 2>&1"};
}

// A UDP port taken by someone (sipp bound it) within the time.
bool WaitUntilBound(int port, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    close(s);
    if (taken) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A signed application's loader page makes a ZELSIP account that registers with sipp as a digest
// registrar, calls a second sipp that rings and answers, and hangs up; its events reach the page in
// the order of the wire. The orderly stop then takes the still registered account off the network.
TEST_F(Startup, APageAccountRegistersAndCallsThroughTheRunningProgram) {
  if (!Installed("sipp")) GTEST_SKIP() << "sipp (package sip-tester) is not installed";
  LoopbackOnlyNetwork network;
  if (!network.Ready()) GTEST_SKIP() << "no network namespace of its own could be made (needs root)";
  const int registrar = FreePort(), callee = FreePort();
  Program registrarPeer(box_, "/bin/sh", Sipp(box_, "registrar_uas.xml", registrar), "registrar");
  Program calleePeer(box_, "/bin/sh", Sipp(box_, "ringing_answered_uas.xml", callee), "callee");
  ASSERT_TRUE(WaitUntilBound(registrar, 10) && WaitUntilBound(callee, 10));

  const std::string server = "127.0.0.1:" + std::to_string(registrar);
  const fs::path folder = App(
      "phone",
      "var L = window.external;\n"
      "function Log(s, name, code) { L.ZELLog('sip: ' + name + ' ' + code); return 8193; }\n"
      "ZELOnSIPRegister = function(s, code) {\n"
      "  Log(s, 'register', code);\n"
      "  call = new ZELSIP(account);\n"
      "  L.ZELLog('sip: invite returned ' + call.Invite('sip:bob@127.0.0.1:" + std::to_string(callee) + "'));\n"
      "  return 8193;\n"
      "};\n"
      "ZELOnSIPInvite = function(s, code) { return Log(s, 'invite', code); };\n"
      "ZELOnSIPInviteRinging = function(s, code) { return Log(s, 'ringing', code); };\n"
      "ZELOnAcceptSIPInvite = function(s, code) {\n"
      "  Log(s, 'accepted', code);\n"
      "  setTimeout(function() { L.ZELLog('sip: hang-up returned ' + call.FinalizeSession(0, 0)); }, 300);\n"
      "  return 8193;\n"
      "};\n"
      "ZELOnSIPInviteFinalized = function(s, code) { return Log(s, 'finalized', code); };\n"
      "account = new ZELSIP();\n"
      "account.User = 'alice'; account.AuthenticationPassword = 's3cret';\n"
      // Requests go where their URI points: the registration to the domain, the call to the callee.
      "account.Domain = '" + server + "'; account.Outbound = 1;\n"
      "L.ZELLog('sip: listener start returned ' + account.StartListener(0));");
  const fs::path package = box_ / "phone.pkg";
  ASSERT_EQ(0, Shell(kZelpack + " create '" + package.string() + "' '" + folder.string() + "' >/dev/null"));
  const std::string exe = Signed("phone", folder / "Loader.def", package);
  const fs::path log = box_ / "phone.log";
  Program app(box_, exe, {"log(" + Sys(log) + ")"}, "phone");

  ASSERT_TRUE(WaitFor(log, "sip: finalized", 60)) << Read(log) << app.Stderr();
  std::string missing;
  EXPECT_TRUE(InOrder(Read(log),
                      {"[ZEL] sip: listener start returned 0", "Label=\"ZELOnSIPRegister\", Direction=\"IN\"",
                       "[ZEL] sip: register 1", "[ZEL] sip: invite 2", "[ZEL] sip: invite returned 0",
                       "[ZEL] sip: ringing 1", "[ZEL] sip: accepted 1", "[ZEL] sip: hang-up returned 0",
                       "[ZEL] sip: finalized 2"},
                      &missing))
      << "missing in order: " << missing << "\n"
      << Read(log);
  // The registrar took the second REGISTER's digest (a wrong one gets 403 and no register event),
  // and the callee saw its call through to the BYE.
  EXPECT_NE(std::string::npos, Read(log).find("Authorization: Digest username=\"alice\"")) << Read(log);
  EXPECT_EQ(0, calleePeer.Wait(30)) << Read(box_ / "ringing_answered_uas.xml.out");

  // Transaction timers run on the hidden main window: the granted REGISTER's Timer K ends it.
  EXPECT_TRUE(WaitFor(log, "SIPTransactionTerminateTimer: SIP:", 20)) << Read(log);

  // The account is still registered and its keep-alive thread runs: the stop ends both.
  app.Signal(SIGTERM);
  EXPECT_EQ(0, app.Wait(30)) << app.Stderr();
  const std::string stderrText = app.Stderr();
  const size_t stop = stderrText.find("Finalizing current session");
  ASSERT_NE(std::string::npos, stop) << stderrText;
  const std::string after = stderrText.substr(stop);
  EXPECT_TRUE(InOrder(after, {"SIPREGISTERProccessDestroy: SIP:", "SIPKeepAlive: SIP:", "[LEAVE]"}, &missing))
      << "missing in order: " << missing << "\n"
      << after;
}

// The X window of that exact title, shown on the test's screen; empty when none came in time.
std::string ScreenWindow(const std::string& title, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    std::string id = Output("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
    if (!id.empty()) return id.substr(0, id.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

// Where xdotool says a window is: x, y, width, height (all -1 when it cannot say).
std::vector<int> ScreenGeometry(const std::string& window) {
  const std::string text = Output("xdotool getwindowgeometry " + window);
  std::vector<int> g(4, -1);
  const size_t at = text.find("Position: "), size = text.find("Geometry: ");
  if (at != std::string::npos) std::sscanf(text.c_str() + at, "Position: %d,%d", &g[0], &g[1]);
  if (size != std::string::npos) std::sscanf(text.c_str() + size, "Geometry: %dx%d", &g[2], &g[3]);
  return g;
}

// The RGB colour of one screen pixel (0xFFFFFFFF when it cannot be read).
uint32_t ScreenPixel(int x, int y) {
  const std::string p = testing_screen::ReadScreenArea(x, y, 1, 1);
  if (p.size() != 3) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8 | static_cast<uint8_t>(p[2]);
}

// Answers the demo's greeting box on the screen: the program's own box inside the demo window,
// modal over its page alone, with its OK focused, so Enter answers it. "" once the page heard the
// answer, else what went wrong.
std::string AnswerDemoBox(const fs::path& log, const std::function<std::string()>& beforeAnswer = nullptr) {
  if (!WaitFor(log, "Demo: window shown at", 60)) return "the demo's window did not show\n" + Read(log);
  const std::string window = ScreenWindow("ZELCC Demo 4.0.10", 30);
  if (window.empty()) return "the demo's window is not on the screen\n" + Read(log);
  // The box has the application's name for its title; the page opens it a moment after its window.
  if (ScreenWindow("ZELCC Demo", 30).empty()) return "the box is not on the screen\n" + Read(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (Read(log).find("Demo: message box answered") != std::string::npos) return "answered before the key";
  if (beforeAnswer) {
    const std::string failed = beforeAnswer();
    if (!failed.empty()) return failed;
  }
  if (Shell("xdotool windowfocus " + window + " key Return") != 0) return "xdotool failed";
  if (!WaitFor(log, "Demo: message box answered", 30)) return "the box was not answered\n" + Read(log);
  return "";
}

// Starts zelcc again with the instance id and this argument and waits for it to hand it over and
// end; "" when it did, else what went wrong. The demo ends its round a few seconds after its box is
// answered unless a start asks it to stay: a "stay" start run while the box waits (AnswerDemoBox)
// reaches it however slowly a start runs on a loaded machine.
std::string ForwardToDemo(const fs::path& box, const std::string& argument, const std::string& name) {
  Program start(box, kZelcc, {"id(zelcc-demo)", argument, "log(" + Sys(box / (name + ".log")) + ")"}, name, true);
  if (start.Wait(60) != 0) return "the " + name + " start did not hand over and end\n" + Read(box / (name + ".log"));
  return "";
}

// Keeps the demo open (a second start asks it to stay while its greeting box waits, then the box is
// answered) and finds its window on the screen: the window's id, or "" after a failure is added.
std::string KeepDemoOpen(const fs::path& box, const fs::path& log, const std::string& stay) {
  if (const std::string failed = AnswerDemoBox(log, [&] { return ForwardToDemo(box, "stay", stay); });
      !failed.empty()) {
    ADD_FAILURE() << failed;
    return "";
  }
  if (!WaitFor(log, "Demo: the demo stays open", 30)) {
    ADD_FAILURE() << "the demo did not stay open\n" << Read(log);
    return "";
  }
  const std::string window = ScreenWindow("ZELCC Demo 4.0.10", 30);
  if (window.empty()) ADD_FAILURE() << "the demo's window is not on the screen\n" << Read(log);
  return window;
}

TEST_F(Startup, OnAScreenTheDemoShowsItsWindowUntilItIsClosed) {
  for (const char* program : {"Xvfb", "xdotool", "import", "convert", "xwd"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  if (!testing_screen::StartXvfb()) GTEST_SKIP() << "Xvfb did not start";
  const fs::path log = box_ / "screen.log";
  Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, "screen", true);
  // The page's message box shows inside the page and waits for its OK.
  // Kept open by a second start while its box waits, before its round could end it.
  ASSERT_EQ("", AnswerDemoBox(log, [&] { return ForwardToDemo(box_, "stay", "stay"); }));
  ASSERT_TRUE(WaitFor(log, "Demo: the demo stays open", 30)) << Read(log);
  // The second page's window shows beside the application's.
  const std::string second = ScreenWindow("ZELCC Demo - Second page", 30);
  ASSERT_FALSE(second.empty()) << Read(log);
  const std::string secondGeometry = Output("xdotool getwindowgeometry " + second);
  // (a window without a skin has the system frame around the 320 by 200 page it asked for: on a
  // server without a window manager the window paints that frame itself, 3 px at each side and a
  // 19 px caption above)
  EXPECT_NE(std::string::npos, secondGeometry.find("Geometry: 326x222")) << secondGeometry;
  // Opened without WB_SYSTEMAPPWINDOW, it has no taskbar button.
  const std::string secondState = Output("xprop -id " + second + " _NET_WM_STATE");
  EXPECT_NE(std::string::npos, secondState.find("_NET_WM_STATE_SKIP_TASKBAR")) << secondState;

  // The window the page opened, titled and shown centred by its script: its page at the size it
  // asked for (552 x 368) inside the skin's frame (4, 28, 4, 4).
  const std::string window = ScreenWindow("ZELCC Demo 4.0.10", 30);
  ASSERT_FALSE(window.empty()) << Output("xdotool search --name . getwindowname %@ 2>&1") << Read(log);
  const std::string geometry = Output("xdotool getwindowgeometry " + window);
  EXPECT_NE(std::string::npos, geometry.find("Geometry: 560x400")) << geometry;
  EXPECT_NE(std::string::npos, geometry.find("Position: 360,312")) << geometry;  // centred on 1280x1024
  // An application window (WB_SYSTEMAPPWINDOW): it keeps its taskbar button.
  const std::string state = Output("xprop -id " + window + " _NET_WM_STATE");
  EXPECT_EQ(std::string::npos, state.find("_NET_WM_STATE_SKIP_TASKBAR")) << state;
  // With the application's icon, the executable's own (no window manager runs to give one).
  const std::string icon = Output("xprop -id " + window + " _NET_WM_ICON");
  EXPECT_NE(std::string::npos, icon.find("Icon (32 x 32)")) << icon.substr(0, 200);
  // What the screen shows of it is the page: many colours, not a blank surface.
  const fs::path shot = box_ / "shot.png";
  ASSERT_EQ(0, Shell("import -window " + window + " '" + shot.string() + "'"));
  const std::string colours = Output("convert '" + shot.string() + "' -format %k info:");
  EXPECT_GT(std::atoi(colours.c_str()), 16) << colours;

  // It wears the demo's skin: a caption band of the skin's colour above the page, and the white
  // text of the skin's label inside the label's area (10,4 .. 310,26). The band is the caption
  // picture's middle, 8 pixels in from the window's edges.
  std::string area;
  auto rgb = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(y) * 560 + x) * 3;
    return static_cast<uint32_t>(static_cast<uint8_t>(area[i])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(area[i + 1])) << 8 | static_cast<uint8_t>(area[i + 2]);
  };
  // The skinned button, the protected button and the skinned check box in their row each draw
  // their label: dark text inside the box, where an unlabelled skin shows only its light fill.
  const struct {
    const char* name;
    int left, right;
  } labelled[] = {{"skinButton", 20, 118}, {"protectedButton", 126, 242}, {"skinCheck", 251, 397}};
  auto dark = [&](int fromX, int toX) {
    int n = 0;
    for (int y = 190; y < 210; ++y) {
      for (int x = fromX; x < toX; ++x) {
        const uint32_t c = rgb(x, y);
        n += (c >> 16) < 0x80 && ((c >> 8) & 0xFF) < 0x80 && (c & 0xFF) < 0x80;
      }
    }
    return n;
  };
  // A loaded machine shows the page's rows as it lays them out: the screen is read again until the
  // row of labelled boxes is drawn.
  for (int i = 0; i < 100; ++i) {
    area = testing_screen::ReadScreenArea(360, 312, 560, 400);
    if (!area.empty() && std::all_of(std::begin(labelled), std::end(labelled),
                                     [&](const auto& box) { return dark(box.left, box.right) >= 40; }))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(area.empty());
  // The title's rectangle runs from 80 to 88 in from the right edge (472), clear of the buttons;
  // right of the title's text the caption shows its band.
  EXPECT_EQ(0x2B5797u, rgb(440, 16)) << "the caption's colour";
  int titleInk = 0;
  for (int y = 4; y < 24; ++y) {
    for (int x = 80; x < 472; ++x) {
      const uint32_t c = rgb(x, y);
      titleInk += (c >> 16) > 0xB0 && ((c >> 8) & 0xFF) > 0xB0 && (c & 0xFF) > 0xB0;  // white, or grey inactive
    }
  }
  EXPECT_GT(titleInk, 20) << "no title in the caption's title rectangle";
  int left = 560, top = 28, right = -1, bottom = -1;
  for (int y = 8; y < 28; ++y) {
    for (int x = 8; x < 78; ++x) {  // the label's text; the title's rectangle starts at 80
      const uint32_t c = rgb(x, y);
      if ((c >> 16) > 0xE0 && ((c >> 8) & 0xFF) > 0xE0 && (c & 0xFF) > 0xE0) {
        left = std::min(left, x), top = std::min(top, y);
        right = std::max(right, x), bottom = std::max(bottom, y);
      }
    }
  }
  ASSERT_GE(right, 0) << "no label text in the caption";
  EXPECT_GE(left, 10);
  EXPECT_GE(top, 4);
  EXPECT_LT(right, 76) << "the label runs into the title";
  EXPECT_LT(bottom, 26);
  for (const auto& box : labelled) EXPECT_GE(dark(box.left, box.right), 40) << box.name << " shows no label";

  // A drag of 10 px that starts in the page (an empty spot right of the skinned check box, clear of
  // it and of the painted row below at both window positions) moves the window by 10 px: once step
  // by step, once back in one burst of input that is all queued before the window's thread handles
  // the press.
  auto dragged = [&](const std::string& steps, const std::string& position) {
    if (Shell("xdotool mousemove 810 510 mousedown 1 " + steps + " mouseup 1") != 0)
      return std::string("xdotool failed");
    std::string at;
    for (int i = 0; i < 50 && at.find(position) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      at = Output("xdotool getwindowgeometry " + window);
    }
    return at;
  };
  const std::string stepped = dragged(
      "sleep 0.2 mousemove_relative -- 3 0 sleep 0.2 mousemove_relative -- 3 0 sleep 0.2 mousemove_relative -- 4 0 "
      "sleep 0.2",
      "Position: 370,312");
  EXPECT_NE(std::string::npos, stepped.find("Position: 370,312")) << stepped;
  const std::string burst = dragged("mousemove_relative -- -5 0 mousemove_relative -- -5 0", "Position: 360,312");
  EXPECT_NE(std::string::npos, burst.find("Position: 360,312")) << burst;

  // A third start asks the page to close its window: the program ends with it, and the screen
  // shows it no more.
  Program close(box_, kZelcc, {"id(zelcc-demo)", "close", "log(" + Sys(box_ / "close.log") + ")"}, "close", true);
  EXPECT_EQ(0, close.Wait(60)) << Read(box_ / "close.log");
  EXPECT_EQ(0, demo.Wait(60)) << Read(log);
  EXPECT_NE(std::string::npos, Read(log).rfind("[CLOSED]"));
  EXPECT_EQ("", Output("xdotool search --name '^ZELCC Demo 4.0.10$' 2>/dev/null"));
}

// The demo's "Menu" button opens its popup menu on the screen, drawn with the menu skin; the keys
// Down Down Return choose its second item, which the page logs with the close reason 4 (hidden by
// the choice).
TEST_F(Startup, OnAScreenTheDemoMenuOpensAndIsChosenFromWithTheKeys) {
  for (const char* program : {"Xvfb", "xdotool", "convert", "xwd"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  if (!testing_screen::StartXvfb()) GTEST_SKIP() << "Xvfb did not start";
  const fs::path log = box_ / "menu.log";
  Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, "menu", true);
  ASSERT_EQ("", AnswerDemoBox(log));
  const std::string window = ScreenWindow("ZELCC Demo 4.0.10", 30);
  ASSERT_FALSE(window.empty()) << Read(log);
  const std::vector<int> g = ScreenGeometry(window);
  // The "Menu" button leads the row of buttons under the heading and the ticks; the menu opens at
  // the pointer.
  const int x = g[0] + 43, y = g[1] + 137;
  ASSERT_EQ(0, Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"));
  ASSERT_TRUE(WaitFor(log, "Demo: the demo stays open", 30)) << Read(log);
  // The menu window has no title; it is the untitled window at the pointer.
  std::vector<int> m;
  for (int i = 0; i < 50 && m.empty(); ++i) {
    std::istringstream ids(Output("xdotool search --onlyvisible --name '^$' 2>/dev/null"));
    for (std::string id; std::getline(ids, id) && m.empty();) {
      const std::vector<int> at = ScreenGeometry(id);
      if (at[0] == x && at[1] == y && at[2] > 40 && at[3] > 40) m = at;
    }
    if (m.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(m.empty()) << Output("xdotool search --onlyvisible --name '^$' getwindowgeometry %@ 2>&1");
  // Inside its 1-pixel border the skin's background shows (#DemoMenu: back #F4F6FA, line #2B5797),
  // once the menu is drawn: the screen shows the window as soon as it is mapped.
  uint32_t line = 0, back = 0;
  for (int i = 0; i < 100; ++i) {
    line = ScreenPixel(m[0], m[1] + m[3] / 2);
    back = ScreenPixel(m[0] + 1, m[1] + m[3] / 2);
    if (line == 0x2B5797u && back == 0xF4F6FAu) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(0x2B5797u, line) << std::hex << line;
  EXPECT_EQ(0xF4F6FAu, back) << std::hex << back;
  ASSERT_EQ(0, Shell("xdotool key Down Down Return"));
  EXPECT_TRUE(WaitFor(log, "Demo: ZELOnAfterTrackMenu: command 102, close reason 4", 30)) << Read(log);
  demo.Signal(SIGTERM);
  EXPECT_EQ(0, demo.Wait(60)) << Read(log);
}

// Twenty menus of pages tracked one after another on a screen, each first hovered and clicked on
// the link of its first item's text, then ended in each of the ways a menu ends: Escape, a press
// outside it, its plain item chosen, the menu destroyed by the page while it is tracked (rounds 1
// to 16, the loader page's, which destroys every other menu as its tracking returns, while the
// menu's window is still to go), its window closed or its page left while it is tracked (rounds 17
// to 20, a window each). The program then ends with nothing of the menus left behind: under the
// leak checker the exit is its check.
TEST_F(Startup, OnAScreenTwentyMenusEndedEveryWayLeaveNothingBehind) {
  for (const char* program : {"Xvfb", "xdotool"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  if (!testing_screen::StartXvfb()) GTEST_SKIP() << "Xvfb did not start";
  constexpr int kRounds = 20, kLoaderRounds = 16;
  // Each page tracks one menu at (100, 100): a linked first item and a plain second one.
  const auto track = [](const std::string& round) {
    return "  menu = new ZELMenu('menu-' + " + round + ");\n"
           "  menu.AppendString('[link href=js:Linked()]the linked item of round ' + " + round + " + '[/link]', 1);\n"
           "  menu.AppendString('a plain item', 2);\n"
           "  log('tracking ' + " + round + " + '.');\n"
           "  var r = menu.Track(100, 100, null, 0, 'takefocus visible');\n"
           "  log('tracked ' + " + round + " + ': ' + r[1] + '.');\n";
  };
  const auto window = [](int round) {
    const std::string n = std::to_string(round);
    return "ext.ZELNewWindow(null, 'loader:\\\\Round" + n + ".html', 'Round " + n +
           "', 300, 300, 300, 200, 0, null, 'round-" + n + "', '', WB_ALLOWSRENAVIGATION, '');";
  };
  const std::string common =
      "var ext = window.external, menu = null;\n"
      "function log(text) { ext.ZELLog('menus: ' + text); }\n";
  const fs::path folder = box_ / "menus";
  Write(folder / "Loader.def", "application\r\n\tname: menus\r\n\tversion: 1.0.0.0\r\n\tloader: Loader.html\r\n");
  Write(folder / "Loader.html",
        "<html><head>" + std::string(kCoreScript) + "<script>\n" + common + "var round = 0;\n"
                   "function Linked() {\n"
                   "  log('link ' + round + '.');\n"
                   "  if (round % 4 == 0) setTimeout(function () { menu.Destroy(); }, 0);\n"
                   "}\n"
                   "function Round() {\n"
                   "  if (round == " + std::to_string(kLoaderRounds) + ") { " + window(kLoaderRounds + 1) +
                   " return; }\n"
                   "  ++round;\n" + track("round") +
                   "  if (round % 2) menu.Destroy();\n"
                   "  setTimeout(Round, 0);\n"
                   "}\n"
                   "</script></head><body onload=\"setTimeout(Round, 0)\"></body></html>");
  for (int round = kLoaderRounds + 1; round <= kRounds; ++round) {
    const std::string n = std::to_string(round);
    // An odd round closes its window, an even one leaves its page, once; the next round's window
    // opens first. The last page left for is the one that ends the program.
    const std::string next = round < kRounds ? window(round + 1) : "";
    const std::string end = round % 2 ? "ext.ZELCloseWindow(ext.ZELGetWindow()[1], 0, 0);"
                                      : std::string("location.href = '") + (round < kRounds ? "Gone" : "End") +
                                            ".html';";
    Write(folder / ("Round" + n + ".html"),
          "<html><head>" + std::string(kCoreScript) + "<script>\n" + common +
              "var left = false;\n"
              "function Linked() {\n"
              "  log('link " + n + ".');\n"
              "  if (!left) setTimeout(function () { " + next + " " + end + " }, 0);\n"
              "  left = true;\n"
              "}\n"
              "function Track() {\n" + track(n) + "}\n"
              "function ZELOnContainerReady() { setTimeout(Track, 0); }\n"
              "</script></head><body></body></html>");
  }
  Write(folder / "Gone.html", "<html><body></body></html>");
  Write(folder / "End.html", "<html><head>" + std::string(kCoreScript) +
                                 "<script>function ZELOnContainerReady() { window.external.ZELCCExit(7); }"
                                 "</script></head><body></body></html>");
  const fs::path log = box_ / "menus.log";
  Program app(box_, kUnsigned, {Sys(folder / "Loader.html"), "log(" + Sys(log) + ")"}, "menus", true);

  // The menu window is the untitled window at (100, 100).
  const auto menuWindow = [] {
    std::istringstream ids(Output("xdotool search --onlyvisible --name '^$' 2>/dev/null"));
    for (std::string id; std::getline(ids, id);) {
      const std::vector<int> at = ScreenGeometry(id);
      if (at[0] == 100 && at[1] == 100 && at[2] > 40 && at[3] > 20) return at;
    }
    return std::vector<int>{};
  };
  const auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string n = std::to_string(round);
    ASSERT_TRUE(WaitFor(log, "menus: tracking " + n + ".", 60)) << Read(log) << app.Stderr();
    // The pointer moves onto the link (its text is the menu's widest, its row the upper half) and
    // clicks it, again until the page heard the link: the menu may not be drawn yet.
    bool linked = false;
    std::vector<int> m;
    for (int attempt = 0; attempt < 60 && !linked; ++attempt) {
      m = menuWindow();
      if (m.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      const int x = m[0] + m[2] / 2 + attempt % 3, y = m[1] + m[3] / 4;
      Shell("xdotool mousemove " + at(x - 8, y) + " mousemove " + at(x, y) + " click 1");
      linked = WaitFor(log, "menus: link " + n + ".", 1);
    }
    ASSERT_TRUE(linked) << Read(log) << app.Stderr();
    if (round > kLoaderRounds) continue;  // the page ends it
    switch (round % 4) {
      case 1:
        Shell("xdotool key Escape");
        break;
      case 2:
        Shell("xdotool mousemove 700 600 click 1");
        break;
      case 3:
        Shell("xdotool mousemove " + at(m[0] + m[2] / 2, m[1] + m[3] * 3 / 4) + " click 1");
        break;
      default:
        break;  // destroyed by the page
    }
    const std::string chosen = round % 4 == 3 ? "2" : round % 4 == 0 ? "" : "-1";
    ASSERT_TRUE(WaitFor(log, "menus: tracked " + n + ": " + chosen, 30)) << Read(log) << app.Stderr();
  }
  const int code = app.Wait(120);
  const std::string err = app.Stderr();
  EXPECT_EQ(7, code) << Read(log) << err;
  EXPECT_EQ(std::string::npos, err.find("LeakSanitizer")) << err;
}

// The demo's window opens with its skin's splash over the page (WB_USESPLASH): one frame of the
// splash strip, each of which has a middle square of its own colour, 48 x 48 centred across the
// page area and 24 pixels below its top, while the page's first message box waits.
TEST_F(Startup, OnAScreenTheDemoOpensWithItsSplash) {
  for (const char* program : {"Xvfb", "xdotool", "convert", "xwd"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  if (!testing_screen::StartXvfb()) GTEST_SKIP() << "Xvfb did not start";
  const fs::path log = box_ / "splash.log";
  Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, "splash", true);
  ASSERT_TRUE(WaitFor(log, "Demo: window shown at", 60)) << Read(log);
  const std::string window = ScreenWindow("ZELCC Demo 4.0.10", 30);
  ASSERT_FALSE(window.empty()) << Output("xdotool search --name . getwindowname %@ 2>&1") << Read(log);
  // The page area is the window less the skin's frame (4, 28, 4, 4). The window's place is read
  // again with each look: the screen may still be moving it to the centre the page asked for.
  const std::vector<uint32_t> frames = {0xE8743B, 0x19A979, 0xED4A7B, 0x945ECF};
  std::vector<int> g;
  int x = -1, y = -1;
  uint32_t pixel = 0xFFFFFFFFu;
  for (int i = 0; i < 50; ++i) {
    g = ScreenGeometry(window);
    ASSERT_GT(g[2], 0);
    x = g[0] + 4 + (g[2] - 8) / 2, y = g[1] + 28 + 24 + 24;
    pixel = ScreenPixel(x, y);
    if (std::find(frames.begin(), frames.end(), pixel) != frames.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(frames.end(), std::find(frames.begin(), frames.end(), pixel))
      << "at " << x << "," << y << " (window " << g[0] << "," << g[1] << " " << g[2] << "x" << g[3]
      << "): " << std::hex << pixel;
  EXPECT_EQ(std::string::npos, Read(log).find("Demo: splash removed"));
  demo.Signal(SIGTERM);
  EXPECT_EQ(0, demo.Wait(60)) << Read(log);
}

TEST_F(Startup, OnAScreenTheDemosMessageBoxAnswersTheButtonClicked) {
  for (const char* program : {"Xvfb", "xdotool"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  if (!testing_screen::StartXvfb()) GTEST_SKIP() << "Xvfb did not start";
  const fs::path log = box_ / "msgbox.log";
  Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, "msgbox", true);
  ASSERT_EQ("", AnswerDemoBox(log));
  const std::string window = ScreenWindow("ZELCC Demo 4.0.10", 30);
  ASSERT_FALSE(window.empty()) << Read(log);
  const std::vector<int> g = ScreenGeometry(window);
  auto click = [&](int x, int y) {
    return Shell("xdotool mousemove " + std::to_string(g[0] + x) + " " + std::to_string(g[1] + y) + " click 1");
  };
  // "Keep the demo open" and "Message box" in the row of buttons under the heading.
  ASSERT_EQ(0, click(140, 134));
  ASSERT_TRUE(WaitFor(log, "Demo: the demo stays open", 30)) << Read(log);
  ASSERT_EQ(0, click(414, 134));
  // The box is a window of its own, titled by the page; yes/no puts "Sim" left of "Não", both
  // 80 x 30 along the bottom of the unskinned box, 4 pixels apart and from its edge.
  const std::string box = ScreenWindow("ZELCC Demo", 30);
  ASSERT_FALSE(box.empty()) << Output("xdotool search --name . getwindowname %@ 2>&1") << Read(log);
  const std::vector<int> b = ScreenGeometry(box);
  // The size the layout gives the same box headless (test_windows_msgbox): as wide as the
  // caption needs to show the title "ZELCC Demo" whole (its bold width in the wider of the system
  // font and the desktop's DejaVu Sans, beside the caption's icon and buttons: 195, more than
  // yes/no's row of 170 plus the margins); the text, the field, the details button, the check box
  // and the button row; with the system frame the box paints around it on a server without a
  // window manager.
  EXPECT_EQ(195 + 6, b[2]);
  EXPECT_EQ(130 + 22, b[3]);
  // Dark pixels (every channel below 0x60) in an area of the box.
  const auto ink = [&](int x, int y, int width, int height) {
    const std::string rgb = testing_screen::ReadScreenArea(b[0] + x, b[1] + y, width, height);
    int dark = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
      dark += static_cast<uint8_t>(rgb[i]) < 0x60 && static_cast<uint8_t>(rgb[i + 1]) < 0x60 &&
              static_cast<uint8_t>(rgb[i + 2]) < 0x60;
    return dark;
  };
  // The message at the top margin is drawn as text over the box, not as a dark bar.
  EXPECT_TRUE(Eventually([&] { return ink(4, 4, b[2] - 8, 15) > 0; }, 10)) << "no message text";
  EXPECT_LT(ink(4, 4, b[2] - 8, 15), (b[2] - 8) * 15 / 3) << "the message is a bar";
  // The field under it (4 pixels lower, 20 high) shows its text.
  EXPECT_GT(ink(7, 26, 60, 14), 0) << "the field is empty";
  // The check box's mark in its row (20 high, 4 above the buttons), nothing between that row and
  // the buttons, and "Sim" inside its button.
  EXPECT_GT(ink(4, b[3] - 58, 13, 20), 0) << "no check box above the buttons";
  EXPECT_EQ(0, ink(4, b[3] - 38, 86, 4)) << "something between the check box and the buttons";
  EXPECT_GT(ink(b[2] - 4 - 80 - 4 - 76, b[3] - 30, 72, 22), 0) << "no label on Sim";
  EXPECT_EQ(std::string::npos, Read(log).find("Demo: message box: ")) << "answered before the click";
  ASSERT_EQ(0, Shell("xdotool mousemove " + std::to_string(b[0] + b[2] - 4 - 80 - 4 - 40) + " " +
                     std::to_string(b[1] + b[3] - 34 + 15) + " click 1"));
  // Yes, with the field's text and the check box as the page set them.
  EXPECT_TRUE(WaitFor(log, "Demo: message box: [0, 6, \"your name\", \"true\"]", 30)) << Read(log);
  demo.Signal(SIGTERM);
  EXPECT_EQ(0, demo.Wait(60)) << Read(log);
}

TEST_F(Startup, OnAScreenTheDemoWindowMinimisesMaximisesRestoresAndMovesThroughItsSkin) {
  for (const char* program : {"Xvfb", "xdotool", "xprop", "convert", "xwd"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  if (!testing_screen::StartXvfb()) GTEST_SKIP() << "Xvfb did not start";
  const fs::path log = box_ / "skin.log";
  Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, "skin", true);
  const std::string window = KeepDemoOpen(box_, log, "stay");
  ASSERT_FALSE(window.empty());
  const std::vector<int> g = ScreenGeometry(window);
  ASSERT_EQ((std::vector<int>{360, 312, 560, 400}), g);
  const auto state = [&] { return Output("xprop -id " + window + " _NET_WM_STATE"); };
  const auto hidden = [&] { return state().find("_NET_WM_STATE_HIDDEN") != std::string::npos; };
  // The caption band, in the skin's frame colour.
  const int bandX = g[0] + 305, bandY = g[1] + 16;  // right of the title's text
  constexpr uint32_t kFrameColour = 0x2B5797;
  ASSERT_EQ(kFrameColour, ScreenPixel(bandX, bandY));

  // A quick click on the skin's minimise button (16 x 16, 64 pixels in from the right edge and 6
  // down): the window is iconified and the page hears of it.
  ASSERT_EQ(
      0, Shell("xdotool mousemove " + std::to_string(g[0] + g[2] - 56) + " " + std::to_string(g[1] + 14) + " click 1"));
  EXPECT_TRUE(Eventually(hidden, 10)) << state();
  EXPECT_TRUE(WaitFor(log, "Demo: ZELOnAfterMinimizeWindow", 10)) << Read(log);
  EXPECT_NE(kFrameColour, ScreenPixel(bandX, bandY)) << "the screen still shows the window";

  // The page restores it (a further start asks it to): where it was, as large as it was, and the
  // frame's colour shows again.
  const auto restore = [&](const std::string& name) {
    Program start(box_, kZelcc, {"id(zelcc-demo)", "restore", "log(" + Sys(box_ / (name + ".log")) + ")"}, name,
                  true);
    return start.Wait(60);
  };
  EXPECT_EQ(0, restore("restore"));
  ASSERT_TRUE(WaitFor(log, "Demo: ZELOnAfterRestoreWindow", 30)) << Read(log);
  EXPECT_TRUE(Eventually([&] { return !hidden(); }, 10)) << state();
  EXPECT_TRUE(Eventually([&] { return ScreenPixel(bandX, bandY) == kFrameColour; }, 10))
      << std::hex << ScreenPixel(bandX, bandY);
  EXPECT_EQ(g, ScreenGeometry(window));
  // Restoring a window that is not minimised leaves it as it is: not maximised (the drag below
  // finds it at its size).
  EXPECT_EQ(0, restore("again"));
  std::string missing;
  EXPECT_TRUE(Eventually(
      [&] {
        return InOrder(Read(log), {"Demo: restored: 0", "Demo: restored: 0"}, &missing);
      },
      30))
      << Read(log);

  // A drag on the caption, sent in one burst that ends over the page, moves the window by its
  // distance. (The release waits until the server has the pointer where the move put it: on a
  // busy server the release was otherwise seen before the move.)
  const int x = g[0] + 250, y = g[1] + 16;
  ASSERT_EQ(
      0, Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1 mousemove --sync " +
               std::to_string(x + 60) + " " + std::to_string(y + 40) + " mouseup 1"));
  const std::vector<int> moved{g[0] + 60, g[1] + 40, g[2], g[3]};
  EXPECT_TRUE(Eventually([&] { return ScreenGeometry(window) == moved; }, 10))
      << Output("xdotool getwindowgeometry " + window);

  // The maximise button fills the screen with the window; the same button, now at the screen's
  // right edge, puts it back.
  int screenW = 0, screenH = 0;
  ASSERT_EQ(2, std::sscanf(Output("xdotool getdisplaygeometry").c_str(), "%d %d", &screenW, &screenH));
  const auto click = [&](int atX, int atY) {
    return Shell("xdotool mousemove " + std::to_string(atX) + " " + std::to_string(atY) + " click 1");
  };
  ASSERT_EQ(0, click(moved[0] + moved[2] - 36, moved[1] + 14));
  const std::vector<int> full{0, 0, screenW, screenH};
  ASSERT_TRUE(Eventually([&] { return ScreenGeometry(window) == full; }, 10))
      << Output("xdotool getwindowgeometry " + window);
  ASSERT_EQ(0, click(screenW - 36, 14));
  EXPECT_TRUE(Eventually([&] { return ScreenGeometry(window) == moved; }, 10))
      << Output("xdotool getwindowgeometry " + window) << Output("xdotool getmouselocation");

  // The System page belongs to the window (transient for it), opens below its caption and goes off
  // the screen with it: the window stays minimised (the page, taking the activation, restored it at
  // once) and brings the page back restored.
  ASSERT_EQ("", ForwardToDemo(box_, "system", "system"));
  ASSERT_TRUE(WaitFor(log, "Demo: system page opened\r\n", 30)) << Read(log);
  const std::string system = ScreenWindow("ZELCC Demo - System", 30);
  ASSERT_FALSE(system.empty()) << Read(log);
  char owner[32];
  std::snprintf(owner, sizeof owner, "0x%lx", std::stoul(window));
  EXPECT_NE(std::string::npos, Output("xprop -id " + system + " WM_TRANSIENT_FOR").find(owner))
      << Output("xprop -id " + system + " WM_TRANSIENT_FOR") << " is not " << owner;
  const auto systemShown = [&] {
    return !Output("xdotool search --onlyvisible --name '^ZELCC Demo - System$' 2>/dev/null").empty();
  };
  ASSERT_EQ(0, click(moved[0] + moved[2] - 56, moved[1] + 14));
  EXPECT_TRUE(Eventually(hidden, 10)) << state();
  EXPECT_TRUE(Eventually([&] { return !systemShown(); }, 10)) << "the System page stays on the screen";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(hidden()) << "the window came back by itself: " << state();
  EXPECT_EQ(0, restore("system-restore"));
  EXPECT_TRUE(Eventually([&] { return !hidden(); }, 10)) << state();
  EXPECT_TRUE(Eventually(systemShown, 10)) << "the System page did not come back with its window";

  Program close(box_, kZelcc, {"id(zelcc-demo)", "close", "log(" + Sys(box_ / "close.log") + ")"}, "close", true);
  EXPECT_EQ(0, close.Wait(60));
  EXPECT_EQ(0, demo.Wait(60)) << Read(log);
}

}  // namespace

// A page's skinned button behavior on a real screen: the pointer's moves and presses reach it, and
// its release raises the element's click once, from the behavior.
TEST_F(Startup, OnAScreenAButtonBehaviorClicksOnceWhenReleased) {
  for (const char* program : {"Xvfb", "xdotool"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  if (!testing_screen::StartXvfb()) GTEST_SKIP() << "Xvfb did not start";
  const fs::path folder = box_ / "button";
  Write(folder / "Loader.html",
        "<html><head>" + std::string(kCoreScript) +
            "<script>function Load() {\n"
            "  var ext = window.external;\n"
            "  var opened = ext.ZELNewWindow(null, 'loader:\\\\Button.html', 'Button Test', 100, 100, 300, 200, 0, "
            "null, 'button-test', '', WB_EXCLUSIVE | 0x100000, '');\n"
            "  if (opened[0] != 0) { ext.ZELLog('button: no window ' + opened[0]); ext.ZELCCExit(2); return; }\n"
            "  ext.ZELCCSetMainWindow(opened[1]);\n"
            "}</script></head><body onload=\"Load()\"></body></html>");
  Write(folder / "Button.html",
        "<html><head>" + std::string(kCoreScript) +
            "<title>Button Test</title><script>\n"
            "function log(text) { window.external.ZELLog('button: ' + text); }\n"
            "function ZELOnContainerReady() { var ext = window.external;\n"
            "  ext.ZELShowWindow(true, ext.ZELGetWindow()[1], ''); log('shown'); }\n"
            "</script></head><body style=\"margin:0\">"
            "<div id=\"b\" style=\"position:absolute;left:0;top:0;width:200px;height:100px;background:#00ff00;"
            "behavior:url(#default#ZELButton)\" onmouseover=\"log('over')\" onmousedown=\"log('down')\" "
            "onclick=\"log('click ' + (event.clientX == 0 ? 'raised' : 'native'))\"></div></body></html>");
  Write(folder / "Loader.def", "application\r\n\tname: button\r\n\tversion: 1.0.0.0\r\n\tloader: Loader.html\r\n");
  const fs::path log = box_ / "button.log";
  Program app(box_, kUnsigned, {Sys(folder / "Loader.html"), "log(" + Sys(log) + ")"}, "button", true);
  ASSERT_TRUE(WaitFor(log, "button: shown", 60)) << Read(log) << app.Stderr();
  const std::string window = ScreenWindow("Button Test", 30);
  ASSERT_FALSE(window.empty()) << Output("xdotool search --name . getwindowname %@ 2>&1") << Read(log);
  ASSERT_EQ(0, Shell("xdotool mousemove --window " + window + " 50 50"));
  ASSERT_TRUE(WaitFor(log, "button: over", 30)) << Read(log);
  ASSERT_EQ(0, Shell("xdotool mousedown 1"));
  ASSERT_TRUE(WaitFor(log, "button: down", 30)) << Read(log);
  EXPECT_EQ(std::string::npos, Read(log).find("button: click"));
  ASSERT_EQ(0, Shell("xdotool mouseup 1"));
  ASSERT_TRUE(WaitFor(log, "button: click raised", 30)) << Read(log);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string text = Read(log);
  EXPECT_EQ(text.find("button: click"), text.rfind("button: click")) << text;
  app.Signal(SIGTERM);
  app.Wait(30);
}

// A page of painted behaviors on a screen: a skinned "ZELButton" shows its skin's colour, and its
// over colour once the mouse is over it; a "ZELRoundRect" panel shows its line colour around its
// fill; a "ZELAudioMeter" fed by a sound player shows its bar while the sound plays and none once
// the page stops the sound.
TEST_F(Startup, OnAScreenPaintedBehaviorsShowTheirSkinsAndTheButtonItsOverColour) {
  for (const char* program : {"Xvfb", "xdotool", "convert", "xwd", "sox"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  if (!testing_screen::StartXvfb()) GTEST_SKIP() << "Xvfb did not start";
  const fs::path folder = box_ / "painted";
  // The sound device: a silent input and an output file, played into at the sound's pace.
  const fs::path sounds = box_ / "sounds";
  fs::create_directories(sounds);
  const std::string tone = (sounds / "tone.wav").string();
  ASSERT_EQ(0, Shell("sox -n -r 8000 -b 16 -c 1 " + tone + " synth 60 sine 1000 vol 0.5"));
  ASSERT_EQ(0, Shell("sox -n -r 8000 -b 16 -c 1 " + (sounds / "in.wav").string() + " trim 0 1"));
  const std::string audio = "file:" + (sounds / "in.wav").string() + "," + (sounds / "out.wav").string();
  std::string toneLiteral = "'";
  for (char c : Sys(tone)) toneLiteral += c == '\\' ? std::string("\\\\") : std::string(1, c);
  toneLiteral += "'";
  Write(folder / "Loader.html",
        "<html><head>" + std::string(kCoreScript) +
            "<script>function Load() {\n"
            "  var ext = window.external;\n"
            "  var opened = ext.ZELNewWindow(null, 'loader:\\\\Painted.html', 'Painted Test', 100, 100, 320, 240, 0, "
            "null, 'painted-test', '', WB_EXCLUSIVE | 0x100000, '');\n"
            "  if (opened[0] != 0) { ext.ZELLog('painted: no window ' + opened[0]); ext.ZELCCExit(2); return; }\n"
            "  ext.ZELCCSetMainWindow(opened[1]);\n"
            "}</script></head><body onload=\"Load()\"></body></html>");
  Write(folder / "Loader.hdc",
        "@define #e2eButton as public\r\n"
        "\tlayer1\r\n\t\ttype: vector\r\n"
        "\t\tstate\r\n"
        "\t\t\tdefault\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FF204080\r\n"
        "\t\t\tover\r\n\t\t\t\tcolor\r\n\t\t\t\t\tback: #FFF0A020\r\n");
  Write(folder / "Painted.html",
        "<html><head>" + std::string(kCoreScript) +
            "<title>Painted Test</title><script>\n"
            "function log(text) { window.external.ZELLog('painted: ' + text); }\n"
            "var tone = null;\n"
            "function ZELOnContainerReady() { var ext = window.external;\n"
            "  ext.ZELShowWindow(true, ext.ZELGetWindow()[1], ''); log('shown');\n"
            // Asynchronous (1): the handle comes back at once and the sound plays on.
            "  var played = ext.ZELPlaySound(0, -1, " + toneLiteral + ", '', 0, 0, 0, 1, 1);\n"
            "  if (played[0] != 0) { log('no sound ' + played[0]); return; }\n"
            "  tone = played[1];\n"
            "  document.getElementById('m').setAttribute('SourceData', tone); log('playing'); }\n"
            "function StopTone() { log('stopped ' + window.external.ZELStopSound(tone)[0]); }\n"
            "</script></head><body style=\"margin:0;background:#ffffff\">"
            "<div id=\"b\" style=\"position:absolute;left:10px;top:10px;width:100px;height:40px;"
            "behavior:url(#default#ZELButton);-zel-class:'#e2eButton'\" onmouseover=\"log('over')\"></div>"
            "<div id=\"r\" RoundRectLineColor=\"#FF00C0C0\" RoundRectLineWidth=\"3\" RoundRectBkColor=\"#FFFFFFE0\" "
            "style=\"position:absolute;left:10px;top:80px;width:200px;height:80px;"
            "behavior:url(#default#ZELRoundRect)\"></div>"
            "<div id=\"m\" Orientation=\"BottomTop\" BarColor=\"#FF00A040\" Interval=\"40\" "
            "style=\"position:absolute;left:240px;top:10px;width:30px;height:100px;"
            "behavior:url(#default#ZELAudioMeter)\"></div>"
            "<div id=\"stop\" onmouseover=\"StopTone()\" "
            "style=\"position:absolute;left:240px;top:140px;width:30px;height:30px\"></div>"
            "</body></html>");
  Write(folder / "Loader.def", "application\r\n\tname: painted\r\n\tversion: 1.0.0.0\r\n\tloader: Loader.html\r\n");
  const fs::path log = box_ / "painted.log";
  Program app(box_, kUnsigned, {Sys(folder / "Loader.html"), "log(" + Sys(log) + ")"}, "painted", true, audio);
  ASSERT_TRUE(WaitFor(log, "painted: shown", 60)) << Read(log) << app.Stderr();
  ASSERT_TRUE(WaitFor(log, "painted: playing", 30)) << Read(log);
  const std::string window = ScreenWindow("Painted Test", 30);
  ASSERT_FALSE(window.empty()) << Output("xdotool search --name . getwindowname %@ 2>&1") << Read(log);
  const std::vector<int> g = ScreenGeometry(window);
  ASSERT_GT(g[2], 0);
  // How many pixels of the window show the colour.
  auto count = [&](uint32_t rgb) {
    const std::string area = testing_screen::ReadScreenArea(g[0], g[1], g[2], g[3]);
    int n = 0;
    for (size_t i = 0; i + 2 < area.size(); i += 3) {
      const uint32_t p = static_cast<uint32_t>(static_cast<uint8_t>(area[i])) << 16 |
                         static_cast<uint32_t>(static_cast<uint8_t>(area[i + 1])) << 8 |
                         static_cast<uint8_t>(area[i + 2]);
      n += p == rgb;
    }
    return n;
  };
  auto waitCount = [&](uint32_t rgb, int atLeast) {
    int n = 0;
    for (int i = 0; i < 50 && (n = count(rgb)) < atLeast; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return n;
  };
  // The button (100 x 40) in its default colour; the panel's outline (3 pixels around 200 x 80) and
  // its fill.
  EXPECT_GE(waitCount(0x204080, 3500), 3500);
  EXPECT_GE(count(0x00C0C0), 1000);
  EXPECT_GE(count(0xFFFFE0), 10000);
  EXPECT_EQ(0, count(0xF0A020));
  // Where the page starts in the window: the button's top left corner is the page's 10,10 (on a
  // server without a window manager the window paints its own frame around the page).
  int pageX = 0, pageY = 0;
  {
    const std::string area = testing_screen::ReadScreenArea(g[0], g[1], g[2], g[3]);
    for (size_t i = 0; i + 2 < area.size(); i += 3) {
      if (static_cast<uint8_t>(area[i]) == 0x20 && static_cast<uint8_t>(area[i + 1]) == 0x40 &&
          static_cast<uint8_t>(area[i + 2]) == 0x80) {
        pageX = static_cast<int>(i / 3) % g[2] - 10, pageY = static_cast<int>(i / 3) / g[2] - 10;
        break;
      }
    }
  }
  auto at = [&](int x, int y) { return " " + std::to_string(pageX + x) + " " + std::to_string(pageY + y); };
  ASSERT_EQ(0, Shell("xdotool mousemove --window " + window + at(60, 30)));
  ASSERT_TRUE(WaitFor(log, "painted: over", 30)) << Read(log);
  EXPECT_GE(waitCount(0xF0A020, 3500), 3500);
  EXPECT_LT(count(0x204080), 100);
  // The meter (30 x 100, growing from the bottom) while the half-scale sine plays: its level is
  // far above 10, so its lowest rows show the bar colour; the window's pixel 255,105.
  auto meterPixel = [&] { return ScreenPixel(g[0] + pageX + 255, g[1] + pageY + 105); };
  uint32_t pixel = 0;
  for (int i = 0; i < 50 && (pixel = meterPixel()) != 0x00A040u; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(0x00A040u, pixel) << std::hex << pixel << std::dec << Read(log);
  EXPECT_GE(count(0x00A040), 30 * 10);
  // The mouse over the area below the meter stops the sound: the player is gone, and so is the bar.
  ASSERT_EQ(0, Shell("xdotool mousemove --window " + window + at(255, 155)));
  ASSERT_TRUE(WaitFor(log, "painted: stopped 0", 30)) << Read(log);
  for (int i = 0; i < 50 && count(0x00A040) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(0, count(0x00A040));
  EXPECT_EQ(0xFFFFFFu, meterPixel()) << std::hex << meterPixel();
  app.Signal(SIGTERM);
  app.Wait(30);
}

// The demo's contacts page: its list view filled by the page, a row clicked on the screen is
// selected and drawn in the selection colour (the platform's highlight, #3399FF, while the list
// has the focus) across the name column.
TEST_F(Startup, OnAScreenTheContactsListDrawsTheClickedRowSelected) {
  for (const char* program : {"Xvfb", "xdotool", "convert", "xwd"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  if (!testing_screen::StartXvfb()) GTEST_SKIP() << "Xvfb did not start";
  const fs::path log = box_ / "contacts.log";
  Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, "contacts", true);
  ASSERT_EQ("", AnswerDemoBox(log, [&] { return ForwardToDemo(box_, "stay", "stay"); }));
  ASSERT_EQ("", ForwardToDemo(box_, "contacts", "open"));
  ASSERT_TRUE(WaitFor(log, "Contacts: 200 contacts listed", 30)) << Read(log);
  ASSERT_TRUE(WaitFor(log, "Contacts: list at ", 30)) << Read(log);
  const std::string text = Read(log);
  int left = -1, top = -1;
  std::sscanf(text.c_str() + text.find("Contacts: list at "), "Contacts: list at %d,%d", &left, &top);
  ASSERT_GE(left, 0) << text;
  const std::string window = ScreenWindow("ZELCC Demo - Contacts", 30);
  ASSERT_FALSE(window.empty()) << Output("xdotool search --name . getwindowname %@ 2>&1") << Read(log);
  const std::vector<int> g = ScreenGeometry(window);
  // A few rows below the column header, right of the name's text (the name column is 170 wide).
  const int x = g[0] + left + 150, y = g[1] + top + 60;
  const uint32_t before = ScreenPixel(x, y);
  EXPECT_NE(0x3399FFu, before);
  ASSERT_EQ(0, Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"));
  ASSERT_TRUE(WaitFor(log, "Contacts: clicked ", 30)) << Read(log);
  uint32_t pixel = 0;
  for (int i = 0; i < 50 && pixel != 0x3399FFu; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pixel = ScreenPixel(x, y);
  }
  EXPECT_EQ(0x3399FFu, pixel) << std::hex << "before " << before << " at " << std::dec << x << "," << y;
  demo.Signal(SIGTERM);
  EXPECT_EQ(0, demo.Wait(60)) << Read(log);
}

// The demo's contacts page on a screen: the tree draws its lines itself in its back colour
// (#F4F6FA), with the expander cells of its skin's marks strip at the centre of the button area
// (a blue plus for a closed group, a green minus for the open one) and its text after the button
// and image areas (level x 20 + 42); the list shows the contacts in a call in the colour the page
// gave them with "SetItemColor".
TEST_F(Startup, OnAScreenTheContactsTreeDrawsItsLinesAndTheListItsColouredRows) {
  for (const char* program : {"Xvfb", "xdotool", "convert", "xwd"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  if (!testing_screen::StartXvfb()) GTEST_SKIP() << "Xvfb did not start";
  const fs::path log = box_ / "contacts.log";
  Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, "contacts", true);
  ASSERT_EQ("", AnswerDemoBox(log, [&] { return ForwardToDemo(box_, "stay", "stay"); }));
  ASSERT_EQ("", ForwardToDemo(box_, "contacts", "open"));
  ASSERT_TRUE(WaitFor(log, "Contacts: list at ", 30)) << Read(log);
  const std::string text = Read(log);
  int left = -1, top = -1, lineClosed = -1, lineOpen = -1, lineChild = -1, high = 0, wide = 0;
  int listLeft = -1, listTop = -1, listWidth = 0, listHeight = 0;
  ASSERT_NE(std::string::npos, text.find("Contacts: tree at ")) << text;
  std::sscanf(text.c_str() + text.find("Contacts: tree at "), "Contacts: tree at %d,%d lines %d,%d,%d high %d wide %d",
              &left, &top, &lineClosed, &lineOpen, &lineChild, &high, &wide);
  std::sscanf(text.c_str() + text.find("Contacts: list at "), "Contacts: list at %d,%d size %dx%d", &listLeft,
              &listTop, &listWidth, &listHeight);
  ASSERT_TRUE(left >= 0 && lineChild > lineOpen && lineOpen > lineClosed && high > 0 && wide > 100) << text;
  ASSERT_TRUE(listLeft >= 0 && listHeight > 0) << text;
  const std::string window = ScreenWindow("ZELCC Demo - Contacts", 30);
  ASSERT_FALSE(window.empty()) << Output("xdotool search --name . getwindowname %@ 2>&1") << Read(log);
  const std::vector<int> g = ScreenGeometry(window);
  constexpr uint32_t kBack = 0xF4F6FA, kClosed = 0x2B5797, kOpen = 0x1E8C46, kInCall = 0xFFF2CC;
  // The window's pixels, read again until the tree shows; the tree's window stands over its
  // element: the top left corner of its back colour is at the element's place.
  std::string shot;
  auto pixel = [&](int x, int y) -> uint32_t {
    const size_t i = (static_cast<size_t>(y) * g[2] + x) * 3;
    if (x < 0 || y < 0 || x >= g[2] || y >= g[3] || i + 2 >= shot.size()) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(static_cast<uint8_t>(shot[i])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(shot[i + 1])) << 8 | static_cast<uint8_t>(shot[i + 2]);
  };
  int originX = -1, originY = -1;
  // (on a server without a window manager the window paints its own frame, so the page starts a
  // few pixels right of and below the window's corner)
  auto findTree = [&]() {
    for (int y = std::max(0, top - 2); y <= top + 40; ++y)
      for (int x = std::max(0, left - 2); x <= left + 8; ++x)
        if (pixel(x, y) == kBack && pixel(x - 1, y) != kBack && pixel(x, y - 1) != kBack &&
            pixel(x + wide - 2, y + lineClosed + high / 2) == kBack) {
          originX = x;
          originY = y;
          return true;
        }
    return false;
  };
  auto at = [&](int x, int y) { return pixel(originX + x, originY + y); };
  const int mid = high / 2;
  // Where each line's text begins: the first pixel right of the button area that is not the back colour.
  auto firstInk = [&](int line, int from) {
    for (int x = from; x < wide - 20; ++x)
      for (int y = line; y < line + high; ++y)
        if (at(x, y) != kBack) return x;
    return -1;
  };
  // Rows of the list in the colour of a contact in a call, right of its name in the first column.
  auto coloured = [&] {
    int rows = 0;
    const int dx = originX - left, dy = originY - top;  // the page's place in the window, by the tree
    for (int y = listTop; y < listTop + listHeight; ++y) rows += pixel(dx + listLeft + 150, dy + y) == kInCall;
    return rows;
  };
  // The tree and the list paint their lines and rows one after the other: the window is read again
  // until the lines below show.
  auto drawn = [&] {
    return findTree() && at(30, lineClosed + mid) == kClosed && at(30, lineOpen + mid) == kOpen &&
           firstInk(lineChild, 60) > 0 && coloured() >= 10;
  };
  for (int i = 0; i < 100 && !drawn(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shot = testing_screen::ReadScreenArea(g[0], g[1], g[2], g[3]);
  }
  ASSERT_GE(originX, 0) << "no tree at " << left << "," << top;
  // The back colour at the right end of a group's and a contact's line.
  EXPECT_EQ(kBack, at(wide - 2, lineClosed + mid)) << std::hex << at(wide - 2, lineClosed + mid);
  EXPECT_EQ(kBack, at(wide - 2, lineChild + mid)) << std::hex << at(wide - 2, lineChild + mid);
  // The expanders at the centre of the level-1 button area (x 20..40).
  EXPECT_EQ(kClosed, at(30, lineClosed + mid)) << std::hex << at(30, lineClosed + mid);
  EXPECT_EQ(kOpen, at(30, lineOpen + mid)) << std::hex << at(30, lineOpen + mid);
  EXPECT_EQ(kBack, at(50, lineChild + mid)) << "a contact has no expander";
  EXPECT_NEAR(1 * 20 + 42, firstInk(lineClosed, 40), 2);
  EXPECT_NEAR(2 * 20 + 42, firstInk(lineChild, 60), 2);
  // A contact in a call, right of its name in the first column, shows the page's colour: two of
  // the first dozen rows (taller than one pixel each), inside the list's element.
  EXPECT_GE(coloured(), 10) << "rows of contacts in a call";
  demo.Signal(SIGTERM);
  EXPECT_EQ(0, demo.Wait(60)) << Read(log);
}

// The demo's contacts page on a screen, bare and under a window manager: the list's scroll bar
// shows its up arrow in the button face (not a black block) and a thumb as long as the rows shown
// are of its 200 rows; the tree's scroll bar beside it shows its track; a header click sorts the
// list once, its column drawn pressed while held and with the sort arrow after; a tree item
// clicked shows the platform's highlight across its line.
TEST_F(Startup, OnAScreenTheContactsScrollBarsHeaderAndTreeSelectionShow) {
  for (const char* program : {"Xvfb", "xdotool", "xwininfo", "convert", "xwd", "openbox"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  constexpr uint32_t kFace = 0xF0F0F0, kTrack = 0xC8C8C8, kShadow = 0xA0A0A0, kHighlight = 0x3399FF;
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "bare");
    if (!testing_screen::StartXvfb()) GTEST_SKIP() << "Xvfb did not start";
    pid_t manager = 0;
    if (managed) {
      manager = fork();
      if (manager == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execlp("openbox", "openbox", static_cast<char*>(nullptr));
        _exit(127);
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const std::string round = managed ? "managed" : "bare";
    const fs::path log = box_ / (round + ".log");
    Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, round, true);
    ASSERT_EQ("", AnswerDemoBox(log, [&] { return ForwardToDemo(box_, "stay", round + "-stay"); }));
    ASSERT_EQ("", ForwardToDemo(box_, "contacts", round + "-open"));
    ASSERT_TRUE(WaitFor(log, "Contacts: list shows ", 30)) << Read(log);
    const std::string text = Read(log);
    int listLeft = -1, listTop = -1, listWidth = 0, listHeight = 0, rows = 0;
    int treeLeft = -1, treeTop = -1, lineClosed = 0, lineOpen = 0, lineChild = 0, high = 0, wide = 0, treeWidth = 0,
        treeHeight = 0;
    std::sscanf(text.c_str() + text.find("Contacts: list at "), "Contacts: list at %d,%d size %dx%d", &listLeft,
                &listTop, &listWidth, &listHeight);
    std::sscanf(text.c_str() + text.find("Contacts: list shows "), "Contacts: list shows %d", &rows);
    std::sscanf(text.c_str() + text.find("Contacts: tree at "),
                "Contacts: tree at %d,%d lines %d,%d,%d high %d wide %d size %dx%d", &treeLeft, &treeTop, &lineClosed,
                &lineOpen, &lineChild, &high, &wide, &treeWidth, &treeHeight);
    ASSERT_TRUE(listHeight > 100 && rows > 5 && treeHeight > 100 && high > 0) << text;
    const std::string window = ScreenWindow("ZELCC Demo - Contacts", 30);
    ASSERT_FALSE(window.empty()) << Read(log);
    // Where the window's client area is on the screen (xdotool's position counts a manager's frame twice).
    std::vector<int> g = ScreenGeometry(window);
    const std::string info = Output("xwininfo -id " + window);
    const size_t absX = info.find("Absolute upper-left X:"), absY = info.find("Absolute upper-left Y:");
    ASSERT_TRUE(absX != std::string::npos && absY != std::string::npos) << info;
    std::sscanf(info.c_str() + absX, "Absolute upper-left X: %d", &g[0]);
    std::sscanf(info.c_str() + absY, "Absolute upper-left Y: %d", &g[1]);
    std::string shot;
    auto pixel = [&](int x, int y) -> uint32_t {
      const size_t i = (static_cast<size_t>(y) * g[2] + x) * 3;
      if (x < 0 || y < 0 || x >= g[2] || y >= g[3] || i + 2 >= shot.size()) return 0xFFFFFFFFu;
      return static_cast<uint32_t>(static_cast<uint8_t>(shot[i])) << 16 |
             static_cast<uint32_t>(static_cast<uint8_t>(shot[i + 1])) << 8 | static_cast<uint8_t>(shot[i + 2]);
    };
    auto take = [&] { shot = testing_screen::ReadScreenArea(g[0], g[1], g[2], g[3]); };
    // On a server without a window manager the window paints its own frame around the page: the
    // page's origin is found by the tree's top left corner (its back colour), and the readings and
    // clicks below count from there.
    {
      constexpr uint32_t kTreeBack = 0xF4F6FA;
      bool found = false;
      int dx = 0, dy = 0;
      for (int i = 0; i < 100 && !found; ++i) {
        take();
        for (int y = std::max(0, treeTop - 2); y <= treeTop + 40 && !found; ++y)
          for (int x = std::max(0, treeLeft - 2); x <= treeLeft + 8 && !found; ++x)
            if (pixel(x, y) == kTreeBack && pixel(x - 1, y) != kTreeBack && pixel(x, y - 1) != kTreeBack &&
                pixel(x + wide - 2, y + lineClosed + high / 2) == kTreeBack)
              found = true, dx = x - treeLeft, dy = y - treeTop;
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ASSERT_TRUE(found) << "no tree at " << treeLeft << "," << treeTop;
      g[0] += dx, g[1] += dy;
      take();
    }
    // The list's vertical bar: 17 pixels wide at its right edge, arrows 17 high at both ends.
    const int barX = listLeft + listWidth - 9, barTop = listTop, barBottom = listTop + listHeight;
    auto thumb = [&] {
      int length = 0;
      for (int y = barTop + 17; y < barBottom - 17; ++y) length += pixel(barX, y) != kTrack;
      return length;
    };
    const int treeBarX = treeLeft + treeWidth - 4, treeFoot = treeTop + treeHeight - 4;
    auto drawn = [&] { return pixel(barX - 5, barTop + 4) == kFace && pixel(treeBarX, treeFoot) == kTrack; };
    for (int i = 0; i < 100 && !drawn(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      take();
    }
    // The up arrow: the button face around a small dark glyph, no black block.
    EXPECT_EQ(kFace, pixel(barX - 5, barTop + 4)) << std::hex << pixel(barX - 5, barTop + 4);
    int black = 0;
    for (int y = barTop; y < barTop + 17; ++y)
      for (int x = barX - 8; x < barX + 9; ++x) black += pixel(x, y) == 0;
    EXPECT_LT(black, 20) << "black pixels in the up arrow";
    const int track = listHeight - 2 * 17;
    EXPECT_NEAR(track * rows / 200, thumb(), 2) << rows << " rows of 200 on a track of " << track;
    // The tree's bar: its track below the thumb at the foot of the tree, a raised thumb at the top.
    EXPECT_EQ(kTrack, pixel(treeBarX, treeFoot)) << std::hex << pixel(treeBarX, treeFoot);
    EXPECT_EQ(kFace, pixel(treeBarX, treeTop + 10)) << std::hex << pixel(treeBarX, treeTop + 10);

    // The header's "Number" column (170 .. 290): pressed while held, the arrow after the release.
    const int column = listLeft + 170, columnRight = listLeft + 290, x = g[0] + listLeft + 230, y = g[1] + listTop + 8;
    auto arrow = [&] {
      int n = 0;
      for (int ay = listTop + 4; ay < listTop + 15; ++ay)
        for (int ax = columnRight - 18; ax < columnRight - 4; ++ax) n += pixel(ax, ay) == kShadow;
      return n;
    };
    EXPECT_EQ(0, arrow());
    ASSERT_EQ(0, Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1"));
    uint32_t edge = 0;
    for (int i = 0; i < 50 && edge != kShadow; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      take();
      edge = pixel(column + 20, listTop);
    }
    EXPECT_EQ(kShadow, edge) << "a pressed column's top edge is in shadow: " << std::hex << edge;
    ASSERT_EQ(0, Shell("xdotool mouseup 1"));
    ASSERT_TRUE(WaitFor(log, "Contacts: sorted by Number ascending", 30)) << Read(log);
    for (int i = 0; i < 50 && arrow() < 6; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      take();
    }
    EXPECT_GE(arrow(), 6) << "the sort arrow's pixels";
    EXPECT_NE(kShadow, pixel(column + 20, listTop)) << "released";
    {
      const std::string after = Read(log);
      size_t sorts = 0;
      for (size_t at = after.find("Contacts: sorted by"); at != std::string::npos;
           at = after.find("Contacts: sorted by", at + 1))
        ++sorts;
      EXPECT_EQ(1u, sorts) << "one click, one sort";
    }

    // A contact of the open group clicked in the tree: its line in the highlight.
    const int lineY = treeTop + lineChild + high / 2;
    EXPECT_NE(kHighlight, pixel(treeLeft + wide - 40, lineY));
    ASSERT_EQ(0, Shell("xdotool mousemove " + std::to_string(g[0] + treeLeft + 100) + " " +
                       std::to_string(g[1] + lineY) + " click 1"));
    ASSERT_TRUE(WaitFor(log, "Contacts: tree: ", 30)) << Read(log);
    for (int i = 0; i < 50 && pixel(treeLeft + wide - 40, lineY) != kHighlight; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      take();
    }
    EXPECT_EQ(kHighlight, pixel(treeLeft + wide - 40, lineY)) << std::hex << pixel(treeLeft + wide - 40, lineY);
    demo.Signal(SIGTERM);
    EXPECT_EQ(0, demo.Wait(60)) << Read(log);
    if (manager > 0) {
      testing_screen::StopManager(manager);
    }
  }
}

// The demo's skinned check box on a screen, bare and under a window manager: a click checks the
// input and shows the skin's checked layer (the mark, #2B5797, #3B67A7 under the pointer) over the
// box, a second click clears it; each click and the skinned button's name the skin layer under the
// pointer.
TEST_F(Startup, OnAScreenTheSkinnedCheckBoxShowsItsCheckedLayerAndClicksNameTheirLayer) {
  for (const char* program : {"Xvfb", "xdotool", "xwininfo", "convert", "xwd", "openbox"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "bare");
    if (!testing_screen::StartXvfb()) GTEST_SKIP() << "Xvfb did not start";
    pid_t manager = 0;
    if (managed) {
      manager = fork();
      if (manager == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execlp("openbox", "openbox", static_cast<char*>(nullptr));
        _exit(127);
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const std::string round = managed ? "check-managed" : "check-bare";
    const fs::path log = box_ / (round + ".log");
    Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, round, true);
    const std::string window = KeepDemoOpen(box_, log, round + "-stay");
    ASSERT_FALSE(window.empty());
    const std::string info = Output("xwininfo -id " + window);
    int left = -1, top = -1;
    std::sscanf(info.c_str() + info.find("Absolute upper-left X:"), "Absolute upper-left X: %d", &left);
    std::sscanf(info.c_str() + info.find("Absolute upper-left Y:"), "Absolute upper-left Y: %d", &top);
    ASSERT_GE(left, 0) << info;
    // The check box's element in the window: 130 x 20 at 250,185 (the row of skinned buttons).
    constexpr int kBoxLeft = 250, kBoxTop = 185, kBoxWidth = 130, kBoxHeight = 20;
    auto count = [&](uint32_t rgb) {
      const std::string area = testing_screen::ReadScreenArea(left + kBoxLeft, top + kBoxTop, kBoxWidth, kBoxHeight);
      int n = 0;
      for (size_t i = 0; i + 2 < area.size(); i += 3)
        n += (static_cast<uint32_t>(static_cast<uint8_t>(area[i])) << 16 |
              static_cast<uint32_t>(static_cast<uint8_t>(area[i + 1])) << 8 | static_cast<uint8_t>(area[i + 2])) == rgb;
      return n;
    };
    auto waitCount = [&](uint32_t rgb, bool many) {
      int n = count(rgb);
      for (int i = 0; i < 50 && (many ? n < 1000 : n > 400); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        n = count(rgb);
      }
      return n;
    };
    // (the frame's line may show the same blue, a few hundred pixels; the mark fills the box)
    constexpr uint32_t kMark = 0x2B5797, kMarkOver = 0x3B67A7;
    ASSERT_EQ(0, Shell("xdotool mousemove " + std::to_string(left + 20) + " " + std::to_string(top + 100)));
    EXPECT_LT(waitCount(kMark, false), 400) << "unchecked: no mark";
    auto click = [&](int x, int y) {
      const std::string to = std::to_string(left + x) + " " + std::to_string(top + y);
      const std::string near = std::to_string(left + x - 3) + " " + std::to_string(top + y - 1);
      Shell("xdotool mousemove " + near);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return Shell("xdotool mousemove " + to + " click 1");
    };
    ASSERT_EQ(0, click(kBoxLeft + 65, kBoxTop + 10));
    ASSERT_TRUE(WaitFor(log, "skinCheck clicked (ZELCheckBox, state over, layer box, checked true)", 30)) << Read(log);
    EXPECT_GE(waitCount(kMarkOver, true), 1000) << "checked, under the pointer: the mark's over colour";
    ASSERT_EQ(0, Shell("xdotool mousemove " + std::to_string(left + 20) + " " + std::to_string(top + 100)));
    EXPECT_GE(waitCount(kMark, true), 1000) << "checked: the mark";
    ASSERT_EQ(0, click(68, 195));
    ASSERT_TRUE(WaitFor(log, "skinButton clicked (ZELButton, state over, layer face)", 30)) << Read(log);
    ASSERT_EQ(0, click(kBoxLeft + 65, kBoxTop + 10));
    ASSERT_TRUE(WaitFor(log, "skinCheck clicked (ZELCheckBox, state over, layer mark, checked false)", 30)) << Read(log);
    ASSERT_EQ(0, Shell("xdotool mousemove " + std::to_string(left + 20) + " " + std::to_string(top + 100)));
    EXPECT_LT(waitCount(kMark, false), 400) << "cleared again";
    EXPECT_EQ(std::string::npos, Read(log).find("layer undefined"));
    demo.Signal(SIGTERM);
    EXPECT_EQ(0, demo.Wait(60)) << Read(log);
    if (manager > 0) {
      testing_screen::StopManager(manager);
    }
  }
}

// The demo skin's caption buttons on the screen, bare and under a window manager: the close
// button shows its hover frame while the pointer is over it (and keeps it), its pressed frame while
// the button is held on it, and its normal frame once the pointer left and the button was let go
// away from it (nothing closes); the minimise button beside it stays normal throughout.
TEST_F(Startup, OnAScreenTheDemosCaptionButtonsShowTheirHoverAndPressedFrames) {
  for (const char* program : {"Xvfb", "xdotool", "xwininfo", "convert", "xwd", "openbox"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "bare");
    if (!testing_screen::StartXvfb()) GTEST_SKIP() << "Xvfb did not start";
    pid_t manager = 0;
    if (managed) {
      manager = fork();
      if (manager == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execlp("openbox", "openbox", static_cast<char*>(nullptr));
        _exit(127);
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const std::string round = managed ? "buttons-managed" : "buttons-bare";
    const fs::path log = box_ / (round + ".log");
    Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, round, true);
    const std::string window = KeepDemoOpen(box_, log, round + "-stay");
    ASSERT_FALSE(window.empty());
    const std::string info = Output("xwininfo -id " + window);
    int left = -1, top = -1, width = -1;
    std::sscanf(info.c_str() + info.find("Absolute upper-left X:"), "Absolute upper-left X: %d", &left);
    std::sscanf(info.c_str() + info.find("Absolute upper-left Y:"), "Absolute upper-left Y: %d", &top);
    std::sscanf(info.c_str() + info.find("Width:"), "Width: %d", &width);
    ASSERT_GE(left, 0) << info;
    // The buttons' pictures are 16 x 16 at 6 px down, the close button 24 px and the minimise
    // button 64 px in from the right edge; their face is 2B5797 normal, 3B67A7 hover, 1B4787 pressed.
    constexpr uint32_t kNormal = 0x2B5797, kHover = 0x3B67A7, kPressed = 0x1B4787;
    const int closeX = left + width - 24 + 2, closeY = top + 6 + 2;
    const int minimiseX = left + width - 64 + 2;
    const auto close = [&] { return ScreenPixel(closeX, closeY); };
    const auto settles = [&](uint32_t rgb) { return Eventually([&] { return close() == rgb; }, 10); };
    const auto move = [&](int x, int y) {
      return Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
    };
    ASSERT_EQ(0, move(left + 20, top + 100));
    EXPECT_TRUE(settles(kNormal)) << std::hex << close();
    ASSERT_EQ(0, move(closeX + 6, closeY + 6));
    EXPECT_TRUE(settles(kHover)) << std::hex << close();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(kHover, close()) << "the hover frame stays while the pointer rests on the button";
    EXPECT_EQ(kNormal, ScreenPixel(minimiseX, closeY)) << "the button not under the pointer";
    ASSERT_EQ(0, Shell("xdotool mousedown 1"));
    EXPECT_TRUE(settles(kPressed)) << std::hex << close();
    ASSERT_EQ(0, move(left + 20, top + 100));
    ASSERT_EQ(0, Shell("xdotool mouseup 1"));
    EXPECT_TRUE(settles(kNormal)) << std::hex << close();
    EXPECT_FALSE(WaitFor(log, "closing cancelled", 1)) << "released away from the button: nothing ran";
    demo.Signal(SIGTERM);
    EXPECT_EQ(0, demo.Wait(60)) << Read(log);
    if (manager > 0) {
      testing_screen::StopManager(manager);
    }
  }
}

// Two audio scopes on one sound played into the file device (a full-scale 400 Hz tone): each
// draws the waveform, its trace spanning more than half its height, neither taking the other's
// samples.
TEST_F(Startup, OnAScreenTwoScopesTraceAFullScaleToneIntoTheFileDevice) {
  for (const char* program : {"Xvfb", "xdotool", "xwininfo", "convert", "xwd", "sox"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  if (!testing_screen::StartXvfb()) GTEST_SKIP() << "Xvfb did not start";
  const fs::path folder = box_ / "scope";
  const fs::path sounds = box_ / "sounds";
  fs::create_directories(sounds);
  const std::string tone = (sounds / "tone.wav").string();
  ASSERT_EQ(0, Shell("sox -n -r 8000 -b 16 -c 1 " + tone + " synth 60 sine 400 vol 0.999"));
  ASSERT_EQ(0, Shell("sox -n -r 8000 -b 16 -c 1 " + (sounds / "in.wav").string() + " trim 0 1"));
  const std::string audio = "file:" + (sounds / "in.wav").string() + "," + (sounds / "out.wav").string();
  std::string toneLiteral = "'";
  for (char c : Sys(tone)) toneLiteral += c == '\\' ? std::string("\\\\") : std::string(1, c);
  toneLiteral += "'";
  Write(folder / "Loader.html",
        "<html><head>" + std::string(kCoreScript) +
            "<script>function Load() {\n"
            "  var ext = window.external;\n"
            "  var opened = ext.ZELNewWindow(null, 'loader:\\\\Scope.html', 'Scope Test', 100, 100, 320, 240, 0, "
            "null, 'scope-test', '', WB_EXCLUSIVE | 0x100000, '');\n"
            "  if (opened[0] != 0) { ext.ZELLog('scope: no window ' + opened[0]); ext.ZELCCExit(2); return; }\n"
            "  ext.ZELCCSetMainWindow(opened[1]);\n"
            "}</script></head><body onload=\"Load()\"></body></html>");
  const std::string scope =
      "ASMode=\"1\" ASSampleWidth=\"512\" ASLineColor=\"#FFC00000\" ASRefreshInterval=\"40\" style=\"position:absolute;"
      "width:192px;height:48px;background:#FFFFFF;behavior:url(#default#ZELAudioScope);";
  Write(folder / "Scope.html",
        "<html><head>" + std::string(kCoreScript) +
            "<title>Scope Test</title><script>\n"
            "function log(text) { window.external.ZELLog('scope: ' + text); }\n"
            "function ZELOnContainerReady() { var ext = window.external;\n"
            "  ext.ZELShowWindow(true, ext.ZELGetWindow()[1], ''); log('shown');\n"
            "  var played = ext.ZELPlaySound(0, -1, " + toneLiteral + ", '', 0, 0, 0, 1, 1);\n"
            "  if (played[0] != 0) { log('no sound ' + played[0]); return; }\n"
            "  document.getElementById('a').setAttribute('ASSourceData', played[1]);\n"
            "  document.getElementById('b').setAttribute('ASSourceData', played[1]);\n"
            "  log('playing ' + document.getElementById('a').ZELPlay() + ' ' + document.getElementById('b').ZELPlay()); }\n"
            "</script></head><body style=\"margin:0;background:#ffffff\">"
            "<div id=\"a\" " + scope + "left:10px;top:10px\"></div>"
            "<div id=\"b\" " + scope + "left:10px;top:100px\"></div>"
            "</body></html>");
  Write(folder / "Loader.def", "application\r\n\tname: scope\r\n\tversion: 1.0.0.0\r\n\tloader: Loader.html\r\n");
  const fs::path log = box_ / "scope.log";
  Program app(box_, kUnsigned, {Sys(folder / "Loader.html"), "log(" + Sys(log) + ")"}, "scope", true, audio);
  ASSERT_TRUE(WaitFor(log, "scope: playing 0 0", 60)) << Read(log) << app.Stderr();
  const std::string window = ScreenWindow("Scope Test", 30);
  ASSERT_FALSE(window.empty()) << Read(log);
  const std::string info = Output("xwininfo -id " + window);
  int left = -1, top = -1;
  std::sscanf(info.c_str() + info.find("Absolute upper-left X:"), "Absolute upper-left X: %d", &left);
  std::sscanf(info.c_str() + info.find("Absolute upper-left Y:"), "Absolute upper-left Y: %d", &top);
  ASSERT_GE(left, 0) << info;
  // The rows of a scope (192 x 48 at x 10 and y) that show the trace colour.
  auto span = [&](int y) {
    const std::string area = testing_screen::ReadScreenArea(left + 10, top + y, 192, 48);
    int first = -1, last = -1;
    for (int row = 0; row < 48; ++row)
      for (int x = 0; x < 192; ++x) {
        const size_t i = (static_cast<size_t>(row) * 192 + x) * 3;
        if (i + 2 >= area.size()) break;
        const uint32_t p = static_cast<uint32_t>(static_cast<uint8_t>(area[i])) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(area[i + 1])) << 8 |
                           static_cast<uint8_t>(area[i + 2]);
        // The trace's red, its edges blended with the white behind it.
        if ((p >> 16) > 0x90 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60) {
          if (first < 0) first = row;
          last = row;
        }
      }
    return first < 0 ? 0 : last - first + 1;
  };
  int a = 0, b = 0;
  for (int i = 0; i < 30 && (a <= 24 || b <= 24); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    a = std::max(a, span(10));
    b = std::max(b, span(100));
  }
  EXPECT_GT(a, 24) << "the first scope's trace, of 48 rows";
  EXPECT_GT(b, 24) << "the second scope's trace, of 48 rows";
  app.Signal(SIGTERM);
  app.Wait(30);
}

// The demo's System page on a screen: its skin draws its caption, a band of the skin's colour with
// the window's title in light text inside the title's area (20,6 to 28 in from the right edge, 24
// down) and a close button
// (16 x 16, 24 pixels in from the right edge) that closes it; the page shows the screen's size and
// its work area.
TEST_F(Startup, OnAScreenTheSystemPageShowsItsTitleInItsCaption) {
  for (const char* program : {"Xvfb", "xdotool", "convert", "xwd"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  if (!testing_screen::StartXvfb()) GTEST_SKIP() << "Xvfb did not start";
  const fs::path log = box_ / "screen.log";
  Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, "screen", true);
  ASSERT_EQ("", AnswerDemoBox(log, [&] { return ForwardToDemo(box_, "stay", "stay"); }));
  ASSERT_EQ("", ForwardToDemo(box_, "system", "open"));
  ASSERT_TRUE(WaitFor(log, "Demo: system page opened\r\n", 30)) << Read(log);
  const std::string window = ScreenWindow("ZELCC Demo - System", 30);
  ASSERT_FALSE(window.empty()) << Output("xdotool search --name . getwindowname %@ 2>&1") << Read(log);
  // (the page tells the screen before it shows itself)
  std::string missing;
  EXPECT_TRUE(InOrder(Read(log),
                      {"Demo: system page opened\r\n",
                       "Demo: system page: 1 monitor(s), desktop 1280 x 1024, work area 1280 x 1024\r\n"},
                      &missing))
      << missing << "\n"
      << Read(log);
  const std::vector<int> g = ScreenGeometry(window);
  ASSERT_GT(g[2], 300) << window;
  std::string shot;
  auto rgb = [&](int x, int y) -> uint32_t {
    const size_t i = (static_cast<size_t>(y) * g[2] + x) * 3;
    if (i + 2 >= shot.size()) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(static_cast<uint8_t>(shot[i])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(shot[i + 1])) << 8 | static_cast<uint8_t>(shot[i + 2]);
  };
  // The band right of the title, read again until the window has painted.
  for (int i = 0; i < 50 && rgb(g[2] - 120, 16) != 0x2B5797u; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shot = testing_screen::ReadScreenArea(g[0], g[1], g[2], g[3]);
  }
  EXPECT_EQ(0x2B5797u, rgb(g[2] - 120, 16)) << std::hex << rgb(g[2] - 120, 16);
  // The title's light text (white while active, grey while not) within its area, looked for across
  // the band (8 pixels in from the window's edges, left of the close button).
  int left = g[2], right = -1, bottom = -1, lit = 0;
  for (int y = 8; y < 28; ++y) {
    for (int x = 8; x < g[2] - 40; ++x) {
      const uint32_t c = rgb(x, y);
      if ((c >> 16) > 0xB0 && ((c >> 8) & 0xFF) > 0xB0 && (c & 0xFF) > 0xB0) {
        left = std::min(left, x), right = std::max(right, x), bottom = std::max(bottom, y);
        ++lit;
      }
    }
  }
  ASSERT_GE(right, 0) << "no title in the caption";
  EXPECT_GE(lit, 60);
  EXPECT_GE(left, 10);
  EXPECT_LT(right, 300);
  EXPECT_GT(right, 80) << "shorter than \"ZELCC Demo - System\"";
  EXPECT_LT(bottom, 24);
  // The close button closes the window.
  ASSERT_EQ(0, Shell("xdotool mousemove " + std::to_string(g[0] + g[2] - 16) + " " + std::to_string(g[1] + 14) +
                     " click 1"));
  std::string still = window;
  for (int i = 0; i < 50 && !still.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    still = Output("xdotool search --onlyvisible --name '^ZELCC Demo - System$' 2>/dev/null");
  }
  EXPECT_EQ("", still);
  demo.Signal(SIGTERM);
  EXPECT_EQ(0, demo.Wait(60)) << Read(log);
}

namespace {

// Starts openbox on the test's screen and waits until it has said so on the root window; 0 when it
// did not.
pid_t StartOpenbox() {
  const pid_t manager = fork();
  if (manager == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (manager < 0) return 0;
  if (!Eventually([] { return Output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; },
                  30)) {
    testing_screen::StopManager(manager);
    return 0;
  }
  return manager;
}

// Where the X server shows a window's own top-left corner (within a window manager's frame too);
// -1, -1 when it cannot say.
std::pair<int, int> ClientPlace(const std::string& window) {
  const std::string info = Output("xwininfo -id " + window);
  int x = -1, y = -1;
  const size_t absX = info.find("Absolute upper-left X:"), absY = info.find("Absolute upper-left Y:");
  if (absX != std::string::npos) std::sscanf(info.c_str() + absX, "Absolute upper-left X: %d", &x);
  if (absY != std::string::npos) std::sscanf(info.c_str() + absY, "Absolute upper-left Y: %d", &y);
  return {x, y};
}

// A click as a hand makes it: the pointer comes to rest, the button is held a moment.
int HandClick(int x, int y) {
  return Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
               " sleep 0.1 mousedown 1 sleep 0.15 mouseup 1");
}

// The end of a log, where a failed wait looks.
std::string Tail(const std::string& text) {
  return text.size() > 3000 ? "..." + text.substr(text.size() - 3000) : text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The root window's children (a window manager's frames, or the windows themselves on a bare
// server) as xev, a second X client, reports them from its start to its end: for each, the places
// it had while mapped with a part on the screen.
class RootPlaces {
 public:
  RootPlaces(const fs::path& out, int screenWidth, int screenHeight)
      : out_(out), width_(screenWidth), height_(screenHeight) {
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(file, 1);
      dup2(file, 2);
      execlp("stdbuf", "stdbuf", "-oL", "xev", "-root", "-event", "substructure", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~RootPlaces() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  // The places the window took while it showed, in their order (a place kept is listed once).
  std::vector<std::pair<int, int>> ShownAt(unsigned long window) const {
    std::vector<std::pair<int, int>> places;
    bool mapped = false;
    int x = 0, y = 0, w = 0, h = 0;
    const auto note = [&] {
      if (mapped && x < width_ && y < height_ && x + w > 0 && y + h > 0 &&
          (places.empty() || places.back() != std::make_pair(x, y)))
        places.emplace_back(x, y);
    };
    std::istringstream lines(Read(out_));
    std::string line, next;
    while (std::getline(lines, line)) {
      const bool create = line.rfind("CreateNotify event", 0) == 0,
                 configure = line.rfind("ConfigureNotify event", 0) == 0, map = line.rfind("MapNotify event", 0) == 0,
                 unmap = line.rfind("UnmapNotify event", 0) == 0;
      if (!(create || configure || map || unmap) || !std::getline(lines, next)) continue;
      unsigned long parent = 0, id = 0;
      int nx = 0, ny = 0, nw = 0, nh = 0;
      const int read = std::sscanf(next.c_str(),
                                   create ? " parent 0x%lx, window 0x%lx, (%d,%d), width %d, height %d"
                                          : " event 0x%lx, window 0x%lx, (%d,%d), width %d, height %d",
                                   &parent, &id, &nx, &ny, &nw, &nh);
      if (read < 2 || id != window) continue;
      if ((create || configure) && read == 6) x = nx, y = ny, w = nw, h = nh;
      if (map) mapped = true;
      if (unmap) mapped = false;
      note();
    }
    return places;
  }

 private:
  fs::path out_;
  int width_, height_;
  pid_t pid_ = 0;
};

// The root window's child that holds a window (given in decimal, or in hex after 0x): a window
// manager's frame, or the window itself.
unsigned long TopOf(const std::string& window) {
  unsigned long at = std::stoul(window, nullptr, 0);
  for (int hops = 0; hops < 8; ++hops) {
    const std::string tree = Output("xwininfo -tree -id " + std::to_string(at));
    unsigned long root = 0, parent = 0;
    const size_t r = tree.find("Root window id: "), p = tree.find("Parent window id: ");
    if (r == std::string::npos || p == std::string::npos) break;
    std::sscanf(tree.c_str() + r, "Root window id: 0x%lx", &root);
    std::sscanf(tree.c_str() + p, "Parent window id: 0x%lx", &parent);
    if (parent == root || !parent) break;
    at = parent;
  }
  return at;
}

// Where the X server has a window: left, top, right, bottom on the root window.
std::vector<int> ScreenRect(const std::string& window) {
  const auto [x, y] = ClientPlace(window);
  const std::string info = Output("xwininfo -id " + window);
  int w = 0, h = 0;
  const size_t width = info.find("Width: "), height = info.find("Height: ");
  if (width != std::string::npos) std::sscanf(info.c_str() + width, "Width: %d", &w);
  if (height != std::string::npos) std::sscanf(info.c_str() + height, "Height: %d", &h);
  return {x, y, x + w, y + h};
}

}  // namespace

// The demo's notice slides in without the focus; a click on its Dismiss link, after the System
// page was opened and closed by its skin's close button, or while the modal window holds the
// demo's window, closes it, and every window of the program answers its clicks and keys after it
// (the skinned button and Echo, the modal window's Close and Return). Bare and under openbox, on the 1280 x 800 screen
// where the notice's slide ends at the screen's corner.
TEST_F(Startup, OnAScreenTheNoticeIsDismissedByAClickAndTheProgramAnswersClicksAfterIt) {
  for (const char* program : {"Xvfb", "xdotool", "xwininfo", "xprop", "openbox"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "bare");
    if (!testing_screen::StartXvfb("1280x800x24")) GTEST_SKIP() << "Xvfb did not start";
    const pid_t manager = managed ? StartOpenbox() : 0;
    ASSERT_TRUE(!managed || manager > 0) << "openbox did not start";
    const std::string round = managed ? "notice-managed" : "notice-bare";
    const fs::path log = box_ / (round + ".log");
    Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, round, true);
    const std::string window = KeepDemoOpen(box_, log, round + "-stay");
    ASSERT_FALSE(window.empty());
    const auto [left, top] = ClientPlace(window);
    ASSERT_GE(left, 0);
    // The demo's buttons in its page, and places in the windows it opens.
    const auto button = [&, left = left, top = top](int x, int y) { return HandClick(left + x, top + y); };
    const auto shown = [](const std::string& title) {
      return !Output("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null").empty();
    };
    const auto gone = [&](const std::string& title) { return Eventually([&] { return !shown(title); }, 10); };
    const auto openNotice = [&] {
      const size_t before = Count(Read(log), "Demo: notice slid in");
      if (button(338, 134) != 0) return std::string("xdotool failed");
      if (!Eventually([&] { return Count(Read(log), "Demo: notice slid in") > before; }, 30))
        return "the notice did not slide in\n" + Tail(Read(log));
      const std::string notice = ScreenWindow("ZELCC Demo - Notice", 30);
      if (notice.empty()) return std::string("the notice is not on the screen");
      // (its slide ends at the corner of the work area)
      const int height = ScreenGeometry(notice)[3];
      std::pair<int, int> at;
      if (!Eventually([&] { return (at = ClientPlace(notice)).second + height >= 790; }, 10))
        return "the notice stopped at " + std::to_string(at.first) + "," + std::to_string(at.second);
      return std::string();
    };
    // The Dismiss link in the notice's text, and the program's answer to a click after it.
    const auto dismiss = [&] {
      const auto [x, y] = ClientPlace(ScreenWindow("ZELCC Demo - Notice", 10));
      if (HandClick(x + 229, y + 46) != 0) return std::string("xdotool failed");
      if (!gone("ZELCC Demo - Notice")) return std::string("the notice stays after a click on Dismiss");
      return std::string();
    };
    const auto answers = [&] {
      const size_t before = Count(Read(log), "skinButton clicked");
      if (button(70, 195) != 0) return std::string("xdotool failed");
      if (!Eventually([&] { return Count(Read(log), "skinButton clicked") > before; }, 10))
        return "the skinned button did not answer its click\n" + Tail(Read(log));
      // Echo opens the page's box, which Return answers.
      const size_t echoes = Count(Read(log), "Demo: echo: ");
      if (button(488, 134) != 0) return std::string("xdotool failed");
      if (!Eventually([&] { return shown("ZELCC Demo, ZEL Alert"); }, 10))
        return std::string("Echo did not answer its click");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (Shell("xdotool key Return") != 0) return std::string("xdotool failed");
      if (!Eventually([&] { return Count(Read(log), "Demo: echo: ") > echoes; }, 10))
        return "Echo's box did not answer Return\n" + Tail(Read(log));
      if (!gone("ZELCC Demo, ZEL Alert")) return std::string("Echo's box stays");
      return std::string();
    };

    // Notify; System; its skin's close button; Dismiss.
    ASSERT_EQ("", openNotice());
    ASSERT_EQ(0, button(112, 159));
    const std::string system = ScreenWindow("ZELCC Demo - System", 30);
    ASSERT_FALSE(system.empty()) << Read(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
      const std::vector<int> g = ScreenGeometry(system);
      const auto [x, y] = ClientPlace(system);
      ASSERT_EQ(0, HandClick(x + g[2] - 14, y + 14));
    }
    ASSERT_TRUE(gone("ZELCC Demo - System")) << "the System page stays";
    EXPECT_EQ("", dismiss());
    EXPECT_EQ("", answers());

    // Notify; Modal; Dismiss; the modal window's Close.
    ASSERT_EQ("", openNotice());
    ASSERT_EQ(0, button(284, 134));
    ASSERT_TRUE(WaitFor(log, "Demo: modal window shown", 30)) << Read(log);
    const std::string modal = ScreenWindow("ZELCC Demo - Modal", 30);
    ASSERT_FALSE(modal.empty()) << Read(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ("", dismiss());
    {
      const auto [x, y] = ClientPlace(modal);
      ASSERT_EQ(0, HandClick(x + 44, y + 148));
    }
    EXPECT_TRUE(gone("ZELCC Demo - Modal")) << "the modal window's Close did not close it";
    EXPECT_EQ("", answers());

    // Notify; Modal; Dismiss; Tab and Return in the modal window: Tab moves its focus to its Close,
    // which Return presses.
    ASSERT_EQ("", openNotice());
    const size_t modals = Count(Read(log), "Demo: modal window shown");
    ASSERT_EQ(0, button(284, 134));
    ASSERT_TRUE(Eventually([&] { return Count(Read(log), "Demo: modal window shown") > modals; }, 30)) << Read(log);
    ASSERT_FALSE(ScreenWindow("ZELCC Demo - Modal", 30).empty()) << Read(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ("", dismiss());
    // The keys are typed once the keyboard is back on the modal window, as a user types once its
    // caption shows it active again (on a busy machine the manager hands it back a while after the
    // notice goes).
    std::string focus;
    EXPECT_TRUE(Eventually(
        [&] { return (focus = Output("xdotool getwindowfocus getwindowname")) == "ZELCC Demo - Modal\n"; }, 10))
        << "the keyboard is on \"" << focus << "\"";
    ASSERT_EQ(0, Shell("xdotool key Tab sleep 0.3 key Return"));
    EXPECT_TRUE(gone("ZELCC Demo - Modal")) << "Return did not close the modal window";
    EXPECT_EQ("", answers());

    demo.Signal(SIGTERM);
    EXPECT_EQ(0, demo.Wait(60)) << Read(log);
    if (manager > 0) {
      testing_screen::StopManager(manager);
    }
  }
}

// The keyboard stays with the demo's window, the one the program has active, when its skin
// maximises it and when it comes back from its icon: the panel that follows it, shown and raised
// again with it, takes neither the activation nor the X focus, and Return and Tab typed then reach
// the window's page (the focused "Keep the demo open" button answers Return, Tab moves on to
// "Data"). Bare and under openbox.
TEST_F(Startup, OnAScreenTheKeysStayWithTheDemoWindowThroughItsMaximiseAndARestore) {
  for (const char* program : {"Xvfb", "xdotool", "xwininfo", "xprop", "openbox"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "bare");
    if (!testing_screen::StartXvfb("1280x800x24")) GTEST_SKIP() << "Xvfb did not start";
    const pid_t manager = managed ? StartOpenbox() : 0;
    ASSERT_TRUE(!managed || manager > 0) << "openbox did not start";
    const std::string round = managed ? "keys-managed" : "keys-bare";
    const fs::path log = box_ / (round + ".log");
    Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, round, true);
    const std::string window = KeepDemoOpen(box_, log, round + "-stay");
    ASSERT_FALSE(window.empty());
    ASSERT_FALSE(ScreenWindow("ZELCC Demo - Panel", 30).empty()) << "the follower panel";
    const std::vector<int> g = ScreenGeometry(window);
    const auto [left, top] = ClientPlace(window);
    ASSERT_GE(left, 0);
    const auto kept = [&] { return Count(Read(log), "Demo: the demo stays open"); };
    // The keyboard is on the demo's window (the panel has it not) and Return presses the page's
    // focused button.
    const auto keys = [&](const std::string& after) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const std::string focus = Output("xdotool getwindowfocus getwindowname");
      if (focus != "ZELCC Demo 4.0.10\n") return "after " + after + " the keyboard is on \"" + focus + "\"";
      const size_t before = kept();
      if (Shell("xdotool key Return") != 0) return std::string("xdotool failed");
      if (!Eventually([&] { return kept() > before; }, 10)) return "after " + after + " Return did not reach the page";
      return std::string();
    };
    const size_t once = kept();
    ASSERT_EQ(0, HandClick(left + 140, top + 134));  // "Keep the demo open", which keeps the page's focus
    ASSERT_TRUE(Eventually([&] { return kept() > once; }, 10)) << Tail(Read(log));

    ASSERT_EQ(0, HandClick(left + g[2] - 36, top + 14));
    int screenW = 0, screenH = 0;
    ASSERT_EQ(2, std::sscanf(Output("xdotool getdisplaygeometry").c_str(), "%d %d", &screenW, &screenH));
    ASSERT_TRUE(Eventually(
        [&] {
          return ScreenGeometry(window) == std::vector<int>{0, 0, screenW, screenH};
        },
        10))
        << Output("xdotool getwindowgeometry " + window);
    EXPECT_EQ("", keys("the skin's maximise"));
    ASSERT_EQ(0, HandClick(screenW - 36, 14));
    ASSERT_TRUE(Eventually([&] { return ScreenGeometry(window)[2] == g[2]; }, 10))
        << Output("xdotool getwindowgeometry " + window);

    const auto hidden = [&] {
      return Output("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") != std::string::npos;
    };
    const auto [x, y] = ClientPlace(window);
    ASSERT_EQ(0, HandClick(x + g[2] - 56, y + 14));
    ASSERT_TRUE(Eventually(hidden, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Program restore(box_, kZelcc, {"id(zelcc-demo)", "restore", "log(" + Sys(box_ / (round + "-restore.log")) + ")"},
                    round + "-restore", true);
    ASSERT_EQ(0, restore.Wait(60));
    ASSERT_TRUE(Eventually([&] { return !hidden(); }, 10));
    EXPECT_EQ("", keys("a restore from the icon"));
    // Tab moves the page's focus on to "Data", which Return opens.
    ASSERT_EQ(0, Shell("xdotool key Tab"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(0, Shell("xdotool key Return"));
    EXPECT_TRUE(WaitFor(log, "Demo: data page opened", 10)) << "Tab and Return after the restore";

    demo.Signal(SIGTERM);
    EXPECT_EQ(0, demo.Wait(60)) << Read(log);
    if (manager > 0) {
      testing_screen::StopManager(manager);
    }
  }
}

// On an 800-pixel-high screen, bare and under openbox, the windows the demo places at the work
// area's bottom edge (Data and Contacts, below its caption) and a page's windows (one whose window
// ends at the work area's bottom, one as tall as the work area shown centred) lie inside the work
// area with the window manager's frame, and none moves once it shows, the page's also when the
// manager reads their requests late.
TEST_F(Startup, OnAScreenTheWindowsPlacedInTheWorkAreaShowThereWithTheirFrames) {
  for (const char* program : {"Xvfb", "xdotool", "xprop", "xwininfo", "xev", "stdbuf", "openbox"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  // A page of 300 x 150 in the system frame (3 pixels at the sides and below, a caption of 19
  // above) whose window ends at the work area's bottom, and one whose window is as tall as the work
  // area, centred.
  const fs::path folder = App("fit",
                              "var ext = window.external; var s = ext.ZELGetScreenInfo();"
                              "ext.ZELNewWindow(null, 'loader:\\\\Edge.html', 'Fit edge', 700, s[11] + s[13] - 172, "
                              "300, 150, 0, null, 'fit-edge', '', 0, '');"
                              "ext.ZELNewWindow(null, 'loader:\\\\Tall.html', 'Fit centred', -1, -1, 300, s[13] - 22, "
                              "0, null, 'fit-tall', '', 0, '');");
  Write(folder / "Edge.html",
        "<html><body onload=\"window.external.ZELShowWindow(true, window.external.ZELGetWindow()[1], "
        "'')\">Edge</body></html>");
  Write(folder / "Tall.html",
        "<html><body onload=\"window.external.ZELShowWindow(true, window.external.ZELGetWindow()[1], "
        "'center')\">Tall</body></html>");
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "bare");
    if (!testing_screen::StartXvfb("1280x800x24")) GTEST_SKIP() << "Xvfb did not start";
    const pid_t manager = managed ? StartOpenbox() : 0;
    ASSERT_TRUE(!managed || manager > 0) << "openbox did not start";
    const std::string round = managed ? "fit-managed" : "fit-bare";
    RootPlaces places(box_ / (round + ".xev"), 1280, 800);
    std::vector<int> work{0, 0, 1280, 800};  // left, top, width, height
    const std::string area = Output("xprop -root _NET_WORKAREA");
    if (area.find(" = ") != std::string::npos)
      std::sscanf(area.c_str() + area.find(" = "), " = %d, %d, %d, %d", &work[0], &work[1], &work[2], &work[3]);
    const fs::path log = box_ / (round + ".log");
    Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, round, true);
    ASSERT_FALSE(KeepDemoOpen(box_, log, round + "-stay").empty());
    ASSERT_EQ("", ForwardToDemo(box_, "contacts", round + "-open-1"));
    ASSERT_EQ("", ForwardToDemo(box_, "data", round + "-open-2"));
    // The manager is held for 2.5 s as the page starts, so that it reads the requests for the page's
    // windows' frames late, as a busy machine's manager does.
    if (managed) kill(manager, SIGSTOP);
    Program page(box_, kUnsigned, {Sys(folder / "Loader.html")}, round + "-page", true);
    if (managed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      kill(manager, SIGCONT);
    }
    const char* const titles[] = {"ZELCC Demo - Contacts", "ZELCC Demo - Data", "Fit edge", "Fit centred"};
    std::vector<std::string> windows;
    for (const char* title : titles) {
      windows.push_back(ScreenWindow(title, 30));
      ASSERT_FALSE(windows.back().empty()) << title << "\n" << Read(log) << page.Stderr();
    }
    // (what would move a window comes at once after it shows)
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    places.Stop();
    std::vector<std::vector<int>> frames;
    for (size_t i = 0; i < windows.size(); ++i) {
      const unsigned long top = TopOf(windows[i]);
      const std::vector<int> r = ScreenRect(std::to_string(top));
      frames.push_back(r);
      EXPECT_TRUE(r[0] >= work[0] && r[1] >= work[1] && r[2] <= work[0] + work[2] && r[3] <= work[1] + work[3])
          << titles[i] << " at " << r[0] << "," << r[1] << " to " << r[2] << "," << r[3]
          << " (frame included), the work area " << work[0] << "," << work[1] << " " << work[2] << "x" << work[3];
      const std::vector<std::pair<int, int>> shown = places.ShownAt(top);
      std::string list;
      for (const auto& [x, y] : shown) list += " " + std::to_string(x) + "," + std::to_string(y);
      EXPECT_EQ(1u, shown.size()) << titles[i] << " showed at" << list;
    }
    // The windows lie at the edges they were placed at: the Contacts, below the demo's caption,
    // reach the work area's bottom (their page is 620 high), and so does the page's edge window, on
    // a bare server to the pixel; the centred one fills the work area's height.
    if (!managed) {
      EXPECT_EQ(work[1] + work[3] - 2, frames[0][3]);
      EXPECT_EQ(work[1] + work[3], frames[2][3]);
      EXPECT_EQ(work[1], frames[3][1]);
      EXPECT_EQ(work[1] + work[3], frames[3][3]);
    }
    page.Signal(SIGTERM);
    EXPECT_EQ(0, page.Wait(60)) << page.Stderr();
    demo.Signal(SIGTERM);
    EXPECT_EQ(0, demo.Wait(60)) << Read(log);
    if (manager > 0) testing_screen::StopManager(manager);
  }
}

// The Contacts page, opened by a second start of the program ("contacts"), comes up with the
// keyboard, bare and under openbox: the screen's focus is on its window, Tab reaches its list and
// its tree, each showing the focus, and Alt+F4 typed then closes it (the page shows its window with
// the activation, as a window its user opens).
TEST_F(Startup, OnAScreenTheContactsPageTakesTheKeyboardWhenItOpens) {
  for (const char* program : {"Xvfb", "xdotool", "xprop", "xwininfo", "openbox"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "bare");
    if (!testing_screen::StartXvfb("1280x800x24")) GTEST_SKIP() << "Xvfb did not start";
    const pid_t manager = managed ? StartOpenbox() : 0;
    ASSERT_TRUE(!managed || manager > 0) << "openbox did not start";
    const std::string round = managed ? "contacts-managed" : "contacts-bare";
    const fs::path log = box_ / (round + ".log");
    Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, round, true);
    ASSERT_FALSE(KeepDemoOpen(box_, log, round + "-stay").empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ("", ForwardToDemo(box_, "contacts", round + "-open"));
    ASSERT_TRUE(WaitFor(log, "Contacts: list shows", 30)) << Read(log);
    ASSERT_FALSE(ScreenWindow("ZELCC Demo - Contacts", 30).empty()) << Read(log);
    std::string focus;
    EXPECT_TRUE(Eventually(
        [&] { return (focus = Output("xdotool getwindowfocus getwindowname")) == "ZELCC Demo - Contacts\n"; }, 5))
        << "the keyboard is on \"" << focus << "\"";
    // The keyboard alone reaches the list and the tree: Tab gives the page's focus to the list, Tab
    // in the list hands it to the tree and Shift+Tab back. The one with the focus shows the page's
    // focus mark, dots on every other pixel of the ring around its box (here its top row: half of
    // 440), the other none; the tree takes the keys (Home to its first group, Right opens it).
    const std::string window = ScreenWindow("ZELCC Demo - Contacts", 30);
    std::vector<int> g = ScreenGeometry(window);
    // (xdotool's position counts a manager's frame twice)
    const std::string info = Output("xwininfo -id " + window);
    ASSERT_NE(std::string::npos, info.find("Absolute upper-left Y:")) << info;
    std::sscanf(info.c_str() + info.find("Absolute upper-left X:"), "Absolute upper-left X: %d", &g[0]);
    std::sscanf(info.c_str() + info.find("Absolute upper-left Y:"), "Absolute upper-left Y: %d", &g[1]);
    // The page in the X window: inside the frame the program paints on a bare server (3 px at the
    // sides, a 19 px caption), the whole window where the window manager frames it.
    const int side = (g[2] - 480) / 2, pageX = g[0] + side, pageY = g[1] + g[3] - 620 - side;
    int listX = 0, listY = 0, treeX = 0, treeY = 0;
    const std::string text = Read(log);
    ASSERT_EQ(2, std::sscanf(text.c_str() + text.find("Contacts: list at "), "Contacts: list at %d,%d", &listX, &listY));
    ASSERT_EQ(2, std::sscanf(text.c_str() + text.find("Contacts: tree at "), "Contacts: tree at %d,%d", &treeX, &treeY));
    const auto ring = [&](int x, int y) {
      const std::string row = testing_screen::ReadScreenArea(pageX + x, pageY + y - 1, 440, 1);
      int dots = 0;
      for (size_t i = 0; i + 2 < row.size(); i += 3)
        dots += static_cast<uint8_t>(row[i]) < 0x60 && static_cast<uint8_t>(row[i + 1]) < 0x60 &&
                static_cast<uint8_t>(row[i + 2]) < 0x60;
      return dots;
    };
    const struct {
      const char* keys;
      const char* line;
      size_t times;
      bool list;
    } steps[] = {{"Tab", "Contacts: the list has the focus", 1, true},
                 {"Tab", "Contacts: the tree has the focus", 1, false},
                 {"shift+Tab", "Contacts: the list has the focus", 2, true},
                 {"Tab", "Contacts: the tree has the focus", 2, false}};
    for (const auto& step : steps) {
      SCOPED_TRACE(std::string(step.keys) + " to " + (step.list ? "the list" : "the tree"));
      ASSERT_EQ(0, Shell(std::string("xdotool key ") + step.keys));
      EXPECT_TRUE(Eventually([&] { return Count(Read(log), step.line) == step.times; }, 10)) << Tail(Read(log));
      int shown = 0, hidden = 0;
      EXPECT_TRUE(Eventually(
          [&] {
            shown = step.list ? ring(listX, listY) : ring(treeX, treeY);
            hidden = step.list ? ring(treeX, treeY) : ring(listX, listY);
            return std::abs(shown - 220) <= 2 && hidden == 0;
          },
          5))
          << shown << " dots around the focused control, " << hidden << " around the other";
    }
    ASSERT_EQ(0, Shell("xdotool key Home Right"));
    EXPECT_TRUE(WaitFor(log, "Contacts: group Available opened", 10)) << Tail(Read(log));
    // Alt+F4 typed then closes the Contacts page, not the demo's window.
    const auto shown = [](const std::string& title) {
      return !Output("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null").empty();
    };
    ASSERT_EQ(0, Shell("xdotool key alt+F4"));
    EXPECT_TRUE(Eventually([&] { return !shown("ZELCC Demo - Contacts"); }, 10))
        << "Alt+F4 did not close the Contacts page";
    EXPECT_TRUE(Eventually([&] { return shown("ZELCC Demo 4\\.0\\.10"); }, 5)) << "the demo's window closed\n"
                                                                               << Tail(Read(log));

    demo.Signal(SIGTERM);
    EXPECT_EQ(0, demo.Wait(60)) << Read(log);
    if (manager > 0) {
      testing_screen::StopManager(manager);
    }
  }
}

// When a box of the demo's page ends, by Return, Escape, Space on its button or a click on its
// button, the keyboard is back on the page's focused button: Space typed then presses that button
// again (its box opens once more), and Tab or Shift+Tab moves the page's focus on to the next button,
// whose box Space opens. The Echo and Prompt boxes (owned by the page's container window) and the
// page's message box, bare and under openbox. ZELCC_BOX_ROUNDS sets the rounds (1).
TEST_F(Startup, OnAScreenTheKeysGoBackToThePageWhenABoxEnds) {
  for (const char* program : {"Xvfb", "xdotool", "xwininfo", "openbox"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  const int rounds = std::getenv("ZELCC_BOX_ROUNDS") ? std::atoi(std::getenv("ZELCC_BOX_ROUNDS")) : 1;
  for (const bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under openbox" : "bare");
    if (!testing_screen::StartXvfb("1280x800x24")) GTEST_SKIP() << "Xvfb did not start";
    const pid_t manager = managed ? StartOpenbox() : 0;
    ASSERT_TRUE(!managed || manager > 0) << "openbox did not start";
    const std::string round = managed ? "boxkeys-managed" : "boxkeys-bare";
    const fs::path log = box_ / (round + ".log");
    Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, round, true);
    const std::string window = KeepDemoOpen(box_, log, round + "-stay");
    ASSERT_FALSE(window.empty());
    const auto [left, top] = ClientPlace(window);
    ASSERT_GE(left, 0);
    // The page's buttons, their boxes' titles and what the page logs when a box answers.
    struct Button {
      int x, y;
      const char* title;
      const char* answered;
    };
    const Button echo{488, 134, "ZELCC Demo, ZEL Alert", "Demo: echo: "};
    const Button prompt{48, 159, "ZEL Prompt, ZEL Prompt", "Demo: prompt: "};
    const Button message{412, 134, "ZELCC Demo", "Demo: message box: "};
    const auto focus = [] { return Output("xdotool getwindowfocus getwindowname"); };
    // The box is shown and has the keyboard (a user types once its caption shows it active).
    const auto opened = [&](const Button& b, const std::string& how) {
      std::string on;
      if (!Eventually([&] { return (on = focus()) == std::string(b.title) + "\n"; }, 20))
        return how + " did not open \"" + b.title + "\" with the keyboard (it is on \"" + on + "\", the box " +
               (ScreenWindow(b.title, 1).empty() ? "is not shown" : "shows") + ")\n" + Tail(Read(log));
      return std::string();
    };
    // Ends the box (a key, or "click" on its rightmost button) and waits until the page has its
    // answer and the keyboard is back on the demo's window.
    const auto end = [&](const Button& b, const std::string& how) {
      const size_t before = Count(Read(log), b.answered);
      if (how == "click") {
        const std::string shown = ScreenWindow(b.title, 10);
        const std::vector<int> g = ScreenGeometry(shown);
        const auto [x, y] = ClientPlace(shown);
        if (shown.empty() || HandClick(x + g[2] - 40, y + g[3] - 20) != 0) return std::string("no click on the box");
      } else if (Shell("xdotool key " + how) != 0) {
        return std::string("xdotool failed");
      }
      if (!Eventually([&] { return Count(Read(log), b.answered) > before; }, 20))
        return std::string(b.title) + " did not answer " + how + "\n" + Tail(Read(log));
      std::string on;
      if (!Eventually([&] { return (on = focus()) == "ZELCC Demo 4.0.10\n"; }, 20))
        return "after " + how + " on \"" + b.title + "\" the keyboard is on \"" + on + "\"";
      return std::string();
    };
    struct Case {
      const Button* button;
      const char* end;
      const char* tab;  // the key that moves the page's focus on afterwards, and to which button
      const Button* next;
    };
    const Case cases[] = {
        {&echo, "Return", "Tab", &prompt},       {&echo, "Escape", nullptr, nullptr},
        {&echo, "space", nullptr, nullptr},      {&echo, "click", nullptr, nullptr},
        {&prompt, "Return", "shift+Tab", &echo}, {&prompt, "Escape", nullptr, nullptr},
        {&prompt, "click", nullptr, nullptr},    {&message, "Return", "Tab", &echo},
        {&message, "Escape", nullptr, nullptr},  {&message, "space", nullptr, nullptr},
    };
    for (int r = 0; r < rounds; ++r) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button->title) + " ended by " + c.end + ", round " + std::to_string(r));
        ASSERT_EQ(0, HandClick(left + c.button->x, top + c.button->y));
        ASSERT_EQ("", opened(*c.button, "a click"));
        ASSERT_EQ("", end(*c.button, c.end));
        // Space presses the page's focused button: its box opens again.
        ASSERT_EQ(0, Shell("xdotool key space"));
        ASSERT_EQ("", opened(*c.button, "Space after the box"));
        ASSERT_EQ("", end(*c.button, "Escape"));
        if (!c.tab) continue;
        ASSERT_EQ(0, Shell(std::string("xdotool key ") + c.tab + " sleep 0.2 key space"));
        ASSERT_EQ("", opened(*c.next, std::string(c.tab) + " and Space after the box"));
        ASSERT_EQ("", end(*c.next, "Escape"));
      }
    }

    demo.Signal(SIGTERM);
    EXPECT_EQ(0, demo.Wait(60)) << Read(log);
    if (manager > 0) {
      testing_screen::StopManager(manager);
    }
  }
}

// Under openbox the demo's skin minimise, clicked 1-3 s after the window manager restored the window
// (_NET_ACTIVE_WINDOW, as a task bar asks, at once after the minimise or a moment later), minimises
// it for good (the window does not come back by itself); the skin's restore of the maximised window restores it, and
// the minimise after that minimises (no click acts one click late). ZELCC_CAPTION_ROUNDS sets the rounds (4).
TEST_F(Startup, OnAScreenUnderOpenboxTheDemosCaptionButtonsAnswerEveryClick) {
  for (const char* program : {"Xvfb", "xdotool", "xprop", "xwininfo", "openbox"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  const int rounds = std::getenv("ZELCC_CAPTION_ROUNDS") ? std::atoi(std::getenv("ZELCC_CAPTION_ROUNDS")) : 4;
  if (!testing_screen::StartXvfb("1280x800x24")) GTEST_SKIP() << "Xvfb did not start";
  const pid_t manager = StartOpenbox();
  ASSERT_GT(manager, 0) << "openbox did not start";
  const fs::path log = box_ / "caption.log";
  Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, "caption", true);
  const std::string window = KeepDemoOpen(box_, log, "caption-stay");
  ASSERT_FALSE(window.empty());
  const int width = ScreenGeometry(window)[2];
  const auto hidden = [&] {
    return Output("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") != std::string::npos;
  };
  // The caption's buttons, counted from the window's right edge where the X server has it now; a
  // quick click (its press and release reach the program together).
  const auto caption = [&](int fromRight) {
    const auto [x, y] = ClientPlace(window);
    return Shell("xdotool mousemove " + std::to_string(x + ScreenGeometry(window)[2] - fromRight) + " " +
                 std::to_string(y + 14) + " sleep 0.1 click 1");
  };
  const auto restored = [&] {
    if (Shell("xdotool windowactivate " + window) != 0) return false;
    return Eventually([&] { return !hidden(); }, 10);
  };
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(0, caption(56));
    ASSERT_TRUE(Eventually(hidden, 10)) << "the skin's minimise";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(hidden()) << "the window came back by itself";
    if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(restored());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 + 1000 * (round % 3)));
    ASSERT_EQ(0, caption(56));
    ASSERT_TRUE(Eventually(hidden, 10)) << "the skin's minimise after the restore did nothing";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(hidden()) << "the window came back by itself";
    ASSERT_TRUE(restored());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(0, caption(36));
    ASSERT_TRUE(Eventually([&] { return ScreenGeometry(window)[2] == 1280; }, 10)) << "the skin's maximise";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(0, caption(36));
    ASSERT_TRUE(Eventually([&] { return ScreenGeometry(window)[2] == width; }, 10)) << "the skin's restore did nothing";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  demo.Signal(SIGTERM);
  EXPECT_EQ(0, demo.Wait(60)) << Read(log);
  testing_screen::StopManager(manager);
}

// Ten rounds: the demo runs on an Xvfb of its own, which is killed under it at a different moment
// of its start each time (its start-up box up, or answered). The program says why it stops and
// stops in order, never by a crash or an exit from inside the X library.
TEST_F(Startup, OnAScreenThatGoesAwayTheProgramEndsInOrder) {
  for (const char* program : {"Xvfb", "xdotool"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const pid_t server = testing_screen::StartXvfb();
    if (!server) GTEST_SKIP() << "Xvfb did not start";
    const fs::path log = box_ / ("lost-" + std::to_string(round) + ".log");
    Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, "lost-" + std::to_string(round), true);
    ASSERT_TRUE(WaitFor(log, "Demo: window shown at", 60)) << Read(log);
    if (round % 2) {
      ASSERT_EQ("", AnswerDemoBox(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(97 * round));
    kill(server, round % 3 ? SIGKILL : SIGTERM);
    waitpid(server, nullptr, 0);
    EXPECT_EQ(0, demo.Wait(30)) << Read(log) << demo.Stderr();
    std::string missing;
    EXPECT_TRUE(InOrder(Read(log), {"The screen is gone: Finalizing current session", "[CLOSED]"}, &missing))
        << missing << "\n"
        << Read(log) << demo.Stderr();
    const std::string said = demo.Stderr();
    EXPECT_NE(std::string::npos, said.find("the connection to the X server is lost")) << said;
    EXPECT_EQ(said.find("the connection to the X server is lost"), said.rfind("the connection to the X server is lost"));
  }
}

// Ten rounds: SIGTERM while the demo's start-up box (a modal message box) is up ends the program in
// order at once, whatever the page was doing: within five seconds, where a program that waited for
// the box would wait for good (a loaded machine or a sanitizer build takes over a second to end).
TEST_F(Startup, OnAScreenSigtermDuringAModalBoxEndsTheProgramAtOnce) {
  for (const char* program : {"Xvfb", "xdotool"}) {
    if (!Installed(program)) GTEST_SKIP() << program << " is not installed";
  }
  if (!testing_screen::StartXvfb()) GTEST_SKIP() << "Xvfb did not start";
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const fs::path log = box_ / ("modal-" + std::to_string(round) + ".log");
    Program demo(box_, kZelcc, {"log(" + Sys(log) + ")"}, "modal-" + std::to_string(round), true);
    ASSERT_TRUE(WaitFor(log, "Demo: window shown at", 60)) << Read(log);
    ASSERT_FALSE(ScreenWindow("ZELCC Demo", 30).empty()) << Read(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(53 * round));
    const auto signalled = std::chrono::steady_clock::now();
    demo.Signal(SIGTERM);
    const int code = demo.Wait(30);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    EXPECT_EQ(0, code) << Read(log);
    EXPECT_LT(took.count(), 5000) << Read(log);
    std::string missing;
    EXPECT_TRUE(InOrder(Read(log), {"Signal 15: Finalizing current session", "[CLOSED]"}, &missing))
        << missing << "\n"
        << Read(log);
  }
}
