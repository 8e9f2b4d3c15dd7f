// The virtual file system behind "zel:" paths: the entries of the mounted package held in memory
// under the virtual root, the table of named roots ("protocols"), the path forms that resolve
// through them, content types, the text-encoding normaliser and the mount of a package.
//
// Every lookup and insertion takes the entry list's lock; entries are replaced only by a new mount.
#pragma once

#include <platform/types.h>

#include <string>

#include "package/package.h"

// The process-wide entry list (path, not case-sensitive, to content).
ZELPackageOutputList& ZELVFSEntries();
// The virtual root ("C:\ZELCVFS\PID.1F4" style) and its setter (start-up; tests).
const char* ZELVFSRoot();
void ZELVFSSetRoot(const char* root);
// The memory-document base; empty when none.
void ZELVFSSetDocumentBase(const char* base);

// Path normalisation of every lookup: "zel:" removed, file-system form, else URL form.
std::string ZELVFSNormalizePath(const char* path);
// The entry's bytes (shared, never copied), or null when no entry has that path.
ZELEntryBytes ZELVFSGetEntry(const char* path);
// A copy of the entry's bytes, or false when no entry has that path.
bool ZELVFSFindEntry(const char* path, std::string* content);
bool ZELVFSEntryExists(const char* path);
// Adds or replaces one entry (tests and memory documents).
void ZELVFSAddEntry(const char* path, const void* data, DWORD length);
void ZELVFSClear();

BOOL ZELVFSMount(const char* folder, const char* name, BOOL keepScheme);
BOOL ZELVFSUnmount(const char* name);
// The folder of a root and its keep-scheme flag; false when the name is not mounted (exact case).
bool ZELVFSGetRoot(const char* name, std::string* folder, BOOL* keepScheme);
// Mounts the definitions' protocols (name, folder); "zelcc" and "loader" cannot be redefined.
BOOL ZELReadProtocolDefinition(const char* name, const char* folder);

BOOL ZELResolveRootPath(std::string* path, BOOL expand);
BOOL ZELExpandPath(std::string* path, const char* baseFolder);
// A path page script hands to the platform: as ZELExpandPath makes it without a base, but a zel:
// path that is still relative then starts from the loader's folder, never from the process's
// working folder ("zel:a.txt", "zel:../a.txt" name <loader folder>\a.txt).
BOOL ZELExpandFilePath(std::string* path);
// The one way in for a path or URL that page script hands to a member, its macros already expanded
// and its blanks trimmed. ZELPagePath: expanded (ZELExpandFilePath) and in the normal path form,
// "zel:" removed; with `file`, a zel: URL names its file by its path alone (its query and fragment
// dropped first). ZELPageURL: a page's address, expanded the same way but kept a URL ("zel:", the
// query and the fragment stay), so the page is served through the program's protocol.
std::string ZELPagePath(const std::string& text, bool file);
std::string ZELPageURL(const std::string& text);
// The file layer's check of a zel: URL it is handed (hooked into base/fileext.h): one whose path is
// not a drive path or web address did not come through the expansion, and is expanded here the same
// way. False when it still names no drive path, web address or root's folder (it is then refused).
bool ZELFileLayerPath(std::string* path);
BOOL ZELIsRelativeVFSPath(const char* path);
// The rest of the path behind "zel:" and the memory-document base, or null.
const char* ZELStripVFSBasePath(const char* path);
BOOL ZELSplitPath(char* name, const char* path);
// An entry's path is copied as it is (cut to fit; nothing copied into a null buffer or the path
// itself) and `size` answered; other paths go to GetShortPathNameA without "zel:".
DWORD GetShortPathNameExt(const char* path, char* shortPath, DWORD size);
// Names a page that exists only in memory ("zel:<base>\load\mm\<number>.<extension>", blanks
// escaped; no number is handed out twice). The text is kept until it is released; ZELLoadPathText
// gives it back for such a name, only for numbers this function handed out, and with `release` lets
// it go, so the name reaches nothing afterwards.
BOOL ZELFormatLoadPath(const char* text, std::string* path, const char* extension);
bool ZELLoadPathText(const char* path, std::string* text, bool release = false);
BOOL ZELGetContentType(std::string* type, const char* path);
// Turns a loaded text (heap block) into UTF-8 and answers the encoding code.
DWORD ZELNormalizeTextEncoding(char** text, DWORD* length);
BOOL ZELIsAllowedContentSource(const char* path, const ZELPACKAGE* record);
// The same rule over bytes read for a path: an enciphered package passes, anything else only when
// no package password is configured (or the path is an entry or allowed).
BOOL ZELIsAllowedContent(const char* path, const BYTE* data, DWORD length);
// The safe-URL list: a listed path or URL is accepted as a content source (compared without case).
void ZELVFSAllowPath(const char* path);
void ZELVFSDisallowPath(const char* path);
// The loader descriptor's "enable raw access": the mounted process package keeps its body.
void ZELVFSSetRawAccess(BOOL enabled);
BOOL ZELVFSRawAccess();
// Mounts a package under the virtual root (followed by the sub-folder); mode bit 0 adds to the entries.
BOOL ZELPackageExtractToFolder(ZELPACKAGE* record, const char* subFolder, DWORD mode);
// The custom text of the mounted package.
std::string ZELVFSPackageName();
