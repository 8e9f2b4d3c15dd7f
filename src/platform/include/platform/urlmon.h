// URL monikers: content types of URLs and data, the internet session with its pluggable
// protocols, URL monikers and their bindings, downloads, and URL parsing through the protocols.
//
// FindMimeFromData looks at the data first (well-known signatures of pages, images, sound, video
// and archives), then at the URL's extension (a small table of common types), then takes the
// proposed type; data that matched nothing is "text/plain" or "application/octet-stream". A URL
// alone with an unknown extension gives E_FAIL. The answer is a CoTaskMemAlloc text.
//
// Protocols: a scheme registered in the session (RegisterNameSpace) is served by its factory's
// objects first; otherwise http and https (over wininet.h, sharing its cookie jar), file and about
// are built in; any other scheme fails with INET_E_UNKNOWN_PROTOCOL. A binding drives its protocol
// as the platform does: Start with the binding as sink and bind information; Switch posts the
// protocol data to the thread that started the bind, whose message queue calls Continue with it;
// ReportData makes the binding Read until S_FALSE (or E_PENDING, waiting for the next ReportData);
// ReportResult ends the bind (LockRequest while data flows, UnlockRequest and Terminate at the
// end); IBinding::Abort calls the protocol's Abort. Calls that protocols make from other threads
// are carried to the binding's thread the same way.
//
// BindToStorage asks for IStream. Every callback of the IBindStatusCallback arrives on the thread
// that called it, while that thread handles its messages (a bind whose callback does not ask for
// BINDF_ASYNCHRONOUS is synchronous: the call returns when the bind has ended, having run only the
// binding's own work meanwhile). OnProgress reports the protocol's statuses and
// BINDSTATUS_BEGINDOWNLOADDATA (text: the URL), _DOWNLOADINGDATA and _ENDDOWNLOADDATA; each
// OnDataAvailable (BSCF_FIRST/INTERMEDIATE/LASTDATANOTIFICATION) hands the same stream, whose Read
// answers E_PENDING when it has caught up with the download and S_FALSE at its end. The body goes
// to a file of the URL cache (committed as the URL's cache entry when the bind succeeds), or, with
// BINDF_NOWRITECACHE, through memory that is released as it is read. The binding answers
// IWinInetHttpInfo when its protocol does (http and https).
// Stands on com.h, ole.h, oleauto.h, wininet.h and windowing.h (the binding's message window).
#pragma once

#include <platform/com.h>
#include <platform/ole.h>
#include <platform/sync.h>
#include <platform/types.h>

using LPBC = IBindCtx*;
using HANDLE_PTR = ULONG_PTR;

// Neither URL nor data, or no out pointer: E_INVALIDARG. The bind context, flags and reserved word
// are not used.
HRESULT FindMimeFromData(LPBC bindContext, LPCWSTR url, LPVOID buffer, DWORD size, LPCWSTR proposedMime,
                         DWORD mimeFlags, LPWSTR* mimeOut, DWORD reserved);

#define ZELCC_URLMON_IID(name, first) \
  inline constexpr IID name = {first, 0xBAF9, 0x11CE, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}}
ZELCC_URLMON_IID(IID_IBinding, 0x79EAC9C0);
ZELCC_URLMON_IID(IID_IBindStatusCallback, 0x79EAC9C1);
ZELCC_URLMON_IID(IID_IAuthenticate, 0x79EAC9D0);
ZELCC_URLMON_IID(IID_IHttpNegotiate, 0x79EAC9D2);
ZELCC_URLMON_IID(IID_IWindowForBindingUI, 0x79EAC9D5);
ZELCC_URLMON_IID(IID_IWinInetInfo, 0x79EAC9D6);
ZELCC_URLMON_IID(IID_IWinInetHttpInfo, 0x79EAC9D8);
ZELCC_URLMON_IID(CLSID_StdURLMoniker, 0x79EAC9E0);
ZELCC_URLMON_IID(IID_IInternetBindInfo, 0x79EAC9E1);
ZELCC_URLMON_IID(IID_IInternetProtocolRoot, 0x79EAC9E3);
ZELCC_URLMON_IID(IID_IInternetProtocol, 0x79EAC9E4);
ZELCC_URLMON_IID(IID_IInternetProtocolSink, 0x79EAC9E5);
ZELCC_URLMON_IID(IID_IInternetSession, 0x79EAC9E7);
ZELCC_URLMON_IID(IID_IInternetProtocolInfo, 0x79EAC9EC);
ZELCC_URLMON_IID(IID_IInternetSecurityMgrSite, 0x79EAC9ED);
ZELCC_URLMON_IID(IID_IInternetSecurityManager, 0x79EAC9EE);
#undef ZELCC_URLMON_IID
#define SID_IAuthenticate IID_IAuthenticate
#define SID_IHttpNegotiate IID_IHttpNegotiate
#define SID_SInternetSecurityManager IID_IInternetSecurityManager

