/*
 * Rewrites pages, scripts and style sheets before the browser gets them, and builds the loader
 * page and the core script. ZELPreprocessPage is the centre: it reads or takes a text, runs its
 * "@import" lines through RunImports, which calls it again for nested files, expands the
 * initialise tag, references and macros, and adds the RTINFO block and output encoding last. The
 * core script goes through the same steps and is then kept with a compiler header in front. Its
 * override path and directives must be set before ZELLoadCoreScript to have an effect on that
 * load.
 */
#include "package/emitter.h"

#include <platform/process.h>
#include <platform/resources.h>
#include <platform/win32.h>

#include <cstring>
#include <mutex>

#include "base/args.h"
#include "base/crypto.h"
#include "base/encodings.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/listvalues.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/zelccguid.h"
#include "package/definitions.h"
#include "package/helpers.h"
#include "package/package.h"
#include "package/vfs.h"

namespace {

// Guards the five values below. CoreScriptHeader reads the two directive lists without locking, so
// its caller must hold this lock.
std::mutex g_coreLock;
bool g_coreLoaded = false;
std::string g_core;
std::string g_corePath;
std::string g_ccList, g_varList;

// Guards g_loaderScript, which ZELBuildLoaderPage sets and the first matching
// ZELTakeLoaderScriptPath empties.
std::mutex g_loaderLock;
std::string g_loaderScript;

bool HasExtension(const char* path, std::initializer_list<const char*> extensions) {
  for (const char* e : extensions)
    if (ZELHasExtension(path, e)) return true;
  return false;
}

bool IsHtml(const char* path) {
  return HasExtension(path, {"htm", "html", "htc"});
}

bool IsScript(const char* path) {
  return HasExtension(path, {"js", "zel"});
}

// Case-insensitive search.
size_t FindNoCase(const std::string& text, const std::string& what, size_t from = 0) {
  for (size_t i = from; i + what.size() <= text.size(); ++i)
    if (_strnicmp(text.c_str() + i, what.c_str(), what.size()) == 0) return i;
  return std::string::npos;
}

// Runs of blanks and runs of tabs outside double quotes become one character.
std::string CollapseEmitted(const std::string& text) {
  std::string out;
  bool quoted = false;
  for (char c : text) {
    // Each double quote flips the state; there is no escape for a quote inside a quoted part. Only
    // a repeat of the same character is dropped, so two blanks become one, while a blank followed
    // by a tab keeps both.
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\t') && !out.empty() && out.back() == c) continue;
    out += c;
  }
  return out;
}

// Replaces a heap text by `value` (which may hold NULs once re-encoded).
void SetText(char** text, DWORD* length, const std::string& value) {
  // The old block goes first, so `value` must not refer to it. The new block is three bytes longer
  // than the value, and the length reported counts the value alone.
  HeapFreeExt(*text);
  *text = static_cast<char*>(HeapAllocExt(value.size() + 3));
  std::memcpy(*text, value.data(), value.size());
  *length = static_cast<DWORD>(value.size());
}

// One parsed "@import" line. `inlined` puts the file's text in place of the line, `recursive` runs
// the file through the emitter, `untagged` drops the script element around inlined text, and
// `nofail` tolerates a missing file.
struct Import {
  std::string path, options;
  bool defer = false, inlined = false, recursive = false, untagged = false, nofail = false;
};

// Emits a nested file for an import.
bool EmitNested(const std::string& path, DWORD flags, std::string* out) {
  char* text = nullptr;
  DWORD length = 0;
  // With a null text the emitter reads the file itself. It may fail after allocating, for example
  // on a nested import, so the text is freed on that path too.
  if (!ZELPreprocessPage(path.c_str(), &text, &length, flags)) {
    HeapFreeExt(text);
    return false;
  }
  out->assign(text ? text : "", text ? length : 0);
  HeapFreeExt(text);
  return true;
}

// Step 4 of the emitter: "@import" lines.
bool RunImports(const char* path, std::string* text, DWORD* flags) {
  const std::string including = path ? path : "";
  std::string folder;
  ZELPathFolder(path, &folder);
  size_t scan = 0;
  for (size_t at; (at = text->find("@import", scan)) != std::string::npos;) {
    const size_t previous = text->find_last_of("\r\n", at);
    const size_t begin = previous == std::string::npos ? 0 : previous + 1;
    // At the last line find_first_of gives npos, and the minimum turns that into the end of the
    // text.
    const size_t end = std::min(text->find_first_of("\r\n", at), text->size());
    const std::string rawLine = text->substr(begin, end - begin);
    const std::string line = base::Trimmed(rawLine);
    // The directive must be the first thing on its line. The second test rejects a further
    // "@import" later on a line that does begin with one. A rejected hit is stepped over by its
    // seven characters so that the search moves on.
    if (_strnicmp(line.c_str(), "@import", 7) != 0 || at != begin + rawLine.find_first_not_of(" \t")) {
      scan = at + 7;
      continue;
    }
    const std::string collapsed = CollapseEmitted(line);
    // Eight characters are the seven of "@import" and one separator: `@import "a.js", "inline"`
    // leaves `"a.js", "inline"`.
    const std::string rest = collapsed.size() > 8 ? collapsed.substr(8) : std::string();
    Import im;
    bool quoted = false;
    // The first comma outside quotes parts the path from the options, so a quoted path may hold
    // commas. Without one the whole rest is the path.
    size_t comma = std::string::npos;
    for (size_t i = 0; i < rest.size() && comma == std::string::npos; ++i) {
      if (rest[i] == '"') quoted = !quoted;
      if (!quoted && rest[i] == ',') comma = i;
    }
    im.path = base::Unquote(base::Trimmed(rest.substr(0, comma)));
    im.options = comma == std::string::npos ? std::string() : base::Unquote(base::Trimmed(rest.substr(comma + 1)));
    // "defer" must be the entire option text, while the words below are found anywhere in it and
    // can be combined.
    im.defer = im.options == "defer";
    im.inlined = im.options.find("inline") != std::string::npos || (*flags & ZELEMIT_INLINE);
    im.recursive = im.options.find("recursive") != std::string::npos || (*flags & ZELEMIT_RECURSIVE);
    im.untagged = im.options.find("untagged") != std::string::npos;
    im.nofail = im.options.find("nofail") != std::string::npos;
    // "as html", "as js" and "as zel" stay in force for the later imports of the same text.
    const bool asHtml = im.options.find("as html") != std::string::npos;
    const bool asScript =
        im.options.find("as js") != std::string::npos || im.options.find("as zel") != std::string::npos;
    if (asHtml) *flags |= ZELEMIT_AS_HTML;
    if (asScript) *flags |= ZELEMIT_AS_SCRIPT;
    // The kind of the including text, not of the imported file, decides what the directive turns
    // into. The extension or the "as" flags set it.
    const bool all = *flags & ZELEMIT_ALL;
    const bool htmlTarget = IsHtml(including.c_str()) || (*flags & ZELEMIT_AS_HTML);
    const bool scriptTarget = IsScript(including.c_str()) || (*flags & (ZELEMIT_AS_SCRIPT | ZELEMIT_SCRIPT_INHERITED));
    std::string file = im.path;
    if (ZELIsRelativeVFSPath(file.c_str()) && !folder.empty()) file = folder + file;
    ZELExpandPath(&file, nullptr);
    // The path is normalised inside its own buffer. The eight NULs give spare room behind the
    // text, and the resize below cuts the string back to its real end.
    file = ZELURLFilePart(file.c_str()) + std::string(8, '\0');
    SmartNormalizePath(file.data());
    file.resize(strlen(file.c_str()));
    bool replace = false;
    std::string replacement;
    if (!FileExistsExt(file.c_str())) {
      // One missing file without "nofail" fails the whole emission, and with it each file that was
      // importing this one.
      if (!im.nofail) return false;
      // With "nofail" the directive stays visible as a comment in the syntax of the including
      // file. For another kind of file nothing is replaced and the line stays as it is.
      if (IsHtml(including.c_str()) || all) {
        replacement = "<!--" + collapsed + "-->\r\n";
        replace = true;
      } else if (IsScript(including.c_str())) {
        replacement = "//" + collapsed + "\r\n";
        replace = true;
      }
    } else {
      std::string nested;
      bool haveNested = false;
      if (im.inlined || im.recursive) {
        // The nested text gets no byte-order mark, since it lands in the middle of another text.
        // Recursion is handed down but ZELEMIT_INLINE is not, so imports inside the nested file
        // are inlined only by their own options.
        DWORD nestedFlags = ZELEMIT_NESTED | (*flags & ZELEMIT_RECURSIVE);
        if (asHtml) nestedFlags |= ZELEMIT_AS_HTML;
        if (asScript || (*flags & (ZELEMIT_AS_SCRIPT | ZELEMIT_SCRIPT_INHERITED))) nestedFlags |= ZELEMIT_AS_SCRIPT;
        if (!EmitNested(file, nestedFlags, &nested)) return false;
        haveNested = true;
      }
      // The path is written into a script string or an attribute, where a backslash would not do
      // as a URL separator.
      std::string url = file;
      for (char& c : url)
        if (c == '\\') c = '/';
      // In a page a plain import becomes a script element with a source, and an inlined one an
      // element around the nested text. In a script a plain import becomes a ZELInclude call.
      // Inlined untagged text, and a recursive import in a script, fall through to the bare nested
      // text below.
      if (htmlTarget || all) {
        if (!im.inlined) {
          replacement = "<script language=\"javascript\" type=\"text/javascript\" src=\"" + url + "\" " +
                        (im.defer ? "defer" : "") + "></script>";
          replace = true;
        } else if (!im.untagged) {
          replacement = std::string("<script language=\"javascript\" type=\"text/javascript\" ") +
                        (im.defer ? "defer" : "") + ">\r\n\r\n" + nested + "\r\n\r\n</script>";
          replace = true;
        }
      } else if (scriptTarget && !im.inlined && !im.recursive && !im.untagged) {
        replacement = "ZELInclude( \"" + url + "\", \"JScript\", " + (im.defer ? "true" : "false") + " );";
        replace = true;
      }
      if (!replace && haveNested) {
        replacement = nested;
        replace = true;
      }
    }
    // Nothing fitted, for example "untagged" alone in a script, so the line stays and the search
    // goes on behind the word.
    if (!replace) {
      scan = at + 7;
      continue;
    }
    // An empty replacement removes the directive, so the scan always moves on.
    text->replace(at, line.size(), replacement);
    // The search resumes behind the inserted text, so "@import" lines inside it are not run a
    // second time. A line at 10 replaced by 40 characters resumes at 50.
    scan = at + replacement.size();
  }
  return true;
}

// Builds the conditional-compilation line put in front of the core script, then the "cc" list on
// the same line and the "var" list on its own. g_ccList has no closing semicolon, so one is added
// here. Called with g_coreLock held.
std::string CoreScriptHeader() {
  char header[512];
  snprintf(header, sizeof header,
           "@cc_on;@set @zelcctype=%d;@set @zelcclang=%d;@set @zelccwin32pe=0;@set @zelccwin32activex=1;"
           "@set @zelccwin32npapi=2;@set @zelccmode=%d;@set @zelccrelease=0;@set @zelccdebug=1;@set "
           "@zelccsigned=%s;",
           0, static_cast<int>(GetApplicationLanguageId()), 0, "false");
  ZELTrace("[ZELCC MODE] \"%s\"", header);
  std::string out = header;
  if (!g_ccList.empty()) out += g_ccList + ";";
  out += "\r\n";
  if (!g_varList.empty()) out += g_varList + "\r\n";
  return out;
}

// A language change rewrites the declaration of the prepared core script.
void LanguageChanged(LANGID language) {
  std::lock_guard<std::mutex> hold(g_coreLock);
  // Before the script is prepared there is nothing to rewrite: the header takes the current
  // language when it is built.
  if (!g_coreLoaded) return;
  const size_t at = g_core.find("@zelcclang=");
  if (at == std::string::npos) return;
  // The header stands at the front, so the first hit is its own declaration. Only the part up to
  // the semicolon is exchanged: "@zelcclang=1033;" becomes "@zelcclang=1031;" for language 1031.
  const size_t end = g_core.find(';', at);
  g_core.replace(at, end == std::string::npos ? std::string::npos : end - at, "@zelcclang=" + std::to_string(language));
}

bool ReadCoreResource(std::string* text) {
  HMODULE self = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(self, "IDR_ZELCCJSCORE", "ZELCCJSCORE");
  if (!found) return false;
  const DWORD size = SizeofResource(self, found);
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(self, found)));
  // Blowfish works on blocks of eight bytes, so a length that is no multiple of eight cannot be a
  // whole enciphered text.
  if (!bytes || !size || size % 8) return false;
  std::string plain(reinterpret_cast<const char*>(bytes), size);
  char key[65] = {};
  ZELGetInternalKey(key, 1);
  const BOOL ok =
      BlowfishDecryptBuffer(static_cast<int>(strnlen(key, 64)), size, key, plain.data(), plain.data(), BLOWFISH_CBC);
  // The key is wiped before the result is looked at, so it does not stay on the stack after a
  // failure either.
  explicit_bzero(key, sizeof key);
  if (!ok) return false;
  // The text ends at its first NUL; whatever the last cipher block carries behind it is dropped.
  plain.resize(strnlen(plain.c_str(), plain.size()));
  *text = plain;
  return true;
}

}  // namespace

