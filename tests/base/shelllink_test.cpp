// Shortcut files: what CreateShellLink writes reads back field for field, only present fields are
// written, and a shortcut whose target is gone is not read.
#include "base/shelllink.h"

#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/files.h>
#include <platform/threads.h>

#include <cstring>
#include <string>

namespace {

class ShellLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    folder_ = std::string(temp) + "shelllink" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder_.c_str(), nullptr);
    target_ = folder_ + "\\target.txt";
    HANDLE h = CreateFileA(target_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(h);
  }
  void TearDown() override {
    for (const char* name : {"\\target.txt", "\\a.lnk", "\\b.lnk"}) DeleteFileA((folder_ + name).c_str());
    RemoveDirectoryA(folder_.c_str());
    CoUninitialize();
  }
  std::string folder_, target_;
};

TEST_F(ShellLinks, WrittenFieldsReadBack) {
  ShellLinkRecord written{};
  std::strcpy(written.target, target_.c_str());
  std::strcpy(written.description, "Opens the target");
  std::strcpy(written.iconLocation, "\\icons\\app.ico");
  std::strcpy(written.workingDirectory, folder_.c_str());
  std::strcpy(written.arguments, "--flag \"two words\"");
  written.iconIndex = 3;
  written.showCommand = 7;
  written.hotKey = 0x0641;
  const std::string link = folder_ + "\\a.lnk";
  ASSERT_TRUE(CreateShellLink(&written, link.c_str()));
  ShellLinkRecord read;
  std::memset(&read, 'x', sizeof read);
  ASSERT_TRUE(ReadShellLink(&read, link.c_str()));
  EXPECT_STREQ(written.target, read.target);
  EXPECT_STREQ(written.description, read.description);
  EXPECT_STREQ(written.iconLocation, read.iconLocation);
  EXPECT_STREQ(written.workingDirectory, read.workingDirectory);
  EXPECT_STREQ(written.arguments, read.arguments);
  EXPECT_EQ(3, read.iconIndex);
  EXPECT_EQ(7, read.showCommand);
  EXPECT_EQ(0x0641, read.hotKey);

  // A target that is gone does not resolve: nothing is read.
  DeleteFileA(target_.c_str());
  std::memset(&read, 'x', sizeof read);
  EXPECT_FALSE(ReadShellLink(&read, link.c_str()));
  EXPECT_EQ('x', read.target[0]);
  EXPECT_FALSE(ReadShellLink(&read, (folder_ + "\\missing.lnk").c_str()));
}

TEST_F(ShellLinks, OnlyPresentFieldsAreWritten) {
  // Arguments without an icon location are still written; absent texts read back empty and the
  // show command keeps its default (normal).
  ShellLinkRecord written{};
  std::strcpy(written.target, target_.c_str());
  std::memset(written.arguments, 'a', sizeof written.arguments);  // no terminator: a bounded copy
  const std::string link = folder_ + "\\b.lnk";
  ASSERT_TRUE(CreateShellLink(&written, link.c_str()));
  ShellLinkRecord read;
  ASSERT_TRUE(ReadShellLink(&read, link.c_str()));
  EXPECT_EQ(std::string(sizeof read.arguments - 1, 'a'), read.arguments);
  EXPECT_STREQ("", read.iconLocation);
  EXPECT_STREQ("", read.description);
  EXPECT_EQ(1, read.showCommand);
  EXPECT_EQ(0, read.hotKey);
}

}  // namespace
