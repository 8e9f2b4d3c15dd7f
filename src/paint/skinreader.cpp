#include "paint/skinreader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "base/colors.h"
#include "base/encodings.h"
#include "base/fileext.h"
#include "base/heap.h"
#include "package/definitions.h"
#include "package/vfs.h"

namespace {

constexpr size_t kReferenceBuffer = 16384;
constexpr int kReferenceSteps = 32;

std::string Format(const char* format, const std::string& a) {
  char buffer[264];
  snprintf(buffer, sizeof buffer, format, a.c_str());
  return buffer;
}
std::string Format(const char* format, const std::string& a, const std::string& b) {
  char buffer[264];
  snprintf(buffer, sizeof buffer, format, a.c_str(), b.c_str());
  return buffer;
}
std::string Format(const char* format, const std::string& a, int n) {
  char buffer[264];
  snprintf(buffer, sizeof buffer, format, a.c_str(), n);
  return buffer;
}

// Keys of a class's members are stored below "#class" as ".key".
class Description {
 public:
  explicit Description(Dictionary* d) : dictionary_(d) {}
  // A section exists when its key or a key below it does (merged descriptions keep only values).
  bool Has(const std::string& key) const {
    const std::string full = Full(key);
    bool found = false;
    Scan(full, [&](const char* k) {
      found = !strcmp(k, full.c_str()) || k[full.size()] == '.';
      return !found;
    });
    return found;
  }
  bool Value(const std::string& key, std::string* value) const {
    BOOL found = FALSE;
    const char* text =
        dictionary_ ? DictionaryGetValue(dictionary_, nullptr, Full(key).c_str(), nullptr, &found) : nullptr;
    if (!found || !text) return false;
    *value = text;
    return true;
  }
  void Text(const std::string& key, std::string* field) const { Value(key, field); }
  void TextOrEmpty(const std::string& key, std::string* field) const {
    if (!Value(key, field)) field->clear();
  }
  void AnsiText(const std::string& key, std::string* field) const {
    std::string value;
    field->clear();
    if (!Value(key, &value)) return;
    int length = static_cast<int>(value.size());
    char* ansi = Utf8ToAnsi(value.c_str(), &length);
    *field = ansi ? ansi : value;
    HeapFreeExt(ansi);
  }
  template <class T>
  void Int(const std::string& key, T* field) const {
    std::string value;
    if (Value(key, &value)) *field = static_cast<T>(ParseInt(value));
  }
  void Bool(const std::string& key, LONG* field) const {
    std::string value;
    if (Value(key, &value)) *field = !strcasecmp(value.c_str(), "yes") || !strcasecmp(value.c_str(), "true");
  }
  void Color(const std::string& key, DWORD* field, BOOL options = TRUE) const {
    std::string value;
    if (Value(key, &value)) *field = ParseColor(value.c_str(), options);
  }
  void Alpha(const std::string& key, DWORD* field) const {
    std::string value;
    if (Value(key, &value)) *field = static_cast<DWORD>(atof(value.c_str()) * 2.55);
  }
  bool Rect(const std::string& key, RECT* field) const {
    std::string value;
    if (!Value(key, &value)) return false;
    RECT r{0, 0, 0, 0};
    ParseRectText(value.c_str(), &r, nullptr);
    *field = r;
    return true;
  }
  bool Pair(const std::string& key, POINT* field) const {
    std::string value;
    if (!Value(key, &value)) return false;
    field->x = ParseInt(value);
    const size_t comma = value.find(',');
    field->y = comma == std::string::npos ? 0 : ParseInt(value.substr(comma + 1));
    return true;
  }
  void Quad(const std::string& key, LONG field[4]) const {
    std::string value;
    if (!Value(key, &value)) return;
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
      field[i] = ParseInt(value.substr(at));
      at = value.find(',', at);
      if (at == std::string::npos) {
        for (int j = i + 1; j < 4; ++j) field[j] = 0;
        break;
      }
      ++at;
    }
  }
  void Placement(const std::string& key, DWORD* field, DWORD unknown) const {
    std::string value;
    if (Value(key, &value)) *field = ParseImagePlacement(unknown, value.c_str());
  }
  // A word counts when its first occurrence in the value stands alone.
  bool Word(const std::string& key, const char* word) const {
    std::string value;
    if (!Value(key, &value)) return false;
    const size_t at = value.find(word);
    if (at == std::string::npos) return false;
    const size_t end = at + strlen(word);
    auto separator = [](char c) { return c == ' ' || c == ',' || c == ';' || c == '\t'; };
    return (at == 0 || separator(value[at - 1])) && (end == value.size() || separator(value[end]));
  }
  // The keys directly below, sorted, as keys without the leading ".".
  std::vector<std::string> SubKeys(const std::string& key) const {
    std::vector<std::string> out;
    const std::string full = Full(key) + ".";
    Scan(full, [&](const char* k) {
      const char* end = strchr(k + full.size(), '.');
      std::string child(k + 1, end ? static_cast<size_t>(end - k - 1) : strlen(k + 1));
      if (out.empty() || out.back() != child) out.push_back(child);
      return true;
    });
    return out;
  }
  // Calls `visit` for the keys that begin with `prefix`, in order, while it answers true.
  template <class Visit>
  void Scan(const std::string& prefix, Visit visit) const {
    if (!dictionary_ || !dictionary_->list) return;
    LockedList* list = dictionary_->list;
    LockedListLock(list);
    LONG low = 0, high = LockedListGetCount(list);
    auto keyAt = [&](LONG i) {
      auto* item = static_cast<LLITEM*>(LockedListGetItem(list, i, TRUE));
      return item && item->key ? reinterpret_cast<const char*>(item->key) : "";
    };
    while (low < high) {
      const LONG middle = (low + high) / 2;
      if (strcmp(keyAt(middle), prefix.c_str()) < 0)
        low = middle + 1;
      else
        high = middle;
    }
    for (LONG i = low; i < LockedListGetCount(list); ++i) {
      const char* k = keyAt(i);
      if (strncmp(k, prefix.c_str(), prefix.size()) != 0 || !visit(k)) break;
    }
    LockedListUnlock(list);
  }
  static LONG ParseInt(const std::string& text) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    long long v = (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) ? strtoll(p + 2, nullptr, 16) : strtoll(p, nullptr, 10);
    return static_cast<LONG>(negative ? -v : v);
  }
  static std::string Full(const std::string& key) { return "." + key; }

 private:
  Dictionary* dictionary_;
};

