// Base types, handles, error codes and the per-thread last error.
//
// The sizes are the platform's: DWORD/UINT 32-bit unsigned, LONG/BOOL/INT 32-bit signed,
// WORD 16-bit, WCHAR is char16_t, handles are pointers, and the message-parameter types are
// pointer-sized. Stands on <cstdint> and a thread_local error word.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK
#define APIENTRY
#define STDMETHODCALLTYPE
#define WINAPIV
#define __stdcall
#define __cdecl

using BYTE = std::uint8_t;
using UCHAR = unsigned char;
using CHAR = char;
using CCHAR = char;
using BOOLEAN = std::uint8_t;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using FLOAT = float;
using DOUBLE = double;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORD64 = std::uint64_t;
using DWORDLONG = std::uint64_t;
using INT8 = std::int8_t;
using UINT8 = std::uint8_t;
using INT16 = std::int16_t;
using UINT16 = std::uint16_t;
using INT32 = std::int32_t;
using UINT32 = std::uint32_t;
using INT64 = std::int64_t;
using UINT64 = std::uint64_t;
using LONG32 = std::int32_t;
using ULONG32 = std::uint32_t;
using LONG64 = std::int64_t;
using ULONG64 = std::uint64_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using SSIZE_T = std::ptrdiff_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = WORD;
using LCID = DWORD;
using LANGID = WORD;
using COLORREF = DWORD;

using WCHAR = char16_t;
using TCHAR = char;
using OLECHAR = WCHAR;

using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using PWORD = WORD*;
using LPWORD = WORD*;
using PDWORD = DWORD*;
using LPDWORD = DWORD*;
using PLONG = LONG*;
using LPLONG = LONG*;
using PBOOL = BOOL*;
using LPBOOL = BOOL*;
using PINT = INT*;
using LPINT = INT*;
using PUINT = UINT*;
using PULONG = ULONG*;
using PSIZE_T = SIZE_T*;
using PULONG_PTR = ULONG_PTR*;
using PDWORD_PTR = DWORD_PTR*;
using LPSTR = char*;
using PSTR = char*;
using LPCSTR = const char*;
using PCSTR = const char*;
using LPWSTR = WCHAR*;
using PWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using PCWSTR = const WCHAR*;
using LPTSTR = char*;
using LPCTSTR = const char*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

using HANDLE = void*;
using PHANDLE = HANDLE*;
using LPHANDLE = HANDLE*;
// Gives each handle name a struct of its own, so that passing an HDC where an HWND is expected
// fails to compile. All of them still convert implicitly to HANDLE, which is void*, but coming
// back from HANDLE takes a cast. The last line has no semicolon; the use supplies it.
#define ZELCC_DECLARE_HANDLE(name) \
  struct name##__ {                \
    int unused;                    \
  };                               \
  using name = name##__*
ZELCC_DECLARE_HANDLE(HWND);
ZELCC_DECLARE_HANDLE(HINSTANCE);
ZELCC_DECLARE_HANDLE(HKEY);
ZELCC_DECLARE_HANDLE(HDC);
ZELCC_DECLARE_HANDLE(HMENU);
// HCURSOR below is an alias of this type, so the compiler does not tell icons and cursors apart.
ZELCC_DECLARE_HANDLE(HICON);
ZELCC_DECLARE_HANDLE(HBITMAP);
ZELCC_DECLARE_HANDLE(HBRUSH);
ZELCC_DECLARE_HANDLE(HPEN);
ZELCC_DECLARE_HANDLE(HFONT);
ZELCC_DECLARE_HANDLE(HRGN);
ZELCC_DECLARE_HANDLE(HRSRC);
ZELCC_DECLARE_HANDLE(HMONITOR);
ZELCC_DECLARE_HANDLE(HIMAGELIST);
ZELCC_DECLARE_HANDLE(HWAVEIN);
ZELCC_DECLARE_HANDLE(HWAVEOUT);
ZELCC_DECLARE_HANDLE(HMIXER);
using HMODULE = HINSTANCE;
using HCURSOR = HICON;
using HGDIOBJ = void*;
using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;
using HHOOK = HANDLE;
using FARPROC = INT_PTR (*)();

// All bits set, which is not null: a test against nullptr does not catch it. The current process's
// pseudo handle in threads.h has the same value, -1.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
// BOOL is a 32-bit integer and any nonzero value counts as true, so test results against FALSE or
// zero, not for equality with TRUE.
#define TRUE 1
#define FALSE 0
#ifndef MAX_PATH
#define MAX_PATH 260
#endif
// The largest DWORD; arithmetic on it wraps (INFINITE + 1 is 0), so check for it before adding to
// a time-out.
#define INFINITE 0xFFFFFFFFu

// The first argument is the low byte: MAKEWORD(2, 1) is 0x0102. Bits above the low eight of either
// argument are dropped.
#define MAKEWORD(a, b) \
  (static_cast<WORD>((static_cast<BYTE>((a)&0xff)) | (static_cast<WORD>(static_cast<BYTE>((b)&0xff))) << 8))
