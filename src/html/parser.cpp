// Parsing with gumbo into the document model, and serialisation back to markup and text.
#include "html/parser.h"

#include <gumbo.h>
#include <platform/text.h>

#include <memory>
#include <utility>
#include <vector>

#include "html/document.h"

namespace html {

// Converts in two calls, the first for the size alone. The length is passed, so no terminating
// null is counted or needed; an empty text returns early because the call fails on length 0.
std::string ToUtf8(TextView text) {
  std::string out;
  if (text.empty()) return out;
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The reverse of ToUtf8, in the same two steps. With no flags set, invalid bytes do not fail the
// conversion but come out as replacement characters.
Text FromUtf8(std::string_view utf8) {
  Text out;
  if (utf8.empty()) return out;
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Only a to z change, whatever the locale: an accented letter stays as it is.
Text UpperAscii(TextView text) {
  Text out(text);
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return out;
}

namespace {

struct GumboOutputDeleter {
  // Frees with the default options' allocator. Both parses allocate with it too, as StartFragment
  // changes only the context in its copy of the options.
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};
using GumboOutputPtr = std::unique_ptr<GumboOutput, GumboOutputDeleter>;

// A piece is a stretch of the source text with no null at its end, so its length must go along.
Text StringPiece(const GumboStringPiece& piece) { return FromUtf8(std::string_view(piece.data, piece.length)); }

// The element's tag as the page wrote it: upper case for the tags HTML knows, as written (with
// any "scope:" prefix split off) for the others.
void TagOf(const GumboElement& e, Text* tag, Text* scope) {
  if (e.tag != GUMBO_TAG_UNKNOWN) {
    *tag = UpperAscii(FromUtf8(gumbo_normalized_tagname(e.tag)));
    return;
  }
  GumboStringPiece piece = e.original_tag;
  // Cuts the source of the whole tag down to its name, without the angle brackets and attributes.
  gumbo_tag_from_original_text(&piece);
  Text name = StringPiece(piece);
  // A tag written v:rect gives the scope "v" and the tag "rect". With nothing left after the
  // colon, or no source text at all, the tag is UNKNOWN.
  size_t colon = name.find(u':');
  if (colon != Text::npos) {
    *scope = name.substr(0, colon);
    name = name.substr(colon + 1);
  }
  *tag = name.empty() ? Text(u"UNKNOWN") : name;
}

// Makes the one node without its children, which Resume adds. A null result tells Resume to skip
// the node.
Ref<Node> MakeNode(Document* document, const GumboNode* g) {
  switch (g->type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      const GumboElement& e = g->v.element;
      Text tag, scope;
      TagOf(e, &tag, &scope);
      Ref<Element> element = Ref<Element>::Adopt(new Element(document, tag, scope));
      for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
        // The name as written keeps its case; one that has no source text falls back to gumbo's
        // own name.
        Text name = a->original_name.length ? StringPiece(a->original_name) : FromUtf8(a->name);
        // Of attributes with the same name the first one counts, as in HTML.
        if (!element->FindAttribute(name)) element->SetAttribute(name, FromUtf8(a->value));
      }
      element->parserInserted = true;
      return Ref<Node>(element.get());
    }
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
      return document->CreateText(FromUtf8(g->v.text.text));
    case GUMBO_NODE_COMMENT:
      return document->CreateComment(FromUtf8(g->v.text.text));
    default:
      return Ref<Node>();
  }
}

const GumboVector* ChildrenOf(const GumboNode* g) {
  if (g->type == GUMBO_NODE_ELEMENT || g->type == GUMBO_NODE_TEMPLATE) return &g->v.element.children;
  if (g->type == GUMBO_NODE_DOCUMENT) return &g->v.document.children;
  return nullptr;
}

}  // namespace

// A text and gumbo's tree of it (whose pieces point into the text).
struct DocumentParser::Source {
  // Declared before the output, so it is destroyed after the tree that points into it. The source
  // lives on the heap, as moving the string itself could move its characters.
  std::string text;
  GumboOutputPtr output;
};

// A place in the walk of gumbo's tree: the next child to make, and where in the document it goes.
// Resume works on the last one of the stack.
struct DocumentParser::Frame {
  const GumboVector* children;
  unsigned next;
  // Parents are held: a script that runs half way may take them out of the tree.
  Ref<Node> parent;
  // The node the children go in front of; null appends them.
  Ref<Node> before;
  Element* element;  // the element whose children these are (null at the top); held by `parent`
};

DocumentParser::DocumentParser(Document* document, std::function<void(Element*)> onScript,
                               std::function<bool(Element*)> scriptMustWait)
    : document_(document), onScript_(std::move(onScript)), mustWait_(std::move(scriptMustWait)) {}

DocumentParser::~DocumentParser() = default;

// Parses the whole text at once but builds nothing except the doctype; Resume makes the nodes.
void DocumentParser::StartDocument(std::string utf8) {
  auto source = std::make_unique<Source>();
  source->text = std::move(utf8);
  source->output.reset(gumbo_parse_with_options(&kGumboDefaultOptions, source->text.data(), source->text.size()));
  // With nothing pushed, Resume finds an empty stack and reports the document as finished.
  if (!source->output) return;
  const GumboDocument& doc = source->output->document->v.document;
  // Gumbo keeps the doctype in fields of the document and not among its children, so the walk
  // would miss it.
  if (doc.has_doctype) {
    Ref<Node> doctype = Ref<Node>::Adopt(new TextNode(document_, kDocTypeNode, FromUtf8(doc.name)));
    document_->Insert(doctype.get(), nullptr);
  }
  stack_.push_back({ChildrenOf(source->output->document), 0, Ref<Node>(document_), Ref<Node>(), nullptr});
  sources_.push_back(std::move(source));
}

// Also called by Run in the middle of a walk: the new entry lies on top of the stack, so its nodes
// are made before the rest of the outer markup.
void DocumentParser::StartFragment(std::string utf8, int context, Node* parent, Node* before) {
  auto source = std::make_unique<Source>();
  source->text = std::move(utf8);
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = static_cast<GumboTag>(context);
  source->output.reset(gumbo_parse_with_options(&options, source->text.data(), source->text.size()));
  if (!source->output || !source->output->root) return;
  // The root is gumbo's own wrapper around the fragment, so only its children go into the
  // document.
  stack_.push_back({ChildrenOf(source->output->root), 0, Ref<Node>(parent), Ref<Node>(before), nullptr});
  sources_.push_back(std::move(source));
}

// Builds the tree depth first with its own stack, so that it can stop at a script and go on later.
// False means that a script has to wait; the next call runs it and continues. True means that the
// tree is complete.
bool DocumentParser::Resume() {
  if (Ref<Element> script = std::move(waiting_)) Run(script.get());
  while (!stack_.empty()) {
    // A reference into the vector: popping the entry, or a script's written markup pushing
    // another, ends its use.
    Frame& top = stack_.back();
    if (!top.children || top.next >= top.children->length) {
      // Popping the entry drops its hold on the parent, which is the element `done` points to;
      // this keeps it alive while its script runs.
      Ref<Node> keep = top.parent;
      Element* done = top.element;
      stack_.pop_back();
      // A script runs when its children are done, as its text is not in the tree before that. One
      // with a scope prefix is not run.
      if (done && onScript_ && done->Is(u"SCRIPT") && done->scopeName().empty()) {
        if (mustWait_ && mustWait_(done)) {
          waiting_ = done;
          return false;
        }
        Run(done);
      }
      continue;
    }
    // The index moves on before the node is made, so one that is skipped or refused below is not
    // tried again.
    const GumboNode* g = static_cast<const GumboNode*>(top.children->data[top.next++]);
    Ref<Node> node = MakeNode(document_, g);
    if (!node) continue;
    Node* target = top.parent.get();
    Node* ahead = top.before.get();
    // A script may have moved the node that marks the place; the new one then goes to the parent's
    // end.
    if (ahead && ahead->parent() != target) ahead = nullptr;
    // A refused node takes its whole subtree with it, since its children are not pushed.
    if (FAILED(target->Insert(node.get(), ahead))) continue;
    if (Element* e = node->AsElement()) stack_.push_back({ChildrenOf(g), 0, Ref<Node>(e), Ref<Node>(), e});
  }
  // Entries point into gumbo's trees, so these may go only once the stack is empty.
  sources_.clear();
  return true;
}

void DocumentParser::Run(Element* script) {
  onScript_(script);
  // Written markup needs the script's parent as its place, so a script that took itself out of the
  // tree has none for it.
  if (document_->pendingWrite.empty() || !script->parent()) return;
  // Markup written by the script goes in right after it (before what follows it here), and its
  // scripts run too.
  std::string written = ToUtf8(document_->pendingWrite);
  // Cleared before the new markup is walked, so that its own scripts start with an empty buffer
  // and nothing is inserted twice.
  document_->pendingWrite.clear();
  StartFragment(std::move(written), GUMBO_TAG_BODY, script->parent(), script->nextSibling());
}

// With no callback that makes scripts wait, Resume does not stop half way and one call builds the
// whole document.
void ParseDocument(Document* document, std::string_view utf8, const std::function<void(Element*)>& onScript) {
  DocumentParser parser(document, onScript, nullptr);
  parser.StartDocument(std::string(utf8));
  parser.Resume();
}

void ParseFragment(Document* document, std::string_view utf8, TextView contextTag, Node* parent, Node* before) {
  std::string tag = ToUtf8(LowerAscii(contextTag));
  GumboTag context = gumbo_tag_enum(tag.c_str());
  DocumentParser parser(document, nullptr, nullptr);
  // In an HTML context the parser would add a head and a body around the markup, so it is read as
  // in a DIV, as it is for unknown tags.
  parser.StartFragment(std::string(utf8),
                       context == GUMBO_TAG_UNKNOWN || context == GUMBO_TAG_HTML ? GUMBO_TAG_DIV : context, parent,
                       before);
  parser.Resume();
  // Script elements made here never run, unlike those created by script and inserted.
  for (Node* n = parent->children().empty() ? nullptr : parent->children().front(); n;
       n = Node::NextInTree(n, parent)) {
    if (Element* e = n->AsElement())
      if (e->Is(u"SCRIPT")) e->scriptStarted = true;
  }
}

// Serialisation.
namespace {

}  // namespace

// Such elements are written without an end tag, and Serialize leaves out any children they have.
// An element with a scope is never one, whatever its name.
bool IsVoidElement(const Element* e) {
  static const char16_t* const kVoid[] = {u"AREA",  u"BASE",     u"BASEFONT", u"BGSOUND", u"BR",    u"COL",
                                          u"EMBED", u"FRAME",    u"HR",       u"IMG",     u"INPUT", u"KEYGEN",
                                          u"LINK",  u"META",     u"PARAM",    u"SOURCE",  u"TRACK", u"WBR"};
  if (!e->scopeName().empty()) return false;
  for (const char16_t* t : kVoid)
    if (e->tagName() == t) return true;
  return false;
}

namespace {

// A parser reads the text inside these literally, so Serialize writes it unescaped; an escaped
// ampersand in a script would change the script.
bool IsRawText(const Element* e) {
  static const char16_t* const kRaw[] = {u"SCRIPT", u"STYLE", u"XMP", u"IFRAME", u"NOEMBED", u"NOFRAMES", u"PLAINTEXT"};
  for (const char16_t* t : kRaw)
    if (e->tagName() == t) return true;
  return false;
}

// In an attribute the double quote must be escaped, as it ends the value, while angle brackets may
// stay; in text it is the other way round. Ampersands and no-break spaces are escaped in both.
void Escape(TextView text, bool attribute, Text* out) {
  for (char16_t c : text) {
    switch (c) {
      case u'&': *out += u"&amp;"; break;
      case u'<': *out += attribute ? u"<" : u"&lt;"; break;
      case u'>': *out += attribute ? u">" : u"&gt;"; break;
      case u'"': *out += attribute ? u"&quot;" : u"\""; break;
      case 0xA0: *out += u"&nbsp;"; break;
      default: *out += c;
    }
  }
}

// Names of HTML elements and their attributes are written in lower case; those of elements of
// another scope as they were given.
void AppendName(const Element* e, const Text& name, Text* out) {
  if (e->scopeName().empty())
    *out += LowerAscii(name);
  else
    *out += name;
}

void OpenTag(const Element* e, Text* out) {
  *out += u'<';
  if (!e->scopeName().empty()) *out += e->scopeName() + u":";
  AppendName(e, e->tagName(), out);
  for (const Attribute& a : e->attributes()) {
    *out += u' ';
    AppendName(e, a.name, out);
    *out += u"=\"";
    Escape(a.value, true, out);
    *out += u'"';
  }
  *out += u'>';
}

void CloseTag(const Element* e, Text* out) {
  *out += u"</";
  if (!e->scopeName().empty()) *out += e->scopeName() + u":";
  AppendName(e, e->tagName(), out);
  *out += u'>';
}

void Serialize(const Node* node, bool includeSelf, Text* out) {
  // Iterative: an explicit stack of (node, entered) pairs.
  std::vector<std::pair<const Node*, bool>> stack;
  // Documents and fragments have no markup of their own, so the outer form of one equals its inner
  // form.
  if (includeSelf && node->type() != kDocumentNode && node->type() != kFragmentNode) {
    stack.push_back({node, false});
  } else {
    // Children are pushed last to first, so that they come off the stack in document order.
    for (auto it = node->children().rbegin(); it != node->children().rend(); ++it) stack.push_back({*it, false});
  }
  while (!stack.empty()) {
    auto [n, entered] = stack.back();
    stack.pop_back();
    const Element* e = n->AsElement();
    // The second visit of an element, reached when everything pushed above it is done: the moment
    // for its end tag.
    if (entered) {
      CloseTag(e, out);
      continue;
    }
    switch (n->type()) {
      case kElementNode:
        OpenTag(e, out);
        if (IsVoidElement(e)) break;
        // Pushed beneath the children, so it comes up after them.
        stack.push_back({n, true});
        for (auto it = n->children().rbegin(); it != n->children().rend(); ++it) stack.push_back({*it, false});
        break;
      case kTextNode: {
        const Element* p = n->parent() ? n->parent()->AsElement() : nullptr;
        if (p && IsRawText(p)) *out += n->data();
        else Escape(n->data(), false, out);
        break;
      }
      case kCommentNode:
        *out += u"<!--" + n->data() + u"-->";
        break;
      case kDocTypeNode:
        *out += u"<!DOCTYPE " + n->data() + u">";
        break;
      default:
        break;
    }
  }
}

// Goes by the tag name alone; a style that changes the display does not count here.
bool IsBlock(const Element* e) {
  static const char16_t* const kBlock[] = {u"ADDRESS", u"BLOCKQUOTE", u"BODY", u"CENTER", u"DD",  u"DIR",
                                           u"DIV",     u"DL",         u"DT",   u"FIELDSET", u"FORM", u"H1",
                                           u"H2",      u"H3",         u"H4",   u"H5",     u"H6",  u"HR",
                                           u"LI",      u"MENU",       u"OL",   u"P",      u"PRE", u"TABLE",
                                           u"TR",      u"UL",         u"HTML", u"CAPTION", u"LISTING"};
  for (const char16_t* t : kBlock)
    if (e->tagName() == t) return true;
  return false;
}

bool IsHidden(const Element* e) {
  return e->Is(u"SCRIPT") || e->Is(u"STYLE") || e->Is(u"HEAD") || e->Is(u"TITLE") || e->Is(u"NOSCRIPT");
}

}  // namespace

Text InnerHtml(const Node* node) {
  Text out;
  Serialize(node, false, &out);
  return out;
}

Text OuterHtml(const Node* node) {
  Text out;
  Serialize(node, true, &out);
  return out;
}

// Walks the tree like Serialize but keeps the text only, folding white space and turning the edges
// of blocks into line breaks.
Text InnerText(const Node* node) {
  Text out;
  // A break is noted at a block's edge and written when more text follows. Two neighbouring blocks
  // "a" and "b" thus give one break between them, though two edges meet there, and none at the
  // end.
  bool pendingBreak = false;
  auto lineBreak = [&] {
    if (!out.empty()) pendingBreak = true;
  };
  std::vector<std::pair<const Node*, bool>> stack;
  for (auto it = node->children().rbegin(); it != node->children().rend(); ++it) stack.push_back({*it, false});
  while (!stack.empty()) {
    auto [n, entered] = stack.back();
    stack.pop_back();
    const Element* e = n->AsElement();
    if (entered) {
      if (IsBlock(e)) lineBreak();
      continue;
    }
    if (e) {
      if (IsHidden(e)) continue;
      if (e->Is(u"BR")) {
        // The block's break still owed comes first, then the element's own, so a BR right after a
        // block gives two.
        if (pendingBreak) out += u"\r\n";
        pendingBreak = false;
        out += u"\r\n";
        continue;
      }
      if (IsBlock(e)) lineBreak();
      stack.push_back({n, true});
      for (auto it = n->children().rbegin(); it != n->children().rend(); ++it) stack.push_back({*it, false});
      continue;
    }
    if (n->type() != kTextNode) continue;
    bool pre = false;
    // Any PRE or TEXTAREA further up keeps the text as it is, not just the direct parent.
    for (const Node* p = n->parent(); p; p = p->parent())
      if (const Element* pe = p->AsElement(); pe && (pe->Is(u"PRE") || pe->Is(u"TEXTAREA"))) pre = true;
    Text text;
    if (pre) {
      text = n->data();
    } else {
      // Carries on from the text before: "a " followed by " b" in another element gives "a b" with
      // one space.
      bool space = !out.empty() && (out.back() == u' ' || out.back() == u'\n');
      for (char16_t c : n->data()) {
        bool white = c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
        if (white) {
          if (!space) text += u' ';
          space = true;
        } else {
          text += c;
          space = false;
        }
      }
      // Spaces at the start of a line are dropped. Text of nothing but white space becomes empty
      // here, and the break stays pending for the next text.
      if (pendingBreak || out.empty()) {
        size_t first = text.find_first_not_of(u' ');
        text = first == Text::npos ? Text() : text.substr(first);
      }
    }
    if (text.empty()) continue;
    // Spaces left at the end of the line go before the break is written.
    if (pendingBreak) {
      while (!out.empty() && out.back() == u' ') out.pop_back();
      out += u"\r\n";
      pendingBreak = false;
    }
    out += text;
  }
  while (!out.empty() && out.back() == u' ') out.pop_back();
  return out;
}

}  // namespace html
