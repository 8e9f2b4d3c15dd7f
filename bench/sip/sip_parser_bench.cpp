// Messages parsed per second: a typical INVITE with SDP and the 200 OK to a REGISTER.
#include <benchmark/benchmark.h>

#include "sip/message.h"
#include "sip/transaction.h"

namespace {

// Measures how fast SIPCreateParsed turns a fixed SIP message into a transaction object. Each
// benchmark hands its header text and its body as separate strings to one shared loop, which
// parses the same pair on every iteration and drops the result before the next. The texts are
// constants, so building them adds nothing to the timing.
const char kInvite[] =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK776asdhds;rport\r\n"
    "Max-Forwards: 70\r\n"
    "To: \"Bob\" <sip:bob@biloxi.example.com>\r\n"
    "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:alice@pc33.atlanta.example.com:5060;transport=udp>\r\n"
    "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, SUBSCRIBE, INFO\r\n"
    "Supported: replaces\r\n"
    "User-Agent: ZELCC 4.0\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 142\r\n"
    "\r\n";
const char kSdp[] =
    "v=0\r\no=alice 2890844526 2890844526 IN IP4 pc33.atlanta.example.com\r\ns=-\r\n"
    "c=IN IP4 192.0.2.101\r\nt=0 0\r\nm=audio 49172 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\n";

const char kRegisterOk[] =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bKnashds7;received=192.0.2.4;rport=5060\r\n"
    "To: <sip:alice@example.com>;tag=37GkEhwl6\r\n"
    "From: <sip:alice@example.com>;tag=a73kszlfl\r\n"
    "Call-ID: 1j9FpLxk3uxtm8tn@192.0.2.4\r\n"
    "CSeq: 2 REGISTER\r\n"
    "Contact: <sip:alice@192.0.2.4:5060>;expires=3600\r\n"
    "Expires: 3600\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

void Parse(benchmark::State& state, const char* message, const char* body) {
  // Created once ahead of the loop, so its cost stays out of the timing; every iteration passes
  // this same transaction to the parser.
  SIPTransactionPtr t = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  for (auto _ : state) {
    SIPTransactionPtr parsed = SIPCreateParsed(message, body, t, nullptr);
    // Keeps the compiler from treating the result as unused and removing work from the timed loop.
    benchmark::DoNotOptimize(parsed.get());
  }
  // One message per iteration, so items per second reads as messages per second.
  state.SetItemsProcessed(state.iterations());
}

void BM_ParseInviteWithSdp(benchmark::State& state) {
  Parse(state, kInvite, kSdp);
}
void BM_ParseRegisterOk(benchmark::State& state) {
  Parse(state, kRegisterOk, "");
}

BENCHMARK(BM_ParseInviteWithSdp);
BENCHMARK(BM_ParseRegisterOk);

}  // namespace
