// Elements: attributes, reflected properties, markup and text, style, events and behaviors.
#include <algorithm>

#include "html/collection.h"
#include "html/document.h"
#include "html/dom.h"
#include "html/events.h"
#include "html/exdisp.h"
#include "html/focus.h"
#include "html/form_controls.h"
#include "html/geometry.h"
#include "html/layout.h"
#include "html/parser.h"
#include "html/script.h"
#include "html/style.h"
#include "html/tables.h"
#include "html/url_parts.h"
#include "html/window.h"

namespace html {
namespace {

// How an attribute's text becomes a property value: kText passes it through as written, kBool
// answers whether the attribute is there at all, and kLong converts between text and a number.
enum class Reflect { kText, kBool, kLong };

struct Reflected {
  uint32_t member;
  const char16_t* attribute;
  Reflect kind;
  // Read for kLong alone: the answer when the attribute is missing, and also handed to ArgLong as
  // its fallback when the text is converted. So maxLength without a maxlength attribute reads as
  // 2147483647, while size reads as 0.
  LONG fallback;
};

// Properties that are attributes of the same meaning.
const Reflected* FindReflected(uint32_t member) {
  // Two members may share one attribute: checked and defaultChecked both stand for "checked", so
  // writing one changes what the other reads here. Member asks EventTargetMember, ControlMember
  // and, for links, LinkMember before this table, so an entry counts just for what those leave
  // unanswered.
  static const Reflected kTable[] = {
      {H("id"), u"id", Reflect::kText, 0},
      {H("className"), u"class", Reflect::kText, 0},
      {H("title"), u"title", Reflect::kText, 0},
      {H("lang"), u"lang", Reflect::kText, 0},
      {H("language"), u"language", Reflect::kText, 0},
      {H("dir"), u"dir", Reflect::kText, 0},
      {H("accessKey"), u"accesskey", Reflect::kText, 0},
      {H("name"), u"name", Reflect::kText, 0},
      {H("type"), u"type", Reflect::kText, 0},
      {H("src"), u"src", Reflect::kText, 0},
      {H("href"), u"href", Reflect::kText, 0},
      {H("alt"), u"alt", Reflect::kText, 0},
      {H("htmlFor"), u"for", Reflect::kText, 0},
      {H("event"), u"event", Reflect::kText, 0},
      {H("align"), u"align", Reflect::kText, 0},
      {H("useMap"), u"usemap", Reflect::kText, 0},
      {H("lowsrc"), u"lowsrc", Reflect::kText, 0},
      {H("dynsrc"), u"dynsrc", Reflect::kText, 0},
      {H("vrml"), u"vrml", Reflect::kText, 0},
      {H("start"), u"start", Reflect::kText, 0},
      {H("frameBorder"), u"frameborder", Reflect::kText, 0},
      {H("scrolling"), u"scrolling", Reflect::kText, 0},
      {H("contentEditable"), u"contenteditable", Reflect::kText, 0},
      {H("tagUrn"), u"urn", Reflect::kText, 0},
      {H("defaultValue"), u"value", Reflect::kText, 0},
      {H("defer"), u"defer", Reflect::kBool, 0},
      {H("disabled"), u"disabled", Reflect::kBool, 0},
      {H("checked"), u"checked", Reflect::kBool, 0},
      {H("defaultChecked"), u"checked", Reflect::kBool, 0},
      {H("readOnly"), u"readonly", Reflect::kBool, 0},
      {H("isMap"), u"ismap", Reflect::kBool, 0},
      {H("noResize"), u"noresize", Reflect::kBool, 0},
      {H("hideFocus"), u"hidefocus", Reflect::kBool, 0},
      {H("tabIndex"), u"tabindex", Reflect::kLong, 0},
      {H("size"), u"size", Reflect::kLong, 0},
      {H("maxLength"), u"maxlength", Reflect::kLong, 2147483647},
      {H("width"), u"width", Reflect::kLong, 0},
      {H("height"), u"height", Reflect::kLong, 0},
      {H("vspace"), u"vspace", Reflect::kLong, 0},
      {H("hspace"), u"hspace", Reflect::kLong, 0},
      {H("border"), u"border", Reflect::kText, 0},
  };
  for (const auto& r : kTable)
    if (r.member == member) return &r;
  // Null sends Member on to the table members and its own switch.
  return nullptr;
}

// Returns a borrowed pointer: the reference QueryInterface added is given back at once, so the
// element lives only as long as the argument or the tree holds it. A caller that runs script or
// removes nodes while using it needs a Ref of its own.
Element* ElementArg(const VARIANT& v) {
  IDispatch* d = ArgDispatch(v);
  if (!d) return nullptr;
  IHTMLElement* e = nullptr;
  if (FAILED(d->QueryInterface(IID_IHTMLElement, reinterpret_cast<void**>(&e))) || !e) return nullptr;
  e->Release();
  return static_cast<Element*>(static_cast<ImplIHTMLElement<Element>*>(e));
}

// The element's attribute members that are DISPIDs of their own (el.customAttribute).
DISPID AttributeDispid(TextView name) { return kDynamicBase + (MemberDispid(name) & 0x0FFFFFFF); }
// Undoes AttributeDispid by taking the base off and setting bit 16 before the name is looked up.
// The id stands for a name, not for an attribute that exists: one removed after its id was given
// out still arrives here, and Member then answers null for it.
Text AttributeOfDispid(DISPID id) { return MemberName((id - kDynamicBase) | 0x00010000); }

// Elements whose href is a link: they answer the parts of its URL as location does.
bool IsLink(const Element* e) {
  return e->Is(u"A") || e->Is(u"AREA");
}

// The names DynamicId offers on links alone. LinkMember hands the same members to GetUrlPart and
// SetUrlPart, so a part added here must be known to those two as well.
constexpr const char* kUrlParts[] = {"protocol", "host", "hostname", "port", "pathname", "search", "hash"};

// The URL a link's href names: resolved against the document's, "" naming the document itself
// (without its fragment). A text that names no URL stays as written.
Text LinkUrl(const Element* link, TextView href) {
  while (!href.empty() && href.front() <= u' ') href.remove_prefix(1);
  while (!href.empty() && href.back() <= u' ') href.remove_suffix(1);
  // Without a document there is no base to resolve against, so the trimmed text is returned.
  Document* d = link->document();
  if (!d) return Text(href);
  Text url = d->ResolveUrl(href);
  // An empty href resolves to the document's own URL, which may carry a fragment. Cutting at the
  // first '#' turns "page.htm#top" into "page.htm"; when there is no '#', find gives npos and the
  // whole text stays.
  if (href.empty()) url = url.substr(0, url.find(u'#'));
  // Splitting and joining again gives href the same spelling that the single parts are read from.
  // No scheme means that no URL came out, and the resolved text is returned unchanged.
  const UrlParts parts = SplitUrl(url);
  return parts.scheme.empty() ? url : JoinUrl(parts);
}

// Answers href, toString and the URL parts of a link for Member and DefaultMember.
// DISP_E_MEMBERNOTFOUND from here means "not mine", and Member then tries the reflected properties
// and the rest of its chain.
HRESULT LinkMember(Element* link, uint32_t member, bool put, const Args& args, VARIANT* result) {
  const Text* href = link->GetAttribute(u"href");
  if (member == H("href") || member == H("toString")) {
    // Setting href sets the attribute as written (the reflected property does).
    if (put) return DISP_E_MEMBERNOTFOUND;
    return SetText(result, href ? LinkUrl(link, *href) : Text());
  }
  UrlParts parts = SplitUrl(href ? LinkUrl(link, *href) : Text());
  if (!put) {
    Text part;
    // GetUrlPart is asked even when the link has no URL, because its answer also tells whether the
    // member is a URL part at all. A member that isn't one must be passed on rather than read as
    // empty.
    if (!GetUrlPart(parts, member, &part)) return DISP_E_MEMBERNOTFOUND;
    // Without a URL every part is empty.
    return SetText(result, parts.scheme.empty() ? Text() : part);
  }
  if (!href || parts.scheme.empty()) return S_OK;
  if (!SetUrlPart(&parts, member, ArgText(args[0]))) return DISP_E_MEMBERNOTFOUND;
  // The parts come from the resolved URL, so setting one of them rewrites the whole attribute: a
  // relative href is absolute afterwards. SetAttribute then does the restyling that goes with a
  // changed href.
  link->SetAttribute(u"href", JoinUrl(parts));
  return S_OK;
}

}  // namespace

Element* AsElementArg(const VARIANT& v) { return ElementArg(v); }

Element::Element(Document* document, TextView tagName, TextView scopeName)
    : Node(document, kElementNode), tagName_(tagName), scopeName_(scopeName) {}

// Script can hold on to el.style or el.runtimeStyle after the element is gone. Detaching tells
// those objects that their element no longer exists.
Element::~Element() {
  if (style_) style_->Detach();
  if (runtimeStyle_) runtimeStyle_->Detach();
}

// Listing the points is not offered. A host has to ask FindConnectionPoint for the event interface
// it wants, and can learn which one that is from GetGUID.
HRESULT Element::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (points) *points = nullptr;
  return E_NOTIMPL;
}

