// The ZELHTTPServer script class (see httpserver.h).
#include "net/httpserver.h"

#include <platform/asyncselect.h>
#include <platform/clock.h>
#include <platform/com.h>
#include <platform/text.h>
#include <platform/threads.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/appstate.h"
#include "base/encodings.h"
#include "base/heap.h"
#include "base/messages.h"
#include "base/sockethelpers.h"
#include "base/strings.h"
#include "base/variants.h"
#include "browser/basecontainer.h"
#include "browser/delivery.h"
#include "browser/dispatchex.h"
#include "browser/ibc.h"
#include "browser/lookups.h"
#include "browser/objectevents.h"
#include "browser/returndata.h"
#include "browser/scriptclasses.h"
#include "net/httpserver_request.h"
#include "net/httptext.h"
#include "package/descriptors.h"

using namespace httpserver_request;

namespace {

constexpr WCHAR kClassName[] = u"ZELHTTPServer";
constexpr DWORD kPollStepMs = 100;
constexpr int kSendWaitMs = 30000;
constexpr int kAcceptsPerNotification = 8;

std::mutex g_limitsLock;
ZELHTTPServerLimits g_limits;

ZELHTTPServerLimits Limits() {
  std::lock_guard<std::mutex> hold(g_limitsLock);
  return g_limits;
}

// The window that receives the notifications and carries the container: the browser host window
// of the page's program window, else the nearest window with a container.
HWND HostWindow(HWND window) {
  HWND host = ZELGetBrowserHostWindow(window);
  if (host && ZELGetBaseContainerPtr(host).IsSet()) return host;
  return GetBaseContainerWindow(window);
}

bool SelectableServerSocket(SOCKET s) { return s >= 0 && s < FD_SETSIZE; }

bool WaitSocket(SOCKET s, bool write, ULONGLONG deadline) {
  while (true) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    const ULONGLONG left = deadline - now;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait{static_cast<time_t>(left / 1000), static_cast<suseconds_t>((left % 1000) * 1000)};
    const int ready = select(s + 1, write ? nullptr : &set, write ? &set : nullptr, nullptr, &wait);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the next call reports the failure
  }
}

// Sends what the socket takes now; the sent part leaves `data`. False when the connection failed.
bool SendNow(SOCKET s, std::string* data) {
  size_t done = 0;
  while (done < data->size()) {
    const ssize_t sent = send(s, data->data() + done, data->size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      data->clear();
      return false;
    }
  }
  data->erase(0, done);
  return true;
}

bool SendAllServer(SOCKET s, std::string data) {
  const ULONGLONG deadline = GetTickCount64() + kSendWaitMs;
  while (SendNow(s, &data) && !data.empty()) {
    if (!WaitSocket(s, true, deadline)) return false;
  }
  return data.empty();
}

// Ends a connection: our side is shut first so the answer is not cut by a reset while the client
// still sends (what is pending is read and dropped for a moment). Without `mayWait` nothing is
// waited for: false then tells that the client is still sending and the socket is left open.
bool FinishConnection(SOCKET s, bool mayWait = true) {
  shutdown(s, SHUT_WR);
  char drain[4096];
  const ULONGLONG deadline = GetTickCount64() + 200;
  size_t dropped = 0;
  while (dropped < (1u << 20)) {
    const ssize_t n = recv(s, drain, sizeof drain, MSG_DONTWAIT);
    if (n > 0) {
      dropped += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && dropped > 0) {
      if (!mayWait) return false;
      if (WaitSocket(s, false, deadline)) continue;
    }
    break;
  }
  closesocket(s);
  return true;
}

// True when the client has ended the connection (or it failed); pending data is left alone.
bool ClientGone(SOCKET s) {
  char byte;
  const ssize_t n = recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return false;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  return true;
}

std::string ServerValue() {
  const ZELLoaderDescriptor* descriptor = ZELGetLoaderDescriptor();
  // Cut to the 515 characters the value has room for.
  std::string value = std::string(descriptor->name) + " " + descriptor->version;
  if (value.size() > 515) value.resize(515);
  return value;
}

void RemoveTabs(std::string* text) {
  size_t at = 0;
  while ((at = text->find('\t', at)) != std::string::npos) text->erase(at, 1);
}



