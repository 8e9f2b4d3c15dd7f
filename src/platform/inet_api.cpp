// The cookie and URL-cache calls of wininet.h over the jar and the cache index.
#include <platform/files.h>
#include <platform/text.h>
#include <platform/wininet.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "inet_internal.h"

#ifndef ERROR_INVALID_OPERATION
#define ERROR_INVALID_OPERATION 4317L
#endif

namespace {

namespace inet = platform::inet;

// Returns empty for null, so the wide calls can pass an absent cookie name straight through, as
// the ANSI calls do with their own check. The first conversion only measures. Because the length
// is given as -1, n counts the terminator too: "abc" gives 4 and the string is sized 3.
std::string Narrow(LPCWSTR text) {
  if (!text) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n - 1) : 0, '\0');
  // Writes n units, the last being the terminator, which lands on the string's own closing null.
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The way back from Narrow, with the same measuring call and the same n - 1. It reads c_str() up
// to the first null, so text behind an embedded null would be dropped.
std::u16string Wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::u16string out(n > 0 ? static_cast<size_t>(n - 1) : 0, u'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  return out;
}

// Checked ahead of the jar calls because CookiesFor answers an unusable URL with an empty text,
// which could not be told from a URL that has no cookies.
bool CookieUrl(const std::string& url) {
  inet::Url parsed;
  return inet::ParseUrl(url, &parsed) && (parsed.scheme == "http" || parsed.scheme == "https") && !parsed.host.empty();
}

