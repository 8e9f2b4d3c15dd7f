/*
 * Turns a behavior name such as "ZELImage#big" into a new behavior set up for its kind.
 * ZELFindBehavior splits off the class, narrows the kind name and looks it up with Match in two
 * constant tables, the first of them just for containers flagged WB_ALLOWSZEL. ApplyRow copies the
 * matched row into the behavior and must run before MakeKindRecord, which chooses the record by
 * the kind set there. The factory holds its own reference throughout and drops it at the end, so a
 * behavior that matched nothing goes away there.
 */
#include "behaviors/factory.h"

#include <platform/text.h>

#include <cstring>
#include <iterator>
#include <string>

#include "base/encodings.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/log.h"
#include "behaviors/audiometer.h"
#include "behaviors/kindrecords.h"
#include "browser/scriptclasses.h"
#include "browser/zelapp.h"

namespace {

// A kind of the table: painter flags, z-order, events mask and whether painting moves the origin
// to the element.
struct KindRow {
  // Compared without regard to case, so "zelbutton" finds the ZELButton row.
  const WCHAR* name;
  // Not unique to a row: ZELFrame and ZELRollover share ZELKIND_FRAME and so the same record slot,
  // but differ in painter flags and z-order.
  LONG kind;
  DWORD painterFlags;
  // A starting value; the "z-order" style property can replace it later.
  LONG zOrder;
  DWORD eventsMask;
  LONG localOrigin;
};

// Own-mode kinds, in the order they are compared (the first match wins).
constexpr KindRow kOwnMode[] = {
    {u"ZELBase", ZELKIND_BASE, 0x2001, HTMLPAINT_ZORDER_NONE, 0, 0},
    {u"ZELContainer", ZELKIND_CONTAINER, 0x1000, HTMLPAINT_ZORDER_NONE, 0x201, 0},
    {u"ZELSnap", ZELKIND_SNAP, 0x1000, HTMLPAINT_ZORDER_NONE, 0x201, 0},
    {u"ZELHeader", ZELKIND_HEADER, 0x1000, HTMLPAINT_ZORDER_NONE, 0x201, 0},
    {u"ZELListView", ZELKIND_LISTVIEW, 0x1000, HTMLPAINT_ZORDER_NONE, 0x203, 0},
    {u"ZELTreeView", ZELKIND_TREEVIEW, 0x1000, HTMLPAINT_ZORDER_NONE, 0x203, 0},
    {u"ZELParseInnerText", ZELKIND_PARSEINNERTEXT, 0x1000, HTMLPAINT_ZORDER_NONE, ZELEVENTS_ALL, 0},
    {u"ZELWindowBackground", ZELKIND_WINDOWBACKGROUND, 0x2001, HTMLPAINT_ZORDER_REPLACE_BACKGROUND, 0, 1},
    {u"ZELBkColor", ZELKIND_BKCOLOR, 0x2022, HTMLPAINT_ZORDER_REPLACE_BACKGROUND, 0x1, 1},
    {u"ZELFrame", ZELKIND_FRAME, 0x22022, HTMLPAINT_ZORDER_REPLACE_BACKGROUND, ZELEVENTS_ALL, 1},
    {u"ZELButton", ZELKIND_BUTTON, 0x22022, HTMLPAINT_ZORDER_REPLACE_ALL, ZELEVENTS_ALL, 1},
    {u"ZELImage", ZELKIND_IMAGE, 0x2022, HTMLPAINT_ZORDER_REPLACE_ALL, ZELEVENTS_ALL, 1},
    {u"ZELAnimatedImage", ZELKIND_ANIMATEDIMAGE, 0x2022, HTMLPAINT_ZORDER_REPLACE_ALL, ZELEVENTS_ALL, 1},
    {u"ZELRollover", ZELKIND_FRAME, 0x2022, HTMLPAINT_ZORDER_REPLACE_ALL, ZELEVENTS_ALL, 1},
    {u"ZELRadioButton", ZELKIND_RADIOBUTTON, 0x2022, HTMLPAINT_ZORDER_REPLACE_ALL, ZELEVENTS_ALL, 1},
    {u"ZELCheckBox", ZELKIND_CHECKBOX, 0x2022, HTMLPAINT_ZORDER_REPLACE_ALL, ZELEVENTS_ALL, 1},
    {u"ZELProgress", ZELKIND_PROGRESS, 0x2022, HTMLPAINT_ZORDER_REPLACE_ALL, ZELEVENTS_ALL, 1},
    {u"ZELRoundRect", ZELKIND_ROUNDRECT, 0x2022, HTMLPAINT_ZORDER_REPLACE_BACKGROUND, ZELEVENTS_ALL, 1},
    {u"ZELText", ZELKIND_TEXT, 0x2022, HTMLPAINT_ZORDER_REPLACE_CONTENT, 0xF9, 1},
    {u"ZELScrollBar", ZELKIND_SCROLLBAR, 0x2022, HTMLPAINT_ZORDER_BELOW_CONTENT, 0x2F9, 1},
    {u"ZELAudioMeter", ZELKIND_AUDIOMETER, 0x2002, HTMLPAINT_ZORDER_REPLACE_ALL, 0x1, 1},
    {u"ZELAudioScope", ZELKIND_AUDIOSCOPE, 0x2002, HTMLPAINT_ZORDER_ABOVE_CONTENT, 0x1, 1},
};

// The kinds every container has: they carry forms and windows, and paint nothing.
constexpr KindRow kEveryContainer[] = {
    {u"ZELDummy", ZELKIND_DUMMY, 0x1000, HTMLPAINT_ZORDER_NONE, 0x201, 0},
    {u"ZELForm", ZELKIND_FORM, 0x1000, HTMLPAINT_ZORDER_NONE, 0x400, 0},
    {u"ZELOverlayWindow", ZELKIND_OVERLAYWINDOW, 0x22002, HTMLPAINT_ZORDER_WINDOW_TOP, 0, 0},
};

// The back pointer is set at once because the property readers return 0 for a record without a
// behavior. A failed allocation gives null instead of throwing.
template <class T>
T* NewRecord(ZELBehavior* behavior) {
  T* record = new (std::nothrow) T();
  if (record) record->behavior = behavior;
  return record;
}

// The kind's own record, in its slot; a failed allocation leaves the slot empty.
void MakeKindRecord(ZELBehavior* behavior) {
  ZELKindRecords& r = behavior->records;
  // The base, container, header, list view, window background and scroll bar kinds reach the
  // default and get no record; the scroll bar's properties are stored in the behavior itself.
  switch (behavior->kind) {
    case ZELKIND_BKCOLOR:
      r.bkColor = ZELBkColorRecordInit(behavior);
      break;
    case ZELKIND_TEXT:
      r.text = ZELTextRecordInit(behavior);
      break;
    case ZELKIND_FRAME:
      r.frame = NewRecord<ZELStateRecord>(behavior);
      break;
    case ZELKIND_BUTTON:
      r.button = NewRecord<ZELStateRecord>(behavior);
      break;
    case ZELKIND_RADIOBUTTON:
      r.radio = ZELRadioButtonRecordInit(behavior);
      break;
    case ZELKIND_CHECKBOX:
      r.checkBox = NewRecord<ZELStateRecord>(behavior);
      break;
    case ZELKIND_ROUNDRECT:
      r.roundRect = ZELRoundRectRecordInit(behavior);
      break;
    case ZELKIND_ANIMATEDIMAGE:
      r.motion = NewRecord<ZELMotionHolder>(behavior);
      break;
    case ZELKIND_IMAGE:
      r.image = NewRecord<ZELStateRecord>(behavior);
      break;
    case ZELKIND_TREEVIEW:
      r.treeView = NewRecord<ZELTreeViewState>(behavior);
      // The colors are a part of the tree view record, so they can be set up only once that record
      // exists.
      if (r.treeView) ZELTreeViewRecordInit(&r.treeView->colors, behavior);
      break;
    case ZELKIND_AUDIOMETER:
      r.audioMeter = NewRecord<ZELAudioMeterRecord>(behavior);
      ZELAudioMeterRecordInit(r.audioMeter, behavior);
      break;
    case ZELKIND_AUDIOSCOPE:
      r.audioScope = NewRecord<ZELAudioScopeRecord>(behavior);
      break;
    case ZELKIND_SNAP:
      r.snap = NewRecord<ZELSnapRecord>(behavior);
      break;
    case ZELKIND_PARSEINNERTEXT:
      r.innerText = NewRecord<ZELInnerTextRecord>(behavior);
      break;
    case ZELKIND_PROGRESS:
      r.progress = NewRecord<ZELProgressRecord>(behavior);
      break;
    default:
      break;
  }
}

void ApplyRow(ZELBehavior* behavior, const KindRow& row) {
  behavior->kind = row.kind;
  ZELBehaviorPainterFlags(behavior) = row.painterFlags;
  behavior->zOrder = row.zOrder;
  behavior->eventsMask = row.eventsMask;
  behavior->localOrigin = row.localOrigin;
  behavior->offscreenDraw = 0;
}

// Each row name is narrowed for its comparison and freed at the end of the pass; a name that
// cannot be converted just skips its row. The result points into the constant table, so the caller
// must not free it.
const KindRow* Match(const char* name, const KindRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    HeapBlockPtr<char> rowName(WideToAnsi(rows[i].name, 0));
    if (rowName && _stricmp(name, rowName.get()) == 0) return &rows[i];
  }
  return nullptr;
}

}  // namespace

