// Extraction straight from package files: memory that does not grow with the package, files that
// come out byte for byte, and damage found while the body streams.
#include <platform/clock.h>
#include <platform/manualclock.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "allocation_counter.h"
#include "base/log.h"
#include "package/streamed_package.h"
#include "package/vfs.h"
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

// A tagged, compressed package of one entry of zeros ("a.js": `packed` megabytes deflated, then
// `raw` bytes in stored blocks, so that the package holds at least that much), under the header of
// `headerSource` set to tell its true size. Made without deflating all of it: a megabyte of zeros
// deflated behind zeros decodes the same wherever it stands, so its blocks are written again.
std::string ZeroPackage(const std::string& headerSource, size_t packed, size_t raw) {
  const auto le = [](unsigned v, int bytes) {
    std::string out;
    for (int k = 0; k < bytes; ++k) out += static_cast<char>(v >> (8 * k));
    return out;
  };
  const size_t size = (packed << 20) + raw;
  const std::string head = "//{" + le(5, 4) + "1a.js" + le(static_cast<unsigned>(size), 4) + "//(", tail = ")//}//";
  const std::string megabyte(1 << 20, '\0');
  z_stream z{};
  deflateInit(&z, 9);
  std::string stream;
  const auto run = [&](const std::string& data, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    char out[1 << 16];
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, flush);
      stream.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  };
  run(head, Z_NO_FLUSH);
  run(megabyte, Z_SYNC_FLUSH);
  const size_t again = stream.size();
  run(megabyte, Z_SYNC_FLUSH);
  const std::string repeated = stream.substr(again);
  deflateEnd(&z);
  for (size_t k = 2; k < packed; ++k) stream += repeated;
  for (size_t left = raw; left;) {
    const unsigned n = static_cast<unsigned>(std::min<size_t>(left, 65535));
    stream += '\0' + le(n, 2) + le(~n & 0xFFFF, 2) + std::string(n, '\0');
    left -= n;
  }
  stream += '\1' + le(6, 2) + le(~6u & 0xFFFF, 2) + tail;
  const auto adler = [](const std::string& d) {
    return adler32(1, reinterpret_cast<const Bytef*>(d.data()), static_cast<uInt>(d.size()));
  };
  uLong check = adler(head);
  const uLong zeros = adler(megabyte);
  for (size_t k = 0; k < packed; ++k) check = adler32_combine(check, zeros, 1 << 20);
  check = adler32_combine(check, adler(std::string(raw, '\0')), static_cast<z_off_t>(raw));
  check = adler32_combine(check, adler(tail), 6);
  for (int k = 3; k >= 0; --k) stream += static_cast<char>(check >> (8 * k));
  std::string header = PackageFolder::Read(headerSource).substr(0, ZELPKG_HEADER_SIZE);
  const DWORD one = 1;
  const double total = static_cast<double>(size);
  std::memcpy(&header[ZELPKG_OFS_COUNT], &one, 4);
  std::memcpy(&header[ZELPKG_OFS_TOTAL], &total, 8);
  return header + le(static_cast<unsigned>(head.size() + size + tail.size()), 4) + stream;
}

std::string g_log;

