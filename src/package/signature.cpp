/*
 * Writes a signature into an executable as one resource, reads it back to find the loader or
 * package the program carries, and edits version, manifest and icon resources. The signature block
 * sits at the resource's end, so readers start there: the internal key opens its descriptor, and a
 * separate payload key opens the content stored ahead of it. ZELCCSign builds this layout;
 * ReadSignature and TakePayload take it apart for the checking functions. An accepted check fills
 * the global loader descriptor and raises a process-wide flag. Writers retry up to five times, and
 * an update handle supplied by the caller is left for the caller to end.
 */
#include "package/signature.h"

#include <platform/process.h>
#include <platform/resources.h>
#include <platform/win32.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "base/crypto.h"
#include "base/encodings.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "base/log.h"
#include "base/resourceext.h"
#include "base/text.h"
#include "base/zelccguid.h"
#include "package/helpers.h"
#include "package/vfs.h"
#include "package/vfshandle.h"

namespace {

// Five attempts with a pause before each but the first, so a write that keeps failing blocks its
// caller for at least four seconds.
constexpr int kWriteAttempts = 5;
constexpr DWORD kWritePauseMs = 1000;
const char kResourceType[] = "ZELSIGNATURE";
const char kResourceName[] = "IDR_ZELCCBASE";

// Raised when ZELCCCheckSignature accepts a signature and not lowered again while the process
// runs.
std::atomic<bool> g_signed{false};

// Marks the start of a valid signature block. It is compared and copied without a terminator, so
// writer and reader must both take its length from this string.
std::string Tag() {
  return std::string("ZELCC.") + kZELCCGuidBraced;
}

// The text that takes a dropped signature's place. It starts with "<" and not with the tag, so it
// can't be taken for a signature.
std::string Placeholder() {
  return std::string("<") + kZELCCGuidBraced + ">";
}

// The internal key in a 129-byte buffer that wipes itself.
struct InternalKey {
  // Larger than the 65 bytes ZELGetInternalKey may write; the whole buffer is wiped, whatever the
  // key's length.
  char text[129] = {};
  // Flag 1 asks for the built-in key even when a package password is configured, so a signature
  // stays readable whatever that setting is.
  InternalKey() { ZELGetInternalKey(text, 1); }
  ~InternalKey() { explicit_bzero(text, sizeof text); }
  int length() const { return static_cast<int>(strnlen(text, 64)); }
};

// A payload key (MD5 text of the password, or the internal or configured key for an empty one).
struct PayloadKey {
  char text[65] = {};
  // A null password counts as an empty one, which selects the internal or configured key instead
  // of an MD5 text.
  explicit PayloadKey(const char* password) { ZELPackageDeriveKey(password ? password : "", text); }
  ~PayloadKey() { explicit_bzero(text, sizeof text); }
  int length() const { return static_cast<int>(strnlen(text, 64)); }
};

// The descriptor as raw bytes, because it is enciphered and deciphered in place inside the block
// while the tag and the length fields stay readable.
BYTE* DescriptorBytes(ZELSignatureBlock* block) {
  return reinterpret_cast<BYTE*>(block) + kDescriptorBlockOffset;
}

// Wipes what a signature block holds of its payload password.
void WipeBlock(ZELSignatureBlock* block) {
  explicit_bzero(block->descriptor.payloadPassword, sizeof block->descriptor.payloadPassword);
  explicit_bzero(DescriptorBytes(block), 4);
}

// The payload of a signature resource: deciphered with `key` when the block says so and without its
// padding. False when the block's lengths do not fit the resource or the padding is damaged.
bool TakePayload(const BYTE* resource, DWORD length, const ZELSignatureBlock& block, const char* key,
                 std::string* payload) {
  // The resource is laid out as payload, optional gap, block. The tail is what follows the
  // payload, and the 64-bit sum keeps a huge payloadLength from wrapping around in the next test.
  const unsigned long long tail = kSignatureBlockSize + ((block.flags & ZELSIGN_GAP) ? kSignatureGapSize : 0);
  // Signing pads to whole 8-byte cipher blocks and adds at least one byte, so a stored payload is
  // neither empty nor of an uneven length.
  if (block.payloadLength == 0 || block.payloadLength % 8 || block.payloadLength + tail > length) return false;
  // Counted back from the end of the resource, so bytes ahead of the payload would not disturb the
  // result.
  payload->assign(reinterpret_cast<const char*>(resource + length - tail - block.payloadLength), block.payloadLength);
  if ((block.flags & ZELSIGN_ENCIPHERED) &&
      !BlowfishDecryptBuffer(static_cast<int>(strnlen(key, 64)), block.payloadLength, key, payload->data(),
                             payload->data(), BLOWFISH_CBC))
    return false;
  // The last byte tells how many padding bytes to drop. A 13-byte script is stored as 16 bytes
  // ending in 3, 3, 3, and cutting 3 gives back 13. A value outside 1 to 8 usually means a wrong
  // key or damaged data.
  const auto pad = static_cast<unsigned char>(payload->back());
  if (pad < 1 || pad > 8 || pad > payload->size()) return false;
  payload->resize(payload->size() - pad);
  return true;
}

// A package record over a package image; null when its header or body is refused.
ZELPACKAGE* OpenImage(const std::string& image, const char* path, const char* password, DWORD keyMode) {
  // Guards the header copy below and the subtraction that gives the body's length.
  if (image.size() < ZELPKG_HEADER_SIZE) return nullptr;
  ZELPACKAGE* r = ZELPackageRecordInit(-1, 0);
  snprintf(r->path, 261, "%s", path);
  // The key must be in the record before the header check, which is called with r->key. The caller
  // owns the record that comes back and releases it with ZELPackageRecordDelete, unless it hands
  // it on.
  ZELPackageSetKey(r, password, keyMode);
  std::memcpy(r->header, image.data(), ZELPKG_HEADER_SIZE);
  if (!ZELPackageCheckHeader(r->key, r) ||
      !ZELPackagePrepareContents(r, reinterpret_cast<const BYTE*>(image.data()) + ZELPKG_HEADER_SIZE,
                                 ZELPackageFlags(r), static_cast<DWORD>(image.size() - ZELPKG_HEADER_SIZE), nullptr)) {
    ZELPackageRecordDelete(r);
    return nullptr;
  }
  return r;
}

std::string ProgramPath() {
  // One byte more than the size passed on, and zeroed, so the path is terminated even when it is
  // cut.
  char path[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
}

// One attempt of a resource writer: its own update unless the caller gave one.
template <typename Changes>
BOOL Attempts(const char* who, const char* path, HANDLE given, Changes changes) {
  // `changes` records its edits in the handle it gets and returns whether they succeeded. It may
  // run several times, so it must be repeatable. With a caller's handle, TRUE means only that the
  // edits are recorded: the file changes when the caller ends that update.
  for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
    if (attempt > 1) Sleep(kWritePauseMs);
    HANDLE update = given ? given : BeginUpdateResourceA(path, FALSE);
    if (!update) {
      ZELTrace("%s: BeginUpdateResource - Error: %d, ZELCC: \"%s\"", who, static_cast<int>(GetLastError()), path);
    } else if (!changes(update)) {
      // TRUE discards the edits of this attempt, so the next one starts from the unchanged file. A
      // caller's handle is left open, since it may hold other edits.
      if (!given) EndUpdateResourceA(update, TRUE);
    } else if (given) {
      return TRUE;
    } else if (EndUpdateResourceExt(update)) {
      return TRUE;
    } else {
      ZELTrace("%s: EndUpdateResource - Error: %d, ZELCC: \"%s\"", who, static_cast<int>(GetLastError()), path);
    }
    ZELTrace("%s: Failed - Retrying in %d ms", who, static_cast<int>(kWritePauseMs));
  }
  return FALSE;
}

// VS_VERSIONINFO nodes.
WORD Load16(const BYTE* p) {
  // Put together byte by byte, low byte first, so it works at odd addresses too: 0x34, 0x12 gives
  // 0x1234.
  return static_cast<WORD>(p[0] | p[1] << 8);
}

size_t Align4(size_t n) {
  // Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
  return (n + 3) & ~static_cast<size_t>(3);
}

// The place of one node in the version block. All positions are offsets from the start of the
// whole block, not from the node; `length` covers the header, key, value and children.
struct Node {
  size_t offset, length, value, valueLength, children;
  WORD type;
  std::u16string key;
};

// Reads the node at `offset`, which has three 16-bit fields (length, value length, type), a
// NUL-terminated UTF-16 key, the value and then the children. `end` is the parent's end. On false
// the node is only partly filled and must not be used.
bool ParseNode(const BYTE* b, size_t offset, size_t end, Node* n) {
  if (offset + 6 > end) return false;
  n->offset = offset;
  n->length = Load16(b + offset);
  const WORD valueLength = Load16(b + offset + 2);
  n->type = Load16(b + offset + 4);
  if (n->length < 6 || offset + n->length > end) return false;
  size_t p = offset + 6;
  n->key.clear();
  for (;; p += 2) {
    if (p + 2 > offset + n->length) return false;
    if (!Load16(b + p)) break;
    n->key += static_cast<char16_t>(Load16(b + p));
  }
  // Value and children start on 4-byte boundaries counted from `b`, so `b` must be the start of
  // the version block and not of an inner node.
  n->value = Align4(p + 2);
  // Type 1 marks text, whose length is stored in characters and not in bytes: 513 characters take
  // 1026 bytes.
  n->valueLength = n->type == 1 ? static_cast<size_t>(valueLength) * 2 : valueLength;
  if (n->value + n->valueLength > offset + n->length) return false;
  n->children = Align4(n->value + n->valueLength);
  return true;
}

// Visits the direct children in order and stops quietly at the first malformed one, so a visitor
// may see only some of them.
template <typename Visit>
void ForEachChild(const BYTE* b, const Node& parent, Visit visit) {
  for (size_t at = parent.children; at < parent.offset + parent.length;) {
    Node child;
    if (!ParseNode(b, at, parent.offset + parent.length, &child)) return;
    visit(child);
    // A child's stored length leaves out the padding behind it. ParseNode refuses lengths under 6,
    // so each step moves forward and the loop ends.
    at = Align4(at + child.length);
  }
}

std::u16string Wide(const char* ansi) {
  // A null text becomes an empty string, and so does a conversion that yields nothing. The
  // converted block is freed here after it has been copied.
  WCHAR* wide = AnsiToWide(ansi ? ansi : "", 0);
  std::u16string out = wide ? std::u16string(reinterpret_cast<const char16_t*>(wide)) : std::u16string();
  HeapFreeExt(wide);
  return out;
}

// Writes the text over a string value in place, cut to the value's room (terminator included).
void OverwriteValue(BYTE* b, const Node& value, const std::u16string& text) {
  // Room in UTF-16 units. The stored value length is not changed, so a later signing finds the
  // same room again; a value with room 513 takes at most 512 characters.
  const size_t room = value.valueLength / 2;
  if (!room) return;
  const size_t n = std::min(text.size(), room - 1);
  // Clears the whole room first, so no tail of a longer earlier text remains and the new text is
  // terminated.
  std::memset(b + value.value, 0, room * 2);
  for (size_t i = 0; i < n; ++i) {
    b[value.value + 2 * i] = static_cast<BYTE>(text[i]);
    b[value.value + 2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
  }
}

// The version block builder.
struct VersionWriter {
  // Nodes are addressed by their offset in this vector and not by pointer, because appending may
  // move the bytes.
  std::vector<BYTE> b;
  void Align() {
    while (b.size() % 4) b.push_back(0);
  }
  void Put16(size_t at, WORD v) {
    b[at] = static_cast<BYTE>(v);
    b[at + 1] = static_cast<BYTE>(v >> 8);
  }
  void PutText(const std::u16string& t) {
    for (char16_t c : t) {
      b.push_back(static_cast<BYTE>(c));
      b.push_back(static_cast<BYTE>(c >> 8));
    }
  }
  // Starts a node and returns its offset for Close. The length field stays zero until then, since
  // it must include children that are still to be written. For type 1 the value length is given in
  // characters, as ParseNode reads it.
  size_t Open(const std::u16string& key, WORD valueLength, WORD type) {
    Align();
    const size_t at = b.size();
    b.resize(at + 6);
    Put16(at + 2, valueLength);
    Put16(at + 4, type);
    PutText(key);
    PutText(std::u16string(1, u'\0'));
    Align();
    return at;
  }
  // Fills in the length once the content is complete. Inner nodes must be closed before outer
  // ones. Padding comes with the next Open, so it counts for the parent but not for this node.
  void Close(size_t at) { Put16(at, static_cast<WORD>(b.size() - at)); }
};

}  // namespace

BOOL ZELIsSigned() {
  return g_signed ? TRUE : FALSE;
}

BOOL ZELCCSignatureTextValid(const ZELSignatureBlock* block) {
  // Only meaningful once the descriptor is deciphered: a wrong key leaves scrambled bytes, and
  // these are very unlikely to pass as text.
  return ZELCheckTextBlock(reinterpret_cast<const BYTE*>(block) + 80, 4096);
}

namespace {

// An executable's signature resource, read in place: the module stays open while it is used.
struct SignatureResource {
  // `bytes` points into this module, so it is valid only as long as this object lives. Copying is
  // deleted because two owners would free the module twice.
  HMODULE module = nullptr;
  const BYTE* bytes = nullptr;
  DWORD size = 0;
  SignatureResource() = default;
  SignatureResource(const SignatureResource&) = delete;
  SignatureResource& operator=(const SignatureResource&) = delete;
  ~SignatureResource() {
    if (module) FreeLibrary(module);
  }
};

// Fills the block with the executable's signature (its descriptor deciphered) and `resource` with
// the whole resource; false when it has none.
bool ReadSignature(const char* executable, ZELSignatureBlock* block, SignatureResource* resource) {
  // Does not test the descriptor's text, so callers must run ZELCCSignatureTextValid before they
  // rely on it. On success the block holds the payload password in the clear, and the caller has
  // to wipe it.
  InternalKey key;
  resource->module = LoadLibraryExA(executable, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!resource->module) {
    ZELTrace("ZELCCGetSignature: Unable to Open \"%s\"", executable);
    return false;
  }
  HRSRC found = FindResourceA(resource->module, kResourceName, kResourceType);
  const DWORD size = found ? SizeofResource(resource->module, found) : 0;
  // Also covers an executable without the resource, for which the size is 0.
  if (size < kSignatureBlockSize) return false;
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(resource->module, found)));
  if (!bytes) return false;
  // The block is the last part of the resource, so it is found without knowing the payload's
  // length. It is copied because deciphering changes it and the mapped resource must stay as it
  // is.
  std::memcpy(block, bytes + size - kSignatureBlockSize, kSignatureBlockSize);
  const std::string tag = Tag();
  if (std::memcmp(block->tag, tag.data(), tag.size()) != 0) {
    ZELTrace("ZELCCGetSignature: Signature not found \"%s\"", executable);
    return false;
  }
  // The internal key is used here because the payload password is itself inside the descriptor.
  if (!BlowfishDecryptBuffer(key.length(), kLoaderDescriptorSize, key.text, DescriptorBytes(block),
                             DescriptorBytes(block), BLOWFISH_CBC))
    return false;
  resource->bytes = bytes;
  resource->size = size;
  return true;
}

}  // namespace