HRESULT Element::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (!point) return E_POINTER;
  *point = nullptr;
  // The old and the new event interface share one connection point. It is handed out with a
  // reference added for the caller, who must release it, as COM requires of an out pointer.
  if (riid != DIID_HTMLElementEvents2 && riid != DIID_HTMLElementEvents) return CONNECT_E_NOCONNECTION;
  *point = EventPoint(true);
  (*point)->AddRef();
  return S_OK;
}

HRESULT Element::GetClassInfo(ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT Element::GetGUID(DWORD kind, GUID* guid) {
  if (!guid) return E_POINTER;
  // The default source interface is the one kind of GUID answered. It is one that
  // FindConnectionPoint accepts, so a host can go from here straight to connecting.
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
  *guid = DIID_HTMLElementEvents2;
  return S_OK;
}

// The pointer leads into the attributes_ vector, so adding or removing an attribute makes it
// invalid. Copy the value first if script or SetAttribute can run before it is used. Without
// caseSensitive, the first match in list order wins.
const Attribute* Element::FindAttribute(TextView name, bool caseSensitive) const {
  for (const Attribute& a : attributes_)
    if (caseSensitive ? a.name == name : EqualNoCase(a.name, name)) return &a;
  return nullptr;
}

const Text* Element::GetAttribute(TextView name) const {
  const Attribute* a = FindAttribute(name);
  return a ? &a->value : nullptr;
}

void Element::SetAttribute(TextView name, TextView value, bool caseSensitive) {
  auto* a = const_cast<Attribute*>(FindAttribute(name, caseSensitive));
  if (a) {
    // Writing the value that is already there is no change: nothing is restyled, no handler is
    // replaced and an IMG does not load its picture again. An attribute that does change keeps its
    // place and the spelling of its name.
    if (a->value == value) return;
    a->value = value;
  } else {
    attributes_.push_back({Text(name), Text(value)});
  }
  AttributeChanged(name);
}

bool Element::RemoveAttribute(TextView name, bool caseSensitive) {
  auto it = std::find_if(attributes_.begin(), attributes_.end(), [&](const Attribute& a) {
    return caseSensitive ? a.name == name : EqualNoCase(a.name, name);
  });
  if (it == attributes_.end()) return false;
  // Copied before the erase because the attribute's text goes with it. The name argument may
  // itself be a view of that text, as it is when clearAttributes calls, so AttributeChanged must
  // get the copy.
  Text removed = it->name;
  attributes_.erase(it);
  AttributeChanged(removed);
  return true;
}

Text Element::id() const {
  const Text* v = GetAttribute(u"id");
  return v ? *v : Text();
}

namespace {
// Attributes that shape the boxes themselves (spans, sizes, borders, pictures, the kind of a
// control): they are copied into the boxes when the boxes are built, so a change to one builds
// them again.
bool ShapesBoxes(const Text& lower) {
  static const char16_t* const kNames[] = {
      u"colspan", u"rowspan", u"span",     u"src",      u"type",       u"width",       u"height",
      u"border",  u"size",    u"cols",     u"rows",     u"align",      u"cellspacing", u"cellpadding",
      u"valign",  u"nowrap",  u"multiple", u"bgcolor",  u"background", u"face",        u"color",
      u"value",   u"style",   u"checked",  u"selected", u"disabled",   u"href"};
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char16_t* n) { return lower == n; });
}

bool IsHandlerName(const Text& lower) {
  // "on" by itself is not a handler name, but anything longer that begins with it counts.
  // AttributeChanged makes the same test when it sets the handler property.
  return lower.size() > 2 && lower.compare(0, 2, u"on") == 0;
}
}  // namespace

// Called both when the id changes and when the element is inserted. An id set while the element is
// outside the tree is passed over here, and OnInserted makes up for it.
void Element::NoteName() {
  const Text* id = GetAttribute(u"id");
  Window* window = id && !id->empty() && connected() ? document_->window() : nullptr;
  if (window && window->script()) window->script()->NoteNamedElement(*id);
}

