// Nodes and elements: the tree, attributes and the members page script and host code call.
#include "html/dom.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "html/collection.h"
#include "html/document.h"
#include "html/events.h"
#include "html/parser.h"
#include "html/script.h"
#include "html/style.h"
#include "html/window.h"

namespace html {

// Event handler lists.
EventListeners::~EventListeners() { Clear(); }

// Searches by exact name, so callers must agree on its spelling. The pointer stays good while more
// events are added, because each entry has its own allocation; Clear() ends its life.
EventHandlers* EventListeners::Find(TextView eventName, bool create) {
  for (auto& h : handlers_)
    if (h->name == eventName) return h.get();
  if (!create) return nullptr;
  handlers_.push_back(std::make_unique<EventHandlers>());
  handlers_.back()->name = Text(eventName);
  VariantInit(&handlers_.back()->property);
  return handlers_.back().get();
}

void EventListeners::Clear() {
  // Handlers may hold script functions whose release re-enters; empty the list first.
  auto old = std::move(handlers_);
  // A moved-from vector may hold anything, so it is emptied explicitly. A handler added while the
  // old ones are released lands in this fresh list and is kept.
  handlers_.clear();
  // A VARIANT has no destructor, so its value must be cleared by hand; the attached functions and
  // listeners go when `old` leaves scope.
  for (auto& h : old) VariantClear(&h->property);
}

namespace {

// Releasing a node releases its children; a deep tree would recurse as deep. Children of nodes
// being destroyed are released here, one at a time, by the outermost destruction.
thread_local std::vector<Node*>* pendingReleases = nullptr;

// Takes over the references the parent held. With A holding B and B holding C, A's destruction
// queues B; releasing B runs its destructor, which only adds C to the same queue and returns, and
// the loop below then releases C. The stack stays flat at any depth.
void ReleaseChildren(std::vector<Node*>& children) {
  if (pendingReleases) {
    pendingReleases->insert(pendingReleases->end(), children.begin(), children.end());
    children.clear();
    return;
  }
  std::vector<Node*> queue(children.begin(), children.end());
  children.clear();
  pendingReleases = &queue;
  while (!queue.empty()) {
    // The node leaves the queue before its release, since that release can append to the queue and
    // move its storage.
    Node* n = queue.back();
    queue.pop_back();
    n->Release();
  }
  pendingReleases = nullptr;
}

}  // namespace

namespace {
// Counts only: no other memory is ordered by them, so relaxed operations are enough.
std::atomic<long> g_liveNodes{0};
std::atomic<long> g_liveDocuments{0};
}  // namespace

long LiveNodeCount() { return g_liveNodes.load(std::memory_order_relaxed); }
long LiveDocumentCount() { return g_liveDocuments.load(std::memory_order_relaxed); }

Node::Node(Document* document, NodeType type) : type_(type), document_(document) {
  g_liveNodes.fetch_add(1, std::memory_order_relaxed);
  if (type == kDocumentNode) g_liveDocuments.fetch_add(1, std::memory_order_relaxed);
  // A document is not put in its own list of nodes; the destructor makes the same test before
  // leaving the list.
  if (document_ && document_ != static_cast<Node*>(this)) document_->Register(this);
}

Node::~Node() {
  g_liveNodes.fetch_sub(1, std::memory_order_relaxed);
  if (type_ == kDocumentNode) g_liveDocuments.fetch_sub(1, std::memory_order_relaxed);
  // A child that someone else still holds outlives this node, so its parent pointer is cleared
  // before the references are given back.
  for (Node* c : children_) c->parent_ = nullptr;
  ReleaseChildren(children_);
  if (eventPoint_) {
    // Others may still hold the connection point, so it is detached from this node before the
    // node's own reference goes.
    eventPoint_->Detach();
    eventPoint_->Release();
  }
  if (document_ && document_ != static_cast<Node*>(this)) document_->Unregister(this);
}

// Returns a borrowed pointer: the node keeps the only reference counted here, and a caller that
// stores the pointer must add its own. Without `create`, null means nobody has asked for the point
// yet.
ConnectionPoint* Node::EventPoint(bool create) {
  if (!eventPoint_ && create) {
    auto* container = dynamic_cast<IConnectionPointContainer*>(this);
    eventPoint_ = new ConnectionPoint(container, type_ == kDocumentNode ? DIID_HTMLDocumentEvents2 : DIID_HTMLElementEvents2);
  }
  return eventPoint_;
}

Element* Node::AsElement() { return type_ == kElementNode ? static_cast<Element*>(this) : nullptr; }
const Element* Node::AsElement() const {
  return type_ == kElementNode ? static_cast<const Element*>(this) : nullptr;
}

Element* Node::parentElement() const { return parent_ ? parent_->AsElement() : nullptr; }

// Sibling lookups and Insert rely on `index_`, so each change of the list must call this with the
// first position that moved. Children before `from` keep their numbers.
void Node::Renumber(size_t from) {
  for (size_t i = from; i < children_.size(); ++i) children_[i]->index_ = i;
}

Node* Node::nextSibling() const {
  if (!parent_) return nullptr;
  size_t i = index_ + 1;
  return i < parent_->children_.size() ? parent_->children_[i] : nullptr;
}

Node* Node::previousSibling() const {
  if (!parent_) return nullptr;
  return index_ > 0 ? parent_->children_[index_ - 1] : nullptr;
}

// TouchSheets() also moves the style and tree versions, so one call is enough in either branch.
void Node::TouchTree() {
  if (!document_) return;
  // The text of a style element is a style sheet.
  if (type_ == kElementNode && static_cast<Element*>(this)->Is(u"STYLE"))
    document_->TouchSheets();
  else
    document_->Touch();
}

void Node::SetData(TextView data) {
  data_ = data;
  if (document_) document_->Touch();
  // The style element is the parent of the changed text, not this node, so TouchTree() would not
  // notice it.
  if (parent_ && parent_->AsElement() && parent_->AsElement()->Is(u"STYLE") && document_) document_->TouchSheets();
}

// Climbs from `other` to the top, so the cost is the depth of `other`, not the size of this
// subtree. Null gives false.
bool Node::Contains(const Node* other) const {
  for (const Node* n = other; n; n = n->parent_)
    if (n == this) return true;
  return false;
}

// Goes to the first child, else to the next sibling of the node or of its nearest ancestor below
// `root`. In R[A[x], B], x has no sibling, so the walk climbs to A and returns B; B is last under
// R, so the walk ends. A childless `root` passed as `node` gives null.
Node* Node::NextInTree(const Node* node, const Node* root) {
  if (!node->children_.empty()) return node->children_.front();
  for (const Node* n = node; n && n != root; n = n->parent_) {
    if (Node* next = n->nextSibling()) return next;
    if (n->parent_ == root) return nullptr;
  }
  return nullptr;
}

namespace {
// `root` and every node below it, in document order, held.
std::vector<Ref<Node>> Subtree(Node* root) {
  // The references keep every listed node alive while insertion and removal hooks change the tree.
  std::vector<Ref<Node>> nodes{Ref<Node>(root)};
  for (Node* n = root->children().empty() ? nullptr : root->children().front(); n; n = Node::NextInTree(n, root))
    nodes.emplace_back(n);
  return nodes;
}
}  // namespace

HRESULT Node::Insert(Node* child, Node* before) {
  if (!child || child == this) return E_INVALIDARG;
  // A node without children cannot contain this one, which spares the climb for the common case of
  // a new leaf.
  if (!child->children_.empty() && child->Contains(this)) return E_INVALIDARG;  // into itself
  if (type_ != kElementNode && type_ != kDocumentNode && type_ != kFragmentNode) return E_INVALIDARG;
  if (child->type_ == kDocumentNode) return E_INVALIDARG;
  if (before && before->parent_ != this) return E_INVALIDARG;
  // Must come before the removal below, which would take `before` itself out of the list and leave
  // no position to insert at.
  if (before == child) return S_OK;
  // The old parent's reference may be the last one, and Remove() gives it back.
  Ref<Node> hold(child);
  if (child->parent_) child->parent_->Remove(child);
  if (child->type_ == kFragmentNode) {
    // A fragment's children move; the fragment stays empty.
    std::vector<Ref<Node>> moved(child->children_.begin(), child->children_.end());
    // Each nested Insert() takes the child out of the fragment, so the loop runs over a copy. A
    // failure midway leaves the earlier children at their new place.
    for (auto& m : moved) {
      HRESULT hr = Insert(m.get(), before);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  // Read only after the child has left its old place, because a move within one parent shifts
  // positions. Moving A before C in [A, B, C] first leaves [B, C], so C is at 1 and the result is
  // [B, A, C].
  const size_t at = before ? before->index_ : children_.size();
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(at), child);
  Renumber(at);
  child->AddRef();
  child->parent_ = this;
  // Called with the child already linked, and in Remove() while it is still linked, so that its
  // parent and siblings can be reached from it both times.
  if (document_) document_->styleSheets().ForgetAround(child, true);
  TouchTree();
  if (connected_) {
    // The subtree is in the document now; each node learns it (a script inside it runs), unless
    // an earlier one's script took it out again.
    std::vector<Ref<Node>> nodes = Subtree(child);
    // All flags are set before the first hook runs. If a hook removes a later node, Remove()
    // clears that node's flag and the loop below skips it; setting flags in that same loop would
    // mark the node connected again.
    for (auto& n : nodes) n->connected_ = true;
    for (auto& n : nodes)
      if (n->connected_) n->OnInserted();
  }
  return S_OK;
}

HRESULT Node::Remove(Node* child) {
  if (!child || child->parent_ != this) return E_INVALIDARG;
  if (document_) document_->styleSheets().ForgetAround(child, true);
  const size_t at = child->index_;
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(at));
  Renumber(at);
  child->parent_ = nullptr;
  child->index_ = 0;
  TouchTree();
  if (child->connected_) {
    std::vector<Ref<Node>> nodes = Subtree(child);
    for (auto& n : nodes) n->connected_ = false;
    for (auto& n : nodes) n->OnRemoved();
  }
  // The list's reference goes last, as everything above still uses the child. It may be destroyed
  // here, so callers that need it afterwards must hold it.
  child->Release();
  return S_OK;
}

// Taking the last child each time leaves no sibling to renumber. The test is repeated after each
// removal, so children added by a removal hook go too.
void Node::RemoveAllChildren() {
  while (!children_.empty()) Remove(children_.back());
}

// The copy has no parent and is not connected. An element's tag, scope name and attributes are
// copied, but not its event handlers.
Ref<Node> Node::Clone(bool deep) const {
  Ref<Node> copy;
  if (const Element* e = AsElement()) {
    auto* c = new Element(document_, e->tagName(), e->scopeName());
    // Matching by case keeps two attributes whose names differ only in case apart; otherwise the
    // second would overwrite the first.
    for (const Attribute& a : e->attributes()) c->SetAttribute(a.name, a.value, true);
    copy = Ref<Node>::Adopt(c);
  } else {
    // Comments, doctypes and fragments have no class of their own here: a TextNode carrying their
    // type stands for them.
    copy = Ref<Node>::Adopt(new TextNode(document_, type_, data_));
  }
  if (!deep) return copy;
  // Iterative deep copy: pairs of (source, copy) whose children are still to copy.
  std::vector<std::pair<const Node*, Node*>> work{{this, copy.get()}};
  while (!work.empty()) {
    auto [from, to] = work.back();
    work.pop_back();
    for (const Node* child : from->children_) {
      Ref<Node> c = child->Clone(false);
      // Linked by hand rather than with Insert(): the copy is in no document tree, so no hook has
      // to run and no version has to move. The added reference is the new parent's; the one in `c`
      // ends with the loop body.
      c->index_ = to->children_.size();
      to->children_.push_back(c.get());
      c->AddRef();
      c->parent_ = to;
      work.push_back({child, c.get()});
    }
  }
  return copy;
}

void Node::Normalize() {
  // Empty text nodes go; each run of adjacent text nodes becomes its first, in every subtree.
  Ref<Node> hold(this);
  std::vector<Ref<Node>> parents{Ref<Node>(this)};
  while (!parents.empty()) {
    Ref<Node> parent = parents.back();
    parents.pop_back();
    for (size_t i = 0; i < parent->children_.size();) {
      Node* child = parent->children_[i];
      if (child->type_ != kTextNode) {
        if (!child->children_.empty()) parents.emplace_back(child);
        ++i;
        continue;
      }
      Text joined = child->data_;
      while (i + 1 < parent->children_.size() && parent->children_[i + 1]->type_ == kTextNode) {
        joined += parent->children_[i + 1]->data_;
        // The next sibling slides into position i + 1, so the index stays. ["a", "", "b", B]
        // becomes ["ab", B] after two removals.
        parent->Remove(parent->children_[i + 1]);
      }
      if (joined.empty()) {
        parent->Remove(child);
        // The following child now stands at i, so i must not advance.
        continue;
      }
      // Writing only a real change keeps the document's version, and the caches built on it, as
      // they were.
      if (joined != child->data_) child->SetData(joined);
      ++i;
    }
  }
}

// Comments below the node add nothing, though a comment asked directly answers its own text.
Text Node::TextContent() const {
  if (type_ == kTextNode || type_ == kCommentNode) return data_;
  Text out;
  for (const Node* n = children_.empty() ? nullptr : children_.front(); n; n = NextInTree(n, this))
    if (n->type_ == kTextNode) out += n->data_;
  return out;
}

const MemberSet& Node::Members() const { return NodeMembers(); }

const MemberSet& Node::NodeMembers() {
  static const MemberSet members = [] {
    MemberSet set;
    ZEL_IHTMLDOMNODE_MEMBERS(ZEL_NAME)
    set.Add("ownerDocument", false);
    set.Add("textContent", false);
    set.Add("data", false);
    set.Add("length", false);
    set.Add("splitText", true);
    set.Add("normalize", true);
    set.Add("appendData", true);
    set.Add("insertData", true);
    set.Add("deleteData", true);
    set.Add("replaceData", true);
    set.Add("substringData", true);
    return set;
  }();
  return members;
}

void* Node::QueryOwn(REFIID riid) {
  if (riid == IID_IHTMLDOMNode) return static_cast<IHTMLDOMNode*>(this);
  return nullptr;
}

namespace {
// An offset or count of character data: a script number taken modulo 2^32, as an unsigned long
// argument is (-1 is 4294967295, so it is past any text's end).
uint64_t ArgUnsignedLong(const VARIANT& v) {
  double d = std::trunc(ArgDouble(v, 0));
  // NaN and infinities count as 0. Below, fmod keeps the sign, so a negative remainder is lifted
  // by 2^32 before the cast, which is undefined for negative values: -1 becomes 4294967295, and
  // 4294967298 becomes 2.
  if (!std::isfinite(d)) return 0;
  d = std::fmod(d, 4294967296.0);
  if (d < 0) d += 4294967296.0;
  return static_cast<uint64_t>(d);
}
}  // namespace

HRESULT Node::DataMember(uint32_t member, const Args& args, VARIANT* result, EXCEPINFO* excep) {
  // Offsets and counts are in UTF-16 units, as the text is kept; a count past the end stops there.
  const size_t length = data_.size();
  // Handled first because its only argument is text, not an offset.
  if (member == H("appendData")) {
    SetData(data_ + ArgText(args[0]));
    return S_OK;
  }
  const uint64_t offset = ArgUnsignedLong(args[0]);
  // An offset equal to the length is valid and means the end of the text, so insertData can append
  // there.
  if (offset > length) return RaiseError(excep, E_INVALIDARG, u"IndexSizeError");
  const size_t at = static_cast<size_t>(offset);
  // The check above keeps `length - at` from wrapping. With 5 units, offset 3 and count -1, the
  // count is min(4294967295, 2) = 2.
  const size_t count = static_cast<size_t>(std::min<uint64_t>(ArgUnsignedLong(args[1]), length - at));
  switch (member) {
    case H("substringData"):
      return SetText(result, TextView(data_).substr(at, count));
    case H("insertData"):
      SetData(Text(data_).insert(at, ArgText(args[1])));
      return S_OK;
    case H("deleteData"):
      SetData(Text(data_).erase(at, count));
      return S_OK;
    default:  // replaceData
      SetData(Text(data_).replace(at, count, ArgText(args[2])));
      return S_OK;
  }
}

// Members that can raise a script error are answered here, where `excep` is at hand; the rest go
// to NodeMember(). An editing member asked of another node type ends there as not found.
HRESULT Node::Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep, IServiceProvider*) {
  switch (const uint32_t member = MemberHash(id)) {
    case H("appendData"):
    case H("insertData"):
    case H("deleteData"):
    case H("replaceData"):
    case H("substringData"):
      if (type_ == kTextNode || type_ == kCommentNode) return DataMember(member, args, result, excep);
      break;
  }
  if (MemberHash(id) == H("splitText") && type_ == kTextNode) {
    // The text after the offset moves into a new node right after this one.
    const LONG offset = ArgLong(args[0], -1);
    if (offset < 0 || static_cast<size_t>(offset) > data_.size())
      return RaiseError(excep, E_INVALIDARG, u"IndexSizeError");
    // Built before SetData() shortens the text it is copied from. Splitting "hello" at 2 leaves
    // "he" here and puts "llo" in the new node.
    Ref<Node> rest =
        Ref<Node>::Adopt(new TextNode(document_, kTextNode, TextView(data_).substr(static_cast<size_t>(offset))));
    SetData(Text(TextView(data_).substr(0, static_cast<size_t>(offset))));
    // Without a parent the new node stays loose, and only the result refers to it.
    if (parent_) parent_->Insert(rest.get(), nextSibling());
    return SetDispatch(result, rest->dispatch());
  }
  return NodeMember(id, flags, args, result);
}

