// Fonts: a private fontconfig configuration that sees only the DejaVu and Liberation families,
// the map from the platform's face names to them (also as fontconfig aliases, so Pango resolves
// the same faces), per-thread Pango font maps, and realised fonts with the platform's metrics.
#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include <platform/sanitizers.h>
#if defined(ZELCC_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

// GLib's TRUE and FALSE give way to the platform's (the same values).
#undef TRUE
#undef FALSE
#include <platform/text.h>
#include <platform/textkit.h>

#include "text_internal.h"

namespace platform::gdi {

namespace {

// Faces the platform has, and the family that stands in for each (compared without case).
// Liberation Sans has Arial's metrics and is the nearest in width to the user interface faces at
// 8 to 11 points; unknown faces get it too.
struct FaceMap {
  // Names from this table go into the configuration's XML as they stand, with no escaping, so a
  // name holding an ampersand or an angle bracket would break the rules.
  const char* face;
  const char* family;
};
// The family on the right has to be one of kOwnFamilies, because the configuration accepts fonts
// of no other.
constexpr FaceMap kFaces[] = {
    {"Arial", "Liberation Sans"},          {"Helvetica", "Liberation Sans"},
    {"Segoe UI", "Liberation Sans"},       {"Tahoma", "Liberation Sans"},
    {"MS Shell Dlg", "Liberation Sans"},   {"MS Shell Dlg 2", "Liberation Sans"},
    {"MS Sans Serif", "Liberation Sans"},  {"Microsoft Sans Serif", "Liberation Sans"},
    {"System", "Liberation Sans"},         {"Times New Roman", "Liberation Serif"},
    {"Times", "Liberation Serif"},         {"Courier New", "Liberation Mono"},
    {"Courier", "Liberation Mono"},        {"Consolas", "Liberation Mono"},
    {"Terminal", "Liberation Mono"},       {"Fixedsys", "Liberation Mono"},
    {"Lucida Console", "Liberation Mono"}, {"Verdana", "DejaVu Sans"},
    {"Webdings", "DejaVu Sans"},           {"sans-serif", "Liberation Sans"},
    {"serif", "Liberation Serif"},         {"monospace", "Liberation Mono"},
};
// The accept rules, FaceExists and ZelccFontFamilyFor all read this list, so a family added here
// becomes visible to fontconfig and to callers together.
constexpr const char* kOwnFamilies[] = {"Liberation Sans", "Liberation Serif", "Liberation Mono",
                                        "DejaVu Sans",     "DejaVu Serif",     "DejaVu Sans Mono"};

// The font configuration's structures name their blocks by offsets from themselves, not by
// addresses, so the leak checker finds nothing pointing to those blocks while they live: what is
// made in this scope is passed over by the checker. The configuration lives as long as the
// process; a pattern, from its making to its destruction, may still be held by another thread
// when the process ends (ExitProcess checks for leaks).
struct UnseenByLeakCheck {
#if defined(ZELCC_LEAK_CHECKED)
  // The checker is off for the current thread from construction to the end of the enclosing block,
  // so the holder must be a named local and not a temporary.
  __lsan::ScopedDisabler unseen;
#endif
};

// Writes the rules as XML in memory, loads them, then builds the font set from them.
// ZelccFontConfig calls this once and keeps the result.
FcConfig* BuildConfig() {
  [[maybe_unused]] UnseenByLeakCheck keepForever;
  FcConfig* config = FcConfigCreate();
  // The standard font folders, read from the caches that fc-cache keeps of them (no font file is
  // opened, no system configuration parsed), and of their fonts only the families above in their
  // normal width: the condensed cuts are no one's stand-in.
  std::string rules =
      "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
      "<dir>/usr/share/fonts</dir><dir>/usr/local/share/fonts</dir><dir prefix=\"xdg\">fonts</dir><dir>~/.fonts</dir>"
      "<cachedir>/var/cache/fontconfig</cachedir><cachedir prefix=\"xdg\">fontconfig</cachedir>"
      "<selectfont><acceptfont>";
  for (const char* family : kOwnFamilies) {
    rules += "<pattern><patelt name=\"family\"><string>";
    rules += family;
    rules += "</string></patelt><patelt name=\"width\"><int>100</int></patelt></pattern>";
  }
  // An accept pattern wins over a reject pattern. The empty pattern matches every font, so what
  // remains is just what was accepted above.
  rules += "</acceptfont><rejectfont><pattern/></rejectfont></selectfont>";
  for (const FaceMap& f : kFaces) {
    rules += "<alias binding=\"same\"><family>";
    rules += f.face;
    rules += "</family><prefer><family>";
    rules += f.family;
    rules += "</family></prefer></alias>";
  }
  // The last resort goes at the very end of the family list, so it decides only when no earlier
  // name can be met.
  rules +=
      "<match target=\"pattern\"><edit name=\"family\" mode=\"append_last\"><string>Liberation Sans</string>"
      "</edit></match></fontconfig>";
  FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rules.c_str()), FcTrue);
  FcConfigBuildFonts(config);
  // The set belongs to the configuration and must not be destroyed here. If the folder scan gave
  // no fonts, two known folders are added as application fonts instead.
  const FcFontSet* found = FcConfigGetFonts(config, FcSetSystem);
  if (!found || found->nfont == 0) {
    FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>("/usr/share/fonts/truetype/dejavu"));
    FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>("/usr/share/fonts/truetype/liberation2"));
  }
  return config;
}

