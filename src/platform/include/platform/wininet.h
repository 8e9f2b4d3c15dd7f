// Internet access: HTTP and HTTPS requests, the per-user cookie jar and the URL cache.
//
// Requests run over libcurl, driven by the calling thread: HttpSendRequest returns once the
// response head has arrived, InternetReadFile pulls the body as it comes (at most a bounded
// amount is buffered, so bodies of any size stream), and closing a handle from another thread
// cancels a call blocked on it. Redirects are followed here (not by libcurl), so that every hop
// gets the jar's cookies and gives its Set-Cookie lines to the jar. Every call or option not
// listed fails with ERROR_NOT_SUPPORTED.
//
// Handles of a session opened with INTERNET_FLAG_ASYNC are asynchronous: sending, writing, ending
// a request and reads that must wait run on a thread of their own; the call answers FALSE with
// ERROR_IO_PENDING, and the status callback later gets INTERNET_STATUS_REQUEST_COMPLETE with an
// INTERNET_ASYNC_RESULT (dwResult the call's BOOL, dwError its error) on that thread. Output
// arguments (bytes read or written) are filled when the call completes.
//
// The cookie jar and the cache index are one SQLite database under $ZELCC_HOME (default
// ~/.local/share/zelcc, file mode 0600), shared by every process of the user; cached files live
// in its "cache" folder. Persistent cookies are kept there; session cookies (no Expires or
// Max-Age) live in the process and end with it or with INTERNET_OPTION_END_BROWSER_SESSION.
// Cookies follow RFC 6265 (domain and path matching, Expires and Max-Age, Secure only over https,
// HttpOnly never to script); a Domain attribute without a dot that is not the host itself is
// refused. The jar serves http and https URLs only.
//
// Cookies appear in the cache enumeration as the platform lists them: one COOKIE_CACHE_ENTRY per
// domain and path, its source URL "Cookie:user@domain/path"; deleting that entry deletes those
// cookies. Stands on libcurl, SQLite, files.h and clock.h.
#pragma once

#include <platform/clock.h>
#include <platform/types.h>

using HINTERNET = void*;
using LPHINTERNET = HINTERNET*;
using INTERNET_PORT = WORD;
using GROUPID = LONGLONG;

#define INTERNET_INVALID_PORT_NUMBER 0
#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1
#define INTERNET_OPEN_TYPE_PROXY 3
#define INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY 4

#define INTERNET_SERVICE_FTP 1
#define INTERNET_SERVICE_GOPHER 2
#define INTERNET_SERVICE_HTTP 3

#define INTERNET_FLAG_RELOAD 0x80000000
#define INTERNET_FLAG_RAW_DATA 0x40000000
#define INTERNET_FLAG_EXISTING_CONNECT 0x20000000
#define INTERNET_FLAG_ASYNC 0x10000000
#define INTERNET_FLAG_PASSIVE 0x08000000
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000
#define INTERNET_FLAG_DONT_CACHE INTERNET_FLAG_NO_CACHE_WRITE
#define INTERNET_FLAG_MAKE_PERSISTENT 0x02000000
#define INTERNET_FLAG_FROM_CACHE 0x01000000
#define INTERNET_FLAG_OFFLINE INTERNET_FLAG_FROM_CACHE
#define INTERNET_FLAG_SECURE 0x00800000
#define INTERNET_FLAG_KEEP_CONNECTION 0x00400000
#define INTERNET_FLAG_NO_AUTO_REDIRECT 0x00200000
#define INTERNET_FLAG_READ_PREFETCH 0x00100000
#define INTERNET_FLAG_NO_COOKIES 0x00080000
#define INTERNET_FLAG_NO_AUTH 0x00040000
#define INTERNET_FLAG_RESTRICTED_ZONE 0x00020000
#define INTERNET_FLAG_CACHE_IF_NET_FAIL 0x00010000
#define INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP 0x00008000
#define INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS 0x00004000
#define INTERNET_FLAG_IGNORE_CERT_DATE_INVALID 0x00002000
#define INTERNET_FLAG_IGNORE_CERT_CN_INVALID 0x00001000
#define INTERNET_FLAG_RESYNCHRONIZE 0x00000800
#define INTERNET_FLAG_HYPERLINK 0x00000400
#define INTERNET_FLAG_NO_UI 0x00000200
#define INTERNET_FLAG_PRAGMA_NOCACHE 0x00000100
#define INTERNET_FLAG_CACHE_ASYNC 0x00000080
#define INTERNET_FLAG_FORMS_SUBMIT 0x00000040
#define INTERNET_FLAG_FWD_BACK 0x00000020
#define INTERNET_FLAG_NEED_FILE 0x00000010
#define INTERNET_FLAG_MUST_CACHE_REQUEST INTERNET_FLAG_NEED_FILE

