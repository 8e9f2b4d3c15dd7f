/*
 * Answers codec questions from three constant tables that share one row number, so the tables and
 * the row enum must keep the same order. FindCodec turns a name, frequency and channel count into
 * a row, and both the sending and receiving lookups start from it. The sending path then checks
 * payload type, packet size and rate against the tables, while the receiving path stops at the
 * row. Both also report a mirror row, which differs from the row itself only for 32 kHz iSAC. The
 * factory picks a wrapper from the CodecInst fields directly and does not validate packet size or
 * rate.
 */
#include "media/coding/acm_codec_database.h"

#include <platform/text.h>

#include <cstdio>
#include <cstring>

#include "media/coding/acm_cng.h"
#include "media/coding/acm_g711.h"
#include "media/coding/acm_g722.h"
#include "media/coding/acm_g729.h"
#include "media/coding/acm_isac.h"
#include "media/coding/acm_opus.h"
#include "media/coding/acm_pcm16b.h"
#include "media/coding/acm_red.h"
#include "media/coding/acm_telephone_event.h"

namespace dederi {

namespace {

// The L16 rows take their dynamic payload types in order from 105, 107, 108, 109, 111, 112.
constexpr CodecInst kDatabase[ACMCodecDB::kNumCodecs + 1] = {
    {103, "ISAC", 16000, 480, 1, 32000}, {104, "ISAC", 32000, 960, 1, 56000}, {105, "L16", 8000, 80, 1, 128000},
    {107, "L16", 16000, 160, 1, 256000}, {108, "L16", 32000, 320, 1, 512000}, {109, "L16", 8000, 80, 2, 128000},
    {111, "L16", 16000, 160, 2, 256000}, {112, "L16", 32000, 320, 2, 512000}, {0, "PCMU", 8000, 160, 1, 64000},
    {8, "PCMA", 8000, 160, 1, 64000},    {110, "PCMU", 8000, 160, 2, 64000},  {118, "PCMA", 8000, 160, 2, 64000},
    {9, "G722", 16000, 320, 1, 64000},   {119, "G722", 16000, 320, 2, 64000}, {18, "G729", 8000, 240, 1, 8000},
    {120, "opus", 48000, 960, 1, 32000}, {13, "CN", 8000, 240, 1, 0},         {98, "CN", 16000, 480, 1, 0},
    {99, "CN", 32000, 960, 1, 0},        {100, "CN", 48000, 1440, 1, 0},      {106, "telephone-event", 8000, 240, 1, 0},
    {127, "red", 8000, 0, 1, 0},         {-1, "Null", -1, -1, -1, -1},
};

// Each row holds the number of allowed packet sizes, the sizes, the basic block and the channel
// limit. Sizes are samples per channel: 960 for G722 at 16000 Hz is 60 ms. Unlisted sizes are
// zero-filled, so the count must match the list.
constexpr ACMCodecDB::CodecSettings kSettings[ACMCodecDB::kNumCodecs] = {
    {2, {480, 960}, 0, 1},
    {1, {960}, 0, 1},
    {4, {80, 160, 240, 320}, 0, 2},
    {4, {160, 320, 480, 640}, 0, 2},
    {2, {320, 640}, 0, 2},
    {4, {80, 160, 240, 320}, 0, 2},
    {4, {160, 320, 480, 640}, 0, 2},
    {2, {320, 640}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 2},
    {6, {160, 320, 480, 640, 800, 960}, 0, 2},
    {6, {160, 320, 480, 640, 800, 960}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 1},
    {1, {960}, 0, 2},
    {1, {240}, 240, 1},
    {1, {480}, 480, 1},
    {1, {960}, 960, 1},
    {1, {1440}, 1440, 1},
    {1, {240}, 240, 1},
    {1, {0}, 0, 1},
};

// The four CN rows share one decoder kind, so a kind does not identify a row.
constexpr int kNetEqDecoders[ACMCodecDB::kNumCodecs] = {6, 7,  8,  9,  10, 12, 13, 14, 1,  2,  3,
                                                        4, 15, 16, 21, 33, 19, 19, 19, 19, 18, 17};

// Guards every table access by a caller's row, and also keeps out the sentinel at row 22.
bool InRange(int row) {
  return row >= 0 && row < ACMCodecDB::kNumCodecs;
}

}  // namespace

bool ACMSameName(const char* a, const char* b) {
  return _stricmp(a, b) == 0;
}

int ACMCodecDB::Codec(int row, CodecInst* codec) {
  if (!InRange(row)) return -1;
  *codec = kDatabase[row];
  return 0;
}

int ACMCodecDB::FindCodec(const char* name, int frequency, int channels) {
  for (int row = 0; row < kNumCodecs; ++row) {
    const CodecInst& c = kDatabase[row];
    // The channel count has no wildcard, unlike the frequency. With frequency -1 the lowest
    // matching row wins: "L16" with two channels gives row 5, the 8000 Hz one.
    if (ACMSameName(c.plname, name) && (frequency == -1 || c.plfreq == frequency) && c.channels == channels) {
      return row;
    }
  }
  return -1;
}

// Checks run in a fixed order and the first failure decides the code. The mirror is written only
// on success.
int ACMCodecDB::CodecNumber(const CodecInst* codec, int* mirror) {
  const int row = FindCodec(codec->plname, codec->plfreq, codec->channels);
  if (row < 0) return -10;
  if (codec->pltype > 127) return -30;
  // These leave before the size and rate checks. The red row has a packet size of 0, which the
  // check for sizes below 1 would refuse.
  if (ACMSameName(codec->plname, "CN") || ACMSameName(codec->plname, "red")) {
    *mirror = row;
    return row;
  }
  const CodecSettings& s = kSettings[row];
  if (s.num_packet_sizes > 0) {
    bool allowed = false;
    // The size must equal a listed one; a value in between is refused. L16 at 16000 Hz accepts 160
    // or 320, but 240 gives -40.
    for (int i = 0; i < s.num_packet_sizes; ++i) allowed |= s.packet_sizes_samples[i] == codec->pacsize;
    if (!allowed) return -40;
  }
  if (codec->pacsize < 1) return -40;

  const int rate = codec->rate;
  if (ACMSameName(codec->plname, "isac")) {
    // A rate of -1 is accepted as well as 10000 to 56000, with the same limits for both iSAC rows.
    // A valid 32000 Hz request returns row 1 with mirror 0.
    if (rate != -1 && (rate < 10000 || rate > 56000)) return -50;
    *mirror = kISAC;
    return row;
  }
  if (ACMSameName(codec->plname, "opus")) {
    if (rate < 6000 || rate > 510000) return -50;
  } else if (rate != kDatabase[row].rate) {
    // Fixed-rate codecs must give exactly the table's rate. Stereo L16 at 16000 Hz is listed with
    // 256000, the same as mono, so 512000 is refused.
    return -50;
  }
  *mirror = row;
  return row;
}

int ACMCodecDB::CodecNumber(const CodecInst* codec, int* mirror, char* message, int length) {
  const int result = CodecNumber(codec, mirror);
  // The text is optional: without a usable buffer the caller still gets the result code.
  if (result >= 0 || message == nullptr || length <= 0) return result;
  char scratch[1000];
  switch (result) {
    case -10:
      std::snprintf(scratch, sizeof(scratch), "Call to ACMCodecDB::CodecNumber failed, Codec not found");
      break;
    case -30:
      std::snprintf(scratch, sizeof(scratch),
                    "Call to ACMCodecDB::CodecNumber failed, payload number %d is out of range for %s", codec->pltype,
                    codec->plname);
      break;
    case -40:
      std::snprintf(scratch, sizeof(scratch),
                    "Call to ACMCodecDB::CodecNumber failed, Packet size is out of range for %s", codec->plname);
      break;
    case -50:
      std::snprintf(scratch, sizeof(scratch),
                    "Call to ACMCodecDB::CodecNumber failed, rate=%d is not a valid rate for %s", codec->rate,
                    codec->plname);
      break;
    default:
      std::snprintf(scratch, sizeof(scratch),
                    "invalid codec parameters to be registered, ACMCodecDB::CodecNumber failed");
      break;
  }
  // strncpy adds no terminator when it cuts the text, so the last byte is set by hand. It also
  // zero-pads short text, so the buffer must really hold length bytes.
  std::strncpy(message, scratch, static_cast<size_t>(length - 1));
  message[length - 1] = '\0';
  return result;
}

int ACMCodecDB::ReceiverCodecNumber(const CodecInst* codec, int* mirror) {
  const int row = FindCodec(codec->plname, codec->plfreq, codec->channels);
  // The mirror stays untouched when no row matches, so check the result before using it.
  if (row >= 0) *mirror = ACMSameName(codec->plname, "ISAC") ? kISAC : row;
  return row;
}

int ACMCodecDB::CodecFrequency(int row) {
  return InRange(row) ? kDatabase[row].plfreq : -1;
}

int ACMCodecDB::BasicBlockSamples(int row) {
  return InRange(row) ? kSettings[row].basic_block_samples : -1;
}

int ACMCodecDB::MaxChannels(int row) {
  return InRange(row) ? kSettings[row].channel_support : -1;
}

const int* ACMCodecDB::NetEqDecoders() {
  return kNetEqDecoders;
}

// A row outside the table comes back unchanged rather than as -1.
int ACMCodecDB::MirrorId(int row) {
  if (InRange(row) && ACMSameName(kDatabase[row].plname, "isac")) return kISAC;
  return row;
}

bool ACMCodecDB::ValidPayloadType(int payloadType) {
  // The unsigned cast turns negative values into huge ones, so a single comparison rejects both -1
  // and 128.
  return static_cast<unsigned>(payloadType) <= 127;
}

ACMCodecBase* ACMCodecDB::CreateCodecInstance(const CodecInst* codec) {
  const char* name = codec->plname;
  const bool mono = codec->channels == 1;
  // Both iSAC frequencies get a wrapper built for row 0, in line with the mirror row reported by
  // the lookups.
  if (ACMSameName(name, "ISAC")) return CreateACMISACCodec(kISAC);
  if (ACMSameName(name, "PCMU")) return new ACMPCMUCodec(mono ? kPCMU : kPCMU_2ch);
  if (ACMSameName(name, "PCMA")) return new ACMPCMACodec(mono ? kPCMA : kPCMA_2ch);
  if (ACMSameName(name, "G722")) return new ACMG722Codec(mono ? kG722 : kG722_2ch);
  if (ACMSameName(name, "G729")) return new ACMG729Codec(kG729);
  if (ACMSameName(name, "opus")) return new ACMOpusCodec(kOpus);
  if (ACMSameName(name, "CN")) {
    // Comfort noise is chosen by frequency alone; the channel count is ignored.
    switch (codec->plfreq) {
      case 8000:
        return new ACMCNGCodec(kCNNB);
      case 16000:
        return new ACMCNGCodec(kCNWB);
      case 32000:
        return new ACMCNGCodec(kCNSWB);
      case 48000:
        return new ACMCNGCodec(kCNFB);
      default:
        return nullptr;
    }
  }
  // Frequency and channel count together select one of six rows, and any channel count other than
  // 1 takes the stereo row.
  if (ACMSameName(name, "L16")) {
    int row;
    switch (codec->plfreq) {
      case 8000:
        row = mono ? kPCM16B : kPCM16B_2ch;
        break;
      case 16000:
        row = mono ? kPCM16Bwb : kPCM16Bwb_2ch;
        break;
      case 32000:
        row = mono ? kPCM16Bswb32kHz : kPCM16Bswb32kHz_2ch;
        break;
      default:
        return nullptr;
    }
    return new ACMPCM16BCodec(static_cast<int16_t>(row));
  }
  if (ACMSameName(name, "telephone-event")) return new ACMTelephoneEventCodec(kAVT);
  if (ACMSameName(name, "red")) return new ACMREDCodec(kRED);
  return nullptr;
}

}  // namespace dederi