bool ZELIsRTINFOType(const char* path) {
  return HasExtension(path, {"js", "zel", "htm", "html", "htc", "css", "json"});
}

BOOL ZELAppendRTINFO(const char* path, DWORD* length, char** text, DWORD encoding, DWORD flags) {
  std::string t(*text, *length);
  const bool name = t.find("%zelsystemfontname%") != std::string::npos;
  const bool size = t.find("%zelsystemfontsize%") != std::string::npos;
  if (name || size) {
    // The first digit stands for the font name and the second for the size: "10" means that only
    // the name macro is still in the text. With neither present no block is added.
    const std::string digits = std::string(name ? "1" : "0") + (size ? "1" : "0");
    if (HasExtension(path, {"js", "zel", "json", "css"})) {
      t += std::string("\r\n/**<") + kZELCCGuid + ":RTINFO>" + digits + "</" + kZELCCGuid + ":RTINFO>**/\r\n";
    } else if (IsHtml(path)) {
      t += std::string("\r\n<!--<") + kZELCCGuid + ":RTINFO>" + digits + "</" + kZELCCGuid + ":RTINFO>-->\r\n";
    } else {
      t += digits;
    }
  }
  // A nested text is encoded as part of the text that takes it in; a mark of its own would end up
  // in the middle.
  if (!(flags & ZELEMIT_NESTED)) {
    if (encoding & 4) {
      int produced = 0;
      WCHAR* wide = Utf8ToWide(t.c_str(), &produced);
      // The length is counted in 16-bit units and doubled for bytes: three characters give 2 + 6 =
      // 8 bytes with the mark.
      const size_t chars = wide ? std::char_traits<char16_t>::length(wide) : 0;
      std::string out("\xFF\xFE", 2);
      out.append(reinterpret_cast<const char*>(wide), chars * 2);
      HeapFreeExt(wide);
      t = out;
    } else {
      t = "\xEF\xBB\xBF" + t;
    }
  }
  SetText(text, length, t);
  return TRUE;
}