// HttpQueryInfo levels (the header each one reads) and modifiers.
#define HTTP_QUERY_MIME_VERSION 0
#define HTTP_QUERY_CONTENT_TYPE 1
#define HTTP_QUERY_CONTENT_TRANSFER_ENCODING 2
#define HTTP_QUERY_CONTENT_ID 3
#define HTTP_QUERY_CONTENT_DESCRIPTION 4
#define HTTP_QUERY_CONTENT_LENGTH 5
#define HTTP_QUERY_CONTENT_LANGUAGE 6
#define HTTP_QUERY_ALLOW 7
#define HTTP_QUERY_PUBLIC 8
#define HTTP_QUERY_DATE 9
#define HTTP_QUERY_EXPIRES 10
#define HTTP_QUERY_LAST_MODIFIED 11
#define HTTP_QUERY_MESSAGE_ID 12
#define HTTP_QUERY_URI 13
#define HTTP_QUERY_DERIVED_FROM 14
#define HTTP_QUERY_COST 15
#define HTTP_QUERY_LINK 16
#define HTTP_QUERY_PRAGMA 17
#define HTTP_QUERY_VERSION 18
#define HTTP_QUERY_STATUS_CODE 19
#define HTTP_QUERY_STATUS_TEXT 20
#define HTTP_QUERY_RAW_HEADERS 21
#define HTTP_QUERY_RAW_HEADERS_CRLF 22
#define HTTP_QUERY_CONNECTION 23
#define HTTP_QUERY_ACCEPT 24
#define HTTP_QUERY_ACCEPT_CHARSET 25
#define HTTP_QUERY_ACCEPT_ENCODING 26
#define HTTP_QUERY_ACCEPT_LANGUAGE 27
#define HTTP_QUERY_AUTHORIZATION 28
#define HTTP_QUERY_CONTENT_ENCODING 29
#define HTTP_QUERY_FORWARDED 30
#define HTTP_QUERY_FROM 31
#define HTTP_QUERY_IF_MODIFIED_SINCE 32
#define HTTP_QUERY_LOCATION 33
#define HTTP_QUERY_ORIG_URI 34
#define HTTP_QUERY_REFERER 35
#define HTTP_QUERY_RETRY_AFTER 36
#define HTTP_QUERY_SERVER 37
#define HTTP_QUERY_TITLE 38
#define HTTP_QUERY_USER_AGENT 39
#define HTTP_QUERY_WWW_AUTHENTICATE 40
#define HTTP_QUERY_PROXY_AUTHENTICATE 41
#define HTTP_QUERY_ACCEPT_RANGES 42
#define HTTP_QUERY_SET_COOKIE 43
#define HTTP_QUERY_COOKIE 44
#define HTTP_QUERY_REQUEST_METHOD 45
#define HTTP_QUERY_REFRESH 46
#define HTTP_QUERY_CONTENT_DISPOSITION 47
#define HTTP_QUERY_AGE 48
#define HTTP_QUERY_CACHE_CONTROL 49
#define HTTP_QUERY_CONTENT_BASE 50
#define HTTP_QUERY_CONTENT_LOCATION 51
#define HTTP_QUERY_CONTENT_MD5 52
#define HTTP_QUERY_CONTENT_RANGE 53
#define HTTP_QUERY_ETAG 54
#define HTTP_QUERY_HOST 55
#define HTTP_QUERY_IF_MATCH 56
#define HTTP_QUERY_IF_NONE_MATCH 57
#define HTTP_QUERY_IF_RANGE 58
#define HTTP_QUERY_IF_UNMODIFIED_SINCE 59
#define HTTP_QUERY_MAX_FORWARDS 60
#define HTTP_QUERY_PROXY_AUTHORIZATION 61
#define HTTP_QUERY_RANGE 62
#define HTTP_QUERY_TRANSFER_ENCODING 63
#define HTTP_QUERY_UPGRADE 64
#define HTTP_QUERY_VARY 65
#define HTTP_QUERY_VIA 66
#define HTTP_QUERY_WARNING 67
#define HTTP_QUERY_EXPECT 68
#define HTTP_QUERY_PROXY_CONNECTION 69
#define HTTP_QUERY_UNLESS_MODIFIED_SINCE 70
#define HTTP_QUERY_CUSTOM 65535
#define HTTP_QUERY_MODIFIER_FLAGS_MASK 0xF0000000
#define HTTP_QUERY_HEADER_MASK (~HTTP_QUERY_MODIFIER_FLAGS_MASK)
#define HTTP_QUERY_FLAG_REQUEST_HEADERS 0x80000000
#define HTTP_QUERY_FLAG_SYSTEMTIME 0x40000000
#define HTTP_QUERY_FLAG_NUMBER 0x20000000
#define HTTP_QUERY_FLAG_COALESCE 0x10000000

