/*
 * Turns a pipe message record into one line of JSON and back, and converts parameter values
 * between text, numbers, base64 and the two character widths. Reading tries the strict WriterForm
 * scan first and falls back to the JSON library; both paths put the header in through ReadHeader
 * and append parameters in the same type and value form. Writing goes through PipeMessageToText,
 * which builds the header and leaves the parameters to PipeParamsToText. Values are held as wide
 * text beside a type text, so the readers by position convert on each call. Reading appends to the
 * parameter list and does not clear it, so a reused record needs Reset first.
 */
#include "base/pipemessage.h"

#include <json/json.h>
#include <platform/text.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>
#include <string_view>

#include "base/crypto.h"
#include "base/strings.h"

namespace {

// Expects a single kind bit, as Kind() answers it. Without a kind the letter is empty, and such a
// message reads back with no kind bit.
const char* KindLetter(DWORD kind) {
  switch (kind) {
    case PIPEMSG_COMMAND: return "c";
    case PIPEMSG_GET: return "g";
    case PIPEMSG_SET: return "s";
    case PIPEMSG_EVENT: return "e";
    case PIPEMSG_REPLY: return "r";
    default: return "";
  }
}

// Appends the text as a quoted JSON string. Bytes from 0x80 up are copied as they stand; the
// unsigned cast keeps them from counting as negative and so as control characters.
void AppendEscaped(std::string* out, const std::string& text) {
  out->push_back('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    // The characters that need no escape go in runs.
    const char* run = p;
    while (p < end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
    out->append(run, p);
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default: {
        char code[8];
        std::snprintf(code, sizeof code, "\\u%04x", c);
        *out += code;
      }
    }
  }
  out->push_back('"');
}

// Parses once; null for text that is not JSON or nests too deep. The text ends at `end` or at
// its first NUL, whichever comes first.
std::unique_ptr<Json::Value> Parse(const char* text, const char* end) {
  // Must come before the length is computed below; PipeParamsFromText relies on it when it passes
  // a null text on.
  if (!text) return nullptr;
  // One reader per thread, made once: making one sets up a whole table of settings. Comments are
  // still read over; they are not kept with the values (nothing here reads them back).
  thread_local const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  if (const void* nul = std::memchr(text, 0, static_cast<size_t>(end - text))) end = static_cast<const char*>(nul);
  auto root = std::make_unique<Json::Value>();
  // The reader throws where it gives up (arrays nested beyond its stack limit) instead of answering false.
  try {
    // Malformed text answers false here, and the partly built root is dropped with it.
    if (!reader->parse(text, end, root.get(), nullptr)) return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  return root;
}

// The member `name` of an object, or null when it is absent (or the value is no object).
const Json::Value* Member(const Json::Value& object, const char* name) {
  // The type check comes first because find accepts only objects and null values. The pointer
  // answered lies inside the document and is good only as long as that lives.
  return object.isObject() ? object.find(name, name + std::strlen(name)) : nullptr;
}

// Position of the first ':' outside quotes and not behind a backslash; npos when there is none.
size_t FindSeparator(const std::string& text) {
  // Holds the quote character that is open, or 0. In a\:b:1 the colon at 2 is skipped and 4 is
  // answered; a quote that is never closed hides the colons after it.
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ':') {
      return i;
    }
  }
  return std::string::npos;
}

// The kind, command and callback members of a message (command and callback null when absent or
// not text) put into the record.
void ReadHeader(std::string_view kind, const std::string_view* command, const std::string_view* callback,
                PipeMessage* message) {
  // Letters are searched anywhere in the kind text, so "c a" and "ac" read alike. 'r' wins over
  // the request letters, and a reply's command is ignored.
  message->flags = 0;
  if (kind.find('r') != std::string_view::npos) {
    message->flags = PIPEMSG_REPLY;
  } else {
    // The order matches the bit values: index 0 gives PIPEMSG_COMMAND (1), index 3 PIPEMSG_EVENT
    // (8). The first letter found ends the search, so one kind bit at most is set.
    const char* letters = "cgse";
    for (int i = 0; i < 4; ++i) {
      if (kind.find(letters[i]) != std::string_view::npos) {
        message->flags = 1u << i;
        break;
      }
    }
    if (command) message->command.assign(command->data(), command->size());
  }
  // These are added after the kind, since the kind is assigned and would wipe them.
  if (kind.find('a') != std::string_view::npos) message->flags |= PIPEMSG_ASYNC;
  if (kind.find('u') != std::string_view::npos) message->flags |= PIPEMSG_UNHANDLED;
  if (callback) {
    std::string name(callback->data(), callback->size());
    // Only a request carries the sender in front. "7:cb:1a2b" gives sender 7 and leaves "cb:1a2b",
    // which the next step splits into the name cb and the value 0x1a2b; a reply starts directly
    // with that second form.
    if (message->flags & (PIPEMSG_COMMAND | PIPEMSG_GET | PIPEMSG_SET | PIPEMSG_EVENT)) {
      const size_t colon = FindSeparator(name);
      if (colon != std::string::npos) {
        message->senderId = name.substr(0, colon);
        name.erase(0, colon + 1);
      }
    }
    const size_t colon = FindSeparator(name);
    if (colon != std::string::npos) {
      // Read unsigned: the value comes back as the sender wrote it, whatever its top bit.
      message->callbackValue = std::strtoull(name.c_str() + colon + 1, nullptr, 16);
      // Cut only after the value is read, because its digits stand in the same string.
      name.resize(colon);
    }
    message->callbackName = std::move(name);
  }
}

