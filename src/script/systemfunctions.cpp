/*
 * Answers script calls that read or act on the machine: the arguments are taken by position from
 * DISPPARAMS, the platform is asked, and the outcome is written to one VARIANT. Two shapes of
 * answer occur. ZELAnswer gathers a code and a list of values that Out hands over at the end,
 * while Code and the tick functions store a single number. The values of a list carry no names, so
 * the order of the pushes is what the page relies on. A failed platform call is normally told
 * through that answer and not through the HRESULT.
 */
#include "script/systemfunctions.h"

#include <platform/display.h>
#include <platform/files.h>
#include <platform/gdi.h>
#include <platform/gdiplus.h>
#include <platform/process.h>
#include <platform/system.h>
#include <platform/text.h>
#include <platform/windowing.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/colors.h"
#include "base/encodings.h"
#include "base/heapptr.h"
#include "base/imagerecords.h"
#include "base/sockethelpers.h"
#include "base/startup.h"
#include "browser/basecontainer.h"
#include "browser/delivery.h"
#include "browser/ibcobject.h"
#include "net/zelhttp.h"
#include "package/definitions.h"
#include "package/loader.h"
#include "paint/colorsext.h"
#include "paint/skinimages.h"
#include "paint/textout.h"
#include "script/arguments_internal.h"
#include "script/callhelpers.h"

namespace {

constexpr DWORD kNotSupported = 503;  // ZELERROR_NOTSUPPORTED
constexpr DWORD kAborted = 303;       // ZELERROR_ABORTED

// The page function of the program's core script that measures HTML text.
constexpr char kMeasureHTML[] = "TFHAF94159KR5608L2ek6VIET519224A77200_IBNYdpfvjrkrZkraIfpx";

// The HRESULT stays S_OK for error codes too, so the script receives a number to test instead of
// an exception.
HRESULT Code(VARIANT* result, DWORD code) {
  ZELSetVariantInt(result, static_cast<int>(code));
  return S_OK;
}

// Waits in 10 ms steps until the tick counter moved on by `ms`, or the key is down (0: never).
void Wait(DWORD ms, int key) {
  // The unsigned difference stays right when the counter wraps: a start of 0xFFFFFFF0 and a
  // reading of 0x10 give 0x20, that is 32 ms. With ms = 0 the loop body is not entered.
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    // The top bit means the key is down at this moment; the mask drops the low bit, which can
    // still be set from an earlier press.
    if (key && (GetAsyncKeyState(key) & 0x8000)) return;
    // Sleep blocks the calling thread without handling its window messages, so a long wait holds
    // up the windows of that thread.
    Sleep(10);
  }
}

// Writes a bitmap as a BMP file in the layout the screen gives it: its own bit depth up to 8 bits
// (with a colour table), else 24 or 32 bits.
bool SaveBitmapAsBMP(HBITMAP bitmap, const char* path) {
  // A null handle, a handle that is no bitmap and an empty picture are all turned away here, so
  // the size calculations below work with positive numbers.
  BITMAP shape{};
  if (!bitmap || !GetObjectA(bitmap, sizeof shape, &shape) || shape.bmWidth <= 0 || shape.bmHeight <= 0) return false;
  // For example 8 bits stay 8, 16 bits are written as 24, and 32 bits stay 32.
  const WORD bits = shape.bmBitsPixel <= 8 ? shape.bmBitsPixel : shape.bmBitsPixel <= 24 ? 24 : 32;
  // The table needs one entry for each possible pixel value: 16 at 4 bits, 256 at 8 bits. Deeper
  // pixels hold their colour themselves and need none.
  const DWORD colours = bits <= 8 ? 1u << bits : 0;
  // BITMAPINFO expects the colour table directly behind the header, so both share one zeroed
  // block. The vector owns it, and info points into it until the function returns.
  std::vector<BYTE> header(sizeof(BITMAPINFOHEADER) + colours * sizeof(RGBQUAD), 0);
  auto* info = reinterpret_cast<BITMAPINFO*>(header.data());
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = shape.bmWidth;
  // A positive height declares the rows as stored from the bottom up, the usual order of a BMP
  // file.
  info->bmiHeader.biHeight = shape.bmHeight;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = bits;
  info->bmiHeader.biCompression = BI_RGB;
  info->bmiHeader.biClrUsed = colours;
  // Rows are padded to whole groups of 4 bytes. A width of 5 at 24 bits is 120 bits; (120 + 31) /
  // 32 gives 4, and times 4 that is 16 bytes for 15 bytes of pixels.
  const DWORD stride = ((static_cast<DWORD>(shape.bmWidth) * bits + 31) / 32) * 4;
  info->bmiHeader.biSizeImage = stride * static_cast<DWORD>(shape.bmHeight);
  return SaveBitmapToFile(path, info, bitmap);
}

