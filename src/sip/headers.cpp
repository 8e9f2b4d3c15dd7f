// Header and URI parsers over normalised message text (one value per line, one blank after each colon).
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/heap.h"
#include "sip/message.h"
#include "sip/services.h"
#include "sip/text_internal.h"
#include "sip/transaction.h"

namespace sipinternal {

// Turns header lines and URIs of a message into fields of the transaction records, and URI records
// back into text. A typical header parser finds its line with FindHeader, trims the value, cuts
// the leading word or address off its front, lets ParamReader take the parameters it knows and
// stores the remainder as Params. Values are largely views into the message text, which must stay
// unchanged until the parser returns. Over-long values are settled by OverLongFieldLength, which
// counts refused identifiers per thread in t_identifierOverflow.
thread_local int t_identifierOverflow = 0;

// Returns how many characters to keep in a field of size bytes, NUL included. Forty characters for
// a 32-byte field are cut to 31, but an identifier gives 0 and raises the counter: a cut tag or
// branch would no longer equal the peer's and might equal another one.
SIZE_T OverLongFieldLength(SIZE_T length, SIZE_T size, const char* name, bool identifier) {
  if (identifier) {
    ++t_identifierOverflow;
    SIPLog("SIPParse: %s of %zu characters refused (at most %zu)", name, length, size - 1);
    return 0;
  }
  SIPLog("SIPParse: %s of %zu characters cut to %zu", name, length, size - 1);
  return size - 1;
}

SIZE_T FindOutsideQuotes(std::string_view text, std::string_view set, SIZE_T from) {
  // Callers step to one past a separator, which may be the end of the text; that simply finds
  // nothing.
  if (from >= text.size()) return std::string::npos;
  if (set.size() == 1 && set[0] != '"') {
    // Most texts have no quote in front of the character: it is found at once.
    const char* begin = text.data() + from;
    const void* hit = memchr(begin, set[0], text.size() - from);
    if (hit == nullptr) return std::string::npos;
    const SIZE_T at = static_cast<SIZE_T>(static_cast<const char*>(hit) - text.data());
    // A quote in front of the hit means the hit may lie inside a quoted string, so the walk below
    // has to decide.
    if (memchr(begin, '"', at - from) == nullptr) return at;
  }
  // The walk assumes that from itself lies outside quotes. In "a\";b";c the escaped quote does not
  // close the string, so the ";" found is the one at index 7.
  bool quoted = false;
  for (SIZE_T i = from; i < text.size(); ++i) {
    char c = text[i];
    if (quoted && c == '\\') {
      ++i;  // a quoted pair: the next character is literal
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (set.size() == 1 ? c == set[0] : set.find(c) != std::string_view::npos)) {
      return i;
    }
  }
  return std::string::npos;
}

std::string RemoveBlanksOutsideQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool quoted = false;
  for (SIZE_T i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both characters of a quoted pair are copied together; otherwise an escaped quote would flip
    // quoted and blanks inside the string would be lost.
    if (quoted && c == '\\' && i + 1 < text.size()) {
      out += c;
      out += text[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && IsBlank(c)) continue;
    out += c;
  }
  return out;
}

// Takes off one outer pair of quotes and leaves backslashes inside as they are. The size test
// keeps a lone quote from counting as both ends.
std::string Unquote(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    return std::string(text.substr(1, text.size() - 2));
  return std::string(text);
}

// Reads leading digits and ignores what follows, so "70;x" gives 70; a text without digits gives
// 0, the same as a real zero.
INT32 ReadInt(std::string_view text) {
  SIZE_T i = 0;
  while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long v = 0;
  bool any = false;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) {
    any = true;
    // Once the value reaches the 32-bit maximum no more digits are added, which keeps the 64-bit
    // sum from overflowing on a long run. "-99999999999" ends as -2147483647.
    if (v < 0x7FFFFFFFLL) v = v * 10 + (text[i] - '0');
    ++i;
  }
  if (!any) return 0;
  if (v > 0x7FFFFFFFLL) v = 0x7FFFFFFFLL;
  return static_cast<INT32>(negative ? -v : v);
}

// Cuts the part before the first terminator off the value and returns it trimmed. A value that
// starts with a terminator gives an empty part.
std::string_view TakeLeading(std::string_view* value, std::string_view terminators) {
  auto isTerminator = [&](char c) {
    for (char t : terminators) {
      if (c == t) return true;
    }
    return false;
  };
  SIZE_T end = 0;
  if (terminators.size() == 1) {
    end = std::min(value->find(terminators[0]), value->size());  // ";" mostly: the library finds it
  } else {
    while (end < value->size() && !isTerminator((*value)[end])) ++end;
  }
  // Without a terminator the whole value is the leading part, and nothing is left for the caller
  // to read.
  if (end == value->size()) {
    const std::string_view all = base::TrimBlanks(*value);
    *value = std::string_view();
    return all;
  }
  const std::string_view lead = base::TrimBlanks(value->substr(0, end));
  // A whole run of terminators is skipped, so with "/ \t" the text "SIP / 2.0 / UDP h" gives "SIP"
  // and leaves "2.0 / UDP h".
  SIZE_T rest = end;
  while (rest < value->size() && isTerminator((*value)[rest])) ++rest;
  value->remove_prefix(rest);
  return lead;
}