// Reads the form our own writer gives every message, without building a document:
// {"t":"..",("c":"..",)?("cb":"..",)?"p":[..]} and nothing after it, no white space, texts
// without escapes or control characters, and parameters that are such texts, integers of up to
// 18 digits, true, false or null. Those are most messages, and reading them this way takes a
// small part of the general reader's work. Any other text answers false and leaves the record
// alone: the general reader, which reads these texts to the same record, takes it.
class WriterForm {
 public:
  // Keeps pointers into the caller's text and copies nothing. The position is not put back when a
  // read fails, so an object serves one Read.
  WriterForm(const char* text, const char* end) : p_(text), end_(end) {}

  bool Read(PipeMessage* message) {
    std::string_view kind, command, callback;
    bool hasCommand = false, hasCallback = false;
    if (!Take("{\"t\":") || !Text(&kind) || !Take(",")) return false;
    if (Take("\"c\":")) {
      if (!Text(&command) || !Take(",")) return false;
      hasCommand = true;
    }
    if (Take("\"cb\":")) {
      if (!Text(&callback) || !Take(",")) return false;
      hasCallback = true;
    }
    if (!Take("\"p\":[")) return false;
    // Collected apart from the record, so that a mismatch further on can still answer false with
    // the record untouched.
    PipeParamList params;
    if (!Take("]")) {
      // A parameter must follow each comma, so "[1,]" is refused here.
      do {
        if (!Param(&params)) return false;
      } while (Take(","));
      if (!Take("]")) return false;
    }
    // Anything left over, even a line end, sends the text to the general reader.
    if (!Take("}") || p_ != end_) return false;
    ReadHeader(kind, hasCommand ? &command : nullptr, hasCallback ? &callback : nullptr, message);
    for (PipeParam& param : params) message->params.push_back(std::move(param));
    return true;
  }

 private:
  // Steps over the literal (without its NUL) when the text continues with it. On a mismatch the
  // position stays, which lets callers try one alternative after another.
  template <size_t N>
  bool Take(const char (&literal)[N]) {
    constexpr size_t size = N - 1;
    if (static_cast<size_t>(end_ - p_) < size || std::memcmp(p_, literal, size) != 0) return false;
    p_ += size;
    return true;
  }

  // Answers a view of the bytes between the quotes and stops behind the closing one. A backslash
  // is refused because a view cannot hold the unescaped text.
  bool Text(std::string_view* out) {
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = ++p_;
    while (p_ < end_ && *p_ != '"') {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '\\' || c < 0x20) return false;
      ++p_;
    }
    // The text ended before the closing quote.
    if (p_ == end_) return false;
    *out = std::string_view(start, static_cast<size_t>(p_ - start));
    ++p_;
    return true;
  }

  bool Param(PipeParamList* params) {
    if (p_ == end_) return false;
    if (*p_ == '"') {
      std::string_view text;
      if (!Text(&text)) return false;
      PipeAddWideStringParam(params, AnsiToWideString(std::string(text)));
      return true;
    }
    if (Take("true")) {
      PipeAddBoolParam(params, true);
      return true;
    }
    if (Take("false")) {
      PipeAddBoolParam(params, false);
      return true;
    }
    // Later parameters move up: [1,null,2] gives two parameters, with 2 at position 1.
    if (Take("null")) return true;  // no parameter, as the general reader skips it
    const bool negative = Take("-");
    const char* digits = p_;
    // Eighteen digits reach at most 999,999,999,999,999,999, below the signed 64-bit limit of
    // about 9.2e18, so neither the sum nor the negation can overflow.
    LONGLONG value = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9' && p_ - digits < 18) value = value * 10 + (*p_++ - '0');
    // The scan of 2.500000 stops at the point and that of a 19-digit number at its last digit;
    // neither is ',' or ']', so the whole message goes to the general reader.
    const size_t count = static_cast<size_t>(p_ - digits);
    // A fraction, an exponent, more digits or a leading zero: the general reader decides.
    if (count == 0 || (count > 1 && *digits == '0') || p_ == end_ || (*p_ != ',' && *p_ != ']')) return false;
    PipeAddInt64Param(params, negative ? -value : value);
    return true;
  }

  const char* p_;
  const char* const end_;
};

