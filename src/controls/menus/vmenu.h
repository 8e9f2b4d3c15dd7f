// The popup menu record and its items.
//
// The program draws its own popup menus. A menu is a tagged heap record (VMENUWINDOW) that owns an
// ordered list of items (VMENUITEM), a skin for its window and the state of one showing: the menu
// window, the selected item, the open sub-menu, the parent menu, the chosen command and why the menu
// closed. The record lives while a LockedPtr holds it (the script object, a container, a sub-menu
// item of another menu); its window exists only while it is tracked.
//
// Raw record pointers (window properties, the open sub-menu and parent fields) are used only after
// IsVMenuWindow. A menu travels as a number only as its id from the id table (kind kVMenuIdKind):
// a sub-menu item's command is that id, and it finds nothing once the record is destroyed.
//
// Records and items are touched on the UI thread that tracks the menu; the item list has its own
// lock for the script threads that add items.
#pragma once

#include <platform/com.h>
#include <platform/types.h>
#include <platform/windowing.h>

#include <string>

#include "base/listvalues.h"
#include "base/lockedlist.h"
#include "base/lockedptr.h"
#include "paint/markup.h"
#include "paint/skin.h"

struct IHTMLElement;
struct VMENUWINDOW;
using VMenuPtr = LockedPtr<VMENUWINDOW>;

inline constexpr char kVMenuTag[] = "+VMENUWINDOW";
// Id table kind of menu records ("MENU").
inline constexpr DWORD kVMenuIdKind = 0x4D454E55;
// Name and class name fields: 260 characters and the terminator; longer texts are cut.
inline constexpr SIZE_T kVMenuNameSize = 261;

// Item style bits (VMenuParseItemStyle sets the ones that have a keyword).
inline constexpr DWORD VMIS_UNSELECTABLE = 0x1;
inline constexpr DWORD VMIS_DISABLED = 0x2;
inline constexpr DWORD VMIS_BOLD = 0x4;
inline constexpr DWORD VMIS_SEPARATOR = 0x10;
inline constexpr DWORD VMIS_TITLESEPARATOR = 0x20;
inline constexpr DWORD VMIS_SUBMENU = 0x40;
inline constexpr DWORD VMIS_EDITBOX = 0x80;
inline constexpr DWORD VMIS_COLORITEM = 0x100;
inline constexpr DWORD VMIS_CALLBACK = 0x200;
inline constexpr DWORD VMIS_ASCENDING = 0x2000;
inline constexpr DWORD VMIS_DESCENDING = 0x4000;
inline constexpr DWORD VMIS_CHECKED = 0x8000;
inline constexpr DWORD VMIS_LARGEICON = 0x10000;
inline constexpr DWORD VMIS_NOICONAREA = 0x80000;
inline constexpr DWORD VMIS_TITLEDESCRIPTION = 0x100000;
inline constexpr DWORD VMIS_NOMARKAREA = 0x200000;
inline constexpr DWORD VMIS_NOMARGINS = 0x400000;
inline constexpr DWORD VMIS_OWNMESSAGE = 0x40000000;  // the command is sent as the message number

// Placement bits left by the layout.
inline constexpr LONG VMPLACE_LEFT = 1;
inline constexpr LONG VMPLACE_UP = 2;
inline constexpr LONG VMPLACE_RIGHT = 4;
inline constexpr LONG VMPLACE_DOWN = 8;
// Side flag: sub-menus open to the left.
inline constexpr LONG VMSIDE_LEFT = 1;

// Track options.
inline constexpr LONG VMTRACK_TAKEFOCUS = 1;
inline constexpr LONG VMTRACK_CALCULATEAREA = 2;
inline constexpr LONG VMTRACK_NOMODAL = 4;
inline constexpr LONG VMTRACK_VISIBLE = 8;

// Close reasons.
inline constexpr LONG VMCLOSE_CLICKOUTSIDE = 1;
inline constexpr LONG VMCLOSE_ESCAPE = 2;
inline constexpr LONG VMCLOSE_HIDDEN = 4;
inline constexpr LONG VMCLOSE_LEFTARROW = 16;

// Icon index that draws the application icon.
inline constexpr LONG kVMenuAppIcon = 10000;