#define HTTP_ADDREQ_INDEX_MASK 0x0000FFFF
#define HTTP_ADDREQ_FLAGS_MASK 0xFFFF0000
#define HTTP_ADDREQ_FLAG_ADD_IF_NEW 0x10000000
#define HTTP_ADDREQ_FLAG_ADD 0x20000000
#define HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA 0x40000000
#define HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON 0x01000000
#define HTTP_ADDREQ_FLAG_COALESCE HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA
#define HTTP_ADDREQ_FLAG_REPLACE 0x80000000

#define HTTP_STATUS_OK 200
#define HTTP_STATUS_DENIED 401
#define HTTP_STATUS_NOT_FOUND 404
#define HTTP_STATUS_PROXY_AUTH_REQ 407

// Options.
#define INTERNET_OPTION_CALLBACK 1
#define INTERNET_OPTION_CONNECT_TIMEOUT 2
#define INTERNET_OPTION_SEND_TIMEOUT 5
#define INTERNET_OPTION_RECEIVE_TIMEOUT 6
#define INTERNET_OPTION_HANDLE_TYPE 9
#define INTERNET_OPTION_USERNAME 28
#define INTERNET_OPTION_PASSWORD 29
#define INTERNET_OPTION_SECURITY_FLAGS 31
#define INTERNET_OPTION_URL 34
#define INTERNET_OPTION_END_BROWSER_SESSION 42
#define INTERNET_OPTION_PROXY_USERNAME 43
#define INTERNET_OPTION_PROXY_PASSWORD 44
#define INTERNET_OPTION_CONTEXT_VALUE 45
#define INTERNET_OPTION_IGNORE_OFFLINE 77
#define INTERNET_OPTION_CLIENT_CERT_CONTEXT 84

// INTERNET_OPTION_SECURITY_FLAGS.
#define SECURITY_FLAG_IGNORE_UNKNOWN_CA 0x00000100
#define SECURITY_FLAG_IGNORE_CERT_CN_INVALID 0x00001000
#define SECURITY_FLAG_IGNORE_CERT_DATE_INVALID 0x00002000