// Follows up a changed, added or removed attribute, after attributes_ has been updated. The
// branches go from narrow to wide: one element's style, the sheets themselves, no style at all,
// the elements a selector can reach, and finally the whole document's style. Only one is taken, so
// their order matters: a style attribute on a STYLE element takes the first branch unless a
// selector reads it. Handlers, controls, scripts and pictures are seen to afterwards, whichever
// branch ran.
void Element::AttributeChanged(TextView name) {
  if (!document_) return;
  Text lower = LowerAscii(name);
  if (lower == u"id") NoteName();
  if ((lower == u"style" || lower == u"value") && !document_->styleSheets().ReadsAttribute(lower)) {
    // Unless a selector reads it, neither changes which rules match: only this element's
    // declarations are computed again, not the whole document's.
    computed_.reset();
    // Read before Touch, so that the layout is told the version from before this change. The other
    // branches that call NoteStyleChange keep the same order.
    const unsigned long long before = document_->version();
    document_->Touch();
    if (lower == u"style" && document_->hasLayout()) document_->layout().NoteStyleChange({this}, before, false);
  } else if (Is(u"STYLE") || Is(u"LINK")) {
    document_->TouchSheets();
  } else if (lower != u"class" && lower != u"id" && !ShapesBoxes(lower) && !IsHandlerName(lower) &&
             !document_->styleSheets().ReadsAttribute(lower)) {
    // An attribute no selector reads and no box copies (a title, the page's own data) changes
    // nothing the boxes show: the lists and indexes of the document learn of it, the boxes stay.
    const unsigned long long before = document_->version();
    document_->Touch();
    if (document_->hasLayout()) document_->layout().NoteStyleChange({}, before, false);
  } else if (std::vector<Element*> forgotten; document_->styleSheets().ForgetAround(this, false, &forgotten)) {
    // What the change can restyle forgot its style; the rest keeps what it has, and so do their
    // boxes, which read the style again in place.
    // Attributes that shape the boxes themselves (spans, sizes, borders, pictures, the kind of a
    // control) are copied into the boxes when they are built, so a change to them builds the
    // boxes again.
    const unsigned long long before = document_->version();
    document_->Touch();
    if (document_->hasLayout() && !ShapesBoxes(lower)) document_->layout().NoteStyleChange(forgotten, before, true);
  } else {
    document_->TouchStyle();
  }
  if (lower.size() > 2 && lower.compare(0, 2, u"on") == 0) {
    // Handler attributes become the handler property, compiled when the event first fires.
    EventHandlers* h = listeners_.Find(lower.substr(2), true);
    // The old handler goes first, so when the attribute was removed GetAttribute gives null and
    // the property stays empty. For "onclick" the entry is "click", created by Find if the element
    // had no listeners for it yet.
    VariantClear(&h->property);
    if (const Text* code = GetAttribute(name)) SetText(&h->property, *code);
  }
  ControlAttributeChanged(this, lower);
  // A script can be inserted before it has a src and get one later. This gives it its chance to
  // run then, while scriptStarted keeps out one that has already begun and parserInserted one that
  // the parser put in.
  if (lower == u"src" && Is(u"SCRIPT") && !scriptStarted && !parserInserted && connected()) {
    if (Window* w = document_->window()) RunScriptElement(w, this);
  }
  // There is no test for connected(): a picture is asked for as soon as src changes, even for an
  // IMG still outside the tree. OnInserted asks again only if resource is still empty by then.
  if (lower == u"src" && Is(u"IMG")) {
    // The old picture goes; the new one comes when it is loaded.
    resource.reset();
    if (Window* w = document_->window()) w->LoadImage(this);
  }
}

const Text& Element::UniqueId() {
  // Built on the first request and then kept, so the id stays the same for the element's life.
  // Number 12 gives "ms__id12".
  if (uniqueId_.empty()) {
    LONG n = UniqueNumber();
    std::string digits = std::to_string(n);
    uniqueId_ = u"ms__id" + Text(digits.begin(), digits.end());
  }
  return uniqueId_;
}

LONG Element::UniqueNumber() {
  // 0 means that no number has been drawn yet. The document hands them out on demand, so elements
  // that are never asked use none up.
  if (!uniqueNumber_ && document_) uniqueNumber_ = document_->NextUniqueNumber();
  return uniqueNumber_;
}

StyleObject* Element::InlineStyle() {
  // Made on first use and kept, so script that reads el.style twice gets the same object.
  if (!style_) style_ = Ref<StyleObject>::Adopt(new StyleObject(this, false));
  return style_.get();
}

// Writes the element's declarations into out: first what the sheets' cascade gives, then
// runtimeStyle on top. The order matters, since combining runtimeStyle first would let the
// cascade's declarations land over it. Its text is parsed afresh here, so an element whose
// runtimeStyle was never asked for skips that cost.
void Element::CascadeTo(litehtml::style* out) {
  if (document_) document_->styleSheets().Cascade(this, out);
  if (runtimeStyle_) {
    litehtml::style runtime;
    std::string text = ToUtf8(runtimeStyle_->CssText());
    runtime.add(text.c_str(), "", nullptr);
    out->combine(runtime);
  }
}

void Element::ForgetStyle() {
  // Drops this element's record without touching the document's style version, so the records of
  // other elements stay valid. The next call of Computed builds a new one.
  computed_.reset();
}

// The record is good for as long as the document's style version stays the same. The reference
// returned is to that record, so ForgetStyle, a change of the style attribute or a later call
// under a newer version destroys what it refers to. Don't keep it across calls that can change the
// document.
const ComputedStyle& Element::Computed() {
  unsigned long long version = document_ ? document_->styleVersion() : 0;
  if (!computed_ || computedVersion_ != version) {
    computed_ = std::make_unique<ComputedStyle>();
    CascadeTo(&computed_->declared);
    computedVersion_ = version;
  }
  return *computed_;
}

void Element::ApplyStyle(litehtml::style* out) {
  // Layout reads each element's style once per build: a record kept for it alone would only be
  // copied, so the cascade writes straight into the box unless script has asked already.
  if (computed_ && computedVersion_ == (document_ ? document_->styleVersion() : 0))
    return out->combine(computed_->declared);
  CascadeTo(out);
}

// Gives expandos the same propertychange event that Member fires for reflected properties, with
// the expando's name as propertyName. Without a window nothing is fired.
void Element::OnExpandoChanged(TextView name) {
  if (!document_ || !document_->window()) return;
  Ref<EventObject> e = Ref<EventObject>::Adopt(new EventObject());
  e->propertyName = name;
  FireEvent(this, u"propertychange", e.get(), false);
}

// Starts what an element does by being in the tree. The name is noted first, before a script below
// can run. Moving an element inserts it again, so scripts are guarded by scriptStarted, linked
// sheets by sheetRequested and pictures by resource. A frame is different: OnRemoved drops its
// contentWindow, so a moved frame gets a new window and loads again.
void Element::OnInserted() {
  if (!document_) return;
  NoteName();
  // Behaviors of elements that script inserts after the page was parsed (the parser's are
  // attached when parsing ends).
  if (!document_->loading() && document_->window()) document_->window()->AttachBehaviors(this, false);
  if (Is(u"SCRIPT") && !scriptStarted && !parserInserted) {
    if (Window* w = document_->window()) RunScriptElement(w, this);
  }
  if (Is(u"LINK") || Is(u"STYLE")) {
    if (Is(u"LINK") && !sheetRequested) {
      const Text* rel = GetAttribute(u"rel");
      if (rel && EqualNoCase(*rel, u"stylesheet"))
        if (Window* w = document_->window()) {
          // Set before LoadSheet is called, so a further insertion doesn't request the sheet
          // twice. Without a window the flag stays false, and a later insertion can still make the
          // request.
          sheetRequested = true;
          w->LoadSheet(this);
        }
    }
    document_->TouchSheets();
  }
  if (Is(u"INPUT")) ControlInserted(this);
  if (Is(u"IMG") && !resource) {
    if (Window* w = document_->window()) w->LoadImage(this);
  }
  if ((Is(u"IFRAME") || Is(u"FRAME")) && !contentWindow) {
    contentWindow = Window::Create(document_->window() ? document_->window()->hwnd() : nullptr);
    if (Window* w = document_->window()) {
      // Parent, hooks and site are in place before anything is loaded, because the frame's own
      // content depends on them: a frame nested in it, for one, looks for loadFrame in its
      // window's hooks.
      contentWindow->SetParent(w);
      contentWindow->SetHooks(w->hooks());
      contentWindow->SetSite(w->site());
    }
    // A srcdoc is the frame's document, whatever its src (the platform's browser has no srcdoc, so
    // pages written for it never set one).
    const Text* srcdoc = Is(u"IFRAME") ? GetAttribute(u"srcdoc") : nullptr;
    const Text* src = GetAttribute(u"src");
    Window* parentWindow = document_->window();
    if (parentWindow && parentWindow->hooks().loadFrame) {
      // Keeps the window alive through the hook. The host may run code that removes this element,
      // and OnRemoved would then let go of contentWindow. With the hook set, the branches below
      // are skipped and loading is entirely the host's. It gets an empty URL when there is a
      // srcdoc or no src, and has the element to look at for which of them it is.
      Ref<Window> frame = contentWindow;
      parentWindow->hooks().loadFrame(this, frame.get(),
                                      !srcdoc && src && !src->empty() ? document_->ResolveUrl(*src) : Text());
    } else if (srcdoc) {
      // A copy, because srcdoc points into attributes_ and loading the page can run script that
      // changes the attributes. The parent's base URL goes along, since about:srcdoc gives
      // relative links nothing to resolve against.
      const Text page = *srcdoc;
      contentWindow->Load(page, u"about:srcdoc", document_->loader(), document_->baseUrl());
    } else if (src && !src->empty() && document_->loader()) {
      std::string bytes;
      Text url = document_->ResolveUrl(*src);
      // When the loader fails, nothing is loaded and the frame keeps the window as Window::Create
      // made it.
      if (SUCCEEDED(document_->loader()(url, &bytes)))
        contentWindow->Load(FromUtf8(bytes), url, document_->loader());
    } else {
      contentWindow->Load(u"", u"about:blank", document_->loader());
    }
  }
}

