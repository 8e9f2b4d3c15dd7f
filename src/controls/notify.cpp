/*
 * Turns the notifications of child controls into script events, drawing results and record
 * clean-up. ZELControlNotifyEx is the way in: it first serves tooltip texts, size notifications,
 * menu bar clicks and deleted list items, none of which need a behavior on the sender. For the
 * rest it fetches the sender's behavior, offers the notification to CommonNotify, and only if that
 * declines picks the list, tree or header handler by control kind. The handlers pack their numbers
 * into a script array, fire the event through the behavior, and return the value the control
 * expects. List painting keeps its fonts in the item record between two draw stages, so both
 * stages must run in pairs.
 */
#include "controls/notify.h"

#include <platform/controls.h>
#include <platform/oleauto.h>
#include <platform/win32.h>

#include <string>

#include "base/jsarray.h"
#include "base/messages.h"
#include "base/variants.h"
#include "base/windowext.h"
#include "browser/basecontainer.h"
#include "browser/behavior.h"
#include "browser/dragdrop.h"
#include "browser/lookups.h"
#include "controls/treeitem.h"
#include "browser/skinobjects.h"
#include "controls/listview.h"
#include "controls/menus/menutrack.h"
#include "controls/treeview.h"
#include "paint/skin.h"
#include "paint/skinhelpers.h"
#include "windows/skinpaint.h"
#include "windows/skinstate.h"

