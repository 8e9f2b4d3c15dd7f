/*
 * Checks the package format from both ends: packages are written through the ZELPackage calls,
 * then compared byte by byte, read back by a separate Python script, or reopened through
 * ZELPackageOpen. The usual path is to create with flags and a password, add entries, close to put
 * the file on disk, then read or extract. Sys gives the path handed to the code under test, and
 * Host the path by which the test itself reads the same file. Tests that refuse writes set
 * writeGate to a lambda without captures and steer it through a static variable.
 */
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/crypto.h"
#include "base/heap.h"
#include "debian_python.h"
#include "package/bodydeflate_internal.h"
#include "test_tree.h"
#include "testutil.h"

namespace {

// Reads four bytes in host order through memcpy, since an offset into a string need not be aligned
// for a DWORD. The range is the caller's duty: at + 4 must not pass the end of b.
DWORD Dword(const std::string& b, size_t at) {
  DWORD v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

std::string Le(DWORD v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

std::string RunReader(const std::string& hostPath) {
  const std::string command = std::string(test_python::kPython) + " " +
                              test_tree::Source("tests/package/read_package.py") + " '" + hostPath + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // pclose waits for the script and returns its exit status, so a reader that rejects the package
  // fails the test with its output shown.
  EXPECT_EQ(0, pclose(pipe)) << out;
  return out;
}

// Two files and a folder, in the order the fixture expects.
void AddFixtureEntries(ZELPACKAGE* r) {
  ASSERT_TRUE(ZELPackageAddData(r, "a.txt", "1", "hello", 5));
  ASSERT_TRUE(ZELPackageAddData(r, "docs", "0", nullptr, 0));
  ASSERT_TRUE(ZELPackageAddData(r, "docs\\b.txt", "1", "xyz", 3));
}

using FormatTest = PackageFolder;

TEST_F(FormatTest, TaggedMultiplePackageBytes) {
  PackagePtr r(ZELPackageCreate(ZELPKG_TAGGED, Sys("fixture.zpk").c_str(), ZELPKG_MULTIPLE, "pw"));
  ASSERT_TRUE(r);
  AddFixtureEntries(r.get());
  ASSERT_TRUE(ZELPackageClose(r.get(), nullptr, 0));
  const std::string b = Read(Host("fixture.zpk"));

  ASSERT_EQ(0, std::memcmp(b.data(), "ZELPACKAGE\0", 11));
  const std::string id = b.substr(11, 64);
  EXPECT_EQ(36u, strlen(id.c_str()));
  EXPECT_EQ('-', id[8]);
  EXPECT_EQ(std::string(28, '\0'), id.substr(36));
  EXPECT_EQ(std::string(64 + 5, '\0'), b.substr(75, 69));  // empty custom text, then the reserved bytes
  // The numbers start at 11 + 64 + 64 + 5 = 144. The DWORD at 160 holds the flags, here 8 for
  // ZELPKG_TAGGED, and the one at 164 the entry count.
  EXPECT_EQ(4u, Dword(b, 144));
  EXPECT_EQ(0u, Dword(b, 148));
  EXPECT_EQ(10u, Dword(b, 152));
  EXPECT_EQ(1u, Dword(b, 156));
  EXPECT_EQ(8u, Dword(b, 160));
  EXPECT_EQ(2u, Dword(b, 164));  // the folder is not counted
  double total;
  // The total is stored as a double and counts plain data only, 5 + 3 = 8. It fills bytes 168 to
  // 175, so the body starts at 176.
  std::memcpy(&total, b.data() + 168, 8);
  EXPECT_EQ(8.0, total);

  // A name's length includes the kind digit before it: 1a.txt is 6. The folder, kind 0, has
  // neither a data length nor a data section.
  const std::string body = "//{" + Le(6) + "1a.txt" + Le(5) + "//(" + "hello" + ")//" + "}//" +  //
                           "//{" + Le(5) + "0docs" + "}//" +                                     //
                           "//{" + Le(11) + "1docs\\b.txt" + Le(3) + "//(" + "xyz" + ")//" + "}//";
  EXPECT_EQ(body, b.substr(176));

  EXPECT_EQ("header 1 8 2 8\n1|a.txt|68656c6c6f\n0|docs\n1|docs\\b.txt|78797a\n", RunReader(Host("fixture.zpk")));
}

TEST_F(FormatTest, IndependentReaderInflatesOurZlibStream) {
  for (DWORD flags : {ZELPKG_COMPRESS, ZELPKG_COMPRESS | ZELPKG_TAGGED}) {
    const std::string name = "z" + std::to_string(flags) + ".zpk";
    PackagePtr r(ZELPackageCreate(flags, Sys(name).c_str(), ZELPKG_MULTIPLE, nullptr));
    AddFixtureEntries(r.get());
    // With the fixture's 8 bytes this makes 3 counted entries and 20008 plain bytes, the numbers
    // expected in the header line.
    const std::string big(20000, 'q');
    ASSERT_TRUE(ZELPackageAddData(r.get(), "big.bin", "1", big.data(), static_cast<DWORD>(big.size())));
    ASSERT_TRUE(ZELPackageClose(r.get(), nullptr, 0));
    const std::string b = Read(Host(name));
    EXPECT_LT(b.size(), 1000u);
    const std::string out = RunReader(Host(name));
    EXPECT_NE(std::string::npos, out.find("1|a.txt|68656c6c6f\n0|docs\n1|docs\\b.txt|78797a\n")) << out;
    EXPECT_EQ(0u, out.find("header 1 " + std::to_string(flags) + " 3 20008\n")) << out;
  }
}

TEST_F(FormatTest, EncipheredBodyLengths) {
  // 16 plain bytes become the 4-byte length and 24 enciphered bytes.
  BYTE* body = static_cast<BYTE*>(HeapAllocExt(16));
  std::memset(body, 'x', 16);
  DWORD length = 16;
  // The call returns the buffer to go on with and updates length in place, so body is reassigned
  // each time and only the last pointer is freed.
  body = ZELPackageEncryptData("k", nullptr, body, &length);
  ASSERT_TRUE(body);
  EXPECT_EQ(28u, length);
  EXPECT_EQ(16u, Dword(std::string(reinterpret_cast<char*>(body), 4), 0));
  body = ZELPackageDecryptData("k", body, &length, nullptr);
  ASSERT_TRUE(body);
  EXPECT_EQ(std::string(16, 'x'), std::string(reinterpret_cast<char*>(body), length));
  HeapFreeExt(body);
}

struct Case {
  int type;
  DWORD flags;
};

std::string Name(const Case& c) {
  return std::string(c.type ? "multiple" : "single") + "-" + std::to_string(c.flags);
}

TEST_F(FormatTest, RoundTripsOverEveryEncoding) {
  std::vector<Case> cases;
  for (int type : {ZELPKG_SINGLE, ZELPKG_MULTIPLE})
    for (DWORD encoding : {0u, ZELPKG_COMPRESS, ZELPKG_ENCRYPT, ZELPKG_COMPRESS | ZELPKG_ENCRYPT})
      for (DWORD tag : {0u, ZELPKG_TAGGED}) cases.push_back({type, encoding | tag});
  // The pattern repeats every 251 bytes and contains zeros, so data cut at a terminator would
  // show. Its 3001 bytes are also no multiple of 8.
  const std::string blob = [] {
    std::string s;
    for (int i = 0; i < 3001; ++i) s += static_cast<char>(i * 7 % 251);
    return s;
  }();
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c));
    const std::string path = Sys(Name(c) + ".zpk");
    if (c.type == ZELPKG_MULTIPLE) {
      PackagePtr w(ZELPackageCreate(c.flags, path.c_str(), c.type, "right"));
      ASSERT_TRUE(ZELPackageAddData(w.get(), "a.bin", "1", blob.data(), static_cast<DWORD>(blob.size())));
      ASSERT_TRUE(ZELPackageAddData(w.get(), "docs", "0", nullptr, 0));
      ASSERT_TRUE(ZELPackageAddData(w.get(), "docs\\e.txt", "1", "", 0));
      ASSERT_TRUE(ZELPackageClose(w.get(), nullptr, 0));
    } else {
      BYTE* data = static_cast<BYTE*>(HeapAllocExt(blob.size()));
      std::memcpy(data, blob.data(), blob.size());
      DWORD length = static_cast<DWORD>(blob.size());
      // Here the caller derives the key, 32 hex digits and a terminator, while ZELPackageOpen
      // below gets the password itself; for an enciphered file both must arrive at the same key.
      char key[33];
      ZELPackageDeriveKey("right", key);
      HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      // Takes the addresses of data and length and can replace either, so the free below uses
      // whatever pointer is left in data.
      ASSERT_TRUE(ZELPackageWriteSinglePackage(key, file, &data, &length, c.flags));
      CloseHandle(file);
      HeapFreeExt(data);
    }
    PackagePtr r(ZELPackageOpen(path.c_str(), "right", nullptr, 0));
    ASSERT_TRUE(r);
    // A single package does not keep the tagged bit: 8 & 6 is 0. A multiple package returns its
    // flags unchanged.
    EXPECT_EQ(c.type == ZELPKG_SINGLE ? (c.flags & 6) : c.flags, ZELPackageFlags(r.get()));
    EXPECT_EQ(c.type == ZELPKG_SINGLE ? 1u : 2u, ZELPackageEntryCount(r.get()));
    EXPECT_EQ(static_cast<double>(blob.size()), ZELPackageTotalSize(r.get()));
    // The entry of a single package was given no name, so it is taken with a wildcard; named
    // entries are addressed with a leading backslash.
    const char* pattern = c.type == ZELPKG_SINGLE ? "*" : "\\a.bin";
    ASSERT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, nullptr, pattern, nullptr, nullptr, 0));
    EXPECT_EQ(blob, std::string(reinterpret_cast<char*>(r->extracted), r->extractedLength));
    if (c.type == ZELPKG_MULTIPLE) {
      // Upper case must find the lower-case entry, and extracting an empty file must bring
      // extractedLength down from 3001 to 0.
      ASSERT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, nullptr, "\\DOCS\\E.TXT", nullptr, nullptr, 0));
      EXPECT_EQ(0u, r->extractedLength);
    }
    PackagePtr wrong(ZELPackageOpen(path.c_str(), "wrong", nullptr, 0));
    // A wrong password is only noticed when the body is enciphered; otherwise the package opens.
    EXPECT_EQ(!(c.flags & ZELPKG_ENCRYPT), wrong != nullptr);
  }
}

