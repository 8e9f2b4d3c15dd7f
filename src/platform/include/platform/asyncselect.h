// WSAAsyncSelect over epoll: one thread waits on every armed socket and posts the network events
// to the target window's queue as (wParam socket, lParam WSAMAKESELECTREPLY(event, error)).
// Events are reported on edges: FD_READ once per arrival of new data, so a reader drains the
// socket (until WSAEWOULDBLOCK) on each notification. FD_ACCEPT stands in for FD_READ on a
// listening socket. FD_CLOSE is posted once, when the peer ends the connection or it fails.
#pragma once

#include <platform/sockets.h>
#include <platform/types.h>
#include <platform/windowing.h>

#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_OOB 0x04
#define FD_ACCEPT 0x08
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20

#define WSAMAKESELECTREPLY(event, error) \
  (static_cast<LPARAM>(static_cast<WORD>(event) | (static_cast<DWORD>(error) << 16)))
#define WSAGETSELECTEVENT(lParam) (static_cast<WORD>(static_cast<DWORD>(lParam) & 0xFFFF))
#define WSAGETSELECTERROR(lParam) (static_cast<WORD>(static_cast<DWORD>(lParam) >> 16))

// Arms the events (puts the socket in non-blocking mode) or, with events 0, cancels them; the
// socket then stays non-blocking, as on the platform. 0, or SOCKET_ERROR with WSAENOTSOCK or
// WSAEINVAL.
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events);
