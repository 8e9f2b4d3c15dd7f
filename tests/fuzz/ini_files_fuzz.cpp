// Fuzz target: INI files as users edit them. The first byte picks a section and a key among the
// file's own names (or missing ones); the rest is the file. Every reading form runs (a value, a
// section's keys, the sections, into roomy and tiny buffers), then a value is set and one removed,
// and the rewritten file is read again.
#include <platform/files.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/scratch_folder.h"

namespace {

// The names of a NUL-separated list ending in a second NUL.
std::vector<std::string> Names(const char* list, DWORD length) {
  std::vector<std::string> out;
  for (DWORD at = 0; at < length && list[at];) {
    out.emplace_back(list + at);
    at += static_cast<DWORD>(out.back().size()) + 1;
  }
  return out;
}

void ReadAll(const char* file, uint8_t pick, std::string* section, std::string* key) {
  std::vector<char> big(8192), tiny(3);
  const DWORD sections = GetPrivateProfileStringA(nullptr, nullptr, "", big.data(), 8192, file);
  GetPrivateProfileStringA(nullptr, nullptr, "", tiny.data(), 3, file);
  const std::vector<std::string> sectionNames = Names(big.data(), sections);
  *section = sectionNames.empty() ? "none" : sectionNames[pick % sectionNames.size()];
  const DWORD keys = GetPrivateProfileStringA(section->c_str(), nullptr, "", big.data(), 8192, file);
  GetPrivateProfileStringA(section->c_str(), nullptr, "", tiny.data(), 3, file);
  const std::vector<std::string> keyNames = Names(big.data(), keys);
  *key = keyNames.empty() ? "none" : keyNames[(pick >> 4) % keyNames.size()];
  GetPrivateProfileStringA(section->c_str(), key->c_str(), "default", big.data(), 8192, file);
  GetPrivateProfileStringA(section->c_str(), key->c_str(), "default", tiny.data(), 3, file);
  GetPrivateProfileStringA(section->c_str(), key->c_str(), "default", tiny.data(), 1, file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetDriveRoot(fuzz::ScratchFolder("ini-files"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string& root = fuzz::ScratchFolder("ini-files");
  std::ofstream(root + "/f.ini", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  const char* file = "C:\\f.ini";
  std::string section, key;
  ReadAll(file, data[0], &section, &key);
  WritePrivateProfileStringA(section.c_str(), key.c_str(), "written value", file);
  // A value written reads back (a name the writer refuses writes nothing).
  if (WritePrivateProfileStringA(section.c_str(), "added", "\"quoted\"", file)) {
    char value[64];
    GetPrivateProfileStringA(section.c_str(), "added", "", value, sizeof value, file);
    if (std::string(value) != "quoted") __builtin_trap();
  }
  WritePrivateProfileStringA(section.c_str(), key.c_str(), nullptr, file);
  if (data[0] & 1) WritePrivateProfileStringA(section.c_str(), nullptr, nullptr, file);
  ReadAll(file, data[0], &section, &key);
  return 0;
}