// Results.
#define INET_E_INVALID_URL ZELCC_HR(0x800C0002)
#define INET_E_NO_SESSION ZELCC_HR(0x800C0003)
#define INET_E_CANNOT_CONNECT ZELCC_HR(0x800C0004)
#define INET_E_RESOURCE_NOT_FOUND ZELCC_HR(0x800C0005)
#define INET_E_OBJECT_NOT_FOUND ZELCC_HR(0x800C0006)
#define INET_E_DATA_NOT_AVAILABLE ZELCC_HR(0x800C0007)
#define INET_E_DOWNLOAD_FAILURE ZELCC_HR(0x800C0008)
#define INET_E_AUTHENTICATION_REQUIRED ZELCC_HR(0x800C0009)
#define INET_E_NO_VALID_MEDIA ZELCC_HR(0x800C000A)
#define INET_E_CONNECTION_TIMEOUT ZELCC_HR(0x800C000B)
#define INET_E_INVALID_REQUEST ZELCC_HR(0x800C000C)
#define INET_E_UNKNOWN_PROTOCOL ZELCC_HR(0x800C000D)
#define INET_E_SECURITY_PROBLEM ZELCC_HR(0x800C000E)
#define INET_E_CANNOT_LOAD_DATA ZELCC_HR(0x800C000F)
#define INET_E_CANNOT_INSTANTIATE_OBJECT ZELCC_HR(0x800C0010)
#define INET_E_DEFAULT_ACTION ZELCC_HR(0x800C0011)
#define INET_E_USE_DEFAULT_PROTOCOLHANDLER INET_E_DEFAULT_ACTION
#define INET_E_USE_DEFAULT_SETTING ZELCC_HR(0x800C0012)
#define INET_E_QUERYOPTION_UNKNOWN ZELCC_HR(0x800C0013)
#define INET_E_REDIRECT_FAILED ZELCC_HR(0x800C0014)
#define INET_E_TERMINATED_BIND ZELCC_HR(0x800C0018)

// Bind status codes (OnProgress, ReportProgress).
enum BINDSTATUS : ULONG {
  BINDSTATUS_FINDINGRESOURCE = 1,
  BINDSTATUS_CONNECTING = 2,
  BINDSTATUS_REDIRECTING = 3,
  BINDSTATUS_BEGINDOWNLOADDATA = 4,
  BINDSTATUS_DOWNLOADINGDATA = 5,
  BINDSTATUS_ENDDOWNLOADDATA = 6,
  BINDSTATUS_BEGINDOWNLOADCOMPONENTS = 7,
  BINDSTATUS_INSTALLINGCOMPONENTS = 8,
  BINDSTATUS_ENDDOWNLOADCOMPONENTS = 9,
  BINDSTATUS_USINGCACHEDCOPY = 10,
  BINDSTATUS_SENDINGREQUEST = 11,
  BINDSTATUS_CLASSIDAVAILABLE = 12,
  BINDSTATUS_MIMETYPEAVAILABLE = 13,
  BINDSTATUS_CACHEFILENAMEAVAILABLE = 14,
  BINDSTATUS_BEGINSYNCOPERATION = 15,
  BINDSTATUS_ENDSYNCOPERATION = 16,
  BINDSTATUS_BEGINUPLOADDATA = 17,
  BINDSTATUS_UPLOADINGDATA = 18,
  BINDSTATUS_ENDUPLOADDATA = 19,
  BINDSTATUS_PROTOCOLCLASSID = 20,
  BINDSTATUS_ENCODING = 21,
  BINDSTATUS_VERIFIEDMIMETYPEAVAILABLE = 22,
  BINDSTATUS_CLASSINSTALLLOCATION = 23,
  BINDSTATUS_DECODING = 24,
  BINDSTATUS_LOADINGMIMEHANDLER = 25,
  BINDSTATUS_CONTENTDISPOSITIONATTACH = 26,
  BINDSTATUS_FILTERREPORTMIMETYPE = 27,
  BINDSTATUS_CLSIDCANINSTANTIATE = 28,
  BINDSTATUS_IUNKNOWNAVAILABLE = 29,
  BINDSTATUS_DIRECTBIND = 30,
  BINDSTATUS_RAWMIMETYPE = 31,
  BINDSTATUS_PROXYDETECTING = 32,
  BINDSTATUS_ACCEPTRANGES = 33,
  BINDSTATUS_COOKIE_SENT = 34,
  BINDSTATUS_CACHECONTROL = 48,
  BINDSTATUS_CONTENTDISPOSITIONFILENAME = 49,
};

