#include <platform/clock.h>
#include <platform/manualclock.h>

#include <array>
#include <cstring>
#include <vector>

#include "base/crypto.h"
#include "base/heap.h"
#include "base/jsarray.h"
#include "testutil.h"

namespace {

using ExtractTest = PackageFolder;

std::string Extracted(const ZELPACKAGE* r) {
  return std::string(reinterpret_cast<const char*>(r->extracted), r->extractedLength);
}

std::string Body(const ZELPACKAGE* r) {
  return std::string(reinterpret_cast<const char*>(r->body), r->bodyLength);
}

// A memory package with the given entries ({name, type, content}), written and opened again.
PackagePtr Reopen(PackageFolder* f, const std::string& name, DWORD flags,
                  std::initializer_list<std::array<std::string, 3>> entries, const char* password = "pw") {
  PackagePtr w(ZELPackageCreate(flags, f->Sys(name).c_str(), ZELPKG_MULTIPLE, password));
  for (const auto& e : entries)
    EXPECT_TRUE(ZELPackageAddData(w.get(), e[0].c_str(), e[1].c_str(), e[2].data(), static_cast<DWORD>(e[2].size())))
        << e[0];
  EXPECT_TRUE(ZELPackageClose(w.get(), nullptr, 0));
  return PackagePtr(ZELPackageOpen(f->Sys(name).c_str(), password, nullptr, 0));
}

TEST_F(ExtractTest, WholePackageSingleEntryAndNoMatch) {
  PackagePtr r = Reopen(this, "p.zpk", ZELPKG_TAGGED | ZELPKG_COMPRESS,
                        {{"a.txt", "1", "A"}, {"docs", "0", ""}, {"docs\\b.txt", "1", "BB"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, Sys("out\\").c_str(), "*", nullptr, nullptr, 0));
  EXPECT_EQ("A", Read(Host("out/a.txt")));
  EXPECT_EQ("BB", Read(Host("out/docs/b.txt")));
  EXPECT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, Sys("flat").c_str(), "\\docs\\b.txt", nullptr, nullptr,
                                 ZELPKG_EXTRACT_ROOT));
  EXPECT_EQ("BB", Read(Host("flat/b.txt")));
  EXPECT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, Sys("none").c_str(), "\\nothing*", nullptr, nullptr, 0));
  EXPECT_FALSE(Exists(Host("none")));
  EXPECT_EQ(0u, r->position) << "the walk puts the position back";
  EXPECT_EQ(ZELPKG_EXTRACT_ERROR_NOTMEMORY,
            ZELPackageExtract(nullptr, nullptr, nullptr, nullptr, "*", nullptr, nullptr, 0));
  PackagePtr f(ZELPackageCreate(ZELPKG_FILEBACKED, Sys("fb.zpk").c_str(), ZELPKG_MULTIPLE, nullptr));
  EXPECT_EQ(ZELPKG_EXTRACT_ERROR_NOTMEMORY,
            ZELPackageExtract(f.get(), nullptr, nullptr, nullptr, "*", nullptr, nullptr, 0));
  EXPECT_EQ(ZELPKG_EXTRACT_ERROR_NOTMEMORY, ZELPackageChangeEntry(f.get(), "*", nullptr, 0, 0));
}

// A memory package whose entries are written as stored bytes, so names may hold what our writer
// refuses ("/" in the last component, ".." parts).
PackagePtr Raw(DWORD flags, std::initializer_list<std::array<std::string, 3>> entries, const char* password = nullptr) {
  PackagePtr r(ZELPackageCreate(flags, "", ZELPKG_MULTIPLE, password));
  const bool tagged = flags & ZELPKG_TAGGED;
  std::string body;
  const auto le = [](size_t v) {
    const DWORD n = static_cast<DWORD>(v);
    return std::string(reinterpret_cast<const char*>(&n), 4);
  };
  for (const auto& [name, type, content] : entries) {
    body += (tagged ? "//{" : "") + le(name.size() + 1) + type + name;
    if (type == "1") body += le(content.size()) + (tagged ? "//(" : "") + content + (tagged ? ")//" : "");
    body += tagged ? "}//" : "";
  }
  EXPECT_TRUE(ZELPackageWriteData(static_cast<DWORD>(body.size()), r.get(), body.data()));
  return r;
}

