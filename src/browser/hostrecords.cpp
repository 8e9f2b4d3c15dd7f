/*
 * Fills token records, builds the machine id, shows alert text, unlocks URL cache files and mixes
 * PCM sound. The functions share no state, and apart from the alert box and its text builder none
 * calls another. A token takes two calls in order: the allocation sizes the record for a name,
 * then the initialisation copies that same name to the record's end.
 */
#include "browser/hostrecords.h"

#include <platform/files.h>
#include <platform/msgbox.h>
#include <platform/urlmon.h>
#include <platform/wininet.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/heap.h"
#include "base/processes.h"

// The record's own name[1] already has room for the terminator, so the length + 1 bytes on top
// hold the name with a byte to spare. A null name counts as empty.
ZELIBCACCESSTOKEN* ZELIBCAccessTokenNew(const char* name) {
  const size_t length = name ? strlen(name) : 0;
  return static_cast<ZELIBCACCESSTOKEN*>(HeapAllocExt(sizeof(ZELIBCACCESSTOKEN) + length + 1));
}

void ZELIBCAccessTokenInit(ZELIBCACCESSTOKEN* record, const char* name, DWORD value, DWORD data, void* buffer) {
  memset(record->tag, 0, sizeof record->tag);
  record->header = 0;
  strcpy(record->tag, "+ZELIBCACCESSTOKEN");
  record->buffer = buffer;
  record->value = value;
  record->data = data;
  strcpy(record->name, name ? name : "");
}

BOOL ZELFormatMachineID(std::string* out) {
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, sizeof windows);
  // The volume query wants a root with its backslash, so "C:\Windows" is cut to "C:\". If the
  // query fails, the serial stays 0 and prints as 00000000.
  windows[3] = 0;  // the drive root
  DWORD serial = 0;
  GetVolumeInformationA(windows, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
  char adapter[17] = "0000000000000000";
  GetFirstAdapterAddress(adapter);
  char id[32];
  snprintf(id, sizeof id, "%s.%08X", adapter, static_cast<unsigned>(serial));
  *out = id;
  return TRUE;
}

std::string AlertBoxText(const char* prefix, const char* text) {
  std::string shown = std::string(prefix ? prefix : "") + "\r\n\r\n" + std::string(text ? text : "").substr(0, 1024);
  // Tabs go last, so those of the prefix vanish too, and tabs in the text have already counted
  // towards the 1,024 characters.
  shown.erase(std::remove(shown.begin(), shown.end(), '\t'), shown.end());
  return shown;
}

BOOL AlertBox(const char* prefix, const char* format, ...) {
  char text[1025] = {};
  if (format) {
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  MessageBoxA(nullptr, AlertBoxText(prefix, text).c_str(), "Alert", MB_OK);
  return TRUE;
}

BOOL UrlCacheFileUnlock(const char* url) {
  if (!url) return FALSE;
  // Each escaped space grows by two characters, so the spare 2,049 bytes cover 1,024 spaces and
  // the terminator; with more the escaping fails and the answer is FALSE.
  DWORD length = static_cast<DWORD>(strlen(url)) + 2049;
  std::vector<char> escaped(length);
  if (FAILED(UrlEscapeA(url, escaped.data(), &length, URL_ESCAPE_SPACES_ONLY))) return FALSE;
  return UnlockUrlCacheEntryFileA(escaped.data(), 0);
}

BOOL PcmMixSaturate(DWORD count, const void* first, void* out, const void* second, int bits) {
  if (bits == 8) {
    const auto* a = static_cast<const BYTE*>(first);
    const auto* b = static_cast<const BYTE*>(second);
    auto* o = static_cast<BYTE*>(out);
    for (DWORD i = 0; i < count; ++i) {
      // Samples are centred on 0 before adding: 200 and 220 give 72 + 92 = 164, limited to 127 and
      // stored as 255. Two zeros give -256, limited to -127 and stored as 1.
      const int sum = std::clamp((a[i] - 128) + (b[i] - 128), -127, 127);
      o[i] = static_cast<BYTE>(sum + 128);
    }
    return TRUE;
  }
  const auto* a = static_cast<const SHORT*>(first);
  const auto* b = static_cast<const SHORT*>(second);
  auto* o = static_cast<SHORT*>(out);
  // Two bytes make a sample, so an odd last byte is left unmixed. 30000 + 10000 is stored as
  // 32767.
  for (DWORD i = 0; i < count / 2; ++i) o[i] = static_cast<SHORT>(std::clamp(a[i] + b[i], -32767, 32767));
  return TRUE;
}