// The first argument is the low half. The high half is widened to DWORD before the shift, since a
// WORD would promote to int and 0x8000 << 16 does not fit there. MAKELONG(1, 0x8000) has the bits
// 0x80000001 and so is a negative LONG.
#define MAKELONG(a, b) \
  (static_cast<LONG>((static_cast<WORD>((a)&0xffff)) | (static_cast<DWORD>(static_cast<WORD>((b)&0xffff))) << 16))
// The result is unsigned: a packed -5 reads back as 0xFFFB, or 65531, and needs a cast to SHORT to
// be negative again. The static_cast takes integers only, so a pointer must be converted by the
// caller first.
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
// Takes bits 16 to 31 even of a 64-bit value: HIWORD(0x12345678) is 0x1234, and anything above bit
// 31 is dropped.
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xff))
// Takes bits 8 to 15 whatever the argument's width: HIBYTE(0x12345678) is 0x56, not 0x12.
#define HIBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w) >> 8) & 0xff))

// Two views of the same 64 bits. With the low half first, the halves line up with QuadPart on
// little-endian machines only.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    // Signed, as it carries the sign of the whole: a QuadPart of -1 reads as HighPart -1 and
    // LowPart 0xFFFFFFFF.
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};
using PULARGE_INTEGER = ULARGE_INTEGER*;

struct POINT {
  LONG x;
  LONG y;
};
using LPPOINT = POINT*;
struct SIZE {
  LONG cx;
  LONG cy;
};
using LPSIZE = SIZE*;
// By the platform's convention right and bottom lie just outside the rectangle, so the width is
// right - left with nothing added.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;

// HRESULT and its helpers.
using HRESULT = LONG;
using SCODE = LONG;
// Looks at the sign only, so S_FALSE succeeds too. A bare Win32 code such as 5 is positive and
// would also pass; convert it with HRESULT_FROM_WIN32 first.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
// The mask removes the severity bit and the sign bits that the shift brings in: 0x80070005 gives
// 7.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)
#define FACILITY_WIN32 7
#define FACILITY_ITF 4
#define FACILITY_DISPATCH 2
// MAKE_HRESULT(1, FACILITY_WIN32, 5) is 0x80070005. The parts are not masked, so a code above
// 0xFFFF would spill into the facility.
#define MAKE_HRESULT(sev, fac, code) \
  static_cast<HRESULT>((static_cast<DWORD>(sev) << 31) | (static_cast<DWORD>(fac) << 16) | static_cast<DWORD>(code))
