// Style attribute objects, style sheets and the cascade.
#include "html/style.h"

#include <platform/windowing.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "html/document.h"
#include "html/events.h"
#include "html/geometry.h"
#include "html/layout.h"
#include "html/parser.h"
#include "html/style_sheets.h"

namespace html {

namespace {

// What the engine shows when a page says nothing: the display of the elements HTML knows and
// the faces of a few.
constexpr const char* kDefaultSheet =
    "html,address,blockquote,body,dd,div,dl,dt,fieldset,form,frame,frameset,h1,h2,h3,h4,h5,h6,noframes,ol,p,ul,"
    "center,dir,hr,menu,pre,listing,xmp,plaintext{display:block}"
    "head,script,style,title,meta,link,noscript,base{display:none}"
    "li{display:list-item}table{display:table}tr{display:table-row}td,th{display:table-cell}"
    "thead{display:table-header-group}tbody{display:table-row-group}tfoot{display:table-footer-group}"
    "col{display:table-column}colgroup{display:table-column-group}caption{display:table-caption}"
    "b,strong,th,h1,h2,h3,h4,h5,h6{font-weight:bold}i,em,cite,var,address,dfn{font-style:italic}"
    "u,ins{text-decoration:underline}s,strike,del{text-decoration:line-through}"
    "pre,xmp,listing,plaintext{white-space:pre}center{text-align:center}"
    "h1{font-size:24pt}h2{font-size:18pt}h3{font-size:13.55pt}h4{font-size:12pt}h5{font-size:10pt}h6{font-size:7.5pt}"
    "a[href]{color:#0000ff;text-decoration:underline;cursor:hand}"
    "iframe{display:inline-block;border:2px inset}"
    "input,select,textarea,button{display:inline-block;font-family:Arial;font-size:13px}"
    "input,select,textarea{border:2px inset #c0c0c0;background-color:#ffffff;padding:1px}"
    "input[type=button],input[type=submit],input[type=reset],button{border:2px outset #c0c0c0;"
    "background-color:#c0c0c0;padding:1px 6px;text-align:center}"
    "input[type=checkbox],input[type=radio]{border:0;padding:0;margin:3px;background-color:transparent}"
    "input[type=hidden]{display:none}"
    // The room the browser leaves around blocks, lists and tables when a page sets none.
    "body{margin:8px}p,dl,pre,xmp,listing,plaintext{margin-top:1em;margin-bottom:1em}"
    "h1{margin-top:.67em;margin-bottom:.67em}h2{margin-top:.83em;margin-bottom:.83em}"
    "h3{margin-top:1em;margin-bottom:1em}h4{margin-top:1.33em;margin-bottom:1.33em}"
    "h5{margin-top:1.67em;margin-bottom:1.67em}h6{margin-top:2.33em;margin-bottom:2.33em}"
    "blockquote{margin:1em 40px}ul,ol,dir,menu{margin-top:1em;margin-bottom:1em;padding-left:40px}"
    "ul ul,ul ol,ol ul,ol ol,ul dir,ul menu,ol dir,ol menu,dir ul,menu ul{margin-top:0;margin-bottom:0}"
    "ol{list-style-type:decimal}ul ul,ol ul{list-style-type:circle}ul ul ul,ul ol ul,ol ul ul,ol ol "
    "ul{list-style-type:square}"
    "dd{margin-left:40px}hr{border:1px inset;margin:.5em auto;height:0}"
    "fieldset{margin:0 2px;padding:.35em .625em .75em;border:2px groove #c0c0c0}"
    "table{border-spacing:2px}td,th{padding:1px}th{text-align:center}"
    "sub{vertical-align:sub;font-size:smaller}sup{vertical-align:super;font-size:smaller}"
    "small{font-size:smaller}big{font-size:larger}code,kbd,samp,tt,pre,xmp,listing,plaintext{font-family:monospace}"
    "br{display:block}";

// Whether a property that an element leaves undeclared takes its parent's value. ComputedValue and
// DeclaringElement stop climbing at the first element without a declaration when this answers
// false. The comparison is exact, so `name` must be lower case already.
bool Inherited(TextView name) {
  static constexpr TextView kInherited[] = {
      u"color",          u"cursor",         u"direction",      u"font-family",    u"font-size",
      u"font-style",     u"font-variant",   u"font-weight",    u"letter-spacing", u"line-height",
      u"list-style-image", u"list-style-position", u"list-style-type", u"text-align", u"text-indent",
      u"text-transform", u"visibility",     u"white-space",    u"word-spacing",   u"border-collapse",
      u"word-break",     u"word-wrap",      u"quotes",         u"text-autospace", u"layout-grid-mode"};
  return std::find(std::begin(kInherited), std::end(kInherited), name) != std::end(kInherited);
}

// The value of a property that nothing on the way up declares, or null for a name outside the
// table, which ComputedValue turns into empty text. Border colours have no entry because
// ComputedValue answers them with the element's colour first.
const char16_t* Initial(TextView name) {
  struct Entry {
    TextView name;  // compared by length first
    const char16_t* value;
  };
  static constexpr Entry kInitial[] = {
      {u"display", u"inline"},          {u"visibility", u"inherit"},      {u"position", u"static"},
      {u"float", u"none"},              {u"clear", u"none"},              {u"color", u"#000000"},
      {u"background-color", u"transparent"}, {u"background-image", u"none"}, {u"background-repeat", u"repeat"},
      {u"background-attachment", u"scroll"}, {u"background-position-x", u"0%"}, {u"background-position-y", u"0%"},
      {u"font-size", u"12pt"},          {u"font-weight", u"400"},         {u"font-style", u"normal"},
      {u"font-variant", u"normal"},     {u"font-family", u"serif"},       {u"width", u"auto"},
      {u"height", u"auto"},             {u"left", u"auto"},               {u"top", u"auto"},
      {u"right", u"auto"},              {u"bottom", u"auto"},             {u"margin-top", u"0px"},
      {u"margin-right", u"0px"},        {u"margin-bottom", u"0px"},       {u"margin-left", u"0px"},
      {u"padding-top", u"0px"},         {u"padding-right", u"0px"},       {u"padding-bottom", u"0px"},
      {u"padding-left", u"0px"},        {u"border-top-style", u"none"},   {u"border-right-style", u"none"},
      {u"border-bottom-style", u"none"}, {u"border-left-style", u"none"}, {u"border-top-width", u"medium"},
      {u"border-right-width", u"medium"}, {u"border-bottom-width", u"medium"}, {u"border-left-width", u"medium"},
      {u"overflow", u"visible"},        {u"overflow-x", u"visible"},      {u"overflow-y", u"visible"},
      {u"z-index", u"auto"},            {u"cursor", u"auto"},             {u"text-align", u"left"},
      {u"text-decoration", u"none"},    {u"text-transform", u"none"},     {u"white-space", u"normal"},
      {u"line-height", u"normal"},      {u"letter-spacing", u"normal"},   {u"word-spacing", u"normal"},
      {u"vertical-align", u"baseline"}, {u"text-indent", u"0pt"},         {u"list-style-type", u"disc"},
      {u"list-style-position", u"outside"}, {u"list-style-image", u"none"}, {u"direction", u"ltr"},
      {u"table-layout", u"auto"},       {u"border-collapse", u"separate"}, {u"page-break-before", u"auto"},
      {u"page-break-after", u"auto"},   {u"unicode-bidi", u"normal"},     {u"clip-top", u"auto"},
      {u"clip-right", u"auto"},         {u"clip-bottom", u"auto"},        {u"clip-left", u"auto"},
  };
  for (const auto& e : kInitial)
    if (name == e.name) return e.value;
  return nullptr;
}

// Selectors as the document model is matched against them: names and values already in the
// model's text, so that matching converts nothing.
enum class Pseudo { kNone, kFirstChild, kLastChild, kOnlyChild, kRoot, kEmpty, kLink, kFocus, kOther };

// One condition of a compound. MatchPart reads `classes` for a class equality test and `value` for
// the other attribute tests; for a pseudo-class `value` holds its name and `pseudo` the decoded
// form that is switched on.
struct AttributeTest {
  litehtml::attr_select_condition condition;
  Text name;
  Text value;
  std::vector<Text> classes;  // [class~=...] and .a.b
  bool isId = false;
  bool isClass = false;
  Pseudo pseudo = Pseudo::kNone;
};

// A run of conditions on a single element, as in "td.a[title]". All of `tests` have to hold; `tag`
// is kept in upper case because Index uses it as a key.
struct CompoundSelector {
  Text tag;  // empty: any
  std::vector<AttributeTest> tests;
};

// A selector read from right to left. "div > p.a" is a node with `right` = P with class a,
// `combinator` = child, and `left` = a node for DIV; the leftmost node has a null `left`, and its
// combinator is not looked at.
struct CompiledSelector {
  CompoundSelector right;
  litehtml::css_combinator combinator = litehtml::combinator_descendant;
  std::unique_ptr<CompiledSelector> left;
};

// Names outside this list become kOther, which MatchPart refuses, so a rule with a pseudo-class
// such as :hover stays parsed but applies to no element.
Pseudo PseudoOf(const std::string& name) {
  if (name == "first-child") return Pseudo::kFirstChild;
  if (name == "last-child") return Pseudo::kLastChild;
  if (name == "only-child") return Pseudo::kOnlyChild;
  if (name == "root") return Pseudo::kRoot;
  if (name == "empty") return Pseudo::kEmpty;
  if (name == "link") return Pseudo::kLink;
  if (name == "focus") return Pseudo::kFocus;
  return Pseudo::kOther;
}

// Translates a litehtml selector, with everything to its left, into the text form of the document
// model. The recursion follows m_left, so the result has one node per compound.
std::unique_ptr<CompiledSelector> Compile(const litehtml::css_selector& sel) {
  auto out = std::make_unique<CompiledSelector>();
  // "*" leaves the tag empty, which MatchPart and Index::Add both take as any element. Other tags
  // go to upper case to agree with the keys that Index::Candidates looks up.
  if (!sel.m_right.m_tag.empty() && sel.m_right.m_tag != "*") out->right.tag = UpperAscii(FromUtf8(sel.m_right.m_tag));
  for (const auto& a : sel.m_right.m_attrs) {
    AttributeTest t;
    t.condition = a.condition;
    t.name = FromUtf8(a.attribute);
    t.value = FromUtf8(a.val);
    // litehtml keeps the quotes of a value in single quotes ([x='2']); a value in double quotes
    // comes without them.
    if (a.condition != litehtml::select_pseudo_class && t.value.size() >= 2 &&
        (t.value.front() == u'\'' || t.value.front() == u'"') && t.value.back() == t.value.front())
      t.value = t.value.substr(1, t.value.size() - 2);
    // These two flags change how MatchPart compares: an id by exact case, a class as one word of
    // the attribute's list, other attributes by their whole value without regard to case.
    t.isId = a.attribute == "id";
    t.isClass = a.attribute == "class";
    for (const auto& c : a.class_val) t.classes.push_back(FromUtf8(c));
    if (a.condition == litehtml::select_pseudo_class) t.pseudo = PseudoOf(a.val);
    out->right.tests.push_back(std::move(t));
  }
  out->combinator = sel.m_combinator;
  if (sel.m_left) out->left = Compile(*sel.m_left);
  return out;
}

// Calls `f` with each class name of `e` (white space separates them).
template <typename F>
void ForEachClass(const Element* e, F&& f) {
  // The views handed to `f` point into the attribute's own text, so `f` must not change the class
  // attribute or keep a view beyond the call.
  const Text* cls = e->GetAttribute(u"class");
  if (!cls) return;
  const TextView all(*cls);
  size_t i = 0;
  while (i < all.size()) {
    while (i < all.size() && all[i] <= u' ') ++i;
    const size_t start = i;
    while (i < all.size() && all[i] > u' ') ++i;
    // White space at the end leaves an empty run, which is not a name: "a  b " calls `f` for "a"
    // and for "b" and no third time.
    if (i > start) f(all.substr(start, i - start));
  }
}

// Case is ignored here, and Index lowers class names on both sides for the same reason. The two
// have to agree, or a rule would be missing from the candidates of an element it matches.
bool HasClass(const Element* e, const Text& want) {
  bool found = false;
  ForEachClass(e, [&](TextView name) { found = found || EqualNoCase(name, want); });
  return found;
}

// Text and other nodes that are no elements are passed over, so white space between two tags does
// not stop the later element from being adjacent to the earlier one.
const Element* PreviousElement(const Element* e) {
  for (Node* n = e->previousSibling(); n; n = n->previousSibling())
    if (n->AsElement()) return n->AsElement();
  return nullptr;
}

const Element* NextElement(const Element* e) {
  for (Node* n = e->nextSibling(); n; n = n->nextSibling())
    if (n->AsElement()) return n->AsElement();
  return nullptr;
}

// Tests one compound against one element, answering false at the first condition that fails.
// Relations to other elements are left to Matches.
bool MatchPart(const CompoundSelector& s, const Element* e) {
  if (!s.tag.empty() && !EqualNoCase(s.tag, e->tagName())) return false;
  for (const AttributeTest& a : s.tests) {
    switch (a.condition) {
      case litehtml::select_exists:
        if (!e->GetAttribute(a.name)) return false;
        break;
      case litehtml::select_equal:
        if (a.isClass) {
          // ".a.b" carries both names in `classes`: each must be among the element's classes, in
          // whatever order and beside whatever others.
          for (const Text& c : a.classes)
            if (!HasClass(e, c)) return false;
        } else {
          const Text* v = e->GetAttribute(a.name);
          // An id must agree in case, as it must in the byId map of Index; other attribute values
          // compare without case, so [type=button] matches TYPE="BUTTON".
          if (!v || (a.isId ? *v != a.value : !EqualNoCase(*v, a.value))) return false;
        }
        break;
      case litehtml::select_contain_str: {
        const Text* v = e->GetAttribute(a.name);
        if (!v || v->find(a.value) == Text::npos) return false;
        break;
      }
      case litehtml::select_start_str: {
        const Text* v = e->GetAttribute(a.name);
        // Searching backwards from position 0 can only find a match at 0, so this is a prefix test
        // that does not scan the rest of the value.
        if (!v || v->rfind(a.value, 0) != 0) return false;
        break;
      }
      case litehtml::select_end_str: {
        const Text* v = e->GetAttribute(a.name);
        const Text& want = a.value;
        // The size check has to come first: with a value shorter than the wanted ending, the
        // unsigned subtraction would wrap around to a huge position and compare would throw.
        if (!v || v->size() < want.size() || v->compare(v->size() - want.size(), want.size(), want) != 0) return false;
        break;
      }
      case litehtml::select_pseudo_class:
        // The structural classes, and the focus of the person at the page.
        switch (a.pseudo) {
          case Pseudo::kFirstChild:
            if (PreviousElement(e)) return false;
            break;
          case Pseudo::kLastChild:
            if (NextElement(e)) return false;
            break;
          case Pseudo::kOnlyChild:
            if (PreviousElement(e) || NextElement(e)) return false;
            break;
          case Pseudo::kRoot:
            if (e->parentElement()) return false;
            break;
          case Pseudo::kEmpty:
            if (!e->children().empty()) return false;
            break;
          case Pseudo::kLink:
            break;
          case Pseudo::kFocus:
            // Focus means the document's active element, so the outcome changes without any change
            // to the tree. Rebuild records such rules in `reach_.focus`, and ReadsFocus tells
            // callers about them.
            if (!e->document() || e->document()->activeElement() != e) return false;
            break;
          default:
            return false;
        }
        break;
      case litehtml::select_pseudo_element:
        return false;
    }
  }
  return true;
}

// Matches the rightmost compound first and then looks for elements that satisfy the rest, going
// outwards or backwards in the tree. An element that fails its own compound is dropped before any
// walk.
bool Matches(const CompiledSelector& sel, const Element* e) {
  if (!MatchPart(sel.right, e)) return false;
  if (!sel.left) return true;
  switch (sel.combinator) {
    case litehtml::combinator_descendant:
      // Each ancestor is tried with the whole remaining selector, not just the nearest that fits.
      // For "div > p span", a span inside a P inside a P inside a DIV fails at the inner P, whose
      // parent is no DIV, and matches through the outer one.
      for (const Element* p = e->parentElement(); p; p = p->parentElement())
        if (Matches(*sel.left, p)) return true;
      return false;
    case litehtml::combinator_child: {
      const Element* p = e->parentElement();
      return p && Matches(*sel.left, p);
    }
    case litehtml::combinator_adjacent_sibling: {
      const Element* p = PreviousElement(e);
      return p && Matches(*sel.left, p);
    }
    case litehtml::combinator_general_sibling:
      // As with ancestors, the walk goes on past a sibling whose own left part fails, because an
      // earlier sibling may still satisfy the whole remainder.
      for (const Element* p = PreviousElement(e); p; p = PreviousElement(p))
        if (Matches(*sel.left, p)) return true;
      return false;
  }
  return false;
}

}  // namespace

namespace {

// The longhands of a shorthand, for a shorthand that is "inherit": each of them inherits.
const std::vector<const char*>* Longhands(std::string_view shorthand) {
// Makes one table entry: ZEL_SIDE("top") is "border-top" with its width, style and color. The
// pieces are joined as adjacent literals, so `side` must be a string literal.
#define ZEL_SIDE(side)                                                          \
  {                                                                             \
    "border-" side, {                                                           \
      "border-" side "-width", "border-" side "-style", "border-" side "-color" \
    }                                                                           \
  }
#define ZEL_SIDE_PARTS(side) "border-" side "-width", "border-" side "-style", "border-" side "-color"
  // Built once, at the first call. The pointers that Longhands answers refer into this table and
  // therefore stay valid for the life of the process.
  static const std::vector<std::pair<std::string_view, std::vector<const char*>>> kShorthands = {
      ZEL_SIDE("top"),
      ZEL_SIDE("right"),
      ZEL_SIDE("bottom"),
      ZEL_SIDE("left"),
      {"border", {ZEL_SIDE_PARTS("top"), ZEL_SIDE_PARTS("right"), ZEL_SIDE_PARTS("bottom"), ZEL_SIDE_PARTS("left")}},
      {"margin", {"margin-top", "margin-right", "margin-bottom", "margin-left"}},
      {"padding", {"padding-top", "padding-right", "padding-bottom", "padding-left"}},
      {"background",
       {"background-color", "background-image", "background-repeat", "background-position", "background-attachment"}},
      {"font", {"font-style", "font-variant", "font-weight", "font-size", "line-height", "font-family"}},
      {"list-style", {"list-style-type", "list-style-position", "list-style-image"}},
  };
#undef ZEL_SIDE
#undef ZEL_SIDE_PARTS
  // Null means that the name is not a shorthand of this table; AddDeclarations then writes the
  // declaration back unchanged.
  for (const auto& [name, longhands] : kShorthands)
    if (shorthand == name) return &longhands;
  return nullptr;
}

}  // namespace

// Adds the declarations in `text` to `out`. Sheet rules and inline style attributes both come
// through here, so "inherit" works the same in either. Text without that word goes to litehtml
// directly and is not parsed twice.
void AddDeclarations(litehtml::style* out, const std::string& text) {
  // litehtml reads a shorthand's "inherit" as none of its parts: it is written out as each part's.
  if (text.find("inherit") == std::string::npos) return out->add(text.c_str(), "", nullptr);
  std::string written;
  bool expanded = false;
  for (const Declaration& d : ParseDeclarations(FromUtf8(text))) {
    const std::string name = ToUtf8(d.name);
    // Only a value that is nothing but "inherit" is expanded: "margin: inherit" becomes
    // margin-top:inherit; margin-right:inherit; and so on for the other two sides, each with the
    // priority of the original.
    const std::vector<const char*>* longhands = LowerAscii(d.value) == u"inherit" ? Longhands(name) : nullptr;
    const std::string priority = d.important ? " !important" : "";
    if (!longhands) {
      // The other declarations are written back in their place among the expanded ones, since a
      // later declaration overrides an earlier one and the order must survive.
      written += name + ":" + ToUtf8(d.value) + priority + ";";
      continue;
    }
    expanded = true;
    for (const char* longhand : *longhands) written += std::string(longhand) + ":inherit" + priority + ";";
  }
  // If "inherit" stood only on longhands, as in "color:inherit", nothing was expanded and litehtml
  // gets the text as it was written rather than the rewritten copy.
  out->add((expanded ? written : text).c_str(), "", nullptr);
}

namespace {

// A rule as its sheet's text gives it (the same text always gives the same rules).
struct ParsedRule {
  // litehtml's own selector is kept beside the compiled one because Rebuild reads its specificity
  // and media query, and ReadsAttribute reads its attribute names.
  litehtml::css_selector::ptr selector;
  std::unique_ptr<CompiledSelector> compiled;
  // Shared by the neighbouring rules that have the same declaration text, and const because sheets
  // are shared between documents and threads.
  std::shared_ptr<const litehtml::style> declarations;
};
using ParsedSheet = std::vector<ParsedRule>;

// The rules of `selectors` (those `keep` accepts), in order. The selectors of one rule set
// ("h1,h2{...}") each hold its declarations' text: it is parsed once for them all.
template <class Keep>
void ParseRules(const litehtml::css_selector::vector& selectors, ParsedSheet* out, Keep&& keep) {
  // At most one rule comes from each selector, so after this no emplace_back moves the vector, and
  // `rule` and `before` below stay valid references.
  out->reserve(selectors.size());
  for (const auto& sel : selectors) {
    if (!keep(sel)) continue;
    ParsedRule& rule = out->emplace_back();
    rule.selector = sel;
    rule.compiled = Compile(*sel);
    // Looks only at the rule kept just before, which is enough for "h1,h2,h3{...}": its selectors
    // follow one another with equal text. A separate rule set with the same text right after it
    // shares too, with the same result.
    if (out->size() > 1) {
      const ParsedRule& before = (*out)[out->size() - 2];
      if (before.selector->m_style == sel->m_style) rule.declarations = before.declarations;
    }
    if (!rule.declarations) {
      auto declarations = std::make_shared<litehtml::style>();
      AddDeclarations(declarations.get(), sel->m_style);
      rule.declarations = std::move(declarations);
    }
  }
}

// The rules of sheets without media queries, by their text. Such a sheet reads the same whatever
// the screen and nothing changes its rules once parsed, so documents share them (on any thread):
// the engine's defaults and the host's sheet are parsed once, not for every document, and a
// page's sheets not again at each change of the document's sheets. Sheets with media queries
// are parsed at each build, as their selectors keep what the queries last answered.
// A comment still open at the end of a sheet ends there; the parser never returns from some sheets
// that end inside one ("p/*" as a page's whole style element held the window thread for good), so
// it is handed the sheet with the comment closed.
bool EndsInComment(const std::string& text) {
  for (size_t at = 0; (at = text.find("/*", at)) != std::string::npos; at += 2) {
    at = text.find("*/", at + 2);
    if (at == std::string::npos) return true;
  }
  return false;
}

// Answers the shared rules of `text`, or null when it has media queries. With null, `fresh` holds
// the parsed sheet and the caller makes its own rules from it; when the rules were already known,
// `fresh` is left unfilled and must not be read.
std::shared_ptr<const ParsedSheet> KnownSheet(const std::string& text, litehtml::css* fresh) {
  // Guards `known` and `bytes`. It is not held while parsing, so one long sheet does not stall
  // other threads; the price is that two threads may parse the same new text at once.
  static std::mutex lock;
  // A sheet met before with media queries is kept as null.
  static auto* known = new std::unordered_map<std::string, std::shared_ptr<const ParsedSheet>>;
  // The total length of the texts used as keys, to be kept in step with `known`: raised when an
  // entry is really added and set to zero when the map is cleared.
  static size_t bytes = 0;
  bool withMedia = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = known->find(text); it != known->end()) {
      if (it->second) return it->second;
      // The text is known to have media queries: it must still be parsed into `fresh` for the
      // caller, but the search for queries and the making of shared rules can be left out.
      withMedia = true;
    }
  }
  // The text with the closing mark added is a temporary that lives until this call returns, so its
  // c_str() may be passed on but must not be kept.
  fresh->parse_stylesheet(EndsInComment(text) ? (text + "*/").c_str() : text.c_str(), "", nullptr, nullptr);
  if (withMedia) return nullptr;
  std::shared_ptr<ParsedSheet> parsed;
  // A sheet with no rules at all also counts as having no media queries: it is answered as an
  // empty list, not as null, so the empty text of a host without a sheet is remembered too.
  if (std::none_of(fresh->selectors().begin(), fresh->selectors().end(),
                   [](const auto& sel) { return sel->m_media_query != nullptr; })) {
    parsed = std::make_shared<ParsedSheet>();
    ParseRules(fresh->selectors(), parsed.get(), [](const auto&) { return true; });
  }
  std::lock_guard<std::mutex> guard(lock);
  // At most 64 sheets and 4 << 20 = 4194304 bytes of key text are remembered.
  constexpr size_t kMostSheets = 64, kMostBytes = 4 << 20;
  // A full cache is emptied as a whole rather than entry by entry. Documents that use the dropped
  // sheets are not disturbed, because each of their rules holds a reference to its sheet.
  if (known->size() >= kMostSheets || bytes + text.size() > kMostBytes) {
    known->clear();
    bytes = 0;
  }
  // A text longer than the whole allowance is answered but not remembered.
  if (text.size() > kMostBytes) return parsed;
  // If another thread has added the same text meanwhile, emplace leaves that entry in place and it
  // is the one answered, so documents still end up sharing one copy; the bytes are then not
  // counted a second time.
  const auto placed = known->emplace(text, std::move(parsed));
  if (placed.second) bytes += text.size();
  return placed.first->second;
}

}  // namespace