// Closing encodes the body into the file a piece at a time, and a compressed body of some size is
// deflated on a worker while entries are added: the same bytes as encoding the whole body, also after
// a failed add, a change below what the worker took, and adds after a close.
TEST_F(FormatTest, ClosedFileHoldsTheWholeBodyEncoding) {
  std::string big(3u << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> (i % 7 ? 24 : 3));
  Write(Host("source.bin"), big.substr(0, 1500001));
  static bool refuse;
  // ZELPackageSerialize encodes the whole body as the reference for what closing wrote, and its
  // buffer is the caller's to free. EXPECT_TRUE keeps megabytes of binary out of a failure
  // message.
  const auto same = [&](ZELPACKAGE* w, const std::string& name) {
    BYTE* image = nullptr;
    DWORD length = 0;
    ASSERT_TRUE(ZELPackageSerialize(&length, w, &image));
    EXPECT_TRUE(Read(Host(name)) == std::string(reinterpret_cast<const char*>(image), length));
    HeapFreeExt(image);
  };
  for (DWORD encoding : {0u, ZELPKG_COMPRESS, ZELPKG_ENCRYPT, ZELPKG_COMPRESS | ZELPKG_ENCRYPT}) {
    SCOPED_TRACE(encoding);
    const std::string name = "c" + std::to_string(encoding) + ".zpk";
    PackagePtr w(ZELPackageCreate(encoding | ZELPKG_TAGGED, Sys(name).c_str(), ZELPKG_MULTIPLE, "pw"));
    ASSERT_TRUE(ZELPackageAddData(w.get(), "a.txt", "1", "a", 1));
    // Past a few megabytes in uneven steps, with a file read in place and a refused add.
    for (size_t at = 0, step = 1; at < big.size(); at += step, step = step * 7 + 12345) {
      // Steps are 1, 12352, 98809, 704008 and then 4940401, which substr cuts to the 2330558 bytes
      // that are left, so five entries cover the 3 MiB.
      const std::string part = big.substr(at, step);
      ASSERT_TRUE(ZELPackageAddData(w.get(), ("p" + std::to_string(at)).c_str(), "1", part.data(),
                                    static_cast<DWORD>(part.size())));
    }
    ASSERT_TRUE(ZELPackageAddFile(w.get(), "source.bin", Sys("source.bin").c_str()));
    w->writeGate = [](ZELPACKAGE*, DWORD) -> BOOL { return !refuse; };
    // The gate stays installed and reads this flag on each write, so only the next add is refused.
    refuse = true;
    EXPECT_FALSE(ZELPackageAddData(w.get(), "refused.bin", "1", big.data(), 100000));
    refuse = false;
    ASSERT_TRUE(ZELPackageAddData(w.get(), "b.bin", "1", big.data() + 5, 1000000));
    EXPECT_EQ((encoding & ZELPKG_COMPRESS) != 0, w->deflater != nullptr) << "deflating while entries are added";
    ASSERT_TRUE(ZELPackageClose(w.get(), nullptr, 0));
    same(w.get(), name);
    // A change of the first entry once the worker has deflated it, then more adds.
    ASSERT_TRUE(ZELPackageAddData(w.get(), "c.bin", "1", big.data() + 9, 1000000));
    // Waits at most 2000 times 5 ms, about 10 seconds, for some output of the worker. Without it
    // the change below could come before the worker had taken the first entry, and that case would
    // go untested.
    for (int wait = 0; w->deflater && !w->deflater->Deflated() && wait < 2000; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ((encoding & ZELPKG_COMPRESS) != 0, w->deflater && w->deflater->Deflated() != 0);
    // The entry grows from 1 byte to 7, so all that follows it in the body moves and earlier
    // deflated output no longer matches.
    ASSERT_EQ(0, ZELPackageChangeEntry(w.get(), "\\a.txt", "changed", 7, 0));
    ASSERT_TRUE(ZELPackageAddData(w.get(), "d.bin", "1", big.data() + 11, 1000000));
    ASSERT_TRUE(ZELPackageClose(w.get(), nullptr, 0));
    same(w.get(), name);
  }
}

TEST_F(FormatTest, WrongPasswordAndBadMagicAreLogged) {
  ASSERT_TRUE(LogOpen(ZELLog(), Sys("trace.log").c_str(), TRUE));
  {
    PackagePtr w(ZELPackageCreate(ZELPKG_ENCRYPT, Sys("e.zpk").c_str(), ZELPKG_MULTIPLE, "right"));
    snprintf(w->customText, sizeof w->customText, "%s", "Ol\xE1 mundo");
    ASSERT_TRUE(ZELPackageAddData(w.get(), "a", "1", "abc", 3));
    ASSERT_TRUE(ZELPackageClose(w.get(), nullptr, 0));
  }
  PackagePtr good(ZELPackageOpen(Sys("e.zpk").c_str(), "right", nullptr, 0));
  ASSERT_TRUE(good);
  EXPECT_STREQ("Ol\xE1 mundo", good->customText);
  EXPECT_FALSE(ZELPackageOpen(Sys("e.zpk").c_str(), "wrong", nullptr, 0));
  std::string bytes = Read(Host("e.zpk"));
  // Only the first byte of the magic changes and the password is right, so the refusal must come
  // from the header check.
  bytes[0] = 'X';
  Write(Host("bad.zpk"), bytes);
  EXPECT_FALSE(ZELPackageOpen(Sys("bad.zpk").c_str(), "right", nullptr, 0));
  LogClose(ZELLog());
  const std::string log = Read(Host("trace.log"));
  EXPECT_NE(std::string::npos, log.find("ZELPackageCheckHeader: [FAILED] \"" + Sys("e.zpk") + "\" - Invalid Password"));
  EXPECT_NE(std::string::npos, log.find("ZELPackageCheckHeader: [FAILED] \"" + Sys("bad.zpk") + "\" - Invalid Header"));
  EXPECT_EQ(std::string::npos, log.find(good->key)) << "the key never reaches the log";
}

TEST_F(FormatTest, HeaderOnlyPackageOpensEmpty) {
  PackagePtr w(ZELPackageCreate(ZELPKG_TAGGED | ZELPKG_FILEBACKED, Sys("empty.zpk").c_str(), ZELPKG_MULTIPLE, ""));
  ASSERT_TRUE(w);
  EXPECT_TRUE(ZELPackageClose(w.get(), nullptr, 0)) << "a file-backed package of only its header closes fine";
  w.reset();
  // 11 + 64 + 64 + 5 bytes, six DWORDs and a double make 176: the header alone, with no body.
  EXPECT_EQ(176u, Read(Host("empty.zpk")).size());
  PackagePtr r(ZELPackageOpen(Sys("empty.zpk").c_str(), "", nullptr, 0));
  ASSERT_TRUE(r);
  EXPECT_EQ(0u, r->bodyLength);
  EXPECT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, system_.c_str(), "*", nullptr, nullptr, 0));
  EXPECT_FALSE(ZELPackageOpen(Sys("missing.zpk").c_str(), "", nullptr, 0));
}

