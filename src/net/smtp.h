// Sending one plain-text mail over SMTP on the calling thread: greeting, EHLO (HELO for servers
// that do not know it), STARTTLS when the server offers it (the server's certificate must be
// trusted and name the server's host), optional authentication (LOGIN, PLAIN, CRAM-MD5, each tried in that order
// until the server offers one), one sender, one recipient, four header lines, the body and QUIT.
// Every send and every reply waits at most 10 s. Nothing is logged: the credentials pass through.
#pragma once

#include <platform/oleauto.h>
#include <platform/sockets.h>
#include <platform/types.h>

// "host" or "host:port" (25 by default) resolved and connected with 10 s time-outs; 0 when the
// host cannot be resolved or the connection fails.
SOCKET SMTPConnect(const char* server);

// Flags of SMTPSendMail and of ZELSendEMail's eighth argument: stay in clear even when the server
// offers STARTTLS.
inline constexpr DWORD SMTP_NO_STARTTLS = 1;

// 1 when the server took the message and accepted the QUIT, else 0. No user name, no
// authentication. Refused before connecting: a sender, recipient or subject holding CR or LF, and
// a user name or password longer than 128 characters.
BOOL SMTPSendMail(const char* sender, const char* recipient, const char* server, const char* user,
                  const char* password, const char* subject, const char* body, DWORD flags = 0);

// The script function ZELSendEMail(server, user, password, sender, recipient, subject, body
// [, flags]): seven arguments, or eight with SMTPSendMail's flags (DISP_E_BADPARAMCOUNT otherwise),
// each read as text; the result is 0 (ZELERROR_NOERROR) when the mail was sent, else 2
// (ZELERROR_GENERALFAILURE).
HRESULT ZELSendEMail(DISPPARAMS* params, VARIANT* result);
