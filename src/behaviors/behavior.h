// The element behavior: the native object behind every "-zel" behavior of a page element. The
// factory makes one per element and kind; the HTML engine owns it through its COM count, binds it
// to the element's site (Init), tells it when the element and the document are ready (Notify) and
// releases it after Detach. The COM shell (interface views, count, script view, id and tag) is
// CZELBehavior; this record adds what the kinds need.
//
// Ownership: the container's three behavior lists, the blink list and the event sink each hold a
// counted reference; window properties and timers hold none (a timer holds the id). A pointer
// taken from a list or another behavior is used only after IsValidBehavior.
#pragma once

#include <platform/com.h>
#include <platform/oleauto.h>
#include <platform/windowing.h>

#include <memory>
#include <string>

#include "base/colors.h"
#include "base/heap.h"
#include "base/imagerecords.h"
#include "base/lockedlist.h"
#include "base/lockedptr.h"
#include "browser/basecontainer.h"
#include "browser/behavior.h"
#include "browser/eventsink.h"
#include "call/sound/scope.h"
#include "html/mshtml.h"
#include "paint/linkhover.h"
#include "paint/skin.h"

// Kind numbers: "6000" followed by the kind's index (11 and 12 name none); -1 until classified.
enum ZELBehaviorKind : LONG {
  ZELKIND_NONE = -1,
  ZELKIND_BASE = 60000,
  ZELKIND_DUMMY = 60001,
  ZELKIND_CONTAINER = 60002,
  ZELKIND_WINDOWBACKGROUND = 60003,
  ZELKIND_BKCOLOR = 60004,
  ZELKIND_TEXT = 60005,
  ZELKIND_FRAME = 60006,  // also "ZELRollover"
  ZELKIND_BUTTON = 60007,
  ZELKIND_RADIOBUTTON = 60008,
  ZELKIND_CHECKBOX = 60009,
  ZELKIND_ROUNDRECT = 600010,
  ZELKIND_FORM = 600013,
  ZELKIND_ANIMATEDIMAGE = 600014,
  ZELKIND_IMAGE = 600015,
  ZELKIND_SCROLLBAR = 600016,
  ZELKIND_SNAP = 600017,
  ZELKIND_LISTVIEW = 600018,
  ZELKIND_TREEVIEW = 600019,
  ZELKIND_HEADER = 600020,
  ZELKIND_AUDIOMETER = 600021,
  ZELKIND_AUDIOSCOPE = 600022,
  ZELKIND_PARSEINNERTEXT = 600023,
  ZELKIND_PROGRESS = 600024,
  ZELKIND_OVERLAYWINDOW = 600025,
};

// Events mask bits: which element events the sink reacts to.
inline constexpr DWORD ZELEVENTS_PROPERTY = 0x1;  // always set
inline constexpr DWORD ZELEVENTS_FOCUS = 0x2;
inline constexpr DWORD ZELEVENTS_BLUR = 0x4;
inline constexpr DWORD ZELEVENTS_MOVE = 0x8;
inline constexpr DWORD ZELEVENTS_OVER = 0x10;
inline constexpr DWORD ZELEVENTS_OUT = 0x20;
inline constexpr DWORD ZELEVENTS_DOWN = 0x40;
inline constexpr DWORD ZELEVENTS_UP = 0x80;
inline constexpr DWORD ZELEVENTS_SCROLL = 0x100;
inline constexpr DWORD ZELEVENTS_POSITION = 0x200;
inline constexpr DWORD ZELEVENTS_FORM = 0x400;
inline constexpr DWORD ZELEVENTS_ALL = 0xFFFFFFFF;

// Mouse state word: low 16 bits the state index, and two independent bits.
inline constexpr DWORD ZELSTATE_DEFAULT = 0;
inline constexpr DWORD ZELSTATE_OVER = 1;
inline constexpr DWORD ZELSTATE_DOWN = 2;
inline constexpr DWORD ZELSTATE_DISABLED = 0x10000000;
inline constexpr DWORD ZELSTATE_FOCUSED = 0x20000000;
inline constexpr LONG ZELFORCED_NONE = -2;
inline constexpr LONG ZELFORCED_RECOMPUTE = -1;

class ZELBehavior;
struct MarkupLayout;

