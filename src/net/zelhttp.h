// The ZELHTTP script object: page script's own HTTP and HTTPS requests over the asynchronous
// internet layer (platform/wininet.h). `Open` makes the session, connection and request handles
// and starts one request thread per object; `Send` queues bodies for it, `Receive` and `GetInfo`
// hand the received data and the transfer state back as result objects.
#pragma once

#include <platform/types.h>
#include <platform/wincrypt.h>
#include <platform/wininet.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "base/heap.h"
#include "base/lockedlist.h"

class CZELDispatchEx;

// Request modes.
inline constexpr LONG ZELHTTP_TRANSACTIONAL = 1;
inline constexpr LONG ZELHTTP_STREAMED = 2;
// GetHeader / GetAllHeaders.
inline constexpr LONG ZELHTTP_REQUEST = 1;
inline constexpr LONG ZELHTTP_RESPONSE = 2;
// Send, Receive and GetInfo flags.
inline constexpr LONG ZELHTTP_SEND_ASYNCH = 1;
inline constexpr LONG ZELHTTP_SEND_ENSURE = 2;
inline constexpr LONG ZELHTTP_SEND_WAITRESPONSE = 4;
inline constexpr LONG ZELHTTP_RECEIVE_FRAGMENT = 1;
inline constexpr LONG ZELHTTP_RECEIVE_ALL = 2;
inline constexpr LONG ZELHTTP_GETINFO_SYNCH = 1;
inline constexpr DWORD ZELHTTP_HEADER_ADD = 0x20000000;
inline constexpr DWORD ZELHTTP_OPEN_SECURE = 0x800000;
// Accepts a server certificate whose authority is unknown (the request's
// SECURITY_FLAG_IGNORE_UNKNOWN_CA); a bit of its own among the request flags of Open.
inline constexpr DWORD ZELHTTP_OPEN_IGNORE_UNKNOWN_CA = 0x8;
inline constexpr DWORD ZELERROR_ABORTED = 303;

// Ready states.
inline constexpr DWORD ZELREADYSTATE_INITIALIZED = 10;
inline constexpr DWORD ZELREADYSTATE_LOADING = 20;
inline constexpr DWORD ZELREADYSTATE_LOADED = 30;
inline constexpr DWORD ZELREADYSTATE_INTERACTIVE = 40;
inline constexpr DWORD ZELREADYSTATE_ABORTED = 50;
inline constexpr DWORD ZELREADYSTATE_COMPLETE = 60;

// Member ids.
enum ZELHTTPMember : DISPID {
  ZELHTTP_ID_OPEN = 1,
  ZELHTTP_ID_ADDHEADER = 2,
  ZELHTTP_ID_SETHEADER = 3,
  ZELHTTP_ID_DELETEHEADER = 4,
  ZELHTTP_ID_GETHEADER = 5,
  ZELHTTP_ID_GETALLHEADERS = 6,
  ZELHTTP_ID_SEND = 8,
  ZELHTTP_ID_RECEIVE = 9,
  ZELHTTP_ID_RESETCACHE = 11,
  ZELHTTP_ID_GETINFO = 12,
  ZELHTTP_ID_ABORT = 13,
  ZELHTTP_ID_CLOSE = 14,
  ZELHTTP_ID_LOCKCACHE = 15,
  ZELHTTP_ID_UNLOCKCACHE = 16,
  ZELHTTP_ID_SETOUTPUTSTREAM = 17,
  ZELHTTP_ID_VERSION = 1000,
  ZELHTTP_ID_ACCEPTTYPES = 1001,
  ZELHTTP_ID_REFERER = 1002,
  ZELHTTP_ID_USER = 1003,
  ZELHTTP_ID_USERPASSWORD = 1004,
  ZELHTTP_ID_USERAGENT = 1005,
  ZELHTTP_ID_KEEPALIVE = 1006,
  ZELHTTP_ID_CONNECTTIMEOUT = 1007,
  ZELHTTP_ID_CERTIFICATE = 1008,
  ZELHTTP_ID_OUTPUTFILE = 1010,
  ZELHTTP_ID_IGNOREOFFLINE = 1013,
  ZELHTTP_ID_PROXYUSER = 1016,
  ZELHTTP_ID_PROXYUSERPASSWORD = 1017,
  ZELHTTP_ID_RECEIVETIMEOUT = 1018,
  ZELHTTP_ID_SENDTIMEOUT = 1019,
  ZELHTTP_ID_CERTIFICATEPASSWORD = 1024,
  ZELHTTP_ID_ONDATAAVAILABLE = 1025,
  ZELHTTP_ID_RECEIVEBUFFERSIZE = 1026,
  ZELHTTP_ID_STATUSCODE = 1027,
  ZELHTTP_ID_STATUSTEXT = 1028,
  ZELHTTP_ID_ONDATAAVAILABLERATE = 1029,
  ZELHTTP_ID_ONDATASENT = 1030,
  ZELHTTP_ID_ONHEADERSTATUSCHANGE = 1031,
};

