/*
 * Checks the package's compressor, inflaters and Adler-32 against zlib itself, which is the
 * reference in both directions. Data from fixed seeds and long runs of one byte serve as input;
 * zlib's streams are compared byte for byte with the package's own, or handed to the inflaters
 * whole, in pieces and damaged. An inflater allocates its output, and the test frees it after a
 * success. At the end, package files are put together from a genuine header, a chosen length
 * prefix and a zlib stream, and the heap peak is measured while opening them fails.
 */
#include "package/zstream.h"

#include <gtest/gtest.h>
#include <platform/heap.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "base/heap.h"
#include "testutil.h"

namespace {

// The sequence of mt19937 is fixed by the C++ standard, so a length and seed give the same bytes
// on every run. Only the low 8 bits of each draw are kept.
std::string Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

const BYTE* Bytes(const std::string& s) {
  return reinterpret_cast<const BYTE*>(s.data());
}

std::string Compress2(const std::string& data) {
  std::string out(compressBound(data.size()), '\0');
  // Goes in as the room available and comes out as the bytes written, to which the string is then
  // cut.
  uLongf n = out.size();
  // The level shapes the bytes produced, so changing 8 here changes what Deflate is compared with.
  EXPECT_EQ(Z_OK, compress2(reinterpret_cast<Bytef*>(out.data()), &n, Bytes(data), data.size(), 8));
  out.resize(n);
  return out;
}

std::string Deflate(const std::string& data) {
  std::string out(ZELDeflateBound(data.size()), '\0');
  // Starts at 0 and so carries no capacity, unlike in Compress2: the room rests on ZELDeflateBound
  // alone.
  size_t n = 0;
  EXPECT_TRUE(ZELDeflate(Bytes(data), data.size(), reinterpret_cast<BYTE*>(out.data()), &n));
  out.resize(n);
  return out;
}

// The zlib stream of `n` zero bytes, made without holding them.
std::string ZeroStream(size_t n) {
  // Zeroed allocator fields make zlib use its default ones.
  z_stream z{};
  EXPECT_EQ(Z_OK, deflateInit(&z, 8));
  const std::string chunk(1 << 20, '\0');
  std::string out;
  std::vector<Bytef> buffer(1 << 16);
  // The end is tested after the work, so that n = 0 still gets its one Z_FINISH pass. For 128 MiB
  // there are 128 passes, and the last brings left to 0.
  for (size_t left = n;;) {
    const size_t take = std::min(left, chunk.size());
    left -= take;
    z.next_in = const_cast<Bytef*>(Bytes(chunk));
    z.avail_in = static_cast<uInt>(take);
    const int flush = left ? Z_NO_FLUSH : Z_FINISH;
    int rc;
    // A full buffer means deflate may hold more output, so it is called again. The last chunk also
    // repeats until Z_STREAM_END, or the checksum could be missing.
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z, flush);
      out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    if (!left) break;
  }
  deflateEnd(&z);
  return out;
}

// Every length around the vector width and the reduction run, at every alignment of the start.
TEST(ZStream, Adler32MatchesZlib) {
  // Bytes of 0xFF make the sums grow fastest, so a reduction that comes too late shows here. The
  // longest length, 139992, plus offset 7 ends at 139999, still inside the data.
  const std::string data = Random(70000, 1) + std::string(70000, '\xFF');
  for (size_t length : {0u, 1u, 31u, 32u, 33u, 64u, 5551u, 5552u, 5553u, 11104u, 65537u, 140000u - 8})
    for (size_t offset = 0; offset < 8; ++offset) {
      const BYTE* p = Bytes(data) + offset;
      ASSERT_EQ(adler32(1, p, static_cast<uInt>(length)), ZELAdler32(1, p, length)) << length << "@" << offset;
    }
  // Continued from a running value, as the inflater feeds it.
  const DWORD head = ZELAdler32(1, Bytes(data), 1000);
  EXPECT_EQ(adler32(1, Bytes(data), 5000), ZELAdler32(head, Bytes(data) + 1000, 4000));
}

TEST(ZStream, DeflateWritesWhatCompress2Writes) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "var x" + std::to_string(i % 97) + " = document.all;\n";
  // Nothing, one byte, repetitive text, incompressible bytes, and a change from one to the other.
  for (const std::string& data : {std::string(), std::string("a"), text, Random(300000, 2), text + Random(5000, 3)})
    EXPECT_EQ(Compress2(data), Deflate(data)) << data.size();
}

TEST(ZStream, InflatesWhatZlibWrote) {
  const std::string data = Random(100000, 4) + std::string(900000, 'z');  // grows past its first block
  BYTE* out = nullptr;
  const std::string stream = Compress2(data);
  ASSERT_EQ(ZELInflateResult::Ok,
            ZELInflateBounded(Bytes(stream), stream.size(), static_cast<DWORD>(data.size()), &out));
  EXPECT_EQ(data, std::string(reinterpret_cast<char*>(out), data.size()));
  EXPECT_EQ(0, out[data.size()]) << "zero bytes behind the content";
  HeapFreeExt(out);
}