// The cookie text of a URL for the Get calls, or false with the last error set.
bool CookieText(const std::string& url, const std::string& name, DWORD flags, std::string* text) {
  if (!CookieUrl(url)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *text = inet::CookiesFor(url, (flags & INTERNET_COOKIE_HTTPONLY) != 0, name);
  // No cookie is reported as an error, not as an empty success. Callers therefore never get a text
  // of length zero from the Get calls.
  if (text->empty()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return false;
  }
  return true;
}

// Sizes are in characters and count the terminator, for both widths: "a=1" needs 4, also in the
// wide call, where that is 8 bytes. A null buffer is a question for the size and succeeds; a short
// buffer fails. In each case *size ends up as the needed count.
template <class Char>
BOOL CopyOut(const std::basic_string<Char>& text, Char* data, LPDWORD size) {
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (!data) {
    *size = needed;
    return TRUE;
  }
  if (*size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, text.c_str(), needed * sizeof(Char));
  *size = needed;
  return TRUE;
}

// With a name, the jar gets "name=data", so data may carry attributes: "id" and "7; path=/" become
// "id=7; path=/". Without one, data must already be a whole cookie line. A cookie that deletes
// itself by its expiry counts as accepted too, since only kRejected fails.
DWORD SetCookie(const std::string& url, const std::string& name, const std::string& data, DWORD flags) {
  if (!CookieUrl(url)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return COOKIE_STATE_UNKNOWN;
  }
  const std::string text = name.empty() ? data : name + "=" + data;
  if (inet::SetCookieFrom(url, text, (flags & INTERNET_COOKIE_HTTPONLY) != 0) == inet::CookieResult::kRejected) {
    SetLastError(ERROR_INVALID_OPERATION);
    return COOKIE_STATE_UNKNOWN;
  }
  return COOKIE_STATE_ACCEPT;
}

// Cache entries as the Find calls list them.
FILETIME ToFileTime(LONGLONG seconds) {
  // Zero or less stands for no time and becomes an all-zero FILETIME, as for groups of session
  // cookies, whose expiry is 0.
  if (seconds <= 0) return FILETIME{0, 0};
  // FILETIME counts 100-nanosecond ticks from 1601, which lies 11644473600 seconds before 1970.
  // One second after 1970 is thus 11644473601 * 10000000 = 116444736010000000 ticks, split into
  // low and high halves.
  const ULONGLONG ticks = static_cast<ULONGLONG>(seconds + 11644473600LL) * 10000000ull;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// A snapshot: cached files first, then one made-up entry per domain and path of the cookie jar.
// Cookie entries have no file, headers or size, so Fill writes empty texts and zeros for them.
std::vector<inet::CacheEntry> ListedEntries(bool files, bool cookies) {
  std::vector<inet::CacheEntry> out;
  if (files) out = inet::CacheEntries();
  if (cookies) {
    for (const inet::CookieGroup& group : inet::CookieGroups()) {
      inet::CacheEntry e;
      e.url = inet::CookieEntryUrl(group);
      e.type = COOKIE_CACHE_ENTRY;
      e.expires = group.expiry;
      out.push_back(std::move(e));
    }
  }
  return out;
}

// Writes the record and its texts into the caller's buffer.
BOOL Fill(const inet::CacheEntry& e, LPINTERNET_CACHE_ENTRY_INFOA info, LPDWORD size) {
  const std::string local = e.file.empty() ? std::string() : platform::SystemPath(e.file);
  // The record is followed by four texts, each with its terminator. This sum must match the put
  // calls below exactly; a text added there without its size here would run past the caller's
  // buffer.
  const size_t needed = sizeof(INTERNET_CACHE_ENTRY_INFOA) + e.url.size() + 1 + local.size() + 1 + e.headers.size() +
                        1 + e.extension.size() + 1;
  if (!info || *size < needed) {
    *size = static_cast<DWORD>(needed);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memset(info, 0, sizeof *info);
  info->dwStructSize = sizeof *info;
  // The texts start right behind the fixed record, and the record's pointers lead into this same
  // buffer. They stay good only as long as the caller keeps the buffer in place.
  char* at = reinterpret_cast<char*>(info + 1);
  auto put = [&](const std::string& text) {
    std::memcpy(at, text.c_str(), text.size() + 1);
    char* start = at;
    at += text.size() + 1;
    return start;
  };
  info->lpszSourceUrlName = put(e.url);
  info->lpszLocalFileName = put(local);
  info->lpHeaderInfo = put(e.headers);
  info->dwHeaderInfoSize = static_cast<DWORD>(e.headers.size());
  info->lpszFileExtension = put(e.extension);
  info->CacheEntryType = e.type;
  info->dwSizeLow = static_cast<DWORD>(e.size);
  info->dwSizeHigh = static_cast<DWORD>(e.size >> 32);
  info->LastModifiedTime = ToFileTime(e.modified);
  info->ExpireTime = ToFileTime(e.expires);
  info->LastAccessTime = ToFileTime(e.accessed);
  info->LastSyncTime = ToFileTime(e.synced);
  *size = static_cast<DWORD>(needed);
  return TRUE;
}

// A running enumeration: the entries as they were when it began, and the index of the one to hand
// out next. Later changes to the cache do not show in it.
struct Search {
  std::vector<inet::CacheEntry> entries;
  size_t next = 0;
};
// Entries whose files callers hold (RetrieveUrlCacheEntryFile), by URL, with their counts and
// the descriptor that holds the file for other processes (HoldCacheFile; -1 until it is had).
struct Held {
  int count = 0;
  int fd = -1;
};
// Guards the map of holds and the counts and descriptors in it. The map is allocated once and not
// destroyed, so it can still be used while the process exits.
std::mutex g_lockedLock;
std::map<std::string, Held>& Locked() {
  static auto* locked = new std::map<std::string, Held>;
  return *locked;
}

// One hold less; the last closes the file's descriptor.
void Release(const std::string& url) {
  // The descriptor is taken out under the lock but closed after it, so other callers do not wait
  // for the close. An unknown URL is ignored.
  int fd = -1;
  {
    std::lock_guard<std::mutex> hold(g_lockedLock);
    auto held = Locked().find(url);
    if (held == Locked().end()) return;
    if (--held->second.count == 0) {
      fd = held->second.fd;
      Locked().erase(held);
    }
  }
  if (fd >= 0) close(fd);
}

// Guards the map of searches, the position inside each one, and g_nextSearch.
std::mutex g_searchLock;
std::map<HANDLE, Search>& Searches() {
  static auto* searches = new std::map<HANDLE, Search>;
  return *searches;
}
ULONG_PTR g_nextSearch = 0xCA0004;

}  // namespace

// True from the first moment of a retrieve, even before the entry is known to exist, until the
// last hold is released.
bool platform::inet::CacheFileHeld(const std::string& url) {
  std::lock_guard<std::mutex> hold(g_lockedLock);
  return Locked().count(url) != 0;
}

BOOL InternetGetCookieExA(LPCSTR url, LPCSTR name, LPSTR data, LPDWORD size, DWORD flags, LPVOID) {
  if (!url || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string text;
  if (!CookieText(url, name ? name : "", flags, &text)) return FALSE;
  return CopyOut(text, data, size);
}

BOOL InternetGetCookieExW(LPCWSTR url, LPCWSTR name, LPWSTR data, LPDWORD size, DWORD flags, LPVOID) {
  if (!url || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string text;
  if (!CookieText(Narrow(url), Narrow(name), flags, &text)) return FALSE;
  return CopyOut(Wide(text), data, size);
}

BOOL InternetGetCookieA(LPCSTR url, LPCSTR name, LPSTR data, LPDWORD size) {
  return InternetGetCookieExA(url, name, data, size, 0, nullptr);
}

DWORD InternetSetCookieExA(LPCSTR url, LPCSTR name, LPCSTR data, DWORD flags, DWORD_PTR) {
  if (!url || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return COOKIE_STATE_UNKNOWN;
  }
  return SetCookie(url, name ? name : "", data, flags);
}

DWORD InternetSetCookieExW(LPCWSTR url, LPCWSTR name, LPCWSTR data, DWORD flags, DWORD_PTR) {
  if (!url || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return COOKIE_STATE_UNKNOWN;
  }
  return SetCookie(Narrow(url), Narrow(name), Narrow(data), flags);
}

BOOL InternetSetCookieA(LPCSTR url, LPCSTR name, LPCSTR data) {
  return InternetSetCookieExA(url, name, data, 0, 0) == COOKIE_STATE_ACCEPT;
}

HANDLE FindFirstUrlCacheEntryA(LPCSTR searchPattern, LPINTERNET_CACHE_ENTRY_INFOA entry, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool files = true, cookies = true;
  // The prefix picks what is listed, without regard to case: "cookie:" only cookie groups,
  // "visited:" nothing, which then ends as ERROR_NO_MORE_ITEMS. A null or empty pattern lists
  // files and cookies; any other is refused.
  if (searchPattern && *searchPattern) {
    if (_strnicmp(searchPattern, "cookie:", 7) == 0) {
      files = false;
    } else if (_strnicmp(searchPattern, "visited:", 8) == 0) {
      files = cookies = false;
    } else {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  Search search{ListedEntries(files, cookies), 0};
  if (search.entries.empty()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return nullptr;
  }
  // Filled before a handle is made: when the buffer is too small there is nothing to close, and
  // the caller starts again with the size it was told.
  if (!Fill(search.entries[0], entry, size)) return nullptr;
  search.next = 1;
  std::lock_guard<std::mutex> hold(g_searchLock);
  HANDLE handle = reinterpret_cast<HANDLE>(g_nextSearch);
  g_nextSearch += 4;
  Searches()[handle] = std::move(search);
  return handle;
}

BOOL FindNextUrlCacheEntryA(HANDLE find, LPINTERNET_CACHE_ENTRY_INFOA entry, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Held to the end, since a close from another thread would erase the search that s refers to.
  std::lock_guard<std::mutex> hold(g_searchLock);
  auto found = Searches().find(find);
  if (found == Searches().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Search& s = found->second;
  if (s.next >= s.entries.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  if (!Fill(s.entries[s.next], entry, size)) return FALSE;
  // Moves on only after a successful Fill, so a call that failed for a small buffer can be
  // repeated and gets the same entry.
  ++s.next;
  return TRUE;
}

BOOL FindCloseUrlCache(HANDLE find) {
  std::lock_guard<std::mutex> hold(g_searchLock);
  if (Searches().erase(find) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL GetUrlCacheEntryInfoA(LPCSTR url, LPINTERNET_CACHE_ENTRY_INFOA entry, LPDWORD size) {
  if (!url || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  inet::CacheEntry e;
  if (!inet::FindCacheEntry(url, &e)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return Fill(e, entry, size);
}

// Success leaves one more hold on the URL, which UnlockUrlCacheEntryFileA must give back; every
// failure after the count was raised gives it back here.
BOOL RetrieveUrlCacheEntryFileA(LPCSTR url, LPINTERNET_CACHE_ENTRY_INFOA entry, LPDWORD size, DWORD) {
  if (!url || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Held before it is looked up, so that the cache's limit cannot take it in between.
  {
    std::lock_guard<std::mutex> hold(g_lockedLock);
    ++Locked()[url].count;
  }
  inet::CacheEntry e;
  bool found = inet::FindCacheEntry(url, &e) && e.type != COOKIE_CACHE_ENTRY;
  if (found) {
    // Held for the other processes too: their limit leaves a locked file alone.
    const int fd = inet::HoldCacheFile(e.file);
    found = fd >= 0;
    // One descriptor per URL is enough. The first retrieve stores its own; a later or concurrent
    // one finds held.fd set, and its descriptor stays in spare and is closed.
    int spare = fd;
    if (found) {
      std::lock_guard<std::mutex> hold(g_lockedLock);
      Held& held = Locked()[url];
      if (held.fd < 0) {
        held.fd = fd;
        spare = -1;
      }
    }
    if (spare >= 0) close(spare);
  }
  if (!found) SetLastError(ERROR_FILE_NOT_FOUND);
  // A buffer that is too small also drops the hold, so the caller's second try with a larger one
  // does not count twice.
  if (!found || !Fill(e, entry, size)) {
    Release(url);
    return FALSE;
  }
  inet::TouchCacheEntry(url);
  return TRUE;
}

BOOL UnlockUrlCacheEntryFileA(LPCSTR url, DWORD) {
  if (!url) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> hold(g_lockedLock);
    if (!Locked().count(url)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
  }
  // Called after the block above has let go of the lock, because Release takes the same
  // non-recursive mutex.
  Release(url);
  return TRUE;
}

BOOL DeleteUrlCacheEntryA(LPCSTR url) {
  if (!url) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> hold(g_lockedLock);
    // An entry that this process holds is not deleted; all its holds must be released first.
    if (Locked().count(url)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  bool deleted = false;
  if (_strnicmp(url, "cookie:", 7) == 0) {
    // "Cookie:user@domain/path"
    const char* at = std::strchr(url, '@');
    const char* slash = at ? std::strchr(at, '/') : nullptr;
    if (at && slash) deleted = inet::DeleteCookieGroup(std::string(at + 1, slash), slash);
  } else {
    deleted = inet::DeleteCacheEntry(url);
  }
  if (!deleted) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}
