// The transfer, content and cache-entry properties of ZELHTTP's result objects.
#include <platform/urlmon.h>
#include <platform/wininet.h>

#include <cstring>
#include <string>

#include "base/encodings.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/jsarray.h"
#include "base/strings.h"
#include "browser/dispatchex.h"
#include "browser/returndata.h"
#include "net/zelhttp.h"

namespace {

// Room for an entry with a URL, a file name and the response head of a usual size, so that most
// entries are read in one query.
constexpr DWORD kEntryRoom = 4096;

using CacheQuery = BOOL (*)(LPCSTR url, LPINTERNET_CACHE_ENTRY_INFOA entry, LPDWORD size);

// Shared by ZELHTTPAddCacheInfo and ZELHTTPLockCacheEntry, which differ only in the query they
// pass. The return value is that of the last query, and an object without a URL gives FALSE before
// the cache is asked.
BOOL AddCacheEntry(CZELDispatchEx* result, ZELHTTPDATA* data, CacheQuery query) {
  if (!data->url.data || !data->url.data[0]) return FALSE;
  const char* url = data->cacheURL.c_str();
  alignas(INTERNET_CACHE_ENTRY_INFOA) char room[kEntryRoom];
  auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(room);
  entry->dwStructSize = sizeof(INTERNET_CACHE_ENTRY_INFOA);
  // In and out value: the room offered going in, and after an ERROR_INSUFFICIENT_BUFFER failure
  // the bytes needed. An entry of 6000 bytes fails here at 4094 and is read again into a heap
  // block of 6000.
  DWORD size = sizeof(room) - 2;
  BOOL ok = query(url, entry, &size);
  // A larger entry: the query said how much room it needs (a failed query locks nothing).
  HeapBlockPtr<INTERNET_CACHE_ENTRY_INFOA> larger;
  // GetLastError has to be read straight after the query, before another system call can replace
  // its value. There is one retry only, so an entry that grows in between ends in FALSE.
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    larger.reset(static_cast<INTERNET_CACHE_ENTRY_INFOA*>(HeapAllocExt(size)));
    entry = larger.get();
    entry->dwStructSize = sizeof(INTERNET_CACHE_ENTRY_INFOA);
    ok = query(url, entry, &size);
  }
  // The entry's text pointers lead into the same buffer, so the properties are added while `room`
  // or `larger` still exists.
  if (ok) ZELReturnDataAddCacheEntry(entry, result);
  return ok ? TRUE : FALSE;
}

// Fits the retrieving call to CacheQuery by fixing its reserved argument at 0. Success leaves the
// entry locked in the cache until ZELHTTPUnlockCacheEntry.
BOOL RetrieveEntry(LPCSTR url, LPINTERNET_CACHE_ENTRY_INFOA entry, LPDWORD size) {
  return RetrieveUrlCacheEntryFileA(url, entry, size, 0);
}

// A response header as text; empty when it cannot be read (or does not fit 512 bytes).
bool QueryText(HINTERNET request, DWORD level, std::string* text) {
  // One byte is held back, so a value has at most 511 characters. On failure `text` keeps what it
  // had, so callers go by the return value.
  char buffer[512] = {};
  DWORD length = sizeof(buffer) - 1;
  if (!request || !HttpQueryInfoA(request, level, buffer, &length, nullptr)) return false;
  text->assign(buffer, length < sizeof(buffer) ? length : sizeof(buffer) - 1);
  return true;
}

}  // namespace

// A null URL counts as empty. "a b" becomes "a%20b", two characters more per space, so the 2048
// spare characters cover 1024 spaces; if escaping fails, the URL comes back unescaped.
std::string ZELHTTPCacheURL(const char* url) {
  if (!url) url = "";
  DWORD length = static_cast<DWORD>(std::strlen(url) + 2049);
  std::string escaped(length, '\0');
  if (FAILED(UrlEscapeA(url, escaped.data(), &length, URL_ESCAPE_SPACES_ONLY))) return url;
  escaped.resize(std::strlen(escaped.c_str()));
  return escaped;
}

BOOL ZELReturnDataAddCacheEntry(const INTERNET_CACHE_ENTRY_INFOA* entry, CZELDispatchEx* result) {
  ZELReturnDataAddString(result, u"CacheLocalFile", entry->lpszLocalFileName);
  ZELReturnDataAddFileSize(result, entry->dwSizeHigh, entry->dwSizeLow);
  ZELReturnDataAddUInt(result, u"CacheEntryType", entry->CacheEntryType);
  ZELReturnDataAddDateTime(result, u"CacheExpireTime", entry->ExpireTime.dwLowDateTime, entry->ExpireTime.dwHighDateTime);
  ZELReturnDataAddDateTime(result, u"CacheLastAccessTime", entry->LastAccessTime.dwLowDateTime,
                           entry->LastAccessTime.dwHighDateTime);
  ZELReturnDataAddDateTime(result, u"CacheLastSyncTime", entry->LastSyncTime.dwLowDateTime,
                           entry->LastSyncTime.dwHighDateTime);
  ZELReturnDataAddDateTime(result, u"CacheLastModifiedTime", entry->LastModifiedTime.dwLowDateTime,
                           entry->LastModifiedTime.dwHighDateTime);
  std::string header;
  // The length is bounded by dwHeaderInfoSize because the header block need not end with a NUL.
  // Without a header, CacheHeader is still added, as an empty text.
  if (entry->lpHeaderInfo) header.assign(entry->lpHeaderInfo, strnlen(entry->lpHeaderInfo, entry->dwHeaderInfoSize));
  ZELReturnDataAddString(result, u"CacheHeader", header.c_str());
  return TRUE;
}

