/*
 * Implements multi-dimensional arrays of plain values, texts, VARIANTs or interface pointers.
 * SafeArrayCreate lays out a block with a prefix, the descriptor and, for small arrays, the
 * elements; callers hold a pointer to the descriptor, and the helpers step back from it to reach
 * the prefix. The array owns what its elements hold: putting and getting an element copy it,
 * destroying or shrinking releases it. The lock count is state shared by the calls: while it is
 * above zero, SafeArrayDestroy and SafeArrayRedim refuse, so a pointer from SafeArrayAccessData
 * stays valid.
 */
#include <platform/oleauto.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "oleauto_internal.h"

namespace {

// The element type lives in front of the descriptor, where the platform keeps it; in front of it,
// whether the data shares the descriptor's block.
constexpr size_t kPrefix = 16;
// With a 4-byte DWORD the type lies at bytes 12 to 15 of the prefix and the inline flag at bytes 8
// to 11.
constexpr size_t kTypeAt = kPrefix - sizeof(DWORD);
constexpr size_t kInlineAt = kTypeAt - sizeof(DWORD);
constexpr ULONG kMaxLocks = 0xFFFF;
// Data up to this size is kept in the descriptor's block: a small array costs one allocation.
constexpr size_t kInlineData = 1024;

VARTYPE ElementType(const SAFEARRAY* array) {
  DWORD vt;
  std::memcpy(&vt, reinterpret_cast<const BYTE*>(array) - kPrefix + kTypeAt, sizeof vt);
  return static_cast<VARTYPE>(vt);
}

BYTE* BlockOf(SAFEARRAY* array) {
  return reinterpret_cast<BYTE*>(array) - kPrefix;
}

bool DataIsInline(SAFEARRAY* array) {
  DWORD flag;
  std::memcpy(&flag, BlockOf(array) + kInlineAt, sizeof flag);
  return flag != 0;
}

void SetDataInline(SAFEARRAY* array, bool inlined) {
  const DWORD flag = inlined ? 1 : 0;
  std::memcpy(BlockOf(array) + kInlineAt, &flag, sizeof flag);
}

void FreeData(SAFEARRAY* array) {
  // Inline data is part of the descriptor's block and goes with it; its address did not come from
  // malloc and must not reach free.
  if (!DataIsInline(array)) std::free(array->pvData);
  array->pvData = nullptr;
}

// Whether clearing an element of a VARIANT array may free anything.
bool OwnsResource(const VARIANT* value) {
  // Errs toward true: a by-reference array passes as well, and VariantClear then decides. Plain
  // numbers skip that call and keep their type word, which is harmless because the cells are freed
  // or wiped next.
  const VARTYPE vt = value->vt;
  return (vt & VT_ARRAY) != 0 || vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN ||
         !platform::IsVariantTypeSupported(vt);
}

USHORT FeaturesFor(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR:
      return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_VARIANT:
      return FADF_HAVEVARTYPE | FADF_VARIANT;
    case VT_UNKNOWN:
      return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH:
      return FADF_HAVEVARTYPE | FADF_DISPATCH;
    default:
      return FADF_HAVEVARTYPE;
  }
}

// Element count of every dimension but the right-most (the one Redim may change).
bool InnerCount(const SAFEARRAY* array, size_t* count) {
  // Bounds are stored right-most first, so the loop starts at index 1; a one-dimensional array
  // gives 1.
  size_t n = 1;
  for (USHORT i = 1; i < array->cDims; ++i) {
    const ULONG c = array->rgsabound[i].cElements;
    if (c != 0 && n > std::numeric_limits<size_t>::max() / c) return false;
    n *= c;
  }
  *count = n;
  return true;
}

bool TotalCount(const SAFEARRAY* array, size_t* count) {
  size_t inner;
  if (!InnerCount(array, &inner)) return false;
  const ULONG outer = array->rgsabound[0].cElements;
  if (outer != 0 && inner > std::numeric_limits<size_t>::max() / outer) return false;
  *count = inner * outer;
  // The size in bytes must fit as well, since callers multiply the count by cbElements.
  return *count <= std::numeric_limits<size_t>::max() / (array->cbElements == 0 ? 1 : array->cbElements);
}