namespace {
Node* NodeArg(const VARIANT& v) {
  IDispatch* d = ArgDispatch(v);
  if (!d) return nullptr;
  IHTMLDOMNode* node = nullptr;
  if (FAILED(d->QueryInterface(IID_IHTMLDOMNode, reinterpret_cast<void**>(&node))) || !node) return nullptr;
  node->Release();  // the caller holds the argument
  return static_cast<Node*>(static_cast<ImplIHTMLDOMNode<Node>*>(node));
}

HRESULT SetNode(VARIANT* result, Node* node) { return SetDispatch(result, node ? node->dispatch() : nullptr); }
}  // namespace

HRESULT Node::NodeMember(DISPID id, WORD flags, const Args& args, VARIANT* result) {
  const bool get = flags & DISPATCH_PROPERTYGET;
  const bool put = flags & DISPATCH_PROPERTYPUT;
  switch (MemberHash(id)) {
    case H("nodeType"):
      // A doctype presents itself as a comment, in agreement with its nodeName below.
      return SetLong(result, type_ == kDocTypeNode ? kCommentNode : type_);
    case H("nodeName"):
      switch (type_) {
        case kElementNode: return SetText(result, AsElement()->tagName());
        case kTextNode: return SetText(result, u"#text");
        case kCommentNode:
        case kDocTypeNode: return SetText(result, u"#comment");
        case kDocumentNode: return SetText(result, u"#document");
        default: return SetText(result, u"#document-fragment");
      }
    case H("nodeValue"):
    case H("data"):
      // On other nodes a write is accepted without effect and a read gives null.
      if (type_ != kTextNode && type_ != kCommentNode) return put ? S_OK : SetNull(result);
      if (put) {
        SetData(ArgText(args[0]));
        return S_OK;
      }
      return SetText(result, data_);
    case H("length"):
      return SetLong(result, static_cast<LONG>(data_.size()));
    case H("textContent"):
      if (put) {
        if (type_ == kTextNode || type_ == kCommentNode) {
          SetData(ArgText(args[0]));
        } else if (document_) {
          RemoveAllChildren();
          // An empty text leaves no node behind.
          if (Text value = ArgText(args[0]); !value.empty()) Insert(document_->CreateText(value).get(), nullptr);
        }
        return S_OK;
      }
      return SetText(result, TextContent());
    case H("parentNode"):
      return SetNode(result, parent_);
    case H("ownerDocument"):
      return SetNode(result, type_ == kDocumentNode ? nullptr : document_);
    case H("firstChild"):
      return SetNode(result, children_.empty() ? nullptr : children_.front());
    case H("lastChild"):
      return SetNode(result, children_.empty() ? nullptr : children_.back());
    case H("previousSibling"):
      return SetNode(result, previousSibling());
    case H("nextSibling"):
      return SetNode(result, nextSibling());
    case H("hasChildNodes"):
      return SetBool(result, !children_.empty());
    case H("childNodes"): {
      Ref<Collection> c = Ref<Collection>::Adopt(new Collection(this, CollectionKind::kChildNodes));
      return SetDispatch(result, c->dispatch());
    }
    case H("attributes"):
      return SetNull(result);
    case H("appendChild"):
    case H("insertBefore"): {
      Node* child = NodeArg(args[0]);
      // A null `before` makes Insert() append, so insertBefore without a node as second argument
      // acts as appendChild.
      Node* before = MemberHash(id) == H("insertBefore") ? NodeArg(args[1]) : nullptr;
      if (!child) return E_INVALIDARG;
      HRESULT hr = Insert(child, before);
      if (FAILED(hr)) return hr;
      return SetNode(result, child);
    }
    case H("removeChild"): {
      Node* child = NodeArg(args[0]);
      // Remove() gives back the parent's reference, which may be the last, while the child is
      // still needed for the result. A null child is refused by Remove().
      Ref<Node> hold(child);
      HRESULT hr = Remove(child);
      if (FAILED(hr)) return hr;
      return SetNode(result, child);
    }
    case H("replaceChild"): {
      Node* fresh = NodeArg(args[0]);
      Node* old = NodeArg(args[1]);
      if (!fresh || !old || old->parent_ != this) return E_INVALIDARG;
      Ref<Node> hold(old);
      // The old node marks the position, so the new one goes in before the old one is taken out.
      HRESULT hr = Insert(fresh, old);
      if (SUCCEEDED(hr)) hr = Remove(old);
      if (FAILED(hr)) return hr;
      return SetNode(result, old);
    }
    case H("removeNode"): {
      Ref<Node> hold(this);
      if (parent_) {
        Node* parent = parent_;
        if (!ArgBool(args[0])) {
          // Without deep removal the children take the node's place.
          std::vector<Ref<Node>> kids(children_.begin(), children_.end());
          // Inserting each child before this node keeps their order: P[x, N[a, b], y] becomes [x,
          // a, b, N, y], and removing N leaves [x, a, b, y].
          for (auto& k : kids) parent->Insert(k.get(), this);
        }
        parent->Remove(this);
      }
      return SetNode(result, this);
    }
    case H("replaceNode"): {
      Node* fresh = NodeArg(args[0]);
      if (!fresh || !parent_) return E_INVALIDARG;
      Ref<Node> hold(this);
      Node* parent = parent_;
      HRESULT hr = parent->Insert(fresh, this);
      if (SUCCEEDED(hr)) hr = parent->Remove(this);
      if (FAILED(hr)) return hr;
      return SetNode(result, this);
    }
    case H("swapNode"): {
      Node* other = NodeArg(args[0]);
      // Contains() is true for the node itself, so swapping a node with itself is refused along
      // with swapping it with an ancestor or descendant.
      if (!other || !parent_ || !other->parent_ || other->Contains(this) || Contains(other)) return E_INVALIDARG;
      Ref<Node> holdA(this), holdB(other);
      Node* pa = parent_;
      Node* na = nextSibling();
      if (na == other) na = this;
      other->parent_->Insert(this, other);
      pa->Insert(other, na == this ? nullptr : na);
      return SetNode(result, this);
    }
    case H("cloneNode"): {
      Ref<Node> copy = Clone(ArgBool(args[0]));
      return SetNode(result, copy.get());
    }
    case H("normalize"):
      Normalize();
      return S_OK;
    default:
      (void)get;
      return DISP_E_MEMBERNOTFOUND;
  }
}

// Sets the text directly: a node just made is in no tree, so the document's version need not move
// as it would through SetData().
TextNode::TextNode(Document* document, NodeType type, TextView data) : Node(document, type) { data_ = data; }

}  // namespace html
