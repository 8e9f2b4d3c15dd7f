// What the AVI components use: the frame queue's limits and due frames, the resizer and the
// coding bridge's encode/decode round trips.
#include <gtest/gtest.h>

#include "media/system/tick_util.h"
#include "media/system/trace_capture.h"
#include "media/video/video_coding_bridge.h"
#include "media/video/video_frames_queue.h"
#include "video_test_util.h"

using namespace dederi;
using video_test::MakePicture;

// The queue tests work against the real tick clock: render times are set relative to
// TickTime::Now(), and DueFrame() picks by them. The resizer test hands one picture through
// FitTo() and checks what changes and what stays. The coding test feeds pictures to one bridge and
// passes its EncodedFrameData straight to a second bridge, with no packets in between, then
// compares the luma of input and output.
TEST(VideoFramesQueueTest, HoldsAtMostThreeHundredAndOneFrames) {
  test::TraceCapture capture;
  test::ScopedTraceCapture scoped(&capture);
  VideoFramesQueue queue;
  I420Picture frame;
  MakePicture(frame, 16, 16, 0);
  frame.SetRenderTimeMs(TickTime::Now() + 100000);
  // The limit is compared with the frames already queued, so an add at 300 still passes and the
  // refusal comes at 301.
  for (int i = 0; i < 301; ++i) ASSERT_EQ(queue.AddFrame(frame), 0) << i;
  EXPECT_EQ(queue.AddFrame(frame), -1);
  EXPECT_TRUE(capture.Contains("dederi::VideoFramesQueue::AddFrame: too many frames, limit: 300"));
  EXPECT_EQ(queue.QueuedFrames(), 301u);
}

TEST(VideoFramesQueueTest, DueFramesAndRecycling) {
  VideoFramesQueue queue;
  const int64_t now = TickTime::Now();
  I420Picture frame;
  MakePicture(frame, 16, 16, 0);
  for (int i = 0; i < 3; ++i) {
    frame.SetTimestamp(static_cast<uint32_t>(1000 + i));
    // The render times are now - 100, - 99 and - 98, all past due. DueFrame() moves on to the last
    // of them, timestamp 1002, and the two it passes over go to the free list.
    frame.SetRenderTimeMs(now - 100 + i);
    ASSERT_EQ(queue.AddFrame(frame), 0);
  }
  frame.SetTimestamp(2000);
  frame.SetRenderTimeMs(now + 60000);
  ASSERT_EQ(queue.AddFrame(frame), 0);
  I420Picture* due = queue.DueFrame();
  ASSERT_NE(due, nullptr);
  EXPECT_EQ(due->Timestamp(), 1002u);  // the newest due frame
  EXPECT_EQ(queue.FreeFrames(), 2u);
  EXPECT_EQ(queue.DueFrame(), due);  // returned again until a newer one is due
  ASSERT_EQ(queue.AddFrame(frame), 0);
  EXPECT_EQ(queue.FreeFrames(), 1u);  // the new frame took a recycled buffer

  VideoFramesQueue soon;
  frame.SetRenderTimeMs(TickTime::Now() + 5);  // within the 10 ms render delay
  soon.AddFrame(frame);
  EXPECT_NE(soon.DueFrame(), nullptr);
  VideoFramesQueue later;
  frame.SetRenderTimeMs(TickTime::Now() + 15);
  later.AddFrame(frame);
  EXPECT_EQ(later.DueFrame(), nullptr);
}

TEST(PictureResizerTest, FitsFramesInPlace) {
  PictureResizer resizer;
  I420Picture frame;
  EXPECT_EQ(resizer.FitTo(frame, 320, 240), -1);
  MakePicture(frame, 320, 240, 2);
  // The buffer address is kept to show that a fit to the current size neither reallocates nor
  // moves the pixels.
  const uint8_t* buffer = frame.PlaneData(kYPlane);
  EXPECT_EQ(resizer.FitTo(frame, 320, 240), 0);
  EXPECT_EQ(frame.PlaneData(kYPlane), buffer);  // untouched
  frame.SetTimestamp(4242);
  frame.SetRenderTimeMs(77);
  ASSERT_EQ(resizer.FitTo(frame, 176, 144), 0);
  EXPECT_EQ(frame.Width(), 176);
  EXPECT_EQ(frame.Height(), 144);
  EXPECT_EQ(frame.Timestamp(), 4242u);
  EXPECT_EQ(frame.RenderTimeMs(), 77);
}

TEST(VideoCodingBridgeTest, EncodesAndDecodesStoredFrames) {
  for (const char* name : {"VP8", "I420"}) {
    SCOPED_TRACE(name);
    VideoCodingBridge encoder(1);
    VideoCodingBridge decoder(2);
    VideoCodec codec;
    ASSERT_EQ(VideoCodingModule::Codec(std::string(name) == "VP8" ? 0 : 1, &codec), 0);
    codec.width = 320;
    codec.height = 240;
    // VP8 starts at 100 in the codec table; 800 gives the encoder enough rate for the PSNR check
    // below.
    codec.startBitrate = std::string(name) == "VP8" ? 800 : codec.startBitrate;
    ASSERT_EQ(encoder.SelectEncodeCodec(codec), 0);
    VideoCodec byName = codec;
    byName.plType = 0;  // looked up by name
    ASSERT_EQ(decoder.SelectDecodeCodec(byName, 1), 0);
    EncodedFrameData data;
    I420Picture in, out;
    int decoded = 0;
    for (int i = 0; i < 10; ++i) {
      MakePicture(in, 320, 240, i);
      ASSERT_EQ(encoder.Encode(in, data), 0);
      if (data.payloadSize == 0) continue;  // dropped by the rate control
      EXPECT_EQ(data.payloadType, codec.plType);
      EXPECT_EQ(data.timeStamp, in.Timestamp());
      ASSERT_EQ(decoder.Decode(out, data), 0);
      ASSERT_FALSE(out.IsEmpty());
      EXPECT_GT(video_test::LumaPsnr(in, out), 27.0);
      ++decoded;
    }
    // Dropped frames skip the checks above, so this floor keeps the loop from passing with nothing
    // decoded. It leaves room for two drops in ten.
    EXPECT_GE(decoded, 8);
    // A size of 0 is how Encode() marks a dropped frame, and the decoder refuses such data.
    data.payloadSize = 0;
    EXPECT_EQ(decoder.Decode(out, data), -1);
  }
  VideoCodingBridge bridge(3);
  VideoCodec unknown;
  std::strcpy(unknown.plName, "H264");
  EXPECT_EQ(bridge.SelectDecodeCodec(unknown, 1), -1);
}
