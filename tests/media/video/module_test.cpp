// The video coding module's contract, its codec database, the codec wrappers, encoding and
// decoding through the module (from storage and from packets) and the periodic requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "media/system/trace_capture.h"
#include "media/video/raw_i420_codec.h"
#include "media/video/video_codec_database.h"
#include "media/video/video_codec_wrappers.h"
#include "media/video/video_coding_module.h"
#include "video_test_util.h"

using namespace dederi;
using video_test::FakeClock;
using video_test::MakePicture;

namespace {

// The helpers here take the place of the network, the renderer and the requesting side, and record
// what the module hands them. An encoded frame reaches the transport as a SentFrame, StoredFrame()
// turns it into decoder input, and the decoded picture ends in the renderer. The database and
// wrapper tests drive the layers under the module directly, so a failure there can be told from
// one in the module. Where timers matter, a fake clock is advanced by hand, and the order of the
// calls is part of what is tested.
struct SentFrame {
  FrameType type;
  uint8_t payloadType;
  uint32_t timestamp;
  // This is a copy of the payload, since the tests read it after the SendData() call that supplied
  // the pointer has returned.
  std::vector<uint8_t> bytes;
  int fragments;
  // Tells a missing header from a default one: without a header pointer, the field below just
  // keeps its initial values.
  bool hasHeader;
  RTPVideoHeader header;
};

// Records each frame before returning the configured answer, so a frame is kept even when the test
// makes the transport report a failure.
class CapturedTransport : public VideoTransportCallback {
 public:
  int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp, int64_t, const uint8_t* payloadData,
                   uint32_t payloadSize, const FragmentationInfo& fragmentation,
                   const RTPVideoHeader* rtpVideoHeader) override {
    // The initializers are positional and must stay in the order of the SentFrame fields.
    SentFrame f{frameType,
                payloadType,
                timeStamp,
                std::vector<uint8_t>(payloadData, payloadData + payloadSize),
                fragmentation.fragmentationVectorSize,
                rtpVideoHeader != nullptr,
                {}};
    if (rtpVideoHeader != nullptr) f.header = *rtpVideoHeader;
    frames.push_back(std::move(f));
    return answer;
  }
  std::vector<SentFrame> frames;
  int32_t answer = 0;
};

// Keeps pixels of the latest picture only, but the timestamps of all of them, so tests can check
// both quality and the number of deliveries.
class Renderer : public VideoReceiveCallback {
 public:
  int32_t RenderFrame(const I420Picture& frame) override {
    last.CopyPicture(frame);
    timestamps.push_back(frame.Timestamp());
    return 0;
  }
  I420Picture last;
  std::vector<uint32_t> timestamps;
};

class Requests : public VideoFrameTypeRequestCallback, public VideoPacketRequestCallback {
 public:
  int32_t RequestKeyFrame() override {
    ++keyFrames;
    return 0;
  }
  int32_t RequestSliceLossIndication(uint64_t) override {
    ++slis;
    return 0;
  }
  int32_t RequestRetransmission(const uint16_t* list, uint16_t count) override {
    // Each request replaces the previous list, so nacks shows the latest request and not a running
    // total.
    nacks.assign(list, list + count);
    return 0;
  }
  int keyFrames = 0, slis = 0;
  std::vector<uint16_t> nacks;
};

// Rebuilds decoder input from a captured frame. EnsureBuffer() has to come before the copy because
// it provides the memory behind payloadData, and payloadSize is then set separately to the number
// of valid bytes. The codec is passed in because SentFrame does not record it.
EncodedFrameData StoredFrame(const SentFrame& sent, VideoCodecType codec) {
  EncodedFrameData data;
  data.EnsureBuffer(static_cast<uint32_t>(sent.bytes.size()));
  std::copy(sent.bytes.begin(), sent.bytes.end(), data.payloadData);
  data.payloadSize = static_cast<uint32_t>(sent.bytes.size());
  data.payloadType = sent.payloadType;
  data.timeStamp = sent.timestamp;
  data.frameType = sent.type;
  data.completeFrame = true;
  data.codec = codec;
  return data;
}

}  // namespace