// What the request thread and its object share: the thread holds the object only while a body is
// queued or a request runs, so an object that its page dropped ends while the thread waits; its
// end (or Close, or a queued body) wakes the thread through `wake`, and an ended object is null here.
struct ZELHTTPThreadLink {
  explicit ZELHTTPThreadLink(CZELDispatchEx* owner);
  ~ZELHTTPThreadLink();
  ZELHTTPThreadLink(const ZELHTTPThreadLink&) = delete;
  ZELHTTPThreadLink& operator=(const ZELHTTPThreadLink&) = delete;
  // A body was queued: the object is held for the thread until it takes the body up.
  void Queued();
  std::mutex lock;
  CZELDispatchEx* object;  // under the lock
  bool queued = false;     // a reference of the object waits for the thread (under the lock)
  bool ended = false;      // the thread is over (under the lock)
  HANDLE wake;             // auto-reset
};

struct ZELHTTPDATA {
  LONG accessType = 0;
  SizedBuffer proxyName;
  SizedBuffer proxyBypass;
  DWORD constructorFlags = 0;
  SizedBuffer verb;
  SizedBuffer url;
  std::string cacheURL;  // the URL as the URL cache knows it (ZELHTTPCacheURL), set with url
  LONG port = 80;
  DWORD requestFlags = 0;
  SizedBuffer user;
  SizedBuffer userPassword;  // wiped
  SizedBuffer userAgent;
  SizedBuffer version;
  SizedBuffer acceptTypes;
  SizedBuffer referer;
  SizedBuffer certificate;
  SizedBuffer certificatePassword;  // wiped
  PCCERT_CONTEXT clientCertificate = nullptr;  // imported when a server asks for one
  SizedBuffer outputFile;
  SizedBuffer proxyUser;
  SizedBuffer proxyUserPassword;  // wiped
  BOOL keepAlive = FALSE;
  BOOL ignoreOffline = TRUE;
  LONG connectTimeout = -1;
  LONG sendTimeout = -1;
  LONG receiveTimeout = -1;
  LONG receiveBufferSize = 4096;
  LONG dataAvailableRate = 1000;
  std::atomic<HINTERNET> root{nullptr};
  std::atomic<HINTERNET> connection{nullptr};
  std::atomic<HINTERNET> request{nullptr};
  HANDLE connectedEvent = nullptr;
  HANDLE requestOpenedEvent = nullptr;
  HANDLE requestSentEvent = nullptr;
  HANDLE operationEvent = nullptr;
  HANDLE readEvent = nullptr;
  INTERNET_BUFFERSA readBuffers{};
  std::atomic<LONG> state{0};    // 1 connecting, 2 opening, 3 sending, 4 receiving, 5 opened
  std::atomic<LONG> status{0};   // 0, 2 or 303
  std::atomic<DWORD> lastError{0};
  LONG mode = ZELHTTP_TRANSACTIONAL;
  std::atomic<BOOL> finished{FALSE};
  std::atomic<BOOL> running{FALSE};
  HANDLE thread = nullptr;
  DWORD threadId = 0;
  std::atomic<BOOL> closing{FALSE};
  std::atomic<BOOL> aborting{FALSE};
  DWORD announcedLength = 0;
  HANDLE sentEvent = nullptr;
  HANDLE queuedEvent = nullptr;
  LLRef sendQueue{};
  std::atomic<LONG> sendStatus{0};
  HANDLE completeEvent = nullptr;
  HANDLE dataEvent = nullptr;
  std::atomic<DWORD> bytesReceived{0};
  std::atomic<DWORD> bytesSent{0};
  std::atomic<LONG> receiveStatus{0};
  LLRef receiveList{};
  HANDLE outputFileHandle = nullptr;
  std::atomic<DWORD> dataAvailableHandler{0};
  std::atomic<DWORD> dataSentHandler{0};
  std::atomic<DWORD> headerStatusHandler{0};
  std::shared_ptr<ZELHTTPThreadLink> link;  // made by Open with the thread
};

