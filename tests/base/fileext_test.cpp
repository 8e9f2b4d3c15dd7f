/*
 * Runs the file helpers against real files in a temporary folder that stands in for drive C:.
 * Tests prepare files through the host's own calls, act through drive paths, then look at the
 * result from the host side again. Retry behaviour is measured in two ways: by how far the manual
 * clock moved and by the exact log lines captured. A LogCapture is therefore created, and the
 * clock read, just before the calls being measured.
 */
#include "base/fileext.h"

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/kernel_object.h>
#include <platform/manualclock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/heap.h"
#include "logcapture.h"

namespace {

// The drive root is a fresh folder and the clock is manual, so the 500 ms pauses pass at once.
class FileExtTest : public ::testing::Test {
 protected:
  // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
  void SetUp() override {
    char pattern[] = "/tmp/zelcc-fileext-XXXXXX";
    root_ = mkdtemp(pattern);
    platform::SetDriveRoot(root_);
  }
  // Write permission is restored first because rm cannot empty a folder that is read-only. The
  // shell returns the status of rm, the last command, and that is what must be 0.
  void TearDown() override {
    platform::SetDriveRoot("");
    ASSERT_EQ(0, std::system(("chmod -R u+w '" + root_ + "'; rm -rf '" + root_ + "'").c_str()));
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(root_ + "/" + name) << text; }
  // Asks the host directly, so a mistake in the path handling under test cannot hide itself.
  bool HostExists(const std::string& name) {
    struct stat st;
    return stat((root_ + "/" + name).c_str(), &st) == 0;
  }
  // The clock counts nanoseconds and starts at 5000 ms. It is declared before use_, which holds
  // its address, so it is built first and destroyed last.
  ManualClock clock_{5000ull * 1000000ull};
  ScopedClockSource use_{&clock_};
  std::string root_;
};

TEST_F(FileExtTest, AHeldFileGetsFiveAttemptsAndTheirLines) {
  Write("held.txt", "x");
  // Share mode 0 refuses every other opening, which makes the deletion fail with error 32 until
  // the holder is closed.
  HANDLE holder = CreateFileA("C:\\held.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  LogCapture capture;
  const ULONGLONG before = clock_.MonotonicNanoseconds();
  DWORD error = 0;
  EXPECT_FALSE(DeleteFileExt("C:\\held.txt", &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), error);
  // Five attempts have four pauses between them, 2000 ms in total. The fifth attempt still logs
  // "Retrying", but no wait follows it.
  EXPECT_EQ(4 * 500ull * 1000000ull, clock_.MonotonicNanoseconds() - before);
  std::vector<std::string> expected(5, "DeleteFileExt: \"C:\\held.txt\" - Failed (32) - Retrying in 500 ms");
  expected.push_back("DeleteFileExt: \"C:\\held.txt\" - Failed - Error 32");
  EXPECT_EQ(expected, capture.Lines());
  CloseHandle(holder);
  EXPECT_TRUE(DeleteFileExt("C:\\held.txt", nullptr));
  EXPECT_FALSE(HostExists("held.txt"));
}

TEST_F(FileExtTest, AMissingFileEndsAtOnceWithOneLine) {
  LogCapture capture;
  // A missing file is not worth waiting for, so the clock must not move at all.
  const ULONGLONG before = clock_.MonotonicNanoseconds();
  EXPECT_FALSE(DeleteFileExt("C:\\missing.txt", nullptr));
  EXPECT_FALSE(MoveFileExt("C:\\missing.txt", "C:\\other.txt"));
  EXPECT_EQ(before, clock_.MonotonicNanoseconds());
  // Lines are compared exactly: the delete message ends in a space and the move message does not.
  EXPECT_EQ((std::vector<std::string>{"DeleteFileExt: \"C:\\missing.txt\" - Failed (2) ",
                                      "MoveFileExt: \"C:\\missing.txt\" to \"C:\\other.txt\" - Failed (2)"}),
            capture.Lines());
}

TEST_F(FileExtTest, ReadOnlyTargetsAreMadeWritable) {
  Write("source.txt", "new");
  Write("target.txt", "old");
  ASSERT_TRUE(SetFileAttributesA("C:\\target.txt", FILE_ATTRIBUTE_READONLY));
  // The "zel:" prefix is taken off the path before use, and the read-only target must not stop the
  // overwrite.
  EXPECT_TRUE(CopyFileExt("C:\\source.txt", "zel:C:\\target.txt"));
  std::ifstream in(root_ + "/target.txt");
  std::string text;
  in >> text;
  EXPECT_EQ("new", text);
  // Set again so that the deletion meets a read-only file whatever the copy left behind.
  ASSERT_TRUE(SetFileAttributesA("C:\\target.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(DeleteFileExt("C:\\target.txt", nullptr));
  // Paths equal but for case are the same file: nothing is copied.
  LogCapture capture;
  EXPECT_TRUE(CopyFileExt("C:\\Source.txt", "c:\\SOURCE.TXT"));
  EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(FileExtTest, FoldersAreCreatedAlongThePath) {
  // The last part is taken as a file name, so only the folders before it are made.
  // CreateDirectoryPath below also makes the last part.
  EXPECT_TRUE(CreateParentDirectory("C:\\a\\b\\c.txt"));
  EXPECT_TRUE(HostExists("a/b"));
  EXPECT_FALSE(HostExists("a/b/c.txt"));
  EXPECT_TRUE(CreateParentDirectory("C:\\c.txt"));
  EXPECT_TRUE(CreateDirectoryExt("zel:C:\\x"));
  EXPECT_TRUE(HostExists("x"));
  EXPECT_TRUE(CreateDirectoryPath("C:\\p\\q\\r"));
  EXPECT_TRUE(DirectoryExistsExt("C:\\p\\q\\r"));
  // "/" separates folders too, alone or mixed with "\\".
  EXPECT_TRUE(CreateParentDirectory("C:\\m\\sub/deeper/x.txt"));
  EXPECT_TRUE(HostExists("m/sub/deeper"));
  EXPECT_FALSE(HostExists("m/sub/deeper/x.txt"));
  EXPECT_TRUE(CreateDirectoryPath("C:/s/t"));
  EXPECT_TRUE(HostExists("s/t"));
}

TEST_F(FileExtTest, TreeRemovalRefusesRootsAndKeepsWhatItsPatternsLeave) {
  LogCapture capture;
  // A drive root, the Windows folder and a bare network share are each refused with
  // ERROR_ACCESS_DENIED.
  for (const char* root : {"C:\\", "C:\\Windows", "\\\\server\\share"}) {
    SCOPED_TRACE(root);
    EXPECT_FALSE(RemoveDirectoryTreeWorker(root, nullptr, 0, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  }
  EXPECT_EQ("RemoveDirectoryTreeWorker: Access Denied to remove \"C:\\\"", capture.Lines().at(0));
  ASSERT_TRUE(CreateDirectoryPath("C:\\a\\b\\sub"));
  Write("a/b/one.tmp", "1");
  Write("a/b/keep.txt", "2");
  Write("a/b/sub/two.tmp", "3");
  EXPECT_FALSE(RemoveDirectoryTree("C:\\a\\b", "*.tmp", 0));  // the top folder still holds keep.txt
  EXPECT_FALSE(HostExists("a/b/one.tmp"));
  EXPECT_TRUE(HostExists("a/b/keep.txt"));
  EXPECT_TRUE(HostExists("a/b/sub/two.tmp"));  // a folder that does not match is not entered
  // A null pattern matches everything, so the subfolder and the top folder go too, while the
  // parent stays.
  EXPECT_TRUE(RemoveDirectoryTree("C:\\a\\b", nullptr, 0));
  EXPECT_FALSE(HostExists("a/b"));
  EXPECT_TRUE(HostExists("a"));
}

TEST_F(FileExtTest, ReadingWholeFilesAndDigests) {
  Write("empty.txt", "");
  Write("abc.txt", "abc");
  BYTE* buffer = nullptr;
  LONG length = -2;
  ASSERT_TRUE(ReadFileToBuffer("C:\\empty.txt", &buffer, &length));
  EXPECT_EQ(0, length);
  ASSERT_NE(nullptr, buffer);
  // An empty file still gives a zeroed buffer. HeapSizeExt counts the heap's two spare bytes, so
  // they are subtracted to get the 516 asked for.
  EXPECT_EQ(516u, HeapSizeExt(buffer) - 2);
  for (int i = 0; i < 516; ++i) ASSERT_EQ(0, buffer[i]);
  HeapFreeExt(buffer);
  EXPECT_FALSE(ReadFileToBuffer("C:\\none.txt", &buffer, &length));
  // Both the prefix and the file URL form must be reduced to C:\abc.txt.
  HANDLE file = CreateFileExt("zel:file:///C:/abc.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  // Room for 32 hexadecimal digits and the terminator.
  char digest[33];
  MD5File(file, digest);
  EXPECT_STREQ("900150983cd24fb0d6963f7d28e17f72", digest);
  // Takes the handle's address so that it can reset the variable to INVALID_HANDLE_VALUE, which
  // keeps it from being closed twice.
  CloseHandleExt(&file);
  EXPECT_EQ(INVALID_HANDLE_VALUE, file);
  EXPECT_TRUE(CanOpenFile("C:\\abc.txt", 1));
  EXPECT_FALSE(CanOpenFile("C:\\abc.txt", 4));
  EXPECT_TRUE(FileExistsExt("zel:C:\\abc.txt"));
  EXPECT_FALSE(FileExistsExt("C:\\"));
}

// A file named from the drive, from the root without a drive, or by its host path is the same file
// to every call, down to a one-byte file's byte.
TEST_F(FileExtTest, EveryCallTakesTheSamePathForms) {
  Write("one.bin", "Q");
  std::string rooted = root_ + "/one.bin";
  for (char& c : rooted)
    if (c == '/') c = '\\';
  for (const std::string& path : {std::string("C:\\one.bin"), rooted, root_ + "/one.bin"}) {
    SCOPED_TRACE(path);
    BYTE* buffer = nullptr;
    LONG length = -2;
    ASSERT_TRUE(ReadFileToBuffer(path.c_str(), &buffer, &length));
    ASSERT_EQ(1, length);
    EXPECT_EQ('Q', buffer[0]);
    HeapFreeExt(buffer);
    EXPECT_TRUE(FileExistsExt(path.c_str()));
    EXPECT_TRUE(CanOpenFile(path.c_str(), 1));
    const DWORD attributes = GetPathAttributes(path.c_str());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, attributes);
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  // Cuts the eight characters of "\one.bin", leaving the folder: it exists as a directory but must
  // not count as a file.
  rooted.resize(rooted.size() - 8);
  EXPECT_FALSE(FileExistsExt(rooted.c_str()));
  EXPECT_TRUE(DirectoryExistsExt(rooted.c_str()));
  EXPECT_FALSE(FileExistsExt((rooted + "\\none.bin").c_str()));
}

TEST_F(FileExtTest, AHeldMappingNameIsTried21Times) {
  // The process id keeps two test runs at the same time from holding each other's name.
  const std::string name = "zelcc-test-held-" + std::to_string(getpid());
  HANDLE held = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  ASSERT_NE(nullptr, held);
  LogCapture capture;
  const ULONGLONG before = clock_.MonotonicNanoseconds();
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileMappingExt(name.c_str(), 4096));
  // Twenty-one attempts have twenty pauses between them, 10 seconds on the manual clock.
  EXPECT_EQ(20 * 500ull * 1000000ull, clock_.MonotonicNanoseconds() - before);
  const auto lines = capture.Lines();
  // Each attempt writes two lines, one for the returned error and one for the failure, so 21
  // attempts give 42 and the last has index 41. Error 183 is ERROR_ALREADY_EXISTS.
  ASSERT_EQ(42u, lines.size());
  EXPECT_EQ("CreateFileMappingExt: Name: \"" + name + "\" - Return - Error 183", lines[0]);
  EXPECT_EQ("CreateFileMappingExt: Name: \"" + name + "\" - Failed (183) - Retrying in 500 ms", lines[41]);
  CloseHandle(held);
  HANDLE fresh = CreateFileMappingExt(name.c_str(), 4096);
  // Both values are checked because the system call fails with null, while the helper gave
  // INVALID_HANDLE_VALUE above.
  EXPECT_NE(nullptr, fresh);
  EXPECT_NE(INVALID_HANDLE_VALUE, fresh);
  CloseHandle(fresh);
}

}  // namespace
