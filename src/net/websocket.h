// The WebSocket wire format as the WebSocket server speaks it: the opening handshake of clients that
// announce version 6 or later (the accept key is base64(SHA-1(key + GUID))), single unfragmented
// frames of four kinds (text, close, ping, pong), and the SHA-1 and base64 routines behind the key.
// Payloads are byte strings; nothing here looks at UTF-8.
//
// The codec and the server write their diagnostic lines to standard output, never to the program
// log. The lines of each frame (its header, payload and masking key as decoded, what is read and
// sent) are written only while the frame trace is on (wsSetFrameTrace, or the environment variable
// ZELCC_WEBSOCKET_TRACE=1 at start-up), payload bytes and all; without it a client's traffic writes
// nothing, and its payloads never reach the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The GUID that RFC 6455 appends to the client's key.
inline constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Close status codes the server sends.
inline constexpr int kWsCloseProtocolError = 1002;
inline constexpr int kWsCloseUnsupportedData = 1003;
inline constexpr int kWsCloseTooBig = 1009;

class wsHandshake {
 public:
  explicit wsHandshake(std::string request) : request_(std::move(request)) {}
  virtual ~wsHandshake() = default;

  // Reads the request line by line (only lines ended by "\r\n") and accepts it when the version
  // header says 6 or more; the response is then the 101 answer with the accept key.
  void Parse();
  bool Accepted() const { return accepted_; }
  std::string Response() const { return response_; }
  const std::string& Resource() const { return resource_; }
  int Version() const { return version_; }
  const std::string& Key() const { return key_; }

  // The line from just past the header name and ": " to its end; empty when the line ends before.
  static std::string HeaderValue(const std::string& line, const std::string& name);

 private:
  std::string request_;
  std::string resource_;
  int version_ = 0;
  std::string key_;
  bool accepted_ = false;
  std::string response_;
};

struct wsFrame {
  int code = 0;                 // 0 decoded; 1003 an opcode other than text, close, ping, pong
  std::string type = "Unknown";  // "text", "close", "ping", "pong" or "unknown opcode"
  std::string payload;           // unmasked
};

// Decodes one frame: the buffer is the frame, so the payload is whatever follows the header and
// masking key. A buffer shorter than the header it announces is refused with code 1003. A frame
// without the mask bit keeps its payload as it is.
wsFrame DecodeFrame(const std::string& buffer);

// The total length of the first frame in the buffer: 0 while its header or payload is still
// incomplete, -1 when it announces a payload above `maxPayload` bytes.
int64_t wsFrameLength(const uint8_t* data, size_t length, uint64_t maxPayload);

// A frame of the type ("text", "close", "ping", "pong") with FIN set; masked with four base62
// characters when asked.
std::string EncodeFrame(const std::string& type, const std::string& payload, bool masked);

// One character of "0-9A-Za-z" chosen by rand().
char RandomBase62Char();

// SHA-1 (FIPS 180) of the bytes; the digest most significant byte first.
void Sha1Buffer(const void* data, size_t length, uint8_t digest[20]);
// One 64-byte block into the five-word state.
void Sha1Block(uint32_t state[5], const uint32_t words[16]);
// The 28-character base64 text (one "=") of a 20-byte digest.
std::string Base64Digest(const uint8_t digest[20]);

// Whether the lines of each frame are written.
void wsSetFrameTrace(bool on);
bool wsFrameTrace();