void Element::OnRemoved() {
  // The document must not go on naming an element that has left the tree as its active or
  // capturing one. Unlike blur and releaseCapture in Member, this code fires no event for it.
  if (document_ && document_->activeElement() == this) document_->SetActiveElement(nullptr);
  if (document_ && document_->captureElement() == this) document_->SetCaptureElement(nullptr);
  if (document_ && (Is(u"STYLE") || Is(u"LINK"))) document_->TouchSheets();
  // Script elsewhere can hold the frame's window longer than this element does, so it is closed
  // explicitly rather than left to the last reference.
  if (contentWindow) {
    contentWindow->Close();
    contentWindow = Ref<Window>();
  }
}

const MemberSet& Element::Members() const {
  // Built once, on the first call, and shared by all elements whatever their tag. Names that
  // belong to INPUT or IMG are therefore found on a DIV too, and Member has to give some answer
  // for them there.
  static const MemberSet members = [] {
    MemberSet set;
    ZEL_IHTMLELEMENT_MEMBERS(ZEL_NAME)
    ZEL_IHTMLELEMENT2_MEMBERS(ZEL_NAME)
    ZEL_IHTMLELEMENT3_MEMBERS(ZEL_NAME)
    ZEL_IHTMLUNIQUENAME_MEMBERS(ZEL_NAME)
    ZEL_IHTMLSCRIPTELEMENT_MEMBERS(ZEL_NAME)
    ZEL_IHTMLINPUTELEMENT_MEMBERS(ZEL_NAME)
    ZEL_IHTMLIMGELEMENT_MEMBERS(ZEL_NAME)
    ZEL_IHTMLFRAMEBASE_MEMBERS(ZEL_NAME)
    set.AddAll(Node::NodeMembers());
    // Members added by hand beside those from the interface lists. The second argument tells a
    // method (true) from a property (false); getAttribute relies on it, since it reads a member by
    // name only if it is not a method.
    set.Add("addEventListener", true);
    set.Add("removeEventListener", true);
    set.Add("contentWindow", false);
    set.Add("contentDocument", false);
    set.Add("firstElementChild", false);
    set.Add("ownerDocument", false);
    set.Add("href", false);
    set.Add("htmlText", false);
    set.Add("selectedIndex", false);
    set.Add("length", false);
    set.Add("hasAttribute", true);
    set.Add("getAttributeNode", true);
    set.Add("setAttributeNode", true);
    set.Add("removeAttributeNode", true);
    set.Add("dispatchEvent", true);
    AddTableMembers(&set);
    AddControlMembers(&set);
    return set;
  }();
  return members;
}