// Frees what the elements hold; `wipe` zeroes them afterwards (an array that lives on).
void ClearElements(SAFEARRAY* array, size_t from, size_t to, bool wipe) {
  auto* data = static_cast<BYTE*>(array->pvData);
  const VARTYPE vt = ElementType(array);
  if (vt == VT_BSTR || vt == VT_VARIANT || vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    for (size_t i = from; i < to; ++i) {
      BYTE* cell = data + i * array->cbElements;
      if (vt == VT_BSTR) {
        BSTR text;
        std::memcpy(&text, cell, sizeof text);
        SysFreeString(text);
      } else if (vt == VT_VARIANT) {
        auto* value = reinterpret_cast<VARIANT*>(cell);
        if (OwnsResource(value)) VariantClear(value);
      } else {
        IUnknown* object;
        std::memcpy(&object, cell, sizeof object);
        if (object != nullptr) object->Release();
      }
    }
  }
  // Zeroed cells read as null pointers or VT_EMPTY, so clearing them again later frees nothing
  // twice.
  if (wipe && to > from) std::memset(data + from * array->cbElements, 0, (to - from) * array->cbElements);
}

// Copies one element into zeroed storage: texts duplicated, VARIANTs deep-copied, interfaces AddRef'd.
HRESULT CopyElementOut(VARTYPE vt, const BYTE* from, BYTE* to, UINT size) {
  if (vt == VT_BSTR) {
    BSTR text;
    std::memcpy(&text, from, sizeof text);
    if (text != nullptr) {
      // Copying by byte length keeps embedded null characters, where a string copy would stop at
      // the first one.
      text = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text));
      if (text == nullptr) return E_OUTOFMEMORY;
    }
    std::memcpy(to, &text, sizeof text);
    return S_OK;
  }
  if (vt == VT_VARIANT) {
    auto* out = reinterpret_cast<VARIANT*>(to);
    // VariantCopy clears its target, so the raw storage must first be a valid empty VARIANT.
    // Whatever it held before is not released.
    VariantInit(out);
    return VariantCopy(out, reinterpret_cast<const VARIANT*>(from));
  }
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    IUnknown* object;
    std::memcpy(&object, from, sizeof object);
    if (object != nullptr) object->AddRef();
  }
  std::memcpy(to, from, size);
  return S_OK;
}

HRESULT CellOf(SAFEARRAY* array, const LONG* indices, BYTE** cell) {
  // indices[0] is the right-most dimension, which varies slowest.
  size_t offset = 0;
  // For a left extent of 2 and a right extent of 3, rgsabound holds 3, 2. Zero-based indices {2,
  // 1} give 0 * 3 + 2 = 2, then 2 * 2 + 1 = 5, the last of six cells. The extent of rgsabound[0]
  // multiplies only zero, so changing it in SafeArrayRedim moves no element.
  for (USHORT i = 0; i < array->cDims; ++i) {
    const SAFEARRAYBOUND& b = array->rgsabound[i];
    // Subtracted in 64 bits: index 2147483647 with lower bound -1 would overflow a LONG.
    const LONGLONG at = static_cast<LONGLONG>(indices[i]) - b.lLbound;
    if (at < 0 || at >= static_cast<LONGLONG>(b.cElements)) return DISP_E_BADINDEX;
    offset = offset * b.cElements + static_cast<size_t>(at);
  }
  *cell = static_cast<BYTE*>(array->pvData) + offset * array->cbElements;
  return S_OK;
}

}  // namespace

