// The reference of the test programs' start: a test program with one test and nothing of ours,
// compiled and linked as ours are.
#include <gtest/gtest.h>

TEST(Plain, Runs) {
  EXPECT_EQ(2, 1 + 1);
}