// Each interface needs its own cast because the bases lie at different offsets within the object:
// returning plain this would hand out the wrong vtable. No reference is added, so whoever passes
// the pointer on must count it.
void* Element::QueryOwn(REFIID riid) {
  if (riid == IID_IHTMLDOMNode) return static_cast<IHTMLDOMNode*>(this);
  if (riid == IID_IZelPlainObject) return static_cast<DispatchObject*>(this);
  if (riid == IID_IHTMLElement) return static_cast<IHTMLElement*>(this);
  if (riid == IID_IHTMLElement2) return static_cast<IHTMLElement2*>(this);
  if (riid == IID_IHTMLElement3) return static_cast<IHTMLElement3*>(this);
  if (riid == IID_IHTMLUniqueName) return static_cast<IHTMLUniqueName*>(this);
  if (riid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer*>(this);
  if (riid == IID_IProvideClassInfo || riid == IID_IProvideClassInfo2) return static_cast<IProvideClassInfo2*>(this);
  // From here on the answer depends on the tag, so a host can tell from QueryInterface what kind
  // of element it holds: a DIV refuses IHTMLInputElement.
  if (riid == IID_IHTMLScriptElement && Is(u"SCRIPT")) return static_cast<IHTMLScriptElement*>(this);
  if (riid == IID_IHTMLInputElement && Is(u"INPUT")) return static_cast<IHTMLInputElement*>(this);
  if (riid == IID_IHTMLImgElement && Is(u"IMG")) return static_cast<IHTMLImgElement*>(this);
  if (riid == IID_IHTMLFrameBase && (Is(u"FRAME") || Is(u"IFRAME"))) return static_cast<IHTMLFrameBase*>(this);
  return nullptr;
}

HRESULT Element::QueryInterface(REFIID riid, void** object) {
  // Asked for a browser, a frame element answers with the object the host's frameObject hook gives
  // for its window, not with itself. This has to come before the ordinary lookup. Without the hook
  // the answer is E_NOINTERFACE; a frame without a contentWindow goes the ordinary way.
  if (object && (riid == IID_IWebBrowser2 || riid == IID_IWebBrowserApp || riid == IID_IWebBrowser) &&
      (Is(u"FRAME") || Is(u"IFRAME")) && contentWindow && document_ && document_->window()) {
    const auto& frameObject = document_->window()->hooks().frameObject;
    *object = nullptr;
    return frameObject ? frameObject(contentWindow.get(), riid, object) : E_NOINTERFACE;
  }
  return DispatchObject::QueryInterface(riid, object);
}

namespace {
// Dynamic ids beyond those of attributes: form.submit, then the members of behaviors.
constexpr DISPID kSubmitId = 0x30000000;
// Behavior ids run from here to 0x37FFFFFF, just below those of form controls, which add 24 bits
// to their base and so end at 0x38FFFFFF. In Member each range is tested by its own base and the
// common kExpandoBase, so the higher ranges must be tested first.
constexpr DISPID kBehaviorIdBase = 0x30000001;
// A form's controls by name (form.q): the name's member id moved into a range of its own.
constexpr DISPID kFormControlBase = 0x38000000;
}  // namespace

// Finds an id for a name that belongs to this element rather than to the shared member set. The
// first match wins, in this order: URL parts of links, a form's submit, behaviors, a form's
// controls, markup attributes. A control named "submit" therefore does not hide form.submit, and a
// behavior's member hides an attribute of the same name.
HRESULT Element::DynamicId(TextView name, DWORD grfdex, DISPID* id) {
  bool caseSensitive = (grfdex & fdexNameCaseSensitive) != 0;
  if (IsLink(this)) {
    // These get their ordinary member id, not one of the dynamic ranges, so Member passes over the
    // range tests and reaches LinkMember with them.
    for (const char* part : kUrlParts) {
      const Text n = FromUtf8(part);
      if (caseSensitive ? name == n : EqualNoCase(name, n)) {
        *id = MemberDispid(std::string_view(part));
        return S_OK;
      }
    }
  }
  if (Is(u"FORM") && (caseSensitive ? name == u"submit" : EqualNoCase(name, u"submit"))) {
    *id = kSubmitId;
    return S_OK;
  }
  // The members of the element's behaviors (their names are their own: exact).
  for (const Behavior& b : behaviors) {
    Ref<IDispatchEx> ex;
    if (!b.object) continue;
    BSTR text = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    DISPID found = DISPID_UNKNOWN;
    HRESULT hr;
    if (SUCCEEDED(b.object->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()))) && ex) {
      hr = ex->GetDispID(text, fdexNameCaseSensitive, &found);
    } else {
      LPOLESTR names[1] = {text};
      hr = b.object->GetIDsOfNames(IID_NULL, names, 1, 0x0409, &found);
    }
    SysFreeString(text);
    // A behavior that doesn't know the name is no error: the next one is asked, and after the last
    // the search goes on with controls and attributes.
    if (FAILED(hr) || found == DISPID_UNKNOWN) continue;
    // Two behaviors may use the same DISPID for different members, so the pair of cookie and
    // DISPID is what gets an id here. The id is the pair's place in behaviorIds_: the third pair
    // has index 2 and becomes 0x30000003. Asking again finds the same pair and gives the same id.
    // Entries must not be moved or taken out, or ids already given to script would mean something
    // else.
    const std::pair<LONG, DISPID> key{b.cookie, found};
    auto known = std::find(behaviorIds_.begin(), behaviorIds_.end(), key);
    if (known == behaviorIds_.end()) known = behaviorIds_.insert(behaviorIds_.end(), key);
    *id = kBehaviorIdBase + static_cast<DISPID>(known - behaviorIds_.begin());
    return S_OK;
  }
  if (Is(u"FORM")) {
    for (Element* control : FormElements(this)) {
      // Controls are matched exactly by name or id, whatever grfdex says. The id is made from the
      // name and not from the control, so Member looks the control up again at each use and sees
      // the form as it is then.
      const Text* n = control->GetAttribute(u"name");
      const Text* i = control->GetAttribute(u"id");
      if ((n && *n == name) || (i && *i == name)) {
        *id = kFormControlBase + (MemberDispid(name) & 0x00FFFFFF);
        return S_OK;
      }
    }
  }
  // Attributes of the markup read as properties (el.myAttribute), as the platform shows them.
  const Attribute* a = FindAttribute(name, caseSensitive);
  // Last chance: a name that is no attribute either is unknown. The id is made from the
  // attribute's stored spelling, not from the name as it was asked for.
  if (!a) return DISP_E_UNKNOWNNAME;
  *id = AttributeDispid(a->name);
  return S_OK;
}

HRESULT Element::DefaultMember(WORD flags, const Args& args, VARIANT* result) {
  // A link's value as text is its URL.
  if (IsLink(this) && (flags & DISPATCH_PROPERTYGET)) return LinkMember(this, H("href"), false, args, result);
  return Node::DefaultMember(flags, args, result);
}

HRESULT Element::BehaviorMember(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                               IServiceProvider* caller) {
  // Turns the id back into the pair DynamicId stored.
  const size_t index = static_cast<size_t>(id - kBehaviorIdBase);
  if (index >= behaviorIds_.size()) return DISP_E_MEMBERNOTFOUND;
  const auto cookie = behaviorIds_[index].first;
  const auto memberId = behaviorIds_[index].second;
  // The behavior is looked up by its cookie at each call. After removeBehavior its pair is still
  // in behaviorIds_, but no behavior has the cookie, so an old id fails here instead of reaching
  // another behavior.
  auto found = std::find_if(behaviors.begin(), behaviors.end(), [&](const Behavior& b) { return b.cookie == cookie; });
  if (found == behaviors.end() || !found->object) return DISP_E_MEMBERNOTFOUND;
  // The call may remove the behavior and so erase its entry from the list; this reference keeps
  // the object alive until the call returns.
  Ref<IDispatch> object = found->object;
  return ForwardCall(object.get(), memberId, flags, args, result, excep, caller);
}