BOOL ZELCCGetSignature(const char* executable, ZELSignatureBlock* block, BYTE** resource, DWORD* resourceLength) {
  SignatureResource held;
  if (!ReadSignature(executable, block, &held)) return FALSE;
  // The module closes on return, so a caller who wants the resource gets a copy to free with
  // HeapFreeExt. In that copy the descriptor is still enciphered; only `block` has it in the
  // clear.
  if (resource) {
    *resource = static_cast<BYTE*>(HeapAllocExt(held.size));
    std::memcpy(*resource, held.bytes, held.size);
    if (resourceLength) *resourceLength = held.size;
  }
  return TRUE;
}

// TRUE also covers an executable without a signature; ZELIsSigned tells the two apart. FALSE means
// that a signature was found and refused. A null `check`, or an empty path in it, checks the
// running program.
BOOL ZELCCCheckSignature(ZELSignatureCheck* check) {
  const std::string executable = check && !check->executable.empty() ? check->executable : ProgramPath();
  ZELTrace("ZELCCCheckSignature: Check Signature for \"%s\"", base::LowerAscii(executable).c_str());
  auto block = std::make_unique<ZELSignatureBlock>();
  std::memset(block.get(), 0, sizeof *block);
  ZELLoaderDescriptor* global = ZELGetLoaderDescriptor();
  // Publishes the descriptor without its password. The flag is raised last, so code that sees it
  // set finds the descriptor filled. Messages that print descriptor fields come before this call,
  // which wipes parts of the block.
  const auto accept = [&](bool sign) {
    std::memcpy(global, &block->descriptor, kLoaderDescriptorSize);
    explicit_bzero(global->payloadPassword, sizeof global->payloadPassword);
    if (sign) g_signed = true;
    WipeBlock(block.get());
    return TRUE;
  };
  const auto refuse = [&]() {
    ZELTrace("ZELCCCheckSignature: [FAILED] - ErrorCode: %d", static_cast<int>(GetLastError()));
    WipeBlock(block.get());
    return FALSE;
  };
  // A naked check takes over the descriptor alone: the payload is neither deciphered nor opened,
  // and the loader path is set to "%1".
  if (check && check->naked) {
    if (!ZELCCGetSignature(executable.c_str(), block.get(), nullptr, nullptr)) return TRUE;
    if (!ZELCCSignatureTextValid(block.get())) {
      ZELTrace("ZELCCCheckSignature: Invalid password");
      return refuse();
    }
    check->loaderPath = "%1";
    return accept(true);
  }
  // The resource is read where the module holds it, not copied.
  SignatureResource held;
  // No signature is not an error: the function succeeds and leaves both the flag and the global
  // descriptor alone.
  if (!ReadSignature(executable.c_str(), block.get(), &held)) return TRUE;
  const BYTE* resource = held.bytes;
  const DWORD length = held.size;
  if (!ZELCCSignatureTextValid(block.get())) {
    ZELTrace("ZELCCCheckSignature: Invalid password");
    return refuse();
  }
  // ZELCCSign refuses passwords over 64 characters, so a longer one can't come from a block it
  // wrote.
  if (strnlen(block->descriptor.payloadPassword, sizeof block->descriptor.payloadPassword) > 64) return refuse();
  const PayloadKey payloadKey(block->descriptor.payloadPassword);
  // Type 0 has no payload; the descriptor only names an external loader. Type 1 carries one, and
  // the subtype tells its form: 1 a package, 2 a script, 3 a page.
  if (block->type == 0) {
    ZELTrace("ZELCCCheckSignature: Signed for External Loader \"%s\"", block->descriptor.loader);
    return accept(true);
  }
  if (block->type != 1) {
    ZELTrace("ZELCCCheckSignature: Signed for unknown type");
    return refuse();
  }
  if (block->subtype == 1) {
    ZELTrace("ZELCCCheckSignature: Signed for External Packager");
    std::string payload;
    // The descriptor's password opens only the payload's outer layer. The package inside is then
    // opened with an empty password.
    ZELPACKAGE* record = TakePayload(resource, length, *block, payloadKey.text, &payload)
                             ? OpenImage(payload, executable.c_str(), "", 0)
                             : nullptr;
    explicit_bzero(payload.data(), payload.size());
    if (!record) return refuse();
    // The record is handed over as the process package and must not be deleted here.
    ZELSetProcessPackage(record);
    ZELTrace("ZELCCCheckSignature: Signed for External packager \"%s\"", block->descriptor.loader);
    return accept(true);
  }
  if (block->subtype != 2 && block->subtype != 3) return refuse();
  ZELTrace("ZELCCCheckSignature: Signed for Internal Loader type %d", static_cast<int>(block->subtype));
  std::string page;
  if (!TakePayload(resource, length, *block, payloadKey.text, &page)) return refuse();
  // A bare script needs a page to run in. It becomes a block labelled ZELLOADER inside a minimal
  // document whose onload handler calls ZELCCExit( 0 ). A subtype 3 payload is already a page and
  // is used unchanged.
  if (block->subtype == 2) {
    char head[2048];
    snprintf(
        head, sizeof head,
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<html><ZEL:Initialize />\r\n<head>\r\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html;charset=UTF-8\">\r\n<title>%s</title>\r\n"
        "</head><body onload=\"window.external.ZELCCExit( 0 );\">\r\n",
        block->descriptor.name);
    page = std::string(head) + "<script language=\"javascript\" type=\"text/javascript\">\r\n\r\n" +
           "ZELLOADER: {\r\n" + page + "\r\n}" + "\r\n\r\n</script>" + "</body></html>";
  }
  std::string url;
  ZELFormatLoadPath(page.c_str(), &url, "html");
  // Without a check structure the address is not reported, but the signature is still accepted.
  if (check) {
    check->loaderPath = url;
    check->loaderInProgramFolder = true;
  }
  return accept(true);
}

