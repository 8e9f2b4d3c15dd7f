/*
 * Formats durations, numbers and file times, computes percentages, builds the CRAM-MD5 mail
 * answer, trims paths, sends key events and copies folders. The functions are largely independent
 * of each other; the only state kept here is the trace sink, an atomic pointer. The text functions
 * write into a caller's buffer whose size they are not told, so the caller must provide room for
 * the longest result. SMTPCramMD5Response returns a heap block instead, which the caller frees
 * with HeapFreeExt.
 */
#include "base/helpers.h"

#include <platform/clock.h>
#include <platform/files.h>
#include <platform/threads.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/crypto.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/listvalues.h"
#include "base/locks.h"
#include "base/params.h"

namespace {
std::atomic<ZELTraceSink> g_sink{nullptr};
}  // namespace

void SetZELTraceSink(ZELTraceSink sink) {
  g_sink = sink;
}

void ZELTraceText(const char* format, ...) {
  // The sink is read once, so a change made by another thread between the test and the call cannot
  // turn it null. Lines are cut at 2047 characters.
  ZELTraceSink sink = g_sink.load();
  if (!sink) return;
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  sink(line);
}

// 3725 seconds split into 1, 2 and 5 and give "01 hr 02 min 05 seg"; 3605 drops the zero minutes
// and gives "01 hr 05 seg". For 0 no branch writes, so the text is empty and the result FALSE. The
// largest DWORD gives 1193046 hours and needs 25 bytes with the terminator.
BOOL DurationText(DWORD seconds, char* out) {
  if (!out) return FALSE;
  const int h = static_cast<int>(seconds / 3600);
  const int m = static_cast<int>((seconds % 3600) / 60);
  const int s = static_cast<int>(seconds % 60);
  out[0] = '\0';
  if (h && m && s) {
    std::sprintf(out, "%02d hr %02d min %02d seg", h, m, s);
  } else if (h && m) {
    std::sprintf(out, "%02d hr %02d min", h, m);
  } else if (h && s) {
    std::sprintf(out, "%02d hr %02d seg", h, s);
  } else if (h) {
    std::sprintf(out, "%02d hr", h);
  } else if (m && s) {
    std::sprintf(out, "%02d min %02d seg", m, s);
  } else if (m) {
    std::sprintf(out, "%02d min", m);
  } else if (s) {
    std::sprintf(out, "%02d seg", s);
  }
  return out[0] != '\0';
}

BOOL FormatGroupedNumber(double value, char* out) {
  if (!out) return FALSE;
  // The largest double prints 309 digits here, so 400 bytes hold any value.
  char digits[400];
  std::snprintf(digits, sizeof digits, "%.0f", value);
  const char* p = digits;
  std::string text;
  // The sign is moved over first so that it does not count as a digit in the grouping.
  if (*p == '-') text += *p++;
  const size_t n = std::strlen(p);
  for (size_t i = 0; i < n; ++i) {
    // A dot goes before a digit when the number of digits left is a multiple of three: "1234567"
    // gets dots at i = 1 (6 left) and i = 4 (3 left). Testing i keeps "123456" from starting with
    // a dot.
    if (i && (n - i) % 3 == 0) text += '.';
    text += p[i];
  }
  // Longer texts are cut, so out needs at most 33 bytes.
  if (text.size() > 32) text.resize(32);
  std::sprintf(out, "%s", text.c_str());
  return TRUE;
}

// What percentage a is of b: 50 and 200 give 25. Fractions are dropped and negative results become
// 0.
DWORD PercentRatio(double a, double b) {
  if (a == 0 || b == 0) return 0;
  const double r = a * 100.0 / b;
  return r < 0 ? 0 : static_cast<DWORD>(r);
}

// The a percent share of b: 25 and 200 give 50. Fractions are dropped and negative results become
// 0.
DWORD PercentOf(double a, double b) {
  if (b == 0) return 0;
  const double r = b * (a / 100.0);
  return r < 0 ? 0 : static_cast<DWORD>(r);
}