#define INTERNET_HANDLE_TYPE_INTERNET 1
#define INTERNET_HANDLE_TYPE_CONNECT_HTTP 4
#define INTERNET_HANDLE_TYPE_HTTP_REQUEST 13

// Status callback.
#define INTERNET_STATUS_RESOLVING_NAME 10
#define INTERNET_STATUS_NAME_RESOLVED 11
#define INTERNET_STATUS_CONNECTING_TO_SERVER 20
#define INTERNET_STATUS_CONNECTED_TO_SERVER 21
#define INTERNET_STATUS_SENDING_REQUEST 30
#define INTERNET_STATUS_REQUEST_SENT 31
#define INTERNET_STATUS_RECEIVING_RESPONSE 40
#define INTERNET_STATUS_RESPONSE_RECEIVED 41
#define INTERNET_STATUS_CLOSING_CONNECTION 50
#define INTERNET_STATUS_CONNECTION_CLOSED 51
#define INTERNET_STATUS_HANDLE_CREATED 60
#define INTERNET_STATUS_HANDLE_CLOSING 70
#define INTERNET_STATUS_REQUEST_COMPLETE 100
#define INTERNET_STATUS_REDIRECT 110
#define INTERNET_STATUS_INTERMEDIATE_RESPONSE 120

using INTERNET_STATUS_CALLBACK = void(CALLBACK*)(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                                                 DWORD infoLength);
using LPINTERNET_STATUS_CALLBACK = INTERNET_STATUS_CALLBACK*;
#define INTERNET_INVALID_STATUS_CALLBACK (reinterpret_cast<INTERNET_STATUS_CALLBACK>(static_cast<LONG_PTR>(-1)))

struct INTERNET_ASYNC_RESULT {
  DWORD_PTR dwResult;
  DWORD dwError;
};

struct INTERNET_BUFFERSA {
  DWORD dwStructSize;
  INTERNET_BUFFERSA* Next;
  LPCSTR lpcszHeader;
  DWORD dwHeadersLength;
  DWORD dwHeadersTotal;
  LPVOID lpvBuffer;
  DWORD dwBufferLength;
  DWORD dwBufferTotal;
  DWORD dwOffsetLow;
  DWORD dwOffsetHigh;
};
using LPINTERNET_BUFFERSA = INTERNET_BUFFERSA*;

// Errors.
#define INTERNET_ERROR_BASE 12000
#define ERROR_INTERNET_OUT_OF_HANDLES 12001L
#define ERROR_INTERNET_TIMEOUT 12002L
#define ERROR_INTERNET_EXTENDED_ERROR 12003L
#define ERROR_INTERNET_INTERNAL_ERROR 12004L
#define ERROR_INTERNET_INVALID_URL 12005L
#define ERROR_INTERNET_UNRECOGNIZED_SCHEME 12006L
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007L
#define ERROR_INTERNET_PROTOCOL_NOT_FOUND 12008L
#define ERROR_INTERNET_INVALID_OPTION 12009L
#define ERROR_INTERNET_BAD_OPTION_LENGTH 12010L
#define ERROR_INTERNET_OPTION_NOT_SETTABLE 12011L
#define ERROR_INTERNET_SHUTDOWN 12012L
#define ERROR_INTERNET_LOGIN_FAILURE 12015L
#define ERROR_INTERNET_INVALID_OPERATION 12016L
#define ERROR_INTERNET_OPERATION_CANCELLED 12017L
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018L
#define ERROR_INTERNET_INCORRECT_HANDLE_STATE 12019L
#define ERROR_INTERNET_ITEM_NOT_FOUND 12028L
#define ERROR_INTERNET_CANNOT_CONNECT 12029L
#define ERROR_INTERNET_CONNECTION_ABORTED 12030L
#define ERROR_INTERNET_CONNECTION_RESET 12031L
#define ERROR_INTERNET_SEC_CERT_DATE_INVALID 12037L
#define ERROR_INTERNET_SEC_CERT_CN_INVALID 12038L
#define ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED 12044L
#define ERROR_INTERNET_INVALID_CA 12045L
#define ERROR_INTERNET_SEC_CERT_ERRORS 12055L
#define ERROR_INTERNET_SECURITY_CHANNEL_ERROR 12157L
#define ERROR_HTTP_HEADER_NOT_FOUND 12150L
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152L
#define ERROR_HTTP_INVALID_HEADER 12153L
#define ERROR_HTTP_INVALID_QUERY_REQUEST 12154L
#define ERROR_HTTP_HEADER_ALREADY_EXISTS 12155L
#define ERROR_HTTP_REDIRECT_FAILED 12156L

