// Style: the style attribute as an object (element.style, IHTMLStyle), the document's style
// sheets, and the cascade that answers element.currentStyle (IHTMLCurrentStyle).
//
// CSS text is parsed by litehtml's parser (the one the layout engine reads): declarations with
// its shorthand expansion, sheets into its selectors. Selectors are matched here against the
// document model, rules applied in specificity and source order, then the style attribute, with
// !important honoured. Inherited properties come from the parent; others answer their initial
// value. The cascaded declarations of an element are kept (ComputedStyle) until the document's
// style version moves, and layout reads the same record.
#pragma once

#include <litehtml.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "html/dom.h"

namespace html {

class Document;

struct ComputedStyle {
  litehtml::style declared;  // every rule that matched, and the style attribute
};

// The style sheets of a document: <style> elements and loaded <link rel=stylesheet> sheets.
class StyleSheets {
 public:
  explicit StyleSheets(Document* document);
  ~StyleSheets();
  // The declarations that apply to `element` (rules, then its style attribute).
  void Cascade(const Element* element, litehtml::style* out);
  // Whether a selector of the sheets tests attribute `name` ("[value=x]").
  bool ReadsAttribute(TextView name);
  // Whether a selector of the sheets tests :focus.
  bool ReadsFocus();
  // Forgets the kept style of what a change of `subject` (in the tree) can restyle: its subtree,
  // and the siblings and parent whose selectors look at it. `moved`: it was just inserted or is
  // about to be removed; otherwise an attribute of it changed. False when the rules are not those
  // the kept styles were made with (they are all out of date then). `forgotten` (may be null)
  // gets the elements whose subtrees forgot theirs.
  bool ForgetAround(Node* subject, bool moved, std::vector<Element*>* forgotten = nullptr);
  // Whether a media query of the sheets answers otherwise for the viewport and screen there are
  // now than when the rules were chosen (then the style must be computed again).
  bool MediaChanged();

 private:
  struct Rule;
  struct Index;
  void Rebuild();
  // The media queries met (each once) and what they answered.
  std::vector<std::pair<litehtml::media_query_list::ptr, bool>> media_;
  Document* document_;
  unsigned long long builtVersion_ = 0;
  std::vector<std::unique_ptr<Rule>> rules_;  // sorted by specificity, then order
  std::unique_ptr<Index> index_;
  // What the rules' selectors look at beside an element's subtree: the element just before it
  // (:last-child), just after it (:first-child, "+"), every one after it ("~", or a sibling test
  // farther left in a selector), whether its parent has children (:empty).
  struct Reach {
    bool previous = false, next = false, following = false, empty = false, focus = false;
  } reach_;
  std::vector<uint32_t> candidates_;  // kept between cascades for its room
};

// What media queries test: a screen with the document's viewport and the desktop's size.
litehtml::media_features ScreenFeatures(SIZE viewport);

// Computed value of CSS property `name` ("background-color") of `element` as text; inherited
// properties climb to the parents; "" when no rule and no initial value apply.
Text ComputedValue(Element* element, TextView cssName);
// The URLs of a "behavior" value ("url(#default#Name) url(x.htc)"), in order.
std::vector<Text> BehaviorUrls(TextView value);
// "backgroundColor" -> "background-color", "styleFloat"/"cssFloat" -> "float".
Text CssName(TextView scriptName);

// Declarations of a style attribute, kept in the order written.
struct Declaration {
  Text name;  // lower case
  Text value;
  bool important = false;
};
std::vector<Declaration> ParseDeclarations(TextView text);
// Adds declarations' text to a style of litehtml, a shorthand that is "inherit" as its longhands.
void AddDeclarations(litehtml::style* out, const std::string& text);
// Whether `value` is one property `cssName` takes (lengths with units, colours, its keywords);
// properties not checked here take any value.
bool ValidStyleValue(TextView cssName, TextView value);
Text SerializeDeclarations(const std::vector<Declaration>& declarations);

// element.style and element.runtimeStyle. The inline style reads and writes the element's style
// attribute; the runtime style keeps its own declarations, which win over every other.
class StyleObject : public DispatchObject, public ImplIHTMLStyle<StyleObject> {
 public:
  StyleObject(Element* element, bool runtime);
  // The style of a rule of the sheet of `sheetOwner` (CSSStyleRule.style).
  StyleObject(Element* sheetOwner, std::shared_ptr<std::string> rule);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return DispatchObject::QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return DispatchObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DispatchObject::Release(); }

  Text Get(TextView cssName);
  // An empty value removes the declaration; `important` gives it the !important priority.
  void Set(TextView cssName, TextView value, bool important = false);
  // "important" or "" for a declaration of the style.
  Text Priority(TextView cssName);
  Text CssText();
  void SetCssText(TextView text);
  void Detach() { element_ = nullptr; }

 protected:
  const MemberSet& Members() const override;
  HRESULT Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                 IServiceProvider* caller) override;
  void* QueryOwn(REFIID riid) override;
  HRESULT DynamicId(TextView name, DWORD grfdex, DISPID* id) override;

 private:
  std::vector<Declaration> Current();
  void Store(const std::vector<Declaration>& declarations);
  Element* element_;  // the element holds this object
  bool runtime_;
  Ref<Element> sheetOwner_;            // of a rule's style
  std::shared_ptr<std::string> rule_;  // the rule's text
  std::vector<Declaration> runtimeDeclarations_;
};

// element.currentStyle: cascaded values, read only. With `resolved`, window.getComputedStyle's
// answers: lengths in pixels (sizes as laid out), colours as rgb(), weights as numbers.
class CurrentStyle : public DispatchObject, public ImplIHTMLCurrentStyle<CurrentStyle> {
 public:
  explicit CurrentStyle(Element* element, bool resolved = false);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return DispatchObject::QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return DispatchObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DispatchObject::Release(); }

 protected:
  const MemberSet& Members() const override;
  HRESULT Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                 IServiceProvider* caller) override;
  void* QueryOwn(REFIID riid) override;
  HRESULT DynamicId(TextView name, DWORD grfdex, DISPID* id) override;

 private:
  Text Value(const Text& cssName);
  Ref<Element> element_;
  bool resolved_;
};

}  // namespace html
