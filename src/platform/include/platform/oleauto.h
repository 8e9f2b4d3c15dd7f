// OLE Automation: BSTR, VARIANT, SAFEARRAY, IDispatch/IDispatchEx, the DISPIDs and dispatch
// errors, and the coercions between automation types (VariantChangeType and the Var*From*
// functions), with DATE <-> SYSTEMTIME.
//
// Texts and numbers convert with the en-US conventions ("." decimal point, "," thousands, dates
// "M/D/YYYY h:mm:ss AM"); every LCID is read that way, since the layer carries no locale data.
// A VT_* combination that the layer does not handle answers DISP_E_BADVARTYPE (an unknown or
// unsupported type) or DISP_E_TYPEMISMATCH (two known types with no conversion); none is passed
// through unchanged. Stands on com.h, clock.h (SYSTEMTIME) and the C library in the "C" locale.
#pragma once

#include <platform/clock.h>
#include <platform/com.h>
#include <platform/guid.h>
#include <platform/types.h>

#ifndef DISP_E_UNKNOWNINTERFACE
// The guard tests this one name for the whole group, so another header that defines it first must
// also supply the rest of the codes. Each value has the severity bit set and facility 2 in its
// high word: in 0x80020005 the code proper is 5.
#define DISP_E_UNKNOWNINTERFACE ZELCC_HR(0x80020001)
#define DISP_E_MEMBERNOTFOUND ZELCC_HR(0x80020003)
#define DISP_E_PARAMNOTFOUND ZELCC_HR(0x80020004)
#define DISP_E_TYPEMISMATCH ZELCC_HR(0x80020005)
#define DISP_E_UNKNOWNNAME ZELCC_HR(0x80020006)
#define DISP_E_NONAMEDARGS ZELCC_HR(0x80020007)
#define DISP_E_BADVARTYPE ZELCC_HR(0x80020008)
#define DISP_E_EXCEPTION ZELCC_HR(0x80020009)
#define DISP_E_OVERFLOW ZELCC_HR(0x8002000A)
#define DISP_E_BADINDEX ZELCC_HR(0x8002000B)
#define DISP_E_UNKNOWNLCID ZELCC_HR(0x8002000C)
#define DISP_E_ARRAYISLOCKED ZELCC_HR(0x8002000D)
#define DISP_E_BADPARAMCOUNT ZELCC_HR(0x8002000E)
#define DISP_E_PARAMNOTOPTIONAL ZELCC_HR(0x8002000F)
#define DISP_E_BADCALLEE ZELCC_HR(0x80020010)
#define DISP_E_NOTACOLLECTION ZELCC_HR(0x80020011)
#define DISP_E_DIVBYZERO ZELCC_HR(0x80020012)
#define DISP_E_BUFFERTOOSMALL ZELCC_HR(0x80020013)
#endif
#ifndef TYPE_E_ELEMENTNOTFOUND
// This is again facility 2, but its code 0x802B lies far above the DISP_E_ codes, so the two
// families cannot collide.
#define TYPE_E_ELEMENTNOTFOUND ZELCC_HR(0x8002802B)
#endif

#ifndef LOCALE_USER_DEFAULT
#define LOCALE_NEUTRAL 0x0000
#define LOCALE_INVARIANT 0x007F
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#endif
#ifndef LOCALE_NOUSEROVERRIDE
// This is a flag to be ORed in, not a locale. The value does not fit a signed 32-bit int, so the
// literal is unsigned.
#define LOCALE_NOUSEROVERRIDE 0x80000000
#endif

// Basic automation types.
using BSTR = OLECHAR*;
using LPBSTR = BSTR*;
using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
using DATE = double;
using DISPID = LONG;
using MEMBERID = DISPID;

// True has all 16 bits set, so a bitwise NOT turns it into VARIANT_FALSE and back. A comparison
// with 1 or with C++ true therefore fails; test against VARIANT_FALSE instead.
#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

// Currency: a 64-bit integer scaled by 10 000.
union CY {
  // Lo comes first so that the halves line up with int64 on a little-endian host. The amount 1.5
  // is int64 15000 (Lo 15000, Hi 0); -1 is -10000, which reads as Hi -1 and Lo 4294957296.
  struct {
    ULONG Lo;
    LONG Hi;
  };
  LONGLONG int64;
};

