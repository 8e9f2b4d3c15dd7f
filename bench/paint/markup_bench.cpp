// Markup text against Pango in the same run: about 1 kB of markup with five font changes and
// links, laid out and drawn by ZELTextOut cold (split, measure, draw) and from its layout cache
// (draw only), and with font fitting from 20 down to 12; the same text drawn directly with Pango
// (pango_layout_set_markup on a cairo surface over the same pixels), made each time and kept.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>

#undef TRUE
#undef FALSE
#include "../dib_surface.h"
#include "paint/textout.h"

namespace {

// Surface size for all the benchmarks here, and also the wrap width for both engines, so the two
// break the paragraphs within the same 400 pixels. TextOutFitting uses the surface but lays out in
// a smaller rectangle.
constexpr int kWidth = 400, kHeight = 400;

// The same paragraphs in both markups: five font changes, two links, bold and italic words.
struct Paragraph {
  const char* face;
  // Goes into our markup unchanged and is converted to points for Pango.
  int size;
  // May hold the marker LINK1 or LINK2, which each builder replaces with a link in its own markup.
  const char* text;
};
constexpr Paragraph kParagraphs[] = {
    {"DejaVu Sans", 12, "Welcome to the demo application. Calls, contacts and messages live in one window;"},
    {"Liberation Serif", 14, "read the LINK1 for the first steps and the settings that matter most to you."},
    {"DejaVu Sans", 11, "Every skin, menu and message box draws its text through the same markup engine."},
    {"Liberation Sans", 13, "Links highlight under the mouse and open in your browser: see LINK2 for more."},
    {"DejaVu Sans Mono", 10, "Shadows, glows and outlines are drawn from the glyph outlines of the text."},
};

// Adds whole passes over the five paragraphs until 1024 bytes are reached. The length is tested
// only between passes: one pass comes to roughly 750 bytes, so a second is added and the result
// overshoots the limit rather than ending inside a tag.
std::string OurMarkup() {
  std::string out;
  while (out.size() < 1024) {
    for (const Paragraph& p : kParagraphs) {
      std::string text = p.text;
      size_t at;
      // Most rows lack the marker, so find returns npos and the text stays as it is. The 5 is the
      // length of both markers and has to change with them.
      if ((at = text.find("LINK1")) != std::string::npos)
        text.replace(at, 5, "[link href=http://example.com/start][b]getting started guide[/b][/link]");
      if ((at = text.find("LINK2")) != std::string::npos)
        text.replace(at, 5, "[link href=http://example.com/help][i]the help pages[/i][/link]");
      out += "[font face=\"" + std::string(p.face) + "\" size=" + std::to_string(p.size) + "]" + text + "[/font][br]";
    }
  }
  return out;
}

// Repeats the paragraphs until the markup is at least as long as ours, tags included. Both
// builders currently stop after two passes and so show the same ten paragraphs; longer tags on one
// side could change that and make the comparison uneven.
std::string PangoMarkup() {
  std::string out;
  size_t ours = OurMarkup().size();
  while (out.size() < ours) {
    for (const Paragraph& p : kParagraphs) {
      std::string text = p.text;
      size_t at;
      if ((at = text.find("LINK1")) != std::string::npos)
        text.replace(at, 5, "<span foreground=\"#0000FF\" underline=\"single\"><b>getting started guide</b></span>");
      if ((at = text.find("LINK2")) != std::string::npos)
        text.replace(at, 5, "<span foreground=\"#0000FF\" underline=\"single\"><i>the help pages</i></span>");
      // Pango takes sizes in 1024ths of a point, and 3/4 turns pixels at 96 dpi into points: 12
      // gives 9216, which is 9 points. Multiplying before dividing matters, because 3 / 4 alone is
      // 0 in integers.
      out += "<span font_family=\"" + std::string(p.face) + "\" size=\"" + std::to_string(p.size * 1024 * 3 / 4) +
             "\">" + text + "</span>\n";
    }
  }
  return out;
}

void TextOutCold(benchmark::State& state) {
  Surface surface(kWidth, kHeight, 0xFFFFFFFF);
  ZELTextOutContext context;
  TextOutContextInit(&context, surface.dc);
  const std::string text = OurMarkup();
  for (auto _ : state) {
    // Set up afresh for each call because ZELTextOut receives its address; a change made to it
    // cannot reach the next iteration.
    RECT r{0, 0, kWidth, kHeight};
    // The null first argument gives the call no place to keep a layout, so each iteration splits
    // and measures again.
    ZELTextOut(nullptr, &context, text.c_str(), &r, "DejaVu Sans", 12, 400, 0, ZELTEXT_WORDWRAP);
  }
  // Counts markup bytes with their tags. Pango's markup is longer for the same visible text, so
  // compare times rather than byte rates.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void TextOutCached(benchmark::State& state) {
  Surface surface(kWidth, kHeight, 0xFFFFFFFF);
  ZELTextOutContext context;
  TextOutContextInit(&context, surface.dc);
  const std::string text = OurMarkup();
  // Starts out null, so the first iteration also pays for building the layout; the later ones draw
  // from it.
  MarkupLayout* cache = nullptr;
  for (auto _ : state) {
    RECT r{0, 0, kWidth, kHeight};
    ZELTextOut(&cache, &context, text.c_str(), &r, "DejaVu Sans", 12, 400, 0, ZELTEXT_WORDWRAP);
  }
  // The layout outlives the single calls and is released here, once the loop is done with it.
  MarkupLayoutFree(&cache);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// One long line that only fits at size 12 (nine passes).
void TextOutFitting(benchmark::State& state) {
  Surface surface(kWidth, kHeight, 0xFFFFFFFF);
  ZELTextOutContext context;
  TextOutContextInit(&context, surface.dc);
  const std::string text = "[font size=20 fit=yes fitminsize=12]A title that has to shrink to fit its line[/font]";
  for (auto _ : state) {
    // At 150 pixels the title is too wide for its starting size. The sizes from 20 down to 12 in
    // steps of one make the nine passes.
    RECT r{0, 0, 150, 40};
    ZELTextOut(nullptr, &context, text.c_str(), &r, "DejaVu Sans", 12, 400, 0, 0);
  }
}

void PangoCold(benchmark::State& state) {
  Surface surface(kWidth, kHeight, 0xFFFFFFFF);
  const std::string text = PangoMarkup();
  for (auto _ : state) {
    cairo_t* cr = cairo_create(surface.cairo);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    // Pango measures in units of 1024 to the pixel, so 400 pixels are passed as 409600.
    pango_layout_set_width(layout, kWidth * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    pango_layout_set_markup(layout, text.c_str(), -1);
    pango_cairo_show_layout(cr, layout);
    // Context and layout belong to one iteration, so both are released inside the loop; their
    // creation and release are part of the cold time.
    g_object_unref(layout);
    cairo_destroy(cr);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void PangoKept(benchmark::State& state) {
  Surface surface(kWidth, kHeight, 0xFFFFFFFF);
  const std::string text = PangoMarkup();
  cairo_t* cr = cairo_create(surface.cairo);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_layout_set_width(layout, kWidth * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  pango_layout_set_markup(layout, text.c_str(), -1);
  // Pango breaks lines when they are first needed, so the first drawing includes that work and the
  // rest reuse the kept layout, as in TextOutCached.
  for (auto _ : state) {
    // The layout is drawn from the current point, which is put back to the top left corner for
    // each drawing.
    cairo_move_to(cr, 0, 0);
    pango_cairo_show_layout(cr, layout);
  }
  g_object_unref(layout);
  cairo_destroy(cr);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

// Ours and the reference alternate so that load changes hit both alike.
BENCHMARK(TextOutCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(PangoCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(TextOutCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(PangoKept)->Unit(benchmark::kMicrosecond);
BENCHMARK(TextOutFitting)->Unit(benchmark::kMicrosecond);
