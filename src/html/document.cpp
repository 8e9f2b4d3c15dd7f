// Documents.
#include "html/document.h"

#include <gumbo.h>
#include <platform/process.h>
#include <platform/urlmon.h>

#include "html/collection.h"
#include "html/events.h"
#include "html/layout.h"
#include "html/parser.h"
#include "html/script.h"
#include "html/style.h"
#include "html/style_sheets.h"
#include "html/window.h"

namespace html {

// Implements the document node: it keeps track of the nodes made for it, finds elements in the
// tree, creates new nodes and answers the members that script asks for by dispatch id. A script
// call enters through Member, which tries the event-target members first, then the document's own
// cases, then those shared by all nodes. Lookups walk the child tree as it stands, except the id
// lookup, which keeps an index stamped with the tree version. The list of owned nodes is separate
// from the tree, so nodes outside the tree can still be reached when the document goes away. Style
// sheets and layout are made on first request.
Document::Document(Window* window) : Node(this, kDocumentNode), window_(window) { connected_ = true; }

// Pushes the node at the front of an intrusive doubly linked list, so adding costs the same
// however many nodes there are. No reference is taken: the list must be told through Unregister
// before a node in it goes away. A node that is already listed must not be passed again, since its
// links are overwritten.
void Document::Register(Node* node) {
  node->ownedNext_ = owned_;
  node->ownedPrev_ = nullptr;
  if (owned_) owned_->ownedPrev_ = node;
  owned_ = node;
}

// Unlinks in constant time from the node's own links. A node without a predecessor moves the head
// only if it really is the head, so a node that is in no list, with both links null, passes
// through without effect. Clearing the links at the end makes a second call harmless.
void Document::Unregister(Node* node) {
  if (node->ownedPrev_) node->ownedPrev_->ownedNext_ = node->ownedNext_;
  else if (owned_ == node) owned_ = node->ownedNext_;
  if (node->ownedNext_) node->ownedNext_->ownedPrev_ = node->ownedPrev_;
  node->ownedPrev_ = node->ownedNext_ = nullptr;
}

void Document::DropExpandoReferences() {
  std::vector<Ref<Node>> nodes;
  // References are gathered before anything is dropped. Letting go of an expando can release the
  // last hold on some node, and a walk over the live list could then step through a freed one. The
  // vector keeps each node alive until the whole pass is over.
  for (Node* n = owned_; n; n = n->ownedNext_) nodes.emplace_back(n);
  DropObjectExpandos();
  for (const Ref<Node>& n : nodes) {
    n->DropObjectExpandos();
    // An element's style objects are its own: what they hold leads back to it.
    if (Element* e = n->AsElement()) {
      // The fields are tested directly, so an element that has no style object yet is not given
      // one just to be emptied.
      if (e->style_) e->style_->DropObjectExpandos();
      if (e->runtimeStyle_) e->runtimeStyle_->DropObjectExpandos();
    }
  }
}

Document::~Document() {
  // Layout goes first, while the nodes still have their document and the tree is whole.
  layout_.reset();
  // Nodes still held elsewhere lose their document.
  for (Node* n = owned_; n;) {
    // The successor is read before the links are cleared, since the walk would otherwise end at
    // the first node. Survivors get null links as well as a null document, so they no longer point
    // at neighbours that may be freed before them.
    Node* next = n->ownedNext_;
    n->document_ = nullptr;
    n->ownedPrev_ = n->ownedNext_ = nullptr;
    n = next;
  }
  owned_ = nullptr;
  document_ = nullptr;  // the node's own destructor releases the tree, without recursion
}

// Enumeration is not offered; a caller has to ask for its event interface by id through
// FindConnectionPoint. The out pointer is still nulled, so it never holds a leftover value after
// the failure.
HRESULT Document::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (points) *points = nullptr;
  return E_NOTIMPL;
}