// `bounds` lists the left-most dimension first. Returns null for a type that cannot be stored, a
// dimension count that does not fit cDims, or lack of memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  const UINT size = platform::AutomationTypeSize(vt);
  if (dims == 0 || dims > 0xFFFF || bounds == nullptr || size == 0) return nullptr;
  const size_t descriptor = sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
  // The data's place in a shared block: after the descriptor, on a 16-byte boundary.
  const size_t dataAt = (kPrefix + descriptor + 15) & ~size_t{15};
  size_t count = 1;
  // Stops once the count passes the limit, as the array is then not inline whatever follows;
  // TotalCount later redoes the product with overflow checks.
  for (UINT i = 0; i < dims && count <= kInlineData; ++i) count *= bounds[i].cElements;
  const bool inlined = count * size <= kInlineData;
  // An empty array still gets room for one element, so pvData points at real storage. 128 elements
  // of 8 bytes just fit inline, 129 do not.
  const size_t blockSize = inlined ? dataAt + (count == 0 ? 1 : count) * size : kPrefix + descriptor;
  // malloc and memset rather than calloc: the C library serves small blocks from its per-thread
  // cache only through malloc. (Zeroed in two parts, which the compiler does not turn into calloc.)
  auto* block = static_cast<BYTE*>(std::malloc(blockSize));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, kPrefix + descriptor);
  if (inlined) std::memset(block + kPrefix + descriptor, 0, blockSize - kPrefix - descriptor);
  auto* array = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
  const DWORD stored = vt;
  std::memcpy(block + kTypeAt, &stored, sizeof stored);
  array->cDims = static_cast<USHORT>(dims);
  array->fFeatures = FeaturesFor(vt);
  array->cbElements = size;
  // Stored in reverse, right-most first; CellOf, the bound getters and SafeArrayCopy all depend on
  // this order.
  for (UINT i = 0; i < dims; ++i) array->rgsabound[dims - 1 - i] = bounds[i];
  if (inlined) {
    SetDataInline(array, true);
    array->pvData = block + dataAt;
    return array;
  }
  // The inline flag is still zero from the memset, so FreeData will free this separate block.
  // calloc makes each cell a null pointer, a zero or an empty VARIANT.
  if (!TotalCount(array, &count) || (array->pvData = std::calloc(count == 0 ? 1 : count, size)) == nullptr) {
    std::free(block);
    return nullptr;
  }
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  SAFEARRAYBOUND bound = {elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

// Null counts as success, and a locked array is left untouched. The elements go first, then their
// storage, then the block that holds the descriptor needed to find both.
HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  size_t count = 0;
  TotalCount(array, &count);
  ClearElements(array, 0, count, false);
  FreeData(array);
  std::free(BlockOf(array));
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

// Each success takes one lock and needs a matching SafeArrayUnaccessData; until then the array can
// be neither resized nor destroyed.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  const HRESULT hr = SafeArrayLock(array);
  if (FAILED(hr)) {
    *data = nullptr;
    return hr;
  }
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  return SafeArrayUnlock(array);
}

UINT SafeArrayGetDim(SAFEARRAY* array) {
  return array == nullptr ? 0 : array->cDims;
}

UINT SafeArrayGetElemsize(SAFEARRAY* array) {
  return array == nullptr ? 0 : array->cbElements;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (array == nullptr || vt == nullptr) return E_INVALIDARG;
  *vt = ElementType(array);
  return S_OK;
}

// `dim` counts from 1 at the left-most dimension, which is stored last: with two dimensions, dim 1
// reads rgsabound[1].
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound) {
  if (array == nullptr || lowerBound == nullptr) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  *lowerBound = array->rgsabound[array->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound) {
  if (array == nullptr || upperBound == nullptr) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  // An empty dimension answers one below its lower bound: lower bound 0 with no elements gives -1.
  const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
  *upperBound = static_cast<LONG>(static_cast<LONGLONG>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

// The caller owns the copy it receives. `value` is overwritten without being cleared, so it must
// not hold a text, object or VARIANT content that still needs freeing.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value) {
  if (array == nullptr || indices == nullptr || value == nullptr) return E_INVALIDARG;
  BYTE* cell;
  HRESULT hr = CellOf(array, indices, &cell);
  if (FAILED(hr)) return hr;
  // Held during the copy because AddRef may run foreign code, which then cannot resize or destroy
  // the array under `cell`.
  SafeArrayLock(array);
  hr = CopyElementOut(ElementType(array), cell, static_cast<BYTE*>(value), array->cbElements);
  SafeArrayUnlock(array);
  return hr;
}

// For texts and interfaces `value` is the BSTR or object pointer itself, and null stores a null;
// for other types it points at the value. The array takes its own copy, so the caller keeps what
// it passed.
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value) {
  if (array == nullptr || indices == nullptr) return E_INVALIDARG;
  const VARTYPE vt = ElementType(array);
  if (value == nullptr && vt != VT_BSTR && vt != VT_UNKNOWN && vt != VT_DISPATCH) return E_INVALIDARG;
  BYTE* cell;
  HRESULT hr = CellOf(array, indices, &cell);
  if (FAILED(hr)) return hr;
  SafeArrayLock(array);
  if (vt == VT_VARIANT) {
    hr = VariantCopy(reinterpret_cast<VARIANT*>(cell), static_cast<const VARIANT*>(value));
  } else if (vt == VT_BSTR) {
    auto text = static_cast<BSTR>(value);
    BSTR copy = nullptr;
    if (text != nullptr) {
      copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text));
      if (copy == nullptr) hr = E_OUTOFMEMORY;
    }
    // The old text is freed only once the copy exists: a failed allocation leaves the cell as it
    // was, and a cell's own text can be put back into it.
    if (SUCCEEDED(hr)) {
      BSTR old;
      std::memcpy(&old, cell, sizeof old);
      SysFreeString(old);
      std::memcpy(cell, &copy, sizeof copy);
    }
  } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    auto* object = static_cast<IUnknown*>(value);
    // The new object gains its reference before the old one loses one, so storing the same object
    // again cannot destroy it. The cell is switched before Release, so code run by Release finds
    // the new pointer there.
    if (object != nullptr) object->AddRef();
    IUnknown* old;
    std::memcpy(&old, cell, sizeof old);
    std::memcpy(cell, &object, sizeof object);
    if (old != nullptr) old->Release();
  } else {
    std::memcpy(cell, value, array->cbElements);
  }
  SafeArrayUnlock(array);
  return hr;
}

