// Image lists: numbered tables of same-sized images, each kept as colours with an alpha (from a
// mask, a mask colour or the image's own alpha), drawn with the ILD_* styles through AlphaBlend.
// Ids come from a counter and are never reused, so a stale id fails instead of naming a new list.
#include <platform/commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ctl_internal.h"

namespace {

// Keeps numbered lists of same-sized pictures and draws, converts and copies them. Bitmaps and
// icons are turned into Picture arrays of exactly cx * cy pixels, with straight colour and
// separate alpha; drawing and icon creation premultiply them again. Each public call finds its
// list by id under the table's lock, which gives it a shared reference, and then works under the
// list's own lock. Changes to the pictures must drop the cached strips that ImageList_GetImageInfo
// builds.
struct Picture {
  std::vector<uint32_t> rgb;   // 0x00RRGGBB, straight
  std::vector<uint8_t> alpha;  // 0 transparent .. 255 opaque
};

struct ImageList {
  // Guards all the fields below. No function here holds it together with the table's lock, so the
  // two cannot deadlock.
  std::mutex lock;
  int cx = 0;
  int cy = 0;
  UINT flags = 0;
  // CLR_NONE leaves the transparent parts see-through when drawn with the default background.
  COLORREF background = CLR_NONE;
  std::vector<Picture> images;
  int overlays[16] = {};  // overlay number -> image index + 1
  // The strips GetImageInfo hands out, made when asked and dropped on change.
  HBITMAP stripImage = nullptr;
  // Stays null for a list without ILC_MASK.
  HBITMAP stripMask = nullptr;
  // The list owns its strips, so bitmaps handed out by ImageList_GetImageInfo end with it at the
  // latest.
  ~ImageList() { DropStrips(); }
  void DropStrips() {
    if (stripImage) DeleteObject(stripImage);
    if (stripMask) DeleteObject(stripMask);
    stripImage = stripMask = nullptr;
  }
};

struct Table {
  std::mutex lock;
  std::unordered_map<UINT_PTR, std::shared_ptr<ImageList>> lists;
  UINT_PTR next = 0x1000;
};

// Never destroyed, so lists can still be reached while static objects are torn down at exit.
Table& T() {
  static Table* t = new Table;
  return *t;
}

// The shared reference lets a call finish its work even if another thread destroys the list
// meanwhile. An unknown id sets the last error and gives null.
std::shared_ptr<ImageList> Find(HIMAGELIST handle) {
  std::lock_guard<std::mutex> guard(T().lock);
  auto it = T().lists.find(reinterpret_cast<UINT_PTR>(handle));
  if (it == T().lists.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

HIMAGELIST Add(std::shared_ptr<ImageList> list) {
  std::lock_guard<std::mutex> guard(T().lock);
  // Incremented before use, so the first id is 0x1001.
  const UINT_PTR id = ++T().next;
  T().lists[id] = std::move(list);
  return reinterpret_cast<HIMAGELIST>(id);
}

// A bitmap's pixels as 32-bit 0xAARRGGBB, scaled to w x h when its size differs.
std::vector<uint32_t> Pixels(HBITMAP bitmap, int srcX, int srcY, int srcW, int srcH, int w, int h, bool* hasAlpha) {
  std::vector<uint32_t> out(static_cast<size_t>(w) * h, 0);
  BITMAPINFO info{};
  // The negative height makes row 0 the top row, and 32-bit rows have no padding, so the whole DIB
  // can be copied in one piece.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC src = CreateCompatibleDC(nullptr);
  HDC dst = CreateCompatibleDC(nullptr);
  HGDIOBJ oldSrc = SelectObject(src, bitmap);
  HGDIOBJ oldDst = SelectObject(dst, dib);
  BITMAP bm{};
  GetObjectA(bitmap, sizeof bm, &bm);
  if (srcW == w && srcH == h)
    BitBlt(dst, 0, 0, w, h, src, srcX, srcY, SRCCOPY);
  else
    StretchBlt(dst, 0, 0, w, h, src, srcX, srcY, srcW, srcH, SRCCOPY);
  // The bits belong to the DIB, so they are copied out before it is deleted.
  std::memcpy(out.data(), bits, out.size() * 4);
  // Alpha counts only when the source had 32 bits and used it.
  bool alpha = false;
  // One pixel with a nonzero top byte is enough. A 32-bit bitmap whose alpha is zero throughout
  // counts as having none, or it would come out invisible.
  if (bm.bmBitsPixel == 32)
    for (uint32_t p : out)
      if (p >> 24) alpha = true;
  if (hasAlpha) *hasAlpha = alpha;
  // The bitmaps are taken out of their contexts first, as GDI does not delete a bitmap that is
  // still selected.
  SelectObject(src, oldSrc);
  SelectObject(dst, oldDst);
  DeleteDC(src);
  DeleteDC(dst);
  DeleteObject(dib);
  return out;
}

// Splits an image (and mask) bitmap into pictures of the list's size.
int AddPictures(ImageList& l, HBITMAP image, HBITMAP mask, bool useColor, COLORREF maskColor) {
  BITMAP bm{};
  if (!GetObjectA(image, sizeof bm, &bm) || l.cx <= 0) return -1;
  // A bitmap 50 wide in a list of width 16 gives 3 pictures, and the last 2 columns are left out.
  // One narrower than cx still gives a single picture.
  const int count = std::max(1, static_cast<int>(bm.bmWidth / l.cx));
  const int first = static_cast<int>(l.images.size());
  for (int i = 0; i < count; ++i) {
    bool hasAlpha = false;
    // A bitmap smaller than the list's size is read whole and stretched by Pixels: 10 columns
    // become 16.
    const int w = std::min(l.cx, static_cast<int>(bm.bmWidth));
    const int h = std::min(l.cy, static_cast<int>(bm.bmHeight));
    std::vector<uint32_t> px = Pixels(image, i * l.cx, 0, w, h, l.cx, l.cy, &hasAlpha);
    std::vector<uint32_t> mk;
    if (mask && (l.flags & ILC_MASK)) mk = Pixels(mask, i * l.cx, 0, w, h, l.cx, l.cy, nullptr);
    Picture p;
    p.rgb.resize(px.size());
    p.alpha.resize(px.size());
    // A COLORREF is 0x00BBGGRR and the pixels are 0x00RRGGBB, so red and blue change places:
    // 0x0000FF becomes 0xFF0000.
    const COLORREF key = (maskColor & 0xFF) << 16 | (maskColor & 0xFF00) | (maskColor >> 16 & 0xFF);
    for (size_t k = 0; k < px.size(); ++k) {
      uint32_t c = px[k] & 0xFFFFFF;
      uint8_t a = 255;
      // The alpha sources rank in this order: the image's own alpha, the mask colour, the mask
      // bitmap. `hasAlpha` is found for each picture, so pictures from one strip may differ.
      if (hasAlpha && (l.flags & 0xFE) == ILC_COLOR32) {
        a = static_cast<uint8_t>(px[k] >> 24);
        // The DIB holds premultiplied colour; keep it straight.
        if (a && a < 255) {
          // Undoes the premultiplication with rounding: a channel of 64 at alpha 128 gives (64 *
          // 255 + 64) / 128 = 128. Alpha 0 is left out as it cannot divide, and channels larger
          // than their alpha are cut to 255.
          const uint32_t r = ((c >> 16 & 0xFF) * 255 + a / 2) / a, g = ((c >> 8 & 0xFF) * 255 + a / 2) / a,
                         b = ((c & 0xFF) * 255 + a / 2) / a;
          c = std::min(r, 255u) << 16 | std::min(g, 255u) << 8 | std::min(b, 255u);
        }
      } else if (useColor && (l.flags & ILC_MASK)) {
        if (c == key) {
          a = 0;
          // Clearing the colour keeps the mask colour from showing when the picture is drawn
          // without its mask.
          c = 0;
        }
      } else if (!mk.empty()) {
        // Any mask pixel that is not black makes the picture transparent there; its colour is
        // kept.
        if (mk[k] & 0xFFFFFF) a = 0;
      }
      p.rgb[k] = c;
      p.alpha[k] = a;
    }
    l.images.push_back(std::move(p));
  }
  l.DropStrips();
  // The index of the first new picture; the others follow it.
  return first;
}

// Makes a picture of the list's size from an icon, scaling as needed. `ok` stays false when the
// icon cannot be read, and the picture is then empty.
Picture FromIcon(const ImageList& l, HICON icon, bool* ok) {
  Picture p;
  ICONINFO info{};
  *ok = false;
  if (!GetIconInfo(icon, &info)) return p;
  BITMAP bm{};
  GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
  // An icon without a colour bitmap stacks two halves in its mask bitmap, so a 16 x 32 mask stands
  // for a 16 x 16 icon.
  const int w = bm.bmWidth, h = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
  bool hasAlpha = false;
  // For such an icon the picture is the lower half, from row h down, while the transparency mask
  // read next is the upper half.
  std::vector<uint32_t> px =
      info.hbmColor ? Pixels(info.hbmColor, 0, 0, w, h, l.cx, l.cy, &hasAlpha) : Pixels(info.hbmMask, 0, h, w, h, l.cx, l.cy, nullptr);
  std::vector<uint32_t> mk = Pixels(info.hbmMask, 0, 0, w, h, l.cx, l.cy, nullptr);
  p.rgb.resize(px.size());
  p.alpha.resize(px.size());
  for (size_t k = 0; k < px.size(); ++k) {
    uint32_t c = px[k] & 0xFFFFFF;
    uint8_t a;
    // The icon's own alpha wins over its mask; otherwise a white mask pixel means transparent.
    if (hasAlpha) {
      a = static_cast<uint8_t>(px[k] >> 24);
      if (a && a < 255) {
        const uint32_t r = ((c >> 16 & 0xFF) * 255 + a / 2) / a, g = ((c >> 8 & 0xFF) * 255 + a / 2) / a,
                       b = ((c & 0xFF) * 255 + a / 2) / a;
        c = std::min(r, 255u) << 16 | std::min(g, 255u) << 8 | std::min(b, 255u);
      }
    } else {
      a = (mk[k] & 0xFFFFFF) ? 0 : 255;
    }
    p.rgb[k] = c;
    p.alpha[k] = a;
  }
  // GetIconInfo makes new bitmaps that its caller must delete.
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  *ok = true;
  return p;
}

// AlphaBlend with AC_SRC_ALPHA expects premultiplied colour. A channel of 128 at alpha 128 becomes
// (128 * 128 + 127) / 255 = 64.
uint32_t Premultiplied(uint32_t rgb, uint8_t a) {
  const uint32_t r = ((rgb >> 16 & 0xFF) * a + 127) / 255, g = ((rgb >> 8 & 0xFF) * a + 127) / 255,
                 b = ((rgb & 0xFF) * a + 127) / 255;
  return static_cast<uint32_t>(a) << 24 | r << 16 | g << 8 | b;
}

// Exchanges red and blue, so it converts between COLORREF and 0x00RRGGBB in both directions:
// 0x112233 becomes 0x332211.
COLORREF Swap(COLORREF c) {
  return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int) {
  if (cx <= 0 || cy <= 0 || initial < 0 || initial > 4096) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto l = std::make_shared<ImageList>();
  l->cx = cx;
  l->cy = cy;
  l->flags = flags;
  // `initial` only reserves room; the new list holds no pictures.
  l->images.reserve(static_cast<size_t>(initial));
  return Add(std::move(l));
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  std::lock_guard<std::mutex> guard(T().lock);
  // Only the table's reference goes away here. A call still working on the list keeps it alive
  // until it returns.
  return T().lists.erase(reinterpret_cast<UINT_PTR>(list)) ? TRUE : FALSE;
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
  auto l = Find(list);
  if (!l || !image) return -1;
  std::lock_guard<std::mutex> guard(l->lock);
  return AddPictures(*l, image, mask, false, 0);
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF maskColor) {
  auto l = Find(list);
  if (!l || !image) return -1;
  std::lock_guard<std::mutex> guard(l->lock);
  // The mask colour takes effect only in a list with ILC_MASK; without it the pixels stay opaque.
  return AddPictures(*l, image, nullptr, true, maskColor);
}

int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
  auto l = Find(list);
  if (!l || !icon) return -1;
  std::lock_guard<std::mutex> guard(l->lock);
  // An index of -1 is valid here and appends; other values must name an existing picture.
  if (index < -1 || index >= static_cast<int>(l->images.size())) return -1;
  bool ok = false;
  Picture p = FromIcon(*l, icon, &ok);
  // Leaves before anything has changed, so a failed conversion keeps both the pictures and the
  // strips.
  if (!ok) return -1;
  l->DropStrips();
  if (index == -1) {
    l->images.push_back(std::move(p));
    return static_cast<int>(l->images.size()) - 1;
  }
  l->images[static_cast<size_t>(index)] = std::move(p);
  return index;
}

BOOL ImageList_Replace(HIMAGELIST list, int index, HBITMAP image, HBITMAP mask) {
  auto l = Find(list);
  if (!l || !image) return FALSE;
  std::lock_guard<std::mutex> guard(l->lock);
  if (index < 0 || index >= static_cast<int>(l->images.size())) return FALSE;
  // The bitmap is split into a temporary list with the same size and flags, so a failure leaves
  // the real one untouched. Only its first picture is used, however wide the bitmap is.
  ImageList scratch;
  scratch.cx = l->cx;
  scratch.cy = l->cy;
  scratch.flags = l->flags;
  if (AddPictures(scratch, image, mask, false, 0) < 0) return FALSE;
  l->images[static_cast<size_t>(index)] = std::move(scratch.images.front());
  l->DropStrips();
  return TRUE;
}

BOOL ImageList_Remove(HIMAGELIST list, int index) {
  auto l = Find(list);
  if (!l) return FALSE;
  std::lock_guard<std::mutex> guard(l->lock);
  l->DropStrips();
  // An index of -1 removes all pictures. Removing a single one moves those after it down by one.
  if (index == -1) {
    l->images.clear();
    return TRUE;
  }
  if (index < 0 || index >= static_cast<int>(l->images.size())) return FALSE;
  l->images.erase(l->images.begin() + index);
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST list) {
  auto l = Find(list);
  if (!l) return 0;
  std::lock_guard<std::mutex> guard(l->lock);
  return static_cast<int>(l->images.size());
}

BOOL ImageList_SetImageCount(HIMAGELIST list, UINT count) {
  auto l = Find(list);
  if (!l || count > 65536) return FALSE;
  std::lock_guard<std::mutex> guard(l->lock);
  // Growing adds opaque black pictures, to be filled later by a replace; shrinking cuts pictures
  // off the end.
  Picture blank;
  blank.rgb.assign(static_cast<size_t>(l->cx) * l->cy, 0);
  blank.alpha.assign(static_cast<size_t>(l->cx) * l->cy, 255);
  l->images.resize(count, blank);
  l->DropStrips();
  return TRUE;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  auto l = Find(list);
  if (!l || !cx || !cy) return FALSE;
  std::lock_guard<std::mutex> guard(l->lock);
  *cx = l->cx;
  *cy = l->cy;
  return TRUE;
}

BOOL ImageList_SetIconSize(HIMAGELIST list, int cx, int cy) {
  auto l = Find(list);
  if (!l || cx <= 0 || cy <= 0) return FALSE;
  std::lock_guard<std::mutex> guard(l->lock);
  l->cx = cx;
  l->cy = cy;
  // The pixel arrays have the old size, while the drawing code indexes them by the current cx and
  // cy, so the pictures cannot be kept.
  l->images.clear();
  l->DropStrips();
  return TRUE;
}

// Affects only later drawing with CLR_DEFAULT, as stored pictures are not changed. CLR_NONE is
// returned for an unknown list as well as for a list that had no background.
COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color) {
  auto l = Find(list);
  if (!l) return CLR_NONE;
  std::lock_guard<std::mutex> guard(l->lock);
  const COLORREF old = l->background;
  l->background = color;
  return old;
}

COLORREF ImageList_GetBkColor(HIMAGELIST list) {
  auto l = Find(list);
  if (!l) return CLR_NONE;
  std::lock_guard<std::mutex> guard(l->lock);
  return l->background;
}

BOOL ImageList_SetOverlayImage(HIMAGELIST list, int image, int overlay) {
  auto l = Find(list);
  if (!l || overlay < 1 || overlay > 15) return FALSE;
  std::lock_guard<std::mutex> guard(l->lock);
  if (image < 0 || image >= static_cast<int>(l->images.size())) return FALSE;
  // Stored one higher so that 0 can mean unset: picture 0 is kept as 1.
  l->overlays[overlay] = image + 1;
  return TRUE;
}

// Builds the finished picture in a private DIB under the list's lock, then blends it onto `dc`
// without the lock. Style and background are worked into the pixels beforehand, so a single
// AlphaBlend serves all cases.
BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC dc, int x, int y, int dx, int dy, COLORREF background,
                      COLORREF foreground, UINT style) {
  auto l = Find(list);
  if (!l || !dc) return FALSE;
  std::unique_lock<std::mutex> guard(l->lock);
  if (index < 0 || index >= static_cast<int>(l->images.size())) return FALSE;
  // A size of zero or less means the full picture and a larger one is cut to it. A smaller size
  // draws the top left part; nothing is scaled.
  const int w = dx > 0 ? std::min(dx, l->cx) : l->cx;
  const int h = dy > 0 ? std::min(dy, l->cy) : l->cy;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), l->cx, -l->cy, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dib) return FALSE;
  auto* out = static_cast<uint32_t*>(bits);
  const Picture& p = l->images[static_cast<size_t>(index)];
  const bool maskOnly = (style & ILD_MASK) != 0;
  const bool imageOnly = (style & ILD_IMAGE) != 0 || !(l->flags & ILC_MASK);
  // CLR_DEFAULT stands for the list's own colour, but ILD_TRANSPARENT overrides either choice.
  COLORREF bk = background == CLR_DEFAULT ? l->background : background;
  if (style & ILD_TRANSPARENT) bk = CLR_NONE;
  // Blending towards the highlight for selected and focused drawing.
  int blend = (style & ILD_BLEND50) ? 128 : (style & ILD_BLEND25) ? 64 : 0;
  const COLORREF fg = Swap(foreground == CLR_DEFAULT || foreground == CLR_NONE ? GetSysColor(COLOR_HIGHLIGHT) : foreground);
  // CLR_NONE as the foreground turns blending off, even when the style asks for it.
  if (foreground == CLR_NONE) blend = 0;
  for (size_t k = 0; k < p.rgb.size(); ++k) {
    uint32_t c = p.rgb[k];
    uint8_t a = p.alpha[k];
    if (maskOnly) {
      // Draws the mask itself, fully opaque: black where the picture shows at all, white where it
      // is transparent.
      c = a ? 0x000000 : 0xFFFFFF;
      a = 255;
    } else {
      if (imageOnly && !(l->flags & 0x20)) a = 255;
      if (blend) {
        uint32_t r = (c >> 16 & 0xFF), g = (c >> 8 & 0xFF), b = (c & 0xFF);
        // The two weights add up to 256, hence the shift by 8. With a weight of 128, a channel of
        // 0 moves towards 255 as 255 * 128 >> 8 = 127.
        r = (r * (256 - blend) + (fg >> 16 & 0xFF) * blend) >> 8;
        g = (g * (256 - blend) + (fg >> 8 & 0xFF) * blend) >> 8;
        b = (b * (256 - blend) + (fg & 0xFF) * blend) >> 8;
        c = r << 16 | g << 8 | b;
      }
      if (a < 255 && bk != CLR_NONE && !imageOnly) {
        // The background colour shows through the mask.
        const uint32_t back = Swap(bk);
        // Mixes by alpha and then makes the pixel opaque: white at alpha 128 over black gives 128
        // in each channel.
        uint32_t r = ((c >> 16 & 0xFF) * a + (back >> 16 & 0xFF) * (255 - a)) / 255;
        uint32_t g = ((c >> 8 & 0xFF) * a + (back >> 8 & 0xFF) * (255 - a)) / 255;
        uint32_t b = ((c & 0xFF) * a + (back & 0xFF) * (255 - a)) / 255;
        c = r << 16 | g << 8 | b;
        a = 255;
      }
    }
    out[k] = Premultiplied(c, a);
  }
  const int overlay = (style & ILD_OVERLAYMASK) >> 8;
  // Read while the lock is still held; -1 means that no overlay was asked for or none is set.
  const int overlayIndex = overlay ? l->overlays[overlay] - 1 : -1;
  // The overlay call below takes this lock again, which a std::mutex does not allow its holder.
  // `p` must not be used from here on.
  guard.unlock();
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, dib);
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const BOOL ok = AlphaBlend(dc, x, y, w, h, mem, 0, 0, w, h, bf);
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(dib);
  // The nested call passes no overlay bits, so it goes one level deep. It checks the index itself
  // and draws nothing if there is no such picture; its result does not change ours.
  if (overlayIndex >= 0 && !maskOnly)
    ImageList_DrawEx(list, overlayIndex, dc, x, y, dx, dy, CLR_NONE, CLR_NONE, ILD_TRANSPARENT);
  return ok;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style) {
  return ImageList_DrawEx(list, index, dc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT) {
  auto l = Find(list);
  if (!l) return nullptr;
  std::lock_guard<std::mutex> guard(l->lock);
  if (index < 0 || index >= static_cast<int>(l->images.size())) return nullptr;
  const Picture& p = l->images[static_cast<size_t>(index)];
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), l->cx, -l->cy, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP color = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // Mask rows are padded to 16 bits: 20 pixels take (20 + 15) / 16 * 2 = 4 bytes.
  std::vector<BYTE> maskBits(static_cast<size_t>((l->cx + 15) / 16 * 2) * l->cy, 0);
  const int stride = (l->cx + 15) / 16 * 2;
  for (int y = 0; y < l->cy; ++y)
    for (int x = 0; x < l->cx; ++x) {
      const size_t k = static_cast<size_t>(y) * l->cx + x;
      static_cast<uint32_t*>(bits)[k] = Premultiplied(p.rgb[k], p.alpha[k]);
      // The leftmost pixel is the highest bit, and a set bit means transparent: x = 10 sets 0x20
      // in byte 1 of its row.
      if (!p.alpha[k]) maskBits[static_cast<size_t>(y) * stride + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
    }
  HBITMAP mask = CreateBitmap(l->cx, l->cy, 1, 1, maskBits.data());
  ICONINFO ii{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&ii);
  // CreateIconIndirect copies both bitmaps, so these are still ours to delete.
  DeleteObject(mask);
  DeleteObject(color);
  return icon;
}

// Lays all pictures side by side in one bitmap and returns the rectangle of the one asked for. The
// bitmaps stay the list's property: callers must not delete them, nor use them after the list has
// changed.
BOOL ImageList_GetImageInfo(HIMAGELIST list, int index, IMAGEINFO* out) {
  auto l = Find(list);
  if (!l || !out) return FALSE;
  std::lock_guard<std::mutex> guard(l->lock);
  const int n = static_cast<int>(l->images.size());
  if (index < 0 || index >= n) return FALSE;
  // Built once and reused by later calls until DropStrips clears it.
  if (!l->stripImage) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), l->cx * n, -l->cy, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    l->stripImage = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const int stride = (l->cx * n + 15) / 16 * 2;
    std::vector<BYTE> maskBits(static_cast<size_t>(stride) * l->cy, 0);
    for (int i = 0; i < n; ++i)
      for (int y = 0; y < l->cy; ++y)
        for (int x = 0; x < l->cx; ++x) {
          const size_t k = static_cast<size_t>(y) * l->cx + x;
          const int sx = i * l->cx + x;
          // Colour goes in straight, with a zero top byte. With 3 pictures 16 wide, column 2 of
          // row 1 in picture 1 lands at 1 * 48 + 18 = 66.
          static_cast<uint32_t*>(bits)[static_cast<size_t>(y) * l->cx * n + sx] = l->images[static_cast<size_t>(i)].rgb[k];
          if (!l->images[static_cast<size_t>(i)].alpha[k])
            maskBits[static_cast<size_t>(y) * stride + sx / 8] |= static_cast<BYTE>(0x80 >> (sx % 8));
        }
    if (l->flags & ILC_MASK) l->stripMask = CreateBitmap(l->cx * n, l->cy, 1, 1, maskBits.data());
  }
  out->hbmImage = l->stripImage;
  out->hbmMask = l->stripMask;
  out->Unused1 = out->Unused2 = 0;
  // Picture 2 in a list 16 wide spans columns 32 to 48, the right edge not included.
  out->rcImage = {index * l->cx, 0, (index + 1) * l->cx, l->cy};
  return TRUE;
}

HIMAGELIST ImageList_Duplicate(HIMAGELIST list) {
  auto l = Find(list);
  if (!l) return nullptr;
  // The strips are not copied: each list deletes its own, so sharing them would delete them twice.
  // The copy builds its own on request.
  auto copy = std::make_shared<ImageList>();
  {
    std::lock_guard<std::mutex> guard(l->lock);
    copy->cx = l->cx;
    copy->cy = l->cy;
    copy->flags = l->flags;
    copy->background = l->background;
    copy->images = l->images;
    std::memcpy(copy->overlays, l->overlays, sizeof copy->overlays);
  }
  // Runs after the source list's lock is released, as Add takes the table's lock.
  return Add(std::move(copy));
}
