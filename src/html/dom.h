// The document model: nodes, elements, text, comments and documents, each a COM object of the
// engine (dispatch.h) that host code and page script reach by the platform's document interfaces.
//
// The tree is the one copy of a page: the parser builds it, script changes it, style is computed
// from it (style.h) and layout reads it. Parents own their children (one reference each); a child
// knows its parent without a reference. A node belongs to the document that made it; the document
// does not keep nodes alive, and nodes that outlive their document answer without one.
// Every change of the tree or of an attribute moves the document's version, so caches (the id
// index, live collections, computed style) know when to rebuild.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "html/dispatch.h"
#include "html/mshtml.h"

namespace litehtml {
class style;
}

namespace html {

class Document;
class Element;
class Window;
class StyleObject;
class ConnectionPoint;
struct ComputedStyle;
struct ControlState;
struct SheetRules;

// Handlers of one event on one target.
struct EventHandlers {
  Text name;                              // "click"
  VARIANT property{};                     // onclick: a function object, or script text from markup
  std::vector<Ref<IDispatch>> attached;   // attachEvent, in attach order
  // addEventListener, in add order; a function is listed once per capture flag.
  struct Listener {
    Ref<IDispatch> function;
    bool capture = false;
  };
  std::vector<Listener> listeners;
};

// Handlers of every event of one target.
class EventListeners {
 public:
  EventListeners() = default;
  EventListeners(const EventListeners&) = delete;
  EventListeners& operator=(const EventListeners&) = delete;
  ~EventListeners();
  EventHandlers* Find(TextView eventName, bool create);
  void Clear();

 private:
  std::vector<std::unique_ptr<EventHandlers>> handlers_;
};

enum NodeType : LONG {
  kElementNode = 1,
  kTextNode = 3,
  kCommentNode = 8,
  kDocumentNode = 9,
  kDocTypeNode = 10,
  kFragmentNode = 11,
};

// Flags of getAttribute/setAttribute/removeAttribute.
inline constexpr LONG kAttrCaseSensitive = 1;
inline constexpr LONG kAttrAsText = 2;

// Nodes alive in the process, documents among them (a page's nodes go with it: a count that stays
// up after pages closed is a leak).
long LiveNodeCount();
long LiveDocumentCount();

class Node : public DispatchObject, public ImplIHTMLDOMNode<Node> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return DispatchObject::QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return DispatchObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DispatchObject::Release(); }
  NodeType type() const { return type_; }
  Node* parent() const { return parent_; }
  const std::vector<Node*>& children() const { return children_; }
  Document* document() const { return document_; }
  Element* AsElement();
  const Element* AsElement() const;
  // The element parent, or null at the top.
  Element* parentElement() const;
  Node* nextSibling() const;
  Node* previousSibling() const;
  // Text of a text or comment node.
  const Text& data() const { return data_; }
  void SetData(TextView data);

  // Tree changes. Insert moves `child` from where it was; a node cannot be put inside itself or
  // its descendants (E_INVALIDARG). `before` must be a child of this node or null (append).
  HRESULT Insert(Node* child, Node* before);
  HRESULT Remove(Node* child);
  void RemoveAllChildren();
  bool Contains(const Node* other) const;  // true for the node itself
  // Deep or shallow copy, owned by the same document.
  Ref<Node> Clone(bool deep) const;
  // Concatenated text below this node.
  Text TextContent() const;
  // Joins adjacent text nodes below this node and drops empty ones.
  void Normalize();
  // Whether the node is in its document's tree.
  bool connected() const { return connected_; }
  // Position among the parent's children (kept in step with changes: constant time).
  size_t IndexInParent() const { return index_; }

  // Event handlers of this node, and the connection point of its default source interface.
  EventListeners& listeners() { return listeners_; }
  ConnectionPoint* EventPoint(bool create);

  // Tree walk in document order below `root` (not `root` itself); null at the end.
  static Node* NextInTree(const Node* node, const Node* root);
  // The members every node answers.
  static const MemberSet& NodeMembers();

 protected:
  Node(Document* document, NodeType type);
  ~Node() override;
  const MemberSet& Members() const override;
  HRESULT Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                 IServiceProvider* caller) override;
  void* QueryOwn(REFIID riid) override;
  // Called after this node was inserted into or removed from a document tree.
  virtual void OnInserted() {}
  virtual void OnRemoved() {}
  // Notes a change of this node's children in the document's versions.
  void TouchTree();
  // Renumbers the children from `from` on after a change of the list.
  void Renumber(size_t from);
  HRESULT NodeMember(DISPID id, WORD flags, const Args& args, VARIANT* result);
  // The editing members of a text or comment's data (appendData, substringData ...).
  HRESULT DataMember(uint32_t member, const Args& args, VARIANT* result, EXCEPINFO* excep);

  friend class Document;
  NodeType type_;
  Document* document_;
  Node* parent_ = nullptr;
  std::vector<Node*> children_;
  size_t index_ = 0;  // in parent_->children_
  Text data_;
  EventListeners listeners_;
  ConnectionPoint* eventPoint_ = nullptr;  // owns one reference
  bool connected_ = false;     // in a document's tree
  Node* ownedPrev_ = nullptr;  // the document's list of its nodes
  Node* ownedNext_ = nullptr;
};

