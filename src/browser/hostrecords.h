// Small records and services of the script functions that the browser host carries: the access
// token of a container, the machine id, the "Alert" box, the unlocking of a downloaded cache file,
// and the saturating mix of two PCM buffers.
#pragma once

#include <platform/types.h>

#include <string>

// "+ZELIBCACCESSTOKEN": a value, a data word and a buffer under a name copied in at the end.
struct ZELIBCACCESSTOKEN {
  char tag[65];
  DWORD header;
  DWORD value;
  DWORD data;
  void* buffer;
  char name[1];  // the name runs on past the record's end
};
// A zeroed heap record large enough for the name, or null.
ZELIBCACCESSTOKEN* ZELIBCAccessTokenNew(const char* name);
void ZELIBCAccessTokenInit(ZELIBCACCESSTOKEN* record, const char* name, DWORD value, DWORD data, void* buffer);

// The machine id: the first adapter's address as 16 upper-case hexadecimal digits (sixteen "0"
// without one), ".", and the system volume's serial number as 8. 1.
BOOL ZELFormatMachineID(std::string* out);

// The "Alert" box: the formatted text (at most 1,024 characters) after "\r\n\r\n" and the prefix
// (when given), without TAB characters, in a message box without owner. 1.
BOOL AlertBox(const char* prefix, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The text AlertBox shows.
std::string AlertBoxText(const char* prefix, const char* text);

// Unlocks the cache entry file of a URL (escaped for spaces only). The unlock's result.
BOOL UrlCacheFileUnlock(const char* url);

// Mixes two buffers of 8-bit (unsigned, offset 128) or 16-bit samples into `out`, each sample the
// sum limited to +-(2^(bits-1) - 1); `count` is in bytes. 1.
BOOL PcmMixSaturate(DWORD count, const void* first, void* out, const void* second, int bits);
