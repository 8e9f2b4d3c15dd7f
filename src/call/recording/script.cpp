/*
 * Joins five recording calls to the page's global functions object and turns script arguments into
 * calls of the recording server, the upload client and the file filter. ZELCCInvokeRecording is
 * the single entry: while the object is created it adds the names from kRecordingFunctions, and
 * afterwards it finds the id in the same table, checks the call and dispatches it. That table is
 * thus the one source for names, ids and argument counts. Four functions answer an integer, while
 * the file listing builds an array through EnumFiles.
 */
#include "call/recording/script.h"

#include <string>

#include "base/heap.h"
#include "base/heapptr.h"
#include "base/jsarray.h"
#include "base/lockedlist.h"
#include "base/variants.h"
#include "browser/basecontainer.h"
#include "browser/dispatchex.h"
#include "browser/renderer.h"
#include "call/recording/filter.h"
#include "call/recording/recording.h"

namespace {

struct RecordingFunction {
  const char16_t* name;
  DISPID id;
  UINT arguments;
};

constexpr RecordingFunction kRecordingFunctions[] = {
    {u"ZELStartSIPRecordServer", kDispIdStartSIPRecordServer, 1},
    {u"ZELStartSIPRecordClient", kDispIdStartSIPRecordClient, 2},
    {u"ZELStopSIPRecordClient", kDispIdStopSIPRecordClient, 0},
    {u"ZELEvaluateSIPRecordFilter", kDispIdEvaluateSIPRecordFilter, 4},
    {u"ZELEnumSIPRecordFiles", kDispIdEnumSIPRecordFiles, 5},
};

const RecordingFunction* FunctionOf(DISPID id) {
  for (const RecordingFunction& f : kRecordingFunctions) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// Argument `index` in script order as a new text ("" for what is not a text).
HeapBlockPtr<char> Text(DISPPARAMS* params, UINT index) {
  char* text = VariantToAnsiAlloc(*ZELArgument(params, index), 0);
  return HeapBlockPtr<char>(text != nullptr ? text : StrDupExt(""));
}

// Differs from Text only in the conversion, which goes through the file-path form of the argument;
// a null result becomes an empty text here too.
HeapBlockPtr<char> Path(DISPPARAMS* params, UINT index) {
  char* text = ZELVariantToFilePath(ZELArgument(params, index));
  return HeapBlockPtr<char>(text != nullptr ? text : StrDupExt(""));
}

LONG Int(DISPPARAMS* params, UINT index) {
  return VariantToInt(*ZELArgument(params, index));
}

LONG EvaluateFilter(DISPPARAMS* params) {
  HeapBlockPtr<char> path = Text(params, 0);
  HeapBlockPtr<char> pattern = Text(params, 1);
  HeapBlockPtr<char> reference = Text(params, 2);
  // The file name behind the last separator of either form (a system path or a "C:\\" one).
  const std::string text = path.get();
  // With "C:\rec\a.wav" the last separator is at 6 and the name is "a.wav". A bare "a.wav" has no
  // separator and answers 0, as does a path that ends in one.
  const size_t at = text.find_last_of("\\/");
  if (at == std::string::npos || at + 1 == text.size()) return 0;
  const std::string name = text.substr(at + 1, MAX_PATH - 1);
  return RecordFileMatch(reference.get(), pattern.get(), name.c_str(), Int(params, 3));
}

void EnumFiles(DISPPARAMS* params, JSARRAY* answer) {
  HeapBlockPtr<char> folder = Path(params, 0);
  HeapBlockPtr<char> pattern = Path(params, 1);
  HeapBlockPtr<char> reference = Path(params, 2);
  LLRef found{};
  if (LockedListCreate(&found) == nullptr) return;
  if (RecordFilesEnum(folder.get(), found.list, pattern.get(), reference.get(), Int(params, 3),
                      (Int(params, 4) & 1) != 0 ? 1 : 0)) {
    // Success replaces the 2 that the caller pushed beforehand, so a list that could not be
    // created and a failed enumeration both leave the answer at [2].
    ZELSetResultCode(answer, 0);
    for (LONG i = 0; i < LockedListGetCount(found.list); ++i) {
      const auto* url = static_cast<const char*>(LockedListGetItem(found.list, i, FALSE));
      // One array item holds both values as text: an entry a.wav with the value 1200 becomes
      // "a.wav", 1200 with the quotes included.
      const std::string entry = "\"" + std::string(url != nullptr ? url : "") +
                                "\", " + std::to_string(static_cast<LONG>(LockedListGetItemValue(found.list, i)));
      JSArrayPushString(answer, entry.c_str());
    }
  }
  LockedListFree(&found);
}

}  // namespace

HRESULT ZELCCInvokeRecording(CZELDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params,
                             VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (object->callState & ZELCALL_CREATE) {
    for (const RecordingFunction& f : kRecordingFunctions) ZELDispatchAddMember(f.name, object, f.id, ZELMEMBER_METHOD);
    return S_OK;
  }
  if (object->callState & ZELCALL_DESTROY) return S_OK;
  const RecordingFunction* function = FunctionOf(id);
  if (function == nullptr) return DISP_E_MEMBERNOTFOUND;
  if (flags & DISPATCH_CONSTRUCT) return DISP_E_UNKNOWNINTERFACE;
  if (!ZELGetBaseContainerPtr(object->owner).IsSet()) return DISP_E_MEMBERNOTFOUND;
  if (!(flags & DISPATCH_METHOD)) return id == kDispIdEnumSIPRecordFiles ? DISP_E_MEMBERNOTFOUND : DISP_E_TYPEMISMATCH;
  // The exact count must hold before the switch, since Text, Path and Int dereference the argument
  // at their index without a check of their own.
  if (ZELArgumentCount(params) != function->arguments) return DISP_E_BADPARAMCOUNT;
  if (result) VariantClear(result);
  LONG code = 0;
  switch (id) {
    case kDispIdStartSIPRecordServer:
      code = ZELStartSIPRecordServer(Int(params, 0));
      break;
    case kDispIdStartSIPRecordClient:
      ZELStartSIPRecordClient(Text(params, 0).get(), Text(params, 1).get());
      code = ZELSIPRecordServerRunning();
      break;
    case kDispIdStopSIPRecordClient:
      code = ZELStopSIPRecordClient();
      break;
    case kDispIdEvaluateSIPRecordFilter:
      code = EvaluateFilter(params);
      break;
    // Only kDispIdEnumSIPRecordFiles can arrive here, because FunctionOf has turned away ids
    // outside the table. A new table row therefore needs its own case, or it would run as the
    // listing.
    default: {
      JSARRAY answer{};
      JSArrayInit(&answer);
      JSArrayPushUInt(&answer, 2);
      EnumFiles(params, &answer);
      if (result) JSArrayToSafeArrayOut(result, &answer);
      JSArrayDestroy(&answer);
      return S_OK;
    }
  }
  if (result) VariantFromInt(result, code);
  return S_OK;
}

void ZELRecordingRegisterScriptFunctions() {
  ZELAddGlobalFunctionTable(ZELCCInvokeRecording);
}
