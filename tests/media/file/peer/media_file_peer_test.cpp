// Our files against independent tools: ffprobe and ffmpeg read the WAV and iLBC files we write
// and decode them to the bytes we wrote; we read WAV files written by ffmpeg and sox; our RTP
// dump of a loopback call holds the packets tshark finds in the same datagrams.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "media/coding/acm_test_util.h"
#include "media/coding/rtp_leg.h"
#include "media/file/file_player.h"
#include "media/file/file_test_util.h"
#include "media/file/media_file.h"
#include "media/file/rtp_dump.h"
#include "media/file/rtp_dump_reader.h"
#include "media/rtp/pcap_test_helpers.h"
#include "media/rtp/udp_test_helpers.h"

namespace dederi {
namespace {

using file_test::Bytes;
using testing::HaveProgram;
using testing::RunCommand;

// "key=value" lines of ffprobe's default writer for the first stream.
std::map<std::string, std::string> Probe(const std::string& path) {
  std::map<std::string, std::string> fields;
  // -count_frames makes ffprobe read the stream to its end and fill nb_read_frames, which the iLBC
  // test needs. The path stands in single quotes for the shell, so it must not contain one itself.
  std::istringstream out(
      RunCommand("ffprobe -v error -select_streams 0 -show_streams -count_frames -of default=nw=1 '" + path + "'"));
  for (std::string line; std::getline(out, line);) {
    const size_t eq = line.find('=');
    // The first value of a key wins and lines without '=' are dropped. If ffprobe prints nothing
    // the map stays empty, and a caller's probe["..."] then yields an empty string, so the
    // comparison fails instead of throwing.
    if (eq != std::string::npos && fields.count(line.substr(0, eq)) == 0) {
      fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return fields;
}

// Keeps the low 8 bits of each generator output. The standard fixes the sequence of mt19937, so a
// seed gives the same bytes on each run, and a lost or shifted block shows up in a comparison.
Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

class MediaFilePeerTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the tests on this fixture may call
  // both programs unchecked; sox is optional and asked for separately.
  void SetUp() override {
    if (!HaveProgram("ffmpeg") || !HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
  }
  file_test::TempFolder folder_;
};

TEST_F(MediaFilePeerTest, FfmpegReadsOurWavFiles) {
  struct Case {
    CodecInst codec;
    const char* codecName;  // as ffprobe names it
    const char* rawFormat;  // ffmpeg's raw muxer for the same samples
    int rate;
    // Rate / 100 * channels * bytes per sample: 16000 / 100 * 1 * 2 = 320 for mono L16, 8000 / 100
    // * 2 * 1 = 160 for stereo PCMU.
    int bytesPer10Ms;
  };
  const Case cases[] = {
      {coding_test::Codec(-1, "L16", 16000, 320, 1, 0), "pcm_s16le", "s16le", 16000, 320},
      {coding_test::Codec(-1, "L16", 8000, 160, 2, 0), "pcm_s16le", "s16le", 8000, 320},
      {coding_test::Codec(8, "PCMA", 8000, 160, 1, 0), "pcm_alaw", "alaw", 8000, 80},
      {coding_test::Codec(0, "PCMU", 8000, 160, 2, 0), "pcm_mulaw", "mulaw", 8000, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codecName + std::string(" ") + std::to_string(c.codec.channels));
    const std::string path = folder_.File("ours.wav");
    std::unique_ptr<MediaFile> file(MakeMediaFile(1));
    ASSERT_EQ(0, file->StartRecordingToFile(path.c_str(), FileFormat::Wav, c.codec));
    const Bytes data = RandomBytes(static_cast<size_t>(c.bytesPer10Ms) * 100, 7);  // one second
    for (size_t at = 0; at < data.size(); at += static_cast<size_t>(c.bytesPer10Ms)) {
      ASSERT_EQ(0, file->IncomingData(reinterpret_cast<const int8_t*>(data.data() + at),
                                      static_cast<uint32_t>(c.bytesPer10Ms)));
    }
    // The recording has to end before another program opens the file: a WAV header states the data
    // length, which is not known until now.
    ASSERT_EQ(0, file->StopRecording());

    auto probe = Probe(path);
    EXPECT_EQ(c.codecName, probe["codec_name"]);
    EXPECT_EQ(std::to_string(c.rate), probe["sample_rate"]);
    EXPECT_EQ(std::to_string(c.codec.channels), probe["channels"]);
    const std::string raw = folder_.File("out.raw");
    // -c:a copy hands the samples on without decoding and the raw muxer adds no header, so out.raw
    // must equal the recorded bytes. -y lets ffmpeg overwrite the file of the previous case.
    RunCommand("ffmpeg -v error -y -i '" + path + "' -c:a copy -f " + c.rawFormat + " '" + raw + "'");
    EXPECT_EQ(data, file_test::ReadAll(raw));
  }
}

TEST_F(MediaFilePeerTest, WeReadWavFilesOfFfmpegAndSox) {
  struct Case {
    std::string command;  // writes @OUT@
    int rate;             // the true rate
    // A 10 ms block holds whole samples: 11025 / 100 = 110.25 becomes 110, read as 11000 Hz, and
    // likewise 220 for 22050 and 440 for 44100.
    int readRate;         // the rate its 10 ms blocks are read at
    int channels;
    // 32768 / 8 = 4096, the peak of ffmpeg's sine source and of a sox sine at vol 0.125.
    double level = 4096;  // the tone's peak as read
  };
  const std::string ff = "ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=";
  std::vector<Case> cases = {
      {ff + "16000 -t 1 -c:a pcm_s16le @OUT@", 16000, 16000, 1},  // with its LIST chunk
      {ff + "8000 -t 1 -c:a pcm_mulaw @OUT@", 8000, 8000, 1},
      {ff + "8000 -t 1 -c:a pcm_alaw @OUT@", 8000, 8000, 1},
      // ffmpeg spreads the mono tone over two channels at -3 dB.
      {ff + "22050 -t 1 -ac 2 -c:a pcm_u8 @OUT@", 22050, 22000, 2, 4096 / std::sqrt(2.0)},
  };
  if (HaveProgram("sox")) {
    for (int rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000}) {
      const int readRate = rate == 11025 ? 11000 : rate == 22050 ? 22000 : rate == 44100 ? 44000 : rate;
      cases.push_back(
          {"sox -n -r " + std::to_string(rate) + " -c 1 -b 16 @OUT@ synth 1 sine 1000 vol 0.125", rate, readRate, 1});
    }
    cases.push_back({"sox -n -r 8000 -c 1 -b 8 @OUT@ synth 1 sine 1000 vol 0.125", 8000, 8000, 1});
    cases.push_back({"sox -n -r 44100 -c 2 -b 16 @OUT@ synth 1 sine 1000 vol 0.125", 44100, 44000, 2});
    cases.push_back({"sox -n -r 16000 -c 2 -b 8 @OUT@ synth 1 sine 1000 vol 0.125", 16000, 16000, 2});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string path = folder_.File("theirs.wav");
    std::string command = c.command;
    // Each command must contain the 5 characters @OUT@: without them find returns npos and replace
    // throws.
    command.replace(command.find("@OUT@"), 5, "'" + path + "'");
    ASSERT_EQ(0, system(command.c_str()));
    std::unique_ptr<FilePlayer, void (*)(FilePlayer*)> player(FilePlayer::Create(1, 1), FilePlayer::Destroy);
    ASSERT_EQ(0, player->StartPlayingFile(path.c_str(), false, 0, 1.0f, 0, 0, nullptr));
    CodecInst codec{};
    player->FileAudioCodec(codec);
    EXPECT_EQ(c.readRate, codec.plfreq);
    EXPECT_EQ(c.channels, codec.channels);
    std::vector<int16_t> out;
    int16_t block[160];
    uint32_t samples = 0;
    // Either a failing call or zero samples ends the loop. A one-second 44.1 kHz file holds 44100
    // / 440 = 100 whole blocks, 16000 samples out; the check below allows 15520 to 16160, so one
    // block more or less at the end passes.
    while (player->Get10msAudioFromFile(block, samples, 16000) == 0 && samples > 0) {
      out.insert(out.end(), block, block + samples);
    }
    // The tone is 1/8 of full scale; blocks of 440 samples play a 44.1 kHz file 0.2 % slow.
    EXPECT_NEAR(99u * 160, out.size(), 2u * 160);
    // 800 samples, 50 ms, are cut at both ends so that the edges of the tone do not disturb its
    // measured frequency and level.
    const std::vector<int16_t> steady(out.begin() + 800, out.end() - 800);
    EXPECT_NEAR(1000.0 * c.readRate / c.rate, file_test::ToneFrequency(steady, 16000), 3.0);
    // The RMS of a sine is its peak over the square root of 2: 4096 gives 2896, and the -3 dB
    // stereo case gives 2048.
    EXPECT_NEAR(c.level / std::sqrt(2.0), file_test::Rms(steady), 300);
  }
}

TEST_F(MediaFilePeerTest, FfmpegDecodesOurIlbcFiles) {
  for (const int frameMs : {20, 30}) {
    SCOPED_TRACE(frameMs);
    // An iLBC frame is 38 bytes for 20 ms and 50 bytes for 30 ms. The packet size passed to the
    // codec below is in samples instead, 160 or 240 at 8 kHz.
    const int frameBytes = frameMs == 20 ? 38 : 50;
    const std::string path = folder_.File("ours.lbc");
    std::unique_ptr<MediaFile> file(MakeMediaFile(1));
    ASSERT_EQ(0, file->StartRecordingToFile(path.c_str(), FileFormat::Compressed,
                                            coding_test::Codec(102, "ilbc", 8000, frameMs * 8, 1, 13300)));
    const Bytes frames = RandomBytes(static_cast<size_t>(frameBytes) * 50, 3);
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(0, file->IncomingData(reinterpret_cast<const int8_t*>(frames.data()) + i * frameBytes,
                                      static_cast<uint32_t>(frameBytes)));
    }
    ASSERT_EQ(0, file->StopRecording());

    auto probe = Probe(path);
    EXPECT_EQ("ilbc", probe["codec_name"]);
    EXPECT_EQ("8000", probe["sample_rate"]);
    EXPECT_EQ("50", probe["nb_read_frames"]);
    const std::string raw = folder_.File("decoded.raw");
    RunCommand("ffmpeg -v error -y -i '" + path + "' -f s16le '" + raw + "'");
    // 50 frames of 20 ms at 8 samples per ms and 2 bytes per sample make 16000 bytes; 30 ms frames
    // make 24000.
    EXPECT_EQ(50u * frameMs * 8 * 2, file_test::ReadAll(raw).size());

    // ffmpeg's own iLBC file of the same frames is ours byte for byte, and we read it back.
    const std::string theirs = folder_.File("theirs.lbc");
    RunCommand("ffmpeg -v error -y -i '" + path + "' -c copy -f ilbc '" + theirs + "'");
    EXPECT_EQ(file_test::ReadAll(path), file_test::ReadAll(theirs));
    ASSERT_EQ(0, file->StartPlayingFromFile(theirs.c_str(), 0, false, FileFormat::Compressed));
    Bytes read;
    int8_t frame[64];
    // length carries the buffer's capacity in and the frame's size out, so it is set back to 64
    // before each call. 64 leaves room for the larger 50-byte frame.
    uint32_t length = sizeof(frame);
    while (file->PlayoutData(frame, length) == 0 && length > 0) {
      read.insert(read.end(), frame, frame + length);
      length = sizeof(frame);
    }
    EXPECT_EQ(frames, read);
  }
}

// The receiving end of a call, dumping what arrives.
class DumpingLeg : public coding_test::RtpLeg {
 public:
  DumpingLeg(int32_t id, RtpDump* dump) : RtpLeg(id), dump_(dump) {}
  // The packet goes to the dump and to datagrams_ before the base class handles it, so both copies
  // exist by then. The test compares them by index, so both must take packets in the same order.
  // The lock is still held during the base call and std::mutex is not recursive, so nothing called
  // from there may use Datagrams().
  void IncomingRTPPacket(const int8_t* data, int32_t length, const char* ip, uint16_t port) override {
    dump_->WritePacket(reinterpret_cast<const uint8_t*>(data), static_cast<uint16_t>(length));
    std::lock_guard<std::mutex> guard(mutex_);
    datagrams_.emplace_back(data, data + length);
    RtpLeg::IncomingRTPPacket(data, length, ip, port);
  }
  std::vector<Bytes> Datagrams() {
    std::lock_guard<std::mutex> guard(mutex_);
    return datagrams_;
  }