// Per-kind records. Each begins with the pointer back to its behavior; the painting of the kinds
// adds its fields behind it. The factory makes them, Detach frees them (ZELBehaviorKindRecordsFree).
struct ZELKindRecord {
  ZELBehavior* behavior = nullptr;
};
// The state kinds: frame/rollover, button, image, check box, radio, progress, tree view.
struct ZELStateRecord : ZELKindRecord {
  LONG skinLoaded = 0;  // the kind's skin class was found
};
struct ZELRadioRecord : ZELStateRecord {
  char* group = nullptr;
};
struct ZELBkColorRecord : ZELKindRecord {
  char* text = nullptr;
  // The look read from the element's properties (behaviors/properties.h).
  LONG dual = 0;      // a second colour was given
  LONG vertical = 0;  // gradient from top to bottom
  LONG modeDual = 0;  // "mode" names "dual"
  LONG corners[4] = {0, 0, 0, 0};
  DWORD color = 0;
  DWORD color2 = 0;
  LONG alpha = 255;
  LONG alpha2 = 255;
};
struct ZELProgressRecord : ZELStateRecord {
  LONG position = 0;
  LONG range = 1;
  LONG percentLayer = 1;  // the skin layer that shows the progress
};
struct ZELTreeViewState : ZELStateRecord {
  ZELTreeViewColors colors{};
};
struct ZELTextRecord : ZELKindRecord {
  ZELTextRecord() = default;
  ZELTextRecord(const ZELTextRecord&) = delete;
  ZELTextRecord& operator=(const ZELTextRecord&) = delete;
  ~ZELTextRecord();  // frees the layout cache
  char* text = nullptr;
  LLRef items{};  // drawn items (links)
  // The text's look from the element's CSS (ReadTextStyle, behaviors/drawattrs.h).
  MarkupLayout* cache = nullptr;  // ZELTextOut's layout, freed with MarkupLayoutFree
  std::string textPrefix;
  std::string textSuffix;
  std::string fontFace;
  LONG padding[4] = {0, 0, 0, 0};  // left, top, right, bottom
  DWORD formatFlags = 0;           // ZELTEXT_* flags
  DWORD color = static_cast<DWORD>(-1);  // -1: none given
  LONG fontSize = 12;
  LONG fontWeight = 400;
  // The link under the mouse: the page's window that shows the text, and the link's area there.
  ZELTextOutManager links{};
  POINT origin{0, 0};  // the element's corner in that window at the last paint
};
// The round-rectangle panel's settings (read while the refresh is pending) and its label cut-out.
inline constexpr int kRoundRectSlots = 64;
struct ZELRoundRectRecord : ZELKindRecord {
  std::string bordersText;  // last "RoundRectBorders"
  std::string label;        // "" for no label
  std::string labelFont;
  RECT labelRect{};
  LONG lineDefined[kRoundRectSlots] = {};
  RECT lineRect[kRoundRectSlots] = {};  // x1, y1, x2, y2
  DWORD lineColors[kRoundRectSlots] = {};
  LONG lineWidths[kRoundRectSlots] = {};
  LONG clipDefined[kRoundRectSlots] = {};
  RECT clipRect[kRoundRectSlots] = {};  // x, y, width, height
  LONG footerHeight = 0;
  LONG headerHeight = 0;
  LONG labelFontSize = 12;
  LONG labelFontWeight = 400;
  DWORD lineColor = 0;
  DWORD backColor = 0;
  DWORD labelColor = 0;
  DWORD labelBackColor = 0;  // kept, not drawn
  DWORD headerBackColor = 0;
  DWORD footerBackColor = 0;
  LONG lineWidth = 1;
  LONG corners[4] = {};  // top-left, top-right, bottom-right, bottom-left
};
struct ZELInnerTextRecord : ZELKindRecord {
  LONG busy = 0;  // set while the text is being expanded
};
struct ZELMotionHolder : ZELKindRecord {
  ZELMOTION* motion = nullptr;
};
// The audio meter's painter (behaviors/audiometer.h reads and paints it).
struct ZELAudioMeterRecord : ZELKindRecord {
  ZELAudioMeterRecord() { VariantInit(&sourceData); }
  ~ZELAudioMeterRecord();
  SizedBuffer imagePath;   // "ImagePath"
  SizedBuffer sourceType;  // "SourceType": "INPUT", "OUTPUT" or "BOTH"
  VARIANT sourceData;      // "SourceData": a ZELSIP call or a sound handle
  DWORD barColor = 0xFFFFFFFF;
  LONG barRoundCorners = 0;
  DWORD orientation = 0;  // 0: the bar is not drawn
  LONG flags = 0;         // 1: "transparent"
  LONG lastLevel = -1;  // repainted only when the level changes
  LONG interval = 100;  // polling period, ms
  UINT_PTR timer = 0;   // window timer of the behavior's thread
};
// The audio scope's painter: the analyser and how its bars, peaks and trace look (behaviors/
// audioscope.h). Everything but the timer fields is used under the analyser's lock.
struct ZELAudioScopeRecord : ZELKindRecord {
  ~ZELAudioScopeRecord();
  LockedPtr<AudioScope> scope;  // the analyser; made when the attributes are first read
  LONG users = 0;               // "ZELPlay" calls not yet matched by "ZELStop"
  UINT_PTR timer = 0;
  SizedBuffer backPath;
  SizedBuffer powerPath;
  SizedBuffer peakPath;
  LONG subMode = 0;          // oscilloscope mirror
  LONG lineSize = 1;         // oscilloscope pen width
  LONG refreshMs = 40;       // "ASRefreshInterval"
  LONG barWidth = 1;
  LONG barHeight = 1;
  LONG barSeparation = 1;
  LONG gridHeight = 1;       // kept, not drawn
  LONG gridSeparation = 1;   // kept, not drawn
  LONG flip = 0;             // 1: bars hang from the top
  DWORD traceColor = 0xFFFFFFFF;
  DWORD barColor = 0xFFFFFFFF;
  DWORD peakColor = 0xFFFFFFFF;
  HBRUSH brushes[3] = {};    // trace, bar, peak: made at the first paint
  HDC powerDC = nullptr;     // the power and peak pictures selected into DCs of their own
  HDC peakDC = nullptr;
  HGDIOBJ powerOld = nullptr;
  HGDIOBJ peakOld = nullptr;
  DWORD lastPaint = 0;       // tick of the last paint
  LONG linearWidth = -1;     // the drawing width the linear table was made for
};