// Removes the first parameter of that name and returns its value: taking "tag" from
// "a=1;tag=x;b=2" gives "x" and leaves "a=1;b=2". When it is not found, the value stays as it was.
bool TakeParam(std::string* value, const char* name, std::string* out) {
  // Parameters are the ";"-separated parts outside quotes, compared without their outer blanks;
  // they are read in place, so a parameter that is not there costs no allocation.
  const std::string_view text(*value);
  const std::string_view key(name);
  for (SIZE_T start = 0;;) {
    const SIZE_T semi = FindOutsideQuotes(text, ";", start);
    const std::string_view part =
        base::TrimBlanks(text.substr(start, (semi == std::string::npos ? text.size() : semi) - start));
    SIZE_T after = key.size();
    // The name must end where the key ends, so "tag" does not match "tagging=1". A parameter
    // without "=" matches too and has an empty value.
    if (StartsWithNoCase(part, key) && (after == part.size() || part[after] == '=' || IsBlank(part[after]))) {
      while (after < part.size() && (part[after] == '=' || IsBlank(part[after]))) ++after;
      if (out != nullptr) out->assign(part.substr(after));
      // The others stay as they were, the empty ones dropped.
      std::string rebuilt;
      // Built in a text of its own because the views still point into *value, which may be
      // replaced when the loop is done but not before.
      rebuilt.reserve(text.size());
      for (SIZE_T from = 0;;) {
        const SIZE_T cut = FindOutsideQuotes(text, ";", from);
        const std::string_view other = text.substr(from, (cut == std::string::npos ? text.size() : cut) - from);
        // The taken part is recognised by its start position, so a second parameter of the same
        // name is kept.
        if (from != start && !base::TrimBlanks(other).empty()) {
          if (!rebuilt.empty()) rebuilt += ';';
          rebuilt += other;
        }
        if (cut == std::string::npos) break;
        from = cut + 1;
      }
      *value = std::move(rebuilt);
      return true;
    }
    if (semi == std::string::npos) return false;
    start = semi + 1;
  }
}

// Splits the value once, so that taking several parameters needs no rebuilding in between. The
// parts are views: the text handed in must outlive the reader.
ParamReader::ParamReader(std::string_view value) : value_(value) {
  for (SIZE_T start = 0;;) {
    const SIZE_T semi = FindOutsideQuotes(value, ";", start);
    if (count_ == kMaxParts) {
      // More parameters than the reader holds: the value is taken apart one call at a time.
      fallback_ = true;
      copy_.assign(value);
      return;
    }
    const std::string_view raw = value.substr(start, (semi == std::string_view::npos ? value.size() : semi) - start);
    // The trimmed form serves for comparing names; the raw form is what Rest joins again, as
    // TakeParam would have left it.
    parts_.at[count_++] = Part{raw, base::TrimBlanks(raw), false};
    if (semi == std::string_view::npos) return;
    start = semi + 1;
  }
}

bool ParamReader::Take(std::string_view name, std::string_view* value) {
  if (fallback_) {
    // Here the value returned points into taken_, so a caller must use or copy it before the next
    // Take.
    if (!TakeParam(&copy_, std::string(name).c_str(), &taken_)) return false;
    if (value != nullptr) *value = taken_;
    return true;
  }
  for (int i = 0; i < count_; ++i) {
    Part& part = parts_.at[i];
    const std::string_view text = part.trimmed;
    SIZE_T after = name.size();
    // The same whole-name test as in TakeParam. A part already taken is passed over, so a second
    // Take of a name reaches its duplicate.
    if (part.taken || !StartsWithNoCase(text, name) ||
        (after != text.size() && text[after] != '=' && !IsBlank(text[after]))) {
      continue;
    }
    while (after < text.size() && (text[after] == '=' || IsBlank(text[after]))) ++after;
    if (value != nullptr) *value = text.substr(after);
    part.taken = true;
    anyTaken_ = true;
    return true;
  }
  return false;
}

std::string ParamReader::Rest() const {
  if (fallback_) return RestParams(copy_);
  // With nothing taken the value is used as it came, empty parts included: "a;;b" stays so, while
  // a successful Take would have dropped the gap.
  if (!anyTaken_) return RestParams(value_);
  // A taken parameter leaves the others joined again, the empty ones dropped.
  std::string left;
  for (int i = 0; i < count_; ++i) {
    const Part& part = parts_.at[i];
    if (part.taken || part.trimmed.empty()) continue;
    if (!left.empty()) left += ';';
    left += part.raw;
  }
  return RestParams(left);
}

// " ;a = 1" becomes "a=1". Callers print a ";" in front of this text themselves, which is why the
// leading ones go.
std::string RestParams(std::string_view value) {
  std::string rest = RemoveBlanksOutsideQuotes(value);
  while (!rest.empty() && rest.front() == ';') rest.erase(0, 1);
  return rest;
}

// Copies the view into a string for callers that change the value or need a terminator. On a miss
// the string is left alone.
const char* FindHeader(const char* text, const char* name, std::string* value, const char** next) {
  std::string_view found;
  const char* at = FindHeader(text, name, &found, next);
  if (at != nullptr && value != nullptr) value->assign(found);
  return at;
}