// One rule as it stands in the cascade of this document. The parsed part may be shared with other
// documents; the origin and the order belong to this one.
struct StyleSheets::Rule {
  std::shared_ptr<const ParsedSheet> sheet;  // holds `parsed`
  // Points into the vector that `sheet` holds, so it is valid exactly because the reference is
  // kept beside it.
  const ParsedRule* parsed;
  int origin;  // 0: the engine's defaults, 1: the host's sheet, 2: the page's
  // Counts through all sheets, in the sequence in which Rebuild collects them, and decides between
  // rules of equal origin and specificity: the later one wins.
  int order;
};

// The rules by what their rightmost compound needs (an id, else a class, else a tag), so that an
// element is tested only against the rules that can match it. Positions in `rules_`.
struct StyleSheets::Index {
  // The keys are an id as written, a class name in lower case and a tag in upper case. Add and
  // Candidates must form them alike, or rules silently stop applying.
  std::unordered_map<Text, std::vector<uint32_t>> byId, byClass, byTag;
  std::vector<uint32_t> any;

  // Files the rule under a single key, the most selective one it has: "td#x.a" goes under the id
  // "x" only. That is enough, because an element without that id cannot match the rule at all.
  void Add(const CompoundSelector& right, uint32_t position) {
    for (const AttributeTest& t : right.tests)
      if (t.isId && t.condition == litehtml::select_equal) return byId[t.value].push_back(position);
    // Only the first class serves as the key, so ".a.b" is found through "a"; MatchPart checks the
    // others afterwards.
    for (const AttributeTest& t : right.tests)
      if (t.isClass && t.condition == litehtml::select_equal && !t.classes.empty())
        return byClass[LowerAscii(t.classes.front())].push_back(position);
    if (!right.tag.empty()) return byTag[right.tag].push_back(position);
    // Rules such as "*" or "[title]" give no key and are candidates for every element.
    any.push_back(position);
  }

