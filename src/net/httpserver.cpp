// The ZELHTTPServer script class (see httpserver.h).
#include "net/httpserver.h"

#include <platform/asyncselect.h>
#include <platform/clock.h>
#include <platform/com.h>
#include <platform/text.h>
#include <platform/threads.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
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

// An answer as it goes on the wire: head and body in one buffer, written out from where the
// sending stands (a large body is neither copied again nor moved while it goes out).
struct Answer {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;  // the answer ends here
  size_t sent = 0;  // and what is still to go starts here

  bool Done() const { return sent >= size; }
  // Room for the head and a body of `body` bytes; the head is copied in, the body is the caller's
  // to write at the place returned.
  char* Make(const std::string& head, size_t body) {
    size = head.size() + body;
    sent = 0;
    bytes.reset(new char[size]);
    std::memcpy(bytes.get(), head.data(), head.size());
    return bytes.get() + head.size();
  }
};

// Sends what the socket takes now. False when the connection failed (nothing more is sent).
bool SendNow(SOCKET s, Answer* answer) {
  while (!answer->Done()) {
    const ssize_t sent =
        send(s, answer->bytes.get() + answer->sent, answer->size - answer->sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      answer->sent += static_cast<size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else {
      answer->sent = answer->size;
      return false;
    }
  }
  return true;
}

// What a client may still send after its answer, read and dropped before its socket closes (so
// that the answer is not cut by a reset): at most this much, for at most this long.
constexpr size_t kDrainMost = 1u << 20;
constexpr DWORD kDrainMs = 200;

// Reads and drops what the client sends after its answer (our side is shut already). True when
// the socket was closed: the client ended, sent nothing more, failed or sent the most it may;
// false while it is still sending (call again when the socket is readable).
bool DrainAndClose(SOCKET s, size_t* dropped) {
  char drain[4096];
  while (*dropped < kDrainMost) {
    const ssize_t n = recv(s, drain, sizeof drain, MSG_DONTWAIT);
    if (n > 0) {
      *dropped += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && *dropped > 0) {
      return false;
    } else {
      break;
    }
  }
  closesocket(s);
  return true;
}

// Ends a connection at once, dropping what it still had to send (a reset: the client learns its
// answer was cut, and the system keeps no unsent bytes for it).
void AbortConnection(SOCKET s) {
  linger now{1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &now, sizeof now);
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

std::string ErrorHead(int status, const char* reason) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nContent-Length: 0\r\nContent-Type: text/plain\r\nServer: " + ServerValue() +
                     "\r\nCache-control: private, no-cache\r\nConnection: close\r\n\r\n";
  RemoveTabs(&head);
  return head;
}

void ErrorAnswer(Answer* answer, int status, const char* reason) {
  answer->Make(ErrorHead(status, reason), 0);
}

// The state of a connection whose request is still arriving (kept in its socket table entry).
struct Arriving {
  explicit Arriving(const ZELHTTPServerLimits& limits)
      : reader(limits), deadline(GetTickCount64() + limits.headTimeoutMs), bodyTimeoutMs(limits.bodyTimeoutMs) {}
  RequestReader reader;
  ULONGLONG deadline;  // the head must be there by then, and once it is, the body
  DWORD bodyTimeoutMs;
  bool headDone = false;
  bool armed = false;  // notifications come for it (a request that came with its connection has none)
};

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
    if (it->second.handedOver || it->second.request) --container->httpServer.connections;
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
void AddBytes(CZELDispatchEx* object, const WCHAR* name, std::string_view bytes) {
  VARIANT value;
  VariantInit(&value);
  const int length = static_cast<int>(bytes.size());
  const int n = length ? MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0) : 0;
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (n && value.bstrVal) MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, value.bstrVal, n);
  ZELReturnDataTakeVariant(object, name, &value);
}

// The text of a script value for the wire: its string, or the string it converts to (into
// `converted`, which the caller clears); null for nothing.
BSTR ValueText(const VARIANT& value, VARIANT* converted) {
  const VARIANT* v = &value;
  while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  if (v->vt == VT_BSTR) return v->bstrVal;
  if (v->vt == (VT_BYREF | VT_BSTR)) return v->pbstrVal ? *v->pbstrVal : nullptr;
  if (v->vt == VT_EMPTY || v->vt == VT_NULL || FAILED(VariantChangeType(converted, v, 0, VT_BSTR))) return nullptr;
  return converted->bstrVal;
}