// Returns the start of the matching line, with the untrimmed value up to its CR or LF. *next is
// the start of the following line, so passing it back as text finds the next header of the same
// name.
const char* FindHeader(const char* text, const char* name, std::string_view* value, const char** next) {
  if (text == nullptr || name == nullptr || *name == '\0') return nullptr;
  const SIZE_T nameLength = strlen(name);
  // The parsers start at the header's own line, so the first line nearly always holds it; names
  // are compared without case in the C locale, character by character up to the first difference.
  auto nameAt = [&](const char* p) {
    for (SIZE_T i = 0; i < nameLength; ++i) {
      if (base::FoldAscii(p[i]) != base::FoldAscii(name[i])) return false;  // a NUL differs too
    }
    return true;
  };
  // From line start to line start: a line starts after a CR or an LF (a name never starts with
  // either, so a run of them is skipped at once).
  for (const char* p = text; *p != '\0';) {
    if (nameAt(p)) {
      const char* q = p + nameLength;
      while (IsBlank(*q)) ++q;
      // Requiring the colon after optional blanks keeps "To" from matching a line that starts with
      // "Token:".
      if (*q == ':') {
        ++q;
        const char* end = q + strcspn(q, "\r\n");
        if (value != nullptr) *value = std::string_view(q, static_cast<SIZE_T>(end - q));
        if (next != nullptr) {
          while (*end == '\r' || *end == '\n') ++end;
          *next = end;
        }
        return p;
      }
    }
    // Jumps to the end of the line, so a name inside another header's value is not taken for a
    // header.
    p = strpbrk(p, "\r\n");
    if (p == nullptr) break;
    while (*p == '\r' || *p == '\n') ++p;
  }
  return nullptr;
}

}  // namespace sipinternal

using namespace sipinternal;

