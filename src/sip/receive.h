// The receive path: a socket notification to complete messages. A UDP datagram is one message; a
// TCP stream is read without blocking into a per-connection buffer and cut into messages by the
// empty line and Content-Length. Keep-alive replies (a bare CR LF) are recognised and counted.
#pragma once

#include <platform/sockets.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include <string>
#include <string_view>
#include <vector>

#include "sip/connection.h"
#include "sip/transaction.h"

// Limits of one message: the header block with its empty line, and the whole message (the largest
// datagram). A request over them is answered 513 (header) or 413 (body over a stream).
inline constexpr SIZE_T SIP_RECEIVE_HEADER_LIMIT = 4096;
inline constexpr SIZE_T SIP_RECEIVE_MESSAGE_LIMIT = 65535;

// SIPReceiveMessage results.
inline constexpr INT32 SIP_RECEIVE_OK = 0;
inline constexpr INT32 SIP_RECEIVE_ERROR = 2;
inline constexpr INT32 SIP_RECEIVE_LOST = 302;
inline constexpr INT32 SIP_RECEIVE_PONG = 701;

// The Content-Length (or compact "l") value of the header text; false when there is none.
bool SIPGetContentLength(const std::string& header, INT32* length);

// One received text cut into header (through the line end of its last line) and body; `pong` is set
// when it began with CR LF (a keep-alive reply). Lines may end in a bare LF. *refusal receives 0, or
// the status a request gets instead of its handling: 513 for a header block over the limit, 400 for
// a Content-Length that is not a number, and, for a datagram, 400 when the body is shorter than
// Content-Length (bytes beyond it are dropped; without one the body runs to the end of the datagram).
// False when the text is not a SIP request or response: the header is empty then.
bool SIPSplitReceived(std::string_view text, bool datagram, std::string* header, std::string* body, bool* pong,
                      INT32* refusal);

// The stream state of one TCP connection. When SIPStreamFeed reports a violation, Refusal holds the
// status of the request that broke the limits (513 header too long, 413 body too long, 400
// Content-Length not a number) and RefusedHeader the complete lines of its header read so far.
struct SIPStreamFramer {
  std::string Buffer;
  INT32 Refusal = 0;
  std::string RefusedHeader;
};
enum SIPFrameResult { SIP_FRAME_MORE = 0, SIP_FRAME_VIOLATION = -1 };
// Appends the bytes and takes every complete message off the front; a bare CR LF between messages
// counts as a keep-alive reply. SIP_FRAME_VIOLATION when a header block or the whole message exceeds
// its limit or Content-Length is not a number: the connection is to be closed.
INT32 SIPStreamFeed(SIPStreamFramer* framer, const char* data, SIZE_T length, std::vector<std::string>* messages,
                    INT32* pongs);

// One received message as the receive path hands it on. The texts carry their lengths: a body is
// any octets, NUL included (the header is refused when it holds one).
struct SIPReceivedMessage {
  std::string_view Header;
  std::string_view Body;
  const char* Address;
  INT32 Port;
  INT32 Refusal;  // 0, or the status the request gets instead of its handling (400, 413, 513)
};

// Where complete messages go (the incoming-message routing): owner and message.
using SIPMessageRouter = void (*)(const SIPTransactionPtr& owner, const SIPReceivedMessage& message);
void SIPSetMessageRouter(SIPMessageRouter router);

// FD_READ of a SIP socket: reads what is there without blocking and routes each complete message.
void SIPListenerOnNewRequest(SOCKET s);
// FD_CLOSE: forgets the stream state of the connection.
void SIPListenerOnClose(SOCKET s);

// Socket notifications go to the window as `message`; its procedure hands them to
// SIPOnSocketMessage (FD_READ, FD_ACCEPT and FD_CLOSE). A null window stands for the main container
// window of the moment each socket is armed (arming fails while there is none).
void SIPInstallWindowNotifier(HWND window, UINT message);
void SIPOnSocketMessage(WPARAM wParam, LPARAM lParam);