// Opens the package carried by any executable, with the password the caller gives instead of the
// one in the descriptor. It leaves the global descriptor and the signed flag alone. The caller
// owns the record; null means there is no signature, no package in it, or a password that doesn't
// fit.
ZELPACKAGE* ZELCCGetEmbededPackage(const char* executable, const char* password) {
  auto block = std::make_unique<ZELSignatureBlock>();
  SignatureResource held;
  if (!ReadSignature(executable, block.get(), &held)) return nullptr;
  const BYTE* resource = held.bytes;
  const DWORD length = held.size;
  ZELPACKAGE* record = nullptr;
  if (!ZELCCSignatureTextValid(block.get())) {
    ZELTrace("ZELCCGetEmbededPackage - ZELCCCheckSignature: Invalid password");
  } else if (block->type == 1 && block->subtype == 1) {
    char key[65] = {};
    // The same password serves twice: it gives the key of the payload here and opens the package
    // itself in OpenImage.
    ZELPackageDeriveKey(password ? password : "", key);
    std::string payload;
    if (TakePayload(resource, length, *block, key, &payload)) record = OpenImage(payload, executable, password, 0);
    explicit_bzero(key, sizeof key);
    explicit_bzero(payload.data(), payload.size());
  }
  WipeBlock(block.get());
  return record;
}

