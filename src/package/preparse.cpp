#include "package/preparse.h"

#include <platform/win32.h>

#include <atomic>
#include <cstring>

#include "base/fileext.h"
#include "base/heap.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/zelccguid.h"
#include "package/definitions.h"
#include "package/emitter.h"
#include "package/helpers.h"
#include "package/package.h"
#include "package/vfs.h"

namespace {

std::atomic<const ZELPreParseHost*> g_host{nullptr};

bool Served(char** out, DWORD* outLength, const std::string& text) {
  *out = static_cast<char*>(HeapAllocExt(text.size() + 3));
  std::memcpy(*out, text.data(), text.size());
  *outLength = static_cast<DWORD>(text.size());
  return true;
}

// The position right behind the ">" of the first "<head ...>" (blanks and tabs may stand between
// "<" and "head"; quotes are skipped), or npos.
size_t BehindHead(const std::string& text) {
  bool quoted = false;
  for (size_t i = 0; i + 4 <= text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (quoted || _strnicmp(text.c_str() + i, "head", 4) != 0) continue;
    size_t back = i;
    while (back > 0 && (text[back - 1] == ' ' || text[back - 1] == '\t')) --back;
    if (back == 0 || text[back - 1] != '<') continue;
    bool inner = false;
    for (size_t j = i + 4; j < text.size(); ++j) {
      if (text[j] == '"') inner = !inner;
      if (!inner && text[j] == '>') return j + 1;
    }
    return std::string::npos;
  }
  return std::string::npos;
}

// Step 5: a file that is itself a one-file package is served unpacked with the internal key.
bool Unpack(std::string* text, const char* url) {
  ZELPACKAGE* record = ZELPackageRecordInit(-1, 0);
  snprintf(record->path, sizeof record->path, "%s", url);
  std::memcpy(record->header, text->data(), ZELPKG_HEADER_SIZE);
  char key[129] = {};
  ZELGetInternalKey(key, 1);
  bool ok = ZELPackageCheckHeader(key, record) != FALSE;
  if (!ok) {
    ZELTrace("ZELCCPreParseData - ZELPackageCheckHeader has FAILED - File: \"%s\"", url);
  } else {
    DWORD length = static_cast<DWORD>(text->size() - ZELPKG_HEADER_SIZE);
    BYTE* body = static_cast<BYTE*>(HeapAllocExt(length ? length : 1));
    std::memcpy(body, text->data() + ZELPKG_HEADER_SIZE, length);
    body = ZELPackageDecodeBody(body, &length, key, record, ZELPackageFlags(record));
    if (!body || !length) {
      ZELTrace("ZELCCPreParseData - Contents is empty - File: \"%s\"", url);
      ok = false;
    } else {
      text->assign(reinterpret_cast<const char*>(body), length);
    }
    HeapFreeExt(body);
  }
  explicit_bzero(key, sizeof key);
  ZELPackageRecordDelete(record);
  return ok;
}

// Step 8: the system-font macros that the text's RTINFO block announces.
void ResolveFontMacros(std::string* text) {
  const std::string closing = std::string("</") + kZELCCGuid + ":RTINFO>";
  if (text->size() < 51 || text->compare(text->size() - 51, closing.size(), closing) != 0) return;
  const size_t close = text->size() - 51;
  const size_t open = text->rfind('>', close == 0 ? 0 : close - 1);
  if (open == std::string::npos || open + 2 > close) return;
  const char first = (*text)[open + 1], second = (*text)[open + 2];
  if (first != '0') StringReplaceAll(*text, "%zelsystemfontname%", GetSystemFontName());
  if (second != '0') StringReplaceAll(*text, "%zelsystemfontsize%", std::to_string(GetSystemFontSize()));
}

// Whether the request's file name is the core script's ("zel:/ZELCCCore.js" resolves into the
// loader's folder).
bool NamesCoreScript(const std::string& request) {
  const size_t slash = request.find_last_of("\\/");
  const std::string name = request.substr(slash == std::string::npos ? 0 : slash + 1);
  return _stricmp(name.c_str(), "ZELCCCore.js") == 0;
}

// The prepared core script as a page receives it. Its conditional-compilation header is read
// only by engines that compile conditionally: inside "/*@ ... @*/" it is a comment to the others.
bool ServedCoreScript(std::string* text) {
  if (!ZELLoadCoreScript() || !ZELGetCoreScript(text)) return false;
  if (text->rfind("@cc_on", 0) == 0) {
    const size_t end = text->find("\r\n");
    if (end != std::string::npos) {
      text->insert(end, "@*/");
      text->insert(0, "/*");
    }
  }
  return true;
}

}  // namespace

