/*
 * Copies application settings from a parsed Dictionary into the fixed-size fields of a loader
 * descriptor and passes some of them on to the VFS, macro and protocol code.
 * ZELReadLoaderDescriptor works in a set order: name and version first, then the macros built from
 * them, then the macros the dictionary defines, and last the protocols, whose values may use all
 * of these. Without a descriptor argument it fills the process-wide one, which has no lock here.
 * ZELReadArgumentDefinitions is a separate step that records which optional settings were present.
 */
#include "package/descriptors.h"

#include <platform/process.h>
#include <platform/win32.h>

#include <cstring>

#include "base/args.h"
#include "base/encodings.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/listvalues.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/text.h"
#include "package/emitter.h"
#include "package/helpers.h"
#include "package/vfs.h"

namespace {

ZELLoaderDescriptor g_descriptor;

// The program's file name, with or without its extension.
std::string ProgramName(bool extension) {
  // The zeroed buffer is one byte larger than the size passed on, so even a truncated path ends in
  // a NUL.
  char path[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string name = path;
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  // Only the last extension goes: "tool.v2.exe" becomes "tool.v2".
  const size_t dot = name.find_last_of('.');
  if (!extension && dot != std::string::npos) name.resize(dot);
  return name;
}

std::string ExpandApplicationMacros(const std::string& text) {
  char* copy = StrDupExt(text.c_str());
  int length = static_cast<int>(text.size()), growth = 0;
  // ExpandMacros may replace the heap text, so its result is what gets read and freed. If it
  // returns null, the text is used unexpanded.
  copy = ExpandMacros(nullptr, copy, &length, &growth, EXPAND_HEAP_TEXT);
  std::string out = copy ? copy : text;
  HeapFreeExt(copy);
  return out;
}

// A text value: the key's text, or the default when the key is missing; refused (default kept)
// when too long.
void ReadText(Dictionary* d, const char* section, const char* name, char* field, size_t size,
              const std::string& defaultValue) {
  BOOL found = FALSE;
  const char* value = DictionaryGetValue(d, section, name, nullptr, &found);
  // The default goes in first, so it remains when the dictionary's value is refused as too long or
  // the key has no value.
  ZELDescriptorSetText(field, size, defaultValue.c_str(), name);
  if (found && value) ZELDescriptorSetText(field, size, value, name);
}

}  // namespace

ZELLoaderDescriptor* ZELGetLoaderDescriptor() {
  return &g_descriptor;
}

bool ZELDescriptorSetText(char* field, size_t size, const char* text, const char* key) {
  int length = 0;
  char* ansi = Utf8ToAnsi(text ? text : "", &length);
  const std::string value = ansi ? ansi : "";
  HeapFreeExt(ansi);
  // Measured after the conversion to ANSI, since the field holds those bytes plus a terminator: a
  // field of 32 takes 31. A refused text leaves the field as it was.
  if (value.size() + 1 > size) {
    ZELTrace("ZELReadLoaderDescriptor: [FAILED] \"%s\" is longer than %d characters - ignored", key,
             static_cast<int>(size - 1));
    return false;
  }
  // Clearing the whole field removes the tail of a longer earlier text and supplies the
  // terminator.
  std::memset(field, 0, size);
  std::memcpy(field, value.c_str(), value.size());
  return true;
}

BOOL ZELReadLoaderDescriptor(Dictionary* d, ZELLoaderDescriptor* descriptor) {
  ZELLoaderDescriptor& r = descriptor ? *descriptor : g_descriptor;
  if (!d) {
    // Without a dictionary only name and version are set; the other fields keep what they held,
    // including the raw access flag applied below.
    ZELDescriptorSetText(r.name, sizeof r.name, ProgramName(true).c_str(), "name");
    ZELDescriptorSetText(r.version, sizeof r.version, "0.0.0000.0000 en-US (DEBUG)", "version");
  } else {
    ReadText(d, "application", "loader", r.loader, sizeof r.loader, "");
    ReadText(d, "application", "name", r.name, sizeof r.name, ProgramName(false));
    ReadText(d, "application", "version", r.version, sizeof r.version, "");
    int value = 0;
    DictionaryGetInt(d, "application", "id", &value, 0);
    r.id = value;
    DictionaryGetInt(d, "application", "id.platform", &value, 0);
    r.platformId = value;
    DictionaryGetInt(d, "application", "id.image", &value, 0);
    r.imageId = value;
    ReadText(d, "application", "icon", r.icon, sizeof r.icon, "");
    ReadText(d, "application", "audio.layer", r.audioLayer, sizeof r.audioLayer, "");
    BOOL flag = FALSE;
    DictionaryGetBool(d, "vfs", "enable raw access", &flag, FALSE);
    r.rawAccess = flag;
    // These defaults are set outside the section test so that a dictionary without memory settings
    // does not leave values from an earlier read.
    r.memoryManagement = FALSE;
    r.maxPerContainerUsage = 32768;
    r.recycleInterval = -1;
    // The memory settings count only under a section line of that name.
    if (DictionaryHasValue(d, nullptr, "memory")) {
      DictionaryGetBool(d, "memory", "enable management", &flag, FALSE);
      r.memoryManagement = flag;
      DictionaryGetInt(d, "memory", "max per container usage", &value, 32768);
      r.maxPerContainerUsage = value;
      DictionaryGetInt(d, "memory", "recycle interval", &value, -1);
      r.recycleInterval = value;
    }
    ReadText(d, "application", "publisher.name", r.publisherName, sizeof r.publisherName, "");
    ReadText(d, "application", "publisher.alias", r.publisherAlias, sizeof r.publisherAlias, "");
    DictionaryGetInt(d, "application", "publisher.id", &value, 0);
    r.publisherId = value;
    ReadText(d, "application", "publisher.description", r.publisherDescription, sizeof r.publisherDescription, "");
  }
  ZELVFSSetRawAccess(r.rawAccess);
  // Must follow the name and version above and precede the expansions below, which can refer to
  // these macros.
  DefineApplicationMacros(r.name, r.version);
  if (d) {
    if (LockedList* macros = LockedListGetSubKeys(d, "application", "macros", nullptr, TRUE)) {
      const size_t prefix = strlen("application.macros.");
      for (LONG i = 0; i < LockedListGetCount(macros); ++i) {
        auto* item = static_cast<LLITEM*>(LockedListGetItem(macros, i, TRUE));
        // An entry without a value is a section line, not a macro.
        if (!item->value1) continue;
        const std::string key = reinterpret_cast<const char*>(item->key);
        const std::string value = ExpandApplicationMacros(reinterpret_cast<const char*>(item->value1));
        // The prefix is cut from the key: "application.macros.home" defines "!%home%". Each value
        // is expanded just before its definition, so it can use macros defined earlier in the loop
        // but not later ones.
        DefineMacro(("!%" + key.substr(prefix) + "%").c_str(), value.c_str());
      }
      LLDelete(macros);
    }
  }
  ZELReadProtocolDefinitions(d);
  return TRUE;
}

BOOL ZELReadProtocolDefinitions(Dictionary* d) {
  if (!d) return TRUE;
  LockedList* keys = LockedListGetSubKeys(d, nullptr, "protocols", nullptr, TRUE);
  if (!keys) return TRUE;
  const size_t prefix = strlen("protocols.");
  for (LONG i = 0; i < LockedListGetCount(keys); ++i) {
    auto* item = static_cast<LLITEM*>(LockedListGetItem(keys, i, TRUE));
    if (!item->value1) continue;
    const std::string key = reinterpret_cast<const char*>(item->key);
    const std::string value = ExpandApplicationMacros(reinterpret_cast<const char*>(item->value1));
    // The test follows the expansion, so a protocol whose macros expand to nothing is skipped as
    // well.
    if (value.empty()) continue;
    ZELReadProtocolDefinition(key.substr(prefix).c_str(), value.c_str());
  }
  LLDelete(keys);
  return TRUE;
}

BOOL ZELReadArgumentDefinitions(Dictionary* d, ZELArgumentDefinitions* out) {
  if (!d || !out) return TRUE;
  BOOL found = FALSE;
  const char* arguments = DictionaryGetValue(d, nullptr, "arguments", nullptr, &found);
  if (found) {
    // Presence is recorded apart from the text, so an "arguments" key with an empty value differs
    // from a missing one. Settings that are absent leave their fields in `out` alone.
    out->hasArguments = true;
    out->arguments = base::Trimmed(arguments ? arguments : "");
  }
  if (DictionaryHasValue(d, nullptr, "log")) {
    const char* name = DictionaryGetValue(d, "log", "name", nullptr, &found);
    if (found) {
      out->hasLogName = true;
      out->logName = base::Unquote(base::Trimmed(name ? name : ""));
    }
    out->hasLogEnable = DictionaryGetBool(d, "log", "enable", &out->logEnable, FALSE) != FALSE;
    out->hasIgnoreErrors = DictionaryGetBool(d, "log", "ignore errors", &out->ignoreErrors, FALSE) != FALSE;
  }
  if (DictionaryHasValue(d, nullptr, "zelcc")) {
    const char* script = DictionaryGetValue(d, "zelcc", "core script", nullptr, &found);
    std::string path = base::Unquote(base::Trimmed(script ? script : ""));
    if (found && !path.empty()) {
      char program[MAX_PATH + 1] = {};
      GetModuleFileNameA(nullptr, program, MAX_PATH);
      std::string folder = program;
      // A relative script path is resolved against the program's folder; without a separator in
      // the program's path the folder is empty.
      folder.resize(folder.find_last_of("\\/") == std::string::npos ? 0 : folder.find_last_of("\\/"));
      ZELExpandPath(&path, folder.c_str());
      // The added NULs give SmartNormalizePath, which edits the text in place, spare bytes behind
      // it. Assigning from c_str() afterwards stops at the first NUL and drops them.
      path = ZELURLFilePart(base::Unquote(path).c_str()) + std::string(8, '\0');
      SmartNormalizePath(path.data());
      out->coreScript = path.c_str();
      // Besides filling `out`, this hands the path on, so a call with a "core script" value has an
      // effect beyond the caller's structure.
      ZELSetCoreScriptPath(out->coreScript.c_str());
    }
  }
  return TRUE;
}
