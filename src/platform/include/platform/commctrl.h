// Common controls and the rich edit subset: "SysListView32", "SysTreeView32", "SysHeader32",
// "tooltips_class32", "msctls_progress32", "msctls_trackbar32", "SysTabControl32",
// "msctls_statusbar32" and "RICHEDIT20A", image lists, custom draw.
//
// The classes are registered by InitCommonControls(Ex) or at their first use. Controls notify
// their parent with WM_NOTIFY records of the platform's layout and codes, in the platform's order;
// a handler may delete items or destroy the control (the control checks itself after each send).
// Tree items and image lists are 32-bit ids from tables, never addresses, and are not reused while
// the control (or the process, for image lists) lives. "RICHEDIT20A" is a multi-line edit with the
// EM_EX* messages, text ranges, a background colour, an event mask, plain-text streams and one
// character format for the whole control. Stands on controls.h and gdi.h.
#pragma once

#include <platform/controls.h>

// Class names.
#define WC_LISTVIEWA "SysListView32"
#define WC_TREEVIEWA "SysTreeView32"
#define WC_HEADERA "SysHeader32"
#define TOOLTIPS_CLASSA "tooltips_class32"
#define PROGRESS_CLASSA "msctls_progress32"
#define TRACKBAR_CLASSA "msctls_trackbar32"
#define WC_TABCONTROLA "SysTabControl32"
#define STATUSCLASSNAMEA "msctls_statusbar32"
#define RICHEDIT_CLASSA "RICHEDIT20A"
// The plain names stand for the narrow "A" forms, with no switch for a wide build. A caller that
// uses WC_LISTVIEW, LVITEM or LVN_GETDISPINFO therefore passes and receives char text.
#define WC_LISTVIEW WC_LISTVIEWA
#define WC_TREEVIEW WC_TREEVIEWA
#define WC_HEADER WC_HEADERA
#define TOOLTIPS_CLASS TOOLTIPS_CLASSA
#define PROGRESS_CLASS PROGRESS_CLASSA
#define TRACKBAR_CLASS TRACKBAR_CLASSA
#define WC_TABCONTROL WC_TABCONTROLA
#define STATUSCLASSNAME STATUSCLASSNAMEA

#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TREEVIEW_CLASSES 0x00000002
#define ICC_BAR_CLASSES 0x00000004
#define ICC_TAB_CLASSES 0x00000008
#define ICC_PROGRESS_CLASS 0x00000020
// A mask of the low eight bits, so it covers the list view, tree view, bar, tab and progress bits
// above (0x01, 0x02, 0x04, 0x08 and 0x20). ICC_STANDARD_CLASSES is 0x4000, outside the mask, and
// has to be added separately.
#define ICC_WIN95_CLASSES 0x000000FF
#define ICC_STANDARD_CLASSES 0x00004000
struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
using LPINITCOMMONCONTROLSEX = INITCOMMONCONTROLSEX*;
void InitCommonControls();
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// Generic notification codes.
#define NM_FIRST 0U
// Codes count down from an unsigned zero and wrap: NM_CLICK is 0U - 2, or 0xFFFFFFFE. Compare them
// as UINT, because widening a signed copy gives another value. Each control family starts its own
// codes lower (list views at -100, headers at -300, tree views at -400), which keeps them apart
// from these shared ones.
#define NM_OUTOFMEMORY (NM_FIRST - 1)
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_RETURN (NM_FIRST - 4)
#define NM_RCLICK (NM_FIRST - 5)
#define NM_RDBLCLK (NM_FIRST - 6)
#define NM_SETFOCUS (NM_FIRST - 7)
#define NM_KILLFOCUS (NM_FIRST - 8)
#define NM_CUSTOMDRAW (NM_FIRST - 12)
#define NM_HOVER (NM_FIRST - 13)
#define NM_RELEASEDCAPTURE (NM_FIRST - 16)
#define NM_TOOLTIPSCREATED (NM_FIRST - 19)

// Custom draw.
#define CDDS_PREPAINT 0x00000001
#define CDDS_POSTPAINT 0x00000002
// Stages are numbers, not flags: 3 here is also CDDS_PREPAINT | CDDS_POSTPAINT. Compare
// dwDrawStage for equality, since testing it with & CDDS_PREPAINT would also match the erase
// stage.
#define CDDS_PREERASE 0x00000003
#define CDDS_POSTERASE 0x00000004
#define CDDS_ITEM 0x00010000
#define CDDS_ITEMPREPAINT (CDDS_ITEM | CDDS_PREPAINT)
#define CDDS_ITEMPOSTPAINT (CDDS_ITEM | CDDS_POSTPAINT)
// Added to an item stage, not used alone: drawing one column before its paint is CDDS_SUBITEM |
// CDDS_ITEMPREPAINT, or 0x00030001. A switch that lists only CDDS_ITEMPREPAINT (0x00010001) does
// not catch it.
#define CDDS_SUBITEM 0x00020000
#define CDRF_DODEFAULT 0x00000000
#define CDRF_NEWFONT 0x00000002
#define CDRF_SKIPDEFAULT 0x00000004
#define CDRF_DOERASE 0x00000008
#define CDRF_SKIPPOSTPAINT 0x00000100
#define CDRF_NOTIFYPOSTPAINT 0x00000010
#define CDRF_NOTIFYITEMDRAW 0x00000020
// Has the same value as CDRF_NOTIFYITEMDRAW, so the stage being answered gives it its meaning.
// Returned from CDDS_PREPAINT it asks for a call per item; returned from CDDS_ITEMPREPAINT it asks
// for a call per sub-item.
#define CDRF_NOTIFYSUBITEMDRAW 0x00000020
#define CDRF_NOTIFYPOSTERASE 0x00000040
#define CDIS_SELECTED 0x0001
#define CDIS_GRAYED 0x0002
#define CDIS_DISABLED 0x0004
#define CDIS_CHECKED 0x0008
#define CDIS_FOCUS 0x0010
#define CDIS_DEFAULT 0x0020
#define CDIS_HOT 0x0040
#define CDIS_MARKED 0x0080
#define CDIS_INDETERMINATE 0x0100
#define CDIS_SHOWKEYBOARDCUES 0x0200
#define CDIS_DROPHILITED 0x1000
// The NMHDR comes first, so the WM_NOTIFY pointer can be read as NMHDR to learn the code and then
// cast to this record. NMLVCUSTOMDRAW and NMTVCUSTOMDRAW begin with this record for the same
// reason, and their extra fields exist only when the sender is that control.
struct NMCUSTOMDRAW {
  NMHDR hdr;
  DWORD dwDrawStage;
  HDC hdc;
  RECT rc;
  // Pointer-sized because its content depends on the sender: a list view puts the item index here,
  // a tree view the HTREEITEM.
  DWORD_PTR dwItemSpec;
  UINT uItemState;
  LPARAM lItemlParam;
};
using LPNMCUSTOMDRAW = NMCUSTOMDRAW*;