// The low ten bits of a LANGID are the primary language and the bits above them the sublanguage,
// so 0x0409 becomes "9, 1".
std::string LangText(LANGID id) {
  char text[32];
  snprintf(text, sizeof text, "%u, %u", static_cast<unsigned>(id & 0x3FF), static_cast<unsigned>(id >> 10));
  return text;
}

}  // namespace

HRESULT ZELGetEnvironmentData(CZELDispatchEx*, DISPPARAMS*, VARIANT* result) {
  ZELAnswer answer;
  // The page finds these values by their position alone. Inserting or dropping one shifts all that
  // follow, so each failing query below still pushes a placeholder.
  JSARRAY* a = answer.Succeed();
  OSVERSIONINFOA version{};
  // GetVersionExA reads this size to learn which form of the structure it was given, so it has to
  // be set before the call. If the call fails, the zeroed fields go out as 0 and an empty text.
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  for (DWORD v : {version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber, version.dwPlatformId})
    JSArrayPushUInt(a, v);
  JSArrayPushString(a, version.szCSDVersion);
  for (ULONG v : {0u, 4u, 0u, 10u}) JSArrayPushUInt(a, v);
  char path[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, path, sizeof path);
  JSArrayPushString(a, path);
  JSArrayPushString(a, ZELGetLoaderChoice().loaderPath.c_str());
  JSArrayPushString(a, ZELApp().commandLine.c_str());
  JSArrayPushString(a, ZELApp().logPath.c_str());
  for (LONG v : {2, 5, 0}) JSArrayPushInt(a, v);
  // The account of the process and, as its domain, the machine's name.
  std::vector<char> user(kAccountNameSize + 1, 0), machine(kAccountNameSize + 1, 0);
  const bool owner = GetProcessOwner(user.data(), machine.data());
  // The pair of account and machine goes out twice, with empty texts when the owner can't be read,
  // so that the positions after it stay the same.
  JSArrayPushString(a, owner ? user.data() : "");
  JSArrayPushString(a, owner ? machine.data() : "");
  JSArrayPushString(a, owner ? user.data() : "");
  JSArrayPushString(a, owner ? machine.data() : "");
  JSArrayPushBool(a, IsUserAdministrator());
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  JSArrayPushUInt(a, system.wProcessorArchitecture);
  JSArrayPushUInt(a, system.dwNumberOfProcessors);
  MEMORYSTATUS memory{};
  GlobalMemoryStatus(&memory);
  // A 32-bit record of the memory holds at most 4 GiB less one byte.
  JSArrayPushUInt(a, memory.dwTotalPhys > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(memory.dwTotalPhys));
  // The code page goes out as text, for example "1252", and not as a number.
  JSArrayPushString(a, std::to_string(GetACP()).c_str());
  JSArrayPushString(a, LangText(GetSystemDefaultLangID()).c_str());
  JSArrayPushString(a, LangText(GetUserDefaultLangID()).c_str());
  return answer.Out(result);
}

