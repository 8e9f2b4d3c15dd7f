// The transport's hot paths: matching a message among many active transactions, trace records of
// received messages, and framing a TCP stream into messages.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sip/matching.h"
#include "sip/receive.h"
#include "sip/trace.h"

namespace {

std::string Invite(int i) {
  return "INVITE sip:bob@b.example SIP/2.0\r\nVia: SIP/2.0/UDP a.example:5060;branch=z9hG4bK" + std::to_string(i) +
         "\r\nFrom: <sip:alice@a.example>;tag=f\r\nTo: <sip:bob@b.example>\r\nCall-ID: c" + std::to_string(i) +
         "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
}

SIPTransactionPtr Parse(const std::string& wire) {
  return SIPCreateParsed(wire.c_str(), "", SIPTransactionPtr(), nullptr);
}

// N listed transactions, half client INVITEs (their requests sent) and half server OPTIONS (their
// requests received), as a flood leaves them.
class Listed {
 public:
  explicit Listed(int n) {
    for (int i = 0; i < n; ++i) {
      const bool client = i % 2 == 0;
      SIPTransactionPtr t = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
      SIPPushTransaction(client ? 4 : 13, t, SIPTransactionPtr(), SIPTransactionPtr());
      t->Request.ShareFrom(Parse(client ? Invite(i) : Options(i)));
      listed_.push_back(t);
    }
  }
  ~Listed() {
    for (auto& t : listed_) SIPDestroyTransaction(t);
  }
  static std::string Options(int i) {
    return "OPTIONS sip:bob@b.example SIP/2.0\r\nVia: SIP/2.0/UDP c.example:5060;branch=z9hG4bKo" +
           std::to_string(i) + "\r\nFrom: <sip:carol@c.example>;tag=o\r\nTo: <sip:bob@b.example>\r\nCall-ID: o" +
           std::to_string(i) + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
  }

 private:
  std::vector<SIPTransactionPtr> listed_;
};

// The cost of one look-up among N listed transactions (it should not grow with N): a 200 to one of
// our INVITEs, a retransmitted OPTIONS, and a new OPTIONS that matches nothing (every request of a
// flood is looked up once as a possible retransmission).
void BM_MatchResponse(benchmark::State& state) {
  Listed listed(static_cast<int>(state.range(0)));
  const int last = static_cast<int>(state.range(0)) - 2;
  SIPTransactionPtr response =
      Parse("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP a.example:5060;branch=z9hG4bK" + std::to_string(last) +
            "\r\nFrom: <sip:alice@a.example>;tag=f\r\nTo: <sip:bob@b.example>;tag=t\r\n"
            "Call-ID: c" +
            std::to_string(last) + "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
  for (auto _ : state) benchmark::DoNotOptimize(SIPFindMatchingTransaction(response, 0, 1));
}
BENCHMARK(BM_MatchResponse)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kNanosecond);

void BM_MatchRetransmission(benchmark::State& state) {
  Listed listed(static_cast<int>(state.range(0)));
  SIPTransactionPtr request = Parse(Listed::Options(static_cast<int>(state.range(0)) - 1));
  for (auto _ : state) benchmark::DoNotOptimize(SIPFindMatchingTransaction(request, 0, 0));
}
BENCHMARK(BM_MatchRetransmission)->Arg(10)->Arg(1000)->Arg(100000);

void BM_MatchNewRequest(benchmark::State& state) {
  Listed listed(static_cast<int>(state.range(0)));
  SIPTransactionPtr request = Parse(Listed::Options(-1));
  for (auto _ : state) benchmark::DoNotOptimize(SIPFindMatchingTransaction(request, 0, 0));
}
BENCHMARK(BM_MatchNewRequest)->Arg(10)->Arg(1000)->Arg(100000);

void CountRecord(const char*, DWORD) {}

// The trace record of a received 200 among 100 listed transactions: with no log file and no sink
// (nothing receives it), and into a sink (the record is assembled).
void BM_TraceReceived(benchmark::State& state) {
  Listed listed(200);
  const std::string wire =
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP a.example:5060;branch=z9hG4bK98\r\nFrom: <sip:alice@a.example>;tag=f\r\n"
      "To: <sip:bob@b.example>;tag=t\r\nCall-ID: c98\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
  SIPTransactionPtr response = Parse(wire);
  SIPSetTraceSink(state.range(0) != 0 ? CountRecord : nullptr);
  for (auto _ : state) {
    SIPWriteTraceRecord("SIP:Message", wire.c_str(), "", 0, "", "Direction=\"IN\"", "127.0.0.1", 5060, 0, response,
                        SIPTransactionPtr());
  }
  SIPSetTraceSink(nullptr);
}
BENCHMARK(BM_TraceReceived)->Arg(0)->Arg(1);

// Messages with a 300-byte body framed from 1,400-byte segments.
void BM_FrameStream(benchmark::State& state) {
  std::string stream;
  const std::string body(300, 'v');
  for (int i = 0; i < 100; ++i) {
    std::string m = Invite(i);
    m.replace(m.find("Content-Length: 0"), 17, "Content-Length: 300");
    stream += m + body;
  }
  for (auto _ : state) {
    SIPStreamFramer framer;
    std::vector<std::string> messages;
    INT32 pongs = 0;
    for (size_t at = 0; at < stream.size(); at += 1400) {
      SIPStreamFeed(&framer, stream.data() + at, std::min<size_t>(1400, stream.size() - at), &messages, &pongs);
    }
    benchmark::DoNotOptimize(messages.size());
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_FrameStream);

}  // namespace
