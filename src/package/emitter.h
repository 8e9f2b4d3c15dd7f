// The page emitter: what pages, scripts and style sheets go through before the browser sees them
// ("@import" lines, the loader directives, the initialisation tag that brings in the core script,
// language references, macros, the RTINFO block and the output encoding); the loader page built
// from the application's loader; and the core script every own-mode page loads, prepared once.
//
// The emitter keeps no state of its own but the core script, its override path, the compiler
// directives and the loader script path, each under one lock.
#pragma once

#include <platform/types.h>

#include <string>

#include "base/dictionary.h"

// Emitter flags.
inline constexpr DWORD ZELEMIT_ALL = 0x1;        // page and script whatever the extension
inline constexpr DWORD ZELEMIT_INLINE = 0x2;     // imports are inline
inline constexpr DWORD ZELEMIT_RECURSIVE = 0x4;  // imports are recursive
inline constexpr DWORD ZELEMIT_NESTED = 0x8;     // no byte-order mark, no re-encoding
inline constexpr DWORD ZELEMIT_AS_HTML = 0x40;
inline constexpr DWORD ZELEMIT_AS_SCRIPT = 0x80;
inline constexpr DWORD ZELEMIT_SCRIPT_INHERITED = 0x100;
inline constexpr DWORD ZELEMIT_LOADER = 0x200;    // "@exit" and "@noclose"
inline constexpr DWORD ZELEMIT_SUPPLIED = 0x400;  // the text is given; the file is not read

// Flag of ZELBuildLoaderPage: the loader is page text.
inline constexpr DWORD ZELLOADER_PAGE_TEXT = 0x8000000;
// Container flag of the loader window.
inline constexpr DWORD WB_ZELLOADERWINDOW = 0x80;

// Runs the directives of a page or script. `text` is a heap text (HeapFreeExt) that may be
// replaced; `length` its length in bytes. False when the file cannot be read, an import is missing
// without "nofail", or a nested emission fails.
BOOL ZELPreprocessPage(const char* path, char** text, DWORD* length, DWORD flags);

// Replaces the first "<ZEL:Initialize ... />" by the element that loads the core script (its
// attributes carried over) and, when there was one, every "charset=utf-16" by "charset=UTF-8".
// False when the text holds no such tag (it is then left alone).
bool ZELExpandInitializeTag(std::string* text);

// The URL of the page the first container opens for a loader (a page path, a ".js" or ".zel"
// script wrapped into a page held in memory, or page text with ZELLOADER_PAGE_TEXT): a new heap
// text, or null when a script loader cannot be read.
char* ZELBuildLoaderPage(const char* loader, DWORD flags, DWORD containerFlags);
// The loader script that ZELBuildLoaderPage last wrapped (cleared by the first request for it).
std::string ZELTakeLoaderScriptPath(const char* requestPath);

// Prepares the core script once: the override file when one is set, else the executable's
// "IDR_ZELCCJSCORE" resource, deciphered with the internal key; with the conditional-compilation
// header in front. True when it is ready.
BOOL ZELLoadCoreScript();
// The prepared core script ("zel:/ZELCCCore.js"); false before ZELLoadCoreScript succeeded.
bool ZELGetCoreScript(std::string* text);
// Frees the core script (shutdown), so the next ZELLoadCoreScript prepares it again.
void ZELFreeCoreScript();
// The file that replaces the built-in core script ("zelcc.core script"); empty for none.
void ZELSetCoreScriptPath(const char* path);
// The lists of "compiler.directives.cc." and "compiler.directives.var." of the start-up definitions.
void ZELSetCompilerDirectives(Dictionary* definitions);

// Whether a path's extension (js, zel, htm, html, htc, css, json) marks a text that carries RTINFO.
bool ZELIsRTINFOType(const char* path);

// Appends the RTINFO block that records which system-font macros the text still holds, then (unless
// `flags` has ZELEMIT_NESTED) re-encodes it: UTF-16 with FF FE when the encoding word has flag 4,
// otherwise UTF-8 with EF BB BF.
BOOL ZELAppendRTINFO(const char* path, DWORD* length, char** text, DWORD encoding, DWORD flags);
