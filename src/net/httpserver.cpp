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
#include "base/jsarray.h"
#include "base/messages.h"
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
#include "net/httptext.h"
#include "package/descriptors.h"

namespace {

constexpr WCHAR kClassName[] = u"ZELHTTPServer";
constexpr size_t kRequestLineSize = 2052;
constexpr DWORD kPollStepMs = 100;
constexpr int kSendWaitMs = 30000;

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

bool Selectable(SOCKET s) { return s >= 0 && s < FD_SETSIZE; }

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

bool SendAll(SOCKET s, const char* data, size_t length) {
  const ULONGLONG deadline = GetTickCount64() + kSendWaitMs;
  while (length > 0) {
    const ssize_t sent = send(s, data, length, MSG_NOSIGNAL);
    if (sent > 0) {
      data += sent;
      length -= static_cast<size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitSocket(s, true, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Ends a connection: our side is shut first so the answer is not cut by a reset while the client
// still sends (what is pending is read and dropped for a moment).
void FinishConnection(SOCKET s) {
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
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && dropped > 0 && WaitSocket(s, false, deadline)) continue;
    break;
  }
  closesocket(s);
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

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "Name: value" lines (each ended by CRLF) of a text, after its first line when asked.
std::vector<std::pair<std::string, std::string>> HeaderLines(const std::string& text, bool skipFirst) {
  std::vector<std::pair<std::string, std::string>> lines;
  size_t position = 0;
  if (skipFirst) {
    position = text.find("\r\n");
    if (position == std::string::npos) return lines;
    position += 2;
  }
  for (size_t end; (end = text.find("\r\n", position)) != std::string::npos; position = end + 2) {
    if (end == position) {
      if (skipFirst) break;  // the blank line ends a head
      continue;
    }
    const std::string line = text.substr(position, end - position);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    lines.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return lines;
}

bool EqualNoCase(const std::string& a, const char* b) { return _stricmp(a.c_str(), b) == 0; }

std::string ErrorAnswer(int status, const char* reason) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nContent-Length: 0\r\nContent-Type: text/plain\r\nServer: " + ServerValue() +
                     "\r\nCache-control: private, no-cache\r\nConnection: close\r\n\r\n";
  RemoveTabs(&head);
  return head;
}

enum class ReadResult { kOk, kGone, kTimedOut, kHeadTooLarge, kBadLength, kBodyTooLarge };

// One receive of at most `most` bytes into `data`, waiting for them until the deadline.
ReadResult ReceiveMore(SOCKET s, std::string* data, size_t most, ULONGLONG deadline) {
  char piece[4096];
  while (true) {
    const ssize_t n = recv(s, piece, std::min(sizeof piece, most), MSG_DONTWAIT);
    if (n > 0) {
      data->append(piece, static_cast<size_t>(n));
      return ReadResult::kOk;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return ReadResult::kGone;
    if (!WaitSocket(s, false, deadline)) return ReadResult::kTimedOut;
  }
}

ReadResult ReadRequest(SOCKET s, const ZELHTTPServerLimits& limits, std::string* head, std::string* body) {
  std::string data;
  ULONGLONG deadline = GetTickCount64() + limits.headTimeoutMs;
  size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kHTTPServerMaxHead) return ReadResult::kHeadTooLarge;
    const ReadResult more = ReceiveMore(s, &data, 4096, deadline);
    if (more != ReadResult::kOk) return more;
  }
  if (end + 4 > kHTTPServerMaxHead) return ReadResult::kHeadTooLarge;
  *head = data.substr(0, end + 4);
  // Content-Length must be one plain decimal number; two different values are refused.
  unsigned long long length = 0;
  bool seen = false;
  for (const auto& [name, value] : HeaderLines(*head, true)) {
    if (!EqualNoCase(name, "Content-Length")) continue;
    if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
      return ReadResult::kBadLength;
    const unsigned long long parsed = std::strtoull(value.c_str(), nullptr, 10);
    if (seen && parsed != length) return ReadResult::kBadLength;
    seen = true;
    length = parsed;
  }
  if (length > limits.bodyLimit) return ReadResult::kBodyTooLarge;
  *body = data.substr(end + 4, static_cast<size_t>(length));
  deadline = GetTickCount64() + limits.bodyTimeoutMs;
  while (body->size() < length) {
    const ReadResult more = ReceiveMore(s, body, static_cast<size_t>(length - body->size()), deadline);
    if (more != ReadResult::kOk) return more;
  }
  return ReadResult::kOk;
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

CZELDispatchEx* BuildRequestObject(HWND window, SOCKET s, const std::string& head, const std::string& body) {
  CZELDispatchEx* request = ZELCreateReturnObject(window, 1, 1, 0xFFFFFFFF, 4);
  ZELReturnDataAddUInt(request, u"Id", static_cast<ULONG>(s));
  const size_t lineEnd = head.find("\r\n");
  std::string line = lineEnd == std::string::npos ? std::string() : head.substr(0, lineEnd);
  if (line.size() >= kRequestLineSize) line.resize(kRequestLineSize - 1);
  ZELReturnDataAddString(request, u"RequestLine", line.c_str());
  ZELReturnDataAddString(request, u"Content", body.c_str());
  // Header lines never shadow the fixed properties.
  for (const auto& [name, value] : HeaderLines(head, true)) {
    if (EqualNoCase(name, "Id") || EqualNoCase(name, "RequestLine") || EqualNoCase(name, "Content") ||
        EqualNoCase(name, "FromIP"))
      continue;
    AddProperty(request, name, value);
  }
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  char address[INET_ADDRSTRLEN] = "";
  if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
  ZELReturnDataAddString(request, u"FromIP", address);
  return request;
}

bool IsEventListenerRequest(const std::string& head) {
  if (HTTPGetRequestMethod(head.c_str()) != HTTP_METHOD_GET) return false;
  char path[kRequestLineSize] = "";
  if (std::sscanf(head.c_str(), "%*s %2051s", path) != 1) return false;
  return std::strncmp(path, "/Events", 7) == 0;
}

std::string ElementText(VARIANT* items, ULONG count, ULONG index) {
  if (index >= count) return std::string();
  char* text = nullptr;
  VARIANT converted;
  VariantInit(&converted);
  if (items[index].vt == VT_BSTR || items[index].vt == VT_EMPTY) {
    text = VariantToAnsiAlloc(items[index], 0);
  } else if (SUCCEEDED(VariantChangeType(&converted, &items[index], 0, VT_BSTR))) {
    text = VariantToAnsiAlloc(converted, 0);
  }
  VariantClear(&converted);
  std::string out = text ? text : "";
  HeapFreeExt(text);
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

void FireClose(HWND window, CZELDispatchEx* object, SOCKET s) {
  CZELDispatchEx* closed = ZELCreateReturnObject(window, 1, 1, 0xFFFFFFFF, 4);
  ZELReturnDataAddUInt(closed, u"Id", static_cast<ULONG>(s));
  JSARRAY arguments;
  JSArrayInit(&arguments);
  JSArrayPushDispatch(&arguments, closed);
  VARIANT ignored;
  VariantInit(&ignored);
  ZELDispatchFireEventArray(object, u"OnClose", &arguments, &ignored, 0);
  VariantClear(&ignored);
  JSArrayDestroy(&arguments);
  closed->Release();
}

void PurgeEvents(ZELBASECONTAINER* container) {
  std::lock_guard<std::mutex> hold(container->httpServer.eventLock);
  auto& events = container->httpServer.events;
  for (auto it = events.begin(); it != events.end();) {
    it = static_cast<DWORD>(GetTickCount() - it->stamp) > kHTTPServerEventLifeMs ? events.erase(it) : it + 1;
  }
}

struct RequestRecord {
  HWND window;  // the host window
  SOCKET socket;
};

// Serves one connection; the socket is the thread's.
void ServeRequest(HWND window, SOCKET s) {
  ZELContainerPtr container = ZELGetBaseContainerPtr(window);
  if (!container.IsSet()) {
    FinishConnection(s);
    return;
  }
  const ZELHTTPServerLimits limits = Limits();
  std::string head, body, answer;
  const ReadResult read = ReadRequest(s, limits, &head, &body);
  CZELDispatchEx* object = EntryObject(container.get(), s);
  bool gone = read == ReadResult::kGone;
  switch (read) {
    case ReadResult::kOk: break;
    case ReadResult::kTimedOut: answer = ErrorAnswer(408, "Request Timeout"); break;
    case ReadResult::kHeadTooLarge: answer = ErrorAnswer(431, "Request Header Fields Too Large"); break;
    case ReadResult::kBadLength: answer = ErrorAnswer(400, "Bad Request"); break;
    case ReadResult::kBodyTooLarge: answer = ErrorAnswer(413, "Payload Too Large"); break;
    case ReadResult::kGone: break;
  }
  if (read == ReadResult::kOk && object) {
    CZELDispatchEx* request = BuildRequestObject(object->owner, s, head, body);
    const bool listener = IsEventListenerRequest(head);
    JSARRAY arguments;
    JSArrayInit(&arguments);
    JSArrayPushDispatch(&arguments, request);
    VARIANT result;
    VariantInit(&result);
    // The page reads its array on its own thread: element 0 a number gives the array back.
    ZELDispatchFireEventArray(object, listener ? u"OnEventListener" : u"OnRequest", &arguments, &result,
                              ZELAPC_ACTION);
    JSArrayDestroy(&arguments);
    request->Release();
    VARIANT* items = nullptr;
    SAFEARRAY* array = result.vt == (VT_ARRAY | VT_VARIANT) ? result.parray : nullptr;
    if (!array || array->cDims != 1 || array->rgsabound[0].cElements == 0 ||
        FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&items)))) {
      answer = ErrorAnswer(404, "Not Found");
    } else {
      const ULONG count = array->rgsabound[0].cElements;
      const LONG action = VariantToInt(items[0]);
      std::string text = ElementText(items, count, 1);
      const std::string extra = ElementText(items, count, 2);
      SafeArrayUnaccessData(array);
      if (listener && action == static_cast<LONG>(ZELACTION_CONTINUE))
        text = WaitForEvent(container.get(), s, text, limits.pollLimitMs, &gone);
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
      // The status is 200 whatever the action says.
      answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) + "\r\n";
      for (const auto& [name, value] : headers) answer += name + ":" + value + "\r\n";
      answer += "\r\n";
      RemoveTabs(&answer);
      answer += text;
    }
    VariantClear(&result);
  }
  if (!gone && !answer.empty()) SendAll(s, answer.data(), answer.size());
  RemoveEntry(container.get(), s);
  if (gone && object) FireClose(object->owner, object, s);
  FinishConnection(s);
  if (object) object->Release();
}

DWORD WINAPI RequestThread(LPVOID parameter) {
  auto* record = static_cast<RequestRecord*>(parameter);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  try {
    ServeRequest(record->window, record->socket);
  } catch (...) {
    closesocket(record->socket);
  }
  delete record;
  CoUninitialize();
  return 0;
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
  // From here the socket is the request thread's: no more notifications.
  WSAAsyncSelect(s, window, 0, 0);
  auto* record = new RequestRecord{window, s};
  HANDLE thread = CreateThread(nullptr, 0, RequestThread, record, 0, nullptr);
  if (thread) {
    CloseHandle(thread);
    return;
  }
  delete record;
  RemoveEntry(container.get(), s);
  closesocket(s);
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
  char* text = VariantToAnsiAlloc(*ZELArgument(params, 1), 0);
  {
    std::lock_guard<std::mutex> hold(container->httpServer.eventLock);
    container->httpServer.events.push_back(ZELPushedEvent{name ? name : "", text ? text : "", GetTickCount()});
  }
  HeapFreeExt(name);
  HeapFreeExt(text);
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
  // Notifications come on edges: take every connection that waits.
  while (true) {
    const SOCKET s = accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    IUnknown* object = nullptr;
    {
      std::lock_guard<std::mutex> hold(container->httpServer.lock);
      auto it = container->httpServer.sockets.find(listener);
      if (it != container->httpServer.sockets.end()) object = it->second.object;
      if (object && Selectable(s)) {
        object->AddRef();
        container->httpServer.sockets[s] = ZELHTTPServerEntry{object, false};
      }
    }
    if (!object || !Selectable(s)) {
      closesocket(s);
      continue;
    }
    if (WSAAsyncSelect(s, window, CMSG_WSA_ZELHTTPSERVER_EVENTMESSAGE, FD_READ | FD_CLOSE) != 0) {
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
