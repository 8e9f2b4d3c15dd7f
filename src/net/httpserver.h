// The ZELHTTPServer script class: a page answers HTTP requests itself.
//
// `new ZELHTTPServer([port [, allAddresses]])` (port 7080 by default; 127.0.0.1 unless allAddresses
// is true), then "StartListener". Listening and accepting run on notifications to the page's
// container window (WSAAsyncSelect with CMSG_WSA_ZELHTTPSERVER_EVENTMESSAGE, which the host window
// hands to ZELHTTPServerSocketMessage). The window thread reads each connection's one request as
// it arrives (head at most 64 KiB with CRLF or bare LF line ends; a body of Content-Length bytes
// or chunked, within the limit); a connection that sends no whole request in time is answered
// 408, and one beyond what the page's servers hold is answered 503 at once. The page's
// "OnRequest" (or "OnEventListener" for a GET of "/Events...") is called with a request object
// and its answer array {action, body, extra header lines} is sent with "Connection: close", the
// socket closed and forgotten. The window thread does all of it while nothing has to be waited
// for; a waiting event listener, an answer the socket does not take at once (or a client still
// sending as its connection ends) go on on one thread that waits on all such sockets. An answer
// whose client takes no byte for the send time-out is dropped, and so are, past what unsent answers
// may hold together, first those whose clients took none of them there, then those whose clients
// have gone longest without taking a byte (what a client took is counted from the socket's
// unacknowledged bytes). An event-listener answer with action 8193 holds the request until the
// page pushes an event of the named kind ("PushEvent"; events older than 10 s are dropped) or the
// poll limit passes (an empty 200 then). "OnClose" tells the page of connections whose client went
// away before an answer.
#pragma once

#include <platform/oleauto.h>
#include <platform/sockets.h>
#include <platform/types.h>
#include <platform/windowing.h>

class CZELDispatchEx;

inline constexpr LONG kHTTPServerDefaultPort = 7080;
inline constexpr size_t kHTTPServerMaxHead = 64 * 1024;
// Pushed events older than this are dropped.
inline constexpr DWORD kHTTPServerEventLifeMs = 10000;

enum ZELHTTPServerMember : DISPID {
  ZELHTTPSERVER_ID_STARTLISTENER = 1,
  ZELHTTPSERVER_ID_STOPLISTENER = 2,
  ZELHTTPSERVER_ID_PUSHEVENT = 3,
};

struct ZELHTTPServerDATA {
  HWND window = nullptr;  // owner window of the page that made the object
  SOCKET listener = INVALID_SOCKET;
  LONG port = kHTTPServerDefaultPort;
  bool allAddresses = false;
};

// Bounds of a request, process-wide.
struct ZELHTTPServerLimits {
  DWORD headTimeoutMs = 10000;  // the whole head must arrive within this of the connection (else 408)
  DWORD bodyTimeoutMs = 30000;  // and the body within this after it
  DWORD bodyLimit = 16u << 20;  // larger bodies are refused with 413
  DWORD pollLimitMs = 30000;    // a waiting event listener gets an empty 200 after this
  // An answer whose client takes no byte of it for this long is dropped and its connection reset.
  DWORD sendTimeoutMs = 30000;
  // What the answers still being sent may hold together; past it, those whose clients never took
  // a byte of them after the first fill of the socket are dropped, oldest first, then those whose
  // clients have gone longest without taking one (never the last one left).
  size_t answerBytesLimit = 64u << 20;
  // Connections that a page's servers hold together; more are refused with 503. 0: half the
  // process's descriptor limit, so that the rest of the program keeps what it needs.
  DWORD maxConnections = 0;
};
void ZELHTTPServerSetLimits(const ZELHTTPServerLimits& limits);
ZELHTTPServerLimits ZELHTTPServerGetLimits();

HRESULT ZELHTTPServerInvoke(CZELDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller);
// The container window's socket notifications: FD_ACCEPT accepts, the first FD_READ of a
// connection serves it, FD_CLOSE of a connection not being served fires "OnClose" and closes it.
void ZELHTTPServerSocketMessage(HWND window, WPARAM socket, LPARAM event);
// Accepts the pending connections of the listener (a few, then it posts itself FD_ACCEPT for the
// rest): one whose data is there is served, the others are armed for FD_READ and FD_CLOSE.
void ZELHTTPServerOnAccept(HWND window, SOCKET listener);
// "OnClose" with {Id: socket} (waited for), the socket's entry removed, stale pushed events purged.
void ZELHTTPServerOnClose(HWND window, SOCKET socket);
// Adds the "ZELHTTPServer" class to those written into pages and installs the socket notification
// handler of host windows (start-up, before pages load).
void ZELHTTPServerRegisterScriptClass();