// Every matching entry is written even when one fails; the answer is the first failure's code.
TEST_F(ExtractTest, ExtractionGoesOnAndReportsTheFirstFailure) {
  // Retries of the unwritable output are 500 ms apart; a manual clock makes them instant.
  ManualClock clock;
  ScopedClockSource use(&clock);
  struct Case {
    const char* what;
    std::initializer_list<std::array<std::string, 3>> entries;
    const char* pattern;
    int code;
    std::vector<std::string> written, absent;
  } cases[] = {
      {"\"/\" and \"\\\" nest alike",
       {{"a.txt", "1", "A"}, {"sub/x.txt", "1", "X"}, {"sub\\y.txt", "1", "Y"}, {"deep/er\\z.txt", "1", "Z"}},
       "*",
       0,
       {"a.txt", "sub/x.txt", "sub/y.txt", "deep/er/z.txt"},
       {}},
      {"a named \"/\" entry matches its \"\\\" form", {{"sub/x.txt", "1", "X"}}, "\\sub\\x.txt", 0, {"sub/x.txt"}, {}},
      {"failing entry in the middle",
       {{"a.txt", "1", "A"}, {"blocked/x.txt", "1", "X"}, {"z.txt", "1", "Z"}},
       "*",
       ZELPKG_EXTRACT_ERROR_CREATE,
       {"a.txt", "z.txt"},
       {"blocked/x.txt"}},
      {"parent reference beside a good entry",
       {{"../evil.txt", "1", "E"}, {"good.txt", "1", "G"}},
       "*",
       ZELPKG_EXTRACT_ERROR_NAME,
       {"good.txt"},
       {"../evil.txt"}},
      {"the first of two failures",
       {{"blocked/x.txt", "1", "X"}, {"..\\evil.txt", "1", "E"}, {"b.txt", "1", "B"}},
       "*",
       ZELPKG_EXTRACT_ERROR_CREATE,
       {"b.txt"},
       {"../evil.txt"}},
      {"nothing matched", {{"a.txt", "1", "A"}}, "\\nothing*", 0, {}, {"a.txt"}},
  };
  int run = 0;
  for (const Case& c : cases)
    for (DWORD flags : {0u, ZELPKG_TAGGED})
      for (DWORD streamed : {0u, ZELPKG_COMPRESS, ZELPKG_COMPRESS | ZELPKG_ENCRYPT}) {
        SCOPED_TRACE(std::string(c.what) + (flags ? " (tagged)" : "") + (streamed ? " (streamed)" : ""));
        const std::string dir = "run" + std::to_string(run++);
        // A plain file where the folder "blocked" should be.
        ASSERT_EQ(0, std::system(("mkdir -p '" + Host(dir + "/out") + "'").c_str()));
        Write(Host(dir + "/out/blocked"), "file");
        PackagePtr r = Raw(flags | streamed, c.entries, "pw");
        if (streamed) {
          // The same body from a package file, deciphered and inflated while it is walked.
          snprintf(r->path, sizeof r->path, "%s", Sys(dir + "\\p.zpk").c_str());
          ASSERT_TRUE(ZELPackageClose(r.get(), nullptr, 1));
          r.reset(ZELPackageOpenForExtraction(Sys(dir + "\\p.zpk").c_str(), "pw", nullptr, 0));
          ASSERT_TRUE(r && r->stream);
        }
        EXPECT_EQ(c.code, ZELPackageExtract(r.get(), nullptr, nullptr, Sys(dir + "\\out").c_str(), c.pattern, nullptr,
                                            nullptr, 0));
        for (const std::string& f : c.written) EXPECT_TRUE(Exists(Host(dir + "/out/" + f))) << f;
        for (const std::string& f : c.absent) EXPECT_FALSE(Exists(Host(dir + "/out/" + f))) << f;
      }
}

