// Fuzz target: shortcut files (.lnk) as users and other programs leave them, read through the shell
// link object (every field out, into buffers both roomy and one character short), then written
// back and read again.
#include <platform/com.h>
#include <platform/files.h>
#include <platform/shell.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/scratch_folder.h"

namespace {

void ReadEveryField(IShellLinkA* link) {
  char text[1100];
  for (int capacity : {static_cast<int>(sizeof text), 1, 7}) {
    link->GetPath(text, capacity, nullptr, SLGP_UNCPRIORITY);
    link->GetPath(text, capacity, nullptr, SLGP_RAWPATH);
    link->GetDescription(text, capacity);
    link->GetWorkingDirectory(text, capacity);
    link->GetArguments(text, capacity);
    int index = 0;
    link->GetIconLocation(text, capacity, &index);
  }
  WORD hotkey = 0;
  link->GetHotkey(&hotkey);
  int show = 0;
  link->GetShowCmd(&show);
  link->Resolve(nullptr, SLR_NO_UI);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetDriveRoot(fuzz::ScratchFolder("shell-links"));
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& root = fuzz::ScratchFolder("shell-links");
  std::ofstream(root + "/in.lnk", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  IShellLinkA* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void**>(&link))))
    __builtin_trap();
  IPersistFile* file = nullptr;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) __builtin_trap();
  if (SUCCEEDED(file->Load(u"C:\\in.lnk", STGM_READ))) {
    ReadEveryField(link);
    // What was read is written as the platform writes it, and reads back.
    if (SUCCEEDED(file->Save(u"C:\\out.lnk", FALSE))) {
      IShellLinkA* again = nullptr;
      IPersistFile* againFile = nullptr;
      CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                       reinterpret_cast<void**>(&again));
      again->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&againFile));
      if (FAILED(againFile->Load(u"C:\\out.lnk", STGM_READ))) __builtin_trap();
      ReadEveryField(again);
      againFile->Release();
      again->Release();
    }
  }
  file->Release();
  link->Release();
  return 0;
}
