// The "-zel-" style properties, the drawing attributes and the text style, read from real page
// elements: names, where values come from (attribute before style sheet), the value texts and
// what each kind reader makes of them.
#include "behaviors/properties.h"

#include <gtest/gtest.h>

#include <string>

#include "base/args.h"
#include "behaviorpage.h"
#include "behaviors/drawattrs.h"
#include "paint/skinimages.h"
#include "paint/textout.h"

using behaviortest::BehaviorPage;

namespace {

// Keeps the low byte of each UTF-16 unit, so only ASCII text compares correctly. Null gives an
// empty string, which lets a test print a buffer without checking it first.
std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text && *text; ++text) out += static_cast<char>(*text);
  return out;
}

// The element of a behavior (a new reference held by the holder).
class ElementOf {
 public:
  // A null behavior, or one without an element site, leaves the pointer null, and get() then
  // returns null. GetElement hands over a counted reference, which the destructor gives back.
  explicit ElementOf(ZELBehavior* behavior) {
    if (behavior && behavior->elementSite) behavior->elementSite->GetElement(&element_);
  }
  ~ElementOf() {
    if (element_) element_->Release();
  }
  // The pointer is borrowed: it is good only while the holder lives, so keep the holder as a named
  // local for as long as the element is used.
  IHTMLElement* get() const { return element_; }

 private:
  IHTMLElement* element_ = nullptr;
};