// 96-bit integer with a decimal scale (0..28) and a sign.
struct DECIMAL {
  // Inside a VARIANT this field shares its two bytes with vt, so storing a whole DECIMAL there
  // overwrites the type tag.
  USHORT wReserved;
  union {
    struct {
      // The value is the 96-bit integer divided by 10 to the power of scale: 12.34 is Lo64 = 1234
      // with scale 2, and -12.34 differs only in sign, which is then DECIMAL_NEG.
      BYTE scale;
      BYTE sign;
    };
    // Covers scale and sign together, so one store resets both.
    USHORT signscale;
  };
  ULONG Hi32;
  union {
    struct {
      ULONG Lo32;
      ULONG Mid32;
    };
    // Lo32 and Mid32 as one number; the full integer is Hi32 * 2^64 + Lo64.
    ULONGLONG Lo64;
  };
};
#define DECIMAL_NEG (static_cast<BYTE>(0x80))
// Leaves wReserved alone, so a VARIANT whose decVal is zeroed this way keeps its vt. The argument
// is expanded three times and must have no side effects; the do/while makes the macro a single
// statement after an if.
#define DECIMAL_SETZERO(d) \
  do {                     \
    (d).Lo64 = 0;          \
    (d).Hi32 = 0;          \
    (d).signscale = 0;     \
  } while (0)

// The low 12 bits hold one base type and the high four are modifiers to be ORed on: an array of
// strings is VT_ARRAY | VT_BSTR = 0x2008. The numbers are the platform's binary contract and must
// not be renumbered.
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_RECORD = 36,
  VT_INT_PTR = 37,
  VT_UINT_PTR = 38,
  VT_FILETIME = 64,
  VT_BLOB = 65,
  VT_CLSID = 72,
  VT_VECTOR = 0x1000,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_RESERVED = 0x8000,
  VT_ILLEGAL = 0xFFFF,
  VT_ILLEGALMASKED = 0x0FFF,
  // Strips the modifiers: 0x2008 & VT_TYPEMASK gives 8, VT_BSTR. Switching on an unmasked vt
  // misses arrays and references.
  VT_TYPEMASK = 0x0FFF,
};

// One dimension: valid indices run from lLbound to lLbound + cElements - 1, so 3 elements from -1
// are -1, 0 and 1. With 0 elements the upper bound falls one below the lower.
struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};
using LPSAFEARRAYBOUND = SAFEARRAYBOUND*;

// The bounds are kept right-most dimension first, as on the platform.
struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  // The size of one element in bytes; the data block spans this times the product of all
  // cElements.
  ULONG cbElements;
  // Counts nested locks, so each lock or data access needs its own release before the array can be
  // destroyed.
  ULONG cLocks;
  PVOID pvData;
  // First entry of a run of cDims bounds that continues past the end of the struct.
  // sizeof(SAFEARRAY) covers one dimension only, so copying the struct by value loses the others.
  // A 2 by 3 array has the 3 in entry 0 and the 2 in entry 1.
  SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

#define FADF_AUTO 0x0001
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_RECORD 0x0020
#define FADF_HAVEIID 0x0040
#define FADF_HAVEVARTYPE 0x0080
// This and the next three flags mark elements that own something (text, a reference or a nested
// value), which has to be released one by one before the data block is freed.
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800

// Declared ahead because VARIANT holds pointers to both, while the methods of IDispatch in turn
// take VARIANT pointers.
struct IDispatch;
struct IRecordInfo;

// A tagged union: vt tells which payload member is valid, and nothing in the type enforces it. Set
// the tag and its member together, and release the old content before overwriting a value that
// owns a string, array or interface.
struct VARIANT {
  union {
    struct {
      VARTYPE vt;
      WORD wReserved1;
      WORD wReserved2;
      WORD wReserved3;
      union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        // The pointer members go with VT_BYREF: VT_BYREF | VT_I4 uses plVal. The storage pointed
        // to belongs to someone else and must outlive the VARIANT.
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        PVOID byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        DECIMAL* pdecVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
        // A record needs two pointers, which makes this the widest payload member and gives the
        // VARIANT its size.
        struct {
          PVOID pvRecord;
          IRecordInfo* pRecInfo;
        };
      };
    };
    // Starts at offset 0, over vt and the reserved words, unlike the other values, which follow
    // them. Assign decVal first and set vt to VT_DECIMAL afterwards; the other order loses the
    // tag.
    DECIMAL decVal;
  };
};
// With 8-byte pointers VARIANT is 24 bytes, with 4-byte pointers 16, just enough for decVal. A new
// payload member wider than two pointers breaks this check, and with it the stride of argument
// arrays.
static_assert(sizeof(DECIMAL) == 16 && sizeof(VARIANT) == 8 + 2 * sizeof(void*), "the platform's layout");
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
using LPVARIANTARG = VARIANT*;

