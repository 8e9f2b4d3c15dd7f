// The HTML engine's hot paths: building the document of a 1 MB page (beside gumbo's parse of the
// same text alone, our overhead being the ratio of the two), window.external round trips from
// script, getElementById among 10,000 elements, event dispatch through three levels of bubbling,
// and what the full collections for native objects held by script garbage cost a page's calls
// (the same calls with those collections switched off beside them).
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <string>
#include <string_view>

#include "html/document.h"
#include "html/events.h"
#include "html/parser.h"
#include "html/script.h"
#include "html/window.h"
#include "ratio.h"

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

// The members of a native object whose one member is the method `name`.
MemberSet OneMethod(std::string_view name) {
  MemberSet set;
  set.Add(name, true);
  return set;
}

class Echo : public DispatchObject {
 protected:
  const MemberSet& Members() const override {
    static const MemberSet members = OneMethod("Echo");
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

// A native object that keeps the value it is handed, as an object keeps a page's handler.
class Keeper : public DispatchObject {
 public:
  ~Keeper() override { VariantClear(&kept_); }

 protected:
  const MemberSet& Members() const override {
    static const MemberSet members = OneMethod("Keep");
    return members;
  }
  HRESULT Member(DISPID, WORD, const Args& args, VARIANT*, EXCEPINFO*, IServiceProvider*) override {
    VariantClear(&kept_);
    return VariantCopy(&kept_, &args[0]);
  }

 private:
  VARIANT kept_{};
};

class Maker : public DispatchObject {
 protected:
  const MemberSet& Members() const override {
    static const MemberSet members = [] {
      MemberSet set;
      set.Add("Make", true);
      set.Add("MakeKeeper", true);
      set.Add("Echo", true);
      return set;
    }();
    return members;
  }
  HRESULT Member(DISPID id, WORD, const Args& args, VARIANT* result, EXCEPINFO*, IServiceProvider*) override {
    if (MemberHash(id) == H("Echo")) return VariantCopy(result, &args[0]);
    if (MemberHash(id) == H("MakeKeeper")) {
      Ref<Keeper> made = Ref<Keeper>::Adopt(new Keeper());
      return SetDispatch(result, made->dispatch());
    }
    Ref<Echo> made = Ref<Echo>::Adopt(new Echo());
    return SetDispatch(result, made->dispatch());
  }
};

// One call per turn into the page from native code, as a timer's or an event's: the page makes a
// native object and leaves it in a closure (garbage in a cycle), or only calls the host.
void PageTurns(benchmark::State& state, const char* turn, size_t nativeObjectsPerCollection) {
  ScriptSettings settings;
  settings.nativeObjectsPerCollection = nativeObjectsPerCollection;
  Ref<Window> window = Window::Create(nullptr, settings);
  window->Load(u"<p></p>", u"about:blank");
  Ref<Maker> maker = Ref<Maker>::Adopt(new Maker());
  window->SetExternal(maker->dispatch());
  VARIANT r;
  VariantInit(&r);
  window->ExecScript(FromUtf8(std::string("var n = 0; function turn() { ") + turn + " }"), u"JScript", &r);
  VariantClear(&r);
  IDispatchEx* global = window->script()->Global();
  BSTR name = SysAllocString(u"turn");
  DISPID id = DISPID_UNKNOWN;
  global->GetDispID(name, 0, &id);
  SysFreeString(name);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  for (auto _ : state) {
    global->InvokeEx(id, 0x0409, DISPATCH_METHOD, &none, &r, nullptr, nullptr);
    VariantClear(&r);
  }
  state.counters["held"] = static_cast<double>(window->script()->HeldNativeObjects());
  state.SetItemsProcessed(state.iterations());
  global->Release();
  window->Close();
}

constexpr char kClosureTurn[] = "var h = external.Make(); n++; return (function() { return h; }) && n;";
constexpr char kCallTurn[] = "n = external.Echo(n + 1); return n;";

void BM_ClosureTurnCollected(benchmark::State& state) {
  PageTurns(state, kClosureTurn, ScriptSettings().nativeObjectsPerCollection);
}
BENCHMARK(BM_ClosureTurnCollected)->Iterations(200000);
void BM_ClosureTurnNotCollected(benchmark::State& state) { PageTurns(state, kClosureTurn, 0); }
BENCHMARK(BM_ClosureTurnNotCollected)->Iterations(200000);
void BM_CallTurnCollected(benchmark::State& state) {
  PageTurns(state, kCallTurn, ScriptSettings().nativeObjectsPerCollection);
}
BENCHMARK(BM_CallTurnCollected)->Iterations(200000);
void BM_CallTurnNotCollected(benchmark::State& state) { PageTurns(state, kCallTurn, 0); }
BENCHMARK(BM_CallTurnNotCollected)->Iterations(200000);
// A page call that hands a native object a handler: one made where the object is in scope (a cycle
// through the object), and the page's one named function.
constexpr char kHandlerInScopeTurn[] = "var h = external.MakeKeeper(); h.Keep(function () { return h; }); return ++n;";
constexpr char kNamedHandlerTurn[] = "var h = external.MakeKeeper(); h.Keep(turn); return ++n;";
void BM_HandlerInScopeTurn(benchmark::State& state) {
  PageTurns(state, kHandlerInScopeTurn, ScriptSettings().nativeObjectsPerCollection);
}
BENCHMARK(BM_HandlerInScopeTurn)->Iterations(50000);
void BM_NamedHandlerTurn(benchmark::State& state) {
  PageTurns(state, kNamedHandlerTurn, ScriptSettings().nativeObjectsPerCollection);
}
BENCHMARK(BM_NamedHandlerTurn)->Iterations(50000);
ZELCC_BENCH_RATIO(BM_ClosureTurnCollected, BM_ClosureTurnNotCollected, 1.5);
ZELCC_BENCH_RATIO(BM_CallTurnCollected, BM_CallTurnNotCollected, 1.05);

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
