// The kind readers of the "-zel-" style properties and their shared steps: label, picture,
// layers cut from one strip, autosize, skin class and z-order (see properties.h).
#include <platform/windowing.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/args.h"
#include "base/encodings.h"
#include "base/heap.h"
#include "base/heapptr.h"
#include "base/params.h"
#include "base/paths.h"
#include "behaviors/behaviors_internal.h"
#include "behaviors/drawattrs.h"
#include "behaviors/elementhelpers.h"
#include "behaviors/events.h"
#include "behaviors/properties.h"
#include "package/definitions.h"
#include "paint/drawing.h"
#include "paint/skinhelpers.h"
#include "paint/skinimages.h"
#include "package/vfs.h"
#include "paint/textout.h"
#include "windows/skinstate.h"
#include "windows/subclass.h"

namespace {

// The full name of a property of the behavior; "" (read as absent) when it does not fit.
struct StyleName {
  // The layer number goes into the name too; 0, the default, is used for properties that belong to
  // no single layer.
  StyleName(const ZELBehavior* behavior, const WCHAR* name, int layer = 0) {
    ZELBehaviorStyleName(behavior, name, layer, text);
  }
  // Null for a refused name, so that nothing is looked up.
  operator const WCHAR*() const { return text[0] ? text : nullptr; }
  WCHAR text[ZELSTYLENAME_CHARS];
};

// The StyleName temporary lives until the full call has ended, so the name pointer is valid during
// the read and must not be kept beyond it.
std::string Text(ZELBehavior* behavior, IHTMLElement* element, const WCHAR* name, const char* fallback = nullptr) {
  return ReadAttributeOrStyleText(element, StyleName(behavior, name), fallback);
}

// Callers often pass the field's present value as the fallback, so an absent property leaves the
// field as it was.
LONG Int(ZELBehavior* behavior, IHTMLElement* element, const WCHAR* name, LONG fallback, int layer = 0) {
  return ReadAttributeOrStyleInt(element, StyleName(behavior, name, layer), fallback);
}

bool HasKindWord(const std::string& text, const char* word) {
  return !text.empty() && FindListToken(text.c_str(), word, TRUE) != nullptr;
}

// The engine keeps the painter info it was given, z-order included, so a change has to be
// announced before it asks for the info again. Without a paint site there is nobody to tell.
void InvalidatePainterInfo(ZELBehavior* behavior) {
  if (behavior->paintSite) behavior->paintSite->InvalidatePainterInfo();
}

// Steps 3 to 6 of every kind reader around the kind's own properties.
template <class Read>
BOOL ReadSkinnedKind(ZELBehavior* behavior, IHTMLElement* element, Read read) {
  // Nothing pending counts as success: the reader returns 1 and leaves the skin, label and record
  // untouched.
  if (!ZELBehaviorPropertiesPending(behavior, element)) return 1;
  ZELBASESKIN* skin = behavior->skin.object;
  // Cached images go before the properties are read and are loaded again after, because the read
  // may change files, areas and indexes that the old images were made from.
  if (skin) SKINDropCachedImages(skin);
  ReadLabelProperties(behavior, element);
  read(skin);
  if (skin) SKINLoadAllImages(skin);
  // Cleared last, after the kind's own step and the image loading, so the flag stays set for the
  // whole read.
  behavior->refreshPending = 0;
  return 1;
}

void LabelIntoSkin(ZELBehavior* behavior, ZELBASESKIN* skin) {
  if (!skin) return;
  skin->label.text = behavior->label;
  // An empty label empties the skin's text but leaves this flag as it was.
  if (!behavior->label.empty()) skin->label.defined = 1;
}

// True once a skin class was loaded for the record. The frame, button and image readers then skip
// the layers built from style properties, which would overwrite those of the class.
bool HasClass(const ZELStateRecord* record) {
  return record->skinLoaded != 0;
}

// A dot counts only after the last slash of either kind: "img/pic.PNG" gives "PNG", while
// "v1.2/pic" gives an empty result.
std::string Extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && slash > dot)) return std::string();
  return path.substr(dot + 1);
}