std::string ErrorAnswer(int status, const char* reason) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nContent-Length: 0\r\nContent-Type: text/plain\r\nServer: " + ServerValue() +
                     "\r\nCache-control: private, no-cache\r\nConnection: close\r\n\r\n";
  RemoveTabs(&head);
  return head;
}



// One receive of at most `most` bytes into `data`; with a deadline it waits for them until then,
// without one it answers kMore when nothing is there.
ReadResult ReceiveMore(SOCKET s, std::string* data, size_t most, const ULONGLONG* deadline) {
  char piece[4096];
  while (true) {
    const ssize_t n = recv(s, piece, std::min(sizeof piece, most), MSG_DONTWAIT);
    if (n > 0) {
      data->append(piece, static_cast<size_t>(n));
      return ReadResult::kOk;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return ReadResult::kGone;
    if (errno == EINTR) continue;
    if (!deadline) return ReadResult::kMore;
    if (!WaitSocket(s, false, *deadline)) return ReadResult::kTimedOut;
  }
}

// Reads one request on top of what `data` holds already. With `mayWait` the whole head must come
// within the head time-out and the body within the body time-out after it; without, only what has
// arrived is taken (kMore when that is not all).
ReadResult ReadRequest(SOCKET s, const ZELHTTPServerLimits& limits, bool mayWait, std::string* data,
                       std::string* head, std::string* body) {
  ULONGLONG deadline = GetTickCount64() + limits.headTimeoutMs;
  bool headDone = false;
  while (true) {
    size_t wanted = 0;
    const ReadResult parsed = ParseRequest(*data, limits, head, body, &wanted);
    if (parsed != ReadResult::kMore) return parsed;
    if (!headDone && data->find("\r\n\r\n") != std::string::npos) {
      headDone = true;
      deadline = GetTickCount64() + limits.bodyTimeoutMs;
    }
    const ReadResult more = ReceiveMore(s, data, wanted, mayWait ? &deadline : nullptr);
    if (more != ReadResult::kOk) return more;
  }
}

// The object that serves the socket (a new reference), or null.
CZELDispatchEx* EntryObject(ZELBASECONTAINER* container, SOCKET s) {
  std::lock_guard<std::mutex> hold(container->httpServer.lock);
  auto it = container->httpServer.sockets.find(s);
  if (it == container->httpServer.sockets.end() || !it->second.object) return nullptr;
  return QueryDispatchExObject(it->second.object);
}

void RemoveEntry(ZELBASECONTAINER* container, SOCKET s) {
  IUnknown* object = nullptr;
  {
    std::lock_guard<std::mutex> hold(container->httpServer.lock);
    auto it = container->httpServer.sockets.find(s);
    if (it == container->httpServer.sockets.end()) return;
    object = it->second.object;
    container->httpServer.sockets.erase(it);
  }
  if (object) object->Release();
}

void AddProperty(CZELDispatchEx* object, const std::string& name, const std::string& value) {
  WCHAR* wide = AnsiToWide(name.c_str(), 0);
  if (wide && *wide) ZELReturnDataAddString(object, wide, value.c_str());
  HeapFreeExt(wide);
}

// Bytes of the wire as a script string in the ANSI code page, every byte a character (NULs too).
void AddBytes(CZELDispatchEx* object, const WCHAR* name, const std::string& bytes) {
  VARIANT value;
  VariantInit(&value);
  const int length = static_cast<int>(bytes.size());
  const int n = length ? MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0) : 0;
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (n && value.bstrVal) MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, value.bstrVal, n);
  ZELReturnDataAddVariant(object, name, &value);
  VariantClear(&value);
}

