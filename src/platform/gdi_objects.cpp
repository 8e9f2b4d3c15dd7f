// The GDI object table, stock objects, selection and deletion, GetObject, system colours and
// palettes.
//
// A handle value is index | kind << 20 | generation << 24 (31 bits), so stale handles of a
// reused slot are refused and every value fits the platform's 32-bit handles.
#include <platform/text.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "gdi_internal.h"

namespace platform::gdi {

namespace {

// A table handle packs three fields. For example index 5, Kind::Brush (2) and generation 1 give
// 0x01200005. The kind has four bits, so a Kind value above 15 would spill into the generation.
constexpr UINT_PTR kIndexBits = 20;
constexpr UINT_PTR kIndexMask = (1u << kIndexBits) - 1;

// An empty `object` marks a free slot. The generation belongs to the slot rather than the object,
// so it survives removal and tells the next occupant's handle from the last one.
struct Slot {
  std::shared_ptr<Object> object;
  BYTE generation = 1;
};

// One lock covers the slots, the free list and each object's `selected` and `deletePending`. It is
// not recursive, so nothing that locks it again may run while it is held.
struct Table {
  std::mutex lock;
  std::vector<Slot> slots{1};  // index 0 is never used
  std::vector<UINT_PTR> free;
};

Table& T() {
  static Table* table = new Table;  // leaked: objects outlive static destruction order
  return *table;
}

UINT_PTR IndexOf(HGDIOBJ h) {
  return reinterpret_cast<UINT_PTR>(h) & kIndexMask;
}

// With the table lock held.
Slot* SlotOf(HGDIOBJ h) {
  // The range test drops values wider than 31 bits before masking, which would otherwise cut them
  // down to some valid index.
  const UINT_PTR value = reinterpret_cast<UINT_PTR>(h);
  if (value == 0 || value > 0x7FFFFFFFu) return nullptr;
  const UINT_PTR index = value & kIndexMask;
  auto& t = T();
  if (index == 0 || index >= t.slots.size()) return nullptr;
  Slot& s = t.slots[index];
  // Comparing the whole handle checks kind and generation at once. After slot 5 is reused,
  // 0x01200005 no longer equals the stored 0x02200005 and is refused.
  if (!s.object || s.object->handle != h) return nullptr;
  return &s;
}

// With the table lock held: takes the object out of its slot. The caller lets it go after
// releasing the lock (an ending DC releases its objects, which takes the lock again).
std::shared_ptr<Object> EraseLocked(HGDIOBJ h) {
  Slot* s = SlotOf(h);
  if (!s) return nullptr;
  std::shared_ptr<Object> gone = std::move(s->object);
  // Generations run 1 to 127 and wrap back to 1 (127 % 127 + 1), which keeps the handle within 31
  // bits. An old value can therefore match again once its slot has been reused 127 times by the
  // same kind.
  s->generation = static_cast<BYTE>(s->generation % 127 + 1);
  T().free.push_back(IndexOf(h));
  return gone;
}

std::mutex& LogLock() {
  static std::mutex m;
  return m;
}

}  // namespace

// The set remembers each text already printed, so only the first call per text logs, but the error
// code is set on every call. It is set last so that the printing cannot overwrite it.
void LogUnsupported(const char* what) {
  {
    std::lock_guard<std::mutex> guard(LogLock());
    static std::set<std::string>* said = new std::set<std::string>;
    if (said->insert(what).second) std::fprintf(stderr, "zelcc platform: %s is not supported\n", what);
  }
  SetLastError(ERROR_NOT_SUPPORTED);
}

HGDIOBJ AddObject(std::shared_ptr<Object> object, bool stock) {
  auto& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  UINT_PTR index;
  // Freed slots are reused last in, first out, before the vector grows.
  if (!t.free.empty()) {
    index = t.free.back();
    t.free.pop_back();
  } else {
    // Index 0xFFFFF is the highest that fits in 20 bits; one more would run into the kind bits.
    if (t.slots.size() > kIndexMask) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    index = t.slots.size();
    t.slots.emplace_back();
  }
  // The reference is taken only after a possible emplace_back, since growing the vector moves the
  // slots.
  Slot& s = t.slots[index];
  const UINT_PTR value =
      index | (static_cast<UINT_PTR>(object->kind) << kIndexBits) | (static_cast<UINT_PTR>(s.generation) << 24);
  object->handle = reinterpret_cast<HGDIOBJ>(value);
  object->stock = stock;
  s.object = std::move(object);
  // `object` was moved from on the line above, so the handle has to be read through the slot.
  return s.object->handle;
}

// The returned shared_ptr keeps the object alive even if another thread removes its handle right
// after the lock is dropped.
std::shared_ptr<Object> LookupObject(HGDIOBJ handle) {
  auto& t = T();
  std::lock_guard<std::mutex> guard(t.lock);
  Slot* s = SlotOf(handle);
  return s ? s->object : nullptr;
}

std::shared_ptr<DcObj> LookupDc(HDC dc) {
  auto d = Lookup<DcObj>(dc, Kind::DC);
  if (!d) SetLastError(ERROR_INVALID_HANDLE);
  return d;
}

void Retain(const std::shared_ptr<Object>& object) {
  if (!object) return;
  std::lock_guard<std::mutex> guard(T().lock);
  ++object->selected;
}

// Balances one Retain. If DeleteObject was called while the object was selected, the release that
// brings the count to 0 is what takes it out of the table.
void Release(const std::shared_ptr<Object>& object) {
  if (!object) return;
  // Declared before the guard so that it is destroyed after it: the lock is already free when a
  // last reference dies and a destructor such as ~DcObj calls Release.
  std::shared_ptr<Object> gone;
  std::lock_guard<std::mutex> guard(T().lock);
  if (--object->selected == 0 && object->deletePending) gone = EraseLocked(object->handle);
}

// Ignores the selection count and the stock flag, unlike DeleteObject. An unknown or stale handle
// does nothing.
void RemoveObject(HGDIOBJ handle) {
  std::shared_ptr<Object> gone;
  std::lock_guard<std::mutex> guard(T().lock);
  gone = EraseLocked(handle);
}

int SelectedCount(const Object& object) {
  std::lock_guard<std::mutex> guard(T().lock);
  return object.selected;
}

namespace {

// `objects` is indexed by the stock object constants, and an index without an object stays null.
// `sysBrushes` is filled on demand under the lock in GetSysColorBrush.
struct Stock {
  std::shared_ptr<Object> objects[20];
  std::shared_ptr<BitmapObj> defaultBitmap;
  std::shared_ptr<BrushObj> sysBrushes[31];
};

std::shared_ptr<PenObj> MakePen(int style, COLORREF color) {
  auto p = std::make_shared<PenObj>();
  p->style = static_cast<DWORD>(style);
  p->color = color;
  return p;
}

std::shared_ptr<BrushObj> MakeBrush(UINT style, COLORREF color) {
  auto b = std::make_shared<BrushObj>();
  b->style = style;
  b->color = color;
  return b;
}

std::shared_ptr<FontObj> MakeFont(const char16_t* face, LONG height, LONG weight) {
  auto f = std::make_shared<FontObj>();
  f->lf.lfHeight = height;
  f->lf.lfWeight = weight;
  f->lf.lfCharSet = DEFAULT_CHARSET;
  // Copies at most LF_FACESIZE - 1 characters; the zeroed LOGFONTW supplies the terminator.
  for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) f->lf.lfFaceName[i] = face[i];
  return f;
}

// Builds the stock objects once, on first use. The builder calls AddObject, so a first call made
// with the table lock held would deadlock, and the builder itself must not call S().
Stock& S() {
  static Stock* stock = [] {
    auto* s = new Stock;
    s->objects[WHITE_BRUSH] = MakeBrush(BS_SOLID, 0xFFFFFF);
    s->objects[LTGRAY_BRUSH] = MakeBrush(BS_SOLID, 0xC0C0C0);
    s->objects[GRAY_BRUSH] = MakeBrush(BS_SOLID, 0x808080);
    s->objects[DKGRAY_BRUSH] = MakeBrush(BS_SOLID, 0x404040);
    s->objects[BLACK_BRUSH] = MakeBrush(BS_SOLID, 0);
    s->objects[NULL_BRUSH] = MakeBrush(BS_NULL, 0);
    s->objects[WHITE_PEN] = MakePen(PS_SOLID, 0xFFFFFF);
    s->objects[BLACK_PEN] = MakePen(PS_SOLID, 0);
    s->objects[NULL_PEN] = MakePen(PS_NULL, 0);
    s->objects[OEM_FIXED_FONT] = MakeFont(u"Terminal", 12, FW_NORMAL);
    s->objects[ANSI_FIXED_FONT] = MakeFont(u"Courier", 13, FW_NORMAL);
    s->objects[ANSI_VAR_FONT] = MakeFont(u"MS Sans Serif", 13, FW_NORMAL);
    s->objects[SYSTEM_FONT] = MakeFont(u"System", 16, FW_BOLD);
    s->objects[DEVICE_DEFAULT_FONT] = MakeFont(u"System", 16, FW_BOLD);
    s->objects[DEFAULT_PALETTE] = std::make_shared<PaletteObj>();
    s->objects[SYSTEM_FIXED_FONT] = MakeFont(u"Fixedsys", 15, FW_NORMAL);
    // A negative height asks for a character height of 11, while the positive heights above are
    // cell heights.
    s->objects[DEFAULT_GUI_FONT] = MakeFont(u"MS Shell Dlg", -11, FW_NORMAL);
    auto dcBrush = MakeBrush(BS_SOLID, 0xFFFFFF);
    dcBrush->dcBrush = true;
    s->objects[DC_BRUSH] = dcBrush;
    auto dcPen = MakePen(PS_SOLID, 0);
    dcPen->dcPen = true;
    s->objects[DC_PEN] = dcPen;
    for (auto& o : s->objects) {
      if (o) AddObject(o, true);
    }
    s->defaultBitmap = NewBitmap(1, 1, 1, false);
    static const RGBQUAD mono[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    s->defaultBitmap->table.assign(mono, mono + 2);
    // The view points into the vector's memory, so `table` must not be resized later without
    // setting `px.colors` again.
    s->defaultBitmap->px.colors = s->defaultBitmap->table.data();
    s->defaultBitmap->px.colorCount = 2;
    AddObject(s->defaultBitmap, true);
    return s;
  }();
  return *stock;
}

// Windows 7's default system colours.
constexpr COLORREF kSysColors[31] = {RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219),
                                     RGB(240, 240, 240), RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),
                                     RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(180, 180, 180), RGB(244, 247, 252),
                                     RGB(171, 171, 171), RGB(51, 153, 255),  RGB(255, 255, 255), RGB(240, 240, 240),
                                     RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(67, 78, 84),
                                     RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),
                                     RGB(255, 255, 225), RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234),
                                     RGB(215, 228, 242), RGB(51, 153, 255),  RGB(240, 240, 240)};

}  // namespace