BOOL ZELCCDropSignature(const char* path, HANDLE update) {
  const std::string placeholder = Placeholder();
  // Overwrites the resource instead of deleting it. The placeholder is far shorter than a
  // signature block, so ReadSignature finds no signature afterwards.
  return Attempts("ZELCCDropSignature", path, update, [&](HANDLE u) {
    return UpdateResourceA(u, kResourceType, kResourceName, 0, const_cast<char*>(placeholder.data()),
                           static_cast<DWORD>(placeholder.size()));
  });
}

BOOL ZELCCAddSignature(HANDLE update, const char* path, const void* data, DWORD length) {
  // The result is not needed, because the write below replaces the same resource. With a null
  // `update` these are two separate updates of the file.
  ZELCCDropSignature(path, update);
  return Attempts("ZELCCAddSignature", path, update, [&](HANDLE u) {
    if (UpdateResourceA(u, kResourceType, kResourceName, 0, const_cast<void*>(data), length)) return true;
    ZELTrace("ZELCCAddSignature: UpdateResource - Error: %d, ZELCC: \"%s\"", static_cast<int>(GetLastError()), path);
    return false;
  });
}

BOOL ZELCCSign(const char* path, HANDLE update, const ZELSignatureBlock* descriptor, const void* attachment,
               DWORD attachmentLength, DWORD flags) {
  // Done first because the later steps work on the file at `path`, which may not exist before the
  // copy.
  if ((flags & ZELSIGN_COPY_RUNNING) && !CopyFileExt(ProgramPath().c_str(), path)) {
    ZELTrace("ZELCCSign: AutoCopy failed - \"%s\"", path);
    return FALSE;
  }
  auto block = std::make_unique<ZELSignatureBlock>();
  std::memset(block.get(), 0, sizeof *block);
  // Clears the password on every way out, including the early failures below.
  struct Wiper {
    ZELSignatureBlock* block;
    ~Wiper() { WipeBlock(block); }
  } wiper{block.get()};
  if (flags & ZELSIGN_INHERIT) {
    if (!ZELCCGetSignature(path, block.get(), nullptr, nullptr)) {
      ZELTrace("ZELCCSign: Inherit Signature failed - \"%s\"", path);
      return FALSE;
    }
    // The descriptor and flags are kept, but the earlier payload is not carried over. These fields
    // must restart at zero because attaching adds to them.
    block->type = block->payloadLength = block->subtype = 0;
  } else if (!descriptor) {
    ZELTrace("ZELCCSign: Invalid descriptor - \"%s\"", path);
    return FALSE;
  } else {
    // A caller who passes an attachment must leave type and payloadLength at 0: both are increased
    // below, and the check accepts only types 0 and 1.
    std::memcpy(block.get(), descriptor, sizeof *block);
  }
  const std::string tag = Tag();
  std::memcpy(block->tag, tag.data(), tag.size());
  block->zero = 0;
  const size_t passwordLength = strnlen(block->descriptor.payloadPassword, sizeof block->descriptor.payloadPassword);
  if (passwordLength > 64) {
    ZELTrace("ZELCCSign: [FAILED] Payload password longer than 64 characters - \"%s\"", path);
    return FALSE;
  }
  const PayloadKey payloadKey(block->descriptor.payloadPassword);
  // Runs while the descriptor is still in the clear, and before the signature is written, so an
  // incomplete version text ends the signing with any earlier signature still in place.
  if (!ZELCCChangeVersion(path, &block->descriptor, update)) {
    ZELTrace("ZELCCSign: Change Version failed - \"%s\"", path);
    return FALSE;
  }
  std::string data;
  if (attachment) {
    // With a length of 0 the attachment is a file path; otherwise it is the content itself, and
    // this pointer is not used as a name.
    const char* file = static_cast<const char*>(attachment);
    if (attachmentLength) {
      data.assign(static_cast<const char*>(attachment), attachmentLength);
    } else {
      const DWORD size = ZELGetPathFileSize(file);
      if (size == INVALID_FILE_SIZE) {
        ZELTrace("ZELCCSign: Attach file Invalid size - \"%s\", \"%s\"", path, file);
        return FALSE;
      }
      HANDLE in = CreateFileExt(file, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, 1);
      if (in == INVALID_HANDLE_VALUE) {
        ZELTrace("ZELCCSign: Attach file Open failed - \"%s\", \"%s\"", path, file);
        return FALSE;
      }
      data.resize(size);
      DWORD got = 0;
      // An empty file is accepted without a read. For others a short read counts as a failure, so
      // a cut payload is never signed.
      const BOOL read = !size || (ReadFileExt(in, data.data(), size, &got) && got == size);
      CloseHandleExt(&in);
      if (!read) {
        ZELTrace("ZELCCSign: Attach file Read failed - \"%s\", \"%s\"", path, file);
        return FALSE;
      }
    }
    const char* named = attachmentLength ? "" : file;
    // Content goes before the extension, so a package counts as one whatever its name. Bytes
    // passed in memory have no name and are therefore accepted only as a package.
    if (data.size() >= 10 && std::memcmp(data.data(), "ZELPACKAGE", 10) == 0) {
      block->subtype = 1;
      DWORD packageFlags = 0;
      // A package too short to hold a header keeps flags of 0, and with them the cipher setting of
      // the block.
      if (data.size() >= ZELPKG_HEADER_SIZE) std::memcpy(&packageFlags, data.data() + ZELPKG_OFS_FLAGS, 4);
      // An enciphered package is stored as it is.
      if (packageFlags & ZELPKG_ENCRYPT) block->flags &= ~ZELSIGN_ENCIPHERED;
    } else if (ZELHasExtension(named, "js") || ZELHasExtension(named, "zel")) {
      block->subtype = 2;
    } else if (ZELHasExtension(named, "htm") || ZELHasExtension(named, "html")) {
      block->subtype = 3;
    } else {
      ZELTrace("ZELCCSign: Type is invalid - \"%s\", \"%s\"", path, named);
      return FALSE;
    }
    // Between 1 and 8 bytes are added, each holding that count: 13 bytes get 3, and 16 bytes get
    // 8. Adding a full 8 to an even length keeps the last byte readable as a count, and an empty
    // file still gives a payload of 8 bytes.
    const size_t pad = 8 - data.size() % 8;
    data.append(pad, static_cast<char>(pad));
    if ((block->flags & ZELSIGN_ENCIPHERED) &&
        !BlowfishEncryptBuffer(payloadKey.length(), static_cast<DWORD>(data.size()), payloadKey.text, data.data(),
                               data.data(), BLOWFISH_CBC))
      return FALSE;
    ++block->type;
    // The padded length, since TakePayload uses it to find the start of the payload and removes
    // the padding afterwards.
    block->payloadLength += static_cast<DWORD>(data.size());
  }
  // The gap is written with or without a payload. TakePayload steps over it by its size, so its
  // length and the flag set below have to agree.
  std::string gap(kSignatureGapSize, '\0');
  std::memcpy(gap.data(), tag.data(), tag.size());
  BlowfishEncryptBuffer(payloadKey.length(), kSignatureGapSize - 1, payloadKey.text, gap.data(), gap.data(),
                        BLOWFISH_CBC);
  data += gap;
  block->flags |= ZELSIGN_GAP;
  {
    InternalKey key;
    // Has to follow the last use of the descriptor's fields, as it replaces them in place. The
    // internal key is used so that the block can be opened before the payload password is known.
    BlowfishEncryptBuffer(key.length(), kLoaderDescriptorSize, key.text, DescriptorBytes(block.get()),
                          DescriptorBytes(block.get()), BLOWFISH_CBC);
  }
  // Must be the last part added, because readers look for the block at the very end of the
  // resource.
  data.append(reinterpret_cast<const char*>(block.get()), sizeof *block);
  const BOOL ok = ZELCCAddSignature(update, path, data.data(), static_cast<DWORD>(data.size()));
  explicit_bzero(data.data(), data.size());
  return ok;
}

