// A small forwarding HTTP proxy. Whoever owns a listening socket bound to a loopback address starts
// ZELHTTPProxyWorkerThread with a worker record; every accepted connection (from loopback peers
// only) gets a request thread that reads one request, rewrites it for the origin server
// ("Proxy-Connection:" becomes "Connection:"), connects to the origin, sends the request and relays
// the origin's whole answer (by its Content-Length, chunked, or until the origin closes). CONNECT
// is answered with a 200 line and then relays bytes both ways until both directions have ended (a
// side's half-close is passed on to the other side, and its reset as a reset: the connection
// closed with SO_LINGER 0, not shut down first). A request that cannot be served gets a 502
// answer. Diagnostics go to the program log. Nothing in the
// program starts the worker yet.
#pragma once

#include <platform/sockets.h>
#include <platform/types.h>

#include <atomic>

#include "base/lockedlist.h"

struct ZELHTTPProxyWorker {
  std::atomic<SOCKET> listener{INVALID_SOCKET};  // the worker runs while it is neither 0 nor -1
  sockaddr_in address{};                          // what the listener is bound to
  DWORD port = 0;                                 // host order; filled by the worker
  LLRef list{};                                   // destroyed with the record
  std::atomic<SOCKET> closing{INVALID_SOCKET};    // a stopped listener, for the worker to close
};

// Thread procedure; ends when the listener is reset (ZELHTTPProxyWorkerStop) and frees the record
// (HeapDelete). Refuses to run on a listener that is not bound to a loopback address. 0.
DWORD WINAPI ZELHTTPProxyWorkerThread(LPVOID worker);
// Resets the listener and wakes the worker's accept; the worker then closes the socket.
void ZELHTTPProxyWorkerStop(ZELHTTPProxyWorker* worker);
// Thread procedure of one connection (the parameter is the socket); 0.
DWORD WINAPI ZELHTTPProxyRequestThread(LPVOID client);

// Method (up to the first blank), host (the Host header, else the request target; a ":port"
// suffix cut off into the port, else 80) into buffers of 261 characters. 0 for an empty head or a
// method or host that does not fit.
BOOL ZELHTTPProxyGetRequestInfo(const char* head, char* method, char* host, int* port);
// Every "Proxy-Connection:" becomes "Connection:", in place. 0 when the head has no blank line.
BOOL ZELHTTPProxyAdjustRequestMessage(char* head);
// The exchange with the origin for one request (see above). A tunnel whose origin reset it leaves
// the client socket set to end with a reset (SO_LINGER 0), which the caller closes without shutting
// it down. 1.
BOOL ZELHTTPProxyExecuteTransaction(const char* method, const char* body, SOCKET client, const char* head,
                                    DWORD bodyLength, const char* host, int port);
// Closes the listener (when still set) and destroys the list.
void ZELHTTPProxyWorkerFree(ZELHTTPProxyWorker* worker);
