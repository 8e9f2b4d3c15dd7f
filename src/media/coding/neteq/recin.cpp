/*
 * Takes one received packet into the jitter buffer and updates the statistics that steer playout.
 * A new stream resets the state first; then a RED packet is split, and each block has its length
 * checked and its timestamp scaled before it goes to the event buffer or the packet buffer.
 * Setting newCodec tells the output side to re-synchronise and initialise its decoder, so it
 * accompanies each flush. The bandwidth estimator and the arrival statistics come last and look
 * only at the first block.
 */
#include <cstring>

#include "media/coding/neteq/neteq_error_codes.h"
#include "media/coding/neteq/neteq_instance.h"

namespace dederi {

namespace {

constexpr int kMaxRedBlocks = 2;

}  // namespace

// An error returns at once, but what was done before it stays: the RTCP statistics, a reset for a
// new stream and blocks already inserted.
int RecInInternal(NetEqControl* c, NetEqPacket* packet, uint32_t arrival) {
  if (c->firstPacket || packet->SSRC != c->ssrc) {
    RtcpStatsRestart(&c->rtcp, packet->sequenceNumber);
    c->firstPacket = 0;
    PacketBufferFlush(&c->buffer);
    c->ssrc = packet->SSRC;
    c->timeStamp = packet->timeStamp;
    c->currentPayloadType = packet->payloadType;
    c->newCodec = 1;
    c->scaling.initialised = 0;
    // Keys still queued belong to the old stream's timestamps.
    EventBufferInit(&c->events, c->fs, c->events.tolerance);
    c->awaitingAudio = 1;
    c->eventTimeline = 0;
  }
  // Done before the payload is examined, so a packet rejected later still counts as received. It
  // uses the RTP timestamp as it came, before scaling.
  RtcpStatsUpdate(&c->rtcp, packet->sequenceNumber, packet->timeStamp, arrival);

  NetEqPacket blocks[kMaxRedBlocks];
  std::memset(blocks, 0, sizeof(blocks));
  blocks[0] = *packet;
  blocks[0].redundancyCounter = 0;
  int count = 1;
  if (DbGetCodec(&c->db, packet->payloadType) == kNetEqRED) {
    if (int r = RedSplit(blocks, kMaxRedBlocks, &count)) return r;
    const int avtPt = DbGetPayloadType(&c->db, kNetEqAVT);
    auto special = [&](int pt) { return pt == avtPt || DbIsCngPayload(&c->db, pt); };
    // Two speech codecs in one packet would each look like a codec change below and flush the
    // buffer every time, so the redundant block is dropped. Events and comfort noise do not take
    // that path and may differ from the other block.
    if (count == 2 && blocks[0].payloadType != blocks[1].payloadType && !special(blocks[0].payloadType) &&
        !special(blocks[1].payloadType)) {
      count = 1;
    }
    for (int i = 0; i < count; ++i) blocks[i].redundancyCounter = static_cast<int16_t>(i);
  }

  const int32_t countBefore = c->buffer.packetCount;
  for (int i = 0; i < count; ++i) {
    NetEqPacket* b = &blocks[i];
    if (b->payloadLengthBytes <= 0) continue;  // an empty RED block carries nothing
    const int kind = DbGetCodec(&c->db, b->payloadType);

    // The split of iLBC depends on the payload length, so it is fetched for each payload and not
    // just when the codec changes.
    if (kind == kNetEqILBC) {
      if (int r = GetSplitInfo(&c->split, kind, b->payloadLengthBytes)) return r;
    }
    if (!PayloadLengthValid(kind, b->payloadLengthBytes)) return -kNetEqRtpCorruptPacket;

    // The first scaled payload anchors both bases at its own timestamp and passes unchanged. Later
    // ones are mapped from the previous pair, which then moves up to this payload.
    if (kind >= 0 && SetTimestampScaling(&c->scaling, &c->db, b->payloadType) == 0 && c->scaling.mode != kNetEqScaleNone) {
      if (!c->scaling.initialised) {
        c->scaling.externalBase = b->timeStamp;
        c->scaling.internalBase = b->timeStamp;
        c->scaling.initialised = 1;
      } else {
        uint32_t internal = ScaleTimestampIn(&c->scaling, b->timeStamp);
        c->scaling.externalBase = b->timeStamp;
        c->scaling.internalBase = internal;
        b->timeStamp = internal;
      }
    }

    int16_t flushed = 0;
    // Events never enter the packet buffer, and with avtPlayout off they are dropped without an
    // error.
    if (kind == kNetEqAVT) {
      if (c->avtPlayout) {
        int r = EventBufferInsert(&c->events, PacketBytes(b), b->payloadLengthBytes, b->timeStamp);
        if (r < 0) return r;
        if (c->msMode == kNetEqMono) c->automode.lastPacketSpecial = 1;
      }
      continue;
    }

    if (kind == kNetEqCNG) {
      // Rates above 32000 count as 32000, so a 48000 SID does not flush an instance running at
      // 32000. An 8000 SID never flushes. Setting currentCodec to -1 sends the next speech payload
      // through the codec change below.
      int fs = DbGetSampleRate(&c->db, b->payloadType);
      if (fs > 32000) fs = 32000;
      if (fs != c->fs && fs > 8000) {
        PacketBufferFlush(&c->buffer);
        c->newCodec = 1;
        c->currentCodec = -1;
      }
      if (PacketBufferInsert(&c->buffer, b, &flushed) < 0) return -kNetEqRecinCngError;
      c->automode.lastPacketSpecial = 1;
    } else {
      if (kind < 0) return -kNetEqRecinUnknownPayload;
      if (kind != c->currentCodec) {
        c->currentCodec = static_cast<int16_t>(kind);
        c->currentPayloadType = b->payloadType;
        // A codec without split information is not an error: deltaBytes -1 has its payloads stored
        // whole. Only iLBC fails here.
        if (int r = GetSplitInfo(&c->split, kind, b->payloadLengthBytes)) {
          if (kind != kNetEqILBC)
            c->split.deltaBytes = -1;  // insert whole
          else
            return r;
        }
        PacketBufferFlush(&c->buffer);
        c->newCodec = 1;
      }
      // The insert can flush the buffer and still fail, so flushed is honoured before the error is
      // passed on.
      if (int r = SplitAndInsert(b, &c->buffer, &c->split, &flushed)) {
        if (flushed) c->newCodec = 1;
        return r;
      }
      if (c->automode.lastPacketSpecial > 0) c->automode.lastPacketSpecial = -1;
    }
    if (flushed) c->newCodec = 1;
  }

  // The decoder's bandwidth estimator sees every payload of its payload type.
  const NetEqPacket* first = &blocks[0];
  // The loop rewrote timestamps in place, so the estimator gets the scaled value for a codec that
  // uses scaling.
  const int firstKind = DbGetCodec(&c->db, first->payloadType);
  if (firstKind >= 0 && c->db.position[firstKind] != -1) {
    const int index = c->db.position[firstKind];
    if (NetEqUpdateBweFn bwe = c->db.updateBandwidthEstimate[index]) {
      alignas(int16_t) uint8_t aligned[2048];
      const uint8_t* bytes = PacketBytes(first);
      int len = first->payloadLengthBytes;
      if ((reinterpret_cast<uintptr_t>(bytes) & 1) && len > 0 && len <= static_cast<int>(sizeof(aligned))) {
        std::memcpy(aligned, bytes, len);
        bytes = aligned;
      }
      bwe(c->db.state[index], bytes, len, first->sequenceNumber, first->timeStamp, arrival);
    }
  }

  // Inter-arrival statistics for speech packets.
  NetEqAutomode* a = &c->automode;
  if (a->lastPacketSpecial == 0) {
    // Two frames of 160 samples split from one packet give 320. After a flush the count can fall,
    // and a result of zero or less is ignored.
    int32_t gained = c->buffer.packetSizeSamples * (c->buffer.packetCount - countBefore);
    if (gained > 0 && gained != a->packetLengthSamples) AutomodeSetPacketLength(a, gained, c->fs);
    // Packets behind the playout point, or arriving while a re-synchronisation is pending, would
    // distort the arrival statistics and are left out.
    if (static_cast<int32_t>(first->timeStamp - c->timeStamp) >= 0 && !c->newCodec) {
      AutomodeUpdateIat(a, c->buffer.slotCount, first->sequenceNumber, first->timeStamp, c->fs,
                        c->playoutMode == kNetEqPlayoutStreaming);
    }
  } else if (a->lastPacketSpecial == -1) {
    // First speech packet after a special one: it restarts the arrival clock, and
    // becomes the reference for the next packet's spacing.
    a->lastPacketSpecial = 0;
    a->samplesSinceLastPacket = 0;
    a->lastSequenceNumber = first->sequenceNumber;
    a->lastTimestamp = first->timeStamp;
  }
  return 0;
}

}  // namespace dederi
