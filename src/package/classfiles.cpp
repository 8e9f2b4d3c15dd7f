/*
 * Reads a class file in one pass over its lines, collecting members into the class or extension
 * opened last, and leaves the work that needs the whole file until after the last line.
 * ZELPreprocessScript drives this: definitions become registered classes, extensions are merged
 * into them, inheritance rebuilds each member dictionary, and then references are resolved and the
 * class goes to the skin engine. An import is read completely before the next line, so its classes
 * can serve as bases further down. The registries of classes, extensions and read files are
 * program-wide, each reached under its own mutex; the engine pointer has a fourth.
 */
#include "package/classfiles.h"

#include <platform/win32.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "base/args.h"
#include "base/encodings.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/listvalues.h"
#include "base/strings.h"
#include "base/text.h"
#include "package/definitions.h"
#include "package/helpers.h"
#include "package/vfs.h"
#include "package/vfshandle.h"

namespace {

// Both values of an item count as heap text belonging to the item, so whatever is inserted with
// these flags has to be a fresh StrDupExt copy, not a borrowed pointer.
constexpr DWORD kOwnedValues = LLF_TEXTKEY | LLF_VALUE1_HEAP | LLF_VALUE2_HEAP;
// Marks a member item as a language entry (kept in the item's third owner word).
constexpr DWORD kLanguageMark = 0x4C414E47;  // "LANG"
// Four bytes: the escape ends at the first "-", which is not a hex digit. The 01 byte sets a
// deletion apart from a name that merely contains "--"; Merge looks for it when deletions are
// asked for.
const char kDeletionMarker[] = ".\x01--";

// Guards the pointer only. Users copy it out and call the engine without the lock, so the engine
// object must stay valid while a file is being read.
std::mutex g_engineLock;
const ZELSkinEngine* g_engine = nullptr;

std::mutex g_classesLock;
// Callers hold g_classesLock. The map is allocated once and never deleted, so it has no destructor
// that could run at exit while something still uses it. A public class sits here twice, under file
// path plus name and under the bare name, both entries sharing one object.
std::map<std::string, ZELSkinClassPtr>& Classes() {
  static auto* classes = new std::map<std::string, ZELSkinClassPtr>;
  return *classes;
}

std::mutex g_extensionsLock;
// Callers hold g_extensionsLock. A key is the text behind "@extend": a bare class name, or a
// normalised path with the name. The map owns the dictionaries and releases one when a later
// "@extend" takes the same key.
std::map<std::string, Dictionary*>& Extensions() {
  static auto* extensions = new std::map<std::string, Dictionary*>;
  return *extensions;
}

// Normalised path to the file's last-write time when it was read (0 for entries of the virtual
// file system, which never change).
std::mutex g_processedLock;
std::map<std::string, ULONGLONG>& Processed() {
  static auto* processed = new std::map<std::string, ULONGLONG>;
  return *processed;
}

// The high half is widened to 64 bits before the shift, which would otherwise lose it. A file
// whose time cannot be had gives 0.
ULONGLONG LastWrite(const std::string& path) {
  FILETIME time{};
  if (!ZELGetFileTimeExt(path.c_str(), &time)) return 0;
  return static_cast<ULONGLONG>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// An entry of the virtual file system counts as read once it is recorded. A file on disk is
// compared by equality, not by age, so putting an older copy in its place also makes it be read
// again.
bool AlreadyRead(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_processedLock);
  auto it = Processed().find(path);
  if (it == Processed().end()) return false;
  return ZELVFSEntryExists(path.c_str()) || it->second == LastWrite(path);
}

void RecordRead(const std::string& path) {
  const ULONGLONG time = ZELVFSEntryExists(path.c_str()) ? 0 : LastWrite(path);
  std::lock_guard<std::mutex> hold(g_processedLock);
  Processed()[path] = time;
}

// ExpandMacros may hand back a different pointer than it was given, so the result replaces `copy`,
// and that is what gets freed. When it returns null the text comes back unexpanded.
std::string ExpandSystemMacros(const std::string& text, DWORD flags) {
  char* copy = StrDupExt(text.c_str());
  int length = static_cast<int>(text.size()), growth = 0;
  copy = ExpandMacros(nullptr, copy, &length, &growth, EXPAND_HEAP_TEXT | flags);
  std::string out = copy ? copy : text;
  HeapFreeExt(copy);
  return out;
}

// An "@import" or "@language" path of a class file, with the folder of the file in front when
// it is relative.
std::string ImportPath(const std::string& argument, const std::string& importer) {
  // Macros are expanded before the test for a relative path, because a macro can turn an
  // apparently relative path into a full one. Folder and path are then joined as they are, with no
  // separator added.
  std::string path = ExpandSystemMacros(argument, EXPAND_SYSTEM_ONLY);
  ZELExpandPath(&path, nullptr);
  if (ZELIsRelativeVFSPath(path.c_str())) {
    std::string folder;
    if (ZELPathFolder(importer.c_str(), &folder)) path = folder + path;
  }
  return base::Trimmed(path);
}

// The word behind `marker` (" as ", " based ") in a definition, or false when it does not occur.
bool WordAfter(const std::string& text, const char* marker, std::string* word) {
  // The lowered copy serves only the search; the word is cut from the original text and keeps its
  // case. The first occurrence of the marker counts. A marker at the very end gives an empty word
  // and still true, so callers must check the word.
  const std::string lower = base::LowerAscii(text);
  const size_t at = lower.find(marker);
  if (at == std::string::npos) return false;
  const size_t start = at + strlen(marker);
  const size_t end = text.find(' ', start);
  *word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return true;
}

// Blanks and tabs trimmed at both ends; runs of blanks and of tabs outside double quotes collapsed.
std::string Collapse(const std::string& text) {
  const std::string t = base::Trimmed(text);
  std::string out;
  bool quoted = false;
  for (char c : t) {
    if (c == '"') quoted = !quoted;
    // Only a repeat of the same character is dropped: "a", two blanks, "b" keeps one blank, while
    // a blank followed by a tab keeps both. After an unpaired quote the rest of the text stays as
    // written.
    if (!quoted && (c == ' ' || c == '\t') && !out.empty() && out.back() == c) continue;
    out += c;
  }
  return out;
}

// A private base can be used by a class read with the same context value or defined in the same
// file; a public one by every class.
bool BaseAccessible(const std::string& filePath, const ZELSkinClass& created, const ZELSkinClass& base) {
  return base.isPublic || base.context == created.context ||
         IsSamePathExt(base.filePath.c_str(), filePath.c_str()) != FALSE;
}

// Replaces an item's value; the note (or unexpanded text) goes with the old value.
void SetItemValue(LLITEM* item, const std::string& value) {
  // The flags tell which allocator each old value came from, and each must be released by its own.
  // Both BSTR flags are then cleared, since the new value is heap text.
  if (item->flags & LLF_VALUE1_HEAP) HeapFreeExt(reinterpret_cast<void*>(item->value1));
  if (item->flags & LLF_VALUE1_BSTR) SysFreeString(reinterpret_cast<BSTR>(item->value1));
  if (item->flags & LLF_VALUE2_HEAP) HeapFreeExt(reinterpret_cast<void*>(item->value2));
  if (item->flags & LLF_VALUE2_BSTR) SysFreeString(reinterpret_cast<BSTR>(item->value2));
  item->value1 = reinterpret_cast<ULONG_PTR>(StrDupExt(value.c_str()));
  item->value2 = 0;
  item->flags = (item->flags & ~(LLF_VALUE1_BSTR | LLF_VALUE2_BSTR)) | LLF_VALUE1_HEAP | LLF_VALUE2_HEAP;
}

// Removes the key and every key below it; the key itself need not be there (merges copy only keys
// that have a value, so a section's own key usually is not).
void DeleteSubtree(Dictionary* d, const std::string& key) {
  LockedListLock(d->list);
  // Runs from the end because a removal shifts the items behind it. The character after the prefix
  // must be the end or a dot: with "a.b" the keys "a.b" and "a.b.c" go, while "a.bc" stays.
  for (LONG i = LockedListGetCount(d->list) - 1; i >= 0; --i) {
    const char* k = static_cast<const char*>(LockedListGetItem(d->list, i, FALSE));
    if (k && strncmp(k, key.c_str(), key.size()) == 0 && (k[key.size()] == 0 || k[key.size()] == '.'))
      LockedListRemoveAt(i, d->list);
  }
  LockedListUnlock(d->list);
}

// Entries are applied in the source list's order, so a marker removes what the target holds at
// that moment, and an entry after it can put a key back. Ownership of the copied strings passes to
// the target's item, or they are freed here when the entry is not inserted.
void Merge(Dictionary* target, Dictionary* source, bool deletions) {
  if (!target || !source) return;
  // The source's entries are copied out first and the target is written without the source's lock:
  // resolving a class's members holds the class while it reads other classes, so holding one
  // dictionary's lock while taking another's here could deadlock against it.
  struct Entry {
    std::string key;
    const char* value1;
    const char* value2;
    decltype(LLITEM::owner3) owner3;
  };
  std::vector<Entry> entries;
  LockedListLock(source->list);
  for (LONG i = 0; i < LockedListGetCount(source->list); ++i) {
    auto* item = static_cast<LLITEM*>(LockedListGetItem(source->list, i, TRUE));
    entries.push_back({reinterpret_cast<const char*>(item->key),
                       item->value1 ? StrDupExt(reinterpret_cast<const char*>(item->value1)) : nullptr,
                       item->value2 ? StrDupExt(reinterpret_cast<const char*>(item->value2)) : nullptr, item->owner3});
  }
  LockedListUnlock(source->list);
  for (Entry& entry : entries) {
    const size_t marker = deletions ? entry.key.find(kDeletionMarker) : std::string::npos;
    if (marker != std::string::npos || !entry.value1) {
      if (marker != std::string::npos) {
        std::string named = entry.key;
        // The marker shrinks to a single dot: "a", the marker and "b" together name "a.b". Only a
        // valid key deletes anything, and the marker entry itself is never copied into the target.
        named.replace(marker, sizeof kDeletionMarker - 1, ".");
        if (ZELIsValidDefinitionKey(named)) DeleteSubtree(target, named);
      }
      HeapFreeExt(const_cast<char*>(entry.value1));
      HeapFreeExt(const_cast<char*>(entry.value2));
      continue;
    }
    LLITEM* copy = LockedListInsertSortedText(entry.key.c_str(), kOwnedValues, target->list,
                                              reinterpret_cast<ULONG_PTR>(entry.value1),
                                              reinterpret_cast<ULONG_PTR>(entry.value2), TRUE);
    if (copy) copy->owner3 = entry.owner3;
  }
}

struct LocalClass {
  std::string name;
  ZELSkinClassPtr cls;
};

}  // namespace

