// The shortcuts we write are read by lnkinfo (liblnk-utils), an independent reader of the format:
// target, arguments, working directory and icon location come out as written.
#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/files.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/shelllink.h"

namespace {

TEST(LnkInfoPeer, ReadsOurShortcut) {
  if (system("command -v lnkinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed";
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // mkdtemp replaces the six X's in place, so the template has to be a writable array.
  char folder[] = "/tmp/lnkinfoXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  // The folder is kept in two spellings: host with slashes for fopen and lnkinfo, system with
  // backslashes for the record and CreateShellLink.
  const std::string host = folder;
  std::string system = host;  // the program's own form of the path
  for (char& c : system)
    if (c == '/') c = '\\';
  FILE* target = fopen((host + "/target.txt").c_str(), "w");
  ASSERT_NE(nullptr, target);
  fclose(target);

  // Value initialisation zeroes the record, so fields not set below are zero when it is written.
  ShellLinkRecord record{};
  std::snprintf(record.target, sizeof record.target, "%s\\target.txt", system.c_str());
  std::snprintf(record.workingDirectory, sizeof record.workingDirectory, "%s", system.c_str());
  std::strcpy(record.arguments, "--open \"the file\"");
  std::strcpy(record.iconLocation, "\\icons\\app.ico");
  std::strcpy(record.description, "Our shortcut");
  record.iconIndex = 2;
  ASSERT_TRUE(CreateShellLink(&record, (system + "\\our.lnk").c_str()));

  // Standard error is joined to the output, so the message of a failing lnkinfo shows in the
  // assertion below.
  FILE* pipe = popen(("lnkinfo '" + host + "/our.lnk' 2>&1").c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  EXPECT_EQ(0, pclose(pipe)) << output;
  // Searching for the bare values keeps the test independent of lnkinfo's labels and layout.
  for (const std::string& expected :
       {std::string(record.target), std::string(record.workingDirectory), std::string(record.arguments),
        std::string(record.iconLocation), std::string(record.description)})
    EXPECT_NE(std::string::npos, output.find(expected)) << expected << "\n" << output;

  // rmdir removes just an empty folder, so both files go first.
  std::remove((host + "/our.lnk").c_str());
  std::remove((host + "/target.txt").c_str());
  rmdir(folder);
  CoUninitialize();
}

}  // namespace
