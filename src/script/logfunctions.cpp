/*
 * Gives page script its logging calls: starting and clearing the program's log, reading records
 * back from a log file, writing to the console or the statistics window, and expanding macros.
 * Reading runs from ZELGetLogParseableEntries to ZELReadLogParseableEntries, which cuts the file
 * into marked records; ParseRecord and ZELParseLogRecordLine turn each one into a script object
 * for the page's callback. The calls that start or clear a log share the one log that ZELLog
 * returns. Outcomes reach script through `result`, as an error code or as an answer that also
 * carries text.
 */
#include "script/logfunctions.h"

#include <platform/controls.h>
#include <platform/process.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/appstate.h"
#include "base/args.h"
#include "base/encodings.h"
#include "base/fileext.h"
#include "base/log.h"
#include "base/mainwindow.h"
#include "base/messages.h"
#include "base/msgloop.h"
#include "base/startup.h"
#include "base/strings.h"
#include "base/timers.h"
#include "base/windowext.h"
#include "browser/delivery.h"
#include "package/helpers.h"
#include "package/signature.h"
#include "script/arguments_internal.h"

namespace {

// Limit for the text between a record's marks. One longer record ends the whole read as a failure.
constexpr size_t kMaxRecordLength = 65536;
constexpr int kLogBrowserHostId = 2000;

// A heap text released with the scope.
struct HeapText {
  explicit HeapText(char* text) : text(text) {}
  ~HeapText() { HeapFreeExt(text); }
  // Not copyable, since two holders of one pointer would free it twice.
  HeapText(const HeapText&) = delete;
  HeapText& operator=(const HeapText&) = delete;
  char* text;
};

void Trim(std::string* text) {
  const size_t first = text->find_first_not_of(" \t");
  if (first == std::string::npos) {
    text->clear();
    return;
  }
  // The end is cut first so that `first` is still a valid index for the second cut.
  text->erase(text->find_last_not_of(" \t") + 1);
  text->erase(0, first);
}

// Index of the first `c` outside double quotes from `from`, or npos.
size_t FindOutsideQuotes(const std::string& line, char c, size_t from) {
  // The scan assumes that `from` lies outside quotes. In Name="a,b",Id=3 a search for a comma
  // skips the one between a and b and stops at the one before Id. A quote after a backslash does
  // not open or close a quoted part.
  bool quoted = false;
  for (size_t i = from; i < line.size(); ++i) {
    if (line[i] == '"' && (i == 0 || line[i - 1] != '\\')) quoted = !quoted;
    if (!quoted && line[i] == c) return i;
  }
  return std::string::npos;
}

void AddField(CZELDispatchEx* object, const std::string& name, std::string value) {
  Trim(&value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      (value.back() == '"' || value.back() == '\''))
    value = value.substr(1, value.size() - 2);
  if (name == "ResultCode") {
    // Read as hexadecimal, with or without a leading 0x.
    ZELReturnDataAddUInt(object, u"ResultCode", static_cast<ULONG>(std::strtoul(value.c_str(), nullptr, 16)));
  } else if (name == "HRCounter") {
    // Skips whatever stands before the first digit; a value without digits counts as 0.
    const size_t digits = value.find_first_of("0123456789");
    const std::string number = digits == std::string::npos ? "0" : value.substr(digits);
    // strtoull reports overflow through errno and does not clear it on success, so an older error
    // has to be wiped first.
    errno = 0;
    const unsigned long long counter = std::strtoull(number.c_str(), nullptr, 10);
    // Counters up to 2147483647 go out as integers. A larger one such as 3000000000, or one too
    // big for strtoull, goes out as a double instead of wrapping.
    if (errno == 0 && counter <= 0x7FFFFFFFull)
      ZELReturnDataAddInt(object, u"HRCounter", static_cast<LONG>(counter));
    else
      ZELReturnDataAddDouble(object, u"HRCounter", std::strtod(number.c_str(), nullptr));
  } else {
    WCHAR* wide = AnsiToWide(name.c_str(), 0);
    ZELReturnDataAddString(object, wide, value.c_str());
    HeapFreeExt(wide);
  }
}

bool HasMember(CZELDispatchEx* object, const WCHAR* name) {
  DISPID id = DISPID_UNKNOWN;
  return ZELDispatchGetDispID(object, name, &id) == S_OK;
}

// One record's text (between its marks): header line, contents, trailer line.
CZELDispatchEx* ParseRecord(HWND owner, std::string record) {
  // The record ends with a line end of its own, so the trailer's last field stays whole.
  record += '\n';
  // Only a carriage return directly before a line feed is removed; a lone one stays in the text.
  for (size_t at = record.find("\r\n"); at != std::string::npos; at = record.find("\r\n", at)) record.erase(at, 1);
  const size_t headerEnd = record.find('\n');
  // The line end added above means the record is never empty here, so this cannot wrap below zero.
  const size_t last = record.size() - 1;
  size_t trailerStart = last;
  std::string contents;
  if (headerEnd < last) {
    // For "A=1", "body", "B=2" on three lines, headerEnd is 3, last is 12 and this finds 8. The
    // contents are then 4 characters from index 4, "body", and the trailer starts at 9. With two
    // lines it finds the header's own end and the contents stay empty; with one line the block is
    // skipped.
    const size_t before = record.rfind('\n', last - 1);
    trailerStart = before + 1;
    if (before > headerEnd) contents = record.substr(headerEnd + 1, before - headerEnd - 1);
  }
  CZELDispatchEx* object = ZELCreateReturnObject(owner, 1, 1, static_cast<DWORD>(-1), 1);
  if (!object) return nullptr;
  ZELReturnDataAddString(object, u"Contents", contents.c_str());
  ZELParseLogRecordLine(object, record.substr(0, headerEnd).c_str());
  if (headerEnd < last) ZELParseLogRecordLine(object, record.substr(trailerStart, last - trailerStart).c_str());
  return object;
}

}  // namespace