ZELSkinClass::~ZELSkinClass() {
  LLRefFree(members);
}

void ZELSetSkinEngine(const ZELSkinEngine* engine) {
  std::lock_guard<std::mutex> hold(g_engineLock);
  g_engine = engine;
}

ZELSkinClassPtr ZELFindClass(const std::string& key) {
  std::lock_guard<std::mutex> hold(g_classesLock);
  auto it = Classes().find(key);
  return it == Classes().end() ? nullptr : it->second;
}

// Erasing drops only the registry's references; a class still held elsewhere, for instance as a
// base, lives on. Registered extensions are left alone. The two locks are taken one after the
// other, never nested.
void ZELForgetClassesUnder(const char* folder) {
  std::string prefix = ZELVFSNormalizePath(folder);
  if (prefix.empty()) return;
  // The closing backslash keeps the match to whole folder names: "x\skin\" covers "x\skin\a.hdc"
  // but not "x\skins\a.hdc". The empty case has to leave earlier, because back() on an empty
  // string is undefined.
  if (prefix.back() != '\\') prefix += '\\';
  const auto under = [&prefix](const std::string& path) { return path.compare(0, prefix.size(), prefix) == 0; };
  {
    std::lock_guard<std::mutex> hold(g_classesLock);
    std::erase_if(Classes(), [&](const auto& entry) { return under(entry.second->filePath); });
  }
  std::lock_guard<std::mutex> hold(g_processedLock);
  std::erase_if(Processed(), [&](const auto& entry) { return under(entry.first); });
}