  // The positions of the rules that may match `e`, in order.
  void Candidates(const Element* e, std::vector<uint32_t>* out) const {
    // Replaces what was in `out`, but keeps its capacity, which matters because Cascade passes the
    // same vector for element after element.
    out->assign(any.begin(), any.end());
    auto take = [out](const auto& map, const Text& key) {
      auto it = map.find(key);
      if (it != map.end()) out->insert(out->end(), it->second.begin(), it->second.end());
    };
    // The keys are in upper case; a tag name is copied and converted only if it really has a
    // lower-case letter.
    const Text& tag = e->tagName();
    if (std::any_of(tag.begin(), tag.end(), [](char16_t c) { return c >= u'a' && c <= u'z'; }))
      take(byTag, UpperAscii(tag));
    else
      take(byTag, tag);
    // With no id rules in any sheet the attribute need not be looked up, and likewise for classes
    // below.
    if (!byId.empty())
      if (const Text* id = e->GetAttribute(u"id")) take(byId, *id);
    if (!byClass.empty()) ForEachClass(e, [&](TextView name) { take(byClass, LowerAscii(name)); });
    // The lists were joined map by map. Since positions are indices into the sorted `rules_`,
    // sorting them brings back the order of the cascade, which Cascade depends on to let later
    // rules override earlier ones.
    std::sort(out->begin(), out->end());
    // A class attribute that names a class twice, or in two spellings such as "a A", brings the
    // same list twice.
    out->erase(std::unique(out->begin(), out->end()), out->end());
  }
};

StyleSheets::StyleSheets(Document* document) : document_(document) {}
// Defined here, where Rule and Index are complete types, because destroying the owned rules and
// the index needs their definitions.
StyleSheets::~StyleSheets() = default;

