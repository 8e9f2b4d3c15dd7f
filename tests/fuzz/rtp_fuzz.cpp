// Fuzz target: a stream of RTP packets into a receiving module (header, extensions, RED and ULPFEC,
// VP8 payload descriptors, telephone events). The first byte picks audio (even) or video (odd);
// then come packets, each led by its 16-bit length, with 20 ms between them.
#include <cstdint>

#include "fuzz/fuzz_reader.h"
#include "fuzz/rtp_receiver_fixture.h"
#include "media/rtp/rtp_receiver_video.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  dederi::testing::FakeClock clock;
  fuzz::Sink sink;
  const bool audio = (in.Byte() & 1) == 0;
  std::unique_ptr<dederi::RtpRtcp> receiver = fuzz::MakeReceiver(audio, &clock, &sink);
  for (int n = 0; !in.empty(); ++n) {
    const std::vector<uint8_t> packet = in.Piece();
    receiver->IncomingPacket(packet.empty() ? nullptr : packet.data(), static_cast<uint16_t>(packet.size()));
    if (!audio) {
      // The VP8 descriptor parser on its own, as the depacketiser calls it.
      dederi::ModuleRTPUtility::RTPPayload parsed{};
      dederi::ModuleRTPUtility::RTPPayloadParser parser(dederi::kRtpVp8Video, packet.data(),
                                                        static_cast<uint16_t>(packet.size()), 0);
      if (parser.Parse(parsed) && parsed.VP8.data + parsed.VP8.dataLength > packet.data() + packet.size()) {
        __builtin_trap();
      }
    }
    clock.Advance(20);
    if (n % 8 == 7) receiver->Process();
  }
  return 0;
}