// The class's lookup and Invoke routines.
HRESULT ZELHTTPGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD grfdex, DISPID* id);
HRESULT ZELHTTPInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, IServiceProvider* caller);
// A new ZELHTTP instance (count 1) owned by the window, as `new ZELHTTP(...)` makes it.
CZELDispatchEx* ZELHTTPCreate(HWND owner, LONG accessType, const char* proxyName, const char* proxyBypass,
                              DWORD flags);
ZELHTTPDATA* ZELHTTPData(CZELDispatchEx* object);
// Adds the "ZELHTTP" class and the ZELHTTP_* constants to those of every page (start-up calls it
// before pages load).
void ZELHTTPRegisterScriptClass();

void CALLBACK ZELHTTPStatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);
// Abort: status and receive status 303, the thread stops at its next check.
BOOL ZELHTTPAbort(CZELDispatchEx* object);
// Close of a running object: handles and events closed, received data dropped, handlers revoked.
BOOL ZELHTTPClose(CZELDispatchEx* object);
BOOL ZELHTTPCloseHandles(ZELHTTPDATA* data);
// (Re)creates the output file; the system error of a failed creation, else 0.
DWORD ZELHTTPOpenOutputFile(ZELHTTPDATA* data);
BOOL ZELHTTPSetReadyState(CZELDispatchEx* object, DWORD state, DWORD value);
// The process-wide proxy credentials that answer 407 demands (the script function
// ZELSetHTTPProxyAuthentication); read and replaced under the proxy credential lock.
void ZELSetHTTPProxyAuthentication(const char* user, const char* password);

// The request thread (one per opened object; the parameter is the object, with a reference).
DWORD WINAPI ZELHTTPRequestThread(LPVOID parameter);

// Result fields of Receive, GetInfo and LockCache.
BOOL ZELHTTPAddTransferStatus(ZELHTTPDATA* data, CZELDispatchEx* result);
BOOL ZELHTTPAddContent(CZELDispatchEx* result, ZELHTTPDATA* data);
BOOL ZELHTTPAddCacheInfo(CZELDispatchEx* result, ZELHTTPDATA* data);
BOOL ZELHTTPLockCacheEntry(CZELDispatchEx* result, ZELHTTPDATA* data);
BOOL ZELHTTPUnlockCacheEntry(ZELHTTPDATA* data);
BOOL ZELReturnDataAddCacheEntry(const INTERNET_CACHE_ENTRY_INFOA* entry, CZELDispatchEx* result);
// The URL with its spaces escaped, as the URL cache knows it.
std::string ZELHTTPCacheURL(const char* url);
// A run of NUL-terminated texts ending with an empty one, as an array property.
BOOL ZELReturnDataAddTextList(const WCHAR* name, const char* list, CZELDispatchEx* result);