// These accessors take a pointer and expand to the member itself, so they can be assigned to. None
// of them looks at vt; the caller must have checked it.
#define V_VT(v) ((v)->vt)
#define V_ISBYREF(v) ((V_VT(v) & VT_BYREF) != 0)
#define V_ISARRAY(v) ((V_VT(v) & VT_ARRAY) != 0)
#define V_I1(v) ((v)->cVal)
#define V_UI1(v) ((v)->bVal)
#define V_I2(v) ((v)->iVal)
#define V_UI2(v) ((v)->uiVal)
#define V_I4(v) ((v)->lVal)
#define V_UI4(v) ((v)->ulVal)
#define V_I8(v) ((v)->llVal)
#define V_UI8(v) ((v)->ullVal)
#define V_INT(v) ((v)->intVal)
#define V_UINT(v) ((v)->uintVal)
#define V_R4(v) ((v)->fltVal)
#define V_R8(v) ((v)->dblVal)
#define V_CY(v) ((v)->cyVal)
#define V_DATE(v) ((v)->date)
#define V_BSTR(v) ((v)->bstrVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_ERROR(v) ((v)->scode)
#define V_DECIMAL(v) ((v)->decVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_ARRAY(v) ((v)->parray)
#define V_BYREF(v) ((v)->byref)
// The reference accessors yield the pointer, not the value: write through it, as in *V_I4REF(v) =
// 5.
#define V_VARIANTREF(v) ((v)->pvarVal)
#define V_BSTRREF(v) ((v)->pbstrVal)
#define V_I4REF(v) ((v)->plVal)
#define V_DISPATCHREF(v) ((v)->ppdispVal)

struct DISPPARAMS {
  // Arguments are stored last first: for f(a, b, c), rgvarg[0] is c and rgvarg[2] is a. Named
  // arguments occupy the first cNamedArgs entries, in step with rgdispidNamedArgs.
  VARIANTARG* rgvarg;
  // A property put passes the new value as a named argument whose id is DISPID_PROPERTYPUT.
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

// Details of an error raised by the called member, meaningful when the call answers
// DISP_E_EXCEPTION. The caller then owns the three strings and frees them with SysFreeString.
struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  // When not null, the caller runs this before reading the strings, which may not be filled in
  // until then.
  HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};
using LPEXCEPINFO = EXCEPINFO*;

// DISPIDs and invoke flags.
#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)
#define DISPID_NEWENUM (-4)
#define DISPID_EVALUATE (-5)
#define DISPID_CONSTRUCTOR (-6)
#define DISPID_DESTRUCTOR (-7)
#define DISPID_COLLECT (-8)
// Shares the value -1 with DISPID_UNKNOWN; only the call tells them apart. Passed to GetNextDispID
// it means "begin", returned from a name lookup it means "no such member".
#define DISPID_STARTENUM DISPID_UNKNOWN
#define DISPID_THIS (-613)

// These are bits and may be combined: a caller that cannot tell a call from a property read sends
// DISPATCH_METHOD | DISPATCH_PROPERTYGET = 0x3, so test with & rather than ==.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8
#define DISPATCH_CONSTRUCT 0x4000