// The mask of a text and its glyphs on the font's face: FT lookups are done under the face lock.
unsigned long CharIndex(cairo_scaled_font_t* scaled, char32_t c) {
  // A locked face must be unlocked on the way out. The result 0 means both that the font lacks the
  // character and that the face could not be locked; Glyph treats the two alike.
  FT_Face face = cairo_ft_scaled_font_lock_face(scaled);
  if (!face) return 0;
  const unsigned long index = FT_Get_Char_Index(face, c);
  cairo_ft_scaled_font_unlock_face(scaled);
  return index;
}

// The caller owns the returned font. Cairo reports failure through the object's status and not by
// a null pointer, so Build has to ask for the status.
cairo_scaled_font_t* MakeScaled(const std::string& file, int index, const FontRequest& r) {
  cairo_font_face_t* face = nullptr;
  {
    // The inner block ends the leak checker's blindness early, so the options and the scaled font
    // made below are still checked.
    [[maybe_unused]] UnseenByLeakCheck patterns;
    FcPattern* p = FcPatternBuild(nullptr, FC_FILE, FcTypeString, file.c_str(), FC_INDEX, FcTypeInteger, index, nullptr);
    face = cairo_ft_font_face_create_for_pattern(p);
    FcPatternDestroy(p);
  }
  cairo_matrix_t font, ctm;
  // Only the horizontal axis takes widthScale: an em of 12 with a scale of 1.5 gives glyphs 18
  // wide to 12 high.
  cairo_matrix_init_scale(&font, r.em * r.widthScale, r.em);
  cairo_matrix_init_identity(&ctm);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, r.antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
  cairo_font_options_set_hint_style(options, r.hinted ? CAIRO_HINT_STYLE_SLIGHT : CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, r.hinted ? CAIRO_HINT_METRICS_ON : CAIRO_HINT_METRICS_OFF);
  cairo_scaled_font_t* scaled = cairo_scaled_font_create(face, &font, &ctm, options);
  // The scaled font keeps its own copy of the options and its own reference to the face, so both
  // can be let go here.
  cairo_font_options_destroy(options);
  cairo_font_face_destroy(face);
  return scaled;
}

// What fontconfig answered for a face, weight and slant. The pattern holds no size and the
// configuration never changes once made, so the answer holds for every size of the font.
struct Matched {
  bool found = false;
  std::string file;
  int index = 0;
  bool hasFamily = false;
  std::string family;
};

