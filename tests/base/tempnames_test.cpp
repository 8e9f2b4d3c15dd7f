/*
 * Exercises temporary names, special folders, folder walks, size texts and PATH edits against real
 * files and real environment variables. The fixture points TMPDIR at a fresh folder and keeps it
 * in two spellings: folder_ for host calls such as mkdir, system_ for the backslash paths the
 * tested functions take and return. Tests that change the environment put it back, since later
 * tests share the process.
 */
#include "base/tempnames.h"

#include <gtest/gtest.h>
#include <platform/files.h>
#include <platform/registry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/lockedlist.h"

namespace {

// Temporary names land in a fresh folder (TMPDIR) under the default drive root "/".
class TempNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelcc-temp-XXXXXX";
    folder_ = mkdtemp(pattern);
    const char* old = getenv("TMPDIR");
    oldTmp_ = old ? old : "";
    setenv("TMPDIR", folder_.c_str(), 1);
    system_ = platform::SystemPath(folder_);
  }
  void TearDown() override {
    // An unset TMPDIR and an empty one are both saved as "", so both end up unset here.
    if (oldTmp_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    ASSERT_EQ(0, std::system(("rm -rf '" + folder_ + "'").c_str()));
  }
  std::string folder_, oldTmp_, system_;
};

TEST_F(TempNamesTest, NamesCarryThePrefixAndFoldersLeaveNoFile) {
  char name[MAX_PATH];
  ASSERT_TRUE(GetTempFileName(name));
  EXPECT_EQ(0u, std::string(name).find(system_ + "\\ZELCC")) << name;
  struct stat st;
  const std::string host = platform::HostPath(name);
  ASSERT_EQ(0, stat(host.c_str(), &st));
  EXPECT_EQ(0, st.st_size);
  char folder[MAX_PATH];
  ASSERT_TRUE(GetTemporaryFolderName(folder));
  EXPECT_EQ(0u, std::string(folder).find(system_ + "\\ZELCC")) << folder;
  // Searching from the last backslash limits the check to the final component; a dot in a parent
  // folder does not count.
  EXPECT_EQ(nullptr, strchr(strrchr(folder, '\\'), '.'));
  ASSERT_EQ(0, stat(platform::HostPath(folder).c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_NE(0, stat((platform::HostPath(folder) + ".tmp").c_str(), &st));
}

TEST_F(TempNamesTest, SpecialFolders) {
  char path[MAX_PATH];
  for (int kind : {0, 24, 257}) {
    // The old content shows that a failed lookup empties the buffer instead of leaving it alone.
    strcpy(path, "x");
    EXPECT_FALSE(GetSpecialFolder(kind, path));
    EXPECT_STREQ("", path);
  }
  ASSERT_TRUE(GetSpecialFolder(13, path));
  EXPECT_EQ(system_, path);
  ASSERT_TRUE(GetSpecialFolder(255, path));
  EXPECT_STREQ("C:\\Windows", path);
  char local[MAX_PATH], programs[MAX_PATH];
  ASSERT_TRUE(GetSpecialFolder(5, local));
  ASSERT_TRUE(GetSpecialFolder(1, programs));
  ASSERT_TRUE(GetSpecialFolder(15, path));
  // programs + 3 skips the drive part "C:\", so "C:\Apps" would contribute "Apps".
  EXPECT_EQ(std::string(local) + "\\VirtualStore\\" + (programs + 3), path);
  // Kind 6 has no shell folder: only the registry answers.
  platform::SetRegistryDatabasePath(folder_ + "/registry.db");
  EXPECT_FALSE(GetSpecialFolder(6, path));
  HKEY key = nullptr;
  ASSERT_EQ(
      ERROR_SUCCESS,
      RegCreateKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", &key));
  // Seven bytes: the six characters of C:\tmp and the terminating zero.
  RegSetValueExA(key, "Local Settings", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\tmp"), 7);
  RegCloseKey(key);
  ASSERT_TRUE(GetSpecialFolder(6, path));
  EXPECT_STREQ("C:\\tmp", path);
  // Reset before TearDown deletes the folder that holds registry.db.
  platform::SetRegistryDatabasePath("");
}

TEST_F(TempNamesTest, FolderWalks) {
  ASSERT_EQ(0, mkdir((folder_ + "/d").c_str(), 0755));
  ASSERT_EQ(0, mkdir((folder_ + "/d/sub").c_str(), 0755));
  for (const char* name : {"d/old.log", "d/mid.txt", "d/sub/new.log"}) {
    // The temporary stream closes at the end of the statement, so the five bytes are on disk
    // before the next file is made.
    std::ofstream(folder_ + "/" + name) << "12345";
    usleep(20000);  // distinct creation times
  }
  const std::string d = system_ + "\\d";
  FILETIME time;
  char path[MAX_PATH];
  ASSERT_TRUE(FindFolderFileByTime(d.c_str(), "*.log", &time, path, 2 | 4 | 1));
  EXPECT_EQ(d + "\\old.log", path);  // oldest wins when both are asked
  // Bit 4 asks for the newest file and bit 1 includes subfolders; without bit 1 the walk stays in
  // d and finds mid.txt.
  ASSERT_TRUE(FindFolderFileByTime(d.c_str(), nullptr, &time, path, 4 | 1));
  EXPECT_EQ(d + "\\sub\\new.log", path);
  ASSERT_TRUE(FindFolderFileByTime(d.c_str(), nullptr, &time, path, 4));
  EXPECT_EQ(d + "\\mid.txt", path);

  double size = 0;
  DWORD folders = 0, files = 0;
  ASSERT_TRUE(GetFolderStatistics(d.c_str(), &size, &folders, &files, TRUE));
  EXPECT_EQ(1u, folders);
  EXPECT_EQ(3u, files);
  EXPECT_EQ(15.0, size);

  LLRef holder = {nullptr};
  LockedListCreate(&holder);
  ASSERT_TRUE(ListFolderAsURLs(d.c_str(), holder.list, TRUE));
  std::vector<std::string> items;
  for (LONG i = 0; i < LockedListGetCount(holder.list); ++i)
    items.push_back(static_cast<const char*>(LockedListGetItem(holder.list, i, FALSE)));
  // A folder's own files precede its subfolder, whose entry comes before its contents. mid.txt
  // leads although old.log was created first, so creation time does not set the order.
  EXPECT_EQ((std::vector<std::string>{"file://" + d + "\\mid.txt", "file://" + d + "\\old.log",
                                      "folder://" + d + "\\sub", "file://" + d + "\\sub\\new.log"}),
            items);
  LockedListFree(&holder);
  EXPECT_FALSE(ListFolderAsURLs((d + "\\none").c_str(), nullptr, FALSE));
}

TEST(ByteSizes, ShortForms) {
  struct Case {
    double size;
    const char* text;
  } const cases[] = {{0, "0 bytes"},    {532, "532 bytes"},   {1023, "1023 bytes"},  {1024, "1.00 KB"},
                     {1340, "1.30 KB"}, {2400016, "2.28 MB"}, {123456789, "117 MB"}, {1073741824.0, "1.00 GB"}};
  // Digits are cut, not rounded: 1340 / 1024 is 1.308 and gives 1.30, and 123456789 bytes are
  // 117.7 MB and give 117.
  for (const Case& c : cases) {
    char text[64];
    FormatByteSize(c.size, text);
    EXPECT_STREQ(c.text, text) << c.size;
  }
}

TEST(PathVariable, AddsOnceAndRemoves) {
  const char* old = getenv("PATH");
  // Copied because the setenv calls below may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  setenv("PATH", "/bin;C:\\Tools", 1);
  // The file name is dropped and the folder compared without regard to case, so c:\tools matches
  // the existing entry and nothing is added.
  EditPathVariable("c:\\tools\\run.exe", TRUE);
  EXPECT_STREQ("/bin;C:\\Tools", getenv("PATH"));
  EditPathVariable("C:\\New\\x.exe", TRUE);
  EXPECT_STREQ("/bin;C:\\Tools;C:\\New", getenv("PATH"));
  EditPathVariable("C:\\Tools\\x.exe", FALSE);
  EXPECT_STREQ("/bin;C:\\New", getenv("PATH"));
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
