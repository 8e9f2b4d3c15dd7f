// I/O completion ports over epoll.
//
// A port is a kernel handle (closed with CloseHandle). Sockets are associated with a port by
// passing the SOCKET as the file handle; their overlapped WSARecvFrom/WSASendTo (sockets.h) are
// then completed by the port's own I/O thread and queued, with the socket's completion key, for
// GetQueuedCompletionStatus. While an operation is posted its record's Internal is STATUS_PENDING.
// Stands on types.h, the handle table and epoll.
#pragma once

#include <platform/types.h>

#ifndef ZELCC_OVERLAPPED_DEFINED
#define ZELCC_OVERLAPPED_DEFINED
struct OVERLAPPED {
  ULONG_PTR Internal;      // status: STATUS_PENDING while posted, then the completion status
  ULONG_PTR InternalHigh;  // bytes transferred
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;
#endif

#define STATUS_PENDING 0x00000103L
#define HasOverlappedIoCompleted(o) (static_cast<DWORD>((o)->Internal) != static_cast<DWORD>(STATUS_PENDING))

// fileHandle INVALID_HANDLE_VALUE with existingPort null makes a new port. A socket with an
// existing port associates it (once) and returns the port. Anything else: null with
// ERROR_INVALID_PARAMETER. The concurrency value is kept only for its meaning (0 = processors).
HANDLE CreateIoCompletionPort(HANDLE fileHandle, HANDLE existingPort, ULONG_PTR completionKey, DWORD concurrency);

// TRUE for a completion that succeeded. FALSE with *overlapped set for a failed operation (its
// error is the last error), FALSE with *overlapped null on time-out (WAIT_TIMEOUT) or for a bad port.
BOOL GetQueuedCompletionStatus(HANDLE port, DWORD* bytes, ULONG_PTR* completionKey, OVERLAPPED** overlapped,
                               DWORD milliseconds);

BOOL PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR completionKey, OVERLAPPED* overlapped);
