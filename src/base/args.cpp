/*
 * Cuts name(value) arguments out of a command line in place and replaces %name% macros in texts
 * from one ordered, locked list. GetArgument lays an installed lookup's answer over what the
 * command line gave. DefineMacro turns a name into the key that ExpandMacros searches for, and
 * DefineApplicationMacros feeds it the system macros made from the version text. The two hooks and
 * the language id are atomics outside the list's lock.
 */
#include "base/args.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/heap.h"
#include "base/strings.h"
#include "base/text.h"

namespace {

struct Macro {
  std::string key;  // "%name%"
  std::string value;
  DWORD kind;
};

// The process-wide macro list and its lock.
std::mutex& MacroLock() {
  static std::mutex lock;
  return lock;
}

std::vector<Macro>& Macros() {
  static std::vector<Macro> list;
  return list;
}

std::atomic<ArgumentOverrideLookup> gArgumentOverride{nullptr};
std::atomic<LanguageChangedHook> gLanguageChanged{nullptr};
std::atomic<LANGID> gLanguageId{1033};

inline bool IsWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// First "name(" that starts a word.
char* FindArgument(char* text, const std::string& pattern) {
  // A rejected hit moves the search on by one character. In "ipcid(7) id(3)" the first "id("
  // follows a "c" and is passed over; the second follows a blank and is taken.
  for (char* hit = std::strstr(text, pattern.c_str()); hit; hit = std::strstr(hit + 1, pattern.c_str())) {
    if (hit == text || !IsWordChar(hit[-1])) return hit;
  }
  return nullptr;
}

// First ")" outside single- or double-quoted parts; a backslash is an ordinary character (paths).
char* FindClosingParenthesis(char* p) {
  // Holds the quote character that opened the current part, so the other kind of quote inside it
  // is plain text. A quote that is never closed hides every later ")" and the answer is null.
  char quote = 0;
  for (; *p; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (*p == ')') {
      return p;
    }
  }
  return nullptr;
}

std::string EscapeForScript(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Replaces every occurrence of one macro's key, left to right, never rescanning an inserted value.
// Returns the summed lengths of the inserted values.
size_t ExpandOne(std::string& text, const Macro& macro) {
  size_t inserted = 0;
  for (size_t at = text.find(macro.key); at != std::string::npos; at = text.find(macro.key, at)) {
    size_t begin = at, end = at + macro.key.size();
    std::string replacement;
    // For "%%name%%" the key is found at index 1, so begin is 1 and end is 7; widening both by one
    // replaces all eight characters, outer percent signs included.
    if (begin > 0 && end < text.size() && text[begin - 1] == '%' && text[end] == '%') {
      replacement = EscapeForScript(macro.value);
      --begin;
      ++end;
    } else if (begin > 0 && text[begin - 1] == '#') {
      replacement = base::LowerAscii(macro.value);
      --begin;
    } else {
      replacement = macro.value;
    }
    text.replace(begin, end - begin, replacement);
    // Going on behind the inserted value keeps a macro whose value contains its own key from
    // expanding forever.
    at = begin + replacement.size();
    inserted += replacement.size();
  }
  return inserted;
}

}  // namespace

BOOL GetCommandLineArgument(char* argumentText, const char* name, std::string* value) {
  // Cleared before the checks, so a failed call leaves an empty value and not the caller's old
  // one.
  if (value) value->clear();
  if (IsStrEmpty(argumentText) || IsStrEmpty(name)) return FALSE;
  const std::string pattern = std::string(name) + "(";
  BOOL found = FALSE;
  // Each cut shifts the text, so the search starts again from its beginning. Every round removes
  // at least the name and its parentheses, which ends the loop. The text id(1) x id("a)b") gives
  // the value 1 "a)b", quotes kept.
  for (char* hit = FindArgument(argumentText, pattern); hit; hit = FindArgument(argumentText, pattern)) {
    char* close = FindClosingParenthesis(hit + pattern.size());
    if (!close) break;  // the unmatched text stays
    found = TRUE;
    std::string part(hit + pattern.size(), close);
    size_t b = part.find_first_not_of(" \t"), e = part.find_last_not_of(" \t");
    part = b == std::string::npos ? std::string() : part.substr(b, e - b + 1);
    // Source and destination overlap, hence memmove; the extra 1 carries the terminator along.
    std::memmove(hit, close + 1, std::strlen(close + 1) + 1);
    if (value) {
      if (!value->empty()) *value += ' ';
      *value += part;
    }
    StrTrim(argumentText);
  }
  return found;
}

void SetArgumentOverrideLookup(ArgumentOverrideLookup lookup) {
  gArgumentOverride = lookup;
}

BOOL GetArgument(std::string* value, const char* name, char* argumentText) {
  value->clear();
  BOOL found = GetCommandLineArgument(argumentText, name, value);
  // The override is asked even when the command line lacks the argument, and its answer replaces
  // the value, also with an empty text. The return value still speaks of the command line alone.
  if (ArgumentOverrideLookup lookup = gArgumentOverride.load(); lookup && !IsStrEmpty(name)) {
    std::string overridden;
    if (lookup((std::string("arguments.") + name).c_str(), &overridden)) {
      if (overridden.size() > MAX_PATH) overridden.resize(MAX_PATH);
      *value = overridden;
    }
  }
  return found;
}

BOOL DefineMacro(const char* name, const char* value) {
  if (IsStrEmpty(name)) return FALSE;
  std::string key;
  for (const char* p = name; *p; ++p) {
    if (*p != '%') key += *p;
  }
  size_t b = key.find_first_not_of(" \t"), e = key.find_last_not_of(" \t");
  key = b == std::string::npos ? std::string() : key.substr(b, e - b + 1);
  // The "-" is looked for before the "!", so "-!x" removes x, while "!-x" defines a system macro
  // named "-x".
  bool removal = !key.empty() && key[0] == '-';
  if (removal) key.erase(0, 1);
  DWORD kind = MACRO_APPLICATION;
  if (!key.empty() && key[0] == '!') {
    kind = MACRO_SYSTEM;
    key.erase(0, 1);
  }
  if (key.empty()) return FALSE;
  key = "%" + key + "%";
  std::lock_guard<std::mutex> hold(MacroLock());
  std::vector<Macro>& list = Macros();
  // Dropping the old entry first keeps one entry per key, whatever its kind. A redefined macro
  // therefore moves to the end of the list, which changes its turn in ExpandMacros. Removing an
  // unknown name still answers TRUE.
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->key == key) {
      list.erase(it);
      break;
    }
  }
  if (!removal) list.push_back({key, value ? value : "", kind});
  return TRUE;
}

