/*
 * Keeps decoder entries in parallel arrays, with position mapping a codec kind to its entry index,
 * and answers payload type questions from them. CodecDB_Add fills the table; DbGetCodec then
 * resolves a payload type to a kind, and position leads from the kind to the entry. Comfort noise
 * also has a payload type per rate, kept beside the entries. CodecDbReset must run before the
 * first add, since a zero in position would point at entry 0. The split, length and size rules
 * need only kind and length, and the timestamp functions work on a struct the caller owns.
 */
#include "media/coding/neteq/codec_db.h"

#include <cstring>

#include "media/coding/neteq/neteq_error_codes.h"

namespace dederi {

namespace {

bool SupportedRate(int fs) {
  return fs == 8000 || fs == 16000 || fs == 32000 || fs == 48000;
}

// These kinds lie inside the accepted range but CodecDB_Add still refuses them; GetSplitInfo
// answers them as unknown too.
bool RejectedKind(int kind) {
  return kind == 11 || (kind >= 23 && kind <= 26);
}

// Writes one index across all the parallel arrays; position and count stay the caller's job. A new
// per-entry array must be added here and in CopyEntry, or CodecDB_Remove would leave its values
// beside the wrong codec.
void StoreEntry(NetEqCodecDatabase* db, int index, const NetEqCodecDef* def) {
  db->payloadType[index] = static_cast<int16_t>(def->payloadType);
  db->decode[index] = def->decode;
  db->decodeRedundant[index] = def->decodeRedundant;
  db->conceal[index] = def->conceal;
  db->init[index] = def->init;
  db->addLatePacket[index] = def->addLatePacket;
  db->getMultipleDescriptionInfo[index] = def->getMultipleDescriptionInfo;
  db->getPitch[index] = def->getPitch;
  db->updateBandwidthEstimate[index] = def->updateBandwidthEstimate;
  db->getErrorCode[index] = def->getErrorCode;
  db->state[index] = def->state;
  db->sampleRate[index] = def->sampleRate;
}

void CopyEntry(NetEqCodecDatabase* db, int to, int from) {
  db->payloadType[to] = db->payloadType[from];
  db->decode[to] = db->decode[from];
  db->decodeRedundant[to] = db->decodeRedundant[from];
  db->conceal[to] = db->conceal[from];
  db->init[to] = db->init[from];
  db->addLatePacket[to] = db->addLatePacket[from];
  db->getMultipleDescriptionInfo[to] = db->getMultipleDescriptionInfo[from];
  db->getPitch[to] = db->getPitch[from];
  db->updateBandwidthEstimate[to] = db->updateBandwidthEstimate[from];
  db->getErrorCode[to] = db->getErrorCode[from];
  db->state[to] = db->state[from];
  db->sampleRate[to] = db->sampleRate[from];
}

void ClearEntry(NetEqCodecDatabase* db, int index) {
  NetEqCodecDef empty{};
  empty.payloadType = -1;
  StoreEntry(db, index, &empty);
}

}  // namespace

void CodecDbReset(NetEqCodecDatabase* db) {
  std::memset(db, 0, sizeof(*db));
  // Zero is a valid index and a valid payload type, so absence has to be marked with -1 after the
  // memset.
  for (auto& p : db->position) p = -1;
  for (auto& p : db->payloadType) p = -1;
  for (auto& p : db->cngPayloadType) p = -1;
}

int CodecDB_Add(NetEqCodecDatabase* db, const NetEqCodecDef* def) {
  const int kind = def->codec;
  if (kind < 1 || kind > kNetEqMaxCodecKind) return -kNetEqCodecDbUnsupportedCodec;
  if (!SupportedRate(def->sampleRate)) return -kNetEqCodecDbUnsupportedFs;
  if (RejectedKind(kind)) return -kNetEqCodecDbUnsupportedCodec;
  // A payload type already held stops the add even when its holder is this same kind, so replacing
  // a kind takes a different payload type or a CodecDB_Remove first.
  if (DbGetCodec(db, def->payloadType) >= 1) return -kNetEqCodecDbPayloadTaken;

  int index = -1;
  if (kind == kNetEqCNG) {
    int slot = def->sampleRate == 16000 ? 1 : def->sampleRate == 32000 ? 2 : def->sampleRate == 48000 ? 3 : 0;
    db->cngPayloadType[slot] = static_cast<int16_t>(def->payloadType);
    if (db->position[kNetEqCNG] != -1) {
      // One comfort-noise entry serves all rates; only an 8 (or 48) kHz one replaces it.
      if (def->sampleRate == 16000 || def->sampleRate == 32000) return 0;
      // An 8 or 48 kHz registration overwrites the shared entry in place, so count and the other
      // indexes do not move. Payload types of the other rates stay reachable through
      // cngPayloadType.
      index = db->position[kNetEqCNG];
    }
  }
  if (index < 0) {
    if (db->count >= kNetEqMaxCodecs) return -kNetEqCodecDbFull;
    // The old entry is removed and the new one appended, so indexes above the old one shift down
    // and must not be kept across an add. Comfort noise comes here only without an entry;
    // otherwise CodecDB_Remove would wipe the payload type stored just above.
    if (db->position[kind] != -1) CodecDB_Remove(db, kind);
    index = db->count++;
    db->position[kind] = static_cast<int16_t>(index);
  }
  StoreEntry(db, index, def);
  return 0;
}

int CodecDB_Remove(NetEqCodecDatabase* db, int kind) {
  if (kind < 1 || kind > kNetEqMaxCodecKind) return -kNetEqCodecDbUnsupportedCodec;
  const int removed = db->position[kind];
  if (removed == -1) return -kNetEqCodecDbNotExist4;
  db->position[kind] = -1;
  // Closes the gap so that entries 0 to count - 1 stay dense. With four entries and index 1
  // removed, entries 2 and 3 move to 1 and 2, index 3 is cleared, and positions 2 and 3 become 1
  // and 2. The loop and ClearEntry need the old count, so it drops only afterwards.
  for (int i = removed; i < db->count - 1; ++i) CopyEntry(db, i, i + 1);
  ClearEntry(db, db->count - 1);
  for (auto& p : db->position) {
    if (p > removed) --p;
  }
  --db->count;
  if (kind == kNetEqCNG) {
    // The rates share the one entry, so removing it drops the payload type of each rate as well.
    for (auto& p : db->cngPayloadType) p = -1;
  }
  return 0;
}

int DbGetCodecInfo(const NetEqCodecDatabase* db, int kind, NetEqDecoderRecord* out) {
  // Cleared before the checks, so after a failure the record holds null functions and rate 0
  // instead of old contents.
  std::memset(out, 0, sizeof(*out));
  if (kind < 1 || kind > kNetEqMaxCodecKind || db->position[kind] == -1) return -kNetEqCodecDbNotExist1;
  const int i = db->position[kind];
  out->kind = static_cast<int16_t>(kind);
  out->decode = db->decode[i];
  out->decodeRedundant = db->decodeRedundant[i];
  out->conceal = db->conceal[i];
  out->init = db->init[i];
  out->addLatePacket = db->addLatePacket[i];
  out->getMultipleDescriptionInfo = db->getMultipleDescriptionInfo[i];
  out->updateBandwidthEstimate = db->updateBandwidthEstimate[i];
  out->getErrorCode = db->getErrorCode[i];
  out->state = db->state[i];
  out->sampleRate = db->sampleRate[i];
  return 0;
}

int DbGetPayloadType(const NetEqCodecDatabase* db, int kind) {
  if (kind < 0 || kind > kNetEqMaxCodecKind || db->position[kind] == -1) return -kNetEqCodecDbNotExist2;
  return db->payloadType[db->position[kind]];
}

int DbGetCodec(const NetEqCodecDatabase* db, int payloadType) {
  for (int kind = 0; kind <= kNetEqMaxCodecKind; ++kind) {
    int i = db->position[kind];
    if (i != -1 && db->payloadType[i] == payloadType) return kind;
  }
  // An entry holds a single payload type. With comfort noise 13 added at 8 kHz and 98 at 16 kHz,
  // the entry keeps 13 and 98 is found only in the slots.
  if (DbIsCngPayload(db, payloadType)) return kNetEqCNG;
  return -kNetEqCodecDbNotExist3;
}

uint16_t DbGetSampleRate(const NetEqCodecDatabase* db, int payloadType) {
  if (db == nullptr) return 0;
  static const uint16_t kCngRates[4] = {8000, 16000, 32000, 48000};
  // The slots are asked before the entry because the shared entry has one rate: with 13 and 98 as
  // above, 98 must answer 16000 although the entry says 8000.
  for (int slot = 0; slot < 4; ++slot) {
    if (db->cngPayloadType[slot] != -1 && db->cngPayloadType[slot] == payloadType) return kCngRates[slot];
  }
  int kind = DbGetCodec(db, payloadType);
  if (kind < 0 || db->position[kind] == -1) return 0;
  return db->sampleRate[db->position[kind]];
}

int DbIsCngPayload(const NetEqCodecDatabase* db, int payloadType) {
  for (int16_t p : db->cngPayloadType) {
    // Empty slots hold -1; without the first test a lookup of -1 would pass as comfort noise.
    if (p != -1 && p == payloadType) return 1;
  }
  return 0;
}

int GetSplitInfo(NetEqSplitInfo* split, int kind, int length) {
  auto set = [split](int bytes, int time) {
    split->deltaBytes = static_cast<int16_t>(bytes);
    split->deltaTime = static_cast<int16_t>(time);
    return 0;
  };
  switch (kind) {
    case 1:
    case 2:
    case 3:
    case 4:
      return set(-12, 1);
    case 5:
      // Multiples of 38 and 50 first coincide at 950 bytes, beyond the 12 frames tried, so a
      // length matches one frame size at most. 100 bytes match 50 * 2 and give 240 samples per
      // frame; 0 matches nothing. On failure deltaTime is left unwritten.
      for (int k = 1; k <= 12; ++k) {
        if (length == 38 * k) return set(38, 160);
        if (length == 50 * k) return set(50, 240);
      }
      split->deltaBytes = -1;
      return -kNetEqAmbiguousIlbcFrameSize;
    case 8:
    case 12:
      return set(-12, 2);
    case 9:
    case 13:
      return set(-14, 2);
    case 10:
    case 14:
      return set(-18, 2);
    case 15:
    case 16:
      return set(-14, 0);
    case 21:
      return set(10, 80);
    case 27:
      return set(40, 320);
    case 28:
      return set(60, 320);
    case 29:
      return set(80, 320);
    case 30:
      return set(60, 640);
    case 31:
      return set(80, 640);
    case 32:
      return set(120, 640);
    case 38:
      return set(33, 160);
    case 6:
    case 7:
    case 20:
    case 22:
    case 33:
    case 34:
    case 35:
    case 36:
    case 37:
    case 39:
    case 40:
      return set(-1, 0);
    default:
      // Kinds 17 to 19 end here as well. deltaBytes reads -1 as for the uncut kinds above, so only
      // the return code tells the two apart.
      split->deltaBytes = -1;
      return -kNetEqCodecDbUnknownCodec;
  }
}

bool PayloadLengthValid(int kind, int length) {
  if (kind != kNetEqG729) return true;
  // 22 bytes are two speech frames and a SID, 2 bytes a lone SID; 0 and 15 are refused.
  return length > 0 && (length % 10 == 0 || length % 10 == 2);
}

int MaxDecodedSamples(int kind, int lengthBytes) {
  const int bytes = lengthBytes > 0 ? lengthBytes : 0;
  switch (kind) {
    case kNetEqPCMu:
    case kNetEqPCMa:
    case kNetEqPCMu_2ch:
    case kNetEqPCMa_2ch:
      return bytes;
    case kNetEqPCM16B:
    case kNetEqPCM16Bwb:
    case kNetEqPCM16Bswb32:
    case kNetEqPCM16B_2ch:
    case kNetEqPCM16Bwb_2ch:
    case kNetEqPCM16Bswb32_2ch:
      return bytes / 2;
    case kNetEqG729:
      return 80 * ((bytes + 9) / 10 > 0 ? (bytes + 9) / 10 : 1);  // a SID or no payload gives one frame
    case kNetEqOpus:
      return 3840;  // 120 ms at 32 kHz
    case kNetEqILBC:
      // Counts each started 38 bytes as a 240-sample frame, which bounds both frame sizes: 50
      // bytes give 2 * 240 = 480, above the 240 really decoded.
      return 240 * ((bytes + 37) / 38 > 0 ? (bytes + 37) / 38 : 1);
    case kNetEqISAC:
    case kNetEqISACswb:
      return 1920;  // two 60 ms frames at 16 kHz
    default:
      return 2 * bytes;  // two samples per byte: G.722 and the rest
  }
}

int SetTimestampScaling(NetEqTimestampScaling* scaling, const NetEqCodecDatabase* db, int payloadType) {
  int kind = DbGetCodec(db, payloadType);
  // An unknown type leaves the scaling untouched. On success mode is the only field written, so
  // the bases remain the caller's to set.
  if (kind < 0) return kind;
  switch (kind) {
    case kNetEqG722:
    case kNetEqG722_2ch:
      scaling->mode = kNetEqScaleTwoPerOne;
      break;
    case kNetEqAVT:
    case kNetEqCNG:
      if (DbGetSampleRate(db, payloadType) == 48000) scaling->mode = kNetEqScaleTwoPerThree;
      break;
    case kNetEqOpus:
      scaling->mode = kNetEqScaleTwoPerThree;
      break;
    default:
      scaling->mode = kNetEqScaleNone;
      break;
  }
  return 0;
}

uint32_t ScaleTimestampIn(const NetEqTimestampScaling* s, uint32_t external) {
  // The signed 32-bit difference carries timestamps across the wrap: base 0xFFFFFFF0 and external
  // 0x10 give d = 32. Widening to 64 bits keeps 2 * d and 4 * d from overflowing.
  int64_t d = static_cast<int32_t>(external - s->externalBase);
  switch (s->mode) {
    case kNetEqScaleTwoPerOne:
      return s->internalBase + static_cast<uint32_t>(2 * d);
    case kNetEqScaleTwoPerThree:
      // 960 ticks past the base become 640 samples, which ScaleTimestampOut turns back into 960.
      // Distances that are not multiples of 3 lose their fraction here and may not come back
      // exactly.
      return s->internalBase + static_cast<uint32_t>((2 * d) / 3);
    case kNetEqScaleFourPerThree:
      return s->internalBase + static_cast<uint32_t>((4 * d) / 3);
    default:
      return s->internalBase + static_cast<uint32_t>(d);
  }
}

uint32_t ScaleTimestampOut(const NetEqTimestampScaling* s, uint32_t internal) {
  int64_t d = static_cast<int32_t>(internal - s->internalBase);
  switch (s->mode) {
    case kNetEqScaleTwoPerOne:
      return s->externalBase + static_cast<uint32_t>(d >> 1);
    case kNetEqScaleTwoPerThree:
      // The shift rounds downward, also before the base: d = -1 gives -2, whereas the divisions in
      // ScaleTimestampIn truncate toward zero.
      return s->externalBase + static_cast<uint32_t>((3 * d) >> 1);
    case kNetEqScaleFourPerThree:
      return s->externalBase + static_cast<uint32_t>((3 * d) >> 2);
    default:
      return s->externalBase + static_cast<uint32_t>(d);
  }
}

}  // namespace dederi
