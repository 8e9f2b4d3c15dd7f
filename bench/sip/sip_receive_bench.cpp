// Received messages parsed per second: five typical messages (INVITE with SDP, its 200, REGISTER,
// ACK, BYE) taken from the datagram's bytes to a parsed message record and released again, as the
// receive path does for every datagram. The reference is libosip2's parser on the same bytes in the
// same run (osip_message_parse into a new message, freed afterwards).
//
// Counter held_bytes: the memory one parsed message holds while it is kept, measured as the C
// library's allocated bytes with 1,000 parsed messages alive against none (every block of both
// parsers comes from it).
#include <benchmark/benchmark.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>

#include <malloc.h>

#include <string>
#include <vector>

#include "sip/message.h"
#include "sip/receive.h"
#include "sip/transaction.h"

namespace {

// Compares two SIP parsers on identical bytes, for speed and for memory held per message. The
// benchmark argument picks one of five messages, which is built once as a complete datagram before
// timing starts. Each benchmark then runs a timed loop that parses and releases one message at a
// time, followed by an untimed pass that keeps a batch alive and divides the growth in allocated
// bytes by its size. Both sides follow the same steps, so a change to one needs its match in the
// other to keep the figures comparable.
const char kSdp[] =
    "v=0\r\n"
    "o=alice 2890844526 2890844526 IN IP4 192.0.2.101\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.101\r\n"
    "t=0 0\r\n"
    "m=audio 49172 RTP/AVP 0 8 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=ptime:20\r\n";

// Closes the header block and appends the body; `head` must end in CRLF. The length is computed
// from the body, so the SDP can be edited without touching a number: kSdp gives Content-Length
// 228, an empty body gives 0.
std::string WithBody(std::string head, const std::string& body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Invite() {
  return WithBody(
      "INVITE sip:bob@192.0.2.4 SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 192.0.2.101:5060;branch=z9hG4bK776asdhds;rport\r\n"
      "Max-Forwards: 70\r\n"
      "To: \"Bob\" <sip:bob@biloxi.example.com>\r\n"
      "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
      "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
      "CSeq: 314159 INVITE\r\n"
      "Contact: <sip:alice@192.0.2.101:5060;transport=udp>\r\n"
      "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, SUBSCRIBE, INFO\r\n"
      "Supported: replaces, timer\r\n"
      "User-Agent: Softphone 2.1\r\n"
      "Content-Type: application/sdp\r\n",
      kSdp);
}

std::string InviteOk() {
  return WithBody(
      "SIP/2.0 200 OK\r\n"
      "Via: SIP/2.0/UDP 192.0.2.101:5060;branch=z9hG4bK776asdhds;rport=5060;received=192.0.2.101\r\n"
      "Record-Route: <sip:192.0.2.7;lr>\r\n"
      "To: \"Bob\" <sip:bob@biloxi.example.com>;tag=a6c85cf\r\n"
      "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
      "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
      "CSeq: 314159 INVITE\r\n"
      "Contact: <sip:bob@192.0.2.4:5060>\r\n"
      "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE\r\n"
      "Content-Type: application/sdp\r\n",
      kSdp);
}

std::string Register() {
  return WithBody(
      "REGISTER sip:registrar.biloxi.example.com SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bKnashds7;rport\r\n"
      "Max-Forwards: 70\r\n"
      "To: Bob <sip:bob@biloxi.example.com>\r\n"
      "From: Bob <sip:bob@biloxi.example.com>;tag=456248\r\n"
      "Call-ID: 843817637684230@998sdasdh09\r\n"
      "CSeq: 1826 REGISTER\r\n"
      "Contact: <sip:bob@192.0.2.4:5060>\r\n"
      "Expires: 7200\r\n"
      "User-Agent: Softphone 2.1\r\n",
      "");
}

std::string Ack() {
  return WithBody(
      "ACK sip:bob@192.0.2.4:5060 SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 192.0.2.101:5060;branch=z9hG4bKnashds9;rport\r\n"
      "Route: <sip:192.0.2.7;lr>\r\n"
      "Max-Forwards: 70\r\n"
      "To: \"Bob\" <sip:bob@biloxi.example.com>;tag=a6c85cf\r\n"
      "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
      "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
      "CSeq: 314159 ACK\r\n",
      "");
}

std::string Bye() {
  return WithBody(
      "BYE sip:alice@192.0.2.101:5060 SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bKnashds10;rport\r\n"
      "Max-Forwards: 70\r\n"
      "From: \"Bob\" <sip:bob@biloxi.example.com>;tag=a6c85cf\r\n"
      "To: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
      "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
      "CSeq: 231 BYE\r\n"
      "User-Agent: Softphone 2.1\r\n",
      "");
}

// The case numbers are the benchmark arguments and must keep the order of kNames. Any number
// outside 0 to 3 yields the BYE, whereas kNames has no entry past 4.
std::string Message(int which) {
  switch (which) {
    case 0:
      return Invite();
    case 1:
      return InviteOk();
    case 2:
      return Register();
    case 3:
      return Ack();
    default:
      return Bye();
  }
}

const char* const kNames[] = {"INVITE+SDP", "200+SDP", "REGISTER", "ACK", "BYE"};

// Also the divisor of held_bytes, so the counter stays a per-message average if this changes.
constexpr int kHeld = 1000;

// Bytes allocated and not freed, as the C library counts them.
double AllocatedBytes() {
  // Converted to double before callers subtract, so a count that fell gives a negative difference
  // instead of wrapping around as an unsigned value would.
  return static_cast<double>(mallinfo2().uordblks);
}

// Runs both steps on the raw datagram: the split into header text and body, then the parse of the
// two. The strings are locals, so their allocation and release are part of the timed work but are
// gone before held_bytes is read.
SIPTransactionPtr ParseReceived(const std::string& wire) {
  std::string header, body;
  bool pong = false;
  INT32 refusal = 0;
  SIPSplitReceived(wire, true, &header, &body, &pong, &refusal);
  SIPParseCheck check;
  return SIPCreateParsedMessage(header.c_str(), body, SIPTransactionPtr(), nullptr, nullptr, &check);
}

// The caller owns the returned message and must release it with osip_message_free.
osip_message_t* OsipParse(const std::string& wire) {
  osip_message_t* message = nullptr;
  osip_message_init(&message);
  osip_message_parse(message, wire.data(), wire.size());
  return message;
}

void BM_ReceiveParse(benchmark::State& state) {
  const std::string wire = Message(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    SIPTransactionPtr parsed = ParseReceived(wire);
    benchmark::DoNotOptimize(parsed.get());
  }
  // Sized before the baseline is read, so the vector's own storage is not counted as message
  // memory.
  std::vector<SIPTransactionPtr> held(kHeld);
  const double before = AllocatedBytes();
  for (SIPTransactionPtr& one : held) one = ParseReceived(wire);
  // Read while all the messages are still alive; a growth of 2,000,000 bytes would report 2000 per
  // message.
  state.counters["held_bytes"] = (AllocatedBytes() - before) / kHeld;
  state.SetLabel(kNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
}
// Both ends of the range are included, giving one run for each of the five messages.
BENCHMARK(BM_ReceiveParse)->DenseRange(0, 4);

void BM_OsipParse(benchmark::State& state) {
  // The benchmark function is entered many times, for each argument and while the library settles
  // on an iteration count; the static local makes the library's set-up run only once, outside the
  // timed loop.
  static const int initialised = parser_init();
  benchmark::DoNotOptimize(initialised);
  const std::string wire = Message(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    osip_message_t* message = OsipParse(wire);
    benchmark::DoNotOptimize(message);
    // Freed inside the loop so that the release is timed, as it is on the other side when `parsed`
    // goes out of scope.
    osip_message_free(message);
  }
  std::vector<osip_message_t*> held(kHeld);
  const double before = AllocatedBytes();
  for (osip_message_t*& one : held) one = OsipParse(wire);
  state.counters["held_bytes"] = (AllocatedBytes() - before) / kHeld;
  // These are raw pointers, so the vector would not free them; this has to follow the held_bytes
  // reading, which needs them alive.
  for (osip_message_t* one : held) osip_message_free(one);
  state.SetLabel(kNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OsipParse)->DenseRange(0, 4);

}  // namespace