// Checks the answers of a module on which neither initializer has been called: work is refused as
// uninitialized, while queries report an unknown codec. The static codec table needs no module at
// all.
TEST(VideoCodingModuleTest, FreshModuleContract) {
  std::unique_ptr<VideoCodingModule> vcm(VideoCodingModule::Create(1));
  I420Picture frame;
  MakePicture(frame, 176, 144, 0);
  EXPECT_EQ(vcm->EncodeVideoFrame(frame), kVcmUninitialized);
  EXPECT_EQ(vcm->Decode(0), kVcmUninitialized);
  EXPECT_EQ(vcm->SendCodecType(), kVideoCodecUnknown);
  VideoCodec codec;
  EXPECT_EQ(vcm->SendCodec(&codec), kVcmError);
  EXPECT_EQ(vcm->SendCodec(nullptr), kVcmParameterError);
  EXPECT_EQ(vcm->ReceiveCodecType(), kVideoCodecUnknown);
  uint32_t rate = 0;
  EXPECT_EQ(vcm->Bitrate(&rate), kVcmUninitialized);
  EXPECT_EQ(vcm->GetCodecConfiguration(nullptr, 0), kVcmUninitialized);
  EXPECT_LE(vcm->TimeUntilNextProcess(), 500);

  EXPECT_EQ(VideoCodingModule::NumberOfCodecs(), 2);
  // The table has indices 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(VideoCodingModule::Codec(2, &codec), kVcmError);
  EXPECT_EQ(VideoCodingModule::Codec(0, nullptr), kVcmParameterError);
  ASSERT_EQ(VideoCodingModule::Codec(0, &codec), kVcmOk);
  EXPECT_STREQ(codec.plName, "VP8");
  EXPECT_EQ(codec.plType, 120);
  EXPECT_EQ(codec.startBitrate, 100u);
  EXPECT_TRUE(codec.vp8.denoisingOn);
  EXPECT_TRUE(codec.vp8.frameDroppingOn);
  EXPECT_EQ(codec.vp8.resilience, kResilientStream);
  ASSERT_EQ(VideoCodingModule::Codec(1, &codec), kVcmOk);
  EXPECT_STREQ(codec.plName, "I420");
  EXPECT_EQ(codec.plType, 124);
  EXPECT_EQ(codec.maxBitrate, 36495u);
  EXPECT_EQ(codec.width, 352);
  EXPECT_EQ(codec.maxFramerate, 30);

  // Protection and robustness settings.
  struct Case {
    int protection;
    bool enable;
    int32_t answer;
  } protections[] = {{kProtectionKeyOnLoss, false, -4}, {9, true, 0},
                     {kProtectionKeyOnLoss, true, 0},   {kProtectionKeyOnKeyLoss, false, -4},
                     {kProtectionKeyOnLoss, false, 0},  {kProtectionPeriodicKeyFrames, true, 0},
                     {kProtectionNack, true, 0}};
  // The order of the table matters, as each call acts on the state left by the ones before.
  // Disabling kProtectionKeyOnLoss is refused with -4 at first, but accepted once it has been
  // enabled; disabling kProtectionKeyOnKeyLoss in between is refused because that mode is not the
  // active one. The last entry leaves NACK on for the timer check below.
  for (const Case& c : protections) {
    EXPECT_EQ(vcm->SetVideoProtection(static_cast<VideoProtection>(c.protection), c.enable), c.answer) << c.protection;
  }
  EXPECT_LE(vcm->TimeUntilNextProcess(), 10);  // NACK makes the retransmission timer count
  struct Robustness {
    ReceiverRobustness mode;
    DecodeErrors errors;
    int32_t answer;
  } modes[] = {{kSoftNack, kNoDecodeErrors, -20},   {kReferenceSelection, kNoDecodeErrors, -20},
               {kHardNack, kAllowDecodeErrors, -4}, {kDualDecoder, kNoDecodeErrors, -4},
               {kHardNack, kNoDecodeErrors, 0},     {kDualDecoder, kAllowDecodeErrors, 0},
               {kNone, kNoDecodeErrors, 0},         {static_cast<ReceiverRobustness>(5), kNoDecodeErrors, 0}};
  // Some modes depend on the error setting: kHardNack is accepted only with kNoDecodeErrors, and
  // kDualDecoder only with kAllowDecodeErrors. The wrong pairing answers -4, whereas the modes
  // that are refused here as such answer -20.
  for (const Robustness& r : modes) EXPECT_EQ(vcm->SetReceiverRobustness(r.mode, r.errors), r.answer) << r.mode;
  EXPECT_EQ(vcm->SetSenderNackMode(kNackSelective), kVcmNotSupported);
  EXPECT_EQ(vcm->SetSenderNackMode(static_cast<SenderNackMode>(7)), kVcmOk);
  EXPECT_EQ(vcm->UnsupportedSenderSetting(1), kVcmNotSupported);
}