bool ZELExpandInitializeTag(std::string* text) {
  std::string& t = *text;
  const size_t tag = t.find("<ZEL:Initialize");
  const size_t close = tag == std::string::npos ? std::string::npos : t.find("/>", tag);
  if (close == std::string::npos) return false;
  // "<ZEL:Initialize" has 15 characters, so this is what stands between the tag name and "/>". It
  // moves unchanged into the script element.
  const std::string attributes = t.substr(tag + 15, close - tag - 15);
  t.replace(tag, close + 2 - tag,
            "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=EmulateIE9; IE=EmulateIE8; IE=EmulateIE7;\">"
            "<script language=\"javascript\" type=\"text/javascript\" id=\"ZELInitialize\" style=\"behavior: "
            "url( #default#ZELBase )\" src=\"zel:/ZELCCCore.js\" " +
                attributes + "></script>\r\n");
  // The replacement has 13 characters against 14, so the search goes on right behind it.
  for (size_t at = FindNoCase(t, "charset=utf-16"); at != std::string::npos;
       at = FindNoCase(t, "charset=utf-16", at + 13))
    t.replace(at, 14, "charset=UTF-8");
  return true;
}

// The order of the steps matters: encoding is normalised first so that the searches see plain
// bytes, and imports come before the tag and macros so that inserted text is covered as well. On
// failure the caller still owns and frees *text.
BOOL ZELPreprocessPage(const char* path, char** text, DWORD* length, DWORD flags) {
  if (!(flags & ZELEMIT_SUPPLIED) && path && *path) {
    BYTE* buffer = nullptr;
    LONG size = 0;
    if (!ReadFileToBuffer(path, &buffer, &size) || !buffer || size < 0) {
      HeapFreeExt(buffer);
      return FALSE;
    }
    // The old text is given up only once the file has been read, so a failed read leaves the
    // caller's text as it was.
    HeapFreeExt(*text);
    *text = reinterpret_cast<char*>(buffer);
    *length = static_cast<DWORD>(size);
  }
  if (!*text) return FALSE;
  const bool all = flags & ZELEMIT_ALL;
  const bool rtinfo = ZELIsRTINFOType(path);
  DWORD encoding = 0;
  if (rtinfo || all) encoding = ZELNormalizeTextEncoding(text, length);
  std::string t(*text, strnlen(*text, *length));
  if (flags & ZELEMIT_LOADER) {
    // "@exit" jumps out of the block labelled ZELLOADER that ZELBuildLoaderPage puts around a
    // script.
    StringReplaceAll(t, "@exit", "break ZELLOADER; // @exit");
    StringReplaceAll(t, "@noclose", "document.body.onload = null; // @noclose");
  }
  if (HasExtension(path, {"js", "zel", "htm", "html", "htc"}) || all) {
    if (!RunImports(path, &t, &flags)) return FALSE;
  }
  if (HasExtension(path, {"htm", "html", "zel"}) || all) ZELExpandInitializeTag(&t);
  SetText(text, length, t);
  int expanded = static_cast<int>(*length);
  ExpandDefinitionReferences(text, &expanded, 2);
  *length = static_cast<DWORD>(expanded);
  if (rtinfo || ZELHasExtension(path, "hdc") || all) {
    int n = static_cast<int>(*length), growth = 0;
    *text = ExpandMacros(nullptr, *text, &n, &growth, EXPAND_HEAP_TEXT | EXPAND_SYSTEM_ONLY);
    *length = static_cast<DWORD>(strlen(*text));
  }
  // This comes last because the block records the font macros left after expansion, and because
  // the text may be UTF-16 afterwards, which the steps above could not search.
  if (rtinfo || all) ZELAppendRTINFO(path, length, text, encoding, flags);
  return TRUE;
}