struct Attribute {
  Text name;  // as written
  Text value;
};

class Element : public Node,
                public ImplIHTMLElement<Element>,
                public ImplIHTMLElement2<Element>,
                public ImplIHTMLElement3<Element>,
                public ImplIHTMLUniqueName<Element>,
                public ImplIHTMLScriptElement<Element>,
                public ImplIHTMLInputElement<Element>,
                public ImplIHTMLImgElement<Element>,
                public ImplIHTMLFrameBase<Element>,
                public IConnectionPointContainer,
                public IProvideClassInfo2 {
 public:
  Element(Document* document, TextView tagName, TextView scopeName = TextView());

  // IUnknown of every interface. A frame element also answers for the browser object that shows
  // its window (IWebBrowser2).
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return DispatchObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DispatchObject::Release(); }
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;
  // IProvideClassInfo2: the default source interface is HTMLElementEvents2 (sinks of element
  // events find their connection point through it).
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override;

  // Upper case for the HTML tags, as written otherwise ("DIV", "Button").
  const Text& tagName() const { return tagName_; }
  const Text& scopeName() const { return scopeName_; }
  bool Is(const char16_t* upperTag) const { return tagName_ == upperTag; }

  const std::vector<Attribute>& attributes() const { return attributes_; }
  // Attribute lookups ignore case unless asked; names keep the case they were first given.
  const Attribute* FindAttribute(TextView name, bool caseSensitive = false) const;
  const Text* GetAttribute(TextView name) const;
  void SetAttribute(TextView name, TextView value, bool caseSensitive = false);
  bool RemoveAttribute(TextView name, bool caseSensitive = false);
  Text id() const;

  // The "ms__idN" of this element in its document, made on first use.
  const Text& UniqueId();
  LONG UniqueNumber();

  StyleObject* InlineStyle();
  const ComputedStyle& Computed();
  // Adds this element's cascaded declarations to `out` (what Computed holds).
  void ApplyStyle(litehtml::style* out);
  // Drops the kept style: a change around the element may make other rules match.
  void ForgetStyle();

  // Script elements: whether it has run (or is running), and whether the parser made it.
  bool scriptStarted = false;
  bool parserInserted = false;
  // Style text of <link rel=stylesheet>, asked for when the link first entered the document.
  std::string linkedStyle;
  bool sheetRequested = false;
  // The sheet's rules as script reached them (style_sheets.h), made on first use.
  std::shared_ptr<SheetRules> sheetRules;
  // Behaviors added with addBehavior or the "behavior" style property; script reaches the
  // members of their objects on the element.
  struct Behavior {
    LONG cookie;
    Text url;
    Ref<IDispatch> object;
    Ref<IUnknown> behavior;  // asked for its painter; null: `object` is
  };
  std::vector<Behavior> behaviors;
  // Event types ("click") that a behavior of the element registered as its own: the element's
  // handlers run when the behavior raises them, not for the engine's event of that type.
  std::vector<Text> behaviorEvents;
  // The bytes of an image (IMG src), once loaded.
  std::shared_ptr<const std::string> resource;
  // Frames and iframes: the window of the document they hold.
  Ref<Window> contentWindow;
  // Form controls: caret, selection and the value at focus (form_controls.h), made on first use.
  std::unique_ptr<ControlState> control;

 protected:
  ~Element() override;
  const MemberSet& Members() const override;
  HRESULT Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                 IServiceProvider* caller) override;
  HRESULT DefaultMember(WORD flags, const Args& args, VARIANT* result) override;
  // Makes the element's id a name of its window's script (window.id).
  void NoteName();
  void* QueryOwn(REFIID riid) override;
  void OnExpandoChanged(TextView name) override;
  HRESULT DynamicId(TextView name, DWORD grfdex, DISPID* id) override;
  void OnInserted() override;
  void OnRemoved() override;

 private:
  friend class Document;
  void AttributeChanged(TextView name);
  void CascadeTo(litehtml::style* out);
  HRESULT BehaviorMember(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                         IServiceProvider* caller);
  // Script names found on behavior objects: (behavior cookie, the object's DISPID) by local id.
  std::vector<std::pair<LONG, DISPID>> behaviorIds_;
  Text tagName_;
  Text scopeName_;
  std::vector<Attribute> attributes_;
  LONG uniqueNumber_ = 0;
  Text uniqueId_;
  Ref<StyleObject> style_;
  Ref<StyleObject> runtimeStyle_;
  std::unique_ptr<ComputedStyle> computed_;
  unsigned long long computedVersion_ = 0;
};

// The engine's element behind an argument (an object answering IHTMLElement), or null.
Element* AsElementArg(const VARIANT& v);
// Elements that have no content and no end tag (BR, IMG, INPUT ...).
bool IsVoidElement(const Element* e);

class TextNode : public Node {
 public:
  TextNode(Document* document, NodeType type, TextView data);
};

}  // namespace html