HRESULT ZELGetSystemBootTime(CZELDispatchEx*, DISPPARAMS*, VARIANT* result) {
  ZELAnswer answer;
  using Statistics = DWORD (*)(LPSTR, LPSTR, DWORD, DWORD, LPBYTE*);
  using BufferFree = DWORD (*)(LPVOID);
  // Both functions are looked up at run time. They are needed together, because the buffer that
  // the first one allocates has to be given back through the second.
  auto statistics = reinterpret_cast<Statistics>(OptionalApi("NetStatisticsGet"));
  auto free = reinterpret_cast<BufferFree>(OptionalApi("NetApiBufferFree"));
  if (!statistics || !free) {
    answer.Code(ZELERROR_NOTPREPARED);
    return answer.Out(result);
  }
  LPBYTE buffer = nullptr;
  // The parameter is a writable LPSTR, so the name is kept in a local array instead of being
  // passed as a literal.
  char service[] = "LANMANWORKSTATION";
  if (statistics(nullptr, service, 0, 0, &buffer) == NO_ERROR && buffer) {
    const auto* stats = reinterpret_cast<const STAT_WORKSTATION_0*>(buffer);
    // The moment at which the workstation service began its statistics serves as the boot time. It
    // is a 64-bit file time, handed on as its low and high halves.
    JSArrayPushDateTime(answer.Succeed(), stats->StatisticsStartTime.u.LowPart,
                        static_cast<DWORD>(stats->StatisticsStartTime.u.HighPart), TRUE);
  }
  // The buffer belongs to the caller, so it is freed whether or not the date was pushed, and only
  // after its fields have been read.
  if (buffer) free(buffer);
  return answer.Out(result);
}

// The value is a 32-bit count of milliseconds that starts again at 0 after about 49.7 days, so
// scripts should compare differences and not the plain values.
HRESULT ZELGetTickCount(CZELDispatchEx*, DISPPARAMS*, VARIANT* result) {
  if (result) VariantFromUInt(result, GetTickCount());
  return S_OK;
}

HRESULT ZELSleep(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  const UINT count = ZELArgumentCount(params);
  // The cast turns a negative argument into a very long wait: -1 becomes 4294967295 ms, about 49.7
  // days.
  const auto ms = static_cast<DWORD>(ZELArgumentInt(params, 0));
  // Only one or three arguments lead to a wait; with another count the function returns the tick
  // count at once.
  if (count == 1) {
    Wait(ms, 0);
  } else if (count == 3) {
    int key = ZELArgumentInt(params, 1);
    // Bit 0 of the third argument puts Escape in place of the given key. The arguments 5000, 0, 1
    // wait up to five seconds and end early on Escape.
    if (ZELArgumentInt(params, 2) & 1) key = VK_ESCAPE;
    Wait(ms, key);
  }
  // The counter is read after the wait, so the caller can work out how long it really lasted.
  if (result) VariantFromUInt(result, GetTickCount());
  return S_OK;
}

HRESULT ZELDNSToIP(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  const std::string name = ZELArgumentText(params, 0);
  if (name.empty()) return answer.Out(result);
  const DWORD address = ResolveToIP(nullptr, name.c_str(), TRUE);
  if (address != 0xFFFFFFFF) {
    const BYTE* b = reinterpret_cast<const BYTE*>(&address);
    char text[20];
    snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    JSArrayPushString(answer.Succeed(), text);
  }
  return answer.Out(result);
}

HRESULT ZELGetDomainResolvers(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  const std::string key = ZELArgumentText(params, 0);
  if (key.empty()) return answer.Out(result);
  // Once a key is given the answer counts as a success even if the cache yields no entry; the list
  // then has no entries from it.
  JSARRAY* a = answer.Succeed();
  for (const std::string& entry : ResolveCacheCollect(key.c_str())) JSArrayPushString(a, entry.c_str());
  return answer.Out(result);
}

HRESULT ZELGetLastInputTickCount(CZELDispatchEx*, DISPPARAMS*, VARIANT* result) {
  ZELAnswer answer;
  using LastInput = BOOL (*)(PLASTINPUTINFO);
  auto lastInput = reinterpret_cast<LastInput>(OptionalApi("GetLastInputInfo"));
  if (!lastInput) {
    answer.Code(kNotSupported);
    return answer.Out(result);
  }
  LASTINPUTINFO info{sizeof(LASTINPUTINFO), 0};
  // dwTime is on the same clock as ZELGetTickCount, so the idle time is the difference of the two:
  // 50000 - 47000 means 3000 ms without input.
  if (lastInput(&info)) JSArrayPushUInt(answer.Succeed(), info.dwTime);
  return answer.Out(result);
}

