/*
 * Writes small AVI files with AviFile into a temporary folder, then checks them both as raw bytes
 * at fixed offsets and by reading them back through AviFile. A writer has its streams added first,
 * then creates the file, appends chunks and closes, explicitly or through its destructor. A reader
 * is opened for one stream type, so reading video and audio takes two objects on the same path.
 * Where a return code says too little, the captured trace shows why a call was refused.
 */
#include "media/file/avi_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/file/avi_test_util.h"
#include "media/file/file_test_util.h"
#include "media/system/trace_capture.h"

namespace dederi {
namespace {

using file_test::Bytes;
using file_test::Get32;

// Gives the tests a trace capture, a temporary folder and a ready-made file with two streams whose
// contents can be computed again when it is read back.
class AviFileTest : public ::testing::Test {
 protected:
  AviFileTest() : scope_(&trace_) {}

  // 30 I420 pictures of 176x144 and 100 blocks of PCMU at 30 frames/s, interleaved.
  std::string WriteI420WithPcmu(int pictures = 30) {
    const std::string path = folder_.File("av.avi");
    AviFile avi;
    EXPECT_EQ(0, avi.AddVideoStream(file_test::VideoHeader("I420", 176, 144, 30),
                                    file_test::VideoFormat("I420", 176, 144), nullptr, 0));
    EXPECT_EQ(0, avi.AddAudioStream(file_test::AudioHeader(7, 8000), file_test::AudioFormat(7, 8000)));
    EXPECT_EQ(0, avi.CreateForWriting(path.c_str()));
    int written = 0;
    // A block is 80 bytes, 10 ms at 8000 Hz, so the loop covers one second. Pictures go out where
    // i % 10 is 0, 3 or 6; 9 is also divisible by 3 and has to be excluded, or there would be four
    // per 100 ms. Ten rounds of three give the 30 pictures.
    for (int i = 0; i < 100; ++i) {
      // The block is filled with its own number, which lets a reader tell from the first byte
      // which block it got.
      const Bytes audio(80, static_cast<uint8_t>(i));
      EXPECT_EQ(88, avi.AppendAudioChunk(audio.data(), 80));
      // Three pictures every 100 ms.
      if (written < pictures && i % 10 % 3 == 0 && i % 10 != 9) {
        const Bytes picture = file_test::I420Picture(176, 144, written++);
        // 176 * 144 * 3 / 2 = 38016 payload bytes, plus 8 for the chunk header; the size is even,
        // so no pad byte is added.
        EXPECT_EQ(8 + 38016, avi.AppendVideoChunk(picture.data(), static_cast<int32_t>(picture.size())));
      }
    }
    EXPECT_EQ(0, avi.Close());
    return path;
  }

