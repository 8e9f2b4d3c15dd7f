/*
 * Turns indented text files into a Dictionary of dotted keys. ZELPreprocessDefinitions loads the
 * text, splits it into lines, sorts them into directives, list items, values and sections, and
 * sends values through StoreValue, which expands references before they enter the dictionary.
 * Imported definitions files go through the same function into the same dictionary, language files
 * into the process-wide language dictionary. A parse collects its insertions in PendingInserts, so
 * whatever reads or changes the dictionary in between needs a flush first. ‘%[[name]]%’ references
 * are replaced while a text is loaded, so language values stored during a parse reach only texts
 * loaded after them.
 */
#include "package/definitions.h"

#include <platform/files.h>
#include <platform/process.h>
#include <platform/win32.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/args.h"
#include "base/encodings.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/listvalues.h"
#include "base/log.h"
#include "base/text.h"
#include "package/classfiles.h"
#include "package/helpers.h"
#include "package/vfs.h"

namespace {

// Under these flags the list takes over both value texts, so the code here hands it StrDupExt
// copies or 0 and does not free them afterwards.
constexpr DWORD kDefinitionOwnedValues = LLF_TEXTKEY | LLF_VALUE1_HEAP | LLF_VALUE2_HEAP;

std::mutex g_languageLock;
Dictionary* g_language = nullptr;

std::mutex g_cacheLock;
// The map is allocated once and never destroyed, so it stays usable while static objects are torn
// down. Its comparator decides which paths count as the same file. Callers hold g_cacheLock.
std::map<std::string, Dictionary*, ZELPackageOutputList::NoCaseLess>& Cache() {
  static auto* cache = new std::map<std::string, Dictionary*, ZELPackageOutputList::NoCaseLess>;
  return *cache;
}

// value1 gets the final text; value2 gets the text as it stood before its references were
// expanded, or 0 when there is none to keep.
void Insert(Dictionary* d, const std::string& key, const char* value, const char* unexpanded) {
  LockedListInsertSortedText(key.c_str(), kDefinitionOwnedValues, d->list, reinterpret_cast<ULONG_PTR>(StrDupExt(value)),
                             reinterpret_cast<ULONG_PTR>(unexpanded ? StrDupExt(unexpanded) : nullptr), TRUE);
}

// A section key: entered without a value unless it already has one.
void InsertSection(Dictionary* d, const std::string& key) {
  if (!ZELIsValidDefinitionKey(key)) return;
  // The lock spans the lookup and the insertion; otherwise another thread could store a value
  // between them and this empty entry would replace it.
  LockedListLock(d->list);
  if (LockedListFindSortedText(key.c_str(), d->list, TRUE, 0) < 0)
    LockedListInsertSortedText(key.c_str(), kDefinitionOwnedValues, d->list, 0, 0, TRUE);
  LockedListUnlock(d->list);
}

// The insertions one reading of a file makes into its dictionary, held until something reads the
// dictionary or the reading ends, then made in one pass: inserting the keys of a large file one
// by one in no order would move the dictionary's index once per key. The dictionary ends the same.
class PendingInserts {
 public:
  explicit PendingInserts(Dictionary* d) : d_(d) {}
  // Entries still waiting hold heap texts that nobody else owns yet, so the last flush must happen
  // while the dictionary is still alive.
  ~PendingInserts() { Flush(); }
  // Two copies would hand the same heap texts to the list twice.
  PendingInserts(const PendingInserts&) = delete;
  PendingInserts& operator=(const PendingInserts&) = delete;

  Dictionary* dictionary() const { return d_; }
  // As Insert.
  void Add(const std::string& key, const char* value, const char* unexpanded) {
    // Both texts are copied now, because the caller's strings are gone by the time of the flush.
    entries_.push_back({key, reinterpret_cast<ULONG_PTR>(StrDupExt(value)),
                        reinterpret_cast<ULONG_PTR>(unexpanded ? StrDupExt(unexpanded) : nullptr), FALSE});
  }
  // As InsertSection.
  void AddSection(const std::string& key) {
    // The TRUE sets `keep`, so a value already stored under the key survives, as it does in
    // InsertSection.
    if (ZELIsValidDefinitionKey(key)) entries_.push_back({key, 0, 0, TRUE});
  }
  void Flush() {
    if (entries_.empty()) return;
    std::vector<LLSORTEDTEXT> texts;
    texts.reserve(entries_.size());
    // The keys are borrowed from entries_, which therefore must not change until the list has
    // taken them. Entries stay in file order, which matters when a key occurs twice.
    for (const Entry& e : entries_) texts.push_back({e.key.c_str(), e.value1, e.value2, kDefinitionOwnedValues, e.keep});
    LockedListInsertSortedTexts(d_->list, texts.data(), static_cast<LONG>(texts.size()));
    entries_.clear();
  }

