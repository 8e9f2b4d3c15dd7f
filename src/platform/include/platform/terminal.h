// Text for a terminal: what the program writes to standard output or standard error is in the ANSI
// code page (Windows-1252); a terminal reads the character set of the user's locale. Stands on the
// C library (iconv) and text.h's conversions.
#pragma once

#include <string>

// A text of the ANSI code page in the terminal's encoding: the character set of the user's locale
// (LC_ALL, LC_CTYPE, LANG), UTF-8 where the locale names none or only ASCII; characters that set
// lacks are transliterated or become "?". ASCII text comes back as it is.
std::string ZelccTerminalText(const char* text);