// The length in the ANSI code page of a text, the whole string (NULs too); with `out`, written there.
size_t WireLength(BSTR text, char* out = nullptr, size_t room = 0) {
  const int length = text ? static_cast<int>(SysStringLen(text)) : 0;
  if (length == 0) return 0;
  const int n = WideCharToMultiByte(CP_ACP, 0, text, length, out, static_cast<int>(room), nullptr, nullptr);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// A script value as bytes for the wire in the ANSI code page, the whole string (NULs too).
std::string WireBytes(const VARIANT& value) {
  VARIANT converted;
  VariantInit(&converted);
  const BSTR text = ValueText(value, &converted);
  std::string out(WireLength(text), '\0');
  if (!out.empty()) WireLength(text, out.data(), out.size());
  VariantClear(&converted);
  return out;
}

CZELDispatchEx* BuildRequestObject(HWND window, SOCKET s, const std::string& head, std::string_view body) {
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

// Element `index` of the page's answer as text, up to a NUL (header lines, an event's name).
std::string ElementText(VARIANT* items, ULONG count, ULONG index) {
  if (index >= count) return std::string();
  std::string out = WireBytes(items[index]);
  out.resize(std::min(out.size(), out.find('\0')));
  return out;
}

// Takes the oldest pushed event of the name that is not stale (dropping the stale ones of that
// name): true with its data.
bool TakeEvent(ZELBASECONTAINER* container, const std::string& name, std::string* data) {
  std::lock_guard<std::mutex> hold(container->httpServer.eventLock);
  auto& events = container->httpServer.events;
  for (auto it = events.begin(); it != events.end();) {
    if (it->name != name) {
      ++it;
    } else if (static_cast<DWORD>(GetTickCount() - it->stamp) <= kHTTPServerEventLifeMs) {
      *data = std::move(it->data);
      events.erase(it);
      return true;
    } else {
      it = events.erase(it);
    }
  }
  return false;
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

// The header lines of an answer to a page's array, with the blank line that ends them: the page's
// lines before the defaults they do not name.
std::string PageHeaderLines(const std::string& extra) {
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
  std::string lines;
  for (const auto& [name, value] : headers) lines += name + ":" + value + "\r\n";
  lines += "\r\n";
  RemoveTabs(&lines);
  return lines;
}

// The status is 200 whatever the page's action says.
std::string PageHead(size_t length, const std::string& lines) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n" + lines;
}

// The answer with a script value as its body, converted straight into the answer's buffer. In a
// code page of one byte a character (the usual one) the body has at most as many bytes as the
// text has characters: it is converted once into that much room, after room for the longest head,
// and the head then written just before it. Only a text that needs more is measured first.
void PageAnswer(Answer* answer, const VARIANT* body, const std::string& extra) {
  VARIANT converted;
  VariantInit(&converted);
  const BSTR text = body ? ValueText(*body, &converted) : nullptr;
  const int units = text ? static_cast<int>(SysStringLen(text)) : 0;
  const std::string lines = PageHeaderLines(extra);
  const size_t room = PageHead(static_cast<size_t>(units), lines).size();
  answer->bytes.reset(new char[room + static_cast<size_t>(units)]);
  const int written =
      units ? WideCharToMultiByte(CP_ACP, 0, text, units, answer->bytes.get() + room, units, nullptr, nullptr) : 0;
  if (units == 0 || written > 0) {
    const std::string head = PageHead(static_cast<size_t>(written), lines);
    answer->sent = room - head.size();
    answer->size = room + static_cast<size_t>(written);
    std::memcpy(answer->bytes.get() + answer->sent, head.data(), head.size());
  } else {
    const size_t length = WireLength(text);
    char* at = answer->Make(PageHead(length, lines), length);
    if (length) WireLength(text, at, length);
  }
  VariantClear(&converted);
}

void PageAnswer(Answer* answer, const std::string& body, const std::string& extra) {
  char* at = answer->Make(PageHead(body.size(), PageHeaderLines(extra)), body.size());
  if (!body.empty()) std::memcpy(at, body.data(), body.size());
}

// One connection from its request to its close. The window thread reads the request as it
// arrives and takes it as far as it goes without waiting (the page's answer, sending, closing);
// a waiting event listener, an answer the socket does not take at once, or a client still sending
// as its connection ends, goes on on the sender (below).
struct Exchange {
  enum class Step { kAsk, kWaitEvent, kSend, kClose };

  HWND window = nullptr;  // the host window
  SOCKET socket = INVALID_SOCKET;
  ZELContainerPtr container;
  CZELDispatchEx* object = nullptr;  // a reference, taken once the request is read
  Step step = Step::kAsk;
  ReadResult read = ReadResult::kGone;
  std::shared_ptr<Arriving> request;  // the request read, until the page has it
  std::string eventName;              // the pushed event an event listener waits for
  ULONGLONG waitUntil = 0;            // and when it gets an empty answer instead
  std::string extra;                  // the page's header lines for the answer
  Answer answer;                      // what is still to be sent
  bool gone = false;                  // the client left before its answer
  size_t dropped = 0;                 // what the client sent after its answer, read and dropped

  ~Exchange() {
    if (object) object->Release();
  }
};

// Calls the page with the request: the answer, or the event an event listener waits for.
void AskPage(Exchange* x) {
  const std::string& head = x->request->reader.Head();
  CZELDispatchEx* request = BuildRequestObject(x->object->owner, x->socket, head, x->request->reader.Body());
  const bool listener = IsEventListenerRequest(head);
  x->request.reset();  // the request object has its own copy of the body
  VARIANT result;
  VariantInit(&result);
  // The page reads its array on its own thread: element 0 a number gives the array back.
  FireWithObject(x->object, listener ? u"OnEventListener" : u"OnRequest", request, &result, ZELAPC_ACTION);
  request->Release();
  VARIANT* items = nullptr;
  SAFEARRAY* array = result.vt == (VT_ARRAY | VT_VARIANT) ? result.parray : nullptr;
  if (!array || array->cDims != 1 || array->rgsabound[0].cElements == 0 ||
      FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&items)))) {
    ErrorAnswer(&x->answer, 404, "Not Found");
  } else {
    const ULONG count = array->rgsabound[0].cElements;
    const LONG action = VariantToInt(items[0]);
    x->extra = ElementText(items, count, 2);
    if (listener && action == static_cast<LONG>(ZELACTION_CONTINUE)) {
      x->eventName = ElementText(items, count, 1);
      x->waitUntil = GetTickCount64() + Limits().pollLimitMs;
      x->step = Exchange::Step::kWaitEvent;
    } else {
      PageAnswer(&x->answer, count >= 2 ? &items[1] : nullptr, x->extra);
    }
    SafeArrayUnaccessData(array);
  }
  VariantClear(&result);
}

