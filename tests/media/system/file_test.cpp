/*
 * Writes, reads and reopens small files through FileWrapper and compares the results with what an
 * independent stream finds on disk. Paths lie in a temporary directory that the fixture makes
 * before a test and removes after it. One wrapper is reused across several opens, so later checks
 * in a test depend on the state the earlier calls left: the byte count, the read position, and
 * whether the file is still open.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "media/system/file_wrapper.h"

namespace dederi {
namespace {

class FileWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array rather
    // than a pointer to a literal.
    char pattern[] = "/tmp/zelcc-file-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string Path(const char* name) { return dir_ + "/" + name; }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
};

TEST_F(FileWrapperTest, MaximumSizeRefusesTheWriteThatWouldPassIt) {
  std::unique_ptr<FileWrapper> file(FileWrapper::Create());
  ASSERT_EQ(file->OpenFile(Path("max.raw").c_str(), false), 0);
  EXPECT_TRUE(file->Open());
  EXPECT_EQ(file->SetMaxFileSize(100), 0);
  const std::string sixty(60, 'a'), forty(40, 'b');
  EXPECT_TRUE(file->Write(sixty.data(), 60));
  // 60 + 40 fills the limit of 100 exactly and is accepted; the next byte would make 101.
  EXPECT_TRUE(file->Write(forty.data(), 40));
  EXPECT_FALSE(file->Write("c", 1));
  // The refusal flushed what was written; the file stays open.
  EXPECT_EQ(Contents(Path("max.raw")), sixty + forty);
  EXPECT_TRUE(file->Open());
  // Rewinding a written file starts the count again.
  EXPECT_EQ(file->Rewind(), 0);
  EXPECT_TRUE(file->Write("d", 1));
  EXPECT_TRUE(file->Write("", 0));  // writing nothing keeps the file open
  EXPECT_TRUE(file->Open());
  EXPECT_FALSE(file->Write(nullptr, 1));
  EXPECT_FALSE(file->Write("x", -1));
  EXPECT_EQ(file->CloseFile(), 0);
  EXPECT_FALSE(file->Open());
  EXPECT_FALSE(file->Write("x", 1));
  EXPECT_EQ(file->Flush(), -1);
}

TEST_F(FileWrapperTest, ReadOnlyFileClosesAfterAShortReadUnlessItLoops) {
  {
    std::ofstream out(Path("in.raw"), std::ios::binary);
    out << "0123456789";
  }
  std::unique_ptr<FileWrapper> file(FileWrapper::Create());
  ASSERT_EQ(file->OpenFile(Path("in.raw").c_str(), true), 0);
  char buf[8];
  EXPECT_FALSE(file->Write("x", 1));
  EXPECT_EQ(file->WriteText("%d", 1), -1);
  EXPECT_EQ(file->Read(buf, 8), 8);
  // Eight of the ten bytes are gone, so this read gets two, and without looping a short read
  // closes the file.
  EXPECT_EQ(file->Read(buf, 8), 2);
  EXPECT_FALSE(file->Open());
  EXPECT_EQ(file->Read(buf, 8), -1);
  EXPECT_EQ(file->Rewind(), -1);

  ASSERT_EQ(file->OpenFile(Path("in.raw").c_str(), true, true), 0);
  EXPECT_EQ(file->Read(buf, 8), 8);
  // The same short read leaves a looping file open, so the rewind below can start over at the
  // first byte.
  EXPECT_EQ(file->Read(buf, 8), 2);
  EXPECT_TRUE(file->Open());
  EXPECT_EQ(file->Rewind(), 0);
  EXPECT_EQ(file->Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "012");
  EXPECT_EQ(file->Read(buf, -1), -1);
}

TEST_F(FileWrapperTest, NamesAndFailedOpens) {
  std::unique_ptr<FileWrapper> file(FileWrapper::Create());
  char name[10];
  EXPECT_EQ(file->FileName(name, sizeof name), -1);

  ASSERT_EQ(file->OpenFile(Path("first.txt").c_str(), false, false, true), 0);
  EXPECT_EQ(file->WriteText("%s=%d\n", "x", 5), 4);
  EXPECT_EQ(file->FileName(name, sizeof name), 0);
  // The ten-character buffer holds nine characters and the terminator; the longer path is cut, and
  // the call still succeeds.
  EXPECT_EQ(std::string(name), Path("first.txt").substr(0, 9));

  // A failed open keeps the previous file.
  EXPECT_EQ(file->OpenFile(Path("missing/file").c_str(), false), -1);
  EXPECT_EQ(file->OpenFile(std::string(FileWrapper::kMaxFileNameSize, 'n').c_str(), false), -1);
  EXPECT_TRUE(file->Open());
  EXPECT_EQ(file->WriteText("y\n"), 2);
  // Text still buffered by the wrapper would be missing when Contents reads the file through its
  // own stream.
  EXPECT_EQ(file->Flush(), 0);
  EXPECT_EQ(Contents(Path("first.txt")), "x=5\ny\n");

  // The system's '\' separators reach the same file.
  std::string windows_path = Path("first.txt");
  for (char& c : windows_path) {
    if (c == '/') c = '\\';
  }
  ASSERT_EQ(file->OpenFile(windows_path.c_str(), true), 0);
  char buf[4];
  EXPECT_EQ(file->Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "x=5\n");
  EXPECT_EQ(file->CloseFile(), 0);
  EXPECT_EQ(file->FileName(name, sizeof name), -1);
}

}  // namespace
}  // namespace dederi
