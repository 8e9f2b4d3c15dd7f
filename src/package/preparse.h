// The served-data pre-parse: turns one zel: request into the text the protocol object serves.
// It reads the file (an entry of the virtual file system, a file on disk, or a page held in
// memory), applies the admission rule, unpacks a file that is itself a one-file package, injects the
// loader style sheet into the first page of a container, wraps the loader script, and resolves the
// system-font macros an RTINFO block announces.
//
// Content that came from the web is never treated as local: it gets no loader style sheet, no
// loader wrapping and no macro processing.
#pragma once

#include <platform/types.h>

#include <string>

// What the browser host tells the pre-parse about the container a request is served to.
struct ZELPreParseHost {
  // The loader style-sheet path of the container behind `sink`, when its injection is still to
  // come; marks it done in the same step (a failed injection is not tried again). False: no
  // container, no style sheet, or injected before.
  bool (*takeLoaderStyleSheet)(void* sink, std::string* path);
};
void ZELSetPreParseHost(const ZELPreParseHost* host);

// The served text of `url` in a new heap block (HeapFreeExt) and its length; false when nothing is
// served.
BOOL ZELCCPreParseData(char** text, DWORD* length, void* sink, const char* url);
