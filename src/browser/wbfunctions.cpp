/*
 * Answers page script's browser calls. The invoke function checks the id against one name table,
 * wraps the arguments in a ZELScriptCall and passes them to a helper that drives a container's
 * browser, its travel log, WinINet's cookies or the URL cache. Simple helpers return a code, while
 * those that answer data write the code and the data into the result array themselves. The cache
 * cleaner at the end first lists the entries, then deletes or expires those that match.
 */
#include "browser/wbfunctions.h"

#include <platform/text.h>
#include <platform/wininet.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/encodings.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/log.h"
#include "base/params.h"
#include "base/variants.h"
#include "browser/basecontainer.h"
#include "browser/ibc.h"
#include "browser/ibcobject.h"
#include "browser/lookups.h"
#include "browser/renderer.h"
#include "browser/scriptcall.h"
#include "browser/zelapp.h"
#include "html/exdisp.h"

namespace {

// The same table registers the names and decides which ids are accepted, so a new function needs a
// row here and a case in the switch of ZELCCInvokeWebBrowser.
constexpr ZELCallName kNames[] = {
    {u"ZELWBRefresh", DISPID_ZELWB_REFRESH},
    {u"ZELWBNavigateToURL", DISPID_ZELWB_NAVIGATETOURL},
    {u"ZELWBNavigateBack", DISPID_ZELWB_NAVIGATEBACK},
    {u"ZELWBNavigateForward", DISPID_ZELWB_NAVIGATEFORWARD},
    {u"ZELWBNavigateStop", DISPID_ZELWB_NAVIGATESTOP},
    {u"ZELWBGetHistoryList", DISPID_ZELWB_GETHISTORYLIST},
    {u"ZELWBAddToHistoryList", DISPID_ZELWB_ADDTOHISTORYLIST},
    {u"ZELWBRemoveFromHistoryList", DISPID_ZELWB_REMOVEFROMHISTORYLIST},
    {u"ZELWBGetCountFromHistoryList", DISPID_ZELWB_GETCOUNTFROMHISTORYLIST},
    {u"ZELWBGetCookie", DISPID_ZELWB_GETCOOKIE},
    {u"ZELWBSetCookie", DISPID_ZELWB_SETCOOKIE},
    {u"ZELWBDeleteCookie", DISPID_ZELWB_DELETECOOKIE},
    {u"ZELWBExpireCookie", DISPID_ZELWB_EXPIRECOOKIE},
    {u"ZELWBClearCache", DISPID_ZELWB_CLEARCACHE},
    {u"ZELWBEndSessions", DISPID_ZELWB_ENDSESSIONS},
};

// The callers release the browser they get, so each path after a non-null answer must reach a
// Release.
IWebBrowser2* BrowserOf(const ZELContainerPtr& container) {
  return container.IsSet() ? ZELIBCGetWebBrowser(container->renderer) : nullptr;
}

DWORD Refresh(const ZELContainerPtr& container, LONG level) {
  IWebBrowser2* browser = BrowserOf(container);
  if (!browser) return ZELERROR_GENERALFAILURE;
  BSTR location = nullptr;
  browser->get_LocationURL(&location);
  // Both branches give a heap string, because HeapBlockPtr frees whichever it holds. The address,
  // id and window are taken before the refresh, so the closing trace names the same page and does
  // not read the container again.
  HeapBlockPtr<char> url(location ? WideToAnsi(location, 0) : StrDupExt(""));
  SysFreeString(location);
  const unsigned id = static_cast<unsigned>(container->id);
  const unsigned window = static_cast<unsigned>(reinterpret_cast<UINT_PTR>(container->window));
  ZELTrace("-REFRESH: [ENTER] - %s - IBC: %08X, hwnd: %08X", url.get(), id, window);
  VARIANT value;
  VariantInit(&value);
  // Refresh2 takes its level from a VARIANT; script's number goes in unchanged, so 3 asks for
  // REFRESH_COMPLETELY.
  value.vt = VT_I4;
  value.lVal = level;
  const HRESULT hr = browser->Refresh2(&value);
  ZELTrace("-REFRESH: [LEAVE] - %s - IBC: %08X, hwnd: %08X", url.get(), id, window);
  browser->Release();
  return SUCCEEDED(hr) ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE;
}

DWORD Travel(const ZELContainerPtr& container, DISPID id) {
  // The renavigation check comes before the browser is fetched, so a refusal has nothing to
  // release.
  if (!container.IsSet() || !ZELIBCCheckRenavigation(container)) return ZELERROR_GENERALFAILURE;
  IWebBrowser2* browser = BrowserOf(container);
  if (!browser) return ZELERROR_GENERALFAILURE;
  const HRESULT hr = id == DISPID_ZELWB_NAVIGATEBACK      ? browser->GoBack()
                     : id == DISPID_ZELWB_NAVIGATEFORWARD ? browser->GoForward()
                                                          : browser->Stop();
  browser->Release();
  return SUCCEEDED(hr) ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE;
}

// Post data leaves as bytes: a text as its characters, a byte array as it is.
void PostData(VARIANT value, VARIANT* out) {
  VariantInit(out);
  // Script may pass a variable by reference, so one level is unwrapped. The copy is shallow and
  // its contents still belong to the caller, which is why `value` is never cleared here.
  if (value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal) value = *value.pvarVal;
  if (value.vt == (VT_ARRAY | VT_UI1)) {
    VariantCopy(out, &value);
    return;
  }
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return;
  HeapBlockPtr<char> text(VariantToAnsiAlloc(value, 0));
  if (!text) return;
  // The terminator is not sent: "a=1" becomes an array of 3 bytes. An empty text still becomes an
  // array, of no elements, so it counts as post data, while an empty or null VARIANT leaves `out`
  // empty and means none.
  const ULONG length = static_cast<ULONG>(std::strlen(text.get()));
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, length);
  if (!bytes) return;
  void* data = nullptr;
  if (length && SUCCEEDED(SafeArrayAccessData(bytes, &data))) {
    std::memcpy(data, text.get(), length);
    SafeArrayUnaccessData(bytes);
  }
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = bytes;
}

