// Page script: one duktape heap per window (ES5, the dialect these pages are written in).
//
// The heap's global object is the window: the window's members (document, event, external,
// setTimeout ...) are properties of it, and `window`/`self` name it. Script reaches every native
// object through the bridge (bridge.h), so host objects and the engine's own document objects are
// one kind of thing to it. Script that throws, exhausts its stack or its memory ends with a script
// error that goes to the host (Window::ReportScriptError); nothing in the interpreter can take the
// process down.
#pragma once

#include <memory>

#include "html/dispatch.h"

namespace html {

class Window;
class Element;
struct ScriptSettings;
struct ScriptState;

// An uncaught error of one run.
struct ScriptError {
  Text message;
  LONG line = 0;
  LONG character = 0;
  HRESULT code = S_OK;
  Text url;
};

class ScriptEngine {
 public:
  static std::unique_ptr<ScriptEngine> Create(Window* window, const ScriptSettings& settings);
  ~ScriptEngine();

  // Runs `code` as a program of the page. An uncaught error is reported to the host and answered
  // as DISP_E_EXCEPTION; `result` gets the program's completion value.
  HRESULT Run(TextView code, TextView url, LONG firstLine, VARIANT* result);
  // Calls a function object (any IDispatch; script functions directly) with `thisObject` and
  // arguments in script order, reporting an uncaught error to the host.
  HRESULT CallHandler(IDispatch* function, IDispatch* thisObject, const VARIANT* args, UINT count,
                      VARIANT* result);
  // Compiles handler text from markup (onclick="...") into a function object.
  HRESULT CompileHandler(TextView code, TextView eventName, Ref<IDispatch>* function);
  // document.Script: the global object as IDispatchEx. The page's own thread gets the same object
  // at every ask, kept until the engine closes.
  IDispatchEx* Global();
  // Whether `object` is a function of this engine (a script function rather than a host object).
  bool IsScriptObject(IDispatch* object) const;
  // An element with this id is in the page: the name reads it as a property of the window unless
  // the window or the page's script has a property of that name.
  void NoteNamedElement(TextView id);
  // Native objects script holds now, each once however many values refer to it (for tests and
  // diagnostics); 0 once the engine is closed.
  size_t HeldNativeObjects() const;
  // Lets go of every object: the heap is destroyed. Later calls fail with E_UNEXPECTED.
  void Close();

  ScriptState* state() const { return state_.get(); }

 private:
  explicit ScriptEngine(std::shared_ptr<ScriptState> state) : state_(std::move(state)) {}
  std::shared_ptr<ScriptState> state_;
  Ref<IDispatchEx> global_;  // made at the first ask on the page's thread
};

// A private interface of the engine's global object (document.Script answers it to
// QueryInterface, referenced): a sort whose comparisons call a page function inside the engine,
// without a native round trip per pair.
inline constexpr IID IID_IZelScriptSort = {
    0x5A454C32, 0x534F, 0x5254, {0x42, 0x59, 0x46, 0x55, 0x4E, 0x43, 0x00, 0x01}};

class IZelScriptSort : public IUnknown {
 public:
  // Orders `count` values by the function `function` names (a DISPID of this object): every
  // comparison calls it with two of the values (`this` is the object), and the first goes before the
  // second when the answer is a number below 0; anything else, a throw included, counts as not
  // before. `order` receives the indices of `values` in their new order: what std::stable_sort
  // makes of 0..count-1 with that comparison, call for call. `keepGoing` (may be null) is asked
  // before every call; once it answers FALSE no further call is made and the remaining comparisons
  // count as equal. Fails before the first call (no such function, not callable, another thread,
  // a closed engine), `order` then left as it was.
  virtual HRESULT STDMETHODCALLTYPE SortBy(DISPID function, const VARIANT* values, UINT count, UINT* order,
                                           BOOL (*keepGoing)(void* context), void* context) = 0;

 protected:
  ~IZelScriptSort() = default;
};

// The window whose script runs on this thread now (innermost), or null.
Window* RunningScriptWindow();

// Whether the innermost script running on this thread now is the page of `document` (its own call,
// or a message handled by a wait that script made).
bool ScriptRunsIn(IUnknown* document);

// Runs a script element (inline text or src through the document's loader) if it has not run.
void RunScriptElement(Window* window, Element* script);

}  // namespace html

namespace html {
// Whether two objects are the same: the same COM identity, or wrappers of one script object.
bool SameObject(IDispatch* a, IDispatch* b);
}  // namespace html