// A script value as bytes for the wire in the ANSI code page, the whole string (NULs too).
std::string WireBytes(const VARIANT& value) {
  const VARIANT* v = &value;
  while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  VARIANT converted;
  VariantInit(&converted);
  BSTR text = v->vt == VT_BSTR ? v->bstrVal : v->vt == (VT_BYREF | VT_BSTR) && v->pbstrVal ? *v->pbstrVal : nullptr;
  if (v->vt != VT_BSTR && v->vt != (VT_BYREF | VT_BSTR) && v->vt != VT_EMPTY && v->vt != VT_NULL &&
      SUCCEEDED(VariantChangeType(&converted, v, 0, VT_BSTR)))
    text = converted.bstrVal;
  std::string out;
  const int length = text ? static_cast<int>(SysStringLen(text)) : 0;
  if (length > 0) {
    const int n = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), n, nullptr, nullptr);
  }
  VariantClear(&converted);
  return out;
}

CZELDispatchEx* BuildRequestObject(HWND window, SOCKET s, const std::string& head, const std::string& body) {
  CZELDispatchEx* request = ZELCreateReturnObject(window, 1, 1, 0xFFFFFFFF, 4);
  ZELReturnDataAddUInt(request, u"Id", static_cast<ULONG>(s));
  const size_t lineEnd = head.find("\r\n");
  std::string line = lineEnd == std::string::npos ? std::string() : head.substr(0, lineEnd);
  if (line.size() >= kRequestLineSize) line.resize(kRequestLineSize - 1);
  ZELReturnDataAddString(request, u"RequestLine", line.c_str());
  // A body may be binary: it reaches the page whole.
  AddBytes(request, u"Content", body);
  // Header lines never shadow the fixed properties.
  for (const auto& [name, value] : HeaderLines(head, true)) {
    if (EqualNoCase(name, "Id") || EqualNoCase(name, "RequestLine") || EqualNoCase(name, "Content") ||
        EqualNoCase(name, "FromIP"))
      continue;
    AddProperty(request, name, value);
  }
  char address[16] = "";
  if (const DWORD peer = GetPeerAddress(s)) IPv4ToString(peer, address);
  ZELReturnDataAddString(request, u"FromIP", address);
  return request;
}

// Element `index` of the page's answer as bytes; header text ends at a NUL, a body is whole.
std::string ElementText(VARIANT* items, ULONG count, ULONG index, bool whole = false) {
  if (index >= count) return std::string();
  std::string out = WireBytes(items[index]);
  if (!whole) out.resize(std::min(out.size(), out.find('\0')));
  return out;
}

// Waits for the named pushed event: its data, or empty after the poll limit. `gone` tells that the
// client left meanwhile.
std::string WaitForEvent(ZELBASECONTAINER* container, SOCKET s, const std::string& name, DWORD limitMs, bool* gone) {
  const ULONGLONG deadline = GetTickCount64() + limitMs;
  while (true) {
    {
      std::lock_guard<std::mutex> hold(container->httpServer.eventLock);
      auto& events = container->httpServer.events;
      for (auto it = events.begin(); it != events.end();) {
        if (it->name != name) {
          ++it;
        } else if (static_cast<DWORD>(GetTickCount() - it->stamp) <= kHTTPServerEventLifeMs) {
          std::string data = std::move(it->data);
          events.erase(it);
          return data;
        } else {
          it = events.erase(it);
        }
      }
    }
    if (GetTickCount64() >= deadline) return std::string();
    if (ClientGone(s)) {
      *gone = true;
      return std::string();
    }
    Sleep(kPollStepMs);
  }
}

// Fires the event with the object as its one argument, in the array form the delivery takes (as
// ZELDispatchFireEventArray does, without a script array list made and freed per request).
void FireWithObject(CZELDispatchEx* object, const WCHAR* eventName, CZELDispatchEx* argument, VARIANT* result,
                    DWORD flags) {
  VARIANT arguments;
  VariantInit(&arguments);
  if (SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 1)) {
    VARIANT item;
    VariantInit(&item);
    item.vt = VT_DISPATCH;
    item.pdispVal = static_cast<IDispatch*>(argument);
    LONG index = 0;
    SafeArrayPutElement(array, &index, &item);  // a copy with its own reference
    arguments.vt = VT_ARRAY | VT_VARIANT;
    arguments.parray = array;
  }
  ZELDispatchFireEvent(object, eventName, &arguments, result, flags | ZELAPC_ARRAY);
  VariantClear(&arguments);
}