struct VMENUITEM {
  HWND editWindow = nullptr;        // edit box of an edit-box item, made at its first paint
  IUnknown* imageObject = nullptr;  // script image object holding the icon strip (one reference)
  LONG iconIndex = -1;              // 16-pixel cell of the strip; -1 none; kVMenuAppIcon
  LONG command = 0;                 // command id; a sub-menu item's is the sub-menu's id
  LONG reserved1 = 0;
  DWORD style = 0;  // VMIS_*
  LONG reserved2 = 0;
  LONG textWidth = 0;  // measured by the layout
  LONG height = 0;
  LONG drawnState = -1;                // owner-draw state of the last paint
  MarkupLayout* textLayout = nullptr;  // left by the markup drawer; dropped when the state changes
  char* text = nullptr;                // heap text, macros expanded; "" when none; a color-item's colour
  char* data = nullptr;                // heap text or null
  char* script = nullptr;              // heap text or null
  char* address = nullptr;             // SIP address of a contact, or null
  VMenuPtr subMenu;                    // the menu a sub-menu item opens (kept alive by the item)
  // The text's size in the two fonts it is measured in (the list's and the layout's): an item's text
  // and style never change, so each tracking and layout measures it only once.
  struct TextSize {
    std::string face;
    int size = 0;
    SIZE extent{-1, -1};
  } measured[2];
};

struct VMENUWINDOW {
  char tag[65]{};  // kVMenuTag
  DWORD reserved0{};
  char name[kVMenuNameSize]{};
  char className[kVMenuNameSize]{};
  HWND ownerWindow{};
  HWND targetWindow{};
  HWND menuWindow{};
  HWND parentWindow{};
  LONG reserved1{};
  char* containerName{};  // heap text or null
  LONG command{};         // -1 when none was chosen
  char* commandData{};    // heap text or null
  char* selectedData{};   // heap text or null
  VMENUWINDOW* openSubMenu{};
  VMENUWINDOW* parentMenu{};
  VMENUWINDOW* attachedChild{};
  LockedPtr<ListPair> memberStore{};
  LLRef* items{};  // heap holder; value 1 of each entry is a VMENUITEM*
  ZELSkinPtr skin{};
  LONG hoverTimer{};
  LONG indexInParent{};
  LONG buttonDown{};
  POINT lastMouse{};
  HCURSOR overrideCursor{};
  LONG overrideCount{};
  LONG requestedWidth{};
  LONG requestedHeight{};
  LONG scrollStep{};
  LONG listWidth[2]{};
  LONG placement{};  // VMPLACE_*
  LONG selectedIndex{};
  DWORD activationTick{};
  LONG tracking{};
  LONG createdByCallback{};
  LONG reserved2{};
  LONG sideFlags{};  // VMSIDE_LEFT
  POINT openingPoint{};
  LONG openState{};
  LONG hoverStart{};
  LONG subMenuJustOpened{};
  LONG activationGuard{};
  LONG keepOthersOpen{};
  LONG shadow{};
  LONG arrowsShown{};
  IHTMLElement* elementTarget{};  // one reference, or null
  RECT content{};
  POINT position{};
  LONG alignment{};
  LONG trackOptions{};  // VMTRACK_*
  LONG closeReason{};   // VMCLOSE_*
  DWORD id{};           // in the id table while the record lives

  VMENUWINDOW();
  ~VMENUWINDOW();
  VMENUWINDOW(const VMENUWINDOW&) = delete;
  VMENUWINDOW& operator=(const VMENUWINDOW&) = delete;
};

// True for a live heap block of the record's size carrying kVMenuTag (null is not).
BOOL IsVMenuWindow(const VMENUWINDOW* record);

// The record of a menu id (a sub-menu item's command); null for a stale, forged or foreign number.
VMENUWINDOW* VMenuFromId(DWORD id);

// Constructs a record in zeroed heap memory of the record's size: tag, fresh skin and member store,
// name and class name (cut at 260 characters), target window, requested size, an empty item list,
// an id. Returns the record.
VMENUWINDOW* VMenuWindowInit(void* memory, const char* name, const char* className, HWND target, LONG width,
                             LONG height);
