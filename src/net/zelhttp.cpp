// The ZELHTTP script object: record, members, Open, Send, Receive and the status callback.
#include "net/zelhttp.h"

#include <platform/com.h>
#include <platform/files.h>
#include <platform/oleauto.h>
#include <platform/sync.h>
#include <platform/threads.h>
#include <platform/urlmon.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/comptr.h"
#include "base/fileext.h"
#include "base/jsarray.h"
#include "base/msgloop.h"
#include "base/strings.h"
#include "base/variants.h"
#include "browser/dispatchex.h"
#include "browser/returndata.h"
#include "browser/scopes.h"
#include "browser/scriptclasses.h"
#include "net/httptext.h"
#include "package/descriptors.h"

namespace {

// ZELHTTPData compares an object's class with this name before it casts userData.
// ZELHTTPRegisterScriptClass spells the same name as a literal, so a change has to be made in both
// places.
constexpr WCHAR kHttpClassName[] = u"ZELHTTP";
// Limits each of Open's waits for WinINet separately, not Open as a whole: a streamed Open that
// waits for the connection, the request and the send can take about 15 seconds.
constexpr DWORD kOpenWaitMs = 5000;
// Working buffers of Open: the escaped URL and the object name (path and query).
constexpr size_t kOpenURLSize = 2056;
// Both sizes count the terminating zero, and Open compares with >=, so it takes a URL of at most
// 2,055 characters and an object name of at most 2,027.
constexpr size_t kObjectNameSize = 2028;

// One row of the member table: the name scripts look up, the id ZELHTTPInvoke receives, and the
// kind passed to ZELDispatchAddMember. ZELHTTPInvoke tells methods from properties by the id, not
// by the kind.
struct MemberName {
  const WCHAR* name;
  DISPID id;
  DWORD kind;
};

// ZELHTTPCreate adds every row to each new object. A new property needs an id from
// ZELHTTP_ID_VERSION up and a new method an id below it, because ZELHTTPInvoke divides calls at
// that value; each also needs its case in Property or Method.
constexpr MemberName kMembers[] = {
    {u"Open", ZELHTTP_ID_OPEN, ZELMEMBER_METHOD},
    {u"AddHeader", ZELHTTP_ID_ADDHEADER, ZELMEMBER_METHOD},
    {u"SetHeader", ZELHTTP_ID_SETHEADER, ZELMEMBER_METHOD},
    {u"DeleteHeader", ZELHTTP_ID_DELETEHEADER, ZELMEMBER_METHOD},
    {u"GetHeader", ZELHTTP_ID_GETHEADER, ZELMEMBER_METHOD},
    {u"GetAllHeaders", ZELHTTP_ID_GETALLHEADERS, ZELMEMBER_METHOD},
    {u"Send", ZELHTTP_ID_SEND, ZELMEMBER_METHOD},
    {u"Receive", ZELHTTP_ID_RECEIVE, ZELMEMBER_METHOD},
    {u"ResetCache", ZELHTTP_ID_RESETCACHE, ZELMEMBER_METHOD},
    {u"GetInfo", ZELHTTP_ID_GETINFO, ZELMEMBER_METHOD},
    {u"Abort", ZELHTTP_ID_ABORT, ZELMEMBER_METHOD},
    {u"Close", ZELHTTP_ID_CLOSE, ZELMEMBER_METHOD},
    {u"LockCache", ZELHTTP_ID_LOCKCACHE, ZELMEMBER_METHOD},
    {u"UnlockCache", ZELHTTP_ID_UNLOCKCACHE, ZELMEMBER_METHOD},
    {u"SetOutputStream", ZELHTTP_ID_SETOUTPUTSTREAM, ZELMEMBER_METHOD},
    {u"Version", ZELHTTP_ID_VERSION, ZELMEMBER_PROPERTY},
    {u"AcceptTypes", ZELHTTP_ID_ACCEPTTYPES, ZELMEMBER_PROPERTY},
    {u"Referer", ZELHTTP_ID_REFERER, ZELMEMBER_PROPERTY},
    {u"User", ZELHTTP_ID_USER, ZELMEMBER_PROPERTY},
    {u"UserPassword", ZELHTTP_ID_USERPASSWORD, ZELMEMBER_PROPERTY},
    {u"UserAgent", ZELHTTP_ID_USERAGENT, ZELMEMBER_PROPERTY},
    {u"KeepAlive", ZELHTTP_ID_KEEPALIVE, ZELMEMBER_PROPERTY},
    {u"ConnectTimeout", ZELHTTP_ID_CONNECTTIMEOUT, ZELMEMBER_PROPERTY},
    {u"Certificate", ZELHTTP_ID_CERTIFICATE, ZELMEMBER_PROPERTY},
    {u"OutputFile", ZELHTTP_ID_OUTPUTFILE, ZELMEMBER_PROPERTY},
    {u"IgnoreOffline", ZELHTTP_ID_IGNOREOFFLINE, ZELMEMBER_PROPERTY},
    {u"ProxyUser", ZELHTTP_ID_PROXYUSER, ZELMEMBER_PROPERTY},
    {u"ProxyUserPassword", ZELHTTP_ID_PROXYUSERPASSWORD, ZELMEMBER_PROPERTY},
    {u"ReceiveTimeout", ZELHTTP_ID_RECEIVETIMEOUT, ZELMEMBER_PROPERTY},
    {u"SendTimeout", ZELHTTP_ID_SENDTIMEOUT, ZELMEMBER_PROPERTY},
    {u"CertificatePassword", ZELHTTP_ID_CERTIFICATEPASSWORD, ZELMEMBER_PROPERTY},
    {u"ZELOnDataAvailable", ZELHTTP_ID_ONDATAAVAILABLE, ZELMEMBER_PROPERTY},
    {u"ReceiveBufferSize", ZELHTTP_ID_RECEIVEBUFFERSIZE, ZELMEMBER_PROPERTY},
    {u"StatusCode", ZELHTTP_ID_STATUSCODE, ZELMEMBER_PROPERTY},
    {u"StatusText", ZELHTTP_ID_STATUSTEXT, ZELMEMBER_PROPERTY},
    {u"ZELOnDataAvaliableRate", ZELHTTP_ID_ONDATAAVAILABLERATE, ZELMEMBER_PROPERTY},
    {u"ZELOnDataSent", ZELHTTP_ID_ONDATASENT, ZELMEMBER_PROPERTY},
    {u"ZELOnHeaderStatusChange", ZELHTTP_ID_ONHEADERSTATUSCHANGE, ZELMEMBER_PROPERTY},
};

// Turns a buffer without memory into an empty string, so that callers can copy, format or measure
// the text without a null test. The pointer belongs to the buffer and must not be kept across a
// SetText.
const char* Text(const SizedBuffer& buffer) { return buffer.data ? buffer.data : ""; }

// Replaces the buffer's text with a copy; null counts as empty text. The text must not lie in the
// buffer itself, since wiping and Alloc come before the copy. If Alloc gives no memory, nothing is
// copied.
void SetText(SizedBuffer& buffer, const char* text, bool wipe) {
  // The old secret is overwritten first, because after Alloc the buffer may no longer point at the
  // memory that held it.
  if (wipe) buffer.Wipe();
  const size_t n = text ? std::strlen(text) : 0;
  if (char* p = buffer.Alloc(static_cast<LONG>(n))) std::memcpy(p, text, n);
}

// A zeroed buffer of 129 characters for the wiped texts until they are first put.
void InitSecret(SizedBuffer& buffer) { buffer.Alloc(129); buffer.length = 0; }

// Both values that stand for "no handle" are tested: CreateEventA fails with null, while opening a
// file fails with INVALID_HANDLE_VALUE, which Open also uses as its marker for a failed root.
bool IsOpenHandle(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// Close takes handles out of their variables atomically while other threads may read them.
HANDLE Load(HANDLE* handle) { return __atomic_load_n(handle, __ATOMIC_ACQUIRE); }

// Reads the variable once and then tests and sets that same copy, so a Close that empties the
// variable in between cannot turn the tested handle into null. An event not yet created or already
// closed is skipped.
void Signal(HANDLE* event) {
  HANDLE handle = Load(event);
  if (IsOpenHandle(handle)) SetEvent(handle);
}

// Answers a yes/no result as a return object whose value is exactly 1 or 0, whatever nonzero BOOL
// came in. The reference from the creation is given up only after the variant has been set.
HRESULT BooleanResult(CZELDispatchEx* object, BOOL value, VARIANT* out) {
  CZELDispatchEx* answer = ZELCreateReturnObject(object->owner, value ? 1 : 0, 1, 0xFFFFFFFF, 0);
  ZELSetVariantDispatch(out, answer);
  answer->Release();
  return S_OK;
}

// Builds the answer that carries a status and a system error code; callers pass 0xFFFFFFFF as the
// code when there is no system error to report. The caller owns the reference and normally hands
// it on to GiveResult.
CZELDispatchEx* StatusResult(CZELDispatchEx* object, DWORD status, DWORD systemCode) {
  return ZELCreateReturnObject(object->owner, status, 0, systemCode, 1);
}

// Takes over the caller's reference, so the answer must not be touched afterwards. S_OK is
// returned even when the answer describes a failure: scripts read errors from the return object,
// while failing HRESULTs are left for wrong calls.
HRESULT GiveResult(CZELDispatchEx* answer, VARIANT* out) {
  ZELSetVariantDispatch(out, answer);
  answer->Release();
  return S_OK;
}

// Reads GetLastError itself, so no other system call may come between the failure and this one.
// Where clean-up is needed first, as in Open's fail, the error has to be saved and set again.
HRESULT SystemFailure(CZELDispatchEx* object, VARIANT* out) {
  return GiveResult(ZELCreateReturnObject(object->owner, 2, 0, GetLastError(), 1), out);
}

// These events reset themselves: one signal lets one wait through and is then gone. A signal that
// comes before the wait is kept, so a callback may be quicker than the code that waits for it.
void CreateEvents(ZELHTTPDATA* data) {
  for (HANDLE* event : {&data->connectedEvent, &data->requestOpenedEvent, &data->requestSentEvent,
                        &data->operationEvent, &data->readEvent, &data->sentEvent, &data->dataEvent,
                        &data->queuedEvent}) {
    *event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  }
  // Manual reset, unlike the others: once a request is complete, any number of Receive calls with
  // ZELHTTP_RECEIVE_ALL pass without waiting, until the next Send resets the event.
  data->completeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

// Options put before Open are applied once the request exists.
void ApplyRequestOptions(ZELHTTPDATA* data) {
  HINTERNET request = data->request.load();
  if (!request) return;
  for (auto [option, value] : {std::pair{INTERNET_OPTION_CONNECT_TIMEOUT, data->connectTimeout},
                               std::pair{INTERNET_OPTION_SEND_TIMEOUT, data->sendTimeout},
                               std::pair{INTERNET_OPTION_RECEIVE_TIMEOUT, data->receiveTimeout}}) {
    // A negative value leaves WinINet's own time-out in place; 0 and more is handed over as
    // milliseconds.
    if (value >= 0) {
      DWORD ms = static_cast<DWORD>(value);
      InternetSetOptionA(request, option, &ms, sizeof(ms));
    }
  }
  BOOL ignore = data->ignoreOffline;
  InternetSetOptionA(request, INTERNET_OPTION_IGNORE_OFFLINE, &ignore, sizeof(ignore));
  if (data->proxyUser.length > 0) {
    // Here the header goes with the proxy user name; a password without a user name sets just its
    // own option below.
    HttpAddRequestHeadersA(request, "Proxy-Connection: Keep-Alive", 0xFFFFFFFF, 0xa0000000);
    InternetSetOptionA(request, INTERNET_OPTION_PROXY_USERNAME, data->proxyUser.data, data->proxyUser.length);
  }
  if (data->proxyUserPassword.length > 0) {
    InternetSetOptionA(request, INTERNET_OPTION_PROXY_PASSWORD, data->proxyUserPassword.data,
                       data->proxyUserPassword.length);
  }
}

// The exchange takes the cookie out in one step, so of two callers just one revokes it, and a
// repeated call finds 0 and does nothing.
void ReleaseCookie(std::atomic<DWORD>& cookie) {
  DWORD old = cookie.exchange(0);
  if (old) GITRevokeInterface(old);
}

void ClearList(LLRef& holder) {
  if (holder.list) LockedListClear(holder.list, FALSE);
}

// Last step of an object's life, to be called after ZELHTTPCloseHandles so that no WinINet
// callback is still attached to handles that lead here. The three secrets are wiped before
// HeapDelete gives their buffers up; the caller must then forget the pointer.
void DestroyData(ZELHTTPDATA* data) {
  data->userPassword.Wipe();
  data->certificatePassword.Wipe();
  data->proxyUserPassword.Wipe();
  if (data->clientCertificate) CertFreeCertificateContext(data->clientCertificate);
  LockedListFree(&data->sendQueue);
  LockedListFree(&data->receiveList);
  HeapDelete(data);
}

// Stores the arguments, splits the URL, then makes session, connection and request handles in
// turn, starts the request thread and publishes the settings as properties. WinINet may finish a
// step later, in ZELHTTPStatusCallback; data->state tells the callback which step is under way, so
// it is set before each call. Failures past the argument count are answered as return objects.
HRESULT Open(CZELDispatchEx* object, ZELHTTPDATA* data, DISPPARAMS* params, VARIANT* out) {
  const UINT count = ZELArgumentCount(params);
  if (count < 2 || count > 4) return DISP_E_BADPARAMCOUNT;
  // Any root value blocks a second Open, the INVALID_HANDLE_VALUE marker of a failed one included.
  // A URL refused further down leaves root null, so the script may try again with another one;
  // ZELHTTPCloseHandles also puts null back.
  if (data->root.load()) return GiveResult(StatusResult(object, ZELERROR_ALREADYEXISTS, 0xFFFFFFFF), out);
  char* verb = VariantToAnsiAlloc(*ZELArgument(params, 0), 0);
  char* url = VariantToAnsiAlloc(*ZELArgument(params, 1), 0);
  SetText(data->verb, verb, false);
  SetText(data->url, url, false);
  data->cacheURL = ZELHTTPCacheURL(Text(data->url));
  HeapFreeExt(verb);
  HeapFreeExt(url);
  const bool portGiven = count >= 3;
  data->port = portGiven ? VariantToInt(*ZELArgument(params, 2)) : 80;
  data->requestFlags = count == 4 ? static_cast<DWORD>(VariantToInt(*ZELArgument(params, 3))) : 0;

  char working[kOpenURLSize] = {};
  // The array starts as zeros and at least one byte is left over, so the copied URL is terminated.
  // The spare room also matters to EscapeURLInPlace, which works in the same array and is told its
  // full size.
  if (data->url.length >= static_cast<LONG>(sizeof(working))) {
    return GiveResult(StatusResult(object, ZELERROR_GENERALFAILURE, 0xFFFFFFFF), out);
  }
  std::memcpy(working, Text(data->url), static_cast<size_t>(data->url.length));
  URLParts parts;
  if (!EscapeURLInPlace(working, sizeof(working)) || !CrackURL(working, &parts)) {
    return GiveResult(StatusResult(object, ZELERROR_GENERALFAILURE, 0xFFFFFFFF), out);
  }
  // The parts are copied into strings of their own because CrackURLFree releases them before the
  // connection and the request are made.
  std::string objectName = std::string(parts.path) + parts.query;
  const std::string server = parts.host;
  const bool urlPort = parts.port[0] != 0;
  if (urlPort) data->port = std::atoi(parts.port);
  // An https URL is never sent in clear: it goes over TLS, to 443 unless a port was named.
  if (std::strcmp(parts.scheme, "https:") == 0) {
    data->requestFlags |= ZELHTTP_OPEN_SECURE;
    if (!urlPort && !portGiven) data->port = INTERNET_DEFAULT_HTTPS_PORT;
  }
  CrackURLFree(&parts);
  if (objectName.size() >= kObjectNameSize) {
    return GiveResult(StatusResult(object, ZELERROR_GENERALFAILURE, 0xFFFFFFFF), out);
  }

  // The default agent names the application; it is cut to 128 characters like the page's own.
  std::string agent = Text(data->userAgent);
  // Without a loader descriptor both texts are empty and the agent ends in "ZELCC 4.0;  ;)".
  if (agent.empty()) {
    const ZELLoaderDescriptor* loader = ZELGetLoaderDescriptor();
    agent = StdStringFormat("Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; ZELCC %d.%d; %s %s;)", 4, 0,
                            loader ? loader->name : "", loader ? loader->version : "");
  }
  if (agent.size() > 128) agent.resize(128);
  // This bit is the object's own and is kept out of the flags for HttpOpenRequestA.
  // data->requestFlags still holds it, and it is applied further down as a security option of the
  // finished request.
  DWORD requestFlags = data->requestFlags & ~ZELHTTP_OPEN_IGNORE_UNKNOWN_CA;
  if (data->keepAlive) requestFlags |= INTERNET_FLAG_KEEP_CONNECTION;
  // The events must exist before the status callback is installed, as the callback signals them.
  // Coming after the URL checks, they are not created for a URL that is refused.
  CreateEvents(data);

  // A failed Open releases what it made; the object keeps its root marker so a second Open answers 105.
  auto fail = [&]() {
    // Saved first, because ZELHTTPCloseHandles makes system calls of its own and overwrites
    // data->lastError with ERROR_NO_DATA. Setting it again lets SystemFailure report the error
    // that really stopped Open.
    const DWORD error = GetLastError();
    ZELHTTPCloseHandles(data);
    data->root = INVALID_HANDLE_VALUE;
    data->lastError = error;
    SetLastError(error);
    return SystemFailure(object, out);
  };
  // INTERNET_FLAG_ASYNC is what lets the calls below return null with ERROR_IO_PENDING and deliver
  // their handle through the callback. Empty proxy texts are passed as null, meaning none was
  // given.
  HINTERNET root = InternetOpenA(agent.c_str(), static_cast<DWORD>(data->accessType), data->proxyName.length ? data->proxyName.data : nullptr,
                                 data->proxyBypass.length ? data->proxyBypass.data : nullptr,
                                 data->constructorFlags | INTERNET_FLAG_ASYNC);
  if (!root) {
    data->root = INVALID_HANDLE_VALUE;
    return SystemFailure(object, out);
  }
  data->root = root;
  // Installed on the root before anything is made from it, because connection and request handles
  // inherit the callback from their parent.
  if (InternetSetStatusCallback(root, ZELHTTPStatusCallback) == INTERNET_INVALID_STATUS_CALLBACK) return fail();
  // The callback gets the object back from this value, and WinINet makes no callbacks for a
  // context of 0. It adds no reference, so the callback has to be detached before the object's
  // data is destroyed.
  const auto context = reinterpret_cast<DWORD_PTR>(object);
  // Set before the call, since the callback may run before InternetConnectA returns; in state 1 a
  // created handle is taken as the connection.
  data->state = 1;
  HINTERNET connection =
      InternetConnectA(root, server.c_str(), static_cast<INTERNET_PORT>(data->port), data->user.length ? data->user.data : nullptr,
                       data->userPassword.length ? data->userPassword.data : nullptr, INTERNET_SERVICE_HTTP, 0, context);
  if (connection) {
    data->connection = connection;
  } else if (GetLastError() == ERROR_IO_PENDING) {
    WaitForSingleObjectExt(&data->connectedEvent, kOpenWaitMs, object->owner, ZELWAIT_ALLINPUT);
  }
  // The stored handle decides, not the result of the wait: it is set either directly above or by
  // the callback, and after a time-out or a refused call it is still null.
  if (!data->connection.load()) return fail();
  if (data->mode == ZELHTTP_STREAMED) requestFlags |= INTERNET_FLAG_NO_CACHE_WRITE;
  // From here on a created handle is taken as the request. Were the state still 1, the callback
  // would store the request's handle as the connection.
  data->state = 2;
  HINTERNET request = HttpOpenRequestA(data->connection.load(), Text(data->verb), objectName.c_str(),
                                       data->version.length ? data->version.data : nullptr,
                                       data->referer.length ? data->referer.data : nullptr, nullptr,
                                       requestFlags | INTERNET_FLAG_NO_UI, context);
  if (request) {
    data->request = request;
  } else if (GetLastError() == ERROR_IO_PENDING) {
    WaitForSingleObjectExt(&data->requestOpenedEvent, kOpenWaitMs, object->owner, ZELWAIT_ALLINPUT);
  }
  if (!data->request.load()) return fail();
  // Options belong to the request handle, so they can be set only now, and they must be in place
  // before anything is sent on it.
  ApplyRequestOptions(data);
  if (data->requestFlags & ZELHTTP_OPEN_IGNORE_UNKNOWN_CA) {
    DWORD security = 0, length = sizeof(security);
    // The present flags are read first and the new bit is added to them, so that the security
    // settings the request already has are kept.
    InternetQueryOptionA(data->request.load(), INTERNET_OPTION_SECURITY_FLAGS, &security, &length);
    security |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    InternetSetOptionA(data->request.load(), INTERNET_OPTION_SECURITY_FLAGS, &security, sizeof(security));
  }
  // In state 5 a completed operation signals requestSentEvent, which the streamed branch below
  // waits for.
  data->state = 5;
  if (data->mode == ZELHTTP_STREAMED) {
    // A streamed request is begun without its body: just the total length is announced here. It
    // comes from SetOutputStream, which therefore has to be called before Open, as must any choice
    // of this mode.
    INTERNET_BUFFERSA buffers{};
    buffers.dwStructSize = sizeof(INTERNET_BUFFERSA);
    buffers.dwBufferTotal = data->announcedLength;
    if (!HttpSendRequestExA(data->request.load(), &buffers, nullptr, 0, context) && GetLastError() == ERROR_IO_PENDING &&
        !WaitForSingleObjectExt(&data->requestSentEvent, kOpenWaitMs, object->owner, ZELWAIT_ALLINPUT)) {
      return fail();
    }
  }
  // Must come before the ready state is changed, because ZELHTTPSetReadyState refuses to act while
  // running is false.
  data->running = TRUE;
  ZELHTTPSetReadyState(object, ZELREADYSTATE_INITIALIZED, 0);
  data->link = std::make_shared<ZELHTTPThreadLink>(object);
  // This reference is the request thread's. It is taken before CreateThread because the thread may
  // start, and even end, before that call returns; if no thread was made, it is given back below.
  object->AddRef();
  DWORD status = 0;
  // The thread keeps no handle of itself: nothing waits for it, and it ends on its own.
  data->thread = CreateThread(nullptr, 0, ZELHTTPRequestThread, object, 0, &data->threadId);
  if (data->thread) {
    CloseHandle(data->thread);
    data->thread = nullptr;
  } else {
    data->lastError = GetLastError();
    status = ZELERROR_GENERALFAILURE;
    object->Release();
  }
  // A successful Open has no system error to report.
  CZELDispatchEx* answer = StatusResult(object, status, status ? data->lastError.load() : 0xFFFFFFFF);
  VARIANT v;
  // Publishes one setting as a property on the script object: fdexNameEnsure creates the name if
  // it is not there yet, and a property put then stores the value. A name that cannot be made is
  // skipped without failing Open. The value is cleared at the end so that the same variant can be
  // filled again.
  auto define = [&](const WCHAR* name, VARIANT* value) {
    DISPID id = DISPID_UNKNOWN;
    BSTR text = SysAllocString(name);
    if (SUCCEEDED(object->GetDispID(text, fdexNameEnsure, &id))) {
      // Automation requires the new value of a property put to be a named argument with this id,
      // hence one argument and one name.
      DISPID named = DISPID_PROPERTYPUT;
      DISPPARAMS put{value, &named, 1, 1};
      object->InvokeEx(id, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr);
    }
    SysFreeString(text);
    VariantClear(value);
  };
  VariantFromAnsi(&v, Text(data->url));
  define(u"Address", &v);
  // The port after all the rules above, so a script that named none reads 80 or 443 here.
  VariantFromInt(&v, data->port);
  define(u"Port", &v);
  VariantFromAnsi(&v, Text(data->verb));
  define(u"Verb", &v);
  VariantFromInt(&v, static_cast<LONG>(data->constructorFlags));
  define(u"OpenFlags", &v);
  VariantFromInt(&v, data->accessType);
  define(u"AccessType", &v);
  VariantFromAnsi(&v, Text(data->proxyName));
  define(u"ProxyName", &v);
  VariantFromAnsi(&v, Text(data->proxyBypass));
  define(u"ProxyBypass", &v);
  VariantFromInt(&v, static_cast<LONG>(data->constructorFlags));
  define(u"ConstructorFlags", &v);
  return GiveResult(answer, out);
}

// AddHeader, SetHeader and DeleteHeader differ only in the line they build and the modifier they
// pass. SetHeader("Accept", "text/html") sends "Accept: text/html" with the replace flag;
// DeleteHeader("Accept") sends "Accept:" with the same flag, and WinINet removes a header that is
// replaced by an empty value.
HRESULT ChangeHeader(CZELDispatchEx* object, ZELHTTPDATA* data, DISPID id, DISPPARAMS* params, VARIANT* out) {
  const UINT count = ZELArgumentCount(params);
  if ((id == ZELHTTP_ID_ADDHEADER && (count < 2 || count > 3)) || (id == ZELHTTP_ID_SETHEADER && count != 2) ||
      (id == ZELHTTP_ID_DELETEHEADER && count != 1)) {
    return DISP_E_BADPARAMCOUNT;
  }
  HINTERNET request = data->request.load();
  // The headers are kept by the WinINet request, so before a successful Open and after Close there
  // is nothing to change.
  if (!request) return GiveResult(StatusResult(object, ZELERROR_ALREADYEXISTS, 0xFFFFFFFF), out);
  char* name = VariantToAnsiAlloc(*ZELArgument(params, 0), 0);
  char* value = count >= 2 ? VariantToAnsiAlloc(*ZELArgument(params, 1), 0) : nullptr;
  std::string line = name ? name : "";
  line += ':';
  if (id != ZELHTTP_ID_DELETEHEADER) {
    line += ' ';
    line += value ? value : "";
  }
  DWORD modifiers = HTTP_ADDREQ_FLAG_REPLACE;
  // AddHeader's third argument goes to WinINet as it is, so a script can choose, for instance,
  // ZELHTTP_HEADER_ADD_IF_NEW; without it the header is added.
  if (id == ZELHTTP_ID_ADDHEADER) {
    modifiers = count == 3 ? static_cast<DWORD>(VariantToInt(*ZELArgument(params, 2))) : ZELHTTP_HEADER_ADD;
  }
  HeapFreeExt(name);
  HeapFreeExt(value);
  return BooleanResult(object, HttpAddRequestHeadersA(request, line.c_str(), 0xFFFFFFFF, modifiers), out);
}

// Collects every occurrence of one header by asking WinINet again with a rising index until it
// finds no more. The answer has Count, and then Header for a single value or Headers for several;
// with none it has a Count of 0 and the value 0.
HRESULT GetHeader(CZELDispatchEx* object, ZELHTTPDATA* data, DISPPARAMS* params, VARIANT* out) {
  const UINT count = ZELArgumentCount(params);
  if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
  HINTERNET request = data->request.load();
  if (!request) return GiveResult(StatusResult(object, ZELERROR_ALREADYEXISTS, 0xFFFFFFFF), out);
  char* name = VariantToAnsiAlloc(*ZELArgument(params, 0), 0);
  const std::string headerName = name ? name : "";
  HeapFreeExt(name);
  DWORD level = HTTP_QUERY_CUSTOM;
  // Only ZELHTTP_REQUEST asks for the headers that were sent; any other value, or none, reads the
  // response.
  if (count == 2 && VariantToInt(*ZELArgument(params, 1)) == ZELHTTP_REQUEST) level |= HTTP_QUERY_FLAG_REQUEST_HEADERS;
  std::vector<std::string> values;
  for (DWORD index = 0;;) {
    // For HTTP_QUERY_CUSTOM the buffer carries the name in and the value out, so it is filled
    // afresh on each turn. The first try has room for no more than the name's length:
    // "Content-Type" gives 13 bytes, too few for "text/html; charset=utf-8", so WinINet asks for
    // 25 and the second try gets 26.
    std::vector<char> buffer(headerName.begin(), headerName.end());
    buffer.push_back(0);
    DWORD length = static_cast<DWORD>(buffer.size());
    const DWORD before = index;
    BOOL ok = HttpQueryInfoA(request, level, buffer.data(), &length, &index);
    if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      buffer.assign(length + 1, 0);
      // The larger buffer is new and empty, so the name has to be put in again or the query would
      // look for a header without a name.
      std::memcpy(buffer.data(), headerName.c_str(), std::min<size_t>(headerName.size(), length));
      length = static_cast<DWORD>(buffer.size());
      // The retry must ask for the same occurrence, so an index the failed call may have moved is
      // put back.
      index = before;
      ok = HttpQueryInfoA(request, level, buffer.data(), &length, &index);
    }
    // A failure ends the list, normally because no further occurrence exists. A success that did
    // not move the index is taken once and also ends the loop, which would otherwise read the same
    // value forever.
    if (!ok || index == before) {
      if (ok) values.emplace_back(buffer.data(), length);
      break;
    }
    values.emplace_back(buffer.data(), length);
  }
  CZELDispatchEx* answer = ZELCreateReturnObject(object->owner, values.empty() ? 0 : 1, 1, 0xFFFFFFFF, 0);
  ZELReturnDataAddInt(answer, u"Count", static_cast<LONG>(values.size()));
  if (values.size() == 1) {
    ZELReturnDataAddString(answer, u"Header", values[0].c_str());
  } else if (values.size() > 1) {
    std::string list;
    // Builds the list form that the return object takes: each value ends with a zero and one more
    // zero closes the list, so "a" and "b" become a, 0, b, 0, 0.
    for (const std::string& v : values) list.append(v).push_back('\0');
    list.push_back('\0');
    ZELReturnDataAddTextList(u"Headers", list.c_str(), answer);
  }
  return GiveResult(answer, out);
}

// Returns the whole header block as a list. WinINet's raw form already separates the lines with
// zeros and closes with an extra one, so it can be passed on without splitting.
HRESULT GetAllHeaders(CZELDispatchEx* object, ZELHTTPDATA* data, DISPPARAMS* params, VARIANT* out) {
  const UINT count = ZELArgumentCount(params);
  if (count > 1) return DISP_E_BADPARAMCOUNT;
  HINTERNET request = data->request.load();
  if (!request) return GiveResult(StatusResult(object, ZELERROR_ALREADYEXISTS, 0xFFFFFFFF), out);
  DWORD level = HTTP_QUERY_RAW_HEADERS;
  if (count == 1 && VariantToInt(*ZELArgument(params, 0)) == ZELHTTP_REQUEST) level |= HTTP_QUERY_FLAG_REQUEST_HEADERS;
  DWORD length = 0;
  // Asks with no buffer just to learn the size; the call is expected to fail, and length stays 0
  // if there are no headers to be had.
  HttpQueryInfoA(request, level, nullptr, &length, nullptr);
  // One byte more than WinINet is told about stays zero behind the text. A needed size of 300
  // gives a buffer of 302 and a stated length of 301; a size of 0 gives a stated length of 1,
  // which the next test takes as nothing to read.
  std::vector<char> buffer(length + 2, 0);
  length = static_cast<DWORD>(buffer.size() - 1);
  BOOL ok = length > 1 && HttpQueryInfoA(request, level, buffer.data(), &length, nullptr);
  CZELDispatchEx* answer = ZELCreateReturnObject(object->owner, ok ? 1 : 0, 1, 0xFFFFFFFF, 0);
  if (ok) ZELReturnDataAddTextList(u"Headers", buffer.data(), answer);
  return GiveResult(answer, out);
}

// Hands over what has arrived since the last Receive and empties the list. The flags choose the
// wait before that: ZELHTTP_RECEIVE_ALL for the end of the request, ZELHTTP_RECEIVE_FRAGMENT for
// the next data signal; with neither it answers at once, perhaps without content.
HRESULT Receive(CZELDispatchEx* object, ZELHTTPDATA* data, DISPPARAMS* params, VARIANT* out) {
  const UINT count = ZELArgumentCount(params);
  if (count > 1) return DISP_E_BADPARAMCOUNT;
  const LONG flags = count ? VariantToInt(*ZELArgument(params, 0)) : 0;
  if (flags & ZELHTTP_RECEIVE_ALL) WaitForSingleObjectExt(&data->completeEvent, INFINITE, object->owner, ZELWAIT_ALLINPUT);
  if (flags & ZELHTTP_RECEIVE_FRAGMENT) WaitForSingleObjectExt(&data->dataEvent, INFINITE, object->owner, ZELWAIT_ALLINPUT);
  LockedList* list = data->receiveList.list;
  // Held from reading the content to clearing the list: a piece added between the two would
  // otherwise be cleared without having been read.
  LockedListLock(list);
  CZELDispatchEx* answer = StatusResult(object, static_cast<DWORD>(data->receiveStatus.load()), 0xFFFFFFFF);
  ZELHTTPAddTransferStatus(data, answer);
  // Content is added only to a good status. After an abort the answer carries the status and
  // transfer figures alone, and the list is emptied all the same.
  if (data->receiveStatus.load() == 0) ZELHTTPAddContent(answer, data);
  LockedListClear(list, FALSE);
  LockedListUnlock(list);
  return GiveResult(answer, out);
}

// Queues one body for the request thread, wakes it and, in transactional mode, waits as the flags
// say. In streamed mode it returns as soon as the text is queued. Null text is queued as an empty
// body.
HRESULT Send(CZELDispatchEx* object, ZELHTTPDATA* data, DISPPARAMS* params, VARIANT* out) {
  const UINT count = ZELArgumentCount(params);
  if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
  const LONG flags = count == 2 ? VariantToInt(*ZELArgument(params, 1)) : 0;
  char* text = VariantToAnsiAlloc(*ZELArgument(params, 0), 0);
  LockedListInsert(static_cast<DWORD>(std::strlen(text ? text : "")), data->sendQueue.list, text ? text : "", LL_APPEND,
                   0, 0, 0, nullptr);
  HeapFreeExt(text);
  // The request that this body starts is not complete yet: a Receive waiting for completion must
  // not see the end of the previous one.
  if (HANDLE complete = Load(&data->completeEvent); IsOpenHandle(complete)) ResetEvent(complete);
  // Both wake-ups come after the insertion and the reset above. Otherwise the thread could wake to
  // an empty queue, or finish so soon that its completion signal would be reset.
  Signal(&data->queuedEvent);
  // Before Open has made the link there is no thread to wake, and the text stays in the queue.
  if (data->link) data->link->Queued();
  DWORD status = 0;
  if (data->mode == ZELHTTP_TRANSACTIONAL) {
    // With both flags (1 + 4 = 5) Send becomes a Receive with ZELHTTP_RECEIVE_ALL, and the script
    // gets the response as Send's own answer.
    if ((flags & ZELHTTP_SEND_ASYNCH) && (flags & ZELHTTP_SEND_WAITRESPONSE)) {
      VARIANT all;
      VariantFromInt(&all, ZELHTTP_RECEIVE_ALL);
      DISPPARAMS receive{&all, nullptr, 1, 0};
      return Receive(object, data, &receive, out);
    }
    // Of the remaining combinations only ZELHTTP_SEND_ASYNCH without ZELHTTP_SEND_ENSURE skips the
    // wait: flags 0, 2, 3 and 4 wait, 1 does not. The wait is for sentEvent, thus for the sending
    // and not for the response.
    const bool wait = !(flags & ZELHTTP_SEND_ASYNCH) || (flags & ZELHTTP_SEND_ENSURE);
    if (wait && !WaitForSingleObjectExt(&data->sentEvent, INFINITE, object->owner, ZELWAIT_ALLINPUT)) status = ZELERROR_GENERALFAILURE;
  }
  return GiveResult(StatusResult(object, status, data->lastError.load()), out);
}

HRESULT GetInfo(CZELDispatchEx* object, ZELHTTPDATA* data, DISPPARAMS* params, VARIANT* out) {
  const UINT count = ZELArgumentCount(params);
  if (count > 1) return DISP_E_BADPARAMCOUNT;
  const LONG flags = count ? VariantToInt(*ZELArgument(params, 0)) : 0;
  // Waits only while nothing has been received and there is an event to wait for, so before Open
  // it answers at once. dataEvent resets itself, so this wait uses up a signal that a Receive for
  // a fragment could have had.
  if ((flags & ZELHTTP_GETINFO_SYNCH) && data->bytesReceived.load() == 0 && IsOpenHandle(Load(&data->dataEvent))) {
    WaitForSingleObjectExt(&data->dataEvent, INFINITE, object->owner, ZELWAIT_ALLINPUT);
  }
  CZELDispatchEx* answer = ZELCreateReturnObject(object->owner, 1, 1, 0xFFFFFFFF, 0);
  ZELHTTPAddTransferStatus(data, answer);
  return GiveResult(answer, out);
}

// Shared read and write of a text member. With wipe, the old text and the temporary copy are
// overwritten. On a put, changed tells whether the member now holds text, not whether it differs
// from before; on a get it keeps the caller's value.
HRESULT TextProperty(SizedBuffer& field, WORD flags, DISPPARAMS* params, VARIANT* out, bool wipe, bool* changed) {
  if (flags & DISPATCH_PROPERTYGET) {
    VariantFromAnsi(out, Text(field));
    return S_OK;
  }
  if (!params || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
  char* text = VariantToAnsiAlloc(params->rgvarg[0], 0);
  SetText(field, text, wipe);
  // The converted copy holds the secret as well, so it is cleared before its memory goes back to
  // the heap.
  if (wipe && text) std::memset(text, 0, std::strlen(text));
  HeapFreeExt(text);
  if (changed) *changed = field.length > 0;
  return S_OK;
}

HRESULT IntProperty(LONG& field, WORD flags, DISPPARAMS* params, VARIANT* out) {
  if (flags & DISPATCH_PROPERTYGET) {
    VariantFromInt(out, field);
    return S_OK;
  }
  if (!params || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
  field = VariantToInt(params->rgvarg[0]);
  return S_OK;
}

// Reads or replaces an event handler, which is kept as a table cookie instead of a pointer; 0
// means none. Reading without a handler leaves the result as it came and still succeeds.
HRESULT HandlerProperty(std::atomic<DWORD>& cookie, WORD flags, DISPPARAMS* params, VARIANT* out) {
  if (flags & DISPATCH_PROPERTYGET) {
    IUnknown* unknown = cookie.load() ? GITGetInterface(cookie.load()) : nullptr;
    IDispatch* function = nullptr;
    if (unknown) {
      unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&function));
      unknown->Release();
    }
    if (function) {
      VariantFromDispatch(out, function);
      function->Release();
    }
    return S_OK;
  }
  if (!params || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
  // The old handler goes before the new value is looked at, so putting a value that holds no
  // object, such as null, simply removes the handler.
  ReleaseCookie(cookie);
  if (IDispatch* function = VariantGetDispatch(&params->rgvarg[0])) {
    cookie = GITRegisterUnknown(function);  // the table keeps its own reference
    function->Release();
  }
  return S_OK;
}

// Passes a changed text on to a request that is already open. Before Open it does nothing: the
// value waits in data, and Open hands it over when it makes the connection or applies the options.
void SetRequestText(ZELHTTPDATA* data, DWORD option, const SizedBuffer& field) {
  HINTERNET request = data->request.load();
  if (request && field.length > 0) InternetSetOptionA(request, option, field.data, static_cast<DWORD>(field.length));
}

void SetRequestNumber(ZELHTTPDATA* data, DWORD option, LONG value) {
  HINTERNET request = data->request.load();
  if (!request) return;
  DWORD number = static_cast<DWORD>(value);
  InternetSetOptionA(request, option, &number, sizeof(number));
}

// One byte of the buffer is held back for the terminating zero. If there is no request, no
// response yet, or the text does not fit, the script reads null instead of getting an error.
HRESULT QueryStatusProperty(ZELHTTPDATA* data, DWORD level, VARIANT* out) {
  char buffer[512] = {};
  DWORD length = sizeof(buffer) - 1;
  HINTERNET request = data->request.load();
  if (request && HttpQueryInfoA(request, level, buffer, &length, nullptr)) {
    VariantFromAnsi(out, buffer);
  } else {
    VariantSetNull(out);
  }
  return S_OK;
}

// Serves every property by id: most cases store the value in data and, if a request is open, pass
// it to WinINet at once, so a put works both before and after Open. A call that is neither get nor
// put is refused.
HRESULT Property(CZELDispatchEx* object, ZELHTTPDATA* data, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* out) {
  const bool get = flags & DISPATCH_PROPERTYGET;
  const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
  if (!get && !put) return DISP_E_MEMBERNOTFOUND;
  VARIANT ignored;
  VariantInit(&ignored);
  // Gives the helpers a variant to write to when the caller asked for no result.
  VARIANT* result = out ? out : &ignored;
  bool changed = false;
  HRESULT hr = S_OK;
  switch (id) {
    case ZELHTTP_ID_VERSION: return TextProperty(data->version, flags, params, result, false, nullptr);
    case ZELHTTP_ID_ACCEPTTYPES: return TextProperty(data->acceptTypes, flags, params, result, false, nullptr);
    case ZELHTTP_ID_REFERER: return TextProperty(data->referer, flags, params, result, false, nullptr);
    case ZELHTTP_ID_USERAGENT: return TextProperty(data->userAgent, flags, params, result, false, nullptr);
    case ZELHTTP_ID_CERTIFICATEPASSWORD:
      return TextProperty(data->certificatePassword, flags, params, result, true, nullptr);
    case ZELHTTP_ID_USER:
      hr = TextProperty(data->user, flags, params, result, false, &changed);
      // An emptied user name is only stored: WinINet is told about a new one just when there is
      // text, so an open request keeps the name it had.
      if (put && changed) SetRequestText(data, INTERNET_OPTION_USERNAME, data->user);
      return hr;
    case ZELHTTP_ID_USERPASSWORD:
      hr = TextProperty(data->userPassword, flags, params, result, true, &changed);
      if (put && changed) SetRequestText(data, INTERNET_OPTION_PASSWORD, data->userPassword);
      return hr;
    case ZELHTTP_ID_PROXYUSER:
    case ZELHTTP_ID_PROXYUSERPASSWORD: {
      const bool user = id == ZELHTTP_ID_PROXYUSER;
      // Only the password of the pair is handled as a secret and wiped.
      hr = TextProperty(user ? data->proxyUser : data->proxyUserPassword, flags, params, result, !user, &changed);
      HINTERNET request = data->request.load();
      if (put && changed && request) {
        HttpAddRequestHeadersA(request, "Proxy-Connection: Keep-Alive", 0xFFFFFFFF, 0xa0000000);
        SetRequestText(data, user ? INTERNET_OPTION_PROXY_USERNAME : INTERNET_OPTION_PROXY_PASSWORD,
                       user ? data->proxyUser : data->proxyUserPassword);
      }
      return hr;
    }
    case ZELHTTP_ID_KEEPALIVE:
    case ZELHTTP_ID_IGNOREOFFLINE: {
      BOOL& field = id == ZELHTTP_ID_KEEPALIVE ? data->keepAlive : data->ignoreOffline;
      if (get) return VariantFromBool(result, field), S_OK;
      if (!params || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
      field = VariantToBool(params->rgvarg[0]);
      // IgnoreOffline reaches an open request at once. KeepAlive is only stored here; Open reads
      // it when it puts together the request's flags.
      if (id == ZELHTTP_ID_IGNOREOFFLINE) SetRequestNumber(data, INTERNET_OPTION_IGNORE_OFFLINE, field);
      return S_OK;
    }
    case ZELHTTP_ID_CONNECTTIMEOUT:
    case ZELHTTP_ID_SENDTIMEOUT:
    case ZELHTTP_ID_RECEIVETIMEOUT: {
      LONG& field = id == ZELHTTP_ID_CONNECTTIMEOUT ? data->connectTimeout
                    : id == ZELHTTP_ID_SENDTIMEOUT  ? data->sendTimeout
                                                    : data->receiveTimeout;
      hr = IntProperty(field, flags, params, result);
      if (put && SUCCEEDED(hr)) {
        SetRequestNumber(data,
                         id == ZELHTTP_ID_CONNECTTIMEOUT ? INTERNET_OPTION_CONNECT_TIMEOUT
                         : id == ZELHTTP_ID_SENDTIMEOUT  ? INTERNET_OPTION_SEND_TIMEOUT
                                                         : INTERNET_OPTION_RECEIVE_TIMEOUT,
                         field);
      }
      return hr;
    }
    case ZELHTTP_ID_CERTIFICATE:
    case ZELHTTP_ID_OUTPUTFILE: {
      SizedBuffer& field = id == ZELHTTP_ID_CERTIFICATE ? data->certificate : data->outputFile;
      if (get) return VariantFromAnsi(result, Text(field)), S_OK;
      if (!params || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
      char* path = ZELVariantToFilePath(&params->rgvarg[0]);
      SetText(field, path, false);
      HeapFreeExt(path);
      // The file is opened as soon as the property is put, not when data comes, so an existing
      // file is emptied at that moment. An empty path closes the present file.
      if (id == ZELHTTP_ID_OUTPUTFILE) ZELHTTPOpenOutputFile(data);
      return S_OK;
    }
    case ZELHTTP_ID_RECEIVEBUFFERSIZE: {
      if (get) return VariantFromInt(result, data->receiveBufferSize), S_OK;
      if (!params || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
      const LONG size = VariantToInt(params->rgvarg[0]);
      // Zero and negative sizes are ignored without an error, so the size in use stays as it was.
      if (size > 0) data->receiveBufferSize = size;
      return S_OK;
    }
    case ZELHTTP_ID_ONDATAAVAILABLERATE: return IntProperty(data->dataAvailableRate, flags, params, result);
    case ZELHTTP_ID_ONDATAAVAILABLE: return HandlerProperty(data->dataAvailableHandler, flags, params, result);
    case ZELHTTP_ID_ONDATASENT: return HandlerProperty(data->dataSentHandler, flags, params, result);
    case ZELHTTP_ID_ONHEADERSTATUSCHANGE: return HandlerProperty(data->headerStatusHandler, flags, params, result);
    case ZELHTTP_ID_STATUSCODE:
    case ZELHTTP_ID_STATUSTEXT:
      if (!get) return DISP_E_MEMBERNOTFOUND;
      return QueryStatusProperty(data, id == ZELHTTP_ID_STATUSCODE ? HTTP_QUERY_STATUS_CODE : HTTP_QUERY_STATUS_TEXT,
                                 result);
    default: return DISP_E_MEMBERNOTFOUND;
  }
  (void)object;
}

// Runs the methods by id. The short ones check their argument count here, the others in their own
// functions; a wrong count is a failing HRESULT and not a return object.
HRESULT Method(CZELDispatchEx* object, ZELHTTPDATA* data, DISPID id, DISPPARAMS* params, VARIANT* out) {
  const UINT count = ZELArgumentCount(params);
  switch (id) {
    case ZELHTTP_ID_OPEN: return Open(object, data, params, out);
    case ZELHTTP_ID_ADDHEADER:
    case ZELHTTP_ID_SETHEADER:
    case ZELHTTP_ID_DELETEHEADER: return ChangeHeader(object, data, id, params, out);
    case ZELHTTP_ID_GETHEADER: return GetHeader(object, data, params, out);
    case ZELHTTP_ID_GETALLHEADERS: return GetAllHeaders(object, data, params, out);
    case ZELHTTP_ID_SEND: return Send(object, data, params, out);
    case ZELHTTP_ID_RECEIVE: return Receive(object, data, params, out);
    case ZELHTTP_ID_RESETCACHE:
      if (count) return DISP_E_BADPARAMCOUNT;
      // Drops received data that no Receive has fetched yet; the request itself goes on.
      ClearList(data->receiveList);
      return BooleanResult(object, TRUE, out);
    case ZELHTTP_ID_GETINFO: return GetInfo(object, data, params, out);
    case ZELHTTP_ID_ABORT:
      if (count > 2) return DISP_E_BADPARAMCOUNT;
      // The optional arguments are accepted but not read.
      ZELHTTPAbort(object);
      return BooleanResult(object, TRUE, out);
    case ZELHTTP_ID_CLOSE:
      if (count) return DISP_E_BADPARAMCOUNT;
      // Without a running request there is nothing to close and the answer is still true. After a
      // failed Open the root's marker therefore stays, and Open remains refused.
      if (data->running.load()) ZELHTTPClose(object);
      return BooleanResult(object, TRUE, out);
    case ZELHTTP_ID_LOCKCACHE: {
      if (count) return DISP_E_BADPARAMCOUNT;
      CZELDispatchEx* answer = ZELCreateReturnObject(object->owner, 1, 1, 0xFFFFFFFF, 0);
      if (!ZELHTTPLockCacheEntry(answer, data)) ZELSetObjectError(answer, 0, 1, 0xFFFFFFFF, 0);
      return GiveResult(answer, out);
    }
    case ZELHTTP_ID_UNLOCKCACHE:
      if (count) return DISP_E_BADPARAMCOUNT;
      return BooleanResult(object, ZELHTTPUnlockCacheEntry(data), out);
    case ZELHTTP_ID_SETOUTPUTSTREAM:
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      // Just stores the length and the mode; Open reads both, so a call after Open does not change
      // how the request was begun.
      data->announcedLength = static_cast<DWORD>(VariantToInt(*ZELArgument(params, 0)));
      data->mode = ZELHTTP_STREAMED;
      return BooleanResult(object, TRUE, out);
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace

// The event resets itself and keeps a signal given before anyone waits, so a wake-up that comes
// early is not lost.
ZELHTTPThreadLink::ZELHTTPThreadLink(CZELDispatchEx* owner)
    : object(owner), wake(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

ZELHTTPThreadLink::~ZELHTTPThreadLink() {
  if (wake) CloseHandle(wake);
}

// Tells the request thread that text is waiting and keeps the object alive for it. One reference
// stands for all queued text: three Sends before the thread looks add one, not three. Whoever
// clears queued has to give that reference back. No reference is taken once the thread has ended
// or the object is gone.
void ZELHTTPThreadLink::Queued() {
  {
    std::lock_guard<std::mutex> hold(lock);
    if (!queued && !ended && object) {
      object->AddRef();
      queued = true;
    }
  }
  // Set after the lock is released, so that the woken thread does not run straight into it, and
  // also when no new reference was needed.
  SetEvent(wake);
}

// The class is checked before the cast because userData has another type in objects of other
// classes; null or a foreign object gives null, which callers must test.
ZELHTTPDATA* ZELHTTPData(CZELDispatchEx* object) {
  return object && ZELDispatchIsClass(object, kHttpClassName) ? static_cast<ZELHTTPDATA*>(object->userData) : nullptr;
}

// Makes a ready object and copies the proxy texts into it. The data used here is made during
// CZELDispatchEx::Create, through ZELHTTPInvoke's creation branch, and is used without a test. The
// caller owns the reference.
CZELDispatchEx* ZELHTTPCreate(HWND owner, LONG accessType, const char* proxyName, const char* proxyBypass, DWORD flags) {
  CZELDispatchEx* object =
      CZELDispatchEx::Create(kHttpClassName, owner, ZELHTTPGetDispID, ZELHTTPInvoke, ZELDISPATCH_INSTANCE);
  ZELHTTPDATA* data = ZELHTTPData(object);
  data->accessType = accessType;
  SetText(data->proxyName, proxyName, false);
  SetText(data->proxyBypass, proxyBypass, false);
  data->constructorFlags = flags;
  for (const MemberName& m : kMembers) ZELDispatchAddMember(m.name, object, m.id, m.kind);
  ZELSetObjectSuccess(object);
  return object;
}

HRESULT ZELHTTPGetDispID(CZELDispatchEx* object, const WCHAR* name, DWORD, DISPID* id) {
  return ZELDispatchGetDispID(object, name, id);
}

// Entry point for all calls on the class. A call with id 0, no flags and no arguments is about the
// object's own life, and callState says whether its data is to be made or destroyed.
// DISPATCH_CONSTRUCT makes a new object; everything else goes to Property or Method.
HRESULT ZELHTTPInvoke(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO*, IServiceProvider*) {
  if (id == 0 && flags == 0 && (!params || params->cArgs == 0)) {
    if (object->callState & ZELCALL_CREATE) {
      auto* data = HeapNew<ZELHTTPDATA>();
      InitSecret(data->userPassword);
      InitSecret(data->certificatePassword);
      InitSecret(data->proxyUserPassword);
      LockedListCreate(&data->sendQueue);
      LockedListCreate(&data->receiveList);
      object->userData = data;
    } else if (object->callState & ZELCALL_DESTROY) {
      auto* data = static_cast<ZELHTTPDATA*>(object->userData);
      if (data) {
        // A waiting request thread stops without touching the object again.
        if (data->link) {
          {
            // Queued reads the pointer and takes its reference under the same lock, so it sees
            // either a live object or null.
            std::lock_guard<std::mutex> hold(data->link->lock);
            data->link->object = nullptr;
          }
          // Signalled after the pointer is cleared, so that the woken thread finds null.
          SetEvent(data->link->wake);
        }
        if (data->running.load()) ZELHTTPClose(object);
        // Needed as well after ZELHTTPClose: when Open failed or was not called, nothing has run
        // the close above. Handles that are already gone are skipped.
        ZELHTTPCloseHandles(data);
        DestroyData(data);
      }
      // Cleared last, because ZELHTTPClose finds the data through this pointer.
      object->userData = nullptr;
    }
    return S_OK;
  }
  // The constructor takes access type, proxy name, proxy bypass and flags, each optional from the
  // right; missing numbers are 0 and missing texts null. The converted texts can be freed right
  // after ZELHTTPCreate, which copies them.
  if (flags & DISPATCH_CONSTRUCT) {
    const UINT count = ZELArgumentCount(params);
    if (count > 4) return DISP_E_BADPARAMCOUNT;
    char* proxy = count >= 2 ? VariantToAnsiAlloc(*ZELArgument(params, 1), 0) : nullptr;
    char* bypass = count >= 3 ? VariantToAnsiAlloc(*ZELArgument(params, 2), 0) : nullptr;
    CZELDispatchEx* made = ZELHTTPCreate(object->owner, count >= 1 ? VariantToInt(*ZELArgument(params, 0)) : 0, proxy,
                                         bypass, count >= 4 ? static_cast<DWORD>(VariantToInt(*ZELArgument(params, 3))) : 0);
    HeapFreeExt(proxy);
    HeapFreeExt(bypass);
    return GiveResult(made, result);
  }
  ZELHTTPDATA* data = static_cast<ZELHTTPDATA*>(object->userData);
  if (!data) return DISP_E_MEMBERNOTFOUND;
  if (id >= ZELHTTP_ID_VERSION) return Property(object, data, id, flags, params, result);
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  return Method(object, data, id, params, result);
}

// WinINet calls this, possibly on a thread of its own, when a handle is made or an operation ends.
// It matches the notice to the waiting code through data->state alone, so only one operation per
// object may be under way at a time. Other notices are ignored.
void CALLBACK ZELHTTPStatusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
  auto* object = reinterpret_cast<CZELDispatchEx*>(context);
  ZELHTTPDATA* data = object ? static_cast<ZELHTTPDATA*>(object->userData) : nullptr;
  if (!data || !info) return;
  const auto* result = static_cast<const INTERNET_ASYNC_RESULT*>(info);
  if (status == INTERNET_STATUS_HANDLE_CREATED) {
    auto handle = reinterpret_cast<HINTERNET>(result->dwResult);
    if (data->state.load() == 1) {
      // The handle is stored before the signal, so the waiting Open finds it as soon as it wakes.
      data->connection = handle;
      Signal(&data->connectedEvent);
    } else if (data->state.load() == 2) {
      data->request = handle;
      Signal(&data->requestOpenedEvent);
    }
  } else if (status == INTERNET_STATUS_REQUEST_COMPLETE) {
    data->lastError = result->dwError;
    // The state picks the event of the code that waits. In states 1 and 2 only the error is kept:
    // a connection or request that ends without a handle wakes nobody, and Open goes on when its
    // wait times out.
    switch (data->state.load()) {
      case 3: Signal(&data->operationEvent); break;
      case 4: Signal(&data->readEvent); break;
      case 5: Signal(&data->requestSentEvent); break;
      default: break;
    }
  }
}

// Only leaves marks: it closes nothing and does not wait, so the transfer stops when the request
// thread looks at them. A Receive after it answers with the aborted status. False means the object
// is not of this class.
BOOL ZELHTTPAbort(CZELDispatchEx* object) {
  ZELHTTPDATA* data = ZELHTTPData(object);
  if (!data) return FALSE;
  data->status = ZELERROR_ABORTED;
  data->receiveStatus = ZELERROR_ABORTED;
  data->aborting = TRUE;
  return TRUE;
}

// Closes whatever is open and may be called repeatedly. The exchange takes each WinINet handle out
// of its variable in one step, so two callers cannot close the same one. It also removes the
// marker of a failed Open, which is why Open's fail sets that again afterwards.
BOOL ZELHTTPCloseHandles(ZELHTTPDATA* data) {
  HINTERNET handles[] = {data->request.exchange(nullptr), data->connection.exchange(nullptr), data->root.exchange(nullptr)};
  // The callback is removed from all handles before the first is closed, because closing a handle
  // causes notices too, and these would reach an object that is being taken apart.
  for (HINTERNET handle : handles) {
    if (handle && handle != INVALID_HANDLE_VALUE) InternetSetStatusCallback(handle, nullptr);
  }
  // The array's order matters: request, then connection, then root, each before the handle it was
  // made from.
  for (HINTERNET handle : handles) {
    if (handle && handle != INVALID_HANDLE_VALUE) InternetCloseHandle(handle);
  }
  for (HANDLE* event : {&data->connectedEvent, &data->requestOpenedEvent, &data->requestSentEvent,
                        &data->operationEvent, &data->readEvent, &data->sentEvent, &data->dataEvent,
                        &data->queuedEvent, &data->completeEvent, &data->outputFileHandle}) {
    if (IsOpenHandle(*event)) CloseHandleExt(event);
  }
  data->lastError = ERROR_NO_DATA;
  return TRUE;
}

// Ends a running request: the flags are set first and the thread is woken after them, so it sees
// them when it wakes. Then the handles are closed, data not yet fetched is dropped and the
// script's handlers are released.
BOOL ZELHTTPClose(CZELDispatchEx* object) {
  ZELHTTPDATA* data = ZELHTTPData(object);
  if (!data) return FALSE;
  data->running = FALSE;
  data->closing = TRUE;
  if (data->link) SetEvent(data->link->wake);
  ZELHTTPCloseHandles(data);
  ClearList(data->receiveList);
  ReleaseCookie(data->dataAvailableHandler);
  ReleaseCookie(data->dataSentHandler);
  ReleaseCookie(data->headerStatusHandler);
  return TRUE;
}

// Closes the present output file and opens the one now named, under the receive list's lock, so
// that code holding that lock does not see the handle change. Returns 0, also when no file is
// named, or the system's error.
DWORD ZELHTTPOpenOutputFile(ZELHTTPDATA* data) {
  if (data->receiveList.list) LockedListLock(data->receiveList.list);
  // Closed before the new one is opened: the file is shared for reading only, so putting the same
  // path again would otherwise fail on our own handle.
  if (IsOpenHandle(data->outputFileHandle)) CloseHandleExt(&data->outputFileHandle);
  DWORD error = 0;
  if (data->outputFile.length > 0) {
    HANDLE file = CreateFileExt(data->outputFile.data, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      // A failed open is stored as null, the same as having no output file.
      file = nullptr;
    }
    data->outputFileHandle = file;
  }
  if (data->receiveList.list) LockedListUnlock(data->receiveList.list);
  return error;
}

// Changes the ready state only while the request is running, so a late change after Close is
// dropped and answered with false.
BOOL ZELHTTPSetReadyState(CZELDispatchEx* object, DWORD state, DWORD value) {
  ZELHTTPDATA* data = ZELHTTPData(object);
  if (!data || !data->running.load()) return FALSE;
  return ZELDispatchSetReadyState(state, object, value);
}

namespace {

// Names and values that scripts see. The methods test script arguments against the C++ constants
// of the same names, so the two must stay equal. ZELHTTP_OPEN_RELOAD does not fit a positive LONG
// and reaches scripts as -2147483648; Open's cast to DWORD turns it back into 0x80000000.
const ZELScriptConstant kZELHTTPConstants[] = {
    {u"ZELHTTP_REQUEST", 1, nullptr},
    {u"ZELHTTP_RESPONSE", 2, nullptr},
    {u"ZELHTTP_AUTO", 0, nullptr},
    {u"ZELHTTP_DIRECT", 1, nullptr},
    {u"ZELHTTP_PROXY", 3, nullptr},
    {u"ZELHTTP_AUTONOJSINS", 4, nullptr},
    {u"ZELHTTP_FROMCACHE", 0x1000000, nullptr},
    {u"ZELHTTP_OFFLINE", 0x1000000, nullptr},
    {u"ZELHTTP_TRANSACTIONAL", 1, nullptr},
    {u"ZELHTTP_STREAMED", 2, nullptr},
    {u"ZELHTTP_OPEN_HYPERLINK", 0x400, nullptr},
    {u"ZELHTTP_OPEN_IGNORE_CERT_CN_INVALID", 0x1000, nullptr},
    {u"ZELHTTP_OPEN_IGNORE_CERT_DATE_INVALID", 0x2000, nullptr},
    {u"ZELHTTP_OPEN_IGNORE_REDIRECT_TO_HTTP", 0x8000, nullptr},
    {u"ZELHTTP_OPEN_IGNORE_REDIRECT_TO_HTTPS", 0x4000, nullptr},
    {u"ZELHTTP_OPEN_KEEP_CONNECTION", 0x400000, nullptr},
    {u"ZELHTTP_OPEN_ENSURE_OUTPUTFILE", 0x10, nullptr},
    {u"ZELHTTP_OPEN_NO_AUTHENTICATION", 0x40000, nullptr},
    {u"ZELHTTP_OPEN_NO_AUTO_REDIRECT", 0x200000, nullptr},
    {u"ZELHTTP_OPEN_USE_CACHE_IF_FAIL", 0x10000, nullptr},
    {u"ZELHTTP_OPEN_DONT_ADD_TO_CACHE", 0x4000000, nullptr},
    {u"ZELHTTP_OPEN_NO_COOKIES", 0x80000, nullptr},
    {u"ZELHTTP_OPEN_IGNORE_PROXY_CACHE", 0x100, nullptr},
    {u"ZELHTTP_OPEN_RELOAD", static_cast<LONG>(0x80000000u), nullptr},
    {u"ZELHTTP_OPEN_RESYNCHRONIZE", 0x800, nullptr},
    {u"ZELHTTP_OPEN_SECURE", 0x800000, nullptr},
    {u"ZELHTTP_OPEN_IGNORE_UNKNOWN_CA", static_cast<LONG>(ZELHTTP_OPEN_IGNORE_UNKNOWN_CA), nullptr},
    {u"ZELHTTP_HEADER_ADD", 0x20000000, nullptr},
    {u"ZELHTTP_HEADER_ADD_IF_NEW", 0x10000000, nullptr},
    {u"ZELHTTP_SEND_ASYNCH", 1, nullptr},
    {u"ZELHTTP_SEND_ENSURE", 2, nullptr},
    {u"ZELHTTP_SEND_WAITRESPONSE", 4, nullptr},
    {u"ZELHTTP_RECEIVE_FRAGMENT", 1, nullptr},
    {u"ZELHTTP_RECEIVE_ALL", 2, nullptr},
    {u"ZELHTTP_GETINFO_SYNCH", 1, nullptr},
    {u"ZELHTTP_ABORT_WAIT", 1, nullptr},
};

}  // namespace

// Makes the class and its constants known to scripts. The count is worked out from the table, so a
// new row needs no change here.
void ZELHTTPRegisterScriptClass() {
  ZELAddScriptClass(u"ZELHTTP", ZELHTTPGetDispID, ZELHTTPInvoke);
  ZELAddScriptClassConstants(u"ZELHTTP", kZELHTTPConstants, sizeof(kZELHTTPConstants) / sizeof(kZELHTTPConstants[0]));
}
