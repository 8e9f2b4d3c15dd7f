// Extraction straight from package files: memory that does not grow with the package, files that
// come out byte for byte, and damage found while the body streams.
#include <platform/clock.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "allocation_counter.h"
#include "base/crypto.h"
#include "testutil.h"

namespace {

using StreamTest = PackageFolder;

// Content of entry `i`, byte for byte reproducible at any offset: a text line pattern of the entry
// with the number of each 4 KB block stamped at its start, so a misplaced block shows.
void Fill(int i, size_t offset, BYTE* to, size_t n) {
  static const char line[] = "var entry = document.getElementById('x'); // package stream\n";
  for (size_t k = 0; k < n; ++k) {
    const size_t at = offset + k;
    const size_t inBlock = at % 4096;
    to[k] = inBlock < 4 ? static_cast<BYTE>((at / 4096 + static_cast<size_t>(i) * 7919) >> (8 * inBlock))
                        : static_cast<BYTE>(line[(at + static_cast<size_t>(i)) % (sizeof line - 1)]);
  }
}

// Writes a tagged package, compressed and enciphered with the key of "pw", whose body is made as a
// stream (the test never holds it): the header of a package our writer makes, the body deflated and
// enciphered a piece at a time.
void WriteStreamedPackage(const std::string& host, const std::string& headerSource,
                          const std::vector<std::pair<std::string, size_t>>& entries) {
  BYTE header[ZELPKG_HEADER_SIZE];
  FILE* in = std::fopen(headerSource.c_str(), "rb");
  ASSERT_TRUE(in);
  ASSERT_EQ(ZELPKG_HEADER_SIZE, std::fread(header, 1, ZELPKG_HEADER_SIZE, in));
  std::fclose(in);
  FILE* out = std::fopen(host.c_str(), "wb");
  ASSERT_TRUE(out);
  std::fwrite(header, 1, ZELPKG_HEADER_SIZE, out);
  BYTE placeholder[4] = {};
  std::fwrite(placeholder, 1, 4, out);
  char key[65] = {};
  ZELPackageDeriveKey("pw", key);
  BlowfishContext cipher;
  BlowfishInit(key, &cipher, static_cast<int>(strlen(key)), nullptr);
  std::vector<BYTE> plain;  // deciphered bytes waiting for a whole block
  DWORD plainLength = 0;
  const auto encipher = [&](const BYTE* data, size_t n, bool last) {
    plain.insert(plain.end(), data, data + n);
    plainLength += static_cast<DWORD>(n);
    size_t whole = plain.size() & ~static_cast<size_t>(7);
    if (last) {
      plain.resize(whole + 8, 0);  // always at least one byte of padding
      whole = plain.size();
    }
    BlowfishEncrypt(static_cast<DWORD>(whole), plain.data(), BLOWFISH_CBC, &cipher, plain.data());
    std::fwrite(plain.data(), 1, whole, out);
    plain.erase(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(whole));
  };
  z_stream z{};
  ASSERT_EQ(Z_OK, deflateInit(&z, 1));
  std::vector<BYTE> packed(1 << 20), chunk(1 << 20);
  const auto deflatePiece = [&](const BYTE* data, size_t n, int flush) {
    z.next_in = const_cast<BYTE*>(data);
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      deflate(&z, flush);
      encipher(packed.data(), packed.size() - z.avail_out, false);
    } while (z.avail_out == 0);
  };
  const auto le = [](DWORD v, BYTE* to) {
    for (int k = 0; k < 4; ++k) to[k] = static_cast<BYTE>(v >> (8 * k));
  };
  DWORD total = 0;
  for (const auto& [name, size] : entries) total += static_cast<DWORD>(3 + 4 + 1 + name.size() + 4 + 3 + size + 3 + 3);
  BYTE inflated[4];
  le(total, inflated);
  encipher(inflated, 4, false);
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, size] = entries[i];
    std::string head = "//{    1" + name + "    //(";
    le(static_cast<DWORD>(name.size() + 1), reinterpret_cast<BYTE*>(&head[3]));
    le(static_cast<DWORD>(size), reinterpret_cast<BYTE*>(&head[8 + name.size()]));
    deflatePiece(reinterpret_cast<const BYTE*>(head.data()), head.size(), Z_NO_FLUSH);
    for (size_t at = 0; at < size; at += chunk.size()) {
      const size_t n = std::min(chunk.size(), size - at);
      Fill(static_cast<int>(i), at, chunk.data(), n);
      deflatePiece(chunk.data(), n, Z_NO_FLUSH);
    }
    deflatePiece(reinterpret_cast<const BYTE*>(")//}//"), 6, i + 1 == entries.size() ? Z_FINISH : Z_NO_FLUSH);
  }
  deflateEnd(&z);
  encipher(nullptr, 0, true);
  le(plainLength, placeholder);
  std::fseek(out, ZELPKG_HEADER_SIZE, SEEK_SET);
  std::fwrite(placeholder, 1, 4, out);
  std::fclose(out);
}

// Whether the file holds exactly the content of entry `i`.
bool HoldsEntry(const std::string& host, int i, size_t size) {
  FILE* f = std::fopen(host.c_str(), "rb");
  if (!f) return false;
  std::vector<BYTE> got(1 << 20), want(1 << 20);
  bool same = true;
  size_t at = 0;
  for (size_t n; same && (n = std::fread(got.data(), 1, got.size(), f)) > 0; at += n) {
    Fill(i, at, want.data(), n);
    same = std::memcmp(got.data(), want.data(), n) == 0;
  }
  std::fclose(f);
  return same && at == size;
}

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
