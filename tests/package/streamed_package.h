// Large package files for the extraction tests, made as a stream (a test never holds their body) from
// entries whose content is reproducible at any offset, and the check of an extracted file against its
// entry.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "package/package.h"

namespace packagetest {

// Content of entry `i`, byte for byte reproducible at any offset: a text line pattern of the entry
// with the number of each 4 KB block stamped at its start, so a misplaced block shows.
inline void Fill(int i, size_t offset, BYTE* to, size_t n) {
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
inline void WriteStreamedPackage(const std::string& host, const std::string& headerSource,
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
inline bool HoldsEntry(const std::string& host, int i, size_t size) {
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

}  // namespace packagetest
