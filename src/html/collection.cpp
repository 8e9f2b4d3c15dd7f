// Live collections.
#include "html/collection.h"

#include "html/document.h"
#include "html/parser.h"

namespace html {
namespace {
// Script-facing dispatch objects for node lists, single attributes and an element's attribute
// list. DispatchObject looks a name up in Members first and then asks DynamicId, which turns an
// index, or in Collection also an id or name, into a number from kDynamicBase up. Member later
// gets that number back and resolves it against the list as it stands then, so an id handed out
// earlier may answer null. In Collection kNamedBase splits these numbers: offsets below it are
// indices, offsets from it up are slots in names_.
constexpr DISPID kNamedBase = 0x08000000;

// Either attribute is enough, so an element with id "a" and name "b" answers to both. Nodes that
// are not elements match nothing.
bool NameMatches(const Node* n, TextView name) {
  const Element* e = n->AsElement();
  if (!e) return false;
  const Text* id = e->GetAttribute(u"id");
  const Text* nm = e->GetAttribute(u"name");
  return (id && *id == name) || (nm && *nm == name);
}

// Accepts plain decimal digits: "12" gives 1, then 1 * 10 + 2 = 12, and "007" gives 7. Nine digits
// at most keep the value below 2^31. On false *index is left as it was.
bool IsIndex(TextView name, size_t* index) {
  if (name.empty() || name.size() > 9) return false;
  size_t n = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + (c - u'0');
  }
  *index = n;
  return true;
}
}  // namespace

Collection::Collection(Node* root, CollectionKind kind, std::function<bool(const Element*)> filter)
    : root_(root), kind_(kind), filter_(std::move(filter)) {}

// fixed_ holds the references that keep the nodes alive; items_ is the plain pointer list that
// Items() hands out for every kind.
Collection::Collection(std::vector<Ref<Node>> fixed) : kind_(CollectionKind::kFixed), fixed_(std::move(fixed)) {
  for (auto& n : fixed_) items_.push_back(n.get());
}

// The returned reference is to items_ itself, which a later call may rebuild. Its pointers are not
// counted, so don't keep them across a change to the tree.
const std::vector<Node*>& Collection::Items() {
  if (kind_ == CollectionKind::kFixed) return items_;
  Document* document = root_->document();
  unsigned long long version = document ? document->version() : 0;
  // Version 0 stands for "no document" and is also the initial version_, so it must not count as a
  // cache hit: a new collection would answer its empty list.
  if (version_ == version && version != 0) return items_;
  version_ = version;
  items_.clear();
  switch (kind_) {
    case CollectionKind::kChildren:
      for (Node* c : root_->children())
        if (c->AsElement()) items_.push_back(c);
      break;
    case CollectionKind::kChildNodes:
      items_ = root_->children();
      break;
    case CollectionKind::kAll:
    case CollectionKind::kFiltered:
      // Starting at the first child leaves the root itself out of the result; passing the root to
      // NextInTree bounds the walk to its subtree.
      for (Node* n = root_->children().empty() ? nullptr : root_->children().front(); n;
           n = Node::NextInTree(n, root_.get())) {
        const Element* e = n->AsElement();
        // Without a filter every element is taken, which is how kAll shares this loop with
        // kFiltered.
        if (e && (!filter_ || filter_(e))) items_.push_back(n);
      }
      break;
    case CollectionKind::kFixed:
      break;
  }
  return items_;
}

