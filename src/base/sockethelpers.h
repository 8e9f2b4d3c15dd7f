// Thin Winsock helpers shared by the SIP transport, the HTTP objects, the recording client and the
// host monitor: socket set-up, loops that send or receive a whole buffer, a send with a time-out,
// the search for a free UDP port, host-name resolution with a process-wide cache, reading one HTTP
// message from a socket, and a reachability test by ICMP echo. Failures are logged with the socket
// number and the Winsock error and returned as Winsock error codes.
#pragma once

#include <platform/sockets.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include <string>
#include <vector>

#include "base/lockedptr.h"

// Flags of the send and receive loops.
inline constexpr DWORD ZELSOCK_FIRSTCHUNK = 0x1;  // return after the first successful receive
inline constexpr DWORD ZELSOCK_RETRYBLOCK = 0x2;  // on WSAEWOULDBLOCK sleep 1 ms and try again
inline constexpr DWORD ZELSOCK_RETRYTIMEOUT = 0x8;  // on WSAETIMEDOUT try again
inline constexpr int kSendBufferFailed = 65535;

int InitializeSocket(SOCKET s);
void SetSocketTimeOut(DWORD milliseconds, SOCKET s);
// FD_READ and FD_CLOSE by CMSG_WSA_SIPTCP_EVENTMESSAGE to the main container window. 0.
int EnableAsyncSocket(SOCKET s);
BOOL DisableAsyncSocket(HWND window, SOCKET s);
BOOL DisableBlockSocket(SOCKET s);
BOOL EnableBlockSocket(SOCKET s);
// Sets the variable to -1, shuts the socket down both ways and closes it. A socket that lingers
// is closed on a worker thread, so no thread waits for its linger (the result is then 0).
// WSAENOTSOCK for a variable holding -1 or 0.
int CloseSocketExt(SOCKET* s);
BOOL IsSocketDisconnectError(int error);
void IPv4ToString(DWORD address, char* output);

// 0 when everything was sent, 65535 after a failure (the Winsock error set again).
int SendBuffer(SOCKET s, const char* data, int length, DWORD flags);
int SendToBuffer(SOCKET s, int length, const char* data, const sockaddr* address);
// 0 when `*length` bytes arrived (or, with ZELSOCK_FIRSTCHUNK, the first part: *length is then
// what came); WSAEDISCON when the peer closed first; else the Winsock error.
int ReceiveBuffer(SOCKET s, char* buffer, int* length, DWORD flags);
int ReceiveFromBuffer(int* length, SOCKET s, char* buffer, DWORD flags, sockaddr* address, int* addressLength);
// Sends the buffer, waiting up to 30 s for each part to go out; 0, or the Winsock error.
int WSASendBuffer(WSAOVERLAPPED* overlapped, WSABUF* buffer, SOCKET s);

// A UDP port that can be bound on all interfaces, from `start` up to `end` (even ones only with
// `even`); 0 when none.
int UDPGetValidListenPort(int start, int end, BOOL even);
// The IPv4 address (network order) of "host[:port]" (the local computer's name when null), or
// 0xFFFFFFFF; the port variable receives the port (5060 by default). With `useCache`, a name
// resolved within the last 5 minutes is answered from the cache.
DWORD ResolveToIP(int* port, const char* host, BOOL useCache);
void AddIPResolvedToCache(const char* address, const char* host);
BOOL LookupResolvedIP(const char* host, DWORD* address);
// Readers of the cache, whatever the age of its entries: whether a name is in it (and, when asked,
// whether what it holds for the name is a dotted IPv4 address); every value kept for a key, looked
// up by address when the key is an IPv4 text, else by name.
BOOL ResolveCacheLookup(const char* key, BOOL* isAddress);
std::vector<std::string> ResolveCacheCollect(const char* key);
// Forgets every resolved name (the addresses of the host changed).
void ResolveCacheClear();
// The peer's IPv4 address (network order); 0 on failure.
DWORD GetPeerAddress(SOCKET s);
// What was written to a TCP socket and its peer has not acknowledged yet (the system's send queue);
// 0 when it cannot be told. A peer that reads frees it as it reads, whether or not the socket is
// reported writable.
size_t UnacknowledgedBytes(SOCKET s);
// Reads one HTTP message: 1 with the header (through its blank line), the body and its length
// (HeapFreeExt both); 0 with all three cleared on failure, past 64 KiB of header or past the
// body limit.
BOOL HTTPReadRequest(SOCKET s, char** header, char** body, DWORD* bodyLength);
void SetHTTPReadBodyLimit(DWORD bytes);  // 16 MiB unless set
// 1 when the host answers an ICMP echo within 3 rounds of 1 s.
BOOL PingHost(const char* payload, const char* host);
// The round-trip time of one echo in milliseconds, or -1.
int IcmpPing(const char* payload, HANDLE icmp, const char* host, DWORD timeout);

// A TCP socket shared by pointer; closed with the last share.
struct ZELSocketRecord {
  ~ZELSocketRecord();
  SOCKET s = INVALID_SOCKET;
};
using ZELSocketPtr = LockedPtr<ZELSocketRecord>;
// A new TCP socket without delay and with 30 s time-outs; empty when none can be made.
ZELSocketPtr ZELSocketCreateTCP(ZELSocketPtr* out);