TEST_F(FormatTest, FileBackedPackageMatchesMemoryPackage) {
  for (DWORD encoding : {0u, ZELPKG_COMPRESS | ZELPKG_ENCRYPT}) {
    PackagePtr f(
        ZELPackageCreate(ZELPKG_TAGGED | ZELPKG_FILEBACKED | encoding, Sys("f.zpk").c_str(), ZELPKG_MULTIPLE, "pw"));
    ASSERT_TRUE(f);
    AddFixtureEntries(f.get());
    ASSERT_TRUE(ZELPackageClose(f.get(), nullptr, 0));
    f.reset();
    PackagePtr r(ZELPackageOpen(Sys("f.zpk").c_str(), "pw", nullptr, 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(2u, ZELPackageEntryCount(r.get()));
    EXPECT_EQ(ZELPKG_TAGGED | encoding, ZELPackageFlags(r.get())) << "the writing modes are not stored";
    ASSERT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, nullptr, "\\docs\\b.txt", nullptr, nullptr, 0));
    EXPECT_EQ("xyz", std::string(reinterpret_cast<char*>(r->extracted), r->extractedLength));
  }
}

TEST_F(FormatTest, FailedWriteAtAnyStepLeavesPackageUnchanged) {
  static int remaining;
  for (DWORD flags : {0u, ZELPKG_TAGGED}) {
    // No end condition: the gate lets failAt writes through, so the loop ends with the first add
    // that succeeds. Untagged that takes 4 writes (name length, name, data length, data); the four
    // markers //{, //(, )// and }// make it 8.
    for (int failAt = 0;; ++failAt) {
      PackagePtr r(ZELPackageCreate(flags, "", ZELPKG_MULTIPLE, nullptr));
      ASSERT_TRUE(ZELPackageAddData(r.get(), "first.txt", "1", "one", 3));
      ZELPackageSetPosition(r.get(), 5);  // an add must not depend on where the caller left the position
      // A copy, because the add may write into the body or move it before it fails.
      const std::string before(reinterpret_cast<char*>(r->body), r->bodyLength);
      remaining = failAt;
      r->writeGate = [](ZELPACKAGE*, DWORD) -> BOOL { return remaining-- > 0; };
      if (ZELPackageAddData(r.get(), "docs\\second.txt", "1", "two", 3)) {
        EXPECT_EQ(flags ? 8 : 4, failAt) << "every write of the entry was tried";
        break;
      }
      EXPECT_EQ(before, std::string(reinterpret_cast<char*>(r->body), r->bodyLength)) << failAt;
      EXPECT_EQ(1u, ZELPackageEntryCount(r.get()));
      EXPECT_EQ(3.0, ZELPackageTotalSize(r.get()));
      EXPECT_EQ(5u, r->position);
    }
  }
}