void FireClose(HWND window, CZELDispatchEx* object, SOCKET s) {
  CZELDispatchEx* closed = ZELCreateReturnObject(window, 1, 1, 0xFFFFFFFF, 4);
  ZELReturnDataAddUInt(closed, u"Id", static_cast<ULONG>(s));
  VARIANT ignored;
  VariantInit(&ignored);
  FireWithObject(object, u"OnClose", closed, &ignored, 0);
  VariantClear(&ignored);
  closed->Release();
}

void PurgeEvents(ZELBASECONTAINER* container) {
  std::lock_guard<std::mutex> hold(container->httpServer.eventLock);
  auto& events = container->httpServer.events;
  for (auto it = events.begin(); it != events.end();) {
    it = static_cast<DWORD>(GetTickCount() - it->stamp) > kHTTPServerEventLifeMs ? events.erase(it) : it + 1;
  }
}

// The answer to a page's array: status 200 whatever the action says, the page's header lines
// before the defaults they do not name.
std::string PageAnswer(const std::string& text, const std::string& extra) {
  auto headers = HeaderLines(extra, false);
  auto add = [&headers](const char* name, const std::string& value) {
    for (const auto& entry : headers) {
      if (entry.first == name) return;
    }
    headers.emplace_back(name, value);
  };
  add("Content-Type", "text/plain");
  add("Server", ServerValue());
  add("Cache-control", "private, no-cache");
  add("Connection", "close");
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) + "\r\n";
  for (const auto& [name, value] : headers) answer += name + ":" + value + "\r\n";
  answer += "\r\n";
  RemoveTabs(&answer);
  return answer + text;
}

// One connection from its first data to its close. The window thread takes it as far as it goes
// without waiting (a request that has arrived whole is read, answered by the page on that thread
// and sent, and the socket closed); what has to wait (a request still arriving, a waiting event
// listener, an answer the socket does not take at once, a client still sending) goes on on a
// request thread of its own, from the step reached.
struct Exchange {
  enum class Step { kRead, kWaitEvent, kSend, kClose };

  HWND window = nullptr;  // the host window
  SOCKET socket = INVALID_SOCKET;
  ZELContainerPtr container;
  CZELDispatchEx* object = nullptr;  // a reference, taken once the request is read
  Step step = Step::kRead;
  std::string data;       // what has arrived of the request
  std::string eventName;  // the pushed event an event listener waits for
  std::string extra;      // the page's header lines for the answer
  std::string answer;     // what is still to be sent
  bool gone = false;      // the client left before its answer

  ~Exchange() {
    if (object) object->Release();
  }
};

// Calls the page with the request: the answer, or the event an event listener waits for.
void AskPage(Exchange* x, const std::string& head, const std::string& body) {
  CZELDispatchEx* request = BuildRequestObject(x->object->owner, x->socket, head, body);
  const bool listener = IsEventListenerRequest(head);
  VARIANT result;
  VariantInit(&result);
  // The page reads its array on its own thread: element 0 a number gives the array back.
  FireWithObject(x->object, listener ? u"OnEventListener" : u"OnRequest", request, &result, ZELAPC_ACTION);
  request->Release();
  VARIANT* items = nullptr;
  SAFEARRAY* array = result.vt == (VT_ARRAY | VT_VARIANT) ? result.parray : nullptr;
  if (!array || array->cDims != 1 || array->rgsabound[0].cElements == 0 ||
      FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&items)))) {
    x->answer = ErrorAnswer(404, "Not Found");
  } else {
    const ULONG count = array->rgsabound[0].cElements;
    const LONG action = VariantToInt(items[0]);
    const std::string text = ElementText(items, count, 1, true);
    x->extra = ElementText(items, count, 2);
    SafeArrayUnaccessData(array);
    if (listener && action == static_cast<LONG>(ZELACTION_CONTINUE)) {
      x->eventName = text;
      x->step = Exchange::Step::kWaitEvent;
    } else {
      x->answer = PageAnswer(text, x->extra);
    }
  }
  VariantClear(&result);
}