// Data notifications.
#define BSCF_FIRSTDATANOTIFICATION 0x00000001
#define BSCF_INTERMEDIATEDATANOTIFICATION 0x00000002
#define BSCF_LASTDATANOTIFICATION 0x00000004
#define BSCF_DATAFULLYAVAILABLE 0x00000008
#define BSCF_AVAILABLEDATASIZEUNKNOWN 0x00000010

// Bind flags.
#define BINDF_ASYNCHRONOUS 0x00000001
#define BINDF_ASYNCSTORAGE 0x00000002
#define BINDF_NOPROGRESSIVERENDERING 0x00000004
#define BINDF_OFFLINEOPERATION 0x00000008
#define BINDF_GETNEWESTVERSION 0x00000010
#define BINDF_NOWRITECACHE 0x00000020
#define BINDF_NEEDFILE 0x00000040
#define BINDF_PULLDATA 0x00000080
#define BINDF_IGNORESECURITYPROBLEM 0x00000100
#define BINDF_RESYNCHRONIZE 0x00000200
#define BINDF_HYPERLINK 0x00000400
#define BINDF_NO_UI 0x00000800
#define BINDF_SILENTOPERATION 0x00001000
#define BINDF_PRAGMA_NO_CACHE 0x00002000
#define BINDF_GETCLASSOBJECT 0x00004000
#define BINDF_FORMS_SUBMIT 0x00040000
#define BINDF_GETFROMCACHE_IF_NET_FAIL 0x00080000
#define BINDF_FROMURLMON 0x00100000
#define BINDF_FWD_BACK 0x00200000

enum BINDVERB : DWORD { BINDVERB_GET = 0, BINDVERB_POST = 1, BINDVERB_PUT = 2, BINDVERB_CUSTOM = 3 };

struct BINDINFO {
  ULONG cbSize;
  LPWSTR szExtraInfo;
  STGMEDIUM stgmedData;
  DWORD grfBindInfoF;
  DWORD dwBindVerb;
  LPWSTR szCustomVerb;
  DWORD cbstgmedData;
  DWORD dwOptions;
  DWORD dwOptionsFlags;
  DWORD dwCodePage;
  SECURITY_ATTRIBUTES securityAttributes;
  IID iid;
  IUnknown* pUnk;
  DWORD dwReserved;
};
// Frees the texts and the medium of a BINDINFO and releases its pUnk; the record itself stays.
void ReleaseBindInfo(BINDINFO* info);

// Protocol flags and records.
#define PI_PARSE_URL 0x00000001
#define PI_FILTER_MODE 0x00000002
#define PI_FORCE_ASYNC 0x00000004
#define PI_USE_WORKERTHREAD 0x00000008
#define PI_MIMEVERIFICATION 0x00000010
#define PI_DATAPROGRESS 0x00000040
#define PI_SYNCHRONOUS 0x00000080
#define PI_APARTMENTTHREADED 0x00000100
#define PD_FORCE_SWITCH 0x00010000

struct PROTOCOLDATA {
  DWORD grfFlags;
  DWORD dwState;
  LPVOID pData;
  ULONG cbData;
};

enum PARSEACTION : DWORD {
  PARSE_CANONICALIZE = 1,
  PARSE_FRIENDLY = 2,
  PARSE_SECURITY_URL = 3,
  PARSE_ROOTDOCUMENT = 4,
  PARSE_DOCUMENT = 5,
  PARSE_ANCHOR = 6,
  PARSE_ENCODE = 7,
  PARSE_DECODE = 8,
  PARSE_PATH_FROM_URL = 9,
  PARSE_URL_FROM_PATH = 10,
  PARSE_MIME = 11,
  PARSE_SERVER = 12,
  PARSE_SCHEMA = 13,
  PARSE_SITE = 14,
  PARSE_DOMAIN = 15,
  PARSE_LOCATION = 16,
  PARSE_SECURITY_DOMAIN = 17,
  PARSE_ESCAPE = 18,
  PARSE_UNESCAPE = 19,
};

