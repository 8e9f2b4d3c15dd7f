// Executable resources: typed, named blobs carried inside an executable file, read through module
// handles and replaced through resource updates, and the version-information block among them.
//
// Backed by a resource table of our own appended to the ELF file: the entries (type and name, each
// a number or a text compared without regard to case, a language and the bytes), then a fixed
// footer of 32 bytes: the magic "ZELCCRSC", the format version (1), a CRC-32 of the table, the
// table's offset and its length (64-bit). The ELF loader ignores bytes behind the image, so the file
// still runs; stripping it (`strip`) drops the table. A file without the footer is refused with
// ERROR_BAD_EXE_FORMAT, except by an update that deletes the existing resources, which gives an ELF
// file its first table.
//
// An update holds an exclusive lock file beside the target (".<name>.rsrc-lock") from its begin to
// its end; a second updater of the same file is refused with ERROR_SHARING_VIOLATION. Its end writes
// the whole file anew into a temporary file in the same folder, syncs it, gives it the target's
// mode and renames it over the target, so a failure at any step leaves the target as it was, and a
// running executable keeps the image it was started from.
// Stands on types.h, files.h (paths) and POSIX files.
#pragma once

#include <platform/types.h>

#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)

#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)
#define RT_VERSION MAKEINTRESOURCEA(16)
#define RT_MANIFEST MAKEINTRESOURCEA(24)

#ifndef MAKELANGID
#define MAKELANGID(primary, sub) (static_cast<WORD>((static_cast<WORD>(sub) << 10) | static_cast<WORD>(primary)))
#endif
#define LANG_NEUTRAL 0x00
#define SUBLANG_NEUTRAL 0x00

#define LOAD_LIBRARY_AS_DATAFILE 0x00000002

#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L

// Only LOAD_LIBRARY_AS_DATAFILE is supported (other flags: ERROR_NOT_SUPPORTED); the file's table
// is read at once, so the handle sees the resources as they were when it was loaded.
HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE file, DWORD flags);
// A code module: a shared object loaded with its symbols resolved at once and kept to itself
// (dlopen RTLD_NOW | RTLD_LOCAL), so that GetProcAddress finds its exports; it may call back into
// the symbols the executable exports. Null with ERROR_MOD_NOT_FOUND when it cannot be loaded.
HMODULE LoadLibraryA(LPCSTR fileName);
// An export of a code module (null with ERROR_PROC_NOT_FOUND when it has none of that name; null
// with ERROR_INVALID_HANDLE for a data-file module or an unknown handle).
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// Frees a data-file or a code module (the executable's handle is kept and answers TRUE).
BOOL FreeLibrary(HMODULE module);

// A null module, or GetModuleHandleA(nullptr), is the running executable (read once, from the image
// the process was started from). Names and types are numbers (MAKEINTRESOURCEA), texts compared
// without regard to case, or "#123" for the number 123. FindResourceA prefers the neutral language
// and takes any other when there is none.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language);
// The bytes stay valid until the module is freed (the executable's, for the life of the process).
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// deleteExisting starts from an empty table. Data null with size 0 deletes a resource.
HANDLE BeginUpdateResourceA(LPCSTR fileName, BOOL deleteExisting);
BOOL UpdateResourceA(HANDLE update, LPCSTR type, LPCSTR name, WORD language, LPVOID data, DWORD size);
// Discard drops the changes; otherwise the file is written anew. A write that fails leaves the
// update open (its lock held) for another attempt or a discard.
BOOL EndUpdateResourceA(HANDLE update, BOOL discard);

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

// The RT_VERSION resource 1 (a VS_VERSIONINFO block). The size answered holds the block and room
// behind it where VerQueryValueA puts ANSI copies of string values.
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD length, LPVOID data);
// "\" gives the VS_FIXEDFILEINFO, "\VarFileInfo\Translation" the language and code-page pairs,
// "\StringFileInfo\<table>\<name>" the value as ANSI text (length in characters, terminator
// included).
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length);

// Icons of a program (its index-th RT_GROUP_ICON, in table order; the program's own file needs no
// ".exe" here) or of an ".ico" file: for each of large and small that is asked for, the image whose
// width is nearest the system's icon (small icon) size, as a new icon the caller destroys. Only one
// icon per call (count 1). Answers the number of icons extracted; index -1 with no outputs answers
// how many the file holds. A file without icons answers 0.
UINT ExtractIconExA(LPCSTR file, int index, HICON* large, HICON* small, UINT count);

namespace platform {
// Test seam: the next update's end fails at the given step (1 create the temporary file, 2 copy the
// image, 3 write the table, 4 sync, 5 set the mode, 6 rename), as if the disk refused it; 0 clears.
void FailResourceUpdateAt(int step);
}  // namespace platform