// IDispatchEx name and enumeration flags, member properties.
#define fdexNameCaseSensitive 0x00000001L
#define fdexNameEnsure 0x00000002L
#define fdexNameImplicit 0x00000004L
#define fdexNameCaseInsensitive 0x00000008L
#define fdexNameInternal 0x00000010L
#define fdexNameNoDynamicProperties 0x00000020L
// The enumeration flags reuse the values of the name flags (0x1 is also fdexNameCaseSensitive), so
// they are only for GetNextDispID.
#define fdexEnumDefault 0x00000001L
#define fdexEnumAll 0x00000002L
// Can and Cannot are separate bits, not one bit and its absence: a readable member that cannot be
// written reports 0x1 | 0x8 = 0x9.
#define fdexPropCanGet 0x00000001L
#define fdexPropCannotGet 0x00000002L
#define fdexPropCanPut 0x00000004L
#define fdexPropCannotPut 0x00000008L
#define fdexPropCanPutRef 0x00000010L
#define fdexPropCannotPutRef 0x00000020L
#define fdexPropNoSideEffects 0x00000040L
#define fdexPropDynamicType 0x00000080L
#define fdexPropCanCall 0x00000100L
#define fdexPropCannotCall 0x00000200L
#define fdexPropCanConstruct 0x00000400L
#define fdexPropCannotConstruct 0x00000800L
#define fdexPropCanSourceEvents 0x00001000L
#define fdexPropCannotSourceEvents 0x00002000L

inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatchEx = {0xA6EF9860, 0xC720, 0x11D0, {0x93, 0x37, 0x00, 0xA0, 0xC9, 0x0D, 0xCA, 0xA9}};
inline constexpr IID IID_IProvideClassInfo = {
    0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IProvideClassInfo2 = {
    0xA6BC3AC0, 0xDBAA, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
inline constexpr IID IID_IOleCommandTarget = {
    0xB722BCCB, 0x4E68, 0x101B, {0xA2, 0xBC, 0x00, 0xAA, 0x00, 0x40, 0x47, 0x70}};

// Type information is not provided by this layer: the interface exists so that
// IDispatch::GetTypeInfo and IProvideClassInfo::GetClassInfo can be declared (and answer E_NOTIMPL).
struct ITypeInfo : IUnknown {};

// The declaration order fixes the vtable slots, which follow the three of IUnknown. Reordering or
// inserting a method breaks callers built against the old layout.
struct IDispatch : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  // names[0] is the member and the further entries are names of its parameters; dispids must have
  // room for count results.
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                                  DISPID* dispids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                           VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) = 0;
};
using LPDISPATCH = IDispatch*;

struct IDispatchEx : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GetDispID(BSTR name, DWORD grfdex, DISPID* dispid) = 0;
  // Unlike Invoke there is no argErr, so a bad argument cannot be pointed out by position.
  virtual HRESULT STDMETHODCALLTYPE InvokeEx(DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                             EXCEPINFO* excepInfo, IServiceProvider* caller) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteMemberByName(BSTR name, DWORD grfdex) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteMemberByDispID(DISPID dispid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMemberProperties(DISPID dispid, DWORD fetch, DWORD* properties) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMemberName(DISPID dispid, BSTR* name) = 0;
  // To walk the members, start with DISPID_STARTENUM and pass each returned id back in; S_FALSE
  // marks the end.
  virtual HRESULT STDMETHODCALLTYPE GetNextDispID(DWORD grfdex, DISPID dispid, DISPID* next) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNameSpaceParent(IUnknown** parent) = 0;
};

struct IEnumVARIANT : IUnknown {
  // S_FALSE means fewer than count items were delivered, with the real number in *fetched. The
  // caller clears each VARIANT it received.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** clone) = 0;
};

#define GUIDKIND_DEFAULT_SOURCE_DISP_IID 1

struct IProvideClassInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) = 0;
};

struct IProvideClassInfo2 : IProvideClassInfo {
  virtual HRESULT STDMETHODCALLTYPE GetGUID(DWORD guidKind, GUID* guid) = 0;
};

// Command targets.
struct OLECMD {
  // The caller fills in cmdID for each entry and QueryStatus answers in cmdf with OLECMDF bits; an
  // available command is SUPPORTED | ENABLED = 0x3.
  ULONG cmdID;
  DWORD cmdf;
};

struct OLECMDTEXT {
  DWORD cmdtextf;
  // The length the target wrote, against cwBuf, the room the caller provided. The text runs on
  // past rgwz[0], so the caller allocates the struct with cwBuf characters.
  ULONG cwActual;
  ULONG cwBuf;
  WCHAR rgwz[1];
};

enum OLECMDF : DWORD {
  OLECMDF_SUPPORTED = 0x1,
  OLECMDF_ENABLED = 0x2,
  OLECMDF_LATCHED = 0x4,
  OLECMDF_NINCHED = 0x8,
  OLECMDF_INVISIBLE = 0x10,
  OLECMDF_DEFHIDEONCTXTMENU = 0x20,
};

