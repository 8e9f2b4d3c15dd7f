// The adaptive speech codec's tables come from a program and a training recipe: made again
// from the same speech and noise, they equal the committed file byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "test_tree.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

TEST(IsacTables, TrainingReproducesTheCommittedTables) {
  if (!Have("espeak-ng") || !Have("sox")) GTEST_SKIP() << "espeak-ng or sox is not installed; table check skipped";
  char dir[] = "/tmp/isac-tables-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/tables_data.cpp";
  const std::string cmd = "sh '" + test_tree::Source("tools/isac_tables/training.sh") + "' '" +
                          test_tree::Dirs().build + "' '" + out + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string made = ReadFile(out);
  const std::string committed = ReadFile(test_tree::Source("src/media/coding/codecs/isac/tables_data.cpp"));
  std::remove(out.c_str());
  rmdir(dir);
  ASSERT_FALSE(made.empty());
  EXPECT_TRUE(made == committed) << "the tables differ from what the training makes; run tools/isac_tables/training.sh";
}