// A text made of digits is an index before it is a name: item("2") asks for the third item even if
// some element has the id "2".
HRESULT Collection::Item(const VARIANT& name, const VARIANT& index, VARIANT* result) {
  const auto& items = Items();
  if (name.vt == VT_EMPTY || Args::IsMissing(name)) return SetNull(result);
  size_t i = 0;
  if (name.vt != VT_BSTR || IsIndex(BstrText(name.bstrVal), &i)) {
    if (name.vt != VT_BSTR) {
      // A value that does not convert to a number becomes -1 and so answers null, as a negative
      // index does.
      LONG n = ArgLong(name, -1);
      if (n < 0) return SetNull(result);
      i = static_cast<size_t>(n);
    }
    return i < items.size() ? SetDispatch(result, items[i]->dispatch()) : SetNull(result);
  }
  Text key = BstrText(name.bstrVal);
  std::vector<Ref<Node>> matches;
  for (Node* n : items)
    if (NameMatches(n, key)) matches.emplace_back(n);
  if (matches.empty()) return SetNull(result);
  // The second argument picks among the elements sharing the name: item("x", 1) answers the second
  // match, or null if there is just one.
  if (!Args::IsMissing(index) && index.vt != VT_EMPTY) {
    LONG n = ArgLong(index, -1);
    return n >= 0 && static_cast<size_t>(n) < matches.size() ? SetDispatch(result, matches[n]->dispatch())
                                                              : SetNull(result);
  }
  if (matches.size() == 1) return SetDispatch(result, matches[0]->dispatch());
  // The new collection is a snapshot of the matches and does not follow the tree. Adopt takes over
  // the reference from new, and SetDispatch adds the one the result keeps.
  Ref<Collection> many = Ref<Collection>::Adopt(new Collection(std::move(matches)));
  return SetDispatch(result, many->dispatch());
}

const MemberSet& Collection::Members() const {
  static const MemberSet members = [] {
    MemberSet set;
    ZEL_IHTMLELEMENTCOLLECTION_MEMBERS(ZEL_NAME)
    set.Add("namedItem", true);
    return set;
  }();
  return members;
}

// The cast selects the interface's own base within the object, which a void* could not do later.
// The reference is added by DispatchObject::QueryInterface.
void* Collection::QueryOwn(REFIID riid) {
  if (riid == IID_IHTMLElementCollection) return static_cast<IHTMLElementCollection*>(this);
  return nullptr;
}

// Makes c(0) and c("x") work like item(). An argument that was not passed reads as VT_EMPTY, so
// args[1] needs no count check.
HRESULT Collection::DefaultMember(WORD flags, const Args& args, VARIANT* result) {
  if ((flags & DISPATCH_METHOD) || args.count() > 0) return Item(args[0], args[1], result);
  return SetText(result, u"[object]");
}

// DISP_E_UNKNOWNNAME lets GetDispID go on to the expandos, so script can still store a property
// under a name or index that no item has.
HRESULT Collection::DynamicId(TextView name, DWORD, DISPID* id) {
  size_t index = 0;
  if (IsIndex(name, &index)) {
    if (index >= Items().size()) return DISP_E_UNKNOWNNAME;
    *id = kDynamicBase + static_cast<DISPID>(index);
    return S_OK;
  }
  bool found = false;
  for (Node* n : Items())
    if (NameMatches(n, name)) found = true;
  if (!found) return DISP_E_UNKNOWNNAME;
  // A name keeps its slot, so asking twice gives the same id. The first name gets offset
  // kNamedBase, the second kNamedBase + 1. Entries must stay in place because ids already handed
  // out point at them.
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) {
      *id = kDynamicBase + kNamedBase + static_cast<DISPID>(i);
      return S_OK;
    }
  names_.emplace_back(name);
  *id = kDynamicBase + kNamedBase + static_cast<DISPID>(names_.size() - 1);
  return S_OK;
}

// Enumerates the indices but not the names. With 3 items, the id at offset 1 leads to offset 2,
// and offset 2 leads to S_FALSE, after which GetNextDispID turns to the expandos.
HRESULT Collection::NextDynamicId(DISPID after, DISPID* next) {
  size_t i = after == DISPID_STARTENUM || after < kDynamicBase ? 0 : static_cast<size_t>(after - kDynamicBase) + 1;
  if (after >= kDynamicBase + kNamedBase || i >= Items().size()) return S_FALSE;
  *next = kDynamicBase + static_cast<DISPID>(i);
  return S_OK;
}

// The reverse of DynamicId: offset 12 gives "12". An unused name slot gives an empty text, which
// GetMemberName reports as an unknown name.
Text Collection::DynamicName(DISPID id) {
  DISPID offset = id - kDynamicBase;
  if (offset >= kNamedBase) {
    size_t k = static_cast<size_t>(offset - kNamedBase);
    return k < names_.size() ? names_[k] : Text();
  }
  std::string digits = std::to_string(offset);
  return Text(digits.begin(), digits.end());
}