// Collects the sheets, turns them into one list sorted by precedence, indexes it and works out how
// far a change in the tree can reach. ReadsFocus, ReadsAttribute and Cascade call it when the
// document's sheet version has moved on.
void StyleSheets::Rebuild() {
  rules_.clear();
  // The places in this list decide the origin below: the first is the engine's, the second the
  // host's. The host's sheet must therefore be pushed even if it is empty, or the page's first
  // sheet would be taken for it.
  std::vector<std::string> texts{kDefaultSheet, document_->hostStyleSheet()};
  for (Node* n = document_->children().empty() ? nullptr : document_->children().front(); n;
       n = Node::NextInTree(n, document_)) {
    Element* e = n->AsElement();
    if (!e) continue;
    // A LINK counts only once it has style text; STYLE and LINK elements are taken in the order of
    // the tree, so a later one overrides an earlier one of equal specificity.
    if (e->Is(u"STYLE") || (e->Is(u"LINK") && !e->linkedStyle.empty())) texts.push_back(SheetText(e));
  }
  const litehtml::media_features screen = ScreenFeatures(document_->layout().Viewport());
  media_.clear();
  int order = 0, origin = 0;
  for (const std::string& text : texts) {
    // Gives 0, 1, 2, 2, 2 ...: everything after the first two sheets is the page's.
    const int sheetOrigin = std::min(origin++, 2);
    litehtml::css sheet;
    std::shared_ptr<const ParsedSheet> parsed = KnownSheet(text, &sheet);
    // The sheet has media queries, so its rules depend on this document's viewport and are made
    // afresh from `sheet`, without those whose query does not apply now.
    if (!parsed) {
      auto fresh = std::make_shared<ParsedSheet>();
      ParseRules(sheet.selectors(), fresh.get(), [&](const litehtml::css_selector::ptr& sel) {
        if (const auto& query = sel->m_media_query) {
          query->apply_media_features(screen);
          // The query goes on the list before unused ones are left out, because MediaChanged must
          // notice when such a query begins to apply. Selectors of one @media block follow each
          // other with the same query, so comparing with the last entry avoids repeats.
          if (media_.empty() || media_.back().first != query) media_.emplace_back(query, query->is_used());
          if (!query->is_used()) return false;
        }
        return true;
      });
      parsed = std::move(fresh);
    }
    // Each rule takes its own reference to the sheet, so the address of `p` remains valid after
    // `parsed` goes out of scope and even after the cache has dropped the sheet.
    for (const ParsedRule& p : *parsed) rules_.push_back(std::make_unique<Rule>(Rule{parsed, &p, sheetOrigin, order++}));
  }
  // The page's rules win over the host's, the host's over the engine's, whatever their selectors.
  std::stable_sort(rules_.begin(), rules_.end(), [](const auto& a, const auto& b) {
    if (a->origin != b->origin) return a->origin < b->origin;
    const auto& left = a->parsed->selector->m_specificity;
    const auto& right = b->parsed->selector->m_specificity;
    // Within one origin the more specific selector comes later and so wins; equal ones fall back
    // to their order in the sheets.
    if (left != right) return left < right;
    return a->order < b->order;
  });
  // Has to follow the sort, since the index stores positions in `rules_`.
  index_ = std::make_unique<Index>();
  // Sums up, over all selectors, which neighbours of a changed node can be affected: the element
  // before, the element after, all that follow, or a parent that becomes empty. ForgetAround reads
  // it to discard no more kept styles than needed.
  reach_ = Reach();
  for (uint32_t i = 0; i < rules_.size(); ++i) {
    index_->Add(rules_[i]->parsed->compiled->right, i);
    // Past a sibling combinator, any test of siblings concerns elements farther from the change.
    bool pastSibling = false;
    // Walks the compounds from the rightmost to the left, the way Matches does.
    for (const CompiledSelector* sel = rules_[i]->parsed->compiled.get(); sel; sel = sel->left.get()) {
      for (const AttributeTest& t : sel->right.tests) {
        const Pseudo p = t.pseudo;
        if (p == Pseudo::kEmpty) reach_.empty = true;
        if (p == Pseudo::kFocus) reach_.focus = true;
        if (p != Pseudo::kFirstChild && p != Pseudo::kLastChild && p != Pseudo::kOnlyChild) continue;
        // In "p:first-child + div" the test is on the sibling of the styled element. A node
        // inserted before P changes the style of DIV, two places on, so looking at only the next
        // element would miss it.
        if (pastSibling) reach_.following = true;
        // :last-child and :only-child of the element before can change when a node comes or goes
        // after it; the line below covers :first-child and :only-child of the element behind.
        if (p != Pseudo::kFirstChild) reach_.previous = true;
        if (p != Pseudo::kLastChild) reach_.next = true;
      }
      if (!sel->left) break;
      // "a ~ b" can reach any later sibling. With "a + b + c" the first step sets `pastSibling`,
      // and the second finds it set: a change at A affects C, which is not its next element.
      if (sel->combinator == litehtml::combinator_general_sibling ||
          (sel->combinator == litehtml::combinator_adjacent_sibling && pastSibling))
        reach_.following = true;
      if (sel->combinator == litehtml::combinator_adjacent_sibling) reach_.next = pastSibling = true;
    }
  }
  // From here on the rules count as current until the document's sheet version changes.
  builtVersion_ = document_->sheetsVersion();
}

// Whether a query now answers differently than when the rules were built. Sheets that have changed
// answer false, since the version check makes the next reader rebuild anyway. The remembered
// answers are not updated here, so the result stays true until Rebuild or until the viewport
// returns.
bool StyleSheets::MediaChanged() {
  if (builtVersion_ != document_->sheetsVersion() || media_.empty()) return false;
  const litehtml::media_features screen = ScreenFeatures(document_->layout().Viewport());
  bool changed = false;
  for (auto& [query, used] : media_) {
    // Updates the query object itself, which is why is_used() is read after it and compared with
    // the answer stored by Rebuild.
    query->apply_media_features(screen);
    changed = changed || query->is_used() != used;
  }
  return changed;
}

// What media queries are tested against: width and height are the page's viewport, while the
// device sizes are those of the primary monitor.
litehtml::media_features ScreenFeatures(SIZE viewport) {
  litehtml::media_features media;
  media.type = litehtml::media_type_screen;
  media.width = viewport.cx;
  media.height = viewport.cy;
  media.device_width = GetSystemMetrics(SM_CXSCREEN);
  media.device_height = GetSystemMetrics(SM_CYSCREEN);
  // Colour depth and resolution are fixed, so queries on them answer alike on every monitor. 96
  // agrees with the 96 pixels per inch that Pixels and PixelsExact count with.
  media.color = 8;
  media.monochrome = 0;
  media.color_index = 256;
  media.resolution = 96;
  return media;
}

// Whether any current rule tests :focus. Stale rules are rebuilt first, as an answer from an older
// set could miss one.
bool StyleSheets::ReadsFocus() {
  if (builtVersion_ != document_->sheetsVersion()) Rebuild();
  return reach_.focus;
}

// Whether some selector mentions the attribute, in any of its compounds: for "[title] b" a change
// of title matters although the styled element is the B.
bool StyleSheets::ReadsAttribute(TextView name) {
  if (builtVersion_ != document_->sheetsVersion()) Rebuild();
  const std::string want = ToUtf8(LowerAscii(name));
  for (const auto& rule : rules_)
    for (const litehtml::css_selector* sel = rule->parsed->selector.get(); sel; sel = sel->m_left.get())
      for (const auto& a : sel->m_right.m_attrs) {
        // Lowered in a copy, because litehtml::lcase changes its argument in place and the
        // selector may belong to a sheet shared with other threads.
        std::string attribute = a.attribute;
        litehtml::lcase(attribute);
        if (attribute == want) return true;
      }
  return false;
}

namespace {
// Drops the kept styles of `root` and of all elements below it; a null root is allowed, so the
// results of ElementOrBefore and ElementOrAfter can be passed directly. `forgotten` gets only the
// root, which stands for its whole subtree.
void ForgetSubtree(Node* root, std::vector<Element*>* forgotten) {
  if (!root) return;
  if (Element* e = root->AsElement()) {
    e->ForgetStyle();
    if (forgotten) forgotten->push_back(e);
  }
  for (Node* n = Node::NextInTree(root, root); n; n = Node::NextInTree(n, root))
    if (Element* e = n->AsElement()) e->ForgetStyle();
}

// The node itself if it is an element, else the nearest element before it, or null if there is
// none.
Node* ElementOrBefore(Node* n) {
  while (n && !n->AsElement()) n = n->previousSibling();
  return n;
}

Node* ElementOrAfter(Node* n) {
  while (n && !n->AsElement()) n = n->nextSibling();
  return n;
}
}  // namespace

// Drops the kept styles that a change at `subject` can affect; `moved` says that it came or went
// rather than changed. The siblings and the parent are read from the subject, so it must be linked
// in its place at the time of the call. False means that nothing was dropped here because the
// rules are missing or out of date.
bool StyleSheets::ForgetAround(Node* subject, bool moved, std::vector<Element*>* forgotten) {
  // Kept styles made with older rules are out of date already.
  if (!index_ || builtVersion_ != document_->sheetsVersion()) return false;
  // The descendants go with it, because selectors such as ".a b" match them through the subject.
  ForgetSubtree(subject, forgotten);
  if (moved && reach_.previous) ForgetSubtree(ElementOrBefore(subject->previousSibling()), forgotten);
  // Sibling combinators and tests look back only: what follows the subject depends on it.
  if (reach_.following) {
    // Covers the next element as well, which is why `next` is looked at only in the other branch.
    for (Node* n = subject->nextSibling(); n; n = n->nextSibling()) ForgetSubtree(n, forgotten);
  } else if (reach_.next) {
    ForgetSubtree(ElementOrAfter(subject->nextSibling()), forgotten);
  }
  // The subject alone among its parent's children: the parent becomes empty or stops being so.
  Node* parent = subject->parent();
  // The parent may match :empty differently now, so it is treated as changed in its turn. With
  // `moved` false that call does not ask about its own parent, so this goes up one level only.
  if (moved && reach_.empty && parent && parent->AsElement() && !subject->previousSibling() && !subject->nextSibling())
    ForgetAround(parent, false, forgotten);
  return true;
}

namespace {
// What attributes say of style, between the engine's defaults and the sheets: a table's
// cellspacing spaces its cells, its cellpadding pads them.
void Hint(const char* property, const Text* attribute, litehtml::style* out) {
  // A missing or empty attribute gives no hint and leaves `out` as it was.
  if (!attribute || attribute->empty()) return;
  Text value = *attribute;
  // A plain number counts as pixels: "5" becomes "5px", while "50%" goes through as written.
  if (value.find_first_not_of(u"0123456789") == Text::npos) value += u"px";
  litehtml::style hint;
  const std::string text = std::string(property) + ":" + ToUtf8(value);
  hint.add(text.c_str(), "", nullptr);
  // Hints are parsed on their own and then laid over what `out` has, just as the declarations of a
  // rule are.
  out->combine(hint);
}

// A table's border attribute: its width (an empty or unreadable one is 1), 0 for none.
int TableBorder(const Element* table) {
  const Text* border = table->GetAttribute(u"border");
  if (!border) return 0;
  int width = 0;
  size_t i = 0;
  // Reads leading digits only, so "3px" gives 3. Stopping once the width reaches 10000 bounds the
  // result at 99999, far from overflowing an int.
  for (; i < border->size() && (*border)[i] >= u'0' && (*border)[i] <= u'9' && width < 10000; ++i)
    width = width * 10 + ((*border)[i] - u'0');
  // No digit at the start, as in an empty value or "yes", gives 1; an explicit "0" has a digit and
  // stays 0.
  return i == 0 ? 1 : width;
}

// Adds what a table or a cell takes from HTML attributes. Cascade calls it once per element, after
// the engine's defaults and before the first rule of the host or the page, so that either can
// override it.
void PresentationalHints(const Element* element, litehtml::style* out) {
  if (element->Is(u"TABLE")) {
    Hint("border-spacing", element->GetAttribute(u"cellspacing"), out);
    // The border attribute gives the table a raised border of its width and each cell a sunken one.
    if (const int border = TableBorder(element)) {
      const Text width = FromUtf8(std::to_string(border) + "px outset gray");
      Hint("border", &width, out);
    }
  }
  if (!element->Is(u"TD") && !element->Is(u"TH")) return;
  // Climbs to the nearest TABLE and returns there, so a cell of a nested table does not take the
  // padding or border of the outer one.
  for (const Element* p = element->parentElement(); p; p = p->parentElement()) {
    if (!p->Is(u"TABLE")) continue;
    Hint("padding", p->GetAttribute(u"cellpadding"), out);
    // The cell's border is one pixel however wide the table's own is: border="5" gives the table
    // 5px and each cell 1px.
    if (TableBorder(p)) {
      static const Text kCell = u"1px inset gray";
      Hint("border", &kCell, out);
    }
    return;
  }
}
}  // namespace