TEST(VideoCodecDatabaseTest, SendCodecDefaultsAndRefusals) {
  VideoCodecDatabase db(0);
  VideoCodec codec = video_test::Vp8Codec(640, 480, 500, 30);
  ASSERT_TRUE(db.SetSendCodec(&codec, 1, 0));
  // The default maximum is one bit per pixel and frame, in thousands: 640 * 480 * 30 / 1000 =
  // 9216.
  EXPECT_EQ(db.StoredSendCodec().maxBitrate, 9216u);
  codec = video_test::Vp8Codec(176, 144, 300, 5);
  ASSERT_TRUE(db.SetSendCodec(&codec, 1, 0));
  // Here the formula gives 176 * 144 * 5 / 1000 = 126 after truncation, so the start rate of 300
  // is used as the maximum instead.
  EXPECT_EQ(db.StoredSendCodec().maxBitrate, 300u);  // 126 is below the start rate
  struct Refusal {
    const char* name;
    VideoCodec codec;
    uint32_t cores;
  } refusals[] = {{"33 cores", codec, 33}, {"type 0", codec, 1}, {"start rate", codec, 1}, {"unknown", codec, 1}};
  // Each entry starts as a copy of the codec just accepted and gets a single defect, so no other
  // setting can explain the refusal. Entry 0 stays unchanged because its defect is the core count.
  refusals[1].codec.plType = 0;
  refusals[2].codec.startBitrate = 1000001;
  refusals[3].codec.codecType = kVideoCodecUnknown;
  for (const Refusal& r : refusals) EXPECT_FALSE(db.SetSendCodec(&r.codec, r.cores, 0)) << r.name;
  EXPECT_FALSE(db.SetSendCodec(nullptr, 1, 0));

  EncodedFrameCallback callback;
  ASSERT_NE(db.GetEncoder(db.StoredSendCodec(), &callback), nullptr);
  // The refused settings have not replaced the stored codec, so the encoder made from it is still
  // VP8.
  EXPECT_EQ(db.SendCodecType(), kVideoCodecVP8);
  EXPECT_FALSE(db.EnablePeriodicKeyFrames(true));  // VP8 refuses periodic key frames
  db.ResetSender();
  EXPECT_EQ(db.SendCodecType(), kVideoCodecUnknown);
}

