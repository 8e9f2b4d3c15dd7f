// Extraction straight from package files: memory that does not grow with the package, files that
// come out byte for byte, and damage found while the body streams.
#include <platform/clock.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "allocation_counter.h"
#include "package/streamed_package.h"
#include "testutil.h"

namespace {

using StreamTest = PackageFolder;
using packagetest::Fill;
using packagetest::HoldsEntry;
using packagetest::WriteStreamedPackage;

TEST_F(StreamTest, LargePackageIsExtractedInBoundedMemory) {
  // The sanitizers own the allocator: there the bytes are checked on a smaller package.
  constexpr size_t kTotal = bench::kCountsAllocations ? 200u << 20 : 24u << 20;
  // Many small files, some large ones, one larger than any buffer of the extraction.
  std::vector<std::pair<std::string, size_t>> entries;
  size_t sum = 0;
  for (int i = 0; sum < kTotal; ++i) {
    const size_t size = i == 3 ? kTotal / 4 : i % 10 == 0 ? (3u << 20) + static_cast<size_t>(i) * 1013 : 1000 + i * 37;
    entries.emplace_back("d" + std::to_string(i % 7) + "\\f" + std::to_string(i) + ".js", size);
    sum += size;
  }
  entries.emplace_back("empty.txt", 0);
  PackagePtr w(ZELPackageCreate(ZELPKG_TAGGED | ZELPKG_COMPRESS | ZELPKG_ENCRYPT, Sys("small.zpk").c_str(),
                                ZELPKG_MULTIPLE, "pw"));
  ASSERT_TRUE(ZELPackageAddData(w.get(), "x", "1", "x", 1));
  ASSERT_TRUE(ZELPackageClose(w.get(), nullptr, 0));
  WriteStreamedPackage(Host("big.zpk"), Host("small.zpk"), entries);

  const long long before = bench::ResetHeapPeak();
  PackagePtr r(ZELPackageOpenForExtraction(Sys("big.zpk").c_str(), "pw", nullptr, 0));
  ASSERT_TRUE(r && r->stream);
  EXPECT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, Sys("out").c_str(), "*", nullptr, nullptr, 0));
  r.reset();
  const long long peak = bench::HeapPeakBytes(before);
  if (bench::kCountsAllocations) {
    EXPECT_LT(peak, 16ll << 20) << "peak heap of the extraction: " << peak << " bytes";
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string name = entries[i].first;
    std::replace(name.begin(), name.end(), '\\', '/');
    ASSERT_TRUE(HoldsEntry(Host("out/" + name), static_cast<int>(i), entries[i].second)) << name;
  }
}

// Opened whole (a mount, the program's own package), a body that inflates far beyond what its
// header's entry table accounts for is refused before it is allocated; extraction, which streams
// the body, still takes it in bounded memory.
TEST_F(StreamTest, ABodyBeyondItsEntryTableIsRefusedWhenHeldWhole) {
  PackagePtr w(ZELPackageCreate(ZELPKG_TAGGED | ZELPKG_COMPRESS | ZELPKG_ENCRYPT, Sys("small.zpk").c_str(),
                                ZELPKG_MULTIPLE, "pw"));
  ASSERT_TRUE(ZELPackageAddData(w.get(), "x", "1", "x", 1));
  ASSERT_TRUE(ZELPackageClose(w.get(), nullptr, 0));
  // The header of the one-byte package over a body of 48 MB.
  WriteStreamedPackage(Host("bomb.zpk"), Host("small.zpk"), {{"a.js", 48u << 20}});
  const long long before = bench::ResetHeapPeak();
  PackagePtr whole(ZELPackageOpen(Sys("bomb.zpk").c_str(), "pw", nullptr, 0));
  EXPECT_FALSE(whole);
  const long long peak = bench::HeapPeakBytes(before);
  if (bench::kCountsAllocations) {
    EXPECT_LT(peak, 8ll << 20) << "peak heap of the refused open: " << peak << " bytes";
  }
  PackagePtr streamed(ZELPackageOpenForExtraction(Sys("bomb.zpk").c_str(), "pw", nullptr, 0));
  ASSERT_TRUE(streamed && streamed->stream);
  EXPECT_EQ(0, ZELPackageExtract(streamed.get(), nullptr, nullptr, Sys("out").c_str(), "*", nullptr, nullptr, 0));
  EXPECT_TRUE(HoldsEntry(Host("out/a.js"), 0, 48u << 20));
}

// A package file written by our writer from the given entries, compressed.
void WritePackage(const std::string& sys, DWORD flags,
                  const std::vector<std::pair<std::string, std::string>>& entries) {
  PackagePtr w(ZELPackageCreate(flags | ZELPKG_COMPRESS, sys.c_str(), ZELPKG_MULTIPLE, "pw"));
  for (const auto& [name, content] : entries)
    ASSERT_TRUE(ZELPackageAddData(w.get(), name.c_str(), "1", content.data(), static_cast<DWORD>(content.size())));
  ASSERT_TRUE(ZELPackageClose(w.get(), nullptr, 0));
}

std::string Bytes(int i, size_t n) {
  std::string s(n, '\0');
  Fill(i, 0, reinterpret_cast<BYTE*>(s.data()), n);
  // Every 512th byte scrambled, so deflate cannot shrink it to nothing.
  for (size_t k = 0; k < n; k += 512) s[k] = static_cast<char>((k * 2654435761u) >> 13);
  return s;
}