// Rich edit.
#define EM_EXGETSEL (WM_USER + 52)
// These messages are offsets from WM_USER, a range each window class numbers for itself. The same
// number means something else to another class, so check what kind of window the handle names
// before sending one.
#define EM_EXLIMITTEXT (WM_USER + 53)
#define EM_EXLINEFROMCHAR (WM_USER + 54)
#define EM_EXSETSEL (WM_USER + 55)
#define EM_GETCHARFORMAT (WM_USER + 58)
#define EM_GETEVENTMASK (WM_USER + 59)
#define EM_GETSELTEXT (WM_USER + 62)
#define EM_HIDESELECTION (WM_USER + 63)
#define EM_SETBKGNDCOLOR (WM_USER + 67)
#define EM_SETCHARFORMAT (WM_USER + 68)
#define EM_SETEVENTMASK (WM_USER + 69)
#define EM_STREAMIN (WM_USER + 73)
#define EM_STREAMOUT (WM_USER + 74)
#define EM_GETTEXTRANGE (WM_USER + 75)
#define EM_GETTEXTLENGTHEX (WM_USER + 95)
#define ENM_NONE 0x00000000
#define ENM_CHANGE 0x00000001
#define ENM_UPDATE 0x00000002
#define ENM_SCROLL 0x00000004
#define ENM_KEYEVENTS 0x00010000
#define ENM_MOUSEEVENTS 0x00020000
#define ENM_SELCHANGE 0x00080000
// Unlike the wrapped negative codes above, this is a small positive number. It travels in the
// NMHDR of a SELCHANGE record, and the control sends it only while ENM_SELCHANGE is in its event
// mask.
#define EN_SELCHANGE 0x0702
#define SCF_DEFAULT 0x0000
#define SCF_SELECTION 0x0001
#define SCF_WORD 0x0002
#define SCF_ALL 0x0004
// The CFM bits go in dwMask and say which members count; the CFE bits go in dwEffects and give the
// new state. To turn bold off, set CFM_BOLD in dwMask and leave CFE_BOLD out of dwEffects. With
// the mask bit missing, the effect bit is ignored.
#define CFM_BOLD 0x00000001
#define CFM_ITALIC 0x00000002
#define CFM_UNDERLINE 0x00000004
#define CFM_STRIKEOUT 0x00000008
#define CFM_PROTECTED 0x00000010
#define CFM_LINK 0x00000020
#define CFM_SIZE 0x80000000
#define CFM_COLOR 0x40000000
#define CFM_FACE 0x20000000
#define CFM_OFFSET 0x10000000
#define CFM_CHARSET 0x08000000
#define CFM_WEIGHT 0x00400000
#define CFM_BACKCOLOR 0x04000000
#define CFE_BOLD 0x00000001
#define CFE_ITALIC 0x00000002
#define CFE_UNDERLINE 0x00000004
#define CFE_STRIKEOUT 0x00000008
#define CFE_PROTECTED 0x00000010
#define CFE_LINK 0x00000020
// Shares its bit with CFM_COLOR (0x40000000), as CFE_AUTOBACKCOLOR does with CFM_BACKCOLOR. The
// mask bit says that the colour is being set; the effect bit says to use the system colour in
// place of crTextColor.
#define CFE_AUTOCOLOR 0x40000000
#define CFE_AUTOBACKCOLOR 0x04000000
#define SF_TEXT 0x0001
#define SF_RTF 0x0002
// Combined with a format, not used alone: SF_TEXT | SFF_SELECTION (0x8001) streams just the
// selection as plain text.
#define SFF_SELECTION 0x8000
#define GTL_DEFAULT 0
#define GTL_USECRLF 1
#define GTL_PRECISE 2
#define GTL_NUMCHARS 8
#define GTL_NUMBYTES 16
// cpMax is the position after the last character, so 5 to 12 covers seven characters. Equal ends
// are a bare caret, and 0 to -1 selects the whole text.
struct CHARRANGE {
  LONG cpMin;
  LONG cpMax;
};
// The record has no buffer size, so the caller must make lpstrText large enough beforehand. A
// range from 5 to 12 of single-byte text needs 8 bytes: seven characters and the terminator.
struct TEXTRANGEA {
  CHARRANGE chrg;
  LPSTR lpstrText;
};
struct CHARFORMATA {
  // Must hold the size of the structure really passed. CHARFORMATA and CHARFORMAT2A start with the
  // same members in the same order, and this field is what tells the control whether those after
  // szFaceName are present.
  UINT cbSize;
  DWORD dwMask;
  DWORD dwEffects;
  // A twip is a twentieth of a point, so a 10-point font is 200 here.
  LONG yHeight;  // twips
  LONG yOffset;
  COLORREF crTextColor;
  BYTE bCharSet;
  BYTE bPitchAndFamily;
  char szFaceName[32];
};
struct CHARFORMAT2A {
  UINT cbSize;
  DWORD dwMask;
  DWORD dwEffects;
  LONG yHeight;
  LONG yOffset;
  COLORREF crTextColor;
  BYTE bCharSet;
  BYTE bPitchAndFamily;
  char szFaceName[32];
  WORD wWeight;
  SHORT sSpacing;
  COLORREF crBackColor;
  LCID lcid;
  DWORD dwReserved;
  SHORT sStyle;
  WORD wKerning;
  BYTE bUnderlineType;
  BYTE bAnimation;
  BYTE bRevAuthor;
  BYTE bReserved1;
};
using EDITSTREAMCALLBACK = DWORD(CALLBACK*)(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done);
// The control hands dwCookie back on every callback, so it can carry a pointer to the caller's own
// state. The callback reports the bytes it really moved through its last parameter and returns 0
// to go on; another value ends the stream and is left in dwError for the caller to check.
struct EDITSTREAM {
  DWORD_PTR dwCookie;
  DWORD dwError;
  EDITSTREAMCALLBACK pfnCallback;
};
struct GETTEXTLENGTHEX {
  DWORD flags;
  UINT codepage;
};
struct SELCHANGE {
  NMHDR nmhdr;
  CHARRANGE chrg;
  WORD seltyp;
};

// Image lists: tables of images of one size (each an image and, with ILC_MASK, its mask), by id.
#define ILC_MASK 0x00000001
#define ILC_COLOR 0x00000000
// The colour choice is one value inside these bits, not a set of flags. The depth constants equal
// their bits per pixel (0x18 is 24), so ILC_COLOR24 contains the bits of both ILC_COLOR16 and
// ILC_COLOR8. Mask with ILC_COLORDDB and compare the result.
#define ILC_COLORDDB 0x000000FE
#define ILC_COLOR4 0x00000004
#define ILC_COLOR8 0x00000008
#define ILC_COLOR16 0x00000010
#define ILC_COLOR24 0x00000018
#define ILC_COLOR32 0x00000020
#define ILD_NORMAL 0x00000000
#define ILD_TRANSPARENT 0x00000001
#define ILD_MASK 0x00000010
#define ILD_IMAGE 0x00000020
#define ILD_BLEND25 0x00000002
#define ILD_BLEND50 0x00000004
#define ILD_FOCUS ILD_BLEND25
#define ILD_SELECTED ILD_BLEND50
#define ILD_BLEND ILD_BLEND50
#define ILD_OVERLAYMASK 0x00000F00
// Moves an overlay number into the four bits of ILD_OVERLAYMASK: 1 becomes 0x0100 and 15 becomes
// 0x0F00, while 16 falls outside the mask. The number is the one given to
// ImageList_SetOverlayImage, not the index of an image.
#define INDEXTOOVERLAYMASK(i) ((i) << 8)
#define CLR_HILIGHT CLR_DEFAULT
struct IMAGEINFO {
  HBITMAP hbmImage;
  HBITMAP hbmMask;
  int Unused1;
  int Unused2;
  RECT rcImage;
};
// Null on failure (a size of 0 or less, or more than 4096 images asked for).
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
// Since ids are not reused, a handle kept after this call does not come to name a list created
// later.
BOOL ImageList_Destroy(HIMAGELIST list);
// The index of the first image added, or -1. A bitmap wider than one image adds several.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
// Makes the mask from the bitmap itself: pixels of maskColor become the transparent ones, so that
// colour must not occur in the visible part of the picture.
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF maskColor);
// index -1 adds; the index replaced or added, or -1.
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
// Relies on the -1 index of ImageList_ReplaceIcon, so it returns the new image's index, or -1 on
// failure.
inline int ImageList_AddIcon(HIMAGELIST list, HICON icon) {
  return ImageList_ReplaceIcon(list, -1, icon);
}
BOOL ImageList_Replace(HIMAGELIST list, int index, HBITMAP image, HBITMAP mask);
// index -1 removes every image.
BOOL ImageList_Remove(HIMAGELIST list, int index);
// A macro over ImageList_Remove, so the list argument is expanded as written and the BOOL result
// is that of the removal.
#define ImageList_RemoveAll(l) ImageList_Remove(l, -1)
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_SetImageCount(HIMAGELIST list, UINT count);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// Changes the size and removes every image.
BOOL ImageList_SetIconSize(HIMAGELIST list, int cx, int cy);
COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color);
COLORREF ImageList_GetBkColor(HIMAGELIST list);
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);
BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC dc, int x, int y, int dx, int dy, COLORREF background,
                      COLORREF foreground, UINT style);
// A new icon (the caller destroys it).
HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT flags);
// The list's own bitmaps (the caller must not delete them) and the image's place in them.
BOOL ImageList_GetImageInfo(HIMAGELIST list, int index, IMAGEINFO* info);
HIMAGELIST ImageList_Duplicate(HIMAGELIST list);
// Ties an image of the list to an overlay number. Drawing then asks for that number with
// INDEXTOOVERLAYMASK in the style, and items ask for it in the LVIS_OVERLAYMASK or
// TVIS_OVERLAYMASK bits of their state.
BOOL ImageList_SetOverlayImage(HIMAGELIST list, int image, int overlay);