// The snap behavior of an anchor element: how the element linked to it is placed over the anchor.
struct ZELSnapRecord : ZELKindRecord {
  LONG padding[4] = {};  // left, top, right, bottom ("SnapPadding" of the anchor)
  LONG expand[4] = {};   // "SnapExpand"
  LONG noSize = 0;       // "SnapNoSize": only the position is written
  char position[4][17] = {{'a'}, {'a'}, {'a'}, {'a'}};  // left, top, width, height; "a...": automatic
};

// The kind records of a behavior, one slot per kind family; a null slot disables that kind's work.
struct ZELKindRecords {
  ZELStateRecord* frame = nullptr;  // "ZELFrame" and "ZELRollover"
  ZELStateRecord* button = nullptr;
  ZELStateRecord* image = nullptr;
  ZELBkColorRecord* bkColor = nullptr;
  ZELProgressRecord* progress = nullptr;
  ZELRadioRecord* radio = nullptr;
  ZELStateRecord* checkBox = nullptr;
  ZELTreeViewState* treeView = nullptr;
  ZELTextRecord* text = nullptr;
  ZELRoundRectRecord* roundRect = nullptr;
  ZELInnerTextRecord* innerText = nullptr;
  ZELMotionHolder* motion = nullptr;
  ZELAudioMeterRecord* audioMeter = nullptr;
  ZELAudioScopeRecord* audioScope = nullptr;
  ZELSnapRecord* snap = nullptr;
};

// The behavior. The shell's `state` word holds the painter flags given to the engine (its
// HTMLPAINTER_OVERLAY bit opens the overlay view), `inner` the kind's script object (list and tree
// views, asked first by the script view), `elementSite` and `paintSite` the sites of Init.
class ZELBehavior final : public CZELBehavior {
 public:
  ZELBehavior();

  // IElementBehavior
  HRESULT STDMETHODCALLTYPE Init(IElementBehaviorSite* site) override;
  HRESULT STDMETHODCALLTYPE Notify(LONG event, VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE Detach() override;
  // IElementBehaviorSubmit
  HRESULT STDMETHODCALLTYPE GetSubmitInfo(IHTMLSubmitData* data) override;
  // The script view: the behavior's own members (behaviors/script.h), after the kind's object.
  HRESULT GetDispIDByName(BSTR name, DISPID* id) override;
  HRESULT STDMETHODCALLTYPE InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, IServiceProvider* caller) override;
  // The blink list's tick: the new phase, and a repaint.
  void OnBlink(int phase) override;
  // IHTMLPainter and IHTMLPainterOverlay (behaviors/draw.cpp).
  HRESULT STDMETHODCALLTYPE Draw(RECT bounds, RECT update, LONG flags, HDC dc, LPVOID drawObject) override;
  HRESULT STDMETHODCALLTYPE OnResize(SIZE size) override;
  HRESULT STDMETHODCALLTYPE GetPainterInfo(HTML_PAINTER_INFO* info) override;
  HRESULT STDMETHODCALLTYPE HitTestPoint(POINT point, BOOL* hit, LONG* part) override;
  HRESULT STDMETHODCALLTYPE OnMove(RECT device) override;
  ZELTreeViewColors* TreeViewColors() override { return records.treeView ? &records.treeView->colors : nullptr; }