bool ZELIsLanguageMember(const LLITEM* item) {
  return item && item->owner3 == kLanguageMark;
}

// The item gets its own copies of value and note. A null value is allowed and stands for a bare
// section or a deletion marker, which merges do not copy. The language mark is written either way,
// so adding a key again also resets it.
BOOL ZELClassAddMember(const char* key, Dictionary* members, const char* value, const char* note, BOOL language) {
  if (!key || !*key || !members) return FALSE;
  LLITEM* item = LockedListInsertSortedText(key, kOwnedValues, members->list,
                                            reinterpret_cast<ULONG_PTR>(value ? StrDupExt(value) : nullptr),
                                            reinterpret_cast<ULONG_PTR>(note ? StrDupExt(note) : nullptr), TRUE);
  if (!item) return FALSE;
  item->owner3 = language ? kLanguageMark : 0;
  return TRUE;
}

// Marker keys get no special treatment here; one without a value is skipped like any other item
// without a value.
void ZELDictionaryMergeInto(Dictionary* target, Dictionary* source) {
  Merge(target, source, false);
}

void ZELDictionaryMergeWithDeletions(Dictionary* target, Dictionary* source) {
  Merge(target, source, true);
}

ZELSkinClassPtr ZELTranslateClassDefinition(const char* definition, void* context, const char* filePath) {
  // The added blank ends the last word, so the name can be cut at a blank even when nothing
  // follows it. For "#a#b as public based #c" the name is "#a#b" and the rest begins with the
  // blank that " as " needs. Both options are searched separately in that rest, so their order
  // does not matter and they may share a blank.
  const std::string text = Collapse(definition ? definition : "") + " ";
  const std::string file = filePath ? filePath : "";
  const std::string name = text.substr(0, text.find(' '));
  if (name.empty() || name[0] != '#') return nullptr;
  const std::string rest = text.substr(name.size());
  bool isPublic = false;
  std::string word;
  if (WordAfter(rest, " as ", &word)) {
    if (_stricmp(word.c_str(), "public") == 0) {
      isPublic = true;
    } else if (_stricmp(word.c_str(), "private") != 0) {
      return nullptr;
    }
  }
  // A public name must be free in the whole program, a private one only within its file, so two
  // files may each have a private "#a".
  if (isPublic ? ZELFindClass(name) != nullptr : ZELFindClass(file + name) != nullptr) return nullptr;
  ZELSkinClassPtr based;
  if (WordAfter(rest, " based ", &word)) {
    if (word.empty() || word[0] != '#') return nullptr;
    // The file's own class wins over a public one of the same name.
    based = ZELFindClass(file + word);
    if (!based) based = ZELFindClass(word);
    if (!based) return nullptr;
  }
  ZELSkinClassPtr nameBase;
  const size_t second = name.find('#', 1);
  if (second != std::string::npos) {
    // "#a#b" takes "#b" as its base and "#a#b#c" takes "#b#c": everything from the second "#" on.
    // The lookup uses the file's key only, so this base must already be defined in the same file.
    const std::string part = name.substr(second);
    nameBase = ZELFindClass(file + part);
    if (!nameBase || part == name) return nullptr;
  }
  auto cls = std::make_shared<ZELSkinClass>();
  cls->context = context;
  cls->isPublic = isPublic;
  cls->name = name;
  cls->filePath = file;
  // The check compares context and file path, so it has to come after those fields are set, and
  // before the class is registered.
  if (based && !BaseAccessible(file, *cls, *based)) return nullptr;
  cls->based = based;
  cls->nameBase = nameBase;
  // Locked only now, because ZELFindClass above takes the same mutex, which is not recursive.
  std::lock_guard<std::mutex> hold(g_classesLock);
  Classes()[file + name] = cls;
  if (isPublic) Classes()[name] = cls;
  return cls;
}