BOOL IsValidHandleValue(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

BOOL FileTimeToText(BOOL toLocal, const FILETIME* fileTime, char* out) {
  if (!out) return FALSE;
  // The placeholder is written first, so a null, zero or unconvertible time returns it with TRUE;
  // FALSE means only that out is null.
  std::strcpy(out, "00/00/0000 00:00:00");
  if (!fileTime || (fileTime->dwLowDateTime == 0 && fileTime->dwHighDateTime == 0) ||
      fileTime->dwLowDateTime == 0xD6534000u || fileTime->dwHighDateTime == 0x00DF1A8Cu)
    return TRUE;
  FILETIME time = *fileTime;
  if (toLocal) FileTimeToLocalFileTime(fileTime, &time);
  SYSTEMTIME st{};
  if (!FileTimeToSystemTime(&time, &st)) return TRUE;
  std::sprintf(out, "%02d/%02d/%04d %02d:%02d:%02d", st.wMonth, st.wDay, st.wYear, st.wHour, st.wMinute, st.wSecond);
  return TRUE;
}

namespace {

// HMAC over MD5: the digest is MD5(outer + MD5(inner + data)), where inner and outer are the
// 64-byte key block XORed with 0x36 and 0x5c.
void HmacMd5(const BYTE* key, size_t keyLength, const BYTE* data, size_t length, BYTE digest[16]) {
  BYTE block[64] = {0};
  // A key longer than the 64-byte MD5 block is replaced by its 16-byte digest; in both cases the
  // rest of the block stays zero as padding.
  if (keyLength > 64) {
    MD5Context c;
    MD5Init(&c);
    MD5Update(&c, key, static_cast<DWORD>(keyLength));
    MD5Final(block, &c);
  } else {
    std::memcpy(block, key, keyLength);
  }
  BYTE inner[64];
  BYTE outer[64];
  for (int i = 0; i < 64; ++i) {
    inner[i] = block[i] ^ 0x36;
    outer[i] = block[i] ^ 0x5c;
  }
  MD5Context c;
  MD5Init(&c);
  MD5Update(&c, inner, 64);
  MD5Update(&c, data, static_cast<DWORD>(length));
  BYTE first[16];
  MD5Final(first, &c);
  MD5Init(&c);
  MD5Update(&c, outer, 64);
  MD5Update(&c, first, 16);
  MD5Final(digest, &c);
}

}  // namespace

// The challenge is decoded in place, so the caller's text is overwritten. Returns null when an
// argument is null or when decoding or encoding fails.
char* SMTPCramMD5Response(const char* password, char* challenge, const char* user) {
  if (!password || !challenge || !user) return nullptr;
  const DWORD capacity = static_cast<DWORD>(std::strlen(challenge)) + 1;
  // The decoded challenge may hold any byte; its length comes from the encoded text.
  const DWORD decoded = Base64DecodedLength(challenge);
  if (!Base64DecodeInPlace(challenge, capacity)) return nullptr;
  BYTE digest[16];
  HmacMd5(reinterpret_cast<const BYTE*>(password), std::strlen(password), reinterpret_cast<const BYTE*>(challenge),
          std::min<DWORD>(decoded, capacity), digest);
  char hex[33];
  DigestToHex(digest, hex);
  const std::string answer = std::string(user) + " " + hex;
  // The block must hold the base64 form because encoding is also in place: a 38-character answer
  // gets 50 + 8 = 58 bytes, and its padded base64 takes 52 characters and a terminator.
  const DWORD size = static_cast<DWORD>(answer.size() * 4 / 3 + 8);
  char* out = static_cast<char*>(HeapAllocExt(size));
  std::memcpy(out, answer.c_str(), answer.size() + 1);
  if (!Base64EncodeInPlace(out, size)) {
    HeapFreeExt(out);
    return nullptr;
  }
  return out;
}

bool GetPathBaseW(const WCHAR* path, WCHAR* out) {
  if (!path || !out) return false;
  WCHAR copy[MAX_PATH] = {0};
  size_t n = 0;
  // Stopping one short of MAX_PATH keeps the zeroed copy terminated; a longer path is cut, and its
  // base is taken from the cut text.
  while (path[n] && n < MAX_PATH - 1) {
    copy[n] = path[n];
    ++n;
  }
  // Compares without regard to ASCII case. A path shorter than the prefix fails at its terminator,
  // so the loop does not read beyond the text.
  auto startsWith = [&](const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i) {
      WCHAR c = copy[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<WCHAR>(c + 32);
      if (c != static_cast<WCHAR>(prefix[i])) return false;
    }
    return true;
  };
  const bool web = startsWith("http://") || startsWith("https://") || startsWith("ftp://");
  const bool local = !web && ((n >= 2 && copy[1] == ':') || copy[0] == '\\' || copy[0] == '/');
  if (!web && !local) return false;
  const WCHAR separator = web ? '/' : '\\';
  const WCHAR other = web ? '\\' : '/';
  size_t last = static_cast<size_t>(-1);
  for (size_t i = 0; i < n; ++i) {
    // Separators are unified before the last one is recorded, so mixed slashes still give the
    // right folder.
    if (copy[i] == other) copy[i] = separator;
    if (copy[i] == separator) last = i;
  }
  if (last == static_cast<size_t>(-1) || last + 1 >= MAX_PATH) return false;
  std::memcpy(out, copy, (last + 1) * sizeof(WCHAR));
  out[last + 1] = 0;
  return true;
}

void RingBufferLock(ZELCBUFFER* buffer) {
  if (buffer) LockRecord(&buffer->lock);
}

void RingBufferUnlock(ZELCBUFFER* buffer) {
  if (buffer) UnlockRecord(&buffer->lock);
}

BOOL DetachWindowThreadInput(HWND first, HWND second) {
  const DWORD a = first ? GetWindowThreadProcessId(first, nullptr) : GetCurrentThreadId();
  const DWORD b = second ? GetWindowThreadProcessId(second, nullptr) : 0;
  // With a null second window nothing is detached, and the result is TRUE all the same.
  if (second && a != b) AttachThreadInput(a, b, FALSE);
  return TRUE;
}

BOOL SendKeyEvent(BOOL keyDown, BYTE virtualKey) {
  DWORD flags = 0;
  // Page Up through the arrow keys, Insert and Delete share scan codes with the numeric keypad;
  // the extended flag tells them apart.
  if ((virtualKey >= 0x21 && virtualKey <= 0x28) || virtualKey == 0x2D || virtualKey == 0x2E)
    flags |= KEYEVENTF_EXTENDEDKEY;
  if (!keyDown) flags |= KEYEVENTF_KEYUP;
  keybd_event(virtualKey, static_cast<BYTE>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC)), flags, 0);
  return TRUE;
}

