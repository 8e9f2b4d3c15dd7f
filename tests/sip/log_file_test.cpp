// The process log (which carries the SIP trace records) is created readable by its user only.
#include <gtest/gtest.h>
#include <platform/files.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/log.h"
#include "sip/trace.h"

namespace {

std::string ReadAll(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "";
  std::string text(65536, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file));
  std::fclose(file);
  return text;
}

TEST(SipLogFile, CreatedForTheUserOnly) {
  char pattern[] = "/tmp/zelcc-logmode-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string host = folder + "/logs/sip.log";
  const std::string path = platform::SystemPath(folder) + "\\logs\\sip.log";
  const mode_t old = umask(0);  // even a permissive umask gives others no access
  ZELCCLOG log = {};
  LogInit(&log);
  ASSERT_TRUE(LogOpen(&log, path.c_str(), FALSE));
  umask(old);
  EXPECT_EQ(log.notClosed, 0u);  // still a new file, though it was made before it was opened
  SIPTraceWriteLog(&log, "<SIP:Event/>");
  struct stat st {};
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(LogClose(&log));
  const std::string text = ReadAll(host);
  EXPECT_EQ(text.rfind("       [STARTED] ", 0), 0u) << text;
  EXPECT_NE(text.find("<SIP:Event/>"), std::string::npos);

  // An existing log is appended to and keeps its mode.
  chmod(host.c_str(), 0640);
  ASSERT_TRUE(LogOpen(&log, path.c_str(), FALSE));
  ASSERT_TRUE(LogClose(&log));
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadAll(host).rfind(text, 0), 0u);
  LogDestroy(&log);
  ASSERT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
}

}  // namespace
