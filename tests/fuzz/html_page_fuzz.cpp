// Page text of any kind: parsed, built into a document, styled and written back out. No script
// runs. The parser and the model must take anything without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "html/document.h"
#include "html/parser.h"
#include "html/style.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace html;
  Ref<Document> document = Ref<Document>::Adopt(new Document(nullptr));
  ParseDocument(document.get(), std::string_view(reinterpret_cast<const char*>(data), size), nullptr);
  Text markup = OuterHtml(document.get());
  Text text = InnerText(document.get());
  int styled = 0;
  for (Node* n = document->children().empty() ? nullptr : document->children().front(); n && styled < 64;
       n = Node::NextInTree(n, document.get())) {
    if (Element* e = n->AsElement()) {
      ComputedValue(e, u"display");
      ComputedValue(e, u"color");
      ++styled;
    }
  }
  // What came out parses again.
  Ref<Document> again = Ref<Document>::Adopt(new Document(nullptr));
  std::string utf8 = ToUtf8(markup);
  ParseDocument(again.get(), utf8, nullptr);
  document->RemoveAllChildren();
  again->RemoveAllChildren();
  return static_cast<int>(text.size() & 0);
}