TEST_F(StreamTest, DamageFoundWhileStreamingFailsTheEntryItCuts) {
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"a.bin", Bytes(0, 1500000)}, {"b.bin", Bytes(1, 1500000)}, {"c.bin", Bytes(2, 1500000)}};
  WritePackage(Sys("p.zpk"), 0, entries);
  const std::string good = Read(Host("p.zpk"));
  struct Case {
    const char* what;
    std::string image;
    std::vector<std::string> written;
  };
  std::string checksum = good, cut = good, shorter = good, longer = good, header = good;
  checksum.back() ^= 1;
  cut.resize(good.size() - 100);
  // The inflated length announced behind the header, one byte off either way.
  DWORD announced = 0;
  std::memcpy(&announced, good.data() + ZELPKG_HEADER_SIZE, 4);
  const DWORD more = announced + 1, less = announced - 1;
  std::memcpy(&shorter[ZELPKG_HEADER_SIZE], &more, 4);
  std::memcpy(&longer[ZELPKG_HEADER_SIZE], &less, 4);
  header[ZELPKG_HEADER_SIZE + 4] = 0x79;
  const Case cases[] = {
      {"checksum", checksum, {"a.bin", "b.bin"}},
      {"stream cut short", cut, {"a.bin", "b.bin"}},
      {"announced length too long", shorter, {"a.bin", "b.bin"}},
      {"announced length too short", longer, {"a.bin", "b.bin"}},
      {"zlib header", header, {}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "d" + std::to_string(run++);
    Write(Host(name + ".zpk"), c.image);
    PackagePtr r(ZELPackageOpenForExtraction(Sys(name + ".zpk").c_str(), "pw", nullptr, 0));
    if (!r) {
      EXPECT_TRUE(c.written.empty()) << "refused when opened";
      continue;
    }
    EXPECT_EQ(ZELPKG_EXTRACT_ERROR_READ,
              ZELPackageExtract(r.get(), nullptr, nullptr, Sys(name).c_str(), "*", nullptr, nullptr, 0));
    for (const std::string& f : c.written) EXPECT_EQ(entries[f[0] - 'a'].second, Read(Host(name + "/" + f))) << f;
    EXPECT_FALSE(Exists(Host(name + "/c.bin"))) << "the entry the damage cut leaves no file";
  }
}

// What needs an entry whole (memory, the virtual file system, a nested package) gets it whole, and a
// retried entry reads its content again; the walk's position comes back as with a memory body.
TEST_F(StreamTest, WholeContentOutputsAndRetries) {
  // Unwritable outputs are retried 500 ms apart; a manual clock makes the pauses instant.
  ManualClock clock;
  ScopedClockSource use(&clock);
  PackagePtr inner(ZELPackageCreate(ZELPKG_COMPRESS, Sys("in.zpk").c_str(), ZELPKG_MULTIPLE, "pw"));
  ASSERT_TRUE(ZELPackageAddData(inner.get(), "n.txt", "1", "nested", 6));
  ASSERT_TRUE(ZELPackageClose(inner.get(), nullptr, 0));
  const std::string big = Bytes(5, 2500000);
  WritePackage(Sys("p.zpk"), ZELPKG_TAGGED | ZELPKG_ENCRYPT,
               {{"first.txt", "1"}, {"in.zpk", Read(Host("in.zpk"))}, {"big.bin", big}, {"blocked", big}});
  PackagePtr r(ZELPackageOpenForExtraction(Sys("p.zpk").c_str(), "pw", nullptr, 0));
  ASSERT_TRUE(r && r->stream);
  ASSERT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, nullptr, "\\big.bin", nullptr, nullptr, 0));
  EXPECT_EQ(big, std::string(reinterpret_cast<const char*>(r->extracted), r->extractedLength));
  ASSERT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, nullptr, "\\in.zpk\\n.txt", nullptr, nullptr,
                                 ZELPKG_EXTRACT_RECURSIVE));
  EXPECT_EQ("nested", std::string(reinterpret_cast<const char*>(r->extracted), r->extractedLength));
  ZELPackageOutputList list;
  EXPECT_EQ(0, ZELPackageExtract(r.get(), nullptr, &list, "C:\\ZELCVFS\\T", "\\first.txt", nullptr, nullptr, 0));
  ASSERT_EQ(1u, list.entries.size());
  EXPECT_EQ("1", *list.entries.begin()->second);
  EXPECT_EQ(0u, r->position);
  EXPECT_FALSE(ZELPackageWriteData(1, r.get(), "x")) << "a streamed record cannot be changed";
  EXPECT_EQ(ZELPKG_EXTRACT_ERROR_NOTMEMORY, ZELPackageChangeEntry(r.get(), "*", nullptr, 0, 0));

  static int calls;
  ZELSetPackageErrorDelivery([](HWND, const char*, JSARRAY*) -> DWORD { return ++calls, 1u; });
  r->errorCookie = 5;
  calls = 0;
  ASSERT_EQ(0, std::system(("mkdir -p '" + Host("out/blocked") + "'").c_str()));
  EXPECT_EQ(ZELPKG_EXTRACT_ERROR_CREATE,
            ZELPackageExtract(r.get(), nullptr, nullptr, Sys("out").c_str(), "*", nullptr, nullptr, 0));
  ZELSetPackageErrorDelivery(nullptr);
  EXPECT_EQ(4, calls) << "each retry reads the content again, from the start of the stream";
  EXPECT_EQ(big, Read(Host("out/big.bin")));
  EXPECT_EQ(Read(Host("in.zpk")), Read(Host("out/in.zpk")));
}

}  // namespace
