// zelpack: packs a folder into a package, signs a copy of zelcc with an application, and tells what
// an executable carries.
//
//   zelpack create OUT.pkg FOLDER [--compress] [--encrypt] [--tagged] [--password-file FILE]
//   zelpack sign OUT ZELCC --def APP.def --attach FILE [--password-file FILE]
//   zelpack info EXE
//   zelpack resources ZELCC CORE.JS ICON.ico      (the build's own step after linking zelcc)
//
// Passwords come from the definitions file ("password" in the section "package") or from a file,
// never from the command line, and are never printed.
#include <platform/files.h>
#include <platform/process.h>
#include <platform/resources.h>
#include <platform/win32.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/dictionary.h"
#include "base/fileext.h"
#include "base/listvalues.h"
#include "base/zelccguid.h"
#include "package/definitions.h"
#include "package/descriptors.h"
#include "package/package.h"
#include "package/signature.h"

namespace {

// Returns 2, so a caller can tell a wrong command line from an operation that failed, which ends
// with 1 through Fail. Commands return the result directly as the exit code of the process.
int Usage() {
  std::fprintf(stderr,
               "usage: zelpack create OUT.pkg FOLDER [--compress] [--encrypt] [--tagged] [--password-file FILE]\n"
               "       zelpack sign OUT ZELCC --def APP.def --attach FILE [--password-file FILE]\n"
               "       zelpack info EXE\n");
  return 2;
}

// The message goes to stderr and the 1 is handed back, so a command can report and leave in a
// single return statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "zelpack: %s\n", message.c_str());
  return 1;
}

// A path as the system writes it ("\" separated, the host's root as drive C:).
std::string Sys(const std::string& host) {
  // realpath gives null for a path that does not exist yet, as with an output file about to be
  // created. The path is then converted as the caller wrote it, without being made absolute or
  // having its links resolved.
  char resolved[4096];
  return platform::SystemPath(realpath(host.c_str(), resolved) ? resolved : host);
}