TEST_F(FormatTest, WriterRules) {
  PackagePtr single(ZELPackageCreate(0, "", ZELPKG_SINGLE, nullptr));
  EXPECT_FALSE(ZELPackageAddData(single.get(), "a", "1", "x", 1));
  PackagePtr r(ZELPackageCreate(ZELPKG_ENSUREZELRULES, "", ZELPKG_MULTIPLE, nullptr));
  EXPECT_FALSE(ZELPackageAddData(r.get(), "a", "2", "x", 1));
  EXPECT_FALSE(ZELPackageAddData(r.get(), "bad|name.txt", "1", "x", 1));
  EXPECT_TRUE(ZELPackageAddData(r.get(), "ok.txt:ref(x/y.txt)", "1", "", 0)) << "directives are not part of the name";
  Write(Host("a.css"), "body{}");
  Write(Host("a.png"), "body{}");
  // The literal is split because a hex escape takes every hex digit after it, and the b of body is
  // one.
  Write(Host("b.css"),
        "\xEF\xBB\xBF"
        "body{}");
  // A style sheet is refused without a UTF-8 byte order mark; the same bytes as a.png pass, and so
  // does b.css with the mark.
  EXPECT_FALSE(ZELPackageAddFile(r.get(), "a.css", Sys("a.css").c_str()));
  EXPECT_TRUE(ZELPackageAddFile(r.get(), "a.png", Sys("a.png").c_str()));
  EXPECT_TRUE(ZELPackageAddFile(r.get(), "b.css", Sys("b.css").c_str()));
  EXPECT_TRUE(ZELPackageAddFile(r.get(), "empty.txt", ""));
  EXPECT_FALSE(ZELPackageAddFile(r.get(), "none.txt", Sys("none.txt").c_str()));
  EXPECT_EQ(4u, ZELPackageEntryCount(r.get()));
  // Accepted were ok.txt and empty.txt with 0 bytes, a.png with 6 and b.css with 3 + 6 = 9.
  EXPECT_EQ(15.0, ZELPackageTotalSize(r.get()));
}