// Mounting a package puts its entries into memory, and no more than its stored body can honestly
// hold (at least 64 MB, at most 100 times the stored body): a megabyte that inflates to a gigabyte,
// mounted by script or by the program at its start or held whole, is refused before it inflates;
// so is a package nested in a mounted one that would inflate past what the mount has left. A good
// package mounts from the stream, its body never held beside its entries.
TEST_F(StreamTest, AMountTakesNoMoreMemoryThanItsPackageCanHonestlyHold) {
  ZELVFSSetRoot("C:\\ZELCVFS\\PID.1F4");
  LogSetMirror([](const char* line) { g_log += std::string(line) + "\n"; });
  PackagePtr w(ZELPackageCreate(ZELPKG_TAGGED | ZELPKG_COMPRESS, Sys("small.zpk").c_str(), ZELPKG_MULTIPLE, nullptr));
  ASSERT_TRUE(ZELPackageAddData(w.get(), "x", "1", "x", 1));
  ASSERT_TRUE(ZELPackageClose(w.get(), nullptr, 0));
  const std::string bomb = ZeroPackage(Host("small.zpk"), 1023, 0);
  ASSERT_LT(bomb.size(), 1200000u);
  Write(Host("bomb.zpk"), bomb);
  {
    // Made the same way, a few megabytes are a sound package.
    Write(Host("zeros.zpk"), ZeroPackage(Host("small.zpk"), 3, 70000));
    PackagePtr r(ZELPackageOpenForExtraction(Sys("zeros.zpk").c_str(), nullptr, nullptr, 0));
    ASSERT_TRUE(r && r->stream);
    EXPECT_EQ((3u << 20) + 70000 + 25, r->bodyLength);
    EXPECT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, Sys("zeros").c_str(), "*", nullptr, nullptr, 0));
    EXPECT_EQ(std::string((3u << 20) + 70000, '\0'), Read(Host("zeros/a.js")));
  }
  WritePackage(Sys("outer.zpk"), ZELPKG_TAGGED,
               {{"inner.zpk:file(unpack)", ZeroPackage(Host("small.zpk"), 198, 2500000)}});
  const std::string invalid = "ZELPackageDecompressData: [FAILED] \"" + Sys("bomb.zpk") + "\" - Invalid size";
  struct Case {
    const char* what;
    std::string package;
    const char* line;
  };
  const Case cases[] = {
      {"a gigabyte from a megabyte", "bomb.zpk", invalid.c_str()},
      {"a nested package past the mount's room", "outer.zpk", "Unable to unpack :file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_log.clear();
    const long long before = bench::ResetHeapPeak();
    ZELPACKAGE* r = ZELPackageOpenForExtraction(Sys(c.package).c_str(), nullptr, nullptr, 0);
    ASSERT_TRUE(r);
    EXPECT_FALSE(ZELPackageExtractToFolder(r, nullptr, 0));
    const long long peak = bench::HeapPeakBytes(before);
    if (bench::kCountsAllocations) {
      EXPECT_LT(peak, 16ll << 20) << "peak heap of the refused mount: " << peak << " bytes";
    }
    EXPECT_NE(std::string::npos, g_log.find(c.line)) << g_log;
    EXPECT_FALSE(ZELVFSEntryExists("C:\\ZELCVFS\\PID.1F4\\a.js"));
    EXPECT_FALSE(ZELVFSEntryExists("C:\\ZELCVFS\\PID.1F4\\inner.zpk\\a.js"));
  }
  {
    // Held whole (the program's own attached package is, a package script changes is) or read into
    // memory, the gigabyte is refused too.
    const long long before = bench::ResetHeapPeak();
    EXPECT_FALSE(PackagePtr(ZELPackageOpen(Sys("bomb.zpk").c_str(), nullptr, nullptr, 0)));
    PackagePtr streamed(ZELPackageOpenForExtraction(Sys("bomb.zpk").c_str(), nullptr, nullptr, 0));
    ASSERT_TRUE(streamed);
    EXPECT_FALSE(ZELPackageLoadBody(streamed.get()));
    EXPECT_EQ(ZELPKG_EXTRACT_ERROR_VFSMEMORY,
              ZELPackageExtract(streamed.get(), nullptr, nullptr, nullptr, "\\a.js", nullptr, nullptr, 0))
        << "read into memory";
    if (bench::kCountsAllocations) {
      EXPECT_LT(bench::HeapPeakBytes(before), 8ll << 20);
    }
  }

  std::vector<std::pair<std::string, std::string>> entries;
  size_t total = 0;
  for (int i = 0; i < 6; ++i) {
    entries.emplace_back("d\\f" + std::to_string(i) + ".js", Bytes(i, 2000000 + static_cast<size_t>(i)));
    total += entries.back().second.size();
  }
  WritePackage(Sys("good.zpk"), ZELPKG_TAGGED, entries);
  const long long before = bench::ResetHeapPeak();
  ZELPACKAGE* good = ZELPackageOpenForExtraction(Sys("good.zpk").c_str(), nullptr, nullptr, 0);
  ASSERT_TRUE(good);
  EXPECT_TRUE(ZELPackageExtractToFolder(good, nullptr, 0));
  const long long peak = bench::HeapPeakBytes(before);
  if (bench::kCountsAllocations) {
    EXPECT_LT(peak, static_cast<long long>(total) + (8ll << 20)) << "peak heap of the mount: " << peak << " bytes";
  }
  for (const auto& [name, content] : entries) {
    std::string got;
    EXPECT_TRUE(ZELVFSFindEntry(("C:\\ZELCVFS\\PID.1F4\\" + name).c_str(), &got)) << name;
    EXPECT_EQ(content, got) << name;
  }
  ZELPackageRecordDelete(ZELGetProcessPackage());
  ZELVFSClear();
  LogSetMirror(nullptr);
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
