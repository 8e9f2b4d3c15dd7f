// HTML text to the document model, with gumbo (any page, malformed or not), and back.
//
// ParseDocument builds the document's tree node by node in document order and, with a `onScript`
// callback, hands each script element to it as soon as the element is complete, so a script sees
// the document as far as it was parsed and text it writes (document.write) is parsed in place.
// Fragments (innerHTML and the like) are parsed in the context of their element and run nothing.
// Walks are iterative: any depth of nesting that gumbo builds is taken without recursion.
#pragma once

#include <platform/textkit.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "html/dom.h"

namespace html {

class Document;

// A parse that can stop before a script and go on later: Resume() builds in document order until
// the text's end (true) or until a script element is complete while `scriptMustWait` holds for it
// (false, the script not run); the next Resume() runs that script first. Text the scripts write
// is parsed in place in the same way.
class DocumentParser {
 public:
  DocumentParser(Document* document, std::function<void(Element*)> onScript,
                 std::function<bool(Element*)> scriptMustWait);
  ~DocumentParser();
  DocumentParser(const DocumentParser&) = delete;
  DocumentParser& operator=(const DocumentParser&) = delete;
  // The whole document (which must be empty) from `utf8`.
  void StartDocument(std::string utf8);
  // Nodes parsed from `utf8` in the context of tag `context` (a gumbo tag), into `parent` before
  // `before`.
  void StartFragment(std::string utf8, int context, Node* parent, Node* before);
  bool Resume();

 private:
  struct Source;
  struct Frame;
  void Run(Element* script);
  Document* document_;
  std::function<void(Element*)> onScript_;
  std::function<bool(Element*)> mustWait_;
  std::vector<std::unique_ptr<Source>> sources_;
  std::vector<Frame> stack_;
  Ref<Element> waiting_;
};

// Parses `text` into `document` (which must be empty). `onScript` runs each parser-inserted
// script element once it is complete.
void ParseDocument(Document* document, std::string_view utf8, const std::function<void(Element*)>& onScript);
// Parses `utf8` as the content of an element named `contextTag` and appends the nodes to `parent`
// (before `before`, or at the end).
void ParseFragment(Document* document, std::string_view utf8, TextView contextTag, Node* parent, Node* before);

// Serialisation: the markup of a node's children (innerHTML) or of the node (outerHTML), and
// the text as shown (innerText: block elements on lines of their own).
Text InnerHtml(const Node* node);
Text OuterHtml(const Node* node);
Text InnerText(const Node* node);

// Text conversions at the engine's edges.
std::string ToUtf8(TextView text);
Text FromUtf8(std::string_view utf8);
// Upper-case ASCII (tag names); lower-case ASCII (CSS names) and case-blind equality are the
// platform's text toolkit.
Text UpperAscii(TextView text);
using platform::EqualNoCase;
using platform::LowerAscii;

}  // namespace html
