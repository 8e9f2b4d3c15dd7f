/*
 * Checks reading and updating the resource table that the platform library appends to a program
 * file, and the version and icon calls that build on it. Each test works on its own copy of a
 * small built program, updates it through begin, update and end calls, then loads it as a data
 * file to look things up. Beyond the API's answers, the tests read the raw file to check its
 * layout, spoil it on purpose, and run the program to show that it still works. Version blocks and
 * icons are put together byte by byte, so the readers are tested against data that the library did
 * not make.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <platform/files.h>
#include <platform/gdi.h>
#include <platform/process.h>
#include <platform/resources.h>
#include <platform/windowing.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_tree.h"

namespace {

class ResourcesTest : public ::testing::Test {
 protected:
  // The program is copied because the tests rewrite it. exe_ is the host path, used for direct
  // file access and for running it; system_ is the same file in the form the Windows-style calls
  // take.
  void SetUp() override {
    char pattern[] = "/tmp/zelcc-rsrc-XXXXXX";
    root_ = mkdtemp(pattern);
    exe_ = root_ + "/app";
    ASSERT_EQ(0, std::system(("cp '" + test_tree::Built(TINY_PROGRAM) + "' '" + exe_ + "'").c_str()));
    system_ = platform::SystemPath(exe_);
  }
  void TearDown() override { ASSERT_EQ(0, std::system(("rm -rf '" + root_ + "'").c_str())); }
  // Reads the whole file as bytes. A file that cannot be opened gives an empty string, not an
  // error.
  static std::string Read(const std::string& host) {
    std::stringstream s;
    s << std::ifstream(host, std::ios::binary).rdbuf();
    return s.str();
  }
  // Files of the folder other than the program and its lock file.
  std::vector<std::string> Strays() const {
    std::vector<std::string> names;
    DIR* dir = opendir(root_.c_str());
    while (dirent* e = readdir(dir)) {
      const std::string n = e->d_name;
      // The lock file may stay behind after an update, so it is not a stray; a leftover temporary
      // file would be.
      if (n != "." && n != ".." && n != "app" && n != ".app.rsrc-lock") names.push_back(n);
    }
    closedir(dir);
    return names;
  }
  // The exit code of the program. A program ended by a signal also gives a number other than 0,
  // because the shell reports it that way.
  int Run(const std::string& argument = "") const {
    return WEXITSTATUS(std::system(("'" + exe_ + "' " + argument).c_str()));
  }
  // Does a whole update in one go, with each entry of type "DATA" and language 0. With fresh set
  // the update starts without the existing table, which a program that has none yet requires.
  bool Write(std::initializer_list<std::pair<const char*, std::string>> named, BOOL fresh = FALSE) {
    HANDLE u = BeginUpdateResourceA(system_.c_str(), fresh);
    if (!u) return false;
    for (const auto& [name, bytes] : named)
      if (!UpdateResourceA(u, "DATA", name, 0, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size())))
        return false;
    // A failed end keeps the handle open so that it can be tried again; this helper gives up
    // instead and discards it, which also lets the next update begin.
    if (EndUpdateResourceA(u, FALSE)) return true;
    EXPECT_TRUE(EndUpdateResourceA(u, TRUE)) << "a failed update stays open until discarded";
    return false;
  }
  std::string root_, exe_, system_;
};

// Copies the bytes with their size, since resources need not end in a NUL. The resource must have
// been found, and the module must still be loaded.
std::string ResourceText(HMODULE m, HRSRC r) {
  return std::string(static_cast<const char*>(LockResource(LoadResource(m, r))), SizeofResource(m, r));
}

// Follows one file from having no table, through a first table and a partial update, to a damaged
// one. The raw bytes are checked against the layout before the API reads them back.
TEST_F(ResourcesTest, TableIsAppendedAndReadBack) {
  const std::string image = Read(exe_);
  EXPECT_EQ(nullptr, LoadLibraryExA(system_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_EXE_FORMAT), GetLastError()) << "no table yet";
  EXPECT_EQ(nullptr, BeginUpdateResourceA(system_.c_str(), FALSE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_EXE_FORMAT), GetLastError());

  HANDLE u = BeginUpdateResourceA(system_.c_str(), TRUE);
  ASSERT_NE(nullptr, u);
  std::string big(100000, 'b');
  ASSERT_TRUE(UpdateResourceA(u, "ZELSIGNATURE", "IDR_ZELCCBASE", 0, big.data(), static_cast<DWORD>(big.size())));
  ASSERT_TRUE(UpdateResourceA(u, RT_MANIFEST, MAKEINTRESOURCEA(1), 0, const_cast<char*>("<m/>"), 4));
  // The same type and name are stored twice with different languages, so the later lookups have to
  // choose by language.
  ASSERT_TRUE(UpdateResourceA(u, "Kind", "Name", 0x0416, const_cast<char*>("pt"), 2));
  ASSERT_TRUE(UpdateResourceA(u, "Kind", "Name", 0x0409, const_cast<char*>("en"), 2));
  ASSERT_TRUE(EndUpdateResourceA(u, FALSE));
  EXPECT_EQ(0, Run()) << "the program still runs";
  const std::string signed_ = Read(exe_);
  EXPECT_EQ(image, signed_.substr(0, image.size())) << "the image is kept as it was";
  EXPECT_EQ("ZELCCRSC", signed_.substr(signed_.size() - 32, 8));
  {
    // The footer: magic, format, the table's CRC-32, the table's offset and length (little-endian).
    auto field = [&](size_t at, int bytes) {
      // Starts from the highest byte, so the bytes 01 02 give 0x0201. The cast to BYTE keeps a
      // char above 0x7F from being widened as a negative number.
      unsigned long long v = 0;
      for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<BYTE>(signed_[signed_.size() - 32 + at + i]);
      return v;
    };
    const unsigned long long offset = field(16, 8), length = field(24, 8);
    // The table starts exactly where the old image ended, and the 32-byte footer follows it with
    // nothing in between.
    ASSERT_EQ(offset, image.size());
    ASSERT_EQ(offset + length + 32, signed_.size());
    uint32_t crc = 0xFFFFFFFFu;  // bit by bit, as the format defines it
    for (size_t i = offset; i < offset + length; ++i) {
      crc ^= static_cast<BYTE>(signed_[i]);
      // Subtracting the lowest bit from 0 gives a mask of all ones or of zeros, so the polynomial
      // is mixed in only when the bit shifted out was 1.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    // The CRC is inverted at the end, and it covers the table alone, neither the image nor the
    // footer.
    EXPECT_EQ(field(12, 4), ~crc);
  }

  HMODULE m = LoadLibraryExA(system_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(nullptr, m);
  HRSRC r = FindResourceA(m, "idr_zelccbase", "zelSignature");
  ASSERT_NE(nullptr, r) << "text names and types are not case-sensitive";
  EXPECT_EQ(big, ResourceText(m, r));
  r = FindResourceA(m, "#1", RT_MANIFEST);
  ASSERT_NE(nullptr, r) << "\"#1\" names the number 1";
  EXPECT_EQ("<m/>", ResourceText(m, r));
  ASSERT_NE(nullptr, r = FindResourceExA(m, "KIND", "NAME", 0x0409));
  EXPECT_EQ("en", ResourceText(m, r));
  EXPECT_EQ(nullptr, FindResourceExA(m, "KIND", "NAME", 0x0407));
  // The error tells which part was missing: the language here, the name and the type in the
  // lookups below.
  EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND), GetLastError());
  EXPECT_NE(nullptr, FindResourceA(m, "NAME", "KIND")) << "any language when there is no neutral one";
  EXPECT_EQ(nullptr, FindResourceA(m, "OTHER", "KIND"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND), GetLastError());
  EXPECT_EQ(nullptr, FindResourceA(m, "NAME", "NOKIND"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND), GetLastError());
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_FALSE(FreeLibrary(m));

  // Updates keep what they do not change; null data deletes.
  u = BeginUpdateResourceA(system_.c_str(), FALSE);
  ASSERT_NE(nullptr, u);
  ASSERT_TRUE(UpdateResourceA(u, "Kind", "Name", 0x0416, nullptr, 0));
  ASSERT_TRUE(EndUpdateResourceA(u, FALSE));
  m = LoadLibraryExA(system_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_NE(nullptr, FindResourceA(m, "IDR_ZELCCBASE", "ZELSIGNATURE"));
  EXPECT_EQ(nullptr, FindResourceExA(m, "Kind", "Name", 0x0416));
  FreeLibrary(m);

  // A damaged table is refused as a whole.
  std::string damaged = Read(exe_);
  // Flips a single bit inside the table, which begins at image.size(). The sum no longer matches,
  // so even the entries that were not touched become unreadable.
  damaged[image.size() + 20] ^= 1;
  std::ofstream(exe_, std::ios::binary) << damaged;
  EXPECT_EQ(nullptr, LoadLibraryExA(system_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_EXE_FORMAT), GetLastError());
  std::ofstream(root_ + "/text.txt") << "not a program";
  // Starting afresh does not skip the check that the file is a program.
  EXPECT_EQ(nullptr, BeginUpdateResourceA(platform::SystemPath(root_ + "/text.txt").c_str(), TRUE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_EXE_FORMAT), GetLastError());

  // The running test program has no table: its lookups fail cleanly.
  EXPECT_EQ(nullptr, FindResourceA(GetModuleHandleA(nullptr), "IDR_ZELCCBASE", "ZELSIGNATURE"));
}

// A file loaded again unchanged reads as before (its table is remembered); a change in place, even
// one that puts the old modification time back, is read anew.
TEST_F(ResourcesTest, AnUnchangedFileIsReadAgainAndAChangedOneAnew) {
  ASSERT_TRUE(Write({{"NOTE", "first"}}, TRUE));
  const auto settle = [&] {
    // Access and modification time both go to the same fixed moment, so after each settle the time
    // cannot show that the file changed.
    const timespec old[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, exe_.c_str(), old, 0));
  };
  settle();
  // The second round loads a file that has not changed since the first, and must give the same
  // answer.
  for (int round = 0; round < 2; ++round) {
    HMODULE m = LoadLibraryExA(system_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, m) << round;
    HRSRC r = FindResourceA(m, "NOTE", "DATA");
    ASSERT_NE(nullptr, r) << round;
    EXPECT_EQ("first", ResourceText(m, r)) << round;
    FreeLibrary(m);
  }
  // The same size, another text: the entry's bytes move nowhere, the table's sum changes.
  const std::string first = Read(exe_);
  std::string changed = first;
  // Searches from the end because the table is appended after the image, which might contain the
  // same text itself.
  const size_t at = changed.rfind("first");
  ASSERT_NE(std::string::npos, at);
  // Both words have five letters, so the file size and the entry's place stay the same and only
  // the content can give the change away.
  changed.replace(at, 5, "other");
  std::ofstream(exe_, std::ios::binary) << changed;
  settle();
  EXPECT_EQ(nullptr, LoadLibraryExA(system_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE))
      << "the table's sum no longer matches";
  EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_EXE_FORMAT), GetLastError());
  // The good table has to be back first: the update below builds on the existing one and would be
  // refused while it is damaged.
  std::ofstream(exe_, std::ios::binary) << first;
  ASSERT_TRUE(Write({{"NOTE", "third"}}));
  settle();
  HMODULE m = LoadLibraryExA(system_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(nullptr, m);
  HRSRC r = FindResourceA(m, "NOTE", "DATA");
  ASSERT_NE(nullptr, r);
  EXPECT_EQ("third", ResourceText(m, r));
  FreeLibrary(m);
}

TEST_F(ResourcesTest, AFailedUpdateLeavesTheFileAsItWas) {
  ASSERT_TRUE(Write({{"A", "first"}}, TRUE));
  // Set by hand so that the check at the end can tell a kept mode from a default one.
  ASSERT_EQ(0, chmod(exe_.c_str(), 0750));
  const std::string before = Read(exe_);
  // Makes the update fail at each of six steps in turn. After each one the file must be the same
  // byte for byte, with no temporary file beside it.
  for (int step = 1; step <= 6; ++step) {
    SCOPED_TRACE(step);
    platform::FailResourceUpdateAt(step);
    EXPECT_FALSE(Write({{"A", "second"}, {"B", std::string(5000, 'x')}}));
    EXPECT_EQ(before, Read(exe_));
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(Strays().empty()) << Strays().front();
  }
  // A failed end can be tried again.
  HANDLE u = BeginUpdateResourceA(system_.c_str(), FALSE);
  ASSERT_TRUE(UpdateResourceA(u, "DATA", "A", 0, const_cast<char*>("second"), 6));
  platform::FailResourceUpdateAt(6);
  EXPECT_FALSE(EndUpdateResourceA(u, FALSE));
  // Succeeds without the failure being switched off, so a requested failure strikes once, and the
  // handle still holds the queued change.
  EXPECT_TRUE(EndUpdateResourceA(u, FALSE));
  struct stat st {};
  ASSERT_EQ(0, stat(exe_.c_str(), &st));
  EXPECT_EQ(0750u, st.st_mode & 07777) << "the mode is kept";
  EXPECT_TRUE(Strays().empty());
}

TEST_F(ResourcesTest, OneUpdaterAtATimeAndARunningProgramIsKept) {
  ASSERT_TRUE(Write({{"A", "first"}}, TRUE));
  HANDLE first = BeginUpdateResourceA(system_.c_str(), FALSE);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(nullptr, BeginUpdateResourceA(system_.c_str(), FALSE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  // Discarding gives up the claim on the file; the Write further down could not begin otherwise.
  EXPECT_TRUE(EndUpdateResourceA(first, TRUE));
  // The program runs while its file is replaced, and ends normally.
  std::thread running([&] { EXPECT_EQ(0, Run("300")); });
  // Gives the program a tenth of a second to start, so that its file is replaced while it is
  // running.
  usleep(100000);
  EXPECT_TRUE(Write({{"A", std::string(200000, 'r')}}));
  running.join();
  EXPECT_EQ(0, Run());
}

// A VS_VERSIONINFO block with one string table.
std::vector<BYTE> VersionBlock() {
  // Builds a tree of nodes. Each has a 6-byte head (length, value length, type), a UTF-16 key with
  // its terminator, padding to 4 bytes, then its value or its children.
  std::vector<BYTE> b;
  const auto put16 = [&](size_t at, WORD v) {
    b[at] = static_cast<BYTE>(v);
    b[at + 1] = static_cast<BYTE>(v >> 8);
  };
  const auto align = [&] {
    while (b.size() % 4) b.push_back(0);
  };
  // Opens a node and answers its offset; its length is set by Close.
  const auto open = [&](const char16_t* key, WORD valueLength, WORD type) {
    align();
    // An offset and not a pointer, because the vector may move its bytes as it grows.
    const size_t at = b.size();
    b.resize(at + 6);
    put16(at + 2, valueLength);
    put16(at + 4, type);
    for (const char16_t* k = key;; ++k) {
      b.push_back(static_cast<BYTE>(*k));
      b.push_back(static_cast<BYTE>(*k >> 8));
      if (!*k) break;
    }
    align();
    return at;
  };
  // The length covers the head, key, padding, value and all children, so a node is closed only
  // after they are in. For ProductName that is 6 + 24 + 2 + 12 = 44 bytes.
  const auto close = [&](size_t at) { put16(at, static_cast<WORD>(b.size() - at)); };
  const size_t root = open(u"VS_VERSION_INFO", sizeof(VS_FIXEDFILEINFO), 0);
  VS_FIXEDFILEINFO fixed{};
  fixed.dwSignature = 0xFEEF04BD;
  // Each half holds two 16-bit numbers, so together with the next line this is version 4.0.10.0.
  fixed.dwFileVersionMS = 0x00040000;
  fixed.dwFileVersionLS = 0x000A0000;
  const auto* f = reinterpret_cast<const BYTE*>(&fixed);
  b.insert(b.end(), f, f + sizeof fixed);
  const size_t sfi = open(u"StringFileInfo", 0, 1);
  const size_t table = open(u"040904B0", 0, 1);
  // For text the value length counts characters and not bytes: "zelcc" with its terminator is 6,
  // stored in 12 bytes.
  const size_t value = open(u"ProductName", 6, 1);
  for (char16_t c : std::u16string(u"zelcc\0", 6)) {
    b.push_back(static_cast<BYTE>(c));
    b.push_back(static_cast<BYTE>(c >> 8));
  }
  close(value);
  close(table);
  close(sfi);
  close(root);
  return b;
}

TEST_F(ResourcesTest, VersionInformation) {
  std::vector<BYTE> block = VersionBlock();
  HANDLE u = BeginUpdateResourceA(system_.c_str(), TRUE);
  ASSERT_TRUE(UpdateResourceA(u, RT_VERSION, MAKEINTRESOURCEA(1), 0, block.data(), static_cast<DWORD>(block.size())));
  ASSERT_TRUE(EndUpdateResourceA(u, FALSE));
  // Starts at 1 so that the 0 expected below shows that the call wrote it.
  DWORD handle = 1;
  const DWORD size = GetFileVersionInfoSizeA(system_.c_str(), &handle);
  EXPECT_EQ(0u, handle);
  ASSERT_GE(size, block.size());
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(system_.c_str(), 0, size, info.data()));
  void* p = nullptr;
  UINT n = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", &p, &n));
  ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), n);
  EXPECT_EQ(0x000A0000u, static_cast<VS_FIXEDFILEINFO*>(p)->dwFileVersionLS);
  // The table was stored as "040904B0", so the path is matched without regard to case. The value
  // comes back as narrow text although the block holds UTF-16.
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904b0\\ProductName", &p, &n));
  EXPECT_STREQ("zelcc", static_cast<char*>(p));
  EXPECT_EQ(6u, n);
  EXPECT_FALSE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904b0\\Missing", &p, &n));
}

}  // namespace

namespace {

// Appends the lowest bytes first: 40 in four bytes gives 28 00 00 00 in hex. At most 4 bytes may
// be asked for, as unsigned has no more bits to shift.
void Put(std::string* out, unsigned value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A 32-bit icon image (header, colour, mask) of the given size.
std::string IconImageBits(int size) {
  // The header is 40 bytes: 12 for the three numbers, 4 for planes and depth, 24 zeros. Its height
  // is doubled because it counts colour and mask rows together. Mask rows take one bit per pixel,
  // padded to 4 bytes, so size 16 gives 40 + 1024 + 64 = 1128 bytes.
  std::string bits;
  for (unsigned v : {40u, static_cast<unsigned>(size), static_cast<unsigned>(2 * size)}) Put(&bits, v, 4);
  Put(&bits, 1, 2);
  Put(&bits, 32, 2);
  bits.append(24, '\0');
  for (int i = 0; i < size * size; ++i) bits += std::string("\x20\x40\x80\xFF", 4);
  bits.append(static_cast<size_t>(((size + 31) / 32) * 4 * size), '\0');
  return bits;
}

// Width of the icon's bitmap, or 0 for no icon. GetIconInfo hands out new bitmaps, which the
// caller must delete; an icon without a colour bitmap is measured by its mask.
int IconWidth(HICON icon) {
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

}  // namespace

TEST_F(ResourcesTest, IconsOfAProgramAndOfAnIconFile) {
  const std::vector<std::string> images = {IconImageBits(16), IconImageBits(32)};
  // The icon file: a directory with offsets; the program's group: the same entries naming RT_ICONs.
  std::string file, group;
  for (std::string* head : {&file, &group}) {
    Put(head, 0, 2);
    Put(head, 1, 2);
    Put(head, 2, 2);
  }
  // The images start behind the 6-byte head and two 16-byte entries, at 38; the second one follows
  // at 38 + 1128 = 1166.
  size_t offset = 6 + 16 * images.size();
  for (size_t i = 0; i < images.size(); ++i) {
    const int size = i == 0 ? 16 : 32;
    for (std::string* entry : {&file, &group}) {
      Put(entry, static_cast<unsigned>(size), 1);
      Put(entry, static_cast<unsigned>(size), 1);
      Put(entry, 0, 2);
      Put(entry, 1, 2);
      Put(entry, 32, 2);
      Put(entry, static_cast<unsigned>(images[i].size()), 4);
    }
    // The two kinds of entry differ only at the end: the file's gives a 4-byte offset, 16 bytes in
    // all, and the group's a 2-byte RT_ICON number, 14 bytes in all.
    Put(&file, static_cast<unsigned>(offset), 4);
    Put(&group, static_cast<unsigned>(i + 1), 2);
    offset += images[i].size();
  }
  for (const std::string& image : images) file += image;
  const std::string icoHost = root_ + "/Main.ICO";
  std::ofstream(icoHost, std::ios::binary) << file;

  const int large = GetSystemMetrics(SM_CXICON), small = GetSystemMetrics(SM_CXSMICON);
  // If both sizes were equal, the width could not show which of the two icons was handed out.
  ASSERT_NE(large, small);
  struct Case {
    const char* what;
    std::string path;
    int index;
    UINT count;  // of extracted icons
  };
  // The program carries no icons yet.
  HICON big = nullptr, little = nullptr;
  EXPECT_EQ(0u, ExtractIconExA(system_.c_str(), 0, &big, &little, 1));
  EXPECT_EQ(nullptr, big);
  HANDLE u = BeginUpdateResourceA(system_.c_str(), TRUE);
  ASSERT_NE(nullptr, u);
  ASSERT_TRUE(UpdateResourceA(u, RT_GROUP_ICON, "MAIN", 0, group.data(), static_cast<DWORD>(group.size())));
  // Numbered from 1, to match the numbers written into the group above.
  for (size_t i = 0; i < images.size(); ++i)
    ASSERT_TRUE(UpdateResourceA(u, RT_ICON, MAKEINTRESOURCEA(i + 1), 0, const_cast<char*>(images[i].data()),
                                static_cast<DWORD>(images[i].size())));
  ASSERT_TRUE(EndUpdateResourceA(u, FALSE));

  const Case cases[] = {{"program", system_, 0, 1},
                        {"icon file, extension in any case", platform::SystemPath(icoHost), 0, 1},
                        {"program, no second icon", system_, 1, 0},
                        {"missing file", platform::SystemPath(root_ + "/none.ico"), 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    big = little = nullptr;
    EXPECT_EQ(c.count, ExtractIconExA(c.path.c_str(), c.index, &big, &little, 1));
    // Each icon must come in the size the system uses for its slot; where nothing is extracted the
    // handles stay null and IconWidth gives 0.
    EXPECT_EQ(c.count ? large : 0, IconWidth(big));
    EXPECT_EQ(c.count ? small : 0, IconWidth(little));
    // Extracted icons belong to the caller, who has to destroy them.
    for (HICON icon : {big, little}) {
      if (icon) DestroyIcon(icon);
    }
    if (c.count) {
      // Index -1 without buffers asks how many icons there are. Two images of one group count as a
      // single icon.
      EXPECT_EQ(1u, ExtractIconExA(c.path.c_str(), -1, nullptr, nullptr, 0));
    }
  }
}