namespace {

// The custom-draw notifications the control sends (NMCUSTOMDRAW leads every form).
constexpr UINT kSizeNotification = 1793;

// Fires an element event with an array of arguments; the handler's answer in `answer` (cleared by
// the caller). FALSE when the behavior has no element to fire on.
BOOL FireEvent(CZELBehavior* behavior, const WCHAR* name, JSARRAY* arguments, VARIANT* answer) {
  // Without an array the event fires with no event data at all, as focus and blur do; an array,
  // even an empty one, is passed along under the name ZELEventData.
  if (!arguments) return ZELInvokeScriptEvent(behavior, name, 0, nullptr, nullptr, answer);
  return ZELInvokeScriptEventArray(behavior, name, 0, u"ZELEventData", arguments, answer);
}

// An information-only event.
void Inform(CZELBehavior* behavior, const WCHAR* name, std::initializer_list<LONG> values) {
  JSARRAY arguments;
  JSArrayInit(&arguments);
  for (LONG value : values) JSArrayPushInt(&arguments, value);
  VARIANT answer;
  // The answer has to be a valid empty VARIANT before the call, and is cleared afterwards because
  // a handler may return a string or object that the VARIANT then owns.
  VariantInit(&answer);
  FireEvent(behavior, name, &arguments, &answer);
  VariantClear(&answer);
  JSArrayDestroy(&arguments);
}

// An event whose handler may refuse the action: TRUE when it answered false.
BOOL Refused(CZELBehavior* behavior, const WCHAR* name, std::initializer_list<LONG> values) {
  JSARRAY arguments;
  JSArrayInit(&arguments);
  for (LONG value : values) JSArrayPushInt(&arguments, value);
  VARIANT answer;
  VariantInit(&answer);
  FireEvent(behavior, name, &arguments, &answer);
  // Only a real boolean false refuses. An answer left empty, a number 0 or a string all let the
  // action go on.
  const BOOL refused = answer.vt == VT_BOOL && answer.boolVal == VARIANT_FALSE;
  VariantClear(&answer);
  JSArrayDestroy(&arguments);
  return refused;
}

// The text of a list item (column 0).
std::string ListItemText(HWND list, int index) {
  // Starts as an empty string, so a failed request gives "". The size passed includes the
  // terminator, so at most 1024 characters come back and longer texts are cut.
  char buffer[1025] = "";
  LVITEMA item{};
  item.iSubItem = 0;
  item.pszText = buffer;
  item.cchTextMax = sizeof buffer;
  SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
  return buffer;
}

COLORREF ListBackColour(HWND list) {
  return static_cast<COLORREF>(SendMessageA(list, LVM_GETBKCOLOR, 0, 0));
}

// Each stage's return value asks for the next one: the list's pre-paint requests item
// notifications, and an item's pre-paint requests its post-paint. The item's font is made and
// selected in the first item stage and restored and deleted in the second, so dropping
// CDRF_NOTIFYPOSTPAINT would leave it selected in the DC and the icon cell undrawn.
LRESULT ListCustomDraw(HWND list, NMLVCUSTOMDRAW* draw) {
  switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: {
      auto* record = reinterpret_cast<ZELLVItem*>(draw->nmcd.lItemlParam);
      if (!IsListItemRecord(record)) return CDRF_DODEFAULT;
      if (record->face[0]) {
        // A font still held from an earlier paint is deleted first, or overwriting the handle
        // would leak it.
        if (record->font) DeleteObject(record->font);
        // The negative height asks for character height, not cell height: size 12 becomes -12.
        record->font = CreateFontA(-record->size, 0, 0, 0, record->weight, record->italic, record->underline,
                                   record->strikeOut, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                                   CLEARTYPE_QUALITY, 0, record->face);
        if (record->font) record->previousFont = SelectObject(draw->nmcd.hdc, record->font);
      }
      // A selected item keeps the selection's colours, or the selection would not show.
      if (!(draw->nmcd.uItemState & CDIS_SELECTED)) {
        // Zero means the item has no colour of its own. Black is also COLORREF 0, so an item set
        // to black gets the list's colour.
        if (record->textColour) draw->clrText = static_cast<COLORREF>(record->textColour);
        if (record->backColour) draw->clrTextBk = static_cast<COLORREF>(record->backColour);
      }
      // The post-paint stage draws the check box and image over the icon cell.
      return CDRF_NEWFONT | CDRF_NOTIFYPOSTPAINT;
    }
    case CDDS_ITEMPOSTPAINT: {
      auto* record = reinterpret_cast<ZELLVItem*>(draw->nmcd.lItemlParam);
      if (!IsListItemRecord(record)) return CDRF_DODEFAULT;
      const int index = static_cast<int>(draw->nmcd.dwItemSpec);
      RECT icon{};
      // The message reads the wanted part of the item from the left field before it fills the
      // rectangle. If it fails, the drawing is skipped but the font is still restored below.
      icon.left = LVIR_ICON;
      if (SendMessageA(list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&icon))) {
        if (HBRUSH back = CreateSolidBrush(ListBackColour(list))) {
          FillRect(draw->nmcd.hdc, &icon, back);
          DeleteObject(back);
        }
        int x = icon.left;
        if (record->checkBox) {
          // The check box from the list's check-box skin in its "selected" or "default" state, else
          // the platform's.
          const ZELSkinPtr skin = ListViewCheckBoxSkin(list);
          if (skin.IsSet()) {
            // The skin is looked up by list, not by item, so the state must be set before each box
            // is painted, or it would show the state of the item drawn before.
            ZELSkinSetState(skin.get(), record->checked ? "selected" : "default");
            // Centres the 16-pixel box in the row: a cell from 100 to 120 gives 100 + (20 - 16) /
            // 2 = 102. The skin paints from 0,0, so the viewport origin is moved there and put
            // back afterwards; otherwise later drawing in this DC would be shifted.
            const LONG top = icon.top + (icon.bottom - icon.top - 16) / 2;
            const RECT box{0, 0, 16, 16};
            POINT old{};
            OffsetViewportOrgEx(draw->nmcd.hdc, icon.left, top, &old);
            ZELSkinPaint(skin.get(), draw->nmcd.hdc, &box, 0, 0, 16, 16);
            SetViewportOrgEx(draw->nmcd.hdc, old.x, old.y, nullptr);
          } else {
            // The platform's box is 13 pixels and inset by 2: a cell with left 4, top 100 and
            // bottom 120 gives a box from 6,103 to 19,116.
            RECT box{icon.left + 2, icon.top + (icon.bottom - icon.top - 13) / 2, 0, 0};
            box.right = box.left + 13;
            box.bottom = box.top + 13;
            DrawFrameControl(draw->nmcd.hdc, &box, DFC_BUTTON, DFCS_BUTTONCHECK | (record->checked ? DFCS_CHECKED : 0));
          }
          // Moves the image clear of either kind of box. With the cell's left at 4, x becomes 22
          // and the image is drawn at 23.
          x += 18;
        }
        if (record->imageList && record->imageIndex >= 0) {
          if (HIMAGELIST cells = ScriptImageListCreate(record->imageList)) {
            int width = 0, height = 0;
            ImageList_GetIconSize(cells, &width, &height);
            ImageList_Draw(cells, record->imageIndex, draw->nmcd.hdc, x + 1,
                           icon.top + (icon.bottom - icon.top - height) / 2, ILD_TRANSPARENT);
            ImageList_Destroy(cells);
          }
        }
      }
      // The old font goes back into the DC before the item's font is deleted, because a font must
      // not be deleted while selected. Both fields are then cleared so that the next paint starts
      // with none.
      if (record->previousFont) SelectObject(draw->nmcd.hdc, record->previousFont);
      record->previousFont = nullptr;
      if (record->font) DeleteObject(record->font);
      record->font = nullptr;
      return CDRF_SKIPDEFAULT;
    }
    default:
      return CDRF_DODEFAULT;
  }
}