// Substring search, so "lefttop" gives both sides (unlike the word lists elsewhere).
void ReadResizeSides(SkinLayer* layer, const std::string& sides, LONG size) {
  layer->resizeSides = 0;
  if (sides.find("left") != std::string::npos) layer->resizeSides |= 1;
  if (sides.find("top") != std::string::npos) layer->resizeSides |= 2;
  if (sides.find("right") != std::string::npos) layer->resizeSides |= 4;
  if (sides.find("bottom") != std::string::npos) layer->resizeSides |= 8;
  if (sides.find("any") != std::string::npos) layer->resizeSides = 15;
  layer->resizeBorderSize = size;
}

Description Of(ZELBASESKIN* skin) {
  return Description(skin->source.description);
}

struct SkinRegistry {
  std::mutex lock;
  std::map<const ZELSkinClass*, ZELSkinPtr> skins;
};
SkinRegistry& Registry() {
  static auto* registry = new SkinRegistry();
  return *registry;
}

ZELSkinClassPtr FindClass(const char* referringPath, const std::string& name) {
  ZELSkinClassPtr found = ZELFindClass(std::string(referringPath ? referringPath : "") + name);
  return found ? found : ZELFindClass(name);
}

// The value of a key of a class's description.
bool ClassValue(const ZELSkinClass* cls, const std::string& key, std::string* value) {
  return cls && Description(cls->members).Value(key, value);
}

BOOL FinishClass(const ZELSkinClassPtr& cls) {
  ZELSkinPtr skin;
  LockedSkinCreate(&skin);
  SkinSource& source = skin->source;
  source.ownerKey = cls->context;
  source.isPublic = cls->isPublic;
  source.className = cls->name;
  source.sourcePath = cls->filePath;
  source.description = cls->members;
  source.ownsDescription = 0;
  source.classRecord = cls;
  {
    std::lock_guard<std::mutex> hold(Registry().lock);
    const ZELSkinClass* parent = cls->nameBase ? cls->nameBase.get() : cls->based.get();
    auto find = [&](const ZELSkinClass* c) {
      auto it = c ? Registry().skins.find(c) : Registry().skins.end();
      return it == Registry().skins.end() ? ZELSkinPtr() : it->second;
    };
    source.parent = find(parent);
    source.base = find(cls->based.get());
  }
  SKINReadDescription(skin.get());
  std::lock_guard<std::mutex> hold(Registry().lock);
  Registry().skins[cls.get()] = skin;
  return TRUE;
}