// Answers a member by passing it down a chain: dynamic id ranges, events, controls, links,
// reflected attributes, tables, the switch below, then the node's members. From events to tables,
// DISP_E_MEMBERNOTFOUND means "go on" and any other result, errors included, ends the search. An
// earlier step hides a later one: a case in the switch is not reached for a name that the
// reflected table holds.
HRESULT Element::Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                        IServiceProvider* caller) {
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  if (id == kSubmitId) {
    Window* w = document_ ? document_->window() : nullptr;
    if (w && w->hooks().submit) {
      // The host's submit can run script that lets go of the form; the element must outlive the
      // call. Without a hook, submit does nothing and still succeeds.
      Ref<Element> hold(this);
      w->hooks().submit(this);
    }
    return S_OK;
  }
  if (id >= kFormControlBase && id < kExpandoBase) {
    // Assigning to form.q is accepted and ignored: the control can't be replaced that way.
    if (put) return S_OK;
    return FormControlByName(this, MemberName((id - kFormControlBase) | 0x00010000), result);
  }
  if (id >= kBehaviorIdBase && id < kExpandoBase) return BehaviorMember(id, flags, args, result, excep, caller);
  if (id >= kDynamicBase && id < kExpandoBase) {
    Text name = AttributeOfDispid(id);
    if (put) {
      SetAttribute(name, ArgText(args[0]));
      return S_OK;
    }
    const Text* v = GetAttribute(name);
    return v ? SetText(result, *v) : SetNull(result);
  }
  const uint32_t member = MemberHash(id);
  Text memberName = MemberName(id);
  HRESULT handled = EventTargetMember(listeners_, id, flags, args, result, document_ ? document_->window() : nullptr);
  if (handled != DISP_E_MEMBERNOTFOUND) return handled;
  handled = ControlMember(this, member, put, args, result, excep);
  if (handled != DISP_E_MEMBERNOTFOUND) return handled;
  if (IsLink(this)) {
    handled = LinkMember(this, member, put, args, result);
    if (handled != DISP_E_MEMBERNOTFOUND) return handled;
  }
  if (const Reflected* r = FindReflected(member)) {
    if (put) {
      switch (r->kind) {
        case Reflect::kText:
          SetAttribute(r->attribute, ArgText(args[0]));
          break;
        // A bool lives in the attribute's presence, so true writes an empty value and false
        // removes the attribute. Reading goes by presence too: disabled="false" in the markup
        // reads as true.
        case Reflect::kBool:
          if (ArgBool(args[0])) SetAttribute(r->attribute, u"");
          else RemoveAttribute(r->attribute);
          break;
        case Reflect::kLong: {
          std::string n = std::to_string(ArgLong(args[0]));
          SetAttribute(r->attribute, Text(n.begin(), n.end()));
          break;
        }
      }
      // Fired after the attribute is set, so a handler reads the new value. The event names the
      // property and not the attribute ("className", not "class"), and it comes even when the
      // value was already the same and SetAttribute did nothing.
      Ref<EventObject> e = Ref<EventObject>::Adopt(new EventObject());
      e->propertyName = memberName;
      if (document_ && document_->window()) FireEvent(this, u"propertychange", e.get(), false);
      return S_OK;
    }
    const Text* v = GetAttribute(r->attribute);
    switch (r->kind) {
      case Reflect::kText:
        return SetText(result, v ? *v : Text());
      case Reflect::kBool:
        return SetBool(result, v != nullptr);
      case Reflect::kLong: {
        if (!v) return SetLong(result, r->fallback);
        // The attribute's text is wrapped in a VARIANT so that ArgLong converts it by the same
        // rules as a script argument.
        VARIANT t;
        VariantInit(&t);
        SetText(&t, *v);
        LONG n = ArgLong(t, r->fallback);
        VariantClear(&t);
        return SetLong(result, n);
      }
    }
  }
  handled = TableMember(this, member, args, result, excep);
  if (handled != DISP_E_MEMBERNOTFOUND) return handled;
  switch (member) {
    case H("tagName"):
      return SetText(result, tagName_);
    case H("hasAttribute"):
      return SetBool(result, FindAttribute(ArgText(args[0])) != nullptr);
    // Each read makes a new map, as currentStyle, children and all make new objects below, so two
    // reads don't give the same object to compare.
    case H("attributes"): {
      Ref<AttributeMap> map = Ref<AttributeMap>::Adopt(new AttributeMap(this));
      return SetDispatch(result, map->dispatch());
    }
    case H("getAttributeNode"): {
      const Attribute* a = FindAttribute(ArgText(args[0]));
      if (!a) return SetNull(result);
      Ref<AttributeNode> node = Ref<AttributeNode>::Adopt(new AttributeNode(this, a->name));
      return SetDispatch(result, node->dispatch());
    }
    case H("setAttributeNode"): {
      // The node's value becomes the attribute's; the attribute it replaces comes back as a node
      // of its own (null when there was none).
      Ref<AttributeNode> node(AttributeNode::From(args[0]));
      if (!node) return RaiseError(excep, E_INVALIDARG, u"TypeMismatchError");
      // A node belongs to one element at a time. One that is already this element's own passes and
      // is simply set again.
      if (node->element() && node->element() != this) return RaiseError(excep, E_INVALIDARG, u"InUseAttributeError");
      Ref<AttributeNode> old;
      if (const Attribute* a = FindAttribute(node->name()); a && node->element() != this) {
        old = Ref<AttributeNode>::Adopt(new AttributeNode(this, a->name));
        // Detached before SetAttribute below overwrites the value, while the old one can still be
        // read from this element. The new node's value is likewise taken before the change, and
        // the node is attached only after the attribute exists.
        old->Attach(nullptr);
      }
      const Text value = node->value();
      SetAttribute(node->name(), value);
      node->Attach(this);
      return SetDispatch(result, old ? old->dispatch() : nullptr);
    }
    case H("removeAttributeNode"): {
      Ref<AttributeNode> node(AttributeNode::From(args[0]));
      if (!node || node->element() != this || !FindAttribute(node->name()))
        return RaiseError(excep, E_INVALIDARG, u"NotFoundError");
      // Detaching comes before the removal for the same reason as in setAttributeNode: afterwards
      // the element no longer has the value.
      node->Attach(nullptr);
      RemoveAttribute(node->name());
      return SetDispatch(result, node->dispatch());
    }
    case H("dispatchEvent"):
      return DispatchScriptEvent(this, nullptr, args[0], result, excep);
    case H("scopeName"):
      return SetText(result, scopeName_.empty() ? Text(u"HTML") : scopeName_);
    case H("parentElement"):
      return SetDispatch(result, parentElement() ? parentElement()->dispatch() : nullptr);
    case H("document"):
    case H("ownerDocument"):
      return SetDispatch(result, document_ ? document_->dispatch() : nullptr);
    case H("uniqueID"):
      return SetText(result, UniqueId());
    case H("uniqueNumber"):
      return SetLong(result, UniqueNumber());
    case H("getAttribute"): {
      Text name = ArgText(args[0]);
      LONG f = args.has(1) ? ArgLong(args[1]) : 0;
      bool exact = (f & kAttrCaseSensitive) != 0;
      // Expandos come first, since setAttribute keeps objects there, then the markup's attributes,
      // then, unless exact case was asked for, properties. For "className" there is normally no
      // such attribute, so the member is found and read through Member, which gives the value of
      // class. If nothing matches the answer is null, not an empty text.
      if (GetExpando(name, result) == S_OK) return S_OK;
      if (const Attribute* a = FindAttribute(name, exact)) return SetText(result, a->value);
      if (!exact) {
        // Property names answer too ("className").
        if (const MemberInfo* m = Members().Find(name, false); m && !m->method) {
          return Member(m->id, DISPATCH_PROPERTYGET, Args(nullptr), result, excep, caller);
        }
      }
      return SetNull(result);
    }
    case H("setAttribute"): {
      Text name = ArgText(args[0]);
      const VARIANT& value = args[1];
      // Without flags this takes 1, as removeAttribute does, while getAttribute takes 0.
      LONG f = args.has(2) ? ArgLong(args[2]) : 1;
      // The text goes to the inline style object, and this path returns before the propertychange
      // event below.
      if (EqualNoCase(name, u"style")) {
        InlineStyle()->SetCssText(ArgText(value));
        return S_OK;
      }
      if (EqualNoCase(name, u"className")) name = u"class";
      // An object can't be written as attribute text, so it is kept as an expando, where
      // getAttribute finds it before it looks at the markup.
      if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) {
        SetExpando(name, value);
      } else {
        // An expando of the same name would go on answering getAttribute with its old value,
        // because it is looked up first. It is therefore updated along with the attribute.
        if (GetExpando(name, nullptr) == S_OK) SetExpando(name, value);
        SetAttribute(name, ArgText(value), (f & kAttrCaseSensitive) != 0);
      }
      if (document_ && document_->window()) {
        Ref<EventObject> e = Ref<EventObject>::Adopt(new EventObject());
        e->propertyName = name;
        FireEvent(this, u"propertychange", e.get(), false);
      }
      return S_OK;
    }
    case H("removeAttribute"): {
      Text name = ArgText(args[0]);
      LONG f = args.has(1) ? ArgLong(args[1]) : 1;
      bool removed = RemoveExpando(name);
      // The call stands to the left of || on purpose: the other way round, a removed expando would
      // skip it and leave the attribute in place.
      removed = RemoveAttribute(name, (f & kAttrCaseSensitive) != 0) || removed;
      return SetBool(result, removed);
    }
    case H("clearAttributes"):
      // Goes backwards because RemoveAttribute erases from the list being walked. The exact match
      // makes sure that the attribute at this place goes and not another whose name differs in
      // case. The id stays.
      for (size_t i = attributes_.size(); i > 0; --i)
        if (!EqualNoCase(attributes_[i - 1].name, u"id")) RemoveAttribute(attributes_[i - 1].name, true);
      return S_OK;
    case H("mergeAttributes"): {
      Element* from = ElementArg(args[0]);
      if (!from) return E_INVALIDARG;
      // Existing attributes are overwritten and the id is left alone. Expandos are not in this
      // list, so objects set on the other element don't come along.
      for (const Attribute& a : from->attributes())
        if (!EqualNoCase(a.name, u"id")) SetAttribute(a.name, a.value);
      return S_OK;
    }
    case H("style"):
      return SetDispatch(result, InlineStyle()->dispatch());
    case H("runtimeStyle"):
      if (!runtimeStyle_) runtimeStyle_ = Ref<StyleObject>::Adopt(new StyleObject(this, true));
      return SetDispatch(result, runtimeStyle_->dispatch());
    case H("currentStyle"): {
      Ref<CurrentStyle> current = Ref<CurrentStyle>::Adopt(new CurrentStyle(this));
      return SetDispatch(result, current->dispatch());
    }
    case H("innerHTML"):
    case H("htmlText"):
      if (put) {
        // Elements that can't have content, such as BR, refuse new markup before their children
        // are touched.
        if (IsVoidElement(this)) return E_INVALIDARG;
        RemoveAllChildren();
        // The element's own tag is the parsing context, so that rows given to a TBODY are read as
        // table rows.
        if (document_) ParseFragment(document_, ToUtf8(ArgText(args[0])), tagName_, this, nullptr);
        return S_OK;
      }
      return SetText(result, InnerHtml(this));
    case H("outerHTML"):
      if (put) {
        if (!parent_ || !document_) return E_INVALIDARG;
        // Removing the element from its parent may drop the last reference to it. The new nodes go
        // in before it and it leaves last, because it marks the place; the parent is kept in a
        // local since parent_ doesn't outlast the removal.
        Ref<Node> hold(this);
        Node* parent = parent_;
        ParseFragment(document_, ToUtf8(ArgText(args[0])),
                      parent->AsElement() ? parent->AsElement()->tagName() : Text(u"BODY"), parent, this);
        parent->Remove(this);
        return S_OK;
      }
      return SetText(result, OuterHtml(this));
    case H("innerText"):
    case H("outerText"):
    case H("text"):
      if (put) {
        Text value = ArgText(args[0]);
        if (!document_) return E_FAIL;
        if (member == H("text") && Is(u"SCRIPT")) {
          RemoveAllChildren();
          Ref<Node> t = document_->CreateText(value);
          Insert(t.get(), nullptr);
          return S_OK;
        }
        // outerText puts the lines into the parent in front of this element and removes it at the
        // end, which needs the hold; innerText and text empty the element and append to it.
        Ref<Node> hold(this);
        Node* into = this;
        Node* before = nullptr;
        if (member == H("outerText")) {
          if (!parent_) return E_INVALIDARG;
          into = parent_;
          before = this;
        } else {
          RemoveAllChildren();
        }
        // Line breaks become <BR>.
        size_t start = 0;
        // "a\r\nb" gives the text a, a BR and the text b: the '\r' is dropped from the end of the
        // line. For "a\n" the second pass starts at 2, which equals the size, finds an empty line
        // and stops, leaving a and one BR. An empty value inserts nothing.
        while (start <= value.size()) {
          size_t end = value.find(u'\n', start);
          Text line = value.substr(start, end == Text::npos ? Text::npos : end - start);
          if (!line.empty() && line.back() == u'\r') line.pop_back();
          if (!line.empty()) into->Insert(document_->CreateText(line).get(), before);
          if (end == Text::npos) break;
          into->Insert(document_->CreateElement(u"BR").get(), before);
          start = end + 1;
        }
        if (member == H("outerText")) into->Remove(this);
        return S_OK;
      }
      if (member == H("text")) return SetText(result, TextContent());
      return SetText(result, InnerText(this));
    case H("insertAdjacentHTML"):
    case H("insertAdjacentText"):
    case H("insertAdjacentElement"): {
      // Each position becomes a container and the node to insert before, where null means at the
      // end. An unknown word leaves the container null, as does beforebegin or afterend on an
      // element without a parent, and all of these fail with E_INVALIDARG.
      Text where = LowerAscii(ArgText(args[0]));
      Node* into = nullptr;
      Node* before = nullptr;
      if (where == u"beforebegin") {
        into = parent_;
        before = this;
      } else if (where == u"afterbegin") {
        into = this;
        before = children_.empty() ? nullptr : children_.front();
      } else if (where == u"beforeend") {
        into = this;
      } else if (where == u"afterend") {
        into = parent_;
        before = nextSibling();
      }
      if (!into || !document_) return E_INVALIDARG;
      if (member == H("insertAdjacentElement")) {
        Element* e = ElementArg(args[1]);
        if (!e) return E_INVALIDARG;
        HRESULT hr = into->Insert(e, before);
        if (FAILED(hr)) return hr;
        return SetDispatch(result, e->dispatch());
      }
      if (member == H("insertAdjacentText")) return into->Insert(document_->CreateText(ArgText(args[1])).get(), before);
      // The context is the tag of the container and not of this element: markup put beforebegin a
      // TD is parsed as content of its TR.
      const Element* context = into->AsElement();
      ParseFragment(document_, ToUtf8(ArgText(args[1])), context ? context->tagName() : Text(u"BODY"), into, before);
      return S_OK;
    }
    case H("children"): {
      Ref<Collection> c = Ref<Collection>::Adopt(new Collection(this, CollectionKind::kChildren));
      return SetDispatch(result, c->dispatch());
    }
    case H("all"): {
      Ref<Collection> c = Ref<Collection>::Adopt(new Collection(this, CollectionKind::kAll));
      return SetDispatch(result, c->dispatch());
    }
    case H("firstElementChild"): {
      for (Node* c : children_)
        if (c->AsElement()) return SetDispatch(result, c->dispatch());
      return SetNull(result);
    }
    case H("getElementsByTagName"): {
      Text tag = ArgText(args[0]);
      // The filter takes its own copy of tag, because the collection lives on in script after this
      // call has returned.
      Ref<Collection> c = Ref<Collection>::Adopt(new Collection(this, CollectionKind::kFiltered, [tag](const Element* e) {
        return tag == u"*" || EqualNoCase(e->tagName(), tag);
      }));
      return SetDispatch(result, c->dispatch());
    }
    case H("contains"): {
      Element* other = ElementArg(args[0]);
      return SetBool(result, other && Contains(other));
    }
    case H("sourceIndex"): {
      // Counts the elements ahead of this one in document order; texts and other nodes are stepped
      // over. With an empty HEAD, HTML is 0, HEAD 1 and BODY 2. The walk starts at the front for
      // each read, so it is slow in a loop over a large document. An element outside the tree
      // gives -1.
      LONG index = 0;
      if (document_) {
        for (Node* n = document_->children().empty() ? nullptr : document_->children().front(); n;
             n = NextInTree(n, document_)) {
          if (n == this) return SetLong(result, index);
          if (n->AsElement()) ++index;
        }
      }
      return SetLong(result, -1);
    }
    case H("click"):
      ScriptClick(this);
      return S_OK;
    case H("focus"):
    // Both move the focus, but setActive neither scrolls the element into sight nor asks the
    // host's allowFocus.
    case H("setActive"): {
      // What is not rendered, not visible or disabled takes no focus, as in browsers.
      if (!document_ || !CanTakeFocus(this)) return S_OK;
      // The focus is the page's: in a frame, the frame elements around it take the keys on to it.
      Window* w = document_->window();
      Ref<Document> top(w && w->top()->document() ? w->top()->document() : document_);
      // An element that already has the focus gets no second round of events; focus just brings it
      // into sight again.
      if (FocusedElement(top.get()) == this) {
        if (member == H("focus")) document_->layout().Reveal(this);
        return S_OK;
      }
      // The host may refuse script the focus (while its application is not active, say).
      if (member == H("focus") && w && w->hooks().allowFocus && !w->hooks().allowFocus()) return S_OK;
      MoveFocus(top.get(), this, member == H("focus"));
      // Unless a handler moved it on, the focus comes into sight.
      if (member == H("focus") && document_ && FocusedElement(top.get()) == this) document_->layout().Reveal(this);
      if (top->hasLayout()) top->layout().NoteChange();
      return S_OK;
    }
    case H("blur"):
      // An element that isn't active ignores blur. The active element is cleared before the event
      // is fired, so the handler finds the focus already gone, and a blur called from within it
      // does nothing.
      if (document_ && document_->activeElement() == this) {
        document_->SetActiveElement(nullptr);
        FocusMoved(document_, this, nullptr);
        FireEvent(this, u"blur", nullptr, false);
      }
      return S_OK;
    case H("setCapture"):
      if (document_) document_->SetCaptureElement(this);
      return S_OK;
    case H("releaseCapture"):
      // The capture is cleared before losecapture is fired, so a handler that calls releaseCapture
      // again ends here and no second event follows.
      if (document_ && document_->captureElement() == this) {
        document_->SetCaptureElement(nullptr);
        FireEvent(this, u"losecapture", nullptr, false);
      }
      return S_OK;
    case H("fireEvent"): {
      Text name = ArgText(args[0]);
      Ref<EventObject> event;
      if (IDispatch* d = ArgDispatch(args[1])) event = EventObject::From(d);
      // A name is accepted if it is a known event or if the element has an entry for it in its
      // listeners. Anything else is an error to script instead of an event nobody hears.
      if (EventDispid(EventName(name)) == 0 && !listeners_.Find(EventName(name), false)) {
        return RaiseError(excep, E_INVALIDARG, u"Invalid argument.");
      }
      bool ok = FireEvent(this, name, event.get(), true);
      return SetBool(result, ok);
    }
    case H("addBehavior"): {
      Text url = ArgText(args[0]);
      BehaviorAttachment attached;
      if (document_ && document_->window() && document_->window()->hooks().addBehavior)
        attached = document_->window()->hooks().addBehavior(this, url);
      // Cookie 0 means that nothing was attached: the list stays as it is and script gets the 0.
      // Other cookies are what DynamicId and removeBehavior know the behavior by.
      if (attached.cookie) behaviors.push_back({attached.cookie, url, attached.object, attached.behavior});
      return SetLong(result, attached.cookie);
    }
    case H("removeBehavior"): {
      LONG cookie = ArgLong(args[0]);
      auto it = std::find_if(behaviors.begin(), behaviors.end(), [&](const auto& b) { return b.cookie == cookie; });
      bool removed = false;
      if (it != behaviors.end()) {
        // Erased before the host is told, so the element no longer offers the behavior's members
        // while the hook runs. The host's answer replaces the result if there is a hook. The pairs
        // in behaviorIds_ stay, as their places are ids.
        behaviors.erase(it);
        removed = true;
        if (document_ && document_->window() && document_->window()->hooks().removeBehavior)
          removed = document_->window()->hooks().removeBehavior(this, cookie);
      }
      return SetBool(result, removed);
    }
    case H("readyState"):
      return SetText(result, u"complete");
    case H("readyStateValue"):
      return SetLong(result, 4);
    case H("canHaveChildren"):
    case H("canHaveHTML"):
      return SetBool(result, !IsVoidElement(this));
    // Writing one of these is accepted without effect. Reading gives true for complete and false
    // for the others.
    case H("isTextEdit"):
    case H("isContentEditable"):
    case H("inflateBlock"):
    case H("status"):
    case H("indeterminate"):
    case H("complete"):
      return put ? S_OK : SetBool(result, member == H("complete"));
    case H("isDisabled"):
      return SetBool(result, GetAttribute(u"disabled") != nullptr);
    case H("isMultiLine"):
      return SetBool(result, true);
    case H("value"): {
      // Inputs and text areas answer in ControlMember.
      if (put) {
        if (Is(u"BUTTON")) {
          RemoveAllChildren();
          if (document_) Insert(document_->CreateText(ArgText(args[0])).get(), nullptr);
        } else {
          SetAttribute(u"value", ArgText(args[0]));
        }
        return S_OK;
      }
      const Text* v = GetAttribute(u"value");
      return SetText(result, v ? *v : Text());
    }
    case H("form"):
      for (Node* p = parent_; p; p = p->parent())
        if (p->AsElement() && p->AsElement()->Is(u"FORM")) return SetDispatch(result, p->dispatch());
      return SetNull(result);
    case H("contentWindow"):
      return SetDispatch(result, contentWindow ? contentWindow->dispatch() : nullptr);
    case H("contentDocument"):
      // The check comes before the document is handed out. A frame without a window is not an
      // error and reads as null.
      if (contentWindow && !contentWindow->AccessibleFromCallingScript())
        return RaiseError(excep, E_ACCESSDENIED, u"Access is denied.");
      return SetDispatch(result, contentWindow && contentWindow->document() ? contentWindow->document()->dispatch()
                                                                             : nullptr);
    case H("toString"):
      return SetText(result, u"[object]");
    case H("offsetLeft"):
    case H("offsetTop"):
    case H("offsetWidth"):
    case H("offsetHeight"):
    case H("clientHeight"):
    case H("clientWidth"):
    case H("clientTop"):
    case H("clientLeft"):
    case H("scrollHeight"):
    case H("scrollWidth"):
    case H("scrollTop"):
    case H("scrollLeft"):
    case H("offsetParent"):
    case H("getBoundingClientRect"):
    case H("scrollIntoView"):
      return GeometryMember(this, member, put, args, result);
    case H("glyphMode"):
      return put ? S_OK : SetLong(result, 0);
    // The members from here down to dragDrop give fixed answers or do nothing, so that pages which
    // use them go on without a script error.
    case H("getClientRects"):
    case H("parentTextEdit"):
    case H("filters"):
    case H("behaviorUrns"):
    case H("recordNumber"):
      return SetNull(result);
    case H("doScroll"):
    case H("select"):
    case H("addFilter"):
    case H("removeFilter"):
    case H("setExpression"):
      return S_OK;
    case H("componentFromPoint"):
      return SetText(result, u"outside");
    case H("getExpression"):
      return SetNull(result);
    case H("removeExpression"):
      return SetBool(result, false);
    case H("dragDrop"):
      return SetBool(result, false);
    default:
      break;
  }
  // The end of the chain: what NodeMember returns is the answer, including that the member doesn't
  // exist.
  return NodeMember(id, flags, args, result);
}

}  // namespace html