// The image kind's picture: a file the skin painter cannot read is shown by the element itself,
// "#system.icon" asks the shell for the file's icon, a web address is downloaded.
void ResolveImagePicture(ZELBehavior* behavior, IHTMLElement* element, SkinImage* image) {
  const std::string& path = image->file;
  if (path.empty()) return;
  const size_t icon = path.find("#system.icon");
  if (icon != std::string::npos) {
    // An icon already held is kept, so a repeated read does not ask the shell again.
    if (image->bitmap.IsSet() && image->bitmap->handle) return;
    const size_t hash = path.rfind('#');
    const std::string file = path.substr(0, hash);
    // The small icon is chosen when both sides are at most 16: 16 by 16 is small, 16 by 17 is not.
    const BOOL small = image->width <= 16 && image->height <= 16;
    if (HICON handle = LoadFileIcon(small, file.c_str())) {
      // The bitmap is replaced only after an icon was obtained; when the shell gives none, the
      // image keeps what it had.
      image->bitmap = ZELBitmapPtr();
      image->bitmap.InitNew();
      ZELBitmapSetHandle(image->bitmap.object, handle);
    }
    return;
  }
  if (IsWebURL(path.c_str())) {
    BehaviorLoadImage(path.c_str(), behavior, &image->bitmap);
    return;
  }
  const std::string extension = Extension(path);
  // These three are left to the skin painter, whatever the case of their letters. Any other
  // extension, or none, goes on to the element's own picture, which works only if the element is
  // an image element.
  if (_stricmp(extension.c_str(), "ico") == 0 || _stricmp(extension.c_str(), "png") == 0 ||
      _stricmp(extension.c_str(), "bmp") == 0)
    return;
  IHTMLImgElement* img = nullptr;
  if (FAILED(element->QueryInterface(IID_IHTMLImgElement, reinterpret_cast<void**>(&img))) || !img) return;
  HeapBlockPtr<WCHAR> wide(AnsiToWide(path.c_str(), 0));
  BSTR source = SysAllocString(wide ? wide.get() : u"");
  if (SUCCEEDED(img->put_src(source))) {
    // The engine draws the picture; the behavior paints below the element's content.
    behavior->zOrder = 4;
    InvalidatePainterInfo(behavior);
  }
  // The string remains the caller's after put_src, so it is freed whether or not the call
  // succeeded.
  SysFreeString(source);
  img->Release();
}

}  // namespace

// BeginPropertyRead runs first and the flag is looked at afterwards, so the answer takes in a
// change made by that call. A null behavior has nothing pending.
BOOL ZELBehaviorPropertiesPending(ZELBehavior* behavior, IHTMLElement* element) {
  if (!behavior) return FALSE;
  BeginPropertyRead(behavior, element);
  return behavior->refreshPending != 0;
}

// ---- Shared steps ----

BOOL ReadLabelProperties(ZELBehavior* behavior, IHTMLElement* element) {
  if (!behavior || !element) return FALSE;
  ZELBehaviorUpdateTip(behavior, element, behavior->behaviorClass);
  // The element's "zelLabel" wins; the behavior's own "label" property is read only when that one
  // is absent or empty.
  behavior->label = ReadAttributeOrStyleText(element, u"zelLabel", nullptr);
  if (behavior->label.empty()) behavior->label = Text(behavior, element, u"label");
  if (ZELBASESKIN* skin = behavior->skin.object) {
    skin->image.index = Int(behavior, element, u"image-index", skin->image.index);
    // The count is held to the size of the layer array before it is used as a loop limit.
    const int count = std::clamp<LONG>(skin->layerCount, 0, kSkinLayers);
    for (int n = 1; n <= count; ++n) {
      // Layers are numbered from 1 in property names but from 0 in the array, so layer 1 is read
      // into layers[0].
      SkinImage& picture = skin->layers[n - 1].client.image;
      picture.index = Int(behavior, element, u"image-index", picture.index, n);
    }
  }
  return TRUE;
}