// The Stock functions check neither range nor kind: the index must be a constant of the matching
// type, because the cast is static.
std::shared_ptr<PenObj> StockPen(int index) {
  return std::static_pointer_cast<PenObj>(S().objects[index]);
}
std::shared_ptr<BrushObj> StockBrush(int index) {
  return std::static_pointer_cast<BrushObj>(S().objects[index]);
}
std::shared_ptr<FontObj> StockFont(int index) {
  return std::static_pointer_cast<FontObj>(S().objects[index]);
}
std::shared_ptr<BitmapObj> DefaultBitmap() {
  return S().defaultBitmap;
}
std::shared_ptr<PaletteObj> DefaultPalette() {
  return std::static_pointer_cast<PaletteObj>(S().objects[DEFAULT_PALETTE]);
}

// Fills the fields without calling Retain and leaves `bitmap` and `clip` null. DeleteObject
// returns early for stock objects and never marks them pending, so their counts do not decide
// their lifetime.
void InitDcState(DcState* st) {
  *st = DcState{};
  st->pen = StockPen(BLACK_PEN);
  st->brush = StockBrush(WHITE_BRUSH);
  st->font = StockFont(SYSTEM_FONT);
  st->palette = DefaultPalette();
}

std::shared_ptr<BrushObj> ResolveBrush(HBRUSH brush) {
  const UINT_PTR value = reinterpret_cast<UINT_PTR>(brush);
  // Values 1 to 31 mean system colour 0 to 30, so 6 gives the brush of colour 5. They cannot clash
  // with table handles, the smallest of which is 0x01100001.
  if (value >= 1 && value <= 31) return Lookup<BrushObj>(GetSysColorBrush(static_cast<int>(value - 1)), Kind::Brush);
  return Lookup<BrushObj>(brush, Kind::Brush);
}