// Where a connection's steps stopped.
enum class Reached {
  kClosed,   // its socket is closed and its entry gone
  kWaiting,  // it waits, on the sender: for a pushed event, or on its socket (an answer not taken
             // at once, a client still sending)
};

// Takes the connection through its steps as far as it goes without waiting.
Reached Advance(Exchange* x) {
  const SOCKET s = x->socket;
  if (x->step == Exchange::Step::kAsk) {
    x->object = EntryObject(x->container.get(), s);
    x->gone = x->read == ReadResult::kGone;
    x->step = Exchange::Step::kSend;
    switch (x->read) {
      case ReadResult::kOk:
        if (x->object) AskPage(x);
        break;
      case ReadResult::kTimedOut: ErrorAnswer(&x->answer, 408, "Request Timeout"); break;
      case ReadResult::kHeadTooLarge: ErrorAnswer(&x->answer, 431, "Request Header Fields Too Large"); break;
      case ReadResult::kBadHead:
      case ReadResult::kBadLength:
      case ReadResult::kBadFraming: ErrorAnswer(&x->answer, 400, "Bad Request"); break;
      case ReadResult::kUnknownCoding: ErrorAnswer(&x->answer, 501, "Not Implemented"); break;
      case ReadResult::kBodyTooLarge: ErrorAnswer(&x->answer, 413, "Payload Too Large"); break;
      case ReadResult::kGone:
      case ReadResult::kMore: break;
    }
    x->request.reset();
  }
  if (x->step == Exchange::Step::kWaitEvent) return Reached::kWaiting;
  if (x->step == Exchange::Step::kSend) {
    if (!x->gone && !x->answer.Done()) {
      if (!SendNow(s, &x->answer)) {
        RemoveEntry(x->container.get(), s);
        AbortConnection(s);
        x->step = Exchange::Step::kClose;
        return Reached::kClosed;
      }
      if (!x->answer.Done()) return Reached::kWaiting;
    }
    x->answer = Answer();
    RemoveEntry(x->container.get(), s);
    if (x->gone && x->object) FireClose(x->object->owner, x->object, s);
    x->step = Exchange::Step::kClose;
    shutdown(s, SHUT_WR);
  }
  return DrainAndClose(s, &x->dropped) ? Reached::kClosed : Reached::kWaiting;
}

