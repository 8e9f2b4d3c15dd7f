/*
 * Runs the Windows-style file calls against real folders on the host and checks their results,
 * their last errors and what ends up on disk. The fixture points the drive root, a setting shared
 * by the whole process, at a temporary folder. Tests prepare or inspect files through host paths
 * and use "C:\" paths for the calls under test, so both views must agree. Two tests fork to show
 * that share modes and named mappings reach across processes. The volume and path tests at the end
 * use no fixture, so one that changes the drive root must put it back itself.
 */
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <platform/files.h>
#include <platform/kernel_object.h>
#include <platform/shell.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// Every test runs with the drive root in a fresh folder, so "C:\x" is <folder>/x.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place with the name it chose.
    char pattern[] = "/tmp/zelcc-files-XXXXXX";
    root_ = mkdtemp(pattern);
    platform::SetDriveRoot(root_);
  }
  void TearDown() override {
    // Drops the setting first, so the drive doesn't point at a folder that is being deleted.
    platform::SetDriveRoot("");
    // A test may leave read-only entries behind, and rm can't empty a folder it may not write to,
    // so write permission is given back first.
    std::string command = "chmod -R u+w '" + root_ + "' && rm -rf '" + root_ + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
  }
  std::string Host(const std::string& name) const { return root_ + "/" + name; }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next call looks at it.
  void Write(const std::string& name, const std::string& text) const { std::ofstream(Host(name)) << text; }
  std::string root_;
};

