// The transport's hot paths: matching a response among many active transactions, trace records of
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

// A 200 matched to the last of N listed client transactions.
void BM_MatchResponse(benchmark::State& state) {
  std::vector<SIPTransactionPtr> listed;
  for (int i = 0; i < state.range(0); ++i) {
    SIPTransactionPtr t = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
    SIPPushTransaction(4, t, SIPTransactionPtr(), SIPTransactionPtr());
    t->Request.ShareFrom(Parse(Invite(i)));
    listed.push_back(t);
  }
  const int last = static_cast<int>(state.range(0)) - 1;
  SIPTransactionPtr response =
      Parse("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP a.example:5060;branch=z9hG4bK" + std::to_string(last) +
            "\r\nFrom: <sip:alice@a.example>;tag=f\r\nTo: <sip:bob@b.example>;tag=t\r\n"
            "Call-ID: c" +
            std::to_string(last) + "\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
  for (auto _ : state) benchmark::DoNotOptimize(SIPFindMatchingTransaction(response, 0, 1));
  for (auto& t : listed) SIPDestroyTransaction(t);
}
BENCHMARK(BM_MatchResponse)->Arg(10)->Arg(100)->Arg(1000);

void CountRecord(const char*, DWORD) {}

// The trace record of a received 200 among 100 listed transactions: with no log file and no sink
// (nothing receives it), and into a sink (the record is assembled).
void BM_TraceReceived(benchmark::State& state) {
  std::vector<SIPTransactionPtr> listed;
  for (int i = 0; i < 100; ++i) {
    SIPTransactionPtr t = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
    SIPPushTransaction(4, t, SIPTransactionPtr(), SIPTransactionPtr());
    t->Request.ShareFrom(Parse(Invite(i)));
    listed.push_back(t);
  }
  const std::string wire =
      "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP a.example:5060;branch=z9hG4bK99\r\nFrom: <sip:alice@a.example>;tag=f\r\n"
      "To: <sip:bob@b.example>;tag=t\r\nCall-ID: c99\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
  SIPTransactionPtr response = Parse(wire);
  SIPSetTraceSink(state.range(0) != 0 ? CountRecord : nullptr);
  for (auto _ : state) {
    SIPWriteTraceRecord("SIP:Message", wire.c_str(), "", 0, "", "Direction=\"IN\"", "127.0.0.1", 5060, 0, response,
                        SIPTransactionPtr());
  }
  SIPSetTraceSink(nullptr);
  for (auto& t : listed) SIPDestroyTransaction(t);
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