// The return value goes back to the list. For the label edits it decides the outcome: nonzero
// stops an edit from beginning, and nonzero at its end accepts the new text.
LRESULT ListNotify(CZELBehavior* behavior, NMHDR* notification, HWND window) {
  HWND list = notification->hwndFrom;
  auto* view = reinterpret_cast<NMLISTVIEW*>(notification);
  switch (notification->code) {
    case LVN_BEGINDRAG:
    case LVN_BEGINRDRAG: {
      // Stays null when the behavior has no element site. GetElement hands over a reference,
      // released once the event has fired.
      IHTMLElement* element = nullptr;
      if (behavior->elementSite) behavior->elementSite->GetElement(&element);
      std::string name;
      if (behavior->container.IsSet() && behavior->container->name) name = behavior->container->name;
      ZELFireDragDropEvent(behavior->container.IsSet() ? behavior->container->window : window, element, 0, name.c_str());
      if (element) element->Release();
      return 0;
    }
    case LVN_COLUMNCLICK:
      Inform(behavior, u"oncolumnclick", {view->iSubItem});
      return 0;
    case LVN_BEGINLABELEDIT: {
      auto* info = reinterpret_cast<NMLVDISPINFOA*>(notification);
      auto* record = ListViewGetItemRecord(info->item.iItem, list);
      const std::string text = ListItemText(list, info->item.iItem);
      HWND edit = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETEDITCONTROL, 0, 0));
      return TreeViewBeginLabelEdit(edit, list, IsListItemRecord(record) ? record->id : 0, text.c_str());
    }
    case LVN_ENDLABELEDIT: {
      auto* info = reinterpret_cast<NMLVDISPINFOA*>(notification);
      auto* record = ListViewGetItemRecord(info->item.iItem, list);
      if (!info->item.pszText) return 0;  // the edit was cancelled
      // The list still holds the old text while this notification runs, so it can be read here
      // next to the new one in pszText.
      const std::string old = ListItemText(list, info->item.iItem);
      // The item's id travels in the handle slot of the shared after-edit event.
      const DWORD id = IsListItemRecord(record) ? record->id : 0;
      return ZELFireAfterLabelEdit(info->item.pszText, old.c_str(), list,
                                   reinterpret_cast<HTREEITEM>(static_cast<UINT_PTR>(id)));
    }
    case NM_CUSTOMDRAW:
      return ListCustomDraw(list, reinterpret_cast<NMLVCUSTOMDRAW*>(notification));
    default:
      return 0;
  }
}