// Works on the dictionary in place and stops at the first failure, leaving the values before it
// already resolved. Without an engine "@" values stay as written, yet language entries are still
// copied. The list stays locked throughout, including during the engine's calls.
BOOL ZELResolveClassMembers(Dictionary* members, const char*, const char* filePath, ZELSkinClass* cls) {
  if (!members) return TRUE;
  const ZELSkinEngine* engine;
  {
    std::lock_guard<std::mutex> hold(g_engineLock);
    engine = g_engine;
  }
  Dictionary* languages = nullptr;
  LockedListLock(members->list);
  BOOL ok = TRUE;
  for (LONG i = 0; ok && i < LockedListGetCount(members->list); ++i) {
    auto* item = static_cast<LLITEM*>(LockedListGetItem(members->list, i, TRUE));
    if (!item->value1) continue;
    std::string value = reinterpret_cast<const char*>(item->value1);
    if (value[0] == '@' && engine && engine->resolveReference) {
      std::string resolved;
      const int answer = engine->resolveReference(value.c_str(), filePath, cls, &resolved);
      if (answer >= 1 && answer <= 3) {
        ok = FALSE;
        break;
      }
      // Replacing the value also drops the note with the source line, which is therefore available
      // only until the reference is resolved.
      SetItemValue(item, resolved);
      value = resolved;
    }
    if (ZELIsLanguageMember(item)) {
      if (!languages) languages = ZELLanguageDictionary(TRUE);
      // When the members are the language dictionary itself, inserting would change the list being
      // walked.
      if (languages == members) continue;
      const char* key = reinterpret_cast<const char*>(item->key);
      ok = key && *key &&
           LockedListInsertSortedText(key, kOwnedValues, languages->list,
                                      reinterpret_cast<ULONG_PTR>(StrDupExt(value.c_str())), 0, TRUE) != nullptr;
    }
  }
  LockedListUnlock(members->list);
  return ok;
}