 private:
  struct Entry {
    std::string key;
    ULONG_PTR value1;
    ULONG_PTR value2;
    BOOL keep;
  };
  Dictionary* d_;
  std::vector<Entry> entries_;
};

// The language dictionary can be the very one being read. Its sections then have to queue with the
// other pending insertions to keep their order; a different dictionary gets them at once.
void AddSection(PendingInserts* pending, Dictionary* d, const std::string& key) {
  if (d == pending->dictionary()) {
    pending->AddSection(key);
  } else {
    InsertSection(d, key);
  }
}

// Returns the path component that ends just before `end`, or the last one for npos. For
// "c:\x\lang\en.def" and end 9, the search from 8 finds the separator at 4 and takes 9 - 4 - 1 = 4
// characters from 5: "lang".
std::string NameAt(const std::string& path, size_t end) {
  const size_t slash = path.find_last_of("\\/", end == std::string::npos ? end : end - 1);
  return path.substr(slash == std::string::npos ? 0 : slash + 1, end == std::string::npos ? end : end - slash - 1);
}

// The path of an import or language file named in a definitions file.
std::string PrepareImportPath(const std::string& argument, const char* importer, Dictionary* references,
                              bool environment) {
  char* text = StrDupExt(argument.c_str());
  if (references) {
    int length = 0;
    DictionaryExpandReferences(references, &text, nullptr, &length);
  }
  int length = static_cast<int>(strlen(text)), growth = 0;
  text = ExpandMacros(nullptr, text, &length, &growth, EXPAND_HEAP_TEXT | EXPAND_SYSTEM_ONLY);
  std::string path = text ? text : "";
  HeapFreeExt(text);
  if (environment) {
    // The first call returns the size needed with the terminator, the second fills the buffer. If
    // either yields 0 the unexpanded path stays.
    const DWORD need = ExpandEnvironmentStringsA(path.c_str(), nullptr, 0);
    std::string expanded(need ? need : 1, '\0');
    if (need && ExpandEnvironmentStringsA(path.c_str(), expanded.data(), need)) path = expanded.c_str();
  }
  ZELExpandPath(&path, nullptr);
  // A relative path counts from the folder of the importing file, not from the current directory.
  if (ZELIsRelativeVFSPath(path.c_str())) {
    std::string folder;
    if (ZELPathFolder(importer, &folder)) path = folder + path;
  }
  return base::Trimmed(path);
}

// A package password in a file that other users can read is worth a line in the log.
void WarnOfReadablePassword(const char* path, Dictionary* d) {
  BOOL found = FALSE;
  // The trace names the path and leaves the password out. An absent or empty password, or a file
  // that cannot be examined, ends this quietly.
  const char* password = DictionaryGetValue(d, "package", "password", nullptr, &found);
  struct stat st {};
  if (!found || !password || !*password || stat(platform::HostPath(path).c_str(), &st) != 0 ||
      !(st.st_mode & (S_IRGRP | S_IROTH)))
    return;
  ZELTrace("ZELPreprocessDefinitions: [WARNING] \"%s\" holds a package password and other users can read it", path);
}

}  // namespace

const char* GetSystemFontName() {
  // The layer reports a platform of the Vista family or later.
  return "Segoe UI";
}

int GetSystemFontSize() {
  return 12;
}

Dictionary* DefineSystemFontValues() {
  Dictionary* d = ZELNewDictionary();
  Insert(d, "system.font.face", GetSystemFontName(), nullptr);
  Insert(d, "system.font.height", std::to_string(GetSystemFontSize()).c_str(), nullptr);
  Insert(d, "system.font.weight", "400", nullptr);
  return d;
}

Dictionary* ZELLanguageDictionary(BOOL create) {
  // Holding the lock over both test and creation keeps two threads from making a dictionary each.
  // Without `create` the result can be null.
  std::lock_guard<std::mutex> hold(g_languageLock);
  if (!g_language && create) g_language = DefineSystemFontValues();
  return g_language;
}