char* ZELBuildLoaderPage(const char* loader, DWORD flags, DWORD containerFlags) {
  std::string url;
  // Page text is turned into a load path, a page path is used as the URL as it stands, and a
  // script is wrapped into a page whose load event ends the application.
  if (flags & ZELLOADER_PAGE_TEXT) {
    ZELFormatLoadPath(loader, &url, "html");
  } else if (!IsScript(loader)) {
    url = loader ? loader : "";
  } else {
    BYTE* buffer = nullptr;
    LONG size = 0;
    if (!ReadFileToBuffer(loader, &buffer, &size) || !buffer || size < 0) {
      HeapFreeExt(buffer);
      return nullptr;
    }
    char* text = reinterpret_cast<char*>(buffer);
    DWORD length = static_cast<DWORD>(size);
    ZELNormalizeTextEncoding(&text, &length);
    const std::string script(text, strnlen(text, length));
    HeapFreeExt(text);
    char head[1024];
    snprintf(
        head, sizeof head,
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<html><ZEL:Initialize />\r\n<head>\r\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html;charset=UTF-8\">\r\n<title>%s</title>\r\n"
        "</head><body onload=\"window.external.ZELCCExit( 0 );\">\r\n",
        loader);
    const std::string page = std::string(head) +
                             "<script language=\"javascript\" type=\"text/javascript\" defer=\"false\">\r\n\n"
                             "ZELLOADER: {\r\n" +
                             script + "\r\n}\r\n</script>\r\n</body></html>";
    {
      std::lock_guard<std::mutex> hold(g_loaderLock);
      // Kept so that the request for this script can be recognised later by
      // ZELTakeLoaderScriptPath.
      g_loaderScript = loader;
    }
    ZELFormatLoadPath(page.c_str(), &url, "html");
  }
  if ((containerFlags & WB_ZELLOADERWINDOW) && _strnicmp(url.c_str(), "zel:", 4) != 0) url = "zel:" + url;
  return StrDupExt(url.c_str());
}