// The file is recorded as read only at the very end, so after a FALSE the next call reads it
// again. Classes registered before the failure stay registered.
BOOL ZELPreprocessScript(void* context, const char* path, DWORD, std::string* normalisedPath) {
  const std::string file = ZELVFSNormalizePath(path);
  if (normalisedPath) *normalisedPath = file;
  if (file.empty()) return FALSE;
  if (AlreadyRead(file)) return TRUE;
  std::string content;
  if (!ZELReadDefinitionsText(path, &content)) return FALSE;

  // Kept in order of definition, which the later steps rely on: a base must be registered before a
  // class can name it, so a base from this file stands earlier in the list.
  std::vector<LocalClass> locals;
  Dictionary* current = nullptr;  // members of the class or extension being read
  ZELSections sections;
  ZELDefinitionBlock block;
  ZELDefinitionLines lines(content);
  ZELDefinitionLine line;
  while (lines.Next(&line, block.open)) {
    if (block.open) {
      if (block.Take(line) && current && ZELIsValidDefinitionKey(block.key))
        ZELClassAddMember(block.key.c_str(), current, block.text.c_str(), nullptr, block.language);
      continue;
    }
    if (line.text.empty()) continue;
    std::string argument, name, value;
    if (ZELMatchDirective(line.text, '@', "import", &argument)) {
      if (line.disabled) continue;
      // " nofail" is seven characters, must end the argument exactly and is case-sensitive. It is
      // cut off before the path is built.
      const bool nofail = argument.size() >= 7 && argument.compare(argument.size() - 7, 7, " nofail") == 0;
      if (nofail) argument.resize(argument.size() - 7);
      const std::string imported = ImportPath(argument, file);
      if (!ZELPreprocessScript(context, imported.c_str(), static_cast<DWORD>(-1), nullptr) && !nofail) return FALSE;
      continue;
    }
    if (ZELMatchDirective(line.text, '@', "language", &argument)) {
      if (line.disabled) continue;
      const std::string languageFile = ImportPath(base::Unquote(base::Trimmed(argument)), file);
      ZELPreprocessDefinitions(context, languageFile.c_str(), 0, ZELLanguageDictionary(TRUE), TRUE);
      continue;
    }
    if (ZELMatchDirective(line.text, '@', "extend", &argument)) {
      // Cleared even for a disabled line, so that the members below a disabled "@extend" or
      // "@define" are ignored instead of landing in the class before it.
      current = nullptr;
      if (line.disabled) continue;
      std::string extension = base::Trimmed(argument);
      // Only an argument that looks like a path is expanded and normalised, to match the file path
      // plus name used for the lookup below. A bare class name stays as it is.
      if (extension.find_first_of("\\/:") != std::string::npos || base::StartsWithNoCase(extension, "zel:")) {
        extension = ExpandSystemMacros(extension, 0);
        ZELExpandPath(&extension, nullptr);
        extension = ZELVFSNormalizePath(extension.c_str());
      }
      current = ZELNewDictionary();
      std::lock_guard<std::mutex> hold(g_extensionsLock);
      Dictionary*& slot = Extensions()[extension];
      LLRefFree(slot);
      slot = current;
      sections.Restart();
      continue;
    }
    if (ZELMatchDirective(line.text, '@', "define", &argument)) {
      current = nullptr;
      if (line.disabled) continue;
      const std::string definition = base::Trimmed(argument);
      ZELSkinClassPtr cls = ZELTranslateClassDefinition(definition.c_str(), context, file.c_str());
      if (!cls) return FALSE;
      cls->definition = definition;
      cls->members = ZELNewDictionary();
      cls->definedHere = true;
      current = cls->members;
      locals.push_back({cls->name, cls});
      ZELClassAddMember("#class", current, nullptr, nullptr, FALSE);
      sections.Restart();
      continue;
    }
    if (!current) continue;  // members outside a class or extension are ignored
    bool language = sections.InLanguage();
    if (ZELSplitNamedValue(line.text, &name, &value)) {
      if (line.depth == 0) continue;
      name = base::Trimmed(name);
      if (ZELStripPercents(&name)) language = true;
      const std::string key = ZELSectionPath(sections.path, line.depth, &name);
      value = base::Trimmed(value);
      if (value == "#begin") {
        block.Open(key, name, language);
        continue;
      }
      if (!ZELIsValidDefinitionKey(key)) continue;
      std::string note;
      // Only references get a note, since they are the values that can still fail after reading.
      // It looks like: Line: 12 - "text of the line".
      if (!value.empty() && value[0] == '@') note = "Line: " + std::to_string(line.number) + " - \"" + line.text + "\"";
      ZELClassAddMember(key.c_str(), current, value.c_str(), note.empty() ? nullptr : note.c_str(), language);
      continue;
    }
    // A section.
    if (line.depth == 0) return FALSE;
    sections.Enter(line);
    const std::string& section = sections.path;
    if (ZELIsValidDefinitionKey(section)) {
      LockedListLock(current->list);
      // Added only when absent, because adding a key replaces its item: a value read earlier under
      // the same key would be lost to the null one.
      if (LockedListFindSortedText(section.c_str(), current->list, TRUE, 0) < 0)
        ZELClassAddMember(section.c_str(), current, nullptr, nullptr, sections.InLanguage());
      LockedListUnlock(current->list);
    } else if (base::Trimmed(line.text).compare(0, 2, "--") == 0) {
      // Removes what a base gave under that name.
      std::string marker = section;
      // For the section "a.--b" the last ".--" is found at 1 and its three characters become the
      // four-byte marker. When a merge with deletions meets that key, it removes "a.b" and
      // everything below it from what the bases gave.
      const size_t at = marker.rfind(".--");
      if (at != std::string::npos) marker.replace(at, 3, kDeletionMarker);
      ZELClassAddMember(marker.c_str(), current, nullptr, nullptr, FALSE);
    }
  }
  if (block.open) return FALSE;
  // Extensions: those named by this file and the class, then those named by the class alone.
  for (const LocalClass& local : locals) {
    if (!local.cls->members) continue;
    std::lock_guard<std::mutex> hold(g_extensionsLock);
    for (const std::string& key : {file + local.name, local.name}) {
      auto it = Extensions().find(key);
      if (it != Extensions().end()) ZELDictionaryMergeInto(local.cls->members, it->second);
    }
  }
  // Inheritance: the name base, the "based" base, then the class's own members.
  for (const LocalClass& local : locals) {
    ZELSkinClass& cls = *local.cls;
    Dictionary* merged = ZELNewDictionary();
    if (cls.nameBase) ZELDictionaryMergeWithDeletions(merged, cls.nameBase->members);
    if (cls.based) ZELDictionaryMergeWithDeletions(merged, cls.based->members);
    ZELDictionaryMergeWithDeletions(merged, cls.members);
    // The old dictionary is released only after its entries have been copied into `merged`. Keys
    // without a value and deletion markers are gone from the new one.
    LLRefFree(cls.members);
    cls.members = merged;
  }
  const ZELSkinEngine* engine;
  {
    std::lock_guard<std::mutex> hold(g_engineLock);
    engine = g_engine;
  }
  // A separate pass, so that every class of the file has its full inherited members before the
  // engine resolves a reference that may look into another class.
  for (const LocalClass& local : locals) {
    if (!local.cls->members) continue;
    if (!ZELResolveClassMembers(local.cls->members, local.name.c_str(), file.c_str(), local.cls.get())) return FALSE;
    if (engine && engine->finishClass && !engine->finishClass(local.cls)) return FALSE;
  }
  RecordRead(file);
  return TRUE;
}
