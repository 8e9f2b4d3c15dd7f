/*
 * Compares the Blowfish, MD5, Base64 and GUID text routines with known results, and then with
 * themselves: data handled in random pieces has to give the same output as one call over the
 * whole. Between pieces the context or state structure carries everything forward, such as the
 * chaining value or the bytes of an unfinished group, so each independent run needs a fresh one.
 * Random data comes from fixed seeds and therefore repeats from run to run. The small helpers
 * convert hex text and wrap the Base64 calls for whole strings.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/heap.h"
#include "base/scriptargs.h"

namespace {

// Reads two digits per byte. Writing the bound as i + 1 < size keeps empty text from underflowing
// and ignores a single digit left at the end; std::stoul throws on a pair that does not start with
// a hex digit.
std::vector<BYTE> FromHex(const std::string& hex) {
  std::vector<BYTE> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const BYTE* data, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    // Three bytes hold two digits and the terminator. Upper case matches the spelling of the
    // vectors in the ECB table.
    std::snprintf(b, sizeof b, "%02X", data[i]);
    out += b;
  }
  return out;
}

std::vector<BYTE> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<BYTE> v(n);
  for (BYTE& b : v) b = static_cast<BYTE>(rng());
  return v;
}

TEST(Blowfish, PublishedEcbVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> key = FromHex(c.key), plain = FromHex(c.plain), out(8);
    BlowfishContext context;
    BlowfishInit(key.data(), &context, static_cast<int>(key.size()), nullptr);
    ASSERT_TRUE(BlowfishEncrypt(8, out.data(), BLOWFISH_ECB, &context, plain.data()));
    EXPECT_EQ(ToHex(out.data(), 8), c.cipher) << c.key;
    // Input and output are the same buffer here, so deciphering in place is covered as well.
    ASSERT_TRUE(BlowfishDecrypt(8, out.data(), BLOWFISH_ECB, &context, out.data()));
    EXPECT_EQ(out, plain) << c.key;
  }
}

TEST(Blowfish, LengthRules) {
  BYTE in[16] = {1, 2, 3}, out[16] = {};
  BlowfishContext context;
  BlowfishInit("key", &context, 3, nullptr);
  // Twelve is not a multiple of the 8-byte block, so the call is refused. Zero is accepted by this
  // form.
  EXPECT_FALSE(BlowfishEncrypt(12, out, BLOWFISH_CBC, &context, in));
  EXPECT_EQ(out[0], 0);  // refused lengths leave the output alone
  EXPECT_TRUE(BlowfishEncrypt(0, out, BLOWFISH_CBC, &context, in));
  // The first number is the key length and the second the data length. Unlike BlowfishEncrypt, the
  // buffer form refuses a data length of zero; 9 fails as a partial block.
  EXPECT_FALSE(BlowfishEncryptBuffer(3, 0, "key", in, out, BLOWFISH_CBC));
  EXPECT_FALSE(BlowfishDecryptBuffer(3, 9, "key", in, out, BLOWFISH_CBC));
  // An empty key is accepted and still round-trips.
  BlowfishInit("", &context, 0, nullptr);
  EXPECT_TRUE(BlowfishEncrypt(16, out, BLOWFISH_ECB, &context, in));
  EXPECT_TRUE(BlowfishDecrypt(16, out, BLOWFISH_ECB, &context, out));
  EXPECT_EQ(std::memcmp(in, out, 16), 0);
}

// Enciphering in pieces carries the chaining value across calls: the result equals one call over
// the whole buffer, and deciphering in other pieces gives the plain bytes back.
TEST(Blowfish, ChainedModesRoundTripAcrossCalls) {
  std::mt19937 rng(1234);
  for (int mode : {BLOWFISH_ECB, BLOWFISH_CBC, BLOWFISH_CFB}) {
    for (int trial = 0; trial < 20; ++trial) {
      size_t blocks = 1 + rng() % 40;
      // Key lengths run from 1 to 56 bytes, and 56 is the longest key Blowfish defines.
      std::vector<BYTE> plain = RandomBytes(rng, blocks * 8), key = RandomBytes(rng, 1 + rng() % 56);
      DWORD iv[2] = {static_cast<DWORD>(rng()), static_cast<DWORD>(rng())};
      // Enciphering moves the chaining value inside the context, so the two runs need separate
      // contexts that start from the same key and vector.
      BlowfishContext whole, pieces;
      BlowfishInit(key.data(), &whole, static_cast<int>(key.size()), iv);
      BlowfishInit(key.data(), &pieces, static_cast<int>(key.size()), iv);
      std::vector<BYTE> once(plain.size()), piecewise(plain.size());
      ASSERT_TRUE(BlowfishEncrypt(static_cast<DWORD>(plain.size()), once.data(), mode, &whole, plain.data()));
      for (size_t at = 0; at < blocks;) {
        // A piece is at least one block and at most what remains, so the loop advances each time
        // and ends exactly at the last block.
        size_t n = 1 + rng() % (blocks - at);
        ASSERT_TRUE(BlowfishEncrypt(static_cast<DWORD>(n * 8), piecewise.data() + at * 8, mode, &pieces,
                                    plain.data() + at * 8));
        at += n;
      }
      EXPECT_EQ(once, piecewise) << "mode " << mode;
      BlowfishContext back;
      BlowfishInit(key.data(), &back, static_cast<int>(key.size()), iv);
      // Working in place is a harder case for the chained modes: each cipher block is needed for
      // the block after it, although the plain bytes overwrite it.
      std::vector<BYTE> decoded = once;  // in place
      for (size_t at = 0; at < blocks;) {
        size_t n = 1 + rng() % (blocks - at);
        ASSERT_TRUE(
            BlowfishDecrypt(static_cast<DWORD>(n * 8), decoded.data() + at * 8, mode, &back, decoded.data() + at * 8));
        at += n;
      }
      EXPECT_EQ(decoded, plain) << "mode " << mode;
    }
  }
  // The buffer forms start from a zero vector every time.
  const char* key = "package password";
  // The text has 23 characters, so with its terminator it fills exactly three blocks. The key is
  // 16 characters long, which is the first argument below.
  BYTE plain[24] = "twenty-three bytes long", a[24], b[24], c[24];
  ASSERT_TRUE(BlowfishEncryptBuffer(16, 24, key, plain, a, BLOWFISH_CBC));
  ASSERT_TRUE(BlowfishEncryptBuffer(16, 24, key, plain, b, BLOWFISH_CBC));
  EXPECT_EQ(std::memcmp(a, b, 24), 0);
  ASSERT_TRUE(BlowfishDecryptBuffer(16, 24, key, a, c, BLOWFISH_CBC));
  EXPECT_EQ(std::memcmp(c, plain, 24), 0);
}

TEST(MD5, Rfc1321Suite) {
  struct Case {
    const char* text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    char text[40];
    // Filling the buffer with "x" makes a missing terminator after the 32 digits show up in the
    // string comparison.
    std::memset(text, 'x', sizeof text);
    EXPECT_TRUE(MD5Buffer(static_cast<DWORD>(std::strlen(c.text)), c.text, text));
    EXPECT_STREQ(text, c.digest) << c.text;
  }
}

TEST(MD5, PiecesEqualOneShotPastTheBlockSize) {
  std::mt19937 rng(7);
  // 100000 bytes are three pieces of 32768 and a rest of 1696.
  std::vector<BYTE> data = RandomBytes(rng, 100000);  // crosses the 32 KiB pieces of MD5Buffer
  char whole[33];
  MD5Buffer(static_cast<DWORD>(data.size()), data.data(), whole);
  MD5Context context;
  MD5Init(&context);
  for (size_t at = 0; at < data.size();) {
    // Pieces run from 0 to 199 bytes, so empty updates and pieces on both sides of the 64-byte MD5
    // block occur.
    size_t n = std::min<size_t>(rng() % 200, data.size() - at);
    MD5Update(&context, data.data() + at, static_cast<DWORD>(n));
    at += n;
  }
  BYTE digest[16];
  MD5Final(digest, &context);
  char pieces[33];
  DigestToHex(digest, pieces);
  EXPECT_STREQ(whole, pieces);
  // One million "a" is the long RFC 1321-style check.
  std::string million(1000000, 'a');
  MD5Buffer(static_cast<DWORD>(million.size()), million.data(), whole);
  EXPECT_STREQ(whole, "7707d6ae4e027c70eea2a935c2296f21");
}

std::string Encode(const std::string& in, DWORD flags) {
  Base64EncodeState state = {};
  // Twice the input plus 16 leaves room for the 4/3 growth, the padding and the line breaks.
  std::string out(in.size() * 2 + 16, '\0');
  DWORD n = Base64Encode(out.data(), in.data(), &state, static_cast<DWORD>(in.size()), flags);
  // The finishing call returns the total length of the output and not just its own part, so the
  // result replaces n instead of being added to it.
  n = Base64EncodeFinish(out.data() + n, &state);
  return out.substr(0, n);
}

std::string Decode(const std::string& in) {
  Base64DecodeState state = {};
  std::string out(in.size() + 4, '\0');
  // There is no finishing call here, so a last group of fewer than four characters is left out of
  // the result.
  DWORD n = Base64Decode(&state, in.c_str(), out.data());
  return out.substr(0, n);
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"abc", "YWJj"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(Encode(plain, 0), coded);
    EXPECT_EQ(Decode(coded), plain);
  }
  EXPECT_EQ(Base64DecodedLength("YQ=="), 1u);
  EXPECT_EQ(Base64DecodedLength("YWI="), 2u);
  EXPECT_EQ(Base64DecodedLength("YWJj"), 3u);
}

TEST(Base64, LineBreaksAndPendingBytes) {
  // 57 bytes make 19 groups of four, a full line of 76 characters, and the CR LF follows at once
  // even though no more data comes.
  std::string line = Encode(std::string(57, 'x'), BASE64_LINE_BREAKS);
  EXPECT_EQ(line.size(), 78u);
  EXPECT_EQ(line.substr(76), "\r\n");
  std::string two = Encode(std::string(58, 'x'), BASE64_LINE_BREAKS);
  EXPECT_EQ(two.substr(76), "\r\neA==");

  Base64EncodeState state = {};
  char out[8] = {};
  // One byte is too little for a group. It waits in the state, nothing is written, and the
  // finishing call turns it into a padded group.
  EXPECT_EQ(Base64Encode(out, "a", &state, 1, BASE64_KEEP_PENDING), 0u);
  EXPECT_EQ(state.pendingCount, 1u);
  EXPECT_EQ(Base64EncodeFinish(out, &state), 4u);
  EXPECT_EQ(std::string(out, 4), "YQ==");
  EXPECT_EQ(state.pendingCount, 0u);
}

TEST(Base64, PiecewiseEqualsOneShotAndRoundTrips) {
  std::mt19937 rng(42);
  for (int trial = 0; trial < 100; ++trial) {
    std::vector<BYTE> bytes = RandomBytes(rng, rng() % 400);
    std::string data(bytes.begin(), bytes.end());
    DWORD lines = trial % 2 ? BASE64_LINE_BREAKS : 0;
    std::string once = Encode(data, lines);

    Base64EncodeState state = {};
    std::string pieces;
    char buffer[1024];
    for (size_t at = 0; at < data.size();) {
      size_t n = std::min<size_t>(rng() % 70, data.size() - at);
      DWORD written =
          Base64Encode(buffer, data.data() + at, &state, static_cast<DWORD>(n), BASE64_KEEP_PENDING | lines);
      pieces.append(buffer, written);
      at += n;
    }
    // Finishing reports the total, so the position has to be read beforehand: the difference is
    // the length of the tail just written to the start of the buffer.
    DWORD before = state.outputPosition;
    DWORD total = Base64EncodeFinish(buffer, &state);
    pieces.append(buffer, total - before);
    EXPECT_EQ(pieces, once);

    // Decoding skips the line breaks and anything else outside the alphabet, in any piece sizes.
    std::string noisy;
    for (char c : once) noisy += std::string(1, c) + (rng() % 5 == 0 ? " \t*" : "");
    Base64DecodeState decodeState = {};
    std::string decoded(noisy.size(), '\0');
    DWORD n = 0;
    for (size_t at = 0; at < noisy.size();) {
      // Pieces of 1 to 9 characters split the groups of four at arbitrary places, so the state has
      // to carry unfinished groups over.
      size_t k = std::min<size_t>(1 + rng() % 9, noisy.size() - at);
      std::string part = noisy.substr(at, k);
      n += Base64Decode(&decodeState, part.c_str(), decoded.data() + n);
      at += k;
    }
    EXPECT_EQ(decoded.substr(0, n), data);
    EXPECT_EQ(decodeState.written, n);
  }
  EXPECT_EQ(Decode("YW\r\nJj YQ"), "abc");  // an incomplete last quartet is dropped
}

// The finishing call decodes an unpadded or half-padded last group, and the decoded length counts
// exactly the bytes both calls write, whatever the padding and line ends.
TEST(Base64, FinishingAndTheDecodedLength) {
  // One character holds only six bits and gives no byte. Two give one byte and three give two,
  // with or without full padding. Padding ends a group but not the text: "YQ==YWI=" decodes as "a"
  // followed by "ab".
  const std::pair<const char*, std::string> cases[] = {
      {"", ""},
      {"\r\n\r\n", ""},
      {"Y", ""},
      {"YQ", "a"},
      {"YWI", "ab"},
      {"YQ==", "a"},
      {"YQ=", "a"},
      {"YWJjZA=", "abcd"},
      {"YWJjZA", "abcd"},
      {"YWJj\r\nZA==\r\n", "abcd"},
      {"YQ==YWI=", "aab"},
      {"YWJjZGVm\r\nZw", "abcdefg"},
  };
  for (const auto& [text, plain] : cases) {
    SCOPED_TRACE(text);
    Base64DecodeState state = {};
    std::string out(Base64DecodedLength(text), '\0');
    // The eight spare bytes let a length that was counted too low show as a failed comparison
    // instead of a write past the end.
    std::string room(out.size() + 8, '\0');
    DWORD n = Base64Decode(&state, text, room.data());
    // Unlike the encoder's finishing call, this one returns only the bytes it wrote itself, so
    // they are added.
    n += Base64DecodeFinish(&state, room.data() + n);
    EXPECT_EQ(plain, room.substr(0, n));
    EXPECT_EQ(out.size(), n);
    EXPECT_EQ(0u, state.fill);
    char inPlace[32];
    std::snprintf(inPlace, sizeof inPlace, "%s", text);
    ASSERT_TRUE(Base64DecodeInPlace(inPlace, sizeof inPlace));
    EXPECT_EQ(plain, std::string(inPlace, n));
  }
}

TEST(Base64, EncodedLengthCoversTheEncoderAndItsLineBreaks) {
  // Without line breaks the length leaves out the terminator, so it equals the size of the encoded
  // text.
  for (DWORD n : {0u, 1u, 2u, 3u, 4u, 57u, 58u, 200u})
    EXPECT_EQ(Encode(std::string(n, 'x'), 0).size(), Base64EncodedLength(n, 0)) << n;
  // With line breaks: a CR LF per full line of 76 characters and one more for the terminator.
  const std::pair<DWORD, DWORD> broken[] = {{0, 1}, {3, 5}, {57, 79}, {114, 157}};
  // 57 bytes: 76 + 2 + 1 = 79. 114 bytes: two full lines, 152 + 4 + 1 = 157. Even empty input
  // needs 1 for the terminator.
  for (const auto& [bytes, length] : broken) EXPECT_EQ(length, Base64EncodedLength(bytes, BASE64_LINE_BREAKS)) << bytes;
}

TEST(Base64, InPlace) {
  char text[16] = "abcd";
  // Four bytes encode to eight characters and the terminator makes nine. With room for only eight
  // the text has to stay as it was.
  EXPECT_FALSE(Base64EncodeInPlace(text, 8));  // no room for the terminator
  EXPECT_STREQ(text, "abcd");
  EXPECT_TRUE(Base64EncodeInPlace(text, 9));
  EXPECT_STREQ(text, "YWJjZA==");
  EXPECT_FALSE(Base64DecodeInPlace(text, 3));
  EXPECT_STREQ(text, "YWJjZA==");
  EXPECT_TRUE(Base64DecodeInPlace(text, sizeof text));
  EXPECT_STREQ(text, "abcd");
  char nul[16] = "YQBi";  // "a", NUL, "b": the text ends at the first NUL
  EXPECT_TRUE(Base64DecodeInPlace(nul, sizeof nul));
  EXPECT_STREQ(nul, "a");
}

TEST(GuidText, FormAndUniqueness) {
  char a[37], b[37];
  ASSERT_TRUE(CreateGuidString(a));
  ASSERT_TRUE(CreateGuidString(b));
  EXPECT_EQ(std::strlen(a), 36u);
  EXPECT_STRNE(a, b);
  for (int i = 0; i < 36; ++i) {
    // The hyphens split the digits into groups of 8, 4, 4, 4 and 12.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(a[i], '-');
    } else {
      // std::strchr also finds the terminating NUL, so a text that ended early would pass here;
      // the length check above rules that out.
      EXPECT_TRUE(std::strchr("0123456789abcdef", a[i])) << a;
    }
  }
  // This form returns a heap block that the caller has to free.
  char* heap = CreateGuidStringAlloc();
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(std::strlen(heap), 36u);
  HeapFreeExt(heap);
}

}  // namespace
