// Fuzz target: what page script hands the registry: key paths, value names, types and data. The
// bytes are a list of operations on keys below HKCU\Fuzz of a store kept in memory (on disk every
// operation would wait for the file system); the tree is deleted after each input.
#include <platform/registry.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/regext.h"
#include "fuzz/fuzz_reader.h"

// Plays registry calls from input bytes against one process-wide store, chosen at start-up before
// any input runs. Each step takes an operation byte and a key-picking byte, then whatever operands
// that operation reads. Handles from successful creates and opens gather in a list that later
// steps pick from, so operations can build on each other. At the end the handles are closed and
// the tree removed, since the store outlives the input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetRegistryDatabasePath(platform::kInMemoryRegistry);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  std::vector<HKEY> keys;
  // Wraps the pick round the open handles: with 3 open, 7 gives index 1. With none open it falls
  // back to the root, which also avoids a modulo by zero.
  auto key = [&](uint8_t pick) { return keys.empty() ? HKEY_CURRENT_USER : keys[pick % keys.size()]; };
  for (int steps = 0; !in.empty() && steps < 64; ++steps) {
    const uint8_t op = in.Byte();
    HKEY chosen = key(in.Byte());
    switch (op % 10) {
      case 0:
      case 1: {
        const std::string path = "Fuzz\\" + in.Text();
        HKEY opened = nullptr;
        const LSTATUS rc = op % 10 == 0 ? RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                                          KEY_ALL_ACCESS, nullptr, &opened, nullptr)
                                        : RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &opened);
        if (rc == ERROR_SUCCESS) keys.push_back(opened);
        break;
      }
      case 2: {
        const std::string name = in.Text();
        const DWORD type = in.Byte() % 12;
        const std::vector<uint8_t> value = in.Piece();
        // The root is not written to, because the final delete covers only Fuzz and a value set
        // here would carry over into the next input. The operands are consumed either way.
        if (chosen != HKEY_CURRENT_USER) {
          RegSetValueExA(chosen, name.c_str(), 0, type, value.data(), static_cast<DWORD>(value.size()));
        }
        break;
      }
      case 3: {
        const std::string name = in.Text();
        DWORD type = 0;
        DWORD length = in.Byte();
        // Sized to exactly the length passed in, so the sanitizers catch a write beyond it.
        std::vector<BYTE> buffer(length);
        RegQueryValueExA(chosen, name.c_str(), nullptr, &type, buffer.data(), &length);
        break;
      }
      case 4: {
        char name[64];
        // 0 to 63, always below the array's size: a byte of 200 gives 8.
        DWORD nameLength = in.Byte() % sizeof name;
        DWORD type = 0;
        DWORD length = in.Byte();
        std::vector<BYTE> buffer(length);
        RegEnumValueA(chosen, in.Byte(), name, &nameLength, nullptr, &type, buffer.data(), &length);
        break;
      }
      case 5: {
        char name[64];
        DWORD nameLength = in.Byte() % sizeof name;
        RegEnumKeyExA(chosen, in.Byte(), name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        break;
      }
      case 6:
        RegDeleteValueA(chosen, in.Text().c_str());
        break;
      case 7:
        // Handles to keys in this tree stay in the list, so later steps can use one whose key is
        // deleted.
        RegDeleteKeyTree(HKEY_CURRENT_USER, ("Fuzz\\" + in.Text()).c_str());
        break;
      case 8: {
        DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxValue = 0;
        RegQueryInfoKeyA(chosen, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxName,
                         &maxValue, nullptr, nullptr);
        break;
      }
      case 9:
        RegDeleteKeyA(chosen, in.Text().c_str());
        break;
    }
  }
  for (HKEY k : keys) RegCloseKey(k);
  RegDeleteKeyTree(HKEY_CURRENT_USER, "Fuzz");
  return 0;
}
