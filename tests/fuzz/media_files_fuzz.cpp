// Fuzz target: the voice engine's own sound files as a page or a recording hands them over: iLBC
// files (with their "#!iLBC" line), raw PCM at each rate and pre-encoded files of each codec the
// engine writes. The first byte picks the reader, the next two the start and stop points; reads go
// on past the end, where a looping stream starts over.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_reader.h"
#include "media/file/media_file_utility.h"

namespace {

class MemoryStream : public dederi::InStream {
 public:
  explicit MemoryStream(const std::vector<uint8_t>& data) : data_(data) {}
  int Read(void* buf, int length) override {
    if (length < 0) return -1;
    const size_t n = std::min(static_cast<size_t>(length), data_.size() - at_);
    if (n) std::memcpy(buf, data_.data() + at_, n);
    at_ += n;
    return static_cast<int>(n);
  }
  int Rewind() override {
    at_ = 0;
    return 0;
  }

 private:
  const std::vector<uint8_t>& data_;
  size_t at_ = 0;
};

const dederi::CodecInst kCodecs[] = {
    {0, "PCMU", 8000, 160, 1, 64000},   {8, "PCMA", 8000, 160, 1, 64000}, {96, "L16", 16000, 320, 1, 256000},
    {102, "ilbc", 8000, 240, 1, 13300}, {103, "isac", 16000, 480, 1, 32000},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  const uint8_t mode = in.Byte();
  const uint32_t start = in.Byte() * 10u, stop = in.Byte() * 40u;
  const std::vector<uint8_t> file = in.Rest();
  MemoryStream stream(file);
  dederi::ModuleFileUtility reader(0);
  int8_t out[4000];
  const uint32_t sizes[] = {sizeof out, 160, 1};
  switch (mode % 3) {
    case 0:
      if (reader.InitCompressedReading(stream, start, stop) != 0) return 0;
      for (int i = 0; i < 64; ++i)
        if (reader.ReadCompressedData(stream, out, sizes[i % 3]) < 0 && i % 3 == 0) break;
      break;
    case 1: {
      const uint32_t rates[] = {8000, 16000, 32000, 44100};
      if (reader.InitPCMReading(stream, start, stop, rates[(mode / 3) % 4]) != 0) return 0;
      for (int i = 0; i < 64; ++i)
        if (reader.ReadPCMData(stream, out, sizes[i % 3]) < 0 && i % 3 == 0) break;
      break;
    }
    default:
      if (reader.PreparePreEncodedReading(stream, kCodecs[(mode / 3) % 5]) != 0) return 0;
      for (int i = 0; i < 64; ++i)
        if (reader.ReadPreEncodedData(stream, out, sizes[i % 3]) < 0 && i % 3 == 0) break;
      break;
  }
  return 0;
}
