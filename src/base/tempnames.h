// Temporary file and folder names, special folders, folder listings and walks, byte-size texts
// and the PATH variable. Paths are narrow texts of at most 260 characters.
#pragma once

#include <platform/clock.h>
#include <platform/types.h>

#include "base/lockedlist.h"

// A new zero-length file "ZELCC....tmp" in the temporary folder; its name into `name` (260).
BOOL GetTempFileName(char* name);
// A new folder of the same form of name, made atomically (a bounded number of tries).
BOOL GetTemporaryFolderName(char* name);
// The special folder of `kind` (1-23, 255, 256) into `path` (260); 0 with an empty text otherwise.
BOOL GetSpecialFolder(int kind, char* path);
BOOL RemoveTrailingBackslash(char* path);
// "folder://%s\%s" and "file://%s\%s" text items for the entries of a folder.
BOOL ListFolderAsURLs(const char* folder, LockedList* list, BOOL recursive);
// Flags: 1 descend, 2 oldest, 4 newest (oldest wins when both are set); bit 31 marks nested calls.
BOOL FindFolderFileByTime(const char* folder, const char* patterns, FILETIME* time, char* path, DWORD flags);
// Sizes are added whole (64 bits).
BOOL GetFolderStatistics(const char* folder, double* totalSize, DWORD* folders, DWORD* files, BOOL recursive);
// The shell's short form: "532 bytes", "1.30 KB", "2.28 MB" ... into 64 characters.
void FormatByteSize(double size, char* text);
// Adds (once, without regard to case) or removes ";folder" of the path's folder in PATH.
void EditPathVariable(const char* filePath, BOOL add);