  LONG refreshPending = 1;  // properties and attributes are read again at the next paint
  LONG stylesCached = 0;    // the painting code has read the "-zel" style properties
  LONG attributesRead = 0;
  LONG drawEnabled = 1;  // attribute "DrawEnabled"
  LONG disabled = 0;     // attribute "ZELDisabled"
  LONG documentReady = 0;
  IElementBehaviorSiteOM* siteOM = nullptr;
  CBehaviorEventSink* eventSink = nullptr;
  LockedPtr<ZELBASECONTAINER> attachedFrom;  // a container re-parented into this behavior's window
  LockedPtr<ZELBASESKIN> skin;
  SizedBuffer tagName;             // ANSI, "" when none
  SizedBuffer elementId;           // ANSI, "" when none
  SizedBuffer documentUrl;         // location.href of the element's document
  SizedBuffer name;                // behavior name before any "#"
  WCHAR* behaviorClass = nullptr;  // class after the "#" (heap), "" when none
  SizedBuffer skinClassName;
  SizedBuffer imageCacheFile;  // local cache file of a downloaded image
  HWND ieServerWindow = nullptr;
  LONG kind = ZELKIND_NONE;
  LONG zOrder = 0;  // HTMLPAINT_ZORDER_*
  DWORD eventsMask = 0;
  LONG offscreenDraw = 0;  // stays 0: painters draw into the engine's device context
  LONG localOrigin = 0;    // painting moves the viewport origin to the element
  LONG topMost = 0;        // attribute "TopMost" of a container kind
  RECT drawRect{};
  RECT updateRect{};
  RECT expandArea{};        // "ZELBehaviorExpandArea", read again while the refresh is pending
  LONG expandAreaRead = 0;
  LONG widthOverride = -1;  // the behavior's own size when >= 0
  LONG heightOverride = -1;
  LONG dummyCookie = -1;     // of the last "#default#ZELDummy" added to an ancestor
  LLRef events{};            // registered event names (sorted, text keys)
  DWORD snapPeer = 0;        // id of the snapping partner (the anchor's snap behavior, and back)
  DWORD snapLinked = 0;      // 1 on an anchor's snap behavior while it carries a link
  UINT_PTR timer = 0;        // the window timer of the behavior, 0 when none
  DWORD clickGuardTime = 0;  // tick of the last accepted click
  LONG clickGuardOnce = 0;   // swallow the next click
  LONG dragOriginY = -1;     // scroll-bar drag origin, y -1 when no drag
  LONG dragOriginX = -1;
  ZELKindRecords records;
  LONG blinking = 0;
  LONG blinkPhase = 0;
  DWORD mouseState = ZELSTATE_DEFAULT;
  LONG forcedState = ZELFORCED_NONE;
  LONG hovered = 0;
  LONG pressed = 0;
  ZELBitmapPtr cacheBitmap;  // cache of the painted image
  // Read by ReadDrawingAttributes (behaviors/drawattrs.h): the placeholder text and the badge,
  // which is kept for the page but drawn by no painter.
  std::string emptyText;
  LONG emptyTextEnabled = 0;
  std::string badgeText;
  LONG badgeTextSize = 12;
  std::string badgeFont;
  LONG badgeCorners = 19;
  LONG badgeCornerSizes[4] = {0, 0, 0, 0};
  DWORD badgeLineColor = 0xFFFFFFFF;
  LONG badgeLineSize = 0;
  DWORD badgeForeColor = 0xFFE0E0E0;
  DWORD badgeBackColor = 0xFFFF0000;
  std::string badgeAlignment;
  // Read by the kind readers (behaviors/properties.h).
  std::string zOrderText;  // the last "-zel-z-order" text applied
  std::string label;       // "zelLabel" or "-zel-label"
  LONG scrollBarWidth = 0;  // 0 until the scroll-bar painter reads it
  ColorPair scrollBack{};
  ColorPair scroll{};
  ColorPair scrollThumb{};
  LONG roundCorners = 0;
  LONG selfResizes = 0;  // resizes the behavior made itself; OnResize skips that many
  DWORD lastSubmitTick = 0;  // of the last "ZELOnWBFormSubmit"
  // The image download queue of the behavior's container, shared by the container's behaviors
  // that fetch pictures; the last of them to go closes it and joins its worker.
  std::shared_ptr<void> downloads;

