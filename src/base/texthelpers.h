// Small text and line helpers of the script functions, the pre-processors and the network
// servers: one field of a comma-separated line, the n-th dot of a name, appending a word, the
// byte-order mark of loaded text, and reading and sending the short text lines of the simple
// socket protocols. Every output buffer is filled with bounded copies.
#pragma once

#include <platform/sockets.h>
#include <platform/types.h>

#include <cstddef>
#include <string>

// The mark at the start of the bytes: 2 for UTF-8 (EF BB BF), 8 for UTF-16 big-endian (FE FF), 4
// for UTF-16 little-endian (FF FE); 0 for none, for fewer bytes than the mark and for null.
DWORD DetectTextBOM(const BYTE* bytes, size_t size);

// Copies one field of a comma-separated line into `out` (at most capacity - 1 bytes, always
// terminated). A leading double quote opens a quoted field, in which the delimiter and line ends
// are literal and two double quotes stand for one; outside quotes the field ends at the delimiter,
// a carriage return or a line feed. Returns the position of the character that ended the field,
// or null when the text ended.
const char* ParseCsvField(char* out, const char* text, char delimiter, size_t capacity);

// The n-th "." of the text (counting from 1); null when n <= 0 or there are fewer dots.
const char* StrFindNthDot(const char* text, int n);

// Appends the word, with one blank before it when the text is not empty and does not end with a
// blank. A word that does not fit the capacity leaves the text as it was; 1 when appended.
BOOL AppendWord(char* text, size_t capacity, const char* word);

// The value after the name, both found outside quotes: from behind the name up to the first blank,
// comma or semicolon outside quotes. 0 (value empty) when the name is absent.
BOOL ExtractParameterAfter(const char* name, const char* text, std::string* value);

// The "<" before an occurrence of the name (found without case) with only blanks and tabs between
// them; null when no occurrence has one.
const char* FindTagStart(const char* text, const char* name);

// Copies a wide text into a buffer of 512 characters: a longer text is cut to 511 and the answer is
// 0x8007007A (insufficient buffer), else 0.
inline constexpr size_t kWideCopySize = 512;
HRESULT WideCopy512(const WCHAR* source, WCHAR* destination);

// 1 when the text holds no ".-" (a disabled part of a dotted name); 1 for null.
BOOL HasNoDotDash(const char* text);

// 1 for a local path (an optional "zel:" in front, then "\\", "//", a drive and colon, or "file:")
// whose only ":" is its drive colon and which holds none of * ? " < > |. Behind "file:" and its
// slashes the rest is held to the drive-colon rule.
BOOL IsValidFilePath(const char* path);

// Reduces a device interface path to its device part, in place: when a backslash follows the first
// "#" (or there is no "#"), the text is cut at its last backslash; then the class part, from "#{"
// to its closing brace, is removed.
char* PathMacroPrepare(char* text);

// Size of the ReceiveLine buffer.
inline constexpr size_t kReceiveLineSize = 80;
// Zero-fills the 80-byte buffer and reads one byte at a time up to and including a line feed:
// 1 with the line (its line feed kept), 0 when 79 bytes came without one (they stay in the
// buffer), on an error or when the peer closed.
BOOL ReceiveLine(char* buffer, SOCKET socket);
// Removes every tab from the text, in place, and sends the rest. 1 unless the send fails.
BOOL SendTextWithoutTabs(char* text, SOCKET socket);