Dictionary* ZELDefinitionsCacheFind(const char* normalisedPath) {
  // The lock covers the lookup only. The dictionary returned still belongs to the cache, so
  // callers must not free it.
  std::lock_guard<std::mutex> hold(g_cacheLock);
  auto it = Cache().find(normalisedPath ? normalisedPath : "");
  return it == Cache().end() ? nullptr : it->second;
}

void ZELDefinitionsCacheAdd(const char* normalisedPath, Dictionary* dictionary) {
  if (!normalisedPath || !*normalisedPath || !dictionary) return;
  std::lock_guard<std::mutex> hold(g_cacheLock);
  Cache()[normalisedPath] = dictionary;
}

Dictionary* ZELNewDictionary() {
  auto* d = static_cast<Dictionary*>(HeapAllocExt(sizeof(Dictionary)));
  LockedListCreate(d);
  return d;
}

bool ZELReadDefinitionsText(const char* path, std::string* content) {
  BYTE* buffer = nullptr;
  LONG size = 0;
  if (!path || !ReadFileToBuffer(path, &buffer, &size) || !buffer || size < 0) {
    HeapFreeExt(buffer);
    return false;
  }
  char* text = reinterpret_cast<char*>(buffer);
  DWORD length = static_cast<DWORD>(size);
  ZELNormalizeTextEncoding(&text, &length);
  int expanded = static_cast<int>(length);
  // Mode 2 inserts language values unchanged, because the text is UTF-8 by now. The call may
  // replace the heap text, hence the pointer to it.
  ExpandDefinitionReferences(&text, &expanded, 2);
  content->assign(text, strnlen(text, static_cast<size_t>(expanded)));
  HeapFreeExt(text);
  return true;
}

bool ZELIsValidDefinitionKey(const std::string& key) {
  return ZELIsEnabledName(key.c_str());
}

namespace {

// ZELDefinitionsStoreValue; the dictionary's insertions wait in `pending` when given (whose
// dictionary it is).
BOOL StoreValue(const char* path, const char* key, Dictionary* dictionary, const char* value, BOOL language,
                PendingInserts* pending) {
  if (!key || !dictionary || !ZELIsValidDefinitionKey(key)) return FALSE;
  // References are looked up in the dictionary as it stands after what came before.
  if (pending && value && strstr(value, "@@")) pending->Flush();
  char* text = StrDupExt(value ? value : "");
  char* replaced = nullptr;
  int length = 0;
  DictionaryExpandReferences(dictionary, &text, &replaced, &length);
  const std::string original = value ? value : "";
  // A non-null `replaced` shows that at least one reference was expanded; only then is the
  // unexpanded text stored beside the value.
  const bool expanded = replaced != nullptr;
  HeapFreeExt(replaced);
  std::string stored = text;
  HeapFreeExt(text);
  const std::string file = path ? path : "";
  // The whole value must equal the name, and the test follows the expansion, so a reference that
  // yields "@meta.file.name" works too. For "c:\x\lang\en.def" the two forms give "en.def" and
  // "lang".
  if (stored == "@meta.file.name") {
    stored = NameAt(file, std::string::npos);
  } else if (stored == "@meta.file.parent.name") {
    const size_t slash = file.find_last_of("\\/");
    stored = slash == std::string::npos ? std::string() : NameAt(file, slash);
  }
  if (pending) {
    pending->Add(key, stored.c_str(), expanded ? original.c_str() : nullptr);
  } else {
    Insert(dictionary, key, stored.c_str(), expanded ? original.c_str() : nullptr);
  }
  if (language) {
    Dictionary* languages = ZELLanguageDictionary(TRUE);
    // When the language dictionary is itself the target, the value is already on its way there and
    // a second insertion would be redundant.
    if (languages != dictionary) Insert(languages, key, stored.c_str(), nullptr);
  }
  return TRUE;
}

}  // namespace

BOOL ZELDefinitionsStoreValue(const char* path, const char* key, Dictionary* dictionary, const char* value,
                              BOOL language) {
  return StoreValue(path, key, dictionary, value, language, nullptr);
}