// Reads name=value fields separated by commas, as in Type=1, Id=5, and adds each to the object.
// Reading stops at the first stretch without an equals sign; the fields before it are kept, and
// the return value is TRUE either way.
BOOL ZELParseLogRecordLine(CZELDispatchEx* object, const char* text) {
  if (!object || !text) return TRUE;
  const std::string line(text);
  size_t at = 0;
  for (;;) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) break;
    const size_t equals = FindOutsideQuotes(line, '=', at);
    if (equals == std::string::npos) break;
    std::string name = line.substr(at, equals - at);
    Trim(&name);
    const size_t comma = FindOutsideQuotes(line, ',', equals + 1);
    const size_t end = comma == std::string::npos ? line.size() : comma;
    AddField(object, name, line.substr(equals + 1, end - equals - 1));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return TRUE;
}

BOOL ZELReadLogParseableEntries(const char* path, const ZELContainerRef& container, const char* callback) {
  BYTE* buffer = nullptr;
  LONG length = 0;
  if (!path || !ReadFileToBuffer(path, &buffer, &length) || !buffer || length < 0) {
    HeapFreeExt(buffer);
    return FALSE;
  }
  char* text = reinterpret_cast<char*>(buffer);
  DWORD size = static_cast<DWORD>(length);
  DecodeTextBOM(&text, &size);
  const std::string file(text, size);
  // DecodeTextBOM is given the address of the pointer and may change it, so the block is freed
  // through `text` and not through `buffer`.
  HeapFreeExt(text);

  HWND owner = container ? container->Window() : nullptr;
  HWND top = owner ? GetTopLevelWindowExt(owner) : nullptr;
  HWND target = top ? GetDlgItem(top, kLogBrowserHostId) : nullptr;
  int count = 0;
  for (size_t from = 0;;) {
    const size_t open = file.find("<<\\", from);
    if (open == std::string::npos) break;
    // Both marks are three characters long, hence the 3 added here and after the record. An
    // opening mark without a closing one ends the read, and the records before it still count.
    const size_t close = file.find("/>>", open + 3);
    if (close == std::string::npos) break;
    // Counts records found, not records delivered: one without Type or Id, or a read without a
    // callback, still makes the result TRUE.
    ++count;
    if (close - (open + 3) > kMaxRecordLength) {
      // Makes the function return FALSE, though records already handed to the callback stay
      // delivered.
      count = 0;
      break;
    }
    CZELDispatchEx* object = ParseRecord(owner, file.substr(open + 3, close - open - 3));
    bool stop = false;
    if (object && callback && *callback && HasMember(object, u"Type") && HasMember(object, u"Id")) {
      VARIANT argument;
      VariantInit(&argument);
      VariantFromDispatch(&argument, static_cast<IDispatch*>(static_cast<IDispatchEx*>(object)));
      // A callback that answers with cancel ends the read early; the result is still TRUE because
      // this record was counted.
      stop = ZELDeliverAPC(target, callback, nullptr, container, &argument, nullptr, ZELAPC_ACTION, nullptr, 0,
                           nullptr) == ZELACTION_CANCEL;
      // Clears the variant's hold on the object; the Release that follows gives up the creation
      // reference.
      VariantClear(&argument);
    }
    if (object) object->Release();
    if (stop) break;
    from = close + 3;
  }
  return count > 0 ? TRUE : FALSE;
}

HRESULT ZELStartLogFile(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  HeapText path(ZELVariantToFilePath(ZELArgument(params, 0)));
  if (!path.text || !*path.text) return answer.Out(result);
  BOOL truncate = TRUE;
  // The second argument has effect only when ZELIsSigned holds; otherwise the file is opened with
  // truncation whatever the page passed.
  if (ZELArgumentCount(params) > 1 && ZELIsSigned()) truncate = VariantToBool(*ZELArgument(params, 1));
  ZELCCLOG* log = ZELLog();
  // Null and INVALID_HANDLE_VALUE both mean that no log is open. An open log is left as it is, and
  // the page gets its path instead of a second file.
  if (log->file && log->file != INVALID_HANDLE_VALUE) {
    JSArrayPushString(answer.Code(ZELERROR_ALREADYEXISTS), log->path.data);
    return answer.Out(result);
  }
  if (LogOpen(log, path.text, truncate)) {
    LogFlushPending(log);
    ZELApp().logPath = path.text;
    JSArrayPushString(answer.Succeed(), path.text);
  }
  return answer.Out(result);
}