const ZELSkinEngine kEngine = {SKINResolveValueReference, FinishClass};

}  // namespace

BOOL SKINReadEffect(ZELBASESKIN* skin, const std::string& key, SkinEffect* effect) {
  const Description d = Of(skin);
  if (!d.Has(key)) return FALSE;
  const std::string type = key + ".type";
  const char* chosen = nullptr;
  if (d.Word(type, "acb")) {
    effect->kinds |= SKINEFFECT_ACB;
    d.Alpha(key + ".acb.alpha", &effect->first);
  } else if (d.Word(type, "gcb")) {
    effect->kinds |= SKINEFFECT_GCB;
  } else if (d.Word(type, "mcb")) {
    effect->kinds |= SKINEFFECT_MCB;
    chosen = "mcb";
  } else if (d.Word(type, "dlb")) {
    effect->kinds |= SKINEFFECT_DLB;
    chosen = "dlb";
  }
  if (chosen) {
    d.Color(Format("%s.%s.color.fore", key, chosen), &effect->first);
    d.Color(Format("%s.%s.color.back", key, chosen), &effect->second);
  }
  d.Rect(key + ".area", &effect->area);
  return TRUE;
}

BOOL SKINReadMesh(ZELBASESKIN* skin, const std::string& key, SkinMesh* mesh) {
  const Description d = Of(skin);
  if (!d.Has(key)) return FALSE;
  d.Quad(key + ".horizontal", mesh->horizontal);
  d.Quad(key + ".vertical", mesh->vertical);
  d.Text(key + ".scan", &mesh->scan);
  d.Color(key + ".color.default", &mesh->styles[0].fore, FALSE);
  d.Color(key + ".color.over", &mesh->styles[1].fore, FALSE);
  d.Color(key + ".color.down", &mesh->styles[2].fore, FALSE);
  return TRUE;
}

BOOL SKINReadImage(ZELBASESKIN* skin, const std::string& key, SkinImage* image) {
  const Description d = Of(skin);
  if (!d.Has(key)) return FALSE;
  d.Text(key + ".file", &image->file);
  SKINReadEffect(skin, key + ".effect", &image->effect);
  d.Int(key + ".offset.left", &image->offsetLeft);
  d.Int(key + ".offset.top", &image->offsetTop);
  d.Int(key + ".width", &image->width);
  d.Int(key + ".height", &image->height);
  d.Int(key + ".index", &image->index);
  d.Rect(key + ".area", &image->area);
  d.Text(key + ".mask.file", &image->maskFile);
  SKINReadMesh(skin, key + ".mask.vertex", &image->maskVertex);
  d.Rect(key + ".mask.position", &image->maskPosition);
  d.Placement(key + ".alignment", &image->alignment, ZELPLACE_LEFTCENTER);
  if (d.Pair(key + ".position", &image->position)) image->alignment = 0;
  if (d.Word(key + ".property", "staterelative")) image->stateRelative = 1;
  return TRUE;
}

BOOL SKINReadFont(ZELBASESKIN* skin, const std::string& key, SkinFont* font) {
  const Description d = Of(skin);
  if (!d.Has(key)) return FALSE;
  d.Text(key + ".face", &font->face);
  std::string value;
  font->height = d.Value(key + ".height", &value) ? atol(value.c_str()) : 0;
  font->weight = d.Value(key + ".weight", &value) ? atol(value.c_str()) : 0;
  font->alignment = d.Value(key + ".alignment", &value) ? ParseImagePlacement(ZELPLACE_CENTER, value.c_str()) : 0;
  return TRUE;
}

