// The WebSocket handshake and frame codec: RFC 6455's examples, the encoder's length forms, frame
// boundaries, and SHA-1 against the standard vectors.
#include "net/websocket.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string Request(const std::string& headers) { return "GET /chat HTTP/1.1\r\nHost: server.example.com\r\n" + headers; }

TEST(WebSocketCodec, Sha1StandardVectors) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      // 55 and 56 bytes: the length field just fits, or needs a block of its own.
      {std::string(55, 'x'), "cef734ba81a024479e09eb5a75b6ddae62e6abf1"},
      {std::string(56, 'x'), "901305367c259952f4e7af8323f480d59f81335b"},
  };
  for (const auto& c : cases) {
    uint8_t digest[20];
    Sha1Buffer(c.input.data(), c.input.size(), digest);
    EXPECT_EQ(c.digest, Hex(digest, 20)) << c.input.size() << " bytes";
  }
}

TEST(WebSocketCodec, HandshakeOfTheRfcAndItsExactAnswer) {
  wsHandshake handshake(Request(
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Origin: http://example.com\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  handshake.Parse();
  ASSERT_TRUE(handshake.Accepted());
  EXPECT_EQ("/chat", handshake.Resource());
  EXPECT_EQ(13, handshake.Version());
  EXPECT_EQ(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
      handshake.Response());
}

TEST(WebSocketCodec, HandshakeVersionsAndKeyLines) {
  const struct {
    const char* headers;
    bool accepted;
    const char* key;  // as hashed, GUID included when accepted
  } cases[] = {
      {"Sec-WebSocket-Version: 5\r\nSec-WebSocket-Key: k\r\n\r\n", false, "k"},
      {"Sec-WebSocket-Key: k\r\n\r\n", false, "k"},
      {"Sec-WebSocket-Version: 6\r\nSec-WebSocket-Key: k\r\n\r\n", true, "k"},
      // A lower-case header name is not recognised: the key is then empty.
      {"Sec-WebSocket-Version: 13\r\nsec-websocket-key: k\r\n\r\n", true, ""},
      // A TAB inside the value disappears; a second space after the colon stays.
      {"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: a\tb\r\n\r\n", true, "ab"},
      {"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key:  ab\r\n\r\n", true, " ab"},
      // A later line wins; a line without its CRLF is never read.
      {"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: a\r\nSec-WebSocket-Key: b\r\n", true, "b"},
      {"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: a\r\nSec-WebSocket-Key: b", true, "a"},
      // A header line that ends right after the name reads as an empty value.
      {"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key\r\n\r\n", true, ""},
  };
  for (const auto& c : cases) {
    wsHandshake handshake(Request(c.headers));
    handshake.Parse();
    EXPECT_EQ(c.accepted, handshake.Accepted()) << c.headers;
    EXPECT_EQ(c.accepted ? std::string(c.key) + kWebSocketGuid : std::string(c.key), handshake.Key()) << c.headers;
    EXPECT_EQ(c.accepted, !handshake.Response().empty()) << c.headers;
  }
}

TEST(WebSocketCodec, DecodesTheRfcsMaskedHelloAndRefusesOtherOpcodes) {
  const std::string hello("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11);
  wsFrame frame = DecodeFrame(hello);
  EXPECT_EQ(0, frame.code);
  EXPECT_EQ("text", frame.type);
  EXPECT_EQ("Hello", frame.payload);
  EXPECT_EQ(11, wsFrameLength(reinterpret_cast<const uint8_t*>(hello.data()), hello.size(), 1 << 20));

  const struct {
    std::string bytes;
    int code;
    const char* type;
    const char* payload;
  } cases[] = {
      {std::string("\x89\x03" "abc", 5), 0, "ping", "abc"},  // unmasked: taken as it is
      {std::string("\x88\x00", 2), 0, "close", ""},
      {std::string("\x82\x01" "x", 3), 1003, "unknown opcode", ""},  // binary
      {std::string("\x00\x01" "x", 3), 1003, "unknown opcode", ""},  // continuation
      {std::string("\x81", 1), 1003, "unknown opcode", ""},          // shorter than a header
      {std::string("\x81\x81\x01\x02", 4), 1003, "unknown opcode", ""},  // masking key cut off
      {std::string("\x81\xfe\x00", 3), 1003, "unknown opcode", ""},      // extended length cut off
  };
  for (const auto& c : cases) {
    frame = DecodeFrame(c.bytes);
    EXPECT_EQ(c.code, frame.code) << c.type;
    EXPECT_EQ(c.type, frame.type);
    EXPECT_EQ(c.payload, frame.payload);
  }
}

TEST(WebSocketCodec, EncoderLengthFormsAndMask) {
  const struct {
    size_t length;
    size_t header;
  } cases[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}};
  for (const auto& c : cases) {
    const std::string frame = EncodeFrame("text", std::string(c.length, 'p'), false);
    EXPECT_EQ(c.header + c.length, frame.size()) << c.length;
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame.data());
    EXPECT_EQ(static_cast<int64_t>(frame.size()), wsFrameLength(bytes, frame.size(), 1 << 20));
    EXPECT_EQ(0, wsFrameLength(bytes, frame.size() - 1, 1 << 20)) << "one byte short";
  }
  const std::string big = EncodeFrame("text", std::string(65536, 'p'), false);
  EXPECT_EQ(std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10), big.substr(0, 10));
  EXPECT_EQ(-1, wsFrameLength(reinterpret_cast<const uint8_t*>(big.data()), 10, 65535)) << "above the limit";
  EXPECT_EQ(std::string("\x88\x00", 2), EncodeFrame("close", "", false));
  EXPECT_EQ(std::string("\x89\x01" "a", 3), EncodeFrame("ping", "a", false));
  EXPECT_EQ(std::string("\x8a\x01" "a", 3), EncodeFrame("pong", "a", false));

  // A masked frame carries base62 mask bytes and decodes back.
  for (int round = 0; round < 20; ++round) {
    const std::string frame = EncodeFrame("text", "masked payload", true);
    ASSERT_EQ(2u + 4u + 14u, frame.size());
    EXPECT_EQ('\x8e', frame[1]);
    for (int i = 2; i < 6; ++i) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(frame[i]))) << frame[i];
    EXPECT_EQ("masked payload", DecodeFrame(frame).payload);
  }
}

// A frame writes no line unless the frame trace is on; with it, its lines carry the payload.
TEST(WebSocketCodec, FrameLinesAreWrittenOnlyWhileTraced) {
  const std::string frame = EncodeFrame("text", "Hello", true);
  testing::internal::CaptureStdout();
  EXPECT_EQ("Hello", DecodeFrame(frame).payload);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  wsSetFrameTrace(true);
  testing::internal::CaptureStdout();
  DecodeFrame(frame);
  const std::string traced = testing::internal::GetCapturedStdout();
  wsSetFrameTrace(false);
  EXPECT_EQ(0u, traced.find("Header: OPCODE 1 MASKED? 1, LENGTH: 5\n")) << traced;
  EXPECT_NE(std::string::npos, traced.find("UNMASKED: Hello \n")) << traced;
}

}  // namespace