TEST_F(ExtractTest, CombineOutputPath) {
  struct {
    const char* entry;
    DWORD options;
    const char* expected;
  } cases[] = {
      {"\\docs\\a.txt", 0, "D:\\out\\docs\\a.txt"},
      {"\\docs\\a.txt", ZELPKG_EXTRACT_ROOT, "D:\\out\\a.txt"},
      {"\\", 0, "D:\\out"},
      {"", ZELPKG_EXTRACT_ROOT, "D:\\out"},
      {"\\docs\\a.txt", ZELPKG_EXTRACT_FILE, "D:\\out"},
  };
  for (const auto& c : cases) {
    std::string out;
    ZELPackageCombineOutputPath("D:\\out", c.entry, &out, c.options);
    EXPECT_EQ(c.expected, out) << c.entry << " " << c.options;
  }
  std::string untouched = "kept";
  ZELPackageCombineOutputPath(nullptr, "\\a", &untouched, 0);
  EXPECT_EQ("kept", untouched);
}

TEST_F(ExtractTest, DirectivesAreParsed) {
  ZELEntryDirectives d = {};
  PackagePtr r(ZELPackageCreate(0, "", ZELPKG_MULTIPLE, "outer"));
  ZELParseEntryDirectives(&d, r.get(),
                          "\\docs\\a.txt:opt(spwd=\"se cret\", nofail, provisional) :file(name=b.txt +r) :exec(wait)");
  EXPECT_STREQ("\\docs\\a.txt", d.path);
  EXPECT_STREQ("spwd=\"se cret\", nofail, provisional", d.opt);
  char key[33];
  MD5Buffer(7, "se cret", key);
  EXPECT_STREQ(key, d.passwordKey);
  EXPECT_STREQ("b.txt", d.outputName);
  EXPECT_STREQ("wait", d.exec);
  ZELEntryDirectives plain = {};
  ZELParseEntryDirectives(&plain, r.get(), "\\x.txt:ref(\"lib\\y (1).txt\" \\z)");
  EXPECT_STREQ("\\x.txt", plain.path);
  EXPECT_STREQ("\"lib\\y (1).txt\" \\z", plain.ref);
  EXPECT_STREQ(r->key, plain.passwordKey) << "without spwd the package's own key";
}

TEST_F(ExtractTest, FileDirectiveRenamesAndSetsAttributes) {
  PackagePtr r = Reopen(this, "p.zpk", ZELPKG_TAGGED, {{"docs\\a.txt:file(name=b.txt +r +h)", "1", "data"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, Sys("out").c_str(), "*", nullptr, nullptr, 0));
  EXPECT_EQ("data", Read(Host("out/docs/b.txt")));
  EXPECT_FALSE(Exists(Host("out/docs/a.txt")));
  const DWORD attributes = GetFileAttributesA(Sys("out\\docs\\b.txt").c_str());
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(attributes & FILE_ATTRIBUTE_SYSTEM);
  PackagePtr joined = Reopen(this, "j.zpk", 0, {{"c.txt:file(+h+s)", "1", "c"}, {"d.txt:file(+hs)", "1", "d"}});
  ASSERT_EQ(0, ZELPackageExtract(joined.get(), nullptr, nullptr, Sys("out").c_str(), "*", nullptr, nullptr, 0));
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            GetFileAttributesA(Sys("out\\c.txt").c_str()) & 7);
  EXPECT_EQ(0u, GetFileAttributesA(Sys("out\\d.txt").c_str()) & 7) << "not an attribute word";
  PackagePtr bad = Reopen(this, "q.zpk", 0, {{"a.txt:file(name=..)", "1", "x"}});
  EXPECT_EQ(ZELPKG_EXTRACT_ERROR_NAME,
            ZELPackageExtract(bad.get(), nullptr, nullptr, Sys("o2").c_str(), "*", nullptr, nullptr, 0));
}

