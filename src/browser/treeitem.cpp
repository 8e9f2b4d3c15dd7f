/*
 * Puts a tree item record into its starting state, which its constructor relies on, and recognises
 * such a record later by the tag at its front.
 */
#include "browser/treeitem.h"

#include <platform/text.h>

#include <cstring>

namespace {

constexpr char kTag[] = "+ZELTVITEM";

}  // namespace

void ZELTVItemInit(ZELTVItem* record) {
  std::memset(record->tag, 0, sizeof record->tag);
  std::strcpy(record->tag, kTag);
  record->reserved = 0;
  record->item = nullptr;
  record->expandos = nullptr;
  record->textLayout = nullptr;
  record->rootMark = record->spacerMark = record->pictureMode = record->style = 0;
  // The texts own memory and are freed here, while item, expandos and textLayout are only set to
  // null; whatever those held must be dealt with before a record is initialised again.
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

BOOL IsTreeItemRecord(const void* record) {
  // The tag is read straight from the record's first bytes, so a non-null pointer must point to
  // readable memory.
  return record && std::strcmp(static_cast<const ZELTVItem*>(record)->tag, kTag) == 0;
}
