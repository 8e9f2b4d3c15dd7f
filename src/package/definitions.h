// Definitions files: the program's configuration and text resources, a tree of named values
// written with tab indentation, read into a Dictionary whose keys are the dotted paths of the tree.
// Also the program-wide language dictionary that ‘%[[name]]%’ references read, the definitions
// cache, and the line and section rules that class definition files share.
//
// Dictionaries carry their own lock; the language dictionary and the cache are guarded by theirs,
// so any thread may parse. A parse itself runs on the calling thread.
#pragma once

#include <platform/types.h>

#include <string>

#include "base/dictionary.h"

// The system font as the controls see it: its face, its point size, and a new dictionary holding
// "system.font.face", "system.font.height" and "system.font.weight" (free with LLRefFree).
const char* GetSystemFontName();
int GetSystemFontSize();
Dictionary* DefineSystemFontValues();

// Parses the file at `path` into `dictionary` (a new one, starting with the system font values,
// when null) and returns it; null when the file cannot be read, an "@import" fails (an import of a
// file that is still being read, through any chain of imports, fails) or a "#begin" block is
// still open at the end (a dictionary given keeps what was stored before the failure; one
// made here is freed). With `cache`, a file already cached returns its cached dictionary unread,
// and a successful parse enters the dictionary into the cache, where it stays for the run.
Dictionary* ZELPreprocessDefinitions(void* context, const char* path, DWORD reserved, Dictionary* dictionary,
                                     BOOL cache);

// Replaces every ‘%[[name]]%’ (also ‘%[d[name]]%’, ‘%[t[name]]%’, ‘%[n[name]]%’, ‘%[$[name]]%’) of a
// heap text by the language dictionary's value; mode 1 converts each value from UTF-8 to the ANSI
// code page, mode 2 inserts it as it is. Unknown names stay. Always true.
BOOL ExpandDefinitionReferences(char** text, int* length, int mode);

// The program-wide language dictionary, made on first need (with the system font values).
Dictionary* ZELLanguageDictionary(BOOL create);

// Stores one value by the value rules: "@@" references from the same dictionary (the unexpanded
// text kept beside the value when one was replaced), "@meta.file.name" and
// "@meta.file.parent.name" from the file's path; with `language` the key and value also go into the
// language dictionary. An empty or disabled key ("-" in front, or ".-" inside) stores nothing.
BOOL ZELDefinitionsStoreValue(const char* path, const char* key, Dictionary* dictionary, const char* value,
                              BOOL language);
// A new empty dictionary (free with LLRefFree).
Dictionary* ZELNewDictionary();
// The text of a definitions or class file: read, brought to UTF-8, its ‘%[[name]]%’ references
// expanded.
bool ZELReadDefinitionsText(const char* path, std::string* content);
// A key that may be stored: not empty, no "-" in front, no ".-" inside.
bool ZELIsValidDefinitionKey(const std::string& key);

// The definitions cache: normalised path to dictionary, for the life of the process.
Dictionary* ZELDefinitionsCacheFind(const char* normalisedPath);
void ZELDefinitionsCacheAdd(const char* normalisedPath, Dictionary* dictionary);

// One line of a definitions or class definitions file.
struct ZELDefinitionLine {
  std::string text;  // behind the indentation; trailing blanks and tabs removed outside a block
  int depth = 0;     // tabs in the indentation
  bool disabled = false;
  int number = 0;
};

// Splits a text into lines at carriage returns (a line feed right behind one belongs to it, so a
// file of bare line feeds is one line) and measures each line's indentation. Inside a block a line
// keeps its trailing blanks and loses at most as many leading blanks or tabs as the line before it
// had tabs (all of them after a line without).
class ZELDefinitionLines {
 public:
  explicit ZELDefinitionLines(const std::string& text) : text_(text) {}
  bool Next(ZELDefinitionLine* line, bool inBlock);

 private:
  const std::string& text_;
  size_t at_ = 0;
  int number_ = 0;
  int previousDepth_ = 0;
};

// A "#begin" block: opened by a value line whose value is "#begin", collecting lines until
// "#end <name>".
struct ZELDefinitionBlock {
  bool open = false;
  std::string key, name, text;
  bool language = false;
  // Opens the block of `key`, named by the line's name without a leading "-".
  void Open(const std::string& blockKey, const std::string& lineName, bool isLanguage);
  // Takes a line of the open block; true when the line closed it (the text is then complete).
  bool Take(const ZELDefinitionLine& line);
};

// The section lines read so far: the dotted path of the last one, and the language section (a name
// between percent signs) that lasts until a section line without them at the same or a smaller depth.
struct ZELSections {
  std::string path;
  int languageDepth = -1;
  bool InLanguage() const { return languageDepth >= 0; }
  void Enter(const ZELDefinitionLine& line);
  void Restart() {
    path.clear();
    languageDepth = -1;
  }
};

// Removes the percent signs around a name (‘%name%’); true when there were some.
bool ZELStripPercents(std::string* name);

// Matches "%*[- \t<lead>]<word> %[^\r\n]": at least one of "-", blank, tab or the lead character,
// the word, optional blanks, and a non-empty rest, which is stored in `argument`.
bool ZELMatchDirective(const std::string& line, char lead, const char* word, std::string* argument);
// The end of a block named `name` ("%*[- \t#]end%[^\r\n]" whose rest, trimmed, equals the name).
bool ZELMatchBlockEnd(const std::string& line, const std::string& name);
// "name:value" split at the first colon (the run of colons dropped); false without a colon or a name.
bool ZELSplitNamedValue(const std::string& line, std::string* name, std::string* value);

// The dotted section path cut or extended (by empty components) to `depth` components, then, with a
// name, "." and the name (the name alone at depth 0).
std::string ZELSectionPath(const std::string& path, int depth, const std::string* name);