// There are two kinds of failure. False means fontconfig gave no match at all; true with found
// unset means the match names no file. Match remembers the second kind but not the first.
bool MatchNow(const std::string& face, int weight, bool italic, Matched* out) {
  [[maybe_unused]] UnseenByLeakCheck patterns;
  FcPattern* p = FcPatternCreate();
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.empty() ? "Liberation Sans" : face.c_str()));
  // A weight of zero or less counts as normal, and larger ones stop at 1000. Fontconfig has its
  // own scale, so 400 becomes 80 and 700 becomes 200.
  FcPatternAddInteger(p, FC_WEIGHT, FcWeightFromOpenType(weight <= 0 ? FW_NORMAL : std::min(weight, 1000)));
  FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddInteger(p, FC_WIDTH, FC_WIDTH_NORMAL);
  FcConfig* config = ZelccFontConfig();
  // Both substitutions must come before the match: the first applies the aliases of BuildConfig,
  // the second fills in the properties still unset.
  FcConfigSubstitute(config, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result;
  FcPattern* m = FcFontMatch(config, p, &result);
  FcPatternDestroy(p);
  if (!m) return false;
  FcChar8* f = nullptr;
  FcChar8* fam = nullptr;
  // The strings fetched here point into the matched pattern, so they are copied into the answer
  // before that pattern is destroyed.
  out->found = FcPatternGetString(m, FC_FILE, 0, &f) == FcResultMatch;
  if (out->found) {
    out->file = reinterpret_cast<const char*>(f);
    FcPatternGetInteger(m, FC_INDEX, 0, &out->index);
    out->hasFamily = FcPatternGetString(m, FC_FAMILY, 0, &fam) == FcResultMatch;
    if (out->hasFamily) out->family = reinterpret_cast<const char*>(fam);
  }
  FcPatternDestroy(m);
  return true;
}

struct MatchKey {
  std::string face;
  int weight;
  bool italic;
  // The face is compared with case, so Arial and arial take two entries.
  bool operator==(const MatchKey&) const = default;
};

struct MatchKeyHash {
  size_t operator()(const MatchKey& k) const {
    return std::hash<std::string>()(k.face) ^ std::hash<int>()(k.weight) * 31 ^ (k.italic ? 1u : 0u);
  }
};

// Every size of a font, and each font's fallback face, asks the same few questions: each is put
// to fontconfig once.
bool Match(const std::string& face, int weight, bool italic, std::string* file, int* index, std::string* family) {
  static std::mutex lock;
  // The map is never deleted, so no static destructor can take it away from a thread still running
  // at process exit.
  static auto* answers = new std::unordered_map<MatchKey, Matched, MatchKeyHash>;
  const MatchKey key{face, weight, italic};
  Matched answer;
  bool known = false;
  {
    // The lock covers only the lookup and not the question to fontconfig. Two threads may
    // therefore ask the same thing at once; emplace then keeps the answer stored first.
    std::lock_guard<std::mutex> guard(lock);
    if (const auto it = answers->find(key); it != answers->end()) {
      answer = it->second;
      known = true;
    }
  }
  if (!known) {
    // Nothing is stored on this failure, so the next call asks again.
    if (!MatchNow(face, weight, italic, &answer)) return false;
    std::lock_guard<std::mutex> guard(lock);
    // The size is tested before the insertion, so the map holds at most 513 answers before it is
    // emptied and starts over.
    if (answers->size() > 512) answers->clear();
    answers->emplace(key, answer);
  }
  // A remembered answer without a file fails here, before any output is written.
  if (!answer.found) return false;
  *file = answer.file;
  *index = answer.index;
  if (answer.hasFamily) *family = answer.family;
  return true;
}

// Windows' average width: the classic weighted average of the lower-case letters and the space.
double AverageWidth(RealFont& f) {
  // The weights, for a to z and then the space, add up to 1000, hence the division below. A font
  // whose advances are all 8 averages exactly 8.
  static const int weights[27] = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3, 6,  35, 20, 56,
                                  56, 17, 4,  49, 56,  71, 31, 10, 18, 3, 18, 2,  166};
  double sum = 0;
  for (int i = 0; i < 27; ++i) sum += f.Glyph(i < 26 ? static_cast<char32_t>('a' + i) : U' ').advance * weights[i];
  return sum / 1000.0;
}