HRESULT Collection::Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (id >= kDynamicBase && id < kExpandoBase) {
    // Assigning to an item is ignored without an error.
    if (flags & DISPATCH_PROPERTYPUT) return S_OK;
    VARIANT key;
    VariantInit(&key);
    DISPID offset = id - kDynamicBase;
    if (offset >= kNamedBase) {
      size_t k = static_cast<size_t>(offset - kNamedBase);
      if (k >= names_.size()) return DISP_E_MEMBERNOTFOUND;
      // DynamicId stores a name only after IsIndex refused it, so Item is sure to treat this key
      // as a name.
      SetText(&key, names_[k]);
    } else {
      SetLong(&key, offset);
    }
    // VT_EMPTY as the second argument tells Item not to pick a position among several matches.
    VARIANT none;
    VariantInit(&none);
    HRESULT hr = Item(key, none, result);
    // The key may own a BSTR made by SetText, so it is freed after Item has used it.
    VariantClear(&key);
    return hr;
  }
  switch (MemberHash(id)) {
    case H("length"):
      if (flags & DISPATCH_PROPERTYPUT) return S_OK;
      return SetLong(result, static_cast<LONG>(Items().size()));
    case H("item"):
    case H("namedItem"):
      return Item(args[0], args[1], result);
    // Answers a fixed collection even for one match or none, unlike item(). Tag names compare
    // without regard to case, and "*" takes every element.
    case H("tags"): {
      Text tag = ArgText(args[0]);
      std::vector<Ref<Node>> matches;
      for (Node* n : Items())
        if (n->AsElement() && (tag == u"*" || EqualNoCase(n->AsElement()->tagName(), tag))) matches.emplace_back(n);
      Ref<Collection> c = Ref<Collection>::Adopt(new Collection(std::move(matches)));
      return SetDispatch(result, c->dispatch());
    }
    case H("toString"):
      return SetText(result, u"[object]");
    case H("_newEnum"):
      return SetNull(result);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// Attribute nodes.
namespace {
// Answers the engine's attribute nodes, so that other objects are told apart.
constexpr IID IID_IZelAttributeNode = {0x7A0D5E11, 0x3C2B, 0x4E86, {0x9F, 0x41, 0x5B, 0x0E, 0x7D, 0x22, 0xA6, 0x93}};
}  // namespace

// The returned pointer is borrowed and valid as long as the argument holds the object. Objects
// that don't answer the private IID, foreign ones included, give null.
AttributeNode* AttributeNode::From(const VARIANT& v) {
  IDispatch* d = ArgDispatch(v);
  DispatchObject* ours = nullptr;
  if (!d || FAILED(d->QueryInterface(IID_IZelAttributeNode, reinterpret_cast<void**>(&ours))) || !ours) return nullptr;
  ours->Release();  // the caller holds the argument
  return static_cast<AttributeNode*>(ours);
}

// While attached, the value is read from the element each time, so changes made there show up
// here; an attribute the element lacks reads as empty.
Text AttributeNode::value() const {
  if (!element_) return value_;
  const Text* v = element_->GetAttribute(name_);
  return v ? *v : Text();
}

void AttributeNode::Attach(Element* element) {
  // Must run before element_ is replaced, since value() reads through the old element.
  if (!element) value_ = value();
  element_ = element;
}

const MemberSet& AttributeNode::Members() const {
  static const MemberSet members = [] {
    MemberSet set;
    for (const char* n : {"name", "nodeName", "value", "nodeValue", "specified", "nodeType", "ownerElement", "expando"})
      set.Add(n, false);
    return set;
  }();
  return members;
}

void* AttributeNode::QueryOwn(REFIID riid) {
  // Must hand out a DispatchObject*, because From receives the pointer as that type and casts down
  // from it.
  return riid == IID_IZelPlainObject || riid == IID_IZelAttributeNode ? static_cast<DispatchObject*>(this) : nullptr;
}

HRESULT AttributeNode::Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  switch (MemberHash(id)) {
    case H("name"):
    case H("nodeName"):
      // The name keeps its case when the element has a non-empty scopeName; otherwise, and for a
      // node without an element, it is lowered.
      return put ? S_OK : SetText(result, element_ && !element_->scopeName().empty() ? name_ : LowerAscii(name_));
    case H("value"):
    case H("nodeValue"):
      if (put) {
        if (element_)
          element_->SetAttribute(name_, ArgText(args[0]));
        else
          value_ = ArgText(args[0]);
        return S_OK;
      }
      return SetText(result, value());
    case H("specified"):
      return put ? S_OK : SetBool(result, true);
    case H("expando"):
      return put ? S_OK : SetBool(result, false);
    case H("nodeType"):
      return put ? S_OK : SetLong(result, 2);
    case H("ownerElement"):
      return put ? S_OK : SetDispatch(result, element_ ? element_->dispatch() : nullptr);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

const MemberSet& AttributeMap::Members() const {
  static const MemberSet members = [] {
    MemberSet set;
    set.Add("length", false);
    set.Add("item", true);
    set.Add("getNamedItem", true);
    set.Add("removeNamedItem", true);
    return set;
  }();
  return members;
}

void* AttributeMap::QueryOwn(REFIID riid) {
  return riid == IID_IZelPlainObject ? static_cast<DispatchObject*>(this) : nullptr;
}

// Makes a new node on each call, so reading the same attribute twice gives two objects. The node
// has its own copy of the name and does not depend on the Attribute's storage.
HRESULT AttributeMap::NodeOf(const Attribute* attribute, VARIANT* result) {
  if (!attribute) return SetNull(result);
  Ref<AttributeNode> node = Ref<AttributeNode>::Adopt(new AttributeNode(element_.get(), attribute->name));
  return SetDispatch(result, node->dispatch());
}

// Resolves indices alone; an attribute's name goes through getNamedItem instead.
HRESULT AttributeMap::DynamicId(TextView name, DWORD, DISPID* id) {
  size_t index = 0;
  if (!IsIndex(name, &index) || index >= element_->attributes().size()) return DISP_E_UNKNOWNNAME;
  *id = kDynamicBase + static_cast<DISPID>(index);
  return S_OK;
}

HRESULT AttributeMap::NextDynamicId(DISPID after, DISPID* next) {
  size_t i = after == DISPID_STARTENUM || after < kDynamicBase ? 0 : static_cast<size_t>(after - kDynamicBase) + 1;
  if (i >= element_->attributes().size()) return S_FALSE;
  *next = kDynamicBase + static_cast<DISPID>(i);
  return S_OK;
}

Text AttributeMap::DynamicName(DISPID id) {
  std::string digits = std::to_string(id - kDynamicBase);
  return Text(digits.begin(), digits.end());
}

HRESULT AttributeMap::Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                             IServiceProvider*) {
  const auto& attributes = element_->attributes();
  if (id >= kDynamicBase && id < kExpandoBase) {
    if (flags & DISPATCH_PROPERTYPUT) return S_OK;
    const size_t index = static_cast<size_t>(id - kDynamicBase);
    // The index is checked again because attributes may have been removed since the id was handed
    // out.
    return NodeOf(index < attributes.size() ? &attributes[index] : nullptr, result);
  }
  switch (MemberHash(id)) {
    case H("length"):
      return (flags & DISPATCH_PROPERTYPUT) ? S_OK : SetLong(result, static_cast<LONG>(attributes.size()));
    case H("item"): {
      // An omitted argument is VT_EMPTY, which converts to 0, so item() answers the first
      // attribute.
      const LONG index = ArgLong(args[0], -1);
      return NodeOf(index >= 0 && static_cast<size_t>(index) < attributes.size()
                        ? &attributes[static_cast<size_t>(index)]
                        : nullptr,
                    result);
    }
    case H("getNamedItem"):
      return NodeOf(element_->FindAttribute(ArgText(args[0])), result);
    case H("removeNamedItem"): {
      const Attribute* a = element_->FindAttribute(ArgText(args[0]));
      if (!a) return RaiseError(excep, E_INVALIDARG, u"NotFoundError");
      // The node is made before the removal, while the pointer into the element's attributes is
      // still valid.
      HRESULT hr = NodeOf(a, result);
      element_->RemoveAttribute(ArgText(args[0]));
      return hr;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace html