BOOL ZELCCChangeVersion(const char* path, const ZELLoaderDescriptor* descriptor, HANDLE update) {
  // Stays at 0xFFFF in each part when the descriptor has no readable version. One to three
  // numbers, such as "1.2", are refused instead of being filled up.
  unsigned v[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  const int read = sscanf(descriptor->version, "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
  if (read >= 1 && read < 4) {
    ZELTrace("ZELCCChangeVersion: [FAILED] Incomplete version info \"%s\" - Version info MUST be in format \"x.x.x.x\"",
             descriptor->version);
    return FALSE;
  }
  if (read < 1) v[0] = v[1] = v[2] = v[3] = 0xFFFF;
  const std::u16string internal = Wide("ZELCC 4.0.10 RELEASE");
  const struct {
    const char* name;
    std::u16string text;
  } strings[] = {{"CompanyName", Wide(descriptor->publisherName)},
                 {"CompanyDescription", Wide(descriptor->publisherDescription)},
                 {"ProductName", Wide(descriptor->name)},
                 {"FileDescription", Wide(descriptor->name)},
                 {"ProductVersion", Wide(descriptor->version)},
                 {"FileVersion", Wide(descriptor->version)},
                 {"InternalName", internal}};
  for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
    if (attempt > 1) Sleep(kWritePauseMs);
    HANDLE u = update ? update : BeginUpdateResourceA(path, FALSE);
    bool ok = false;
    // Reads the file on disk, so edits still waiting in the caller's update are not seen here.
    const DWORD size = u ? GetFileVersionInfoSizeA(path, nullptr) : 0;
    std::vector<BYTE> info(size);
    Node root;
    // The root's own length is the limit for parsing, and only that many bytes are written back.
    // The value must be large enough for the fixed structure that is laid over it next. An
    // executable without such a version block runs through all the attempts before it fails.
    if (size && GetFileVersionInfoA(path, 0, size, info.data()) &&
        ParseNode(info.data(), 0, Load16(info.data()), &root) && root.valueLength >= sizeof(VS_FIXEDFILEINFO)) {
      BYTE* b = info.data();
      auto* fixed = reinterpret_cast<VS_FIXEDFILEINFO*>(b + root.value);
      fixed->dwFileVersionMS = fixed->dwProductVersionMS = (v[0] & 0xFFFF) << 16 | (v[1] & 0xFFFF);
      fixed->dwFileVersionLS = fixed->dwProductVersionLS = (v[2] & 0xFFFF) << 16 | (v[3] & 0xFFFF);
      // Walks from StringFileInfo through each language table to its strings. Values are
      // overwritten in place, so the block keeps its size; a name that the executable doesn't have
      // is not added.
      ForEachChild(b, root, [&](const Node& section) {
        if (section.key != u"StringFileInfo") return;
        ForEachChild(b, section, [&](const Node& table) {
          ForEachChild(b, table, [&](const Node& value) {
            for (const auto& s : strings)
              if (value.key == Wide(s.name)) OverwriteValue(b, value, s.text);
          });
        });
      });
      ok =
          UpdateResourceA(u, RT_VERSION, MAKEINTRESOURCEA(1), 0, b, root.length) && (update || EndUpdateResourceExt(u));
    }
    if (ok) return TRUE;
    if (u && !update) EndUpdateResourceA(u, TRUE);
    ZELTrace("ZELCCChangeVersion: Failed - Retrying in %d ms", static_cast<int>(kWritePauseMs));
  }
  return FALSE;
}

// Works in two separate updates: the first removes the manifest with number 1, the second writes
// the new one. Each attempt starts again with the removal.
BOOL ZELCCEmbedManifest(const char* path, const char* text, DWORD length) {
  for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
    if (attempt > 1) Sleep(kWritePauseMs);
    bool ok = false;
    HANDLE u = BeginUpdateResourceA(path, FALSE);
    if (!u) {
      ZELTrace("ZELCCEmbedManifest: #1 BeginUpdateResource - Error: %d, ZELCC: \"%s\"",
               static_cast<int>(GetLastError()), path);
    } else if (!UpdateResourceA(u, RT_MANIFEST, MAKEINTRESOURCEA(1), 0, nullptr, 0)) {
      ZELTrace("ZELCCEmbedManifest: #1 UpdateResource - Error: %d, ZELCC: \"%s\"", static_cast<int>(GetLastError()),
               path);
      EndUpdateResourceA(u, TRUE);
    } else if (!EndUpdateResourceExt(u)) {
      ZELTrace("ZELCCEmbedManifest: #1 EndUpdateResource - Error: %d, ZELCC: \"%s\"", static_cast<int>(GetLastError()),
               path);
    } else {
      ok = true;
    }
    // An empty text asks for removal only, so the work is done here.
    if (ok && (!text || !length || !*text)) {
      ZELTrace("ZELCCEmbedManifest: #2 - Contents is Empty");
      return TRUE;
    }
    if (ok) {
      // The log needs a terminated string, and `text` comes with a length instead.
      const std::string manifest(text, length);
      ZELTrace("ZELCCEmbedManifest: #2 - Contents: \"%s\"", manifest.c_str());
      ok = false;
      u = BeginUpdateResourceA(path, FALSE);
      if (!u) {
        ZELTrace("ZELCCEmbedManifest: #2 BeginUpdateResource - Error: %d, ZELCC: \"%s\"",
                 static_cast<int>(GetLastError()), path);
      } else if (!UpdateResourceA(u, RT_MANIFEST, MAKEINTRESOURCEA(1), 0, const_cast<char*>(text), length)) {
        ZELTrace("ZELCCEmbedManifest: #2 UpdateResource - Error: %d, ZELCC: \"%s\"", static_cast<int>(GetLastError()),
                 path);
        EndUpdateResourceA(u, TRUE);
      } else if (!EndUpdateResourceExt(u)) {
        ZELTrace("ZELCCEmbedManifest: #2 EndUpdateResource - Error: %d, ZELCC: \"%s\"",
                 static_cast<int>(GetLastError()), path);
      } else {
        return TRUE;
      }
    }
    ZELTrace("ZELCCEmbedManifest: Failed - Retrying in %d ms", static_cast<int>(kWritePauseMs));
  }
  return FALSE;
}