void ZELSetPreParseHost(const ZELPreParseHost* host) {
  g_host = host;
}

BOOL ZELCCPreParseData(char** out, DWORD* outLength, void* sink, const char* url) {
  *out = nullptr;
  *outLength = 0;
  if (!url || !*url) return FALSE;
  const char* inside = ZELStripVFSBasePath(url);
  // The file is the URL's path alone: a query or fragment stays the page's.
  const std::string file = ZELURLFilePart(url);
  const std::string request = IsZELURL(file.c_str()) ? file.substr(4) : file;
  if (inside && _strnicmp(inside, "\\load\\mm", 8) == 0) {
    // A page held in memory: its text is found by its number alone and served once.
    std::string page;
    if (!ZELLoadPathText(url, &page, true)) {
      ZELTrace("ZELCCPreParseData - In-memory page unknown or already served - File: \"%s\"", url);
      return FALSE;
    }
    ZELLoadCoreScript();
    char* text = StrDupExt(page.c_str());
    DWORD length = static_cast<DWORD>(page.size());
    ZELPreprocessPage(url, &text, &length, ZELEMIT_SUPPLIED | ZELEMIT_LOADER);
    *out = text;
    *outLength = length;
    return TRUE;
  }
  std::string text;
  const bool remote = IsWebURL(request.c_str()) != FALSE;
  // A package without a core script of its own gets the program's.
  if (!remote && NamesCoreScript(request) && !FileExistsExt(file.c_str())) {
    return ServedCoreScript(&text) && Served(out, outLength, text);
  }
  if (ZELEntryBytes entry = ZELVFSGetEntry(file.c_str())) {
    text = *entry;
  } else {
    BYTE* buffer = nullptr;
    LONG size = 0;
    if (!ReadFileToBuffer(file.c_str(), &buffer, &size) || !buffer || size < 0) {
      HeapFreeExt(buffer);
      return FALSE;
    }
    text.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
    HeapFreeExt(buffer);
  }
  const bool rtinfo = ZELIsRTINFOType(request.c_str());
  if (!inside && rtinfo &&
      !ZELIsAllowedContent(request.c_str(), reinterpret_cast<const BYTE*>(text.data()),
                           static_cast<DWORD>(text.size())))
    return FALSE;
  if (text.size() >= 10 && _strnicmp(text.c_str(), "ZELPACKAGE", 10) == 0) {
    if (text.size() < ZELPKG_HEADER_SIZE || !Unpack(&text, url)) {
      if (text.size() < ZELPKG_HEADER_SIZE)
        ZELTrace("ZELCCPreParseData - ZELPackageCheckHeader has FAILED - File: \"%s\"", url);
      return FALSE;
    }
  }
  if (remote) return Served(out, outLength, text);
  const bool page = ZELHasExtension(request.c_str(), "htm") || ZELHasExtension(request.c_str(), "html");
  // A stored page names the core script by its tag as generated pages do; everything else of it is
  // served as stored.
  if (page) ZELExpandInitializeTag(&text);
  const ZELPreParseHost* host = g_host;
  std::string sheetPath;
  if (page && host &&
      host->takeLoaderStyleSheet && host->takeLoaderStyleSheet(sink, &sheetPath) && !sheetPath.empty()) {
    char* sheet = nullptr;
    DWORD sheetLength = 0;
    const size_t at = BehindHead(text);
    if (ZELPreprocessPage(sheetPath.c_str(), &sheet, &sheetLength, ZELEMIT_NESTED) && at != std::string::npos) {
      text.insert(at, "\r\n<STYLE id=\"ZELLoaderCSS\">\r\n" + std::string(sheet, sheetLength) + "\r\n</STYLE>\r\n");
    }
    HeapFreeExt(sheet);
  }
  if (inside && !ZELTakeLoaderScriptPath(url).empty()) text = "ZELLOADER: {\r\n" + text + "\r\n}";
  if (rtinfo) ResolveFontMacros(&text);
  return Served(out, outLength, text);
}
