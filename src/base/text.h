// The text toolkit of every layer above the platform: the platform's case-insensitive compares,
// prefixes, suffixes, lower-casing and trims (platform/textkit.h, where their rules are stated),
// and the quote handling the layers above share. Header-only; nothing here allocates but LowerAscii,
// Trimmed and Unquote.
#pragma once

#include <platform/textkit.h>

#include <string>
#include <string_view>

namespace base {

using platform::CompareNoCase;
using platform::ContainsNoCase;
using platform::EndsWithNoCase;
using platform::EqualNoCase;
using platform::FoldAscii;
using platform::LowerAscii;
using platform::NoCaseLess;
using platform::StartsWithNoCase;
using platform::TrimBlanks;

// TrimBlanks' answer as a text of its own, for callers that keep it.
inline std::string Trimmed(std::string_view text, std::string_view blanks = " \t") {
  return std::string(TrimBlanks(text, blanks));
}

// The text without one pair of enclosing quotes, double or single (the same at both ends);
// any other text as it is, including a lone quote.
inline std::string Unquote(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  return std::string(text);
}

}  // namespace base
