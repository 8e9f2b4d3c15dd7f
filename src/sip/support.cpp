/*
 * Holds independent byte and text helpers and the SQLite callbacks, with no shared state between
 * them.
 */
#include "sip/support.h"

#include <cstdlib>
#include <cstring>

// The count is in bytes and rounds up to whole words: 5 gives (5 - 1) / 4 + 1 = 2 groups, so `out`
// needs 8 bytes.
BYTE* MD5Encode(WORD count, BYTE* out, const DWORD* words) {
  if (count == 0) return nullptr;
  int groups = (count - 1) / 4 + 1;
  for (int i = 0; i < groups; ++i) {
    out[i * 4] = static_cast<BYTE>(words[i]);
    out[i * 4 + 1] = static_cast<BYTE>(words[i] >> 8);
    out[i * 4 + 2] = static_cast<BYTE>(words[i] >> 16);
    out[i * 4 + 3] = static_cast<BYTE>(words[i] >> 24);
  }
  return out;
}

BOOL PadBlockFill(DWORD blockSize, BYTE pad, BYTE* block) {
  // With a block of 16 and a pad of 5, bytes 11 to 15 become 5. Other pads leave the block
  // unchanged.
  if (pad > 0 && pad <= blockSize) memset(block + (blockSize - pad), pad, pad);
  return 1;
}

std::string& StrAppendInt(std::string& text, int value) {
  text += std::to_string(value);
  return text;
}

int ContactCountCallback(void* count, int columns, char** values, char** /*names*/) {
  if (columns >= 1 && count != nullptr)
    *static_cast<int*>(count) = values[0] != nullptr ? static_cast<int>(strtol(values[0], nullptr, 10)) : 0;
  // Zero tells SQLite to carry on with the query.
  return 0;
}

void SQLCharFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  char* result = static_cast<char*>(sqlite3_malloc(2));
  if (result == nullptr) {
    sqlite3_result_error_nomem(context);
    return;
  }
  result[0] = argc == 1 ? static_cast<char>(sqlite3_value_int(argv[0])) : '\0';
  result[1] = '\0';
  // SQLite takes over the buffer and releases it with sqlite3_free, so it must not be freed here.
  sqlite3_result_text(context, result, -1, sqlite3_free);
}

int SQLRegisterCharFunction(sqlite3* db) {
  // The -1 accepts any number of arguments, so SQLCharFunction checks argc itself. Registration
  // holds for this connection only.
  return sqlite3_create_function(db, "CHAR", -1, SQLITE_UTF8, nullptr, SQLCharFunction, nullptr, nullptr);
}