// A new record held by *out (which must be empty).
VMENUWINDOW* VMenuCreate(VMenuPtr* out, const char* name, const char* className, HWND target, LONG width, LONG height);
// Removes every item, frees the list, releases the element target, the skin and the member store,
// leaves the id table and clears the tag: the record is dead to every check, its memory stays with
// its holders. Nothing for an invalid record.
void VMenuWindowDestroy(VMENUWINDOW* record);
// No selection, no hover start, every item's text layout freed.
void VMenuResetItemState(VMENUWINDOW* record);
// Hides the menu window and removes and frees every item. 1; 0 for an invalid record.
BOOL VMenuRemoveAllItems(VMENUWINDOW* record);

// The style bits of the keywords in the text (whole words, case-sensitive, first occurrence only).
// 0 when the record is invalid.
DWORD VMenuParseItemStyle(const VMENUWINDOW* record, const char* text);
// Whether the word stands in the text by the same rules (the options of menus and of tracking are
// read so). FALSE for a null text.
BOOL VMenuHasKeyword(const char* text, const char* word);

// Adds an item at the position (0x7FFFFFFF or anything past the end appends). The style gains the
// bits its bits imply; a null text is stored as ""; a sub-menu given in `subMenu` is held by the item
// and its id becomes the command. While the menu is shown, the list and layout follow. 1; 0 for an
// invalid record.
BOOL VMenuInsertItem(DWORD style, IUnknown* imageObject, VMENUWINDOW* record, LONG command, const char* text,
                     const char* script, LONG position, LONG iconIndex, const char* data, const char* address,
                     const VMenuPtr* subMenu = nullptr);

// Drops repeated separators (a titled one wins), a trailing and a leading plain separator.
void VMenuNormalizeSeparators(VMENUWINDOW* record);

// Number of items, and the item at a position (null past the end); under the list's own lock.
LONG VMenuItemCount(const VMENUWINDOW* record);
VMENUITEM* VMenuGetItem(const VMENUWINDOW* record, LONG position);

void VMenuItemInit(VMENUITEM* item);
// Copies every field but height and drawn state, sharing the texts (the copy must not free them);
// the image object gains a reference; the copy has no text layout.
void VMenuItemCopy(VMENUITEM* destination, const VMENUITEM* source);
// Frees the text layout and releases the image object.
void VMenuItemRelease(VMENUITEM* item);
// Frees the text layout kept from the last paint.
void VMenuItemFreeLayout(VMENUITEM* item);

// Window property names of the menu code.
inline constexpr char kPropVMenuWindow[] = "VMENUWINDOW";
inline constexpr char kPropVMenuContent[] = "VMENUCONTENT";
inline constexpr char kPropVMenuTarget[] = "VMENUTARGET";
inline constexpr char kPropVMenuTargetDisp[] = "VMENUTARGETDISP";
inline constexpr char kPropVMenuCommand[] = "VMENUCOMMAND";
inline constexpr char kPropVMenuCommandData[] = "VMENUCOMMANDDATA";
inline constexpr char kPropVMenuIndex[] = "VMENUINDEX";
inline constexpr char kPropVMenuItem[] = "VMENUITEM";
inline constexpr char kPropMenuEditBox[] = "MENUEDITBOX";
inline constexpr char kPropMenuEditBoxHasData[] = "MENUEDITBOXHASDATA";
inline constexpr char kPropMenuUpButton[] = "ZELMENU_UPBUTTON";
inline constexpr char kPropMenuDownButton[] = "ZELMENU_DOWNBUTTON";
inline constexpr char kPropNoActivate[] = "NOACTIVATE";
inline constexpr char kPropIgnoreHidePopupMenu[] = "IGNOREHIDEPOPUPMENU";
inline constexpr char kPropMMenu[] = "MMENU";
inline constexpr char kPropVMainMenu[] = "VMAINMENU";
inline constexpr char kPropVMainMenuOpened[] = "VMAINMENU_OPENEDMENU";

// The menu record of a menu window (its "VMENUWINDOW" property), validated; null otherwise.
VMENUWINDOW* VMenuFromWindow(HWND window);