BOOL ZELLoadIconFile(const char* path, ZELIconSet* icons) {
  BYTE* data = nullptr;
  LONG size = 0;
  if (!ReadFileToBuffer(path, &data, &size) || !data || size < 6) {
    HeapFreeExt(data);
    return FALSE;
  }
  // Frees the file's buffer on every return below.
  std::unique_ptr<BYTE, void (*)(void*)> held(data, HeapFreeExt);
  // An icon file has a 6-byte header and then 16 bytes per image. With two images at least 6 + 32
  // = 38 bytes must be there.
  const WORD count = Load16(data + 4);
  if (Load16(data + 2) != 1 || 6 + 16ul * count > static_cast<unsigned long>(size)) return FALSE;
  // The resource form of the directory has 14 bytes per image, so two images give 6 + 28 = 34
  // bytes. When a later entry is refused, the set is left partly filled and is not for use.
  icons->group.assign({0, 0, 1, 0, static_cast<BYTE>(count), static_cast<BYTE>(count >> 8)});
  icons->images.clear();
  for (WORD i = 0; i < count; ++i) {
    const BYTE* e = data + 6 + 16 * i;
    DWORD bytes, offset;
    std::memcpy(&bytes, e + 8, 4);
    std::memcpy(&offset, e + 12, 4);
    // Added in 64 bits, so a large offset and size can't wrap around and pass the test.
    if (static_cast<unsigned long long>(offset) + bytes > static_cast<unsigned long long>(size)) return FALSE;
    // Width, height, colours, reserved, planes, bit count, size, then the image's number.
    icons->group.insert(icons->group.end(), e, e + 12);
    // The file offset in the last four bytes gives way to a two-byte resource number, counted from
    // 1 in the order of the images.
    const WORD id = static_cast<WORD>(i + 1);
    icons->group.push_back(static_cast<BYTE>(id));
    icons->group.push_back(static_cast<BYTE>(id >> 8));
    icons->images.emplace_back(data + offset, data + offset + bytes);
  }
  return TRUE;
}

