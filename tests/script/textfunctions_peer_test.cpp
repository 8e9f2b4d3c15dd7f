// The base64 and MD5 functions of window.external checked against the base64 and md5sum programs:
// texts in the ANSI code page (bytes 0x80-0xFF included), CR LF line breaks, and a file with NULs.
#include <gtest/gtest.h>
#include <platform/files.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "script/ownpage.h"

using namespace scripttest;

namespace {

// What a program prints for a file of the given bytes.
std::string ProgramOutput(const std::string& command, const std::string& bytes) {
  char path[] = "/tmp/zelcc-text-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  std::string out;
  if (written) {
    if (FILE* pipe = popen((command + " " + path).c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      pclose(pipe);
    }
  }
  unlink(path);
  return out;
}

bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(TextPrograms, Base64AndMD5AgreeWithThePrograms) {
  if (!HaveProgram("base64") || !HaveProgram("md5sum")) GTEST_SKIP() << "base64 or md5sum is not installed";
  Page page;
  // 1252 bytes: the euro sign and an accented letter.
  const std::string text = "Pre\xe7o: 5 \x80, " + std::string(100, 'x');
  const std::string script = "Pre\\u00e7o: 5 \\u20ac, " + std::string(100, 'x');
  std::string plain = ProgramOutput("base64 -w0", text);
  EXPECT_EQ("[0,\"" + plain + "\"]", page.Call("ZELConvertToBase64('" + script + "', 0)"));
  // With flag 2 the lines are 76 characters, ended by CR LF.
  std::string lines = ProgramOutput("base64 -w76", text);
  ASSERT_FALSE(lines.empty());
  lines.pop_back();
  EXPECT_EQ(lines, page.container->Eval("window.external.ZELConvertToBase64('" + script +
                                        "', 2)[1].replace(/\\r\\n/g, '\\n')"));
  EXPECT_EQ("true",
            page.container->Eval("window.external.ZELConvertFromBase64('" + plain + "')[1] == '" + script + "'"));
  EXPECT_EQ("[0,\"" + ProgramOutput("md5sum", text).substr(0, 32) + "\"]", page.Call("ZELMD5('" + script + "')"));

  // A file's digest, NUL bytes included.
  std::string bytes(70000, '\0');
  for (size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i);
  char path[] = "/tmp/zelcc-md5-XXXXXX";
  const int fd = mkstemp(path);
  std::string literal;
  for (char c : platform::SystemPath(path)) literal += c == '\\' ? std::string("\\\\") : std::string(1, c);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd, bytes.data(), bytes.size()));
  close(fd);
  std::string sum;
  if (FILE* pipe = popen((std::string("md5sum ") + path).c_str(), "r")) {
    char buffer[64] = {};
    if (fread(buffer, 1, 32, pipe) == 32) sum = buffer;
    pclose(pipe);
  }
  EXPECT_EQ("[0,\"" + sum + "\"]", page.Call("ZELMD5('" + literal + "', 1)"));
  unlink(path);
}

}  // namespace