HRESULT ZELClearLogFile(CZELDispatchEx*, DISPPARAMS*, VARIANT* result) {
  ZELSetVariantInt(result, LogRestart(ZELLog()) ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
  return S_OK;
}

HRESULT ZELGetLogParseableEntries(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  HeapText path(ZELVariantToFilePath(ZELArgument(params, 0)));
  const std::string callback = ZELArgumentText(params, 1);
  // An empty callback is passed as null; the call then only tells whether the file holds a record.
  const bool read = path.text && FileExistsExt(path.text) &&
                    ZELReadLogParseableEntries(path.text, ZELGetBaseContainer(object->owner),
                                               callback.empty() ? nullptr : callback.c_str());
  ZELSetVariantInt(result, read ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
  return S_OK;
}

HRESULT ZELOutputToConsole(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  VARIANT* value = ZELArgument(params, 0);
  HeapText text(value ? VariantToAnsiAlloc(*value, 0) : nullptr);
  if (!text.text) return ZELSetVariantInt(result, ZELERROR_GENERALFAILURE), S_OK;
  WriteConsoleLine(text.text);
  ZELSetVariantInt(result, ZELERROR_NOERROR);
  return S_OK;
}

HRESULT ZELShowDebugWindow(CZELDispatchEx*, DISPPARAMS*, VARIANT* result) {
  HWND window = ZELGetStatisticsWindow();
  if (!window || !IsWindow(window)) {
    // SendMessage returns after the main window has handled the request, so the statistics window
    // can be asked for again at once. If there is still none, the call reports success all the
    // same.
    SendMessageA(GetZELMainWindow(), CMSG_ZELCCHOTKEY, 1, 0);
    window = ZELGetStatisticsWindow();
  }
  if (window && IsWindow(window)) {
    RECT r{};
    GetWindowRect(window, &r);
    SetWindowPosExt(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
    ShowWindow(window, SW_SHOW);
  }
  ZELSetVariantInt(result, ZELERROR_NOERROR);
  return S_OK;
}

HRESULT ZELOutputDebugString(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  const int x = VariantToInt(*ZELArgument(params, 0));
  const int y = VariantToInt(*ZELArgument(params, 1));
  VARIANT* value = ZELArgument(params, 2);
  // "done" is shown as "[ZEL] done", while a text starting with # goes out without the prefix. The
  // page's text is passed as an argument to a fixed format, so percent signs in it are not
  // interpreted. Without a window the text is dropped and the call still succeeds.
  HeapText text(value ? VariantToAnsiAlloc(*value, 0) : nullptr);
  if (!text.text) return ZELSetVariantInt(result, ZELERROR_GENERALFAILURE), S_OK;
  // Posted, so no page waits for the window; it frees the copy once drawn.
  HWND window = ZELGetStatisticsWindow();
  if (window && IsWindow(window))
    PostThrottledUserMessage(x, nullptr, window, y, "%s%s", text.text[0] == '#' ? "" : "[ZEL] ", text.text);
  ZELSetVariantInt(result, ZELERROR_NOERROR);
  return S_OK;
}

HRESULT ZELSetTestMethod(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELSetTestWord(static_cast<DWORD>(VariantToInt(*ZELArgument(params, 0))));
  ZELSetVariantInt(result, ZELERROR_NOERROR);
  return S_OK;
}

HRESULT ZELRegisterMacro(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  const std::string name = ZELArgumentText(params, 0);
  const std::string value = ZELArgumentText(params, 1);
  // Any refusal by DefineMacro is reported as already existing.
  ZELSetVariantInt(result, DefineMacro(name.c_str(), value.c_str()) ? ZELERROR_NOERROR : ZELERROR_ALREADYEXISTS);
  return S_OK;
}

HRESULT ZELProcessMacro(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  JSArrayPushString(answer.Succeed(), ExpandMacrosText(ZELArgumentText(params, 0)).c_str());
  return answer.Out(result);
}

HRESULT ZELProcessSystemMacro(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  const std::string text = ZELArgumentText(params, 0);
  // With no buffer the call returns the size needed, terminator included, or 0 on failure.
  const DWORD needed = ExpandEnvironmentStringsA(text.c_str(), nullptr, 0);
  if (needed) {
    std::string expanded(needed + 1, '\0');
    if (ExpandEnvironmentStringsA(text.c_str(), expanded.data(), needed + 1)) {
      // Cuts the unused zero bytes, so the string's length matches its text.
      expanded.resize(std::strlen(expanded.c_str()));
      JSArrayPushString(answer.Succeed(), expanded.c_str());
    }
  }
  return answer.Out(result);
}
