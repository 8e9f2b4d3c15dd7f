// Message normalisation and the message parser.
#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "base/heap.h"
#include "base/heapptr.h"
#include "sip/digest.h"
#include "sip/message.h"
#include "sip/sdp.h"
#include "sip/services.h"
#include "sip/text_internal.h"
#include "sip/transaction.h"

using namespace sipinternal;

namespace {

const char* const kPresenceNames[SIPH_COUNT] = {"Accept",
                                                "Accept-Encoding",
                                                "Accept-Language",
                                                "Alert-Info",
                                                "Authentication-Info",
                                                "Call-Info",
                                                "Contact",
                                                "Content-Encoding",
                                                "Content-Language",
                                                "Error-Info",
                                                "In-Reply-To",
                                                "Proxy-Require",
                                                "Record-Route",
                                                "Require",
                                                "Route",
                                                "Supported",
                                                "Unsupported",
                                                "Via",
                                                "Warning",
                                                "Allow",
                                                "From",
                                                "To",
                                                "Expires",
                                                "Reason",
                                                "Max-Expires",
                                                "Event",
                                                "Subscription-State",
                                                "CSeq",
                                                "User-Agent",
                                                "Call-ID",
                                                "WWW-Authenticate",
                                                "Proxy-Authenticate",
                                                "Refer-To",
                                                "Referred-By",
                                                "Replaces"};

bool IsListHeader(int id) {
  switch (id) {
    case SIPH_ACCEPT_ENCODING:
    case SIPH_ACCEPT_LANGUAGE:
    case SIPH_ALERT_INFO:
    case SIPH_AUTHENTICATION_INFO:
    case SIPH_CALL_INFO:
    case SIPH_CONTACT:
    case SIPH_CONTENT_ENCODING:
    case SIPH_CONTENT_LANGUAGE:
    case SIPH_ERROR_INFO:
    case SIPH_IN_REPLY_TO:
    case SIPH_PROXY_REQUIRE:
    case SIPH_RECORD_ROUTE:
    case SIPH_REQUIRE:
    case SIPH_ROUTE:
    case SIPH_VIA:
    case SIPH_WARNING:
      return true;
    default:
      return false;
  }
}

const char* CompactName(char letter) {
  switch (tolower(static_cast<unsigned char>(letter))) {
    case 'a':
      return "Accept-Contact";
    case 'b':
      return "Referred-By";
    case 'c':
      return "Content-Type";
    case 'e':
      return "Content-Encoding";
    case 'f':
      return "From";
    case 'i':
      return "Call-ID";
    case 'k':
      return "Supported";
    case 'l':
      return "Content-Length";
    case 'm':
      return "Contact";
    case 'o':
      return "Event";
    case 'r':
      return "Refer-To";
    case 's':
      return "Subject";
    case 't':
      return "To";
    case 'u':
      return "Allow-Events";
    case 'v':
      return "Via";
    default:
      return nullptr;
  }
}

// Writes the line into *out with the blanks at both ends stripped and every run of one blank
// character (spaces, or tabs) outside quotes reduced to one. *out is a scratch text the caller
// keeps, so a message's lines cost no allocation each.
void CleanLine(std::string_view line, std::string* out) {
  SIZE_T b = 0;
  SIZE_T e = line.size();
  while (b < e && IsBlank(line[b])) ++b;
  while (e > b && IsBlank(line[e - 1])) --e;
  // The cleaned line is never longer than the line: it is written in place and cut to its length.
  out->resize(e - b);
  char* o = out->data();
  SIZE_T n = 0;
  bool quoted = false;
  for (SIZE_T i = b; i < e; ++i) {
    const char c = line[i];
    if (quoted && c == '\\' && i + 1 < e) {
      o[n++] = c;
      o[n++] = line[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && IsBlank(c) && n > 0 && o[n - 1] == c) continue;
    o[n++] = c;
  }
  out->resize(n);
}

// The recognised header a full header name stands for (names compared without case), or -1. Only
// the names of the same first letter and length are compared: every header line of every message
// is looked up here.
int PresenceId(std::string_view name) {
  struct Candidates {
    SIZE_T lengths[SIPH_COUNT];
    // For each letter, the ids of the names starting with it, -1 after the last.
    signed char byLetter[26][SIPH_COUNT + 1];
  };
  static const Candidates kCandidates = [] {
    Candidates c{};
    int counts[26] = {};
    for (auto& row : c.byLetter) std::fill(std::begin(row), std::end(row), static_cast<signed char>(-1));
    for (int k = 0; k < SIPH_COUNT; ++k) {
      c.lengths[k] = strlen(kPresenceNames[k]);
      const int letter = base::FoldAscii(kPresenceNames[k][0]) - 'a';
      c.byLetter[letter][counts[letter]++] = static_cast<signed char>(k);
    }
    return c;
  }();
  if (name.empty()) return -1;
  const char first = base::FoldAscii(name[0]);
  if (first < 'a' || first > 'z') return -1;
  for (const signed char* k = kCandidates.byLetter[first - 'a']; *k >= 0; ++k) {
    if (kCandidates.lengths[*k] != name.size()) continue;
    // Senders nearly always write the names as listed: the exact compare settles most lines.
    if (memcmp(name.data(), kPresenceNames[*k], name.size()) == 0 ||
        EqualNoCase(name, std::string_view(kPresenceNames[*k], name.size())))
      return *k;
  }
  return -1;
}

struct MethodEntry {
  const char* name;
  INT32 method;
};

const MethodEntry kMethods[] = {
    {"REGISTER", SIP_METHOD_REGISTER}, {"INVITE", SIP_METHOD_INVITE}, {"ACK", SIP_METHOD_ACK},
    {"CANCEL", SIP_METHOD_CANCEL},     {"BYE", SIP_METHOD_BYE},       {"NOTIFY", SIP_METHOD_NOTIFY},
    {"OPTIONS", SIP_METHOD_OPTIONS},   {"INFO", SIP_METHOD_INFO},     {"SUBSCRIBE", SIP_METHOD_SUBSCRIBE},
    {"REFER", SIP_METHOD_REFER},       {"PRACK", SIP_METHOD_PRACK},   {"MESSAGE", SIP_METHOD_MESSAGE}};

// isspace of the C locale, without a call.
bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The characters of a token (method names among them).
bool IsTokenChar(char c) {
  static constexpr auto kToken = [] {
    std::array<bool, 256> table{};
    for (int k = 0; k < 256; ++k) {
      table[k] = (k >= '0' && k <= '9') || (k >= 'A' && k <= 'Z') || (k >= 'a' && k <= 'z');
    }
    for (char mark : std::string_view("-.!%*_+`'~")) table[static_cast<unsigned char>(mark)] = true;
    return table;
  }();
  return kToken[static_cast<unsigned char>(c)];
}

bool IsLineBlank(char c) {
  return c == ' ' || c == '\t';
}

// The first line of the text, without its line end (CR LF or a bare LF); empty when there is none.
std::string_view StartLineOf(const char* text) {
  const char* end = strchr(text, '\n');
  if (end == nullptr) return {};
  if (end > text && end[-1] == '\r') --end;
  return std::string_view(text, static_cast<SIZE_T>(end - text));
}

// "SIP/" digits "." digits, "SIP" in any case.
bool IsVersion(std::string_view word) {
  if (word.size() < 7 || strncasecmp(word.data(), "SIP/", 4) != 0) return false;
  SIZE_T i = 4;
  const SIZE_T major = i;
  while (i < word.size() && isdigit(static_cast<unsigned char>(word[i]))) ++i;
  if (i == major || i == word.size() || word[i] != '.') return false;
  const SIZE_T minor = ++i;
  while (i < word.size() && isdigit(static_cast<unsigned char>(word[i]))) ++i;
  return i != minor && i == word.size();
}

// A request line: a method token, blanks, the Request-URI, blanks and a version at the end of the
// line. *method receives the token. Blanks inside the Request-URI leave the line a request line (it
// is answered 400 rather than dropped).
bool IsRequestLine(std::string_view line, std::string_view* method) {
  SIZE_T i = 0;
  while (i < line.size() && IsTokenChar(line[i])) ++i;
  if (i == 0 || i == line.size() || !IsLineBlank(line[i])) return false;
  if (method != nullptr) *method = line.substr(0, i);
  while (i < line.size() && IsLineBlank(line[i])) ++i;
  SIZE_T end = line.size();
  while (end > i && IsLineBlank(line[end - 1])) --end;
  SIZE_T version = end;
  while (version > i && !IsLineBlank(line[version - 1])) --version;
  return version > i && IsVersion(line.substr(version, end - version));
}

// "SIP/2.0", optional blanks and a number other than -1 (as the scan "SIP/2.0 %d%*" reads it).
bool ScanStatus(const char* text, INT32* status) {
  if (text == nullptr || strncmp(text, "SIP/2.0", 7) != 0) return false;
  const char* p = text + 7;
  while (IsSpace(*p)) ++p;
  const char* digits = p;
  if (*p == '-' || *p == '+') ++p;
  if (!isdigit(static_cast<unsigned char>(*p))) return false;
  INT32 value = ReadInt(std::string_view(digits, strnlen(digits, 16)));
  if (value == -1) return false;
  if (status != nullptr) *status = value;
  return true;
}

std::string_view FirstLine(const char* text) {
  return std::string_view(text, strcspn(text, "\r\n"));
}

// The next whitespace-separated word at *pos; empty at the end of the line.
std::string_view NextWord(std::string_view line, SIZE_T* pos) {
  SIZE_T i = *pos;
  while (i < line.size() && IsSpace(line[i])) ++i;
  SIZE_T start = i;
  while (i < line.size() && !IsSpace(line[i])) ++i;
  *pos = i;
  return line.substr(start, i - start);
}

void FreeBody(SIPTransaction* t) {
  HeapFreeExt(t->Body);
  t->Body = nullptr;
  t->BodyLength = 0;
}

// The CSeq value is a sequence number below 2^31 followed by a method.
bool CSeqWellFormed(const char* headers) {
  std::string_view v;
  if (FindHeader(headers, "CSeq", &v) == nullptr) return false;
  SIZE_T i = 0;
  while (i < v.size() && IsBlank(v[i])) ++i;
  const SIZE_T digits = i;
  while (i < v.size() && isdigit(static_cast<unsigned char>(v[i]))) ++i;
  if (i == digits || i - digits > 10 || i == v.size() || !IsBlank(v[i])) return false;
  long long number = 0;
  for (SIZE_T k = digits; k < i; ++k) number = number * 10 + (v[k] - '0');
  if (number > 0x7FFFFFFFLL) return false;
  while (i < v.size() && IsBlank(v[i])) ++i;
  const SIZE_T method = i;
  while (i < v.size() && IsTokenChar(v[i])) ++i;
  while (i < v.size() && IsBlank(v[i])) ++i;
  return i > method && i == v.size();
}

}  // namespace

const char* SIPMethodName(INT32 method) {
  for (const MethodEntry& entry : kMethods) {
    if (entry.method == method) return entry.name;
  }
  return "";
}

INT32 SIPMethodNumber(const char* name) {
  if (name == nullptr) return 0;
  for (const MethodEntry& entry : kMethods) {
    if (strcmp(entry.name, name) == 0) return entry.method;
  }
  return 0;
}

namespace {

// The methods the routing hands to the user agent, in the order Allow names them.
constexpr INT32 kServedMethods[] = {SIP_METHOD_INVITE, SIP_METHOD_ACK,   SIP_METHOD_CANCEL, SIP_METHOD_OPTIONS,
                                    SIP_METHOD_BYE,    SIP_METHOD_REFER, SIP_METHOD_NOTIFY, SIP_METHOD_SUBSCRIBE};
// Standard methods outside the table (RFC 3903, RFC 3311): known, so refused with 405, not 501.
constexpr const char* kOtherStandardMethods[] = {"PUBLISH", "UPDATE"};

}  // namespace

BOOL SIPIsServedMethod(INT32 method) {
  return std::find(std::begin(kServedMethods), std::end(kServedMethods), method) != std::end(kServedMethods) ? 1 : 0;
}

BOOL SIPIsKnownMethod(const char* name) {
  if (SIPMethodNumber(name) != 0) return 1;
  if (name == nullptr) return 0;
  for (const char* other : kOtherStandardMethods) {
    if (strcmp(other, name) == 0) return 1;
  }
  return 0;
}

const char* SIPAllowList() {
  static const std::string list = [] {
    std::string text;
    for (INT32 method : kServedMethods) {
      if (!text.empty()) text += ", ";
      text += SIPMethodName(method);
    }
    return text;
  }();
  return list.c_str();
}

namespace {

// A normalised message: the start line and one line per header (each ending in CR LF), the
// offsets of the recognised headers' first lines in it, and the body.
struct NormalizedMessage {
  std::string headers;    // without the empty line
  std::string_view body;  // into the caller's text or `lines`
  std::string lines;      // the text with every line end made CR LF, when it had other ones
  // For each recognised header (and Content-Type, Content-Length after them), the offset of its
  // first line in `headers`, or npos when absent: the parsers start there instead of searching the
  // whole header block for each header.
  SIZE_T firstLine[SIPH_COUNT + 2];
  // The offset of each recognised header's last line (npos when it has none): the parsers of
  // repeated headers stop there instead of searching the rest of the block for another one.
  SIZE_T lastLine[SIPH_COUNT];
};
constexpr int kContentTypeLine = SIPH_COUNT;
constexpr int kContentLengthLine = SIPH_COUNT + 1;

// True when a blank or tab follows the same character somewhere in the text. Eight characters are
// compared with the eight before them at a time.
bool HasRepeatedBlank(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  // The high bit of each byte that is not zero (exact: no carry crosses into the next byte).
  auto nonZero = [](uint64_t v) { return (((v & kLow) + kLow) | v) & kHigh; };
  const char* c = text.data();
  SIZE_T i = 1;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word = 0;
    uint64_t before = 0;
    memcpy(&word, c + i, 8);
    memcpy(&before, c + i - 1, 8);
    const uint64_t same = ~nonZero(word ^ before) & kHigh;
    const uint64_t blank = ~(nonZero(word ^ (' ' * kOnes)) & nonZero(word ^ ('\t' * kOnes))) & kHigh;
    if ((same & blank) != 0) return true;
  }
  for (; i < text.size(); ++i) {
    if (IsBlank(c[i]) && c[i] == c[i - 1]) return true;
  }
  return false;
}

// The line as CleanLine would write it: the line itself when cleaning changes nothing (no blank at
// either end, no two equal blanks in a row), else the cleaned copy in *scratch.
std::string_view CleanedLine(std::string_view line, std::string* scratch) {
  if (line.empty()) return line;
  if (!IsBlank(line.front()) && !IsBlank(line.back()) && !HasRepeatedBlank(line)) return line;
  CleanLine(line, scratch);
  return *scratch;
}

// SIPNormalizeMessage into the caller's zeroed presence record and *out; false when the message is
// refused.
bool NormalizeMessage(const char* text, SIPHeaderPresence* presence, NormalizedMessage* out) {
  if (text == nullptr) return false;
  SIZE_T length = strlen(text);
  if (length > SIP_MAX_MESSAGE) return false;

  // Empty lines in front of the start line are ignored, not taken for the end of the headers.
  SIZE_T lead = 0;
  while (lead + 1 < length && text[lead] == '\r' && text[lead + 1] == '\n') lead += 2;

  // 1-2. Every line ends in CRLF; the growth is checked before the text is built. The same walk
  // notes where the first empty line after the leading ones starts (valid when nothing is copied).
  SIZE_T grown = 0;
  SIZE_T emptyAt = std::string_view::npos;
  // The first line ends, kept for the line walk below (when the text is not copied).
  constexpr int kKeptLineEnds = 48;
  SIZE_T lineEnds[kKeptLineEnds];
  int keptEnds = 0;
  bool allKept = true;
  for (const char* lf = static_cast<const char*>(memchr(text, '\n', length)); lf != nullptr;
       lf = static_cast<const char*>(memchr(lf + 1, '\n', length - static_cast<SIZE_T>(lf + 1 - text)))) {
    if (keptEnds < kKeptLineEnds) {
      lineEnds[keptEnds++] = static_cast<SIZE_T>(lf - text);
    } else {
      allKept = false;
    }
    if (lf == text || lf[-1] != '\r') {
      ++grown;
    } else if (emptyAt == std::string_view::npos && lf[1] == '\r' && lf[2] == '\n' &&
               static_cast<SIZE_T>(lf - 1 - text) >= lead) {
      emptyAt = static_cast<SIZE_T>(lf - 1 - text);  // lf[1] is inside the text or its NUL
    }
  }
  if (length + grown + 2 > SIP_MAX_MESSAGE) {
    SIPLog("SIPNormalizeMessage: message of %zu characters refused", length + grown);
    return false;
  }
  std::string_view whole(text, length);
  const bool copied = grown > 0 || length < 2 || whole.substr(length - 2) != "\r\n";
  if (copied) {
    // Only a text with other line ends (or none at its end) is copied.
    std::string& s = out->lines;
    s.reserve(length + grown + 2);
    for (SIZE_T i = 0; i < length;) {
      SIZE_T run = i;
      while (run < length && text[run] != '\r' && text[run] != '\n') ++run;
      s.append(text + i, run - i);
      if (run == length) break;
      i = run;
      if (text[i] == '\r' && text[i + 1] == '\n') {
        ++i;  // the LF writes the pair
      } else if (text[i] == '\n') {
        s += "\r\n";
        ++i;
      } else {
        s += text[i++];
      }
    }
    if (s.size() < 2 || s.compare(s.size() - 2, 2, "\r\n") != 0) s += "\r\n";
    whole = s;
  }

  // The copy may have more leading empty lines than the text had (bare LFs made CR LF).
  if (copied) {
    lead = 0;
    while (whole.compare(lead, 2, "\r\n") == 0) lead += 2;
  }
  const bool skipLead = lead > 0 && lead < whole.size();
  if (skipLead) whole.remove_prefix(lead);

  // 3. The body follows the first empty line. Every LF ends a CR LF now, so a line ends just
  // before the first LF after its start.
  SIZE_T empty = std::string_view::npos;
  if (copied || (lead > 0 && !skipLead)) {
    empty = whole.find("\r\n\r\n");
  } else if (emptyAt != std::string_view::npos) {
    empty = emptyAt - lead;
  }
  const std::string_view head = empty == std::string_view::npos ? whole : whole.substr(0, empty + 2);
  out->body = empty == std::string_view::npos ? std::string_view() : whole.substr(empty + 4);

  std::fill(std::begin(out->firstLine), std::end(out->firstLine), std::string::npos);
  std::fill(std::begin(out->lastLine), std::end(out->lastLine), std::string::npos);
  std::string& rebuilt = out->headers;
  rebuilt.reserve(head.size() + 64);
  bool startLine = true;
  // 5. One line (folded lines joined, blanks cleaned) into the rebuilt text; false refuses the
  // message.
  std::string lineScratch;     // a cleaned line that differs from the line
  std::string elementScratch;  // the same for an element of a list header
  std::string nameScratch;     // a name with blanks in it
  auto emit = [&](std::string_view raw) {
    const std::string_view line = CleanedLine(raw, &lineScratch);
    if (line.empty()) return true;
    if (startLine) {
      startLine = false;
      rebuilt += line;
      rebuilt += "\r\n";
      return true;
    }
    // 5.1-5.2 The colon, the name without blanks, one blank after the colon.
    // The name is short and rarely quoted: the colon is looked for by hand up to a quote.
    SIZE_T colon = 0;
    while (colon < line.size() && line[colon] != ':' && line[colon] != '"') ++colon;
    if (colon == line.size()) {
      colon = std::string::npos;
    } else if (line[colon] == '"') {
      colon = FindOutsideQuotes(line, ":", colon);
    }
    if (colon == std::string::npos) return false;
    std::string_view name = line.substr(0, colon);
    if (std::any_of(name.begin(), name.end(), IsBlank)) {
      nameScratch.clear();
      for (char c : name) {
        if (!IsBlank(c)) nameScratch += c;
      }
      name = nameScratch;
    }
    if (name.size() > static_cast<SIZE_T>(SIP_MAX_HEADER_NAME)) {
      SIPLog("SIPNormalizeMessage: header name of %zu characters refused", name.size());
      return false;
    }
    const std::string_view value = line.substr(colon + 1);
    // 5.3 Compact names.
    if (name.size() == 1) {
      if (const char* full = CompactName(name[0])) name = full;
    }
    // 5.4 Presence.
    const int id = PresenceId(name);
    if (id >= 0) {
      if (presence->Present[id] == 0) out->firstLine[id] = rebuilt.size();
      presence->Present[id] = 1;
    } else if (name.size() == 12 || name.size() == 14) {
      const int content = EqualNoCase(name, "Content-Type")     ? kContentTypeLine
                          : EqualNoCase(name, "Content-Length") ? kContentLengthLine
                                                                : -1;
      if (content >= 0 && out->firstLine[content] == std::string::npos) out->firstLine[content] = rebuilt.size();
    }
    // 5.5 List headers: one line per element.
    if (id >= 0 && IsListHeader(id) && FindOutsideQuotes(value, ",") != std::string::npos) {
      SIZE_T start = 0;
      while (true) {
        const SIZE_T comma = FindOutsideQuotes(value, ",", start);
        const std::string_view element = CleanedLine(
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start), &elementScratch);
        if (!element.empty()) {
          out->lastLine[id] = rebuilt.size();
          rebuilt += name;
          rebuilt += ": ";
          rebuilt += element;
          rebuilt += "\r\n";
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      return true;
    }
    if (id >= 0) out->lastLine[id] = rebuilt.size();
    if (name.data() == line.data() && name.size() == colon && !value.empty() && value[0] == ' ') {
      rebuilt.append(line.data(), line.size());  // already "Name: value"
    } else {
      rebuilt += name;
      rebuilt += ':';
      if (value.empty() || value[0] != ' ') rebuilt += ' ';
      rebuilt += value;
    }
    rebuilt += "\r\n";
    return true;
  };

  // 4. Lines, a line that starts with a blank continuing the one before.
  std::string_view current;
  std::string joined;
  bool haveCurrent = false;
  bool isJoined = false;
  bool ok = true;
  // The next LF at or after `from` in head, from the ends the first walk kept where it can.
  int kept = 0;
  const SIZE_T offset = copied ? 0 : static_cast<SIZE_T>(head.data() - text);
  auto nextLf = [&](SIZE_T from) -> SIZE_T {
    if (!copied) {
      while (kept < keptEnds && lineEnds[kept] < offset + from) ++kept;
      if (kept < keptEnds) return lineEnds[kept] - offset < head.size() ? lineEnds[kept] - offset : std::string::npos;
      if (allKept) return std::string::npos;
    }
    const void* lf = memchr(head.data() + from, '\n', head.size() - from);
    return lf == nullptr ? std::string::npos : static_cast<SIZE_T>(static_cast<const char*>(lf) - head.data());
  };
  for (SIZE_T pos = 0; ok && pos < head.size();) {
    const SIZE_T lf = nextLf(pos);
    const SIZE_T end = lf == std::string::npos ? head.size() : lf - 1;
    const std::string_view line = head.substr(pos, end - pos);
    pos = end + 2;
    if (!line.empty() && IsBlank(line[0]) && haveCurrent) {
      if (!isJoined) {
        joined.assign(current);
        isJoined = true;
      }
      SIZE_T k = 0;
      while (k < line.size() && IsBlank(line[k])) ++k;
      joined += ' ';
      joined.append(line.substr(k));
      continue;
    }
    if (haveCurrent) ok = emit(isJoined ? std::string_view(joined) : current);
    current = line;
    haveCurrent = true;
    isJoined = false;
  }
  if (ok && haveCurrent) ok = emit(isJoined ? std::string_view(joined) : current);
  if (!ok) return false;

  // 6. Rebuild.
  const SIZE_T total = rebuilt.size() + 2 + out->body.size();
  if (total > SIP_MAX_MESSAGE) {
    SIPLog("SIPNormalizeMessage: normalised message of %zu characters refused", total);
    return false;
  }
  return true;
}

// The normalised text in a new heap block: the header lines, the empty line and the body.
char* NormalizedText(const NormalizedMessage& message) {
  const std::string& headers = message.headers;
  char* text = static_cast<char*>(HeapAllocExt(headers.size() + 2 + message.body.size() + 1));
  memcpy(text, headers.data(), headers.size());
  memcpy(text + headers.size(), "\r\n", 2);
  if (!message.body.empty()) memcpy(text + headers.size() + 2, message.body.data(), message.body.size());
  return text;
}

}  // namespace

SIPHeaderPresence* SIPNormalizeMessage(const char* text, char** normalized) {
  if (normalized != nullptr) *normalized = nullptr;
  HeapBlockPtr<SIPHeaderPresence> presence(static_cast<SIPHeaderPresence*>(HeapAllocExt(sizeof(SIPHeaderPresence))));
  NormalizedMessage message;
  if (!NormalizeMessage(text, presence.get(), &message)) return nullptr;
  if (normalized != nullptr) *normalized = NormalizedText(message);
  return presence.release();
}

INT32 SIPGetMethodFromText(const char* text) {
  if (text == nullptr) return 0;
  std::string_view method;
  if (!IsRequestLine(StartLineOf(text), &method)) return 0;
  for (const MethodEntry& entry : kMethods) {
    if (method == entry.name) return entry.method;
  }
  return 0;
}

BOOL SIPIsVersionText(const char* text) {
  return text != nullptr && IsVersion(text) ? 1 : 0;
}

BOOL SIPIsRequestLine(const char* text) {
  return text != nullptr && IsRequestLine(StartLineOf(text), nullptr) ? 1 : 0;
}

BOOL SIPIsRequestText(const char* text) {
  return SIPGetMethodFromText(text) != 0 ? 1 : 0;
}

BOOL SIPIsStatusLine(const char* text) {
  return text != nullptr && *text != '\0' && ScanStatus(text, nullptr) ? 1 : 0;
}

BOOL SIPParseRequestLine(const char* text, SIPTransaction* transaction) {
  const std::string_view line = FirstLine(text);
  SIZE_T pos = 0;
  const std::string_view method = NextWord(line, &pos);
  if (method.empty()) return 0;
  CopyField(transaction->MethodText, method, "method");
  const std::string_view uri = NextWord(line, &pos);
  if (!uri.empty()) ParseURI(&transaction->RequestURI, uri);
  const std::string_view version = base::TrimBlanks(line.substr(pos));
  if (!version.empty()) CopyField(transaction->Version, version, "version");
  return 1;
}

BOOL SIPParseStatusLine(const char* text, SIPTransaction* transaction) {
  const std::string_view line = FirstLine(text);
  SIZE_T pos = 0;
  const std::string_view version = NextWord(line, &pos);
  if (version.empty()) return 0;
  CopyField(transaction->Version, version, "version");
  const std::string_view code = NextWord(line, &pos);
  SIZE_T i = (!code.empty() && (code[0] == '-' || code[0] == '+')) ? 1 : 0;
  if (i >= code.size() || !isdigit(static_cast<unsigned char>(code[i]))) return 1;
  transaction->StatusCode = ReadInt(code);
  CopyField(transaction->ReasonPhrase, NextWord(line, &pos), "reason phrase");
  return 1;
}

BOOL SIPIsRequestMessage(const SIPTransaction* t) {
  return t->MessageKind == SIP_MESSAGE_REQUEST || t->MessageKind == SIP_MESSAGE_DIALOG_REQUEST ? 1 : 0;
}

BOOL SIPIsResponseMessage(const SIPTransaction* t) {
  return t->MessageKind == SIP_MESSAGE_RESPONSE || t->MessageKind == SIP_MESSAGE_TRANSACTION_RESPONSE ? 1 : 0;
}

INT32 SIPGetTransactionMethod(const SIPTransaction* t) {
  // The method of each transaction type, server and client.
  static const INT32 kByType[] = {
      0,
      SIP_METHOD_REGISTER,
      SIP_METHOD_REGISTER,
      SIP_METHOD_INVITE,
      SIP_METHOD_INVITE,
      SIP_METHOD_CANCEL,
      SIP_METHOD_CANCEL,
      SIP_METHOD_BYE,
      SIP_METHOD_BYE,
      SIP_METHOD_MESSAGE,
      SIP_METHOD_MESSAGE,
      SIP_METHOD_NOTIFY,
      SIP_METHOD_NOTIFY,
      SIP_METHOD_OPTIONS,
      SIP_METHOD_OPTIONS,
      SIP_METHOD_SUBSCRIBE,
      SIP_METHOD_SUBSCRIBE,
      SIP_METHOD_REFER,
      SIP_METHOD_REFER,
      SIP_METHOD_INFO,
      SIP_METHOD_INFO,
      SIP_METHOD_ACK,
      SIP_METHOD_ACK,
      SIP_METHOD_PRACK,
      SIP_METHOD_PRACK,
  };
  static_assert(std::size(kByType) == SIP_TYPE_PRACK_CLIENT + 1, "a method for every type");
  static_assert(SIP_TYPE_INVITE_SERVER == 3 && SIP_TYPE_OPTIONS_CLIENT == 14, "types pair up in the table's order");
  if (t == nullptr || t->Type < SIP_TYPE_REGISTER_SERVER || t->Type > SIP_TYPE_PRACK_CLIENT) return 0;
  return kByType[t->Type];
}

INT32 SIPIsClientTransaction(const SIPTransaction* t) {
  if (t->Type == SIP_TYPE_NONE) {
    if (SIPIsRequestMessage(t)) return 0;
    if (SIPIsResponseMessage(t)) return 1;
    return -1;
  }
  return (t->Type % 2) == 0 ? 1 : 0;
}

BOOL SIPHasSDPBody(const SIPTransaction* t) {
  return ReadInt(t->ContentLength) > 0 && EqualNoCase(t->ContentType, "application/sdp") ? 1 : 0;
}

BOOL SIPHasSipfragBody(const SIPTransaction* t) {
  return ReadInt(t->ContentLength) > 0 && (StartsWithNoCase(t->ContentType, "application/sipfrag") ||
                                           StartsWithNoCase(t->ContentType, "message/sipfrag"))
             ? 1
             : 0;
}

BOOL SIPHasPIDFBody(const SIPTransaction* t) {
  return ReadInt(t->ContentLength) > 0 && (StartsWithNoCase(t->ContentType, "application/pidf+xml") ||
                                           StartsWithNoCase(t->ContentType, "application/xpidf+xml"))
             ? 1
             : 0;
}

BOOL SIPGetSipfragStatus(INT32* status, const SIPTransaction* t) {
  if (!SIPHasSipfragBody(t) || t->Body == nullptr) return 0;
  INT32 value = 0;
  if (!ScanStatus(t->Body, &value)) return 0;
  *status = value;
  return 1;
}

SIPTransactionPtr SIPCreateParsed(const char* message, const char* body, const SIPTransactionPtr& transaction,
                                  LockedPtr<SIPSOCKET>* connection, char** normalized) {
  if (message == nullptr) return SIPTransactionPtr();
  return SIPCreateParsedMessage(message, body != nullptr ? std::string_view(body) : std::string_view(), transaction,
                                connection, normalized, nullptr);
}

SIPTransactionPtr SIPCreateParsedMessage(const char* message, std::string_view body,
                                         const SIPTransactionPtr& transaction, LockedPtr<SIPSOCKET>* connection,
                                         char** normalized, SIPParseCheck* check) {
  if (normalized != nullptr) *normalized = nullptr;
  // Every path returns this one pointer, so it is never copied on the way out (a copy takes locks).
  SIPTransactionPtr result;
  if (message == nullptr) return result;

  // Normalising first lets a message with bare LF line ends be recognised; nothing is touched
  // before the start line is known to be a request or a status line.
  SIPHeaderPresence presence{};
  NormalizedMessage normal;
  if (!NormalizeMessage(message, &presence, &normal)) return result;
  // Headers are read from the header block only (with its empty line), so a body line can never
  // pass for a header.
  std::string& headerBlock = normal.headers;
  const SIZE_T headerLength = headerBlock.size();
  std::string_view requestMethod;
  const bool request = IsRequestLine(StartLineOf(headerBlock.c_str()), &requestMethod);
  if (!request && !SIPIsStatusLine(headerBlock.c_str())) return result;

  if (transaction.IsSet()) {
    result.ShareFrom(transaction);
  } else {
    // A received message brings its own identifiers: none is made up for it.
    SIPInitMessageTransaction(&result);
  }
  SIPTransaction* t = result.get();
  t_identifierOverflow = 0;
  HeapBlockPtr<char> owned(normalized != nullptr ? NormalizedText(normal) : nullptr);
  headerBlock += "\r\n";
  const char* headers = headerBlock.c_str();
  // Where a recognised header's first line starts; each parser finds its header there at once.
  const SIZE_T* firstLine = normal.firstLine;
  auto at = [&](int id) { return firstLine[id] < headerLength ? headers + firstLine[id] : headers; };
  auto last = [&](int id) { return normal.lastLine[id] < headerLength ? headers + normal.lastLine[id] : nullptr; };
  bool ok = true;

  if (request) {
    t->MessageKind = SIP_MESSAGE_REQUEST;
    SIPParseRequestLine(headers, t);
  } else {
    t->MessageKind = SIP_MESSAGE_RESPONSE;
    SIPParseStatusLine(headers, t);
  }
  const INT32* has = presence.Present;
  if (has[SIPH_FROM]) SIPParseAddressHeader(&t->From, "From", at(SIPH_FROM));
  if (has[SIPH_TO]) SIPParseAddressHeader(&t->To, "To", at(SIPH_TO));
  if (has[SIPH_VIA]) ParseVia(at(SIPH_VIA), last(SIPH_VIA), t);
  if (has[SIPH_CONTACT]) SIPParseAddressHeader(&t->Contact, "Contact", at(SIPH_CONTACT));
  if (has[SIPH_CSEQ]) SIPParseCSeq(at(SIPH_CSEQ), t);
  if (has[SIPH_CALL_ID]) SIPParseCallId(at(SIPH_CALL_ID), t);
  if (check != nullptr) {
    check->Present = presence;
    check->CSeqWellFormed = has[SIPH_CSEQ] && CSeqWellFormed(at(SIPH_CSEQ)) ? 1 : 0;
    std::string_view cseq;
    if (!check->CSeqWellFormed && has[SIPH_CSEQ] && FindHeader(at(SIPH_CSEQ), "CSeq", &cseq) != nullptr) {
      check->MalformedCSeq.assign(base::TrimBlanks(cseq));
    }
  }

  if (connection != nullptr && connection->IsSet()) {
    SIPTransactionPtr found;
    const SIPHooks& hooks = SIPGetHooks();
    if (hooks.SIPFindConnectionTransaction == nullptr ||
        !hooks.SIPFindConnectionTransaction(result, connection, &found) || !found.IsSet()) {
      ok = false;
    } else {
      SIPTransaction::SetBased(t, found);
    }
  }

  if (ok) {
    const SIPHooks& hooks = SIPGetHooks();
    auto parseChallenge = hooks.SIPParseChallenge != nullptr ? hooks.SIPParseChallenge : SIPParseChallenge;
    if (has[SIPH_WWW_AUTHENTICATE]) parseChallenge("WWW-Authenticate", at(SIPH_WWW_AUTHENTICATE), t);
    if (has[SIPH_PROXY_AUTHENTICATE] && t->Challenge.Scheme[0] == '\0')
      parseChallenge("Proxy-Authenticate", at(SIPH_PROXY_AUTHENTICATE), t);
    if (has[SIPH_RECORD_ROUTE]) ParseRouteSet("Record-Route", at(SIPH_RECORD_ROUTE), last(SIPH_RECORD_ROUTE), t);
    if (has[SIPH_ROUTE] && SIPCountRoutes(t->RouteSet) == 0)
      ParseRouteSet("Route", at(SIPH_ROUTE), last(SIPH_ROUTE), t);
    if (has[SIPH_EVENT]) SIPParseEvent(at(SIPH_EVENT), t);
    if (has[SIPH_SUBSCRIPTION_STATE]) SIPParseSubscriptionState(at(SIPH_SUBSCRIPTION_STATE), t);
    if (has[SIPH_REFER_TO]) SIPParseReferTo(at(SIPH_REFER_TO), t);
    if (has[SIPH_REFERRED_BY]) SIPParseReferredBy(at(SIPH_REFERRED_BY), t);
    if (has[SIPH_REPLACES]) SIPParseReplaces(&t->Replaces, at(SIPH_REPLACES));
    if (has[SIPH_EXPIRES]) SIPParseExpires(at(SIPH_EXPIRES), t);
    if (has[SIPH_REASON]) SIPParseReason(at(SIPH_REASON), t);
    // Both content headers are found from the first of them on (from the empty line when neither is there).
    const SIZE_T content = std::min(firstLine[kContentTypeLine], firstLine[kContentLengthLine]);
    SIPParseContentHeaders(headers + std::min(content, headerLength), t);
  }
  if (ok && t_identifierOverflow != 0) {
    SIPLog("SIPCreateParsed: [REJECTED] SIP: %08X - identifier too long", SIPTraceId(t));
    ok = false;
  }
  if (ok) {
    FreeBody(t);
    if (!body.empty()) {
      // A body is any octets: the heap copy keeps them all, NUL included, and ends in a NUL.
      t->Body = static_cast<char*>(HeapAllocExt(body.size() + 1));
      memcpy(t->Body, body.data(), body.size());
      t->BodyLength = static_cast<INT32>(body.size());
    }
    if (SIPHasSDPBody(t) && t->Body != nullptr) {
      const bool ack = request && requestMethod == "ACK";
      SIPSDPInfo* slot = (!request || ack) ? &t->AnswerSDP : &t->OfferSDP;
      if (SIPGetHooks().ParseSDP != nullptr)
        SIPGetHooks().ParseSDP(t->Body, slot);
      else
        SIPParseSDP(slot, t->Body);
    }
  }
  if (!ok) {
    result.Release();
    return result;
  }
  SIPLog("SIPCreateParsed: SIP: %08X", SIPTraceId(t));
  if (normalized != nullptr) *normalized = owned.release();
  return result;
}

SIPTransactionPtr SIPCopyParsedMessage(const SIPTransactionPtr& destination, const SIPTransactionPtr& source) {
  SIPTransactionPtr none;
  if (!destination.IsSet() || !source.IsSet()) return none;
  SIPTransaction* d = destination.get();
  const SIPTransaction* s = source.get();
  if (d == s) {
    SIPTransactionPtr same;
    same.ShareFrom(destination);
    return same;
  }
  SIPLockScope lock;
  memcpy(d->Version, s->Version, sizeof(d->Version));
  bool copied = true;
  if (SIPIsRequestMessage(s)) {
    memcpy(d->MethodText, s->MethodText, sizeof(d->MethodText));
    d->RequestURI = s->RequestURI;
  } else if (SIPIsResponseMessage(s)) {
    d->StatusCode = s->StatusCode;
  } else {
    copied = false;
  }
  if (copied) {
    d->CSeqNumber = s->CSeqNumber;
    memcpy(d->CSeqMethod, s->CSeqMethod, sizeof(d->CSeqMethod));
    d->Via = s->Via;
    d->RouteSet = s->RouteSet;
    memcpy(d->CallId, s->CallId, sizeof(d->CallId));
    if (s->To.Address.Host[0] != '\0') d->To = s->To;
    if (s->From.Address.Host[0] != '\0') d->From = s->From;
    if (s->Contact.Address.Host[0] != '\0') d->Contact = s->Contact;
    if (s->EventType[0] != '\0') {
      memcpy(d->EventType, s->EventType, sizeof(d->EventType));
      memcpy(d->EventId, s->EventId, sizeof(d->EventId));
    }
    if (s->SubscriptionState.State[0] != '\0') d->SubscriptionState = s->SubscriptionState;
    if (s->ReasonProtocol[0] != '\0') {
      memcpy(d->ReasonProtocol, s->ReasonProtocol, sizeof(d->ReasonProtocol));
      d->ReasonCause = s->ReasonCause;
      memcpy(d->ReasonText, s->ReasonText, sizeof(d->ReasonText));
    }
    if (s->ExpiresText[0] != '\0') memcpy(d->ExpiresText, s->ExpiresText, sizeof(d->ExpiresText));
    if (s->Challenge.Scheme[0] != '\0') d->Challenge = s->Challenge;
    if (s->UserAgent[0] != '\0') memcpy(d->UserAgent, s->UserAgent, sizeof(d->UserAgent));
    if (s->ReferTo.Address.Host[0] != '\0') d->ReferTo = s->ReferTo;
    if (s->ReferredBy.Address.Host[0] != '\0') d->ReferredBy = s->ReferredBy;
    if (s->Replaces.CallId[0] != '\0') d->Replaces = s->Replaces;
    if (s->ContentType[0] != '\0') memcpy(d->ContentType, s->ContentType, sizeof(d->ContentType));
    if (s->ContentLength[0] != '\0') memcpy(d->ContentLength, s->ContentLength, sizeof(d->ContentLength));
    if (s->OfferSDP.Present) d->OfferSDP = s->OfferSDP;
    if (s->AnswerSDP.Present) d->AnswerSDP = s->AnswerSDP;
    if (s->ThirdSDP.Present) d->ThirdSDP = s->ThirdSDP;
  }
  if (!copied) return none;
  SIPTransactionPtr result;
  result.ShareFrom(destination);
  return result;
}