// Returns null if no file matches, the scaled font is in error or its face cannot be locked. On
// the later exits the RealFont destructor releases the scaled fonts made so far.
std::shared_ptr<RealFont> Build(const FontRequest& r) {
  std::string file, family;
  int index = 0;
  if (!Match(r.face, r.weight, r.italic, &file, &index, &family)) return nullptr;
  auto f = std::make_shared<RealFont>();
  f->request = r;
  f->family = family;
  f->file = file;
  f->webdings = strcasecmp(r.face.c_str(), "Webdings") == 0;
  f->scaled = MakeScaled(file, index, r);
  if (cairo_scaled_font_status(f->scaled) != CAIRO_STATUS_SUCCESS) return nullptr;
  std::string fallbackFile, fallbackFamily;
  int fallbackIndex = 0;
  // If the font itself comes from the fallback's file, a second copy could supply no further
  // glyphs, so none is made.
  if (Match("DejaVu Sans", r.weight, r.italic, &fallbackFile, &fallbackIndex, &fallbackFamily) && fallbackFile != file)
    f->fallbackScaled = MakeScaled(fallbackFile, fallbackIndex, r);
  // The table pointers belong to the face, so all that is needed from them goes into locals before
  // the unlock. Nothing in between may call Glyph, which locks the same face.
  FT_Face face = cairo_ft_scaled_font_lock_face(f->scaled);
  if (!face) return nullptr;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  f->unitsPerEm = face->units_per_EM ? face->units_per_EM : 2048;
  const double scale = r.em / f->unitsPerEm;
  // FreeType's descender is negative below the baseline while usWinDescent is positive, hence the
  // change of sign.
  const int winAscent = os2 ? os2->usWinAscent : face->ascender;
  const int winDescent = os2 ? os2->usWinDescent : -face->descender;
  f->cellAscentUnits = winAscent;
  f->cellDescentUnits = winDescent;
  // Descender is negative, so subtracting it adds. With 900, -200 and a gap of 50 the height is
  // 1150; against a Windows ascent and descent of 900 and 200, 50 units remain as external
  // leading.
  const int hheaHeight = hhea ? hhea->Ascender - hhea->Descender + hhea->Line_Gap : winAscent + winDescent;
  f->lineSpacingUnits = std::max(winAscent + winDescent, hheaHeight);
  const double external = hhea ? std::max(0, hheaHeight - (winAscent + winDescent)) * scale : 0;
  const double strikePos = os2 ? os2->yStrikeoutPosition * scale : r.em * 0.26;
  const double strikeSize = os2 ? os2->yStrikeoutSize * scale : r.em / 14;
  // FreeType gives the underline position as negative below the baseline; here it becomes a
  // distance downwards.
  const double underPos = -face->underline_position * scale, underSize = face->underline_thickness * scale;
  const double maxWidth = (face->bbox.xMax - face->bbox.xMin) * scale * r.widthScale;
  cairo_ft_scaled_font_unlock_face(f->scaled);
  // Hinted fonts get whole pixel metrics, with lines at least one pixel thick; the others keep
  // fractions and a minimum thickness of half a unit.
  if (r.hinted) {
    // The small subtraction keeps rounding noise from adding a pixel: a product of 15.0000000001
    // gives 15 and not 16.
    f->ascent = std::ceil(winAscent * scale - 1e-6);
    f->descent = std::ceil(winDescent * scale - 1e-6);
    // What the cell has beyond the em: an ascent of 15 and a descent of 4 at an em of 16 leave 3.
    f->internalLeading = f->ascent + f->descent - std::round(r.em);
    f->externalLeading = std::round(external);
    f->underlinePosition = std::max(1.0, std::round(underPos));
    f->underlineThickness = std::max(1.0, std::round(underSize));
    f->strikePosition = std::round(strikePos);
    f->strikeThickness = std::max(1.0, std::round(strikeSize));
    f->maxCharWidth = std::round(maxWidth);
  } else {
    f->ascent = winAscent * scale;
    f->descent = winDescent * scale;
    f->internalLeading = f->ascent + f->descent - r.em;
    f->externalLeading = external;
    f->underlinePosition = underPos;
    f->underlineThickness = std::max(0.5, underSize);
    f->strikePosition = strikePos;
    f->strikeThickness = std::max(0.5, strikeSize);
    f->maxCharWidth = maxWidth;
  }
  return f;
}