// List views.
#define LVS_ICON 0x0000
#define LVS_REPORT 0x0001
#define LVS_SMALLICON 0x0002
#define LVS_LIST 0x0003
// The view is a two-bit number, and LVS_LIST (3) contains the bits of both LVS_REPORT and
// LVS_SMALLICON. Test with (style & LVS_TYPEMASK) == LVS_REPORT; a plain & LVS_REPORT also accepts
// a list-mode control.
#define LVS_TYPEMASK 0x0003
#define LVS_SINGLESEL 0x0004
#define LVS_SHOWSELALWAYS 0x0008
#define LVS_SORTASCENDING 0x0010
#define LVS_SORTDESCENDING 0x0020
#define LVS_SHAREIMAGELISTS 0x0040
#define LVS_NOLABELWRAP 0x0080
#define LVS_AUTOARRANGE 0x0100
#define LVS_EDITLABELS 0x0200
// The control keeps no item texts in this mode. The owner gives the number of items with
// LVM_SETITEMCOUNT and answers LVN_GETDISPINFO for what is about to be shown, so its own data must
// match that count.
#define LVS_OWNERDATA 0x1000
#define LVS_NOSCROLL 0x2000
#define LVS_ALIGNTOP 0x0000
#define LVS_ALIGNLEFT 0x0800
#define LVS_OWNERDRAWFIXED 0x0400
#define LVS_NOCOLUMNHEADER 0x4000
#define LVS_NOSORTHEADER 0x8000
// These are the list view's own extended styles, not window extended styles. They are set with
// LVM_SETEXTENDEDLISTVIEWSTYLE and have no meaning in the extended style passed when the window is
// created.
#define LVS_EX_GRIDLINES 0x00000001
#define LVS_EX_SUBITEMIMAGES 0x00000002
#define LVS_EX_CHECKBOXES 0x00000004
#define LVS_EX_TRACKSELECT 0x00000008
#define LVS_EX_HEADERDRAGDROP 0x00000010
#define LVS_EX_FULLROWSELECT 0x00000020
#define LVS_EX_ONECLICKACTIVATE 0x00000040
#define LVS_EX_TWOCLICKACTIVATE 0x00000080
#define LVS_EX_INFOTIP 0x00000400
#define LVS_EX_LABELTIP 0x00004000
#define LVS_EX_DOUBLEBUFFER 0x00010000
// Each of these control families has a block of 256 message numbers: list views from 0x1000, tree
// views from 0x1100, headers from 0x1200 and tabs from 0x1300. The highest list view message here
// is LVM_FIRST + 118, or 0x1076, well inside its block.
#define LVM_FIRST 0x1000
#define LVM_GETBKCOLOR (LVM_FIRST + 0)
#define LVM_SETBKCOLOR (LVM_FIRST + 1)
#define LVM_GETIMAGELIST (LVM_FIRST + 2)
#define LVM_SETIMAGELIST (LVM_FIRST + 3)
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_GETITEMA (LVM_FIRST + 5)
#define LVM_SETITEMA (LVM_FIRST + 6)
#define LVM_INSERTITEMA (LVM_FIRST + 7)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETCALLBACKMASK (LVM_FIRST + 10)
#define LVM_SETCALLBACKMASK (LVM_FIRST + 11)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_FINDITEMA (LVM_FIRST + 13)
#define LVM_GETITEMRECT (LVM_FIRST + 14)
#define LVM_SETITEMPOSITION (LVM_FIRST + 15)
#define LVM_GETITEMPOSITION (LVM_FIRST + 16)
#define LVM_GETSTRINGWIDTHA (LVM_FIRST + 17)
#define LVM_HITTEST (LVM_FIRST + 18)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_SCROLL (LVM_FIRST + 20)
#define LVM_REDRAWITEMS (LVM_FIRST + 21)
#define LVM_ARRANGE (LVM_FIRST + 22)
#define LVM_EDITLABELA (LVM_FIRST + 23)
#define LVM_GETEDITCONTROL (LVM_FIRST + 24)
#define LVM_GETCOLUMNA (LVM_FIRST + 25)
#define LVM_SETCOLUMNA (LVM_FIRST + 26)
#define LVM_INSERTCOLUMNA (LVM_FIRST + 27)
#define LVM_DELETECOLUMN (LVM_FIRST + 28)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
#define LVM_GETHEADER (LVM_FIRST + 31)
#define LVM_GETVIEWRECT (LVM_FIRST + 34)
#define LVM_GETTEXTCOLOR (LVM_FIRST + 35)
#define LVM_SETTEXTCOLOR (LVM_FIRST + 36)
#define LVM_GETTEXTBKCOLOR (LVM_FIRST + 37)
#define LVM_SETTEXTBKCOLOR (LVM_FIRST + 38)
#define LVM_GETTOPINDEX (LVM_FIRST + 39)
#define LVM_GETCOUNTPERPAGE (LVM_FIRST + 40)
#define LVM_GETORIGIN (LVM_FIRST + 41)
#define LVM_UPDATE (LVM_FIRST + 42)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_GETITEMTEXTA (LVM_FIRST + 45)
#define LVM_SETITEMTEXTA (LVM_FIRST + 46)
#define LVM_SETITEMCOUNT (LVM_FIRST + 47)
// The comparison function receives the lParam values of two items, not their indices. Items that
// were inserted without a distinct lParam cannot be told apart by it.
#define LVM_SORTITEMS (LVM_FIRST + 48)
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_GETITEMSPACING (LVM_FIRST + 51)
#define LVM_SETICONSPACING (LVM_FIRST + 53)
// wParam is a mask of the styles to change and lParam holds their new values. Passing the same bit
// in both turns that style on and leaves the others; a zero mask makes lParam replace the whole
// set.
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
#define LVM_GETSUBITEMRECT (LVM_FIRST + 56)
#define LVM_SUBITEMHITTEST (LVM_FIRST + 57)
#define LVM_SETCOLUMNORDERARRAY (LVM_FIRST + 58)
#define LVM_GETCOLUMNORDERARRAY (LVM_FIRST + 59)
#define LVM_SETHOTITEM (LVM_FIRST + 60)
#define LVM_GETHOTITEM (LVM_FIRST + 61)
#define LVM_GETSELECTIONMARK (LVM_FIRST + 66)
#define LVM_SETSELECTIONMARK (LVM_FIRST + 67)
// Differs from LVM_SORTITEMS in what the comparison function receives: the current indices of the
// two items in place of their lParam values.
#define LVM_SORTITEMSEX (LVM_FIRST + 81)
#define LVM_SETTOOLTIPS (LVM_FIRST + 74)
// Wide messages have numbers of their own (0x104B here, 0x1005 for LVM_GETITEMA), and the number
// alone tells the control which structure lParam points to. Sending this one with an LVITEMA makes
// it treat char text as 16-bit text.
#define LVM_GETITEMW (LVM_FIRST + 75)
#define LVM_SETITEMW (LVM_FIRST + 76)
#define LVM_INSERTITEMW (LVM_FIRST + 77)
#define LVM_GETTOOLTIPS (LVM_FIRST + 78)
#define LVM_FINDITEMW (LVM_FIRST + 83)
#define LVM_GETITEMTEXTW (LVM_FIRST + 115)
#define LVM_SETITEMTEXTW (LVM_FIRST + 116)
#define LVM_INSERTCOLUMNW (LVM_FIRST + 97)
#define LVM_SETCOLUMNW (LVM_FIRST + 96)
#define LVM_GETCOLUMNW (LVM_FIRST + 95)
#define LVM_EDITLABELW (LVM_FIRST + 118)
#define LVSIL_NORMAL 0
#define LVSIL_SMALL 1
#define LVSIL_STATE 2
#define LVIF_TEXT 0x00000001
#define LVIF_IMAGE 0x00000002
#define LVIF_PARAM 0x00000004
#define LVIF_STATE 0x00000008
#define LVIF_INDENT 0x00000010
#define LVIF_NORECOMPUTE 0x00000800
// Set by a handler in its answer to LVN_GETDISPINFO. It tells the control to store what was
// supplied, so that it need not ask again for that item.
#define LVIF_DI_SETITEM 0x00001000
#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
#define LVIS_CUT 0x0004
#define LVIS_DROPHILITED 0x0008
#define LVIS_OVERLAYMASK 0x0F00
#define LVIS_STATEIMAGEMASK 0xF000
// Puts a state image number into the top four bits of the item state: 2 becomes 0x2000, and (state
// & LVIS_STATEIMAGEMASK) >> 12 gives 2 again. Numbers start at 1, with 0 for no image; check boxes
// use 1 for clear and 2 for checked.
#define INDEXTOSTATEIMAGEMASK(i) ((i) << 12)
// A marker, not text: with this in pszText the control asks its parent for the text through
// LVN_GETDISPINFO. Compare the pointer with it before reading through it, because an all-ones
// address does not point to a string.
#define LPSTR_TEXTCALLBACKA (reinterpret_cast<LPSTR>(static_cast<LONG_PTR>(-1)))
#define LPSTR_TEXTCALLBACK LPSTR_TEXTCALLBACKA
#define I_IMAGECALLBACK (-1)
// Kept apart from I_IMAGECALLBACK: -1 makes the control ask the parent for the image, -2 says that
// there is none. A test for a negative index would mix the two up.
#define I_IMAGENONE (-2)
#define LVNI_ALL 0x0000
#define LVNI_FOCUSED 0x0001
#define LVNI_SELECTED 0x0002
#define LVNI_CUT 0x0004
#define LVNI_DROPHILITED 0x0008
#define LVNI_ABOVE 0x0100
#define LVNI_BELOW 0x0200
#define LVNI_TOLEFT 0x0400
#define LVNI_TORIGHT 0x0800
#define LVFI_PARAM 0x0001
#define LVFI_STRING 0x0002
#define LVFI_PARTIAL 0x0008
#define LVFI_WRAP 0x0020
#define LVFI_NEARESTXY 0x0040
#define LVIR_BOUNDS 0
#define LVIR_ICON 1
#define LVIR_LABEL 2
#define LVIR_SELECTBOUNDS 3
#define LVHT_NOWHERE 0x0001
#define LVHT_ONITEMICON 0x0002
#define LVHT_ONITEMLABEL 0x0004
#define LVHT_ONITEMSTATEICON 0x0008
#define LVHT_ONITEM (LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON)
// Shares bit 0x0008 with LVHT_ONITEMSTATEICON, so flags alone cannot tell a point above the
// control from one on a state icon, and flags & LVHT_ONITEM is nonzero for both. Use iItem as
// well, which is -1 when no item was hit.
#define LVHT_ABOVE 0x0008
#define LVHT_BELOW 0x0010
#define LVHT_TORIGHT 0x0020
#define LVHT_TOLEFT 0x0040
#define LVCF_FMT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
#define LVCF_SUBITEM 0x0008
#define LVCF_IMAGE 0x0010
#define LVCF_ORDER 0x0020
#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVCFMT_CENTER 0x0002
#define LVCFMT_JUSTIFYMASK 0x0003
#define LVSCW_AUTOSIZE (-1)
// Both special widths are negative and go where LVM_SETCOLUMNWIDTH takes its pixels. This one also
// takes the heading into account, while LVSCW_AUTOSIZE measures the items.
#define LVSCW_AUTOSIZE_USEHEADER (-2)
#define LVA_DEFAULT 0x0000
#define LVN_FIRST (0U - 100U)
// Sent before the change, and a handler that returns TRUE prevents it. LVN_ITEMCHANGED comes
// afterwards, when the answer no longer matters, so a veto belongs here.
#define LVN_ITEMCHANGING (LVN_FIRST - 0)
#define LVN_ITEMCHANGED (LVN_FIRST - 1)
#define LVN_INSERTITEM (LVN_FIRST - 2)
// The place for the parent to free what an item's lParam refers to, since the control treats that
// value as a plain number and releases nothing behind it.
#define LVN_DELETEITEM (LVN_FIRST - 3)
#define LVN_DELETEALLITEMS (LVN_FIRST - 4)
#define LVN_BEGINLABELEDITA (LVN_FIRST - 5)
#define LVN_ENDLABELEDITA (LVN_FIRST - 6)
#define LVN_COLUMNCLICK (LVN_FIRST - 8)
#define LVN_BEGINDRAG (LVN_FIRST - 9)
#define LVN_BEGINRDRAG (LVN_FIRST - 11)
#define LVN_ODCACHEHINT (LVN_FIRST - 13)
#define LVN_ITEMACTIVATE (LVN_FIRST - 14)
#define LVN_HOTTRACK (LVN_FIRST - 21)
#define LVN_GETDISPINFOA (LVN_FIRST - 50)
#define LVN_SETDISPINFOA (LVN_FIRST - 51)
#define LVN_KEYDOWN (LVN_FIRST - 55)
#define LVN_MARQUEEBEGIN (LVN_FIRST - 56)
#define LVN_GETINFOTIPA (LVN_FIRST - 57)
#define LVN_BEGINLABELEDIT LVN_BEGINLABELEDITA
#define LVN_ENDLABELEDIT LVN_ENDLABELEDITA
#define LVN_GETDISPINFO LVN_GETDISPINFOA
// Serves for both setting and reading. Only the members named in mask count, and members left out
// of it may hold leftovers. When text is read, pszText is the caller's buffer and cchTextMax its
// size; when text is set, pszText is the input string.
struct LVITEMA {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  // Says which bits of state are meant. With stateMask LVIS_SELECTED and state 0 the item is
  // deselected and keeps its focus; with LVIS_FOCUSED in the mask too, it would lose both.
  UINT stateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
  int iIndent;
  int iGroupId;
  UINT cColumns;
  UINT* puColumns;
  int* piColFmt;
  int iGroup;
};
struct LVITEMW {
  UINT mask;
  int iItem;
  int iSubItem;
  UINT state;
  UINT stateMask;
  LPWSTR pszText;
  // Counted in characters, not bytes: a buffer of 260 characters takes 520 bytes of UTF-16.
  int cchTextMax;
  int iImage;
  LPARAM lParam;
  int iIndent;
  int iGroupId;
  UINT cColumns;
  UINT* puColumns;
  int* piColFmt;
  int iGroup;
};
using LVITEM = LVITEMA;
using LPLVITEMA = LVITEMA*;
struct LVCOLUMNA {
  UINT mask;
  int fmt;
  int cx;
  LPSTR pszText;
  int cchTextMax;
  int iSubItem;
  int iImage;
  int iOrder;
  int cxMin;
  int cxDefault;
  int cxIdeal;
};
struct LVCOLUMNW {
  UINT mask;
  int fmt;
  int cx;
  LPWSTR pszText;
  int cchTextMax;
  int iSubItem;
  int iImage;
  int iOrder;
  int cxMin;
  int cxDefault;
  int cxIdeal;
};
using LVCOLUMN = LVCOLUMNA;
// flags choose the members that are read: LVFI_PARAM matches lParam, LVFI_STRING and LVFI_PARTIAL
// match psz, and LVFI_NEARESTXY uses pt with vkDirection.
struct LVFINDINFOA {
  UINT flags;
  LPCSTR psz;
  LPARAM lParam;
  POINT pt;
  UINT vkDirection;
};
using LVFINDINFO = LVFINDINFOA;
struct LVFINDINFOW {
  UINT flags;
  LPCWSTR psz;
  LPARAM lParam;
  POINT pt;
  UINT vkDirection;
};
// The caller fills in pt in client coordinates; the control writes the other members. A screen
// position, such as that of the cursor, has to be converted first.
struct LVHITTESTINFO {
  POINT pt;
  UINT flags;
  int iItem;
  int iSubItem;
  int iGroup;
};
struct NMLISTVIEW {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  // Read the two states together to find what changed. An item has just become selected when
  // uNewState contains LVIS_SELECTED and uOldState does not; uNewState alone would also match a
  // selected item that merely gained the focus.
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
};
using LPNMLISTVIEW = NMLISTVIEW*;
// Repeats the members of NMLISTVIEW in the same order and adds uKeyFlags at the end, so code that
// needs just the common part can read either record.
struct NMITEMACTIVATE {
  NMHDR hdr;
  int iItem;
  int iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
  UINT uKeyFlags;
};
// Used in both directions. For LVN_GETDISPINFO, item.mask lists what the handler must supply; for
// LVN_ENDLABELEDIT, item.pszText holds the new label, or null when the edit was cancelled, so
// check it before use.
struct NMLVDISPINFOA {
  NMHDR hdr;
  LVITEMA item;
};
using NMLVDISPINFO = NMLVDISPINFOA;
struct NMLVKEYDOWN {
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
};
struct NMLVCUSTOMDRAW {
  NMCUSTOMDRAW nmcd;
  // The handler writes its colours here during an item or sub-item prepaint stage. The control
  // reads them after the handler returns, so a change made at a postpaint stage comes too late for
  // that item.
  COLORREF clrText;
  COLORREF clrTextBk;
  int iSubItem;
  DWORD dwItemType;
  COLORREF clrFace;
  int iIconEffect;
  int iIconPhase;
  int iPartId;
  int iStateId;
  RECT rcText;
  UINT uAlign;
};
#define LVGIT_UNFOLDED 0x0001
struct NMLVGETINFOTIPA {
  NMHDR hdr;
  DWORD dwFlags;
  LPSTR pszText;
  int cchTextMax;
  int iItem;
  int iSubItem;
  LPARAM lParam;
};
using PFNLVCOMPARE = int(CALLBACK*)(LPARAM, LPARAM, LPARAM);