// Sessions, connections and requests. Every call sets the last error on failure.
// A null agent is allowed. Proxies are those
// of libcurl's environment (http_proxy, https_proxy, no_proxy) unless INTERNET_OPEN_TYPE_PROXY
// names one (the bypass list is libcurl's no-proxy list).
HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass, DWORD flags);
// Only INTERNET_SERVICE_HTTP. A port of 0 means 443 with INTERNET_FLAG_SECURE, else 80. User name
// and password are sent when the server asks for them (basic or digest).
HINTERNET InternetConnectA(HINTERNET session, LPCSTR server, INTERNET_PORT port, LPCSTR user, LPCSTR password,
                           DWORD service, DWORD flags, DWORD_PTR context);
// A null verb is "GET"; the request goes over TLS with INTERNET_FLAG_SECURE or to port 443.
HINTERNET HttpOpenRequestA(HINTERNET connection, LPCSTR verb, LPCSTR objectName, LPCSTR version, LPCSTR referrer,
                           LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context);
// Header lines separated by CRLF; length -1 (0xFFFFFFFF) means up to the terminating zero.
BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD headersLength, DWORD modifiers);
// Sends the request and waits for the response head (following redirects unless
// INTERNET_FLAG_NO_AUTO_REDIRECT). Any HTTP status is success; failures to reach the server are
// ERROR_INTERNET_* codes. A request may be sent again (the previous response is dropped).
BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength);
// Starts a request whose body follows through InternetWriteFile (buffersIn->dwBufferTotal bytes:
// the Content-Length; 0 sends the body chunked); HttpEndRequestA then waits for the response head.
BOOL HttpSendRequestExA(HINTERNET request, LPINTERNET_BUFFERSA buffersIn, LPINTERNET_BUFFERSA buffersOut, DWORD flags,
                        DWORD_PTR context);