TEST_F(ExtractTest, NofailAndProvisional) {
  // Unwritable outputs are retried 500 ms apart; a manual clock makes the pauses instant.
  ManualClock clock;
  ScopedClockSource use(&clock);
  PackagePtr r = Reopen(this, "p.zpk", ZELPKG_TAGGED,
                        {{"blocked:opt(nofail)", "1", "x"},
                         {"tmp:opt(provisional)", "0", ""},
                         {"tmp\\t.txt:opt(provisional)", "1", "t"},
                         {"b.txt", "1", "b"}});
  ASSERT_TRUE(r);
  // A folder where the file should go makes "blocked" unwritable.
  ASSERT_EQ(0, std::system(("mkdir -p '" + Host("out/blocked") + "'").c_str()));
  EXPECT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, Sys("out").c_str(), "*", nullptr, nullptr, 0));
  EXPECT_EQ("b", Read(Host("out/b.txt")));
  EXPECT_EQ("t", Read(Host("out/tmp/t.txt")));
  EXPECT_TRUE(ZELPackageClose(r.get(), nullptr, 0));
  EXPECT_FALSE(Exists(Host("out/tmp/t.txt")));
  EXPECT_FALSE(Exists(Host("out/tmp")));
  EXPECT_TRUE(Exists(Host("out/b.txt")));
}

TEST_F(ExtractTest, FailedEntryIsRetriedAtMostThreeTimes) {
  // Unwritable outputs are retried 500 ms apart; a manual clock makes the pauses instant.
  ManualClock clock;
  ScopedClockSource use(&clock);
  PackagePtr r = Reopen(this, "p.zpk", 0, {{"blocked", "1", "x"}});
  ASSERT_EQ(0, std::system(("mkdir -p '" + Host("out/blocked") + "'").c_str()));
  static int calls;
  static DWORD answer;
  static std::string lastName;
  static LONG lastCount;
  ZELSetPackageErrorDelivery([](HWND, const char* name, JSARRAY* arguments) -> DWORD {
    ++calls;
    lastName = name;
    lastCount = JSArrayGetCount(arguments);
    return answer;
  });
  // Without a script function nothing is asked.
  calls = 0;
  answer = 1;
  EXPECT_EQ(ZELPKG_EXTRACT_ERROR_CREATE,
            ZELPackageExtract(r.get(), nullptr, nullptr, Sys("out").c_str(), "*", nullptr, nullptr, 0));
  EXPECT_EQ(0, calls);
  // Non-zero retries (at most 3 times); 104 (nobody took the call), 8194 (cancelled) and 0 do not.
  r->errorCookie = 77;
  for (DWORD a : {1u, 104u, 8194u, 0u}) {
    calls = 0;
    answer = a;
    EXPECT_EQ(ZELPKG_EXTRACT_ERROR_CREATE,
              ZELPackageExtract(r.get(), nullptr, nullptr, Sys("out").c_str(), "*", nullptr, nullptr, 0));
    EXPECT_EQ(a == 1 ? 4 : 1, calls) << a;
  }
  EXPECT_EQ("77", lastName);
  EXPECT_EQ(4, lastCount);
  ZELSetPackageErrorDelivery(nullptr);
}