// Alternatives, not bits: SHOWHELP is 3 but does not mean both prompt settings at once.
enum OLECMDEXECOPT : DWORD {
  OLECMDEXECOPT_DODEFAULT = 0,
  OLECMDEXECOPT_PROMPTUSER = 1,
  OLECMDEXECOPT_DONTPROMPTUSER = 2,
  OLECMDEXECOPT_SHOWHELP = 3,
};

enum OLECMDID : DWORD {
  OLECMDID_OPEN = 1,
  OLECMDID_NEW = 2,
  OLECMDID_SAVE = 3,
  OLECMDID_SAVEAS = 4,
  OLECMDID_SAVECOPYAS = 5,
  OLECMDID_PRINT = 6,
  OLECMDID_PRINTPREVIEW = 7,
  OLECMDID_PAGESETUP = 8,
  OLECMDID_SPELL = 9,
  OLECMDID_PROPERTIES = 10,
  OLECMDID_CUT = 11,
  OLECMDID_COPY = 12,
  OLECMDID_PASTE = 13,
  OLECMDID_PASTESPECIAL = 14,
  OLECMDID_UNDO = 15,
  OLECMDID_REDO = 16,
  OLECMDID_SELECTALL = 17,
  OLECMDID_CLEARSELECTION = 18,
  OLECMDID_ZOOM = 19,
  OLECMDID_GETZOOMRANGE = 20,
  OLECMDID_UPDATECOMMANDS = 21,
  OLECMDID_REFRESH = 22,
  OLECMDID_STOP = 23,
  OLECMDID_HIDETOOLBARS = 24,
  OLECMDID_SETPROGRESSMAX = 25,
  OLECMDID_SETPROGRESSPOS = 26,
  OLECMDID_SETPROGRESSTEXT = 27,
  OLECMDID_SETTITLE = 28,
  OLECMDID_SETDOWNLOADSTATE = 29,
  OLECMDID_STOPDOWNLOAD = 30,
  OLECMDID_ONTOOLBARACTIVATED = 31,
  OLECMDID_FIND = 32,
  OLECMDID_DELETE = 33,
  OLECMDID_HTTPEQUIV = 34,
  OLECMDID_HTTPEQUIV_DONE = 35,
  OLECMDID_ENABLE_INTERACTION = 36,
  OLECMDID_ONUNLOAD = 37,
  OLECMDID_PROPERTYBAG2 = 38,
  OLECMDID_PREREFRESH = 39,
  OLECMDID_SHOWSCRIPTERROR = 40,
  OLECMDID_SHOWMESSAGE = 41,
  OLECMDID_SHOWFIND = 42,
  OLECMDID_SHOWPAGESETUP = 43,
  OLECMDID_SHOWPRINT = 44,
  OLECMDID_CLOSE = 45,
  OLECMDID_ALLOWUILESSSAVEAS = 46,
  OLECMDID_DONTDOWNLOADCSS = 47,
  OLECMDID_UPDATEPAGESTATUS = 48,
  OLECMDID_PRINT2 = 49,
  OLECMDID_PRINTPREVIEW2 = 50,
  OLECMDID_SETPRINTTEMPLATE = 51,
  OLECMDID_GETPRINTTEMPLATE = 52,
  // The numbering jumps from 52 to 63, so the explicit value has to stay.
  OLECMDID_OPTICAL_ZOOM = 63,
  OLECMDID_OPTICAL_GETZOOMRANGE = 64,
};

struct IOleCommandTarget : IUnknown {
  // A null group selects the standard commands, numbered by OLECMDID; with another group the same
  // number means a different command.
  virtual HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* group, ULONG count, OLECMD commands[],
                                                OLECMDTEXT* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD commandId, DWORD options, VARIANT* in,
                                         VARIANT* out) = 0;
};

// BSTR: UTF-16 text after a 32-bit byte length, always followed by a NUL character. A null BSTR
// is the empty text.
BSTR SysAllocString(const OLECHAR* text);
// length counts characters and may span embedded NULs, where SysAllocString stops at the first
// one. Three characters give a byte length of 6.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// `length` bytes (an odd count is kept); a null text leaves them uninitialised.
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length);
// Replaces the string in *bstr, so other copies of the old pointer become invalid. The result is a
// truth value, not an HRESULT: 0 is failure.
INT SysReAllocString(BSTR* bstr, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length);
void SysFreeString(BSTR bstr);
// Characters are the byte length halved, so a 5-byte string counts 2 here and 5 in
// SysStringByteLen.
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);
// BSTRs are not cached here, so this has nothing to switch off.
void SetOaNoCache();

