/*
 * Runs the G.729 codec through a function table, with one Handle per direction that owns the codec
 * object and its memory. Creating a side only makes the Handle; InitHandle then builds the codec
 * in it, and does so again when the codec's own DTX is switched. Audio is coded in 80-sample steps
 * to 10-byte speech or 2-byte SID frames, and NetEq decodes such payloads through the hooks with
 * the decoder's Handle as state.
 */
#include "media/coding/acm_g729.h"

#include <cstring>
#include <new>

#include "g729/g729a_codec.h"
#include "g729/prim_cpu.h"
#include "g729/vec.h"
#include "media/coding/neteq/codec_db.h"
#include "media/system/trace.h"

namespace dederi {

namespace {

using Handle = ACMG729Codec::Handle;

constexpr int kFrameSamples = 80;
constexpr int kSpeechBytes = 10;
constexpr int kSidBytes = 2;
constexpr int kFrameTypeNoData = 0;
constexpr int kFrameTypeSid = 1;
constexpr int kFrameTypeSpeech = 3;
constexpr int32_t kRate = 8000;

void FreeMemory(Handle* h) {
  // The blocks' own pointers are stored in the block array, so they are freed before it. The info
  // stays for InitHandle to use again.
  if (h->blocks) {
    for (int i = 0; i < h->numBlocks; ++i) VecFree(h->blocks[i].ptr);
    VecFree(h->blocks);
  }
  h->blocks = nullptr;
  h->numBlocks = 0;
  h->codec = nullptr;
}

Handle* NewHandle(int32_t traceId) {
  auto* h = new (std::nothrow) Handle{};
  if (h) {
    h->fxns = &G729AFxns;
    h->traceId = traceId;
  }
  return h;
}

void FreeHandle(Handle* h) {
  if (h == nullptr) return;
  FreeMemory(h);
  VecFree(h->info);
  delete h;
}

// Builds the codec object of one direction in fresh memory; vad selects the codec's own DTX.
int16_t InitHandle(Handle* h, int32_t direction, int32_t vad) {
  const G729CodecFxns* f = h->fxns;
  // The old codec goes first, so a failure before Init succeeds leaves h->codec null, which the
  // decode and init hooks refuse.
  FreeMemory(h);
  if (h->info == nullptr) {
    int32_t size = 0;
    // The info structure's size is asked from the codec at run time, and it is allocated once per
    // Handle.
    if (f->GetInfoSize(&size) != 0 || size <= 0) return -1;
    h->info = static_cast<G729CodecInfo*>(VecMalloc(size));
    if (h->info == nullptr) return -1;
  }
  // No instance exists yet, so this call supplies the starting options, which are then adjusted in
  // a copy.
  if (f->GetInfo(nullptr, h->info) != 0) return -1;
  G729Options opts = h->info->options;
  // 0 builds an encoder, 1 a decoder.
  opts.direction = direction;
  opts.mode2 = opts.mode4 = opts.mode5 = opts.mode6 = 0;
  opts.vad = vad;
  opts.sampleRate = kRate;
  int32_t count = 0;
  if (f->NumAlloc(&opts, &count) != 0 || count <= 0) return -1;
  h->blocks = static_cast<G729MemBlock*>(VecMalloc(count * static_cast<int32_t>(sizeof(G729MemBlock))));
  if (h->blocks == nullptr) return -1;
  // Zeroed so that, if an allocation below fails halfway, FreeMemory finds null pointers in the
  // remaining entries and not garbage.
  std::memset(h->blocks, 0, count * sizeof(G729MemBlock));
  h->numBlocks = count;
  // NumAlloc gave the number of blocks; MemAlloc fills in their sizes, which the loop then
  // allocates before Init builds the codec in them.
  if (f->MemAlloc(&opts, h->blocks) != 0) return -1;
  for (int i = 0; i < count; ++i) {
    h->blocks[i].ptr = VecMalloc(h->blocks[i].size);
    if (h->blocks[i].ptr == nullptr) return -1;
  }
  if (f->Init(&opts, h->blocks, &h->codec) != 0) {
    h->codec = nullptr;
    return -1;
  }
  // Reads the info back from the finished codec, because G729InitHook later restarts it with the
  // options stored there.
  return f->GetInfo(h->codec, h->info) == 0 ? 0 : -1;
}

// NetEq's decoder: the payload is consecutive 10-byte speech frames, possibly ended by one
// 2-byte SID frame; anything else is refused before a byte is decoded. Without a payload the
// codec goes on with comfort noise after a SID.
int16_t G729DecodeHook(void* state, const uint8_t* payload, int16_t lengthBytes, int16_t* out, int16_t* speechType) {
  auto* h = static_cast<Handle*>(state);
  *speechType = 1;
  if (h == nullptr || h->codec == nullptr || lengthBytes < 0) return -1;
  // 32 bytes are three speech frames and a SID, giving 4 * 80 = 320 samples and speech type 2. 25
  // bytes leave a rest of 5 and are refused.
  const int speechFrames = lengthBytes / kSpeechBytes;
  const int rest = lengthBytes % kSpeechBytes;
  if (rest != 0 && rest != kSidBytes) {
    Trace::Add(kTraceError, kTraceAudioCoding, h->traceId,
               "G729 decode: a payload of %d bytes is neither 10-byte frames nor ends in a 2-byte SID", lengthBytes);
    return -1;
  }
  int samples = 0;
  auto decodeOne = [&](const uint8_t* bytes, int32_t count, int32_t type) {
    // Stands in for the missing payload, so the codec is handed a real buffer even with a count of
    // 0.
    uint8_t none[kSpeechBytes] = {};
    G729BitStream in{const_cast<uint8_t*>(bytes ? bytes : none), count, type, kRate};
    // Each frame is written behind the samples decoded so far, so the frames of a payload follow
    // each other in out.
    G729PcmStream pcm{out + samples, 0, 0, 0, 0, 0};
    if (h->fxns->Decode(h->codec, &in, &pcm) != 0) return false;
    samples += kFrameSamples;
    return true;
  };
  // A call without payload yields exactly one 10 ms frame of 80 samples.
  if (lengthBytes == 0) {
    if (!decodeOne(nullptr, 0, kFrameTypeNoData)) return -1;
    *speechType = 2;
    return static_cast<int16_t>(samples);
  }
  for (int i = 0; i < speechFrames; ++i) {
    if (!decodeOne(payload + i * kSpeechBytes, kSpeechBytes, kFrameTypeSpeech)) return -1;
  }
  if (rest == kSidBytes) {
    if (!decodeOne(payload + speechFrames * kSpeechBytes, kSidBytes, kFrameTypeSid)) return -1;
    *speechType = 2;
  }
  return static_cast<int16_t>(samples);
}

// NetEq conceals G.729 losses itself.
int16_t ConcealHook(void*, int16_t*, int16_t) {
  return 0;
}

int16_t G729InitHook(void* state) {
  auto* h = static_cast<Handle*>(state);
  if (h == nullptr || h->codec == nullptr) return -1;
  // Restarts the decoder in the blocks it already has, with the options of its last InitHandle.
  G729Options opts = h->info->options;
  return h->fxns->Init(&opts, h->blocks, &h->codec) == 0 ? 0 : -1;
}

}  // namespace

ACMG729Codec::ACMG729Codec(int16_t codecId) : ACMCodecBase(codecId) {
  has_internal_dtx_ = true;
}

ACMG729Codec::~ACMG729Codec() {
  FreeHandle(encoder_);
  FreeHandle(decoder_);
}

int16_t ACMG729Codec::InternalCreateEncoder() {
  // Detection runs once per process; a column the host chose on purpose stays.
  PrimChooseColumnOnce();
  if (encoder_ == nullptr) encoder_ = NewHandle(unique_id_);
  return encoder_ ? 0 : -1;
}

int16_t ACMG729Codec::InternalCreateDecoder() {
  if (decoder_ == nullptr) decoder_ = NewHandle(unique_id_);
  return decoder_ ? 0 : -1;
}

int16_t ACMG729Codec::InternalInitEncoder(ACMCodecParams*) {
  // The Handle copied the id when it was created; copying it again keeps the traces right if the
  // id has changed since.
  encoder_->traceId = unique_id_;
  // The codec's own detection is on only if DTX is enabled and the module's comfort noise has not
  // replaced it.
  return InitHandle(encoder_, 0, has_internal_dtx_ && dtx_enabled_ ? 1 : 0);
}

int16_t ACMG729Codec::InternalInitDecoder(ACMCodecParams*) {
  decoder_->traceId = unique_id_;
  return InitHandle(decoder_, 1, 0);
}

int16_t ACMG729Codec::InternalEncode(uint8_t* bitstream, int16_t* lengthBytes) {
  *lengthBytes = 0;
  bool speech = false;
  bool sid = false;
  // Takes at most one frame length and never a partial step: 160 samples per frame mean two steps,
  // fewer if less audio is buffered.
  for (int step = 0; in_audio_ix_read_ + kFrameSamples <= in_audio_ix_write_ && step * kFrameSamples < frame_len_smpl_;
       ++step) {
    G729PcmStream in{in_audio_ + in_audio_ix_read_, 2 * kFrameSamples, kRate, 16, 1, kRate};
    G729BitStream out{bitstream + *lengthBytes, 0, 0, 0};
    if (encoder_->fxns->Encode(encoder_->codec, &in, &out) != 0) {
      *lengthBytes = 0;
      return -1;
    }
    // Advanced before the output is looked at, so audio the codec chose not to send counts as
    // consumed too.
    in_audio_ix_read_ = static_cast<int16_t>(in_audio_ix_read_ + kFrameSamples);
    if (out.count == 0) {
      if (step == 0) break;  // nothing to send for this 10 ms; the rest waits for the next call
      continue;
    }
    if (out.count == kSpeechBytes) {
      speech = true;
      *lengthBytes = static_cast<int16_t>(*lengthBytes + kSpeechBytes);
      continue;
    }
    if (out.count == kSidBytes) {
      // A SID ends the payload, because G729DecodeHook accepts a single one and only in last
      // place.
      sid = true;
      *lengthBytes = static_cast<int16_t>(*lengthBytes + kSidBytes);
      break;
    }
    *lengthBytes = 0;
    return -1;
  }
  // With the codec's own DTX deciding, a payload that ends in a SID or holds no speech is reported
  // as inactive by clearing the voice activity labels.
  if ((sid || !speech) && has_internal_dtx_ && dtx_enabled_) {
    for (int16_t& label : vad_label_) label = 0;
  }
  return *lengthBytes;
}

int16_t ACMG729Codec::CodeDef(NetEqCodecDef& def, const CodecInst& codec) {
  if (!decoder_initialized_ || decoder_ == nullptr) return -1;
  def = NetEqCodecDef{};
  def.codec = kNetEqG729;
  def.payloadType = codec.pltype;
  def.decode = G729DecodeHook;
  def.conceal = ConcealHook;
  def.init = G729InitHook;
  // NetEq works on this very Handle, so the definition must not be used after DestroyDecoder has
  // freed it.
  def.state = decoder_;
  def.sampleRate = 8000;
  return 0;
}

void ACMG729Codec::DestroyEncoder() {
  FreeHandle(encoder_);
  encoder_ = nullptr;
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

void ACMG729Codec::DestroyDecoder() {
  FreeHandle(decoder_);
  decoder_ = nullptr;
  decoder_exist_ = false;
  decoder_initialized_ = false;
}

int16_t ACMG729Codec::StartDTX() {
  if (dtx_enabled_) return 0;
  if (!encoder_exist_ || encoder_ == nullptr) return -1;
  dtx_enabled_ = true;
  // Detection is an option fixed at initialisation, so switching it means rebuilding the encoder,
  // which loses its signal history. On failure the flag is taken back.
  if (InitHandle(encoder_, 0, has_internal_dtx_ ? 1 : 0) < 0) {
    dtx_enabled_ = false;
    return -1;
  }
  return 0;
}

int16_t ACMG729Codec::StopDTX() {
  if (dtx_enabled_ && encoder_exist_ && encoder_ != nullptr) {
    // Rebuilt without detection; without an encoder, clearing the flag is enough.
    if (InitHandle(encoder_, 0, 0) < 0) return -1;
  }
  dtx_enabled_ = false;
  return 0;
}

int16_t ACMG729Codec::ReplaceInternalDTXSafe(bool replace) {
  // replace: the module's comfort noise takes over from the codec's own DTX.
  if (replace == !has_internal_dtx_) return 0;
  // Saved first, because StopDTX clears dtx_enabled_ and SetVADSafe has to bring the same settings
  // back below.
  const bool vad = vad_enabled_;
  const bool dtx = dtx_enabled_;
  const int mode = vad_mode_;
  if (replace) {
    StopDTX();
  } else {
    BaseStopDTX();
  }
  // Flipped between stopping and restarting: the old kind of DTX must be stopped before the flag
  // changes, and SetVADSafe must see the new choice.
  has_internal_dtx_ = !has_internal_dtx_;
  const int16_t status = SetVADSafe(dtx, vad, mode);
  if (status < 0) {
    has_internal_dtx_ = !has_internal_dtx_;
    return -1;
  }
  // Status 1 is not a failure: voice detection is marked as on and the caller gets the 1 passed
  // through.
  if (status == 1) {
    vad_enabled_ = true;
    return 1;
  }
  return 0;
}

int16_t ACMG729Codec::IsInternalDTXReplacedSafe(bool* replaced) {
  *replaced = !has_internal_dtx_;
  return 0;
}

}  // namespace dederi
