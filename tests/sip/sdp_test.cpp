/*
 * Checks the SDP text a call writes and what it takes from a peer's SDP. Configure sets the call's
 * own codecs; Match parses a remote description and picks a codec, which is stored in the call's
 * voice engine state. An answer is written from that choice, so a match has to come before it,
 * while an offer needs just the configured list. Steps within a test share one transaction, so
 * hold flags and payload types set by one step carry over into the next.
 */
#include "sip/sdp.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "sip_test_support.h"

namespace {

// The default packet of 160 samples is 20 ms at 8 kHz; G.722 at 16 kHz needs 320 for the same
// time.
CodecInst Codec(int pt, const char* name, int freq, int channels = 1, int pacsize = 160) {
  CodecInst c{};
  c.pltype = pt;
  strcpy(c.plname, name);
  c.plfreq = freq;
  c.pacsize = pacsize;
  c.channels = channels;
  return c;
}

class SipSdp : public ::testing::Test {
 protected:
  void SetUp() override {
    t = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
    t->SDPSessionId = 1;
    t->SDPSessionVersion = 2;
    // The tab must not reach the SDP: the expected session name is ZELCC.
    strcpy(t->UserAgent, "ZEL\tCC");
    SIPCallMedia& m = t->Media;
    strcpy(m.ConnectionAddress, "192.0.2.1");
    m.LocalRtpPort = 4000;
    // Larger than a signed 32-bit integer can hold, so the ssrc line is right only if the number
    // is printed unsigned.
    m.Ssrc = 3000000000u;
    strcpy(m.Cname, "cn");
    m.VoiceEngineReady = 1;
  }

  // Replaces the whole list. Its order is the order of the payload types in an offer.
  void Configure(const std::vector<CodecInst>& codecs) {
    t->Media.CodecCount = 0;
    for (const CodecInst& c : codecs) t->Media.Codecs[t->Media.CodecCount++] = c;
  }

  // Parses a remote SDP of the given media line and attributes and matches it.
  BOOL Match(const std::string& formats, const std::string& attributes, SIPSDPInfo* remote, int forced = -1) {
    std::string text =
        "v=0\r\no=peer 10 20 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n"
        "m=audio 5004 RTP/AVP " +
        formats + "\r\n" + attributes;
    *remote = SIPSDPInfo{};
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and can't be
    // used in a function that returns one.
    EXPECT_TRUE(SIPParseSDP(remote, text.c_str()));
    return SIPMatchSDPCodecs(remote, forced, 0, t.get());
  }