// Adds one effect to the image, the first word of the table found in the type. The kind is or-ed
// in, so kinds already set remain. An absent type returns FALSE, while a type with no known word
// returns TRUE and changes nothing.
BOOL ReadImageEffectProperties(ZELBehavior* behavior, IHTMLElement* element, SkinEffect* effect) {
  if (!behavior || !effect) return FALSE;
  const std::string type = Text(behavior, element, u"image-effect-type");
  if (type.empty()) return FALSE;
  static constexpr struct {
    const char* word;
    LONG kind;
  } kKinds[] = {{"acb", 2}, {"gcb", 1}, {"mcb", 4}, {"dlb", 8}};
  for (const auto& entry : kKinds) {
    if (!HasKindWord(type, entry.word)) continue;
    effect->kinds |= entry.kind;
    if (entry.kind == 2) {
      // Full strength unless a percentage is given. The product is cut, not rounded: 50 gives 127,
      // and 100 gives 254 because 2.55f lies just under 2.55.
      effect->first = 255;
      const std::string alpha = Text(behavior, element, u"image-effect-acb-alpha");
      if (!alpha.empty())
        effect->first = static_cast<DWORD>(static_cast<double>(2.55f) * std::atoi(alpha.c_str()));
    } else if (entry.kind == 4 || entry.kind == 8) {
      const std::u16string word = entry.kind == 4 ? u"mcb" : u"dlb";
      const std::u16string fore = u"image-effect-" + word + u"-color-fore";
      const std::u16string back = u"image-effect-" + word + u"-color-back";
      // For these two kinds the same fields hold the fore and back colors, and an absent color
      // keeps the present value.
      effect->first = GetStyleColorValue(element, StyleName(behavior, fore.c_str()), effect->first);
      effect->second = GetStyleColorValue(element, StyleName(behavior, back.c_str()), effect->second);
    }
    break;
  }
  return TRUE;
}

// Everything hangs on "image-file": without it the call returns FALSE and leaves the image
// untouched. With it, absent numbers and an absent area keep their present values, so callers can
// preset defaults before the call.
BOOL ReadImageProperties(ZELBehavior* behavior, IHTMLElement* element, SkinImage* image) {
  if (!behavior || !image) return FALSE;
  const std::string file = ReadAttributeOrStylePath(element, StyleName(behavior, u"image-file"));
  if (file.empty()) return FALSE;
  image->file = file;
  ReadImageEffectProperties(behavior, element, &image->effect);
  image->offsetLeft = Int(behavior, element, u"image-offsetleft", image->offsetLeft);
  image->offsetTop = Int(behavior, element, u"image-offsettop", image->offsetTop);
  image->width = Int(behavior, element, u"image-width", image->width);
  image->height = Int(behavior, element, u"image-height", image->height);
  image->index = Int(behavior, element, u"image-index", image->index);
  const std::string area = Text(behavior, element, u"image-area");
  if (!area.empty()) ParseRectText(area.c_str(), &image->area, nullptr);
  const std::string alignment = Text(behavior, element, u"image-alignment");
  // Assigned even when the property is absent; the first argument is the placement to start from.
  image->alignment = ParseImagePlacement(0x80900000, alignment.c_str());
  const std::string position = Text(behavior, element, u"image-position");
  if (!position.empty()) {
    int pair[2] = {0, 0};
    ParseIntCommaList(position.c_str(), pair);
    image->position = POINT{pair[0], pair[1]};
    // An explicit position takes the place of the alignment read just above, so this must come
    // after it.
    image->alignment = 0;
  }
  return TRUE;
}

// Builds the skin's layers from one image file holding equal pictures stacked downwards. Layer 0
// is filled in first and serves as the pattern for the others. A missing image file still returns
// 1; 0 means there is no skin or the file reference could not be parsed.
BOOL ReadLayersProperty(ZELBehavior* behavior, IHTMLElement* element) {
  if (!behavior || !behavior->skin.object) return 0;
  ZELBASESKIN* skin = behavior->skin.object;
  SkinLayer& first = skin->layers[0];
  if (!ReadImageProperties(behavior, element, &first.image)) return 1;
  std::string path;
  RECT area{};
  DWORD flags = 0;
  // Path and area are taken out before the file text is rewritten below, since each layer's
  // reference is built from them.
  if (!SKINParseImageReference(first.image.file.c_str(), &path, &area, &flags, nullptr) || path.empty()) return 0;
  RECT client{};
  BehaviorGetClientSize(element, behavior, &client);
  const LONG width = client.right - client.left;
  const LONG height = client.bottom - client.top;
  first.defined = 1;
  first.type = SKINLAYER_STATIC;
  first.word = 1;
  SKINMeshReset(&first.mesh);
  first.mesh.horizontal[3] = width;
  first.mesh.vertical[3] = height;
  // The skin has room for kSkinLayers layers; a larger count is cut there.
  skin->layerCount = std::clamp<LONG>(Int(behavior, element, u"layers", 1), 0, kSkinLayers);
  if (skin->layerCount > 1) {
    char reference[1024];
    auto format = [&](LONG top, LONG bottom) {
      std::snprintf(reference, sizeof reference, "\"%s\", %d, %d, %d, %d", path.c_str(), static_cast<int>(area.left),
                    static_cast<int>(top), static_cast<int>(area.right), static_cast<int>(bottom));
      return std::string(reference);
    };
    first.image.file = format(area.top, area.bottom);
    for (int i = 1; i < skin->layerCount; ++i) {
      // The copy brings the pattern's type, mesh and effect along; the layer then gets its own
      // part of the strip. With a client height of 20 and an area from 0 to 20, layers 0, 1 and 2
      // start at 0, 20 and 40.
      SkinLayerCopy(&skin->layers[i], &first);
      const LONG top = area.top + i * height;
      skin->layers[i].image.file = format(top, top + (area.bottom - area.top));
    }
  }
  return 1;
}