BOOL DictionarySetText(Dictionary* dictionary, const char* name, const char* value) {
  if (!dictionary || !name) return FALSE;
  if (!dictionary->list) LLRefCreate(dictionary);
  // The key is built before locking and freed after unlocking, so the list is held only for the
  // store.
  char* key = ZELFormatQualifiedName(nullptr, name);
  LockedListLock(dictionary->list);
  ListSetTextValue(dictionary->list, key, value ? value : "");
  LockedListUnlock(dictionary->list);
  HeapFreeExt(key);
  return TRUE;
}

BOOL CopyFolderTree(const char* source, const char* target, const char* patterns, DWORD reserved, DWORD flags) {
  if (!source || !*source || !target || !*target) return FALSE;
  if (!DirectoryExistsExt(target) && !CreateDirectoryExt(target)) return FALSE;
  const std::string search = std::string(source) + "\\*";
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA(search.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return TRUE;
  // The first failure ends the loop, and its FALSE also stops the calling levels; files copied
  // before it stay in the target.
  BOOL ok = TRUE;
  do {
    // Skips "." and "..", which would otherwise make the recursion endless, and with them every
    // name that starts with a dot.
    if (entry.cFileName[0] == '.') continue;
    const std::string from = std::string(source) + "\\" + entry.cFileName;
    const std::string to = std::string(target) + "\\" + entry.cFileName;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Sub-folders are not tested against the patterns, so one without matching files is still
      // created in the target.
      if ((flags & 1) && !CopyFolderTree(from.c_str(), to.c_str(), patterns, reserved, flags)) ok = FALSE;
    } else if (MatchPatternList(patterns, entry.cFileName, 0)) {
      if (!CreateParentDirectory(to.c_str()) || !CopyFileExt(from.c_str(), to.c_str())) ok = FALSE;
    }
  } while (ok && FindNextFileA(find, &entry));
  FindClose(find);
  return ok;
}