// Headers.
#define HDS_HORZ 0x0000
#define HDS_BUTTONS 0x0002
#define HDS_HOTTRACK 0x0004
#define HDS_HIDDEN 0x0008
#define HDS_DRAGDROP 0x0040
#define HDS_FULLDRAG 0x0080
#define HDS_FLAT 0x0200
#define HDI_WIDTH 0x0001
// One bit for both names because they describe one member, cxy: the width of an item in a
// horizontal header, or its height in a vertical one.
#define HDI_HEIGHT HDI_WIDTH
#define HDI_TEXT 0x0002
#define HDI_FORMAT 0x0004
#define HDI_LPARAM 0x0008
#define HDI_BITMAP 0x0010
#define HDI_IMAGE 0x0020
#define HDI_ORDER 0x0080
#define HDF_LEFT 0x0000
#define HDF_RIGHT 0x0001
#define HDF_CENTER 0x0002
#define HDF_JUSTIFYMASK 0x0003
#define HDF_OWNERDRAW 0x8000
#define HDF_STRING 0x4000
#define HDF_BITMAP 0x2000
#define HDF_IMAGE 0x0800
#define HDF_SORTUP 0x0400
// The two arrows are separate bits in fmt. When the sort direction changes, clear both before
// setting one, and keep the other format bits by reading fmt first.
#define HDF_SORTDOWN 0x0200
#define HDM_FIRST 0x1200
#define HDM_GETITEMCOUNT (HDM_FIRST + 0)
#define HDM_INSERTITEMA (HDM_FIRST + 1)
#define HDM_DELETEITEM (HDM_FIRST + 2)
#define HDM_GETITEMA (HDM_FIRST + 3)
#define HDM_SETITEMA (HDM_FIRST + 4)
#define HDM_LAYOUT (HDM_FIRST + 5)
#define HDM_HITTEST (HDM_FIRST + 6)
#define HDM_GETITEMRECT (HDM_FIRST + 7)
#define HDM_SETIMAGELIST (HDM_FIRST + 8)
#define HDM_GETIMAGELIST (HDM_FIRST + 9)
// An item's index stays the same when columns are dragged; only its place on screen moves. If
// HDM_GETORDERARRAY gives 2, 0, 1, then item 2 is leftmost, and this message answers 2 for place
// 0.
#define HDM_ORDERTOINDEX (HDM_FIRST + 15)
#define HDM_GETORDERARRAY (HDM_FIRST + 17)
#define HDM_SETORDERARRAY (HDM_FIRST + 18)
#define HHT_NOWHERE 0x0001
#define HHT_ONHEADER 0x0002
#define HHT_ONDIVIDER 0x0004
#define HHT_ONDIVOPEN 0x0008
#define HHT_ABOVE 0x0100
#define HHT_BELOW 0x0200
#define HHT_TORIGHT 0x0400
#define HHT_TOLEFT 0x0800
#define HDN_FIRST (0U - 300U)
#define HDN_ITEMCHANGINGA (HDN_FIRST - 0)
#define HDN_ITEMCHANGEDA (HDN_FIRST - 1)
#define HDN_ITEMCLICKA (HDN_FIRST - 2)
#define HDN_ITEMDBLCLICKA (HDN_FIRST - 3)
#define HDN_DIVIDERDBLCLICKA (HDN_FIRST - 5)
#define HDN_BEGINTRACKA (HDN_FIRST - 6)
#define HDN_ENDTRACKA (HDN_FIRST - 7)
#define HDN_TRACKA (HDN_FIRST - 8)
#define HDN_ITEMCHANGING HDN_ITEMCHANGINGA
#define HDN_ITEMCHANGED HDN_ITEMCHANGEDA
#define HDN_ITEMCLICK HDN_ITEMCLICKA
#define HDN_ITEMDBLCLICK HDN_ITEMDBLCLICKA
#define HDN_DIVIDERDBLCLICK HDN_DIVIDERDBLCLICKA
#define HDN_BEGINTRACK HDN_BEGINTRACKA
#define HDN_ENDTRACK HDN_ENDTRACKA
#define HDN_TRACK HDN_TRACKA
struct HDITEMA {
  UINT mask;
  int cxy;
  LPSTR pszText;
  HBITMAP hbm;
  int cchTextMax;
  int fmt;
  LPARAM lParam;
  int iImage;
  int iOrder;
  UINT type;
  void* pvFilter;
  UINT state;
};
using HDITEM = HDITEMA;
// Both members point to structures of the caller: prc is the space available, and pwpos receives
// where the header should go. The message only calculates; the caller still has to move the
// window.
struct HDLAYOUT {
  RECT* prc;
  WINDOWPOS* pwpos;
};
struct HDHITTESTINFO {
  POINT pt;
  UINT flags;
  int iItem;
};
struct NMHEADERA {
  NMHDR hdr;
  int iItem;
  int iButton;
  HDITEMA* pitem;
};
using NMHEADER = NMHEADERA;