void SKINReadArea(ZELBASESKIN* skin, SkinArea* area, const std::string& key) {
  const Description d = Of(skin);
  if (!d.Has(key)) return;
  d.Rect(key + ".area", &area->rect);
  if (d.Has(key + ".font")) {
    area->hasFont = 1;
    SKINReadFont(skin, key + ".font", &area->font);
  }
  if (d.Has(key + ".image")) {
    area->hasImage = 1;
    SKINReadImage(skin, key + ".image", &area->image);
  }
}

void SKINReadLabel(const std::string& key, ZELBASESKIN* skin, SkinLabel* label) {
  const Description d = Of(skin);
  label->defined = d.Has(key);
  if (!label->defined) return;
  d.AnsiText(key + ".text", &label->text);
  label->hasArea = d.Has(key + ".area");
  if (label->hasArea) SKINReadArea(skin, &label->area, key);
  d.Rect(key + ".padding", &label->padding);
  label->hasColor = d.Has(key + ".color");
  d.Color(key + ".color", &label->color);
}

void SKINReadRectangles(ZELBASESKIN* skin, const std::string& key, SkinLayer* layer) {
  const Description d = Of(skin);
  for (int n = 1; n <= kSkinRectangles; ++n) {
    const std::string r = Format("%s%d", key, n);
    if (!d.Has(r)) continue;
    SkinRectangle& rectangle = layer->rectangles[n - 1];
    rectangle.defined = 1;
    rectangle.relativeToClient = 0;
    d.Bool(r + ".relative to client area", &rectangle.relativeToClient);
    d.Rect(r + ".area", &rectangle.area);
    d.Int(r + ".line.width", &rectangle.lineWidth);
    d.Color(r + ".color.line", &rectangle.lineColor);
    d.Color(r + ".color.fill", &rectangle.fillColor);
    d.Rect(r + ".border", &rectangle.border);
  }
}

void SKINReadStateSet(ZELBASESKIN* skin, const char* name, SkinState* state) {
  SKINStateSetReset(state);
  const Description d = Of(skin);
  const std::string set = Format("stateset.%s", name);
  const std::vector<std::string> keys = d.SubKeys(set);
  if (keys.empty()) return;
  state->defined = 1;
  bool textGiven = false;
  for (const std::string& key : keys) {
    const std::string last = key.substr(key.rfind('.') + 1);
    if (last.compare(0, 5, "layer") != 0) continue;
    const int n = atoi(last.c_str() + 5);
    if (n < 1 || n > kSkinLayers || state->listedCount >= kSkinLayers) continue;
    const int index = n - 1;
    state->listed[state->listedCount++] = index;
    const std::string property = Format("stateset.%s.%s.property", name, last);
    DWORD flags = 0;
    flags |= d.Word(property, "hidden") ? SKINSTATE_HIDDEN : 0;
    if (d.Word(property, "text")) {
      state->textLayer = index;
      textGiven = true;
    }
    if (d.Word(property, "tip")) state->tipLayer = index;
    flags |= d.Word(property, "hit") ? SKINSTATE_HIT : SKINSTATE_SHOWN;
    if (d.Word(property, "nomouseclick")) flags |= SKINSTATE_NOMOUSECLICK;
    if (d.Word(property, "nomousedown")) flags |= SKINSTATE_NOMOUSEDOWN;
    if (d.Word(property, "overdraw")) flags |= SKINSTATE_OVERDRAW;
    if (d.Word(property, "nohit")) flags |= SKINSTATE_NOHIT;
    state->layerFlags[index] = flags;
    d.Rect(Format("stateset.%s.%s.padding", name, last), &state->paddings[index]);
    d.Pair(Format("stateset.%s.%s.position", name, last), &state->positions[index]);
  }
  SKINReadImage(skin, set + ".image", &state->image);
  SKINReadLabel(set + ".label", skin, &state->label);
  if (!textGiven) {
    int visible = -1, count = 0;
    for (int i = 0; i < state->listedCount; ++i) {
      const int index = state->listed[i];
      if (!(state->layerFlags[index] & SKINSTATE_HIDDEN)) {
        visible = index;
        ++count;
      }
    }
    if (count == 1) state->textLayer = visible;
  }
}

