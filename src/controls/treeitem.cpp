/*
 * Builds, fills and tears down the record that a tree item carries in its lParam, and finds the
 * item under the cursor. The tag steers the life of a record: setup writes the live one, the
 * expando functions and the clearing refuse a record without it, and clearing writes the dead one.
 * Layout, expandos and image list hang on raw pointers that a plain delete would leak, so
 * TreeItemRecordClear has to run before a record is deleted.
 */
#include "controls/treeitem.h"

#include <platform/text.h>

#include <cstring>
#include <map>
#include <string>

#include "base/variants.h"
#include "paint/textout.h"

namespace {

constexpr char kTag[] = "+ZELTVITEM";
constexpr char kDeadTag[] = "-ZELTVITEM";

struct Expandos {
  std::map<std::string, VARIANT> values;
  ~Expandos() {
    for (auto& [key, value] : values) VariantClear(&value);
  }
};

}  // namespace

void ZELTVItemInit(ZELTVItem* record) {
  std::memset(record->tag, 0, sizeof record->tag);
  std::strcpy(record->tag, kTag);
  record->reserved = 0;
  record->item = nullptr;
  record->expandos = nullptr;
  record->textLayout = nullptr;
  record->rootMark = record->spacerMark = record->pictureMode = record->style = 0;
  for (SizedBuffer* text : {&record->description, &record->customText, &record->stringId}) {
    text->Free();
    text->length = 0;
  }
  std::memset(record->colours, 0, sizeof record->colours);
  record->imageList = nullptr;
  record->imageIndex = 0;
  record->button = record->image = record->indent = 1;
  record->header = record->selectableParent = record->selectParent = record->fullLine = 0;
  record->favorited = record->groupValue = record->children = record->integralHeight = 0;
}

// The tag is read through the pointer, so it must be null or point at readable memory.
BOOL IsTreeItemRecord(const void* record) {
  return record && std::strcmp(static_cast<const ZELTVItem*>(record)->tag, kTag) == 0;
}

void TreeItemFreeText(ZELTVItem* record) {
  if (!record || !record->textLayout) return;
  auto* layout = static_cast<MarkupLayout*>(record->textLayout);
  MarkupLayoutFree(&layout);
  record->textLayout = nullptr;
}

// The dead tag makes a second call return at the check, so the image list is released once.
void TreeItemRecordClear(ZELTVItem* record) {
  if (!IsTreeItemRecord(record)) return;
  TreeItemFreeText(record);
  // The cast is needed: deleting through void* would not run the destructor that clears the stored
  // values.
  delete static_cast<Expandos*>(record->expandos);
  record->expandos = nullptr;
  if (record->imageList) record->imageList->Release();
  record->imageList = nullptr;
  for (SizedBuffer* text : {&record->description, &record->customText, &record->stringId}) {
    text->Free();
    text->length = 0;
  }
  std::memset(record->tag, 0, sizeof record->tag);
  std::strcpy(record->tag, kDeadTag);
}

// The length leaves out the terminator: "abc" allocates 4 bytes and stores 3. The old block is
// freed first, so the text must not lie in the same buffer.
void TreeItemSetText(SizedBuffer* buffer, const char* text) {
  buffer->Free();
  buffer->length = 0;
  if (!text || !*text) return;
  const auto length = static_cast<LONG>(std::strlen(text));
  if (char* data = buffer->Alloc(length + 1)) {
    std::memcpy(data, text, static_cast<size_t>(length) + 1);
    buffer->length = length;
  }
}

BOOL TreeItemSetExpando(ZELTVItem* record, const char* key, const VARIANT* value) {
  if (!IsTreeItemRecord(record) || !key || !value) return FALSE;
  if (!record->expandos) record->expandos = new Expandos;
  auto& values = static_cast<Expandos*>(record->expandos)->values;
  VARIANT copy;
  VariantInit(&copy);
  // Copying before the map is touched keeps the old value when the copy fails, and resolves
  // by-reference values so that nothing stored points into the caller's memory.
  if (FAILED(VariantCopyInd(&copy, value))) return FALSE;
  auto [slot, added] = values.try_emplace(key, copy);
  // An added slot already owns the copy's contents; an existing one must be cleared first or its
  // old string or object would leak.
  if (!added) {
    VariantClear(&slot->second);
    slot->second = copy;
  }
  return TRUE;
}

BOOL TreeItemGetExpando(const ZELTVItem* record, const char* key, VARIANT* value) {
  if (!IsTreeItemRecord(record) || !key || !value || !record->expandos) return FALSE;
  const auto& values = static_cast<const Expandos*>(record->expandos)->values;
  auto found = values.find(key);
  if (found == values.end()) return FALSE;
  // VariantCopy clears its target first, so the caller must pass an initialised variant.
  return SUCCEEDED(VariantCopy(value, &found->second)) ? TRUE : FALSE;
}

void ZELTreeViewHitTestArray(JSARRAY* array, HWND window) {
  if (!array) return;
  JSArrayClear(array);
  if (GetControlKind(window) == ZELCONTROL_TREEVIEW) {
    TVHITTESTINFO hit{};
    GetCursorPos(&hit.pt);
    // The cursor comes in screen coordinates, the hit test wants client ones.
    ScreenToClient(window, &hit.pt);
    auto item = reinterpret_cast<HTREEITEM>(SendMessageA(window, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    if (item) {
      TVITEMA read{};
      read.mask = TVIF_PARAM | TVIF_HANDLE;
      read.hItem = item;
      SendMessageA(window, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&read));
      const auto* record = reinterpret_cast<const ZELTVItem*>(read.lParam);
      JSArrayPushUInt(array, static_cast<ULONG>(reinterpret_cast<UINT_PTR>(item)));
      JSArrayPushString(array, IsTreeItemRecord(record) && record->customText.data ? record->customText.data : "");
    }
  }
  JSArrayPushInt(array, 0);
}