std::string ZELTakeLoaderScriptPath(const char* requestPath) {
  std::lock_guard<std::mutex> hold(g_loaderLock);
  if (g_loaderScript.empty() || !requestPath) return std::string();
  const std::string a = ZELVFSNormalizePath(requestPath), b = ZELVFSNormalizePath(g_loaderScript.c_str());
  if (_stricmp(a.c_str(), b.c_str()) != 0) return std::string();
  // Swapping empties the stored path, so a second request for the same script gets an empty
  // string.
  std::string taken;
  taken.swap(g_loaderScript);
  return taken;
}

void ZELSetCoreScriptPath(const char* path) {
  std::lock_guard<std::mutex> hold(g_coreLock);
  g_corePath = path ? path : "";
}

void ZELSetCompilerDirectives(Dictionary* definitions) {
  std::string cc, vars;
  const auto list = [&](const char* parent, const auto& add) {
    LockedList* keys = LockedListGetSubKeys(definitions, nullptr, parent, nullptr, TRUE);
    if (!keys) return;
    // One more than the parent's length skips the dot: with "compiler.directives.cc" the key
    // "compiler.directives.cc.debug" yields "debug".
    const size_t prefix = strlen(parent) + 1;
    for (LONG i = 0; i < LockedListGetCount(keys); ++i) {
      auto* item = static_cast<LLITEM*>(LockedListGetItem(keys, i, TRUE));
      const std::string key = reinterpret_cast<const char*>(item->key);
      char* name = StrDupExt(key.substr(prefix).c_str());
      int n = static_cast<int>(strlen(name)), growth = 0;
      name = ExpandMacros(nullptr, name, &n, &growth, EXPAND_HEAP_TEXT);
      add(std::string(name), item->value1 ? std::string(reinterpret_cast<const char*>(item->value1)) : "");
      HeapFreeExt(name);
    }
    LLDelete(keys);
  };
  if (definitions) {
    list("compiler.directives.cc", [&](const std::string& name, const std::string& value) {
      cc += (cc.empty() ? "" : ";") + std::string("@set ") + name + "=" + value;
    });
    list("compiler.directives.var",
         [&](const std::string& name, const std::string& value) { vars += "var " + name + "=" + value + ";"; });
  }
  // The lists are built without the lock and put in place together. A core script that is already
  // prepared keeps its old header until it is freed and loaded again.
  std::lock_guard<std::mutex> hold(g_coreLock);
  g_ccList = cc;
  g_varList = vars;
}

