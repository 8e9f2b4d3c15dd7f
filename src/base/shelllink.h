// Shortcut files of the file-system script functions, read and written through the shell link
// object into a record of fixed-size texts. Every field is filled with a bounded copy.
#pragma once

#include <platform/types.h>

struct ShellLinkRecord {
  char target[261];
  char description[513];
  char iconLocation[261];
  char workingDirectory[261];
  char arguments[512];
  INT32 iconIndex;
  INT32 showCommand;
  WORD hotKey;
};

// Loads the shortcut (the path is cut to 511 characters) and, only when its target still exists,
// zero-fills the record and reads every field into it. 1 when the last read succeeded, else 0.
// COM must be initialised on the thread.
BOOL ReadShellLink(ShellLinkRecord* record, const char* path);
// Writes a shortcut with the fields that are present (non-empty texts, non-zero numbers), COM
// initialised for the call. 1 on success, else 0.
BOOL CreateShellLink(const ShellLinkRecord* record, const char* path);
