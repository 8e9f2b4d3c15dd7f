// File handles over virtual-file-system entries, web URLs and plain files. CreateFileExt (base)
// reaches this module through its hooks once ZELVFSInstallHooks has run: an entry yields a
// read-only in-memory handle, a web URL is downloaded to a cache file that is then opened, and
// anything else stays a plain file.
#pragma once

#include <platform/clock.h>
#include <platform/types.h>

#include <string>

// Connects the entry lookups and the virtual handles to the file wrappers of base.
void ZELVFSInstallHooks();

struct ZELVFSHandle;
bool ZELIsVFSHandle(HANDLE file);
// A plain-file handle whose content came from the web; the browser host keeps such content out of
// the local zone.
bool ZELIsRemoteHandle(HANDLE file);

BOOL WriteFileExt(DWORD* written, HANDLE file, const void* buffer, DWORD length);
DWORD SetFilePointerExt(HANDLE file, DWORD method, LONG distance);
BOOL SetEndOfFileExt(HANDLE file);
BOOL ZELGetFileTimeExt(const char* path, FILETIME* time);
DWORD ZELGetPathFileSize(const char* path);

// Whether a web URL names something its server answers with status 200: a HEAD request, or, where a
// server refuses HEAD, a GET of its first byte (200 or 206); redirections are followed, and neither
// request waits longer than 20 s. FileExistsExt asks it for web paths once the hooks are installed.
BOOL ZELURLExists(const char* url);

// Downloads a URL to a file of the temporary folder; the one place that talks HTTP for the file
// wrappers, until the platform has a download service of its own.
BOOL ZELDownloadToCacheFile(const char* url, std::string* cachePath);

// Opens a WAV file for appending audio: "+path" continues an existing file (its trailing extra
// chunk of 4,114 bytes removed when `hasExtraChunk` answers true), any other path starts a new one at 44.
using ZELWaveExtraChunkReader = bool (*)(HANDLE file, void* record);
HANDLE ZELWaveFileOpen(DWORD* error, char* path, void* extraChunk, ZELWaveExtraChunkReader reader);