struct RequestHash {
  size_t operator()(const FontRequest& r) const {
    // The face is lowered before hashing, so spellings that differ only in case get the same hash.
    return std::hash<std::string>()(LowerAscii(r.face)) ^ std::hash<double>()(r.em) * 31 ^ std::hash<int>()(r.weight) * 7 ^
           (r.italic ? 1u : 0u) ^ (r.antialias ? 2u : 0u) ^ (r.hinted ? 4u : 0u) ^ std::hash<double>()(r.widthScale);
  }
};

}  // namespace

RealFont::~RealFont() {
  if (scaled) cairo_scaled_font_destroy(scaled);
  if (fallbackScaled) cairo_scaled_font_destroy(fallbackScaled);
}

// Answers are kept under the character asked for, not the one shown for it, and are returned by
// value, so no caller holds a reference into the map. The font's lock is held throughout, also
// while CharIndex locks the face.
GlyphInfo RealFont::Glyph(char32_t c) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = glyphs_.find(c);
  if (it != glyphs_.end()) return it->second;
  GlyphInfo g;
  // Characters from 0x10000 up would be cut short by the cast to WCHAR, so they skip the Webdings
  // table.
  const char32_t shown = webdings && c < 0x10000 ? ZelccWebdingsCharacter(static_cast<WCHAR>(c)) : c;
  // Control characters and DEL keep the defaults of GlyphInfo, and that answer is cached too.
  if (shown >= 0x20 && shown != 0x7F) {
    g.index = CharIndex(scaled, shown);
    cairo_scaled_font_t* from = scaled;
    // If the fallback lacks the character as well, the index stays 0 and the advance is that of
    // the font's own missing glyph: ForGlyphRuns draws nothing, but the space is kept.
    if (!g.index && fallbackScaled) {
      const unsigned long other = CharIndex(fallbackScaled, shown);
      if (other) {
        g.index = other;
        g.fallback = true;
        from = fallbackScaled;
      }
    }
    cairo_glyph_t glyph{g.index, 0, 0};
    cairo_text_extents_t extents;
    cairo_scaled_font_glyph_extents(from, &glyph, 1, &extents);
    // Whole advances keep the sums in Positions on whole pixels when the start is whole.
    g.advance = request.hinted ? std::round(extents.x_advance) : extents.x_advance;
  }
  glyphs_.emplace(c, g);
  return g;
}

double RealFont::AveCharWidth() {
  // A negative value means not measured yet. Measuring is left to the first call because it needs
  // 27 glyphs.
  double width = aveCharWidth_.load(std::memory_order_acquire);
  if (width < 0) {
    // Two threads measuring at once measure the same glyphs alike.
    width = request.hinted ? std::round(AverageWidth(*this)) : AverageWidth(*this);
    aveCharWidth_.store(width, std::memory_order_release);
  }
  return width;
}

std::shared_ptr<RealFont> Realize(const FontRequest& request) {
  static std::mutex lock;
  static auto* cache = new std::unordered_map<FontRequest, std::shared_ptr<RealFont>, RequestHash>;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = cache->find(request);
    if (it != cache->end()) return it->second;
  }
  // Building runs outside the lock, so a slow font does not hold up requests for others. A failure
  // is not cached and is tried again next time.
  auto built = Build(request);
  if (!built) return nullptr;
  std::lock_guard<std::mutex> guard(lock);
  if (cache->size() > 512) cache->clear();  // fonts in use live on in their owners
  // If another thread stored the same font meanwhile, emplace returns that one, and both callers
  // share it.
  return cache->emplace(request, built).first->second;
}