// Takes the connection through its steps; without `mayWait` it stops where it would wait (false).
bool Advance(Exchange* x, bool mayWait) {
  const SOCKET s = x->socket;
  if (x->step == Exchange::Step::kRead) {
    const ZELHTTPServerLimits limits = Limits();
    std::string head, body;
    const ReadResult read = ReadRequest(s, limits, mayWait, &x->data, &head, &body);
    if (read == ReadResult::kMore) return false;
    x->data.clear();
    x->object = EntryObject(x->container.get(), s);
    x->gone = read == ReadResult::kGone;
    x->step = Exchange::Step::kSend;
    switch (read) {
      case ReadResult::kOk:
        if (x->object) AskPage(x, head, body);
        break;
      case ReadResult::kTimedOut: x->answer = ErrorAnswer(408, "Request Timeout"); break;
      case ReadResult::kHeadTooLarge: x->answer = ErrorAnswer(431, "Request Header Fields Too Large"); break;
      case ReadResult::kBadHead:
      case ReadResult::kBadLength: x->answer = ErrorAnswer(400, "Bad Request"); break;
      case ReadResult::kBodyTooLarge: x->answer = ErrorAnswer(413, "Payload Too Large"); break;
      case ReadResult::kGone:
      case ReadResult::kMore: break;
    }
  }
  if (x->step == Exchange::Step::kWaitEvent) {
    if (!mayWait) return false;
    const std::string text = WaitForEvent(x->container.get(), s, x->eventName, Limits().pollLimitMs, &x->gone);
    x->answer = PageAnswer(text, x->extra);
    x->step = Exchange::Step::kSend;
  }
  if (x->step == Exchange::Step::kSend) {
    if (!x->gone && !x->answer.empty()) {
      if (mayWait) {
        SendAllServer(s, std::move(x->answer));
      } else if (SendNow(s, &x->answer) && !x->answer.empty()) {
        return false;
      }
    }
    x->answer.clear();
    RemoveEntry(x->container.get(), s);
    if (x->gone && x->object) FireClose(x->object->owner, x->object, s);
    x->step = Exchange::Step::kClose;
  }
  return FinishConnection(s, mayWait);
}

DWORD WINAPI RequestThread(LPVOID parameter) {
  auto* exchange = static_cast<Exchange*>(parameter);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  try {
    Advance(exchange, true);
  } catch (...) {
    closesocket(exchange->socket);
  }
  delete exchange;
  CoUninitialize();
  return 0;
}

// Serves the connection (its entry marked as handed over, no notifications armed) as far as the
// window thread can, and hands the rest to a request thread.
void Serve(HWND window, SOCKET s, ZELContainerPtr container, std::string data) {
  auto* exchange = new Exchange();
  exchange->window = window;
  exchange->socket = s;
  exchange->container = std::move(container);
  exchange->data = std::move(data);
  bool done = false;
  try {
    done = Advance(exchange, false);
  } catch (...) {
    done = true;
    RemoveEntry(exchange->container.get(), s);
    closesocket(s);
  }
  if (done) {
    delete exchange;
    return;
  }
  HANDLE thread = CreateThread(nullptr, 0, RequestThread, exchange, 0, nullptr);
  if (thread) {
    CloseHandle(thread);
    return;
  }
  if (exchange->step != Exchange::Step::kClose) RemoveEntry(exchange->container.get(), s);
  closesocket(s);
  delete exchange;
}

void HandOver(HWND window, SOCKET s) {
  ZELContainerPtr container = ZELGetBaseContainerPtr(window);
  if (!container.IsSet()) return;
  {
    std::lock_guard<std::mutex> hold(container->httpServer.lock);
    auto it = container->httpServer.sockets.find(s);
    if (it == container->httpServer.sockets.end() || it->second.handedOver || !it->second.object) return;
    it->second.handedOver = true;
  }
  // From here the socket is served: no more notifications.
  WSAAsyncSelect(s, window, 0, 0);
  Serve(window, s, std::move(container), std::string());
}

