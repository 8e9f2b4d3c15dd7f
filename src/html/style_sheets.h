// The document's style sheets as page script sees them: document.styleSheets, each sheet's rules
// (cssRules, the platform's rules), insertRule and deleteRule, and each rule's selectorText,
// cssText and style.
//
// A sheet belongs to its <style> or <link rel=stylesheet> element. Its rules are cut from the
// sheet's text when script first reads them; once script changed them they are the sheet the
// cascade reads (StyleSheets::Rebuild asks SheetText), until the element's own text changes,
// which makes the sheet anew from that text as browsers do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "html/dom.h"

namespace html {

struct SheetRules {
  std::string source;                               // the text the rules were cut from
  std::vector<std::shared_ptr<std::string>> rules;  // each "p { color: red }"
  bool changed = false;                             // script changed them: they are the sheet
  // What script has of the sheet and of these rules: one object each while they last. They do
  // not hold the element; when these rules go (with the element, or cut anew from a changed
  // text) the objects lose it (the sheet's object moves to the new rules).
  Ref<DispatchObject> sheetObject;
  std::vector<std::pair<const std::string*, Ref<DispatchObject>>> ruleObjects;
  SheetRules() = default;
  SheetRules(const SheetRules&) = delete;
  SheetRules& operator=(const SheetRules&) = delete;
  ~SheetRules();
};

// The text the cascade reads for the sheet of a <style> or <link> element.
std::string SheetText(const Element* owner);
// Whether `element` holds a style sheet (a <style>, or a <link rel=stylesheet>).
bool HoldsStyleSheet(const Element* element);
// The declarations of one rule's text ("color: red" of "p { color: red }").
Text RuleDeclarations(const std::string& rule);
// Writes a rule's declarations anew: the sheet of `owner` is then its rules.
void SetRuleDeclarations(Element* owner, std::string* rule, TextView declarations);
// document.styleSheets of `document`: live, in document order.
Ref<DispatchObject> NewStyleSheetList(Document* document);

}  // namespace html
