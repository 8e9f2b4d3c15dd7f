// Command-line arguments written as name(value) anywhere in the command line, macros written as %name%
// inside texts, and the application's own macros from its name and version text.
//
// Macros live in one process-wide list in the order of definition; definitions and expansions hold its
// lock for the whole operation, so any thread may use them.
#pragma once

#include <platform/types.h>

#include <string>

// Cuts every "name(value)" out of the argument text (the name only at the start of a word, so "id" never
// takes "ipcid(...)") and joins the trimmed values with one blank. The ")" is the first one outside single
// or double quotes. 0 when the text is null or empty or the name does not occur.
BOOL GetCommandLineArgument(char* argumentText, const char* name, std::string* value);

// The definitions may override an argument through the key "arguments.<name>". Start-up installs the
// lookup once the definitions are read; it answers true and the value when the key exists.
using ArgumentOverrideLookup = bool (*)(const char* key, std::string* value);
void SetArgumentOverrideLookup(ArgumentOverrideLookup lookup);

// GetCommandLineArgument, then the definitions override (cut to MAX_PATH characters) when one exists.
BOOL GetArgument(std::string* value, const char* name, char* argumentText);

// Macro kinds.
inline constexpr DWORD MACRO_APPLICATION = 0;
inline constexpr DWORD MACRO_SYSTEM = 4;

// "name" defines an application macro, "!name" a system macro, "-name" removes one; "%" characters in
// the name are dropped. 0 for an empty name.
BOOL DefineMacro(const char* name, const char* value);

// ExpandMacros flags.
inline constexpr DWORD EXPAND_COUNT_ONLY = 1;   // add to the counters, change nothing
inline constexpr DWORD EXPAND_HEAP_TEXT = 2;    // the text is a heap block that may be reallocated
inline constexpr DWORD EXPAND_SYSTEM_ONLY = 8;  // system macros only

// Replaces %name% by the value, #%name% by the value in lower case and %%name%% by the value escaped for
// a script string literal. Without EXPAND_HEAP_TEXT the caller's buffer must have room. `length` (in/out)
// is the text's length; `growth` adds up the lengths of the inserted values in count mode. Returns the
// text (a new pointer with EXPAND_HEAP_TEXT when the block moved).
char* ExpandMacros(void* reserved, char* text, int* length, int* growth, DWORD flags);
// The text with its macros expanded (all of them), as ExpandMacros does on a heap copy.
std::string ExpandMacrosText(const std::string& text);

// The value of a macro given by its key ("%name%", a leading "!" skipped) as a new heap text, or null.
char* MacroGetValue(const char* name);

// Defines the application macros from the loader descriptor's application name and version text
// ("1.2.3 pt-BR Name"): name, version, version number, release, version name and language.
void DefineApplicationMacros(const char* applicationName, const char* versionText);
// The language id chosen by the last DefineApplicationMacros (1033 until then).
LANGID GetApplicationLanguageId();
// Called with the new id when the application's language changes, so the prepared core script can be
// told; installed by the page pre-processor.
using LanguageChangedHook = void (*)(LANGID languageId);
void SetLanguageChangedHook(LanguageChangedHook hook);