std::shared_ptr<RealFont> RealizeLogFont(const LOGFONTW& lf) {
  FontRequest r;
  // One UTF-16 unit takes at most three bytes in UTF-8, so any terminated face name fits.
  char face[LF_FACESIZE * 3] = {0};
  WideCharToMultiByte(CP_UTF8, 0, lf.lfFaceName, -1, face, sizeof face, nullptr, nullptr);
  r.face = face;
  r.weight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
  r.italic = lf.lfItalic != 0;
  r.antialias = lf.lfQuality != NONANTIALIASED_QUALITY;
  r.hinted = true;
  // A negative height gives the em directly: -13 means an em of 13.
  if (lf.lfHeight < 0) {
    r.em = -lf.lfHeight;
  } else if (lf.lfHeight > 0) {
    // A cell height: the em is what makes ascent plus descent that tall.
    r.em = lf.lfHeight;
    // The probe serves only to read the font's proportions. For a height of 20, with 1000 units
    // per em and a cell of 1100 units, 20 * 1000 / 1100 is 18.18, so the em becomes 18. Without a
    // probe the height itself stays as the em.
    auto probe = Realize(r);
    if (probe && probe->cellAscentUnits + probe->cellDescentUnits > 0)
      r.em = std::max(1.0, std::round(static_cast<double>(lf.lfHeight) * probe->unitsPerEm /
                                      (probe->cellAscentUnits + probe->cellDescentUnits)));
  } else {
    r.em = 12;
  }
  // This comes after the em is settled, because the average width depends on it. A wanted width of
  // 9 against a measured 6 gives a scale of 1.5.
  if (lf.lfWidth > 0) {
    auto probe = Realize(r);
    if (probe && probe->AveCharWidth() > 0) r.widthScale = lf.lfWidth / probe->AveCharWidth();
  }
  return Realize(r);
}

std::shared_ptr<RealFont> FontOf(DcObj& dc) {
  auto font = dc.st.font ? dc.st.font : StockFont(SYSTEM_FONT);
  // The acquire here pairs with the release below: whoever sees ready set also sees real, without
  // entering call_once. A font that could not be realised stays null and is not tried again.
  if (!font->ready.load(std::memory_order_acquire)) {
    std::call_once(font->realized, [&] {
      font->real = RealizeLogFont(font->lf);
      font->ready.store(true, std::memory_order_release);
    });
  }
  return font->real;
}

// The answer comes from the two tables alone, without asking fontconfig, so it does not tell
// whether the font files are installed.
bool FaceExists(const std::string& face) {
  if (face.empty()) return false;
  for (const FaceMap& f : kFaces)
    if (strcasecmp(f.face, face.c_str()) == 0) return true;
  for (const char* own : kOwnFamilies)
    if (strcasecmp(own, face.c_str()) == 0) return true;
  return false;
}

