// Documents: the root of a page's tree, its element lookups and collections, its style sheets,
// its loading state and the document members of page script (IHTMLDocument2 to 5).
//
// A document is made by its window (window.h) and parsed from text by the parser (parser.h).
// Script and style sheets named by URL come through the loader the web browser object gives
// (`PageLoader`); without one they are not loaded and the page goes on without them.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "html/dom.h"

namespace html {

class StyleSheets;
class Layout;

// Loads the bytes of `url` (resolved against the document's URL by the caller) for a script or
// style sheet of the page. Returns S_OK with the bytes, or a failure.
using PageLoader = std::function<HRESULT(const Text& url, std::string* bytes)>;

class Document : public Node,
                 public ImplIHTMLDocument2<Document>,
                 public ImplIHTMLDocument3<Document>,
                 public ImplIHTMLDocument4<Document>,
                 public ImplIHTMLDocument5<Document>,
                 public IConnectionPointContainer {
 public:
  explicit Document(Window* window);
  // Native sinks of the document's events (DIID_HTMLDocumentEvents2).
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return DispatchObject::QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return DispatchObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DispatchObject::Release(); }

  Window* window() const { return window_; }
  void DetachWindow() { window_ = nullptr; }

  Element* documentElement() const;
  Element* head() const;
  Element* body() const;
  Element* GetElementById(TextView id);
  // Elements in document order whose tag is `tag` ("*" for all), without regard to case.
  std::vector<Element*> ElementsByTag(TextView tag, const Node* root) const;
  Ref<Element> CreateElement(TextView tag);
  Ref<Node> CreateText(TextView text);
  Ref<Node> CreateComment(TextView text);

  // Moves on every change of the tree, of an attribute or of a style sheet.
  unsigned long long version() const { return version_; }
  void Touch() {
    ++version_;
    if (layout_) NoteLayoutChange();
  }
  // Moves when something that style depends on changed (a subset of version()).
  unsigned long long styleVersion() const { return styleVersion_; }
  void TouchStyle() {
    ++styleVersion_;
    Touch();
  }
  // Moves when the rules may have changed (a style sheet's text, the set of sheets, what their
  // media queries answer): only then are the sheets parsed again.
  unsigned long long sheetsVersion() const { return sheetsVersion_; }
  void TouchSheets() {
    ++sheetsVersion_;
    TouchStyle();
  }

  LONG NextUniqueNumber() { return ++uniqueCounter_; }

  const Text& url() const { return url_; }
  void SetUrl(TextView url) { url_ = url; }
  // The URL relative ones resolve against: the document's own, unless it came from elsewhere
  // (a frame's srcdoc resolves against its parent's).
  const Text& baseUrl() const { return baseUrl_.empty() ? url_ : baseUrl_; }
  void SetBaseUrl(TextView url) { baseUrl_ = url; }
  Text ResolveUrl(TextView relative) const;
  void SetLoader(PageLoader loader) { loader_ = std::move(loader); }
  const PageLoader& loader() const { return loader_; }

  // "uninitialized", "loading", "interactive", "complete".
  const Text& readyState() const { return readyState_; }
  void SetReadyState(TextView state);
  bool loading() const { return readyState_ == u"loading"; }

  StyleSheets& styleSheets();
  // Boxes and pixels of the document, made on first use (layout.h).
  Layout& layout();
  bool hasLayout() const { return layout_ != nullptr; }
  // The host's style sheet (what its GetHostInfo answered), applied after the engine's defaults
  // and before the page's sheets.
  void SetHostStyleSheet(std::string css) {
    hostStyle_ = std::move(css);
    TouchSheets();
  }
  const std::string& hostStyleSheet() const { return hostStyle_; }

  // Focus and capture.
  Element* activeElement() const { return active_.get(); }
  void SetActiveElement(Element* element) { active_ = element; }
  Element* captureElement() const { return capture_.get(); }
  void SetCaptureElement(Element* element) { capture_ = element; }

  // Text written by document.write while a script of the parser runs; the parser takes it.
  Text pendingWrite;

  // Nodes register themselves so that nodes outliving the document lose their pointer to it
  // (an intrusive list: registering and leaving cost two pointer writes).
  void Register(Node* node);
  void Unregister(Node* node);
  // The page ends: the object expandos of the document and of every node it made (in its tree or
  // not) are dropped, so that nodes holding each other there are released.
  void DropExpandoReferences();

 protected:
  ~Document() override;
  const MemberSet& Members() const override;
  HRESULT Member(DISPID id, WORD flags, const Args& args, VARIANT* result, EXCEPINFO* excep,
                 IServiceProvider* caller) override;
  void* QueryOwn(REFIID riid) override;

 private:
  Window* window_;
  unsigned long long version_ = 1;
  unsigned long long styleVersion_ = 1;
  unsigned long long sheetsVersion_ = 1;
  LONG uniqueCounter_ = 0;
  Text url_ = u"about:blank";
  Text baseUrl_;
  Text readyState_ = u"uninitialized";
  Text cookie_;
  std::string hostStyle_;
  Text title_;
  PageLoader loader_;
  std::unique_ptr<StyleSheets> sheets_;
  std::unique_ptr<Layout> layout_;
  void NoteLayoutChange();
  Ref<Element> active_;
  Ref<Element> capture_;
  Node* owned_ = nullptr;  // first node of the document's list
  // Id index (the first element in document order per id), rebuilt when the version moved.
  std::unordered_map<Text, Element*> ids_;
  unsigned long long idsVersion_ = 0;
};

}  // namespace html
