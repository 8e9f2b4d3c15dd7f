#include <platform/oleauto.h>

#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "small_blocks.h"

namespace {

constexpr UINT kMaxBytes = 0x7FFFFFF0u;
// Below this the heap gives no advice about huge pages.
constexpr UINT kHugeAdviceBytes = UINT{8} << 20;

// The block around a text of `bytes`: room for the 32-bit byte length in front and a NUL
// character after the text (a NUL byte pair also after an odd byte count, so the text always ends
// in a full NUL character).
constexpr size_t BlockBytes(UINT bytes) {
  return sizeof(DWORD) + size_t{bytes} + 3;
}

// Texts are mostly short and often made and freed in turn (every answer to a page), so their
// blocks come from the heap's per-thread small blocks.
BSTR AllocBytes(UINT bytes) {
  if (bytes > kMaxBytes) return nullptr;
  auto* block = static_cast<BYTE*>(platform::SmallBlockAlloc(BlockBytes(bytes)));
  if (block == nullptr) return nullptr;
  if (bytes >= kHugeAdviceBytes) platform::AdviseHugePages(block, BlockBytes(bytes));
  const DWORD prefix = bytes;
  std::memcpy(block, &prefix, sizeof prefix);
  std::memset(block + sizeof(DWORD) + bytes, 0, 3);
  return reinterpret_cast<BSTR>(block + sizeof(DWORD));
}

UINT TextLength(const OLECHAR* text) {
  UINT n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  return SysAllocStringLen(text, TextLength(text));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  BSTR out = AllocBytes(length * static_cast<UINT>(sizeof(OLECHAR)));
  if (out == nullptr) return nullptr;
  if (text != nullptr) {
    std::memcpy(out, text, length * sizeof(OLECHAR));
  } else {
    std::memset(out, 0, length * sizeof(OLECHAR));
  }
  return out;
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length) {
  BSTR out = AllocBytes(length);
  if (out != nullptr && bytes != nullptr) std::memcpy(out, bytes, length);
  return out;
}

INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length) {
  if (bstr == nullptr) return FALSE;
  // Allocate first: `text` may point into the old string.
  BSTR fresh = SysAllocStringLen(text, length);
  if (fresh == nullptr) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

INT SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  if (text == nullptr) {
    if (bstr == nullptr) return FALSE;
    SysFreeString(*bstr);
    *bstr = nullptr;
    return TRUE;
  }
  return SysReAllocStringLen(bstr, text, TextLength(text));
}

void SysFreeString(BSTR bstr) {
  if (bstr == nullptr) return;
  BYTE* block = reinterpret_cast<BYTE*>(bstr) - sizeof(DWORD);
  DWORD prefix;
  std::memcpy(&prefix, block, sizeof prefix);
  platform::SmallBlockFree(block, BlockBytes(prefix));
}

UINT SysStringByteLen(BSTR bstr) {
  if (bstr == nullptr) return 0;
  DWORD prefix;
  std::memcpy(&prefix, reinterpret_cast<BYTE*>(bstr) - sizeof(DWORD), sizeof prefix);
  return prefix;
}

UINT SysStringLen(BSTR bstr) {
  return SysStringByteLen(bstr) / static_cast<UINT>(sizeof(OLECHAR));
}

void SetOaNoCache() {}