TEST(VideoCodecDatabaseTest, ReceiveCodecsAndDecoders) {
  FakeClock clock;
  VideoTiming timing(&clock, 0, 1);
  DecodedFrameCallback callback(&timing, &clock);
  VideoCodecDatabase db(0);
  EXPECT_FALSE(db.HasReceiveCodecs());
  EXPECT_EQ(db.SetDecoder(0, &callback), nullptr);  // 0 never creates a decoder
  VideoCodec vp8 = video_test::Vp8Codec(176, 144);
  VideoCodec i420 = video_test::I420Codec(176, 144);
  // Both codecs share payload type 120 on purpose, since registrations are keyed by payload type.
  i420.plType = vp8.plType;
  ASSERT_TRUE(db.RegisterReceiveCodec(&vp8, 1, false));
  ASSERT_TRUE(db.RegisterReceiveCodec(&i420, 1, false));  // the second one replaces the first
  DecoderWrapper* decoder = db.SetDecoder(120, &callback);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(db.ReceiveCodecType(), kVideoCodecI420);
  // Payload type 0 asks for the current decoder. That is why it gave nullptr before one was
  // created and gives the same object now.
  EXPECT_EQ(db.SetDecoder(0, &callback), decoder);
  EXPECT_EQ(db.SetDecoder(99, &callback), nullptr);  // unknown payload type
  // A failed switch does not fall back to the previous decoder: the lookup of 99 leaves no current
  // codec.
  EXPECT_EQ(db.ReceiveCodecType(), kVideoCodecUnknown);

  VideoCodec unknown = vp8;
  unknown.codecType = kVideoCodecUnknown;
  EXPECT_FALSE(db.RegisterReceiveCodec(&unknown, 1, false));  // and the old registration is gone
  EXPECT_FALSE(db.HasReceiveCodecs());
  EXPECT_FALSE(db.RegisterReceiveCodec(&vp8, -1, false));

  // The test keeps ownership; the database only gets the raw pointer. As external is declared
  // after db, it is destroyed first, so it is deregistered below before the scope ends.
  std::unique_ptr<VideoDecoder> external(new RawI420Decoder());
  ASSERT_TRUE(db.RegisterReceiveCodec(&i420, 1, false));
  // The external decoder joins the receive codec registered for the same payload type. The last
  // argument is what RenderTiming() reports once this decoder is current.
  ASSERT_TRUE(db.RegisterExternalDecoder(external.get(), 120, false));
  ASSERT_NE(db.SetDecoder(120, &callback), nullptr);
  EXPECT_TRUE(db.CurrentDecoder()->External());
  EXPECT_FALSE(db.RenderTiming());
  EXPECT_TRUE(db.DeregisterExternalDecoder(120));
  EXPECT_FALSE(db.HasReceiveCodecs());  // the receive codec went with it
  // Removing the decoder in use also clears the current one, so no pointer to it is handed out
  // afterwards.
  EXPECT_EQ(db.CurrentDecoder(), nullptr);
  EXPECT_FALSE(db.DeregisterExternalDecoder(120));
}

TEST(VideoCodecWrappersTest, TimestampMapRingAndWrap) {
  DecodeTimestampMap map(10);
  DecodeFrameInfo infos[11];
  int dropped = 0;
  // A negative answer from Add() means that an old entry was pushed out; the new one is stored all
  // the same. With one of the ten slots kept free, adding 10000 drops 1000 and adding 11000 drops
  // 2000.
  for (int i = 0; i < 11; ++i) dropped += map.Add(static_cast<uint32_t>(1000 * (i + 1)), &infos[i]) < 0 ? 1 : 0;
  EXPECT_EQ(dropped, 2);  // a full ring holds nine: the two oldest are gone
  // Asking for a timestamp older than the oldest entry finds nothing and must consume nothing, or
  // the lookup of 5000 below would fail.
  EXPECT_EQ(map.Pop(1000), nullptr);
  EXPECT_EQ(map.Pop(2000), nullptr);
  EXPECT_EQ(map.Pop(5000), &infos[4]);  // 3000 and 4000 are dropped on the way
  EXPECT_EQ(map.Pop(3000), nullptr);
  EXPECT_EQ(map.Pop(6000), &infos[5]);

  DecodeTimestampMap wrap(0);  // a capacity of 0 becomes 10
  DecodeFrameInfo a, b;
  wrap.Add(0xFFFFFF00u, &a);
  wrap.Add(0x00000100u, &b);
  // Age is judged by the 32-bit difference: 0x00000100 - 0xFFFFFF00 wraps to 0x200, a short step
  // forward. A plain comparison would take the new entry for the older one.
  EXPECT_EQ(wrap.Pop(0x00000100u), &b);  // later across the wrap: the older entry is dropped
  EXPECT_EQ(wrap.Pop(0xFFFFFF00u), nullptr);
}