HRESULT Document::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  // DIID_HTMLDocumentEvents2 is the one event interface accepted. The out pointer is already null
  // here, so a refused caller sees null, while a successful one receives a reference that it must
  // release.
  if (riid != DIID_HTMLDocumentEvents2) return CONNECT_E_NOCONNECTION;
  *point = EventPoint(true);
  (*point)->AddRef();
  return S_OK;
}

// Built on first use and owned by the document, so the returned reference must not outlive it.
StyleSheets& Document::styleSheets() {
  if (!sheets_) sheets_ = std::make_unique<StyleSheets>(this);
  return *sheets_;
}

// Creates the layout on the first request and hands back the same object afterwards, until the
// destructor resets it.
Layout& Document::layout() {
  if (!layout_) layout_ = std::make_unique<Layout>(this);
  return *layout_;
}

void Document::NoteLayoutChange() { layout_->NoteChange(); }

// Takes the first child that is an element, so a doctype or comment ahead of the root is passed
// over. Null while the document has no element, which head and body both check for.
Element* Document::documentElement() const {
  for (Node* c : children_)
    if (c->AsElement()) return c->AsElement();
  return nullptr;
}

// Looks at the root's direct children only; a HEAD nested deeper is not found.
Element* Document::head() const {
  Element* root = documentElement();
  if (!root) return nullptr;
  for (Node* c : root->children())
    if (c->AsElement() && c->AsElement()->Is(u"HEAD")) return c->AsElement();
  return nullptr;
}

// A FRAMESET counts as the body too, and whichever of the two comes first under the root wins.
// Null is a normal answer, for instance before the body has been parsed.
Element* Document::body() const {
  Element* root = documentElement();
  if (!root) return nullptr;
  for (Node* c : root->children())
    if (c->AsElement() && (c->AsElement()->Is(u"BODY") || c->AsElement()->Is(u"FRAMESET"))) return c->AsElement();
  return nullptr;
}

Element* Document::GetElementById(TextView id) {
  // The index is rebuilt in full only when the tree version has moved since the last build, so
  // repeated lookups on an unchanged tree cost one search. It holds plain pointers, so any change
  // that removes an element or alters an id has to move version_, or a lookup could return a stale
  // element.
  if (idsVersion_ != version_) {
    ids_.clear();
    for (Node* n = children_.empty() ? nullptr : children_.front(); n; n = NextInTree(n, this)) {
      // Empty ids are left out, so looking up an empty string finds nothing. With duplicate ids
      // the first element in tree order stays, because emplace does not replace an entry.
      if (Element* e = n->AsElement())
        if (const Text* v = e->GetAttribute(u"id"); v && !v->empty()) ids_.emplace(*v, e);
    }
    idsVersion_ = version_;
  }
  auto found = ids_.find(Text(id));
  return found == ids_.end() ? nullptr : found->second;
}

// Walks everything below root, or below the document when root is null; the root itself is never
// part of the result. Names match without regard to case and "*" takes every element. The pointers
// carry no reference, so a caller that changes the tree while using them must hold its own.
std::vector<Element*> Document::ElementsByTag(TextView tag, const Node* root) const {
  std::vector<Element*> out;
  const Node* from = root ? root : this;
  for (Node* n = from->children().empty() ? nullptr : from->children().front(); n; n = NextInTree(n, from))
    if (Element* e = n->AsElement(); e && (tag == u"*" || EqualNoCase(e->tagName(), tag))) out.push_back(e);
  return out;
}

