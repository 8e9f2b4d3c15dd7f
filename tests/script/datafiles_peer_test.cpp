// The data files pages write, read by other programs, and theirs read by pages: the sqlite3 shell
// opens a ZELSQLite database and writes rows a page reads, and holds a lock that a page waits for;
// Python's configparser reads a ZELINIFile file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "datafiles_fixture.h"
#include "debian_python.h"
#include "script/zelsqlite.h"

namespace {

// Each test lets a page and an outside program share one file in the fixture's folder, then
// compares what one side wrote with what the other reads. Script runs in the page through Eval;
// the outside program runs either once through Output, which returns its standard output, or as a
// Shell, which keeps one sqlite3 process alive so that a lock lasts across several steps. A test
// skips itself when its program is not installed. The busy limit outlives a single statement, so
// the test that changes it puts the old value back.
bool Installed(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Makes one sh word of any text: a quote inside closes the quoting, adds an escaped quote and
// opens it again, so it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The standard output of a shell command.
std::string Output(const std::string& command) {
  std::string out;
  // If popen fails the result stays empty, and the caller's comparison fails on that.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// The sqlite3 shell on a database, fed line by line through a pipe.
class Shell {
 public:
  // Pipe `in` carries statements to the child and `out` its answers back. If a pipe cannot be
  // made, the members keep their defaults, ReadLine gives "" and the destructor has nothing to
  // end.
  explicit Shell(const std::string& path) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // A child that kept this write end would hold its own input open and never see it end.
      close(in[1]);
      close(out[0]);
      execlp("sqlite3", "sqlite3", path.c_str(), static_cast<char*>(nullptr));
      // Reached when exec fails; _exit leaves without flushing the stdio buffers copied from the
      // test process.
      _exit(127);
    }
    close(in[0]);
    // With this end still open here, ReadLine could not see the end of output after the shell
    // exits.
    close(out[1]);
    input_ = in[1];
    output_ = fdopen(out[0], "r");
  }
  ~Shell() {
    // Closing the input comes before waitpid: end of input is what makes the shell exit, and
    // waiting first could hang.
    if (input_ >= 0) close(input_);
    if (output_) fclose(output_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // The text must bring its own newline, or the shell goes on waiting for the rest of the line.
  void Send(const std::string& line) {
    EXPECT_EQ(static_cast<ssize_t>(line.size()), write(input_, line.data(), line.size()));
  }
  // Blocks until a line is there. The newline stays in the result, and the end of output gives "".
  std::string ReadLine() {
    char line[256] = {};
    return output_ && fgets(line, sizeof line, output_) ? line : "";
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
};

using SQLitePeer = datatest::DataPage;

TEST_F(SQLitePeer, TheShellReadsWhatAPageWrote) {
  if (!Installed("sqlite3")) GTEST_SKIP() << "the sqlite3 shell is not installed";
  EXPECT_EQ("true", Eval("var db = new ZELSQLite(); db.Create(dir + '\\\\ours.db');"
                         "var r = db.Execute(\"CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT, photo BLOB);"
                         " INSERT INTO people(name, photo) VALUES ('Ada', X'41004200'), ('Bo', NULL)\");"
                         "var ok = r.Success; db.Close(); ok + ''"));
  // The photo holds zero bytes, so length 4 shows that it was not cut at the first one. For NULL
  // both hex and length print as nothing, hence "Bo||".
  EXPECT_EQ("people\n1|Ada|41004200|4\n2|Bo||\n",
            Output("sqlite3 " + Quoted(Host("ours.db")) +
                   " \"SELECT name FROM sqlite_master WHERE type = 'table';"
                   " SELECT id, name, hex(photo), length(photo) FROM people ORDER BY id\""));
}

TEST_F(SQLitePeer, APageReadsWhatTheShellWrote) {
  if (!Installed("sqlite3")) GTEST_SKIP() << "the sqlite3 shell is not installed";
  Output("sqlite3 " + Quoted(Host("theirs.db")) +
         " \"CREATE TABLE w(n INTEGER, s TEXT, b BLOB);"
         " INSERT INTO w VALUES (-1, 'minus', X'00FF'), (1099511627776, 'big', NULL), (7, 'seven', X'')\"");
  // The page sees -1 as 4294967295 (2^32 - 1), while 1099511627776 (2^40) arrives whole. An empty
  // blob joins to an empty text and stays distinct from null.
  EXPECT_EQ("4294967295|minus|0,255;1099511627776|big|null;7|seven|;",
            Eval("var db = new ZELSQLite(); db.Open(dir + '\\\\theirs.db', true);"
                 "var rows = db.Execute('SELECT n, s, b FROM w ORDER BY rowid').Data.All().Data, out = '';"
                 "for (var i = 0; i < rows.length; i++)"
                 "  out += rows[i].n + '|' + rows[i].s + '|' + (rows[i].b === null ? 'null' : rows[i].b) + ';';"
                 "out"));
}

TEST_F(SQLitePeer, ABusyDatabaseIsWaitedForUpToTheLimit) {
  if (!Installed("sqlite3")) GTEST_SKIP() << "the sqlite3 shell is not installed";
  Eval("var db = new ZELSQLite(); db.Create(dir + '\\\\busy.db'); db.Execute('CREATE TABLE t(a)');");
  Shell shell(Host("busy.db"));
  shell.Send("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
  // The shell takes its input in order, so this answer means that BEGIN EXCLUSIVE has already been
  // run.
  ASSERT_EQ("locked\n", shell.ReadLine());

  const DWORD previous = ZELSQLiteSetBusyLimit(300);
  auto start = std::chrono::steady_clock::now();
  // 5 is SQLITE_BUSY.
  EXPECT_EQ("false,5", Eval("var r = db.Execute('INSERT INTO t VALUES (1)'); [r.Success, r.ErrorCode].join()"));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(5));

  // A lock given up within the limit lets the statement through.
  ZELSQLiteSetBusyLimit(10000);
  // Eval blocks this thread while the INSERT waits, so the COMMIT has to come from another one.
  std::thread release([&shell] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    shell.Send("COMMIT;\n");
  });
  start = std::chrono::steady_clock::now();
  EXPECT_EQ("true,1", Eval("var r = db.Execute('INSERT INTO t VALUES (2)'); [r.Success, r.Changed].join()"));
  // Below the 10 second limit, so a pass means the statement went on once the lock was gone.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  release.join();
  ZELSQLiteSetBusyLimit(previous);
  shell.Send(".quit\n");
}

using IniPeer = datatest::DataPage;

TEST_F(IniPeer, PythonReadsWhatAPageWrote) {
  if (!Installed("python3")) GTEST_SKIP() << "python3 is not installed";
  EXPECT_EQ("true",
            Eval("var ini = new ZELINIFile(dir + '\\\\app.ini', 1);"
                 "var ok = ini.Set('Window', 'Width', 640).Success && ini.Set('Window', 'title', 'My app').Success"
                 " && ini.Set('Account', 'server', 'sip.example.net:5060').Success"
                 " && ini.Set('Window', 'temp', 'x').Success && ini.Delete('Window', 'temp').Success;"
                 "ok + ''"));
  // configparser lowercases keys but not sections, so Width comes back as width. The deleted temp
  // must not show up.
  EXPECT_EQ("Window.width=640\nWindow.title=My app\nAccount.server=sip.example.net:5060\n",
            Output(std::string(test_python::kPython) +
                   " -c 'import configparser, sys\n"
                   "c = configparser.ConfigParser()\n"
                   "c.read(sys.argv[1])\n"
                   "for s in c.sections():\n"
                   "    for k in c[s]: print(s + \".\" + k + \"=\" + c[s][k])' " +
                   Quoted(Host("app.ini"))));
}

}  // namespace