// Zero stays S_OK, and a value with the top bit set is taken as an HRESULT already and returned
// unchanged, so converting twice does no harm. Other codes keep their low 16 bits:
// ERROR_FILE_NOT_FOUND (2) becomes 0x80070002.
inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD x) {
  return static_cast<HRESULT>(x) <= 0 ? static_cast<HRESULT>(x)
                                      : static_cast<HRESULT>((x & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// Goes through DWORD so that constants with the top bit set end up as negative 32-bit values:
// 0x80004005 becomes -2147467259, which FAILED recognises.
#define ZELCC_HR(x) static_cast<HRESULT>(static_cast<DWORD>(x))
#define S_OK ZELCC_HR(0x00000000)
// A success code: code that must tell it from S_OK has to compare the value, as SUCCEEDED accepts
// both.
#define S_FALSE ZELCC_HR(0x00000001)
#define E_UNEXPECTED ZELCC_HR(0x8000FFFF)
#define E_NOTIMPL ZELCC_HR(0x80004001)
// The same value as HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY). E_INVALIDARG, E_HANDLE and
// E_ACCESSDENIED likewise wrap the Win32 codes 87, 6 and 5.
#define E_OUTOFMEMORY ZELCC_HR(0x8007000E)
#define E_INVALIDARG ZELCC_HR(0x80070057)
#define E_NOINTERFACE ZELCC_HR(0x80004002)
#define E_POINTER ZELCC_HR(0x80004003)
#define E_HANDLE ZELCC_HR(0x80070006)
#define E_ABORT ZELCC_HR(0x80004004)
#define E_FAIL ZELCC_HR(0x80004005)
#define E_ACCESSDENIED ZELCC_HR(0x80070005)
#define E_PENDING ZELCC_HR(0x8000000A)
#define E_BOUNDS ZELCC_HR(0x8000000B)

// Win32 error codes (GetLastError).
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
// Distinct from ERROR_OUTOFMEMORY: converted to an HRESULT this gives 0x80070008, which does not
// compare equal to E_OUTOFMEMORY.
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_INVALID_DRIVE 15L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_NOT_READY 21L
#define ERROR_NOT_SAME_DEVICE 17L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_HANDLE_EOF 38L
#define ERROR_HANDLE_DISK_FULL 39L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_CANNOT_MAKE 82L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_OPEN_FAILED 110L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_DISK_FULL 112L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_SEM_TIMEOUT 121L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_BUSY 170L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_ENVVAR_NOT_FOUND 203L
#define ERROR_BAD_PIPE 230L
#define ERROR_PIPE_BUSY 231L
#define ERROR_NO_DATA 232L
#define ERROR_PIPE_NOT_CONNECTED 233L
#define ERROR_MORE_DATA 234L
// Not the same as ERROR_TIMEOUT (1460); code that handles time-outs may need to test for both.
#define WAIT_TIMEOUT 258L
// Shares the value 259 with STILL_ACTIVE in threads.h; one is an error code, the other a thread's
// exit code.
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_DIRECTORY 267L
#define ERROR_NOT_OWNER 288L
#define ERROR_TOO_MANY_POSTS 298L
#define ERROR_PARTIAL_COPY 299L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_ARITHMETIC_OVERFLOW 534L
#define ERROR_PIPE_CONNECTED 535L
#define ERROR_PIPE_LISTENING 536L
#define ERROR_OPERATION_ABORTED 995L
#define ERROR_IO_INCOMPLETE 996L
// Reports an overlapped operation that has started and will complete later, so it is not to be
// handled as a failure.
#define ERROR_IO_PENDING 997L
#define ERROR_NOACCESS 998L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#define ERROR_TIMEOUT 1460L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_INVALID_MENU_HANDLE 1401L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_NOT_FOUND 1168L
#define ERROR_CANCELLED 1223L
#define ERROR_CONNECTION_REFUSED 1225L
#define ERROR_NETWORK_UNREACHABLE 1231L
#define ERROR_HOST_UNREACHABLE 1232L
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#define ERROR_FILE_TOO_LARGE 223L
#define ERROR_INTERNAL_ERROR 1359L
#define ERROR_INVALID_DATATYPE 1804L

// Winsock errors share the error word.
#define WSABASEERR 10000
// These are WSABASEERR plus the BSD error numbers, which differ from Linux's: EWOULDBLOCK is 35
// here but 11 there. Convert an errno with WsaErrorFromErrno, not by adding the base.
#define WSAEINTR 10004L
#define WSAEBADF 10009L
#define WSAEACCES 10013L
#define WSAEFAULT 10014L
#define WSAEINVAL 10022L
#define WSAEMFILE 10024L
#define WSAEWOULDBLOCK 10035L
#define WSAEINPROGRESS 10036L
#define WSAEALREADY 10037L
#define WSAENOTSOCK 10038L
#define WSAEDESTADDRREQ 10039L
#define WSAEMSGSIZE 10040L
#define WSAEPROTOTYPE 10041L
#define WSAENOPROTOOPT 10042L
#define WSAEPROTONOSUPPORT 10043L
#define WSAESOCKTNOSUPPORT 10044L
#define WSAEOPNOTSUPP 10045L
#define WSAEPFNOSUPPORT 10046L
#define WSAEAFNOSUPPORT 10047L
#define WSAEADDRINUSE 10048L
#define WSAEADDRNOTAVAIL 10049L
#define WSAENETDOWN 10050L
#define WSAENETUNREACH 10051L
#define WSAENETRESET 10052L
#define WSAECONNABORTED 10053L
#define WSAECONNRESET 10054L
#define WSAENOBUFS 10055L
#define WSAEISCONN 10056L
#define WSAENOTCONN 10057L
#define WSAESHUTDOWN 10058L
#define WSAETIMEDOUT 10060L
#define WSAEDISCON 10101L
#define WSAECONNREFUSED 10061L
#define WSAELOOP 10062L
#define WSAENAMETOOLONG 10063L
#define WSAEHOSTDOWN 10064L
#define WSAEHOSTUNREACH 10065L
#define WSASYSNOTREADY 10091L
#define WSANOTINITIALISED 10093L
// From here on the codes are name lookup results, not counterparts of errno values.
#define WSAHOST_NOT_FOUND 11001L
#define WSATRY_AGAIN 11002L
#define WSANO_RECOVERY 11003L
#define WSANO_DATA 11004L

// The platform's error code for an errno value (socket errors become WSAE* codes).
DWORD ErrorFromErrno(int error);
// The Winsock form: every errno as a WSAE* code.
DWORD WsaErrorFromErrno(int error);

// The last error is per thread; the layer sets it on every failure and never changes it on its own logging.
DWORD GetLastError();
// A later failure on the same thread overwrites the value, so save it before any clean-up and set
// it again afterwards if the caller is to see it.
void SetLastError(DWORD error);

// System message texts: FORMAT_MESSAGE_FROM_SYSTEM (inserts are never expanded) writes the English
// text of a Win32 error code that this layer reports, ending in "\r\n", into the caller's buffer and
// answers its length. 0 with ERROR_MR_MID_NOT_FOUND for a code without a text, with
// ERROR_INSUFFICIENT_BUFFER when the buffer is too small, and with ERROR_NOT_SUPPORTED for other
// sources or FORMAT_MESSAGE_ALLOCATE_BUFFER. The language is ignored (there is one).
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
// Not a flag but the low byte of the flags, which holds a line width.
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF
#ifndef ERROR_MR_MID_NOT_FOUND
#define ERROR_MR_MID_NOT_FOUND 317L
#endif
// A failure here replaces the last error, so read the code to be described before calling. An
// HRESULT made from a Win32 code must be reduced first: HRESULT_CODE(0x80070005) is 5.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer, DWORD size,
                     void* arguments);