HRESULT Construct(CZELDispatchEx* prototype, DISPPARAMS* params, VARIANT* result) {
  if (ZELGetApplicationState() != 0) return DISP_E_UNKNOWNINTERFACE;
  const UINT count = ZELArgumentCount(params);
  if (count > 2) return DISP_E_BADPARAMCOUNT;
  CZELDispatchEx* object = CZELDispatchEx::Create(kClassName, prototype->owner, ZELDispatchForwardGetDispID,
                                                  ZELHTTPServerInvoke, ZELDISPATCH_INSTANCE);
  auto* data = static_cast<ZELHTTPServerDATA*>(object->userData);
  data->window = prototype->owner;
  if (count >= 1) data->port = VariantToInt(*ZELArgument(params, 0));
  if (count == 2) data->allAddresses = VariantToBool(*ZELArgument(params, 1)) != FALSE;
  ZELDispatchAddMember(u"StartListener", object, ZELHTTPSERVER_ID_STARTLISTENER, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"StopListener", object, ZELHTTPSERVER_ID_STOPLISTENER, ZELMEMBER_METHOD);
  ZELDispatchAddMember(u"PushEvent", object, ZELHTTPSERVER_ID_PUSHEVENT, ZELMEMBER_METHOD);
  ZELSetObjectError(object, 0, 1, 0xFFFFFFFF, 0);
  ZELSetVariantDispatch(result, object);
  object->Release();
  return S_OK;
}

LONG StartListener(CZELDispatchEx* object, ZELHTTPServerDATA* data) {
  data->listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (data->listener == INVALID_SOCKET) return 2;
  int reuse = 1;
  setsockopt(data->listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(data->port));
  address.sin_addr.s_addr = htonl(data->allAddresses ? INADDR_ANY : INADDR_LOOPBACK);
  if (bind(data->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(data->listener, SOMAXCONN) != 0)
    return 2;
  HWND host = HostWindow(data->window);
  ZELContainerPtr container = ZELGetBaseContainerPtr(host);
  if (!container.IsSet()) return 2;
  if (WSAAsyncSelect(data->listener, host, CMSG_WSA_ZELHTTPSERVER_EVENTMESSAGE, FD_ACCEPT) != 0) return 2;
  object->AddRef();
  std::lock_guard<std::mutex> hold(container->httpServer.lock);
  container->httpServer.sockets[data->listener] = ZELHTTPServerEntry{static_cast<IDispatchEx*>(object), false};
  return 0;
}

LONG StopListener(ZELHTTPServerDATA* data) {
  ZELContainerPtr container = ZELGetBaseContainerPtr(HostWindow(data->window));
  if (!container.IsSet()) return 2;
  if (data->listener != INVALID_SOCKET) {
    RemoveEntry(container.get(), data->listener);
    WSAAsyncSelect(data->listener, HostWindow(data->window), 0, 0);
    shutdown(data->listener, SHUT_RDWR);
    closesocket(data->listener);
    data->listener = INVALID_SOCKET;
  }
  return 0;
}

LONG PushEvent(ZELHTTPServerDATA* data, DISPPARAMS* params) {
  ZELContainerPtr container = ZELGetBaseContainerPtr(HostWindow(data->window));
  if (!container.IsSet()) return 2;
  char* name = VariantToAnsiAlloc(*ZELArgument(params, 0), 0);
  // The data becomes an answer's body: whole.
  std::string text = WireBytes(*ZELArgument(params, 1));
  {
    std::lock_guard<std::mutex> hold(container->httpServer.eventLock);
    container->httpServer.events.push_back(ZELPushedEvent{name ? name : "", std::move(text), GetTickCount()});
  }
  HeapFreeExt(name);
  return 0;
}

}  // namespace

void ZELHTTPServerSetLimits(const ZELHTTPServerLimits& limits) {
  std::lock_guard<std::mutex> hold(g_limitsLock);
  g_limits = limits;
}

ZELHTTPServerLimits ZELHTTPServerGetLimits() { return Limits(); }