// Counts the engine's requests for new painter information in place of the real paint site.
class CountingPaintSite final : public IHTMLPaintSite {
 public:
  // The out pointer is cleared before failing, as COM requires, so a caller that ignores the
  // result finds null and not a stray pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constant because the object lives on a test's stack. Release must not delete
  // it, and nothing that still points to it may outlive the test body.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // The one call with an effect. It reports success so that the caller goes on as it would with
  // the engine's own site.
  HRESULT STDMETHODCALLTYPE InvalidatePainterInfo() override {
    ++requests;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InvalidateRect(RECT*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE InvalidateRegion(HRGN) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetDrawInfo(LONG, HTML_PAINT_DRAW_INFO*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TransformGlobalToLocal(POINT, POINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TransformLocalToGlobal(POINT, POINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHitTestCookie(LONG*) override { return E_NOTIMPL; }
  int requests = 0;
};

// Pins the order of the parts: prefix, class segment, "layerN", then the property name. An empty
// class or an absent layer leaves no doubled dash. A name with its own leading dash is joined the
// same way, so "-zel" and "-label" give "-zel-label".
TEST(StyleNames, AreFormedFromTheClassSegmentAndCollapsed) {
  struct Case {
    const WCHAR* className;
    const WCHAR* name;
    int layer;
    const char* expected;
  } cases[] = {
      {u"", u"style", 0, "-zel-style"},
      {u"big", u"style", 0, "-zel-big-style"},
      {u"", u"image-index", 2, "-zel-layer2-image-index"},
      {u"big", u"image-index", 2, "-zel-big-layer2-image-index"},
      {u"", u"-label", 0, "-zel-label"},
  };
  for (const Case& c : cases) {
    WCHAR out[ZELSTYLENAME_CHARS];
    // Layer 0 in the table stands for "no layer", which the function expects as -1.
    ASSERT_TRUE(GetLayerStyleName(c.name, out, ZELSTYLENAME_CHARS, u"-zel", c.className, c.layer ? c.layer : -1));
    EXPECT_EQ(c.expected, Narrow(out));
  }
  // A name that does not fit is refused, not cut.
  const std::u16string longName(130, u'x');
  WCHAR out[ZELSTYLENAME_CHARS];
  // With "-zel-" in front and the terminator behind, 130 letters need 136 characters. This case
  // therefore depends on ZELSTYLENAME_CHARS being smaller than that.
  EXPECT_FALSE(GetLayerStyleName(longName.c_str(), out, ZELSTYLENAME_CHARS, u"-zel", u"", -1));
  // Refusal also leaves the buffer an empty string, so a caller never sees part of a name.
  EXPECT_EQ(0, out[0]);
  // The longest name that still fits: the constant less 1 for the terminator and 5 for "-zel-".
  // One more letter would be refused.
  const std::u16string fits(ZELSTYLENAME_CHARS - 1 - 5, u'x');
  EXPECT_TRUE(GetLayerStyleName(fits.c_str(), out, ZELSTYLENAME_CHARS, u"-zel", u"", -1));
}

TEST(StyleValues, TextsParseAsPagesWriteThem) {
  ColorPair pair{};
  ParseColorPair("red blue a128", &pair);
  EXPECT_EQ(1u, pair.firstSet);
  EXPECT_EQ(0xFFFF0000u, pair.first);
  EXPECT_EQ(1u, pair.secondSet);
  // A colour name followed by option words names no colour: the options apply to black.
  EXPECT_EQ(0x80000000u, pair.second);
  // The option is decimal and replaces the top byte of the colour before it: a128 is 0x80, so blue
  // becomes 0x800000FF.
  ParseColorPair("#FF0000 #0000FF a128", &pair);
  EXPECT_EQ(0x800000FFu, pair.second);
  // The pair still holds the second colour of the call before, so a secondSet of 0 shows that the
  // parser clears what a shorter text does not name.
  ParseColorPair("#00FF00", &pair);
  EXPECT_EQ(0xFF00FF00u, pair.first);
  EXPECT_EQ(0u, pair.secondSet);

  struct Url {
    const char* text;
    const char* expected;
  } urls[] = {{"url(\"a/b.png\")", "a/b.png"},
              {"URL  ( 'x.png' )", "x.png"},
              {"  \"plain.png\" ", "plain.png"},
              {"url(no-close", "url(no-close"}};
  // The word matches in capitals too, and blanks and either kind of quote are dropped around the
  // path. Quotes go even without url(). A text whose bracket never closes comes back unchanged.
  for (const Url& u : urls) {
    std::string text = u.text;
    EXPECT_EQ(u.expected, StripCssUrl(text)) << u.text;
  }
  // Blanks and quotes around the number are skipped and the unit is dropped. A text without a
  // number gives 0, which a caller cannot tell from a real 0.
  EXPECT_EQ(12, ParseCssPixels(" \"12px\" "));
  EXPECT_EQ(0, ParseCssPixels("auto"));
  // A transparency percentage: 100 % leaves alpha 1, never 0.
  const std::pair<const char*, LONG> alphas[] = {{"0", 255}, {"1", 253}, {"50", 128}, {"100", 1}};
  // Fractions are dropped from the part taken off: 1 % takes 2 from 255 and leaves 253, 50 % takes
  // 127 and leaves 128.
  for (const auto& [text, alpha] : alphas) EXPECT_EQ(alpha, TransparencyToAlpha(text)) << text;
}

TEST_F(BehaviorPage, StylePropertiesComeFromAttributesBeforeStyleSheets) {
  Open("values.htm",
       "<style>.s{-zel-style:3;-zel-big-style:7;DrawEnabled:no;-zel-label:\"from sheet\"}</style>"
       "<div id=\"attr\" class=\"s\" -zel-style=\"5\" style=\"behavior:url(#default#ZELFrame)\"></div>"
       "<div id=\"sheet\" class=\"s\" style=\"behavior:url(#default#ZELFrame#big)\"></div>"
       "<div id=\"off\" DrawEnabled=\"no\" style=\"behavior:url(#default#ZELFrame)\"></div>"
       "<div id=\"on\" style=\"behavior:url(#default#ZELFrame)\"></div>");
  ZELBehavior* attr = Behavior("attr");
  ZELBehavior* sheet = Behavior("sheet");
  ASSERT_TRUE(attr && sheet);
  ElementOf attrElement(attr), sheetElement(sheet);
  WCHAR name[ZELSTYLENAME_CHARS];
  ASSERT_TRUE(ZELBehaviorStyleName(attr, u"style", 0, name));
  // The element has both sources: the attribute says 5 and class "s" says 3, so 5 shows which one
  // wins.
  EXPECT_EQ(5, ReadAttributeOrStyleInt(attrElement.get(), name, -1));
  // The "-zel-" declarations of a style sheet survive the cascade, under the class segment too.
  EXPECT_EQ(3, ReadAttributeOrStyleInt(sheetElement.get(), name, -1));
  // The "#big" at the end of the behavior address supplies the class segment. The same buffer is
  // filled again, so reads of the plain name must come before this line.
  ASSERT_TRUE(ZELBehaviorStyleName(sheet, u"style", 0, name));
  EXPECT_EQ("-zel-big-style", Narrow(name));
  EXPECT_EQ(7, ReadAttributeOrStyleInt(sheetElement.get(), name, -1));
  // The quotes around the style sheet string are not part of the value.
  EXPECT_EQ("from sheet", ReadAttributeOrStyleText(sheetElement.get(), u"-zel-label", nullptr));
  // With neither an attribute nor a declaration, the caller's default comes back.
  EXPECT_EQ(-1, ReadAttributeOrStyleInt(sheetElement.get(), u"-zel-absent", -1));

  // "DrawEnabled" "no" turns painting off as an attribute and from a style sheet.
  for (const char* id : {"attr", "off"}) {
    ZELBehavior* behavior = Behavior(id);
    ElementOf element(behavior);
    ReadDrawingAttributes(behavior, element.get());
    EXPECT_EQ(0, behavior->drawEnabled) << id;
  }
  ZELBehavior* on = Behavior("on");
  ElementOf onElement(on);
  ReadDrawingAttributes(on, onElement.get());
  EXPECT_EQ(1, on->drawEnabled);
}

TEST_F(BehaviorPage, BackgroundColoursReadTheirModeDirectionAndAlpha) {
  Open("bkcolor.htm",
       "<style>.b{behavior:url(#default#ZELBkColor);width:20px;height:20px}</style>"
       "<div id=\"a0\" class=\"b\" -zel-alpha=\"0\" -zel-color=\"#FF0000\" -zel-corners=\"1 2 3 4\"></div>"
       "<div id=\"a1\" class=\"b\" -zel-alpha=\"1\" -zel-mode=\"Dual\"></div>"
       "<div id=\"a50\" class=\"b\" -zel-alpha=\"50\" -zel-mode=\"dual, vertical\" -zel-direction=\"vertical\"></div>"
       "<div id=\"a100\" class=\"b\" -zel-alpha=\"100\" -zel-alpha2=\"0\" -zel-color2=\"#0000FF a10\"></div>"
       "<div id=\"none\" class=\"b\"></div>");
  struct Case {
    const char* id;
    // modeDual comes from the mode words, dual from the presence of a second colour. They are
    // independent: "a50" has only the first, "a100" only the second. Mode words are
    // case-sensitive, so "Dual" on "a1" sets nothing. Without its own value alpha2 follows alpha,
    // as the 253, 253 of "a1" shows; "a100" names 0 for it and gets 255 beside an alpha of 1.
    LONG alpha, alpha2, modeDual, vertical, dual;
  } cases[] = {{"a0", 255, 255, 0, 0, 0},
               {"a1", 253, 253, 0, 0, 0},
               {"a50", 128, 128, 1, 1, 0},
               {"a100", 1, 255, 0, 0, 1},
               {"none", 255, 255, 0, 0, 0}};
  for (const Case& c : cases) {
    ZELBehavior* behavior = Behavior(c.id);
    ASSERT_TRUE(behavior && behavior->records.bkColor) << c.id;
    ElementOf element(behavior);
    ZELBkColorRecord* record = behavior->records.bkColor;
    EXPECT_EQ(1, ReadBkColorProperties(record, element.get()));
    EXPECT_EQ(c.alpha, record->alpha) << c.id;
    EXPECT_EQ(c.alpha2, record->alpha2) << c.id;
    EXPECT_EQ(c.modeDual, record->modeDual) << c.id;
    EXPECT_EQ(c.vertical, record->vertical) << c.id;
    EXPECT_EQ(c.dual, record->dual) << c.id;
    // Reading the properties must not leave a refresh waiting.
    EXPECT_EQ(0, behavior->refreshPending);
  }
  ZELBkColorRecord* red = Behavior("a0")->records.bkColor;
  EXPECT_EQ(0xFFFF0000u, red->color);
  // Corners keep the order of the text, so the last of "1 2 3 4" lands at index 3.
  EXPECT_EQ(4, red->corners[3]);
  // A colour is opaque whatever alpha its text names.
  EXPECT_EQ(0xFF0000FFu, Behavior("a100")->records.bkColor->color2);
}

TEST_F(BehaviorPage, TextStyleAndBadgeComeFromTheElement) {
  Open("text.htm",
       "<style>.t{behavior:url(#default#ZELText);width:80px;height:20px}"
       "#heavy{font-weight:700;text-decoration:underline;vertical-align:middle;white-space:nowrap}"
       "#bold{font-weight:bold;text-align:center;font-style:italic}</style>"
       "<div id=\"plain\" class=\"t\" BadgeRoundedCornersMask=\"1020\">x</div>"
       "<div id=\"heavy\" class=\"t\" BadgeRoundedCornersMask=\"1x4\" style=\"padding-left:12px\">x</div>"
       "<div id=\"bold\" class=\"t\" textAlign=\"right\" whiteSpace=\"no-wrap\" textPrefix=\"[\" textSufix=\"]\">x</div>");
  struct Case {
    const char* id;
    // A numeric weight is stored as it is, and 700 also sets the bold flag. The keyword "bold"
    // sets the flag but leaves the number 0, so code that needs boldness has to look at the flag.
    LONG weight;
    // Bits in set must all be present and bits in clear all absent; other bits are not checked. On
    // "bold" the textAlign attribute beats the centred style rule. Its whiteSpace attribute turns
    // word wrap off, while the style sheet's nowrap on "heavy" leaves that flag set.
    DWORD set, clear;
  } cases[] = {
      {"plain", 400, 0x10000 | ZELTEXT_WORDWRAP, ZELTEXT_BOLD | ZELTEXT_CENTER | ZELTEXT_RIGHT},
      {"heavy", 700, ZELTEXT_BOLD | ZELTEXT_WORDWRAP | ZELTEXT_UNDERLINE | ZELTEXT_VCENTER | 0x10000, ZELTEXT_ITALIC},
      {"bold", 0, ZELTEXT_BOLD | ZELTEXT_RIGHT | ZELTEXT_ITALIC, ZELTEXT_WORDWRAP | 0x10000 | ZELTEXT_CENTER},
  };
  for (const Case& c : cases) {
    ZELBehavior* behavior = Behavior(c.id);
    ASSERT_TRUE(behavior && behavior->records.text) << c.id;
    ElementOf element(behavior);
    ZELTextRecord* record = behavior->records.text;
    EXPECT_EQ(1, ReadTextStyle(record, element.get()));
    EXPECT_EQ(c.weight, record->fontWeight) << c.id;
    EXPECT_EQ(c.set, record->formatFlags & c.set) << c.id;
    EXPECT_EQ(0u, record->formatFlags & c.clear) << c.id;
  }
  ZELTextRecord* heavy = Behavior("heavy")->records.text;
  // Index 0 is the left padding, here from the inline style.
  EXPECT_EQ(12, heavy->padding[0]);
  ZELTextRecord* bold = Behavior("bold")->records.text;
  EXPECT_EQ("[", bold->textPrefix);
  // The attribute that feeds this field is spelled textSufix, and pages depend on that spelling.
  EXPECT_EQ("]", bold->textSuffix);

  // Badge corners 19 (size 12): "1020" gives 19, 0, 9, 0; "1x4" gives 19, 4 and leaves the rest.
  ZELBehavior* plain = Behavior("plain");
  // Each digit of the mask divides the full corner, dropping fractions: 19 / 1 = 19, 19 / 2 = 9,
  // 19 / 4 = 4. A 0 gives a square corner. The "x" is skipped without using up a place, so the 4
  // of "1x4" becomes the second corner.
  EXPECT_EQ(19, plain->badgeCorners);
  EXPECT_EQ((std::vector<LONG>{19, 0, 9, 0}),
            std::vector<LONG>(plain->badgeCornerSizes, plain->badgeCornerSizes + 4));
  ZELBehavior* partial = Behavior("heavy");
  EXPECT_EQ((std::vector<LONG>{19, 4, 0, 0}),
            std::vector<LONG>(partial->badgeCornerSizes, partial->badgeCornerSizes + 4));
  // The page names no badge colours, so these are the defaults, both opaque.
  EXPECT_EQ(0xFFFF0000u, plain->badgeBackColor);
  EXPECT_EQ(0xFFE0E0E0u, plain->badgeForeColor);
}

TEST_F(BehaviorPage, ZOrderWordsAskForPainterInformationOnlyWhenTheTextChanges) {
  Open("zorder.htm", "<div id=\"z\" style=\"behavior:url(#default#ZELFrame);width:10px;height:10px\"></div>");
  ZELBehavior* behavior = Behavior("z");
  ASSERT_NE(nullptr, behavior);
  ElementOf element(behavior);
  CountingPaintSite counter;
  IHTMLPaintSite* real = behavior->paintSite;
  // The behavior outlives this test body but the counter does not, so the real site must be put
  // back before the end. The checks in between are EXPECT and not ASSERT, since an early return
  // would skip that step.
  behavior->paintSite = &counter;
  auto set = [&](const char16_t* value) {
    BSTR name = SysAllocString(u"-zel-z-order");
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(value);
    element.get()->setAttribute(name, v, 0);
    VariantClear(&v);
    SysFreeString(name);
    // Writing the attribute can already make the behavior read it. This second read then finds the
    // same text and asks for nothing, so the count is one per changed text either way.
    ReadZOrderProperty(behavior, element.get());
  };
  set(u"below-flow");
  EXPECT_EQ(5, behavior->zOrder);
  EXPECT_EQ(1, counter.requests);
  set(u"below-flow");
  EXPECT_EQ(1, counter.requests);
  set(u"sideways");
  // An unknown word keeps the former order of 5. Its text is still remembered and still causes a
  // request, because the comparison is made on the text and not on the resulting order.
  EXPECT_EQ(5, behavior->zOrder);
  EXPECT_EQ("sideways", behavior->zOrderText);
  EXPECT_EQ(2, counter.requests);
  set(u"above-content, none");
  // With "none" among the words the order is 0, even though "above-content" comes first.
  EXPECT_EQ(0, behavior->zOrder);
  behavior->paintSite = real;
}

TEST_F(BehaviorPage, LayersAreCutFromOneStripPerElementHeight) {
  Open("layers.htm",
       "<div id=\"f\" -zel-image-file=\"/tmp/zelcc-strip.png, 0, 0, 20, 20\" -zel-layers=\"3\" "
       "-zel-image-effect-type=\"x acb\" -zel-image-effect-acb-alpha=\"100\" "
       "style=\"behavior:url(#default#ZELFrame);width:20px;height:20px\"></div>");
  ZELBehavior* behavior = Behavior("f");
  ASSERT_TRUE(behavior && behavior->skin.object);
  ElementOf element(behavior);
  ASSERT_EQ(1, ReadLayersProperty(behavior, element.get()));
  ZELBASESKIN* skin = behavior->skin.object;
  ASSERT_EQ(3, skin->layerCount);
  // Each layer is the given 20 x 20 area moved down by its index times the height of 20, so layer
  // 2 covers rows 40 to 60 of the strip.
  const char* areas[] = {"0,0,20,20", "0,20,20,40", "0,40,20,60"};
  for (int i = 0; i < 3; ++i) {
    std::string path;
    RECT area{};
    DWORD flags = 0;
    // A layer's file field holds the whole reference, path and area together, so it has to be
    // parsed again to compare the parts.
    ASSERT_TRUE(SKINParseImageReference(skin->layers[i].image.file.c_str(), &path, &area, &flags, nullptr));
    EXPECT_EQ("/tmp/zelcc-strip.png", path);
    EXPECT_EQ(areas[i], wintest::RectText(area)) << i;
    EXPECT_EQ(SKINLAYER_STATIC, skin->layers[i].type);
    // The mesh belongs to the single cut, so its last vertical position is 20 and not the strip's
    // 60.
    EXPECT_EQ(20, skin->layers[i].mesh.vertical[3]);
  }
  // "acb" at 100 % is alpha 254, not 255.
  EXPECT_EQ(2, skin->layers[0].image.effect.kinds);
  EXPECT_EQ(254u, skin->layers[0].image.effect.first);
}

TEST_F(BehaviorPage, AutosizeFitsTheLabelWithinItsBounds) {
  Open("autosize.htm",
       "<div id=\"b\" zelLabel=\"A label much longer than fifty pixels\" -zel-autosize=\"yes\" "
       "-zel-autosize-width-max=\"50\" style=\"behavior:url(#default#ZELButton);width:10px;height:10px\"></div>"
       "<div id=\"free\" zelLabel=\"A label much longer than fifty pixels\" -zel-autosize=\"yes\" "
       "style=\"behavior:url(#default#ZELButton);width:10px;height:10px\"></div>"
       "<div id=\"off\" zelLabel=\"Long label\" style=\"behavior:url(#default#ZELButton);width:10px;height:10px\">"
       "</div>");
  LONG widths[3] = {};
  const char* ids[] = {"b", "free", "off"};
  for (int i = 0; i < 3; ++i) {
    ZELBehavior* behavior = Behavior(ids[i]);
    ASSERT_TRUE(behavior && behavior->records.button) << ids[i];
    ElementOf element(behavior);
    EXPECT_EQ(1, ReadButtonProperties(behavior->records.button, element.get()));
    IHTMLStyle* style = nullptr;
    ASSERT_TRUE(SUCCEEDED(element.get()->get_style(&style)) && style);
    // Read only after ReadButtonProperties, which writes the fitted width into the element's
    // style.
    style->get_pixelWidth(&widths[i]);
    style->Release();
  }
  EXPECT_EQ(50, widths[0]);
  // The exact width depends on the font, so the test asks only for clearly more than the 50 of the
  // bounded button.
  EXPECT_GT(widths[1], 70);
  // Without -zel-autosize a long label does not touch the width the page gave.
  EXPECT_EQ(10, widths[2]);
  EXPECT_EQ("A label much longer than fifty pixels", Behavior("b")->label);
  EXPECT_EQ(1, Behavior("b")->selfResizes);
}

TEST_F(BehaviorPage, PropertyChangesReadTheirPropertiesAgain) {
  DefineMacro("propertytest", "expanded");
  Open("changes.htm",
       "<div id=\"z\" style=\"behavior:url(#default#ZELFrame);width:10px;height:10px\"></div>"
       "<img id=\"i\" style=\"behavior:url(#default#ZELImage);width:10px;height:10px\">"
       "<div id=\"t\" style=\"behavior:url(#default#ZELParseInnerText)\">plain</div>");
  ZELBehavior* frame = Behavior("z");
  ZELBehavior* image = Behavior("i");
  ASSERT_TRUE(frame && image && image->skin.object);
  // No reader is called by hand in this test: the engine's notice of the change has to reach the
  // behavior and make it read the value.
  Eval("document.getElementById('z').setAttribute('-zel-z-order', 'above-flow')");
  EXPECT_EQ(6, frame->zOrder);
  EXPECT_EQ("above-flow", frame->zOrderText);
  Eval("document.getElementById('i').setAttribute('imageOffsetTop', '7')");
  EXPECT_EQ(7, image->skin.object->image.offsetTop);
  // Text the page writes into the inner-text kind has its macros expanded again at the next
  // change of the element.
  Eval("var t = document.getElementById('t'); t.innerText = 'now %propertytest% here'; t.setAttribute('x', '1')");
  EXPECT_EQ("now expanded here", Eval("document.getElementById('t').innerText"));
  // Markup without macros stays markup when the element changes.
  Eval("t.innerHTML = '<b id=\"bold\">kept</b>'; t.setAttribute('x', '2')");
  // Finding the element by its id shows that the markup was not flattened into plain text.
  EXPECT_EQ("kept", Eval("document.getElementById('bold').innerText"));
}

TEST_F(BehaviorPage, DrawEnabledReadsAlikeAtTheFirstPaintAndWhenThePageChangesIt) {
  // A flag attribute is on unless it is empty, "false" or "no" (any case).
  struct Case {
    const char* value;
    LONG enabled;
  };
  // "0" and "off" count as on, since only the three listed forms turn the flag off. The values are
  // pasted into markup and script without escaping, so new ones must not contain quotes.
  const Case cases[] = {{"no", 0}, {"False", 0}, {"", 0}, {"yes", 1}, {"1", 1}, {"0", 1}, {"off", 1}};
  std::string body;
  // Each value gets two elements: "given" has it in the markup, "changed" starts without the
  // attribute and receives it from script.
  for (size_t i = 0; i < std::size(cases); ++i) {
    body += "<div id=\"given" + std::to_string(i) + "\" DrawEnabled=\"" + cases[i].value +
            "\" style=\"behavior:url(#default#ZELBkColor)\"></div>";
    body += "<div id=\"changed" + std::to_string(i) + "\" style=\"behavior:url(#default#ZELBkColor)\"></div>";
  }
  Open("drawenabled.htm", body);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].value);
    const std::string n = std::to_string(i);
    ZELBehavior* given = Behavior(("given" + n).c_str());
    ZELBehavior* changed = Behavior(("changed" + n).c_str());
    ASSERT_TRUE(given && changed);
    ElementOf element(given);
    // Reads the attributes directly, in place of a first paint. The "changed" element gets no such
    // call, so its flag can only come from the change notice.
    ReadDrawingAttributes(given, element.get());
    EXPECT_EQ(cases[i].enabled, given->drawEnabled);
    Eval("document.getElementById('changed" + n + "').setAttribute('DrawEnabled', '" + cases[i].value + "')");
    EXPECT_EQ(cases[i].enabled, changed->drawEnabled);
  }
}

}  // namespace
