// Named pipes: "\\.\pipe\NAME" between threads and processes of the same user.
//
// A pipe is a Unix-domain SOCK_SEQPACKET socket in the private runtime folder (0700), the socket
// file 0600, its name escaped into a file name (pipe names are case-insensitive, as on the
// platform). Only message pipes of one instance are supported (PIPE_TYPE_MESSAGE with
// PIPE_READMODE_MESSAGE, one instance, no overlapped I/O); other modes fail with
// ERROR_NOT_SUPPORTED. A server serves one client at a time: ConnectNamedPipe accepts the next
// client (a client that connected before the call counts as connected), DisconnectNamedPipe drops
// it. One more client may wait in the socket's queue while the server is busy; a client that finds
// the queue full gets ERROR_PIPE_BUSY (231). Every accepted peer is checked with SO_PEERCRED: a
// peer of another user is closed, logged on standard error, and the server waits for the next.
//
// CreateNamedPipeA of a name that a live server holds fails with ERROR_PIPE_BUSY (a connect probe
// tells a live server from a socket file left by a process that ended; such a file is removed).
// The client end is opened with CreateFileA("\\.\pipe\NAME", ...): ERROR_FILE_NOT_FOUND without a
// server, ERROR_PIPE_BUSY with a full queue. ReadFile reads one message (a message longer than the
// buffer gives ERROR_MORE_DATA and the rest on the next reads), ERROR_BROKEN_PIPE once the other end
// has closed; WriteFile writes one message (ERROR_NO_DATA when the other end has gone);
// FlushFileBuffers waits (asleep) until the other end has read everything written. The last handle
// of a server removes its socket files. Stands on files.h (the file functions serve pipe handles too).
#pragma once

#include <platform/files.h>
#include <platform/types.h>

#define PIPE_ACCESS_INBOUND 0x00000001
#define PIPE_ACCESS_OUTBOUND 0x00000002
#define PIPE_ACCESS_DUPLEX 0x00000003
#define FILE_FLAG_FIRST_PIPE_INSTANCE 0x00080000

#define PIPE_TYPE_BYTE 0x00000000
#define PIPE_TYPE_MESSAGE 0x00000004
#define PIPE_READMODE_BYTE 0x00000000
#define PIPE_READMODE_MESSAGE 0x00000002
#define PIPE_WAIT 0x00000000
#define PIPE_NOWAIT 0x00000001
#define PIPE_UNLIMITED_INSTANCES 255

#define NMPWAIT_USE_DEFAULT_WAIT 0x00000000
#define NMPWAIT_NOWAIT 0x00000001
#define NMPWAIT_WAIT_FOREVER 0xFFFFFFFF

HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD outBufferSize,
                        DWORD inBufferSize, DWORD defaultTimeOut, LPSECURITY_ATTRIBUTES security);
// Blocks until a client is connected (TRUE), or fails: ERROR_PIPE_CONNECTED while a client is
// still connected, ERROR_INVALID_HANDLE once the server's handle has been closed meanwhile.
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);
BOOL DisconnectNamedPipe(HANDLE pipe);
// TRUE as soon as the server waits for its next client (at once when it waits already), or has
// just taken one (its queue has room again): a client turned away with ERROR_PIPE_BUSY is let in
// at the server's next ConnectNamedPipe. FALSE with ERROR_SEM_TIMEOUT once the time-out has passed
// first, ERROR_FILE_NOT_FOUND when there is no server (at once, or as soon as it goes during the
// wait). The default wait is 50 ms; NMPWAIT_WAIT_FOREVER waits without limit. Nothing polls: the
// waiting client sits on a connection of its own to the server (a third socket file beside the
// pipe's), which the server closes as it takes its next client. A server without that socket (of
// an older build) can only be looked at for whether it lives: TRUE once the time-out has passed
// with it still there (NMPWAIT_WAIT_FOREVER then waits 50 ms), and the caller's next open tells.
BOOL WaitNamedPipeA(LPCSTR name, DWORD timeOut);
// Looks at the next message without taking it and without waiting: its size in *available (0 when
// none has come yet), the first `size` bytes copied, the rest of it in *leftThisMessage.
// ERROR_BROKEN_PIPE once the other end has closed.
BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD size, LPDWORD read, LPDWORD available, LPDWORD leftThisMessage);
// Only PIPE_READMODE_MESSAGE | PIPE_WAIT; collection counts and time-outs must be null.
BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD maxCollectionCount, LPDWORD collectDataTimeout);

namespace platform {
// The socket file behind a pipe name ("\\.\pipe\NAME" or NAME); empty without a runtime folder.
std::string PipeSocketPath(const char* name);

// Kept connections (this layer's own, for senders that write many messages to one server): a
// server made by CreateNamedPipeA also listens on a second socket (PipeKeptSocketPath) when asked,
// before its first ConnectNamedPipe. A connection made there stays open from message to message:
// ConnectNamedPipe then answers for the next message on any kept connection as for a new client
// (a new client on the pipe itself goes first), ReadFile reads that message, and
// DisconnectNamedPipe puts the connection back to wait for its next one. A kept connection whose
// sender has gone is closed; the server closes the rest when it goes. Servers that never ask keep
// one connection per message, and their clients see no difference.
std::string PipeKeptSocketPath(const char* name);
BOOL PipeServeKeptConnections(HANDLE server);
// The client end of a server's kept connections: ERROR_FILE_NOT_FOUND when the pipe has no such
// server (none at all, or one that does not keep connections), ERROR_PIPE_BUSY when its queue is
// full. WriteFile on it waits at most `sendTimeoutMs` (0: without limit) while the server is behind
// in reading, and then fails with ERROR_PIPE_BUSY having written nothing; ERROR_NO_DATA once the
// server has gone.
HANDLE PipeOpenKeptClient(const char* name, DWORD sendTimeoutMs);
}  // namespace platform
