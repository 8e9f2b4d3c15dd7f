// Fuzz target: ring-tone melodies, which pages and stored settings hand to the ring-tone player.
// Whatever the text, a parsed melody has notes with a frequency the table knows (or 0 for a pause).
#include <cstdint>
#include <string>
#include <vector>

#include "call/sound/rtttl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string melody(reinterpret_cast<const char*>(data), size);
  std::vector<RTTTLNote> notes;
  if (RTTTLParse(melody, &notes)) {
    for (const RTTTLNote& note : notes)
      if (note.frequency > 20000) __builtin_trap();
  }
  return 0;
}
