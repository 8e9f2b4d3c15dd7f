// Clearing the URL cache and the cookies that page script shares with the browser.
#pragma once

#include <platform/types.h>

// flags for ClearInternetCache.
inline constexpr DWORD kClearExpireCookies = 2;  // expire the cookies of matching entries instead of deleting them

// Walks the URL cache: cookie entries whose source URL the cookie pattern list matches are
// deleted (or, with kClearExpireCookies, their cookies expired for http and https), other entries
// whose URL the URL pattern list matches are deleted. Lists are MatchPatternList lists; an empty
// list or "*" matches every entry of its kind, an absent (null) list none. Returns 1.
BOOL ClearInternetCache(const char* urlPatterns, const char* cookiePatterns, DWORD flags);

// Overwrites every cookie that would be sent to the URL with an expired copy. 0 when the URL has
// no cookie or cannot be split.
BOOL ExpireURLCookies(const char* url);