// Tree views.
ZELCC_DECLARE_HANDLE(HTREEITEM);
#define TVS_HASBUTTONS 0x0001
#define TVS_HASLINES 0x0002
#define TVS_LINESATROOT 0x0004
#define TVS_EDITLABELS 0x0008
#define TVS_DISABLEDRAGDROP 0x0010
#define TVS_SHOWSELALWAYS 0x0020
#define TVS_RTLREADING 0x0040
#define TVS_NOTOOLTIPS 0x0080
#define TVS_CHECKBOXES 0x0100
#define TVS_TRACKSELECT 0x0200
#define TVS_SINGLEEXPAND 0x0400
#define TVS_INFOTIP 0x0800
#define TVS_FULLROWSELECT 0x1000
#define TVS_NOSCROLL 0x2000
#define TVS_NONEVENHEIGHT 0x4000
#define TVS_NOHSCROLL 0x8000
// These markers stand where an item handle is expected. The negative number is widened to pointer
// size, so with 64-bit handles TVI_ROOT is 0xFFFFFFFFFFFF0000, out of reach of the 32-bit ids
// given to real items. TVI_ROOT names a parent; the three below it go in hInsertAfter.
#define TVI_ROOT (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x10000)))
#define TVI_FIRST (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFF)))
#define TVI_LAST (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFE)))
#define TVI_SORT (reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(-0x0FFFD)))
#define TVIF_TEXT 0x0001
#define TVIF_IMAGE 0x0002
#define TVIF_PARAM 0x0004
#define TVIF_STATE 0x0008
#define TVIF_HANDLE 0x0010
#define TVIF_SELECTEDIMAGE 0x0020
#define TVIF_CHILDREN 0x0040
#define TVIF_INTEGRAL 0x0080
#define TVIF_DI_SETITEM 0x1000
#define TVIS_SELECTED 0x0002
#define TVIS_CUT 0x0004
#define TVIS_DROPHILITED 0x0008
#define TVIS_BOLD 0x0010
#define TVIS_EXPANDED 0x0020
// Remains set after the item is collapsed. While it is set, TVM_EXPAND no longer sends the
// expanding and expanded notifications, which matters to a parent that loads children on the first
// expansion.
#define TVIS_EXPANDEDONCE 0x0040
#define TVIS_EXPANDPARTIAL 0x0080
#define TVIS_OVERLAYMASK 0x0F00
#define TVIS_STATEIMAGEMASK 0xF000
#define TVIS_USERMASK 0xF000
// Goes in cChildren and makes the control ask the parent, through TVN_GETDISPINFO, whether the
// item has children. The expand button can then appear before a child has been inserted.
#define I_CHILDRENCALLBACK (-1)
#define TVE_COLLAPSE 0x0001
#define TVE_EXPAND 0x0002
// The actions are numbers, not flags: 3 is also TVE_COLLAPSE | TVE_EXPAND. Only the two high bits
// below are added to an action.
#define TVE_TOGGLE 0x0003
#define TVE_EXPANDPARTIAL 0x4000
// Used as TVE_COLLAPSE | TVE_COLLAPSERESET (0x8001). It removes the child items and clears
// TVIS_EXPANDEDONCE, so the next expansion notifies the parent again and can load the children
// afresh.
#define TVE_COLLAPSERESET 0x8000
#define TVGN_ROOT 0x0000
#define TVGN_NEXT 0x0001
#define TVGN_PREVIOUS 0x0002
#define TVGN_PARENT 0x0003
#define TVGN_CHILD 0x0004
#define TVGN_FIRSTVISIBLE 0x0005
#define TVGN_NEXTVISIBLE 0x0006
#define TVGN_PREVIOUSVISIBLE 0x0007
#define TVGN_DROPHILITE 0x0008
#define TVGN_CARET 0x0009
#define TVGN_LASTVISIBLE 0x000A
#define TVSI_NOSINGLEEXPAND 0x8000
#define TVSIL_NORMAL 0
#define TVSIL_STATE 2
#define TVHT_NOWHERE 0x0001
#define TVHT_ONITEMICON 0x0002
#define TVHT_ONITEMLABEL 0x0004
#define TVHT_ONITEMINDENT 0x0008
#define TVHT_ONITEMBUTTON 0x0010
#define TVHT_ONITEMRIGHT 0x0020
#define TVHT_ONITEMSTATEICON 0x0040
// Equals 0x0046 and leaves out the button, the indent and the space to the right of the label. A
// click on the expand button (0x0010) therefore does not count as a click on the item, even though
// hItem is filled in.
#define TVHT_ONITEM (TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON)
#define TVHT_ABOVE 0x0100
#define TVHT_BELOW 0x0200
#define TVHT_TORIGHT 0x0400
#define TVHT_TOLEFT 0x0800
#define TVC_UNKNOWN 0x0000
#define TVC_BYMOUSE 0x0001
#define TVC_BYKEYBOARD 0x0002
#define TV_FIRST 0x1100
#define TVM_INSERTITEMA (TV_FIRST + 0)
#define TVM_DELETEITEM (TV_FIRST + 1)
#define TVM_EXPAND (TV_FIRST + 2)
#define TVM_GETITEMRECT (TV_FIRST + 4)
#define TVM_GETCOUNT (TV_FIRST + 5)
#define TVM_GETINDENT (TV_FIRST + 6)
#define TVM_SETINDENT (TV_FIRST + 7)
#define TVM_GETIMAGELIST (TV_FIRST + 8)
#define TVM_SETIMAGELIST (TV_FIRST + 9)
#define TVM_GETNEXTITEM (TV_FIRST + 10)
#define TVM_SELECTITEM (TV_FIRST + 11)
#define TVM_GETITEMA (TV_FIRST + 12)
#define TVM_SETITEMA (TV_FIRST + 13)
#define TVM_EDITLABELA (TV_FIRST + 14)
#define TVM_GETEDITCONTROL (TV_FIRST + 15)
#define TVM_GETVISIBLECOUNT (TV_FIRST + 16)
#define TVM_HITTEST (TV_FIRST + 17)
#define TVM_CREATEDRAGIMAGE (TV_FIRST + 18)
#define TVM_SORTCHILDREN (TV_FIRST + 19)
#define TVM_ENSUREVISIBLE (TV_FIRST + 20)
#define TVM_SORTCHILDRENCB (TV_FIRST + 21)
#define TVM_ENDEDITLABELNOW (TV_FIRST + 22)
#define TVM_SETTOOLTIPS (TV_FIRST + 24)
#define TVM_GETTOOLTIPS (TV_FIRST + 25)
#define TVM_SETINSERTMARK (TV_FIRST + 26)
#define TVM_SETITEMHEIGHT (TV_FIRST + 27)
#define TVM_GETITEMHEIGHT (TV_FIRST + 28)
#define TVM_SETBKCOLOR (TV_FIRST + 29)
#define TVM_SETTEXTCOLOR (TV_FIRST + 30)
#define TVM_GETBKCOLOR (TV_FIRST + 31)
#define TVM_GETTEXTCOLOR (TV_FIRST + 32)
#define TVM_SETSCROLLTIME (TV_FIRST + 33)
#define TVM_GETSCROLLTIME (TV_FIRST + 34)
#define TVM_SETINSERTMARKCOLOR (TV_FIRST + 37)
#define TVM_GETINSERTMARKCOLOR (TV_FIRST + 38)
#define TVM_GETITEMSTATE (TV_FIRST + 39)
#define TVM_SETLINECOLOR (TV_FIRST + 40)
#define TVM_GETLINECOLOR (TV_FIRST + 41)
#define TVM_INSERTITEMW (TV_FIRST + 50)
#define TVM_GETITEMW (TV_FIRST + 62)
#define TVM_SETITEMW (TV_FIRST + 63)
#define TVN_FIRST (0U - 400U)
// Sent before the selection moves, and a nonzero answer keeps the old one. TVN_SELCHANGED follows
// once it has moved and cannot refuse it.
#define TVN_SELCHANGINGA (TVN_FIRST - 1)
#define TVN_SELCHANGEDA (TVN_FIRST - 2)
#define TVN_GETDISPINFOA (TVN_FIRST - 3)
#define TVN_SETDISPINFOA (TVN_FIRST - 4)
#define TVN_ITEMEXPANDINGA (TVN_FIRST - 5)
#define TVN_ITEMEXPANDEDA (TVN_FIRST - 6)
#define TVN_BEGINDRAGA (TVN_FIRST - 7)
#define TVN_BEGINRDRAGA (TVN_FIRST - 8)
#define TVN_DELETEITEMA (TVN_FIRST - 9)
#define TVN_BEGINLABELEDITA (TVN_FIRST - 10)
#define TVN_ENDLABELEDITA (TVN_FIRST - 11)
#define TVN_KEYDOWN (TVN_FIRST - 12)
#define TVN_GETINFOTIPA (TVN_FIRST - 13)
#define TVN_SINGLEEXPAND (TVN_FIRST - 15)
#define TVN_SELCHANGING TVN_SELCHANGINGA
#define TVN_SELCHANGED TVN_SELCHANGEDA
#define TVN_GETDISPINFO TVN_GETDISPINFOA
#define TVN_SETDISPINFO TVN_SETDISPINFOA
#define TVN_ITEMEXPANDING TVN_ITEMEXPANDINGA
#define TVN_ITEMEXPANDED TVN_ITEMEXPANDEDA
#define TVN_BEGINDRAG TVN_BEGINDRAGA
#define TVN_BEGINRDRAG TVN_BEGINRDRAGA
#define TVN_DELETEITEM TVN_DELETEITEMA
#define TVN_BEGINLABELEDIT TVN_BEGINLABELEDITA
#define TVN_ENDLABELEDIT TVN_ENDLABELEDITA
#define TVN_GETINFOTIP TVN_GETINFOTIPA
#define TVNRET_DEFAULT 0
#define TVNRET_SKIPOLD 1
#define TVNRET_SKIPNEW 2
struct TVITEMA {
  UINT mask;
  // Must be filled in for TVM_GETITEMA and TVM_SETITEMA, since this message pair takes the item
  // from the structure and not from wParam. On insertion the control makes the handle and returns
  // it.
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
};
// Starts with the members of TVITEMA in the same order and adds its own after lParam. A new member
// must go at the end, or the two stop lining up.
struct TVITEMEXA {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
  int iIntegral;
  UINT uStateEx;
  HWND hwnd;
  int iExpandedImage;
  int iReserved;
};
using TVITEM = TVITEMA;
using TVITEMEX = TVITEMEXA;
using LPTVITEMA = TVITEMA*;
struct TVINSERTSTRUCTA {
  HTREEITEM hParent;
  HTREEITEM hInsertAfter;
  // Both arms agree from mask to lParam, so a caller may fill in either one. A caller that uses
  // item leaves the members past lParam unset, which is why they must not be read without their
  // own mask bit.
  union {
    TVITEMEXA itemex;  // iIntegral is read with TVIF_INTEGRAL
    TVITEMA item;
  };
};
using TVINSERTSTRUCT = TVINSERTSTRUCTA;
struct TVHITTESTINFO {
  POINT pt;
  UINT flags;
  HTREEITEM hItem;
};
using PFNTVCOMPARE = int(CALLBACK*)(LPARAM, LPARAM, LPARAM);
// The comparison function receives the lParam of each of the two items and then the lParam given
// here. Only the direct children of hParent are sorted, so a whole tree needs one call per parent.
struct TVSORTCB {
  HTREEITEM hParent;
  PFNTVCOMPARE lpfnCompare;
  LPARAM lParam;
};
// The height in pixels of the tallest line among the tree's shown items (those whose parents are
// all expanded), leaving out one item (null: none): what TVM_GETITEMRECT heights give over a walk
// of the shown items, kept by the control as it lays its rows out. FALSE for a window that is no
// "SysTreeView32".
BOOL ZelccTreeViewTallestLine(HWND tree, HTREEITEM except, LONG* height);
struct NMTREEVIEWA {
  NMHDR hdr;
  // The meaning depends on the code: a TVC value for selection changes, a TVE value for expansion.
  // The filled item differs too: a selection change uses both, an expansion itemNew and a deletion
  // itemOld.
  UINT action;
  TVITEMA itemOld;
  TVITEMA itemNew;
  POINT ptDrag;
};
using NMTREEVIEW = NMTREEVIEWA;
using LPNMTREEVIEW = NMTREEVIEWA*;
struct NMTVDISPINFOA {
  NMHDR hdr;
  TVITEMA item;
};
using NMTVDISPINFO = NMTVDISPINFOA;
struct NMTVKEYDOWN {
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
};
// nmcd.dwItemSpec holds the HTREEITEM here and nmcd.lItemlParam the item's lParam. iLevel is 0 for
// a root item and 1 for its children.
struct NMTVCUSTOMDRAW {
  NMCUSTOMDRAW nmcd;
  COLORREF clrText;
  COLORREF clrTextBk;
  int iLevel;
};
#define INFOTIPSIZE 1024
struct NMTVGETINFOTIPA {
  NMHDR hdr;
  // A buffer of the control with room for cchTextMax characters. The handler copies its text in,
  // cut to that size with the terminator included.
  LPSTR pszText;
  int cchTextMax;
  HTREEITEM hItem;
  LPARAM lParam;
};