// Each Release takes the table lock, so the last reference to a DC must not be dropped while
// holding it. The palette is left out because SelectPalette does not count it.
DcObj::~DcObj() {
  Release(st.pen);
  Release(st.brush);
  Release(st.font);
  Release(st.bitmap);
}

}  // namespace platform::gdi

using namespace platform::gdi;

HGDIOBJ GetStockObject(int index) {
  if (index < 0 || index >= 20 || !S().objects[index]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return S().objects[index]->handle;
}

// An index out of range gives 0, which is also the value of black entries such as index 7, so
// callers cannot tell the two apart.
DWORD GetSysColor(int index) {
  return index >= 0 && index < 31 ? kSysColors[index] : 0;
}

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= 31) return nullptr;
  // Guards the creation of the brush, so two threads asking for the same colour get one handle.
  // The table lock is taken inside this one, never the other way round.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  auto& b = S().sysBrushes[index];
  if (!b) {
    b = MakeBrush(BS_SOLID, kSysColors[index]);
    // Added as stock, so a program that deletes the brush gets TRUE and the cached handle stays
    // valid.
    AddObject(b, true);
  }
  return static_cast<HBRUSH>(b->handle);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto d = LookupDc(dc);
  if (!d) return nullptr;
  auto o = LookupObject(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Retain comes before Release so that reselecting the current object never reaches 0: a count of
  // 1 goes to 2 and back to 1, where the other order would erase an object marked for deletion.
  // `previous` keeps the old object readable for its handle, though Release may just have removed
  // that handle from the table.
  auto swap = [](auto& slot, std::shared_ptr<Object> next) -> HGDIOBJ {
    using T = typename std::remove_reference_t<decltype(slot)>::element_type;
    auto previous = slot;
    Retain(next);
    slot = std::static_pointer_cast<T>(next);
    Release(previous);
    return previous ? previous->handle : nullptr;
  };
  switch (o->kind) {
    case Kind::Pen:
      return swap(d->st.pen, o);
    case Kind::Brush:
      return swap(d->st.brush, o);
    case Kind::Font:
      return swap(d->st.font, o);
    // For a region the result is the clip's complexity code cast to a handle, not a previous
    // object.
    case Kind::Region: {
      const int kind = SelectClipRgn(dc, static_cast<HRGN>(object));
      return kind == ERROR ? HGDI_ERROR : reinterpret_cast<HGDIOBJ>(static_cast<INT_PTR>(kind));
    }
    case Kind::Bitmap: {
      if (d->dcKind != DcKind::Memory) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      auto bm = std::static_pointer_cast<BitmapObj>(o);
      // Reselecting the current bitmap must succeed here, since its own selection would fail the
      // count test below.
      if (bm == d->st.bitmap) return object;
      // The default bitmap is exempt because many memory DCs may hold it at once.
      if (SelectedCount(*bm) > 0 && bm != DefaultBitmap()) {
        SetLastError(ERROR_INVALID_PARAMETER);  // a bitmap is selected into one DC at a time
        return nullptr;
      }
      HGDIOBJ previous = swap(d->st.bitmap, o);
      // The canvas has to follow the bitmap, or drawing would go on into the old one.
      d->canvas = d->st.bitmap;
      return previous;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

// Removes the handle at once when nothing has the object selected; otherwise the handle keeps
// working until the last Release.
BOOL DeleteObject(HGDIOBJ object) {
  auto o = LookupObject(object);
  if (!o || o->kind == Kind::DC || o->kind == Kind::Icon) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Stock objects report success but stay in the table.
  if (o->stock) return TRUE;
  std::shared_ptr<Object> gone;
  std::lock_guard<std::mutex> guard(T().lock);
  if (o->selected > 0) {
    o->deletePending = true;  // goes when the last DC lets it go
  } else {
    gone = EraseLocked(object);
  }
  return TRUE;
}

namespace {

// A null buffer asks for the size needed. A short buffer fails with 0 and nothing is copied; a
// larger one gets just `bytes` bytes.
int CopyOut(const void* from, int bytes, int size, LPVOID buffer) {
  if (!buffer) return bytes;
  if (size < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, from, static_cast<size_t>(bytes));
  return bytes;
}

int GetObjectCommon(HANDLE object, int size, LPVOID buffer, bool wide) {
  auto o = LookupObject(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (o->kind) {
    case Kind::Bitmap: {
      auto bm = std::static_pointer_cast<BitmapObj>(o);
      DIBSECTION ds{};
      std::lock_guard<std::mutex> guard(bm->lock);
      ds.dsBm.bmWidth = bm->px.width;
      ds.dsBm.bmHeight = bm->px.height;
      ds.dsBm.bmPlanes = 1;
      ds.dsBm.bmBitsPixel = static_cast<WORD>(bm->px.bpp);
      if (bm->dibSection) {
        ds.dsBm.bmWidthBytes = bm->px.stride;
        ds.dsBm.bmBits = bm->px.bits;
        ds.dsBmih = bm->header;
        ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
        ds.dsBmih.biSizeImage = static_cast<DWORD>(bm->px.stride * bm->px.height);
        std::memcpy(ds.dsBitfields, bm->bitfields, sizeof ds.dsBitfields);
        if (!buffer) return sizeof(DIBSECTION);
        // A buffer too small for a DIBSECTION falls through and gets only the BITMAP part at its
        // start.
        if (size >= static_cast<int>(sizeof(DIBSECTION))) return CopyOut(&ds, sizeof ds, size, buffer);
      } else {
        // Rows are reported rounded to 2 bytes, whatever the stored stride: 3 pixels at 24 bits
        // give (72 + 15) / 16 * 2 = 10, where DibStride gives 12. `bmBits` stays null.
        ds.dsBm.bmWidthBytes = ((bm->px.width * bm->px.bpp + 15) / 16) * 2;
      }
      return CopyOut(&ds.dsBm, sizeof(BITMAP), size, buffer);
    }
    case Kind::Pen: {
      auto p = std::static_pointer_cast<PenObj>(o);
      if (p->extended) {
        EXTLOGPEN e{};
        e.elpPenStyle = p->style;
        e.elpWidth = static_cast<DWORD>(p->width);
        e.elpBrushStyle = BS_SOLID;
        e.elpColor = p->color;
        return CopyOut(&e, sizeof e, size, buffer);
      }
      // The mask drops the type, end cap and join bits, which LOGPEN has no room for. The width
      // goes in the x of its POINT.
      LOGPEN lp{p->style & PS_STYLE_MASK, {p->width, 0}, p->color};
      return CopyOut(&lp, sizeof lp, size, buffer);
    }
    case Kind::Brush: {
      auto b = std::static_pointer_cast<BrushObj>(o);
      LOGBRUSH lb{b->style, b->color, static_cast<ULONG_PTR>(b->hatch)};
      return CopyOut(&lb, sizeof lb, size, buffer);
    }
    case Kind::Font: {
      auto f = std::static_pointer_cast<FontObj>(o);
      if (wide) return CopyOut(&f->lf, sizeof f->lf, size, buffer);
      LOGFONTA a{};
      // LOGFONTA and LOGFONTW have the same layout up to the face name, so that part is copied as
      // bytes and only the name is converted.
      std::memcpy(&a, &f->lf, offsetof(LOGFONTA, lfFaceName));
      WideCharToMultiByte(CP_ACP, 0, f->lf.lfFaceName, -1, a.lfFaceName, LF_FACESIZE, nullptr, nullptr);
      return CopyOut(&a, sizeof a, size, buffer);
    }
    case Kind::Palette: {
      auto p = std::static_pointer_cast<PaletteObj>(o);
      // For a palette the result is only its entry count, as a 2-byte WORD.
      const WORD n = static_cast<WORD>(p->entries.size());
      return CopyOut(&n, sizeof n, size, buffer);
    }
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
  }
}

}  // namespace

int GetObjectA(HANDLE object, int size, LPVOID buffer) {
  return GetObjectCommon(object, size, buffer, false);
}

int GetObjectW(HANDLE object, int size, LPVOID buffer) {
  return GetObjectCommon(object, size, buffer, true);
}

DWORD GetObjectType(HGDIOBJ object) {
  auto o = LookupObject(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (o->kind) {
    case Kind::Pen:
      return std::static_pointer_cast<PenObj>(o)->extended ? OBJ_EXTPEN : OBJ_PEN;
    case Kind::Brush:
      return OBJ_BRUSH;
    case Kind::Font:
      return OBJ_FONT;
    case Kind::Bitmap:
      return OBJ_BITMAP;
    case Kind::Region:
      return OBJ_REGION;
    case Kind::Palette:
      return OBJ_PAL;
    case Kind::DC:
      return std::static_pointer_cast<DcObj>(o)->dcKind == DcKind::Memory ? OBJ_MEMDC : OBJ_DC;
    default:
      return 0;  // icons and cursors are not GDI objects
  }
}

// Returns the handle without counting a selection, so the caller owns nothing new.
HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
  auto d = LookupDc(dc);
  if (!d) return nullptr;
  std::shared_ptr<Object> o;
  switch (type) {
    case OBJ_PEN:
      o = d->st.pen;
      break;
    case OBJ_BRUSH:
      o = d->st.brush;
      break;
    case OBJ_FONT:
      o = d->st.font;
      break;
    case OBJ_PAL:
      o = d->st.palette;
      break;
    case OBJ_BITMAP:
      o = d->st.bitmap;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
  return o ? o->handle : nullptr;
}

BOOL GdiFlush() {
  return TRUE;
}

HPALETTE CreatePalette(const LOGPALETTE* palette) {
  if (!palette || palette->palVersion != 0x300) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_shared<PaletteObj>();
  p->entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
  return static_cast<HPALETTE>(AddObject(p));
}

// The swap is not counted, so deleting a selected palette drops its handle at once while the DC's
// shared_ptr keeps the entries alive. The last argument has no effect, and a null palette is an
// error.
HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL) {
  auto d = LookupDc(dc);
  auto p = Lookup<PaletteObj>(palette, Kind::Palette);
  if (!d || !p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto previous = d->st.palette;
  d->st.palette = p;
  return static_cast<HPALETTE>(previous ? previous->handle : nullptr);
}

// No entries are ever remapped, so a valid DC gives 0; LookupDc sets the error for others.
UINT RealizePalette(HDC dc) {
  return LookupDc(dc) ? 0 : GDI_ERROR;
}

// Returns the shared stock palette instead of a new one. Deleting it does nothing, so callers may
// treat it as their own.
HPALETTE CreateHalftonePalette(HDC) {
  return static_cast<HPALETTE>(DefaultPalette()->handle);
}