// VARIANT.
void VariantInit(VARIANTARG* v);
// Releases what vt says is owned and leaves VT_EMPTY. It trusts the tag, so uninitialised memory
// must go through VariantInit first.
HRESULT VariantClear(VARIANTARG* v);
// The old content of dest is released, so dest must already be a valid VARIANT.
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
// Like VariantCopy, but follows a reference: a VT_BYREF | VT_I4 source arrives as a plain VT_I4.
HRESULT VariantCopyInd(VARIANT* dest, const VARIANTARG* src);

#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_CALENDAR_HIJRI 0x08
#define VARIANT_LOCALBOOL 0x10

// dest may be src. A VT_BYREF source is read through its reference.
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, USHORT flags, VARTYPE vt);

// DATE: days since 30 December 1899; the fraction is the time of day, also for negative dates.
INT VariantTimeToSystemTime(DOUBLE time, LPSYSTEMTIME systemTime);
// Nonzero is success, as for its counterpart. Since the fraction counts forward even below zero,
// -1.25 is 29 December 1899 at 6:00, later than -1.0; comparing or subtracting negative dates as
// plain numbers goes wrong.
INT SystemTimeToVariantTime(LPSYSTEMTIME systemTime, DOUBLE* time);

// Flags for the Var*From* functions. They are not interchangeable with the VARIANT_ set above: 0x1
// is VARIANT_NOVALUEPROP there and time-only here.
#define VAR_TIMEVALUEONLY 0x00000001
#define VAR_DATEVALUEONLY 0x00000002
#define VAR_VALIDDATE 0x00000004
#define VAR_CALENDAR_HIJRI 0x00000008
#define VAR_LOCALBOOL 0x00000010
#define VAR_FORMAT_NOSUBSTITUTE 0x00000020
#define VAR_FOURDIGITYEARS 0x00000040