// Tool tips.
#define TTS_ALWAYSTIP 0x01
#define TTS_NOPREFIX 0x02
#define TTS_NOANIMATE 0x10
#define TTS_NOFADE 0x20
#define TTS_BALLOON 0x40
#define TTS_CLOSE 0x80
// Changes how uId is read: with this flag it is the handle of the window that serves as the tool,
// and rect is not used. Without it, uId is a number of the caller's choosing and rect bounds the
// tool inside hwnd.
#define TTF_IDISHWND 0x0001
#define TTF_CENTERTIP 0x0002
#define TTF_RTLREADING 0x0004
// Lets the tip see the tool's mouse messages by itself. Without this flag the owner has to pass
// them on with TTM_RELAYEVENT, or the tip does not learn that the pointer is over the tool.
#define TTF_SUBCLASS 0x0010
// Takes the tip out of the hover timing. The caller shows and hides it with TTM_TRACKACTIVATE and
// moves it with TTM_TRACKPOSITION.
#define TTF_TRACK 0x0020
#define TTF_ABSOLUTE 0x0080
#define TTF_TRANSPARENT 0x0100
#define TTF_PARSELINKS 0x1000
#define TTF_DI_SETITEM 0x8000
#define TTDT_AUTOMATIC 0
#define TTDT_RESHOW 1
#define TTDT_AUTOPOP 2
#define TTDT_INITIAL 3
#define TTI_NONE 0
#define TTI_INFO 1
#define TTI_WARNING 2
#define TTI_ERROR 3
// Again WM_USER numbers that belong to the class: WM_USER + 1 is TTM_ACTIVATE for a tool tip,
// PBM_SETRANGE for a progress bar, TBM_GETRANGEMIN for a track bar and SB_SETTEXTA for a status
// bar.
#define TTM_ACTIVATE (WM_USER + 1)
#define TTM_SETDELAYTIME (WM_USER + 3)
#define TTM_ADDTOOLA (WM_USER + 4)
#define TTM_DELTOOLA (WM_USER + 5)
#define TTM_NEWTOOLRECTA (WM_USER + 6)
#define TTM_RELAYEVENT (WM_USER + 7)
#define TTM_GETTOOLINFOA (WM_USER + 8)
#define TTM_SETTOOLINFOA (WM_USER + 9)
#define TTM_HITTESTA (WM_USER + 10)
#define TTM_GETTEXTA (WM_USER + 11)
#define TTM_UPDATETIPTEXTA (WM_USER + 12)
#define TTM_GETTOOLCOUNT (WM_USER + 13)
#define TTM_ENUMTOOLSA (WM_USER + 14)
#define TTM_GETCURRENTTOOLA (WM_USER + 15)
#define TTM_WINDOWFROMPOINT (WM_USER + 16)
#define TTM_TRACKACTIVATE (WM_USER + 17)
#define TTM_TRACKPOSITION (WM_USER + 18)
#define TTM_SETTIPBKCOLOR (WM_USER + 19)
#define TTM_SETTIPTEXTCOLOR (WM_USER + 20)
#define TTM_GETDELAYTIME (WM_USER + 21)
#define TTM_GETTIPBKCOLOR (WM_USER + 22)
#define TTM_GETTIPTEXTCOLOR (WM_USER + 23)
// A width also switches on wrapping and makes line breaks in the text count. With the default of
// -1 the tip stays on one line.
#define TTM_SETMAXTIPWIDTH (WM_USER + 24)
#define TTM_GETMAXTIPWIDTH (WM_USER + 25)
#define TTM_SETMARGIN (WM_USER + 26)
#define TTM_GETMARGIN (WM_USER + 27)
#define TTM_POP (WM_USER + 28)
#define TTM_UPDATE (WM_USER + 29)
#define TTM_GETBUBBLESIZE (WM_USER + 30)
#define TTM_ADJUSTRECT (WM_USER + 31)
#define TTM_SETTITLEA (WM_USER + 32)
#define TTM_POPUP (WM_USER + 34)
#define TTN_FIRST (0U - 520U)
#define TTN_GETDISPINFOA (TTN_FIRST - 0)
#define TTN_SHOW (TTN_FIRST - 1)
#define TTN_POP (TTN_FIRST - 2)
#define TTN_LINKCLICK (TTN_FIRST - 3)
#define TTN_GETDISPINFO TTN_GETDISPINFOA
#define TTN_NEEDTEXTA TTN_GETDISPINFOA
// A tool is known by hwnd and uId together. Later messages about it must repeat both exactly, so
// two tools in one window need different uId values.
struct TTTOOLINFOA {
  UINT cbSize;
  UINT uFlags;
  HWND hwnd;
  UINT_PTR uId;
  RECT rect;
  HINSTANCE hinst;
  LPSTR lpszText;
  LPARAM lParam;
  void* lpReserved;
};
using TOOLINFOA = TTTOOLINFOA;
using TOOLINFO = TTTOOLINFOA;
// The size of the structure without its last member, for callers that fill in cbSize for the
// shorter layout. With 8-byte pointers the full structure is 72 bytes and this is 64, so
// lpReserved must be read only when cbSize covers it.
#define TTTOOLINFOA_V2_SIZE (sizeof(TTTOOLINFOA) - sizeof(void*))
struct TTHITTESTINFOA {
  HWND hwnd;
  POINT pt;
  TTTOOLINFOA ti;
};
struct NMTTDISPINFOA {
  NMHDR hdr;
  LPSTR lpszText;
  // Holds 79 characters and the terminator. For longer text the handler points lpszText at a
  // buffer of its own, which must outlive the handler because the tip reads it after the return.
  char szText[80];
  HINSTANCE hinst;
  UINT uFlags;
  LPARAM lParam;
};
using NMTTDISPINFO = NMTTDISPINFOA;
// The tool tips' clock (milliseconds): GetTickCount unless a test replaces it.
void ZelccSetToolTipClock(DWORD (*clock)());

