// Style sheets and their rules as objects of page script (see style_sheets.h).
#include "html/style_sheets.h"

#include <functional>

#include "html/document.h"
#include "html/parser.h"
#include "html/style.h"

namespace html {

namespace {

// Where a comment, a quoted string or nothing special starts at `i`: the index past it.
size_t SkipOpaque(const std::string& t, size_t i) {
  if (t.compare(i, 2, "/*") == 0) {
    const size_t end = t.find("*/", i + 2);
    return end == std::string::npos ? t.size() : end + 2;
  }
  if (t[i] == '"' || t[i] == '\'') {
    const char quote = t[i];
    // A backslash steps over the character after it, so an escaped quote does not end the string.
    // With a backslash as the last character i can pass the end, which the min below brings back
    // to t.size().
    for (++i; i < t.size() && t[i] != quote; ++i)
      if (t[i] == '\\') ++i;
    return std::min(i + 1, t.size());
  }
  return i;
}

// The rules of a sheet's text: each up to the end of its block (or its ';' for an at-rule
// without one), comments between rules dropped.
std::vector<std::shared_ptr<std::string>> SplitRules(const std::string& text) {
  // Each rule gets its own shared string because a RuleObject and its StyleObject hold the same
  // one: an edit through them changes the sheet's rule in place, and the address identifies the
  // rule when its index moves.
  std::vector<std::shared_ptr<std::string>> rules;
  size_t i = 0;
  while (i < text.size()) {
    // Compared as unsigned, so that bytes of UTF-8 sequences, negative where char is signed, do
    // not count as blanks.
    if (static_cast<unsigned char>(text[i]) <= ' ') {
      ++i;
      continue;
    }
    // The HTML comment marks are dropped only between rules, four characters for the opening one
    // and three for the closing one; the text between them is still read as rules.
    if (text.compare(i, 2, "/*") == 0 || text.compare(i, 4, "<!--") == 0 || text.compare(i, 3, "-->") == 0) {
      i = text.compare(i, 2, "/*") == 0 ? SkipOpaque(text, i) : i + (text[i] == '<' ? 4 : 3);
      continue;
    }
    const size_t start = i;
    int depth = 0;
    while (i < text.size()) {
      // Comments and strings are stepped over whole, so a brace or semicolon inside them, as in
      // content: "}", neither changes the depth nor ends the rule. They stay in the rule's text.
      const size_t past = SkipOpaque(text, i);
      if (past != i) {
        i = past;
        continue;
      }
      const char c = text[i++];
      if (c == '{') ++depth;
      // Only the brace that brings the depth back to 0 ends the rule. "@media print { p { color:
      // red } }" counts 1, 2, 1, 0 and stays one rule; a stray closing brace at depth 0 is kept as
      // part of the text.
      if (c == '}' && depth > 0 && --depth == 0) break;
      // Semicolons between declarations are at depth 1 or more, so this ends only rules without a
      // block, such as "@import url(a.css);".
      if (c == ';' && depth == 0) break;
    }
    std::string rule = text.substr(start, i - start);
    while (!rule.empty() && static_cast<unsigned char>(rule.back()) <= ' ') rule.pop_back();
    rules.push_back(std::make_shared<std::string>(std::move(rule)));
  }
  return rules;
}

std::string SourceOf(const Element* owner) {
  return owner->Is(u"STYLE") ? ToUtf8(owner->TextContent()) : owner->linkedStyle;
}

// The rules of the sheet of `owner`, cut again when its text changed since; the sheet's object
// stays the sheet's.
SheetRules& RulesOf(Element* owner) {
  // The source is fetched and compared on each call, so no one has to announce a text change. A
  // call that finds a new text replaces the whole record: a SheetRules reference from an earlier
  // call must not be used after it, and rules edited by script give way to those of the new text.
  std::string source = SourceOf(owner);
  if (!owner->sheetRules || owner->sheetRules->source != source) {
    auto fresh = std::make_shared<SheetRules>();
    fresh->rules = SplitRules(source);
    fresh->source = std::move(source);
    // Taken over before the old record goes, since ~SheetRules detaches the sheet object it still
    // has. The rule objects are left behind on purpose: their rules are gone, and the destructor
    // detaches them.
    if (owner->sheetRules) fresh->sheetObject = std::move(owner->sheetRules->sheetObject);
    owner->sheetRules = std::move(fresh);
  }
  return *owner->sheetRules;
}

// To be called after every edit of a rule or of the list. Without the changed flag SheetText would
// go on answering the source text, and TouchSheets tells the document that its sheets are
// different.
void RulesChanged(Element* owner) {
  if (owner->sheetRules) owner->sheetRules->changed = true;
  if (Document* d = owner->document()) d->TouchSheets();
}

Text Trimmed(std::string_view t) {
  while (!t.empty() && static_cast<unsigned char>(t.front()) <= ' ') t.remove_prefix(1);
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= ' ') t.remove_suffix(1);
  return FromUtf8(std::string(t));
}

// The part of a rule before its block: "p, div" of "p, div { ... }", spaces made single.
Text Prelude(const std::string& rule) {
  // Without a brace find gives npos and substr takes the whole text, so "@import url(a.css);" is
  // its own prelude.
  const size_t brace = rule.find('{');
  std::string out;
  for (char c : rule.substr(0, brace)) {
    if (static_cast<unsigned char>(c) <= ' ') {
      // A run of blanks adds one space and leading blanks add none; the one space that may be left
      // at the end goes in Trimmed.
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  return Trimmed(out);
}

bool IsIndex(TextView name, size_t* index) {
  // Nine digits give at most 999999999, which fits a 32-bit LONG or DISPID, so the sum below
  // cannot overflow.
  if (name.empty() || name.size() > 9) return false;
  size_t n = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + static_cast<size_t>(c - u'0');
  }
  *index = n;
  return true;
}

// A live list of objects by index (styleSheets, cssRules): length, item(i) and [i].
class ObjectList : public DispatchObject {
 public:
  // The list stores no items. Both functions are asked again at each access, which is what makes
  // it live; what they capture must keep their source alive as long as the list.
  ObjectList(std::function<size_t()> count, std::function<Ref<DispatchObject>(size_t)> at)
      : count_(std::move(count)), at_(std::move(at)) {}

 protected:
  const MemberSet& Members() const override {
    static const MemberSet members = [] {
      MemberSet set;
      set.Add("length", false);
      set.Add("item", true);
      return set;
    }();
    return members;
  }
  void* QueryOwn(REFIID riid) override {
    return riid == IID_IZelPlainObject ? static_cast<DispatchObject*>(this) : nullptr;
  }
  HRESULT DynamicId(TextView name, DWORD, DISPID* id) override {
    size_t index = 0;
    // An index past the end is an unknown name here, while item(i) with the same index answers
    // null through ItemAt.
    if (!IsIndex(name, &index) || index >= count_()) return DISP_E_UNKNOWNNAME;
    *id = kDynamicBase + static_cast<DISPID>(index);
    return S_OK;
  }
  HRESULT NextDynamicId(DISPID after, DISPID* next) override {
    // Enumeration starts at 0 from DISPID_STARTENUM or from a fixed member's id, then goes one
    // past the index held in `after`. With two items it gives 0, 1, then S_FALSE.
    const size_t i =
        after == DISPID_STARTENUM || after < kDynamicBase ? 0 : static_cast<size_t>(after - kDynamicBase) + 1;
    if (i >= count_()) return S_FALSE;
    *next = kDynamicBase + static_cast<DISPID>(i);
    return S_OK;
  }
  Text DynamicName(DISPID id) override {
    const std::string digits = std::to_string(id - kDynamicBase);
    return Text(digits.begin(), digits.end());
  }
  HRESULT Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO*, IServiceProvider*) override {
    // Writes are accepted and ignored, so a script that assigns to length or to an index gets no
    // error.
    if (flags & DISPATCH_PROPERTYPUT) return S_OK;
    // The id holds only the position. If the list shrank since DynamicId gave it out, ItemAt
    // checks the count again and answers null.
    if (id >= kDynamicBase && id < kExpandoBase) return ItemAt(static_cast<LONG>(id - kDynamicBase), result);
    switch (MemberHash(id)) {
      case H("length"):
        return SetLong(result, static_cast<LONG>(count_()));
      case H("item"):
        return ItemAt(ArgLong(args[0], -1), result);
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  HRESULT ItemAt(LONG index, VARIANT* result) {
    if (index < 0 || static_cast<size_t>(index) >= count_()) return SetNull(result);
    Ref<DispatchObject> object = at_(static_cast<size_t>(index));
    return SetDispatch(result, object ? object->dispatch() : nullptr);
  }
  std::function<size_t()> count_;
  std::function<Ref<DispatchObject>(size_t)> at_;
};

// One rule of a sheet.
class RuleObject : public DispatchObject {
 public:
  RuleObject(Element* owner, std::shared_ptr<std::string> rule) : owner_(owner), rule_(std::move(rule)) {}
  // The rule left its sheet (deleted, or the sheet's text changed or the sheet went).
  void Detach() { owner_ = nullptr; }

 protected:
  const MemberSet& Members() const override {
    static const MemberSet members = [] {
      MemberSet set;
      for (const char* n : {"selectorText", "cssText", "style", "type", "parentStyleSheet"}) set.Add(n, false);
      return set;
    }();
    return members;
  }
  void* QueryOwn(REFIID riid) override {
    return riid == IID_IZelPlainObject ? static_cast<DispatchObject*>(this) : nullptr;
  }
  HRESULT Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO*, IServiceProvider*) override {
    const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    // SplitRules starts a rule at its first visible character, so the first one is enough to tell
    // an at-rule.
    const bool atRule = !rule_->empty() && rule_->front() == '@';
    switch (MemberHash(id)) {
      case H("selectorText"):
        if (put) {
          const Text selector = ArgText(args[0]);
          // An at-rule has no selector to replace, and an empty one would leave a block without a
          // prelude; both writes are ignored without an error.
          if (atRule || selector.empty()) return S_OK;
          *rule_ = ToUtf8(selector) + " { " + ToUtf8(RuleDeclarations(*rule_)) + " }";
          // A detached rule still takes the new text, but there is no sheet left to tell.
          if (owner_) RulesChanged(owner_);
          return S_OK;
        }
        return atRule ? SetNull(result) : SetText(result, Prelude(*rule_));
      case H("cssText"): {
        // An at-rule is answered as written. A style rule is composed again below: "p{color:red}"
        // reads "p { color: red; }", and one without declarations "p { }".
        if (put || atRule) return put ? S_OK : SetText(result, FromUtf8(*rule_));
        const Text declarations = RuleDeclarations(*rule_);
        return SetText(result, Prelude(*rule_) + u" { " + declarations + (declarations.empty() ? u"}" : u" }"));
      }
      case H("style"): {
        if (put || atRule) return put ? S_OK : SetNull(result);
        // Each read makes a new StyleObject, but all share rule_, so a declaration set through one
        // is read by the others. owner_ is null for a detached rule, whose style then edits the
        // text alone.
        Ref<StyleObject> style = Ref<StyleObject>::Adopt(new StyleObject(owner_, rule_));
        return SetDispatch(result, style->dispatch());
      }
      case H("type"):
        // 1: a style rule, 3: @import, 4: @media, 0: other at-rules.
        if (put) return S_OK;
        if (!atRule) return SetLong(result, 1);
        if (rule_->compare(0, 7, "@import") == 0) return SetLong(result, 3);
        return SetLong(result, rule_->compare(0, 6, "@media") == 0 ? 4 : 0);
      case H("parentStyleSheet"): {
        if (put) return S_OK;
        DispatchObject* sheet = owner_ && owner_->sheetRules ? owner_->sheetRules->sheetObject.get() : nullptr;
        return SetDispatch(result, sheet ? sheet->dispatch() : nullptr);
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  // A plain pointer, because a counted one would close a ring: element, its SheetRules, the rule
  // object, and the element again. Detach must therefore run before the element goes.
  Element* owner_;  // while the rule is one of its sheet's (the sheet's rules hold this object)
  // Shared with the sheet's list, so the text outlives deleteRule for a script that still holds
  // this object.
  std::shared_ptr<std::string> rule_;
};

// The object of rule `index` of the sheet of `owner`: one for the rule while it is the sheet's.
Ref<DispatchObject> RuleObjectOf(Element* owner, size_t index) {
  SheetRules& sheet = RulesOf(owner);
  if (index >= sheet.rules.size()) return Ref<DispatchObject>();
  // The key is the string's address, not the index: after insertRule(…, 0) the rule at 0 is at 1,
  // and script must still get the same object for it.
  const std::string* rule = sheet.rules[index].get();
  for (const auto& [text, object] : sheet.ruleObjects)
    if (text == rule) return object;
  Ref<DispatchObject> object = Ref<DispatchObject>::Adopt(new RuleObject(owner, sheet.rules[index]));
  sheet.ruleObjects.emplace_back(rule, object);
  return object;
}

// A rule leaves the sheet: its object no longer names it.
void ForgetRuleObject(SheetRules& sheet, const std::string* rule) {
  // A rule has an entry only once script has asked for its object, so finding none is normal.
  for (auto it = sheet.ruleObjects.begin(); it != sheet.ruleObjects.end(); ++it) {
    if (it->first != rule) continue;
    // Detached before the erase, which may drop the last reference to the object.
    static_cast<RuleObject*>(it->second.get())->Detach();
    sheet.ruleObjects.erase(it);
    return;
  }
}

// The sheet of a <style> or <link> element.
class SheetObject : public DispatchObject {
 public:
  explicit SheetObject(Element* owner) : owner_(owner) {}
  void Detach() { owner_ = nullptr; }

 protected:
  const MemberSet& Members() const override {
    static const MemberSet members = [] {
      MemberSet set;
      for (const char* n : {"cssRules", "rules", "ownerNode", "owningElement", "type", "href"}) set.Add(n, false);
      set.Add("insertRule", true);
      set.Add("deleteRule", true);
      return set;
    }();
    return members;
  }
  void* QueryOwn(REFIID riid) override {
    return riid == IID_IZelPlainObject ? static_cast<DispatchObject*>(this) : nullptr;
  }
  HRESULT Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                 IServiceProvider*) override {
    const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    Element* owner = owner_;
    // A sheet whose element went has no rules and no owner.
    if (!owner) return put ? S_OK : DetachedMember(id, result);
    switch (MemberHash(id)) {
      case H("cssRules"):
      case H("rules"): {
        if (put) return S_OK;
        // The list holds the element by reference, so it works even when script keeps nothing but
        // the list. It goes through RulesOf at each access and so follows a changed text.
        Ref<Element> hold(owner);
        Ref<ObjectList> list = Ref<ObjectList>::Adopt(
            new ObjectList([hold] { return RulesOf(hold.get()).rules.size(); },
                           [hold](size_t i) -> Ref<DispatchObject> { return RuleObjectOf(hold.get(), i); }));
        return SetDispatch(result, list->dispatch());
      }
      case H("insertRule"): {
        SheetRules& sheet = RulesOf(owner);
        // Without a second argument the rule goes in front. An index equal to the count is allowed
        // and appends: with 2 rules, 0 to 2 are valid.
        const LONG index = args.has(1) ? ArgLong(args[1], -1) : 0;
        if (index < 0 || static_cast<size_t>(index) > sheet.rules.size())
          return RaiseError(excep, E_INVALIDARG, u"IndexSizeError");
        // Cut and checked before the list is touched, so a refused text leaves the sheet as it
        // was. An empty text gives no rule, "a {} b {}" gives two and "{}" has no prelude; each is
        // a SyntaxError.
        auto fresh = SplitRules(ToUtf8(ArgText(args[0])));
        // One rule, with its block (or an at-rule): anything else is not a rule.
        if (fresh.size() != 1 || (fresh[0]->front() != '@' && fresh[0]->find('{') == std::string::npos) ||
            Prelude(*fresh[0]).empty())
          return RaiseError(excep, E_INVALIDARG, u"SyntaxError");
        sheet.rules.insert(sheet.rules.begin() + index, fresh[0]);
        RulesChanged(owner);
        return SetLong(result, index);
      }
      case H("deleteRule"): {
        SheetRules& sheet = RulesOf(owner);
        const LONG index = ArgLong(args[0], -1);
        if (index < 0 || static_cast<size_t>(index) >= sheet.rules.size())
          return RaiseError(excep, E_INVALIDARG, u"IndexSizeError");
        // Done while the index still names the rule; after the erase it would name the next one.
        ForgetRuleObject(sheet, sheet.rules[static_cast<size_t>(index)].get());
        sheet.rules.erase(sheet.rules.begin() + index);
        RulesChanged(owner);
        return S_OK;
      }
      case H("ownerNode"):
      case H("owningElement"):
        return put ? S_OK : SetDispatch(result, owner->dispatch());
      case H("type"):
        return put ? S_OK : SetText(result, u"text/css");
      case H("href"): {
        if (put) return S_OK;
        // A <style> element, a link without the attribute and an element outside a document all
        // answer null.
        const Text* href = owner->Is(u"LINK") ? owner->GetAttribute(u"href") : nullptr;
        return href && owner->document() ? SetText(result, owner->document()->ResolveUrl(*href)) : SetNull(result);
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  // Methods fail with E_ACCESSDENIED, since there is nothing left to edit, while properties other
  // than type read as null, so script can still look at a sheet it kept.
  HRESULT DetachedMember(DISPID id, VARIANT* result) {
    switch (MemberHash(id)) {
      case H("type"):
        return SetText(result, u"text/css");
      case H("insertRule"):
      case H("deleteRule"):
        return E_ACCESSDENIED;
      default:
        return SetNull(result);
    }
  }
  Element* owner_;  // while the element holds this object as its sheet's
};

// The object of the sheet of `owner`: one for the element's life.
Ref<DispatchObject> SheetObjectOf(Element* owner) {
  // RulesOf hands the object on when the text changes, so script sees the same sheet before and
  // after.
  SheetRules& sheet = RulesOf(owner);
  if (!sheet.sheetObject) sheet.sheetObject = Ref<DispatchObject>::Adopt(new SheetObject(owner));
  return sheet.sheetObject;
}

// Gathered by a walk of the whole tree at each call, in document order, which gives styleSheets
// its indexes. The pointers are not counted and are meant for use at once, before the tree can
// change.
std::vector<Element*> SheetOwners(Document* document) {
  std::vector<Element*> owners;
  for (Node* n = document->children().empty() ? nullptr : document->children().front(); n;
       n = Node::NextInTree(n, document))
    if (Element* e = n->AsElement(); e && HoldsStyleSheet(e)) owners.push_back(e);
  return owners;
}

}  // namespace

// Script may hold these objects longer than the record lives, and their owner pointers are not
// counted. Clearing them here, when the element goes or RulesOf puts a new record in place, keeps
// them from pointing at a dead element.
SheetRules::~SheetRules() {
  if (sheetObject) static_cast<SheetObject*>(sheetObject.get())->Detach();
  for (auto& entry : ruleObjects) static_cast<RuleObject*>(entry.second.get())->Detach();
}

bool HoldsStyleSheet(const Element* element) {
  if (element->Is(u"STYLE")) return true;
  if (!element->Is(u"LINK")) return false;
  const Text* rel = element->GetAttribute(u"rel");
  // The whole value is compared, without regard to case: "StyleSheet" matches, a list of several
  // words does not. Whether the sheet has loaded plays no part.
  return rel && EqualNoCase(*rel, u"stylesheet");
}

std::string SheetText(const Element* owner) {
  std::string source = SourceOf(owner);
  const SheetRules* sheet = owner->sheetRules.get();
  // The edited rules count only while they belong to the present source. If the element's text was
  // replaced after an edit and RulesOf has not run since, the record is out of date and the new
  // source wins.
  if (!sheet || !sheet->changed || sheet->source != source) return source;
  std::string text;
  for (const auto& rule : sheet->rules) {
    text += *rule;
    text += '\n';
  }
  return text;
}

Text RuleDeclarations(const std::string& rule) {
  const size_t open = rule.find('{');
  if (open == std::string::npos) return Text();
  // The last closing brace is taken, so one inside a quoted value does not cut the block short. In
  // "p { color: red" there is none, and the declarations run to the end of the text.
  size_t close = rule.rfind('}');
  if (close == std::string::npos || close < open) close = rule.size();
  // Written again as the style object writes them ("color: red; width: 5px;").
  const Text inside = Trimmed(std::string_view(rule).substr(open + 1, close - open - 1));
  Text out = SerializeDeclarations(ParseDeclarations(inside));
  return out;
}

void SetRuleDeclarations(Element* owner, std::string* rule, TextView declarations) {
  // The string is rewritten in place, never replaced, because the sheet and the rule's objects
  // share it. "p{color:red}" given "width: 5px;" becomes "p { width: 5px; }"; a text without a
  // brace is taken whole as the selector.
  const size_t open = rule->find('{');
  const std::string selector = open == std::string::npos ? *rule : rule->substr(0, open);
  std::string prelude = selector;
  while (!prelude.empty() && static_cast<unsigned char>(prelude.back()) <= ' ') prelude.pop_back();
  *rule = prelude + " { " + ToUtf8(declarations) + " }";
  if (owner) RulesChanged(owner);
}

Ref<DispatchObject> NewStyleSheetList(Document* document) {
  // The reference keeps the document alive as long as script holds the list.
  Ref<Node> hold(document);
  return Ref<DispatchObject>::Adopt(
      new ObjectList([hold] { return SheetOwners(static_cast<Document*>(hold.get())).size(); },
                     [hold](size_t i) -> Ref<DispatchObject> {
                       // The tree is walked again here, apart from the walk that counted, so the
                       // index is checked against this result before it is used.
                       const auto owners = SheetOwners(static_cast<Document*>(hold.get()));
                       if (i >= owners.size()) return Ref<DispatchObject>();
                       return SheetObjectOf(owners[i]);
                     }));
}

}  // namespace html