  SipTestServices services;
  SIPTransactionPtr t;
};

const char kHead[] =
    "v=0\r\n"
    "o=- 1 2 IN IP4 192.0.2.1\r\n"
    "s=ZELCC\r\n"
    "c=IN IP4 192.0.2.1\r\n"
    "t=0 0\r\n";
const char kTail[] = "a=ssrc:3000000000 cname:cn\r\na=silenceSupp:off - - - -\r\n";

TEST_F(SipSdp, OfferListsEveryCodec) {
  Configure({Codec(0, "PCMU", 8000), Codec(111, "opus", 48000), Codec(101, "telephone-event", 8000)});
  std::string offer;
  ASSERT_TRUE(SIPPrepareSDPOffer(t.get(), &offer));
  // Opus is announced with two channels although it is configured with one: its RTP mapping is
  // fixed at 48000/2.
  EXPECT_EQ(offer, std::string(kHead) +
                       "m=audio 4000 RTP/AVP 0 111 101\r\n"
                       "a=rtpmap:0 PCMU/8000/1\r\n"
                       "a=rtpmap:111 opus/48000/2\r\n"
                       "a=fmtp:111 useinbandfec=1; maxptime=40\r\n"
                       "a=rtpmap:101 telephone-event/8000/1\r\n"
                       "a=fmtp:101 0-16\r\n" +
                       kTail + "a=sendrecv\r\n");
  EXPECT_EQ(t->OfferSDP.Present, 1);
  EXPECT_STREQ(t->OfferSDP.Formats, "0 111 101");
  EXPECT_EQ(t->OfferSDP.Port, 4000);

  // The two entries differ in payload type alone, so that is what selects the mode: 97 gives 20 ms
  // and 102 gives 30 ms.
  Configure({Codec(97, "iLBC", 8000), Codec(102, "iLBC", 8000)});
  t->LocalHold = 1;
  ASSERT_TRUE(SIPPrepareSDPOffer(t.get(), &offer));
  EXPECT_NE(offer.find("a=rtpmap:97 iLBC/8000/1\r\na=fmtp:97 mode=20\r\n"
                       "a=rtpmap:102 iLBC/8000/1\r\na=fmtp:102 mode=30\r\n"),
            std::string::npos)
      << offer;
  EXPECT_NE(offer.find("a=sendonly\r\n"), std::string::npos);
}

// G.722 samples at 16 kHz, but its RTP clock is 8 kHz: the offer and the answer say so, and a
// peer that answers with the sampling rate is still understood by its payload type.
TEST_F(SipSdp, G722NamesItsEightKilohertzClock) {
  Configure({Codec(9, "G722", 16000, 1, 320), Codec(101, "telephone-event", 8000)});
  std::string offer;
  ASSERT_TRUE(SIPPrepareSDPOffer(t.get(), &offer));
  EXPECT_NE(offer.find("m=audio 4000 RTP/AVP 9 101\r\na=rtpmap:9 G722/8000/1\r\n"), std::string::npos) << offer;
  for (const char* rtpmap : {"a=rtpmap:9 G722/8000\r\n", "a=rtpmap:9 G722/16000\r\n", ""}) {
    // Forgets the codec of the previous round, so each form of the rtpmap line, and its absence,
    // has to lead to G722 by itself.
    t->Media.VoiceEngine.CodecSet = 0;
    SIPSDPInfo remote;
    ASSERT_TRUE(Match("9", rtpmap, &remote)) << rtpmap;
    EXPECT_STREQ(t->Media.VoiceEngine.Codec.plname, "G722");
    EXPECT_EQ(t->Media.VoiceEngine.Codec.plfreq, 16000);  // the codec itself still runs at 16 kHz
    std::string answer;
    ASSERT_TRUE(SIPPrepareSDPAnswer(t.get(), &answer));
    EXPECT_NE(answer.find("a=rtpmap:9 G722/8000/1\r\n"), std::string::npos) << answer;
  }
}

TEST_F(SipSdp, AnswerAndUpdate) {
  Configure({Codec(0, "PCMU", 8000), Codec(8, "PCMA", 8000), Codec(101, "telephone-event", 8000)});
  std::string answer;
  // No match has been made yet, so there is no chosen codec to answer with; the call fails and
  // logs it.
  EXPECT_FALSE(SIPPrepareSDPAnswer(t.get(), &answer));
  EXPECT_TRUE(SipTestServices::Logged("SIPPrepareSDPAnswer - No Codec Defined."));

  SIPSDPInfo remote;
  ASSERT_TRUE(Match("8 0 101", "a=rtpmap:101 telephone-event/8000\r\na=sendonly\r\n", &remote));
  EXPECT_STREQ(t->Media.VoiceEngine.Codec.plname, "PCMA");  // the remote order decides
  EXPECT_EQ(t->RemoteHold, 1);
  ASSERT_TRUE(SIPPrepareSDPAnswer(t.get(), &answer));
  // Only the chosen codec and telephone-event are listed, not PCMU, though both sides know it. The
  // event's rtpmap has no channel count here, unlike in an offer. The peer's sendonly is mirrored
  // as recvonly.
  EXPECT_EQ(answer, std::string(kHead) +
                        "m=audio 4000 RTP/AVP 8 101\r\n"
                        "a=rtpmap:8 PCMA/8000/1\r\n"
                        "a=rtpmap:101 telephone-event/8000\r\n"
                        "a=fmtp:101 0-16\r\n" +
                        kTail + "a=recvonly\r\n");
  EXPECT_EQ(t->AnswerSDP.Direction, 2);
  // RemoteHold is still 1 from the match, so both sides now hold and the direction becomes
  // inactive.
  t->LocalHold = 1;
  ASSERT_TRUE(SIPPrepareSDPAnswer(t.get(), &answer));
  EXPECT_NE(answer.find("a=inactive\r\n"), std::string::npos);

  // With a received offer the INVITE's answer is the answer, unless an offer is forced.
  std::string body;
  // Makes the call look as if it had received this offer. With 0 the body is then the same answer
  // as above; with 1 it is a new offer listing all three configured codecs.
  t->OfferSDP = remote;
  ASSERT_TRUE(SIPPrepareSDPBody(t.get(), 0, &body));
  EXPECT_EQ(body, answer);
  ASSERT_TRUE(SIPPrepareSDPBody(t.get(), 1, &body));
  EXPECT_NE(body.find("m=audio 4000 RTP/AVP 0 8 101\r\n"), std::string::npos) << body;

  std::string update;
  ASSERT_TRUE(SIPPrepareSDPUpdate(1, 1, 1, t.get(), &update));
  EXPECT_NE(update.find("a=rtpmap:101 telephone-event/8000/1\r\na=fmtp:101 0-16\r\n"), std::string::npos) << update;
  // The last 12 characters are the whole direction line. It says sendonly although RemoteHold is
  // still set, where the answer said inactive.
  EXPECT_EQ(update.substr(update.size() - 12), "a=sendonly\r\n");
}

TEST_F(SipSdp, DirectionTable) {
  // With own set, the remote hold has no effect: only the local one decides between sendonly and
  // sendrecv. Without it both holds count, and together they give inactive.
  struct {
    BOOL own, local, remote;
    const char* line;
  } rows[] = {{1, 1, 0, "a=sendonly\r\n"}, {1, 1, 1, "a=sendonly\r\n"}, {1, 0, 1, "a=sendrecv\r\n"},
              {0, 1, 1, "a=inactive\r\n"}, {0, 1, 0, "a=sendonly\r\n"}, {0, 0, 1, "a=recvonly\r\n"},
              {0, 0, 0, "a=sendrecv\r\n"}};
  for (const auto& row : rows) {
    std::string line;
    // The function takes remote, local, own, the reverse of the order in a row.
    SIPSDPDirectionLine(&line, row.remote, row.local, row.own);
    EXPECT_EQ(line, row.line) << row.own << row.local << row.remote;
  }
}

TEST_F(SipSdp, MatchingTable) {
  // Each row is one remote description matched against its own codec list. Names are compared
  // without regard to case, as the OPUS row shows.
  struct Row {
    std::vector<CodecInst> configured;
    std::string formats;
    std::string attributes;
    // With -1 the remote order decides; the last row forces 0, so PCMU wins although the peer
    // lists 8 first.
    int forced;
    BOOL matched;
    // Opus takes the peer's number, 109 instead of the configured 111, but iLBC configured as 102
    // keeps its own when the peer says 98. It stays -1 if nothing matches.
    int pltype;   // of the chosen codec
    // For G.729 the peer's packet time sets it: 40 ms times 8 samples is 320. At 300000000 ms the
    // product would be 2400000000, beyond a signed 32-bit integer, and the configured 160 stays.
    int pacsize;  // of the chosen codec
    // It is -1 if the peer gives no packet time. For iLBC it comes from the mode; without one,
    // payload type 97 gives 20 and 98 gives 30.
    int remotePTime;
  } rows[] = {
      {{Codec(0, "PCMU", 8000), Codec(8, "PCMA", 8000)}, "8 0", "", -1, 1, 8, 160, -1},
      {{Codec(0, "PCMU", 8000), Codec(111, "opus", 48000)},
       "109",
       "a=rtpmap:109 OPUS/48000/2\r\n",
       -1,
       1,
       109,
       160,
       -1},
      {{Codec(18, "G729", 8000, 1, 160)}, "18", "a=ptime:40\r\n", -1, 1, 18, 320, 40},
      // A packet time no G.729 packet has leaves the call's own.
      {{Codec(18, "G729", 8000, 1, 160)}, "18", "a=ptime:0\r\n", -1, 1, 18, 160, 0},
      {{Codec(18, "G729", 8000, 1, 160)}, "18", "a=ptime:300000000\r\n", -1, 1, 18, 160, 300000000},
      {{Codec(97, "iLBC", 8000)}, "97", "a=rtpmap:97 iLBC/8000\r\n", -1, 1, 97, 160, 20},
      {{Codec(97, "iLBC", 8000)}, "97", "a=rtpmap:97 iLBC/8000\r\na=fmtp:97 mode=30\r\n", -1, 1, 97, 160, 30},
      {{Codec(102, "iLBC", 8000)}, "98", "a=rtpmap:98 iLBC/8000\r\n", -1, 1, 102, 160, 30},
      {{Codec(0, "PCMU", 8000)}, "8 3", "", -1, 0, -1, 0, -1},
      {{Codec(0, "PCMU", 8000), Codec(8, "PCMA", 8000)}, "8 0", "", 0, 1, 0, 160, -1},
  };
  for (const Row& row : rows) {
    Configure(row.configured);
    t->Media.VoiceEngine.CodecSet = 0;
    t->Media.VoiceEngine.Codec = CodecInst{};
    // A value no codec has, so a row without a match can prove that nothing was chosen.
    t->Media.VoiceEngine.Codec.pltype = -1;
    SIPSDPInfo remote;
    EXPECT_EQ(Match(row.formats, row.attributes, &remote, row.forced), row.matched) << row.formats << row.attributes;
    EXPECT_EQ(t->Media.VoiceEngine.CodecSet, row.matched);
    EXPECT_EQ(t->Media.VoiceEngine.Codec.pltype, row.pltype) << row.formats << row.attributes;
    if (row.matched) {
      EXPECT_EQ(t->Media.VoiceEngine.Codec.pacsize, row.pacsize) << row.formats;
    }
    EXPECT_EQ(remote.PTime, row.remotePTime) << row.formats << row.attributes;
    EXPECT_EQ(t->RemoteHold, 0);
  }

  // The configured telephone-event codec takes the remote payload type.
  Configure({Codec(0, "PCMU", 8000), Codec(101, "telephone-event", 8000)});
  SIPSDPInfo remote;
  ASSERT_TRUE(Match("0 100", "a=rtpmap:100 telephone-event/8000\r\n", &remote));
  EXPECT_EQ(t->Media.Codecs[1].pltype, 100);
  EXPECT_EQ(t->Media.DtmfPayload, 100);
  // The previous match left 100 here, so a peer that offers no telephone-event must reset the
  // value rather than inherit it.
  ASSERT_TRUE(Match("0", "", &remote));
  EXPECT_EQ(t->Media.DtmfPayload, 101);  // the account's default

  SIPSDPInfo empty{};
  // A description without audio matches only if the caller allows it with the flag.
  EXPECT_TRUE(SIPMatchSDPCodecs(&empty, -1, SIP_SDP_ACCEPT_EMPTY, t.get()));
  EXPECT_FALSE(SIPMatchSDPCodecs(&empty, -1, 0, t.get()));
}

TEST_F(SipSdp, ParserFieldsAndBounds) {
  SIPSDPInfo r{};
  const char text[] =
      "v=0\r\n"
      "o=- 3000000000 7 IN IP4 198.51.100.7\r\n"
      "s=-\r\n"
      "c=IN IP4 224.2.1.1/127\r\n"
      "t=0 0\r\n"
      "m=audio 49170 RTP/AVP 0 8 97\r\n"
      "c=IN IP4 198.51.100.9\r\n"
      "a=ptime:30\r\n"
      "a=maxptime:60\r\n"
      "a=inactive\r\n"
      "m=video 51372 RTP/AVP 31\r\n"
      "a=sendonly\r\n";
  ASSERT_TRUE(SIPParseSDP(&r, text));
  EXPECT_EQ(r.HasAudio, 1);
  EXPECT_STREQ(r.NetType, "IN");
  EXPECT_STREQ(r.AddrType, "IP4");
  EXPECT_STREQ(r.Address, "198.51.100.9");  // the media-level address wins
  EXPECT_EQ(r.Port, 49170);
  EXPECT_STREQ(r.Proto, "RTP/AVP");
  EXPECT_STREQ(r.Formats, "0 8 97");
  EXPECT_EQ(r.PTime, 30);
  EXPECT_EQ(r.MaxPTime, 60);
  // The id doesn't fit a signed 32-bit integer and is kept with the same bits, as -1294967296.
  EXPECT_EQ(r.SessionId, static_cast<INT32>(3000000000u));
  EXPECT_EQ(r.SessionVersion, 7);
  EXPECT_EQ(r.Direction, -1);  // the video section's sendonly is not ours
  EXPECT_STREQ(r.Text, text);

  SIPSDPInfo session{};
  ASSERT_TRUE(SIPParseSDP(&session, "v=0\r\nc=IN IP4 224.2.1.1/127\r\nm=audio 1 RTP/AVP 0\r\n"));
  // The /127 after the address is a multicast TTL and is cut off. Without a media-level address
  // the session's one is used.
  EXPECT_STREQ(session.Address, "224.2.1.1");
  EXPECT_EQ(session.PTime, -1);

  // No audio, or more text than the record holds: nothing changes.
  SIPSDPInfo kept = r;
  EXPECT_FALSE(SIPParseSDP(&r, "v=0\r\nm=video 1 RTP/AVP 31\r\n"));
  std::string huge = "v=0\r\nm=audio 1 RTP/AVP 0\r\n" + std::string(5000, 'a');
  EXPECT_FALSE(SIPParseSDP(&r, huge.c_str()));
  std::string longFormats = "v=0\r\nm=audio 1 RTP/AVP" + std::string(300, ' ') + "0\r\n";
  // Run after both failed parses and before the next successful one, which overwrites r. The text
  // is compared separately, as a string.
  EXPECT_EQ(memcmp(&kept, &r, offsetof(SIPSDPInfo, Text)), 0);  // the fields before the text
  EXPECT_STREQ(kept.Text, r.Text);
  // The 300 spaces make the format list longer than its field, yet the parse succeeds; the stored
  // list must still end within the field.
  ASSERT_TRUE(SIPParseSDP(&r, longFormats.c_str()));
  EXPECT_LT(strlen(r.Formats), sizeof(r.Formats));
}

}  // namespace