BOOL ZELLoadMainResource(const char* executable, ZELIconSet* icons) {
  HMODULE module = LoadLibraryExA(executable, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return FALSE;
  BOOL ok = FALSE;
  if (HRSRC group = FindResourceA(module, "ZELCC_MAIN", RT_GROUP_ICON)) {
    const DWORD size = SizeofResource(module, group);
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
    // Copied, because the module is freed before the function returns.
    icons->group.assign(bytes, bytes + size);
    icons->images.clear();
    const WORD count = size >= 6 ? Load16(bytes + 4) : 0;
    ok = size >= 6 + 14ul * count;
    for (WORD i = 0; ok && i < count; ++i) {
      // Bytes 12 and 13 of each 14-byte entry hold the number of the icon resource. One missing
      // image fails the whole load, and the set is then emptied.
      HRSRC image = FindResourceA(module, MAKEINTRESOURCEA(Load16(bytes + 6 + 14 * i + 12)), RT_ICON);
      ok = image != nullptr;
      if (ok) {
        const auto* p = static_cast<const BYTE*>(LockResource(LoadResource(module, image)));
        icons->images.emplace_back(p, p + SizeofResource(module, image));
      }
    }
  }
  FreeLibrary(module);
  if (!ok) *icons = ZELIconSet();
  return ok;
}

BOOL ZELSetMainIcon(const char* source, const char* executable) {
  ZELIconSet icons;
  // Programs here seldom carry an ".exe" extension: anything but an icon file is read as a program.
  const bool loaded =
      ZELHasExtension(source, "ico") ? ZELLoadIconFile(source, &icons) : ZELLoadMainResource(source, &icons);
  if (!loaded) return FALSE;
  HMODULE module = LoadLibraryExA(executable, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // The neutral language is asked for because the update below writes with language 0. An
  // executable without this group is refused, not given a new one.
  const bool hasMain =
      module && FindResourceExA(module, RT_GROUP_ICON, "ZELCC_MAIN", MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
  // Released before the update, which has to rewrite the same file.
  if (module) FreeLibrary(module);
  if (!hasMain) return FALSE;
  for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
    if (attempt > 1) Sleep(kWritePauseMs);
    HANDLE u = BeginUpdateResourceA(executable, FALSE);
    if (!u) continue;
    bool ok = UpdateResourceA(u, RT_GROUP_ICON, "ZELCC_MAIN", 0, icons.group.data(),
                              static_cast<DWORD>(icons.group.size())) != FALSE;
    for (size_t i = 0; ok && i < icons.images.size(); ++i) {
      // The numbers come from the new group, so its entries and the stored images agree. Images
      // already in the executable under the same number and language are replaced.
      const WORD id = Load16(icons.group.data() + 6 + 14 * i + 12);
      ok = UpdateResourceA(u, RT_ICON, MAKEINTRESOURCEA(id), 0, icons.images[i].data(),
                           static_cast<DWORD>(icons.images[i].size())) != FALSE;
    }
    if (ok && EndUpdateResourceExt(u)) return TRUE;
    // Discards only after a failed write; otherwise EndUpdateResourceExt has already been called
    // on this handle.
    if (!ok) EndUpdateResourceA(u, TRUE);
  }
  return FALSE;
}

// Builds the block that ZELCCChangeVersion later edits in place: the fixed numbers, one string
// table with roomy values, and the translation entry. Nodes are nested by the order of Open and
// Close.
std::vector<BYTE> ZELBuildVersionResource(const WORD version[4], const char* productName) {
  VersionWriter w;
  const size_t root = w.Open(u"VS_VERSION_INFO", sizeof(VS_FIXEDFILEINFO), 0);
  VS_FIXEDFILEINFO fixed{};
  fixed.dwSignature = 0xFEEF04BD;
  fixed.dwStrucVersion = 0x00010000;
  // Two parts to a field: {4, 0, 10, 0} gives 0x00040000 here and 0x000A0000 in the next line.
  fixed.dwFileVersionMS = fixed.dwProductVersionMS = static_cast<DWORD>(version[0]) << 16 | version[1];
  fixed.dwFileVersionLS = fixed.dwProductVersionLS = static_cast<DWORD>(version[2]) << 16 | version[3];
  fixed.dwFileFlagsMask = 0x3F;
  fixed.dwFileOS = 0x40004;  // VOS_NT_WINDOWS32
  fixed.dwFileType = 1;      // VFT_APP
  const auto* f = reinterpret_cast<const BYTE*>(&fixed);
  w.b.insert(w.b.end(), f, f + sizeof fixed);
  const size_t info = w.Open(u"StringFileInfo", 0, 1);
  const size_t table = w.Open(u"040904B0", 0, 1);
  char versionText[64];
  snprintf(versionText, sizeof versionText, "%u.%u.%u.%u", version[0], version[1], version[2], version[3]);
  // Every value has room for the texts a signed application puts there later.
  const struct {
    const char16_t* name;
    std::string value;
    // Room in characters, terminator included. It limits what can be written later, since
    // OverwriteValue cuts a text to fit.
    WORD room;
  } values[] = {{u"CompanyName", "", 1025},
                {u"CompanyDescription", "", 2048},
                {u"FileDescription", productName, 1025},
                {u"FileVersion", versionText, 513},
                {u"InternalName", "ZELCC 4.0.10 RELEASE", 64},
                {u"LegalCopyright", "", 256},
                {u"LegalTrademarks", "", 256},
                {u"ProductName", productName, 1025},
                {u"ProductVersion", versionText, 513},
                {u"StartArguments", "", 256}};
  for (const auto& v : values) {
    const size_t at = w.Open(v.name, v.room, 1);
    std::u16string text = Wide(v.value.c_str());
    // Fills the value with NULs up to its full room, so the stored length matches the bytes
    // written.
    text.resize(v.room, u'\0');
    w.PutText(text);
    w.Close(at);
  }
  w.Close(table);
  w.Close(info);
  const size_t variables = w.Open(u"VarFileInfo", 0, 1);
  const size_t translation = w.Open(u"Translation", 4, 0);
  // The same pair as in the table's name, 0x0409 and 0x04B0, each low byte first. The two must
  // agree for readers that find the table through this entry.
  w.b.insert(w.b.end(), {0x09, 0x04, 0xB0, 0x04});
  w.Close(translation);
  w.Close(variables);
  w.Close(root);
  return w.b;
}

BOOL ZELCheckLoaderFile(const char* loaderPath) {
  // No loader, or one in the virtual file system, passes without a look at its content.
  if (!loaderPath || !*loaderPath || ZELStripVFSBasePath(loaderPath)) return TRUE;
  HANDLE file = CreateFileExt(loaderPath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  // Zeroed, so a file shorter than a header leaves zeros behind its content instead of stray
  // bytes.
  BYTE block[626] = {};
  DWORD got = 0;
  const BOOL read = ReadFileExt(file, block, 624, &got);
  CloseHandleExt(&file);
  if (!read) return FALSE;
  // A loader that is not a package only has to be readable. For a package the header alone is
  // checked here, not its body.
  if (std::memcmp(block, "ZELPACKAGE", 10) != 0) return TRUE;
  // A packed loader must open with the internal key, as the served-data pre-parse unpacks it.
  ZELPACKAGE* record = ZELPackageRecordInit(-1, 0);
  std::memcpy(record->header, block, ZELPKG_HEADER_SIZE);
  char key[65] = {};
  ZELGetInternalKey(key, 1);
  const BOOL ok = ZELPackageCheckHeader(key, record);
  explicit_bzero(key, sizeof key);
  ZELPackageRecordDelete(record);
  return ok;
}