DWORD NavigateToURL(const ZELScriptCall& call, const ZELContainerPtr& caller) {
  const UINT n = call.Count();
  const std::string url = call.URL(0);
  // The address is always first and the flags last, with the container just before them; the
  // optional arguments fill the middle. Three arguments are address, container, flags; six are
  // address, frame, headers, post data, container, flags. With fewer than three, the caller's own
  // container navigates.
  DWORD flags = 0;
  ZELContainerPtr target = caller;
  std::string frame, headers;
  VARIANT post;
  VariantInit(&post);
  if (n >= 2) flags = static_cast<DWORD>(call.Int(n - 1));
  if (n >= 3) target = call.Container(n - 2);
  if (n >= 4) frame = call.Text(1);
  if (n >= 5) headers = call.Text(2);
  if (n >= 6) PostData(call.Arg(3), &post);
  DWORD code = ZELERROR_GENERALFAILURE;
  if (!url.empty() && target.IsSet() && ZELIBCCheckRenavigation(target)) {
    const int navigated =
        ZELContainerNavigate(caller, target, url.c_str(), frame.empty() ? nullptr : frame.c_str(), flags,
                             headers.empty() ? nullptr : headers.c_str(), post.vt == VT_EMPTY ? nullptr : &post);
    if (navigated == 0) code = ZELERROR_NOERROR;
  }
  // The post data is owned here and is cleared even when the navigation was refused or never
  // tried.
  VariantClear(&post);
  return code;
}

// ‘"title", "address"’ split at its first comma outside double quotes, both parts trimmed and
// unquoted.
std::string Unquote(std::string part) {
  const size_t first = part.find_first_not_of(" \t");
  const size_t last = part.find_last_not_of(" \t");
  part = first == std::string::npos ? std::string() : part.substr(first, last - first + 1);
  // At least two characters are required so that a lone quote is kept instead of being taken as
  // both the opening and the closing one.
  if (part.size() >= 2 && part.front() == '"' && part.back() == '"') part = part.substr(1, part.size() - 2);
  return part;
}