bool ReadWriterForm(const char* text, const char* end, PipeMessage* message) {
  return WriterForm(text, end).Read(message);
}

// A missing "p", or one that is no array, counts as no parameters and succeeds.
bool ReadParams(const Json::Value& root, PipeParamList* params) {
  const Json::Value* list = Member(root, "p");
  if (!list || !list->isArray()) return true;
  for (const Json::Value& item : *list) {
    switch (item.type()) {
      case Json::stringValue: PipeAddWideStringParam(params, AnsiToWideString(item.asString())); break;
      case Json::intValue: PipeAddInt64Param(params, item.asInt64()); break;
      case Json::realValue: PipeAddDoubleParam(params, item.asDouble()); break;
      case Json::booleanValue: PipeAddBoolParam(params, item.asBool()); break;
      case Json::objectValue: {
        // The item is const, so a missing member reads as null and is not inserted. An object
        // without a text "t" or without a "v" is skipped, and later parameters move up.
        const Json::Value& type = item["t"];
        const Json::Value& value = item["v"];
        if (!type.isString() || value.isNull()) break;
        std::string text;
        if (value.isString()) {
          text = value.asString();
        } else if (value.isBool()) {
          text = value.asBool() ? "true" : "false";
        } else if (value.isNumeric()) {
          // A number keeps the text the writer gives such a value.
          text = value.type() == Json::realValue ? StdStringFormat("%f", value.asDouble())
                 : value.type() == Json::uintValue ? std::to_string(value.asUInt64())
                                                   : std::to_string(value.asInt64());
        } else {
          // The header and the parameters before this one are already stored, so after a failure
          // the record is partly filled.
          return false;  // an array or an object is no parameter value
        }
        // {"t":"x","v":5} is stored as type x with the value 5. An object whose "t" is "i" becomes
        // the same parameter as a bare integer.
        params->push_back({AnsiToWideString(type.asString()), AnsiToWideString(text)});
        break;
      }
      default: break;  // null, arrays, integers above the signed range
    }
  }
  return true;
}

}  // namespace

// A null command name is stored as an empty one, since a std::string cannot be assigned from null.
PipeMessage::PipeMessage(DWORD kind, const char* commandName) {
  flags = kind;
  command = commandName ? commandName : "";
}

// The context, completion and connection members keep their values.
void PipeMessage::Reset() {
  callbackName.clear();
  senderId.clear();
  command.clear();
  callbackValue = 0;
  flags = 0;
  params.clear();
}

// Tests the bits from 0x1 up to 0x10, so the flags 0x80000012 answer PIPEMSG_GET although the
// reply bit is set too.
DWORD PipeMessage::Kind() const {
  for (DWORD bit = PIPEMSG_COMMAND; bit <= PIPEMSG_REPLY; bit <<= 1) {
    if (flags & bit) return bit;
  }
  return 0;
}

// Constructs without destroying what was there, so the memory must be raw, large enough and
// aligned. The caller has to end the record's life with its destructor.
PipeMessage* CallbackRecordInit(PipeMessage* record, DWORD kind, const char* commandName) {
  return new (record) PipeMessage(kind, commandName);
}

std::string PipeParamsToText(const PipeParamList& params) {
  std::string out = "\"p\":[";
  bool first = true;
  for (const PipeParam& param : params) {
    if (!first) out.push_back(',');
    first = false;
    const std::string value = WideToAnsiString(param.value);
    // Only "s" values are escaped and quoted; the reader tells bare integers, reals and booleans
    // apart by their JSON form, so those types need no label.
    if (param.type == u"s") {
      AppendEscaped(&out, value);
    } else if (param.type == u"i" || param.type == u"d" || param.type == u"b") {
      out += value;
    } else {
      out += "{\"t\":";
      AppendEscaped(&out, WideToAnsiString(param.type));
      out += ",\"v\":" + value + "}";
    }
  }
  out.push_back(']');
  return out;
}

