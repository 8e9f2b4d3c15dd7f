// Comfort noise against ffmpeg as a black-box RTP receiver on loopback: our SID
// stream must come out as noise of about the same level and spectral tilt.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "media/coding/codecs/cng/cng.h"
#include "sip/peer/peer_process.h"

using namespace dederi;

namespace {

bool HaveFfmpeg() {
  return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

// Noise through a one-pole low-pass filter, so the spectrum tilts toward low frequencies.
std::vector<int16_t> LowPassNoise(int samples) {
  std::vector<int16_t> v(samples);
  uint32_t r = 12345;
  double y = 0;
  for (auto& s : v) {
    r = r * 1103515245u + 12345u;
    double x = static_cast<double>(static_cast<int32_t>(r >> 16 & 0x7FFF) - 16384) / 4.0;
    y = 0.9 * y + x;
    s = static_cast<int16_t>(y / 4.0);
  }
  return v;
}

double Rms(const std::vector<int16_t>& v, size_t from) {
  double e = 0;
  for (size_t i = from; i < v.size(); ++i) e += double(v[i]) * v[i];
  return std::sqrt(e / double(v.size() - from));
}

// Energy of the first difference relative to the signal: small for low-pass content.
double HighToTotal(const std::vector<int16_t>& v, size_t from) {
  double d = 0;
  double e = 0;
  for (size_t i = from + 1; i < v.size(); ++i) {
    double diff = double(v[i]) - v[i - 1];
    d += diff * diff;
    e += double(v[i]) * v[i];
  }
  return d / e;
}

TEST(CngPeer, FfmpegPlaysOurSidStream) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed; peer test skipped";
  char dir[] = "/tmp/cng-peer-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string sdp = std::string(dir) + "/cn.sdp";
  const std::string out = std::string(dir) + "/out.raw";
  const std::string log = std::string(dir) + "/ffmpeg.log";
  // ffmpeg binds the SDP's port pair once it has started; a pair that another process took
  // meanwhile (ffmpeg then ends on the failed bind) is replaced by another.
  PeerProcess ffmpeg;
  int port = 0;
  for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
    const int pair = PeerFreePortPair();
    ASSERT_GT(pair, 0);
    ASSERT_TRUE(PeerWriteFile(sdp, "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=cn\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                                       std::to_string(pair) + " RTP/AVP 13\r\na=rtpmap:13 CN/8000\r\n"));
    ASSERT_TRUE(ffmpeg.Start({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-protocol_whitelist", "file,udp,rtp",
                              "-reorder_queue_size", "0", "-c:a", "comfortnoise", "-i", sdp, "-f", "s16le", "-ar", "8000",
                              "-ac", "1", out},
                             dir, log));
    if (PeerWaitForPortOf(ffmpeg.Pid(), SOCK_DGRAM, pair, 60000)) {
      port = pair;
    } else {
      ASSERT_FALSE(ffmpeg.Running()) << "ffmpeg did not open the RTP port in a minute: " << PeerReadFile(log);
      ASSERT_NE(PeerReadFile(log).find("bind failed"), std::string::npos) << "ffmpeg ended: " << PeerReadFile(log);
    }
  }
  ASSERT_NE(port, 0) << "ffmpeg found no free port in five starts";

  // Encode 1 s of low-pass noise as one SID per 20 ms and send it.
  std::vector<int16_t> noise = LowPassNoise(8000);
  CngEncState enc;
  ASSERT_EQ(CngInitEncoder(&enc, 8000, 20, 8), 0);
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  int sent = 0;
  for (int frame = 0; frame < 50; ++frame) {
    uint8_t packet[12 + 13];
    int16_t bytes = 0;
    int r = CngEncode(&enc, &noise[160 * frame], 160, packet + 12, &bytes, frame == 0);
    ASSERT_GE(r, 0);
    if (r == 0) continue;
    packet[0] = 0x80;
    packet[1] = 13;
    packet[2] = static_cast<uint8_t>(frame >> 8);
    packet[3] = static_cast<uint8_t>(frame);
    uint32_t ts = 160u * frame;
    packet[4] = static_cast<uint8_t>(ts >> 24);
    packet[5] = static_cast<uint8_t>(ts >> 16);
    packet[6] = static_cast<uint8_t>(ts >> 8);
    packet[7] = static_cast<uint8_t>(ts);
    packet[8] = 0x12;
    packet[9] = 0x34;
    packet[10] = 0x56;
    packet[11] = 0x78;
    sendto(sock, packet, 12 + bytes, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    ++sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  close(sock);
  EXPECT_EQ(sent, 50);

  // The peer stops on its own once the stream has been silent for a while (about 10 s; longer on
  // a busy machine, where each of its waits for a packet takes longer).
  // Its output goes out as it ends, so one that has not ended then is stopped (SIGTERM) rather
  // than killed.
  ffmpeg.Wait(120000);
  ffmpeg.Stop();

  std::vector<int16_t> pcm;
  if (std::FILE* f = std::fopen(out.c_str(), "rb")) {
    int16_t buf[1024];
    size_t n;
    while ((n = std::fread(buf, 2, 1024, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
    std::fclose(f);
  }
  const std::string peerLog = PeerReadFile(log);
  PeerRemoveFolder(dir);
  ASSERT_GT(pcm.size(), 4000u) << "ffmpeg produced no audio: " << peerLog;

  double inRms = Rms(noise, 0);
  double outRms = Rms(pcm, pcm.size() / 4);
  double levelDb = 20 * std::log10(outRms / inRms);
  std::printf("peer comfort noise: %zu samples, level %.1f dB from the input, tilt %.3f (input %.3f)\n", pcm.size(),
              levelDb, HighToTotal(pcm, pcm.size() / 4), HighToTotal(noise, 0));
  EXPECT_LT(std::fabs(levelDb), 8.0);
  // The reflection coefficients carry the tilt: the peer's noise must stay low-pass.
  EXPECT_LT(HighToTotal(pcm, pcm.size() / 4), 0.6);
}

}  // namespace