  // Must stay ahead of scope_, which gets its address: members are constructed in declaration
  // order and destroyed in reverse, so the capture outlives the scope.
  test::TraceCapture trace_;
  test::ScopedTraceCapture scope_;
  file_test::TempFolder folder_;
};

TEST_F(AviFileTest, LayoutOfAFileWithVideoAndAudio) {
  const Bytes file = file_test::ReadAll(WriteI420WithPcmu());
  ASSERT_GT(file.size(), 2048u);
  EXPECT_EQ("RIFF", std::string(file.begin(), file.begin() + 4));
  // A RIFF size leaves out the 8 bytes of its own id and size fields.
  EXPECT_EQ(file.size() - 8, Get32(file, 4));
  EXPECT_EQ("AVI LIST", std::string(file.begin() + 8, file.begin() + 16));
  EXPECT_EQ("hdrlavih", std::string(file.begin() + 20, file.begin() + 28));
  EXPECT_EQ(33333u, Get32(file, 32));    // microseconds per frame
  EXPECT_EQ(0x10910u, Get32(file, 44));  // flags, two streams
  EXPECT_EQ(30u, Get32(file, 48));       // total frames
  EXPECT_EQ(2u, Get32(file, 56));        // streams
  EXPECT_EQ(176u, Get32(file, 64));      // width
  EXPECT_EQ(144u, Get32(file, 68));      // height
  // The list size at 2040 is skipped here. The header part has to end exactly at 2048, as
  // MoviChunks starts walking there.
  EXPECT_EQ("LISTmovi", std::string(file.begin() + 2036, file.begin() + 2040) +
                            std::string(file.begin() + 2044, file.begin() + 2048));

  const auto chunks = file_test::MoviChunks(file);
  ASSERT_EQ(130u, chunks.size());
  EXPECT_EQ(2048u, chunks[0].offset);
  int video = 0, audio = 0;
  for (const auto& c : chunks) {
    // The digits are the stream number, given by the order of adding: video 0, audio 1. "db" marks
    // uncompressed pictures.
    if (c.id == "00db") ++video;
    if (c.id == "01wb") ++audio;
  }
  EXPECT_EQ(30, video);
  EXPECT_EQ(100, audio);

  // The index follows "movi": one entry per chunk, offsets from the "movi" code.
  const size_t idx1 = 2044 + Get32(file, 2040);
  EXPECT_EQ("idx1", std::string(file.begin() + static_cast<long>(idx1), file.begin() + static_cast<long>(idx1 + 4)));
  // An index entry has 16 bytes: chunk id, flags, offset and size.
  EXPECT_EQ(130u * 16, Get32(file, idx1 + 4));
  for (size_t i = 0; i < chunks.size(); ++i) {
    const size_t entry = idx1 + 8 + 16 * i;
    EXPECT_EQ(chunks[i].id,
              std::string(file.begin() + static_cast<long>(entry), file.begin() + static_cast<long>(entry + 4)));
    EXPECT_EQ(0u, Get32(file, entry + 4));
    // The first chunk, at 2048, is therefore listed with offset 4.
    EXPECT_EQ(chunks[i].offset - 2044, Get32(file, entry + 8));
    EXPECT_EQ(chunks[i].size, Get32(file, entry + 12));
  }
  // Stream lengths in the two "strh" headers (length word at offset 32 of each).
  const std::string text(file.begin(), file.begin() + 2048);
  const size_t videoStrh = text.find("strh");
  const size_t audioStrh = text.find("strh", videoStrh + 4);
  // Skips the 8 bytes of id and size before counting 32 into the header.
  EXPECT_EQ(30u, Get32(file, videoStrh + 8 + 32));
  // The audio length counts blocks, 100, and not the 8000 bytes they hold.
  EXPECT_EQ(100u, Get32(file, audioStrh + 8 + 32));
  // The explicit length of 20 keeps the embedded zero bytes, at which a plain C string would end.
  // The size 0x0c covers the name, its trailing blank and the terminator.
  EXPECT_NE(std::string::npos, text.find(std::string("strn\x0c\0\0\0DedEri.avi \0", 20)));
}

TEST_F(AviFileTest, OddChunksArePaddedAndVideoOnlyFilesHaveOneStream) {
  const std::string path = folder_.File("vp8.avi");
  AviFile avi;
  EXPECT_EQ(-1, avi.CreateForWriting(path.c_str()));  // no stream yet
  ASSERT_EQ(0, avi.AddVideoStream(file_test::VideoHeader("VP80", 320, 240, 15),
                                  file_test::VideoFormat("VP80", 320, 240), nullptr, 0));
  ASSERT_EQ(0, avi.CreateForWriting(path.c_str()));
  // The set of streams is fixed once the file has been created.
  EXPECT_EQ(-1, avi.AddAudioStream(file_test::AudioHeader(7, 8000), file_test::AudioFormat(7, 8000)));
  const Bytes odd(37, 0x5A), even(20, 0x33);
  // The return value includes the pad byte, while the size stored in the chunk and in the index
  // stays 37.
  EXPECT_EQ(8 + 37 + 1, avi.AppendVideoChunk(odd.data(), 37));
  EXPECT_EQ(8 + 20, avi.AppendVideoChunk(even.data(), 20));
  EXPECT_EQ(-1, avi.AppendAudioChunk(even.data(), 20));
  ASSERT_EQ(0, avi.Close());

  const Bytes file = file_test::ReadAll(path);
  // Differs from the two-stream file by the interleaved flag, 0x100.
  EXPECT_EQ(0x10810u, Get32(file, 44));
  EXPECT_EQ(1u, Get32(file, 56));
  const auto chunks = file_test::MoviChunks(file);
  ASSERT_EQ(2u, chunks.size());
  // "dc" marks compressed video, against "db" for I420.
  EXPECT_EQ("00dc", chunks[0].id);
  EXPECT_EQ(37u, chunks[0].size);
  EXPECT_EQ(0, file[2048 + 8 + 37]);  // the pad byte
  EXPECT_EQ(2048u + 8 + 38, chunks[1].offset);
  const size_t idx1 = 2044 + Get32(file, 2040);
  EXPECT_EQ(37u, Get32(file, idx1 + 8 + 12));
}

TEST_F(AviFileTest, ReadingStreamsBackChunkByChunk) {
  const std::string path = WriteI420WithPcmu();
  AviFile video, audio;
  ASSERT_EQ(0, video.OpenAVIFile(AviFile::AVI_VIDEO, path.c_str(), false));
  ASSERT_EQ(0, audio.OpenAVIFile(AviFile::AVI_AUDIO, path.c_str(), true));
  AviStreamHeader header;
  AviBitmapInfoHeader format;
  int32_t codecLength = 0;
  ASSERT_EQ(0, video.VideoStreamHeaders(header, format, nullptr, codecLength));
  EXPECT_EQ(MakeFourCc("I420"), format.biCompression);
  EXPECT_EQ(176, header.rcFrame.right);
  EXPECT_EQ(30u, header.dwRate);
  AviWaveFormat wave;
  ASSERT_EQ(0, audio.AudioStreamFormat(wave));
  EXPECT_EQ(7, wave.wFormatTag);

  std::vector<uint8_t> buffer(40000);
  for (int i = 0; i < 30; ++i) {
    // Holds the buffer's capacity going in and the bytes read coming out, so it has to be set
    // again before each read.
    int32_t length = static_cast<int32_t>(buffer.size());
    ASSERT_EQ(0, video.ReadVideo(buffer.data(), length)) << i;
    ASSERT_EQ(38016, length);
    EXPECT_EQ(file_test::I420Picture(176, 144, i), Bytes(buffer.begin(), buffer.begin() + length)) << i;
  }
  int32_t length = static_cast<int32_t>(buffer.size());
  EXPECT_EQ(-1, video.ReadVideo(buffer.data(), length));
  EXPECT_EQ(0, length);
  // The run of blanks is part of the traced text and has to match.
  EXPECT_TRUE(trace_.Contains("AviFile::ReadMoviSubChunk(): Reached end of AVI                             file!"));
  EXPECT_EQ(-1, video.ReadAudio(buffer.data(), length));
  EXPECT_TRUE(trace_.Contains("File not open as audio!"));

  // The looping audio reader comes back to the first block after the hundredth.
  for (int i = 0; i < 102; ++i) {
    length = static_cast<int32_t>(buffer.size());
    ASSERT_EQ(0, audio.ReadAudio(buffer.data(), length)) << i;
    ASSERT_EQ(80, length);
    // Reads 100 and 101 deliver blocks 0 and 1 again.
    EXPECT_EQ(i % 100, buffer[0]);
  }
  EXPECT_TRUE(trace_.Contains("starting from the beginning."));
  EXPECT_EQ(0, audio.Close());
  EXPECT_EQ(-1, audio.ReadAudio(buffer.data(), length));
}

TEST_F(AviFileTest, ChunksTooLargeForTheBufferAreSkipped) {
  const std::string path = folder_.File("sizes.avi");
  {
    AviFile avi;
    avi.AddVideoStream(file_test::VideoHeader("VP80", 64, 64, 30), file_test::VideoFormat("VP80", 64, 64), nullptr, 0);
    avi.CreateForWriting(path.c_str());
    for (int size : {10, 500, 11}) {
      const Bytes chunk(static_cast<size_t>(size), static_cast<uint8_t>(size));
      avi.AppendVideoChunk(chunk.data(), size);
    }
  }  // closed by the destructor
  AviFile avi;
  ASSERT_EQ(0, avi.OpenAVIFile(AviFile::AVI_VIDEO, path.c_str()));
  uint8_t buffer[100];
  std::vector<int32_t> lengths;
  for (int i = 0; i < 3; ++i) {
    int32_t length = sizeof(buffer);
    avi.ReadVideo(buffer, length);
    lengths.push_back(length);
  }
  // The 500-byte chunk yields length 0 but is still consumed, so the third read gets the 11-byte
  // one instead of failing on the same chunk again.
  EXPECT_EQ((std::vector<int32_t>{10, 0, 11}), lengths);
  EXPECT_TRUE(trace_.Contains("AviFile::ReadMoviSubChunk(): AVI read buffer too small!"));
  EXPECT_EQ(11, buffer[0]);
}

TEST_F(AviFileTest, RefusedFiles) {
  // Without any picture the video length is 0.
  const std::string empty = folder_.File("empty.avi");
  {
    AviFile avi;
    avi.AddVideoStream(file_test::VideoHeader("I420", 64, 64, 30), file_test::VideoFormat("I420", 64, 64), nullptr, 0);
    avi.CreateForWriting(empty.c_str());
  }
  AviFile avi;
  EXPECT_EQ(-1, avi.OpenAVIFile(AviFile::AVI_VIDEO, empty.c_str()));
  EXPECT_TRUE(trace_.Contains("Unsupported or corrupt AVI format"));
  EXPECT_EQ(-1, avi.OpenAVIFile(AviFile::AVI_VIDEO, empty.c_str()));  // still in the reading state
  // Uses a fresh object, because the failed open left the first one in the reading state.
  AviFile other;
  const std::string wav = folder_.File("x.wav");
  file_test::WriteAll(wav, file_test::MakeWav({}, Bytes(320)));
  EXPECT_EQ(-1, other.OpenAVIFile(AviFile::AVI_AUDIO, wav.c_str()));
  EXPECT_TRUE(trace_.Contains("Not an AVI file!"));
  AviFile missing;
  EXPECT_EQ(-1, missing.OpenAVIFile(AviFile::AVI_AUDIO, folder_.File("none.avi").c_str()));
  EXPECT_TRUE(trace_.Contains("Could not open file!"));

  // A looping reader of a stream without chunks gives up after one pass.
  const std::string path = WriteI420WithPcmu();
  Bytes file = file_test::ReadAll(path);
  for (const auto& c : file_test::MoviChunks(file)) {
    // Turns "01wb" into "01xb". Sizes and stream headers stay as they were, so the file still
    // opens as audio and only the search for chunks comes up empty.
    if (c.id == "01wb") file[c.offset + 2] = 'x';  // no longer audio
  }
  file_test::WriteAll(path, file);
  AviFile looping;
  ASSERT_EQ(0, looping.OpenAVIFile(AviFile::AVI_AUDIO, path.c_str(), true));
  uint8_t buffer[100];
  int32_t length = sizeof(buffer);
  EXPECT_EQ(-1, looping.ReadAudio(buffer, length));
}

}  // namespace
}  // namespace dederi