// Builds the declared style of one element by laying layer over layer on `out`: the engine's
// defaults, the hints of attributes, the host's rules, the page's rules and last the style
// attribute.
void StyleSheets::Cascade(const Element* element, litehtml::style* out) {
  if (!index_ || builtVersion_ != document_->sheetsVersion()) Rebuild();
  bool hinted = false;
  // `candidates_` is a member only to reuse its memory from call to call; each call overwrites it.
  index_->Candidates(element, &candidates_);
  for (uint32_t position : candidates_) {
    const Rule& rule = *rules_[position];
    // Candidates come sorted by origin, so the first one above 0 marks the end of the engine's
    // defaults. The hints go in at that point whether or not this rule turns out to match.
    if (!hinted && rule.origin > 0) {
      PresentationalHints(element, out);
      hinted = true;
    }
    if (Matches(*rule.parsed->compiled, element)) out->combine(*rule.parsed->declarations);
  }
  // No candidate came from the host or the page, so the loop never reached the point where the
  // hints belong.
  if (!hinted) PresentationalHints(element, out);
  if (const Text* inline_ = element->GetAttribute(u"style")) {
    litehtml::style own;
    AddDeclarations(&own, ToUtf8(*inline_));
    out->combine(own);
  }
}

// The value of a property as the declarations give it, with no conversion to pixels. It climbs
// while the property is inherited or says "inherit": a SPAN without a colour in a red P answers
// "red", whereas an undeclared width stops at the element and answers "auto".
Text ComputedValue(Element* element, TextView cssName) {
  Text name = LowerAscii(cssName);
  std::string key = ToUtf8(name);
  const bool inherited = Inherited(name);
  for (Element* e = element; e; e = e->parentElement()) {
    const char* v = e->Computed().declared.get_property(key.c_str());
    if (v && std::string_view(v) != "inherit") return FromUtf8(v);
    // Reached with no declaration here. For a property that is not inherited the search ends, also
    // when a child's "inherit" led up to this element.
    if (!v && !inherited) break;
  }
  // Told apart from "visible" on purpose: ResolvedValue turns this answer into "visible" for a
  // computed style.
  if (name == u"visibility") return u"inherit";
  if (name.rfind(u"border-", 0) == 0 && name.size() > 6 && name.find(u"-color") != Text::npos)
    return ComputedValue(element, u"color");
  // A property that the table does not know, such as one of the page's own, reads as empty text.
  const char16_t* initial = Initial(name);
  return initial ? Text(initial) : Text();
}

// Takes the addresses out of a list such as "url(a.htc) url('b.htc')", here "a.htc" and "b.htc",
// without the white space and quotes around them.
std::vector<Text> BehaviorUrls(TextView value) {
  std::vector<Text> urls;
  size_t at = 0;
  // The search runs on a lowered copy so that "URL(" is found too. ASCII lowering keeps the
  // length, so positions in the copy hold in `value`, from which the address is cut with its case
  // intact.
  while ((at = LowerAscii(value).find(u"url(", at)) != Text::npos) {
    size_t end = value.find(u')', at);
    // An address with no closing parenthesis ends the list; those found before it are kept.
    if (end == TextView::npos) break;
    TextView inside = value.substr(at + 4, end - at - 4);
    while (!inside.empty() && (inside.front() <= u' ' || inside.front() == u'"' || inside.front() == u'\'')) inside.remove_prefix(1);
    while (!inside.empty() && (inside.back() <= u' ' || inside.back() == u'"' || inside.back() == u'\'')) inside.remove_suffix(1);
    if (!inside.empty()) urls.emplace_back(inside);
    at = end + 1;
  }
  return urls;
}

// Turns a script name into a CSS name: "backgroundColor" gives "background-color", and a name
// without capitals comes back unchanged. The float property needs its own line because its script
// names do not follow that pattern.
Text CssName(TextView scriptName) {
  if (scriptName == u"styleFloat" || scriptName == u"cssFloat") return u"float";
  Text out;
  for (char16_t c : scriptName) {
    if (c >= u'A' && c <= u'Z') {
      out += u'-';
      out += static_cast<char16_t>(c + 32);
    } else {
      out += c;
    }
  }
  return out;
}

// Splits a declaration block into names and values without judging the values. Names come out in
// lower case, values keep their case, and each name appears once.
std::vector<Declaration> ParseDeclarations(TextView text) {
  std::vector<Declaration> out;
  size_t i = 0;
  while (i < text.size()) {
    // One declaration up to a ';' outside quotes and parentheses.
    size_t start = i;
    // A semicolon inside url(...) or inside quotes belongs to the value, so the depth and the open
    // quote are tracked until one is found outside both.
    int depth = 0;
    char16_t quote = 0;
    for (; i < text.size(); ++i) {
      char16_t c = text[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == u'"' || c == u'\'') {
        quote = c;
      } else if (c == u'(') {
        ++depth;
      } else if (c == u')') {
        // A closing parenthesis with no partner is ignored; a negative depth would keep the next
        // semicolon from ending the declaration.
        if (depth) --depth;
      } else if (c == u';' && depth == 0) {
        break;
      }
    }
    TextView item = text.substr(start, i - start);
    // Steps over the semicolon. At the end of the text this goes one past the size, which simply
    // ends the outer loop.
    ++i;
    // The first colon separates name and value, so later ones, as in an address with a scheme,
    // stay in the value. An item without a colon is dropped.
    size_t colon = item.find(u':');
    if (colon == TextView::npos) continue;
    auto trim = [](TextView t) {
      while (!t.empty() && t.front() <= u' ') t.remove_prefix(1);
      while (!t.empty() && t.back() <= u' ') t.remove_suffix(1);
      return t;
    };
    Declaration d;
    d.name = LowerAscii(trim(item.substr(0, colon)));
    TextView value = trim(item.substr(colon + 1));
    // The last exclamation mark is tested, and spaces after it are allowed: "red ! important"
    // gives the value "red" with the flag set. Any other word after the mark leaves the value
    // whole.
    size_t bang = value.rfind(u'!');
    if (bang != TextView::npos && EqualNoCase(trim(value.substr(bang + 1)), u"important")) {
      d.important = true;
      value = trim(value.substr(0, bang));
    }
    d.value = value;
    if (d.name.empty()) continue;
    // A repeated name replaces the earlier entry in its place: "color:red;top:0;color:blue" gives
    // color blue and then top 0.
    auto same = std::find_if(out.begin(), out.end(), [&](const Declaration& x) { return x.name == d.name; });
    if (same != out.end()) *same = d;
    else out.push_back(d);
  }
  return out;
}

// The counterpart of ParseDeclarations, in one fixed form: "color:red;top:0!important" is written
// back as "color: red; top: 0 !important;".
Text SerializeDeclarations(const std::vector<Declaration>& declarations) {
  Text out;
  for (const Declaration& d : declarations) {
    if (!out.empty()) out += u' ';
    out += d.name + u": " + d.value + (d.important ? u" !important;" : u";");
  }
  return out;
}

namespace {

bool OneOf(TextView value, std::initializer_list<const char16_t*> words) {
  for (const char16_t* w : words)
    if (EqualNoCase(value, w)) return true;
  return false;
}

// A CSS length: 0, or a number with a unit; a percentage where `percent`.
bool IsLength(TextView v, bool percent, bool negative) {
  // `percent` and `negative` say what the property at hand permits. A minus sign is refused at
  // once when negatives are not allowed, while a plus sign always passes.
  size_t i = 0;
  if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) {
    if (v[i] == u'-' && !negative) return false;
    ++i;
  }
  const size_t digits = i;
  bool dot = false;
  for (; i < v.size() && ((v[i] >= u'0' && v[i] <= u'9') || (v[i] == u'.' && !dot)); ++i)
    if (v[i] == u'.') dot = true;
  // Refuses a value with no digits, such as "px", and a lone dot; ".5em" and "5.em" both pass.
  if (i == digits || (i == digits + 1 && dot)) return false;
  TextView unit = v.substr(i);
  // Without a unit only zero is a length: "0" and "0.0" pass, "5" does not.
  if (unit.empty()) {
    for (size_t k = digits; k < v.size(); ++k)
      if (v[k] != u'0' && v[k] != u'.') return false;
    return true;  // zero needs no unit
  }
  if (unit == u"%") return percent;
  return OneOf(unit, {u"px", u"pt", u"pc", u"in", u"cm", u"mm", u"em", u"ex", u"rem"});
}