enum QUERYOPTION : DWORD {
  QUERY_EXPIRATION_DATE = 1,
  QUERY_TIME_OF_LAST_CHANGE = 2,
  QUERY_CONTENT_ENCODING = 3,
  QUERY_CONTENT_TYPE = 4,
  QUERY_REFRESH = 5,
  QUERY_RECOMBINE = 6,
  QUERY_CAN_NAVIGATE = 7,
  QUERY_USES_NETWORK = 8,
  QUERY_IS_CACHED = 9,
  QUERY_IS_INSTALLEDENTRY = 10,
  QUERY_IS_CACHED_OR_MAPPED = 11,
  QUERY_USES_CACHE = 12,
  QUERY_IS_SECURE = 13,
  QUERY_IS_SAFE = 14,
};

#define URL_MK_LEGACY 0
#define URL_MK_UNIFORM 1
#define URL_MK_NO_CANONICALIZE 2

struct IBinding : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
  virtual HRESULT STDMETHODCALLTYPE Suspend() = 0;
  virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPriority(LONG priority) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBindResult(CLSID* protocol, DWORD* result, LPOLESTR* text, DWORD* reserved) = 0;
};

struct IBindStatusCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD reserved, IBinding* binding) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnLowResource(DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode,
                                               LPCWSTR statusText) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR error) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bindf, BINDINFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD bscf, DWORD size, FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID riid, IUnknown* object) = 0;
};

struct IHttpNegotiate : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR url, LPCWSTR headers, DWORD reserved,
                                                         LPWSTR* additionalHeaders) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnResponse(DWORD responseCode, LPCWSTR responseHeaders, LPCWSTR requestHeaders,
                                               LPWSTR* additionalRequestHeaders) = 0;
};

struct IAuthenticate : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Authenticate(HWND* window, LPWSTR* user, LPWSTR* password) = 0;
};

struct IWindowForBindingUI : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetWindow(REFGUID reason, HWND* window) = 0;
};

struct IWinInetInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryOption(DWORD option, LPVOID buffer, DWORD* size) = 0;
};

// QueryInfo takes the levels and modifiers of HttpQueryInfoA (wininet.h); S_FALSE when the header
// is absent, E_OUTOFMEMORY when the buffer is too small (with the size needed).
struct IWinInetHttpInfo : IWinInetInfo {
  virtual HRESULT STDMETHODCALLTYPE QueryInfo(DWORD option, LPVOID buffer, DWORD* size, DWORD* flags,
                                              DWORD* reserved) = 0;
};

struct IInternetProtocolSink;
struct IInternetBindInfo;

struct IInternetProtocolRoot : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Start(LPCWSTR url, IInternetProtocolSink* sink, IInternetBindInfo* bindInfo,
                                          DWORD flags, HANDLE_PTR reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE Continue(PROTOCOLDATA* data) = 0;
  virtual HRESULT STDMETHODCALLTYPE Abort(HRESULT reason, DWORD options) = 0;
  virtual HRESULT STDMETHODCALLTYPE Terminate(DWORD options) = 0;
  virtual HRESULT STDMETHODCALLTYPE Suspend() = 0;
  virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
};

struct IInternetProtocol : IInternetProtocolRoot {
  virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) = 0;
  virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRequest(DWORD options) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRequest() = 0;
};

struct IInternetProtocolSink : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Switch(PROTOCOLDATA* data) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReportProgress(ULONG statusCode, LPCWSTR statusText) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReportData(DWORD bscf, ULONG progress, ULONG progressMax) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReportResult(HRESULT result, DWORD error, LPCWSTR text) = 0;
};

#define BINDSTRING_HEADERS 1
#define BINDSTRING_ACCEPT_MIMES 2
#define BINDSTRING_USER_AGENT 5
#define BINDSTRING_POST_COOKIE 7
#define BINDSTRING_URL 15

struct IInternetBindInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bindf, BINDINFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBindString(ULONG type, LPOLESTR* strings, ULONG count, ULONG* fetched) = 0;
};