BOOL InternetWriteFile(HINTERNET request, LPCVOID buffer, DWORD toWrite, LPDWORD written);
BOOL HttpEndRequestA(HINTERNET request, LPINTERNET_BUFFERSA buffersOut, DWORD flags, DWORD_PTR context);
// TRUE with 0 bytes read at the end of the body. Asynchronously, a read that what has arrived
// (or the end of the transfer) can answer completes at once; others pend.
BOOL InternetReadFile(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read);
// InternetReadFile into buffersOut->lpvBuffer (dwBufferLength bytes); dwBufferLength becomes the
// number read. Flags are ignored.
BOOL InternetReadFileExA(HINTERNET request, LPINTERNET_BUFFERSA buffersOut, DWORD flags, DWORD_PTR context);
// Reads a response (or, with HTTP_QUERY_FLAG_REQUEST_HEADERS, request) header. On success the
// length is that of the text without its terminating zero; when the buffer is too small
// ERROR_INSUFFICIENT_BUFFER with the length needed including it. `index` (may be null) chooses
// among repeated headers and is advanced. HTTP_QUERY_CUSTOM takes the header name from the buffer.
// HTTP_QUERY_FLAG_NUMBER answers a DWORD. A missing header is ERROR_HTTP_HEADER_NOT_FOUND.
BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD index);
// Options: INTERNET_OPTION_END_BROWSER_SESSION (no handle needed), the connect, send and receive
// time-outs (ms), INTERNET_OPTION_USERNAME and _PASSWORD, INTERNET_OPTION_PROXY_USERNAME and
// _PASSWORD, INTERNET_OPTION_CONTEXT_VALUE, INTERNET_OPTION_SECURITY_FLAGS of a request,
// INTERNET_OPTION_CLIENT_CERT_CONTEXT of a request (a CERT_CONTEXT with a private key, wincrypt.h;
// the request keeps a reference) and INTERNET_OPTION_IGNORE_OFFLINE (nothing to do: there is no
// offline mode); queries also INTERNET_OPTION_HANDLE_TYPE and INTERNET_OPTION_URL. Others:
// ERROR_NOT_SUPPORTED.
// Certificates: the server's is verified against the system's authorities and its name checked.
// SECURITY_FLAG_IGNORE_UNKNOWN_CA forgives only a missing or untrusted authority, _CERT_DATE_INVALID
// (or INTERNET_FLAG_IGNORE_CERT_DATE_INVALID of the request) only an expired or not yet valid
// certificate, _CERT_CN_INVALID (or INTERNET_FLAG_IGNORE_CERT_CN_INVALID) the name; such a
// connection is not kept for other requests. A server that demands a client certificate the
// request has not got fails it with ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED.
// Credentials go only where they are demanded (a 401 or 407 challenge). Those of the connection
// (InternetConnectA) answer the server; INTERNET_OPTION_USERNAME/_PASSWORD of a request answer the
// server and, when the request has no proxy credentials (INTERNET_OPTION_PROXY_USERNAME), the proxy.
BOOL InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength);
BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD bufferLength);
#define InternetSetOption InternetSetOptionA
#define InternetQueryOption InternetQueryOptionA
// The callback is called on the thread that runs each operation: INTERNET_STATUS_HANDLE_CREATED
// (an INTERNET_ASYNC_RESULT whose dwResult is the handle) when a connection or request is made
// under a handle that has it, INTERNET_STATUS_REDIRECT with the new URL,
// INTERNET_STATUS_RESPONSE_RECEIVED, INTERNET_STATUS_REQUEST_COMPLETE for asynchronous calls and,
// when a handle closes, INTERNET_STATUS_HANDLE_CLOSING, the last one. Answers the previous
// callback (null if none).
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback);
// Closing a request cancels what runs on it, and waits for its asynchronous calls to report;
// closing a session or connection leaves its children.
BOOL InternetCloseHandle(HINTERNET handle);

// Cookies.
#define INTERNET_COOKIE_IS_SECURE 0x00000001
#define INTERNET_COOKIE_IS_SESSION 0x00000002
#define INTERNET_COOKIE_THIRD_PARTY 0x00000010
#define INTERNET_COOKIE_HTTPONLY 0x00002000
#define COOKIE_STATE_UNKNOWN 0
#define COOKIE_STATE_ACCEPT 1
#define COOKIE_STATE_REJECT 5

// "name=value; name2=value2" for the URL (only `name` when given). Without
// INTERNET_COOKIE_HTTPONLY, HttpOnly cookies are left out. A null buffer asks for the size
// (characters with the terminating zero); ERROR_INSUFFICIENT_BUFFER when it does not fit;
// ERROR_NO_MORE_ITEMS when the URL has no cookie; ERROR_INVALID_PARAMETER for a URL that is not
// http or https.
BOOL InternetGetCookieExA(LPCSTR url, LPCSTR name, LPSTR data, LPDWORD size, DWORD flags, LPVOID reserved);
BOOL InternetGetCookieExW(LPCWSTR url, LPCWSTR name, LPWSTR data, LPDWORD size, DWORD flags, LPVOID reserved);
BOOL InternetGetCookieA(LPCSTR url, LPCSTR name, LPSTR data, LPDWORD size);
// Sets "name=data" (or `data` alone, a Set-Cookie text, when name is null). Answers
// COOKIE_STATE_ACCEPT, or COOKIE_STATE_UNKNOWN with the last error set: a cookie marked HttpOnly,
// or one replacing an HttpOnly cookie, needs INTERNET_COOKIE_HTTPONLY. An expiry in the past deletes.
DWORD InternetSetCookieExA(LPCSTR url, LPCSTR name, LPCSTR data, DWORD flags, DWORD_PTR reserved);
DWORD InternetSetCookieExW(LPCWSTR url, LPCWSTR name, LPCWSTR data, DWORD flags, DWORD_PTR reserved);
BOOL InternetSetCookieA(LPCSTR url, LPCSTR name, LPCSTR data);