bool IsColor(TextView v) {
  if (!v.empty() && v[0] == u'#') {
    // One mark and three or six digits: "#fff" or "#ffffff".
    if (v.size() != 4 && v.size() != 7) return false;
    // A character beyond ASCII is replaced by 0 before the test, since cutting it down to a byte
    // could turn it into a digit by accident.
    for (size_t i = 1; i < v.size(); ++i)
      if (!std::isxdigit(static_cast<unsigned char>(v[i] < 128 ? v[i] : 0))) return false;
    return true;
  }
  Text lower = LowerAscii(v);
  // Only the frame of the function form is looked at; the numbers inside are not checked here.
  if ((lower.rfind(u"rgb(", 0) == 0 || lower.rfind(u"rgba(", 0) == 0) && lower.back() == u')') return true;
  if (OneOf(lower, {u"transparent",
                    u"currentcolor",
                    u"activeborder",
                    u"activecaption",
                    u"appworkspace",
                    u"background",
                    u"buttonface",
                    u"buttonhighlight",
                    u"buttonshadow",
                    u"buttontext",
                    u"captiontext",
                    u"graytext",
                    u"highlight",
                    u"highlighttext",
                    u"inactiveborder",
                    u"inactivecaption",
                    u"inactivecaptiontext",
                    u"infobackground",
                    u"infotext",
                    u"menu",
                    u"menutext",
                    u"scrollbar",
                    u"threeddarkshadow",
                    u"threedface",
                    u"threedhighlight",
                    u"threedlightshadow",
                    u"threedshadow",
                    u"window",
                    u"windowframe",
                    u"windowtext"}))
    return true;
  // Only a plain word is worth looking up as a colour name; digits, spaces or signs rule the value
  // out before litehtml is asked.
  for (char16_t c : lower)
    if (c < u'a' || c > u'z') return false;
  return !litehtml::web_color::resolve_name(ToUtf8(lower).c_str(), nullptr).empty();
}

}  // namespace

// Whether script may assign `value`. Set ignores a value refused here, so a property that gets a
// check must list every keyword pages may use; properties without one accept any text.
bool ValidStyleValue(TextView cssName, TextView value) {
  const Text name = LowerAscii(cssName);
  if (EqualNoCase(value, u"inherit")) return true;
  auto is = [&](std::initializer_list<const char16_t*> names) { return OneOf(name, names); };
  // The length of the name tells the two pairs apart: "width" and "height" are shorter than 7
  // characters and take "auto", while "min-width" and "min-height" do not.
  if (is({u"width", u"height", u"min-width", u"min-height"}))
    return IsLength(value, true, false) || (name.size() < 7 && EqualNoCase(value, u"auto"));
  if (is({u"max-width", u"max-height"})) return IsLength(value, true, false) || EqualNoCase(value, u"none");
  if (is({u"padding-top", u"padding-right", u"padding-bottom", u"padding-left"})) return IsLength(value, true, false);
  if (is({u"margin-top", u"margin-right", u"margin-bottom", u"margin-left", u"top", u"left", u"right", u"bottom"}))
    return IsLength(value, true, true) || EqualNoCase(value, u"auto");
  if (is({u"margin", u"padding"})) {
    // One to four sides.
    size_t count = 0;
    // Checks the sides one by one: "0 auto" is two valid parts for margin, but for padding the
    // second is refused. Only margin takes negative lengths.
    for (size_t i = 0; i < value.size();) {
      while (i < value.size() && value[i] == u' ') ++i;
      size_t start = i;
      while (i < value.size() && value[i] != u' ') ++i;
      if (i == start) break;
      TextView part = value.substr(start, i - start);
      if (!IsLength(part, true, name == u"margin") && !(name == u"margin" && EqualNoCase(part, u"auto"))) return false;
      ++count;
    }
    // Text made of spaces alone has no parts and is refused, as are five parts or more.
    return count >= 1 && count <= 4;
  }
  if (is({u"border-top-width", u"border-right-width", u"border-bottom-width", u"border-left-width"}))
    return IsLength(value, false, false) || OneOf(value, {u"thin", u"medium", u"thick"});
  if (name == u"font-size")
    return IsLength(value, true, false) || OneOf(value, {u"xx-small", u"x-small", u"small", u"medium", u"large",
                                                         u"x-large", u"xx-large", u"smaller", u"larger"});
  if (is({u"color", u"background-color", u"border-top-color", u"border-right-color", u"border-bottom-color",
          u"border-left-color"}))
    return IsColor(value);
  if (name == u"display")
    return OneOf(value, {u"none", u"inline", u"block", u"inline-block", u"list-item", u"table", u"inline-table",
                         u"table-row", u"table-cell", u"table-row-group", u"table-header-group", u"table-footer-group",
                         u"table-column", u"table-column-group", u"table-caption", u"run-in"});
  if (name == u"position") return OneOf(value, {u"static", u"relative", u"absolute", u"fixed"});
  if (name == u"float") return OneOf(value, {u"none", u"left", u"right"});
  if (name == u"clear") return OneOf(value, {u"none", u"left", u"right", u"both"});
  if (name == u"visibility") return OneOf(value, {u"visible", u"hidden", u"collapse"});
  if (is({u"overflow", u"overflow-x", u"overflow-y"})) return OneOf(value, {u"visible", u"hidden", u"scroll", u"auto"});
  if (name == u"text-align") return OneOf(value, {u"left", u"right", u"center", u"justify"});
  if (name == u"font-style") return OneOf(value, {u"normal", u"italic", u"oblique"});
  if (name == u"font-weight")
    return OneOf(value, {u"normal", u"bold", u"bolder", u"lighter", u"100", u"200", u"300", u"400", u"500", u"600",
                         u"700", u"800", u"900"});
  if (name == u"white-space") return OneOf(value, {u"normal", u"pre", u"nowrap", u"pre-wrap", u"pre-line"});
  if (name == u"z-index") {
    if (EqualNoCase(value, u"auto")) return true;
    // An optional sign and then digits only, so "1.5" is refused; the check below catches a sign
    // with nothing after it.
    size_t i = !value.empty() && (value[0] == u'-' || value[0] == u'+') ? 1 : 0;
    if (i == value.size()) return false;
    for (; i < value.size(); ++i)
      if (value[i] < u'0' || value[i] > u'9') return false;
    return true;
  }
  return true;  // the others as given
}

// element.style / runtimeStyle.
StyleObject::StyleObject(Element* element, bool runtime) : element_(element), runtime_(runtime) {}

// The style of a rule in a sheet. With no element behind it, reads and writes go to the shared
// text of the rule, and Set fires no event.
StyleObject::StyleObject(Element* sheetOwner, std::shared_ptr<std::string> rule)
    : element_(nullptr), runtime_(false), sheetOwner_(sheetOwner), rule_(std::move(rule)) {}

// Reads the declarations anew at each call from wherever this object keeps them: its own list for
// the runtime style, the text of the rule, or the style attribute. No copy is cached, so a change
// made to the attribute by other means is seen.
std::vector<Declaration> StyleObject::Current() {
  if (runtime_) return runtimeDeclarations_;
  if (rule_) return ParseDeclarations(RuleDeclarations(*rule_));
  if (!element_) return {};
  const Text* text = element_->GetAttribute(u"style");
  return text ? ParseDeclarations(*text) : std::vector<Declaration>();
}

// Writes the whole list back to the place that Current reads it from.
void StyleObject::Store(const std::vector<Declaration>& declarations) {
  if (runtime_) {
    runtimeDeclarations_ = declarations;
    // The runtime declarations are in no attribute, so the document has to be told explicitly that
    // styles have changed.
    if (element_ && element_->document()) element_->document()->TouchStyle();
    return;
  }
  if (rule_) {
    SetRuleDeclarations(sheetOwner_.get(), rule_.get(), SerializeDeclarations(declarations));
    return;
  }
  if (!element_) return;
  // When the last declaration goes the attribute goes too, instead of staying behind empty.
  if (declarations.empty()) element_->RemoveAttribute(u"style");
  else element_->SetAttribute(u"style", SerializeDeclarations(declarations));
}

Text StyleObject::Get(TextView cssName) {
  Text name = LowerAscii(cssName);
  auto decls = Current();
  // A property written under its own name answers with its text as written; only otherwise does
  // litehtml take the shorthands apart.
  for (const Declaration& d : decls)
    if (d.name == name) return d.value;
  // A longhand of a shorthand that was written (border-top-width of "border: 1px solid").
  litehtml::style parsed;
  std::string text = ToUtf8(SerializeDeclarations(decls));
  parsed.add(text.c_str(), "", nullptr);
  const char* v = parsed.get_property(ToUtf8(name).c_str());
  return v ? FromUtf8(v) : Text();
}

// Looks only at names as they were written and does not take shorthands apart: with "border: 1px
// solid !important" the priority of border-top-width is empty.
Text StyleObject::Priority(TextView cssName) {
  const Text name = LowerAscii(cssName);
  for (const Declaration& d : Current())
    if (d.name == name) return d.important ? u"important" : u"";
  return Text();
}

// Changes one property by rewriting the whole block. Empty text removes it; an existing entry is
// changed where it stands, so its order among the others is kept.
void StyleObject::Set(TextView cssName, TextView value, bool important) {
  Text name = LowerAscii(cssName);
  // An invalid value leaves the property as it was.
  if (!value.empty() && !ValidStyleValue(name, value)) return;
  auto decls = Current();
  auto it = std::find_if(decls.begin(), decls.end(), [&](const Declaration& d) { return d.name == name; });
  if (value.empty()) {
    if (it != decls.end()) decls.erase(it);
  } else if (it != decls.end()) {
    it->value = value;
    it->important = important;
  } else {
    decls.push_back({name, Text(value), important});
  }
  Store(decls);
  // Fired after Store, so that a handler that reads the style back finds the new value. An element
  // outside a document with a window changes silently.
  if (element_ && element_->document() && element_->document()->window()) {
    Ref<EventObject> e = Ref<EventObject>::Adopt(new EventObject());
    e->propertyName = u"style." + Text(cssName);
    FireEvent(element_, u"propertychange", e.get(), false);
  }
}

Text StyleObject::CssText() { return SerializeDeclarations(Current()); }

// Replaces the whole block. The text is only parsed, as a style attribute in markup is, and its
// values do not pass through ValidStyleValue as those given to Set do.
void StyleObject::SetCssText(TextView text) { Store(ParseDeclarations(text)); }

const MemberSet& StyleObject::Members() const {
  // Made once, at the first call, and shared by all style objects. Names that the interface macro
  // does not supply are added by hand.
  static const MemberSet members = [] {
    MemberSet set;
    ZEL_IHTMLSTYLE_MEMBERS(ZEL_NAME)
    set.Add("getPropertyValue", true);
    set.Add("setProperty", true);
    set.Add("removeProperty", true);
    set.Add("getPropertyPriority", true);
    set.Add("cssFloat", false);
    set.Add("opacity", false);
    set.Add("behavior", false);
    set.Add("right", false);
    set.Add("bottom", false);
    set.Add("overflowX", false);
    set.Add("overflowY", false);
    return set;
  }();
  return members;
}