void SplitEntry(const std::string& text, std::string* title, std::string* url) {
  // The entry "a,b", "c" has commas at 2 and 5; the first lies inside quotes, so the split falls
  // at 5 and gives a,b and c. Without a comma outside quotes, the whole text is the title and the
  // address is empty.
  bool quoted = false;
  size_t comma = std::string::npos;
  for (size_t i = 0; i < text.size() && comma == std::string::npos; ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ',' && !quoted) comma = i;
  }
  *title = Unquote(text.substr(0, comma));
  *url = comma == std::string::npos ? std::string() : Unquote(text.substr(comma + 1));
}

void HistoryList(const ZELScriptCall& call, const ZELContainerPtr& container, DWORD flags) {
  LLRef holder{};
  LockedListCreate(&holder);
  JSARRAY* codes = call.Codes();
  // On success the array becomes the code followed by one [title, address] pair for each log
  // entry.
  if (ZELWBHistory(ZELWBHISTORY_LIST, container, 0, nullptr, nullptr, holder.list, flags)) {
    ZELSetResultCode(codes, ZELERROR_NOERROR);
    const LONG count = LockedListGetCount(holder.list);
    for (LONG i = 0; i < count; ++i) {
      const auto* key = static_cast<const WCHAR*>(LockedListGetItem(holder.list, i, FALSE));
      // A null item still gives a pair, of two empty strings, so the pairs keep the positions of
      // the list.
      HeapBlockPtr<char> text(key ? WideToAnsi(key, 0) : nullptr);
      std::string title, url;
      SplitEntry(text ? text.get() : "", &title, &url);
      JSARRAY entry;
      JSArrayInit(&entry);
      JSArrayPushString(&entry, title.c_str());
      JSArrayPushString(&entry, url.c_str());
      JSArrayPushArray(codes, &entry);
      JSArrayDestroy(&entry);
    }
  } else {
    ZELSetResultCode(codes, ZELERROR_NODATA);
  }
  LockedListFree(&holder);
  call.Array();
}

// HttpOnly cookies are the page's only in own-mode containers whose content is local.
DWORD CookieFlags(const ZELContainerPtr& caller) {
  if (!caller.IsSet() || !(caller->flags & WB_ALLOWSZEL)) return 0;
  HeapBlockPtr<char> url;
  if (IHTMLDocument2* document = ZELGetContainerDocument(caller)) {
    url.reset(ZELGetDocumentURL(document));
    document->Release();
  }
  // Without a document or an address the answer is 0, so HttpOnly cookies stay hidden whenever the
  // page's origin can't be established.
  HeapBlockPtr<WCHAR> wide(url ? AnsiToWide(url.get(), 0) : nullptr);
  return wide && ZELIsLocalPath(wide.get()) ? INTERNET_COOKIE_HTTPONLY : 0;
}

void GetCookie(const ZELScriptCall& call, const ZELContainerPtr& caller) {
  const std::string url = call.Text(0);
  const std::string name = call.Text(1);
  const DWORD flags = CookieFlags(caller);
  const char* cookieName = name.empty() ? nullptr : name.c_str();
  DWORD size = 0;
  JSARRAY* codes = call.Codes();
  // The first call has no buffer and only asks for the size; the second reads the text. If either
  // fails, nothing is added and the codes stay as they were on entry. The spare zeroed byte keeps
  // the text terminated.
  if (InternetGetCookieExA(url.c_str(), cookieName, nullptr, &size, flags, nullptr) && size) {
    std::vector<char> buffer(size + 1, 0);
    DWORD length = size + 1;
    if (InternetGetCookieExA(url.c_str(), cookieName, buffer.data(), &length, flags, nullptr)) {
      ZELSetResultCode(codes, ZELERROR_NOERROR);
      JSArrayPushString(codes, buffer.data());
    }
  }
  call.Array();
}

}  // namespace