char* ExpandMacros(void* /*reserved*/, char* text, int* length, int* growth, DWORD flags) {
  if (IsStrEmpty(text)) return text;
  std::string expanded(text);
  size_t inserted = 0;
  {
    std::lock_guard<std::mutex> hold(MacroLock());
    // List order matters, because each macro scans the text its predecessors left. With a = "%b%"
    // defined before b = "1", "%a%" ends as "1"; with b defined first it ends as "%b%".
    for (const Macro& macro : Macros()) {
      if ((flags & EXPAND_SYSTEM_ONLY) && macro.kind != MACRO_SYSTEM) continue;
      inserted += ExpandOne(expanded, macro);
    }
  }
  size_t oldLength = std::strlen(text);
  if (flags & EXPAND_COUNT_ONLY) {
    // Count mode adds to both counters, so a caller can sum several texts. For "x%a%" with a =
    // "hello" the text goes from 4 to 6 characters: length rises by 2 and growth by 5.
    if (length) *length += static_cast<int>(expanded.size()) - static_cast<int>(oldLength);
    if (growth) *growth += static_cast<int>(inserted);
    return text;
  }
  // A result that is no longer than the old text reuses the block, so the pointer changes only on
  // growth.
  if ((flags & EXPAND_HEAP_TEXT) && expanded.size() > oldLength) {
    text = static_cast<char*>(HeapReAllocExt(text, expanded.size() + 3));
  }
  std::memcpy(text, expanded.c_str(), expanded.size() + 1);
  if (length) *length = static_cast<int>(expanded.size());
  return text;
}

char* MacroGetValue(const char* name) {
  if (IsStrEmpty(name)) return nullptr;
  if (*name == '!') ++name;
  // The value is copied while the lock is held, since another thread may erase the entry
  // afterwards. The name must carry its percent signs and match in case.
  std::lock_guard<std::mutex> hold(MacroLock());
  for (const Macro& macro : Macros()) {
    if (macro.key == name) return StrDupExt(macro.value.c_str(), 0);
  }
  return nullptr;
}

void DefineApplicationMacros(const char* applicationName, const char* versionText) {
  std::string version = versionText ? versionText : "";
  std::string language = "en-US", versionName;
  LANGID languageId = 1033;
  // "1.2.3 pt-BR Name" splits at its first two blanks into version "1.2.3", language word "pt-BR"
  // and version name "Name"; the number is then "1" and the release "2". An unknown language word
  // leaves en-US and 1033.
  size_t blank = version.find(' ');
  if (blank != std::string::npos) {
    std::string rest = version.substr(blank + 1);
    version.resize(blank);
    size_t next = rest.find(' ');
    std::string word = rest.substr(0, next);
    if (TextCompareNoCase(word.substr(0, 5).c_str(), "en-us") == 0) {
      language = "en-US";
      languageId = 1033;
    } else if (TextCompareNoCase(word.substr(0, 5).c_str(), "pt-br") == 0) {
      language = "pt-BR";
      languageId = 1046;
    }
    if (next != std::string::npos) versionName = rest.substr(next + 1);
  }
  size_t dot = version.find('.');
  std::string number = version.substr(0, dot), release;
  // Without a second dot the count is still huge and substr stops at the end of the text, so "1.2"
  // gives release "2".
  if (dot != std::string::npos) release = version.substr(dot + 1, version.find('.', dot + 1) - dot - 1);
  if (number.empty()) number = "0";
  if (release.empty()) release = "0";

  DefineMacro("!%applicationname%", applicationName ? applicationName : "");
  DefineMacro("!%applicationversion%", version.c_str());
  DefineMacro("!%applicationversionnumber%", number.c_str());
  DefineMacro("!%applicationversionrelease%", release.c_str());
  DefineMacro("!%applicationversionname%", versionName.c_str());
  DefineMacro("!%applicationlanguage%", language.c_str());

  // The hook runs only on a real change, after the macros are defined and with the list's lock
  // released, so it can expand macros itself.
  if (gLanguageId.exchange(languageId) != languageId) {
    if (LanguageChangedHook hook = gLanguageChanged.load()) hook(languageId);
  }
}

LANGID GetApplicationLanguageId() {
  return gLanguageId.load();
}
void SetLanguageChangedHook(LanguageChangedHook hook) {
  gLanguageChanged = hook;
}

std::string ExpandMacrosText(const std::string& text) {
  char* heap = StrDupExt(text.c_str());
  int length = static_cast<int>(text.size());
  // The block may move, so the returned pointer is the one to read and free.
  heap = ExpandMacros(nullptr, heap, &length, nullptr, EXPAND_HEAP_TEXT);
  std::string out = heap ? std::string(heap) : text;
  HeapFreeExt(heap);
  return out;
}
