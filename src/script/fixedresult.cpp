#include "script/fixedresult.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "base/heap.h"
#include "base/variants.h"

#include <platform/sanitizers.h>
#if defined(ZELCC_ASAN)
#include <sanitizer/asan_interface.h>
#define ZEL_STORE_POISON(room, bytes) ASAN_POISON_MEMORY_REGION(room, bytes)
#define ZEL_STORE_UNPOISON(room, bytes) ASAN_UNPOISON_MEMORY_REGION(room, bytes)
#else
#define ZEL_STORE_POISON(room, bytes) ((void)(room), (void)(bytes))
#define ZEL_STORE_UNPOISON(room, bytes) ((void)(room), (void)(bytes))
#endif

// A store's block: its count (the store's reference while it cuts from it, and one per object in
// it), then the objects' rooms.
struct ZELFixedRecordStore::Block {
  std::atomic<LONG> references;
  SIZE_T used;
  SIZE_T size;
  alignas(16) unsigned char room[1];
};

namespace {

constexpr SIZE_T kStoreBlockBytes = 32768;  // the largest
// Objects whose room is larger than this are heap blocks of their own: the first block keeps one.
constexpr SIZE_T kStoreRoomLimit = 2048;

void ReleaseBlock(ZELFixedRecordStore::Block* block) {
  if (block->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  ZEL_STORE_UNPOISON(block->room, block->size);
  HeapFreeExt(block);
}

// The object's user data: its layout, room for how many of the layout's members, which of the
// first 64 it has, their values, and room for texts after them. A text is a VT_LPSTR value here.
struct FixedRecord {
  ZELFixedLayout* layout;
  UINT count;
  uint64_t present;
  char* texts;
  SIZE_T textRoom;
  bool inRoom;  // it shares the object's room in a store's block; else a heap block of its own
  VARIANT values[1];

  bool Has(UINT position) const { return position < count && (position >= 64 || (present >> position & 1)); }
};

void Empty(VARIANT* value) {
  switch (value->vt) {
    case VT_LPSTR:  // its text lies in the record
    case VT_EMPTY:
    case VT_NULL:
    case VT_I4:
    case VT_UI4:
    case VT_R8:
    case VT_BOOL:
      value->vt = VT_EMPTY;  // nothing held
      break;
    default:
      VariantClear(value);
  }
}

FixedRecord* FixedRecordOf(const CZELDispatchEx* object) {
  return static_cast<FixedRecord*>(object->userData);
}

HRESULT FixedLookup(CZELDispatchEx* object, const WCHAR* name, DWORD, DISPID* id) {
  const FixedRecord* record = FixedRecordOf(object);
  int position =
      record && name ? record->layout->Find(name, record->count, (object->flags & ZELDISPATCH_NUMERIC) != 0) : -1;
  if (position >= 0 && !record->Has(static_cast<UINT>(position))) position = -1;
  *id = position < 0 ? DISPID_UNKNOWN : ZELFIXED_FIRST_ID + position;
  return position < 0 ? DISP_E_UNKNOWNNAME : S_OK;
}

void FreeRecord(FixedRecord* record) {
  if (!record) return;
  for (UINT i = 0; i < record->count; ++i) Empty(&record->values[i]);
  record->layout->Release();
  if (!record->inRoom) HeapFreeExt(record);  // else the room goes with the object
}

// What precedes an object's room in a store's block.
struct RoomHeader {
  ZELFixedRecordStore::Block* block;
  SIZE_T bytes;  // the header's, the object's and its record's
};
static_assert(sizeof(RoomHeader) == 16);

// An object of a store goes: its room, header to record, back to the block.
void GiveBackRoom(void* room) {
  RoomHeader* header = static_cast<RoomHeader*>(room) - 1;
  ZELFixedRecordStore::Block* block = header->block;
  ZEL_STORE_POISON(header, header->bytes);
  ReleaseBlock(block);
}

HRESULT FixedInvoke(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                    IServiceProvider*) {
  if (object->callState & ZELCALL_DESTROY) {
    FreeRecord(FixedRecordOf(object));
    object->userData = nullptr;
    return S_OK;
  }
  if (object->callState & ZELCALL_CREATE) return S_OK;
  if (flags & DISPATCH_CONSTRUCT) return DISP_E_EXCEPTION;
  const FixedRecord* record = FixedRecordOf(object);
  if (!result || !record || flags != DISPATCH_PROPERTYGET || id < ZELFIXED_FIRST_ID ||
      !record->Has(static_cast<UINT>(id - ZELFIXED_FIRST_ID)))
    return DISP_E_MEMBERNOTFOUND;
  const VARIANT& value = record->values[id - ZELFIXED_FIRST_ID];
  VariantClear(result);
  if (value.vt == VT_LPSTR) return VariantFromAnsi(result, value.pcVal) ? S_OK : E_OUTOFMEMORY;
  return VariantCopy(result, &value);
}

// Objects whose calls go straight to their class never reach their member list: they share one.
const ZELMemberListRef& SharedRawMembers() {
  static const auto* members = new ZELMemberListRef(std::make_shared<ZELMemberList>());
  return *members;
}

}  // namespace

ZELFixedLayout* ZELFixedLayout::Create(const std::vector<std::u16string>& names) {
  auto* layout = new ZELFixedLayout();
  layout->names_.reserve(names.size());
  for (const std::u16string& name : names)
    if (!name.empty()) layout->names_.push_back(name);
  return layout;
}

ZELFixedLayout* ZELFixedLayout::Static(std::initializer_list<const char16_t*> names) {
  auto* layout = new ZELFixedLayout();
  for (const char16_t* name : names)
    if (name && *name) layout->names_.emplace_back(name);
  return layout;
}

void ZELFixedLayout::Release() {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

int ZELFixedLayout::Find(const WCHAR* name, UINT count, bool numeric) const {
  count = std::min<UINT>(count, Size());
  if (numeric && name[0] >= '0' && name[0] <= '9') {
    size_t position = 0;
    for (const WCHAR* p = name; *p >= '0' && *p <= '9' && position <= count; ++p)
      position = position * 10 + static_cast<size_t>(*p - '0');
    return position < count ? static_cast<int>(position) : -1;
  }
  const std::u16string_view key(name);
  for (UINT i = 0; i < count; ++i)
    if (names_[i] == key) return static_cast<int>(i);
  return -1;
}

ZELFixedRecordStore::~ZELFixedRecordStore() {
  if (current_) ReleaseBlock(current_);
}

void* ZELFixedRecordStore::Take(SIZE_T bytes, Block** from) {
  if (bytes > kStoreRoomLimit) return nullptr;
  if (!current_ || current_->size - current_->used < bytes) {
    if (current_) ReleaseBlock(current_);
    const SIZE_T blockBytes = nextBlockBytes_;
    nextBlockBytes_ = std::min(kStoreBlockBytes, 2 * blockBytes);
    current_ = static_cast<Block*>(HeapAllocExt(blockBytes));  // zeroed
    new (&current_->references) std::atomic<LONG>(1);
    current_->size = blockBytes - offsetof(Block, room);
    ZEL_STORE_POISON(current_->room, current_->size);
  }
  void* room = current_->room + current_->used;
  ZEL_STORE_UNPOISON(room, bytes);
  current_->used += bytes;
  current_->references.fetch_add(1, std::memory_order_relaxed);
  *from = current_;
  return room;
}

CZELDispatchEx* ZELCreateFixedResult(HWND owner, ZELFixedLayout* layout, UINT count, DWORD flags, SIZE_T textBytes,
                                     ZELFixedRecordStore* store) {
  count = std::min(count, layout->Size());
  static const char16_t kClass[] = u"ZELReturn";
  ZELMemberListRef members = (flags & ZELDISPATCH_RAW) ? SharedRawMembers() : nullptr;
  const SIZE_T valuesEnd =
      offsetof(FixedRecord, values) + static_cast<SIZE_T>(count == 0 ? 1 : count) * sizeof(VARIANT);
  const SIZE_T recordBytes = valuesEnd + textBytes;
  // In a store: header, object and record in one room of its block.
  static const SIZE_T objectBytes = (CZELDispatchEx::RoomBytes(kClass) + 15) & ~SIZE_T{15};
  const SIZE_T roomBytes = (sizeof(RoomHeader) + objectBytes + recordBytes + 15) & ~SIZE_T{15};
  ZELFixedRecordStore::Block* block = nullptr;
  auto* room = static_cast<unsigned char*>(store ? store->Take(roomBytes, &block) : nullptr);
  CZELDispatchEx* object;
  FixedRecord* record;
  if (room) {
    *reinterpret_cast<RoomHeader*>(room) = {block, roomBytes};
    room += sizeof(RoomHeader);
    record = reinterpret_cast<FixedRecord*>(room + objectBytes);
    record->inRoom = true;
    object = CZELDispatchEx::CreateIn(room, GiveBackRoom, kClass, owner, FixedLookup, FixedInvoke, flags,
                                      std::move(members));
  } else {
    object = CZELDispatchEx::Create(kClass, owner, FixedLookup, FixedInvoke, flags, std::move(members));
    record = static_cast<FixedRecord*>(HeapAllocExt(recordBytes));
  }
  layout->AddRef();
  record->layout = layout;
  record->count = count;  // the zeroed values are VT_EMPTY
  record->texts = reinterpret_cast<char*>(record) + valuesEnd;
  record->textRoom = textBytes;
  object->userData = record;
  return object;
}

VARIANT* ZELFixedResultValue(CZELDispatchEx* object, UINT position) {
  FixedRecord* record = FixedRecordOf(object);
  if (position < 64) record->present |= uint64_t{1} << position;
  Empty(&record->values[position]);
  return &record->values[position];
}

void ZELFixedResultText(CZELDispatchEx* object, UINT position, const char* text) {
  FixedRecord* record = FixedRecordOf(object);
  VARIANT* value = ZELFixedResultValue(object, position);
  if (!text) text = "";
  const SIZE_T bytes = std::strlen(text) + 1;
  if (bytes > record->textRoom) {
    VariantFromAnsi(value, text);  // no room left: a BSTR now
    return;
  }
  std::memcpy(record->texts, text, bytes);
  value->vt = VT_LPSTR;
  value->pcVal = record->texts;
  record->texts += bytes;
  record->textRoom -= bytes;
}