// Fits the element to its label and returns 1 only when the style size was changed. Without a
// label the present client size is the starting point, so the limits still apply.
BOOL ApplyAutosize(ZELBehavior* behavior, IHTMLElement* element, const char* label, const char* face, int size,
                   int weight) {
  if (!behavior || !element) return 0;
  if (ReadAttributeOrStyleBool(element, StyleName(behavior, u"autosize"), 0) != 1) return 0;
  LONG extraWidth = 0, extraHeight = 0;
  if (ZELBASESKIN* skin = behavior->skin.object) {
    // The client rectangle of layer 0 is used as four paddings, not as a position, which is why
    // left and right are added instead of subtracted.
    const RECT& paddings = skin->layers[0].client.rect;
    extraWidth = paddings.left + paddings.right;
    extraHeight = paddings.top + paddings.bottom;
  }
  RECT current{};
  BehaviorGetClientSize(element, behavior, &current);
  LONG width = current.right, height = current.bottom;
  if (label && *label) {
    ZELTextOutContext measure{};
    RECT box{0, 0, 0, 0};
    ZELTextOut(nullptr, &measure, label, &box, face, size, weight, 0, ZELTEXT_MEASURE);
    // A label measured 60 wide with paddings of 5 and 5 gives 60 + 10 + 2 = 72.
    width = box.right - box.left + extraWidth + 2;
    height = box.bottom - box.top + extraHeight;
  }
  // Each limit defaults to the value being limited, so an absent one changes nothing. The maximum
  // is applied last and wins: a width of 80 with minimum 100 and maximum 90 becomes 90.
  width = std::max<LONG>(width, Int(behavior, element, u"autosize-width-min", width));
  width = std::min<LONG>(width, Int(behavior, element, u"autosize-width-max", width));
  height = std::max<LONG>(height, Int(behavior, element, u"autosize-height-min", height));
  height = std::min<LONG>(height, Int(behavior, element, u"autosize-height-max", height));
  IHTMLStyle* style = nullptr;
  if (FAILED(element->get_style(&style)) || !style) return 0;
  LONG styleWidth = 0, styleHeight = 0;
  style->get_pixelWidth(&styleWidth);
  style->get_pixelHeight(&styleHeight);
  BOOL resized = 0;
  if (styleWidth != width || styleHeight != height) {
    // Counted before the two writes, so whatever runs during them already sees this resize as the
    // behavior's own. Equal sizes skip the writes and the count.
    ++behavior->selfResizes;
    style->put_pixelWidth(width);
    style->put_pixelHeight(height);
    behavior->drawRect = RECT{0, 0, width, height};
    resized = 1;
  }
  style->Release();
  return resized;
}

// Loads the skin the "class" property names and puts it in place of the present one. If the class
// is absent or fails to load, the old skin stays and 0 is returned.
BOOL ApplySkinClass(ZELBehavior* behavior, IHTMLElement* element) {
  if (!behavior || !element) return 0;
  std::string remembered;
  // Copied now because the old skin is replaced further down; its state is carried over to the new
  // one.
  if (behavior->skin.object) remembered = behavior->skin.object->stateName;
  std::string className = Text(behavior, element, u"class");
  StripCssUrl(className);
  className = ExpandMacrosText(className);
  // A skin class is named by "#Name" (or a file): only a file name is expanded as a path.
  if (!className.empty() && className[0] != '#') ZELExpandPath(&className, nullptr);
  // Stored before the load, so it holds the requested name even when no skin comes of it.
  ZELSizedBufferSet(&behavior->skinClassName, className.c_str());
  if (className.empty()) return 0;
  HWND window = behavior->container.IsSet() ? behavior->container->window : nullptr;
  ZELSkinPtr loaded = ZELSkinCreateForWindow(className.c_str(), window);
  if (!loaded.IsSet()) return 0;
  behavior->skin = loaded;
  std::string stateSet = remembered;
  // The carried-over state has priority; "stateset" matters when there was no skin or it had no
  // state name, and "default" applies when that is absent too.
  if (stateSet.empty()) stateSet = Text(behavior, element, u"stateset", "default");
  if (!stateSet.empty()) ZELSkinSetState(behavior->skin.object, stateSet.c_str());
  return 1;
}