void SKINReadLayers(ZELBASESKIN* skin) {
  const Description d = Of(skin);
  static const struct {
    const char* word;
    DWORD code;
  } kHits[] = {{"left", 0x20000000},       {"right", 0x90000000},       {"top", 0x30000000},
               {"lefttop", 0x40000000},    {"righttop", 0x50000000},    {"bottom", 0x60000000},
               {"leftbottom", 0x70000000}, {"rightbottom", 0x80000000}, {"grow", 0xA0000000},
               {"move", 0xB0000000}};
  for (int n = 1; n <= kSkinLayers; ++n) {
    const std::string key = "layer" + std::to_string(n);
    if (!d.Has(key)) break;
    SkinLayer& layer = skin->layers[n - 1];
    layer.defined = 1;
    d.Text(key + ".name", &layer.name);
    SKINReadImage(skin, key + ".image", &layer.image);
    layer.propertyFlags = 0;
    if (d.Word(key + ".property", "overdraw")) layer.propertyFlags |= SKINLAYERPROP_OVERDRAW;
    if (d.Word(key + ".property", "hidden")) layer.propertyFlags |= SKINLAYERPROP_HIDDEN;
    layer.displayConditions = 0;
    const std::string display = key + ".display";
    LONG& c = layer.displayConditions;
    if (d.Word(display, "none")) layer.propertyFlags |= SKINLAYERPROP_HIDDEN;
    if (d.Word(display, "!window.maximized")) c = (c & ~SKINDISPLAY_MAXIMIZED) | SKINDISPLAY_NOTMAXIMIZED;
    if (d.Word(display, "window.maximized")) c = (c & ~SKINDISPLAY_NOTMAXIMIZED) | SKINDISPLAY_MAXIMIZED;
    if (d.Word(display, "!window.activated")) c = (c & ~SKINDISPLAY_ACTIVE) | SKINDISPLAY_INACTIVE;
    if (d.Word(display, "window.activated")) c = (c & ~SKINDISPLAY_INACTIVE) | SKINDISPLAY_ACTIVE;
    if (d.Word(display, "!state.over")) c = (c & ~SKINDISPLAY_OVER) | SKINDISPLAY_NOTOVER;
    if (d.Word(display, "state.over")) c = (c & ~SKINDISPLAY_NOTOVER) | SKINDISPLAY_OVER;
    layer.hitAction = 0;
    if (d.Has(key + ".hit")) {
      for (const auto& hit : kHits)
        if (d.Word(key + ".hit.action", hit.word)) layer.hitAction += hit.code;
      d.TextOrEmpty(key + ".hit.onclick", &layer.clickScript);
      d.AnsiText(key + ".hit.tip", &layer.tip);
    }
    std::string type;
    if (!d.Value(key + ".type", &type) || type.empty()) {
      layer.type = 0;
      SKINMeshFromCorners(&layer);
    } else if (type == "static") {
      layer.type = SKINLAYER_STATIC;
    } else if (type == "mesh") {
      layer.type = SKINLAYER_MESH;
    } else if (type == "vector") {
      layer.type = SKINLAYER_VECTOR;
    }
    POINT size{};
    if (type == "static") {
      if (d.Pair(key + ".static.size", &size)) {
        SKINMeshReset(&layer.mesh);
        layer.mesh.horizontal[3] = size.x;
        layer.mesh.vertical[3] = size.y;
      }
      layer.staticAlignment = 0;
      d.Placement(key + ".static.alignment", &layer.staticAlignment, ZELPLACE_CENTER);
      if (d.Pair(key + ".static.position", &layer.staticPosition)) layer.staticAlignment = 0;
    } else if (type == "mesh") {
      SKINReadMesh(skin, key + ".mesh.vertex", &layer.mesh);
    } else if (type == "vector") {
      for (const std::string& sub : d.SubKeys(key + ".vector")) {
        if (sub != key + ".vector.round") continue;
        if (d.Rect(sub + ".corners", &layer.vectorCorners)) SKINMeshFromCorners(&layer);
        d.Int(sub + ".line.width", &layer.vectorLineWidth);
        if (d.Word(sub + ".shadow.type", "inner"))
          layer.vectorShadow = 1;
        else if (d.Word(sub + ".shadow.type", "outter"))
          layer.vectorShadow = 2;
      }
      // A size replaces the division made from the corners.
      if (d.Pair(key + ".vector.size", &size)) {
        SKINMeshReset(&layer.mesh);
        layer.mesh.horizontal[3] = size.x;
        layer.mesh.vertical[3] = size.y;
      }
    }
    SKINReadArea(skin, &layer.header, key + ".header");
    SKINReadArea(skin, &layer.client, key + ".client");
    SKINReadArea(skin, &layer.footer, key + ".footer");
    SKINReadRectangles(skin, key + ".rectangle", &layer);
    if (d.Has(key + ".onload")) SKINReadEffect(skin, key + ".onload.effect", &layer.loadEffect);
    if (d.Has(key + ".resize") && d.Has(key + ".resize.border")) {
      std::string sides;
      d.Value(key + ".resize.border.side", &sides);
      LONG border = 4;
      d.Int(key + ".resize.border.size", &border);
      ReadResizeSides(&layer, sides, border);
    }
    const bool stateFrames = layer.type == SKINLAYER_VECTOR || layer.type == 0;
    if (stateFrames) layer.frameCount = 0;
    static const char* const kStates[] = {"default", "over", "down"};
    for (int s = 0; s < 3; ++s) {
      const std::string state = Format("%s.state.%s", key, kStates[s]);
      if (!d.Has(state)) break;
      SkinTextStyle& style = skin->textStyles[(n - 1) * 3 + s];
      d.Color(state + ".color.fore", &style.fore);
      d.Color(state + ".color.back", &style.back);
      d.Color(state + ".color.separator", &style.separator);
      d.Color(state + ".color.disabled", &style.disabled);
      d.TextOrEmpty(state + ".format", &style.format);
      if (stateFrames) {
        ++layer.frameCount;
        d.Color(state + ".color.line", &style.line);
        d.Color(state + ".color.shadow", &style.shadow);
      }
    }
  }
  skin->layerCount = 0;
  for (const SkinLayer& layer : skin->layers) skin->layerCount += layer.defined ? 1 : 0;
  SKINReadStateSet(skin, "default", &skin->stateDefault);
  // The default set is always in force.
  skin->stateDefault.defined = 1;
  SKINReadStateSet(skin, "focus", &skin->stateFocus);
  SKINReadStateSet(skin, "disabled", &skin->stateDisabled);
  if (!skin->stateName.empty()) SKINReadStateSet(skin, skin->stateName.c_str(), &skin->namedState);
}

