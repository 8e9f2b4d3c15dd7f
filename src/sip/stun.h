// Minimal STUN client: one Binding Request over a fresh UDP socket, resent while no answer comes,
// and the mapped IPv4 address of the answer. The public address learned is put in SDP.
#pragma once

#include <platform/types.h>

#include <string>
#include <vector>

// STUNBindingRequest results.
enum {
  STUN_OK = 0,
  STUN_E_SOCKET = -1,  // no local socket, or an answer with another transaction id
  STUN_E_RESOLVE = -2,
  STUN_E_SEND = -3,
  STUN_E_NO_ANSWER = -4,
  STUN_E_BAD_ANSWER = -5,  // not a Binding Success Response, or no IPv4 address attribute
};

inline constexpr int STUN_DEFAULT_PORT = 3478;
inline constexpr DWORD STUN_RECEIVE_TIMEOUT_MS = 3000;
inline constexpr DWORD STUN_FIRST_RESEND_MS = 500;

struct STUNServer {
  std::string host;  // empty: the entry is skipped
  int port;
};

// The servers tried in order when the configured one fails. The default keeps seventeen entries
// without host names, so that no outside server is asked unless one is configured.
void SIPSetSTUNFallbackServers(const std::vector<STUNServer>& servers);
std::vector<STUNServer> SIPGetSTUNFallbackServers();

// Asks host:port for the mapped address (*address in network byte order).
int STUNBindingRequest(DWORD* address, const char* host, int port);
// Server text "host[:port]" (port 3478 by default); *address gets the dotted address. With
// fallBack the fall-back servers are asked in turn when the server fails. 1 with an address.
BOOL SIPQuerySTUNServer(const char* server, char* address, SIZE_T addressSize, BOOL fallBack);
// Fills publicAddress (33 bytes) from the STUN server of the account unless it is already known;
// an answer of "0.0.0.0" clears it. Always 1.
BOOL SIPGetSTUNInfo(const char* stunServer, char* publicAddress);

// The IPv4 address of the first MAPPED-ADDRESS or XOR-MAPPED-ADDRESS attribute of a Binding Success
// Response carrying `transactionId` (12 bytes); STUN_OK or the error as STUNBindingRequest.
int STUNParseBindingResponse(const BYTE* data, SIZE_T length, const BYTE* transactionId, DWORD* address);

// Whether the Internet is reachable: a random name under the probe domain is looked up; any answer
// from a name server, "no such name" included, counts. 1 reachable, 0 not.
BOOL NCMEnsureInternetConnection();
// The domain the reachability probe names lie under (a setting; the default is ours).
void NCMSetProbeDomain(const char* domain);

// The network monitor as far as the address check fills it: the host's interface addresses as
// dotted text, in table order.
struct NCMMonitor {
  std::vector<std::string> Addresses;
};
// Refills the monitor's list; the address of the host's own name when it is one of them, else
// 127.0.0.1 (network byte order). 0 when the table cannot be read.
DWORD NCMRefreshAddressList(NCMMonitor* monitor);
