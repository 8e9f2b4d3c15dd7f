// TLS on a connected socket for the program's own protocols (a mail session after STARTTLS), over
// OpenSSL: TLS 1.2 or later; the server's certificate must chain to an authority the system trusts
// (the standard SSL_CERT_FILE and SSL_CERT_DIR name others) and name the host the caller gives (an
// address is checked against the certificate's addresses). Sends and receives keep the socket's
// time-outs; a send to a closed peer fails instead of raising a signal. Stands on types.h and
// sockets.h.
#pragma once

#include <platform/sockets.h>
#include <platform/types.h>

typedef struct TLSCLIENT* HTLSCLIENT;

#define SEC_E_INTERNAL_ERROR static_cast<DWORD>(0x80090304L)
#define SEC_E_WRONG_PRINCIPAL static_cast<DWORD>(0x80090322L)
#define SEC_E_UNTRUSTED_ROOT static_cast<DWORD>(0x80090325L)
#define SEC_E_CERT_EXPIRED static_cast<DWORD>(0x80090328L)

// Runs the handshake on the socket (which stays the caller's). Null on failure, with the last
// error SEC_E_UNTRUSTED_ROOT (no trusted chain), SEC_E_WRONG_PRINCIPAL (not the host's
// certificate), SEC_E_CERT_EXPIRED, or SEC_E_INTERNAL_ERROR (the handshake failed, timed out or the
// peer closed).
HTLSCLIENT TlsClientConnect(SOCKET s, const char* host);
// Sends all bytes: the count, or SOCKET_ERROR.
int TlsClientSend(HTLSCLIENT client, const char* data, int length);
// Receives up to `length` bytes: the count, 0 when the peer closed, SOCKET_ERROR on a failure or
// time-out.
int TlsClientRecv(HTLSCLIENT client, char* buffer, int length);
// Sends the closing alert (when the session is still sound) and frees the session; the socket is
// not closed.
void TlsClientClose(HTLSCLIENT client);
