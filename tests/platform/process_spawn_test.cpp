/*
 * Checks how programs are started through the Windows-style calls on a Unix host, and how MIME
 * types are found from data and URLs. The fixture maps the C: drive to a fresh temporary folder,
 * into which tests write small shell scripts that are then started as programs. Children report
 * back through exit codes or through files in that folder, which the tests read after waiting for
 * the child. The MIME test needs no fixture, since it passes its data and URLs straight to the
 * call.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <platform/files.h>
#include <platform/process.h>
#include <platform/shell.h>
#include <platform/sync.h>
#include <platform/threads.h>
#include <platform/urlmon.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Each test has its own drive root, so "C:\x" is <folder>/x.
class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array, not
    // a pointer to a literal.
    char pattern[] = "/tmp/zelcc-spawn-XXXXXX";
    root_ = mkdtemp(pattern);
    platform::SetDriveRoot(root_);
  }
  void TearDown() override {
    platform::SetDriveRoot("");
    ASSERT_EQ(0, std::system(("rm -rf '" + root_ + "'").c_str()));
  }
  std::string Host(const std::string& name) const { return root_ + "/" + name; }
  // The temporary stream is closed at the end of its statement, so the text is written and no
  // writer is left open when a child executes the script; Linux refuses to execute a file that is
  // open for writing. chmod sets the mode exactly, where a creation mode would be cut by the
  // umask.
  void WriteFile(const std::string& name, const std::string& text, mode_t mode) const {
    std::ofstream(Host(name)) << text;
    chmod(Host(name).c_str(), mode);
  }
  // A missing file gives an empty string, so a child that did not write its file shows up as a
  // text mismatch.
  std::string ReadFile(const std::string& name) const {
    std::stringstream s;
    s << std::ifstream(Host(name)).rdbuf();
    return s.str();
  }

  // Starts `line` and, when it started, waits for the end; the exit code, or -1 when it did not start.
  static long long Run(std::string line, const char* folder = nullptr, DWORD* error = nullptr, DWORD flags = 0) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = 5;
    PROCESS_INFORMATION info{};
    // CreateProcessA takes a writable command line, which is why the line is passed by value and
    // handed over through data().
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, folder, &startup, &info)) {
      if (error) *error = GetLastError();
      return -1;
    }
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, INFINITE));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hThread, 0)) << "the main thread ends with the process";
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_TRUE(CloseHandle(info.hThread));
    EXPECT_TRUE(CloseHandle(info.hProcess));
    // Widening the DWORD to long long keeps -1 apart from real exit codes: 0xFFFFFFFF would come
    // back as 4294967295.
    return code;
  }

  std::string root_;
};

TEST_F(SpawnTest, ExitCodesOfFinishedChildren) {
  // An exit status keeps only its low 8 bits, so exit 300 arrives as 44. In the kill case the
  // shell sends signal 9 to itself, which is expected in the shells' own form, 128 + 9 = 137.
  struct {
    const char* line;
    long long code;
  } cases[] = {
      {"/bin/true", 0},
      {"/bin/sh -c \"exit 3\"", 3},
      {"  /bin/sh -c \"exit 300\"", 300 & 0xFF},
      {"\"/bin/sh\" -c \"kill -9 $$\"", 128 + 9},
      {"sh -c \"exit 4\"", 4},  // a bare name is found along PATH
  };
  for (const auto& c : cases) EXPECT_EQ(c.code, Run(c.line)) << c.line;
}

TEST_F(SpawnTest, ArgumentsAreSplitAsTheCRuntimeDoesAndTheWorkingFolderIsUsed) {
  const char* line =
      R"(/bin/sh -c "printf '[%s]' \"$@\" > args.txt" sh "a b" x\"y C:\dir\ "e\\\"f" "g""h" "tail\\" "")";
  ASSERT_EQ(0, Run(line, "C:\\"));
  EXPECT_EQ(R"([a b][x"y][C:\dir\][e\"f][g"h][tail\][])", ReadFile("args.txt"));
}

TEST_F(SpawnTest, UnquotedProgramPathWithBlanksAndImpliedExtension) {
  ASSERT_EQ(0, mkdir(Host("my dir").c_str(), 0755));
  // The script exits with 7 plus its argument count, so the code tells both that this file ran and
  // how the line was split. In the second call the blank in the folder name has to be kept in the
  // path and .exe added to run, leaving two arguments: 7 + 2 = 9.
  WriteFile("my dir/run.exe", "#!/bin/sh\nexit $((7 + $#))\n", 0755);
  EXPECT_EQ(7, Run("C:\\my dir\\run.exe"));
  EXPECT_EQ(9, Run("C:\\my dir\\run one two"));
  EXPECT_EQ(8, Run("\"C:\\my dir\\run.exe\" one"));
}

TEST_F(SpawnTest, EnvironmentIsInheritedAndDescriptorsAreNot) {
  ASSERT_TRUE(SetEnvironmentVariableA("ZELCC_SPAWN_TEST", "v 1"));
  // The quotes pass two layers: the C++ literal leaves \" on the command line, and splitting that
  // leaves a plain quote for the shell, which needs it because the value holds a blank.
  EXPECT_EQ(0, Run("/bin/sh -c \"test \\\"$ZELCC_SPAWN_TEST\\\" = 'v 1'\""));
  SetEnvironmentVariableA("ZELCC_SPAWN_TEST", nullptr);

  const int fd = open("/dev/null", O_RDONLY);  // inheritable: no close-on-exec
  // Descriptors 0 to 2 are the standard streams, which a child normally has open anyway, so the
  // check below would prove nothing for them.
  ASSERT_GE(fd, 3);
  EXPECT_EQ(0, Run("/bin/sh -c \"test ! -e /proc/$$/fd/" + std::to_string(fd) + "\""));
  close(fd);
}

TEST_F(SpawnTest, ProgramsThatCannotStart) {
  WriteFile("plain.exe", "#!/bin/sh\nexit 0\n", 0644);
  // Executable, but with no #! line the kernel cannot tell how to run it; plain.exe has that line
  // and lacks the execute permission instead.
  WriteFile("noshebang.exe", "exit 0\n", 0755);
  struct {
    const char* line;
    const char* folder;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"/nonexistent/prog.exe", nullptr, 0, ERROR_FILE_NOT_FOUND},
      {"zelcc-no-such-program-anywhere", nullptr, 0, ERROR_FILE_NOT_FOUND},
      {"C:\\plain.exe", nullptr, 0, ERROR_ACCESS_DENIED},
      {"C:\\", nullptr, 0, ERROR_ACCESS_DENIED},
      {"C:\\noshebang.exe", nullptr, 0, ERROR_BAD_EXE_FORMAT},
      {"/bin/true", "C:\\missing", 0, ERROR_DIRECTORY},
      {"/bin/true", nullptr, CREATE_SUSPENDED, ERROR_NOT_SUPPORTED},
      {"   ", nullptr, 0, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    DWORD error = 0;
    // Run stores the error only when the start fails, so an unexpected success leaves 0 here and
    // fails both checks.
    EXPECT_EQ(-1, Run(c.line, c.folder, &error, c.flags)) << c.line;
    EXPECT_EQ(c.error, error) << c.line;
  }
  DWORD code = 0;
  SetLastError(0);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(GetExitCodeProcess(event, &code));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError()) << "an event is not a process";
  CloseHandle(event);
}

TEST_F(SpawnTest, RunningChildIsStillActiveUntilTerminated) {
  // The shell execs the sleep, so the process terminated below is the one that holds the test's
  // output open: a forked sleep would outlive the shell and keep the test runner waiting for it.
  char line[] = "/bin/sh -c \"exec sleep 30\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_NE(0u, info.dwProcessId);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  // For a running child the call succeeds and puts STILL_ACTIVE in place of an exit code; the wait
  // of 0 ms then confirms that the process has not ended.
  EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), code);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(info.hProcess, 0));

  EXPECT_TRUE(TerminateProcess(info.hProcess, 42));
  HANDLE both[] = {info.hProcess, info.hThread};
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, both, TRUE, 10000));
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  // The code passed to TerminateProcess is reported, not the 128 + signal form expected for a
  // child that was killed by a plain signal.
  EXPECT_EQ(42u, code);
  EXPECT_FALSE(TerminateProcess(info.hProcess, 1)) << "an ended process cannot be terminated";
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_TRUE(CloseHandle(info.hProcess));
  EXPECT_TRUE(CloseHandle(info.hThread));
  EXPECT_FALSE(GetExitCodeProcess(info.hProcess, &code)) << "closed handle";

  EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
  EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), code);
}

// The data decides first, then the URL's extension, then the proposed type.
TEST(FindMimeFromData, DataThenExtensionThenProposal) {
  const std::string png("\x89PNG\r\n\x1a\n....", 12);
  // The explicit length of 16 keeps the four NULs of the size field; without it the string would
  // end after RIFF.
  const std::string wav = std::string("RIFF\0\0\0\0WAVEfmt ", 16);
  // Rows without data test the URL alone: b.gif in the query does not count, nor does the dot in
  // the folder app.v2. The .zel extension has no type, so it fails unless a type is proposed. For
  // a.txt the PNG bytes win over the extension.
  struct {
    const char16_t* url;
    std::string data;
    const char16_t* proposed;
    const char16_t* type;  // null: E_FAIL
  } cases[] = {
      {u"C:\\app\\a.PNG", "", nullptr, u"image/png"},
      {u"http://127.0.0.1/x/page.htm?a=b.gif#c", "", nullptr, u"text/html"},
      {u"zel:loader:/lib/core.js", "", nullptr, u"text/javascript"},
      {u"C:\\app.v2\\noext", "", nullptr, nullptr},
      {u"C:\\app\\x.zel", "", nullptr, nullptr},
      {u"C:\\app\\x.zel", "", u"text/x-proposed", u"text/x-proposed"},
      {u"C:\\app\\a.txt", png, nullptr, u"image/png"},
      {nullptr, "GIF89a....", nullptr, u"image/gif"},
      {nullptr, "\xFF\xD8\xFF\xE0", nullptr, u"image/jpeg"},
      {nullptr, wav, nullptr, u"audio/wav"},
      {nullptr, "  \r\n<!DOCTYPE HTML><html>", nullptr, u"text/html"},
      {nullptr, "<?xml version=\"1.0\"?>", nullptr, u"text/xml"},
      {u"a.css", "body { }", nullptr, u"text/css"},
      {nullptr, "just words\r\n", nullptr, u"text/plain"},
      {nullptr, std::string("\x01\x02\0\x03", 4), nullptr, u"application/octet-stream"},
  };
  for (const auto& c : cases) {
    LPWSTR mime = nullptr;
    std::string data = c.data;
    const HRESULT hr = FindMimeFromData(nullptr, c.url, data.empty() ? nullptr : data.data(),
                                        static_cast<DWORD>(data.size()), c.proposed, 0, &mime, 0);
    // Rows without data all have a URL, so c.url is not null where it is read; the other rows are
    // named by their first 8 bytes.
    const std::string label =
        c.data.empty() ? std::string(c.url, c.url + std::char_traits<char16_t>::length(c.url)) : c.data.substr(0, 8);
    if (!c.type) {
      EXPECT_EQ(E_FAIL, hr) << label;
      EXPECT_EQ(nullptr, mime) << label;
      continue;
    }
    ASSERT_EQ(S_OK, hr) << label;
    EXPECT_EQ(std::u16string(c.type), std::u16string(mime)) << label;
    // The caller owns the returned string. The E_FAIL rows skip this, as they leave the pointer
    // null.
    CoTaskMemFree(mime);
  }
  LPWSTR mime = nullptr;
  EXPECT_EQ(E_INVALIDARG, FindMimeFromData(nullptr, nullptr, nullptr, 0, nullptr, 0, &mime, 0));
  EXPECT_EQ(E_INVALIDARG, FindMimeFromData(nullptr, u"a.png", nullptr, 0, nullptr, 0, nullptr, 0));
}

// The shell opens documents and URLs with xdg-open (here a stub that records its arguments) and
// starts programs directly; the target is always one argument, never read by a shell.
TEST_F(SpawnTest, ShellExecuteOpensWithXdgOpenAndStartsPrograms) {
  // The two scripts differ in exit code, 3 for the opener and 7 for the tool, and in the file they
  // write, so a test can tell which one was started.
  WriteFile("xdg-open",
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + Host("opened") + "'\nexit 3\n", 0755);
  WriteFile("tool.sh", "#!/bin/sh\necho \"$1|$2\" > '" + Host("ran") + "'\nexit 7\n", 0755);
  WriteFile("doc.txt", "text", 0644);
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  // The drive root goes first on the PATH, so the stub is found before an installed xdg-open.
  setenv("PATH", (root_ + ":" + oldPath).c_str(), 1);
  auto run = [](const char* verb, const char* file, const char* parameters, DWORD* code) {
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = verb;
    info.lpFile = file;
    info.lpParameters = parameters;
    // Returns without another platform call, so the caller can still read the error of
    // ShellExecuteExA through GetLastError.
    if (!ShellExecuteExA(&info)) return FALSE;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, 5000));
    GetExitCodeProcess(info.hProcess, code);
    CloseHandle(info.hProcess);
    return TRUE;
  };
  DWORD code = 0;
  // A shell reading this target would split it at the blank and run id; the recorded text has to
  // be the same, on a single line.
  ASSERT_TRUE(run("open", "https://example.com/a b?x=$(id)&y=`id`", nullptr, &code));
  EXPECT_EQ(3u, code);
  EXPECT_EQ("https://example.com/a b?x=$(id)&y=`id`\n", ReadFile("opened"));
  ASSERT_TRUE(run(nullptr, "C:\\doc.txt", nullptr, &code));
  EXPECT_EQ(Host("doc.txt") + "\n", ReadFile("opened"));
  ASSERT_TRUE(run("open", "C:\\tool.sh", "one \"two words\"", &code));
  EXPECT_EQ(7u, code);
  EXPECT_EQ("one|two words\n", ReadFile("ran"));
  EXPECT_FALSE(run("open", "C:\\missing.txt", nullptr, &code));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  // A bare program name is looked for on the PATH; its parameters stay an argument vector.
  ASSERT_TRUE(run(nullptr, "tool.sh", "$(id) `id`", &code));
  EXPECT_EQ(7u, code);
  EXPECT_EQ("$(id)|`id`\n", ReadFile("ran"));
  // "edit" hands even a program to the desktop; "explore" takes folders only.
  ASSERT_TRUE(run("edit", "C:\\tool.sh", nullptr, &code));
  EXPECT_EQ(Host("tool.sh") + "\n", ReadFile("opened"));
  ASSERT_TRUE(run("explore", "C:\\", nullptr, &code));
  EXPECT_EQ(Host("") + "\n", ReadFile("opened"));
  EXPECT_FALSE(run("explore", "C:\\doc.txt", nullptr, &code));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_ASSOCIATION), GetLastError());
  EXPECT_FALSE(run("print", "C:\\doc.txt", nullptr, &code));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());
  // "runas" cannot ask for a password: only the administrator runs the program.
  if (geteuid() == 0) {
    ASSERT_TRUE(run("runas", "C:\\tool.sh", "a b", &code));
    EXPECT_EQ("a|b\n", ReadFile("ran"));
  } else {
    EXPECT_FALSE(run("runas", "C:\\tool.sh", "a b", &code));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());
  }
  // With no xdg-open to be found, opening a URL fails with the same code as a file that has no
  // handler.
  setenv("PATH", "/nonexistent", 1);
  EXPECT_FALSE(run("open", "http://example.com/", nullptr, &code));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_ASSOCIATION), GetLastError());
  setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
