// Fuzz target: one RTCP compound datagram, walked by the parser in both size modes and handed to a
// sending video module and a sending audio module, which act on the reports and feedback in it.
#include <cstdint>
#include <initializer_list>

#include "fuzz/rtp_receiver_fixture.h"
#include "media/rtp/rtcp_utility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  for (bool reduced : {true, false}) {
    dederi::RTCPUtility::RTCPParser parser(data, size, reduced);
    for (auto kind = parser.Begin(); kind != dederi::RTCPUtility::ItemKind::kNone; kind = parser.Iterate()) {
    }
  }
  for (bool audio : {false, true}) {
    dederi::testing::FakeClock clock;
    fuzz::Sink sink;
    std::unique_ptr<dederi::RtpRtcp> module = fuzz::MakeReceiver(audio, &clock, &sink);
    module->IncomingPacket(size == 0 ? nullptr : data, static_cast<uint16_t>(size));
    clock.Advance(1000);
    module->Process();
  }
  return 0;
}
