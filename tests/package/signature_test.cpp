/*
 * Signs copies of a small program by rewriting their resources, then reads the result back through
 * the signature check, the resource API, the package functions and a separate Python reader. A
 * fixture builds the program, the descriptor and the package image, and the signing call joins
 * them into one resource of the executable. Paths come in two forms: Host for the shell and the C
 * library, Sys for the functions under test. The log, the accepted signature and the process
 * package belong to the process rather than to a test, so log text is captured around single
 * calls.
 */
#include "package/signature.h"

#include <platform/clock.h>
#include <platform/manualclock.h>
#include <platform/resources.h>
#include <sys/wait.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/heap.h"
#include "base/resourceext.h"
#include "base/zelccguid.h"
#include "debian_python.h"
#include "package/vfs.h"
#include "test_tree.h"
#include "testutil.h"

namespace {

// A small icon file of two images (16 and 32 pixels), with recognisable image bytes.
std::string IconFile() {
  // The length is given because the bytes contain zeros, which would end a plain C string. As
  // little-endian words they read 0, type 1 (icon) and 2 images.
  std::string ico("\0\0\1\0\2\0", 6);
  // One 16-byte directory entry of an icon file: width and height at 0 and 1, planes at 4, bits
  // per pixel at 6, byte count at 8, file offset at 12. Bytes not set here stay zero.
  const auto entry = [](BYTE size, DWORD bytes, DWORD offset) {
    std::string e(16, '\0');
    e[0] = static_cast<char>(size);
    e[1] = static_cast<char>(size);
    e[4] = 1;
    e[6] = 32;
    std::memcpy(&e[8], &bytes, 4);
    std::memcpy(&e[12], &offset, 4);
    return e;
  };
  // The offsets follow from the layout: 6 bytes of header and two entries of 16 put the first
  // image at 38, and its 40 bytes put the second at 78. Changing an image size means changing
  // these numbers and the strings below together.
  ico += entry(16, 40, 38) + entry(32, 60, 78);
  return ico + std::string(40, 'a') + std::string(60, 'b');
}

// PackageFolder supplies Host, Sys, Write and Read. The helpers here report failures with EXPECT,
// since ASSERT needs a function returning void, so a failed setup step shows up before the later
// failures it causes.
class SignatureTest : public PackageFolder {
 protected:
  // A copy of the small program with the resources the build gives zelcc: a version, a main icon
  // and the placeholder signature.
  std::string Program(const std::string& name) {
    EXPECT_EQ(0, std::system(("cp '" + test_tree::Built(TINY_PROGRAM) + "' '" + Host(name) + "'").c_str()));
    const WORD version[4] = {4, 0, 10, 0};
    const std::vector<BYTE> info = ZELBuildVersionResource(version, "ZELCC");
    // Dropping a signature must bring back exactly this text; the refusal test compares against
    // it.
    const std::string placeholder = std::string("<") + kZELCCGuidBraced + ">";
    ZELIconSet icons;
    Write(Host("main.ico"), IconFile());
    EXPECT_TRUE(ZELLoadIconFile(Sys("main.ico").c_str(), &icons));
    // TRUE drops the resources the copied program came with, so the file ends up with just the
    // three written below and the tests know its whole content.
    HANDLE u = BeginUpdateResourceA(Sys(name).c_str(), TRUE);
    EXPECT_TRUE(UpdateResourceA(u, RT_VERSION, MAKEINTRESOURCEA(1), 0, const_cast<BYTE*>(info.data()),
                                static_cast<DWORD>(info.size())));
    EXPECT_TRUE(
        UpdateResourceA(u, RT_GROUP_ICON, "ZELCC_MAIN", 0, icons.group.data(), static_cast<DWORD>(icons.group.size())));
    // Resource() looks up this same type and name, so the two must change together. The cast is
    // there because UpdateResourceA takes a non-const pointer.
    EXPECT_TRUE(UpdateResourceA(u, "ZELSIGNATURE", "IDR_ZELCCBASE", 0, const_cast<char*>(placeholder.data()),
                                static_cast<DWORD>(placeholder.size())));
    // FALSE commits the update; TRUE would throw the three resources away.
    EXPECT_TRUE(EndUpdateResourceA(u, FALSE));
    return Sys(name);
  }
  // Builds a block in the clear, as the signing call takes it. It is zeroed first so that unset
  // fields are empty strings and zeros. The password is copied with strcpy and has to fit its
  // fixed field.
  static std::unique_ptr<ZELSignatureBlock> Descriptor(const char* password, DWORD flags) {
    auto block = std::make_unique<ZELSignatureBlock>();
    std::memset(block.get(), 0, sizeof *block);
    block->flags = flags;
    std::strcpy(block->descriptor.name, "Demo App");
    std::strcpy(block->descriptor.version, "1.2.3.4");
    std::strcpy(block->descriptor.loader, "C:\\app\\loader.html");
    std::strcpy(block->descriptor.payloadPassword, password);
    return block;
  }
  // The package image of a small folder of two files.
  std::string PackageImage(DWORD flags, const char* password) {
    // The empty path leaves the package without a file of its own; its bytes are obtained by
    // serializing it.
    PackagePtr w(ZELPackageCreate(flags, "", ZELPKG_MULTIPLE, password));
    EXPECT_TRUE(ZELPackageAddData(w.get(), "a.txt", "1", "alpha", 5));
    EXPECT_TRUE(ZELPackageAddData(w.get(), "b\\c.txt", "1", "gamma", 5));
    BYTE* image = nullptr;
    DWORD length = 0;
    EXPECT_TRUE(ZELPackageSerialize(&length, w.get(), &image));
    const std::string out(reinterpret_cast<char*>(image), length);
    // The serialized image belongs to the caller. It is copied with its explicit length, since it
    // is binary, before being freed.
    HeapFreeExt(image);
    return out;
  }
  // Extraction returns 0 on success, and without a target folder the content is left in the
  // record. The copy stays valid once the record is deleted. A failure yields a marker text, so
  // the caller's comparison fails with a readable message.
  static std::string Entry(ZELPACKAGE* r, const char* name) {
    if (ZELPackageExtract(r, nullptr, nullptr, nullptr, name, nullptr, nullptr, 0)) return "<none>";
    return std::string(reinterpret_cast<char*>(r->extracted), r->extractedLength);
  }
  std::string Logged(const std::function<void()>& run) {
    EXPECT_TRUE(LogOpen(ZELLog(), Sys("trace.log").c_str(), TRUE));
    run();
    // The log is closed before it is read, so that what was written is in the file, and then
    // removed so that the next capture starts empty.
    LogClose(ZELLog());
    const std::string log = Read(Host("trace.log"));
    std::remove(Host("trace.log").c_str());
    return log;
  }
  static std::string Resource(const std::string& program) {
    // Loading as a data file maps the resources without running the program. The resource memory
    // belongs to the module, so it is copied before FreeLibrary. A missing file or resource gives
    // an empty string.
    HMODULE m = LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC r = m ? FindResourceA(m, "IDR_ZELCCBASE", "ZELSIGNATURE") : nullptr;
    const std::string out =
        r ? std::string(static_cast<const char*>(LockResource(LoadResource(m, r))), SizeofResource(m, r))
          : std::string();
    if (m) FreeLibrary(m);
    return out;
  }
};

// Runs 4 kinds of attachment with 2 passwords and 2 flag values, 16 signed copies in total. The
// numbered file name gives each combination a fresh program that still holds the placeholder.
TEST_F(SignatureTest, SignedCopiesAreCheckedAndRun) {
  Write(Host("loader.js"), "go();");
  Write(Host("loader.html"), "<html>page</html>");
  const std::string package = PackageImage(ZELPKG_COMPRESS | ZELPKG_TAGGED, "");
  struct Kind {
    int subtype;
    const char* line;
  } const kinds[] = {{0, "Signed for External Loader \"C:\\app\\loader.html\""},
                     {1, "Signed for External packager \"C:\\app\\loader.html\""},
                     {2, "Signed for Internal Loader type 2"},
                     {3, "Signed for Internal Loader type 3"}};
  int n = 0;
  for (const Kind& kind : kinds)
    for (const char* password : {"", "secret"})
      for (DWORD flags : {0u, ZELSIGN_ENCIPHERED}) {
        SCOPED_TRACE(std::to_string(kind.subtype) + " \"" + password + "\" " + std::to_string(flags));
        const std::string program = Program("app" + std::to_string(n++));
        const auto block = Descriptor(password, flags);
        const void* attachment = nullptr;
        DWORD length = 0;
        // Declared outside the branches because attachment may point into it and must stay valid
        // until the signing call returns.
        std::string file;
        // The attachment's form selects the kind: nothing for 0, package bytes with their length
        // for 1, and a path with length 0 for 2 and 3, where a script and a page are told apart.
        if (kind.subtype == 1) {
          attachment = package.data();
          length = static_cast<DWORD>(package.size());
        } else if (kind.subtype) {
          file = Sys(kind.subtype == 2 ? "loader.js" : "loader.html");
          attachment = file.c_str();
        }
        ASSERT_TRUE(ZELCCSign(program.c_str(), nullptr, block.get(), attachment, length, 0));
        // std::system returns a wait status, from which WEXITSTATUS takes the program's own exit
        // code.
        EXPECT_EQ(0, WEXITSTATUS(std::system(("'" + platform::HostPath(program.c_str()) + "'").c_str())))
            << "the signed copy still runs";
        ZELSignatureCheck check;
        check.executable = program;
        BOOL accepted = FALSE;
        const std::string log = Logged([&] { accepted = ZELCCCheckSignature(&check); });
        ASSERT_TRUE(accepted) << log;
        EXPECT_NE(std::string::npos, log.find(std::string("ZELCCCheckSignature: ") + kind.line)) << log;
        // These getters read process-wide state left by the check just made, so they must follow
        // it.
        EXPECT_TRUE(ZELIsSigned());
        EXPECT_STREQ("Demo App", ZELGetLoaderDescriptor()->name);
        EXPECT_STREQ("", ZELGetLoaderDescriptor()->payloadPassword) << "not kept in the clear";
        ZELSignatureCheck naked;
        naked.executable = program;
        naked.naked = true;
        EXPECT_TRUE(ZELCCCheckSignature(&naked));
        EXPECT_EQ("%1", naked.loaderPath) << "naked: the loader comes from the command line";
        // A package attachment is reachable in two ways: as the process package set up by the
        // check, and read directly from the executable with the password. The test deletes the
        // first record itself; PackagePtr frees the second.
        if (kind.subtype == 1) {
          ZELPACKAGE* process = ZELGetProcessPackage();
          ASSERT_NE(nullptr, process);
          EXPECT_EQ("gamma", Entry(process, "\\b\\c.txt"));
          ZELPackageRecordDelete(process);
          PackagePtr embedded(ZELCCGetEmbededPackage(program.c_str(), password));
          ASSERT_TRUE(embedded);
          EXPECT_EQ("alpha", Entry(embedded.get(), "\\a.txt"));
        }
        // A bare script comes back wrapped in a generated page, with the descriptor's name as
        // title and "go();" inside the ZELLOADER block. A page, as in kind 3, comes back
        // unchanged.
        if (kind.subtype == 2) {
          std::string page;
          ASSERT_TRUE(ZELLoadPathText(check.loaderPath.c_str(), &page));
          EXPECT_EQ(
              "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<html><ZEL:Initialize />\r\n"
              "<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html;charset=UTF-8\">\r\n"
              "<title>Demo App</title>\r\n</head><body onload=\"window.external.ZELCCExit( 0 );\">\r\n"
              "<script language=\"javascript\" type=\"text/javascript\">\r\n\r\nZELLOADER: {\r\ngo();\r\n}\r\n\r\n"
              "</script></body></html>",
              page);
          EXPECT_TRUE(check.loaderInProgramFolder);
        }
        if (kind.subtype == 3) {
          std::string page;
          ASSERT_TRUE(ZELLoadPathText(check.loaderPath.c_str(), &page));
          EXPECT_EQ("<html>page</html>", page);
        }
      }
}

TEST_F(SignatureTest, PaddingEncipheredPackagesAndRefusals) {
  // A 16-byte attachment is stored as 24 bytes, the last eight holding 8.
  const std::string program = Program("app");
  Write(Host("sixteen.js"), "0123456789abcdef");
  const std::string script = Sys("sixteen.js");
  // The temporary descriptor lives until the end of the full expression, so its pointer is valid
  // for the whole call.
  ASSERT_TRUE(ZELCCSign(program.c_str(), nullptr, Descriptor("", 0).get(), script.c_str(), 0, 0));
  std::string resource = Resource(program);
  // The resource holds the padded attachment, then the gap, then the block at the very end.
  // Sixteen is already a multiple of eight and still gains a full eight bytes.
  ASSERT_EQ(24u + kSignatureGapSize + kSignatureBlockSize, resource.size());
  EXPECT_EQ("0123456789abcdef" + std::string(8, '\x08'), resource.substr(0, 24));

  // An enciphered package is stored as it is: the payload flag is cleared.
  const std::string enciphered = PackageImage(ZELPKG_ENCRYPT, "");
  ASSERT_TRUE(ZELCCSign(program.c_str(), nullptr, Descriptor("pw", ZELSIGN_ENCIPHERED).get(), enciphered.data(),
                        static_cast<DWORD>(enciphered.size()), 0));
  ZELSignatureBlock block;
  ASSERT_TRUE(ZELCCGetSignature(program.c_str(), &block, nullptr, nullptr));
  // Comparing the whole flag word shows both that the enciphered flag is gone and that signing set
  // the gap flag, which the descriptor did not ask for.
  EXPECT_EQ(static_cast<DWORD>(ZELSIGN_GAP), block.flags);
  EXPECT_EQ(enciphered, Resource(program).substr(0, enciphered.size()));

  // No signature and the placeholder start unsigned; a damaged block is refused.
  ZELSignatureCheck check;
  check.executable = Sys("plain");
  ASSERT_EQ(0, std::system(("cp '" + test_tree::Built(TINY_PROGRAM) + "' '" + Host("plain") + "'").c_str()));
  // TRUE here means that the program was not refused; it does not mean that a signature was found.
  EXPECT_TRUE(ZELCCCheckSignature(&check));
  ASSERT_TRUE(ZELCCDropSignature(program.c_str(), nullptr));
  check.executable = program;
  EXPECT_TRUE(ZELCCCheckSignature(&check));
  EXPECT_EQ(std::string("<") + kZELCCGuidBraced + ">", Resource(program));
  ASSERT_TRUE(ZELCCSign(program.c_str(), nullptr, Descriptor("", 0).get(), script.c_str(), 0, 0));
  resource = Resource(program);
  // Flips one bit at byte 1000 of the block, counted from the end of the resource so that the
  // attachment's length does not matter. The check reports such damage as an invalid password.
  resource[resource.size() - kSignatureBlockSize + 1000] ^= 0x40;
  // FALSE keeps the other resources, so the damaged signature is the one thing that differs.
  HANDLE u = BeginUpdateResourceA(program.c_str(), FALSE);
  ASSERT_TRUE(
      UpdateResourceA(u, "ZELSIGNATURE", "IDR_ZELCCBASE", 0, resource.data(), static_cast<DWORD>(resource.size())));
  ASSERT_TRUE(EndUpdateResourceA(u, FALSE));
  BOOL accepted = TRUE;
  const std::string log = Logged([&] { accepted = ZELCCCheckSignature(&check); });
  EXPECT_FALSE(accepted);
  EXPECT_NE(std::string::npos, log.find("ZELCCCheckSignature: Invalid password"));
  EXPECT_NE(std::string::npos, log.find("ZELCCCheckSignature: [FAILED] - ErrorCode:"));
}

TEST_F(SignatureTest, AnIndependentReaderFindsThePackage) {
  const std::string program = Program("app");
  const std::string package = PackageImage(ZELPKG_COMPRESS, "");
  ASSERT_TRUE(ZELCCSign(program.c_str(), nullptr, Descriptor("", 0).get(), package.data(),
                        static_cast<DWORD>(package.size()), 0));
  FILE* pipe = popen((std::string(test_python::kPython) + " " + test_tree::Source("tests/package/read_resources.py") +
                      " '" + Host("app") + "'")
                         .c_str(),
                     "r");
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // The output is read to its end before pclose collects the exit status, so the reader cannot
  // block on a full pipe.
  ASSERT_EQ(0, pclose(pipe)) << out;
  // Type 16 is the version resource and 14 the icon group, whose 34 bytes are a 6-byte header and
  // two 14-byte entries. The hex further down spells "alpha" and "gamma".
  EXPECT_NE(std::string::npos, out.find("entry #16 #1 0 ")) << out;
  EXPECT_NE(std::string::npos, out.find("entry #14 ZELCC_MAIN 0 34")) << out;
  EXPECT_NE(std::string::npos, out.find("signature 1 ")) << out;
  EXPECT_NE(std::string::npos, out.find("1|a.txt|616c706861\n1|b\\c.txt|67616d6d61\n")) << out;
}

TEST_F(SignatureTest, VersionManifestAndIcon) {
  const std::string program = Program("app");
  auto block = Descriptor("", 0);
  std::strcpy(block->descriptor.publisherName, "Publisher");
  std::string log = Logged([&] { EXPECT_TRUE(ZELCCChangeVersion(program.c_str(), &block->descriptor, nullptr)); });
  std::vector<BYTE> info(GetFileVersionInfoSizeA(program.c_str(), nullptr));
  ASSERT_TRUE(GetFileVersionInfoA(program.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  void* p = nullptr;
  UINT n = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", &p, &n));
  EXPECT_EQ(0x00010002u, static_cast<VS_FIXEDFILEINFO*>(p)->dwFileVersionMS);
  EXPECT_EQ(0x00030004u, static_cast<VS_FIXEDFILEINFO*>(p)->dwProductVersionLS);
  const struct {
    const char* name;
    const char* value;
  } strings[] = {{"ProductName", "Demo App"},
                 {"FileDescription", "Demo App"},
                 {"FileVersion", "1.2.3.4"},
                 {"CompanyName", "Publisher"},
                 {"InternalName", "ZELCC 4.0.10 RELEASE"}};
  for (const auto& s : strings) {
    // 040904B0 names the string table for US English in Unicode. The returned pointer leads into
    // info, which must outlive its use.
    ASSERT_TRUE(VerQueryValueA(info.data(), (std::string("\\StringFileInfo\\040904B0\\") + s.name).c_str(), &p, &n));
    EXPECT_STREQ(s.value, static_cast<char*>(p)) << s.name;
  }
  std::strcpy(block->descriptor.version, "1.2.3");
  log = Logged([&] { EXPECT_FALSE(ZELCCChangeVersion(program.c_str(), &block->descriptor, nullptr)); });
  EXPECT_NE(std::string::npos,
            log.find("ZELCCChangeVersion: [FAILED] Incomplete version info \"1.2.3\" - Version info MUST be in format "
                     "\"x.x.x.x\""));

  ASSERT_TRUE(ZELCCEmbedManifest(program.c_str(), "<assembly/>", 11));
  HMODULE m = LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  HRSRC r = FindResourceA(m, MAKEINTRESOURCEA(1), RT_MANIFEST);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(11u, SizeofResource(m, r));
  FreeLibrary(m);

  // The group directory copies the icon file's entries and numbers the images 1, 2.
  Write(Host("new.ico"), IconFile());
  ASSERT_TRUE(ZELSetMainIcon(Sys("new.ico").c_str(), program.c_str()));
  ZELIconSet icons;
  ASSERT_TRUE(ZELLoadMainResource(program.c_str(), &icons));
  const std::string group(reinterpret_cast<char*>(icons.group.data()), icons.group.size());
  // A group entry is 14 bytes where the file's is 16, because a 2-byte image number replaces the
  // 4-byte offset. 0x28 and 0x3C are the image sizes 40 and 60. The explicit 34 keeps the embedded
  // zeros.
  EXPECT_EQ(std::string("\0\0\1\0\2\0"
                        "\x10\x10\0\0\1\0\x20\0\x28\0\0\0\1\0"
                        "\x20\x20\0\0\1\0\x20\0\x3C\0\0\0\2\0",
                        34),
            group);
  ASSERT_EQ(2u, icons.images.size());
  EXPECT_EQ(std::string(60, 'b'), std::string(icons.images[1].begin(), icons.images[1].end()));
  EXPECT_FALSE(ZELSetMainIcon(Sys("new.ico").c_str(), Sys("main.ico").c_str())) << "no ZELCC_MAIN to replace";
}

// Sleeps of the writers end another updater's hold on the file at the first retry.
class ReleasingClock : public ManualClock {
 public:
  HANDLE held = nullptr;
  int sleeps = 0;
  void SleepNanoseconds(ULONGLONG nanoseconds) override {
    ++sleeps;
    // TRUE discards the holder's update, which frees the file without changing it. Clearing the
    // handle afterwards keeps a later sleep from ending it twice.
    if (held) EndUpdateResourceA(held, TRUE);
    held = nullptr;
    ManualClock::SleepNanoseconds(nanoseconds);
  }
};

TEST_F(SignatureTest, ASecondWriterWaitsThroughTheRetries) {
  const std::string program = Program("app");
  ReleasingClock clock;
  // Declared after the clock, so it is destroyed first and the clock outlives its use as the
  // source.
  ScopedClockSource use(&clock);
  clock.held = BeginUpdateResourceA(program.c_str(), FALSE);
  ASSERT_NE(nullptr, clock.held);
  BOOL ok = FALSE;
  const std::string log = Logged([&] { ok = ZELCCAddSignature(nullptr, program.c_str(), "data", 4); });
  EXPECT_TRUE(ok);
  // The first attempt meets error 32, a sharing violation, the one sleep releases the file, and
  // the second attempt succeeds. Another count would mean a missing or needless retry.
  EXPECT_EQ(1, clock.sleeps);
  EXPECT_NE(std::string::npos, log.find("ZELCCDropSignature: BeginUpdateResource - Error: 32, ZELCC: \"" + program));
  EXPECT_NE(std::string::npos, log.find("ZELCCDropSignature: Failed - Retrying in 1000 ms"));
  EXPECT_EQ("data", Resource(program));
}

TEST_F(SignatureTest, PackagesOpenedAndClosedIntoAnExecutable) {
  const std::string program = Program("app.exe");
  const std::string package = PackageImage(ZELPKG_COMPRESS | ZELPKG_TAGGED, "");
  ASSERT_TRUE(ZELCCSign(program.c_str(), nullptr, Descriptor("", 0).get(), package.data(),
                        static_cast<DWORD>(package.size()), 0));
  PackagePtr r(ZELPackageOpen(program.c_str(), "", nullptr, 0));
  ASSERT_TRUE(r);
  // The new content is longer than "alpha", so closing has to store a package whose entry changed
  // size, not patch bytes in place.
  ASSERT_EQ(0, ZELPackageChangeEntry(r.get(), "\\a.txt", "changed", 7, 0));
  ASSERT_TRUE(ZELPackageClose(r.get(), nullptr, 0));
  PackagePtr again(ZELPackageOpen(program.c_str(), "", nullptr, 0));
  ASSERT_TRUE(again);
  EXPECT_EQ("changed", Entry(again.get(), "\\a.txt"));
  EXPECT_EQ("gamma", Entry(again.get(), "\\b\\c.txt"));
  ZELSignatureBlock block;
  ASSERT_TRUE(ZELCCGetSignature(program.c_str(), &block, nullptr, nullptr));
  EXPECT_STREQ("Demo App", block.descriptor.name) << "the descriptor is inherited";
  EXPECT_EQ(nullptr, ZELPackageOpen(Sys("missing.exe").c_str(), "", nullptr, 0));
}

TEST_F(SignatureTest, EndUpdateRetriesAndTheLoaderFileCheck) {
  const std::string program = Program("app");
  ManualClock clock;
  ScopedClockSource use(&clock);
  HANDLE u = BeginUpdateResourceA(program.c_str(), FALSE);
  ASSERT_TRUE(UpdateResourceA(u, "DATA", "X", 0, const_cast<char*>("x"), 1));
  // Armed after the update is prepared, so that the failure strikes while it is being written. The
  // log must show error 112, disk full, and then success from a retry, with the manual clock
  // standing in for real waiting.
  platform::FailResourceUpdateAt(4);
  BOOL ok = FALSE;
  const std::string log = Logged([&] { ok = EndUpdateResourceExt(u); });
  EXPECT_TRUE(ok);
  EXPECT_NE(std::string::npos, log.find("EndUpdateResourceExt: Failed (112)"));
  EXPECT_NE(std::string::npos, log.find("EndUpdateResourceExt: Result: OK!"));

  Write(Host("page.html"), "<html/>");
  EXPECT_TRUE(ZELCheckLoaderFile(Sys("page.html").c_str()));
  EXPECT_TRUE(ZELCheckLoaderFile(""));
  EXPECT_FALSE(ZELCheckLoaderFile(Sys("missing.html").c_str()));
  // The package carries an .html name and is cut to its first 400 bytes, so the refusal has to
  // come from the content and not from the extension.
  Write(Host("packed.html"), PackageImage(ZELPKG_ENCRYPT, "other password").substr(0, 400));
  EXPECT_FALSE(ZELCheckLoaderFile(Sys("packed.html").c_str())) << "a package the internal key does not open";
}

}  // namespace
