// The file-system functions as pages call them: text files in three encodings, streams over files
// with every byte kept, folder trees copied, moved and removed with pattern lists, the file cipher
// and its blocks, attributes, listings, information and the path checks.
#include "script/filesystem.h"

#include <gtest/gtest.h>
#include <platform/files.h>
#include <platform/heap.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "filefixture.h"
#include "ownpage.h"
#include "script/callhelpers.h"
#include "script/pickers.h"

namespace fs = std::filesystem;
using scripttest::Folder;
using scripttest::Page;
using scripttest::Read;
using scripttest::Write;

namespace {

// Script code calling window.external with the arguments; the answer joined with ",".
std::string Call(const std::string& function, const std::string& arguments) {
  return "String(window.external." + function + "(" + arguments + "))";
}

TEST(FileSystemFunctions, TextFilesRoundTripInEachEncoding) {
  Page page;
  Folder folder;
  // "Grüße, € 1" has letters of the ANSI code page outside ASCII.
  page.Eval("var text = 'Gr\\u00fc\\u00dfe, \\u20ac 1';");
  struct Case {
    const char* name;
    unsigned writeFlags;
    unsigned readFlags;
    std::string head;  // the file's first bytes
    const char* encoding;
  };
  const Case cases[] = {
      {"ansi.txt", 1, 1,
       "Gr\xFC\xDF"
       "e",
       "0"},
      {"utf8.txt", 0x80000002u, 4, "\xEF\xBB\xBFGr\xC3\xBC", "2147483650"},
      {"utf16.txt", 0x80000004u, 4, std::string("\xFF\xFEG\0r\0", 6), "2147483652"},
  };
  for (const Case& c : cases) {
    const std::string path = folder.Js(c.name);
    EXPECT_EQ("0", page.Eval(Call("ZELWriteTextFile", path + ", text, " + std::to_string(c.writeFlags)))) << c.name;
    EXPECT_EQ(c.head, Read(folder.Host(c.name)).substr(0, c.head.size())) << c.name;
    EXPECT_EQ(std::string("0,true,") + c.encoding,
              page.Eval("var r = window.external.ZELReadTextFile(" + path + ", " + std::to_string(c.readFlags) +
                        "); [r[0], r[1] == text, r[2]].join()"))
        << c.name;
  }
  // Normalised to UTF-8: the mark goes and is reported.
  Write(folder.Host("marked.txt"), "\xEF\xBB\xBF" "abc");
  EXPECT_EQ("0,abc,2147483650", page.Eval(Call("ZELReadTextFile", folder.Js("marked.txt") + ", 2")));
  // Nothing to write (no conversion) and a folder that does not exist: the old file stays.
  const std::string old = Read(folder.Host("ansi.txt"));
  EXPECT_EQ("2", page.Eval(Call("ZELWriteTextFile", folder.Js("ansi.txt") + ", 'new', 8")));
  EXPECT_EQ(old, Read(folder.Host("ansi.txt")));
  EXPECT_EQ("2,3", page.Eval(Call("ZELWriteTextFile", folder.Js("none/x.txt") + ", 'new', 1")));
  EXPECT_EQ("2,2", page.Eval(Call("ZELReadTextFile", folder.Js("missing.txt") + ", 1")));
  // An array of numbers is written as their low bytes.
  EXPECT_EQ("0", page.Eval(Call("ZELWriteTextFile", folder.Js("bytes.bin") + ", [65, 256 + 66, 0, 67], 1")));
  EXPECT_EQ(std::string("AB\0C", 4), Read(folder.Host("bytes.bin")));
}

// Long texts are converted in slices and their ASCII runs 16 units at a time: characters outside
// ASCII at the edges of those blocks, and a surrogate pair across the edge of a slice, come out
// whole in every form.
TEST(FileSystemFunctions, LongTextsKeepCharactersAtBlockEdges) {
  Page page;
  Folder folder;
  struct Special {
    size_t at;
    char16_t unit;
    const char* ansi;  // the byte in the ANSI code page ("?" for the pair)
    size_t utf8;       // its bytes in UTF-8
  };
  const Special specials[] = {{15, 0xE9, "\xE9", 2},    {16, 0x20AC, "\x80", 3}, {31, 0x152, "\x8C", 2},
                              {131071, 0xD834, "?", 4}, {131072, 0xDD1E, "", 0}, {262143, 0xE9, "\xE9", 2}};
  std::string js = "var u = []; for (var i = 0; i < 300000; ++i) u.push(97 + i % 26);";
  std::string ansi;
  size_t utf8 = 3;
  for (size_t i = 0, k = 0; i < 300000; ++i) {
    if (k < std::size(specials) && specials[k].at == i) {
      js += "u[" + std::to_string(i) + "] = " + std::to_string(specials[k].unit) + ";";
      ansi += specials[k].ansi;
      utf8 += specials[k++].utf8;
    } else {
      ansi += static_cast<char>(97 + i % 26);
      ++utf8;
    }
  }
  page.Eval(js +
            "var text = ''; for (var i = 0; i < u.length; i += 10000) "
            "text += String.fromCharCode.apply(null, u.slice(i, i + 10000));"
            "var narrow = text.replace('\\ud834\\udd1e', '?');");

  EXPECT_EQ("0", page.Eval(Call("ZELWriteTextFile", folder.Js("a.txt") + ", text, 1")));
  EXPECT_TRUE(Read(folder.Host("a.txt")) == ansi);
  EXPECT_EQ("0,true", page.Eval("var r = window.external.ZELReadTextFile(" + folder.Js("a.txt") +
                                ", 1); [r[0], r[1] == narrow].join()"));
  EXPECT_EQ("0", page.Eval(Call("ZELWriteTextFile", folder.Js("u.txt") + ", text, 0x80000002")));
  const std::string bytes = Read(folder.Host("u.txt"));
  EXPECT_EQ(utf8, bytes.size());
  EXPECT_EQ("\xF0\x9D\x84\x9E", bytes.substr(3 + 131071 + 1 + 2 + 1, 4));
  EXPECT_EQ("0,true", page.Eval("var r = window.external.ZELReadTextFile(" + folder.Js("u.txt") +
                                ", 4); [r[0], r[1] == text].join()"));
  // Streams write and read the ANSI form the same way.
  EXPECT_EQ("0,0", page.Eval("var s = window.external.ZELCreateEmptyFSStream(" + folder.Js("s.bin") +
                             "); [s[0], window.external.ZELWriteFSStream(s[1], text)].join()"));
  EXPECT_EQ("0", page.Eval("window.external.ZELCloseFSStream(s[1])"));
  EXPECT_TRUE(Read(folder.Host("s.bin")) == ansi);
  EXPECT_EQ("0,true", page.Eval("var s = window.external.ZELOpenFSStream(" + folder.Js("s.bin") +
                                ", 1); var r = window.external.ZELReadFSStream(s[1], -1); "
                                "window.external.ZELCloseFSStream(s[1]); [r[0], r[1] == narrow].join()"));
}

TEST(FileSystemFunctions, StreamsKeepEveryByte) {
  Page page;
  Folder folder;
  // 70,000 bytes with a NUL every 128.
  page.Eval("var data = ''; for (var i = 0; i < 70000; ++i) data += String.fromCharCode(i % 128);");
  EXPECT_EQ("0,true", page.Eval("var s = window.external.ZELCreateEmptyFSStream(" + folder.Js("s.bin") +
                                "); [s[0], s[1] != null].join()"));
  EXPECT_EQ("0", page.Eval(Call("ZELWriteFSStream", "s[1], data")));
  EXPECT_EQ("0,0", page.Eval(Call("ZELSetFSStreamPointer", "s[1], 0, 0")));
  EXPECT_EQ("0,70000,true", page.Eval("var r = window.external.ZELReadFSStream(s[1], -1); "
                                      "[r[0], r[1].length, r[1] == data].join()"));
  EXPECT_EQ("107", page.Eval(Call("ZELReadFSStream", "s[1], 10")));
  EXPECT_EQ("0,256", page.Eval(Call("ZELSetFSStreamPointer", "s[1], 256, 0")));
  EXPECT_EQ("0,3", page.Eval("var r = window.external.ZELReadFSStream(s[1], 4); [r[0], r[1].charCodeAt(3)].join()"));
  EXPECT_EQ("0,69990", page.Eval(Call("ZELSetFSStreamPointer", "s[1], -10, 2")));
  EXPECT_EQ("0,1000", page.Eval(Call("ZELSetFSStreamPointer", "s[1], 1000, 0")));
  EXPECT_EQ("0", page.Eval(Call("ZELSetEndOfFSStream", "s[1]")));
  EXPECT_EQ("0", page.Eval(Call("ZELFlushFSStream", "s[1]")));
  EXPECT_EQ(1000u, fs::file_size(folder.Host("s.bin")));
  EXPECT_EQ(std::string("\0\1\2", 3), Read(folder.Host("s.bin")).substr(0, 3));
  EXPECT_EQ("0", page.Eval("window.external.ZELCloseFSStream(s[1])"));
  EXPECT_EQ("2", page.Eval("window.external.ZELCloseFSStream(s[1])"));
  EXPECT_EQ("2", page.Eval(Call("ZELReadFSStream", "s[1], 1")));
  EXPECT_EQ("2", page.Eval("window.external.ZELCloseFSStream({})"));

  // A stream made from contents stands after them; its temporary file is named.
  EXPECT_EQ("0,107,true", page.Eval("var c = window.external.ZELCreateFSStreamByContents('a\\u0000b'); "
                                    "[c[0], window.external.ZELReadFSStream(c[1], 1)[0], c[2].length > 0].join()"));
  EXPECT_EQ("0,3", page.Eval("window.external.ZELSetFSStreamPointer(c[1], 0, 0); "
                             "var r = window.external.ZELReadFSStream(c[1], -1); [r[0], r[1].length].join()"));
  EXPECT_EQ("0", page.Eval("window.external.ZELCloseFSStream(c[1])"));
  // Opening: a missing file fails with the system's error; a temporary stream without a path.
  EXPECT_EQ("2,2", page.Eval(Call("ZELOpenFSStream", folder.Js("none.bin") + ", 1")));
  EXPECT_EQ("0", page.Eval("var t = window.external.ZELCreateEmptyFSStream(); "
                           "window.external.ZELCloseFSStream(t[1])"));
  EXPECT_EQ("threw", page.Eval("try { window.external.ZELCreateEmptyFSStream('a', 'b'); 'no' } "
                               "catch (e) { 'threw' }"));
}

TEST(FileSystemFunctions, FolderTreesFollowThePatternList) {
  Page page;
  Folder folder;
  for (const char* name : {"src/a.txt", "src/b.log", "src/sub/c.txt", "src/sub/deep/d.log", "src/.e.txt"})
    Write(folder.Host(name), name);
  EXPECT_EQ("0", page.Eval(Call("ZELCopyDirectory", folder.Js("src") + ", " + folder.Js("copy") + ", '*.txt'")));
  EXPECT_TRUE(fs::exists(folder.Host("copy/a.txt")));
  EXPECT_TRUE(fs::exists(folder.Host("copy/sub/c.txt")));
  EXPECT_FALSE(fs::exists(folder.Host("copy/b.log")));
  EXPECT_FALSE(fs::exists(folder.Host("copy/sub/deep/d.log")));
  EXPECT_FALSE(fs::exists(folder.Host("copy/.e.txt")));

  // Listing: folders before their entries with flag 1, dotted names skipped.
  EXPECT_EQ("0,true,true", page.Eval("var l = window.external.ZELEnumFSChildren(" + folder.Js("copy") +
                                     ", 0).sort(); [l[0], /^file:\\/\\/.*\\\\copy\\\\a\\.txt$/.test(l[1]), "
                                     "/^folder:\\/\\/.*\\\\copy\\\\sub$/.test(l[2])].join()"));
  EXPECT_EQ("6", page.Eval("String(window.external.ZELEnumFSChildren(" + folder.Js("src") + ", 1).length - 1)"));
  // Information on a folder: totals over the tree with flag 1.
  EXPECT_EQ("0,true,49,2,4",
            page.Eval("var i = window.external.ZELGetFSInfo(" + folder.Js("src") + ", 1); i.slice(0, 5).join()"));

  EXPECT_EQ("0", page.Eval(Call("ZELMoveDirectory", folder.Js("copy") + ", " + folder.Js("moved"))));
  EXPECT_TRUE(fs::exists(folder.Host("moved/sub/c.txt")));
  EXPECT_FALSE(fs::exists(folder.Host("copy")));
  // Removing only the ".log" files leaves the folder, which is then not empty.
  EXPECT_EQ("2,145", page.Eval(Call("ZELDeleteDirectory", folder.Js("src") + ", '*.log', ''")));
  EXPECT_FALSE(fs::exists(folder.Host("src/b.log")));
  EXPECT_TRUE(fs::exists(folder.Host("src/a.txt")));
  EXPECT_EQ("0", page.Eval(Call("ZELDeleteDirectory", folder.Js("moved") + ", '', ''")));
  EXPECT_FALSE(fs::exists(folder.Host("moved")));
  // A folder right under the drive root is never removed.
  EXPECT_EQ("2,5", page.Eval(Call("ZELDeleteDirectory", "'C:\\\\zelcc-not-there', '', ''")));
}

TEST(FileSystemFunctions, FilesAndAttributes) {
  Page page;
  Folder folder;
  Write(folder.Host("f.txt"), "12345");
  Write(folder.Host(".dot"), "");
  EXPECT_EQ("0", page.Eval(Call("ZELCopyFSFile", folder.Js("f.txt") + ", " + folder.Js("g.txt"))));
  EXPECT_EQ("0", page.Eval(Call("ZELCopyFSFile", folder.Js("f.txt") + ", " + folder.Js("f.txt"))));
  EXPECT_EQ("0", page.Eval(Call("ZELMoveFSFile", folder.Js("g.txt") + ", " + folder.Js("h.txt"))));
  EXPECT_EQ("12345", Read(folder.Host("h.txt")));
  EXPECT_EQ("0", page.Eval("window.external.ZELIsFSFile(" + folder.Js("h.txt") + ")"));
  EXPECT_EQ("104", page.Eval("window.external.ZELIsFSFile(" + folder.Js("g.txt") + ")"));
  EXPECT_EQ("0", page.Eval("window.external.ZELIsFSDirectory(" + folder.Js() + ")"));
  EXPECT_EQ("104", page.Eval("window.external.ZELIsFSDirectory(" + folder.Js("h.txt") + ")"));
  // Read-only is the write bit; a file opened for writing loses it first.
  EXPECT_EQ("0", page.Eval(Call("ZELSetFSAttributes", folder.Js("h.txt") + ", 4")));
  EXPECT_EQ("0,4", page.Eval(Call("ZELGetFSAttributes", folder.Js("h.txt"))));
  EXPECT_EQ("0", page.Eval("window.external.ZELCheckFSFileAccess(" + folder.Js("h.txt") + ", 1)"));
  EXPECT_EQ("2", page.Eval("window.external.ZELCheckFSFileAccess(" + folder.Js("h.txt") + ", 9)"));
  EXPECT_EQ("2", page.Eval("window.external.ZELCheckFSFileAccess(" + folder.Js("none.txt") + ", 1)"));
  EXPECT_EQ("0,8", page.Eval(Call("ZELGetFSAttributes", folder.Js(".dot"))));
  EXPECT_EQ("0", page.Eval(Call("ZELDeleteFSFile", folder.Js("h.txt"))));
  EXPECT_EQ("2,2", page.Eval(Call("ZELDeleteFSFile", folder.Js("h.txt"))));
  EXPECT_EQ("0,false,5,0,0", page.Eval("window.external.ZELGetFSInfo(" + folder.Js("f.txt") + ", 0).slice(0, 5)"));
  EXPECT_EQ("0,true", page.Eval("var n = window.external.ZELGetFSTemporaryFileName(); "
                                "[n[0], window.external.ZELIsFSFile(n[1]) == 0].join()"));
  EXPECT_EQ("0,true", page.Eval("var d = window.external.ZELGetFSTemporaryFolderName(); "
                                "[d[0], window.external.ZELIsFSDirectory(d[1]) == 0].join()"));
  page.Eval("window.external.ZELDeleteFSFile(n[1]); window.external.ZELDeleteDirectory(d[1], '', '')");
  EXPECT_EQ("0", page.Eval(Call("ZELCreateParentDirectory", folder.Js("p/q/r.txt"))));
  EXPECT_TRUE(fs::is_directory(folder.Host("p/q")));
  EXPECT_EQ("0", page.Eval(Call("ZELCreateDirectory", folder.Js("p/q/s"))));
  EXPECT_EQ("0", page.Eval(Call("ZELCreateDirectory", folder.Js("p/q/s"))));
  EXPECT_EQ("2", page.Eval(Call("ZELCreateDirectory", "''")));
  // The oldest and newest of two files.
  Write(folder.Host("age/old.txt"), "");
  Write(folder.Host("age/new.txt"), "");
  fs::last_write_time(folder.Host("age/old.txt"), fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ("0,true", page.Eval("var a = window.external.ZELGetFileByAge(" + folder.Js("age") +
                                ", '*.txt', 4); [a[0], /\\\\(new|old)\\.txt$/.test(a[1])].join()"));
}

TEST(FileSystemFunctions, PathChecksAndNames) {
  Page page;
  struct Case {
    const char* code;
    const char* answer;
  };
  const Case cases[] = {
      {"window.external.ZELValidateFSPathName('C:\\\\dir\\\\file.txt')", "0"},
      {"window.external.ZELValidateFSPathName('zel:\\\\\\\\server\\\\share')", "0"},
      {"window.external.ZELValidateFSPathName('file:///C:/dir/a.txt')", "0"},
      {"window.external.ZELValidateFSPathName('C:\\\\dir\\\\*.txt')", "2"},
      {"window.external.ZELValidateFSPathName('C:\\\\a:b')", "2"},
      {"window.external.ZELValidateFSPathName('dir\\\\file.txt')", "2"},
      {"window.external.ZELValidateFSFileName('name.txt')", "0"},
      {"window.external.ZELValidateFSFileName('a\\\\b')", "2"},
      {"window.external.ZELValidateFSFileName('a|b')", "2"},
      {"window.external.ZELIsSameFSFullPath('', '')", "0"},
      {"window.external.ZELIsSameFSFullPath('C:\\\\tmp', '')", "2"},
      {"window.external.ZELIsSameFSFullPath('C:\\\\tmp\\\\A', 'c:/tmp/a')", "0"},
      {"window.external.ZELPathCanonicalize('C:\\\\a\\\\.\\\\b\\\\..\\\\c').join()", "0,C:\\a\\c"},
      {"window.external.ZELPathCanonicalize('C:\\\\..\\\\..\\\\x').join()", "0,C:\\x"},
      {"window.external.ZELVolDevToVolDrv('no-such-device').join()", "104"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.answer, page.Eval(c.code)) << c.code;
  // The drive root's device is drive C.
  char device[MAX_PATH + 2] = {};
  ASSERT_NE(0u, QueryDosDeviceA("C:", device, MAX_PATH));
  EXPECT_EQ("0,C:", page.Eval(std::string("window.external.ZELVolDevToVolDrv('") + device + "').join()"));
}

// The cipher over whole files: every size comes back whole in both modes; each 64 KiB block is
// enciphered on its own, so the second deciphers without the first.
TEST(FileSystemFunctions, CipherRoundTripsByBlocks) {
  Page page;
  Folder folder;
  std::mt19937 random(7);
  const std::string key = "correct horse battery";
  for (const size_t size : {0u, 1u, 7u, 8u, 9u, 65535u, 65536u, 65537u, 200000u}) {
    std::string plain(size, '\0');
    for (char& c : plain) c = static_cast<char>(random());
    Write(folder.Host("plain.bin"), plain);
    for (const int flags : {0, 1}) {
      const std::string args = ", '" + key + "', " + std::to_string(flags);
      ASSERT_EQ("0", page.Eval(Call("ZELEncryptFile", folder.Js("plain.bin") + ", " + folder.Js("cipher.bin") + args)))
          << size;
      const std::string cipher = Read(folder.Host("cipher.bin"));
      const size_t padded = (size % 65536 + 7) / 8 * 8 + size / 65536 * 65536;
      ASSERT_EQ(4 + padded, cipher.size()) << size;
      EXPECT_EQ(size, static_cast<BYTE>(cipher[0]) | static_cast<BYTE>(cipher[1]) << 8 |
                          static_cast<size_t>(static_cast<BYTE>(cipher[2])) << 16)
          << size;
      ASSERT_EQ("0", page.Eval(Call("ZELDecryptFile", folder.Js("cipher.bin") + ", " + folder.Js("back.bin") + args)))
          << size;
      EXPECT_TRUE(Read(folder.Host("back.bin")) == plain) << size << " mode flags " << flags;
      if (size == 200000 && flags == 0) {
        std::string second = cipher.substr(4 + 65536, 65536);
        ASSERT_TRUE(BlowfishDecryptBuffer(static_cast<int>(key.size()), 65536, key.data(), second.data(), second.data(),
                                          BLOWFISH_CBC));
        EXPECT_TRUE(second == plain.substr(65536, 65536));
      }
    }
  }
  // A wrong key of 57 characters, a missing source or the source as its own destination leave
  // the destination as it was.
  const std::string before = Read(folder.Host("back.bin"));
  const std::string longKey(57, 'k');
  EXPECT_EQ("2", page.Eval(Call("ZELEncryptFile",
                                folder.Js("plain.bin") + ", " + folder.Js("back.bin") + ", '" + longKey + "', 0")));
  EXPECT_EQ("2", page.Eval(Call("ZELDecryptFile", folder.Js("none.bin") + ", " + folder.Js("back.bin") + ", 'k', 0")));
  EXPECT_EQ("2", page.Eval(Call("ZELEncryptFile", folder.Js("back.bin") + ", " + folder.Js("back.bin") + ", 'k', 0")));
  EXPECT_TRUE(Read(folder.Host("back.bin")) == before);
  // A file that was never enciphered: its first four bytes claim far more than follows.
  Write(folder.Host("plain.txt"), "not enciphered at all");
  EXPECT_EQ("2", page.Eval(Call("ZELDecryptFile", folder.Js("plain.txt") + ", " + folder.Js("out.bin") + ", 'k', 0")));
}

TEST(FileSystemFunctions, Base64FilesAcrossBlocks) {
  Page page;
  Folder folder;
  std::string plain(150001, '\0');
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7 + i / 300);
  Write(folder.Host("plain.bin"), plain);
  for (const int flags : {2, 0}) {
    EXPECT_EQ("0", page.Eval(Call("ZELConvertFileToBase64", folder.Js("plain.bin") + ", " + folder.Js("b64.txt") +
                                                                ", " + std::to_string(flags))));
    const std::string text = Read(folder.Host("b64.txt"));
    EXPECT_EQ(flags ? "\r\n" : std::string(), text.substr(76, flags ? 2 : 0)) << flags;
    EXPECT_EQ(flags != 0, text.find('\r') != std::string::npos) << flags;
    EXPECT_EQ("0",
              page.Eval(Call("ZELConvertFileFromBase64", folder.Js("b64.txt") + ", " + folder.Js("back.bin") + ", 0")));
    EXPECT_TRUE(Read(folder.Host("back.bin")) == plain) << flags;
  }
  // A whole block of line ends between the groups, and an unpadded last group (the unbroken text
  // of the last round holds 49,152 bytes in its first block).
  const std::string head = Read(folder.Host("b64.txt")).substr(0, 65536);
  std::string lines;
  for (int i = 0; i < 32768; ++i) lines += "\r\n";
  Write(folder.Host("gaps.txt"), head + lines + "YWJjZA");
  EXPECT_EQ("0",
            page.Eval(Call("ZELConvertFileFromBase64", folder.Js("gaps.txt") + ", " + folder.Js("gaps.bin") + ", 0")));
  EXPECT_TRUE(Read(folder.Host("gaps.bin")) == plain.substr(0, 49152) + "abcd");
}

// A picker whose thread cannot start answers 1 and keeps nothing: its block and texts are freed and
// the page's callback leaves the interface table.
TEST(FilePickers, APickerThatCannotStartKeepsNothing) {
  Page page;
  ZELSetFileDialogThreads({});
  page.Eval("var calls = 0; function back(r) { ++calls; }");
  const std::string round =
      "[window.external.ZELSelectOpenFileName(back, 't', 'All:*.*', 1, '', 1),"
      " window.external.ZELSelectSaveFileName(back, 't', 'All:*.*', 1, 'x.txt', 0),"
      " window.external.ZELSelectOpenFolderName(back, 'C:\\\\', 't', 0)].join()";
  EXPECT_EQ("1,1,1", page.Eval(round));
  const SIZE_T before = HeapLiveBlocks();
  for (int i = 0; i < 20; ++i) page.Eval(round);
  // Each refused picker used to keep its block and texts (four to five blocks).
  EXPECT_LT(HeapLiveBlocks(), before + 20);
  EXPECT_EQ("0", page.Eval("String(calls)"));
  ZELRegisterFilePickers();
}

// The folder picker takes the page's title when it comes up.
TEST(FilePickers, TheFolderPickerTakesTheRequestsTitle) {
  HWND window = CreateWindowExA(0, "STATIC", "before", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  char title[] = "Choose a folder";
  ZELFolderRequest request{nullptr, title, {}, nullptr};
  EXPECT_EQ(0, ZELFolderPickerCallback(window, BFFM_SELCHANGED, 0, reinterpret_cast<LPARAM>(&request)));
  char text[64] = {};
  GetWindowTextA(window, text, sizeof text);
  EXPECT_STREQ("before", text);
  EXPECT_EQ(0, ZELFolderPickerCallback(window, BFFM_INITIALIZED, 0, reinterpret_cast<LPARAM>(&request)));
  GetWindowTextA(window, text, sizeof text);
  EXPECT_STREQ("Choose a folder", text);
  DestroyWindow(window);
}

// A picker's buffer holds one full path, or the folder and each chosen name; the page gets quoted
// full paths, a name without extension included, and never what the buffer held before.
TEST(FilePickers, ChoicesBecomeQuotedFullPaths) {
  const struct {
    std::string buffer;
    WORD offset;
    const char* result;
  } cases[] = {
      {std::string("C:\\Dir\\a.txt\0", 14), 7, "\"C:\\Dir\\a.txt\""},
      {std::string("C:\\Dir\\README\0", 15), 7, "\"C:\\Dir\\README\""},
      {std::string("C:\\me\\x.txt\0ppData\\Local\\\0", 26), 6, "\"C:\\me\\x.txt\""},
      {std::string("C:\\Dir\0a.txt\0b.txt\0\0", 21), 7, "\"C:\\Dir\\a.txt\",\"C:\\Dir\\b.txt\""},
      {std::string("C:\\\0a.txt\0b\0\0", 13), 4, "\"C:\\a.txt\",\"C:\\b\""},
      {std::string("\0", 1), 0, ""},
  };
  for (const auto& c : cases) {
    std::string buffer = c.buffer + std::string(4, '\0');
    EXPECT_EQ(c.result, ZELFileDialogResult(buffer.c_str(), c.offset)) << c.result;
  }
}

}  // namespace