bool ZELDefinitionLines::Next(ZELDefinitionLine* line, bool inBlock) {
  if (at_ >= text_.size()) return false;
  // Lines end at a carriage return (with the line feed after it) or at a bare line feed, as files
  // written on this system have them.
  size_t end = text_.find_first_of("\r\n", at_);
  if (end == std::string::npos) end = text_.size();
  const std::string raw = text_.substr(at_, end - at_);
  // With no line end left this moves one past the text, so the next call returns false. A text
  // ending in a line break yields no extra empty line.
  at_ = end + 1;
  if (end < text_.size() && text_[end] == '\r' && at_ < text_.size() && text_[at_] == '\n') ++at_;
  line->number = ++number_;
  // Blanks do not nest: only tabs count. Inside a block at most as many characters are taken as the
  // line before had tabs, so nested text keeps its own indentation.
  size_t p = 0;
  int depth = 0;
  // After a line with two tabs, a block line with three loses two and keeps one in its text. After
  // a line without tabs there is no limit and all leading blanks go.
  const size_t limit = inBlock && previousDepth_ ? static_cast<size_t>(previousDepth_) : std::string::npos;
  while (p < raw.size() && p < limit && (raw[p] == ' ' || raw[p] == '\t')) {
    if (raw[p] == '\t') ++depth;
    ++p;
  }
  previousDepth_ = depth;
  line->depth = depth;
  line->text = raw.substr(p);
  if (!inBlock) {
    const size_t last = line->text.find_last_not_of(" \t");
    line->text.resize(last == std::string::npos ? 0 : last + 1);
  }
  line->disabled = !line->text.empty() && line->text[0] == '-';
  return true;
}

void ZELDefinitionBlock::Open(const std::string& blockKey, const std::string& lineName, bool isLanguage) {
  open = true;
  key = blockKey;
  // A disabled "-note:#begin" is thus closed by "#end note". Its lines are still collected, and
  // the store refuses them later because the key keeps its "-"; without this they would be parsed
  // as ordinary lines.
  name = !lineName.empty() && lineName[0] == '-' ? lineName.substr(1) : lineName;
  text.clear();
  language = isLanguage;
}

bool ZELDefinitionBlock::Take(const ZELDefinitionLine& line) {
  // ZELMatchDirective accepts a leading "-", so the disabled test is what makes "-#end name" part
  // of the text.
  if (!line.disabled && ZELMatchBlockEnd(line.text, name)) {
    open = false;
    return true;
  }
  text += line.text + "\r\n";
  return false;
}

void ZELSections::Enter(const ZELDefinitionLine& line) {
  std::string name = base::Trimmed(line.text);
  // With "%en%" at depth 1, sections at depth 2 remain in the language section; a plain section at
  // depth 1 or 0 ends it.
  if (ZELStripPercents(&name)) {
    languageDepth = line.depth;
  } else if (languageDepth >= 0 && line.depth <= languageDepth) {
    languageDepth = -1;
  }
  path = ZELSectionPath(path, line.depth, &name);
}

bool ZELStripPercents(std::string* name) {
  if (name->size() < 2 || name->front() != '%' || name->back() != '%') return false;
  *name = name->substr(1, name->size() - 2);
  return true;
}

bool ZELMatchDirective(const std::string& line, char lead, const char* word, std::string* argument) {
  size_t p = 0;
  while (p < line.size() && (line[p] == '-' || line[p] == ' ' || line[p] == '\t' || line[p] == lead)) ++p;
  const size_t n = strlen(word);
  // At least one lead character is required, so a plain "import x" is no directive. No blank is
  // needed after the word: "@importx" gives the argument "x". A directive without an argument does
  // not match and is treated as an ordinary line.
  if (p == 0 || line.compare(p, n, word) != 0) return false;
  p += n;
  while (p < line.size() && isspace(static_cast<unsigned char>(line[p]))) ++p;
  if (p >= line.size()) return false;
  *argument = line.substr(p);
  return true;
}

bool ZELMatchBlockEnd(const std::string& line, const std::string& name) {
  std::string rest;
  return ZELMatchDirective(line, '#', "end", &rest) && _stricmp(base::Trimmed(rest).c_str(), name.c_str()) == 0;
}

bool ZELSplitNamedValue(const std::string& line, std::string* name, std::string* value) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  *name = line.substr(0, colon);
  // The whole run of colons is skipped: "a::b" gives "a" and "b", and "a:" gives an empty value.
  const size_t rest = line.find_first_not_of(':', colon);
  *value = rest == std::string::npos ? std::string() : line.substr(rest);
  return true;
}