Ref<Element> Document::CreateElement(TextView tag) {
  Text name(tag);
  // createElement("<DIV id=x>") makes the element the markup describes.
  if (!name.empty() && name.front() == u'<') {
    // A throwaway DIV receives the parsed markup. The first element among its children is
    // returned, text before it is skipped, and further siblings go with the holder. Markup without
    // an element gives a null reference, which the createElement member turns into an error.
    Ref<Node> holder = Ref<Node>::Adopt(new Element(this, u"DIV"));
    ParseFragment(this, ToUtf8(name), u"BODY", holder.get(), nullptr);
    for (Node* c : holder->children())
      if (Element* e = c->AsElement()) {
        // The reference is taken before the removal, since the holder's hold on the element may be
        // the last one.
        Ref<Element> made(e);
        holder->Remove(e);
        return made;
      }
    return Ref<Element>();
  }
  Text scope;
  // Splits at the first colon: "v:rect" gives scope "v" and name "rect", while a plain "div"
  // leaves the scope empty.
  size_t colon = name.find(u':');
  if (colon != Text::npos) {
    scope = name.substr(0, colon);
    name = name.substr(colon + 1);
  }
  std::string lower = ToUtf8(LowerAscii(name));
  // Only unscoped names that the parser library knows are put in upper case, so "div" becomes
  // "DIV". An unknown name such as "foo", or anything with a scope, keeps the case it was given.
  bool known = scope.empty() && gumbo_tag_enum(lower.c_str()) != GUMBO_TAG_UNKNOWN;
  return Ref<Element>::Adopt(new Element(this, known ? UpperAscii(name) : name, scope));
}

Ref<Node> Document::CreateText(TextView text) { return Ref<Node>::Adopt(new TextNode(this, kTextNode, text)); }
Ref<Node> Document::CreateComment(TextView text) { return Ref<Node>::Adopt(new TextNode(this, kCommentNode, text)); }

// An empty reference yields the base itself. If the two cannot be combined, the reference comes
// back unchanged, so the result is not guaranteed to be absolute.
Text Document::ResolveUrl(TextView relative) const {
  Text rel(relative);
  const Text& base = baseUrl();
  if (rel.empty()) return base;
  // Through the URL's protocol (a registered scheme combines its own URLs), else by RFC 3986.
  std::vector<WCHAR> buffer(base.size() + rel.size() + 64);
  DWORD length = 0;
  HRESULT hr = CoInternetCombineUrl(base.c_str(), rel.c_str(), 0, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    &length, 0);
  // The first buffer is an estimate: a base of 30 characters and a reference of 10 give room for
  // 104. When the call reports that it needs more, length holds the size wanted and one second try
  // is made with it.
  if (hr == E_POINTER && length > buffer.size()) {
    buffer.resize(length + 1);
    hr = CoInternetCombineUrl(base.c_str(), rel.c_str(), 0, buffer.data(), static_cast<DWORD>(buffer.size()), &length, 0);
  }
  return hr == S_OK ? Text(buffer.data()) : rel;
}

void Document::SetReadyState(TextView state) {
  // Setting the current state again fires nothing. The new state is stored before the event goes
  // out, so a handler that reads readyState sees the new value.
  if (readyState_ == state) return;
  readyState_ = state;
  FireEvent(this, u"readystatechange", nullptr, false);
}

const MemberSet& Document::Members() const {
  // Built once, on the first call, and shared by all documents. A name listed here still needs
  // code that answers it, in Member or in the handlers it calls before and after its switch. The
  // flag is true for names that are called, such as createEvent, and false for those that are
  // read, such as head.
  static const MemberSet members = [] {
    MemberSet set;
    ZEL_IHTMLDOCUMENT2_MEMBERS(ZEL_NAME)
    ZEL_IHTMLDOCUMENT3_MEMBERS(ZEL_NAME)
    ZEL_IHTMLDOCUMENT4_MEMBERS(ZEL_NAME)
    ZEL_IHTMLDOCUMENT5_MEMBERS(ZEL_NAME)
    set.AddAll(Node::NodeMembers());
    set.Add("addEventListener", true);
    set.Add("removeEventListener", true);
    set.Add("head", false);
    set.Add("defaultView", false);
    set.Add("createEvent", true);
    set.Add("dispatchEvent", true);
    return set;
  }();
  return members;
}