std::u32string ToUtf32(const WCHAR* text, size_t length) {
  std::u32string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    // The next unit is read only if it lies within length. A surrogate without its partner passes
    // through unchanged as a single character.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200, which is 0x1F600. A pair yields one
      // character, so the result can be shorter than the input and its indexes differ from those
      // of the WCHAR text.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

std::u32string FromAnsi(const char* text, size_t length) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text leaves early.
  if (length == 0) return {};
  std::u16string wide(length, u'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide.data(), static_cast<int>(length));
  // A failed conversion returns 0 and so ends as empty text.
  return ToUtf32(wide.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

// Gives one entry more than there are characters, the last being where the text ends. From 10 with
// advances of 5 and 6 the result is 10, 15, 21; empty text gives just the start.
std::vector<double> Positions(RealFont& font, const std::u32string& text, double start) {
  std::vector<double> x(text.size() + 1);
  double at = start;
  for (size_t i = 0; i < text.size(); ++i) {
    x[i] = at;
    at += font.Glyph(text[i]).advance;
  }
  x[text.size()] = at;
  return x;
}

namespace {

// Cairo draws a glyph array with a single scaled font, so the text is cut wherever it changes
// between the font and its fallback, and run is called for each piece. The vector x needs an entry
// for every character, as Positions supplies.
template <class F>
void ForGlyphRuns(RealFont& font, const std::u32string& text, const std::vector<double>& x, double baseline, F&& run) {
  std::vector<cairo_glyph_t> glyphs;
  bool fallback = false;
  auto flush = [&] {
    if (!glyphs.empty()) run(fallback ? font.fallbackScaled : font.scaled, glyphs);
    glyphs.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const GlyphInfo g = font.Glyph(text[i]);
    // Skipped characters leave a gap and do not end the run, since each glyph carries its own
    // position from x.
    if (!g.index) continue;
    if (g.fallback != fallback) {
      // The flush must come before the change, because it picks the scaled font by the old value
      // of fallback.
      flush();
      fallback = g.fallback;
    }
    glyphs.push_back({g.index, x[i], baseline});
  }
  flush();
}

}  // namespace

// Draws with the context's current source and leaves the scaled font of the last run set on it.
void ShowText(cairo_t* cr, RealFont& font, const std::u32string& text, const std::vector<double>& x, double baseline) {
  ForGlyphRuns(font, text, x, baseline, [&](cairo_scaled_font_t* scaled, const std::vector<cairo_glyph_t>& glyphs) {
    cairo_set_scaled_font(cr, scaled);
    cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
  });
}

// Adds the outlines to the context's current path and paints nothing; what becomes of the path is
// up to the caller.
void TextPath(cairo_t* cr, RealFont& font, const std::u32string& text, const std::vector<double>& x, double baseline) {
  ForGlyphRuns(font, text, x, baseline, [&](cairo_scaled_font_t* scaled, const std::vector<cairo_glyph_t>& glyphs) {
    cairo_set_scaled_font(cr, scaled);
    cairo_glyph_path(cr, glyphs.data(), static_cast<int>(glyphs.size()));
  });
}

}  // namespace platform::gdi

// The result is a string from the tables in their own spelling: it lives as long as the program
// and must not be freed. Null and unknown faces get Liberation Sans.
const char* ZelccFontFamilyFor(const char* face) {
  if (!face) return "Liberation Sans";
  for (const auto& f : platform::gdi::kFaces)
    if (strcasecmp(f.face, face) == 0) return f.family;
  for (const char* own : platform::gdi::kOwnFamilies)
    if (strcasecmp(own, face) == 0) return own;
  return "Liberation Sans";
}

// True means that a file was found, even if path is null or too small for the whole name.
bool ZelccResolveFontFile(const char* face, int weight, bool italic, char* path, int pathSize) {
  std::string file, family;
  int index = 0;
  if (!platform::gdi::Match(face ? face : "", weight, italic, &file, &index, &family)) return false;
  if (path && pathSize > 0) {
    // A name that fills the buffer is copied without a terminator, hence the next line. With a
    // pathSize of 5, /usr/share is cut to /usr.
    std::strncpy(path, file.c_str(), static_cast<size_t>(pathSize) - 1);
    path[pathSize - 1] = '\0';
  }
  return true;
}

_FcConfig* ZelccFontConfig() {
  // The first caller builds the configuration while others arriving at once wait for it. Match and
  // the Pango font maps share this one object.
  static FcConfig* config = platform::gdi::BuildConfig();
  return config;
}

// Each thread gets a map of its own. The pointer is borrowed: the holder drops its reference when
// the thread ends, so a caller who needs the map longer must take one.
_PangoFontMap* ZelccPangoFontMap() {
  struct Holder {
    PangoFontMap* map = nullptr;
    ~Holder() {
      if (map) g_object_unref(map);
    }
  };
  thread_local Holder holder;
  if (!holder.map) {
    holder.map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    // The configuration is set before the map is handed out, so Pango's first lookup already goes
    // through the aliases.
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(holder.map), ZelccFontConfig());
    // At 96 dots per inch a point is 96/72 pixels, so 9 points become 12 pixels.
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(holder.map), 96);
  }
  return holder.map;
}

WCHAR ZelccWebdingsCharacter(WCHAR code) {
  switch (code) {
    case u'3':
      return 0x25C0;  // left-pointing triangle
    case u'4':
      return 0x25B6;  // right-pointing triangle
    case u'5':
      return 0x25B2;  // up
    case u'6':
      return 0x25BC;  // down
    case u'7':
      return 0x219E;  // double left
    case u'8':
      return 0x21A0;  // double right
    case u'9':
      return 0x29CF;  // to the start
    case u':':
      return 0x29D0;  // to the end
    case u';':
      return 0x2016;  // pause
    case u'<':
      return 0x25A0;  // stop: a square
    case u'=':
      return 0x25CF;  // a filled circle
    case u'a':
      return 0x2714;  // check mark
    case u'q':
      return 0x25CB;  // a circle
    default:
      return code;
  }
}