void ReadZOrderProperty(ZELBehavior* behavior, IHTMLElement* element) {
  if (!behavior || !element) return;
  // The last text is also the fallback, so an absent property compares equal and returns here.
  // This keeps the kind's z-order and avoids needless repaint notices.
  const std::string text = Text(behavior, element, u"z-order", behavior->zOrderText.c_str());
  if (text.empty() || text == behavior->zOrderText) return;
  behavior->zOrderText = text;
  // The order matters: a word's index is the HTMLPAINT_ZORDER value itself, from 0 for "none"
  // through 4 for "below-content" to 8 for "window-top". An unknown word leaves the z-order as it
  // was.
  static constexpr const char* kWords[] = {"none",         "replace-all", "replace-content", "replace-background",
                                           "below-content", "below-flow", "above-flow",      "above-content",
                                           "window-top"};
  for (size_t i = 0; i < std::size(kWords); ++i) {
    if (HasKindWord(text, kWords[i])) {
      behavior->zOrder = static_cast<LONG>(i);
      break;
    }
  }
  InvalidatePainterInfo(behavior);
}

// ---- Kind readers ----

BOOL ReadBkColorProperties(ZELBkColorRecord* record, IHTMLElement* element) {
  // A reader fails only for a missing record or behavior; this one follows the same pending check
  // as the skinned kinds but reads no label and loads no images.
  if (!record || !record->behavior) return 0;
  ZELBehavior* behavior = record->behavior;
  if (!ZELBehaviorPropertiesPending(behavior, element)) return 1;
  if (behavior->skin.object) SKINDropCachedImages(behavior->skin.object);
  const std::string corners = Text(behavior, element, u"corners");
  if (!corners.empty()) {
    // Numbers not given stay 0, so "4 4" rounds by 4, 4, 0 and 0.
    int c[4] = {0, 0, 0, 0};
    std::sscanf(corners.c_str(), "%d %d %d %d", &c[0], &c[1], &c[2], &c[3]);
    std::copy(std::begin(c), std::end(c), record->corners);
  }
  const std::string color = Text(behavior, element, u"color");
  // The top byte is forced on, since the strength is kept apart in alpha.
  if (!color.empty()) record->color = ParseColor(color.c_str(), TRUE) | 0xFF000000;
  const std::string color2 = Text(behavior, element, u"color2");
  if (!color2.empty()) {
    record->color2 = ParseColor(color2.c_str(), TRUE) | 0xFF000000;
    record->dual = 1;
  }
  record->modeDual = HasKindWord(Text(behavior, element, u"mode"), "dual") ? 1 : 0;
  record->vertical = HasKindWord(Text(behavior, element, u"direction"), "vertical") ? 1 : 0;
  const std::string alpha = Text(behavior, element, u"alpha");
  record->alpha = alpha.empty() ? 255 : TransparencyToAlpha(alpha.c_str());
  const std::string alpha2 = Text(behavior, element, u"alpha2");
  // Follows the first alpha when absent, so one property sets both; alpha has to be worked out
  // first.
  record->alpha2 = alpha2.empty() ? record->alpha : TransparencyToAlpha(alpha2.c_str());
  behavior->refreshPending = 0;
  return 1;
}

BOOL ReadFrameProperties(ZELStateRecord* record, IHTMLElement* element) {
  if (!record || !record->behavior) return 0;
  ZELBehavior* behavior = record->behavior;
  return ReadSkinnedKind(behavior, element, [&](ZELBASESKIN* skin) {
    // The layers come from style properties only when no skin class supplied them.
    if (!HasClass(record)) ReadLayersProperty(behavior, element);
    LabelIntoSkin(behavior, skin);
  });
}