// Copies `depth` components and pads with empty ones. "a.b.c" at depth 2 with name "d" gives
// "a.b.d"; "a" at depth 3 with "x" gives "a...x".
std::string ZELSectionPath(const std::string& path, int depth, const std::string* name) {
  std::string out;
  size_t at = 0;
  for (int i = 0; i < depth; ++i) {
    if (i) out += '.';
    // `at` becomes npos once the path has run out; from there on only the dots are added.
    if (at != std::string::npos && at <= path.size()) {
      const size_t dot = path.find('.', at);
      out += path.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
      at = dot == std::string::npos ? std::string::npos : dot + 1;
    }
  }
  if (name) out += (depth ? "." : "") + *name;
  return out;
}

BOOL ExpandDefinitionReferences(char** text, int* length, int mode) {
  Dictionary* languages = ZELLanguageDictionary(FALSE);
  if (!languages || !text || !*text) return TRUE;
  std::string work = *text;
  bool changed = false;
  for (size_t at = work.find("%["); at != std::string::npos; at = work.find("%[", at)) {
    const char form = at + 2 < work.size() ? work[at + 2] : 0;
    size_t name = std::string::npos;
    // In "%[[a]]%" the name starts at 3, in "%[d[a]]%" at 4, behind the form letter.
    if (form == '[') {
      name = at + 3;
    } else if ((form == 'd' || form == 't' || form == 'n' || form == '$') && at + 3 < work.size() &&
               work[at + 3] == '[') {
      name = at + 4;
    }
    const size_t close = name == std::string::npos ? std::string::npos : work.find("]]%", name);
    if (close == std::string::npos) {
      // Stepping over "%[" is needed to get past a reference that stays; the search would
      // otherwise find it again without end.
      at += 2;
      continue;
    }
    BOOL found = FALSE;
    const char* value =
        DictionaryGetValue(languages, nullptr, work.substr(name, close - name).c_str(), nullptr, &found);
    if (!found) {
      at += 2;
      continue;
    }
    std::string inserted = value ? value : "";
    if (mode == 1) {
      int n = 0;
      if (char* ansi = Utf8ToAnsi(inserted.c_str(), &n)) {
        inserted = ansi;
        HeapFreeExt(ansi);
      }
    }
    // Replaces from "%" through "]]%": for "x%[[a]]%" that is 5 + 3 - 1 = 7 characters from 1. The
    // search goes on behind the inserted text, so references inside a value are not expanded.
    work.replace(at, close + 3 - at, inserted);
    at += inserted.size();
    changed = true;
  }
  if (changed) {
    HeapFreeExt(*text);
    *text = StrDupExt(work.c_str());
  }
  if (length) *length = static_cast<int>(work.size());
  return TRUE;
}

constexpr size_t kMaxImportDepth = 64;