BOOL SKINReadDescription(ZELBASESKIN* skin) {
  if (!skin) return TRUE;
  const Description d = Of(skin);
  SKINReadLayers(skin);
  SKINReadImage(skin, "brand.image", &skin->brandImage);
  SKINReadImage(skin, "image", &skin->image);
  SKINReadImage(skin, "overlay", &skin->overlay);
  SKINReadLabel("label", skin, &skin->label);
  SKINReadImage(skin, "imagelist", &skin->imageList);
  if (d.Has("title")) {
    SkinTitle& t = skin->title;
    if (d.Has("title.active")) {
      d.Color("title.active.color.fore", &t.activeFore);
      d.Color("title.active.color.back", &t.activeBack);
    }
    if (d.Has("title.inactive")) {
      d.Color("title.inactive.color.fore", &t.inactiveFore);
      d.Color("title.inactive.color.back", &t.inactiveBack);
    }
    SKINReadFont(skin, "title.font", &t.font);
    d.Rect("title.position", &t.position);
    d.Placement("title.alignment", &t.alignment, ZELPLACE_LEFTCENTER);
  }
  if (d.Has("splash")) {
    SKINReadImage(skin, "splash.image", &skin->splashImage);
    d.Pair("splash.position", &skin->splashPosition);
    d.Pair("splash.size", &skin->splashSize);
    std::string value;
    if (d.Value("splash.frames/s", &value)) skin->splashFramesPerSecond = atof(value.c_str());
    d.Bool("splash.stop at first frame", &skin->splashStopAtFirstFrame);
    skin->splashVertical = d.Value("splash.orientation", &value) && value == "horizontal" ? 0 : 1;
  }
  if (d.Has("menu")) {
    d.Int("menu.height", &skin->frame.menuHeight);
    d.Rect("menu.position", &skin->frame.menuPosition);
    d.Bool("menu.reserve area", &skin->frame.menuReserveArea);
  }
  if (d.Has("extents")) {
    if (d.Has("extents.max")) {
      d.Pair("extents.max.size", &skin->maximumSize);
      d.Pair("extents.max.position", &skin->maximumPosition);
      d.Pair("extents.max.tracking", &skin->maximumTracking);
    }
    d.Pair("extents.min.tracking", &skin->minimumTracking);
  }
  if (d.Has("cursor")) {
    d.Text("cursor.hand", &skin->frame.hand.file);
    d.Text("cursor.wait", &skin->frame.wait.file);
    d.Text("cursor.arrow", &skin->frame.arrow.file);
  }
  if (d.Has("frame")) {
    skin->hasFrame = 1;
    SKINReadArea(skin, &skin->frame.work, "frame.work");
    d.Color("frame.color.fore", &skin->frame.fore);
    d.Color("frame.color.back", &skin->frame.back);
    d.Color("frame.color.line", &skin->frame.line);
  }
  return TRUE;
}