BOOL ZELLoadCoreScript() {
  std::unique_lock<std::mutex> hold(g_coreLock);
  if (g_coreLoaded) return TRUE;
  SetLanguageChangedHook(LanguageChanged);
  std::string core;
  std::string override = g_corePath;
  // The lock is dropped while the script is read and emitted. Two threads may therefore both
  // prepare it; the check after locking again keeps the first result.
  hold.unlock();
  if (!override.empty()) {
    // A relative override belongs to the virtual root when virtual entries exist, else to the
    // program's folder when it starts with a backslash, else to the "loader" root.
    if (ZELIsRelativeVFSPath(override.c_str())) {
      const bool entries = [] {
        ZELPackageOutputList& list = ZELVFSEntries();
        std::lock_guard<std::mutex> lock(list.lock);
        return !list.entries.empty();
      }();
      std::string base;
      if (entries) {
        base = ZELVFSRoot();
      } else if (override[0] == '\\') {
        char program[MAX_PATH + 1] = {};
        GetModuleFileNameA(nullptr, program, MAX_PATH);
        base = program;
        base.resize(base.find_last_of("\\/") == std::string::npos ? 0 : base.find_last_of("\\/"));
      } else {
        ZELVFSGetRoot("loader", &base, nullptr);
      }
      override = base + (override[0] == '\\' ? "" : "\\") + override;
    }
    char* text = nullptr;
    DWORD length = 0;
    // ZELEMIT_NESTED keeps the byte-order mark away, since the header is put in front of this
    // text.
    if (!ZELPreprocessPage(override.c_str(), &text, &length, ZELEMIT_NESTED)) {
      HeapFreeExt(text);
      return FALSE;
    }
    core.assign(text, length);
    HeapFreeExt(text);
  } else {
    std::string plain;
    if (!ReadCoreResource(&plain)) return FALSE;
    char* text = StrDupExt(plain.c_str());
    DWORD length = static_cast<DWORD>(plain.size());
    explicit_bzero(plain.data(), plain.size());
    // The name only supplies the "js" extension that selects the script steps; ZELEMIT_SUPPLIED
    // keeps the emitter from reading a file of that name.
    if (!ZELPreprocessPage("Core.js", &text, &length, ZELEMIT_SUPPLIED | ZELEMIT_NESTED)) {
      HeapFreeExt(text);
      return FALSE;
    }
    core.assign(text, length);
    HeapFreeExt(text);
  }
  hold.lock();
  if (!g_coreLoaded) {
    g_core = CoreScriptHeader() + core;
    g_coreLoaded = true;
  }
  return TRUE;
}

bool ZELGetCoreScript(std::string* text) {
  std::lock_guard<std::mutex> hold(g_coreLock);
  if (g_coreLoaded && text) *text = g_core;
  return g_coreLoaded;
}

void ZELFreeCoreScript() {
  std::lock_guard<std::mutex> hold(g_coreLock);
  // The override path and the directive lists stay, so the next load uses them again.
  g_core.clear();
  g_coreLoaded = false;
}