BOOL ReadButtonProperties(ZELStateRecord* record, IHTMLElement* element) {
  if (!record || !record->behavior) return 0;
  ZELBehavior* behavior = record->behavior;
  return ReadSkinnedKind(behavior, element, [&](ZELBASESKIN* skin) {
    // The system font at weight 400 is the starting choice for measuring; the class's font
    // replaces it when it names a face.
    std::string face = GetSystemFontName();
    int size = GetSystemFontSize();
    int weight = 400;
    if (!HasClass(record)) {
      ReadLayersProperty(behavior, element);
    } else if (skin && !skin->layers[0].client.font.face.empty()) {
      // A class that names no font has its label drawn in the system font, so it is measured in
      // it too; measuring with no font sized the element to nothing.
      const SkinFont& font = skin->layers[0].client.font;
      face = font.face;
      size = font.height;
      weight = font.weight;
    }
    LabelIntoSkin(behavior, skin);
    // Runs after the layers and label are in place, because it needs the paddings of layer 0 and
    // the final label.
    ApplyAutosize(behavior, element, behavior->label.c_str(), face.c_str(), size, weight);
  });
}

// An input that a click checks or clears tells no property change, so the radio button and the
// check box read its state again whenever they paint.
BOOL ReadRadioButtonProperties(ZELRadioRecord* record, IHTMLElement* element) {
  if (!record || !record->behavior) return 0;
  const BOOL read = ReadSkinnedKind(record->behavior, element, [](ZELBASESKIN*) {});
  // Outside the shared read, which returns early when nothing is pending, so the checked state is
  // taken on every call.
  if (ZELBASESKIN* skin = record->behavior->skin.object) ZELReadCheckedState(element, skin);
  return read;
}

BOOL ReadCheckBoxProperties(ZELStateRecord* record, IHTMLElement* element) {
  if (!record || !record->behavior) return 0;
  const BOOL read = ReadSkinnedKind(record->behavior, element, [](ZELBASESKIN*) {});
  if (ZELBASESKIN* skin = record->behavior->skin.object) ZELSkinStateFromChecked(element, skin);
  return read;
}

BOOL ReadImageBehaviorProperties(ZELStateRecord* record, IHTMLElement* element) {
  if (!record || !record->behavior) return 0;
  ZELBehavior* behavior = record->behavior;
  return ReadSkinnedKind(behavior, element, [&](ZELBASESKIN* skin) {
    if (!HasClass(record)) {
      ReadLayersProperty(behavior, element);
      if (skin) {
        RECT client{};
        BehaviorGetClientSize(element, behavior, &client);
        SkinImage& image = skin->image;
        // Preset before the read because ReadImageProperties falls back on these fields: without
        // "image-width" the picture is as wide as the client area instead of keeping an earlier
        // width.
        image.offsetLeft = image.offsetTop = 0;
        image.index = 0;
        image.width = client.right;
        image.height = client.bottom;
        if (ReadImageProperties(behavior, element, &image)) ResolveImagePicture(behavior, element, &image);
      }
    }
    LabelIntoSkin(behavior, skin);
  });
}

BOOL ReadProgressProperties(ZELProgressRecord* record, IHTMLElement* element) {
  if (!record || !record->behavior) return 0;
  ZELBehavior* behavior = record->behavior;
  return ReadSkinnedKind(behavior, element, [&](ZELBASESKIN*) {
    record->percentLayer = Int(behavior, element, u"percent-layer", 1);
  });
}

// Works on the behavior directly, as this kind has no record, and checks the pending flag without
// calling BeginPropertyRead.
BOOL ReadScrollBarProperties(ZELBehavior* behavior, IHTMLElement* element) {
  if (!behavior) return 0;
  if (!behavior->refreshPending) return 1;
  // One pixel more than the system scroll bar by default: 17 becomes 18.
  behavior->scrollBarWidth = Int(behavior, element, u"width", GetSystemMetrics(SM_CXVSCROLL) + 1);
  behavior->roundCorners = Int(behavior, element, u"round-corners", behavior->roundCorners);
  const struct {
    const WCHAR* name;
    ColorPair* pair;
  } kPairs[] = {{u"color-scroll-back", &behavior->scrollBack},
                {u"color-scroll", &behavior->scroll},
                {u"color-scroll-thumb", &behavior->scrollThumb}};
  for (const auto& entry : kPairs) {
    const std::string text = Text(behavior, element, entry.name);
    // A color pair that is not given keeps its present colors.
    if (!text.empty()) ParseColorPair(text.c_str(), entry.pair);
  }
  behavior->refreshPending = 0;
  // The expand area follows the width.
  InvalidatePainterInfo(behavior);
  return 1;
}
