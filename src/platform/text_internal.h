// Fonts as GDI and GDI+ realise them: shared between their text files; not part of the layer's
// interface.
//
// A realised font is a cairo scaled font of one face file at one em size, with the platform's
// metrics (cell ascent and descent from the OS/2 table's Windows values) and a per-character
// glyph cache. Characters the face lacks are taken from DejaVu Sans. GDI fonts use whole-pixel
// (hinted) advances; GDI+ asks for fractional ones.
#pragma once

#include <cairo.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "gdi_internal.h"

namespace platform::gdi {

struct FontRequest {
  std::string face;  // as asked for (mapped to our families)
  double em = 12;    // pixels
  int weight = FW_NORMAL;
  bool italic = false;
  bool antialias = true;
  bool hinted = true;  // whole-pixel advances and metrics
  double widthScale = 1;

  bool operator==(const FontRequest&) const = default;
};

struct GlyphInfo {
  unsigned long index = 0;
  double advance = 0;
  bool fallback = false;  // from the fallback face
};

struct RealFont {
  RealFont() = default;
  RealFont(const RealFont&) = delete;
  RealFont& operator=(const RealFont&) = delete;
  ~RealFont();

  FontRequest request;
  std::string family;  // the family drawn
  std::string file;
  bool webdings = false;
  cairo_scaled_font_t* scaled = nullptr;
  cairo_scaled_font_t* fallbackScaled = nullptr;
  // Metrics in pixels (whole for hinted fonts).
  double ascent = 0;
  double descent = 0;
  double internalLeading = 0;
  double externalLeading = 0;
  double maxCharWidth = 0;
  double underlinePosition = 0;  // below the baseline
  double underlineThickness = 1;
  double strikePosition = 0;  // above the baseline
  double strikeThickness = 1;
  // Design units of the face (GDI+ FontFamily metrics).
  int unitsPerEm = 2048;
  int cellAscentUnits = 0;
  int cellDescentUnits = 0;
  int lineSpacingUnits = 0;

  GlyphInfo Glyph(char32_t c);
  // The average character width in pixels (whole for hinted fonts), measured at its first use: a
  // font is often made for its other metrics or its glyphs alone.
  double AveCharWidth();

 private:
  std::mutex lock_;
  std::unordered_map<char32_t, GlyphInfo> glyphs_;
  std::atomic<double> aveCharWidth_{-1};  // -1 until measured
};

// A realised font (shared; realised fonts are kept for reuse).
std::shared_ptr<RealFont> Realize(const FontRequest& request);
// The font a LOGFONT asks for (height rules of CreateFont).
std::shared_ptr<RealFont> RealizeLogFont(const LOGFONTW& lf);
// The DC's font, realised.
std::shared_ptr<RealFont> FontOf(DcObj& dc);
// Whether the face name names a family we have (after mapping), for GDI+ FontFamily.
bool FaceExists(const std::string& face);

std::u32string ToUtf32(const WCHAR* text, size_t length);
std::u32string FromAnsi(const char* text, size_t length);

// Shows characters of the font at x positions on a baseline in the cairo context's current
// source (the context's matrix applies).
void ShowText(cairo_t* cr, RealFont& font, const std::u32string& text, const std::vector<double>& x, double baseline);
// Adds the glyph outlines of the text to the context's path.
void TextPath(cairo_t* cr, RealFont& font, const std::u32string& text, const std::vector<double>& x, double baseline);
// Left edges of each character and, last, the end of the run (advances summed from `start`).
std::vector<double> Positions(RealFont& font, const std::u32string& text, double start = 0);

}  // namespace platform::gdi