// Not a socket event: the sender hands back an event listener whose client left, for the window
// thread to tell the page ("OnClose") and close.
constexpr WORD kListenerLeft = 0x8000;

// The connections that wait: event listeners waiting for a pushed event, answers the socket did not
// take at once, and clients still sending as their connections end. One thread of the process
// waits on all their sockets with poll (and for the page's pushes), so neither a long poll nor a
// client that does not read holds a thread, and the thread ends when nothing is left. A listener
// gets the event pushed for it (listeners in the order they came), or an empty answer at the poll
// limit; one whose client leaves is handed back to its window. An answer whose client takes no byte
// for the send time-out is dropped and its connection reset. While the answers waiting here hold
// more than their limit together, those whose clients never took a byte of them here are dropped
// first, oldest first, then those whose clients have gone longest without taking one; never the
// last one left, so an answer larger than the limit still goes to a client that reads it. What a
// client took is counted from the socket's unacknowledged bytes, which leave as the client reads:
// the socket is reported writable only once much of its buffer is free, so a steady reader may go
// long between such reports.
class Sender {
 public:
  static Sender& Get() {
    static Sender* sender = new Sender();
    return *sender;
  }

  // Takes over the connection (which reached Reached::kWaiting). False when no thread could be had.
  bool Take(std::unique_ptr<Exchange> x) {
    std::lock_guard<std::mutex> hold(lock_);
    if (wake_[0] == INVALID_SOCKET) return false;
    if (!running_) {
      HANDLE thread = CreateThread(nullptr, 0, Thread, this, 0, nullptr);
      if (!thread) return false;
      CloseHandle(thread);
      running_ = true;
    } else {
      Wake();
    }
    arriving_.push_back(std::move(x));
    return true;
  }

  // A page pushed an event: the waiting listeners look for theirs.
  void Pushed() {
    std::lock_guard<std::mutex> hold(lock_);
    pushed_ = true;
    if (running_) Wake();
  }

 private:
  struct Waiting {
    std::unique_ptr<Exchange> x;
    ULONGLONG came;     // when the sender took it over
    ULONGLONG since;    // its client's last progress (a byte taken, or the end of its answer)
    size_t taken = 0;   // what its client had taken when last looked at (answer.sent less the unacknowledged)
    ULONGLONG nextLook = 0;
    bool progressed = false;  // its client took a byte here, once the answer's first fill had settled
    bool fresh = true;        // a listener not yet matched against the pushed events
    bool ended = false;       // closed or handed back, to be forgotten
  };

  // An answer's first fill of the socket is acknowledged soon after it came, read or not: what a
  // client takes counts as its progress only after this.
  static constexpr ULONGLONG kSettleMs = 1000;
  // What a client took is looked at this often at most (and always before its time-out).
  static constexpr ULONGLONG kLookMs = 250;