// Progress bars.
#define PBS_SMOOTH 0x01
#define PBS_VERTICAL 0x04
#define PBS_MARQUEE 0x08
// Packs both limits into the two 16-bit halves of lParam, so neither can exceed 65535. A range up
// to 100000 needs PBM_SETRANGE32, which passes each limit in a parameter of its own.
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)
#define PBM_SETBARCOLOR (WM_USER + 9)
#define PBM_SETMARQUEE (WM_USER + 10)
// Lies outside the WM_USER messages because several controls share it: SB_SETBKCOLOR has the same
// number, 0x2001.
#define PBM_SETBKCOLOR (0x2000 + 1)
struct PBRANGE {
  int iLow;
  int iHigh;
};

// Track bars.
#define TBS_AUTOTICKS 0x0001
#define TBS_VERT 0x0002
#define TBS_HORZ 0x0000
#define TBS_TOP 0x0004
#define TBS_BOTTOM 0x0000
// The same bit as TBS_TOP; TBS_VERT decides whether it means above or to the left. TBS_HORZ,
// TBS_BOTTOM and TBS_RIGHT are zero, so they can be recognised only by the absence of the other
// bits.
#define TBS_LEFT 0x0004
#define TBS_RIGHT 0x0000
#define TBS_BOTH 0x0008
#define TBS_NOTICKS 0x0010
#define TBS_ENABLESELRANGE 0x0020
#define TBS_FIXEDLENGTH 0x0040
#define TBS_NOTHUMB 0x0080
#define TBM_GETPOS (WM_USER)
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TBM_GETTIC (WM_USER + 3)
#define TBM_SETTIC (WM_USER + 4)
#define TBM_SETPOS (WM_USER + 5)
// Carries both limits as 16-bit halves of lParam. For wider limits use TBM_SETRANGEMIN and
// TBM_SETRANGEMAX, which take one full value each.
#define TBM_SETRANGE (WM_USER + 6)
#define TBM_SETRANGEMIN (WM_USER + 7)
#define TBM_SETRANGEMAX (WM_USER + 8)
#define TBM_CLEARTICS (WM_USER + 9)
#define TBM_SETSEL (WM_USER + 10)
#define TBM_SETSELSTART (WM_USER + 11)
#define TBM_SETSELEND (WM_USER + 12)
#define TBM_GETNUMTICS (WM_USER + 16)
#define TBM_GETSELSTART (WM_USER + 17)
#define TBM_GETSELEND (WM_USER + 18)
#define TBM_CLEARSEL (WM_USER + 19)
#define TBM_SETTICFREQ (WM_USER + 20)
#define TBM_SETPAGESIZE (WM_USER + 21)
#define TBM_GETPAGESIZE (WM_USER + 22)
#define TBM_SETLINESIZE (WM_USER + 23)
#define TBM_GETLINESIZE (WM_USER + 24)
#define TBM_GETTHUMBRECT (WM_USER + 25)
#define TBM_GETCHANNELRECT (WM_USER + 26)
// These are not messages to send: they arrive in the low word of wParam with the parent's
// WM_HSCROLL or WM_VSCROLL. The high word carries a position just for the two thumb codes and is
// 16 bits wide, so TBM_GETPOS is the way to read the position in general.
#define TB_LINEUP 0
#define TB_LINEDOWN 1
#define TB_PAGEUP 2
#define TB_PAGEDOWN 3
#define TB_THUMBPOSITION 4
#define TB_THUMBTRACK 5
#define TB_TOP 6
#define TB_BOTTOM 7
#define TB_ENDTRACK 8

