// The WebSocket handshake and frame codec (see websocket.h).
#include "net/websocket.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kBase62[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The environment is read once, during static initialisation, and only the exact value "1" turns
// the trace on; wsSetFrameTrace can change it later.
std::atomic<bool> g_frameTrace{[] {
  const char* value = std::getenv("ZELCC_WEBSOCKET_TRACE");
  return value && std::strcmp(value, "1") == 0;
}()};

// Writes by size, so a payload with zero bytes is printed whole.
void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// Needs bits from 1 to 31, because a shift by 32 is undefined; SHA-1 here uses 1, 5 and 30.
uint32_t Rotate(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

void EraseAll(std::string* text, char c) {
  size_t at = 0;
  while ((at = text->find(c, at)) != std::string::npos) text->erase(at, 1);
}

}  // namespace

void wsSetFrameTrace(bool on) { g_frameTrace = on; }
bool wsFrameTrace() { return g_frameTrace.load(std::memory_order_relaxed); }

std::string wsHandshake::HeaderValue(const std::string& line, const std::string& name) {
  // Skips the name and the two characters of ": ", so the line has to start with the name. For
  // "Sec-WebSocket-Version: 13" the name has 21 characters and the value starts at 23.
  const size_t from = name.size() + 2;
  return from <= line.size() ? line.substr(from) : std::string();
}

void wsHandshake::Parse() {
  static const std::string kVersion = "Sec-WebSocket-Version";
  static const std::string kKey = "Sec-WebSocket-Key";
  size_t position = 0;
  // Only text that ends in CRLF counts as a line. When a header is repeated, the last one wins.
  for (size_t end; (end = request_.find("\r\n", position)) != std::string::npos; position = end + 2) {
    std::string line = request_.substr(position, end - position);
    EraseAll(&line, '\r');
    EraseAll(&line, '\t');
    EraseAll(&line, '\n');
    if (line.compare(0, 3, "GET") == 0 && request_.size() > 4) {
      // Searches the whole request from offset 4, which relies on GET being its first line: "GET
      // /chat HTTP/1.1" gives "/chat".
      const size_t space = request_.find(' ', 4);
      resource_ = request_.substr(4, space == std::string::npos ? std::string::npos : space - 4);
    }
    if (line.find(kVersion) != std::string::npos) {
      version_ = std::atoi(HeaderValue(line, kVersion).c_str());
      Print("VERS |" + std::to_string(version_) + "| \n");
    }
    if (line.find(kKey) != std::string::npos) {
      key_ = HeaderValue(line, kKey);
      Print("KEY |" + key_ + "|\n");
    }
  }
  // A version that is not a number was read as 0 by atoi and is refused here too; no response is
  // built in that case.
  if (version_ < 6) {
    accepted_ = false;
    return;
  }
  // From here on key_ holds the client's key with the GUID appended. The accept value is the
  // base64 of the 20 raw digest bytes, not of their hex text.
  key_ += kWebSocketGuid;
  uint8_t digest[20];
  Sha1Buffer(key_.data(), key_.size(), digest);
  accepted_ = true;
  response_ = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
              Base64Digest(digest) + "\r\n\r\n";
}

// Expects one whole frame, since everything after the header becomes the payload; wsFrameLength
// tells where a frame ends. Opcodes other than 1, 8, 9 and 10 are refused, so continuation (0) and
// binary (2) frames are too.
wsFrame DecodeFrame(const std::string& buffer) {
  wsFrame frame;
  auto refuse = [&frame] {
    frame.code = kWsCloseUnsupportedData;
    frame.type = "unknown opcode";
    frame.payload.clear();
    return frame;
  };
  if (buffer.size() < 2) return refuse();
  const bool trace = wsFrameTrace();
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
  const int opcode = bytes[0] & 0x0F;
  const int masked = bytes[1] >> 7;
  const int lengthCode = bytes[1] & 0x7F;
  char line[96];
  if (trace) {
    std::snprintf(line, sizeof line, "Header: OPCODE %x MASKED? %d, LENGTH: %d\n", opcode, masked, lengthCode);
    Print(line);
  }
  switch (opcode) {
    case 1: frame.type = "text"; break;
    case 8: frame.type = "close"; break;
    case 9: frame.type = "ping"; break;
    case 10: frame.type = "pong"; break;
    default: return refuse();
  }
  const std::string rest = buffer.substr(2);
  // Counted from the third byte, as the first two are already cut off: a length code of 126 is
  // followed by 2 length bytes, 127 by 8, a smaller one by none.
  size_t offset = lengthCode == 126 ? 2 : lengthCode == 127 ? 8 : 0;
  if (trace) {
    std::snprintf(line, sizeof line, "Payload offset: %d \n", static_cast<int>(offset));
    Print(line);
  }
  std::string mask;
  if (masked) {
    if (rest.size() < offset + 4) return refuse();
    mask = rest.substr(offset, 4);
    offset += 4;
    if (trace) {
      std::snprintf(line, sizeof line, "Payload offset: %d \n", static_cast<int>(offset));
      Print(line);
    }
  }
  if (rest.size() < offset) return refuse();
  frame.payload = rest.substr(offset);
  if (trace) Print("MASK: " + mask + " PAYLOAD: " + frame.payload + " \n");
  if (!mask.empty()) {
    for (size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] = static_cast<char>(frame.payload[i] ^ mask[i % 4]);
  }
  if (trace) Print("UNMASKED: " + frame.payload + " \n");
  return frame;
}

