// The popup menu record, its items, item styles and separator clean-up.
#include "controls/menus/vmenu.h"

#include <platform/win32.h>

#include <cstring>
#include <new>

#include "base/args.h"
#include "base/heap.h"
#include "base/idtable.h"
#include "base/strings.h"
#include "base/windowext.h"
#include "controls/menus/menuwindow.h"
#include "paint/textout.h"

namespace {

// Holds a list's own lock for a scope.
class ItemsLock {
 public:
  // The list pointer is taken once, so the destructor unlocks the very list that was locked even
  // if the holder is changed meanwhile. Without a holder or list the guard does nothing.
  explicit ItemsLock(LLRef* holder) : list_(holder ? holder->list : nullptr) {
    if (list_) LockedListLock(list_);
  }
  ~ItemsLock() {
    if (list_) LockedListUnlock(list_);
  }
  // A copy would unlock the same list a second time.
  ItemsLock(const ItemsLock&) = delete;
  ItemsLock& operator=(const ItemsLock&) = delete;

 private:
  LockedList* list_;
};

struct StyleKeyword {
  const char* word;
  DWORD bits;
};
// Each keyword is searched for on its own and the bits are combined, so the order of the table and
// of the words in the text does not matter.
constexpr StyleKeyword kStyleKeywords[] = {
    {"unselectable", VMIS_UNSELECTABLE},
    {"disabled", VMIS_DISABLED},
    {"bold", VMIS_BOLD},
    {"title-separator", VMIS_TITLESEPARATOR},
    {"sub-menu", VMIS_SUBMENU},
    {"color-item", VMIS_COLORITEM},
    {"callback", VMIS_CALLBACK},
    {"ascending", VMIS_ASCENDING},
    {"descending", VMIS_DESCENDING},
    {"checked", VMIS_CHECKED},
    {"large-icon", VMIS_LARGEICON},
    {"no-icon-area", VMIS_NOICONAREA},
    {"title-description", VMIS_TITLEDESCRIPTION},
    {"no-mark-area", VMIS_NOMARKAREA},
    {"no-margins", VMIS_NOMARGINS},
};

// Only the keyword's first occurrence counts: inside a longer word it is absent, even when the word
// stands alone further on.
bool HasKeyword(const char* text, const char* word) {
  const char* at = strstr(text, word);
  if (!at) return false;
  if (at != text && !strchr(" \t,;", at[-1])) return false;
  const char after = at[strlen(word)];
  // A colon or equals sign may follow, so "callback:x" counts as "callback". The end of the text
  // is tested apart, because strchr would otherwise match its own terminator.
  return after == '\0' || strchr(" \t,:;=", after) != nullptr;
}

// The bits a style bit brings with it.
DWORD ImpliedStyle(DWORD style) {
  // A title separator is drawn as a bold heading and cannot be chosen, so both bits are added even
  // when the page did not name them.
  if (style & VMIS_TITLESEPARATOR) style |= VMIS_UNSELECTABLE | VMIS_BOLD;
  if (style & (VMIS_DISABLED | VMIS_SEPARATOR)) style |= VMIS_UNSELECTABLE;
  return style;
}

// A contact's address as the presence code keys it: from the at sign on in lower case, and the
// scheme "sip". A text without an at sign stays as it is.
char* NormalizeAddress(const char* address) {
  const char* at = strchr(address, '@');
  if (!at) return StrDupExt(address);
  const char* colon = strchr(address, ':');
  const char* user = (colon && colon < at) ? colon + 1 : address;
  const SIZE_T length = strlen(user);
  // Five more bytes than the user part: four for "sip:" and one for the terminator.
  char* out = static_cast<char*>(HeapAllocExt(length + 5));
  memcpy(out, "sip:", 4);
  memcpy(out + 4, user, length);
  for (char* p = out + 4 + (at - user); *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  return out;
}

// Frees everything an item owns, the item included.
void ItemFree(VMENUITEM* item) {
  if (!item) return;
  HeapFreeExt(item->script);
  item->script = nullptr;
  if (item->editWindow) DestroyWindowExt(item->editWindow, FALSE);
  item->editWindow = nullptr;
  HeapFreeExt(item->address);
  HeapFreeExt(item->data);
  HeapFreeExt(item->text);
  item->address = item->data = item->text = nullptr;
  // Drops the layout, the image and the sub-menu reference; the strings and the edit window belong
  // to ItemFree alone.
  VMenuItemRelease(item);
  HeapDelete(item);
}

void RemoveItemAt(VMENUWINDOW* record, LONG position) {
  // The pointer is fetched before the removal, since afterwards the position belongs to the next
  // item. The item is freed only when the list no longer holds it.
  VMENUITEM* item = VMenuGetItem(record, position);
  LockedListRemoveAt(position, record->items->list);
  ItemFree(item);
}

bool IsSeparator(DWORD style) {
  return (style & (VMIS_SEPARATOR | VMIS_TITLESEPARATOR)) != 0;
}

}  // namespace

VMENUWINDOW::VMENUWINDOW() = default;

VMENUWINDOW::~VMENUWINDOW() {
  // VMenuWindowDestroy clears the tag, so a record already destroyed by hand is not taken apart
  // twice.
  if (IsVMenuWindow(this)) VMenuWindowDestroy(this);
}

BOOL IsVMenuWindow(const VMENUWINDOW* record) {
  return record != nullptr && IsValidTaggedRecord(record, kVMenuTag);
}

VMENUWINDOW* VMenuFromId(DWORD id) {
  auto* record = static_cast<VMENUWINDOW*>(IdTableGet(id, kVMenuIdKind));
  // The tag check guards against an id whose entry does not lead to a valid menu record.
  return IsVMenuWindow(record) ? record : nullptr;
}

VMENUWINDOW* VMenuFromWindow(HWND window) {
  if (!window || !IsWindow(window)) return nullptr;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // The property is a bare pointer and has meaning only in the process that set it, so windows of
  // other processes are turned away before it is read.
  if (process != GetCurrentProcessId()) return nullptr;
  auto* record = static_cast<VMENUWINDOW*>(GetPropA(window, kPropVMenuWindow));
  return IsVMenuWindow(record) ? record : nullptr;
}

VMENUWINDOW* VMenuWindowInit(void* memory, const char* name, const char* className, HWND target, LONG width,
                             LONG height) {
  auto* record = new (memory) VMENUWINDOW();
  // The tag must be in place before VMenuResetItemState below, which ignores a record without it.
  TaggedHeaderInit(record, kVMenuTag);
  record->memberStore.InitNew();
  LockedSkinCreate(&record->skin);
  StrCopyN(sizeof record->name - 1, record->name, name);
  if (className) StrCopyN(sizeof record->className - 1, record->className, className);
  record->targetWindow = target;
  record->requestedWidth = width;
  record->requestedHeight = height;
  record->sideFlags = 0;
  record->items = static_cast<LLRef*>(HeapAllocExt(sizeof(LLRef)));
  LockedListCreate(record->items);
  // -1 stands for no item and no command; 0 would be a valid index.
  record->indexInParent = -1;
  record->command = -1;
  // The id is also what an item stores as its command when it opens this menu as a sub-menu.
  record->id = IdTableAdd(record, kVMenuIdKind);
  VMenuResetItemState(record);
  return record;
}

VMENUWINDOW* VMenuCreate(VMenuPtr* out, const char* name, const char* className, HWND target, LONG width, LONG height) {
  void* memory = HeapAllocExt(sizeof(VMENUWINDOW));
  VMENUWINDOW* record = VMenuWindowInit(memory, name, className, target, width, height);
  // The record is handed to the caller's VMenuPtr. The returned pointer is a plain view of it and
  // carries no reference of its own.
  out->Attach(record);
  return record;
}

void VMenuWindowDestroy(VMENUWINDOW* record) {
  if (!IsVMenuWindow(record)) return;
  // Comes first because it also hides a window still showing, and that handling needs the record
  // whole and its tag valid.
  VMenuRemoveAllItems(record);
  if (record->items) {
    LockedListFree(record->items);
    HeapFreeExt(record->items);
    record->items = nullptr;
  }
  if (record->elementTarget) {
    reinterpret_cast<IUnknown*>(record->elementTarget)->Release();
    record->elementTarget = nullptr;
  }
  record->skin.Release();
  record->memberStore.Release();
  HeapFreeExt(record->containerName);
  HeapFreeExt(record->commandData);
  HeapFreeExt(record->selectedData);
  record->containerName = record->commandData = record->selectedData = nullptr;
  IdTableRemove(record->id, kVMenuIdKind);
  record->id = 0;
  // Cleared last, since the calls above check it. From here on IsVMenuWindow refuses the record.
  memset(record->tag, 0, sizeof record->tag);
}

void VMenuResetItemState(VMENUWINDOW* record) {
  if (!IsVMenuWindow(record)) return;
  record->selectedIndex = -1;
  record->hoverStart = -1;
  if (!record->items) return;
  ItemsLock lock(record->items);
  const LONG count = VMenuItemCount(record);
  // The cached text layouts are dropped together with the selection, so the next showing starts
  // without those of the last one.
  for (LONG i = 0; i < count; ++i) VMenuItemFreeLayout(VMenuGetItem(record, i));
}

BOOL VMenuRemoveAllItems(VMENUWINDOW* record) {
  if (!IsVMenuWindow(record)) return FALSE;
  // Hidden while the items still exist: the hide routine reads the chosen command from the list,
  // whose rows point to them.
  if (record->menuWindow)
    SetWindowPosExt(record->menuWindow, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_HIDEWINDOW);
  if (!record->items) return TRUE;
  // Freeing the items and clearing the list happen under one lock, so another holder of the lock
  // cannot meet pointers to freed items.
  ItemsLock lock(record->items);
  const LONG count = VMenuItemCount(record);
  for (LONG i = 0; i < count; ++i) ItemFree(VMenuGetItem(record, i));
  LockedListRefClear(record->items);
  return TRUE;
}

BOOL VMenuHasKeyword(const char* text, const char* word) {
  return text && HasKeyword(text, word) ? TRUE : FALSE;
}

DWORD VMenuParseItemStyle(const VMENUWINDOW* record, const char* text) {
  if (!IsVMenuWindow(record) || !text) return 0;
  DWORD style = 0;
  for (const auto& keyword : kStyleKeywords)
    if (HasKeyword(text, keyword.word)) style |= keyword.bits;
  // When both sort words are given, descending wins.
  if (style & VMIS_DESCENDING) style &= ~VMIS_ASCENDING;
  return ImpliedStyle(style);
}

BOOL VMenuInsertItem(DWORD style, IUnknown* imageObject, VMENUWINDOW* record, LONG command, const char* text,
                     const char* script, LONG position, LONG iconIndex, const char* data, const char* address,
                     const VMenuPtr* subMenu) {
  if (!IsVMenuWindow(record) || !record->items) return FALSE;
  auto* item = HeapNew<VMENUITEM>();
  VMenuItemInit(item);
  item->command = command;
  item->iconIndex = iconIndex;
  if (subMenu && IsVMenuWindow(subMenu->get())) {
    item->subMenu = *subMenu;
    // The command passed in is replaced by the sub-menu's id, so code holding only the command can
    // reach the menu through VMenuFromId.
    item->command = static_cast<LONG>(subMenu->get()->id);
  }
  if (script) item->script = StrDupExt(script);
  if (imageObject) {
    // The item keeps its own reference, which VMenuItemRelease gives back; the caller's stays with
    // the caller.
    imageObject->AddRef();
    item->imageObject = imageObject;
  }
  item->style = ImpliedStyle(style);
  item->text = StrDupExt(text ? text : "");
  int length = static_cast<int>(strlen(item->text));
  int growth = 0;
  // Macros are expanded once, at insertion. A null result becomes an empty text below, so
  // measuring can search the text without a null check.
  item->text = ExpandMacros(nullptr, item->text, &length, &growth, EXPAND_HEAP_TEXT);
  if (!item->text) item->text = StrDupExt("");
  if (data) item->data = StrDupExt(data);
  if (address && *address) item->address = NormalizeAddress(address);

  bool appended;
  {
    ItemsLock lock(record->items);
    // Decided under the same lock as the insertion and before it, while the count is still the old
    // one: with 3 items, position 3 appends and position 1 does not.
    appended = position >= VMenuItemCount(record);
    LockedListRefInsertAt(0, record->items, nullptr, position, reinterpret_cast<ULONG_PTR>(item), 0);
  }
  // The full refill also cleans up separators and may free the item just inserted, so the item
  // must not be used after this block.
  if (record->menuWindow && IsWindow(record->menuWindow)) {
    // A shown menu follows at once; an item put between others needs the whole list again.
    if (appended)
      VMenuAddItemToList(record, item);
    else
      VMenuFillList(record);
    VMenuLayout(record);
  }
  return TRUE;
}

void VMenuNormalizeSeparators(VMENUWINDOW* record) {
  if (!IsVMenuWindow(record) || !record->items) return;
  ItemsLock lock(record->items);
  VMENUITEM* first = VMenuGetItem(record, 0);
  if (!first) return;
  DWORD previous = first->style;
  // The count is read on every pass because removals shorten the list.
  for (LONG i = 1; i < VMenuItemCount(record);) {
    VMENUITEM* item = VMenuGetItem(record, i);
    if (!item) {
      ++i;
      continue;
    }
    const DWORD style = item->style;
    // Of a run of separators one remains, and a title beats plain ones. For A, plain, plain,
    // title, B the second plain is removed at 2, then the title at 2 removes the plain at 1,
    // leaving A, title, B.
    if (IsSeparator(previous) && IsSeparator(style)) {
      if (!(style & VMIS_TITLESEPARATOR)) {
        RemoveItemAt(record, i);
        continue;  // the previous separator stays the previous item
      }
      RemoveItemAt(record, i - 1);
      previous = style;
      continue;  // the title separator moved to i - 1; the next item is at i
    }
    previous = style;
    ++i;
  }
  // Plain separators at either end divide nothing and are dropped, while title separators stay as
  // headings. After the loop no two separators are neighbours, so one removal at each end is
  // enough.
  const LONG count = VMenuItemCount(record);
  VMENUITEM* last = VMenuGetItem(record, count - 1);
  if (last && (last->style & VMIS_SEPARATOR) && !(last->style & VMIS_TITLESEPARATOR)) RemoveItemAt(record, count - 1);
  // Read again because the removal at the end may have taken this very item.
  first = VMenuGetItem(record, 0);
  if (first && (first->style & VMIS_SEPARATOR) && !(first->style & VMIS_TITLESEPARATOR)) RemoveItemAt(record, 0);
}

LONG VMenuItemCount(const VMENUWINDOW* record) {
  if (!record || !record->items || !record->items->list) return 0;
  return LockedListGetCount(record->items->list);
}

VMENUITEM* VMenuGetItem(const VMENUWINDOW* record, LONG position) {
  if (!record || !record->items || !record->items->list || position < 0) return nullptr;
  return reinterpret_cast<VMENUITEM*>(LockedListGetItemValue(record->items->list, position));
}

void VMenuItemInit(VMENUITEM* item) {
  item->imageObject = nullptr;
  // -1 stands for no icon, and for a drawn state that matches no real one.
  item->iconIndex = -1;
  item->drawnState = -1;
  item->textLayout = nullptr;
}

void VMenuItemCopy(VMENUITEM* destination, const VMENUITEM* source) {
  destination->editWindow = source->editWindow;
  destination->imageObject = source->imageObject;
  // The copy holds its own image reference. An image already held by the destination is not
  // released here, so it must be empty beforehand.
  if (destination->imageObject) destination->imageObject->AddRef();
  destination->iconIndex = source->iconIndex;
  destination->command = source->command;
  destination->reserved1 = source->reserved1;
  destination->style = source->style;
  destination->reserved2 = source->reserved2;
  destination->textWidth = source->textWidth;
  // A layout is freed by the item that holds it, so the copy starts without one.
  destination->textLayout = nullptr;
  // The strings are shared, not duplicated, as is the edit window. Only one of the two items may
  // therefore go through ItemFree; the other needs just VMenuItemRelease.
  destination->text = source->text;
  destination->data = source->data;
  destination->script = source->script;
  destination->address = source->address;
  destination->subMenu = source->subMenu;
}

// The counterpart of VMenuItemCopy: it gives back the references a copy took and leaves the shared
// strings and edit window alone.
void VMenuItemRelease(VMENUITEM* item) {
  if (!item) return;
  VMenuItemFreeLayout(item);
  if (item->imageObject) item->imageObject->Release();
  item->imageObject = nullptr;
  item->subMenu.Release();
}

void VMenuItemFreeLayout(VMENUITEM* item) {
  if (item && item->textLayout) MarkupLayoutFree(&item->textLayout);
}