std::string PipeMessageToText(const PipeMessage& message) {
  // The kind is settled once, so the letter and the choice between request and reply layout agree
  // even when several kind bits are set.
  const DWORD kind = message.Kind();
  std::string kindText = KindLetter(kind);
  if (message.flags & PIPEMSG_ASYNC) kindText += " a";
  if (message.flags & PIPEMSG_UNHANDLED) kindText += " u";
  const bool reply = kind == PIPEMSG_REPLY;
  std::string out;
  out.reserve(64 + message.command.size() + message.callbackName.size());
  out += "{\"t\":";
  AppendEscaped(&out, kindText);
  out.push_back(',');
  if (!reply) {
    out += "\"c\":";
    AppendEscaped(&out, message.command);
    out.push_back(',');
  }
  // Without a name the callback value is not written either.
  if (!message.callbackName.empty()) {
    // A 64-bit value takes up to 16 hexadecimal digits. to_chars writes no NUL, so the end it
    // answers marks the text.
    char value[24];
    const auto hex = std::to_chars(value, value + sizeof value, static_cast<unsigned long long>(message.callbackValue), 16);
    std::string callback;
    callback.reserve(message.callbackName.size() + 24);
    // A request with the name 7 and the value 0x1a2b gives "%id%:7:1a2b", a reply "7:1a2b". The
    // reader cuts at the first bare colon, so a name must not contain one.
    if (!reply) callback += "%id%:";
    callback += message.callbackName;
    callback.push_back(':');
    callback.append(value, hex.ptr);
    out += "\"cb\":";
    AppendEscaped(&out, callback);
    out.push_back(',');
  }
  out += PipeParamsToText(message.params);
  out.push_back('}');
  return out;
}

bool PipeMessageFromText(const char* text, size_t length, PipeMessage* message) {
  if (!text) return false;
  const char* end = text + length;
  // The end must be exact before the strict reader runs, because it refuses a text with anything
  // behind the closing brace, a NUL included.
  if (const void* nul = std::memchr(text, 0, length)) end = static_cast<const char*>(nul);
  if (ReadWriterForm(text, end, message)) return true;
  auto root = Parse(text, end);
  if (!root) return false;
  const Json::Value* kindValue = Member(*root, "t");
  // JSON without a text "t" is still a success, but leaves the record as it was; its parameters
  // are not read.
  if (!kindValue || !kindValue->isString()) return true;
  const Json::Value* commandValue = Member(*root, "c");
  const Json::Value* callbackValue = Member(*root, "cb");
  const bool hasCommand = commandValue && commandValue->isString();
  const bool hasCallback = callbackValue && callbackValue->isString();
  // These copies must outlive the ReadHeader call, since the views below point into them.
  const std::string kind = kindValue->asString();
  const std::string command = hasCommand ? commandValue->asString() : std::string();
  const std::string callback = hasCallback ? callbackValue->asString() : std::string();
  const std::string_view commandText = command, callbackText = callback;
  ReadHeader(kind, hasCommand ? &commandText : nullptr, hasCallback ? &callbackText : nullptr, message);
  return ReadParams(*root, &message->params);
}

bool PipeMessageFromText(const char* text, PipeMessage* message) {
  return PipeMessageFromText(text, text ? std::strlen(text) : 0, message);
}

// Expects a whole object, {"p":[...]}. The bare member that PipeParamsToText answers has to be put
// in braces before it can be read here.
bool PipeParamsFromText(const char* text, PipeParamList* params) {
  auto root = Parse(text, text ? text + std::strlen(text) : nullptr);
  if (!root) return false;
  return ReadParams(*root, params);
}

void PipeAddBoolParam(PipeParamList* params, bool value) {
  params->push_back({u"b", value ? u"true" : u"false"});
}

// Six decimals are kept, so 0.0000001 is stored as 0.000000 and reads back as 0.
void PipeAddDoubleParam(PipeParamList* params, double value) {
  params->push_back({u"d", AnsiToWideString(StdStringFormat("%f", value))});
}

void PipeAddInt64Param(PipeParamList* params, LONGLONG value) {
  params->push_back({u"i", AnsiToWideString(StdStringFormat("%lld", static_cast<long long>(value)))});
}

void PipeAddWideStringParam(PipeParamList* params, const std::u16string& value) {
  params->push_back({u"s", value});
}

