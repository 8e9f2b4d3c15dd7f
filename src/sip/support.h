// Small support functions: the MD5 word encoder, the tail fill of a cipher block, the decimal
// append, and the callbacks the contact database registers with SQLite.
#pragma once

#include <platform/types.h>
#include <sqlite3.h>

#include <string>

// Writes ((count - 1) / 4) + 1 groups of four bytes, each word least significant byte first; a
// count of 0 writes nothing and returns null. Returns `out` otherwise.
BYTE* MD5Encode(WORD count, BYTE* out, const DWORD* words);
// Sets the last `pad` bytes of the block to `pad` when 0 < pad <= block size; 1.
BOOL PadBlockFill(DWORD blockSize, BYTE pad, BYTE* block);
std::string& StrAppendInt(std::string& text, int value);
// Row callback of "SELECT COUNT(*) FROM CONTACT WHERE CUSTOM='LDAP'": stores the first column.
int ContactCountCallback(void* count, int columns, char** values, char** names);
// The SQL function CHAR(code): a one-character text.
void SQLCharFunction(sqlite3_context* context, int argc, sqlite3_value** argv);
// Registers CHAR with the database; SQLITE_OK on success.
int SQLRegisterCharFunction(sqlite3* db);
