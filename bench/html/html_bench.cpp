// The HTML engine's hot paths: building the document of a 1 MB page (beside gumbo's parse of the
// same text alone, our overhead being the ratio of the two), window.external round trips from
// script, getElementById among 10,000 elements, and event dispatch through three levels of
// bubbling.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <string>

#include "html/document.h"
#include "html/events.h"
#include "html/parser.h"
#include "html/window.h"

namespace html {
namespace {

std::string MegabytePage() {
  std::string page = "<html><head><title>t</title><style>.c{color:red}</style></head><body>";
  int i = 0;
  while (page.size() < (1u << 20)) {
    page += "<div class=\"c\" id=\"d" + std::to_string(i++) +
            "\"><p>Some text with <b>bold</b> and <a href=\"x.htm\">a link</a>.</p><ul><li>one<li>two</ul></div>\n";
  }
  return page + "</body></html>";
}

void BM_GumboParseOnly(benchmark::State& state) {
  std::string page = MegabytePage();
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_GumboParseOnly)->Unit(benchmark::kMillisecond);

void BM_DocumentBuild(benchmark::State& state) {
  std::string page = MegabytePage();
  for (auto _ : state) {
    Ref<Document> document = Ref<Document>::Adopt(new Document(nullptr));
    ParseDocument(document.get(), page, nullptr);
    benchmark::DoNotOptimize(document.get());
    document->RemoveAllChildren();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_DocumentBuild)->Unit(benchmark::kMillisecond);

class Echo : public DispatchObject {
 protected:
  const MemberSet& Members() const override {
    static const MemberSet members = [] {
      MemberSet set;
      set.Add("Echo", true);
      return set;
    }();
    return members;
  }
  HRESULT Member(DISPID, WORD, const Args& args, VARIANT* result, EXCEPINFO*, IServiceProvider*) override {
    return VariantCopy(result, &args[0]);
  }
};

void BM_ExternalRoundTrip(benchmark::State& state) {
  Ref<Window> window = Window::Create();
  window->Load(u"<p></p>", u"about:blank");
  Ref<Echo> echo = Ref<Echo>::Adopt(new Echo());
  window->SetExternal(echo->dispatch());
  constexpr int kCalls = 10000;
  for (auto _ : state) {
    VARIANT r;
    VariantInit(&r);
    window->ExecScript(u"var s = 0; for (var i = 0; i < 10000; i++) s += external.Echo(i); s", u"JScript", &r);
    VariantClear(&r);
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
  window->Close();
}
BENCHMARK(BM_ExternalRoundTrip)->Unit(benchmark::kMillisecond);

void BM_GetElementById(benchmark::State& state) {
  Ref<Window> window = Window::Create();
  std::string page = "<body>";
  for (int i = 0; i < 10000; ++i) page += "<div id=\"e" + std::to_string(i) + "\"></div>";
  window->Load(FromUtf8(page), u"about:blank");
  Document* document = window->document();
  int i = 0;
  for (auto _ : state) {
    std::string id = "e" + std::to_string((i++ * 7919) % 10000);
    benchmark::DoNotOptimize(document->GetElementById(FromUtf8(id)));
  }
  window->Close();
}
BENCHMARK(BM_GetElementById);

void BM_EventBubblingThreeLevels(benchmark::State& state) {
  Ref<Window> window = Window::Create();
  window->Load(u"<div id=a onclick=\"n++\"><div id=b onclick=\"n++\"><span id=c onclick=\"n++\">x</span></div></div>"
               u"<script>var n = 0;</script>",
               u"about:blank");
  Ref<Element> target(window->document()->GetElementById(u"c"));
  for (auto _ : state) FireEvent(target.get(), u"click", nullptr, true);
  state.SetItemsProcessed(state.iterations());
  target = Ref<Element>();
  window->Close();
}
BENCHMARK(BM_EventBubblingThreeLevels)->Iterations(100000);

}  // namespace
}  // namespace html
