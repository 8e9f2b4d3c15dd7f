/*
 * Checks three groups of helpers without any SIP traffic: the byte encoder and block padder, the
 * integer append, and the SQLite callbacks. The SQLite test runs against an in-memory database.
 * The character function must be registered on that connection before a query can call it.
 */
#include "sip/support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Length 0 returns null and leaves the zeroed buffer alone. Length 5 rounds up to two words, so 8
// bytes are written.
TEST(SipSupport, MD5EncodeWritesWordsLowByteFirst) {
  const DWORD words[2] = {0x04030201u, 0x08070605u};
  BYTE out[8] = {};
  EXPECT_EQ(MD5Encode(0, out, words), nullptr);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(MD5Encode(5, out, words), out);  // a partial word still writes a whole group
  const BYTE expected[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(memcmp(out, expected, 8), 0);
}

// A pad of 3 overwrites the last three of 8 bytes with the value 3. A pad of 9 exceeds the block,
// which stays unchanged although the call still returns true.
TEST(SipSupport, PadBlockFillAndDecimalAppend) {
  struct {
    BYTE pad;
    const char* expected;
  } rows[] = {{0, "abcdefgh"}, {3, "abcde\3\3\3"}, {8, "\x8\x8\x8\x8\x8\x8\x8\x8"}, {9, "abcdefgh"}};
  for (const auto& row : rows) {
    BYTE block[9] = "abcdefgh";
    EXPECT_TRUE(PadBlockFill(8, row.pad, block));
    EXPECT_EQ(memcmp(block, row.expected, 8), 0) << int(row.pad);
  }
  std::string text = "port=";
  EXPECT_EQ(StrAppendInt(text, -42), "port=-42");
}

TEST(SipSupport, SqliteCallbacks) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(SQLRegisterCharFunction(db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE CONTACT(NAME TEXT, CUSTOM TEXT);"
                         "INSERT INTO CONTACT VALUES('a','LDAP'),('b','LDAP'),('c','');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Starts at -1 so that a callback that never ran cannot pass for a count of zero.
  int count = -1;
  ASSERT_EQ(sqlite3_exec(db, "SELECT COUNT(*) FROM CONTACT WHERE CUSTOM='LDAP'", ContactCountCallback, &count, nullptr),
            SQLITE_OK);
  EXPECT_EQ(count, 2);

  struct {
    const char* query;
    const char* expected;
  } rows[] = {{"SELECT CHAR(65)", "A"}, {"SELECT CHAR(65, 66)", ""}, {"SELECT CHAR()", ""}};
  // A wrong argument count yields an empty string, not SQL NULL, which would arrive as a null
  // pointer and fail the comparison.
  for (const auto& row : rows) {
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, row.query, -1, &statement, nullptr), SQLITE_OK) << row.query;
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), row.expected) << row.query;
    // The column text belongs to the statement, so it is compared before this call.
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
}

}  // namespace
