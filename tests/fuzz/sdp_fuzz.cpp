// Fuzz target: a remote SDP body through codec negotiation. The body is parsed, matched against a
// call configured with the usual codecs, and answered; a re-offer is written from the result.
#include <cstdint>
#include <cstring>
#include <string>

#include "sip/media.h"
#include "sip/sdp.h"
#include "sip/transaction.h"

namespace {

CodecInst Codec(int pt, const char* name, int freq, int channels = 1) {
  CodecInst c{};
  c.pltype = pt;
  std::strncpy(c.plname, name, sizeof(c.plname) - 1);
  c.plfreq = freq;
  c.pacsize = freq / 50;
  c.channels = channels;
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  SIPTransactionPtr t = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  t->SDPSessionId = 1;
  t->SDPSessionVersion = 2;
  SIPCallMedia& m = t->Media;
  std::strcpy(m.ConnectionAddress, "192.0.2.1");
  m.LocalRtpPort = 4000;
  m.Ssrc = 3000000000u;
  std::strcpy(m.Cname, "cn");
  m.VoiceEngineReady = 1;
  const CodecInst codecs[] = {Codec(0, "PCMU", 8000),   Codec(8, "PCMA", 8000),  Codec(9, "G722", 8000),
                              Codec(18, "G729", 8000),  Codec(111, "opus", 48000, 2), Codec(97, "iLBC", 8000),
                              Codec(13, "CN", 8000),    Codec(101, "telephone-event", 8000)};
  for (const CodecInst& c : codecs) m.Codecs[m.CodecCount++] = c;

  SIPSDPInfo remote{};
  if (SIPParseSDP(&remote, text.c_str())) {
    const int forced = size > 0 ? static_cast<int>(data[0] % 4) - 1 : -1;  // none, or PCMU, or 1, or 2
    if (SIPMatchSDPCodecs(&remote, forced, 0, t.get())) {
      std::string body;
      SIPPrepareSDPAnswer(t.get(), &body);
      t->OfferSDP = remote;
      SIPPrepareSDPBody(t.get(), 0, &body);
      SIPPrepareSDPOffer(t.get(), &body);
    }
  }
  return 0;
}
