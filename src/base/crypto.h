// Blowfish (ECB, CBC and 64-bit CFB), MD5, base64 and GUID texts.
//
// Packages, the log's hidden fields, recordings and script data are enciphered with Blowfish; the key is
// always the caller's. Blocks are two big-endian 32-bit halves. MD5 follows RFC 1321 and base64 the
// RFC 4648 alphabet. None of this keeps shared state: contexts and coder states belong to their callers.
#pragma once

#include <platform/types.h>

// Mode numbers of the Blowfish block loops; any other value is ECB.
inline constexpr int BLOWFISH_ECB = 0;
inline constexpr int BLOWFISH_CBC = 1;
inline constexpr int BLOWFISH_CFB = 2;
inline constexpr int BLOWFISH_MAX_KEY = 56;

struct BlowfishContext {
  DWORD iv[2];
  DWORD ivCopy[2];
  DWORD P[18];
  DWORD S[4][256];
  DWORD work[2];
  DWORD chain[2];  // carried over between calls on the same context
  DWORD saved[2];
};

// Key schedule; the key is cut to 56 bytes, a null initial vector is all zero. Returns the context.
BlowfishContext* BlowfishInit(const void* key, BlowfishContext* context, int keyLength, const DWORD* iv);
BOOL BlowfishEncryptBlock(BlowfishContext* context, DWORD block[2]);
BOOL BlowfishDecryptBlock(BlowfishContext* context, DWORD block[2]);
// 0 when the length is not a multiple of 8 (the output is untouched); output may equal input.
BOOL BlowfishEncrypt(DWORD length, void* output, int mode, BlowfishContext* context, const void* input);
BOOL BlowfishDecrypt(DWORD length, void* output, int mode, BlowfishContext* context, const void* input);
// A fresh context with a zero vector per call; 0 for a length of 0 or not a multiple of 8.
BOOL BlowfishEncryptBuffer(int keyLength, DWORD length, const void* key, const void* input, void* output, int mode);
BOOL BlowfishDecryptBuffer(int keyLength, DWORD length, const void* key, const void* input, void* output, int mode);

struct MD5Context {
  DWORD state[4];
  DWORD count[2];  // bit count, low word first
  BYTE buffer[64];
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* data, DWORD length);
// Pads, writes the 16-byte digest and clears the context.
void MD5Final(BYTE digest[16], MD5Context* context);
// 32 lower-case hexadecimal digits and a NUL (33 bytes).
void DigestToHex(const BYTE digest[16], char* text);
// Digests the buffer; writes the text form when `text` is not null. Returns 1.
BOOL MD5Buffer(DWORD length, const void* data, char* text);
// HMAC-MD5 (RFC 2104) of the message under the key; a key over 64 bytes is digested first.
void HMACMD5(DWORD keyLength, const void* key, const void* message, DWORD messageLength, BYTE digest[16]);

// Base64Encode flags.
inline constexpr DWORD BASE64_KEEP_PENDING = 1;  // keep a trailing 1 or 2 bytes for the next call
inline constexpr DWORD BASE64_LINE_BREAKS = 2;   // CR LF after every 19 groups (76 characters)

struct Base64EncodeState {
  DWORD lineGroups;
  DWORD inputPosition;
  DWORD outputPosition;
  DWORD reserved[3];
  DWORD pendingCount;
  BYTE pending[3];
};

struct Base64DecodeState {
  DWORD consumed;
  DWORD written;
  DWORD fill;
  char quartet[4];
};

// Returns the number of characters this call wrote (no terminator is written).
DWORD Base64Encode(char* output, const void* input, Base64EncodeState* state, DWORD length, DWORD flags);
// Writes pending bytes as one padded group at `output`; returns the last call's length plus 4 when it did.
DWORD Base64EncodeFinish(char* output, Base64EncodeState* state);
void Base64EncodeGroup(char* output, int count, const BYTE* bytes);
// Skips every character outside the alphabet and "="; an incomplete quartet waits in the state.
DWORD Base64Decode(Base64DecodeState* state, const char* text, void* output);
int Base64DecodeQuartet(const char quartet[4], BYTE* output);
// Decodes the incomplete quartet waiting at the end of the text (an unpadded last group) at `output`;
// returns the bytes written (0 to 2).
DWORD Base64DecodeFinish(Base64DecodeState* state, void* output);
// The bytes Base64Decode and Base64DecodeFinish write for the whole text.
DWORD Base64DecodedLength(const char* text);
// In place; 0 (text unchanged) when `capacity` bytes cannot hold the result and its terminator.
BOOL Base64EncodeInPlace(char* text, DWORD capacity);
BOOL Base64DecodeInPlace(char* text, DWORD capacity);

// 36 characters (lower case, hyphens, no braces) and a NUL into a buffer of at least 37 bytes; 0 on failure.
BOOL CreateGuidString(char* buffer);
// The same in a new heap block (HeapFreeExt); null on failure.
char* CreateGuidStringAlloc();