// Tabs.
#define TCS_BUTTONS 0x0100
#define TCS_MULTILINE 0x0200
#define TCS_FIXEDWIDTH 0x0400
#define TCS_FOCUSNEVER 0x8000
#define TCS_OWNERDRAWFIXED 0x2000
#define TCS_TOOLTIPS 0x4000
#define TCM_FIRST 0x1300
#define TCM_GETIMAGELIST (TCM_FIRST + 2)
#define TCM_SETIMAGELIST (TCM_FIRST + 3)
#define TCM_GETITEMCOUNT (TCM_FIRST + 4)
#define TCM_GETITEMA (TCM_FIRST + 5)
#define TCM_SETITEMA (TCM_FIRST + 6)
#define TCM_INSERTITEMA (TCM_FIRST + 7)
#define TCM_DELETEITEM (TCM_FIRST + 8)
#define TCM_DELETEALLITEMS (TCM_FIRST + 9)
#define TCM_GETITEMRECT (TCM_FIRST + 10)
#define TCM_GETCURSEL (TCM_FIRST + 11)
// Changes the selected tab without sending TCN_SELCHANGING or TCN_SELCHANGE. Code that selects a
// tab this way must show the matching page itself.
#define TCM_SETCURSEL (TCM_FIRST + 12)
#define TCM_HITTEST (TCM_FIRST + 13)
#define TCM_SETITEMEXTRA (TCM_FIRST + 14)
// wParam gives the direction: TRUE turns a wanted display area into the window rectangle it needs,
// FALSE turns the window rectangle into the area left for pages. Mixing them up grows the
// rectangle where it should shrink.
#define TCM_ADJUSTRECT (TCM_FIRST + 40)
#define TCM_SETITEMSIZE (TCM_FIRST + 41)
#define TCM_SETPADDING (TCM_FIRST + 43)
#define TCM_GETROWCOUNT (TCM_FIRST + 44)
#define TCM_GETCURFOCUS (TCM_FIRST + 47)
#define TCM_SETCURFOCUS (TCM_FIRST + 48)
#define TCIF_TEXT 0x0001
#define TCIF_IMAGE 0x0002
// Here 0x0008, although LVIF_PARAM and TVIF_PARAM are 0x0004. Mask bits of different controls are
// not interchangeable, even where the names match.
#define TCIF_PARAM 0x0008
#define TCIF_STATE 0x0010
#define TCHT_NOWHERE 0x0001
#define TCHT_ONITEMICON 0x0002
#define TCHT_ONITEMLABEL 0x0004
#define TCHT_ONITEM (TCHT_ONITEMICON | TCHT_ONITEMLABEL)
#define TCN_FIRST (0U - 550U)
#define TCN_KEYDOWN (TCN_FIRST - 0)
#define TCN_SELCHANGE (TCN_FIRST - 1)
// A handler that returns TRUE keeps the current tab, for instance while its page holds input that
// cannot be accepted yet.
#define TCN_SELCHANGING (TCN_FIRST - 2)
struct TCITEMA {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
};
using TCITEM = TCITEMA;
// Has no member for the tab: its index is the result of TCM_HITTEST, or -1 when the point is on
// none.
struct TCHITTESTINFO {
  POINT pt;
  UINT flags;
};

// Status bars.
#define SBARS_SIZEGRIP 0x0100
// The drawing style is combined with the part number in the wParam of SB_SETTEXTA: SBT_OWNERDRAW |
// 2, or 0x1002, makes part 2 owner-drawn. The part number has just the low byte.
#define SBT_OWNERDRAW 0x1000
#define SBT_NOBORDERS 0x0100
#define SBT_POPOUT 0x0200
#define SB_SETTEXTA (WM_USER + 1)
#define SB_GETTEXTA (WM_USER + 2)
#define SB_GETTEXTLENGTHA (WM_USER + 3)
// Takes the right edge of each part, not its width, and -1 runs the last part to the end of the
// bar. Edges of 100, 250 and -1 make parts 100 and 150 pixels wide and one that fills the rest.
#define SB_SETPARTS (WM_USER + 4)
#define SB_GETPARTS (WM_USER + 6)
#define SB_GETBORDERS (WM_USER + 7)
#define SB_SETMINHEIGHT (WM_USER + 8)
#define SB_SIMPLE (WM_USER + 9)
#define SB_GETRECT (WM_USER + 10)
#define SB_ISSIMPLE (WM_USER + 14)
#define SB_SETBKCOLOR (0x2000 + 1)
// Stands in place of a part number to address the text shown in simple mode. That text is kept
// apart from those of the parts, which reappear when SB_SIMPLE switches the mode off.
#define SB_SIMPLEID 0x00FF
