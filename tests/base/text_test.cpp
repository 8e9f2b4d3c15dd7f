// The base text toolkit's own part: one pair of enclosing quotes removed, and kept trims.
#include "base/text.h"

#include <gtest/gtest.h>

namespace {

TEST(BaseText, UnquoteRemovesOneMatchingPairOnly) {
  struct Case {
    const char* text;
    const char* unquoted;
  } cases[] = {
      {"\"a b\"", "a b"}, {"'a'", "a"},     {"\"\"", ""},       {"\"a'", "\"a'"},
      {"\"", "\""},       {"''x''", "'x'"}, {"plain", "plain"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(base::Unquote(c.text), c.unquoted) << c.text;
  EXPECT_EQ(base::Unquote(base::TrimBlanks(" \t'name' ")), "name");
  EXPECT_EQ(base::Trimmed("\tkept\t"), "kept");
}

}  // namespace
