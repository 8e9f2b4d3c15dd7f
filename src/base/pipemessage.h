// The messages of the named-pipe channel: one record in memory, one line of JSON on the wire.
//
//   {"t":"c a","c":"Message","cb":"%id%:7:1a2b","p":["SGVsbG8=",1,2.500000,true,{"t":"x","v":5}]}
//
// "t" is the kind letter (c command, g, s, e event, r reply) with " a" (asynchronous: the sender
// does not wait on the connection) and " u" (unhandled: no handler took the request); "c" the
// command (requests only); "cb" the callback, "sender id:name:value" in a request (the writer puts
// "%id%" where the channel's own pipe name goes) and "name:value" in a reply, the value in
// lower-case hexadecimal; "p" the parameters: strings quoted (the channel's own users put base64
// there), integers, reals and booleans bare, other types as {"t":type,"v":value}. Strings are
// JSON-escaped; texts are narrow in the ANSI code page.
#pragma once

#include <platform/types.h>

#include <string>
#include <vector>

#include "base/jsarray.h"

// Kinds (one bit of the low 24) and flags.
inline constexpr DWORD PIPEMSG_COMMAND = 0x1;
inline constexpr DWORD PIPEMSG_GET = 0x2;
inline constexpr DWORD PIPEMSG_SET = 0x4;
inline constexpr DWORD PIPEMSG_EVENT = 0x8;
inline constexpr DWORD PIPEMSG_REPLY = 0x10;
inline constexpr DWORD PIPEMSG_KINDS = 0x1F;
inline constexpr DWORD PIPEMSG_UNHANDLED = 0x40000000;
inline constexpr DWORD PIPEMSG_ASYNC = 0x80000000;

struct PipeParam {
  std::u16string type;
  std::u16string value;
};
using PipeParamList = std::vector<PipeParam>;

struct PipeMessage {
  PipeMessage() = default;
  // The record of a kind and command (the second constructor of the channel's records).
  PipeMessage(DWORD kind, const char* commandName);

  DWORD context = 0;            // the server's context word, set before the message is handled
  DWORD flags = 0;
  HANDLE completion = nullptr;  // set when the server thread waits for this message
  HANDLE connection = nullptr;  // the connection it came in on
  std::string senderId;         // the sender's instance id (the name of its pipe)
  std::string callbackName;     // empty: no callback
  ULONGLONG callbackValue = 0;
  std::string command;          // empty for a reply
  PipeParamList params;

  // Texts emptied, callback value and flags 0, parameters removed.
  void Reset();
  // The kind that counts: the first bit set in the order c, g, s, e, r; 0 for none.
  DWORD Kind() const;
};

// Builds the record in place: the pipe record of `kind` and `commandName`.
PipeMessage* CallbackRecordInit(PipeMessage* record, DWORD kind, const char* commandName);

// The JSON line of a message (no line end); a reply carries no "c", a message without a callback no
// "cb". PipeParamsToText answers only the "p":[...] member, without braces. Values of "i", "d" and
// "b" parameters are written bare as they stand, so they must be valid JSON numbers and literals.
std::string PipeMessageToText(const PipeMessage& message);
std::string PipeParamsToText(const PipeParamList& params);
// True when the text is JSON; the message is filled as far as the text allows. A parameter object
// whose value cannot be a text (an array or object) makes the read fail as well.
bool PipeMessageFromText(const char* text, PipeMessage* message);
// The same for the first `length` bytes of `text` (which ends there or at its first NUL).
bool PipeMessageFromText(const char* text, size_t length, PipeMessage* message);
bool PipeParamsFromText(const char* text, PipeParamList* params);

// Appending parameters: ("b", "true"/"false"), ("d", six decimals as %f writes them), ("i", decimal).
void PipeAddBoolParam(PipeParamList* params, bool value);
void PipeAddDoubleParam(PipeParamList* params, double value);
void PipeAddInt64Param(PipeParamList* params, LONGLONG value);
void PipeAddWideStringParam(PipeParamList* params, const std::u16string& value);
// ("s", the text in the ANSI code page as wide text).
void PipeAddStringParam(PipeParamList* params, const char* text);
// ("s", base64 of the bytes).
void PipeAddBase64StringParam(PipeMessage* message, const std::string& bytes);

// Reading parameters by position, whatever their type: beyond the end each answers 0, an empty text or
// FALSE. Numbers are read as strtod and strtoll read the value's leading text (0 when it starts with
// none); a boolean is TRUE only for the value "true". Note the two argument orders.
double PipeParamAsDouble(size_t position, const PipeParamList& params);
LONGLONG PipeParamAsInt64(size_t position, const PipeParamList& params);
std::u16string PipeParamAsWideString(const PipeParamList& params, size_t position);
std::string PipeParamAsText(const PipeParamList& params, size_t position);
BOOL PipeParamAsBool(const PipeParamList& params, size_t position);
// 0 beyond the end; 1 "s", 2 "i", 3 "b", 4 "d", 5 any other type.
int PipeParamType(const PipeParamList& params, size_t position);
// Appends the parameters as script values: strings base64-decoded (ANSI), integers (their low 32
// bits), doubles, booleans; other types are left out. 0.
int PipeParamsToScriptArray(const PipeParamList& params, JSARRAY* array);
// The first parameter base64-decoded (the body of a "Message" command); empty without one.
std::string PipeMessageDecodedText(const PipeMessage& message);

// Whole-text conversions; an empty text gives an empty one. The code page conversions use the ANSI
// code page, so characters outside it come out as the code page's default character.
std::string Base64DecodeString(const std::string& text);
std::string Base64EncodeString(const std::string& bytes);
std::string WideToAnsiString(const std::u16string& text);
std::u16string AnsiToWideString(const std::string& text);
