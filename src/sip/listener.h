// Bringing an account onto the network: a start thread resolves the account's servers (DNS SRV or
// the plain host), then tries them in turn: socket, bind, local address, optional public-address
// probe, notifications armed on the container window, first REGISTER, and a bounded wait for the
// registration's outcome. Also the stop, and the socket steps the send path shares.
#pragma once

#include <platform/types.h>

#include <string>

#include "sip/connection.h"
#include "sip/transaction.h"

// SIPStartListener and thread results besides 0.
inline constexpr INT32 SIP_LISTENER_NO_DNS = 2;  // also: the thread could not be started
inline constexpr INT32 SIP_LISTENER_RUNNING = 105;
inline constexpr INT32 SIP_LISTENER_UNRESOLVED = 501;
// ResultCode of a listener whose server list ran out.
inline constexpr INT32 SIP_LISTENER_NO_SERVER = 920;
// How much longer than the registration time-out the start thread waits for an outcome.
inline constexpr DWORD SIP_LISTENER_REGISTER_MARGIN_MS = 2000;

// What the user agent does for the listener start (any may be left null).
struct SIPListenerHooks {
  // Delivers a page-script event of the account; a name starting with "!" is delivered even while
  // the listener is not connected. A set `argument` goes to the page as a further script object of
  // that transaction.
  void (*InvokeEvent)(const SIPTransactionPtr& transaction, const char* name, INT32 number, DWORD flags,
                      const SIPTransactionPtr& argument);
  // The disconnection events of a listener that could not connect.
  void (*SendDisconnectionEvents)(const SIPTransactionPtr& transaction);
};
void SIPSetListenerHooks(const SIPListenerHooks* hooks);

// 0 when the servers are ready and the thread tries them; 105 while a start runs or the listener
// is connected; 2 no thread or no DNS service; 501 the server name does not resolve.
INT32 SIPStartListener(const SIPTransactionPtr& transaction);
// The thread body (adopts the envelope): 0 after the server loop, 105 when the account's key is
// already running, or the server-list result.
DWORD thSIPStartListener(ZELCCMARSHAL* envelope);
// True while the start thread of the account runs.
BOOL SIPIsListenerStarting(const SIPTransactionPtr& transaction);
// The user agent's outcome of a REGISTER the start thread waits for: connected or failed. It is
// also the account's listening state: 1 from the first granted registration to its end.
void SIPSetRegisterResult(const SIPTransactionPtr& transaction, BOOL connected);
// 1 while the account is registered and listening (what SIPSetRegisterResult last stored).
BOOL SIPIsListening(const SIPTransactionPtr& transaction);
// Forgets the running-listener key of the account (with its disconnection events).
void SIPRemoveListenerKey(const SIPTransactionPtr& transaction);
// Registrations that reached the connected state since the process started.
LONG SIPRegistrationCount();

INT32 SIPPrepareServersList(const SIPTransactionPtr& transaction);
// ProxyURI when Outbound is 2, else Domain (of the root account).
std::string SIPGetServerURL(SIPTransaction* transaction);
// 1 when the text has a colon (host before it, port the number after it); else 0, host the
// whole text, and the port the default when that is not 0.
BOOL SplitHostPort(const char* text, std::string* host, INT32* port, INT32 defaultPort);
// IPv4 address of a host name or dotted text (network byte order); the host's own name when
// empty. 0xFFFFFFFF when it does not resolve.
DWORD ResolveToIP(const char* host);

// A socket of the account's transport in its record (TCP without delay, 30 s time-outs); empty
// on failure.
SIPSocketPtr SIPCreateSocketRecord(const SIPTransactionPtr& transaction);
// The local address used towards the server and the socket's port.
BOOL SIPGetListenetSocketLocalInfo(SOCKET s, const SIPTransactionPtr& transaction, DWORD* address, INT32* port);
// Stores the local address and port in the listener record and as the contact address.
BOOL SIPSetListenerLocalInfo(DWORD address, INT32 port, const SIPTransactionPtr& transaction);
// Checks whether the local address or port of a registered account's socket changed (the network
// moved under it). When it did, the new values become the listener's and the contact address, and
// "!ZELOnSIPConnectionParametersChanged" asks the page to register again: 1. Else 0, also while a
// REGISTER is under way (deferred) and for a transaction that is not a registered account.
BOOL SIPUpdateConnection(const SIPTransactionPtr& transaction);
// TCP: listening state; then the notifications are armed (41 TCP, 33 UDP). 1 when armed.
BOOL SIPListenerAcceptConnections(DWORD address, INT32 port, const SIPTransactionPtr& transaction,
                                  const SIPSocketPtr& socket);
// Arms the notifications and enters the socket into the connection table; 0 when arming failed.
BOOL SIPListenerListenMessages(DWORD address, INT32 port, const SIPTransactionPtr& transaction,
                               const SIPSocketPtr& socket, INT32 eventMask);
BOOL SIPFireConnectEvents(const SIPTransactionPtr& transaction);
// Clears bits of the listener's EventFlags under the lock that guards them (the start thread, the
// UI thread and every sender touch them).
void SIPClearListenerEventFlags(SIPListenerInfo* listener, DWORD flags);
// Sets and clears bits of EventFlags in one step under that lock; returns the flags before.
DWORD SIPUpdateListenerEventFlags(SIPListenerInfo* listener, DWORD set, DWORD clear);
// Ends a listener: a start in progress is finalised and its connection closed; a registered one
// sends its final REGISTER. 0 when nothing was done.
INT32 SIPStopListener(const SIPTransactionPtr& transaction);

// The public-address probe before the first REGISTER (Options flag 4): a REGISTER from a fresh
// socket whose answer shows the address the server saw. 1 done or off, 0 socket failure.
BOOL SIPQueryProxyBinding(const SIPTransactionPtr& transaction);
// The probe's wait for an answer.
inline constexpr DWORD SIP_PROBE_WAIT_MS = 5000;
