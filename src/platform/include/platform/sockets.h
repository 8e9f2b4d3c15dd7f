// Winsock over BSD sockets.
//
// A SOCKET is the descriptor itself, so the BSD calls that Winsock shares by name and meaning
// (socket, bind, connect, listen, send, sendto, recv, setsockopt, select, shutdown, inet_pton,
// inet_ntop, inet_addr, inet_ntoa, getaddrinfo, gethostname ...) are the system's own; the calls
// whose Winsock form differs (int* lengths, closesocket, ioctlsocket, the WSA* calls) are here.
// select's sets end at FD_SETSIZE (1,024) descriptors; WSAPoll (poll) has no such limit.
// The Winsock error lives in errno: WSAGetLastError answers the WSAE* code of the last failed call
// on this thread (a non-blocking connect under way is WSAEWOULDBLOCK), and WSASetLastError stores one. Overlapped
// WSARecvFrom/WSASendTo complete through an I/O completion port (platform/iocp.h); closesocket aborts every operation
// still posted. There is no QoS service provider: SIO_SET_QOS fails with WSAEOPNOTSUPP. Stands on types.h, iocp.h and
// the system's socket headers.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <platform/iocp.h>
#include <platform/types.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>

using SOCKET = int;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

using SOCKADDR = sockaddr;
using PSOCKADDR = sockaddr*;
using LPSOCKADDR = sockaddr*;
using SOCKADDR_IN = sockaddr_in;
using PSOCKADDR_IN = sockaddr_in*;
using SOCKADDR_IN6 = sockaddr_in6;
using PSOCKADDR_IN6 = sockaddr_in6*;
using SOCKADDR_STORAGE = sockaddr_storage;
using IN_ADDR = in_addr;
using IN6_ADDR = in6_addr;
using ADDRINFOA = addrinfo;
using u_long = unsigned long;
using u_short = unsigned short;

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};
using LPWSADATA = WSADATA*;

#define WSAVERNOTSUPPORTED 10092L
#define WSA_IO_PENDING ERROR_IO_PENDING
#define WSA_IO_INCOMPLETE ERROR_IO_INCOMPLETE
#define WSA_OPERATION_ABORTED ERROR_OPERATION_ABORTED
#define WSA_INVALID_HANDLE ERROR_INVALID_HANDLE
#define WSA_INVALID_PARAMETER ERROR_INVALID_PARAMETER

#define WSA_FLAG_OVERLAPPED 0x01
#define SIO_SET_QOS 0x8800000Bu
#define SIO_GET_QOS 0xC8000007u

// The sockets' events (POLLRDNORM, POLLWRNORM, POLLIN, POLLOUT ...; POLLHUP, POLLERR and
// POLLNVAL come back unasked) within the time-out in milliseconds (-1 waits for ever): the
// number of sockets with events, 0 on time-out, SOCKET_ERROR with the Winsock code. Waiting is not
// cut short by a signal. The record has the platform's layout {fd, events, revents}.
using WSAPOLLFD = pollfd;
using LPWSAPOLLFD = pollfd*;
int WSAPoll(WSAPOLLFD* fds, ULONG count, INT timeout);

// Version 1.0 to 2.2; counts calls so that WSACleanup matches them.
int WSAStartup(WORD versionRequested, WSADATA* data);
// SOCKET_ERROR with WSANOTINITIALISED when there was no matching WSAStartup.
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

// Closes the descriptor; operations still posted on it complete with WSA_OPERATION_ABORTED
// before this returns, and nothing of the socket completes afterwards.
int closesocket(SOCKET s);
// FIONBIO (non-blocking on/off) and FIONREAD.
int ioctlsocket(SOCKET s, long command, u_long* argument);

// The Winsock forms with int lengths.
int getsockname(SOCKET s, sockaddr* name, int* nameLength);
int getpeername(SOCKET s, sockaddr* name, int* nameLength);
int getsockopt(SOCKET s, int level, int option, char* value, int* valueLength);
int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength);

struct WSABUF {
  ULONG len;
  char* buf;
};
using LPWSABUF = WSABUF*;

using WSAOVERLAPPED = OVERLAPPED;
using LPWSAOVERLAPPED = OVERLAPPED*;
using LPWSAOVERLAPPED_COMPLETION_ROUTINE = void (*)(DWORD error, DWORD bytes, LPWSAOVERLAPPED overlapped, DWORD flags);

// No protocol providers are enumerated: protocolInfo must be null. WSA_FLAG_OVERLAPPED is accepted
// for every socket (any socket can be associated with a completion port).
struct WSAPROTOCOL_INFOA;
using GROUP = unsigned int;
SOCKET WSASocketA(int family, int type, int protocol, WSAPROTOCOL_INFOA* protocolInfo, GROUP group, DWORD flags);
#define WSASocket WSASocketA

// With an overlapped record the socket must be associated with a completion port: the call
// returns 0 when it finished at once or SOCKET_ERROR with WSA_IO_PENDING, and in both cases one
// completion is queued on the port; any other failure queues nothing. Only the first buffer is
// used and completion routines are not supported. A datagram longer than the buffer completes
// with WSAEMSGSIZE and the buffer's length. Without an overlapped record the call blocks.
int WSARecvFrom(SOCKET s, WSABUF* buffers, DWORD bufferCount, DWORD* bytesReceived, DWORD* flags, sockaddr* from,
                int* fromLength, OVERLAPPED* overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE routine);
int WSASendTo(SOCKET s, WSABUF* buffers, DWORD bufferCount, DWORD* bytesSent, DWORD flags, const sockaddr* to,
              int toLength, OVERLAPPED* overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE routine);
// FIONBIO and FIONREAD as ioctlsocket; SIO_SET_QOS and SIO_GET_QOS fail with WSAEOPNOTSUPP.
int WSAIoctl(SOCKET s, DWORD code, void* in, DWORD inLength, void* out, DWORD outLength, DWORD* bytesReturned,
             OVERLAPPED* overlapped, LPWSAOVERLAPPED_COMPLETION_ROUTINE routine);

// "a.b.c.d:port" or "[v6%scope]:port"; the port is left out when it is 0. protocolInfo must be null.
// WSAEFAULT with the needed length (terminator included) when the buffer is too small.
int WSAAddressToStringA(sockaddr* address, DWORD addressLength, WSAPROTOCOL_INFOA* protocolInfo, char* text,
                        DWORD* textLength);
#define WSAAddressToString WSAAddressToStringA
