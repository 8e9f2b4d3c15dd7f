/*
 * Turns option lists into bit masks. Each public function owns a keyword table and passes it to
 * the shared Parse, which ORs the bits of the keywords present, so the order of words does not
 * matter and unknown words are ignored.
 */
#include "browser/options.h"

#include "base/params.h"

namespace {

struct Keyword {
  const char* name;
  DWORD bits;
};

DWORD Parse(const char* options, const Keyword* keywords, size_t count) {
  DWORD out = 0;
  // "root, top" gives 0x800 | 0x80000000 = 0x80000800; a null match adds nothing.
  for (size_t i = 0; i < count; ++i)
    if (FindListToken(options, keywords[i].name, FALSE)) out |= keywords[i].bits;
  return out;
}

}  // namespace

DWORD ZELParseWindowOpenOptions(const char* options) {
  static constexpr Keyword kKeywords[] = {{"zel", 0x100000},       {"allowsrenavigation", 0x4}, {"usesplash", 0x8},
                                          {"exclusive", 0x200000}, {"waitrender", 0x1000000},   {"scrollbar", 0x400},
                                          {"root", 0x800},         {"top", 0x80000000}};
  return Parse(options, kKeywords, sizeof kKeywords / sizeof kKeywords[0]);
}

DWORD ZELParseWindowFriendOptions(const char* options) {
  static constexpr Keyword kKeywords[] = {{"callerfriend", 0x2}, {"parentfriend", 0x4}, {"notifyparent", 0x8}};
  return Parse(options, kKeywords, sizeof kKeywords / sizeof kKeywords[0]);
}

DWORD ZELParseBehaviorEventMask(const char* options) {
  // Tested first because "any" overrides whatever else the list names.
  if (FindListToken(options, "any", FALSE)) return 0xFFFFFFFF;
  static constexpr Keyword kKeywords[] = {{"focus", 0x2}, {"blur", 0x4},     {"move", 0x8},
                                          {"over", 0x10}, {"out", 0x20},     {"down", 0x40},
                                          {"up", 0x80},   {"scroll", 0x100}, {"position", 0x200}};
  // The base bit is set even for an empty list; "focus, blur" gives 0x1 | 0x2 | 0x4 = 0x7.
  return 0x1 | Parse(options, kKeywords, sizeof kKeywords / sizeof kKeywords[0]);
}