Dictionary* ZELPreprocessDefinitions(void* context, const char* path, DWORD reserved, Dictionary* dictionary,
                                     BOOL cache) {
  const std::string normalised = ZELVFSNormalizePath(path);
  if (cache) {
    if (Dictionary* cached = ZELDefinitionsCacheFind(normalised.c_str())) return cached;
  }
  // A file that imports itself, directly or through others, would be read until the stack ran
  // out: an import of a file still being read fails, and so does one past any sane depth.
  thread_local std::vector<std::string> reading;
  // The list is per thread, so two threads may read the same file at once. With 64 files open in
  // the chain, the next import is refused.
  if (reading.size() >= kMaxImportDepth ||
      std::find(reading.begin(), reading.end(), normalised) != reading.end())
    return nullptr;
  std::string content;
  if (!ZELReadDefinitionsText(path, &content)) return nullptr;
  // Entered only after the text was loaded, so the failure above has nothing to remove. `done`
  // takes the name off again on each return below.
  reading.push_back(normalised);
  struct Done {
    ~Done() { reading.pop_back(); }
  } done;

  const bool ours = dictionary == nullptr;
  Dictionary* d = ours ? DefineSystemFontValues() : dictionary;
  // Insertions into d wait here until d is read or the reading ends; everything else this
  // reading calls that may read or change d (imports, language files) comes after a flush.
  PendingInserts pending(d);
  // The list counters this reading has written, as it wrote them.
  std::map<std::string, int> counters;
  const auto fail = [&]() -> Dictionary* {
    // The flush must precede the release: it empties `pending`, whose destructor runs after this
    // and would otherwise insert into a freed dictionary.
    pending.Flush();
    if (ours) LLRefFree(d);
    return nullptr;
  };
  ZELDefinitionLines lines(content);
  ZELDefinitionLine line;
  ZELSections sections;
  ZELDefinitionBlock block;
  const auto store = [&](const std::string& key, const char* value, bool language) {
    StoreValue(path, key.c_str(), d, value, language, &pending);
    // A counter written as a value is read from the dictionary again.
    if (key.compare(0, 7, "[meta].") == 0) {
      pending.Flush();
      counters.erase(key);
    }
  };
  // Inside a block, lines are cut differently, so Next has to know the block's state before it
  // reads one.
  while (lines.Next(&line, block.open)) {
    if (block.open) {
      if (block.Take(line)) store(block.key, block.text.c_str(), block.language);
      continue;
    }
    if (line.text.empty()) continue;
    std::string argument, name, value;
    // Directives are tested before values, since a path such as "c:\x" contains a colon and the
    // line would be split there. The disabled test comes after the match so that "-@import x" is
    // dropped instead of becoming a section.
    if (ZELMatchDirective(line.text, '@', "import", &argument)) {
      if (line.disabled) continue;
      pending.Flush();
      // The imported file may advance the same list counters in the dictionary, so the remembered
      // numbers are no longer valid.
      counters.clear();
      const std::string file = PrepareImportPath(argument, path, d, true);
      const bool ok = ZELHasExtension(file.c_str(), "hdc")
                          ? ZELPreprocessScript(context, file.c_str(), static_cast<DWORD>(-1), nullptr) != FALSE
                          : ZELPreprocessDefinitions(context, file.c_str(), reserved, d, cache) != nullptr;
      if (!ok) return fail();
      continue;
    }
    if (ZELMatchDirective(line.text, '@', "language", &argument)) {
      if (line.disabled) continue;
      pending.Flush();
      counters.clear();
      const std::string file = PrepareImportPath(argument, path, nullptr, false);
      // The result is not looked at: a language file that cannot be read does not fail this parse,
      // unlike an import. Its path takes neither "@@" references nor environment variables.
      ZELPreprocessDefinitions(context, file.c_str(), reserved, ZELLanguageDictionary(TRUE), cache);
      continue;
    }
    bool language = sections.InLanguage();
    if (line.text[0] == ':' && line.text.size() > 1) {
      // A list item: named by the next number of the last section's counter, kept (as text) in
      // the dictionary under "[meta]." and the section key.
      const std::string counterKey = "[meta]." + sections.path;
      auto known = counters.find(counterKey);
      if (known == counters.end()) {
        pending.Flush();
        BOOL found = FALSE;
        const char* counter = DictionaryGetValue(d, nullptr, counterKey.c_str(), nullptr, &found);
        known = counters.emplace(counterKey, found && counter ? atoi(counter) : 0).first;
      }
      // With no counter stored, the first item of section "files" gets 1 and, at depth 1, the key
      // "files.00000001". The new count is queued at once so that an import or a later parse into
      // this dictionary continues from it.
      const int next = ++known->second;
      pending.Add(counterKey, std::to_string(next).c_str(), nullptr);
      char number[16];
      // Leading zeros make the text order of the keys match the numeric order up to eight digits.
      snprintf(number, sizeof number, "%08d", next);
      name = number;
      value = line.text.substr(1);
    } else if (ZELSplitNamedValue(line.text, &name, &value)) {
      name = base::Trimmed(name);
      if (ZELStripPercents(&name)) language = true;
    } else {
      // A section.
      sections.Enter(line);
      AddSection(&pending, d, sections.path);
      if (sections.path.compare(0, 7, "[meta].") == 0) {
        pending.Flush();
        counters.erase(sections.path);
      }
      // The validity test comes first so that a disabled section does not bring the language
      // dictionary into being.
      if (sections.InLanguage() && ZELIsValidDefinitionKey(sections.path))
        AddSection(&pending, ZELLanguageDictionary(TRUE), sections.path);
      continue;
    }
    // The line's own depth decides where the value belongs: after section "a.b", "n:1" gives
    // "a.b.n" at depth 2 but "a.n" at depth 1.
    const std::string key = ZELSectionPath(sections.path, line.depth, &name);
    value = base::Trimmed(value);
    // List items can open blocks too; their name is the number, so the first one ends at "#end
    // 00000001".
    if (value == "#begin") {
      block.Open(key, name, language);
      continue;
    }
    store(key, value.c_str(), language);
  }
  if (block.open) return fail();
  // The dictionary must be complete before the password lookup reads it and before the cache makes
  // it visible to other threads.
  pending.Flush();
  WarnOfReadablePassword(path, d);
  if (cache) ZELDefinitionsCacheAdd(normalised.c_str(), d);
  return d;
}