HRESULT ZELSimulateKeyboardEvent(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  const auto key = static_cast<BYTE>(ZELArgumentInt(params, 0));
  // One call makes half a key stroke: 0 in the low 16 bits presses the key and another value
  // releases it. A script has to send both, or the key stays down for the system.
  DWORD flags = (ZELArgumentInt(params, 1) & 0xFFFF) ? KEYEVENTF_KEYUP : 0;
  // Page Up to the arrow keys (0x21 to 0x28), Insert and Delete share their scan codes with the
  // numeric keypad; the extended flag marks them as the separate keys.
  if ((key >= 0x21 && key <= 0x28) || key == 0x2D || key == 0x2E) flags |= KEYEVENTF_EXTENDEDKEY;
  keybd_event(key, static_cast<BYTE>(MapVirtualKeyA(key, 0)), flags, 0);
  return Code(result, ZELERROR_NOERROR);
}

HRESULT ZELGetKeyState(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  // The sign is kept on purpose: a key that is down has the top bit set, so the script sees a
  // negative number.
  ZELSetVariantInt(result, static_cast<SHORT>(GetAsyncKeyState(ZELArgumentInt(params, 0))));
  return S_OK;
}

HRESULT ZELGetCursorPos(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  POINT at{};
  GetCursorPos(&at);
  ZELContainerPtr container;
  if (const VARIANT* a1 = ZELArgument(params, 0)) ZELBaseContainerFromVariant(&container, *a1);
  // The position is relative to the client area only if the first argument leads to a container
  // with a window; otherwise it stays in screen coordinates.
  if (container.IsSet() && container->window) ScreenToClient(container->window, &at);
  JSARRAY* a = answer.Succeed();
  JSArrayPushInt(a, at.x);
  JSArrayPushInt(a, at.y);
  return answer.Out(result);
}

HRESULT ZELGetButtonsState(CZELDispatchEx*, DISPPARAMS*, VARIANT* result) {
  ZELAnswer answer;
  // GetAsyncKeyState reports the physical buttons. With swapped buttons the right one acts as the
  // primary, so the two are exchanged and the first value is the primary button in both settings.
  const bool swapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
  const bool left = (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
  const bool right = (GetAsyncKeyState(VK_RBUTTON) & 0x8000) != 0;
  JSARRAY* a = answer.Succeed();
  JSArrayPushBool(a, swapped ? right : left);
  JSArrayPushBool(a, swapped ? left : right);
  return answer.Out(result);
}

HRESULT ZELGetScreenInfo(CZELDispatchEx*, DISPPARAMS*, VARIANT* result) {
  ZELAnswer answer;
  // No window is given, so the flag alone decides and the primary monitor is returned.
  HMONITOR monitor = MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!monitor || !GetMonitorInfoA(monitor, &info)) return answer.Out(result);
  JSARRAY* a = answer.Succeed();
  for (int metric : {SM_CMONITORS, SM_XVIRTUALSCREEN, SM_YVIRTUALSCREEN, SM_CXVIRTUALSCREEN, SM_CYVIRTUALSCREEN})
    JSArrayPushUInt(a, static_cast<ULONG>(GetSystemMetrics(metric)));
  // The monitor and then its work area go out as left, top, width and height. With the five
  // metrics before them the list holds 13 numbers.
  for (const RECT& r : {info.rcMonitor, info.rcWork}) {
    JSArrayPushUInt(a, static_cast<ULONG>(r.left));
    JSArrayPushUInt(a, static_cast<ULONG>(r.top));
    JSArrayPushUInt(a, static_cast<ULONG>(r.right - r.left));
    JSArrayPushUInt(a, static_cast<ULONG>(r.bottom - r.top));
  }
  return answer.Out(result);
}

HRESULT ZELGetSystemScrollInfo(CZELDispatchEx*, DISPPARAMS*, VARIANT* result) {
  ZELAnswer answer;
  JSARRAY* a = answer.Succeed();
  for (int metric : {SM_CXHSCROLL, SM_CYHSCROLL, SM_CXVSCROLL, SM_CYVSCROLL})
    JSArrayPushUInt(a, static_cast<ULONG>(GetSystemMetrics(metric)));
  return answer.Out(result);
}