// Resizes the right-most dimension only and keeps the elements that remain. A left extent of 2
// with the right going from 3 to 4 raises the count from 6 to 8, and cells 6 and 7 start zeroed.
HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (array->cLocks > 0 || (array->fFeatures & FADF_FIXEDSIZE) != 0) return DISP_E_ARRAYISLOCKED;
  size_t inner;
  size_t oldCount;
  if (!InnerCount(array, &inner) || !TotalCount(array, &oldCount)) return E_UNEXPECTED;
  // Dividing instead of multiplying keeps the test itself from overflowing; past it, both the
  // count and its byte size fit.
  if (bound->cElements != 0 && inner > std::numeric_limits<size_t>::max() / array->cbElements / bound->cElements) {
    return E_OUTOFMEMORY;
  }
  const size_t newCount = inner * bound->cElements;
  // Wiped as well as released: if the allocation below fails, the old bounds stay in force and a
  // later destroy walks these cells again.
  if (newCount < oldCount) ClearElements(array, newCount, oldCount, true);
  if (newCount != oldCount) {
    const size_t bytes = (newCount == 0 ? 1 : newCount) * array->cbElements;
    void* data;
    if (DataIsInline(array)) {
      // The data leaves the descriptor's block for one of its own.
      data = std::malloc(bytes);
      if (data == nullptr) return E_OUTOFMEMORY;
      std::memcpy(data, array->pvData, (newCount < oldCount ? newCount : oldCount) * array->cbElements);
      // Nothing sets the flag back, so from here on the data keeps its own block, even if it
      // shrinks.
      SetDataInline(array, false);
    } else {
      data = std::realloc(array->pvData, bytes);
      if (data == nullptr) return E_OUTOFMEMORY;
    }
    array->pvData = data;
    // Neither malloc nor realloc zeroes the added cells, and stray bytes there would later be
    // freed as pointers.
    if (newCount > oldCount) {
      std::memset(static_cast<BYTE*>(data) + oldCount * array->cbElements, 0,
                  (newCount - oldCount) * array->cbElements);
    }
  }
  array->rgsabound[0] = *bound;
  return S_OK;
}

// A null source succeeds with a null copy. The copy starts unlocked, with features derived from
// the element type alone.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (copy == nullptr) return E_INVALIDARG;
  *copy = nullptr;
  if (array == nullptr) return S_OK;
  const VARTYPE vt = ElementType(array);
  std::vector<SAFEARRAYBOUND> bounds(array->cDims);
  // Back to left-most first, the order SafeArrayCreate expects; it reverses them once more.
  for (USHORT i = 0; i < array->cDims; ++i) bounds[array->cDims - 1 - i] = array->rgsabound[i];
  SAFEARRAY* out = SafeArrayCreate(vt, array->cDims, bounds.data());
  if (out == nullptr) return E_OUTOFMEMORY;
  size_t count = 0;
  TotalCount(array, &count);
  const auto* from = static_cast<const BYTE*>(array->pvData);
  auto* to = static_cast<BYTE*>(out->pvData);
  for (size_t i = 0; i < count; ++i) {
    const HRESULT hr = CopyElementOut(vt, from + i * array->cbElements, to + i * array->cbElements, array->cbElements);
    if (FAILED(hr)) {
      // Cells not yet reached are still zero, so a half-filled copy can be destroyed like any
      // other.
      SafeArrayDestroy(out);
      return hr;
    }
  }
  *copy = out;
  return S_OK;
}