HRESULT ZELCCInvokeWebBrowser(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO*, IServiceProvider*, JSARRAY* resultCodes) {
  if (!object) return DISP_E_MEMBERNOTFOUND;
  // Registration must come first: it is not a call from script, so it returns before the codes and
  // the result are touched.
  if (ZELCallNamesRegistration(kNames, object, id, flags, params)) return S_OK;
  // Failure is set in advance, so a function that returns without writing a code has already
  // answered failure.
  if (resultCodes) ZELSetResultCode(resultCodes, ZELERROR_GENERALFAILURE);
  if (result) VariantInit(result);
  if (!(flags & DISPATCH_METHOD) || !ZELCallNameKnown(kNames, id)) return DISP_E_MEMBERNOTFOUND;

  ZELScriptCall call(params, result, ZELGetBaseContainerPtr(GetBaseContainerWindow(object->owner)), resultCodes);
  JSARRAY* codes = call.Codes();
  const UINT n = call.Count();
  const ZELContainerPtr& caller = call.Caller();
  HRESULT hr = S_OK;
  const auto count = [&](UINT low, UINT high) { return n >= low && n <= high; };
  // The container that an optional leading argument names (the caller's when absent).
  const auto target = [&](UINT plain) { return n > plain ? call.Container(0) : caller; };

  // Without a container the script gets a failure code and the invoke still returns S_OK; argument
  // counts are not checked in that case.
  if (!caller.IsSet()) {
    call.Code(ZELERROR_GENERALFAILURE);
  } else {
    switch (id) {
      case DISPID_ZELWB_REFRESH:
        if (!count(1, 2)) return DISP_E_BADPARAMCOUNT;
        // Here the optional container comes last, after the level, unlike the functions below that
        // use `target`.
        call.Code(Refresh(n == 2 ? call.Container(1) : caller, call.Int(0)));
        break;
      case DISPID_ZELWB_NAVIGATEBACK:
      case DISPID_ZELWB_NAVIGATEFORWARD:
      case DISPID_ZELWB_NAVIGATESTOP:
        if (!count(0, 1)) return DISP_E_BADPARAMCOUNT;
        call.Code(Travel(target(0), id));
        break;
      case DISPID_ZELWB_NAVIGATETOURL:
        if (!count(1, 6)) return DISP_E_BADPARAMCOUNT;
        call.Code(NavigateToURL(call, caller));
        break;
      case DISPID_ZELWB_GETHISTORYLIST:
        // The count is checked before n - 1 is used, since the unsigned subtraction would wrap
        // with no arguments. With two arguments, the container is 0 and the flags are 1.
        if (!count(1, 2)) return DISP_E_BADPARAMCOUNT;
        HistoryList(call, target(1), static_cast<DWORD>(call.Int(n - 1)));
        break;
      case DISPID_ZELWB_ADDTOHISTORYLIST: {
        if (!count(4, 5)) return DISP_E_BADPARAMCOUNT;
        // `at` skips the optional container: with four arguments it is 0, with five it is 1, which
        // puts the address at 2, the title at 3 and the flags at 4.
        const UINT at = n - 4;
        const std::string url = call.Text(at + 1);
        const std::string title = call.Text(at + 2);
        const LONG added = ZELWBHistory(ZELWBHISTORY_ADD, target(4), call.Int(at), url.c_str(), title.c_str(), nullptr,
                                        static_cast<DWORD>(call.Int(at + 3)));
        call.Code(added == 1 ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
        break;
      }
      case DISPID_ZELWB_REMOVEFROMHISTORYLIST: {
        if (!count(2, 3)) return DISP_E_BADPARAMCOUNT;
        const LONG removed = ZELWBHistory(ZELWBHISTORY_REMOVE, target(2), call.Int(n - 2), nullptr, nullptr, nullptr,
                                          static_cast<DWORD>(call.Int(n - 1)));
        call.Code(removed == 1 ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
        break;
      }
      case DISPID_ZELWB_GETCOUNTFROMHISTORYLIST: {
        if (!count(1, 2)) return DISP_E_BADPARAMCOUNT;
        const LONG entries = ZELWBHistory(ZELWBHISTORY_COUNT, target(1), 0, nullptr, nullptr, nullptr,
                                          static_cast<DWORD>(call.Int(n - 1)));
        // Zero is a valid count and is answered as [0, 0]; only a negative number leaves the
        // failure code standing.
        if (entries >= 0) {
          ZELSetResultCode(codes, ZELERROR_NOERROR);
          JSArrayPushInt(codes, entries);
        }
        call.Array();
        break;
      }
      case DISPID_ZELWB_GETCOOKIE:
        if (n != 2) return DISP_E_BADPARAMCOUNT;
        GetCookie(call, caller);
        break;
      case DISPID_ZELWB_SETCOOKIE: {
        if (n != 3) return DISP_E_BADPARAMCOUNT;
        const std::string url = call.Text(0), name = call.Text(1), data = call.Text(2);
        const DWORD state = InternetSetCookieExA(url.c_str(), name.empty() ? nullptr : name.c_str(), data.c_str(),
                                                 CookieFlags(caller), 0);
        // InternetSetCookieExA returns a cookie state rather than a plain BOOL, so a non-zero
        // value alone does not mean success.
        call.Code(state == COOKIE_STATE_ACCEPT ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
        break;
      }
      case DISPID_ZELWB_DELETECOOKIE:
      case DISPID_ZELWB_EXPIRECOOKIE:
      case DISPID_ZELWB_CLEARCACHE: {
        if (n != 1) return DISP_E_BADPARAMCOUNT;
        const std::string pattern = call.Text(0);
        // The one argument is an address pattern when clearing the cache (mode 0) and a cookie
        // pattern otherwise, where deleting is mode 1 and expiring is mode 2.
        const BOOL cleaned = id == DISPID_ZELWB_CLEARCACHE
                                 ? ZELCleanUrlCache(pattern.c_str(), nullptr, 0)
                                 : ZELCleanUrlCache(nullptr, pattern.c_str(), id == DISPID_ZELWB_DELETECOOKIE ? 1 : 2);
        call.Code(cleaned ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
        break;
      }
      case DISPID_ZELWB_ENDSESSIONS:
        if (n != 0) return DISP_E_BADPARAMCOUNT;
        // With a null handle the option applies to the whole process, not to the calling container
        // alone.
        InternetSetOptionA(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0);
        call.Code(1);
        break;
      default:
        hr = DISP_E_MEMBERNOTFOUND;
        break;
    }
  }
  return hr;
}

// ---- The URL cache ----

namespace {

bool Matches(const char* pattern, const char* text) {
  if (!pattern || !*pattern) return true;
  return WildcardMatch(pattern, text ? text : "", 0, nullptr) != FALSE;
}

// Every entry of a search, by URL.
std::vector<std::string> CacheEntries(const char* search, bool cookies) {
  std::vector<std::string> urls;
  std::vector<char> buffer(4096);
  DWORD size = static_cast<DWORD>(buffer.size());
  auto* info = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
  HANDLE find = FindFirstUrlCacheEntryA(search, info, &size);
  // WinINet has put the needed size in `size`. Resizing may move the buffer, so `info` must be set
  // again before the retry.
  if (!find && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(size);
    info = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
    find = FindFirstUrlCacheEntryA(search, info, &size);
  }
  if (!find) return urls;
  for (;;) {
    const bool cookie = (info->CacheEntryType & COOKIE_CACHE_ENTRY) != 0;
    // A search without a filter can also return cookie entries, so the type decides what is kept.
    // The name points into the buffer that the next entry overwrites, hence the copy.
    if (info->lpszSourceUrlName && cookie == cookies) urls.emplace_back(info->lpszSourceUrlName);
    // The previous call replaced `size` with the length of its entry, so the full capacity is
    // restored before each step.
    size = static_cast<DWORD>(buffer.size());
    BOOL next = FindNextUrlCacheEntryA(find, info, &size);
    if (!next && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      buffer.resize(size);
      info = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOA*>(buffer.data());
      next = FindNextUrlCacheEntryA(find, info, &size);
    }
    if (!next) break;
  }
  // The search is closed before the list is returned, so callers can delete entries without
  // disturbing a running enumeration.
  FindCloseUrlCache(find);
  return urls;
}

// Sets every cookie of a cookie entry ("Cookie:user@domain/path") with an expiry in the past.
bool ExpireCookies(const std::string& entry) {
  // "Cookie:user@.shop/a/" gives the domain ".shop", the path "/a/" and the host "shop". An entry
  // without an @ and a later slash can't be turned into an address and counts as a failure.
  const size_t at = entry.find('@');
  const size_t slash = at == std::string::npos ? std::string::npos : entry.find('/', at);
  if (slash == std::string::npos) return false;
  const std::string domain = entry.substr(at + 1, slash - at - 1);
  const std::string path = entry.substr(slash);
  const std::string host = !domain.empty() && domain[0] == '.' ? domain.substr(1) : domain;
  bool ok = true;
  // The entry does not tell the scheme, and cookies marked Secure are returned only for https, so
  // both are asked. A scheme with no cookies is skipped and is not a failure.
  for (const char* scheme : {"http://", "https://"}) {
    const std::string url = scheme + host + path;
    DWORD size = 0;
    if (!InternetGetCookieExA(url.c_str(), nullptr, nullptr, &size, INTERNET_COOKIE_HTTPONLY, nullptr) || !size)
      continue;
    std::vector<char> text(size + 1, 0);
    DWORD length = size + 1;
    if (!InternetGetCookieExA(url.c_str(), nullptr, text.data(), &length, INTERNET_COOKIE_HTTPONLY, nullptr)) continue;
    std::string all = text.data();
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find(';', start);
      if (end == std::string::npos) end = all.size();
      std::string pair = all.substr(start, end - start);
      // `start` moves on before the blank check, so an empty piece can't stall the loop. "a=1;
      // b=2" is cut at 3, and the second piece loses its leading space to give the name b.
      start = end + 1;
      const size_t first = pair.find_first_not_of(' ');
      if (first == std::string::npos) continue;
      pair = pair.substr(first);
      const std::string name = pair.substr(0, pair.find('='));
      // A cookie is identified by name, domain and path together. The path, and the domain when it
      // has a leading dot, are repeated so that the past expiry hits the stored cookie instead of
      // creating another one.
      std::string data = "expired; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=" + path;
      if (domain[0] == '.') data += "; domain=" + domain;
      if (InternetSetCookieExA(url.c_str(), name.c_str(), data.c_str(), INTERNET_COOKIE_HTTPONLY, 0) !=
          COOKIE_STATE_ACCEPT)
        ok = false;
    }
  }
  return ok;
}

}  // namespace

BOOL ZELCleanUrlCache(const char* urlPattern, const char* cookiePattern, int mode) {
  if (mode < 0 || mode > 2) return FALSE;
  BOOL ok = TRUE;
  if (mode == 0) {
    for (const std::string& url : CacheEntries(nullptr, false)) {
      // The pattern is tested first, so only matching entries are deleted. A failed deletion is
      // remembered without stopping the walk, and finding no match at all still counts as success.
      if (Matches(urlPattern, url.c_str()) && !DeleteUrlCacheEntryA(url.c_str())) ok = FALSE;
    }
    return ok;
  }
  for (const std::string& entry : CacheEntries("cookie:", true)) {
    // The pattern is compared with the entry's whole name, the "Cookie:user@" part included, not
    // with the domain alone.
    if (!Matches(cookiePattern, entry.c_str())) continue;
    // Mode 1 removes the cache entry itself; mode 2 goes through the cookie functions and
    // overwrites each cookie with an expired one.
    if (mode == 1 ? !DeleteUrlCacheEntryA(entry.c_str()) : !ExpireCookies(entry)) ok = FALSE;
  }
  return ok;
}