HRESULT ZELTakeScreenshot(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  char* path = ZELVariantToFilePath(ZELArgument(params, 0));
  // The path is copied so that the heap text can be freed right away, before any of the returns
  // below.
  const std::string target = path ? path : "";
  HeapFreeExt(path);
  HBITMAP picture = SKINTakeScreenShot();
  if (!picture) {
    answer.Code(kAborted);
    return answer.Out(result);
  }
  // Success needs both a path and a written file; without a path the answer is left as it was
  // constructed.
  if (!target.empty() && SaveBitmapAsBMP(picture, target.c_str())) answer.Succeed();
  // The screenshot belongs to this function, so it is deleted after both a good and a failed save.
  DeleteObject(picture);
  return answer.Out(result);
}

HRESULT ZELCalculateTextExtents(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  RECT rect{};
  ParseRectText(ZELArgumentText(params, 1).c_str(), &rect, nullptr);
  ZELWindowPtr window = ZELGetWindowParam(object->owner);
  if (!window.IsSet()) return answer.Out(result);
  // The text is measured on the device context of the window that owns the script object, so the
  // window has to be found first.
  HDC dc = GetDC(window->window);
  ZELTextOutContext context{};
  context.dc = dc;
  const std::string text = ZELArgumentText(params, 0);
  // The extents come back through rect, which is read below. Bits 0 and 1 of the flags are set
  // whatever the third argument holds.
  ZELTextOut(nullptr, &context, text.c_str(), &rect, GetSystemFontName(), GetSystemFontSize(), 400,
             static_cast<DWORD>(-1), static_cast<DWORD>(ZELArgumentInt(params, 2)) | 3);
  if (dc) ReleaseDC(window->window, dc);
  JSARRAY* a = answer.Succeed();
  JSArrayPushInt(a, rect.right - rect.left);
  JSArrayPushInt(a, rect.bottom - rect.top);
  return answer.Out(result);
}

HRESULT ZELCalculateHTMLTextExtents(CZELDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  ZELAnswer answer;
  std::string font = ZELArgumentText(params, 1);
  if (font.empty()) font = GetSystemFontName();
  // The measuring is done by a page function, which gets the text, the font and the third argument
  // in this order as one array.
  JSARRAY values;
  JSArrayInit(&values);
  JSArrayPushString(&values, ZELArgumentText(params, 0).c_str());
  JSArrayPushString(&values, font.c_str());
  JSArrayPushInt(&values, ZELArgumentInt(params, 2));
  VARIANT arguments, answerValue;
  VariantInit(&arguments);
  VariantInit(&answerValue);
  JSArrayToSafeArrayOut(&arguments, &values);
  JSArrayDestroy(&values);
  // The start value is a failure, so a call that never reaches the script function isn't taken for
  // a success.
  HRESULT scriptResult = E_UNEXPECTED;
  ZELInvokeInterface(object->owner, object->owner, kMeasureHTML, nullptr, &arguments, &answerValue,
                     ZELAPC_ARRAY | ZELAPC_NOCALLER, &scriptResult, ZELGetBaseContainer(object->owner));
  VariantClear(&arguments);
  if (scriptResult == S_OK) {
    char* text = VariantToAnsiAlloc(answerValue, 0);
    // The script answers with two numbers in one text. For "120,34" the first atoi stops at the
    // comma and gives 120, and the second starts behind it and gives 34. Without a comma no values
    // are pushed.
    const char* comma = text ? strchr(text, ',') : nullptr;
    if (comma) {
      JSARRAY* a = answer.Succeed();
      JSArrayPushUInt(a, static_cast<ULONG>(atoi(text)));
      JSArrayPushUInt(a, static_cast<ULONG>(atoi(comma + 1)));
    }
    HeapFreeExt(text);
  }
  VariantClear(&answerValue);
  return answer.Out(result);
}

