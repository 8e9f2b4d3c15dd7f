/*
 * Removes WinINet URL cache entries by pattern and expires cookies by overwriting them with copies
 * dated in the past. ClearInternetCache walks the cache through CacheWalk, sorts matching source
 * URLs into two lists and acts on them once the walk's handle is closed. A matching cookie entry
 * is either deleted or, with the expiry flag, turned into an http and an https URL for
 * ExpireURLCookies. The results of the single deletions and expiries are not looked at, so one
 * failure does not stop the rest.
 */
#include "net/inetclear.h"

#include <platform/wininet.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/params.h"
#include "net/httptext.h"

namespace {

constexpr size_t kCookieURLSize = 261;
constexpr size_t kCookieNameSize = 2048;
constexpr size_t kCookieTextSize = 2436;

// Enumeration into a buffer that grows to what the cache asks for.
struct CacheWalk {
  std::vector<char> buffer = std::vector<char>(4096);
  HANDLE find = nullptr;

  INTERNET_CACHE_ENTRY_INFOA* Entry() { return reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data()); }

  // The buffer's size goes in and the needed size comes back, so a buffer that is too small is
  // replaced and the same call repeated. If the first call fails, find stays null and the retry is
  // a first call again. Other errors, the end of the entries among them, end the walk.
  bool Next() {
    for (;;) {
      DWORD size = static_cast<DWORD>(buffer.size());
      Entry()->dwStructSize = sizeof(INTERNET_CACHE_ENTRY_INFOA);
      bool ok;
      if (!find) {
        find = FindFirstUrlCacheEntryA(nullptr, Entry(), &size);
        ok = find != nullptr;
      } else {
        ok = FindNextUrlCacheEntryA(find, Entry(), &size);
      }
      if (ok) return true;
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
      buffer.assign(size + 2, 0);
    }
  }

  ~CacheWalk() {
    if (find) FindCloseUrlCache(find);
  }
};

}  // namespace

BOOL ExpireURLCookies(const char* url) {
  if (!url) return FALSE;
  DWORD size = 0;
  if (!InternetGetCookieExA(url, nullptr, nullptr, &size, INTERNET_COOKIE_HTTPONLY, nullptr)) return FALSE;
  std::string copy = url;
  URLParts parts;
  if (!CrackURL(copy.data(), &parts)) return FALSE;
  // The host is copied before CrackURLFree gives up the parts.
  const std::string host = parts.host;
  CrackURLFree(&parts);
  std::vector<char> cookies(size + 4, 0);
  size = static_cast<DWORD>(cookies.size());
  if (!InternetGetCookieExA(url, nullptr, cookies.data(), &size, INTERNET_COOKIE_HTTPONLY, nullptr)) return FALSE;
  for (const char* entry = cookies.data(); entry && *entry;) {
    const char* end = std::strchr(entry, ';');
    const char* equals = std::strchr(entry, '=');
    // In "a; b=1" the first '=' lies beyond the first ';', so the name is "a" and not "a; b".
    const char* nameEnd = equals && (!end || equals < end) ? equals : (end ? end : entry + std::strlen(entry));
    std::string name;
    for (const char* p = entry; p < nameEnd; ++p) {
      if (*p != ' ') name += *p;
    }
    // Names and texts that would not fit are skipped, not cut: a cut name is another cookie.
    if (!name.empty() && name.size() <= kCookieNameSize) {
      const std::string text = name + "=0; expires=Wed, 30-Oct-1974 00:00:00 GMT; path=/; domain=." + host + "; httponly";
      if (text.size() <= kCookieTextSize) InternetSetCookieExA(url, nullptr, text.c_str(), INTERNET_COOKIE_HTTPONLY, 0);
    }
    entry = end ? end + 1 : nullptr;
  }
  return TRUE;
}

BOOL ClearInternetCache(const char* urlPatterns, const char* cookiePatterns, DWORD flags) {
  // Entries are collected first and changed after the walk, so that deleting cannot disturb it.
  std::vector<std::string> deletions, expirations;
  {
    CacheWalk walk;
    while (walk.Next()) {
      const INTERNET_CACHE_ENTRY_INFOA* entry = walk.Entry();
      const char* source = entry->lpszSourceUrlName ? entry->lpszSourceUrlName : "";
      if (entry->CacheEntryType & COOKIE_CACHE_ENTRY) {
        if (!cookiePatterns || !MatchPatternList(cookiePatterns, source, 0)) continue;
        if (!(flags & kClearExpireCookies)) {
          deletions.emplace_back(source);
          continue;
        }
        // A source such as "Cookie:user@host/" yields the domain "host"; an entry without '@'
        // names no domain and is passed over.
        const char* at = std::strrchr(source, '@');
        if (!at) continue;
        std::string domain = at + 1;
        if (!domain.empty() && (domain.back() == '/' || domain.back() == '\\')) domain.pop_back();
        for (const char* scheme : {"http://", "https://"}) {
          std::string url = scheme + domain;
          if (url.size() < kCookieURLSize) expirations.push_back(url);
        }
      } else if (urlPatterns && MatchPatternList(urlPatterns, source, 0)) {
        deletions.emplace_back(source);
      }
    }
  }
  for (const std::string& url : deletions) DeleteUrlCacheEntryA(url.c_str());
  for (const std::string& url : expirations) ExpireURLCookies(url.c_str());
  return TRUE;
}
