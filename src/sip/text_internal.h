// Text helpers shared by the SIP parsers.
#pragma once

#include <platform/types.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "base/text.h"
#include "sip/fields.h"

struct SIPAddress;
struct SIPTransaction;

namespace sipinternal {

// Set when an identifier used for matching did not fit its field during the current parse; the
// message parser refuses the message then. Reset by the parser before each message.
extern thread_local int t_identifierOverflow;

// How many characters of a value of `length` a field of `size` bytes takes under CopyField's rule
// (0 for an over-long identifier, which is marked and logged; a cut is logged).
// Inline: every field of every parsed message passes here, and nearly every value fits.
SIZE_T OverLongFieldLength(SIZE_T length, SIZE_T size, const char* name, bool identifier);
inline SIZE_T FieldLength(SIZE_T length, SIZE_T size, const char* name, bool identifier) {
  return length < size ? length : OverLongFieldLength(length, size, name, identifier);
}
// Bounded copy into a field of `size` bytes. An over-long identifier copies nothing and marks the
// overflow; any other over-long value is cut at the field width and logged.
inline void CopyField(char* field, SIZE_T size, std::string_view value, const char* name, bool identifier = false) {
  if (size == 0) return;
  const SIZE_T length = FieldLength(value.size(), size, name, identifier);
  if (length > 0) std::memcpy(field, value.data(), length);  // an empty view may have no characters at all
  field[length] = '\0';
}
template <SIZE_T N>
void CopyField(char (&field)[N], std::string_view value, const char* name, bool identifier = false) {
  CopyField(field, N, value, name, identifier);
}
template <SIZE_T N>
void CopyField(SIPText<N>& field, std::string_view value, const char* name, bool identifier = false) {
  field = value.substr(0, FieldLength(value.size(), N, name, identifier));
}

// Gives *record the value T{} in place: one clearing, where assigning T{} would build, copy and
// destroy a temporary (these records are hundreds of bytes, cleared for every header parsed).
template <class T>
void ResetRecord(T* record) {
  std::destroy_at(record);
  ::new (static_cast<void*>(record)) T{};
}

inline bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
// Compares and trims are the base toolkit's; the parsers keep trimmed and lower-cased copies.
using base::EqualNoCase;
using base::StartsWithNoCase;
inline std::string Trim(std::string_view text) {
  return base::Trimmed(text);
}
inline std::string Lower(std::string_view text) {
  return base::LowerAscii(text);
}
// Position of the first character of `set` outside double quotes, or npos.
SIZE_T FindOutsideQuotes(std::string_view text, std::string_view set, SIZE_T from = 0);
// Removes every blank and tab outside double quotes.
std::string RemoveBlanksOutsideQuotes(std::string_view text);
// Removes one pair of enclosing double quotes.
std::string Unquote(std::string_view text);
// Reads a decimal integer as %d does (leading blanks, sign); 0 when none.
INT32 ReadInt(std::string_view text);

// The leading value up to the first terminator, without blanks at its ends; it and the
// terminators after it are cut off the value.
std::string_view TakeLeading(std::string_view* value, std::string_view terminators);
// Takes the named parameter out of a ";"-separated value (name compared without case, whole names
// only). Returns true when present; *out gets its value ("" for a bare flag).
bool TakeParam(std::string* value, const char* name, std::string* out);
// What is left of a parameter list, as stored in a Params field.
std::string RestParams(std::string_view value);

// The ";"-separated parameters of a value, split once and read in place (the value must outlive
// the reader). Take answers what TakeParam would for each name in turn, and Rest what RestParams
// makes of what those calls would have left; a value of more than kMaxParts parameters is taken
// apart by those calls on a copy.
class ParamReader {
 public:
  explicit ParamReader(std::string_view value);
  // The first parameter of the name not taken yet; *value (optional) gets its value, valid as
  // long as the text read (or, for a long list, until the next Take).
  bool Take(std::string_view name, std::string_view* value = nullptr);
  std::string Rest() const;

 private:
  static constexpr int kMaxParts = 24;
  struct Part {
    std::string_view raw;      // as it stands between the separators
    std::string_view trimmed;  // without blanks at its ends
    bool taken;
  };
  // Left unset until a part is written: a reader is made for every header value, and most of
  // them hold a few parameters at most.
  union Parts {
    Parts() {}
    Part at[kMaxParts];
  };
  std::string_view value_;
  Parts parts_;
  int count_ = 0;
  bool anyTaken_ = false;
  bool fallback_ = false;
  std::string copy_;   // the long list being taken apart
  std::string taken_;  // the last value taken from it
};

// SIPParseURI of a text that need not end in a NUL.
void ParseURI(SIPAddress* address, std::string_view text);

// Header lookup on normalised text: the value of the header whose name starts a line at or after
// `from`; *next (optional) receives the start of the following line. Returns the start of the name.
const char* FindHeader(const char* text, const char* name, std::string* value, const char** next = nullptr);
// The same with the value as a view into `text`.
const char* FindHeader(const char* text, const char* name, std::string_view* value, const char** next = nullptr);

// SIPParseVia and SIPParseRouteSet that stop after the line starting at `last`, the header's last
// line when the caller knows it (null reads on to the end of the text).
BOOL ParseVia(const char* text, const char* last, SIPTransaction* transaction);
BOOL ParseRouteSet(const char* name, const char* text, const char* last, SIPTransaction* transaction);

}  // namespace sipinternal
