// Path forms (file-system or URL) and small shared text helpers.
#pragma once

#include <platform/text.h>
#include <platform/types.h>

#include <string>
#include <vector>

// 1 when the text begins with "zel:" (any case); with `strip` those four characters are removed in place.
BOOL IsZELURL(char* text, BOOL strip);
BOOL IsZELURL(const char* text);
// Behind one optional "zel:": two slashes, "http:", "https:" or "www." (any case).
BOOL IsWebURL(const char* path);
// A web address by its scheme or "www." (behind an optional "zel:"); unlike IsWebURL, a path led by
// two slashes is none: behind "zel:" that is a path from the loader's folder.
bool IsWebAddress(const char* path);
// Removes one leading "zel:" (any case) in place; 1 when it was there.
BOOL StripZelPrefix(WCHAR* url);
// The file a "zel:" URL names: the URL without its query ("?...") and fragment ("#..."), which
// name no file (two slashes behind the scheme lead a path too). A web address behind the scheme,
// and a text without the scheme, come back whole.
std::string ZELURLFilePart(const char* text);

// The zone tests of a "zel:" URL (one leading "zel:" skipped, not case-sensitive); false for null
// or empty text. Local: "file:", two slashes or backslashes, or a drive letter and colon. Web: two
// slashes, "http:", "https:" or "www.".
bool ZELIsLocalPath(const WCHAR* url);
bool ZELIsWebURL(const WCHAR* url);

// The wide file-system form of a local path: slashes become backslashes; a "file:" URL is
// unescaped and loses its scheme and leading backslashes, and gets "\\" in front unless a drive
// ("C:" or "C|") follows. 0, leaving the text as it was, when the path is not local.
BOOL FileUrlToPath(std::u16string* text);
// Backslashes become slashes, then FileUrlToPath; a local path then gets "file://" in front and
// the answer is 0. Anything else answers 1 without the prefix.
DWORD PathToFileUrl(std::u16string* text);

// 1 when the path was brought into URL form; 0 for the file-system form, neither, or empty.
BOOL SmartNormalizePath(char* path);
// 1 when the path is a web URL and was brought into URL form. The path needs room for 7 more
// characters ("file://").
BOOL NormalizePathToURLFormat(char* path);

void LoadBigEndianPair(const BYTE bytes[8], DWORD pair[2]);
// "%x" of the value into 512 characters.
void HexTextW(WCHAR* text, DWORD value);
// Removes every character of the set from the text; returns the text.
char* StrEraseChars(char* text, const char* set);
// Replaces every occurrence, scanning on after each inserted replacement.
void StringReplaceAll(std::string& text, const std::string& find, const std::string& replacement);

// The first entry whose text key equals `key` without regard to case, or the end.
template <typename Table>
auto MapFindNoCase(Table& table, const char* key) -> decltype(table.begin()) {
  auto it = table.begin();
  for (; it != table.end(); ++it) {
    if (_stricmp(it->first.c_str(), key) == 0) break;
  }
  return it;
}

// A user name pattern: "alice" matches "sip:alice@host"; a pattern with an at sign only itself.
struct UserPattern {
  std::string text;
  size_t length;
  BOOL noAt;
};
UserPattern MakeUserPattern(const char* text);
BOOL UserPatternMatch(const UserPattern& pattern, const char* candidate);
// The first text of the table that matches, or null.
const char* UserPatternFind(const std::vector<std::string>& table, const UserPattern& pattern);

// 0 when |value| < 0.001 (value x 1000 truncates to 0), else -1 or 1.
int SignWithDeadZone(double value);
// Zeroes a 128-character and a 64-character field of a record.
void WipeTextFields(char (&first)[128], char (&second)[64]);