TEST_F(ExtractTest, ParentAndAbsoluteEntriesAreRefused) {
  const std::string absolute = system_ + "\\abs.txt";
  PackagePtr r = Reopen(this, "p.zpk", ZELPKG_TAGGED, {{"..\\evil.txt", "1", "e"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(ZELPKG_EXTRACT_ERROR_NAME, ZELPackageExtract(r.get(), nullptr, nullptr, Sys("out\\in").c_str(), "*",
                                                         nullptr, nullptr, ZELPKG_EXTRACT_TRUSTED));
  EXPECT_FALSE(Exists(Host("out/evil.txt")));
  PackagePtr a = Reopen(this, "a.zpk", ZELPKG_TAGGED, {{absolute, "1", "abs"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(ZELPKG_EXTRACT_ERROR_NAME,
            ZELPackageExtract(a.get(), nullptr, nullptr, Sys("out").c_str(), "*", nullptr, nullptr, 0));
  EXPECT_FALSE(Exists(Host("abs.txt")));
  EXPECT_EQ(0, ZELPackageExtract(a.get(), nullptr, nullptr, Sys("out").c_str(), "*", nullptr, nullptr,
                                 ZELPKG_EXTRACT_ABSOLUTE));
  EXPECT_EQ("abs", Read(Host("abs.txt")));
}

TEST_F(ExtractTest, ReferencesToFilesAndPackages) {
  Write(Host("ref.txt"), "REFERENCED");
  {
    PackagePtr other(
        ZELPackageCreate(ZELPKG_ENCRYPT | ZELPKG_TAGGED, Sys("other.zpk").c_str(), ZELPKG_MULTIPLE, "inner"));
    ASSERT_TRUE(ZELPackageAddData(other.get(), "x.txt", "1", "FROM OTHER", 10));
    ASSERT_TRUE(ZELPackageClose(other.get(), nullptr, 0));
  }
  PackagePtr r = Reopen(this, "p.zpk", ZELPKG_TAGGED,
                        {{"lib:ref(ref.txt)", "1", ""}, {"pkg:ref(other.zpk \\x.txt) :opt(spwd=inner)", "1", ""}});
  ASSERT_TRUE(r);
  EXPECT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, Sys("out").c_str(), "*", nullptr, nullptr, 0));
  EXPECT_EQ("REFERENCED", Read(Host("out/lib/ref.txt")));
  EXPECT_EQ("FROM OTHER", Read(Host("out/pkg/x.txt")));
  PackagePtr up = Reopen(this, "up.zpk", 0, {{"up:ref(..\\ref.txt)", "1", ""}});
  EXPECT_EQ(ZELPKG_EXTRACT_ERROR_REFPARSE,
            ZELPackageExtract(up.get(), nullptr, nullptr, Sys("o2").c_str(), "*", nullptr, nullptr, 0))
      << "a relative reference stays inside the package's folder";
  PackagePtr abs = Reopen(this, "abs.zpk", 0, {{"lib:ref(" + Sys("ref.txt") + ")", "1", ""}});
  EXPECT_EQ(ZELPKG_EXTRACT_ERROR_REFPARSE,
            ZELPackageExtract(abs.get(), nullptr, nullptr, Sys("o3").c_str(), "*", nullptr, nullptr, 0));
  EXPECT_EQ(0, ZELPackageExtract(abs.get(), nullptr, nullptr, Sys("o3").c_str(), "*", nullptr, nullptr,
                                 ZELPKG_EXTRACT_TRUSTED));
  EXPECT_EQ("REFERENCED", Read(Host("o3/lib/ref.txt")));
  // A reference that cannot be followed, whatever bytes the entry stores itself.
  PackagePtr gone = Reopen(this, "gone.zpk", 0, {{"gone:ref(missing.txt)", "1", "ZELPACKAGE stored"}});
  EXPECT_EQ(ZELPKG_EXTRACT_ERROR_REFNOTFOUND,
            ZELPackageExtract(gone.get(), nullptr, nullptr, Sys("o4").c_str(), "*", nullptr, nullptr, 0));
}

TEST_F(ExtractTest, ExecutableEntriesRunOnlyWhenTrusted) {
  // The script leaves a mark beside itself, with its arguments, so a run is visible afterwards.
  const std::string script = "#!/bin/sh\necho \"ran$#\" > \"$(dirname \"$0\")/mark.txt\"\nexit 5\n";
  Write(Host("other.exe"), script);
  PackagePtr r = Reopen(this, "p.zpk", ZELPKG_TAGGED,
                        {{"run.exe:exec(immediate wait)", "1", script},
                         {"later.exe:exec(wait)", "1", script},
                         {"page.html:exec(immediate)", "1", "<b>x</b>"},
                         {"data.txt:exec(immediate) :opt(nofail)", "1", "x"}});
  ASSERT_TRUE(r);
  const auto extract = [&](const char* pattern, DWORD options) {
    return ZELPackageExtract(r.get(), nullptr, nullptr, Sys("my out").c_str(), pattern, nullptr, nullptr,
                             options | ZELPKG_EXTRACT_EXECUTE);
  };
  ASSERT_TRUE(LogOpen(ZELLog(), Sys("trace.log").c_str(), TRUE));
  EXPECT_EQ(ZELPKG_EXTRACT_ERROR_EXECUTE, extract("\\run.exe", 0)) << "an untrusted package runs nothing";
  EXPECT_TRUE(Exists(Host("my out/run.exe")));
  EXPECT_FALSE(Exists(Host("my out/mark.txt")));

  // Trusted, in a folder with a blank in its name: waited for, so the mark is there at once.
  EXPECT_EQ(0, extract("\\run.exe", ZELPKG_EXTRACT_TRUSTED));
  EXPECT_EQ("ran0\n", Read(Host("my out/mark.txt")));
  std::remove(Host("my out/mark.txt").c_str());

  EXPECT_EQ(0, extract("\\later.exe", ZELPKG_EXTRACT_TRUSTED)) << "no \"immediate\": extracted, not run";
  // The pattern must also match the referenced path, so the reference sits in a package of its own.
  PackagePtr ref = Reopen(this, "ref.zpk", 0, {{"ref:ref(other.exe) :exec(immediate wait)", "1", ""}});
  EXPECT_EQ(ZELPKG_EXTRACT_ERROR_EXECUTE,
            ZELPackageExtract(ref.get(), nullptr, nullptr, Sys("my out").c_str(), "*", nullptr, nullptr,
                              ZELPKG_EXTRACT_EXECUTE | ZELPKG_EXTRACT_TRUSTED))
      << ":ref content is never run";
  EXPECT_EQ(script, Read(Host("my out/ref/other.exe")));
  EXPECT_FALSE(Exists(Host("my out/mark.txt")));
  EXPECT_FALSE(Exists(Host("my out/ref/mark.txt")));
  EXPECT_EQ(ZELPKG_EXTRACT_ERROR_EXECUTE, extract("\\page.html", ZELPKG_EXTRACT_TRUSTED));
  EXPECT_EQ(0, extract("\\data.txt", ZELPKG_EXTRACT_TRUSTED)) << "nofail hides the failed run";
  LogClose(ZELLog());
  const std::string log = Read(Host("trace.log"));
  EXPECT_NE(std::string::npos, log.find("Execution refused (untrusted content)"));
  EXPECT_NE(std::string::npos, log.find("ZELPackageWriteFile: Execute - Package: \"" + Sys("p.zpk") +
                                        "\", Extract File: \"" + Sys("my out\\run.exe") + "\""));
  EXPECT_NE(std::string::npos, log.find("ended - Exit Code 5"));
}

TEST_F(ExtractTest, NestedPackagesAndTheVirtualFileSystem) {
  BYTE* image = nullptr;
  DWORD imageLength = 0;
  {
    PackagePtr inner(ZELPackageCreate(ZELPKG_TAGGED | ZELPKG_COMPRESS, "", ZELPKG_MULTIPLE, "nested"));
    ASSERT_TRUE(ZELPackageAddData(inner.get(), "deep\\n.txt", "1", "NESTED", 6));
    ASSERT_TRUE(ZELPackageSerialize(&imageLength, inner.get(), &image));
  }
  const std::string stored(reinterpret_cast<char*>(image), imageLength);
  HeapFreeExt(image);
  PackagePtr r = Reopen(this, "p.zpk", ZELPKG_TAGGED,
                        {{"bundle.zpk:file(unpack) :opt(spwd=nested)", "1", stored},
                         {"keep.zpk:opt(spwd=nested)", "1", stored},
                         {"folder", "0", ""},
                         {"v.txt", "1", "VFS"},
                         {"dump.txt:file(forcedump)", "1", "D"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, Sys("out").c_str(), "*", nullptr, nullptr, 0));
  EXPECT_EQ("NESTED", Read(Host("out/bundle.zpk/deep/n.txt")));
  EXPECT_EQ(stored, Read(Host("out/keep.zpk"))) << "a stored package stays a package";

  // Recursive: a pattern that runs through a stored package reaches its entries.
  ASSERT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, nullptr, "\\keep.zpk\\deep\\n.txt", nullptr, nullptr,
                                 ZELPKG_EXTRACT_RECURSIVE));
  EXPECT_EQ("NESTED", Extracted(r.get()));

  ZELPackageOutputList list;
  ASSERT_EQ(0, ZELPackageExtract(r.get(), nullptr, &list, Sys("vfs").c_str(), "*", nullptr, nullptr, 0));
  EXPECT_FALSE(Exists(Host("vfs/folder")));
  EXPECT_FALSE(Exists(Host("vfs/v.txt")));
  EXPECT_EQ("D", Read(Host("vfs/dump.txt"))) << "forcedump still writes the file";
  ASSERT_EQ(1u, list.entries.count(Sys("VFS\\V.TXT")));
  EXPECT_EQ("VFS", *list.entries[Sys("vfs\\v.txt")]);
  EXPECT_EQ("NESTED", *list.entries[Sys("vfs\\bundle.zpk\\deep\\n.txt")]);
  EXPECT_EQ(stored, *list.entries[Sys("vfs\\keep.zpk")]);
}

TEST_F(ExtractTest, RewrapAndRekey) {
  PackagePtr r = Reopen(this, "p.zpk", 0, {{"a.txt", "1", "secret text"}});
  ASSERT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, Sys("out").c_str(), "*", "*", "wrap",
                                 ZELPKG_EXTRACT_ENCRYPT | ZELPKG_EXTRACT_COMPRESS));
  const std::string wrapped = Read(Host("out/a.txt"));
  ASSERT_EQ(0u, wrapped.find("ZELPACKAGE"));
  EXPECT_EQ(std::string::npos, wrapped.find("secret"));
  PackagePtr single(ZELPackageOpen(Sys("out\\a.txt").c_str(), "wrap", nullptr, 0));
  ASSERT_TRUE(single);
  ASSERT_EQ(0, ZELPackageExtract(single.get(), nullptr, nullptr, nullptr, "*", nullptr, nullptr, 0));
  EXPECT_EQ("secret text", Extracted(single.get()));

  DWORD length = static_cast<DWORD>(wrapped.size());
  BYTE* image = static_cast<BYTE*>(HeapAllocExt(length));
  std::memcpy(image, wrapped.data(), length);
  char oldKey[33], newKey[33];
  ZELPackageDeriveKey("wrap", oldKey);
  ZELPackageDeriveKey("new", newKey);
  ASSERT_TRUE(ZELPackageUpdatePassword(newKey, &length, &image, oldKey));
  Write(Host("rekeyed.zpk"), std::string(reinterpret_cast<char*>(image), length));
  HeapFreeExt(image);
  EXPECT_FALSE(ZELPackageOpen(Sys("rekeyed.zpk").c_str(), "wrap", nullptr, 0));
  PackagePtr rekeyed(ZELPackageOpen(Sys("rekeyed.zpk").c_str(), "new", nullptr, 0));
  ASSERT_TRUE(rekeyed);
  ASSERT_EQ(0, ZELPackageExtract(rekeyed.get(), nullptr, nullptr, nullptr, "*", nullptr, nullptr, 0));
  EXPECT_EQ("secret text", Extracted(rekeyed.get()));
}

TEST_F(ExtractTest, ChangeAndRemoveEntries) {
  for (DWORD flags : {0u, ZELPKG_TAGGED}) {
    PackagePtr r(ZELPackageCreate(flags, "", ZELPKG_MULTIPLE, nullptr));
    ASSERT_TRUE(ZELPackageAddData(r.get(), "only.txt", "1", "abc", 3));
    EXPECT_EQ(0, ZELPackageChangeEntry(r.get(), "\\only.txt", nullptr, 0, 0));
    EXPECT_EQ(0u, r->bodyLength);
    EXPECT_EQ(0u, ZELPackageEntryCount(r.get()));
    EXPECT_EQ(0.0, ZELPackageTotalSize(r.get()));

    ASSERT_TRUE(ZELPackageAddData(r.get(), "a.txt", "1", "old", 3));
    ASSERT_TRUE(ZELPackageAddData(r.get(), "docs", "0", nullptr, 0));
    ASSERT_TRUE(ZELPackageAddData(r.get(), "b.txt", "1", "bee", 3));
    EXPECT_EQ(0, ZELPackageChangeEntry(r.get(), "\\a.txt", "newer", 5, 0));
    EXPECT_EQ(0, ZELPackageChangeEntry(r.get(), "\\docs", nullptr, 0, 0));
    EXPECT_EQ(2u, ZELPackageEntryCount(r.get()));
    EXPECT_EQ(8.0, ZELPackageTotalSize(r.get()));
    ASSERT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, nullptr, "\\a.txt", nullptr, nullptr, 0));
    EXPECT_EQ("newer", Extracted(r.get()));
    ASSERT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, nullptr, "\\b.txt", nullptr, nullptr, 0));
    EXPECT_EQ("bee", Extracted(r.get()));
  }
}

