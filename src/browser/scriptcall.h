// What the chained tables of the global functions object share: a table of names with their ids
// and kinds, registered by the object's create call, and one call of a table with its arguments in
// script order, the calling page's container and the answer (a code, a text, or the result array
// that starts as [2]).
#pragma once

#include <platform/oleauto.h>
#include <platform/types.h>

#include <span>
#include <string>

#include "base/jsarray.h"
#include "base/resultcodes.h"
#include "browser/basecontainer.h"
#include "browser/dispatchex.h"

struct ZELCallName {
  const WCHAR* name;
  DISPID id;
  DWORD kind = ZELMEMBER_METHOD;
};

// Whether the table holds the id.
bool ZELCallNameKnown(std::span<const ZELCallName> names, DISPID id);

// The table's part of the object's create and destroy calls (id, flags and arguments all zero while
// the call state has ZELCALL_CREATE or ZELCALL_DESTROY): the create call adds the names in table
// order. True when the call was one of them (the table answers S_OK); false for every other call.
bool ZELCallNamesRegistration(std::span<const ZELCallName> names, CZELDispatchEx* object, DISPID id, WORD flags,
                              DISPPARAMS* params);

class ZELScriptCall {
 public:
  // `codes` is the chain's result array when it passes one; without it the call keeps its own. The
  // array starts as [2] either way.
  ZELScriptCall(DISPPARAMS* params, VARIANT* result, ZELContainerPtr caller, JSARRAY* codes = nullptr);
  ~ZELScriptCall();
  ZELScriptCall(const ZELScriptCall&) = delete;
  ZELScriptCall& operator=(const ZELScriptCall&) = delete;

  UINT Count() const;
  // Argument `i` in script order, VT_EMPTY when absent.
  VARIANT Arg(UINT i) const;
  LONG Int(UINT i) const;
  bool Bool(UINT i) const;
  // The value field read as a 16-bit number: a script true is -1, an integer counts by its low bits.
  bool RawBool(UINT i) const;
  std::string Text(UINT i) const;
  // Macros expanded, then trimmed.
  std::string Expanded(UINT i) const;
  // A path with the virtual file system's and the loader's roots resolved ("loader:\\page.html").
  std::string Path(UINT i) const;
  // The same for a path that names a file: a "zel:" URL's query and fragment are dropped.
  std::string FilePath(UINT i) const;
  // A page's address: expanded as a path is, but kept a URL ("zel:" and the query stay).
  std::string URL(UINT i) const;
  // Empty when the argument names no live container.
  ZELContainerPtr Container(UINT i) const;
  // The container an optional argument at `i` names: the caller's when there are only `plain`.
  ZELContainerPtr Target(UINT i, UINT plain) const { return Count() > plain ? Container(i) : caller_; }
  const ZELContainerPtr& Caller() const { return caller_; }

  // A VT_I4 code as the answer.
  void Code(DWORD code) const;
  // A text (VT_BSTR) as the answer.
  void AnswerText(const char* text) const;
  // The array, reset to [code] for the values that follow.
  JSARRAY* Succeed(DWORD code = ZELERROR_NOERROR);
  JSARRAY* Codes() const { return codes_; }
  // The array as the answer: [0, values...] after Succeed, else [2].
  void Array() const;
  VARIANT* Result() const { return result_; }

 private:
  DISPPARAMS* params_;
  VARIANT* result_;
  ZELContainerPtr caller_;
  JSARRAY own_;
  JSARRAY* codes_;
};
