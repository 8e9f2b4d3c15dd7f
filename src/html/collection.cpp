// Live collections.
#include "html/collection.h"

#include "html/document.h"
#include "html/parser.h"

namespace html {
namespace {
constexpr DISPID kNamedBase = 0x08000000;

bool NameMatches(const Node* n, TextView name) {
  const Element* e = n->AsElement();
  if (!e) return false;
  const Text* id = e->GetAttribute(u"id");
  const Text* nm = e->GetAttribute(u"name");
  return (id && *id == name) || (nm && *nm == name);
}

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

Collection::Collection(std::vector<Ref<Node>> fixed) : kind_(CollectionKind::kFixed), fixed_(std::move(fixed)) {
  for (auto& n : fixed_) items_.push_back(n.get());
}

const std::vector<Node*>& Collection::Items() {
  if (kind_ == CollectionKind::kFixed) return items_;
  Document* document = root_->document();
  unsigned long long version = document ? document->version() : 0;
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
      for (Node* n = root_->children().empty() ? nullptr : root_->children().front(); n;
           n = Node::NextInTree(n, root_.get())) {
        const Element* e = n->AsElement();
        if (e && (!filter_ || filter_(e))) items_.push_back(n);
      }
      break;
    case CollectionKind::kFixed:
      break;
  }
  return items_;
}

HRESULT Collection::Item(const VARIANT& name, const VARIANT& index, VARIANT* result) {
  const auto& items = Items();
  if (name.vt == VT_EMPTY || Args::IsMissing(name)) return SetNull(result);
  size_t i = 0;
  if (name.vt != VT_BSTR || IsIndex(BstrText(name.bstrVal), &i)) {
    if (name.vt != VT_BSTR) {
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
  if (!Args::IsMissing(index) && index.vt != VT_EMPTY) {
    LONG n = ArgLong(index, -1);
    return n >= 0 && static_cast<size_t>(n) < matches.size() ? SetDispatch(result, matches[n]->dispatch())
                                                              : SetNull(result);
  }
  if (matches.size() == 1) return SetDispatch(result, matches[0]->dispatch());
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

void* Collection::QueryOwn(REFIID riid) {
  if (riid == IID_IHTMLElementCollection) return static_cast<IHTMLElementCollection*>(this);
  return nullptr;
}

HRESULT Collection::DefaultMember(WORD flags, const Args& args, VARIANT* result) {
  if ((flags & DISPATCH_METHOD) || args.count() > 0) return Item(args[0], args[1], result);
  return SetText(result, u"[object]");
}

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
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) {
      *id = kDynamicBase + kNamedBase + static_cast<DISPID>(i);
      return S_OK;
    }
  names_.emplace_back(name);
  *id = kDynamicBase + kNamedBase + static_cast<DISPID>(names_.size() - 1);
  return S_OK;
}

HRESULT Collection::NextDynamicId(DISPID after, DISPID* next) {
  size_t i = after == DISPID_STARTENUM || after < kDynamicBase ? 0 : static_cast<size_t>(after - kDynamicBase) + 1;
  if (after >= kDynamicBase + kNamedBase || i >= Items().size()) return S_FALSE;
  *next = kDynamicBase + static_cast<DISPID>(i);
  return S_OK;
}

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
    if (flags & DISPATCH_PROPERTYPUT) return S_OK;
    VARIANT key;
    VariantInit(&key);
    DISPID offset = id - kDynamicBase;
    if (offset >= kNamedBase) {
      size_t k = static_cast<size_t>(offset - kNamedBase);
      if (k >= names_.size()) return DISP_E_MEMBERNOTFOUND;
      SetText(&key, names_[k]);
    } else {
      SetLong(&key, offset);
    }
    VARIANT none;
    VariantInit(&none);
    HRESULT hr = Item(key, none, result);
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

}  // namespace html