// The result is an untyped pointer, so each branch must first cast to exactly the class that was
// asked for: with several bases their addresses within the object can differ.
void* StyleObject::QueryOwn(REFIID riid) {
  if (riid == IID_IZelPlainObject) return static_cast<DispatchObject*>(this);
  return riid == IID_IHTMLStyle ? static_cast<IHTMLStyle*>(this) : nullptr;
}

// Names with a dash get an identifier on demand and end in the default branch of Member. A name
// without one that is not in Members stays unknown, so a misspelt property is not taken for a
// style.
HRESULT StyleObject::DynamicId(TextView name, DWORD, DISPID* id) {
  // style["background-color"] and the page's own properties ("-zel-...").
  if (name.find(u'-') == TextView::npos) return DISP_E_UNKNOWNNAME;
  *id = MemberDispid(name);
  return S_OK;
}

namespace {
// The number a length starts with, and where its unit begins.
double LeadingNumber(const Text& value, size_t* unitAt) {
  size_t i = 0;
  bool negative = i < value.size() && value[i] == u'-';
  if (negative) ++i;
  double n = 0, scale = 1;
  bool fraction = false;
  for (; i < value.size(); ++i) {
    char16_t c = value[i];
    // The first dot starts the fraction; a second one ends the number.
    if (c == u'.' && !fraction) {
      fraction = true;
    } else if (c >= u'0' && c <= u'9') {
      if (fraction) {
        // Each further digit counts a tenth of the one before: "1.25em" goes 1, 1.2, 1.25 and
        // leaves the unit at position 4. Text that starts with no number gives 0 and position 0.
        scale /= 10;
        n += (c - u'0') * scale;
      } else {
        n = n * 10 + (c - u'0');
      }
    } else {
      break;
    }
  }
  if (unitAt) *unitAt = i;
  return negative ? -n : n;
}

// What follows the number, in lower case: "12PT" gives "pt" and a plain number gives empty text. A
// keyword has no number to skip, so "auto" comes back whole.
Text UnitOf(const Text& value) {
  size_t unitAt = 0;
  LeadingNumber(value, &unitAt);
  return LowerAscii(TextView(value).substr(unitAt));
}

// A length in pixels (96 per inch); em and ex count from a font of `em` pixels, percentages from
// `whole` pixels.
LONG Pixels(const Text& value, double em = 16, double whole = 0) {
  double n = LeadingNumber(value, nullptr);
  const Text unit = UnitOf(value);
  if (unit == u"pt") n = n * 96 / 72;
  else if (unit == u"in") n *= 96;
  else if (unit == u"cm") n = n * 96 / 2.54;
  else if (unit == u"mm") n = n * 96 / 25.4;
  else if (unit == u"pc") n *= 16;
  else if (unit == u"em") n *= em;
  else if (unit == u"ex") n *= em / 2;
  else if (unit == u"%") n = n * whole / 100;
  // Cuts the fraction off towards zero: "10pt" is 13.33 and answers 13. No unit, or one that is
  // not listed, counts as pixels.
  return static_cast<LONG>(n);
}

// What relative lengths of `element`'s property `css` (top, left, width, height, right, bottom)
// count from, as its layout says: the font size of its box and the size of its containing block
// (the offset parent's padding box for a positioned box, the viewport for one held by the page
// itself or fixed, else the parent's content box).
void RelativeBases(Element* element, const Text& css, double* em, double* whole) {
  // Outside a document there is no layout to ask; both outputs then keep what the caller put in
  // them.
  Document* d = element->document();
  if (!d || !element->connected()) return;
  Layout& layout = d->layout();
  *em = layout.FontSize(element);
  const bool across = css == u"width" || css == u"left" || css == u"right";
  const Text position = ComputedValue(element, u"position");
  const bool positioned = position == u"absolute" || position == u"fixed";
  // An absolutely positioned box is held by its offset parent; a fixed one and one in the normal
  // flow begin with the parent element, and the fixed case is then sent to the viewport below.
  Element* holder = positioned && position != u"fixed" ? OffsetParent(element) : element->parentElement();
  ElementBoxes boxes;
  if (position == u"fixed" || (positioned && (!holder || holder->Is(u"BODY") || holder->Is(u"HTML"))) || !holder ||
      !layout.Boxes(holder, &boxes)) {
    // Also the way out when the holder has no boxes of its own.
    const SIZE v = layout.Viewport();
    *whole = across ? v.cx : v.cy;
    return;
  }
  // The holder's padding is part of the area for a positioned box but not for one in the flow: in
  // a holder 200 wide with padding 10 inside that width, "50%" counts from 200 or from 180.
  const RECT& r = positioned ? boxes.padding : boxes.content;
  *whole = across ? r.right - r.left : r.bottom - r.top;
}
}  // namespace

// Serves every member of the style object. Those with a meaning of their own are picked by the
// hash of their name; all others fall through to the end and are read or written as plain CSS
// properties.
HRESULT StyleObject::Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  Text name = MemberName(id);
  switch (MemberHash(id)) {
    case H("cssText"):
      if (put) {
        SetCssText(ArgText(args[0]));
        return S_OK;
      }
      return SetText(result, CssText());
    case H("toString"):
      return SetText(result, u"[object]");
    case H("getAttribute"):
    case H("getPropertyValue"): {
      Text n = ArgText(args[0]);
      // A name with a dash is a CSS name already; one without may be in script form and is
      // converted, so "backgroundColor" and "background-color" reach the same declaration.
      Text v = Get(n.find(u'-') == Text::npos ? CssName(n) : n);
      // The two methods differ only where nothing is set: getAttribute answers null,
      // getPropertyValue empty text.
      return v.empty() && MemberHash(id) == H("getAttribute") ? SetNull(result) : SetText(result, v);
    }
    case H("setAttribute"): {
      const Text n = ArgText(args[0]);
      Set(n.find(u'-') == Text::npos ? CssName(n) : n, ArgText(args[1]));
      return S_OK;
    }
    case H("setProperty"): {
      // A priority other than "important" (or none) leaves the declaration as it was.
      const Text n = ArgText(args[0]);
      const Text priority = args.has(2) ? ArgText(args[2]) : Text();
      if (!priority.empty() && !EqualNoCase(priority, u"important")) return S_OK;
      // After the check above a priority that is not empty can only be "important".
      Set(n.find(u'-') == Text::npos ? CssName(n) : n, ArgText(args[1]), !priority.empty());
      return S_OK;
    }
    case H("getPropertyPriority"): {
      const Text n = ArgText(args[0]);
      return SetText(result, Priority(n.find(u'-') == Text::npos ? CssName(n) : n));
    }
    case H("removeAttribute"):
    case H("removeProperty"): {
      Text n = ArgText(args[0]);
      Text css = n.find(u'-') == Text::npos ? CssName(n) : n;
      // Read before Set erases it, because both methods answer from the old value: one whether
      // there was any, the other its text.
      const Text old = Get(css);
      Set(css, Text());
      return MemberHash(id) == H("removeAttribute") ? SetBool(result, !old.empty()) : SetText(result, old);
    }
    case H("pixelTop"):
    case H("pixelLeft"):
    case H("pixelWidth"):
    case H("pixelHeight"):
    case H("posTop"):
    case H("posLeft"):
    case H("posWidth"):
    case H("posHeight"): {
      // pixelTop and posTop are "top" in pixels and in the value's own unit.
      bool pixel = name.rfind(u"pixel", 0) == 0;
      // Cuts the prefix off: "pixelTop" less 5 characters and "posTop" less 3 both leave "top".
      Text css = LowerAscii(name.substr(pixel ? 5 : 3));
      if (put) {
        if (pixel) {
          std::string n = std::to_string(ArgLong(args[0]));
          Set(css, Text(n.begin(), n.end()) + u"px");
        } else {
          // posWidth keeps the unit the value had (pixels when it had none).
          Text unit = UnitOf(Get(css));
          Set(css, ArgText(args[0]) + (unit.empty() ? Text(u"px") : unit));
        }
        return S_OK;
      }
      if (pixel) {
        const Text value = Get(css);
        const Text unit = UnitOf(value);
        double em = 16, whole = 0;
        // Only em, ex and percentages need the layout; other units convert without the two bases.
        if (element_ && (unit == u"em" || unit == u"ex" || unit == u"%")) RelativeBases(element_, css, &em, &whole);
        return SetLong(result, Pixels(value, em, whole));
      }
      // The bare number in the value's own unit: "12.5pt" answers 12.5.
      return SetDouble(result, LeadingNumber(Get(css), nullptr));
    }
    case H("textDecorationNone"):
    case H("textDecorationUnderline"):
    case H("textDecorationOverline"):
    case H("textDecorationLineThrough"):
    case H("textDecorationBlink"): {
      // "textDecoration" is 14 characters long, so the rest is the keyword, which needs its dash
      // put back in the one case below.
      Text word = LowerAscii(name.substr(14));
      if (word == u"linethrough") word = u"line-through";
      if (put) {
        if (ArgBool(args[0])) Set(u"text-decoration", word);
        return S_OK;
      }
      return SetBool(result, Get(u"text-decoration").find(word) != Text::npos);
    }
    default:
      break;
  }
  // All remaining members, among them the identifiers made by DynamicId, are CSS properties.
  Text css = name.find(u'-') != Text::npos ? name : CssName(name);
  if (put) {
    Set(css, ArgText(args[0]));
    return S_OK;
  }
  return SetText(result, Get(css));
}

// element.currentStyle.
CurrentStyle::CurrentStyle(Element* element, bool resolved) : element_(element), resolved_(resolved) {}