// Each cast matters: with several base interfaces, each may sit at its own offset in the object,
// and a void pointer cannot be adjusted later. Nothing is added to the reference count here, and
// null means the interface is not one of the document's own.
void* Document::QueryOwn(REFIID riid) {
  if (riid == IID_IHTMLDOMNode) return static_cast<IHTMLDOMNode*>(this);
  if (riid == IID_IHTMLDocument || riid == IID_IHTMLDocument2) return static_cast<IHTMLDocument2*>(this);
  if (riid == IID_IHTMLDocument3) return static_cast<IHTMLDocument3*>(this);
  if (riid == IID_IHTMLDocument4) return static_cast<IHTMLDocument4*>(this);
  if (riid == IID_IHTMLDocument5) return static_cast<IHTMLDocument5*>(this);
  if (riid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer*>(this);
  return nullptr;
}

namespace {
// The filter is moved into the collection and can be run after the call that made it has returned,
// so lambdas passed here must capture by value, as those for names and tags do.
Ref<Collection> Filtered(Node* root, std::function<bool(const Element*)> filter) {
  return Ref<Collection>::Adopt(new Collection(root, CollectionKind::kFiltered, std::move(filter)));
}
}  // namespace

HRESULT Document::Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                         IServiceProvider*) {
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  const uint32_t member = MemberHash(id);
  // Event members come first. Any answer other than DISP_E_MEMBERNOTFOUND is final, including a
  // failure, so the switch never sees a member that was handled here.
  HRESULT handled = EventTargetMember(listeners_, id, flags, args, result, window());
  if (handled != DISP_E_MEMBERNOTFOUND) return handled;
  auto collection = [&](std::function<bool(const Element*)> filter) {
    return SetDispatch(result, Filtered(this, std::move(filter))->dispatch());
  };
  // Cases compare hashes of the member names, taken from the dispatch id. Two names with the same
  // hash would be duplicate case labels and fail to compile.
  switch (member) {
    case H("Script"): {
      if (!window_ || !window_->script()) return SetNull(result);
      IDispatchEx* global = window_->script()->Global();
      if (!global) return SetNull(result);
      result->vt = VT_DISPATCH;
      result->pdispVal = global;
      return S_OK;
    }
    case H("all"): {
      Ref<Collection> c = Ref<Collection>::Adopt(new Collection(this, CollectionKind::kAll));
      return SetDispatch(result, c->dispatch());
    }
    case H("body"):
      return SetDispatch(result, body() ? body()->dispatch() : nullptr);
    case H("head"):
      return SetDispatch(result, head() ? head()->dispatch() : nullptr);
    case H("documentElement"):
      return SetDispatch(result, documentElement() ? documentElement()->dispatch() : nullptr);
    // Falls back to the body when no element is active, and gives null only if there is no body
    // either.
    case H("activeElement"): {
      Element* e = activeElement() ? activeElement() : body();
      return SetDispatch(result, e ? e->dispatch() : nullptr);
    }
    case H("images"):
      return collection([](const Element* e) { return e->Is(u"IMG"); });
    case H("links"):
      // The test is for the attribute being present, not for its value: an A with an empty href
      // still counts as a link, and one without href does not.
      return collection([](const Element* e) { return (e->Is(u"A") || e->Is(u"AREA")) && e->GetAttribute(u"href"); });
    case H("anchors"):
      return collection([](const Element* e) { return e->Is(u"A") && e->GetAttribute(u"name"); });
    case H("forms"):
      return collection([](const Element* e) { return e->Is(u"FORM"); });
    case H("scripts"):
      return collection([](const Element* e) { return e->Is(u"SCRIPT"); });
    case H("embeds"):
    case H("plugins"):
      return collection([](const Element* e) { return e->Is(u"EMBED"); });
    case H("applets"):
      return collection([](const Element* e) { return e->Is(u"APPLET") || e->Is(u"OBJECT"); });
    case H("title"): {
      std::vector<Element*> titles = ElementsByTag(u"TITLE", nullptr);
      if (put) {
        Element* t = titles.empty() ? nullptr : titles.front();
        Ref<Element> made;
        if (!t) {
          made = CreateElement(u"TITLE");
          t = made.get();
          if (Element* h = head()) h->Insert(t, nullptr);
        }
        // Old children are removed first, so the title ends up with a single text node holding
        // just the new text.
        t->RemoveAllChildren();
        t->Insert(CreateText(ArgText(args[0])).get(), nullptr);
        return S_OK;
      }
      return SetText(result, titles.empty() ? Text() : titles.front()->TextContent());
    }
    case H("readyState"):
      return SetText(result, readyState_);
    case H("parentWindow"):
    case H("defaultView"):
    case H("frames"):
      return SetDispatch(result, window_ ? window_->dispatch() : nullptr);
    case H("location"):
      if (!window_) return SetNull(result);
      return window_->dispatch()->InvokeEx(MemberDispid(std::string_view("location")), 0, DISPATCH_PROPERTYGET,
                                           nullptr, result, nullptr, nullptr);
    case H("URL"):
    case H("URLUnencoded"):
      // Assigning replaces the stored text only; nothing is loaded from here.
      if (put) {
        url_ = ArgText(args[0]);
        return S_OK;
      }
      return SetText(result, url_);
    case H("baseUrl"):
      return put ? S_OK : SetText(result, baseUrl());
    case H("cookie"):
      // The browser's jar when the window has one; a cookie string of the page's own otherwise.
      if (window_ && window_->hooks().getCookie) {
        if (put) {
          // A window that can read cookies but offers no way to set them accepts the assignment
          // and drops it.
          if (window_->hooks().setCookie) window_->hooks().setCookie(url_, ArgText(args[0]));
          return S_OK;
        }
        return SetText(result, window_->hooks().getCookie(url_));
      }
      if (put) {
        // name=value[; attributes]: one cookie set or replaced; attributes are not kept.
        Text text = ArgText(args[0]);
        // With "a=1; b=2" stored, setting "a=3; path=/" gives the pair "a=3" and the name "a". The
        // loop keeps "b=2", the new pair goes last, and the result is "b=2; a=3". Without a
        // semicolon the whole text is the pair, and without an equals sign the whole pair is the
        // name.
        Text pair = text.substr(0, text.find(u';'));
        Text name = pair.substr(0, pair.find(u'='));
        std::vector<Text> kept;
        size_t start = 0;
        while (start < cookie_.size()) {
          size_t end = cookie_.find(u"; ", start);
          Text item = cookie_.substr(start, end == Text::npos ? Text::npos : end - start);
          if (item.substr(0, item.find(u'=')) != name) kept.push_back(item);
          if (end == Text::npos) break;
          // Steps over the two-character separator that the rebuild below writes between items;
          // both places have to use the same one.
          start = end + 2;
        }
        kept.push_back(pair);
        cookie_.clear();
        for (const Text& k : kept) cookie_ += (cookie_.empty() ? u"" : u"; ") + k;
        return S_OK;
      }
      return SetText(result, cookie_);
    case H("domain"):
    case H("referrer"):
    case H("lastModified"):
    case H("security"):
    case H("fileSize"):
    case H("fileCreatedDate"):
    case H("fileModifiedDate"):
    case H("fileUpdatedDate"):
    case H("nameProp"):
    case H("media"):
      // Assignments succeed without effect, so a script that sets one of these carries on, and
      // reads give empty text.
      return put ? S_OK : SetText(result, u"");
    case H("charset"):
    case H("defaultCharset"):
      return put ? S_OK : SetText(result, u"utf-8");
    case H("mimeType"):
      return SetText(result, u"HTML Document");
    case H("protocol"): {
      // The colon is part of the answer: "about:blank" gives "about:". A URL without a colon gives
      // empty text.
      size_t colon = url_.find(u':');
      return SetText(result, colon == Text::npos ? Text() : url_.substr(0, colon + 1));
    }
    case H("compatMode"):
      // Only the very first child is examined, so a comment ahead of the doctype yields
      // BackCompat, even though the doctype member below would still find it.
      return SetText(result, children_.empty() || children_.front()->type() != kDocTypeNode ? u"BackCompat"
                                                                                             : u"CSS1Compat");
    case H("designMode"):
      return put ? S_OK : SetText(result, u"Off");
    case H("expando"):
    case H("enableDownload"):
    case H("inheritStyleSheets"):
      return put ? S_OK : SetBool(result, true);
    case H("doctype"):
      for (Node* c : children_)
        if (c->type() == kDocTypeNode) return SetDispatch(result, c->dispatch());
      return SetNull(result);
    case H("createEvent"): {
      Ref<EventObject> e = CreateScriptEvent(ArgText(args[0]));
      if (!e) return RaiseError(excep, E_INVALIDARG, u"NotSupportedError");
      return SetDispatch(result, e->dispatch());
    }
    case H("dispatchEvent"):
      return DispatchScriptEvent(this, nullptr, args[0], result, excep);
    case H("createElement"): {
      Ref<Element> e = CreateElement(ArgText(args[0]));
      if (!e) return RaiseError(excep, E_INVALIDARG, u"Invalid argument.");
      return SetDispatch(result, e->dispatch());
    }
    case H("createTextNode"):
      return SetDispatch(result, CreateText(ArgText(args[0]))->dispatch());
    case H("createComment"):
      return SetDispatch(result, CreateComment(ArgText(args[0]))->dispatch());
    case H("createDocumentFragment"): {
      Ref<Node> fragment = Ref<Node>::Adopt(new TextNode(this, kFragmentNode, u""));
      return SetDispatch(result, fragment->dispatch());
    }
    case H("getElementById"): {
      Element* e = GetElementById(ArgText(args[0]));
      return SetDispatch(result, e ? e->dispatch() : nullptr);
    }
    case H("getElementsByName"): {
      Text name = ArgText(args[0]);
      return collection([name](const Element* e) {
        const Text* n = e->GetAttribute(u"name");
        return n && *n == name;
      });
    }
    case H("getElementsByTagName"): {
      Text tag = ArgText(args[0]);
      return collection([tag](const Element* e) { return tag == u"*" || EqualNoCase(e->tagName(), tag); });
    }
    case H("uniqueID"): {
      // Each read takes another number, so a script that wants to reuse an id has to keep the
      // text. The digits are ASCII, so widening them one by one is enough.
      std::string digits = std::to_string(NextUniqueNumber());
      return SetText(result, u"ms__id" + Text(digits.begin(), digits.end()));
    }
    case H("createEventObject"): {
      Ref<EventObject> e = Ref<EventObject>::Adopt(new EventObject());
      // Without an argument, or with an object that is not an event of this kind, the new event
      // keeps its initial values. Only the fields listed below are carried over.
      if (args.has(0)) {
        // A copy of the given event's properties.
        if (EventObject* src = EventObject::From(ArgDispatch(args[0]))) {
          e->type = src->type;
          e->srcElement = src->srcElement;
          e->keyCode = src->keyCode;
          e->button = src->button;
          e->clientX = src->clientX;
          e->clientY = src->clientY;
          e->altKey = src->altKey;
          e->ctrlKey = src->ctrlKey;
          e->shiftKey = src->shiftKey;
        }
      }
      return SetDispatch(result, e->dispatch());
    }
    case H("fireEvent"): {
      Ref<EventObject> event;
      event = EventObject::From(ArgDispatch(args[1]));
      return SetBool(result, FireEvent(this, ArgText(args[0]), event.get(), false));
    }
    case H("elementFromPoint"): {
      // Goes through layout(), so a first hit test also creates the layout.
      Element* e = layout().ElementFromPoint(ArgLong(args[0]), ArgLong(args[1]));
      return SetDispatch(result, e ? e->dispatch() : nullptr);
    }
    case H("write"):
    case H("writeln"): {
      Text text;
      for (UINT i = 0; i < args.count(); ++i) {
        const VARIANT& v = args[i];
        // An argument may be an array of variants as well as a plain value; its items are joined
        // in order as if they had been passed one by one.
        if (v.vt == (VT_ARRAY | VT_VARIANT) && v.parray) {
          // The starting bounds describe an empty range, so if neither bound can be read the loop
          // does not run.
          LONG lo = 0, hi = -1;
          SafeArrayGetLBound(v.parray, 1, &lo);
          SafeArrayGetUBound(v.parray, 1, &hi);
          for (LONG k = lo; k <= hi; ++k) {
            VARIANT item;
            VariantInit(&item);
            SafeArrayGetElement(v.parray, &k, &item);
            text += ArgText(item);
            // SafeArrayGetElement hands out a copy that this code owns, so it is cleared on each
            // round to avoid leaking strings and references.
            VariantClear(&item);
          }
        } else {
          text += ArgText(v);
        }
      }
      // One line break follows all the arguments together: writeln of "a" and "b" gives "ab" and
      // then the break.
      if (member == H("writeln")) text += u"\r\n";
      // The text is only queued here, in call order; nothing is parsed during the call, so a
      // script cannot expect to find its elements as soon as write returns.
      if (loading()) {
        pendingWrite += text;
      } else {
        OutputDebugStringA("html: document.write after the page loaded is ignored\n");
      }
      return S_OK;
    }
    case H("open"):
    case H("close"):
    case H("clear"):
    case H("recalc"):
    case H("focus"):
    case H("releaseCapture"):
      // Of this group only releaseCapture changes anything, and only open returns a value, the
      // document itself.
      if (member == H("releaseCapture")) SetCaptureElement(nullptr);
      return member == H("open") ? SetDispatch(result, dispatch()) : S_OK;
    case H("hasFocus"):
      return SetBool(result, true);
    case H("queryCommandSupported"):
    case H("queryCommandEnabled"):
    case H("queryCommandState"):
    case H("queryCommandIndeterm"):
    case H("execCommand"):
    case H("execCommandShowHelp"):
      // Every command is reported as unsupported, disabled and not executed, all through the same
      // false.
      return SetBool(result, false);
    case H("queryCommandText"):
    case H("queryCommandValue"):
      return SetNull(result);
    case H("selection"):
    case H("styleSheets"): {
      if (put) return S_OK;
      Ref<DispatchObject> sheets = NewStyleSheetList(this);
      return SetDispatch(result, sheets->dispatch());
    }
    case H("namespaces"):
    case H("implementation"):
    case H("parentDocument"):
    case H("alinkColor"):
    case H("bgColor"):
    case H("fgColor"):
    case H("linkColor"):
    case H("vlinkColor"):
    case H("createStyleSheet"):
    case H("createRenderStyle"):
    case H("createDocumentFromUrl"):
      // Reads and calls give null rather than an error, so script that tests for the feature sees
      // it as absent.
      return put ? S_OK : SetNull(result);
    case H("createAttribute"): {
      const Text name = ArgText(args[0]);
      if (name.empty()) return RaiseError(excep, E_INVALIDARG, u"InvalidCharacterError");
      Ref<AttributeNode> node = Ref<AttributeNode>::Adopt(new AttributeNode(nullptr, name));
      return SetDispatch(result, node->dispatch());
    }
    case H("dir"):
      return put ? S_OK : SetText(result, u"ltr");
    case H("toString"):
      return SetText(result, u"[object]");
    default:
      break;
  }
  // Names without a case here go on to the members common to all nodes, with the original id
  // rather than the hash.
  return NodeMember(id, flags, args, result);
}

}  // namespace html