HRESULT ZELHTTPServerInvoke(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO*, IServiceProvider*) {
  if (id == 0 && flags == 0 && ZELArgumentCount(params) == 0) {
    if (object->callState & ZELCALL_CREATE) {
      object->userData = new ZELHTTPServerDATA();
    } else if (object->callState & ZELCALL_DESTROY) {
      delete static_cast<ZELHTTPServerDATA*>(object->userData);
      object->userData = nullptr;
    }
    return S_OK;
  }
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, params, result);
  auto* data = static_cast<ZELHTTPServerDATA*>(object->userData);
  if (!data || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = ZELArgumentCount(params);
  switch (id) {
    case ZELHTTPSERVER_ID_STARTLISTENER:
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      return ZELSetVariantInt(result, StartListener(object, data)), S_OK;
    case ZELHTTPSERVER_ID_STOPLISTENER:
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      return ZELSetVariantInt(result, StopListener(data)), S_OK;
    case ZELHTTPSERVER_ID_PUSHEVENT:
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      return ZELSetVariantInt(result, PushEvent(data, params)), S_OK;
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

void ZELHTTPServerOnAccept(HWND window, SOCKET listener) {
  ZELContainerPtr container = ZELGetBaseContainerPtr(window);
  if (!container.IsSet()) return;
  // Notifications come on edges: take every connection that waits, a few at a time so that the
  // window's other messages are not held up by a stream of clients (a notification of our own
  // brings the window back for the rest).
  for (int taken = 0;; ++taken) {
    if (taken == kAcceptsPerNotification) {
      PostMessageA(window, CMSG_WSA_ZELHTTPSERVER_EVENTMESSAGE, static_cast<WPARAM>(listener),
                   WSAMAKESELECTREPLY(FD_ACCEPT, 0));
      return;
    }
    const SOCKET s = accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    // A client usually sends its request along with the connection: what is there already is
    // served at once; a connection without data waits for its first FD_READ.
    std::string data;
    const bool arrived = ReceiveMore(s, &data, 4096, nullptr) != ReadResult::kMore;
    IUnknown* object = nullptr;
    {
      std::lock_guard<std::mutex> hold(container->httpServer.lock);
      auto it = container->httpServer.sockets.find(listener);
      if (it != container->httpServer.sockets.end()) object = it->second.object;
      if (object && SelectableServerSocket(s)) {
        object->AddRef();
        container->httpServer.sockets[s] = ZELHTTPServerEntry{object, arrived};
      }
    }
    if (!object || !SelectableServerSocket(s)) {
      closesocket(s);
      continue;
    }
    if (arrived) {
      Serve(window, s, container, std::move(data));
    } else if (WSAAsyncSelect(s, window, CMSG_WSA_ZELHTTPSERVER_EVENTMESSAGE, FD_READ | FD_CLOSE) != 0) {
      RemoveEntry(container.get(), s);
      closesocket(s);
    }
  }
}

void ZELHTTPServerOnClose(HWND window, SOCKET s) {
  ZELContainerPtr container = ZELGetBaseContainerPtr(window);
  if (!container.IsSet()) return;
  if (CZELDispatchEx* object = EntryObject(container.get(), s)) {
    FireClose(object->owner, object, s);
    object->Release();
  }
  RemoveEntry(container.get(), s);
  PurgeEvents(container.get());
}

void ZELHTTPServerSocketMessage(HWND window, WPARAM wParam, LPARAM lParam) {
  const auto s = static_cast<SOCKET>(wParam);
  switch (WSAGETSELECTEVENT(lParam)) {
    case FD_ACCEPT: ZELHTTPServerOnAccept(window, s); break;
    case FD_READ: HandOver(window, s); break;
    case FD_CLOSE: {
      ZELContainerPtr container = ZELGetBaseContainerPtr(window);
      if (!container.IsSet()) return;
      {
        std::lock_guard<std::mutex> hold(container->httpServer.lock);
        auto it = container->httpServer.sockets.find(s);
        // A connection that a request thread owns is that thread's to end.
        if (it == container->httpServer.sockets.end() || it->second.handedOver) return;
      }
      // A late notification for a number that a new connection took meanwhile is not its end.
      if (!ClientGone(s)) return;
      ZELHTTPServerOnClose(window, s);
      SOCKET closing = s;
      WSAAsyncSelect(closing, window, 0, 0);
      shutdown(closing, SHUT_RDWR);
      closesocket(closing);
      break;
    }
    default: break;
  }
}

void ZELHTTPServerRegisterScriptClass() {
  ZELAddScriptClass(kClassName, ZELDispatchForwardGetDispID, ZELHTTPServerInvoke);
  ZELSetHTTPServerMessageHook(ZELHTTPServerSocketMessage);
}