HRESULT ZELFindBehavior(const ZELContainerPtr& container, BSTR behaviorName, BSTR, IElementBehaviorSite*,
                        IElementBehavior** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!behaviorName) return E_NOINTERFACE;
  auto* behavior = new (std::nothrow) ZELBehavior();
  if (!behavior) return E_OUTOFMEMORY;

  // "Kind#class": the class loses any further "#".
  std::u16string text(behaviorName);
  std::u16string className;
  // The class is collected before the text is cut, since the cut removes it. "ZELButton#a#b" is
  // split at index 9: the class becomes "ab" and the kind name "ZELButton".
  if (const size_t hash = text.find(u'#'); hash != std::u16string::npos) {
    for (char16_t c : text.substr(hash + 1))
      if (c != u'#') className += c;
    text.resize(hash);
  }
  HeapBlockPtr<char> name(WideToAnsi(text.c_str(), 0));
  ZELSizedBufferSet(&behavior->name, name ? name.get() : "");
  const char* kindName = name ? name.get() : "";

  bool found = false;
  // Without the flag a name like "ZELButton" is not looked up in the own-mode table and ends as
  // E_NOINTERFACE.
  const bool ownMode = container.IsSet() && (container->flags & WB_ALLOWSZEL);
  if (ownMode) {
    if (const KindRow* row = Match(kindName, kOwnMode, std::size(kOwnMode))) {
      ApplyRow(behavior, *row);
      MakeKindRecord(behavior);
      found = true;
      // Every page that carries the base behavior gets the script classes.
      if (row->kind == ZELKIND_BASE) ZELRegisterScriptClasses(ZELGetBaseContainer(container->window));
    }
  }
  // Tried after the own-mode table too. The two tables share no name, so at most one row is
  // applied, and the kinds found here get no record.
  if (const KindRow* row = Match(kindName, kEveryContainer, std::size(kEveryContainer))) {
    ApplyRow(behavior, *row);
    found = true;
  }

  HRESULT hr = E_NOINTERFACE;
  if (found) {
    // This adds the caller's reference to the factory's own. The factory's one keeps the behavior
    // alive while the container and class are filled in below, even when the query fails.
    hr = behavior->QueryInterface(IID_IElementBehavior, reinterpret_cast<void**>(out));
    behavior->container = container;
    HeapFreeExt(behavior->behaviorClass);
    behavior->behaviorClass = WideStrDup(className.c_str(), 0);
  }
  // The factory's own reference: a behavior not handed out goes with it.
  static_cast<IElementBehavior*>(behavior)->Release();
  return hr;
}