  Sender() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) == 0) {
      wake_[0] = pair[0];
      wake_[1] = pair[1];
    }
  }

  // Under the lock.
  void Wake() {
    const char byte = 0;
    send(wake_[1], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  static DWORD WINAPI Thread(LPVOID parameter) {
    // The socket table's entries hold references to the page's objects, released here.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    static_cast<Sender*>(parameter)->Run();
    CoUninitialize();
    return 0;
  }

  static bool Listening(const Waiting& w) { return w.x->step == Exchange::Step::kWaitEvent; }
  static bool Sending(const Waiting& w) { return w.x->step == Exchange::Step::kSend; }

  static void Drop(Waiting* w) {
    RemoveEntry(w->x->container.get(), w->x->socket);
    AbortConnection(w->x->socket);
    w->ended = true;
  }

  // Goes on with the connection's steps (sending what its socket takes now, or draining).
  static void Go(Waiting* w, ULONGLONG now) {
    if (Advance(w->x.get()) == Reached::kClosed) w->ended = true;
    w->since = now;
  }

  // The listener's answer: the event's data, or empty.
  static void Reply(Waiting* w, const std::string& data, ULONGLONG now) {
    Exchange* x = w->x.get();
    PageAnswer(&x->answer, data, x->extra);
    x->step = Exchange::Step::kSend;
    w->came = now;
    Go(w, now);
  }

  // The listener's client left: its window tells the page and closes the connection. The entry
  // is the window's again (and no longer counted as served), so that it is closed with the
  // socket table should the window go before it.
  static void HandBack(Waiting* w) {
    Exchange* x = w->x.get();
    ZELBASECONTAINER* container = x->container.get();
    {
      std::lock_guard<std::mutex> hold(container->httpServer.lock);
      auto it = container->httpServer.sockets.find(x->socket);
      if (it != container->httpServer.sockets.end() && it->second.handedOver) {
        it->second.handedOver = false;
        --container->httpServer.connections;
      }
    }
    if (!PostMessageA(x->window, CMSG_WSA_ZELHTTPSERVER_EVENTMESSAGE, static_cast<WPARAM>(x->socket),
                      WSAMAKESELECTREPLY(kListenerLeft, 0))) {
      RemoveEntry(container, x->socket);
      closesocket(x->socket);
    }
    w->ended = true;
  }

  // The socket is ready: sends what it takes, or reads and drops what the client sends; for a
  // listener, its client left.
  static void Ready(Waiting* w, ULONGLONG now) {
    Exchange* x = w->x.get();
    if (Listening(*w)) return HandBack(w);
    if (Sending(*w)) {
      const size_t before = x->answer.sent;
      if (!SendNow(x->socket, &x->answer)) return Drop(w);
      if (x->answer.sent != before) w->since = now;
      if (!x->answer.Done()) return;
      return Go(w, now);
    }
    w->ended = DrainAndClose(x->socket, &x->dropped);
  }

  // Looks at what the client of an answer has taken (when it is time to, or `always`).
  static void Look(Waiting* w, ULONGLONG now, bool always) {
    if (!Sending(*w) || (!always && now < w->nextLook)) return;
    w->nextLook = now + kLookMs;
    const size_t sent = w->x->answer.sent;
    const size_t taken = sent - std::min(sent, UnacknowledgedBytes(w->x->socket));
    if (taken <= w->taken) return;
    w->taken = taken;
    w->since = now;
    if (now >= w->came + kSettleMs) w->progressed = true;
  }

  // While the answers hold more than the limit, drops those whose clients never took a byte of
  // them here, oldest first, then those whose clients have gone longest without taking one.
  static void DropPastTheLimit(std::vector<Waiting>* waiting, size_t limit) {
    size_t held = 0;
    std::vector<Waiting*> sending;
    for (Waiting& w : *waiting) {
      if (w.ended || !Sending(w)) continue;
      held += w.x->answer.size;
      sending.push_back(&w);
    }
    if (held <= limit) return;
    std::sort(sending.begin(), sending.end(), [](const Waiting* a, const Waiting* b) {
      if (a->progressed != b->progressed) return !a->progressed;
      return a->progressed ? a->since < b->since : a->came < b->came;
    });
    for (size_t i = 0; held > limit && i + 1 < sending.size(); ++i) {
      held -= sending[i]->x->answer.size;
      Drop(sending[i]);
    }
  }

  // Answers the listeners whose event came (all when one was pushed, else those that just came)
  // or whose poll limit passed.
  static void AnswerListeners(std::vector<Waiting>* waiting, bool pushed, ULONGLONG now) {
    for (Waiting& w : *waiting) {
      if (w.ended || !Listening(w)) continue;
      std::string data;
      if ((pushed || w.fresh) && TakeEvent(w.x->container.get(), w.x->eventName, &data)) {
        Reply(&w, data, now);
      } else if (now >= w.x->waitUntil) {
        Reply(&w, std::string(), now);
      }
      w.fresh = false;
    }
  }

  void Run() {
    std::vector<Waiting> waiting;
    std::vector<WSAPOLLFD> polled;
    while (true) {
      bool pushed = false;
      ULONGLONG now = GetTickCount64();
      {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto& x : arriving_) waiting.push_back(Waiting{std::move(x), now, now});
        arriving_.clear();
        pushed = std::exchange(pushed_, false);
        if (waiting.empty()) {
          running_ = false;
          return;
        }
      }
      const ZELHTTPServerLimits limits = Limits();
      AnswerListeners(&waiting, pushed, now);
      for (Waiting& w : waiting) Look(&w, now, false);
      DropPastTheLimit(&waiting, limits.answerBytesLimit);
      std::erase_if(waiting, [](const Waiting& w) { return w.ended; });
      // Until the first deadline: a listener's poll limit, a client's time-out for its next byte
      // (or a look at what it took before then), or the end of a drain.
      auto deadline = [&limits](const Waiting& w) {
        if (Listening(w)) return w.x->waitUntil;
        if (Sending(w)) return w.since + limits.sendTimeoutMs;
        return w.since + kDrainMs;
      };
      ULONGLONG next = now + 60000;
      polled.assign(1, WSAPOLLFD{wake_[0], POLLRDNORM, 0});
      for (const Waiting& w : waiting) {
        // A listener is woken only by its client's end (what else it sends stays unread).
        const short events = Listening(w) ? POLLRDHUP : Sending(w) ? POLLWRNORM : POLLRDNORM;
        polled.push_back(WSAPOLLFD{w.x->socket, events, 0});
        next = std::min(next, deadline(w));
      }
      WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), static_cast<INT>(next > now ? next - now : 0));
      if (polled[0].revents) {
        char drained[64];
        while (recv(wake_[0], drained, sizeof drained, MSG_DONTWAIT) > 0) {
        }
      }
      now = GetTickCount64();
      for (size_t i = 0; i < waiting.size(); ++i) {
        Waiting& w = waiting[i];
        if (polled[i + 1].revents) Ready(&w, now);
        if (w.ended || Listening(w) || now < deadline(w)) continue;
        if (!Sending(w)) {
          closesocket(w.x->socket);
          w.ended = true;
          continue;
        }
        Look(&w, now, true);
        if (now >= deadline(w)) Drop(&w);
      }
      std::erase_if(waiting, [](const Waiting& w) { return w.ended; });
    }
  }

  std::mutex lock_;
  std::vector<std::unique_ptr<Exchange>> arriving_;
  bool running_ = false;
  bool pushed_ = false;
  SOCKET wake_[2] = {INVALID_SOCKET, INVALID_SOCKET};
};

