// Recording files by name pattern and date period, and the folder walk that lists them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "base/lockedlist.h"
#include "call/recording/filter.h"

namespace {

constexpr char kFile[] = "[alice] [bob@pbx.example] [01-31-2024] [10.20.30.400].wav";

TEST(RecordFileFilter, NamesPatternsPeriodsAndReferences) {
  struct Row {
    const char* reference;
    const char* pattern;
    const char* name;
    int period;
    BOOL match;
  };
  const Row rows[] = {
      // Day of the month: the 31st of any month, not the 30th.
      {"01/31/2024 00:00:00", "#d", kFile, 100, 1},
      {"03/31/2025 09:00:00", "#d", kFile, 100, 1},
      {"01/30/2024 10:20:30", "#d", kFile, 100, 0},
      {"02/07/2024 00:00:00", "#wd", kFile, 100, 1},  // both Wednesdays
      {"02/08/2024 00:00:00", "#wd", kFile, 100, 0},
      {"01/31/2023 00:00:00", "#dm", kFile, 100, 1},
      {"01/01/2024 00:00:00", "#my", kFile, 100, 1},
      {"01/01/2025 00:00:00", "#y", kFile, 100, 0},
      {"01/31/2024 00:00:00", "#D alice", kFile, 100, 1},  // prefix and its separator removed, any case
      {"01/31/2024 00:00:00", "#d carol", kFile, 100, 0},
      // The caller's period stays when the reference parses and no prefix names one.
      {"12/01/2024 00:00:00", "alice", kFile, 104, 1},
      {"12/01/2025 00:00:00", "alice", kFile, 104, 0},
      // Times and dates around the reference.
      {"01/31/2024 11:00:00", "", kFile, 2, 1},
      {"01/31/2024 12:00:00", "", kFile, 2, 0},
      {"02/06/2024 23:00:00", "", kFile, 8, 1},
      {"02/08/2024 00:00:00", "", kFile, 8, 0},
      {"06/01/2030 00:00:00", "", kFile, 14, 1},
      {"01/31/2024 10:20:30", "", kFile, 999, 0},
      // Name patterns: wildcards, substrings, and the generated digits (host part left out).
      {"01/31/2024 00:00:00", "*BOB*", kFile, 1, 1},
      {"01/31/2024 00:00:00", "-*bob*", kFile, 1, 0},
      {"01/31/2024 00:00:00", "20240131bob102030400", kFile, 1, 1},
      {"01/31/2024 00:00:00", "bob@pbx102030", kFile, 1, 0},
      // A reference that is no date-time turns the date test off.
      {"yesterday", "alice", kFile, 1, 1},
      {"yesterday", "carol", kFile, 1, 0},
      // A date field that is not MM-DD-YYYY: the name alone decides, no generated text.
      {"01/31/2024 00:00:00", "alice", "[alice] [bob] [2024-01-31] [10.20.30].wav", 1, 1},
      {"01/31/2024 00:00:00", "20240131", "[alice] [bob] [2024-01-31] [10.20.30].wav", 1, 0},
      // Without a reference, period 100 is today: a 2024 file is not.
      {"", "alice", kFile, 100, 0},
      {"", "alice", kFile, 14, 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(RecordFileMatch(row.reference, row.pattern, row.name, row.period), row.match)
        << row.reference << " | " << row.pattern << " | " << row.name << " | " << row.period;
  }
}

TEST(RecordFileFilter, FolderWalk) {
  char folder[] = "/tmp/zelcc-records-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string base = folder;
  mkdir((base + "/sub").c_str(), 0700);
  mkdir((base + "/[dir] [x] [01-31-2024] [10.20.30]").c_str(), 0700);
  for (const std::string& name : {base + "/[a] [b] [01-31-2024] [10.20.30].wav", base + "/plain.wav",
                                  base + "/.[h] [b] [01-31-2024] [10.20.30].wav",
                                  base + "/sub/[c] [d] [01-31-2024] [11.00.00].wav"}) {
    FILE* f = std::fopen(name.c_str(), "wb");
    std::fputs("12345", f);
    std::fclose(f);
  }
  for (BOOL recursive : {0, 1}) {
    LLRef holder{};
    ASSERT_NE(LockedListCreate(&holder), nullptr);
    EXPECT_EQ(RecordFilesEnum(folder, holder.list, "", "01/31/2024 00:00:00", 1, recursive), 1);
    ASSERT_EQ(LockedListGetCount(holder.list), recursive ? 2 : 1);
    bool listed = false;
    for (LONG i = 0; i < LockedListGetCount(holder.list); ++i) {
      auto* item = static_cast<LLITEM*>(LockedListGetItem(holder.list, i, TRUE));
      if (std::string(reinterpret_cast<const char*>(item->key)) ==
          "file://" + base + "\\[a] [b] [01-31-2024] [10.20.30].wav") {
        listed = true;
        EXPECT_EQ(LockedListGetItemValue(holder.list, i), 5u);
      }
    }
    EXPECT_TRUE(listed);
    LockedListFree(&holder);
  }
  LLRef missing{};
  LockedListCreate(&missing);
  EXPECT_EQ(RecordFilesEnum((base + "/none").c_str(), missing.list, "", "", 14, 0), 0);
  LockedListFree(&missing);
  std::system(("rm -rf " + base).c_str());
}

}  // namespace