// Single conversions, with the same rules as VariantChangeTypeEx.
HRESULT VarI1FromI4(LONG in, CHAR* out);
// A value outside the target's range is an error, not a truncation: 40000 does not fit a SHORT and
// gives DISP_E_OVERFLOW.
HRESULT VarI2FromI4(LONG in, SHORT* out);
HRESULT VarUI1FromI4(LONG in, BYTE* out);
HRESULT VarUI2FromI4(LONG in, USHORT* out);
HRESULT VarI4FromI1(CHAR in, LONG* out);
HRESULT VarI4FromI2(SHORT in, LONG* out);
HRESULT VarI4FromUI4(ULONG in, LONG* out);
HRESULT VarI4FromI8(LONG64 in, LONG* out);
HRESULT VarI4FromR4(FLOAT in, LONG* out);
HRESULT VarI4FromR8(DOUBLE in, LONG* out);
HRESULT VarI4FromCy(CY in, LONG* out);
HRESULT VarI4FromDate(DATE in, LONG* out);
// True becomes -1, not 1, following VARIANT_TRUE.
HRESULT VarI4FromBool(VARIANT_BOOL in, LONG* out);
HRESULT VarI4FromDec(const DECIMAL* in, LONG* out);
HRESULT VarI4FromStr(const OLECHAR* in, LCID lcid, ULONG flags, LONG* out);
HRESULT VarUI4FromUI1(BYTE in, ULONG* out);
HRESULT VarUI4FromUI2(USHORT in, ULONG* out);
HRESULT VarUI4FromI4(LONG in, ULONG* out);
HRESULT VarUI4FromR4(FLOAT in, ULONG* out);
HRESULT VarUI4FromR8(DOUBLE in, ULONG* out);
HRESULT VarUI4FromStr(const OLECHAR* in, LCID lcid, ULONG flags, ULONG* out);
HRESULT VarI8FromStr(const OLECHAR* in, LCID lcid, ULONG flags, LONG64* out);
HRESULT VarUI8FromStr(const OLECHAR* in, LCID lcid, ULONG flags, ULONG64* out);
HRESULT VarR4FromR8(DOUBLE in, FLOAT* out);
HRESULT VarR4FromStr(const OLECHAR* in, LCID lcid, ULONG flags, FLOAT* out);
HRESULT VarR8FromI4(LONG in, DOUBLE* out);
HRESULT VarR8FromCy(CY in, DOUBLE* out);
HRESULT VarR8FromDate(DATE in, DOUBLE* out);
HRESULT VarR8FromBool(VARIANT_BOOL in, DOUBLE* out);
HRESULT VarR8FromDec(const DECIMAL* in, DOUBLE* out);
HRESULT VarR8FromStr(const OLECHAR* in, LCID lcid, ULONG flags, DOUBLE* out);
HRESULT VarCyFromR8(DOUBLE in, CY* out);
HRESULT VarCyFromStr(const OLECHAR* in, LCID lcid, ULONG flags, CY* out);
HRESULT VarDecFromI4(LONG in, DECIMAL* out);
HRESULT VarDecFromR8(DOUBLE in, DECIMAL* out);
HRESULT VarDecFromStr(const OLECHAR* in, LCID lcid, ULONG flags, DECIMAL* out);
HRESULT VarDateFromR8(DOUBLE in, DATE* out);
HRESULT VarDateFromStr(const OLECHAR* in, LCID lcid, ULONG flags, DATE* out);
// Any nonzero number becomes VARIANT_TRUE, so 2 does not survive a round trip.
HRESULT VarBoolFromI4(LONG in, VARIANT_BOOL* out);
HRESULT VarBoolFromStr(const OLECHAR* in, LCID lcid, ULONG flags, VARIANT_BOOL* out);
// The string returned here and by the other VarBstrFrom functions belongs to the caller, who frees
// it with SysFreeString.
HRESULT VarBstrFromI4(LONG in, LCID lcid, ULONG flags, BSTR* out);
HRESULT VarBstrFromUI4(ULONG in, LCID lcid, ULONG flags, BSTR* out);
HRESULT VarBstrFromI8(LONG64 in, LCID lcid, ULONG flags, BSTR* out);
HRESULT VarBstrFromR4(FLOAT in, LCID lcid, ULONG flags, BSTR* out);
HRESULT VarBstrFromR8(DOUBLE in, LCID lcid, ULONG flags, BSTR* out);
HRESULT VarBstrFromCy(CY in, LCID lcid, ULONG flags, BSTR* out);
HRESULT VarBstrFromDec(const DECIMAL* in, LCID lcid, ULONG flags, BSTR* out);
// "True"/"False".
HRESULT VarBstrFromBool(VARIANT_BOOL in, LCID lcid, ULONG flags, BSTR* out);
// "M/D/YYYY h:mm:ss AM"; the date alone when the time is midnight, the time alone on day 0;
// VAR_DATEVALUEONLY / VAR_TIMEVALUEONLY pick one part.
HRESULT VarBstrFromDate(DATE in, LCID lcid, ULONG flags, BSTR* out);

// SAFEARRAY. Element types: I1, I2, I4, I8, UI1, UI2, UI4, UI8, INT, UINT, R4, R8, CY, DATE,
// BSTR, BOOL, ERROR, DECIMAL, VARIANT, UNKNOWN and DISPATCH.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
// One dimension only: lower bound 1 with 4 elements is indexed 1 to 4.
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
// Clears every element; a locked array is refused with DISP_E_ARRAYISLOCKED.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
// Locks the array and hands out its data pointer, which is valid until the matching
// SafeArrayUnaccessData; pair them on error paths too.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// Dimensions are numbered from 1, left-most first.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound);
// Gives the last valid index, not a count. Dimension numbers run opposite to the stored bounds:
// dim 1 is rgsabound[cDims - 1].
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound);
// indices[0] is the right-most dimension. Gets copy out (BSTRs duplicated, VARIANTs copied,
// interfaces AddRef'd); puts copy in: `value` points to the element, except for BSTR, UNKNOWN
// and DISPATCH where it is the BSTR or interface pointer itself.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* value);
// For row 2, column 5 pass indices {5, 2}. With a BSTR element pass the string itself; its address
// would be read as text.
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* value);
// Changes the right-most dimension; kept elements keep their values, dropped ones are cleared.
HRESULT SafeArrayRedim(SAFEARRAY* array, SAFEARRAYBOUND* bound);
// The copy is independent, and the caller destroys it with SafeArrayDestroy.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