// URL cache.
#define NORMAL_CACHE_ENTRY 0x00000001
#define STICKY_CACHE_ENTRY 0x00000004
#define SPARSE_CACHE_ENTRY 0x00010000
#define COOKIE_CACHE_ENTRY 0x00100000
#define URLHISTORY_CACHE_ENTRY 0x00200000

struct INTERNET_CACHE_ENTRY_INFOA {
  DWORD dwStructSize;
  LPSTR lpszSourceUrlName;
  LPSTR lpszLocalFileName;
  DWORD CacheEntryType;
  DWORD dwUseCount;
  DWORD dwHitRate;
  DWORD dwSizeLow;
  DWORD dwSizeHigh;
  FILETIME LastModifiedTime;
  FILETIME ExpireTime;
  FILETIME LastAccessTime;
  FILETIME LastSyncTime;
  LPSTR lpHeaderInfo;
  DWORD dwHeaderInfoSize;
  LPSTR lpszFileExtension;
  union {
    DWORD dwReserved;
    DWORD dwExemptDelta;
  };
};
using LPINTERNET_CACHE_ENTRY_INFOA = INTERNET_CACHE_ENTRY_INFOA*;

// Entries are written into the caller's buffer (the record, then its texts). When the buffer is
// too small: ERROR_INSUFFICIENT_BUFFER with the size needed. A null pattern (or "cookie:" /
// "visited:") chooses every entry, the cookie entries or none. ERROR_NO_MORE_ITEMS ends the list.
HANDLE FindFirstUrlCacheEntryA(LPCSTR searchPattern, LPINTERNET_CACHE_ENTRY_INFOA entry, LPDWORD size);
BOOL FindNextUrlCacheEntryA(HANDLE find, LPINTERNET_CACHE_ENTRY_INFOA entry, LPDWORD size);
BOOL FindCloseUrlCache(HANDLE find);
// ERROR_FILE_NOT_FOUND for a URL that is not cached.
BOOL GetUrlCacheEntryInfoA(LPCSTR url, LPINTERNET_CACHE_ENTRY_INFOA entry, LPDWORD size);
// GetUrlCacheEntryInfoA that also locks the entry's file until as many UnlockUrlCacheEntryFileA
// calls (ERROR_FILE_NOT_FOUND when the URL is not locked); a locked entry is not deleted
// (ERROR_SHARING_VIOLATION). Locks belong to the process. The reserved arguments are ignored.
BOOL RetrieveUrlCacheEntryFileA(LPCSTR url, LPINTERNET_CACHE_ENTRY_INFOA entry, LPDWORD size, DWORD reserved);
BOOL UnlockUrlCacheEntryFileA(LPCSTR url, DWORD reserved);
#define RetrieveUrlCacheEntryFile RetrieveUrlCacheEntryFileA
#define UnlockUrlCacheEntryFile UnlockUrlCacheEntryFileA
// Removes the entry and its file (a cookie entry: those cookies). ERROR_FILE_NOT_FOUND when absent.
BOOL DeleteUrlCacheEntryA(LPCSTR url);
#define DeleteUrlCacheEntry DeleteUrlCacheEntryA