// Takes a host path, not one converted by Sys, and reads in binary mode so that no byte is
// changed. An empty file counts as success and gives an empty string; if the file cannot be
// opened, *out keeps its old value.
bool ReadBytes(const std::string& host, std::string* out) {
  std::ifstream in(host, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// The first line of a password file, without its line end.
bool ReadPassword(const std::string& host, std::string* password) {
  // A file holding "abc\r\nxyz" gives "abc". Without a line end find_first_of returns npos, and
  // substr then takes the whole text.
  std::string text;
  if (!ReadBytes(host, &text)) return false;
  *password = text.substr(0, text.find_first_of("\r\n"));
  return true;
}

// One set of options serves every command. ParseOptions accepts an option whatever the command is,
// and each command checks only the fields it needs.
struct Options {
  std::vector<std::string> positional;
  bool compress = false, encrypt = false, tagged = false;
  std::string passwordFile, definitions, attachment;
};

// Returns false for an option that lacks its value and for an unknown word starting with "--".
// Other words become positional in the order given, so options may stand before, between or after
// them.
bool ParseOptions(int argc, char** argv, int from, Options* o) {
  for (int i = from; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference: taking the value also moves the loop past it, so it is not parsed
    // again as an option or a positional. The next word is taken whatever it looks like, even one
    // starting with "--".
    const auto value = [&](std::string* slot) {
      if (i + 1 >= argc) return false;
      *slot = argv[++i];
      return true;
    };
    if (a == "--compress") {
      o->compress = true;
    } else if (a == "--encrypt") {
      o->encrypt = true;
    } else if (a == "--tagged") {
      o->tagged = true;
    } else if (a == "--password-file") {
      if (!value(&o->passwordFile)) return false;
    } else if (a == "--def") {
      if (!value(&o->definitions)) return false;
    } else if (a == "--attach") {
      if (!value(&o->attachment)) return false;
    } else if (a.rfind("--", 0) == 0) {
      return false;
    } else {
      o->positional.push_back(a);
    }
  }
  return true;
}

int Create(const Options& o) {
  if (o.positional.size() != 2) return Usage();
  std::string password;
  if (!o.passwordFile.empty() && !ReadPassword(o.passwordFile, &password))
    return Fail("cannot read the password file " + o.passwordFile);
  const DWORD flags =
      (o.compress ? ZELPKG_COMPRESS : 0) | (o.encrypt ? ZELPKG_ENCRYPT : 0) | (o.tagged ? ZELPKG_TAGGED : 0);
  const std::string out = Sys(o.positional[0]);
  const std::string folder = Sys(o.positional[1]);
  ZELPACKAGE* p = ZELPackageCreate(flags, out.c_str(), ZELPKG_MULTIPLE, password.c_str());
  // The password is wiped as soon as the package has been created, before the result is checked,
  // so the failing path is covered too. explicit_bzero is used because a compiler may drop a plain
  // memset on memory that is not read again.
  explicit_bzero(password.data(), password.size());
  if (!p) return Fail("cannot create " + o.positional[0]);
  WIN32_FIND_DATAA found;
  HANDLE walk = FindFirstFileA((folder + "\\*").c_str(), &found);
  // From here ok carries the state of the whole run: it ends the walk at the first item that
  // cannot be added and decides whether the package is closed as a finished one.
  bool ok = walk != INVALID_HANDLE_VALUE;
  while (ok) {
    const std::string name = found.cFileName;
    // Skips the "." and ".." entries, which would otherwise add the folder to itself and pull in
    // its parent. Top-level names that start with a dot, such as ".git", are left out by the same
    // test.
    if (name[0] != '.') {
      const std::string item = folder + "\\" + name;
      ok = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
               ? ZELPackageAddFolder(p, name.c_str(), item.c_str(), "*", TRUE) != FALSE
               : ZELPackageAddFile(p, name.c_str(), item.c_str()) != FALSE;
      if (!ok) std::fprintf(stderr, "zelpack: cannot add %s\n", item.c_str());
    }
    if (!FindNextFileA(walk, &found)) break;
  }
  if (walk != INVALID_HANDLE_VALUE) FindClose(walk);
  // The short circuit means ZELPackageClose is called only when every item was added. The record
  // is deleted below in either case.
  ok = ok && ZELPackageClose(p, nullptr, 1);
  // Must be read before ZELPackageRecordDelete, after which p may not be used.
  const DWORD count = ZELPackageEntryCount(p);
  ZELPackageRecordDelete(p);
  if (!ok) return Fail("cannot write " + o.positional[0]);
  std::printf("%s: %u files\n", o.positional[0].c_str(), static_cast<unsigned>(count));
  return 0;
}

int Sign(const Options& o) {
  if (o.positional.size() != 2 || o.definitions.empty() || o.attachment.empty()) return Usage();
  const std::string out = Sys(o.positional[0]);
  Dictionary* d = ZELPreprocessDefinitions(nullptr, Sys(o.definitions).c_str(), 0, nullptr, FALSE);
  if (!d) return Fail("cannot read the definitions " + o.definitions);
  auto block = std::make_unique<ZELSignatureBlock>();
  // Fields not set below reach ZELCCSign as zero.
  std::memset(block.get(), 0, sizeof *block);
  ZELReadLoaderDescriptor(d, &block->descriptor);
  std::string password;
  BOOL found = FALSE;
  // The value is copied into password before LLRefFree gives up the dictionary it was read from. A
  // password file, read afterwards, replaces the configured password.
  if (const char* configured = DictionaryGetValue(d, "package", "password", nullptr, &found); found && configured)
    password = configured;
  LLRefFree(d);
  if (!o.passwordFile.empty() && !ReadPassword(o.passwordFile, &password))
    return Fail("cannot read the password file " + o.passwordFile);
  // The field takes 65 bytes, which is 64 characters and the closing zero.
  const bool fits = ZELDescriptorSetText(block->descriptor.payloadPassword, 65, password.c_str(), "password");
  explicit_bzero(password.data(), password.size());
  if (!fits) return Fail("the password is longer than 64 characters");
  // The payload is enciphered unless it is an enciphered package already.
  block->flags = ZELSIGN_ENCIPHERED;
  // Signing is done on the copy, so the given zelcc stays unchanged. FALSE lets the copy replace
  // an existing output file.
  if (!CopyFileA(Sys(o.positional[1]).c_str(), out.c_str(), FALSE)) return Fail("cannot copy " + o.positional[1]);
  const std::string attachment = Sys(o.attachment);
  const BOOL ok = ZELCCSign(out.c_str(), nullptr, block.get(), attachment.c_str(), 0, 0);
  // The block holds the payload password, so it is wiped before the result is looked at, on
  // success and failure alike.
  explicit_bzero(block.get(), sizeof *block);
  if (!ok) return Fail("cannot sign " + o.positional[0] + " (the log tells why)");
  std::printf("%s: signed\n", o.positional[0].c_str());
  return 0;
}

int Info(const Options& o) {
  if (o.positional.size() != 1) return Usage();
  auto block = std::make_unique<ZELSignatureBlock>();
  // A file without a signature is a normal answer here: it prints "unsigned" and exits with 0.
  if (!ZELCCGetSignature(Sys(o.positional[0]).c_str(), block.get(), nullptr, nullptr)) {
    std::printf("unsigned\n");
    return 0;
  }
  // Has to come before the printing below, which passes the descriptor's texts to printf as
  // zero-terminated strings.
  if (!ZELCCSignatureTextValid(block.get())) return Fail("the signature block is damaged");
  // Indexed by subtype, which counts from 1; the first entry only fills place 0. Subtype 2 prints
  // "loader script", and values outside 1 to 3 print "unknown" without touching the table.
  static const char* const kinds[] = {"", "package", "loader script", "loader page"};
  std::printf("type: %u (%s)\n", static_cast<unsigned>(block->type),
              block->type == 0   ? "external loader"
              : block->type == 1 ? "payload inside"
                                 : "unknown");
  if (block->type == 1)
    std::printf("subtype: %u (%s)\n", static_cast<unsigned>(block->subtype),
                block->subtype >= 1 && block->subtype <= 3 ? kinds[block->subtype] : "unknown");
  std::printf("flags: %u\napplication: %s\nversion: %s\nloader: %s\n", static_cast<unsigned>(block->flags),
              block->descriptor.name, block->descriptor.version, block->descriptor.loader);
  explicit_bzero(block.get(), sizeof *block);
  return 0;
}

// The resources zelcc is built with: its version, its main icon, the placeholder signature and the
// core script, enciphered with the internal key.
int Resources(const Options& o) {
  if (o.positional.size() != 3) return Usage();
  const std::string program = Sys(o.positional[0]);
  std::string core;
  if (!ReadBytes(o.positional[1], &core)) return Fail("cannot read " + o.positional[1]);
  // Blowfish in CBC mode works on whole blocks of 8 bytes. Between 1 and 8 zero bytes are added:
  // 13 bytes grow by 3 to 16, and 16 bytes grow by 8 to 24, so at least one zero always follows
  // the script.
  core.append(8 - core.size() % 8, '\0');
  char key[65] = {};
  ZELGetInternalKey(key, 1);
  // Enciphers in place, with core as both source and target, so the plain script is gone from the
  // buffer afterwards.
  const BOOL enciphered = BlowfishEncryptBuffer(static_cast<int>(strnlen(key, 64)), static_cast<DWORD>(core.size()),
                                                key, core.data(), core.data(), BLOWFISH_CBC);
  explicit_bzero(key, sizeof key);
  ZELIconSet icons;
  if (!enciphered || !ZELLoadIconFile(Sys(o.positional[2]).c_str(), &icons))
    return Fail("cannot prepare the resources");
  const WORD version[4] = {4, 0, 10, 0};
  std::vector<BYTE> info = ZELBuildVersionResource(version, "ZELCC");
  const std::string placeholder = std::string("<") + kZELCCGuidBraced + ">";
  // TRUE drops the resources the program already has, so whatever it needs must be added again in
  // this one update.
  HANDLE u = BeginUpdateResourceA(program.c_str(), TRUE);
  bool ok = u != nullptr;
  ok = ok && UpdateResourceA(u, RT_VERSION, MAKEINTRESOURCEA(1), 0, info.data(), static_cast<DWORD>(info.size()));
  ok = ok &&
       UpdateResourceA(u, RT_GROUP_ICON, "ZELCC_MAIN", 0, icons.group.data(), static_cast<DWORD>(icons.group.size()));
  // Image ids start at 1, so the first image gets id 1 and the third id 3. The icon group finds
  // its images by id, so this numbering must agree with the ids stored in icons.group.
  for (size_t i = 0; ok && i < icons.images.size(); ++i)
    ok = UpdateResourceA(u, RT_ICON, MAKEINTRESOURCEA(i + 1), 0, icons.images[i].data(),
                         static_cast<DWORD>(icons.images[i].size()));
  ok = ok && UpdateResourceA(u, "ZELSIGNATURE", "IDR_ZELCCBASE", 0, const_cast<char*>(placeholder.data()),
                             static_cast<DWORD>(placeholder.size()));
  ok = ok && UpdateResourceA(u, "ZELCCJSCORE", "IDR_ZELCCJSCORE", 0, core.data(), static_cast<DWORD>(core.size()));
  // Updates are only collected until EndUpdateResourceA is called. TRUE discards them after a
  // failure, while FALSE below writes them; testing ok first there keeps a discarded handle from
  // being ended twice.
  if (u && !ok) EndUpdateResourceA(u, TRUE);
  if (!ok || !EndUpdateResourceA(u, FALSE)) return Fail("cannot write the resources of " + o.positional[0]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  SetProcessCommandLine(argc, argv);
  if (argc < 2) return Usage();
  Options o;
  // Parsing starts at 2, behind the program name and the command. It runs before the command is
  // looked at, so a bad option gives the usage text even with an unknown command.
  if (!ParseOptions(argc, argv, 2, &o)) return Usage();
  const std::string command = argv[1];
  if (command == "create") return Create(o);
  if (command == "sign") return Sign(o);
  if (command == "info") return Info(o);
  if (command == "resources") return Resources(o);
  return Usage();
}