namespace {

Text PixelText(double n) {
  char buffer[32];
  // Six significant digits ("13.3333px", "2.66667px", "16px").
  snprintf(buffer, sizeof buffer, "%.6g", n);
  std::string s = buffer;
  // A negative zero prints as "-0", which would otherwise become "-0px".
  if (s == "-0") s = "0";
  return FromUtf8(s + "px");
}

// Like Pixels but without cutting the fraction off, for answers that PixelText writes out. The
// caller chooses what em and percentages count from.
double PixelsExact(const Text& value, double em, double whole) {
  double n = LeadingNumber(value, nullptr);
  const Text unit = UnitOf(value);
  if (unit == u"pt") return n * 96 / 72;
  if (unit == u"in") return n * 96;
  if (unit == u"cm") return n * 96 / 2.54;
  if (unit == u"mm") return n * 96 / 25.4;
  if (unit == u"pc") return n * 16;
  if (unit == u"em" || unit == u"rem") return n * em;
  if (unit == u"ex") return n * em / 2;
  if (unit == u"%") return n * whole / 100;
  return n;
}

// The font size of `element` in pixels, unrounded (layout's fonts have whole sizes).
double FontPixels(Element* element, Layout* layout) {
  // An inherited size is the computed size of the element that declared it, not its text read
  // again here (a 1.5em inherited from the parent is the parent's size, not 1.5 times it).
  while (element) {
    // Climbs to the element that really declares a size, so that the relative units below count
    // from the parent of that element.
    const char* v = element->Computed().declared.get_property("font-size");
    if (v && std::string_view(v) != "inherit") break;
    element = element->parentElement();
  }
  // Nothing up to the root declares a size. 16 is the initial 12pt in pixels: 12 * 96 / 72.
  if (!element) return 16;
  const Text value = ComputedValue(element, u"font-size");
  const bool number = !value.empty() && ((value.front() >= u'0' && value.front() <= u'9') || value.front() == u'.');
  // A keyword such as "small" or "larger" has no number to convert, so the size that layout
  // settled on is taken.
  if (!number) return layout ? layout->FontSize(element) : 16;
  const Text unit = UnitOf(value);
  // The parent's size is needed only for relative units. With a parent of 20 pixels, "1.5em" and
  // "150%" both give 30. Each call begins one element higher, and a null parent answers 16, so the
  // recursion ends.
  const double parent = unit == u"em" || unit == u"ex" || unit == u"%" || unit == u"rem"
                            ? FontPixels(element->parentElement(), layout)
                            : 16;
  return PixelsExact(value, parent, parent);
}

// The element whose declaration gives `element` its value of `css` (itself, or the ancestor an
// inherited or "inherit" value comes from); `element` when none declares it.
Element* DeclaringElement(Element* element, const Text& css) {
  // Must climb by the same steps as ComputedValue, since ResolvedValue takes the text from one and
  // the element to count from out of the other.
  const std::string key = ToUtf8(css);
  const bool inherited = Inherited(css);
  for (Element* e = element; e; e = e->parentElement()) {
    const char* v = e->Computed().declared.get_property(key.c_str());
    if (v && std::string_view(v) != "inherit") return e;
    if (!v && !inherited) break;
  }
  return element;
}

// What window.getComputedStyle answers for `css` of `element`.
Text ResolvedValue(Element* element, const Text& css) {
  Text value = ComputedValue(element, css);
  // currentStyle answers "inherit" where nothing sets it; the computed value is the initial one.
  if (css == u"visibility" && value == u"inherit") return u"visible";
  Document* d = element->document();
  // Null for an element outside the page, in which case the answers below fall back to what the
  // declarations alone can tell.
  Layout* layout = d && element->connected() ? &d->layout() : nullptr;
  ElementBoxes boxes;
  const bool laid = layout && layout->Boxes(element, &boxes);
  if (css == u"width" || css == u"height") {
    // The content box, whatever the box-sizing: the platform's browser in the loader's standards
    // mode answers so (other browsers answer a border box's width as its border box's).
    if (!laid || boxes.inlineBox) return u"auto";
    const RECT& c = boxes.content;
    // The size comes from layout and not from the declaration, so "width: 50%" answers in pixels.
    return PixelText(css == u"width" ? c.right - c.left : c.bottom - c.top);
  }
  const bool border =
      css.rfind(u"border-", 0) == 0 && css.size() > 13 && css.compare(css.size() - 6, 6, u"-width") == 0;
  if (border) {
    // Cuts "-width" off and asks for the style of the same side: "border-top-width" leads to
    // "border-top-style". A border that is not drawn has no width, whatever was declared.
    const Text style = ComputedValue(element, css.substr(0, css.size() - 6) + u"-style");
    if (style.empty() || style == u"none" || style == u"hidden") return u"0px";
    if (value == u"thin") return u"1px";
    if (value == u"medium" || value.empty()) return u"3px";
    if (value == u"thick") return u"5px";
  }
  static const char16_t* const kLengths[] = {
      u"margin-top",     u"margin-right", u"margin-bottom", u"margin-left",    u"padding-top", u"padding-right",
      u"padding-bottom", u"padding-left", u"top",           u"left",           u"right",       u"bottom",
      u"font-size",      u"text-indent",  u"line-height",   u"letter-spacing", u"word-spacing"};
  bool length = border;
  for (const char16_t* n : kLengths) length = length || css == n;
  if (length) {
    // Keywords with no length behind them are answered as they are, and an unset value as zero.
    if (value.empty() || value == u"auto" || value == u"normal") return value.empty() ? Text(u"0px") : value;
    // Any other value that does not start like a number is a keyword; only for font-size does it
    // stand for a length, which layout knows.
    if (value.front() != u'-' && value.front() != u'.' && (value.front() < u'0' || value.front() > u'9')) {
      if (css != u"font-size") return value;
      return PixelText(layout ? layout->FontSize(element) : 16);
    }
    // Relative lengths count from the element that declared them: an inherited value is that
    // element's computed one.
    Element* from = css == u"font-size" ? element : DeclaringElement(element, css);
    double em = FontPixels(css == u"font-size" ? element->parentElement() : from, layout), whole = 0;
    if (css == u"font-size") em = FontPixels(element, layout);
    // Percentages of line-height count from the font size. The others count from the content width
    // of the box around the declaring element: "10%" in a parent 300 wide gives 30px, and 0px if
    // that parent has no box.
    if (UnitOf(value) == u"%") {
      ElementBoxes outer;
      if (css == u"font-size" || css == u"line-height") {
        whole = em;
      } else if (Element* parent = from->parentElement(); parent && layout && layout->Boxes(parent, &outer)) {
        whole = outer.content.right - outer.content.left;
      }
    }
    if (css == u"font-size") return PixelText(em);
    return PixelText(PixelsExact(value, em, whole));
  }
  if (css == u"font-weight") {
    // The two common keywords have numbers; values such as "bolder" are answered as written.
    if (value == u"bold") return u"700";
    if (value == u"normal") return u"400";
    return value;
  }
  if (css == u"color" || css == u"background-color" ||
      (css.rfind(u"border-", 0) == 0 && css.size() > 13 && css.compare(css.size() - 6, 6, u"-color") == 0)) {
    // A transparent colour keeps its name, as the platform's browser in the loader's mode answers
    // it (other browsers write rgba(0, 0, 0, 0)).
    if (value.empty() || value == u"transparent" || !IsColor(value)) return value;
    // Names and hex forms both come out as numbers: "red" and "#f00" answer "rgb(255, 0, 0)". The
    // alpha part is not written.
    const litehtml::web_color c = litehtml::web_color::from_string(ToUtf8(value).c_str(), nullptr);
    char buffer[40];
    snprintf(buffer, sizeof buffer, "rgb(%d, %d, %d)", c.red, c.green, c.blue);
    return FromUtf8(buffer);
  }
  return value;
}

}  // namespace

// The one point where the two uses part: the resolved form answers lengths in pixels and colours
// as numbers, the other the declared text.
Text CurrentStyle::Value(const Text& cssName) {
  return resolved_ ? ResolvedValue(element_.get(), cssName) : ComputedValue(element_.get(), cssName);
}

// Built once and shared by all objects of this class, like the list of StyleObject.
const MemberSet& CurrentStyle::Members() const {
  static const MemberSet members = [] {
    MemberSet set;
    ZEL_IHTMLCURRENTSTYLE_MEMBERS(ZEL_NAME)
    set.Add("getPropertyValue", true);
    set.Add("opacity", false);
    return set;
  }();
  return members;
}

void* CurrentStyle::QueryOwn(REFIID riid) {
  if (riid == IID_IZelPlainObject) return static_cast<DispatchObject*>(this);
  return riid == IID_IHTMLCurrentStyle ? static_cast<IHTMLCurrentStyle*>(this) : nullptr;
}

// As for StyleObject, only a name with a dash is accepted without being listed.
HRESULT CurrentStyle::DynamicId(TextView name, DWORD, DISPID* id) {
  if (name.find(u'-') == TextView::npos) return DISP_E_UNKNOWNNAME;
  *id = MemberDispid(name);
  return S_OK;
}

HRESULT CurrentStyle::Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  // This style is read-only: an assignment is refused before any member is looked at.
  if (flags & DISPATCH_PROPERTYPUT) return DISP_E_MEMBERNOTFOUND;
  Text name = MemberName(id);
  switch (MemberHash(id)) {
    case H("getAttribute"):
    case H("getPropertyValue"): {
      Text n = ArgText(args[0]);
      Text v = Value(n.find(u'-') == Text::npos ? CssName(n) : n);
      // A property of the page's own ("DrawEnabled: no") is kept under its name as written.
      if (v.empty() && n.find(u'-') == Text::npos) v = Value(n);
      return v.empty() && MemberHash(id) == H("getAttribute") ? SetNull(result) : SetText(result, v);
    }
    case H("clipTop"):
    case H("clipRight"):
    case H("clipBottom"):
    case H("clipLeft"):
      return SetText(result, u"auto");
    case H("margin"):
    case H("padding"):
    case H("borderWidth"):
    case H("borderStyle"):
    case H("borderColor"): {
      // The four sides, as the platform writes shorthands of computed values.
      Text base = CssName(name);
      Text suffix;
      // "borderWidth" has become "border-width": the suffix is "-width" and the base "border", so
      // the first side reads "border-top-width". Margin and padding have no suffix and read
      // "margin-top" and so on.
      if (base.rfind(u"border-", 0) == 0) {
        suffix = base.substr(6);
        base = u"border";
      }
      Text out;
      // All four sides are written out in this order even when they are equal: "1px 1px 1px 1px",
      // not "1px".
      for (const char16_t* side : {u"-top", u"-right", u"-bottom", u"-left"}) {
        if (!out.empty()) out += u' ';
        out += Value(base + side + suffix);
      }
      return SetText(result, out);
    }
    default:
      break;
  }
  // The remaining members are single properties, under their CSS name if it has a dash and
  // converted from the script name if not.
  Text css = name.find(u'-') != Text::npos ? name : CssName(name);
  return SetText(result, Value(css));
}

}  // namespace html