// A nonzero return stops the column drag, so only the begin and track events can be refused; the
// others just inform the script.
LRESULT HeaderNotify(CZELBehavior* behavior, NMHDR* notification) {
  auto* header = reinterpret_cast<NMHEADERA*>(notification);
  // The item pointer may be null or carry no width, and the events then report 0.
  const LONG width = header->pitem && (header->pitem->mask & HDI_WIDTH) ? header->pitem->cxy : 0;
  switch (notification->code) {
    case HDN_BEGINTRACK:
      return Refused(behavior, u"onbegintrack", {header->iItem}) ? 1 : 0;
    case HDN_TRACK:
      return Refused(behavior, u"ontrack", {header->iItem, width}) ? 1 : 0;
    case HDN_ENDTRACK:
      Inform(behavior, u"onendtrack", {header->iItem, width});
      return 0;
    case HDN_ITEMCLICK:
      Inform(behavior, u"oncolumnclick", {header->iItem});
      return 0;
    case HDN_ITEMDBLCLICK:
      Inform(behavior, u"oncolumndblclick", {header->iItem});
      return 0;
    default:
      return 0;
  }
}

// The menu bar: a click on the current tab while its menu shows closes the menus; on any other tab
// the window that heard the click is asked to show that tab's menu.
void MenuBarClick(HWND tabs, HWND window) {
  // The click notification does not say which tab was hit, so the tab is found from the cursor
  // position; -1 means the click missed the tabs.
  TCHITTESTINFO hit{};
  GetCursorPos(&hit.pt);
  ScreenToClient(tabs, &hit.pt);
  const int tab = static_cast<int>(SendMessageA(tabs, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  if (tab == -1) return;
  if (VMenuCurrentTopWindow() && tab == static_cast<int>(SendMessageA(tabs, TCM_GETCURSEL, 0, 0))) {
    ZELHidePopupMenus(nullptr);
    return;
  }
  // Also reached for the current tab when no menu is showing. Posting lets the click notification
  // return to the tab control before the menu request is handled.
  PostMessageA(window, CMSG_SHOWPOPUPMENU, static_cast<WPARAM>(tab), reinterpret_cast<LPARAM>(tabs));
}

// Focus, blur and the context menu of any control with a behavior.
bool CommonNotify(CZELBehavior* behavior, NMHDR* notification) {
  // Returning true keeps the notification from the list, tree and header handlers. The script's
  // answer is discarded here, so it cannot refuse any of these events.
  switch (notification->code) {
    case NM_SETFOCUS:
    case NM_KILLFOCUS: {
      VARIANT answer;
      VariantInit(&answer);
      FireEvent(behavior, notification->code == NM_SETFOCUS ? u"onfocus" : u"onblur", nullptr, &answer);
      VariantClear(&answer);
      return true;
    }
    case NM_RCLICK: {
      JSARRAY arguments;
      JSArrayInit(&arguments);
      ZELTreeViewHitTestArray(&arguments, notification->hwndFrom);
      VARIANT answer;
      VariantInit(&answer);
      FireEvent(behavior, u"oncontextmenu", &arguments, &answer);
      VariantClear(&answer);
      JSArrayDestroy(&arguments);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// Gives the tip of the skin layer under the cursor, or null. The text belongs to the skin's layer,
// so the pointer holds only while the skin lives and the tip is unchanged. The layer number is set
// even when that layer has no tip, and is -1 on the earlier exits.
const char* SKINHitTestWindow(HWND window, int* layer) {
  if (layer) *layer = -1;
  ZELWindowPtr record = ZELGetWindowParam(window);
  if (!record.IsSet() || !record->skin.IsSet()) return nullptr;
  ZELBASESKIN* skin = record->skin.get();
  POINT at{};
  GetCursorPos(&at);
  ScreenToClient(window, &at);
  RECT area{};
  GetClientRect(skin->source.window ? skin->source.window : window, &area);
  SkinState* state = SKINGetStateRecord(skin->stateName.c_str(), skin, skin->flags);
  // When no layer takes hits in the skin's current state, the function leaves before the layer hit
  // test.
  bool hits = false;
  for (LONG i = 0; i < skin->layerCount && i < kSkinLayers && !hits; ++i)
    hits = (state->layerFlags[i] & SKINSTATE_HIT) != 0;
  if (!hits) return nullptr;
  if (!SKINHitTestLayers(skin, at.x, at.y, area.right - area.left, area.bottom - area.top, skin->layerCount, TRUE))
    return nullptr;
  // A tip layer set in the state overrides the hovered one: hover layer 3 with tip layer 1 gives
  // 1, while -1 keeps 3. The range check must follow, since the result indexes the layers.
  int found = static_cast<int>(skin->hoverLayer);
  if (state->tipLayer != -1) found = static_cast<int>(state->tipLayer);
  if (found < 0 || found >= skin->layerCount) return nullptr;
  if (layer) *layer = found;
  const std::string& tip = skin->layers[found].tip;
  return tip.empty() ? nullptr : tip.c_str();
}

// Both flags are optional and start as FALSE. `handled` is set only for focus, blur and right
// click. `answered` is set whenever a menu bar click, a deleted list item or a sender with a
// behavior was dealt with, even if the result is 0.
LRESULT ZELControlNotifyEx(NMHDR* notification, BOOL* handled, HWND window, BOOL* answered) {
  if (handled) *handled = FALSE;
  if (answered) *answered = FALSE;
  if (!notification) return 0;
  HWND sender = notification->hwndFrom;
  if (notification->code == TTN_GETDISPINFOA) {
    reinterpret_cast<NMTTDISPINFOA*>(notification)->lpszText = const_cast<char*>(SKINHitTestWindow(window, nullptr));
  } else if (notification->code == kSizeNotification) {
    // The rectangle lies directly behind the header in memory. Its size is kept as plain numbers
    // in the sender's window properties: top 10 and bottom 210 store a HEIGHT of 200.
    const auto* rect = reinterpret_cast<const RECT*>(notification + 1);
    SetPropA(sender, "HEIGHT", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(rect->bottom - rect->top)));
    SetPropA(sender, "WIDTH", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(rect->right - rect->left)));
  }
  const int kind = GetControlKind(sender);
  if (kind == ZELCONTROL_TAB && notification->code == NM_CLICK && GetPropA(sender, "VMAINMENU")) {
    MenuBarClick(sender, window);
    if (answered) *answered = TRUE;
    return 0;
  }
  if (kind == ZELCONTROL_LISTVIEW && notification->code == LVN_DELETEITEM) {
    // Freed whether or not the behavior is still attached: a list torn down after its behavior
    // went would otherwise leave its records behind.
    auto* record = reinterpret_cast<ZELLVItem*>(reinterpret_cast<NMLISTVIEW*>(notification)->lParam);
    // The item's lParam is checked first, so a value that is not an item record is left alone.
    if (IsListItemRecord(record)) ListItemRecordFree(record);
    if (answered) *answered = TRUE;
    return 0;
  }
  // The behavior comes with a reference, held while the handlers run script and released only
  // after the last use.
  CZELBehavior* behavior = ZELGetWindowBehavior(sender);
  if (!behavior) return 0;
  LRESULT result = 0;
  if (CommonNotify(behavior, notification)) {
    if (handled) *handled = TRUE;
  } else if (kind == ZELCONTROL_LISTVIEW) {
    result = ListNotify(behavior, notification, window);
  } else if (kind == ZELCONTROL_TREEVIEW) {
    result = TreeViewNotify(behavior, notification, window);
  } else if (kind == ZELCONTROL_HEADER) {
    result = HeaderNotify(behavior, notification);
  }
  behavior->Release();
  if (answered) *answered = TRUE;
  return result;
}

LRESULT ZELControlNotify(NMHDR* notification, BOOL* handled, HWND window) {
  return ZELControlNotifyEx(notification, handled, window, nullptr);
}