TEST_F(ExtractTest, ChangeInsideStoredPackage) {
  BYTE* image = nullptr;
  DWORD imageLength = 0;
  PackagePtr r(ZELPackageCreate(ZELPKG_TAGGED, "", ZELPKG_MULTIPLE, "k"));
  {
    PackagePtr inner(ZELPackageCreate(ZELPKG_TAGGED | ZELPKG_ENCRYPT, "", ZELPKG_MULTIPLE, "k"));
    ASSERT_TRUE(ZELPackageAddData(inner.get(), "n.txt", "1", "before", 6));
    ASSERT_TRUE(ZELPackageSerialize(&imageLength, inner.get(), &image));
  }
  ASSERT_TRUE(ZELPackageAddData(r.get(), "first.txt", "1", "1", 1));
  ASSERT_TRUE(ZELPackageAddData(r.get(), "in.zpk", "1", image, imageLength));
  HeapFreeExt(image);
  ASSERT_EQ(0, ZELPackageChangeEntry(r.get(), "\\in.zpk\\n.txt", "after!", 6, ZELPKG_EXTRACT_RECURSIVE));
  EXPECT_EQ(2u, ZELPackageEntryCount(r.get()));
  ASSERT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, nullptr, "\\in.zpk\\n.txt", nullptr, nullptr,
                                 ZELPKG_EXTRACT_RECURSIVE));
  EXPECT_EQ("after!", Extracted(r.get()));
  ASSERT_EQ(0, ZELPackageExtract(r.get(), nullptr, nullptr, nullptr, "\\first.txt", nullptr, nullptr, 0));
  EXPECT_EQ("1", Extracted(r.get()));
}