struct IInternetProtocolInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ParseUrl(LPCWSTR url, PARSEACTION action, DWORD flags, LPWSTR result,
                                             DWORD resultSize, DWORD* resultLength, DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE CombineUrl(LPCWSTR base, LPCWSTR relative, DWORD flags, LPWSTR result,
                                               DWORD resultSize, DWORD* resultLength, DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareUrl(LPCWSTR first, LPCWSTR second, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryInfo(LPCWSTR url, QUERYOPTION option, DWORD flags, LPVOID buffer,
                                              DWORD size, DWORD* resultSize, DWORD reserved) = 0;
};

struct IInternetSession : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RegisterNameSpace(IClassFactory* factory, REFCLSID clsid, LPCWSTR protocol,
                                                      ULONG patternCount, const LPCWSTR* patterns,
                                                      DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterNameSpace(IClassFactory* factory, LPCWSTR protocol) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterMimeFilter(IClassFactory* factory, REFCLSID clsid, LPCWSTR type) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterMimeFilter(IClassFactory* factory, LPCWSTR type) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBinding(LPBC bc, LPCWSTR url, IUnknown* outer, IUnknown** unknown,
                                                  IInternetProtocol** protocol, DWORD option) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSessionOption(DWORD option, LPVOID buffer, DWORD length, DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSessionOption(DWORD option, LPVOID buffer, DWORD* length, DWORD reserved) = 0;
};

// The process's session. RegisterNameSpace keeps the factory (AddRef) for its scheme, compared
// without regard to case; the latest registration of a scheme serves it; UnregisterNameSpace
// takes one registration of that factory away. Mime filters, CreateBinding and the session
// options answer E_NOTIMPL.
HRESULT CoInternetGetSession(DWORD mode, IInternetSession** session, DWORD reserved);

// URL parsing through the scheme's protocol: its IInternetProtocolInfo answers first (unless it
// answers INET_E_DEFAULT_ACTION); the default handling knows hierarchical URLs (RFC 3986).
HRESULT CoInternetParseUrl(LPCWSTR url, PARSEACTION action, DWORD flags, LPWSTR result, DWORD resultSize,
                           DWORD* resultLength, DWORD reserved);
HRESULT CoInternetCombineUrl(LPCWSTR base, LPCWSTR relative, DWORD flags, LPWSTR result, DWORD resultSize,
                             DWORD* resultLength, DWORD reserved);
// S_OK when the URLs are the same (after the protocol's say), S_FALSE when not.
HRESULT CoInternetCompareUrl(LPCWSTR first, LPCWSTR second, DWORD flags);

// Escaping and unescaping URL text in place of the shell's helpers. Lengths are in characters:
// on entry the buffer's size, on success the text's length without its zero; a buffer too small
// gives E_POINTER and the size needed with the zero.
#define URL_ESCAPE_PERCENT 0x00001000
#define URL_UNESCAPE_INPLACE 0x00100000
#define URL_DONT_ESCAPE_EXTRA_INFO 0x02000000
#define URL_DONT_UNESCAPE_EXTRA_INFO 0x02000000
#define URL_ESCAPE_SPACES_ONLY 0x04000000
// URL_ESCAPE_SPACES_ONLY: spaces become "%20" (up to a "?" or "#" with URL_DONT_ESCAPE_EXTRA_INFO).
// Otherwise controls, spaces, bytes above 0x7E and the characters < > " \ ^ ` { | } (and "%" with
// URL_ESCAPE_PERCENT) are escaped up to the first "?" or "#".
HRESULT UrlEscapeA(LPCSTR url, LPSTR escaped, LPDWORD escapedLength, DWORD flags);
// "%XX" becomes its byte (a character of that value in the wide form); with
// URL_DONT_UNESCAPE_EXTRA_INFO not after the first "?" or "#". URL_UNESCAPE_INPLACE writes over
// `url` (the other two arguments may then be null).
HRESULT UrlUnescapeA(LPSTR url, LPSTR unescaped, LPDWORD unescapedLength, DWORD flags);
HRESULT UrlUnescapeW(LPWSTR url, LPWSTR unescaped, LPDWORD unescapedLength, DWORD flags);

// A URL moniker; with a context moniker the URL is combined with the context's URL first.
HRESULT CreateURLMoniker(LPMONIKER context, LPCWSTR url, LPMONIKER* moniker);
HRESULT CreateURLMonikerEx(LPMONIKER context, LPCWSTR url, LPMONIKER* moniker, DWORD flags);
// A bind context holding `callback` (as "_BSCB_Holder_", the name the platform uses).
HRESULT CreateAsyncBindCtx(DWORD reserved, IBindStatusCallback* callback, IEnumFORMATETC* formats, IBindCtx** bc);
HRESULT RegisterBindStatusCallback(LPBC bc, IBindStatusCallback* callback, IBindStatusCallback** previous,
                                   DWORD reserved);
HRESULT RevokeBindStatusCallback(LPBC bc, IBindStatusCallback* callback);

// Security zones.
enum URLZONE : DWORD {
  URLZONE_LOCAL_MACHINE = 0,
  URLZONE_INTRANET = 1,
  URLZONE_TRUSTED = 2,
  URLZONE_INTERNET = 3,
  URLZONE_UNTRUSTED = 4,
};
#define URLPOLICY_ALLOW 0x00
#define URLPOLICY_QUERY 0x01
#define URLPOLICY_DISALLOW 0x03
#define MUTZ_NOSAVEDFILECHECK 0x00000001
#define MUTZ_ISFILE 0x00000002
#define MAX_SIZE_SECURITY_ID 512

struct IInternetSecurityMgrSite : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) = 0;
};

struct IInternetSecurityManager : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetSecuritySite(IInternetSecurityMgrSite* site) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSecuritySite(IInternetSecurityMgrSite** site) = 0;
  virtual HRESULT STDMETHODCALLTYPE MapUrlToZone(LPCWSTR url, DWORD* zone, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSecurityId(LPCWSTR url, BYTE* id, DWORD* idSize, DWORD_PTR reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE ProcessUrlAction(LPCWSTR url, DWORD action, BYTE* policy, DWORD policySize,
                                                     BYTE* context, DWORD contextSize, DWORD flags,
                                                     DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryCustomPolicy(LPCWSTR url, REFGUID key, BYTE** policy, DWORD* policySize,
                                                      BYTE* context, DWORD contextSize, DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetZoneMapping(DWORD zone, LPCWSTR pattern, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetZoneMappings(DWORD zone, IEnumString** patterns, DWORD flags) = 0;
};

// The default zones: file and about URLs are the local machine, http and https the Internet; a
// scheme registered in the session is mapped through its protocol's PARSE_SECURITY_URL answer
// (an http URL there makes it Internet content) and is the local machine when the protocol leaves
// it to the default; any other scheme is the Internet. GetSecurityId answers "scheme:host" (or
// "scheme:" without a host) followed by the zone as four bytes; ProcessUrlAction allows.
HRESULT CoInternetCreateSecurityManager(IServiceProvider* provider, IInternetSecurityManager** manager,
                                        DWORD reserved);

// Feature controls of the browser. None of them changes what this engine does, so setting one is
// accepted (S_OK) for a feature below FEATURE_ENTRY_COUNT and any of the SET_FEATURE_* scopes;
// other values answer E_INVALIDARG.
#define FEATURE_ENTRY_COUNT 28
#define SET_FEATURE_ON_THREAD 0x00000001
#define SET_FEATURE_ON_PROCESS 0x00000002
#define SET_FEATURE_IN_REGISTRY 0x00000004
#define SET_FEATURE_ON_THREAD_LOCALMACHINE 0x00000008
#define SET_FEATURE_ON_THREAD_INTRANET 0x00000010
#define SET_FEATURE_ON_THREAD_TRUSTED 0x00000020
#define SET_FEATURE_ON_THREAD_INTERNET 0x00000040
#define SET_FEATURE_ON_THREAD_RESTRICTED 0x00000080
using INTERNETFEATURELIST = int;
HRESULT CoInternetSetFeatureEnabled(INTERNETFEATURELIST feature, DWORD flags, BOOL enable);

// Synchronous downloads through the same bindings: to a file of the caller's choice, or to a file
// of the URL cache whose name is answered (in the system's path form; E_OUTOFMEMORY when it does
// not fit). The callback, when given, sees the bind's progress and may abort it.
HRESULT URLDownloadToFileA(LPUNKNOWN caller, LPCSTR url, LPCSTR fileName, DWORD reserved,
                           IBindStatusCallback* callback);
HRESULT URLDownloadToCacheFileA(LPUNKNOWN caller, LPCSTR url, LPSTR fileName, DWORD fileNameSize, DWORD reserved,
                                IBindStatusCallback* callback);