// Returns 0 while more bytes are needed, -1 when the announced payload exceeds maxPayload, else
// the size of the whole frame. The bytes 0x81 0x85 announce a 6-byte header and 5 payload bytes,
// so the answer is 11 once 11 bytes are there.
int64_t wsFrameLength(const uint8_t* data, size_t length, uint64_t maxPayload) {
  if (length < 2) return 0;
  const int lengthCode = data[1] & 0x7F;
  size_t header = 2 + (lengthCode == 126 ? 2 : lengthCode == 127 ? 8 : 0) + ((data[1] & 0x80) ? 4 : 0);
  if (length < header) return 0;
  uint64_t payload = static_cast<uint64_t>(lengthCode);
  if (lengthCode == 126) {
    payload = (static_cast<uint64_t>(data[2]) << 8) | data[3];
  } else if (lengthCode == 127) {
    payload = 0;
    for (int i = 0; i < 8; ++i) payload = (payload << 8) | data[2 + i];
  }
  // Tested before the bytes have arrived, so an oversized frame is refused at its header instead
  // of being waited for.
  if (payload > maxPayload) return -1;
  const uint64_t total = header + payload;
  return length < total ? 0 : static_cast<int64_t>(total);
}

char RandomBase62Char() { return kBase62[std::rand() % 62]; }

std::string EncodeFrame(const std::string& type, const std::string& payload, bool masked) {
  std::string frame;
  // The high bit marks a final fragment and the low four bits are the opcode; a type not named
  // below goes out as text.
  uint8_t first = 0x81;
  if (type == "close") first = 0x88;
  else if (type == "ping") first = 0x89;
  else if (type == "pong") first = 0x8A;
  frame += static_cast<char>(first);
  const uint32_t length = static_cast<uint32_t>(payload.size());
  const uint8_t maskBit = masked ? 0x80 : 0;
  if (length <= 125) {
    frame += static_cast<char>(maskBit | length);
  } else if (length <= 65535) {
    frame += static_cast<char>(maskBit | 126);
    // High byte first: a length of 300 is sent as 01 2C.
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length & 0xFF);
  } else {
    frame += static_cast<char>(maskBit | 127);
    // The length is held in 32 bits, so the upper half of the 8-byte field is zero. 70000 ends in
    // 00 01 11 70.
    frame.append(4, '\0');
    for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
  }
  if (!masked) return frame + payload;
  char mask[4];
  for (char& m : mask) m = kBase62[std::rand() % 62];
  frame.append(mask, 4);
  const size_t start = frame.size();
  frame += payload;
  // The mask index counts from the payload's first byte, as in DecodeFrame, where the same XOR
  // restores the text.
  for (size_t i = 0; i < payload.size(); ++i) frame[start + i] = static_cast<char>(frame[start + i] ^ mask[i % 4]);
  return frame;
}

// Mixes one 64-byte block into the running state. The words must already be assembled from
// big-endian bytes, as Sha1Buffer does.
void Sha1Block(uint32_t state[5], const uint32_t words[16]) {
  uint32_t w[80];
  std::memcpy(w, words, sizeof(uint32_t) * 16);
  // Stretches the 16 input words to the 80 that the rounds use, each from four earlier ones.
  for (int i = 16; i < 80; ++i) w[i] = Rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const uint32_t t = Rotate(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = Rotate(b, 30);
    b = a;
    a = t;
  }
  // The result is added to the old state, not stored over it, which chains each block to those
  // before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void Sha1Buffer(const void* data, size_t length, uint8_t digest[20]) {
  uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint8_t block[64];
  uint32_t words[16];
  auto run = [&] {
    for (int i = 0; i < 16; ++i) {
      words[i] = (static_cast<uint32_t>(block[4 * i]) << 24) | (static_cast<uint32_t>(block[4 * i + 1]) << 16) |
                 (static_cast<uint32_t>(block[4 * i + 2]) << 8) | block[4 * i + 3];
    }
    Sha1Block(state, words);
  };
  size_t done = 0;
  for (; length - done >= 64; done += 64) {
    std::memcpy(block, bytes + done, 64);
    run();
  }
  const size_t tail = length - done;
  std::memset(block, 0, sizeof block);
  if (tail) std::memcpy(block, bytes + done, tail);
  block[tail] = 0x80;
  // The 0x80 mark and the 8 length bytes need 9 bytes. A tail of 55 just fits; from 56 on the
  // length goes into an extra block of zeros.
  if (tail >= 56) {
    run();
    std::memset(block, 0, sizeof block);
  }
  const uint64_t bits = static_cast<uint64_t>(length) * 8;
  // Writes the length in bits backwards from byte 63, so it ends up big-endian in bytes 56 to 63.
  for (int i = 0; i < 8; ++i) block[63 - i] = static_cast<uint8_t>(bits >> (8 * i));
  run();
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(state[i] >> (24 - 8 * j));
  }
}

std::string Base64Digest(const uint8_t digest[20]) {
  std::string out;
  // Twenty bytes make six full groups and one of two bytes, so the text has 28 characters and ends
  // in a single "=".
  for (int i = 0; i < 20; i += 3) {
    const uint32_t b0 = digest[i], b1 = i + 1 < 20 ? digest[i + 1] : 0, b2 = i + 2 < 20 ? digest[i + 2] : 0;
    const uint32_t group = (b0 << 16) | (b1 << 8) | b2;
    out += kBase64[(group >> 18) & 63];
    out += kBase64[(group >> 12) & 63];
    out += i + 1 < 20 ? kBase64[(group >> 6) & 63] : '=';
    out += i + 2 < 20 ? kBase64[group & 63] : '=';
  }
  return out;
}