// Goes on from where the connection's steps stopped: done, or on the sender.
void Continue(std::unique_ptr<Exchange> x, Reached reached) {
  if (reached == Reached::kClosed) return;
  // The sender needs no page object (a listener whose client left goes back to its window, and a
  // client gone before its answer is not sent one): it is let go here, where it was used.
  if (x->object) {
    x->object->Release();
    x->object = nullptr;
  }
  const SOCKET s = x->socket;
  const Exchange::Step step = x->step;
  ZELContainerPtr container = x->container;
  if (Sender::Get().Take(std::move(x))) return;
  if (step != Exchange::Step::kClose) RemoveEntry(container.get(), s);
  closesocket(s);
}

// Serves the connection (its entry marked as handed over, no notifications armed) as far as the
// window thread can, and hands the rest on.
void Serve(HWND window, SOCKET s, ZELContainerPtr container, ReadResult read, std::shared_ptr<Arriving> request) {
  auto x = std::make_unique<Exchange>();
  x->window = window;
  x->socket = s;
  x->container = std::move(container);
  x->read = read;
  x->request = std::move(request);
  Reached reached = Reached::kClosed;
  try {
    reached = Advance(x.get());
  } catch (...) {
    if (x->step != Exchange::Step::kClose) RemoveEntry(x->container.get(), s);
    closesocket(s);
  }
  Continue(std::move(x), reached);
}

