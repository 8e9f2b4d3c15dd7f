// The application carried by the executable: the signature resource ("ZELSIGNATURE",
// "IDR_ZELCCBASE") holding a payload (a package, a loader script or a loader page), a gap and the
// signature block whose enciphered part is the loader descriptor; reading and checking it at
// start-up, and signing a copy of an executable. Also the other executable resources the program
// writes: the version information, the manifest and the main icon.
//
// The signature block and the encipherment of packages are obfuscation against casual change, not
// proof of origin: the internal key travels with the program.
//
// Every writer retries 5 times, 1,000 ms apart (a resource update of another writer holds the file
// meanwhile), and logs each failure.
#pragma once

#include <platform/types.h>

#include <string>
#include <vector>

#include "package/descriptors.h"
#include "package/package.h"

#pragma pack(push, 1)
struct ZELSignatureBlock {
  char tag[44];  // "ZELCC." and the program's GUID between braces
  DWORD zero;
  DWORD type;                      // 0 signed for an external loader, 1 payload inside
  DWORD payloadLength;             // padded
  DWORD subtype;                   // 1 package, 2 loader script, 3 loader page
  DWORD flags;                     // bit 0 the gap is present, bit 1 the payload is enciphered
  ZELLoaderDescriptor descriptor;  // enciphered with the internal key in the resource
};
#pragma pack(pop)
inline constexpr size_t kSignatureBlockSize = 16552;
inline constexpr size_t kSignatureGapSize = 65537;
static_assert(sizeof(ZELSignatureBlock) == kSignatureBlockSize);

inline constexpr DWORD ZELSIGN_GAP = 0x1;
inline constexpr DWORD ZELSIGN_ENCIPHERED = 0x2;
// ZELCCSign flags.
inline constexpr DWORD ZELSIGN_COPY_RUNNING = 0x1;
inline constexpr DWORD ZELSIGN_INHERIT = 0x2;

// Reads the signature of an executable: the block with its descriptor deciphered, and a heap copy
// of the whole resource (HeapFreeExt) when asked. False when the executable cannot be opened, has no
// signature resource (or only the placeholder) or its block lacks the tag.
BOOL ZELCCGetSignature(const char* executable, ZELSignatureBlock* block, BYTE** resource, DWORD* resourceLength);
// The text test of a deciphered block (its first 4,096 descriptor bytes from offset 80).
BOOL ZELCCSignatureTextValid(const ZELSignatureBlock* block);

// What the signature check decides for start-up.
struct ZELSignatureCheck {
  std::string executable;              // in: empty for the running executable
  bool naked = false;                  // in: the option word "naked"
  std::string loaderPath;              // out: "%1" in naked mode, the memory page of an embedded loader
  bool loaderInProgramFolder = false;  // out: the loader folder becomes the program folder
};
// Checks the running executable's signature: true when start-up may go on (no signature counts as
// unsigned and is accepted). On acceptance of a signature the descriptor becomes the global one and
// the signed flag is set; an embedded package becomes the process package.
BOOL ZELCCCheckSignature(ZELSignatureCheck* check);
// Whether a signature was accepted.
BOOL ZELIsSigned();

// The package embedded in an executable (type 1, subtype 1), opened with `password`; null otherwise.
ZELPACKAGE* ZELCCGetEmbededPackage(const char* executable, const char* password);

// Signs `path`: a descriptor block (or, with ZELSIGN_INHERIT, the signature the path has already),
// the attachment (data, or with a length of 0 the path of a file: a package, a ".js"/".zel"
// script or an ".htm"/".html" page), the gap, the block. With ZELSIGN_COPY_RUNNING the running
// executable is first copied to the path. Within the caller's update when one is given.
BOOL ZELCCSign(const char* path, HANDLE update, const ZELSignatureBlock* descriptor, const void* attachment,
               DWORD attachmentLength, DWORD flags);
BOOL ZELCCAddSignature(HANDLE update, const char* path, const void* data, DWORD length);
// Replaces the signature with the placeholder (an unsigned executable).
BOOL ZELCCDropSignature(const char* path, HANDLE update);
// Sets the version resource from the descriptor's version text ("x.x.x.x") and texts, in place.
BOOL ZELCCChangeVersion(const char* path, const ZELLoaderDescriptor* descriptor, HANDLE update);
BOOL ZELCCEmbedManifest(const char* path, const char* text, DWORD length);

// Icon images and the group directory that numbers them (6-byte header, 14 bytes an image).
struct ZELIconSet {
  std::vector<BYTE> group;
  std::vector<std::vector<BYTE>> images;
};
// Replaces the main icon ("ZELCC_MAIN") of an executable that has one, from an ".ico" file or
// another executable.
BOOL ZELSetMainIcon(const char* source, const char* executable);
BOOL ZELLoadMainResource(const char* executable, ZELIconSet* icons);
BOOL ZELLoadIconFile(const char* path, ZELIconSet* icons);

// A VS_VERSIONINFO block for the program's own executable, with room in every text for later edits.
std::vector<BYTE> ZELBuildVersionResource(const WORD version[4], const char* productName);

// The loader file check of start-up: true without a loader path, under the memory-document base,
// or for a file whose first bytes are not a package or are a package whose header the internal key
// opens.
BOOL ZELCheckLoaderFile(const char* loaderPath);