void PipeAddStringParam(PipeParamList* params, const char* text) {
  params->push_back({u"s", AnsiToWideString(text ? text : "")});
}

// Base64 is plain ASCII, so arbitrary bytes, zeros included, get through the code page conversions
// unchanged.
void PipeAddBase64StringParam(PipeMessage* message, const std::string& bytes) {
  message->params.push_back({u"s", AnsiToWideString(Base64EncodeString(bytes))});
}

double PipeParamAsDouble(size_t position, const PipeParamList& params) {
  return position < params.size() ? std::strtod(WideToAnsiString(params[position].value).c_str(), nullptr) : 0.0;
}

// Text beyond the 64-bit range comes back as the nearest limit, as strtoll does it.
LONGLONG PipeParamAsInt64(size_t position, const PipeParamList& params) {
  return position < params.size() ? std::strtoll(WideToAnsiString(params[position].value).c_str(), nullptr, 10) : 0;
}

std::u16string PipeParamAsWideString(const PipeParamList& params, size_t position) {
  return position < params.size() ? params[position].value : std::u16string();
}

std::string PipeParamAsText(const PipeParamList& params, size_t position) {
  return WideToAnsiString(PipeParamAsWideString(params, position));
}

// Compares the exact value and not the type: an integer 1 or the text "True" gives FALSE.
BOOL PipeParamAsBool(const PipeParamList& params, size_t position) {
  return position < params.size() && params[position].value == u"true" ? TRUE : FALSE;
}

int PipeParamType(const PipeParamList& params, size_t position) {
  if (position >= params.size()) return 0;
  const std::u16string& type = params[position].type;
  if (type == u"s") return 1;
  if (type == u"i") return 2;
  if (type == u"b") return 3;
  if (type == u"d") return 4;
  return 5;
}

int PipeParamsToScriptArray(const PipeParamList& params, JSARRAY* array) {
  for (size_t i = 0; i < params.size(); ++i) {
    switch (PipeParamType(params, i)) {
      // Strings are taken to be base64. The decoded text is passed without a length, so a zero
      // byte in it ends the script string.
      case 1: JSArrayPushString(array, Base64DecodeString(PipeParamAsText(params, i)).c_str()); break;
      // Keeps the low 32 bits: 4294967297 arrives as 1.
      case 2: JSArrayPushInt(array, static_cast<LONG>(PipeParamAsInt64(i, params))); break;
      case 3: JSArrayPushBool(array, PipeParamAsBool(params, i)); break;
      case 4: JSArrayPushDouble(array, LL_APPEND, PipeParamAsDouble(i, params)); break;
      default: break;
    }
  }
  return 0;
}

std::string PipeMessageDecodedText(const PipeMessage& message) {
  // The type is not checked, so a first parameter that is not a string is decoded from its text as
  // well.
  if (message.params.empty() || message.params[0].value.empty()) return {};
  return Base64DecodeString(PipeParamAsText(message.params, 0));
}

std::string Base64DecodeString(const std::string& text) {
  // Four characters give three bytes, and the extra three cover an incomplete last group: 7
  // characters get 6 bytes of room and need at most 5. The resize then cuts to what was written.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  Base64DecodeState state = {};
  const DWORD written = Base64Decode(&state, text.c_str(), out.data());
  out.resize(written);
  return out;
}

std::string Base64EncodeString(const std::string& bytes) {
  // Each started group of three bytes takes four characters, with four to spare: 5 bytes need 8
  // and get 12.
  std::string out((bytes.size() + 2) / 3 * 4 + 4, '\0');
  Base64EncodeState state = {};
  Base64Encode(out.data(), bytes.data(), &state, static_cast<DWORD>(bytes.size()), 0);
  // The finishing call needs the state the first call left, and writes where that one stopped. Its
  // answer is taken as the length of the whole text.
  out.resize(Base64EncodeFinish(out.data() + state.outputPosition, &state));
  return out;
}

std::string WideToAnsiString(const std::u16string& text) {
  // The conversion call fails on a length of 0, so an empty text is answered before it.
  if (text.empty()) return {};
  // The first call, without a buffer, only measures. The length is given, so no terminating NUL is
  // counted and NULs inside the text are converted like other characters.
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  // A failed measurement gives an empty text, which callers cannot tell from empty input.
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::u16string AnsiToWideString(const std::string& text) {
  if (text.empty()) return {};
  // Measures in UTF-16 units, which can be fewer than the bytes where the code page uses several
  // bytes for a character.
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(n > 0 ? static_cast<size_t>(n) : 0, u'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}