HRESULT ZELResizeImage(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  if (!ZELArgumentString(params, 0) || !ZELArgumentString(params, 1)) return Code(result, ZELERROR_GENERALFAILURE);
  // Both paths as every member takes one.
  HeapBlockPtr<char> sourcePath(ZELVariantToFilePath(ZELArgument(params, 0)));
  HeapBlockPtr<char> targetPath(ZELVariantToFilePath(ZELArgument(params, 1)));
  if (!sourcePath || !targetPath || !*sourcePath || !*targetPath) return Code(result, ZELERROR_GENERALFAILURE);
  HeapBlockPtr<WCHAR> source(AnsiToWide(sourcePath.get(), 0)), target(AnsiToWide(targetPath.get(), 0));
  if (!source || !target) return Code(result, ZELERROR_GENERALFAILURE);
  const std::string targetText = targetPath.get();
  // The ending behind the last dot picks the format: "photo.final.JPG" gives "jpg". A dot in a
  // folder name does no harm, as "a.b\pic" yields "b\pic", which matches no format.
  const size_t dot = targetText.find_last_of('.');
  std::string extension = dot == std::string::npos ? "" : targetText.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const WCHAR* mime = extension == "bmp"                          ? u"image/bmp"
                      : extension == "jpg" || extension == "jpeg" ? u"image/jpeg"
                      : extension == "gif"                        ? u"image/gif"
                      : extension == "tif" || extension == "tiff" ? u"image/tiff"
                      : extension == "png"                        ? u"image/png"
                                                                  : nullptr;
  CLSID encoder{};
  // The encoder is looked up before the source is loaded, so an unknown ending costs no image work
  // and leaves nothing to release.
  if (!mime || GetEncoderClsid(mime, &encoder) < 0) return Code(result, ZELERROR_GENERALFAILURE);
  GpImage* image = nullptr;
  if (GdipLoadImageFromFile(source.get(), &image) != Ok || !image) return Code(result, ZELERROR_GENERALFAILURE);
  UINT width = 0, height = 0;
  PixelFormat format = 0;
  GdipGetImageWidth(image, &width);
  GdipGetImageHeight(image, &height);
  GdipGetImagePixelFormat(image, &format);
  const INT newWidth = ZELArgumentInt(params, 2);
  const VARIANT* keep = ZELArgument(params, 4);
  INT newHeight = ZELArgumentInt(params, 3);
  // The given height is replaced to keep the proportions: a source of 800 x 600 at a new width of
  // 200 gives 200 * 600 / 800 = 150. The test of width prevents a division by zero.
  if (keep && VariantToBool(*keep) && width)
    newHeight = static_cast<INT>(static_cast<double>(newWidth) * height / width);
  bool saved = false;
  GpBitmap* bitmap = nullptr;
  // The computed height is cut to a whole number and can reach 0, as with 10000 x 10 at a width of
  // 100; such sizes are refused here.
  if (newWidth > 0 && newHeight > 0 &&
      GdipCreateBitmapFromScan0(newWidth, newHeight, 0, format, nullptr, &bitmap) == Ok) {
    GpGraphics* graphics = nullptr;
    if (GdipGetImageGraphicsContext(reinterpret_cast<GpImage*>(bitmap), &graphics) == Ok) {
      GdipSetPixelOffsetMode(graphics, PixelOffsetModeHighQuality);
      GdipSetSmoothingMode(graphics, SmoothingModeAntiAlias);
      GdipSetInterpolationMode(graphics, InterpolationModeHighQuality);
      GdipDrawImageRectI(graphics, image, 0, 0, newWidth, newHeight);
      // The drawing object is released before the bitmap it draws on is saved and disposed of.
      GdipDeleteGraphics(graphics);
      saved = GdipSaveImageToFile(reinterpret_cast<GpImage*>(bitmap), target.get(), &encoder, nullptr) == Ok;
    }
    GdipDisposeImage(reinterpret_cast<GpImage*>(bitmap));
  }
  // GDI+ keeps the source file open until the image is disposed of, so the target has to be a
  // different file.
  GdipDisposeImage(image);
  return Code(result, saved ? ZELERROR_NOERROR : ZELERROR_GENERALFAILURE);
}

HRESULT ZELRestartSystemIconCache(CZELDispatchEx*, DISPPARAMS*, VARIANT* result) {
  // The desktop here keeps no icon cache of ours to flush: nothing to tell it.
  return Code(result, ZELERROR_NOERROR);
}

HRESULT ZELSetHTTPProxyAuthenticationFunction(CZELDispatchEx*, DISPPARAMS* params, VARIANT* result) {
  ZELSetHTTPProxyAuthentication(ZELArgumentText(params, 0).c_str(), ZELArgumentText(params, 1).c_str());
  return Code(result, ZELERROR_NOERROR);
}