 private:
  ~ZELBehavior() override;
};

// The behavior behind an interface of one (null for any other object); no reference is added.
ZELBehavior* ZELBehaviorOf(IUnknown* object);

// The painter flags of the behavior (the shell's state word).
inline DWORD& ZELBehaviorPainterFlags(ZELBehavior* behavior) {
  return behavior->state;
}

// Drops the painting caches: the cached bitmap's handle, the skin's painter state, a text kind's
// items and the cache file's name.
void ZELBehaviorResetCache(ZELBehavior* behavior);
// With `enable`, the styles and attributes are read again (caches dropped first with `resetCache`)
// and the element repaints; `refreshPending` becomes `enable`.
void ZELBehaviorEnablePainting(ZELBehavior* behavior, BOOL enable, BOOL resetCache);
// The shown state before each paint: the disabled bit, a forced state, the skin's flags.
void ZELBehaviorApplyState(ZELBehavior* behavior);
// ApplyState, then the behavior's window enabled exactly when the behavior is.
void ZELBehaviorApplyDisabled(ZELBehavior* behavior);
// Attribute readers of the disabled, draw-enabled and blink switches (attribute, else style).
void ZELBehaviorReadDisabled(ZELBehavior* behavior, IHTMLElement* element);
void ZELBehaviorReadDrawEnabled(ZELBehavior* behavior, IHTMLElement* element);
void ZELBehaviorReadBlink(ZELBehavior* behavior, IHTMLElement* element);

// The element's client size with the behavior's overrides; `rect` (may be null) 0, 0, w, h.
BOOL BehaviorGetClientSize(IHTMLElement* element, ZELBehavior* behavior, RECT* rect);
// The element's rectangle with the behavior's overrides.
BOOL ZELBehaviorGetElementRect(IHTMLElement* element, ZELBehavior* behavior, RECT* rect);
// Whether the element is visible and displayed.
BOOL ElementIsShown(IHTMLElement* element);
// "prefix-class-name" or "prefix-class-layerN-name" with every "--" outside quotes made "-",
// copied into out (capacity in characters); 0 when name, out or prefix is missing, and 0 with an
// empty `out` when the name does not fit.
BOOL GetLayerStyleName(const WCHAR* name, WCHAR* out, size_t capacity, const WCHAR* prefix, const WCHAR* className,
                       int layer);

// The behavior library's start-up: the element-behavior factory and the element event handler.
void ZELRegisterBehaviors();

// Inserts the behavior at the front of a container list with a reference that the item gives back
// when it is removed or the list is cleared.
BOOL ZELBehaviorListInsert(LLRef* list, ZELBehavior* behavior);
// Removes the behavior when the list holds it (its reference given back); nothing otherwise.
void ZELBehaviorListRemove(LLRef* list, ZELBehavior* behavior);

// An element setting read as the page writes it: the attribute of that exact name, else the
// element's computed style; `found` (may be null) tells whether either had it.
std::string ZELElementReadValue(IHTMLElement* element, const WCHAR* name, BOOL* found);
// A switch read the same way: "true"/"yes" (any case) or a non-zero number is 1, anything else
// present 0, absent the default.
LONG ZELElementReadSwitch(IHTMLElement* element, const WCHAR* name, LONG fallback);
// An integer read the same way; absent or not a number: the default.
LONG ZELElementReadInt(IHTMLElement* element, const WCHAR* name, LONG fallback);

// The kinds' own steps of the lifecycle: at content ready (after "onclick" is registered), at
// document ready (before the behavior enters the container's list), and at Detach when the
// behavior has a window (what was attached to it goes first).
void ZELBehaviorContentReady(ZELBehavior* behavior, IHTMLElement* element);
void ZELBehaviorDocumentReady(ZELBehavior* behavior, IHTMLElement* element);
void ZELBehaviorDetachWindows(ZELBehavior* behavior);
// Places a behavior's window over its element (with `show`, also when it is hidden).
void ZELBehaviorPlaceWindow(HWND window, IHTMLElement* element, int show);
// Reads the element's attributes into the kind record.
void ZELBehaviorApplyAttributes(ZELBehavior* behavior, IHTMLElement* element);