namespace {

// A decoder that answers what it is told and delivers a picture only on 0.
class ScriptedDecoder : public VideoDecoder {
 public:
  int32_t InitDecoder(const VideoCodec*, int32_t) override { return 0; }
  // Delivers the picture from inside the call, before returning, and stamps it with the input's
  // timestamp so that the callback can find the matching map entry. A callback must have been
  // registered before an answer of 0 is used, as the pointer is not checked.
  int32_t Decode(const EncodedImage& image, bool, const FragmentationInfo*, const CodecFrameInfo*, int64_t) override {
    ++decodes;
    if (answer == 0) {
      picture.AllocatePicture(16, 16, 16, 8, 8);
      picture.SetTimestamp(image.timeStamp);
      callback->Decoded(picture);
    }
    return answer;
  }
  int32_t RegisterDecodedCallback(DecodeCompleteCallback* cb) override {
    callback = cb;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t Reset() override { return 0; }
  int32_t SetCodecConfiguration(const uint8_t*, int32_t) override { return 0; }
  VideoDecoder* Copy() override { return nullptr; }
  DecodeCompleteCallback* callback = nullptr;
  I420Picture picture;
  int32_t answer = 0;
  int decodes = 0;
};

}  // namespace

TEST(VideoCodecWrappersTest, DecoderWrapperMapsTimestampsAndWaitsForAKeyFrame) {
  FakeClock clock;
  VideoTiming timing(&clock, 0, 1);
  DecodedFrameCallback callback(&timing, &clock);
  Renderer renderer;
  callback.SetUserCallback(&renderer);
  ScriptedDecoder decoder;
  DecoderWrapper wrapper(&decoder, 0, true);
  VideoCodec codec = video_test::I420Codec(16, 16);
  ASSERT_EQ(wrapper.InitDecoder(&codec, 1, true), 0);
  wrapper.RegisterDecodedCallback(&callback);

  // Builds a four-byte frame whose content does not matter to the scripted decoder. The temporary
  // returned lives until the end of the full expression, so dereferencing it in the Decode() call
  // is valid.
  auto frameOf = [](uint32_t ts, FrameType type) {
    EncodedFrameData data;
    data.EnsureBuffer(4);
    data.payloadSize = 4;
    data.timeStamp = ts;
    data.frameType = type;
    auto frame = std::make_unique<FrameBuffer>();
    frame->TakeStoredFrame(data);
    return frame;
  };
  EXPECT_EQ(wrapper.Decode(*frameOf(3000, kVideoFrameDelta), 0), kVcmCodecError);
  // The wrapper turned the delta frame away itself; the decoder was never called.
  EXPECT_EQ(decoder.decodes, 0);
  // A key frame that yields no picture still ends the wait, which is why the delta frame at 9000
  // is accepted next.
  decoder.answer = kCodecNoOutput;
  EXPECT_EQ(wrapper.Decode(*frameOf(6000, kVideoFrameKey), 0), kCodecNoOutput);  // no entry is left behind
  decoder.answer = 0;
  EXPECT_EQ(wrapper.Decode(*frameOf(9000, kVideoFrameDelta), 0), 0);  // a key frame was decoded before
  ASSERT_EQ(renderer.timestamps.size(), 1u);
  EXPECT_EQ(renderer.timestamps[0], 9000u);
  // A picture of a timestamp that was never handed to the decoder reaches nobody.
  I420Picture stray;
  // The callback is called directly here, bypassing the wrapper that would have added the
  // timestamp to the map.
  stray.AllocatePicture(16, 16, 16, 8, 8);
  stray.SetTimestamp(12345);
  EXPECT_EQ(callback.Decoded(stray), -1);
  EXPECT_EQ(renderer.timestamps.size(), 1u);
  EXPECT_EQ(callback.ReferenceFrameDecoded(1), -1);  // the renderer does not take notices
}

TEST(VideoCodecWrappersTest, EncodedFrameCallbackBuildsVp8HeadersOnly) {
  CapturedTransport transport;
  EncodedFrameCallback callback;
  EncodedImage image;
  uint8_t bytes[3] = {1, 2, 3};
  image.buffer = bytes;
  image.length = 3;
  image.frameType = kKeyFrame;
  // The same image is refused until a transport is set, so the callback needs SetTransport()
  // first.
  EXPECT_EQ(callback.Encoded(image, nullptr, nullptr), kVcmUninitialized);
  callback.SetTransport(&transport);
  callback.SetPayloadType(120);
  // The codec type in the frame info decides about the header: for I420 the transport gets a null
  // header pointer, for VP8 a filled one.
  CodecFrameInfo other;
  other.codecType = kVideoCodecI420;
  ASSERT_EQ(callback.Encoded(image, &other, nullptr), 0);
  EXPECT_FALSE(transport.frames.back().hasHeader);
  EXPECT_EQ(transport.frames.back().type, kVideoFrameKey);
  CodecFrameInfo vp8;
  vp8.codecType = kVideoCodecVP8;
  vp8.vp8.pictureId = 77;
  vp8.vp8.simulcastIdx = 1;
  ASSERT_EQ(callback.Encoded(image, &vp8, nullptr), 0);
  ASSERT_TRUE(transport.frames.back().hasHeader);
  EXPECT_EQ(transport.frames.back().header.codecHeader.pictureId, 77);
  // Temporal index and tl0PicIdx were not set above and reach the header as -1, not as index 0,
  // which would be a valid layer.
  EXPECT_EQ(transport.frames.back().header.codecHeader.temporalIdx, -1);
  EXPECT_EQ(transport.frames.back().header.codecHeader.tl0PicIdx, -1);
  EXPECT_EQ(transport.frames.back().header.simulcastIdx, 1);
  transport.answer = -5;
  // The transport's error code goes back to the encoder unchanged.
  EXPECT_EQ(callback.Encoded(image, &vp8, nullptr), -5);
}

TEST(VideoCodingModuleTest, ForcedKeyFramesAndStorageRoundTrip) {
  for (VideoCodecType type : {kVideoCodecVP8, kVideoCodecI420}) {
    SCOPED_TRACE(type);
    std::unique_ptr<VideoCodingModule> sender(VideoCodingModule::Create(1));
    std::unique_ptr<VideoCodingModule> receiver(VideoCodingModule::Create(2));
    CapturedTransport transport;
    Renderer renderer;
    const VideoCodec codec =
        type == kVideoCodecVP8 ? video_test::Vp8Codec(176, 144, 400) : video_test::I420Codec(176, 144);
    ASSERT_EQ(sender->InitializeSender(), 0);
    ASSERT_EQ(sender->RegisterTransportCallback(&transport), 0);
    ASSERT_EQ(sender->RegisterSendCodec(&codec, 1, 1440), 0);
    EXPECT_EQ(sender->SendCodecType(), type);
    EXPECT_EQ(sender->ForceKeyFrame(1), kVcmError);
    // With the dropper off, each encoded picture gives exactly one sent frame, which the size
    // check in the loop relies on.
    ASSERT_EQ(sender->EnableFrameDropper(false), 0);
    ASSERT_EQ(receiver->InitializeReceiver(), 0);
    ASSERT_EQ(receiver->RegisterReceiveCallback(&renderer), 0);
    // Initializing the receiver changes the refusal from uninitialized to a missing codec;
    // registering one comes next.
    EXPECT_EQ(receiver->Decode(0), kVcmNoCodecRegistered);
    ASSERT_EQ(receiver->RegisterReceiveCodec(&codec, 1), 0);
    for (int i = 0; i < 8; ++i) {
      if (i == 5) {
        ASSERT_EQ(sender->ForceKeyFrame(0), 0);
      }
      I420Picture in;
      MakePicture(in, 176, 144, i);
      ASSERT_EQ(sender->EncodeVideoFrame(in), 0);
      ASSERT_EQ(transport.frames.size(), static_cast<size_t>(i + 1));
      const SentFrame& sent = transport.frames.back();
      EXPECT_EQ(sent.payloadType, codec.plType);
      // Every I420 frame is a key frame. VP8 makes one for the first picture and for the forced
      // request before picture 5, and deltas otherwise.
      const bool key = type == kVideoCodecI420 || i == 0 || i == 5;
      EXPECT_EQ(sent.type, key ? kVideoFrameKey : kVideoFrameDelta) << i;
      ASSERT_EQ(receiver->DecodeFromStorage(StoredFrame(sent, type)), 0);
      // Raw I420 has to come back practically identical, near the 99 that equal pictures score,
      // while VP8 is lossy and gets a lower bar.
      EXPECT_GT(video_test::LumaPsnr(in, renderer.last), type == kVideoCodecVP8 ? 28.0 : 98.0);
    }
    uint32_t keys = 0, deltas = 0;
    sender->SentFrameCount(&keys, &deltas);
    EXPECT_EQ(keys + deltas, 8u);
    EXPECT_EQ(receiver->ReceiveCodecType(), type);
  }
}

TEST(VideoCodingModuleTest, DebugRecordingWritesRawPicturesAndRestarts) {
  std::unique_ptr<VideoCodingModule> vcm(VideoCodingModule::Create(1));
  CapturedTransport transport;
  const VideoCodec codec = video_test::I420Codec(176, 144);
  vcm->InitializeSender();
  vcm->RegisterTransportCallback(&transport);
  ASSERT_EQ(vcm->RegisterSendCodec(&codec, 1, 1440), 0);
  // The process id keeps test runs in parallel processes from writing to the same files.
  const std::string base = ::testing::TempDir() + "vcm_debug_" + std::to_string(::getpid());
  const std::string first = base + "_1.yuv", second = base + "_2.yuv";
  EXPECT_EQ(vcm->StartDebugRecording("/nonexistent/dir/x.yuv"), kVcmError);
  ASSERT_EQ(vcm->StartDebugRecording(first.c_str()), 0);
  I420Picture in;
  // The picture has 24 bytes of stride padding, yet each recorded frame must take 176 * 144 * 3 /
  // 2 = 38016 bytes, so the padding is not written.
  MakePicture(in, 176, 144, 1, 24);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(vcm->EncodeVideoFrame(in), 0);
  ASSERT_EQ(vcm->StartDebugRecording(second.c_str()), 0);  // closes the first file
  EXPECT_EQ(std::filesystem::file_size(first), 2u * 38016);
  ASSERT_EQ(vcm->EncodeVideoFrame(in), 0);
  // Recording is stopped before the size is read, because data still buffered would not be counted
  // in the file size.
  ASSERT_EQ(vcm->StopDebugRecording(), 0);
  EXPECT_EQ(std::filesystem::file_size(second), 38016u);
  std::filesystem::remove(first);
  std::filesystem::remove(second);
}

TEST(VideoCodingModuleTest, PacketsInNackListsAndKeyRequestsOut) {
  // The module runs on this clock, so its timers move only through Advance() and the results do
  // not depend on the speed of the machine.
  FakeClock clock;
  std::unique_ptr<VideoCodingModule> vcm(VideoCodingModule::Create(1, &clock));
  Renderer renderer;
  Requests requests;
  const VideoCodec codec = video_test::I420Codec(16, 16);
  ASSERT_EQ(vcm->InitializeReceiver(), 0);
  ASSERT_EQ(vcm->RegisterReceiveCodec(&codec, 1), 0);
  vcm->RegisterReceiveCallback(&renderer);
  vcm->RegisterFrameTypeCallback(&requests);
  vcm->RegisterPacketRequestCallback(&requests);
  ASSERT_EQ(vcm->SetVideoProtection(kProtectionNackReceiver, true), 0);
  ASSERT_EQ(vcm->SetVideoProtection(kProtectionKeyOnLoss, true), 0);

  // One 16x16 I420 picture per packet.
  std::vector<uint8_t> picture(16 * 16 + 2 * 8 * 8, 128);
  // Marker bit and isFirstPacket are both set, so each packet is a complete frame by itself. A gap
  // in the sequence numbers therefore means whole frames are missing, never part of one.
  auto packet = [&](uint16_t seq, uint32_t ts, FrameType type = kVideoFrameKey) {
    DedEriRTPHeader h{};
    h.header.payloadType = 124;
    h.header.sequenceNumber = seq;
    h.header.timestamp = ts;
    h.header.markerBit = true;
    h.frameType = type;
    h.type.Video.codec = kRTPVideoI420;
    h.type.Video.isFirstPacket = true;
    return vcm->IncomingPacket(picture.data(), static_cast<uint32_t>(picture.size()), h);
  };
  ASSERT_EQ(packet(10, 3000), 0);
  ASSERT_EQ(vcm->Decode(0), 0);
  ASSERT_EQ(renderer.timestamps.size(), 1u);
  // Packets 11 and 12 are lost.
  clock.Advance(33);
  // The timestamp is 9000 above that of packet 10, three steps of 3000, which agrees with two
  // missing frames between them.
  ASSERT_EQ(packet(13, 12000, kVideoFrameDelta), 0);
  clock.Advance(10);
  // Ten milliseconds bring the retransmission timer due, and only Process() sends the list.
  EXPECT_EQ(vcm->TimeUntilNextProcess(), 0);
  ASSERT_EQ(vcm->Process(), 0);
  EXPECT_EQ(requests.nacks, (std::vector<uint16_t>{11, 12}));
  clock.Advance(1000);
  EXPECT_EQ(vcm->Decode(0), kVcmNoFrameReady);  // waiting for the retransmissions
  // Without NACK the frame after the loss is decoded, and a key frame is asked for within 500 ms.
  ASSERT_EQ(vcm->SetVideoProtection(kProtectionNackReceiver, false), 0);
  ASSERT_EQ(vcm->Decode(0), 0);
  ASSERT_EQ(renderer.timestamps.size(), 2u);
  // Decode() notes the loss but sends nothing itself. The request goes out with the next
  // Process(), whose timer is due because the clock has moved 1000 ms since the last call.
  EXPECT_EQ(requests.keyFrames, 0);
  ASSERT_EQ(vcm->Process(), 0);
  EXPECT_EQ(requests.keyFrames, 1);
  ASSERT_EQ(vcm->Process(), 0);
  EXPECT_EQ(requests.keyFrames, 1);  // one request per loss

  uint32_t keys = 0, deltas = 0;
  vcm->ReceivedFrameCount(&keys, &deltas);
  // Packet 10 was sent as a key frame and 13 as a delta; the lost ones are not counted.
  EXPECT_EQ(keys, 1u);
  EXPECT_EQ(deltas, 1u);
  EXPECT_EQ(vcm->DiscardedPackets(), 0u);
  // A late packet is not an error to the caller: IncomingPacket() answers 0, and only the discard
  // counter shows that it was thrown away.
  ASSERT_EQ(packet(9, 1000), 0);  // older than what was decoded
  EXPECT_EQ(vcm->DiscardedPackets(), 1u);
}
