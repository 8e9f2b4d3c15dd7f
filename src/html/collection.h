// Live collections of the document model: element.children, element.all, document.all and the
// document's images/links/forms/scripts lists, getElementsByTagName/Name results and childNodes.
// A collection recomputes its members when the document's version moved since it last looked.
// Items are reached by index (item(0), c[0]) or by id/name (item("x"), c.x, c("x")); a name
// that several elements share answers a collection of them, as the platform does.
#pragma once

#include <functional>

#include "html/dom.h"

namespace html {

enum class CollectionKind {
  kChildren,    // element children of the root
  kChildNodes,  // every child node of the root
  kAll,         // element descendants of the root
  kFiltered,    // element descendants matching the filter
  kFixed,       // a fixed list (a name shared by several elements)
};

class Collection : public DispatchObject, public ImplIHTMLElementCollection<Collection> {
 public:
  Collection(Node* root, CollectionKind kind, std::function<bool(const Element*)> filter = nullptr);
  explicit Collection(std::vector<Ref<Node>> fixed);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return DispatchObject::QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return DispatchObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DispatchObject::Release(); }

  const std::vector<Node*>& Items();
  // Item by index or by id/name as the platform's item() does; result VT_NULL when none.
  HRESULT Item(const VARIANT& name, const VARIANT& index, VARIANT* result);

 protected:
  const MemberSet& Members() const override;
  HRESULT Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                 IServiceProvider* caller) override;
  void* QueryOwn(REFIID riid) override;
  HRESULT DefaultMember(WORD flags, const Args& args, VARIANT* result) override;
  HRESULT DynamicId(TextView name, DWORD grfdex, DISPID* id) override;
  HRESULT NextDynamicId(DISPID after, DISPID* next) override;
  Text DynamicName(DISPID id) override;

 private:
  Ref<Node> root_;
  CollectionKind kind_;
  std::function<bool(const Element*)> filter_;
  std::vector<Ref<Node>> fixed_;
  std::vector<Node*> items_;
  unsigned long long version_ = 0;
  std::vector<Text> names_;  // dynamic names by id - kDynamicBase - kNamedBase
};

// An attribute node: one attribute of an element, read and written through the element, or one
// that belongs to no element yet (document.createAttribute, removeAttributeNode), which keeps its
// own value until setAttributeNode gives it to an element.
class AttributeNode : public DispatchObject {
 public:
  AttributeNode(Element* element, Text name) : element_(element), name_(std::move(name)) {}
  // The engine's attribute node behind an argument, or null.
  static AttributeNode* From(const VARIANT& v);
  const Text& name() const { return name_; }
  Element* element() const { return element_.get(); }
  Text value() const;
  // Ties the node to `element` (whose attribute now holds its value), or, with null, keeps the
  // value it has now as its own.
  void Attach(Element* element);

 protected:
  const MemberSet& Members() const override;
  void* QueryOwn(REFIID riid) override;
  HRESULT Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                 IServiceProvider* caller) override;

 private:
  Ref<Element> element_;
  Text name_;
  Text value_;  // while it belongs to no element
};

// element.attributes: the attributes an element has, as attribute nodes (name, value,
// specified), by index (attributes[0], item(0)) or by name (getNamedItem). Live.
class AttributeMap : public DispatchObject {
 public:
  explicit AttributeMap(Element* element) : element_(element) {}

 protected:
  const MemberSet& Members() const override;
  HRESULT Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                 IServiceProvider* caller) override;
  void* QueryOwn(REFIID riid) override;
  HRESULT DynamicId(TextView name, DWORD grfdex, DISPID* id) override;
  HRESULT NextDynamicId(DISPID after, DISPID* next) override;
  Text DynamicName(DISPID id) override;

 private:
  HRESULT NodeOf(const Attribute* attribute, VARIANT* result);
  Ref<Element> element_;
};

}  // namespace html
