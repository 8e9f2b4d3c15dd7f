// INI files through the profile functions: edits keep the rest of the file and its line ends,
// reads find names without case, and nothing a caller passes can add lines of its own.
#include <gtest/gtest.h>
#include <platform/files.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelcc-profile-XXXXXX";
    root_ = mkdtemp(pattern);
    platform::SetDriveRoot(root_);
  }
  void TearDown() override {
    platform::SetDriveRoot("");
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  void Write(const std::string& text) const { std::ofstream(root_ + "/a.ini", std::ios::binary) << text; }
  std::string Read() const {
    std::ostringstream out;
    out << std::ifstream(root_ + "/a.ini", std::ios::binary).rdbuf();
    return out.str();
  }
  std::string root_;
};

TEST_F(ProfileTest, WritesChangeOnlyTheirLines) {
  struct Case {
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } const cases[] = {
      // A missing file is made; sections and keys are appended.
      {nullptr, "Main", "a", "1", "[Main]\r\na=1\r\n"},
      {"[Main]\r\na=1\r\n", "Other", "b", "2", "[Main]\r\na=1\r\n[Other]\r\nb=2\r\n"},
      // A key found without case is replaced in place; a new one goes after the section's last line.
      {"[main]\r\nA = 1\r\n\r\n[x]\r\n", "MAIN", "a", "9", "[main]\r\na=9\r\n\r\n[x]\r\n"},
      {"[Main]\r\na=1\r\n\r\n[x]\r\n", "Main", "b", "2", "[Main]\r\na=1\r\nb=2\r\n\r\n[x]\r\n"},
      // LF and lone CR files keep their line end.
      {"[Main]\na=1\n", "Main", "b", "2", "[Main]\na=1\nb=2\n"},
      {"[Main]\ra=1\r", "Main", "a", "3", "[Main]\ra=3\r"},
      // A null value removes the key, a null key the section and its keys.
      {"[Main]\r\na=1\r\nb=2\r\n", "Main", "a", nullptr, "[Main]\r\nb=2\r\n"},
      {"[A]\r\nx=1\r\n[Main]\r\na=1\r\n[B]\r\ny=2\r\n", "main", nullptr, nullptr, "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
      // Names are found and written without their outer blanks.
      {"[Main]\r\na=1\r\n", " Main ", " a\t", "2", "[Main]\r\na=2\r\n"},
      {nullptr, " New ", " b ", "1", "[New]\r\nb=1\r\n"},
      // A section without a name is found by a blank one (both names are empty).
      {"[ ]\r\na=1\r\n", " ", "a", "2", "[ ]\r\na=2\r\n"},
      // Comments are not keys.
      {"[Main]\r\n;a=old\r\n", "Main", "a", "1", "[Main]\r\n;a=old\r\na=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before ? c.before : "(none)") + " / " + (c.key ? c.key : "(null)"));
    unlink((root_ + "/a.ini").c_str());
    if (c.before) Write(c.before);
    EXPECT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, "C:\\a.ini"));
    EXPECT_EQ(c.after, Read());
  }
}

TEST_F(ProfileTest, RefusedWritesLeaveTheFileAlone) {
  Write("[Main]\r\na=1\r\n");
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringA("Main", "a", "1\r\n[Evil]\r\nb=2", "C:\\a.ini"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "a", "1", "C:\\a.ini"));
  EXPECT_FALSE(WritePrivateProfileStringA("Main", "a", "1", "C:\\missing\\a.ini"));
  // Names the file could not give back.
  for (const auto& [section, key] : {std::pair<const char*, const char*>{"Main", "a=b"},
                                     {"Main", "[Evil]"},
                                     {"Main", " [Evil"},
                                     {"Ma]in", "a"},
                                     {"Ma]in", nullptr}}) {
    SCOPED_TRACE(std::string(section) + " / " + (key ? key : "(null)"));
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA(section, key, "1", "C:\\a.ini"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  }
  EXPECT_EQ("[Main]\r\na=1\r\n", Read());
  // A key may hold a bracket after its first character.
  EXPECT_TRUE(WritePrivateProfileStringA("Main", "item[0]", "x", "C:\\a.ini"));
  char buffer[8];
  EXPECT_EQ(1u, GetPrivateProfileStringA("Main", "item[0]", "", buffer, sizeof buffer, "C:\\a.ini"));
}

// The file is replaced whole: its mode and a link to it stay, no temporary file is left, and writers
// on several threads lose none of each other's keys.
TEST_F(ProfileTest, RewritesReplaceTheFileWhole) {
  Write("[Main]\r\n");
  ASSERT_EQ(0, chmod((root_ + "/a.ini").c_str(), 0640));
  ASSERT_EQ(0, symlink((root_ + "/a.ini").c_str(), (root_ + "/link.ini").c_str()));
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < 25; ++i) {
        const std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_TRUE(WritePrivateProfileStringA("Main", key.c_str(), "v", t % 2 ? "C:\\link.ini" : "C:\\a.ini"));
      }
    });
  for (std::thread& writer : writers) writer.join();
  char buffer[4];
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i) {
      const std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
      ASSERT_EQ(1u, GetPrivateProfileStringA("Main", key.c_str(), "", buffer, sizeof buffer, "C:\\a.ini")) << key;
    }
  struct stat st {};
  ASSERT_EQ(0, lstat((root_ + "/link.ini").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(0, stat((root_ + "/a.ini").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root_)) ++entries;
  EXPECT_EQ(2u, entries);
}

TEST_F(ProfileTest, ReadsValuesAndNameLists) {
  Write("[Main]\r\nname = \"quoted value\" \r\nempty=\r\n[Other]\nk=v\n");
  char buffer[64];
  struct Case {
    const char* section;
    const char* key;
    std::string expected;
  } const cases[] = {
      {"MAIN", "NAME", "quoted value"},
      {" Main\t", " name ", "quoted value"},
      {"Main", "empty", ""},
      {"Main", "missing", "fallback"},
      {"Nope", "name", "fallback"},
      {"Main", nullptr, std::string("name\0empty\0", 11)},
      {nullptr, nullptr, std::string("Main\0Other\0", 11)},
  };
  for (const Case& c : cases) {
    const DWORD n = GetPrivateProfileStringA(c.section, c.key, "fallback", buffer, sizeof buffer, "C:\\a.ini");
    EXPECT_EQ(c.expected, std::string(buffer, n)) << (c.key ? c.key : "(list)");
  }
  // Too small: the value is cut, a list ends in two NULs.
  EXPECT_EQ(4u, GetPrivateProfileStringA("Main", "name", "", buffer, 5, "C:\\a.ini"));
  EXPECT_STREQ("quot", buffer);
  EXPECT_EQ(4u, GetPrivateProfileStringA(nullptr, nullptr, "", buffer, 6, "C:\\a.ini"));
  EXPECT_EQ(std::string("Main\0\0", 6), std::string(buffer, 6));
}

}  // namespace
