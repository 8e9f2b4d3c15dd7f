// The loader descriptor (what the application is: its loader, name, version, ids, publisher, and the
// settings of its virtual file system and memory), the protocol roots and the argument, log and
// core-script settings that the start-up definitions carry.
//
// The descriptor is one fixed record: the signature block of a signed executable carries it
// enciphered (with the payload password at its end), and the process keeps one global copy. Texts
// are held in the ANSI code page; a text longer than its field is refused with a log line and the
// field keeps its default.
#pragma once

#include <platform/types.h>

#include <cstddef>
#include <string>

#include "base/dictionary.h"

#pragma pack(push, 1)
struct ZELLoaderDescriptor {
  INT32 id;
  INT32 platformId;
  INT32 imageId;
  INT32 publisherId;
  char loader[4097];  // the text test of a signature block covers its first 4,096 bytes
  char name[1025];
  char version[513];
  char icon[1025];
  char audioLayer[261];
  char publisherName[1025];
  char publisherAlias[513];
  BYTE reserved1[1];
  INT32 rawAccess;
  INT32 memoryManagement;
  INT32 maxPerContainerUsage;
  INT32 recycleInterval;
  char publisherDescription[7919];
  char payloadPassword[68];  // at most 64 characters
  BYTE reserved2[9];
};
#pragma pack(pop)

inline constexpr size_t kLoaderDescriptorSize = 16488;
// Offset of the descriptor in a signature block, and of the payload password in the block.
inline constexpr size_t kDescriptorBlockOffset = 64;
inline constexpr size_t kPayloadPasswordBlockOffset = 16475;
static_assert(sizeof(ZELLoaderDescriptor) == kLoaderDescriptorSize);
static_assert(offsetof(ZELLoaderDescriptor, loader) == 16);
static_assert(offsetof(ZELLoaderDescriptor, payloadPassword) + kDescriptorBlockOffset == kPayloadPasswordBlockOffset);

// The process-wide descriptor (zeroed until read or taken from a signature).
ZELLoaderDescriptor* ZELGetLoaderDescriptor();

// Fills `descriptor` (the global one when null) from the "application", "vfs" and "memory"
// sections; with no dictionary only the name (the program's file name) and the version
// ("0.0.0000.0000 en-US (DEBUG)"). Then defines the application macros and those of
// "application.macros", sets raw access of the virtual file system, and mounts the protocols.
BOOL ZELReadLoaderDescriptor(Dictionary* dictionary, ZELLoaderDescriptor* descriptor = nullptr);
// Mounts every key below "protocols" that has a value as the zel: root of that name.
BOOL ZELReadProtocolDefinitions(Dictionary* dictionary);

// What the "arguments", "log" and "zelcc" settings ask of start-up; the core script path is also
// handed to the page emitter.
struct ZELArgumentDefinitions {
  bool hasArguments = false;
  std::string arguments;  // replaces the program's argument text
  bool hasLogName = false;
  std::string logName;
  bool hasLogEnable = false;
  BOOL logEnable = FALSE;
  bool hasIgnoreErrors = false;
  BOOL ignoreErrors = FALSE;
  std::string coreScript;  // the file that replaces the built-in core script, or empty
};
BOOL ZELReadArgumentDefinitions(Dictionary* dictionary, ZELArgumentDefinitions* out);

// Copies a text into a descriptor field of `size` bytes, converted from UTF-8 to the ANSI code page;
// false (with a log line naming `key`) when it does not fit.
bool ZELDescriptorSetText(char* field, size_t size, const char* text, const char* key);