// The window looks every so often for requests that did not arrive in time, while there are any.
constexpr UINT kSweepMs = 250;

void CALLBACK SweepTimer(HWND window, UINT, UINT_PTR id, DWORD);

void StartSweeping(HWND window, ZELBASECONTAINER* container) {
  {
    std::lock_guard<std::mutex> hold(container->httpServer.lock);
    if (container->httpServer.sweeping) return;
    container->httpServer.sweeping = true;
  }
  SetTimer(window, reinterpret_cast<UINT_PTR>(&container->httpServer), kSweepMs, SweepTimer);
}

// Takes a connection whose request is still arriving off the socket table's reading (it is
// served from here): its reading state, or null when it is not (or no longer) arriving.
std::shared_ptr<Arriving> Claim(ZELBASECONTAINER* container, SOCKET s) {
  std::lock_guard<std::mutex> hold(container->httpServer.lock);
  auto it = container->httpServer.sockets.find(s);
  if (it == container->httpServer.sockets.end() || it->second.handedOver || !it->second.request) return nullptr;
  it->second.handedOver = true;
  return std::static_pointer_cast<Arriving>(std::exchange(it->second.request, nullptr));
}

// A connection that sent no whole request in time (whether or not it sent a byte) is answered
// 408 and closed.
void CALLBACK SweepTimer(HWND window, UINT, UINT_PTR id, DWORD) {
  ZELContainerPtr container = ZELGetBaseContainerPtr(window);
  if (!container.IsSet() || reinterpret_cast<UINT_PTR>(&container->httpServer) != id) {
    KillTimer(window, id);
    return;
  }
  const ULONGLONG now = GetTickCount64();
  std::vector<SOCKET> late;
  {
    std::lock_guard<std::mutex> hold(container->httpServer.lock);
    bool waiting = false;
    for (const auto& [s, entry] : container->httpServer.sockets) {
      if (!entry.request || entry.handedOver) continue;
      if (static_cast<Arriving*>(entry.request.get())->deadline <= now) {
        late.push_back(s);
      } else {
        waiting = true;
      }
    }
    if (!waiting) {
      container->httpServer.sweeping = false;
      KillTimer(window, id);
    }
  }
  for (SOCKET s : late) {
    std::shared_ptr<Arriving> request = Claim(container.get(), s);
    if (!request) continue;
    if (request->armed) WSAAsyncSelect(s, window, 0, 0);
    Serve(window, s, container, ReadResult::kTimedOut, std::move(request));
  }
}

// What one notification reads of a request before it lets the window's other messages through
// (it posts itself another for the rest).
constexpr size_t kReadPerNotification = 1u << 20;

