#include "browser/treeitem.h"

#include <platform/text.h>

#include <cstring>

namespace {

constexpr char kTag[] = "+ZELTVITEM";

}  // namespace

int GetControlKind(HWND window) {
  char name[128] = {};
  if (!window || !IsWindow(window) || !GetClassNameA(window, name, sizeof name)) return 0;
  static const struct {
    const char* name;
    int kind;
  } kKinds[] = {{"LISTVIEW", ZELCONTROL_LISTVIEW}, {"SYSLISTVIEW32", ZELCONTROL_LISTVIEW},
                {"TREEVIEW", ZELCONTROL_TREEVIEW}, {"SYSTREEVIEW32", ZELCONTROL_TREEVIEW},
                {"LISTBOX", ZELCONTROL_LISTBOX},   {"TOOLTIPS_CLASS32", ZELCONTROL_TOOLTIP},
                {"SYSHEADER32", ZELCONTROL_HEADER}, {"SYSTABCONTROL32", ZELCONTROL_TAB}};
  for (const auto& k : kKinds)
    if (_stricmp(name, k.name) == 0) return k.kind;
  return 0;
}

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

BOOL IsTreeItemRecord(const void* record) {
  return record && std::strcmp(static_cast<const ZELTVItem*>(record)->tag, kTag) == 0;
}
