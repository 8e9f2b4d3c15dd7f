// The call-recording server and the upload client. One instance runs the server (HTTP/1.1 over TCP,
// port 3261 by default): HEAD answers the size of a stored file in "X-ZELCC-REC-FileSize", POST
// stores an upload under the folder "RECORD-SERVER". Instances that record calls run the client: a
// folder monitor that uploads each finished WAV file with POST and deletes it once stored.
//
// The protocol is clear HTTP without authentication, meant for a trusted network. Request paths
// stay inside "RECORD-SERVER" (".." components, drives and colons are refused); an upload is
// written under a temporary name and renamed only when complete; its length is capped and checked
// against the free disk space.
#pragma once

#include <platform/sockets.h>
#include <platform/types.h>

#include <map>
#include <string>

struct ZELCCRECServer {
  SOCKET socket = INVALID_SOCKET;
  sockaddr_in address{};  // the bound address as read back
  int port = 0;           // the port actually bound
};

// Settings (process-wide, read by the next start or request): the bind address (empty: every
// address), the folder that holds "RECORD-SERVER" (empty: the executable's), the largest upload.
void ZELCCRECServerSetBindAddress(const char* address);
void ZELCCRECServerSetRoot(const char* folder);
void ZELCCRECServerSetMaxContentLength(unsigned long long bytes);

// Starts a server on the port (0: the system chooses); null on failure. The worker thread ends once
// the socket is closed (ZELCCRECServerClose).
ZELCCRECServer* ZELCCRECServerInitialize(int port);
void ZELCCRECServerClose(ZELCCRECServer* server);
// "ZELStartSIPRecordServer": port 0 means 3261; a running server is closed first. 1 when started.
BOOL ZELStartSIPRecordServer(int port);
// 1 while the server that ZELStartSIPRecordServer started runs.
BOOL ZELSIPRecordServerRunning();

// Header lines after the request line: name (as sent) to trimmed value; a repeated name keeps the
// first value.
void ZELParseHTTPHeaders(const char* request, std::map<std::string, std::string>* headers);
// One receive into the rest of the buffer, waiting at most `timeoutMs`: 0 with the bytes counted
// (the buffer descriptor moved past them), 10101 when the peer closed, 10060 on time-out, else the
// socket error.
int WSARecvBuffer(SOCKET s, WSABUF* buffer, DWORD* received, DWORD timeoutMs = 30000);

// Upload result codes (0 uploaded and deleted; 1 resolve, 2 socket, 3 connect, 4 size, 5 send,
// 6 first response, 7 no status, 8 not 200, 9 open, 10 send content, 11 second response, 12 no
// status, 13 not 200).
INT32 ZELCCRECClientUpload(const char* server, const char* path, DWORD* systemError);
// "ZELStartSIPRecordClient" (a server without port gets ":3261") and "ZELStopSIPRecordClient": the
// monitor looks into the folder every second. A file still being written cannot be opened and waits.
// The stop answers 0 when no monitor ran.
BOOL ZELStartSIPRecordClient(const char* folder, const char* server);
BOOL ZELStopSIPRecordClient();
