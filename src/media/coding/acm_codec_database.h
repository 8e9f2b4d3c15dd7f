// The codec database of the audio coding module: 22 codec rows with their allowed packet
// sizes, coding blocks, channel limits and NetEq decoder kinds, the sending-side validation of
// a CodecInst, and the factory of codec wrappers. All operations are static and lock-free; the
// tables are constant.
#pragma once

#include <cstdint>

#include "media/system/codec_inst.h"

namespace dederi {

class ACMCodecBase;

class ACMCodecDB {
 public:
  // Rows 0..21 are codecs (no iLBC: its coder cannot be built here); row 22 is the "Null" sentinel, never handed out.
  static constexpr int kNumCodecs = 22;
  // Tables indexed by row (registered payload types, wrapper slots) have this many entries.
  static constexpr int kMaxNumCodecs = 50;
  static constexpr int kMaxNumPacketSize = 6;

  // Rows by name, for code that needs a particular one.
  enum {
    kISAC = 0,
    kISACSWB = 1,
    kPCM16B = 2,
    kPCM16Bwb = 3,
    kPCM16Bswb32kHz = 4,
    kPCM16B_2ch = 5,
    kPCM16Bwb_2ch = 6,
    kPCM16Bswb32kHz_2ch = 7,
    kPCMU = 8,
    kPCMA = 9,
    kPCMU_2ch = 10,
    kPCMA_2ch = 11,
    kG722 = 12,
    kG722_2ch = 13,
    kG729 = 14,
    kOpus = 15,
    kCNNB = 16,
    kCNWB = 17,
    kCNSWB = 18,
    kCNFB = 19,
    kAVT = 20,
    kRED = 21,
    kNone = -1
  };

  struct CodecSettings {
    int32_t num_packet_sizes;
    int32_t packet_sizes_samples[kMaxNumPacketSize];
    int32_t basic_block_samples;  // non-zero only for comfort noise and telephone events
    int32_t channel_support;      // most channels the codec can send
  };

  // 0 and a copy of the row; -1 for a row outside 0..21.
  static int Codec(int row, CodecInst* codec);
  // First row whose name matches case-insensitively, whose frequency matches (or frequency is
  // -1) and whose channel count matches; -1 when none.
  static int FindCodec(const char* name, int frequency, int channels);
  // Sending-side validation: the row, or -10 (no such codec), -30 (payload type above 127),
  // -40 (packet size), -50 (rate). mirror gets the row that owns the wrapper.
  static int CodecNumber(const CodecInst* codec, int* mirror);
  // The same; on failure writes the reason (at most length - 1 characters, NUL-terminated)
  // into message when one is given.
  static int CodecNumber(const CodecInst* codec, int* mirror, char* message, int length);
  // Receiving side: the row by name, frequency and channels only (no packet-size or rate check).
  static int ReceiverCodecNumber(const CodecInst* codec, int* mirror);
  // plfreq of the row; -1 outside 0..21.
  static int CodecFrequency(int row);
  // Basic coding block of the row; -1 outside 0..21.
  static int BasicBlockSamples(int row);
  // Most channels the row can send; -1 outside 0..21.
  static int MaxChannels(int row);
  // The 22 NetEq decoder kinds, one per row.
  static const int* NetEqDecoders();
  // Row 0 for both iSAC rows (they share one wrapper), the row itself otherwise.
  static int MirrorId(int row);
  // Payload types 0..127.
  static bool ValidPayloadType(int payloadType);
  // A new wrapper for the codec, owned by the caller; null for an unknown name, an unsupported
  // frequency, or a codec this build has no coder for.
  static ACMCodecBase* CreateCodecInstance(const CodecInst* codec);
};

// Whether two codec names are the same (case-insensitive).
bool ACMSameName(const char* a, const char* b);

}  // namespace dederi