namespace {

bool IsHex(char c) {
  return isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The first "%" decides for the whole text: two hex digits after it mean that the text counts as
// escaped already.
bool HasValidEscape(const std::string& text) {
  SIZE_T pct = text.find('%');
  return pct != std::string::npos && pct + 2 < text.size() + 0 && IsHex(text[pct + 1]) && IsHex(text[pct + 2]);
}

void ReplaceAll(std::string* text, std::string_view from, std::string_view to) {
  SIZE_T pos = 0;
  while ((pos = text->find(from, pos)) != std::string::npos) {
    text->replace(pos, from.size(), to);
    // Stepping over the inserted text keeps it from being searched again, so the loop ends even if
    // the replacement contains the pattern.
    pos += to.size();
  }
}

std::string EscapeReservedText(std::string text) {
  static const char* const kPairs[][2] = {{";", "%3B"}, {"/", "%2F"}, {"?", "%3F"}, {":", "%3A"}, {"@", "%40"},
                                          {"&", "%26"}, {"=", "%3D"}, {"+", "%2B"}, {"$", "%24"}, {",", "%2C"}};
  // The order of the pairs does not matter: the replacements consist of "%", digits and letters,
  // and none of these is itself replaced.
  for (const auto& pair : kPairs) ReplaceAll(&text, pair[0], pair[1]);
  return text;
}

// The characters that make a user part need escaping or decoding.
constexpr std::string_view kUserSpecials = "%;/?:@&=+$,";

// The user part holds one of kUserSpecials (a plain walk: the set's find makes a call per character).
bool HasUserSpecial(std::string_view user) {
  static constexpr auto kSpecial = [] {
    std::array<bool, 256> table{};
    for (char special : kUserSpecials) table[static_cast<unsigned char>(special)] = true;
    return table;
  }();
  for (char c : user) {
    // The cast matters: a plain char may be negative for bytes from 0x80 up and would index in
    // front of the table.
    if (kSpecial[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

std::string NormalizeUserText(const std::string& user) {
  if (!HasUserSpecial(user)) return user;  // nothing to escape or decode
  // Text without escapes is escaped first and then partly decoded, which leaves "@" as the changed
  // character: "a@b" becomes "a%40b", while "1;x" comes back as "1;x". Text that is escaped
  // already is just decoded: "a%3Bb" becomes "a;b".
  std::string text = HasValidEscape(user) ? user : EscapeReservedText(user);
  static const char* const kDecode[][2] = {{"%3A", ":"}, {"%3B", ";"}, {"%2F", "/"}, {"%26", "&"},
                                           {"%3D", "="}, {"%2B", "+"}, {"%24", "$"}, {"%2C", ","},
                                           {"%2A", "*"}, {"%7E", "~"}, {"%3F", "?"}};
  for (const auto& pair : kDecode) ReplaceAll(&text, pair[0], pair[1]);
  return text;
}

// The block comes from HeapAllocExt and passes to the caller.
char* HeapText(const std::string& text) {
  char* out = static_cast<char*>(HeapAllocExt(text.size() + 1));
  memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

// True when the text after the colon at `colon` is a port (digits up to the end, ";" or "?").
bool ColonStartsPort(std::string_view text, SIZE_T colon) {
  SIZE_T i = colon + 1;
  if (i >= text.size() || !isdigit(static_cast<unsigned char>(text[i]))) return false;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
  // Tells "example.org:5060;lr", where the colon starts a port, from "sip:100@h", where the digits
  // end at "@" and the colon ends a scheme.
  return i == text.size() || text[i] == ';' || text[i] == '?';
}

// CopyField of the value in lower case.
template <SIZE_T N>
void CopyLowerField(char (&field)[N], std::string_view value, const char* name) {
  const SIZE_T length = FieldLength(value.size(), N, name, false);
  for (SIZE_T i = 0; i < length; ++i) field[i] = base::FoldAscii(value[i]);
  field[length] = '\0';
}

// The URI is read in place: only a user part to decode and a parameter list make texts of their own.
void ParseURIText(SIPAddress* address, std::string_view text) {
  text = base::TrimBlanks(text);
  SIZE_T colon = text.find(':');
  // A URI may come without a scheme. In "example.org:5060" the colon belongs to the port, so no
  // scheme is cut off and Scheme stays as it was.
  if (colon != std::string_view::npos && !ColonStartsPort(text, colon)) {
    CopyField(address->Scheme, text.substr(0, colon), "URI scheme");
    text.remove_prefix(colon + 1);
  }
  // The last "@" outside quotes; a URI without quotes (nearly every one) is searched from its end.
  bool quoted = false;
  const bool hasQuote = text.find('"') != std::string_view::npos;
  SIZE_T at = hasQuote ? std::string_view::npos : text.rfind('@');
  for (SIZE_T i = 0; hasQuote && i < text.size(); ++i) {
    if (quoted && text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && text[i] == '@') {
      at = i;
    }
  }
  // The user part is removed before "?", ":" and ";" are searched for, so these characters inside
  // a user name do not split the URI.
  if (at != std::string_view::npos) {
    const std::string_view user = text.substr(0, at);
    if (!HasUserSpecial(user)) {
      CopyField(address->User, user, "URI user");
    } else {
      CopyField(address->User, NormalizeUserText(std::string(user)), "URI user");
    }
    text.remove_prefix(at + 1);
  }
  SIZE_T question = text.find('?');
  if (question != std::string_view::npos) {
    CopyField(address->Headers, text.substr(question + 1), "URI headers");
    text = text.substr(0, question);
  }
  // A bracketed IPv6 reference keeps its colons.
  SIZE_T hostEnd = 0;
  if (!text.empty() && text[0] == '[') {
    SIZE_T close = text.find(']');
    // The search for the port begins after the bracket: "[::1]:5060" gives hostEnd 5, the host
    // "[::1]" and the port "5060". An unclosed bracket makes the whole text the host.
    hostEnd = close == std::string_view::npos ? text.size() : close + 1;
  }
  SIZE_T portColon = text.find(':', hostEnd);
  SIZE_T semi = text.find(';', hostEnd);
  // A colon behind the first ";" belongs to a parameter value, not to a port.
  if (portColon != std::string_view::npos && (semi == std::string_view::npos || portColon < semi)) {
    CopyLowerField(address->Host, base::TrimBlanks(text.substr(0, portColon)), "URI host");
    SIZE_T portEnd = text.find(';', portColon);
    CopyField(address->Port,
              base::TrimBlanks(text.substr(
                  portColon + 1, portEnd == std::string_view::npos ? std::string_view::npos : portEnd - portColon - 1)),
              "URI port");
    text.remove_prefix(portEnd == std::string_view::npos ? text.size() : portEnd);
  } else {
    CopyLowerField(address->Host, base::TrimBlanks(text.substr(0, semi)), "URI host");
    text.remove_prefix(semi == std::string_view::npos ? text.size() : semi);
  }
  if (text.empty()) {
    CopyField(address->Params, std::string_view(), "URI parameters");
    return;
  }
  ParamReader params(text);
  std::string_view value;
  // Parameters with a field of their own are taken out, so Params keeps the others and
  // FormatURIText does not print one twice.
  if (params.Take("transport", &value)) CopyField(address->Transport, value, "URI transport");
  if (params.Take("user", &value)) CopyField(address->UserParam, value, "URI user parameter");
  if (params.Take("method", &value)) CopyField(address->Method, value, "URI method");
  if (params.Take("ttl", &value)) address->Ttl = ReadInt(value);
  if (params.Take("maddr", &value)) CopyField(address->MAddr, value, "URI maddr");
  if (params.Take("lr")) address->LooseRoute = 1;
  CopyField(address->Params, params.Rest(), "URI parameters");
}

void ClearURIFields(SIPAddress* address) {
  // The display name stands outside the URI, so it is saved across the reset; parsing a new URI
  // into a record keeps the name shown with it.
  char display[sizeof(address->DisplayName)];
  memcpy(display, address->DisplayName, sizeof(display));
  ResetRecord(address);
  memcpy(address->DisplayName, display, sizeof(display));
}

// ParseNameAddrText into an address that is empty already.
void ParseNameAddrInto(SIPAddress* address, std::string_view input) {
  const std::string_view text = base::TrimBlanks(input);
  // Without "<" the whole text is read as a URI, parameters included. Header parameters must
  // therefore be cut off first, as CutAddress does.
  SIZE_T lt = FindOutsideQuotes(text, "<");
  if (lt == std::string_view::npos) {
    ParseURIText(address, text);
    return;
  }
  std::string_view display = base::TrimBlanks(text.substr(0, lt));
  if (display.size() >= 2 && display.front() == '"' && display.back() == '"') {
    display = display.substr(1, display.size() - 2);
  }
  CopyField(address->DisplayName, display, "display name");
  SIZE_T gt = text.find('>', lt + 1);
  ParseURIText(address, text.substr(lt + 1, gt == std::string_view::npos ? std::string_view::npos : gt - lt - 1));
}

void ParseNameAddrText(SIPAddress* address, std::string_view input) {
  ResetRecord(address);
  ParseNameAddrInto(address, input);
}

// Cuts the address off the value, in place; the value keeps the header parameters. *unclosed is
// set when the address opens with "<" and no ">" closes it (the name-addr parse reads to the end).
std::string_view CutAddress(std::string_view* value, bool* unclosed) {
  std::string_view address;
  *unclosed = false;
  SIZE_T lt = FindOutsideQuotes(*value, "<");
  if (lt != std::string_view::npos) {
    // For "A" <sip:a@h;lr>;tag=1 the address runs through ">", so lr stays with the URI and the
    // value keeps tag=1.
    SIZE_T gt = FindOutsideQuotes(*value, ">", lt);
    SIZE_T cut = gt == std::string_view::npos ? value->size() : gt + 1;
    address = value->substr(0, cut);
    *unclosed = gt == std::string_view::npos;
    value->remove_prefix(cut);
  } else {
    // Without brackets the first ";" ends the address: in sip:a@h;tag=1 the tag belongs to the
    // header, not to the URI.
    SIZE_T semi = value->find(';');
    address = value->substr(0, semi);
    value->remove_prefix(semi == std::string_view::npos ? value->size() : semi + 1);
  }
  *value = base::TrimBlanks(*value);
  if (!value->empty() && value->front() == ';') *value = base::TrimBlanks(value->substr(1));
  return address;
}

// CutAddress on a text of its own; an unclosed address gets its ">".
std::string SplitAddress(std::string* value) {
  std::string_view rest(*value);
  bool unclosed = false;
  // Copied out here because the view points into *value, which is replaced below.
  std::string address(CutAddress(&rest, &unclosed));
  if (unclosed) address += '>';
  *value = std::string(rest);
  return address;
}

// Prints the record as a URI, the known parameters from their own fields and then the rest from
// Params. A missing scheme is filled in when SIPURI_DEFAULT_SCHEME is set.
std::string FormatURIText(const SIPAddress* a, DWORD flags) {
  std::string out;
  if ((flags & SIPURI_NO_SCHEME) == 0) {
    if (a->Scheme[0] != '\0') {
      out += a->Scheme;
      out += ':';
    } else if ((flags & SIPURI_DEFAULT_SCHEME) != 0) {
      out += "sip:";
    }
  }
  std::string user = a->User[0] != '\0' ? NormalizeUserText(a->User) : std::string();
  if (!user.empty()) out += user + "@";
  out += a->Host;
  if ((flags & SIPURI_USER_HOST) == 0) {
    if (a->Port[0] != '\0') out += std::string(":") + a->Port;
    if (a->MAddr[0] != '\0') out += std::string(";maddr=") + a->MAddr;
    if (a->Transport[0] != '\0') out += std::string(";transport=") + a->Transport;
    if (a->UserParam[0] != '\0') out += std::string(";user=") + a->UserParam;
    if ((flags & SIPURI_NO_METHOD) == 0 && a->Method[0] != '\0') out += std::string(";method=") + a->Method.c_str();
    if (a->Ttl != 0) out += ";ttl=" + std::to_string(a->Ttl);
    if (a->LooseRoute != 0) out += ";lr";
    if (a->Params[0] != '\0') out += std::string(";") + a->Params.c_str();
    if ((flags & SIPURI_NO_HEADERS) == 0 && a->Headers[0] != '\0') out += std::string("?") + a->Headers.c_str();
  }
  if ((flags & SIPURI_NAME_ADDR) != 0) {
    // The user part stands in for a missing display name, giving "bob" <sip:bob@h>; with neither,
    // the quotes are empty.
    out = "\"" + (a->DisplayName[0] != '\0' ? std::string(a->DisplayName) : user) + "\" <" + out + ">";
  }
  return out;
}

// Returns the full length like snprintf, so a result of outSize or more tells the caller that the
// text was cut. Ten characters into 8 bytes copy 7 and return 10.
SIZE_T CopyOut(const std::string& text, char* out, SIZE_T outSize) {
  if (out != nullptr && outSize > 0) {
    SIZE_T n = text.size() < outSize ? text.size() : outSize - 1;
    memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return text.size();
}

}  // namespace

// ---- Lookup ----

const char* FindHeaderValue(const char* text, const char* name, char* value, SIZE_T valueSize) {
  std::string found;
  const char* at = FindHeader(text, name, &found);
  if (at != nullptr && value != nullptr) CopyOut(found, value, valueSize);
  return at;
}

// ---- URI functions ----

BOOL SIPParseURI(SIPAddress* address, const char* text) {
  sipinternal::ParseURI(address, text != nullptr ? text : "");
  return 1;
}

void sipinternal::ParseURI(SIPAddress* address, std::string_view text) {
  ClearURIFields(address);
  ParseURIText(address, text);
}

BOOL SIPParseNameAddr(SIPAddress* address, const char* text) {
  ParseNameAddrText(address, text != nullptr ? text : "");
  return 1;
}

BOOL SIPSplitAddressParams(char* address, SIZE_T addressSize, char* value) {
  std::string v = value != nullptr ? value : "";
  std::string a = SplitAddress(&v);
  CopyOut(a, address, addressSize);
  // The value is input and output: it goes in as a header value and comes out holding the
  // parameters after the address.
  if (value != nullptr) strcpy(value, v.c_str());  // never longer than before
  return 1;
}

SIZE_T SIPFormatURI(const SIPAddress* address, char* out, SIZE_T outSize, DWORD flags) {
  return CopyOut(FormatURIText(address, flags), out, outSize);
}

// Writes scheme, user and host without port or parameters. The result is 1 when user and host are
// both there; otherwise the text is incomplete, "sip:" alone when the user is missing.
BOOL SIPFormatAddress(const SIPAddress* address, char* out, SIZE_T outSize) {
  std::string text = address->Scheme[0] != '\0' ? std::string(address->Scheme) + ":" : std::string("sip:");
  if (address->User[0] == '\0') {
    CopyOut(text, out, outSize);
    return 0;
  }
  text += NormalizeUserText(address->User) + "@" + address->Host;
  CopyOut(text, out, outSize);
  return address->Host[0] != '\0' ? 1 : 0;
}

char* SIPNormalizeUserPart(const char* text) {
  return HeapText(NormalizeUserText(text != nullptr ? text : ""));
}

char* SIPEscapeReserved(char* text, SIZE_T size) {
  // Works on a copy and writes back into the same buffer, so size must allow for growth: "a;b"
  // becomes "a%3Bb" and needs 6 bytes. What does not fit is cut.
  CopyOut(EscapeReservedText(text), text, size);
  return text;
}

char* SIPEnsureSipScheme(char* text, SIZE_T size) {
  std::string t = Unquote(Trim(text));
  if (t.find("sip:") == std::string::npos && t.find("sips:") == std::string::npos) t = "sip:" + t;
  CopyOut(t, text, size);
  return text;
}

char* SIPNormalizeURI(const char* input) {
  std::string text = input != nullptr ? input : "";
  SIZE_T at = text.find('@');
  // A text without "@" is returned as a copy, unchanged.
  if (at == std::string::npos) return HeapText(text);
  text = text.substr(0, at) + Lower(std::string_view(text).substr(at));
  SIZE_T colon = text.find(':');
  if (colon != std::string::npos) {
    if (EqualNoCase(std::string_view(text).substr(0, colon), "sip")) {
      text.replace(0, colon, "sip");
    } else {
      text = "sip:" + text.substr(colon + 1);
    }
  } else {
    text = "sip:" + text;
  }
  return HeapText(text);
}

BOOL SIPSplitUserHost(char* host, SIZE_T hostSize, const char* input, char* user, SIZE_T userSize) {
  std::string text = input != nullptr ? input : "";
  SIZE_T at = text.find('@');
  // Both output buffers stay untouched on this return, so the caller has to check the result
  // before reading them.
  if (at == std::string::npos) return 0;
  std::string u = text.substr(0, at);
  if (u.rfind("sip:", 0) == 0) u.erase(0, 4);
  CopyOut(u, user, userSize);
  CopyOut(Lower(std::string_view(text).substr(at + 1)), host, hostSize);
  return 1;
}

BOOL SIPEventMatches(const char* typeA, const char* idA, const char* typeB, const char* idB) {
  std::string a = typeA != nullptr ? typeA : "";
  std::string b = typeB != nullptr ? typeB : "";
  // The type "refer" is compared without case, other event types exactly.
  bool typesEqual = EqualNoCase(a, "refer") ? EqualNoCase(a, b) : a == b;
  if (!typesEqual) return 0;
  // Ids count when both sides give one. A missing or empty id matches whatever the other side has.
  if (idA != nullptr && idB != nullptr && *idA != '\0' && *idB != '\0' && strcmp(idA, idB) != 0) return 0;
  return 1;
}

INT32 SIPCountRoutes(const SIPRouteSet& routes) {
  INT32 n = 0;
  // Iterating over the const slots reads entries that were not made as zero entries, so they count
  // as 0 and none is allocated.
  for (const SIPRoute& route : routes) n += route.Present != 0 ? 1 : 0;
  return n;
}

INT32 SIPCountVias(const SIPViaStack& vias) {
  INT32 n = 0;
  for (const SIPVia& via : vias) n += via.Present != 0 ? 1 : 0;
  return n;
}

// ---- Header parsers ----

BOOL SIPParseAddressHeader(SIPAddressHeader* record, const char* name, const char* text) {
  ResetRecord(record);
  std::string_view found;
  // A missing header is not an error: the record has been emptied, and callers see empty fields.
  if (FindHeader(text, name, &found) == nullptr) return 1;
  found = base::TrimBlanks(found);
  bool unclosed = false;
  ParseNameAddrInto(&record->Address, CutAddress(&found, &unclosed));
  ParamReader params(found);
  std::string_view param;
  // The last argument marks an identifier, so an over-long tag is refused and not cut.
  if (params.Take("tag", &param)) CopyField(record->Tag, param, "tag", true);
  // strtod needs a NUL after the number and a view has none, hence the copy.
  if (params.Take("q", &param)) record->Q = strtod(std::string(param).c_str(), nullptr);
  if (params.Take("expires", &param)) record->Expires = ReadInt(param);
  CopyField(record->Params, params.Rest(), "address parameters");
  return 1;
}

BOOL SIPParseVia(const char* text, SIPTransaction* transaction) {
  return sipinternal::ParseVia(text, nullptr, transaction);
}

// Fills one slot per Via line, topmost first, and ignores lines beyond SIP_MAX_VIA. A caller that
// knows the last Via line passes it as last; nullptr searches to the end of the text.
BOOL sipinternal::ParseVia(const char* text, const char* last, SIPTransaction* transaction) {
  transaction->Via.clear();
  const char* from = text;
  std::string_view value;
  for (int slot = 0; slot < SIP_MAX_VIA; ++slot) {
    const char* next = nullptr;
    const char* line = from != nullptr ? FindHeader(from, "Via", &value, &next) : nullptr;
    if (line == nullptr) break;
    // After the known last line the search stops, which saves a walk through the rest of the
    // message.
    from = line == last ? nullptr : next;
    SIPVia* via = &transaction->Via[slot];
    via->Present = 1;
    value = base::TrimBlanks(value);
    // The protocol's name, version and transport, each cut at 19 characters, joined by "/".
    char protocol[3 * 20];
    SIZE_T length = 0;
    for (int part = 0; part < 3; ++part) {
      // Three words of at most 19 characters and two slashes make 59, which fits the 60 bytes.
      // "SIP/2.0/UDP h:5060;branch=x" gives "SIP/2.0/UDP" and leaves "h:5060" for SentBy.
      const std::string_view word = TakeLeading(&value, "/ \t").substr(0, 19);
      if (part > 0) protocol[length++] = '/';
      if (!word.empty()) memcpy(protocol + length, word.data(), word.size());  // an empty word may have no characters
      length += word.size();
    }
    CopyField(via->Protocol, std::string_view(protocol, length), "Via protocol");
    CopyField(via->SentBy, TakeLeading(&value, ";"), "Via sent-by");
    ParamReader params(value);
    std::string_view param;
    if (params.Take("branch", &param)) CopyField(via->Branch, param, "Via branch", true);
    if (params.Take("ttl", &param)) via->Ttl = ReadInt(param);
    if (params.Take("maddr", &param)) CopyField(via->MAddr, param, "Via maddr");
    if (params.Take("received", &param)) CopyField(via->Received, param, "Via received");
    // A bare "rport" has no digits and reads as 0, the same as a missing one.
    if (params.Take("rport", &param)) via->RPort = ReadInt(param);
    // Taken and thrown away, so that it does not turn up in Params.
    params.Take("lr");
    CopyField(via->Params, params.Rest(), "Via parameters");
  }
  return 1;
}

BOOL SIPParseRouteSet(const char* name, const char* text, SIPTransaction* transaction) {
  return sipinternal::ParseRouteSet(name, text, nullptr, transaction);
}

BOOL sipinternal::ParseRouteSet(const char* name, const char* text, const char* last, SIPTransaction* transaction) {
  transaction->RouteSet.clear();
  bool isRoute = EqualNoCase(name, "Route");
  // Own addresses are looked for in "Route" lines alone; under another header name the listener
  // stays null and the entries are kept.
  const SIPListenerInfo* listener = isRoute ? SIPGetRootListenerInfo(transaction) : nullptr;
  const char* from = text;
  std::string_view value;
  int slot = 0;
  // A dropped route does not advance slot, but from has moved on to the next line, so the loop
  // still comes to an end.
  while (slot < SIP_MAX_ROUTES) {
    const char* next = nullptr;
    const char* line = from != nullptr ? FindHeader(from, name, &value, &next) : nullptr;
    if (line == nullptr) break;
    from = line == last ? nullptr : next;
    SIPRoute* route = &transaction->RouteSet[slot];
    ResetRecord(route);
    value = base::TrimBlanks(value);
    bool unclosed = false;
    ParseNameAddrInto(&route->Address, CutAddress(&value, &unclosed));
    // A route counts as ours when host and port both equal the listener's; a different port on the
    // same host is another hop and stays.
    if (listener != nullptr && listener->LocalAddressText[0] != '\0' &&
        EqualNoCase(route->Address.Host, listener->LocalAddressText) &&
        ReadInt(route->Address.Port) == listener->LocalPort) {
      ResetRecord(route);  // names ourselves: dropped, the slot is reused
      continue;
    }
    route->Present = 1;
    CopyField(route->Params, RestParams(value), "route parameters");
    ++slot;
  }
  return 1;
}

BOOL SIPParseCallId(const char* text, SIPTransaction* transaction) {
  std::string_view value;
  // Unlike the neighbouring parsers, this one returns 0 when its header is missing.
  if (FindHeader(text, "Call-ID", &value) == nullptr) return 0;
  CopyField(transaction->CallId, base::TrimBlanks(value), "Call-ID", true);
  return 1;
}

BOOL SIPParseCSeq(const char* text, SIPTransaction* transaction) {
  std::string_view value;
  if (FindHeader(text, "CSeq", &value) == nullptr) return 1;
  const std::string_view rest = base::TrimBlanks(value);
  SIZE_T i = 0;
  if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) ++i;
  SIZE_T digitsStart = i;
  while (i < rest.size() && isdigit(static_cast<unsigned char>(rest[i]))) ++i;
  // Number and method keep their earlier values when the line has no number. "314 INVITE" gives
  // 314 and "INVITE".
  if (i == digitsStart) return 1;  // nothing converted
  transaction->CSeqNumber = ReadInt(std::string_view(rest).substr(0, i));
  const std::string_view method = base::TrimBlanks(rest.substr(i));
  SIZE_T blank = method.find_first_of(" \t");
  if (!method.empty()) CopyField(transaction->CSeqMethod, method.substr(0, blank), "CSeq method");
  return 1;
}

BOOL SIPParseEvent(const char* text, SIPTransaction* transaction) {
  // Cleared before the search, so a message without an Event header does not keep the type and id
  // of an earlier one.
  memset(transaction->EventType, 0, sizeof(transaction->EventType));
  memset(transaction->EventId, 0, sizeof(transaction->EventId));
  std::string_view value;
  if (FindHeader(text, "Event", &value) == nullptr) return 1;
  value = base::TrimBlanks(value);
  CopyField(transaction->EventType, TakeLeading(&value, ";"), "Event type");
  ParamReader params(value);
  std::string_view id;
  // Names are compared without case, so this finds "id=" as well.
  if (params.Take("Id", &id)) CopyField(transaction->EventId, id, "Event id");
  return 1;
}

BOOL SIPParseSubscriptionState(const char* text, SIPTransaction* transaction) {
  SIPSubscriptionStateInfo* s = &transaction->SubscriptionState;
  memset(s, 0, sizeof(*s));
  std::string_view value;
  if (FindHeader(text, "Subscription-State", &value) == nullptr) return 1;
  value = base::TrimBlanks(value);
  CopyField(s->State, TakeLeading(&value, ";"), "Subscription-State");
  ParamReader params(value);
  std::string_view param;
  if (params.Take("reason", &param)) CopyField(s->Reason, param, "Subscription-State reason");
  if (params.Take("retry-after", &param)) CopyField(s->RetryAfter, param, "Subscription-State retry-after");
  if (params.Take("expires", &param)) CopyField(s->Expires, param, "Subscription-State expires");
  return 1;
}

BOOL SIPParseExpires(const char* text, SIPTransaction* transaction) {
  std::string_view value;
  if (FindHeader(text, "Expires", &value) == nullptr) return 1;
  value = base::TrimBlanks(value);
  // Stored as text and not as a number. Without the header, the earlier text stays.
  CopyField(transaction->ExpiresText, TakeLeading(&value, ";"), "Expires");
  return 1;
}

BOOL SIPParseReason(const char* text, SIPTransaction* transaction) {
  std::string_view value;
  if (FindHeader(text, "Reason", &value) == nullptr) return 1;
  value = base::TrimBlanks(value);
  CopyField(transaction->ReasonProtocol, Unquote(TakeLeading(&value, ";")), "Reason protocol");
  ParamReader params(value);
  std::string_view param;
  // The cause falls back to 0 when the header gives none, whereas the text below keeps its old
  // value if it is missing.
  transaction->ReasonCause = params.Take("cause", &param) ? ReadInt(param) : 0;
  if (params.Take("text", &param)) CopyField(transaction->ReasonText, Unquote(param), "Reason text");
  return 1;
}

BOOL SIPParseReferTo(const char* text, SIPTransaction* transaction) {
  transaction->ReferTo = SIPReferToInfo{};
  std::string value;
  if (FindHeader(text, "Refer-To", &value) == nullptr) return 1;
  value = Trim(value);
  // SplitAddress leaves the header parameters in value and closes an open "<", so the address
  // parser sees the address alone.
  ParseNameAddrText(&transaction->ReferTo.Address, SplitAddress(&value));
  CopyField(transaction->ReferTo.Params, RestParams(value), "Refer-To parameters");
  return 1;
}

BOOL SIPParseReferredBy(const char* text, SIPTransaction* transaction) {
  transaction->ReferredBy = SIPReferredByInfo{};
  std::string value;
  if (FindHeader(text, "Referred-By", &value) == nullptr) return 1;
  value = Trim(value);
  ParseNameAddrText(&transaction->ReferredBy.Address, SplitAddress(&value));
  std::string cid;
  // Taken out before the remainder is stored, so cid does not appear in Params as well.
  if (TakeParam(&value, "cid", &cid)) CopyField(transaction->ReferredBy.Cid, cid, "Referred-By cid");
  CopyField(transaction->ReferredBy.Params, RestParams(value), "Referred-By parameters");
  return 1;
}

BOOL SIPParseReplaces(SIPReplaces* record, const char* text) {
  *record = SIPReplaces{};
  std::string_view value;
  if (FindHeader(text, "Replaces", &value) == nullptr) return 1;
  value = base::TrimBlanks(value);
  // Call id and tags are identifiers that name an existing dialog, so an over-long one is refused;
  // a cut one could name the wrong dialog.
  CopyField(record->CallId, TakeLeading(&value, ";"), "Replaces call id", true);
  ParamReader params(value);
  std::string_view param;
  if (params.Take("to-tag", &param)) CopyField(record->ToTag, param, "Replaces to-tag", true);
  if (params.Take("from-tag", &param)) CopyField(record->FromTag, param, "Replaces from-tag", true);
  if (params.Take("early-only")) record->EarlyOnly = 1;
  CopyField(record->Params, params.Rest(), "Replaces parameters");
  return 1;
}

BOOL SIPParseContentHeaders(const char* text, SIPTransaction* transaction) {
  std::string_view value;
  if (FindHeader(text, "Content-Type", &value) != nullptr)
    CopyField(transaction->ContentType, base::TrimBlanks(value), "Content-Type");
  // The two headers are independent: a missing one leaves its field as it was.
  if (FindHeader(text, "Content-Length", &value) != nullptr) {
    CopyField(transaction->ContentLength, base::TrimBlanks(value), "Content-Length");
  }
  return 1;
}