TEST_F(ExtractTest, DamagedBodiesFailCleanly) {
  PackagePtr r = Reopen(this, "p.zpk", ZELPKG_TAGGED, {{"a.txt", "1", "hello"}, {"b.txt", "1", "bye"}});
  ASSERT_TRUE(r);
  const std::string good = Body(r.get());
  struct {
    size_t at;
    char value;
    int code;
  } damage[] = {{0, 'X', ZELPKG_EXTRACT_ERROR_OPENTAG},
                {3, 100, ZELPKG_EXTRACT_ERROR_CLOSETAG},
                {27, 'X', ZELPKG_EXTRACT_ERROR_CLOSETAG}};
  for (const auto& d : damage) {
    std::memcpy(r->body, good.data(), good.size());
    r->body[d.at] = static_cast<BYTE>(d.value);
    EXPECT_EQ(d.code, ZELPackageExtract(r.get(), nullptr, nullptr, nullptr, "*", nullptr, nullptr, 0)) << d.at;
  }
  // A body cut anywhere but between entries is damaged, never a shorter package.
  std::memcpy(r->body, good.data(), good.size());
  const size_t boundary = good.find("//{", 3);
  for (size_t cut = 1; cut < good.size(); ++cut) {
    r->bodyLength = static_cast<DWORD>(cut);
    EXPECT_EQ(cut == boundary, 0 == ZELPackageExtract(r.get(), nullptr, nullptr, nullptr, "*", nullptr, nullptr, 0))
        << cut;
  }
  PackagePtr plain = Reopen(this, "u.zpk", 0, {{"a.txt", "1", "hello"}, {"b.txt", "1", "bye"}});
  const DWORD whole = plain->bodyLength;
  for (DWORD cut = 1; cut < whole; ++cut) {
    plain->bodyLength = cut;
    EXPECT_EQ(cut == 19, 0 == ZELPackageExtract(plain.get(), nullptr, nullptr, nullptr, "*", nullptr, nullptr, 0))
        << cut;
  }
}

}  // namespace
