// Class definition files (".hdc"): the named classes of the window and skin framework, written like
// definitions files, declared with "@define", extended by "@extend" sections, taking members from
// their bases, and finally resolved and handed to the skin engine.
//
// The skin engine lives above this module and installs itself with ZELSetSkinEngine; without one,
// member references stay as written and every class is accepted. Classes, extensions and the files
// read live in program-wide lists, each under its own lock, until the end of the run.
#pragma once

#include <platform/types.h>

#include <memory>
#include <string>

#include "base/dictionary.h"

// A class as the class files make it: what the skin engine is given to build its skin from.
struct ZELSkinClass {
  void* context = nullptr;  // the value the reader was called with
  std::string name;         // "#name"
  std::string definition;   // the text behind "@define"
  std::string filePath;     // the file that defined it (normalised)
  bool isPublic = false;
  bool definedHere = false;                // defined by the file being read
  std::shared_ptr<ZELSkinClass> nameBase;  // the base named inside the name ("#a#b")
  std::shared_ptr<ZELSkinClass> based;     // the "based" base
  Dictionary* members = nullptr;           // owned
  ZELSkinClass() = default;
  ZELSkinClass(const ZELSkinClass&) = delete;
  ZELSkinClass& operator=(const ZELSkinClass&) = delete;
  ~ZELSkinClass();
};
using ZELSkinClassPtr = std::shared_ptr<ZELSkinClass>;

struct ZELSkinEngine {
  // Resolves a member value that begins with "@" (other members, system font values): 1, 2 or 3
  // for a failure, any other answer with the resolved text in `resolved`.
  int (*resolveReference)(const char* value, const char* filePath, ZELSkinClass* cls, std::string* resolved);
  // Takes a class whose members are read and resolved; false refuses it.
  BOOL (*finishClass)(const ZELSkinClassPtr& cls);
};
// Installs the skin engine (null: none).
void ZELSetSkinEngine(const ZELSkinEngine* engine);

// Reads the class definitions file at `path` (length 0 or -1 for a file); copies the normalised path
// to `normalisedPath` when given. True on success, and at once when the file was read before and
// has not changed since (entries of the virtual file system never change). False for an unreadable
// file, a failed "@import" without " nofail", a refused definition, a section at depth 0 inside a
// class, an open "#begin" block at the end, or a failed resolution.
BOOL ZELPreprocessScript(void* context, const char* path, DWORD length, std::string* normalisedPath);

// Makes and registers the class defined by the text behind "@define"; null when the definition is
// refused (no "#" name, an unknown visibility, a name already registered, an unknown or
// inaccessible base).
ZELSkinClassPtr ZELTranslateClassDefinition(const char* definition, void* context, const char* filePath);
// Resolves the member values that begin with "@" through the skin engine, and copies language
// entries into the language dictionary; false when a reference fails.
BOOL ZELResolveClassMembers(Dictionary* members, const char* className, const char* filePath, ZELSkinClass* cls);
// A registered class by key: file path and name ("%s%s"), or the bare name of a public class.
ZELSkinClassPtr ZELFindClass(const std::string& key);
// Forgets the classes of the files in `folder` and below, and that those files were read, so that
// their public names can be defined again (tests that define classes for one case; the program
// keeps its classes until it ends).
void ZELForgetClassesUnder(const char* folder);

// A member: the key with its value and a note (for messages about the value); with `language`
// the item is marked as a language entry. False for an empty key.
BOOL ZELClassAddMember(const char* key, Dictionary* members, const char* value, const char* note, BOOL language);
bool ZELIsLanguageMember(const LLITEM* item);
// Copies every item of the source that has a value into the target, replacing.
void ZELDictionaryMergeInto(Dictionary* target, Dictionary* source);
// The same; a source key holding the deletion marker ("." + byte 01 + "--") deletes in the target
// the subtree named by the key with the marker made into ".".
void ZELDictionaryMergeWithDeletions(Dictionary* target, Dictionary* source);