BOOL ZELHTTPAddCacheInfo(CZELDispatchEx* result, ZELHTTPDATA* data) {
  return AddCacheEntry(result, data, GetUrlCacheEntryInfoA);
}

BOOL ZELHTTPLockCacheEntry(CZELDispatchEx* result, ZELHTTPDATA* data) { return AddCacheEntry(result, data, RetrieveEntry); }

// Uses the same escaped URL that the lock was taken with, since the cache finds the entry by that
// text.
BOOL ZELHTTPUnlockCacheEntry(ZELHTTPDATA* data) {
  return UnlockUrlCacheEntryFileA(data->cacheURL.c_str(), 0);
}

// Each value is loaded on its own while the request thread may be running, so the fields need not
// all belong to one moment. A missing cache entry only leaves its properties out.
BOOL ZELHTTPAddTransferStatus(ZELHTTPDATA* data, CZELDispatchEx* result) {
  ZELReturnDataAddBool(result, u"Finished", data->finished.load());
  ZELReturnDataAddUInt(result, u"BytesReceived", data->bytesReceived.load());
  ZELReturnDataAddUInt(result, u"BytesSent", data->bytesSent.load());
  ZELReturnDataAddUInt(result, u"ZELState", static_cast<ULONG>(data->state.load()));
  ZELHTTPAddCacheInfo(result, data);
  HINTERNET request = data->request.load();
  std::string text;
  // Without a readable status code none of the Header properties are added, so script sees them as
  // absent rather than as zero.
  if (QueryText(request, HTTP_QUERY_STATUS_CODE, &text)) {
    ZELReturnDataAddString(result, u"HeaderStatusCode", text.c_str());
    if (QueryText(request, HTTP_QUERY_STATUS_TEXT, &text)) ZELReturnDataAddString(result, u"HeaderStatusText", text.c_str());
    DWORD length = 0, size = sizeof(length);
    if (HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr)) {
      ZELReturnDataAddUInt(result, u"HeaderContentLength", length);
    }
  }
  ZELSetObjectError(result, static_cast<DWORD>(data->status.load()), 0, data->lastError.load(), 1);
  return TRUE;
}

BOOL ZELHTTPAddContent(CZELDispatchEx* result, ZELHTTPDATA* data) {
  LockedList* list = data->receiveList.list;
  if (!list) return TRUE;
  // Held over the count and the loop, so that the indexes stay valid while the request thread may
  // be adding data.
  LockedListLock(list);
  std::string joined;
  const LONG count = LockedListGetCount(list);
  for (LONG i = 0; i < count; ++i) {
    auto* item = static_cast<LLITEM*>(LockedListGetItem(list, i, TRUE));
    if (item && item->key) joined.append(reinterpret_cast<const char*>(item->key), item->keyLength);
  }
  LockedListUnlock(list);
  // Tests the item count, not the bytes: an empty list adds no Content, while items holding no
  // bytes give an empty Content of length 0.
  if (count == 0) return TRUE;
  std::string type;
  // Looks for the name anywhere in the header, in either case, as in "text/html; charset=UTF-8".
  // With no request or no such header the bytes are passed on unconverted.
  bool utf8 = QueryText(data->request.load(), HTTP_QUERY_CONTENT_TYPE, &type) && StrFindNoCase(type.c_str(), "utf-8");
  if (utf8) {
    int units = 0;
    WCHAR* wide = Utf8ToWide(joined.c_str(), &units);
    // Counted in bytes at two per WCHAR, with one unit added: 5 units give 12. The other branch
    // reports the plain number of received bytes.
    const LONG length = 2 * (units + 1);
    if (!wide || !ZELReturnDataAddBSTR(result, u"Content", wide)) ZELReturnDataAddString(result, u"Content", joined.c_str());
    HeapFreeExt(wide);
    ZELReturnDataAddInt(result, u"ContentLength", length);
  } else {
    ZELReturnDataAddString(result, u"Content", joined.c_str());
    ZELReturnDataAddInt(result, u"ContentLength", static_cast<LONG>(joined.size()));
  }
  return TRUE;
}

// "a", "b" and an empty text give two elements, and a null list gives an empty array. The byte
// after the first text is always read, so even a list that starts with an empty text needs a
// further NUL.
BOOL ZELReturnDataAddTextList(const WCHAR* name, const char* list, CZELDispatchEx* result) {
  JSARRAY array;
  JSArrayInit(&array);
  if (list) {
    // The first text counts even when empty; an empty text after it ends the list.
    const char* text = list;
    do {
      JSArrayPushString(&array, text);
      text += std::strlen(text) + 1;
    } while (*text);
  }
  BOOL added = ZELReturnDataAddArray(result, name, &array);
  JSArrayDestroy(&array);
  return added;
}
