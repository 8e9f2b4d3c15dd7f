// The receive path: a socket notification to complete messages. A UDP datagram is one message; a
// TCP stream is read without blocking into a per-connection buffer and cut into messages by the
// empty line and Content-Length. Keep-alive replies (a bare CR LF) are recognised and counted.
#pragma once

#include <platform/sockets.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include <string>
#include <vector>

#include "sip/connection.h"
#include "sip/transaction.h"

// Limits of one message: the header block with its empty line, and the body.
inline constexpr SIZE_T SIP_RECEIVE_HEADER_LIMIT = 4096;
inline constexpr SIZE_T SIP_RECEIVE_BODY_LIMIT = 4095;

// SIPReceiveMessage results.
inline constexpr INT32 SIP_RECEIVE_OK = 0;
inline constexpr INT32 SIP_RECEIVE_ERROR = 2;
inline constexpr INT32 SIP_RECEIVE_LOST = 302;
inline constexpr INT32 SIP_RECEIVE_PONG = 701;

// The Content-Length (or compact "l") value of the header text; false when there is none.
bool SIPGetContentLength(const std::string& header, INT32* length);

// One received text cut into header (through its last line end) and body; `pong` is set when it
// began with CR LF (a keep-alive reply). False when the text is not a SIP request or response:
// the header is empty then.
bool SIPSplitReceived(const std::string& text, std::string* header, std::string* body, bool* pong);

// The stream state of one TCP connection.
struct SIPStreamFramer {
  std::string Buffer;
};
enum SIPFrameResult { SIP_FRAME_MORE = 0, SIP_FRAME_VIOLATION = -1 };
// Appends the bytes and takes every complete message off the front; a bare CR LF between messages
// counts as a keep-alive reply. SIP_FRAME_VIOLATION when a header block or body exceeds its limit
// or Content-Length is not a number: the connection is to be closed.
INT32 SIPStreamFeed(SIPStreamFramer* framer, const char* data, SIZE_T length, std::vector<std::string>* messages,
                    INT32* pongs);

// Where complete messages go (the incoming-message routing): owner, header, body, source.
using SIPMessageRouter = void (*)(const SIPTransactionPtr& owner, const char* header, const char* body,
                                  const char* address, INT32 port);
void SIPSetMessageRouter(SIPMessageRouter router);

// FD_READ of a SIP socket: reads what is there without blocking and routes each complete message.
void SIPListenerOnNewRequest(SOCKET s);
// FD_CLOSE: forgets the stream state of the connection.
void SIPListenerOnClose(SOCKET s);

// Socket notifications go to the window as `message`; its procedure hands them to
// SIPOnSocketMessage (FD_READ, FD_ACCEPT and FD_CLOSE).
void SIPInstallWindowNotifier(HWND window, UINT message);
void SIPOnSocketMessage(WPARAM wParam, LPARAM lParam);
