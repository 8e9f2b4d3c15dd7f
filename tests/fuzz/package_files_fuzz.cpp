// Fuzz target: the files the package tools and start-up read from a path a user names. The first
// byte picks the reader: a definitions file (with its "@import"s, which name files of the scratch
// folder or none), the signature of an executable (its resource table and signature block), the
// main icon of an executable, or an icon file. The rest is the file.
#include <platform/files.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "base/heap.h"
#include "base/listvalues.h"
#include "fuzz/quiet_log.h"
#include "fuzz/scratch_folder.h"
#include "package/definitions.h"
#include "package/signature.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SendLogToNowhere();
  platform::SetDriveRoot(fuzz::ScratchFolder("package-files"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string& root = fuzz::ScratchFolder("package-files");
  std::ofstream(root + "/f", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  switch (data[0] % 4) {
    case 0:
      if (Dictionary* d = ZELPreprocessDefinitions(nullptr, "C:\\f", 0, nullptr, FALSE)) LLRefFree(d);
      break;
    case 1: {
      ZELSignatureBlock block;
      BYTE* resource = nullptr;
      DWORD length = 0;
      if (ZELCCGetSignature("C:\\f", &block, &resource, &length)) {
        ZELCCSignatureTextValid(&block);
        HeapFreeExt(resource);
      }
      break;
    }
    case 2: {
      ZELIconSet icons;
      ZELLoadMainResource("C:\\f", &icons);
      break;
    }
    default: {
      ZELIconSet icons;
      ZELLoadIconFile("C:\\f", &icons);
      break;
    }
  }
  return 0;
}