TEST_F(FormatTest, AddFolderWalksTheTree) {
  ASSERT_EQ(0, std::system(("mkdir -p '" + Host("src/sub") + "'").c_str()));
  Write(Host("src/a.txt"), "A");
  Write(Host("src/sub/b.txt"), "BB");
  Write(Host("src/.hidden"), "no");
  PackagePtr r(ZELPackageCreate(ZELPKG_TAGGED, Sys("tree.zpk").c_str(), ZELPKG_MULTIPLE, nullptr));
  // The files land under app, with entries for the folders app and app\sub that the count of 2
  // leaves out. The dot file is skipped although the pattern is *.
  ASSERT_TRUE(ZELPackageAddFolder(r.get(), "app", Sys("src").c_str(), "*", TRUE));
  EXPECT_EQ(2u, ZELPackageEntryCount(r.get()));
  ASSERT_TRUE(ZELPackageClose(r.get(), nullptr, 0));
  const std::string out = RunReader(Host("tree.zpk"));
  EXPECT_NE(std::string::npos, out.find("0|app\n"));
  EXPECT_NE(std::string::npos, out.find("1|app\\a.txt|41\n"));
  EXPECT_NE(std::string::npos, out.find("0|app\\sub\n"));
  EXPECT_NE(std::string::npos, out.find("1|app\\sub\\b.txt|4242\n"));
  EXPECT_EQ(std::string::npos, out.find("hidden"));
}

TEST(PackageKeys, InternalKeyIsASettingWithAStableDefault) {
  char first[65], second[65];
  ZELGetInternalKey(first, 1);
  EXPECT_EQ(48u, strlen(first));
  ZELSetInternalKey("replaced");
  ZELGetInternalKey(second, 1);
  EXPECT_STREQ("replaced", second);
  // Null drops the replacement and brings back the built-in default.
  ZELSetInternalKey(nullptr);
  ZELGetInternalKey(second, 1);
  EXPECT_STREQ(first, second);
  ZELSetConfiguredPackagePassword("configured");
  ZELGetInternalKey(second, 0);
  EXPECT_STREQ("configured", second);
  ZELGetInternalKey(second, 1);
  EXPECT_STREQ(first, second) << "flag 1 never answers with the configured password";
  ZELSetConfiguredPackagePassword(nullptr);
  char derived[65] = {};
  ZELPackageDeriveKey("abc", derived);
  // The well-known MD5 test value for abc: the derived key is the MD5 digest in lower-case hex.
  EXPECT_STREQ("900150983cd24fb0d6963f7d28e17f72", derived);
}

}  // namespace