BOOL SKINIsAccessible(const char* referringPath, const ZELSkinClass* referring, const ZELSkinClass* target) {
  if (!target) return FALSE;
  if (target->isPublic) return TRUE;
  if (referring && referring->context == target->context) return TRUE;
  const std::string a = referringPath ? referringPath : "", b = target->filePath;
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  char* left = SmartNormalizePathCopy(a.c_str());
  char* right = SmartNormalizePathCopy(b.c_str());
  const BOOL same = left && right && !strcasecmp(left, right);
  HeapFreeExt(left);
  HeapFreeExt(right);
  return same;
}

int SKINResolveValueReference(const char* value, const char* filePath, ZELSkinClass* cls, std::string* resolved) {
  std::string buffer = value ? value : "";
  if (buffer.size() >= kReferenceBuffer) buffer.resize(kReferenceBuffer - 1);
  for (int step = 0; !buffer.empty() && buffer[0] == '@'; ++step) {
    if (step == kReferenceSteps) return 2;  // a reference that keeps referring
    if (buffer == "@system.font.face") {
      buffer = GetSystemFontName();
      break;
    }
    if (buffer == "@system.font.height") {
      buffer = std::to_string(GetSystemFontSize());
      break;
    }
    if (buffer == "@system.font.weight") {
      buffer = "400";
      break;
    }
    std::string rest = buffer.substr(buffer.compare(0, 2, "@@") == 0 ? 2 : 1);
    const ZELSkinClass* target = cls;
    ZELSkinClassPtr held;
    if (!rest.empty() && rest[0] == '#') {
      const size_t dot = rest.find('.');
      const std::string name = rest.substr(0, dot);
      rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
      if (!strcasecmp(name.c_str(), "#parent")) {
        target = cls ? (cls->nameBase ? cls->nameBase.get() : cls->based.get()) : nullptr;
      } else {
        held = FindClass(filePath, name);
        target = held.get();
        if (!target) return 3;
        const ZELSkinClass* parent = cls ? (cls->nameBase ? cls->nameBase.get() : cls->based.get()) : nullptr;
        // The referring skin's own file counts, not the one its value is being read for.
        const char* referringPath = cls ? cls->filePath.c_str() : filePath;
        if (target != cls && target != parent && !SKINIsAccessible(referringPath, cls, target)) return 1;
      }
      if (!target) return 3;
    }
    std::string tail;
    const size_t blank = rest.find(' ');
    if (blank != std::string::npos) {
      tail = rest.substr(blank + 1);
      rest.resize(blank);
    }
    std::string found;
    if (!ClassValue(target, rest, &found) || found.empty()) return 2;
    buffer = found;
    if (!tail.empty()) buffer += " " + tail;
    if (buffer.size() >= kReferenceBuffer) buffer.resize(kReferenceBuffer - 1);
  }
  *resolved = buffer;
  return 0;
}

ZELSkinPtr SKINFindSkin(const std::string& key) {
  ZELSkinClassPtr cls = ZELFindClass(key);
  std::lock_guard<std::mutex> hold(Registry().lock);
  auto it = cls ? Registry().skins.find(cls.get()) : Registry().skins.end();
  return it == Registry().skins.end() ? ZELSkinPtr() : it->second;
}

void SKINInstallSkinEngine() {
  ZELSetSkinEngine(&kEngine);
}