// Pieces of any size, split anywhere in the header, the deflate data or the checksum.
TEST(ZStream, InflatesAStreamHandedInPieces) {
  const std::string data = Random(3000, 6) + std::string(300000, 'p');
  const std::string stream = Compress2(data);
  for (size_t size : {1u, 3u, 7u, 4096u}) {
    size_t at = 0;
    const auto pieces = [&](const BYTE** piece, size_t* n) {
      *piece = Bytes(stream) + at;
      *n = std::min(size, stream.size() - at);
      // At the end of the stream the piece is 0 bytes long and the position stays put.
      at += *n;
      return true;
    };
    BYTE* out = nullptr;
    ASSERT_EQ(ZELInflateResult::Ok, ZELInflateStream(pieces, stream.size(), static_cast<DWORD>(data.size()), &out))
        << size;
    EXPECT_EQ(data, std::string(reinterpret_cast<char*>(out), data.size())) << size;
    HeapFreeExt(out);
  }
  // Fails without setting either output.
  const auto unreadable = [](const BYTE**, size_t*) { return false; };
  BYTE* out = nullptr;
  EXPECT_EQ(ZELInflateResult::Damaged, ZELInflateStream(unreadable, stream.size(), 10, &out));
}

TEST(ZStream, DamagedStreamsAreRefused) {
  const std::string data = Random(5000, 5) + std::string(5000, 'q');
  const std::string good = Compress2(data);
  const DWORD n = static_cast<DWORD>(data.size());
  // The header bytes, read as one big-endian number, must divide by 31. 0x78DB is 30939, remainder
  // 1, so it fails; 0x78BB is 30907 = 31 * 997, so only its dictionary bit (0x20) is left to
  // refuse.
  struct {
    const char* what;
    std::string stream;
    DWORD expected;
  } cases[] = {
      {"announced one byte longer", good, n + 1},
      {"announced one byte shorter", good, n - 1},
      {"bad header check", std::string("\x78\xDB") + good.substr(2), n},
      {"preset dictionary", std::string("\x78\xBB") + good.substr(2), n},
      {"checksum flipped", good.substr(0, good.size() - 1) + static_cast<char>(good.back() ^ 1), n},
      {"checksum missing", good.substr(0, good.size() - 4), n},
      {"cut in the middle", good.substr(0, good.size() / 2), n},
      {"too short", good.substr(0, 3), n},
  };
  for (const auto& c : cases) {
    // Not null, so the check below proves that the call cleared it.
    BYTE* out = reinterpret_cast<BYTE*>(1);
    EXPECT_EQ(ZELInflateResult::Damaged, ZELInflateBounded(Bytes(c.stream), c.stream.size(), c.expected, &out))
        << c.what;
    EXPECT_EQ(nullptr, out) << c.what;
  }
}

// A small package whose body inflates far beyond what its prefix says, and one whose prefix claims
// far more than its body holds: both are refused, and the heap never holds much more than the real
// output.
using ZStreamPackage = PackageFolder;
TEST_F(ZStreamPackage, HostileLengthsCostMemoryInProportionToContent) {
  constexpr DWORD kMiB = 1 << 20;
  std::string header;
  {
    PackagePtr w(ZELPackageCreate(ZELPKG_COMPRESS, Sys("model.zpk").c_str(), ZELPKG_MULTIPLE, nullptr));
    ASSERT_TRUE(ZELPackageAddData(w.get(), "a.txt", "1", "a", 1));
    ASSERT_TRUE(ZELPackageClose(w.get(), nullptr, 0));
    // Read after the close, when the file is complete.
    header = Read(Host("model.zpk")).substr(0, ZELPKG_HEADER_SIZE);
  }
  const auto prefix = [](DWORD n) { return std::string(reinterpret_cast<const char*>(&n), 4); };
  Write(Host("bomb.zpk"), header + prefix(kMiB) + ZeroStream(128 * kMiB));  // about 128 KB
  Write(Host("liar.zpk"), header + prefix(1u << 30) + ZeroStream(kMiB));
  struct {
    const char* file;
    SIZE_T bound;
  } cases[] = {{"bomb.zpk", 3 * kMiB}, {"liar.zpk", 4 * kMiB}};
  for (const auto& c : cases) {
    // The peak covers the whole process, so what was already allocated is subtracted.
    const SIZE_T before = HeapLiveBytes();
    HeapResetPeak();
    EXPECT_EQ(nullptr, ZELPackageOpen(Sys(c.file).c_str(), nullptr, nullptr, 0)) << c.file;
    EXPECT_LT(HeapPeakBytes() - before, c.bound) << c.file;
  }
}

}  // namespace