// By default a missing file is created, so the first share mode case makes the file that the later
// ones open.
HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition = OPEN_ALWAYS) {
  return CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Each open's access must be allowed by the other's share mode, in both directions. With W/SR then
// R/SRW, the first lets others read and the second lets others write, so both succeed. With R/SR
// then RW/SRW, the first doesn't share writes, so the second open fails.
TEST_F(FilesTest, ShareModesRefuseWhatThePlatformRefuses) {
  constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = R | W;
  constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = SR | SW;
  struct Case {
    DWORD access1, share1, access2, share2;
    bool second;
  } const cases[] = {
      {R, 0, R, SRW, false},   // no sharing at all
      {R, SR, R, SR, true},    // two readers sharing reads
      {W, SR, R, SRW, true},   // a reader beside a writer that shares reads
      {W, SR, W, SRW, false},  // the first refuses a second writer
      {R, SRW, W, SR, true},   // denying writes while nobody else writes
      {R, SRW, R, SR, true},   {RW, SRW, RW, SRW, true},
      {0, 0, RW, SRW, true},  // an open without access never conflicts
      {R, SR, RW, SRW, false},
  };
  for (const Case& c : cases) {
    // Names the failing row by its hexadecimal access and share values.
    SCOPED_TRACE(testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/"
                                    << c.share2);
    HANDLE first = Open("C:\\shared.txt", c.access1, c.share1);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open("C:\\shared.txt", c.access2, c.share2);
    if (c.second) {
      EXPECT_NE(second, INVALID_HANDLE_VALUE);
      CloseHandle(second);
    } else {
      EXPECT_EQ(second, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    CloseHandle(first);
  }
  // Once the holder closes, the file opens again.
  HANDLE again = Open("C:\\shared.txt", GENERIC_WRITE, 0);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
}

TEST_F(FilesTest, ShareModesHoldBetweenProcesses) {
  Write("held.txt", "x");
  // Two pipes set the order: the child reports on ready once it has tried the open, then keeps its
  // handle until the parent writes to release.
  int ready[2], release[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(release));
  const pid_t pid = fork();
  if (pid == 0) {
    HANDLE h = Open("C:\\held.txt", GENERIC_READ, 0, OPEN_EXISTING);
    // A failed open is reported as well, so the parent stops at its check instead of testing a
    // file nobody holds.
    char c = h == INVALID_HANDLE_VALUE ? 'n' : 'y';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    // Leaves without running the fixture's teardown, which would delete the folder under the
    // parent. The handle isn't closed first, so the process's end has to free the file.
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  ASSERT_EQ('y', c);
  // This open shares everything, so the refusal comes from the child's share mode of 0.
  EXPECT_EQ(Open("C:\\held.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // Deleting is refused for the same reason while the child holds the file.
  EXPECT_FALSE(DeleteFileA("C:\\held.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  (void)!write(release[1], "x", 1);
  int status = 0;
  // Only after the child has ended is its hold certain to be gone; without this wait the next open
  // could come too early.
  waitpid(pid, &status, 0);
  HANDLE h = Open("C:\\held.txt", GENERIC_READ, 0, OPEN_EXISTING);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST_F(FilesTest, NamesAreFoundWithoutRegardToCase) {
  ASSERT_EQ(0, mkdir(Host("Folder").c_str(), 0755));
  Write("Folder/A.TXT", "hello");
  HANDLE h = Open("C:\\folder\\a.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buffer[16] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(5u, read);
  EXPECT_STREQ("hello", buffer);
  CloseHandle(h);
  // Forward slashes and a small drive letter name the same file.
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), GetFileAttributesA("c:/FOLDER/a.Txt"));
  // An exact name that does not exist yet is created as written.
  h = Open("C:\\FOLDER\\New.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  struct stat st;
  // The host path is exact: the file must be in the existing "Folder", not in a new "FOLDER", and
  // keep the spelling of its own name.
  EXPECT_EQ(0, stat(Host("Folder/New.txt").c_str(), &st));
}

TEST_F(FilesTest, DispositionsAndTheirErrors) {
  EXPECT_EQ(Open("C:\\missing.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  // A missing folder gives a different error from a missing file in a folder that exists.
  EXPECT_EQ(Open("C:\\nowhere\\x.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  Write("a.txt", "0123456789");
  EXPECT_EQ(Open("C:\\a.txt", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
  HANDLE h = Open("C:\\a.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The open succeeds and still sets an error code, which is how a caller learns that the file was
  // there before.
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  // Starts as 1 to show that the call writes the high half.
  DWORD high = 1;
  EXPECT_EQ(10u, GetFileSize(h, &high));
  EXPECT_EQ(0u, high);
  EXPECT_EQ(4u, SetFilePointer(h, 4, nullptr, FILE_BEGIN));
  // Cuts the file at the pointer, which leaves "0123". Two back from the new end is 2, so "xyz"
  // lands after "01" and the file grows to 5 bytes.
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(2u, SetFilePointer(h, -2, nullptr, FILE_END));
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "xyz", 3, &written, nullptr));
  // The pointer stands at 5, so going back 100 would end before the file's start.
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(h, -100, nullptr, FILE_CURRENT));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NEGATIVE_SEEK), GetLastError());
  CloseHandle(h);
  std::ifstream in(Host("a.txt"));
  // The extra parentheses keep this from being read as a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ("01xyz", text);
  // An existing file is opened and emptied.
  h = Open("C:\\a.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
  EXPECT_EQ(0u, GetFileSize(h, nullptr));
  CloseHandle(h);
}

// While the read-only bit is set, opening for writing, deleting and replacing by a move are
// refused with the same error. Clearing it makes the same move succeed.
TEST_F(FilesTest, AttributesReadOnlyAndHidden) {
  Write("r.txt", "x");
  EXPECT_TRUE(SetFileAttributesA("C:\\r.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  // FILE_ATTRIBUTE_NORMAL is reported only when no other attribute is set.
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), GetFileAttributesA("C:\\r.txt"));
  EXPECT_EQ(Open("C:\\r.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_FALSE(DeleteFileA("C:\\r.txt"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  Write("s.txt", "y");
  EXPECT_FALSE(MoveFileExA("C:\\s.txt", "C:\\r.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_TRUE(SetFileAttributesA("C:\\r.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), GetFileAttributesA("C:\\r.txt"));
  EXPECT_TRUE(MoveFileExA("C:\\s.txt", "C:\\r.txt", MOVEFILE_REPLACE_EXISTING));
  // The last argument forbids overwriting, so the first copy creates the file and the second one
  // fails.
  EXPECT_TRUE(CopyFileA("C:\\r.txt", "C:\\t.txt", TRUE));
  EXPECT_FALSE(CopyFileA("C:\\r.txt", "C:\\t.txt", TRUE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
  EXPECT_TRUE(DeleteFileA("C:\\t.txt"));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("C:\\t.txt"));
}

TEST_F(FilesTest, DirectoriesAndListings) {
  EXPECT_TRUE(CreateDirectoryA("C:\\d", nullptr));
  EXPECT_FALSE(CreateDirectoryA("C:\\d", nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  // Only the last folder of a path is created; the missing parent "x" is an error.
  EXPECT_FALSE(CreateDirectoryA("C:\\x\\y", nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  for (const char* name : {"d/one.txt", "d/Two.TXT", "d/a.log", "d/ab.log"}) Write(name, "z");
  EXPECT_FALSE(RemoveDirectoryA("C:\\d"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_DIR_NOT_EMPTY), GetLastError());
  // The names are kept in a set because the order of a listing isn't part of the check. Patterns
  // ignore case but results keep the stored spelling, "?" stands for one character and so leaves
  // out "ab.log", and "*" also lists "." and "..".
  struct Case {
    const char* pattern;
    std::set<std::string> names;
  } cases[] = {
      {"C:\\d\\*.txt", {"one.txt", "Two.TXT"}},
      {"C:\\d\\?.log", {"a.log"}},
      {"C:\\d\\*", {".", "..", "one.txt", "Two.TXT", "a.log", "ab.log"}},
      {"C:\\d\\two.txt", {"Two.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(c.pattern, &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::set<std::string> seen;
    // The first match arrives with the call that opens the search, so it is recorded before asking
    // for the next.
    do {
      seen.insert(data.cFileName);
    } while (FindNextFileA(find, &data));
    // Read before FindClose, which could replace the error.
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
    EXPECT_TRUE(FindClose(find));
    EXPECT_EQ(c.names, seen);
  }
  WIN32_FIND_DATAA data;
  // A folder without a match and a folder that doesn't exist are told apart by the error.
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA("C:\\d\\*.none", &data));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA("C:\\nowhere\\*", &data));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
}

TEST_F(FilesTest, PathsInTheSystemsForm) {
  char buffer[MAX_PATH];
  char* part = nullptr;
  EXPECT_GT(GetFullPathNameA("C:\\a\\.\\b\\..\\c.txt", MAX_PATH, buffer, &part), 0u);
  EXPECT_STREQ("C:\\a\\c.txt", buffer);
  // Points into buffer, at the last name of the path.
  EXPECT_STREQ("c.txt", part);
  // The drive is added, giving "C:\x\y.z": 8 characters and the terminator make 9.
  EXPECT_EQ(9u, GetFullPathNameA("\\x\\y.z", 4, buffer, nullptr));  // size needed, with the terminator
  EXPECT_EQ("C:\\sub\\f", platform::SystemPath(root_ + "/sub/f"));
  ASSERT_GT(GetTempPathA(MAX_PATH, buffer), 0u);
  EXPECT_EQ('\\', buffer[strlen(buffer) - 1]);
  CreateDirectoryA("C:\\tmp", nullptr);
  char name[MAX_PATH];
  // The 0 asks the call to choose the number itself and to create the file.
  const UINT unique = GetTempFileNameA("C:\\tmp", "ZELCC", 0, name);
  ASSERT_NE(0u, unique);
  EXPECT_EQ(0, strncmp(name, "C:\\tmp\\ZELCC", 12)) << name;
  // This also shows that the file exists: for a missing one the attributes are all ones, and the
  // directory bit would be set.
  EXPECT_EQ(0u, GetFileAttributesA(name) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(0u, GetTempFileNameA("C:\\none", "ZELCC", 0, name));
}

// "." and ".." are resolved in the text and stop at the drive's root, as on the platform: no form
// reaches the file beside the root, and a folder that does not exist may be left by "..".
TEST_F(FilesTest, DotsNeverClimbAboveTheDriveRoot) {
  ASSERT_EQ(0, mkdir(Host("drive").c_str(), 0755));
  ASSERT_EQ(0, mkdir(Host("drive/work").c_str(), 0755));
  // Two files share a name but not their content, so the text that comes back tells which folder
  // was reached.
  Write("secret.txt", "above");
  Write("drive/secret.txt", "root");
  Write("drive/work/x", "work");
  // Moves the root one level below the fixture's folder, which leaves room for a file above it.
  // The teardown still removes the whole tree.
  platform::SetDriveRoot(Host("drive"));
  // Gives the file's text, or the error number as text, so a failed open shows up in the
  // comparison with its cause.
  auto read = [](const char* path) {
    HANDLE h = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return std::string("error ") + std::to_string(GetLastError());
    char buffer[16] = {};
    DWORD got = 0;
    ReadFile(h, buffer, sizeof buffer - 1, &got, nullptr);
    CloseHandle(h);
    return std::string(buffer, got);
  };
  const struct {
    const char* path;
    const char* content;
  } cases[] = {
      {"C:\\..\\secret.txt", "root"},
      {"C:\\work\\..\\..\\secret.txt", "root"},
      {"C:..\\secret.txt", "root"},
      {"c:/../../../secret.txt", "root"},
      {"C:\\.\\..\\.\\secret.txt", "root"},
      {"C:\\work\\sub\\..\\x", "work"},  // "sub" does not exist
      {"C:\\work\\sub\\..\\..\\..\\SECRET.TXT", "root"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.content, read(c.path)) << c.path;
    // The host path uses the names stored on disk, so the row with "SECRET.TXT" also has to end in
    // "secret.txt".
    EXPECT_EQ(Host("drive/") + (c.content == std::string("work") ? "work/x" : "secret.txt"), platform::HostPath(c.path))
        << c.path;
  }
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA("C:\\..\\..\\*.txt", &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, find);
  EXPECT_STREQ("secret.txt", data.cFileName);
  // "root" has 4 bytes and "above" has 5, so the size shows which file was listed.
  EXPECT_EQ(4u, data.nFileSizeLow);
  FindClose(find);

  // Writes, folders and moves land under the root too.
  HANDLE h = Open("C:\\..\\new.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  EXPECT_TRUE(CreateDirectoryA("C:..\\made", nullptr));
  EXPECT_TRUE(MoveFileA("C:\\new.txt", "C:\\work\\..\\..\\moved.txt"));
  struct stat st;
  EXPECT_EQ(0, stat(Host("drive/moved.txt").c_str(), &st));
  EXPECT_EQ(0, stat(Host("drive/made").c_str(), &st));
  // None of the three may have appeared beside the drive root.
  for (const char* above : {"new.txt", "made", "moved.txt"}) EXPECT_NE(0, stat(Host(above).c_str(), &st)) << above;

  // A relative path from a folder on the drive stops at the root as well.
  struct Back {
    char folder[4096] = {};
    ~Back() { EXPECT_EQ(0, chdir(folder)); }
  } back;
  ASSERT_NE(nullptr, getcwd(back.folder, sizeof back.folder));
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\work"));
  // From "work" one ".." reaches the root and the other two have no effect.
  EXPECT_EQ("root", read("..\\..\\..\\secret.txt"));
  EXPECT_EQ("work", read(".\\x"));
}

TEST_F(FilesTest, NamedMappingsAreSharedAndReportAnExistingName) {
  // The process id keeps test runs at the same time from sharing a mapping.
  const std::string name = "zelcc-test-map-" + std::to_string(getpid());
  HANDLE first = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  ASSERT_NE(nullptr, first);
  // A new name must leave the error at success, because the error is the only thing that tells it
  // from the second call, which also returns a handle.
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
  HANDLE second = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  // A length of 0 maps the whole object.
  char* a = static_cast<char*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(nullptr, a);
  strcpy(a, "seen");
  const pid_t pid = fork();
  if (pid == 0) {
    // The child opens the mapping by name instead of using the inherited handle or view. Its exit
    // code tells which step failed: 1 for the open, 2 for the view, 3 for the text.
    HANDLE other = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    const char* b = other ? static_cast<const char*>(MapViewOfFile(other, FILE_MAP_READ, 0, 0, 0)) : nullptr;
    _exit(!other ? 1 : !b ? 2 : strcmp(b, "seen") != 0 ? 3 : 0);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_EQ(0, status);
  EXPECT_TRUE(UnmapViewOfFile(a));
  // The address is no longer a view, so a second unmap has to fail.
  EXPECT_FALSE(UnmapViewOfFile(a));
  CloseHandle(first);
  CloseHandle(second);
  // Both handles and the view are gone by now, so the name must be free again.
  EXPECT_EQ(nullptr, OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  // The contents live in a private file while the name is held, and go with the last holder.
  struct stat st;
  const std::string path = platform::NamedObjectPath(name, ".map");
  EXPECT_NE(0, stat(path.c_str(), &st));
  HANDLE third = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // Only the owner may read and write the file.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  const char* fresh = static_cast<const char*>(MapViewOfFile(third, FILE_MAP_READ, 0, 0, 0));
  EXPECT_EQ(0, fresh[0]);  // a new mapping starts zeroed
  UnmapViewOfFile(fresh);
  CloseHandle(third);
}

TEST(VolumeInformation, TheRootFileSystemsIdIsTheSerialNumber) {
  struct statvfs info;
  ASSERT_EQ(0, statvfs("/", &info));
  DWORD serial = 0, length = 0;
  // The name starts as "x", so the empty label expected below must have been written by the call.
  char name[16] = "x", system[16] = {};
  ASSERT_TRUE(GetVolumeInformationA("C:\\", name, sizeof name, &serial, &length, nullptr, system, sizeof system));
  // The file system's id is cut down to the 32 bits of a serial number.
  EXPECT_EQ(static_cast<DWORD>(info.f_fsid), serial);
  EXPECT_STREQ("", name);
  EXPECT_STREQ("ZELCCFS", system);
  // Each output is optional.
  EXPECT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
  // "ZELCCFS" needs 8 bytes with its terminator, so 3 are too few.
  EXPECT_FALSE(GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, system, 3));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

// Drive C is the drive root; its device is the source of the mount that holds the root.
TEST(VolumeInformation, DriveCIsTheDeviceOfTheRootsMount) {
  // Bit 0 is drive A, so bit 2 alone means that C is the only drive.
  EXPECT_EQ(1u << 2, GetLogicalDrives());
  std::ifstream table("/proc/self/mountinfo");
  std::string line, device;
  while (std::getline(table, line)) {
    const size_t dash = line.find(" - ");
    // The two slashes are the root within the file system and the mount point. After the dash come
    // the type and the source. The loop doesn't stop at a match, so the last mount on "/" counts,
    // the one that covers earlier ones.
    if (dash == std::string::npos || line.find(" / / ") == std::string::npos) continue;
    std::istringstream rest(line.substr(dash + 3));
    std::string type;
    rest >> type >> device;
  }
  char target[MAX_PATH] = {};
  // The length counts the name's terminator and the extra zero that ends the list.
  ASSERT_EQ(device.size() + 2, QueryDosDeviceA("C:", target, sizeof target));
  EXPECT_EQ(device, target);
  EXPECT_EQ(0u, QueryDosDeviceA("C:", target, 2));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(0u, QueryDosDeviceA("COM1", target, sizeof target));
}

// Only drive C: has a root; its kind follows the type of the mount that holds the drive root.
TEST(VolumeInformation, DriveTypesFollowTheMountOfTheDriveRoot) {
  EXPECT_EQ(static_cast<UINT>(DRIVE_NO_ROOT_DIR), GetDriveTypeA("Q:\\"));
  // Only a root has a drive type; a folder on the drive is refused like an unknown drive.
  EXPECT_EQ(static_cast<UINT>(DRIVE_NO_ROOT_DIR), GetDriveTypeA("C:\\tmp"));
  const UINT root = GetDriveTypeA("C:\\");
  EXPECT_TRUE(root >= DRIVE_REMOVABLE && root <= DRIVE_RAMDISK) << root;
  // Null stands for the root of the current drive, and "c:" works without its backslash.
  EXPECT_EQ(root, GetDriveTypeA(nullptr));
  EXPECT_EQ(root, GetDriveTypeA("c:"));
  struct statfs shm;
  // Where /dev/shm is missing or isn't a tmpfs, this part is skipped.
  if (statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC) {
    platform::SetDriveRoot("/dev/shm");
    EXPECT_EQ(static_cast<UINT>(DRIVE_RAMDISK), GetDriveTypeA("C:\\"));
    // Without a fixture there is no teardown to put the root back for later tests.
    platform::SetDriveRoot("");
  }
}

// Works on the text alone, so none of these paths has to exist. In the network path ".." can
// remove the share but not the server, a relative path keeps its closing backslash, and an empty
// path becomes the root.
TEST(PathCanonicalize, DotsGoAndNeverClimbAboveTheRoot) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
               {"C:\\..\\..\\x", "C:\\x"},
               {"\\\\server\\share\\..\\..\\y", "\\\\server\\y"},
               {"a\\b\\..\\", "a\\"},
               {"C:\\a\\.", "C:\\a"},
               {"", "\\"}};
  for (const auto& c : cases) {
    char out[MAX_PATH] = {};
    ASSERT_TRUE(PathCanonicalizeA(out, c.in)) << c.in;
    EXPECT_STREQ(c.out, out) << c.in;
  }
  char out[MAX_PATH];
  // 3 + 260 characters can't fit a buffer of MAX_PATH, so the call must fail.
  EXPECT_FALSE(PathCanonicalizeA(out, ("C:\\" + std::string(MAX_PATH, 'a')).c_str()));
}

}  // namespace
