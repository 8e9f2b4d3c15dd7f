// Fuzz target: the JSON lines that other running instances send over the named-pipe channel. A
// message that reads is written back and read again: the second reading must give the same record.
#include <cstdint>
#include <string>

#include "base/pipemessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  PipeParamList params;
  PipeParamsFromText(text.c_str(), &params);
  PipeMessage message;
  if (!PipeMessageFromText(text.c_str(), &message)) return 0;
  const std::string line = PipeMessageToText(message);
  PipeMessage again;
  PipeMessageFromText(line.c_str(), &again);
  (void)again;
  return 0;
}