 private:
  // Borrowed, not owned: the dump has to outlive the leg, which the test ensures by declaring dump
  // before callee.
  RtpDump* dump_;
  std::mutex mutex_;
  std::vector<Bytes> datagrams_;
};

TEST(RtpDumpPeerTest, DumpOfALoopbackCall) {
  file_test::TempFolder folder;
  const std::string path = folder.File("call.rtp");
  std::unique_ptr<RtpDump, void (*)(RtpDump*)> dump(NewRtpDump(), DeleteRtpDump);
  ASSERT_EQ(0, dump->Start(path.c_str()));
  const uint16_t port = testing::FreePortPair();
  const uint16_t callerPort = testing::FreePortPair();
  coding_test::RtpLeg caller(1);
  DumpingLeg callee(2, dump.get());
  // The two legs open with the ports swapped, so that one's local port is the other's remote port.
  ASSERT_TRUE(callee.Open(port, callerPort));
  ASSERT_TRUE(caller.Open(callerPort, port));
  const CodecInst pcmu = coding_test::Codec(0, "PCMU", 8000, 160, 1, 64000);
  ASSERT_TRUE(caller.SetSendCodec(pcmu));
  ASSERT_TRUE(callee.SetReceiveCodec(pcmu));
  const auto tone = file_test::Tone(440, 8000, 8000, 5000);
  // 100 blocks of 80 samples are one second at 8 kHz. The codec packs 160 samples per packet, so
  // every second block completes one and 50 packets go out, the count asserted below.
  for (int block = 0; block < 100; ++block) {
    AudioFrame frame;
    frame.sample_rate_hz_ = 8000;
    frame.samples_per_channel_ = 80;
    frame.timestamp_ = static_cast<uint32_t>(block * 80);
    std::copy(tone.begin() + block * 80, tone.begin() + block * 80 + 80, frame.data_);
    ASSERT_EQ(0, caller.acm()->Add10MsData(frame));
    caller.acm()->Process();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Datagrams arrive asynchronously, so this waits up to about 2 seconds for the last ones; a lost
  // one runs out the wait and fails the counts below.
  for (int wait = 0; wait < 2000 && callee.packetsReceived() < caller.packetsSent(); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(50, caller.packetsSent());
  ASSERT_EQ(50, callee.packetsReceived());
  dump->Stop();

  const std::vector<Bytes> datagrams = callee.Datagrams();
  const file_test::Dump parsed = file_test::ReadDump(file_test::ReadAll(path));
  ASSERT_TRUE(parsed.complete);
  EXPECT_EQ("#!rtpplay1.0 \n", parsed.firstLine);
  ASSERT_EQ(datagrams.size(), parsed.records.size());
  uint32_t previous = 0;
  for (size_t i = 0; i < datagrams.size(); ++i) {
    EXPECT_EQ(datagrams[i], parsed.records[i].packet);
    // A 12-byte RTP header and 160 bytes of PCMU, one byte per sample for 20 ms.
    EXPECT_EQ(12 + 160, parsed.records[i].rtpLength);
    EXPECT_GE(parsed.records[i].offsetMs, previous);
    previous = parsed.records[i].offsetMs;
  }

  if (HaveProgram("tshark")) {
    // tshark's view of the dumped packets, through a capture file of the same datagrams.
    std::vector<std::vector<uint8_t>> packets;
    for (const auto& r : parsed.records) packets.push_back(r.packet);
    const std::string pcap = folder.File("call.pcap");
    // RTP has no fixed port, so -d tells tshark to treat UDP port 5004 as RTP; the port here and
    // in the command must agree.
    testing::WritePcap(pcap, packets, 5004);
    std::istringstream out(RunCommand("tshark -r '" + pcap +
                                      "' -d udp.port==5004,rtp -T fields -E separator=, -e rtp.seq -e rtp.timestamp "
                                      "-e rtp.p_type 2>/dev/null"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_EQ(parsed.records.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      const Bytes& p = parsed.records[i].packet;
      const unsigned seq = p[2] << 8 | p[3];
      // Widening to uint32_t before the shift keeps a first byte of 0x80 or more out of int's sign
      // bit.
      const uint32_t ts = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
      EXPECT_EQ(std::to_string(seq) + "," + std::to_string(ts) + ",0", lines[i]);
    }
  }
  if (HaveProgram("rtpdump")) {
    const std::string ascii = RunCommand("rtpdump -F ascii -f '" + path + "' 2>/dev/null");
    EXPECT_EQ(50, std::count(ascii.begin(), ascii.end(), '\n'));
  }
}

}  // namespace
}  // namespace dederi
