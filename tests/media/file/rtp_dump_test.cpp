/*
 * Records hand-made packets through RtpDump and checks the files it leaves, once byte by byte and
 * then through ReadDump. Each packet is built from just a size and its second octet, the one that
 * decides between RTP and RTCP. A file is read back only after Stop, a new Start or destruction
 * has ended its recording. One test covers the layout and refused input, the other the time
 * offsets across a restart.
 */
#include "media/file/rtp_dump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "media/file/file_test_util.h"
#include "media/file/rtp_dump_reader.h"
#include "media/system/trace_capture.h"

namespace dederi {
namespace {

using file_test::Bytes;

struct DumpDeleter {
  void operator()(RtpDump* d) const { DeleteRtpDump(d); }
};

Bytes Packet(uint8_t second, size_t size) {
  Bytes p(size, 0xAB);
  p[0] = 0x80;
  p[1] = second;
  return p;
}

TEST(RtpDumpTest, FileAndRecordLayout) {
  test::TraceCapture trace;
  test::ScopedTraceCapture scope(&trace);
  file_test::TempFolder folder;
  const std::string path = folder.File("call.rtp");
  std::unique_ptr<RtpDump, DumpDeleter> dump(NewRtpDump());
  EXPECT_TRUE(trace.Contains("dederi::RtpDumpImpl::RtpDumpImpl created"));
  EXPECT_EQ(-1, dump->Start(nullptr));
  ASSERT_EQ(0, dump->Start(path.c_str()));
  EXPECT_TRUE(dump->IsActive());

  // The second byte tells RTCP (192, 200..207) from RTP.
  struct Case {
    uint8_t second;
    bool rtcp;
  };
  // The values probe both edges of the RTCP range: 0xC7 is 199 and 0xD0 is 208, just outside
  // 200..207. 0xE0 is 0x60 with the marker bit set and must still count as RTP.
  const Case cases[] = {{0x00, false}, {0x60, false}, {0xE0, false}, {0xC0, true}, {0xC7, false},
                        {0xC8, true},  {0xC9, true},  {0xCF, true},  {0xD0, false}};
  for (const Case& c : cases) ASSERT_EQ(0, dump->WritePacket(Packet(c.second, 172).data(), 172));
  EXPECT_EQ(-1, dump->WritePacket(nullptr, 10));
  EXPECT_EQ(-1, dump->WritePacket(Packet(0, 4).data(), 0));
  EXPECT_EQ(0, dump->Stop());
  EXPECT_FALSE(dump->IsActive());
  // Nothing is written while stopped.
  EXPECT_EQ(0, dump->WritePacket(Packet(0, 12).data(), 12));

  const Bytes bytes = file_test::ReadAll(path);
  ASSERT_GE(bytes.size(), 30u);
  EXPECT_EQ("#!rtpplay1.0 \n", std::string(bytes.begin(), bytes.begin() + 14));
  EXPECT_EQ(Bytes(16, 0), Bytes(bytes.begin() + 14, bytes.begin() + 30));
  // A 172-byte RTP packet: record length 0x00B4, packet length 0x00AC.
  EXPECT_EQ((Bytes{0x00, 0xB4, 0x00, 0xAC}), Bytes(bytes.begin() + 30, bytes.begin() + 34));
  const file_test::Dump parsed = file_test::ReadDump(bytes);
  ASSERT_TRUE(parsed.complete);
  ASSERT_EQ(std::size(cases), parsed.records.size());
  for (size_t i = 0; i < parsed.records.size(); ++i) {
    // 172 packet bytes plus the 8-byte record header. The record length is the same for RTCP,
    // whose RTP length alone turns to 0.
    EXPECT_EQ(180, parsed.records[i].recordLength);
    EXPECT_EQ(cases[i].rtcp ? 0 : 172, parsed.records[i].rtpLength) << int(cases[i].second);
    EXPECT_EQ(Packet(cases[i].second, 172), parsed.records[i].packet);
  }
  // Destroyed by hand while the trace capture is still in place, so that the destructor's line can
  // be checked.
  dump.reset();
  EXPECT_TRUE(trace.Contains("dederi::RtpDumpImpl::~RtpDumpImpl deleted"));
}

TEST(RtpDumpTest, OffsetsAndRestarting) {
  file_test::TempFolder folder;
  std::unique_ptr<RtpDump, DumpDeleter> dump(NewRtpDump());
  EXPECT_EQ(0, dump->WritePacket(Packet(0, 12).data(), 12));  // before any start
  ASSERT_EQ(0, dump->Start(folder.File("first.rtp").c_str()));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  ASSERT_EQ(0, dump->WritePacket(Packet(0, 12).data(), 12));
  // Starting again closes the first file and counts from the new start.
  ASSERT_EQ(0, dump->Start(folder.File("second.rtp").c_str()));
  ASSERT_EQ(0, dump->WritePacket(Packet(0, 20).data(), 20));
  EXPECT_EQ(-1, dump->Start(folder.File("no/such/folder.rtp").c_str()));
  dump.reset();

  const file_test::Dump first = file_test::ReadDump(file_test::ReadAll(folder.File("first.rtp")));
  const file_test::Dump second = file_test::ReadDump(file_test::ReadAll(folder.File("second.rtp")));
  ASSERT_TRUE(first.complete && second.complete);
  ASSERT_EQ(1u, first.records.size());
  ASSERT_EQ(1u, second.records.size());
  EXPECT_GE(first.records[0].offsetMs, 50u);
  // The first packet waited 60 ms and the second was written right after the restart, so its
  // offset is smaller only if Start resets the time base.
  EXPECT_LT(second.records[0].offsetMs, first.records[0].offsetMs);
  EXPECT_EQ(20, second.records[0].rtpLength);
}

}  // namespace
}  // namespace dederi