// Reads what has arrived of the connection's request (its entry has a reading state); once the
// request is whole, refused or its client gone, the connection is served. True while the request
// is still arriving.
bool ReadArriving(HWND window, SOCKET s, const ZELContainerPtr& container) {
  std::shared_ptr<Arriving> request;
  {
    std::lock_guard<std::mutex> hold(container->httpServer.lock);
    auto it = container->httpServer.sockets.find(s);
    if (it == container->httpServer.sockets.end() || it->second.handedOver || !it->second.request) return false;
    request = std::static_pointer_cast<Arriving>(it->second.request);
  }
  ReadResult read = ReadResult::kMore;
  for (size_t taken = 0; read == ReadResult::kMore;) {
    if (taken >= kReadPerNotification) {
      PostMessageA(window, CMSG_WSA_ZELHTTPSERVER_EVENTMESSAGE, static_cast<WPARAM>(s), WSAMAKESELECTREPLY(FD_READ, 0));
      return true;
    }
    size_t room = 0;
    char* space = request->reader.Space(&room);
    const ssize_t n = recv(s, space, room, MSG_DONTWAIT);
    if (n > 0) {
      taken += static_cast<size_t>(n);
      read = request->reader.Arrived(static_cast<size_t>(n));
      if (!request->headDone && request->reader.HeadDone()) {
        request->headDone = true;
        request->deadline = GetTickCount64() + request->bodyTimeoutMs;
      }
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else {
      read = ReadResult::kGone;
    }
  }
  request = Claim(container.get(), s);
  if (!request) return false;
  if (request->armed) WSAAsyncSelect(s, window, 0, 0);
  Serve(window, s, container, read, std::move(request));
  return false;
}

// The page's servers hold this many connections together; beyond, a client is refused at once.
size_t ConnectionLimit(const ZELHTTPServerLimits& limits) {
  if (limits.maxConnections) return limits.maxConnections;
  // Half the process's descriptors: the rest of the program keeps what it needs.
  rlimit descriptors{};
  if (getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY) return 1u << 16;
  return std::max<size_t>(16, static_cast<size_t>(std::min<rlim_t>(descriptors.rlim_cur, 1u << 20) / 2));
}

// A connection beyond what the servers hold: told so and closed, without waiting for anything.
void Refuse(SOCKET s) {
  Answer answer;
  ErrorAnswer(&answer, 503, "Service Unavailable");
  SendNow(s, &answer);
  shutdown(s, SHUT_WR);
  char drain[4096];
  while (recv(s, drain, sizeof drain, MSG_DONTWAIT) > 0) {
  }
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
  container->httpServer.sockets[data->listener] = ZELHTTPServerEntry{static_cast<IDispatchEx*>(object), false, nullptr};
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
  Sender::Get().Pushed();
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
  const ZELHTTPServerLimits limits = Limits();
  const size_t most = ConnectionLimit(limits);
  for (int taken = 0;; ++taken) {
    if (taken == kAcceptsPerNotification) {
      PostMessageA(window, CMSG_WSA_ZELHTTPSERVER_EVENTMESSAGE, static_cast<WPARAM>(listener),
                   WSAMAKESELECTREPLY(FD_ACCEPT, 0));
      return;
    }
    const SOCKET s = accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) return;
    IUnknown* object = nullptr;
    bool full = false;
    auto arriving = std::make_shared<Arriving>(limits);
    {
      std::lock_guard<std::mutex> hold(container->httpServer.lock);
      auto it = container->httpServer.sockets.find(listener);
      if (it != container->httpServer.sockets.end()) object = it->second.object;
      full = container->httpServer.connections >= most;
      if (object && !full) {
        object->AddRef();
        container->httpServer.sockets[s] = ZELHTTPServerEntry{object, false, arriving};
        ++container->httpServer.connections;
      }
    }
    if (!object) {
      closesocket(s);
    } else if (full) {
      Refuse(s);
    } else if (ReadArriving(window, s, container)) {
      // A client usually sends its request along with the connection, and it was served at once;
      // the rest are read as their data comes, and answered 408 if it does not come in time.
      arriving->armed = true;
      if (WSAAsyncSelect(s, window, CMSG_WSA_ZELHTTPSERVER_EVENTMESSAGE, FD_READ | FD_CLOSE) != 0) {
        RemoveEntry(container.get(), s);
        closesocket(s);
      } else {
        StartSweeping(window, container.get());
      }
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
    case FD_READ: {
      ZELContainerPtr container = ZELGetBaseContainerPtr(window);
      if (container.IsSet()) ReadArriving(window, s, container);
      break;
    }
    case kListenerLeft: {
      ZELContainerPtr container = ZELGetBaseContainerPtr(window);
      if (!container.IsSet()) return;
      {
        // Handed back, so not being served; one closed meanwhile (its number maybe taken again by
        // a new connection) is left alone.
        std::lock_guard<std::mutex> hold(container->httpServer.lock);
        auto it = container->httpServer.sockets.find(s);
        if (it == container->httpServer.sockets.end() || it->second.handedOver || it->second.request) return;
      }
      ZELHTTPServerOnClose(window, s);
      closesocket(s);
      break;
    }
    case FD_CLOSE: {
      ZELContainerPtr container = ZELGetBaseContainerPtr(window);
      if (!container.IsSet()) return;
      {
        std::lock_guard<std::mutex> hold(container->httpServer.lock);
        auto it = container->httpServer.sockets.find(s);
        // A connection being served is its server's to end.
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
