// The document object model interfaces of the HTML engine: IIDs, the event DISPIDs of the
// element, document and window source interfaces, and the interfaces themselves in the
// platform's member order, with the host-facing ones of the document host (IDocHostShowUI and the
// command group of script errors), and the element-behavior interfaces.
//
// Each interface is declared from one member list (ZEL_*_MEMBERS below). The same list generates
// the interface's pure virtual functions here and, in dispatch.h, the implementation thunks that
// route every vtable call into the object's IDispatchEx member table, so host code calling
// `IHTMLElement::get_id` and script reading `el.id` reach one implementation. Member kinds:
//   PROP(T, Name)              get_Name(T*) and put_Name(T)
//   GET(T, Name)               get_Name(T*)
//   CALLn(Name, T1..Tn)        Name(T1..Tn)
//   FUNCn(Name, T1..Tn, R)     Name(T1..Tn, R* result)
// Stands on platform/oleauto.h only.
#pragma once

#include <platform/oleauto.h>

// Declares, as C++ vtables and GUID constants, the COM contract through which a host and the HTML
// engine talk to each other. The DOM interfaces are written as X-macro lists of member kinds;
// ZEL_DECLARE_INTERFACE feeds each list to ZEL_DECL, which turns an entry into one or two pure
// virtual functions. Entry order therefore is vtable order, and a binary caller depends on it slot
// by slot. IIDs and structs are paired by name only, so code that queries for an IID must cast to
// the matching struct itself. The host, behavior and painter interfaces further down are written
// out by hand, together with the flag values and structures that they exchange. The structs named
// ahead here let the lists refer to each other in circles, since a pointer to an incomplete type
// is enough.
struct IHTMLElement;
struct IHTMLElement2;
struct IHTMLElement3;
struct IHTMLDOMNode;
struct IHTMLDocument2;
struct IHTMLWindow2;
// Named ahead for the members that return it, but a forward declaration is not enough for
// IHTMLWindow2, which derives from it and needs the complete struct first.
struct IHTMLFramesCollection2;
struct IHTMLElementCollection;
struct IHTMLStyle;
struct IHTMLCurrentStyle;
struct IHTMLEventObj;
struct IHTMLLocation;

// No struct of this name is declared here. In the platform IHTMLDocument2 extends IHTMLDocument,
// whose one own member is Script, and the IHTMLDocument2 list below starts with Script right after
// the IDispatch slots. An IHTMLDocument2 pointer therefore has the layout that a caller asking for
// this IID expects.
inline constexpr IID IID_IHTMLDocument = {0x626FC520, 0xA41E, 0x11CF, {0xA7, 0x31, 0x00, 0xA0, 0xC9, 0x08, 0x26, 0x37}};
// The document, frames collection and window IIDs are neighbours that differ in the last digit of
// the first field: 0x332C4425, 0x332C4426 and 0x332C4427. A slip of one digit still compiles and
// gives the caller a pointer with the wrong vtable.
inline constexpr IID IID_IHTMLDocument2 = {0x332C4425, 0x26CB, 0x11D0, {0xB4, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0x01, 0x19}};
// The IIDs that begin with 0x3050F share the rest of their bytes, so the first field alone tells
// them apart; that is the field to check when one is added or copied. As inline constexpr objects
// they can sit in a header that many source files include and still have one definition in the
// program.
inline constexpr IID IID_IHTMLDocument3 = {0x3050F485, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLDocument4 = {0x3050F69A, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLDocument5 = {0x3050F80C, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLFramesCollection2 = {
    0x332C4426, 0x26CB, 0x11D0, {0xB4, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0x01, 0x19}};
inline constexpr IID IID_IHTMLWindow2 = {0x332C4427, 0x26CB, 0x11D0, {0xB4, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0x01, 0x19}};
inline constexpr IID IID_IHTMLElement = {0x3050F1FF, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLElement2 = {0x3050F434, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLElement3 = {0x3050F673, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLDOMNode = {0x3050F5DA, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLElementCollection = {
    0x3050F21F, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLStyle = {0x3050F25E, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLCurrentStyle = {0x3050F3DB, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLEventObj = {0x3050F32D, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
// A separate interface from IHTMLEventObj, not an extension of it: both structs derive straight
// from IDispatch, so a pointer to one must not be cast to the other. Callers go from one to the
// other through QueryInterface.
inline constexpr IID IID_IHTMLEventObj2 = {0x3050F48B, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLScriptElement = {
    0x3050F28B, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLInputElement = {
    0x3050F5D2, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLImgElement = {0x3050F240, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLFrameBase = {0x3050F311, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLUniqueName = {0x3050F4D0, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLLocation = {0x163BB1E0, 0x6E00, 0x11CF, {0x83, 0x7A, 0x48, 0xDC, 0x04, 0xC1, 0x00, 0x00}};
// Source dispinterfaces of elements, documents and windows (connection points).
inline constexpr IID DIID_HTMLElementEvents = {
    0x3050F33C, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
// A source dispinterface has no vtable of its own, which is why no struct goes with these DIIDs. A
// sink connects under the DIID and is called through IDispatch::Invoke with the event DISPIDs
// below. The sinks of the Events2 family receive the event object as an argument, which the sinks
// of the older DIID_HTMLElementEvents do not, so the two element DIIDs cannot be exchanged.
inline constexpr IID DIID_HTMLElementEvents2 = {
    0x3050F60F, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID DIID_HTMLDocumentEvents2 = {
    0x3050F613, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID DIID_HTMLWindowEvents2 = {
    0x3050F625, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
// Document host.
inline constexpr IID IID_IDocHostShowUI = {0xC4D244B0, 0xD43E, 0x11CF, {0x89, 0x3B, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x1A}};
// Typed GUID rather than IID because it names a command group, not an interface: it is passed as
// the group argument of IOleCommandTarget calls, and QueryInterface has no use for it.
inline constexpr GUID CGID_DocHostCommandHandler = {
    0xF38BC242, 0xB950, 0x11D1, {0x89, 0x18, 0x00, 0xC0, 0x4F, 0xC2, 0xC8, 0x36}};

// Event DISPIDs of the source interfaces (the same numbers on elements, documents and windows).
#define DISPID_HTMLELEMENTEVENTS2_ONHELP ZELCC_HR(0x8001000A)
// The values from -600 to -607 are the stock event DISPIDs of OLE controls, so a sink written for
// ordinary control events knows the same numbers. Their order is not the order of the member
// lists: onkeypress is -603 and onkeyup is -604, while IHTMLElement lists onkeyup first.
#define DISPID_HTMLELEMENTEVENTS2_ONCLICK (-600)
#define DISPID_HTMLELEMENTEVENTS2_ONDBLCLICK (-601)
#define DISPID_HTMLELEMENTEVENTS2_ONKEYDOWN (-602)
#define DISPID_HTMLELEMENTEVENTS2_ONKEYPRESS (-603)
#define DISPID_HTMLELEMENTEVENTS2_ONKEYUP (-604)
#define DISPID_HTMLELEMENTEVENTS2_ONMOUSEDOWN (-605)
#define DISPID_HTMLELEMENTEVENTS2_ONMOUSEMOVE (-606)
#define DISPID_HTMLELEMENTEVENTS2_ONMOUSEUP (-607)
// The step from -607 to -609 is intended, because -608 is the stock error event of OLE controls.
// Renumbering the row without a gap would make sinks take one event for another.
#define DISPID_HTMLELEMENTEVENTS2_ONREADYSTATECHANGE (-609)
// These ids have the top bit set, so they are negative once held in a DISPID, which is a signed
// 32-bit LONG: 0x80010000 is -2147418112 and 0x80010009 is -2147418103. The bare hexadecimal
// literal would be unsigned in C++, so a comparison or a switch must use the signed value.
#define DISPID_HTMLELEMENTEVENTS2_ONBLUR ZELCC_HR(0x80010000)
#define DISPID_HTMLELEMENTEVENTS2_ONFOCUS ZELCC_HR(0x80010001)
#define DISPID_HTMLELEMENTEVENTS2_ONMOUSEOVER ZELCC_HR(0x80010008)
#define DISPID_HTMLELEMENTEVENTS2_ONMOUSEOUT ZELCC_HR(0x80010009)
#define DISPID_HTMLELEMENTEVENTS2_ONPROPERTYCHANGE ZELCC_HR(0x80010013)
// The last two ids are positive, unlike the ones above. Code that sorts or filters event ids
// therefore cannot take a negative value as the mark of an event.
#define DISPID_HTMLELEMENTEVENTS2_ONSUBMIT 1007
#define DISPID_HTMLELEMENTEVENTS2_ONMOUSEWHEEL 1033

// One PROP entry fills two vtable slots, the put first and the get second, whatever order a reader
// expects from the words get and put. In IHTMLElement, for example, slots 0 to 6 belong to
// IUnknown and IDispatch and 7 to 9 to the three attribute calls, so put_className is slot 10 and
// get_className is slot 11. Swapping the two lines would make every binary caller write where it
// meant to read.
#define ZEL_DECL_PROP(T, Name)                                  \
  virtual HRESULT STDMETHODCALLTYPE put_##Name(T value) = 0; \
  virtual HRESULT STDMETHODCALLTYPE get_##Name(T* value) = 0;
// The type comes first and the name second, in GET as in PROP, while the CALL and FUNC kinds take
// the name first. T is the value type without the out pointer: X(GET, IHTMLElement*, body) becomes
// get_body(IHTMLElement** value). By the COM rules the caller owns what comes back, so it releases
// an interface pointer, frees a BSTR and clears a VARIANT.
#define ZEL_DECL_GET(T, Name) virtual HRESULT STDMETHODCALLTYPE get_##Name(T* value) = 0;
// The CALL kinds are for methods without a result value; success or failure still comes back in
// the HRESULT. Parameters are named a1 to a4 because the lists carry types only, so their meaning
// has to be known from the interface. A type is used exactly as written: VARIANT passes the
// structure by value and VARIANT* passes a pointer, and mixing them up breaks the call at the
// binary level.
#define ZEL_DECL_CALL0(Name) virtual HRESULT STDMETHODCALLTYPE Name() = 0;
#define ZEL_DECL_CALL1(Name, T1) virtual HRESULT STDMETHODCALLTYPE Name(T1 a1) = 0;
#define ZEL_DECL_CALL2(Name, T1, T2) virtual HRESULT STDMETHODCALLTYPE Name(T1 a1, T2 a2) = 0;
#define ZEL_DECL_CALL3(Name, T1, T2, T3) virtual HRESULT STDMETHODCALLTYPE Name(T1 a1, T2 a2, T3 a3) = 0;
#define ZEL_DECL_CALL4(Name, T1, T2, T3, T4) virtual HRESULT STDMETHODCALLTYPE Name(T1 a1, T2 a2, T3 a3, T4 a4) = 0;
// The last argument of a FUNC kind is the result type, and the macro adds the pointer. The digit
// counts the inputs only, so FUNC0 still declares one parameter: X(FUNC0, hasChildNodes,
// VARIANT_BOOL) becomes hasChildNodes(VARIANT_BOOL* result). A result type that is already a
// pointer gains a second star, so IDispatch* becomes IDispatch**.
#define ZEL_DECL_FUNC0(Name, R) virtual HRESULT STDMETHODCALLTYPE Name(R* result) = 0;
#define ZEL_DECL_FUNC1(Name, T1, R) virtual HRESULT STDMETHODCALLTYPE Name(T1 a1, R* result) = 0;
#define ZEL_DECL_FUNC2(Name, T1, T2, R) virtual HRESULT STDMETHODCALLTYPE Name(T1 a1, T2 a2, R* result) = 0;
#define ZEL_DECL_FUNC3(Name, T1, T2, T3, R) \
  virtual HRESULT STDMETHODCALLTYPE Name(T1 a1, T2 a2, T3 a3, R* result) = 0;
// Four inputs is the largest form. A method with five needs a new kind here, and whatever else
// consumes the lists must learn that kind too, because the lists name kinds that each consumer has
// to define.
#define ZEL_DECL_FUNC4(Name, T1, T2, T3, T4, R) \
  virtual HRESULT STDMETHODCALLTYPE Name(T1 a1, T2 a2, T3 a3, T4 a4, R* result) = 0;
// Pastes the kind onto the prefix to choose a macro above: ZEL_DECL(GET, LONG, nodeType) becomes
// ZEL_DECL_GET(LONG, nodeType). The kind stands next to ##, so it is pasted as written even if GET
// is also a macro. The other arguments travel through __VA_ARGS__ and are expanded first, so a
// member whose name is a macro at that point would be declared under the expanded name.
#define ZEL_DECL(kind, ...) ZEL_DECL_##kind(__VA_ARGS__)

// Counting from zero, an IDispatch interface uses slots 0 to 6, so nodeType is slot 7 and
// parentNode slot 8. A FUNC2 entry shows the full expansion: insertBefore becomes
// insertBefore(IHTMLDOMNode* a1, VARIANT a2, IHTMLDOMNode** result). The second input is a VARIANT
// by value, not a node pointer, which lets a caller pass something other than an object for the
// reference node. nodeValue is the one writable property and takes slots 21 and 22.
#define ZEL_IHTMLDOMNODE_MEMBERS(X)                                  \
  X(GET, LONG, nodeType)                                             \
  X(GET, IHTMLDOMNode*, parentNode)                                  \
  X(FUNC0, hasChildNodes, VARIANT_BOOL)                              \
  X(GET, IDispatch*, childNodes)                                     \
  X(GET, IDispatch*, attributes)                                     \
  X(FUNC2, insertBefore, IHTMLDOMNode*, VARIANT, IHTMLDOMNode*)      \
  X(FUNC1, removeChild, IHTMLDOMNode*, IHTMLDOMNode*)                \
  X(FUNC2, replaceChild, IHTMLDOMNode*, IHTMLDOMNode*, IHTMLDOMNode*) \
  X(FUNC1, cloneNode, VARIANT_BOOL, IHTMLDOMNode*)                   \
  X(FUNC1, removeNode, VARIANT_BOOL, IHTMLDOMNode*)                  \
  X(FUNC1, swapNode, IHTMLDOMNode*, IHTMLDOMNode*)                   \
  X(FUNC1, replaceNode, IHTMLDOMNode*, IHTMLDOMNode*)                \
  X(FUNC1, appendChild, IHTMLDOMNode*, IHTMLDOMNode*)                \
  X(GET, BSTR, nodeName)                                             \
  X(PROP, VARIANT, nodeValue)                                        \
  X(GET, IHTMLDOMNode*, firstChild)                                  \
  X(GET, IHTMLDOMNode*, lastChild)                                   \
  X(GET, IHTMLDOMNode*, previousSibling)                             \
  X(GET, IHTMLDOMNode*, nextSibling)

// The entries follow the platform's order, not the alphabet or the subject, so an addition in the
// middle would move each later slot under callers that are already built. The on... properties are
// VARIANTs because a handler may be a function object or no handler at all. Each entry but the
// last ends in a backslash, and lines are joined before comments are removed, so a // comment
// within the list would swallow the rest of it.
#define ZEL_IHTMLELEMENT_MEMBERS(X)                  \
  X(CALL3, setAttribute, BSTR, VARIANT, LONG)        \
  X(FUNC2, getAttribute, BSTR, LONG, VARIANT)        \
  X(FUNC2, removeAttribute, BSTR, LONG, VARIANT_BOOL) \
  X(PROP, BSTR, className)                           \
  X(PROP, BSTR, id)                                  \
  X(GET, BSTR, tagName)                              \
  X(GET, IHTMLElement*, parentElement)               \
  X(GET, IHTMLStyle*, style)                         \
  X(PROP, VARIANT, onhelp)                           \
  X(PROP, VARIANT, onclick)                          \
  X(PROP, VARIANT, ondblclick)                       \
  X(PROP, VARIANT, onkeydown)                        \
  X(PROP, VARIANT, onkeyup)                          \
  X(PROP, VARIANT, onkeypress)                       \
  X(PROP, VARIANT, onmouseout)                       \
  X(PROP, VARIANT, onmouseover)                      \
  X(PROP, VARIANT, onmousemove)                      \
  X(PROP, VARIANT, onmousedown)                      \
  X(PROP, VARIANT, onmouseup)                        \
  X(GET, IDispatch*, document)                       \
  X(PROP, BSTR, title)                               \
  X(PROP, BSTR, language)                            \
  X(PROP, VARIANT, onselectstart)                    \
  X(CALL1, scrollIntoView, VARIANT)                  \
  X(FUNC1, contains, IHTMLElement*, VARIANT_BOOL)    \
  X(GET, LONG, sourceIndex)                          \
  X(GET, VARIANT, recordNumber)                      \
  X(PROP, BSTR, lang)                                \
  X(GET, LONG, offsetLeft)                           \
  X(GET, LONG, offsetTop)                            \
  X(GET, LONG, offsetWidth)                          \
  X(GET, LONG, offsetHeight)                         \
  X(GET, IHTMLElement*, offsetParent)                \
  X(PROP, BSTR, innerHTML)                           \
  X(PROP, BSTR, innerText)                           \
  X(PROP, BSTR, outerHTML)                           \
  X(PROP, BSTR, outerText)                           \
  X(CALL2, insertAdjacentHTML, BSTR, BSTR)           \
  X(CALL2, insertAdjacentText, BSTR, BSTR)           \
  X(GET, IHTMLElement*, parentTextEdit)              \
  X(GET, VARIANT_BOOL, isTextEdit)                   \
  X(CALL0, click)                                    \
  X(GET, IDispatch*, filters)                        \
  X(PROP, VARIANT, ondragstart)                      \
  X(FUNC0, toString, BSTR)                           \
  X(PROP, VARIANT, onbeforeupdate)                   \
  X(PROP, VARIANT, onafterupdate)                    \
  X(PROP, VARIANT, onerrorupdate)                    \
  X(PROP, VARIANT, onrowexit)                        \
  X(PROP, VARIANT, onrowenter)                       \
  X(PROP, VARIANT, ondatasetchanged)                 \
  X(PROP, VARIANT, ondataavailable)                  \
  X(PROP, VARIANT, ondatasetcomplete)                \
  X(PROP, VARIANT, onfilterchange)                   \
  X(GET, IDispatch*, children)                       \
  X(GET, IDispatch*, all)

// Another interface on IDispatch, starting again at slot 7, not a continuation of IHTMLElement. An
// object that inherits both has two IDispatch bases, so its QueryInterface must pick one base for
// IDispatch and IUnknown and keep to it. addBehavior returns a LONG that removeBehavior takes back
// to name the attachment. tabIndex is a SHORT and holds -32768 to 32767 only, and readyState is a
// VARIANT while its neighbour readyStateValue is a LONG.
#define ZEL_IHTMLELEMENT2_MEMBERS(X)                                 \
  X(GET, BSTR, scopeName)                                            \
  X(CALL1, setCapture, VARIANT_BOOL)                                 \
  X(CALL0, releaseCapture)                                           \
  X(PROP, VARIANT, onlosecapture)                                    \
  X(FUNC2, componentFromPoint, LONG, LONG, BSTR)                     \
  X(CALL1, doScroll, VARIANT)                                        \
  X(PROP, VARIANT, onscroll)                                         \
  X(PROP, VARIANT, ondrag)                                           \
  X(PROP, VARIANT, ondragend)                                        \
  X(PROP, VARIANT, ondragenter)                                      \
  X(PROP, VARIANT, ondragover)                                       \
  X(PROP, VARIANT, ondragleave)                                      \
  X(PROP, VARIANT, ondrop)                                           \
  X(PROP, VARIANT, onbeforecut)                                      \
  X(PROP, VARIANT, oncut)                                            \
  X(PROP, VARIANT, onbeforecopy)                                     \
  X(PROP, VARIANT, oncopy)                                           \
  X(PROP, VARIANT, onbeforepaste)                                    \
  X(PROP, VARIANT, onpaste)                                          \
  X(GET, IHTMLCurrentStyle*, currentStyle)                           \
  X(PROP, VARIANT, onpropertychange)                                 \
  X(FUNC0, getClientRects, IDispatch*)                               \
  X(FUNC0, getBoundingClientRect, IDispatch*)                        \
  X(CALL3, setExpression, BSTR, BSTR, BSTR)                          \
  X(FUNC1, getExpression, BSTR, VARIANT)                             \
  X(FUNC1, removeExpression, BSTR, VARIANT_BOOL)                     \
  X(PROP, SHORT, tabIndex)                                           \
  X(CALL0, focus)                                                    \
  X(PROP, BSTR, accessKey)                                           \
  X(PROP, VARIANT, onblur)                                           \
  X(PROP, VARIANT, onfocus)                                          \
  X(PROP, VARIANT, onresize)                                         \
  X(CALL0, blur)                                                     \
  X(CALL1, addFilter, IUnknown*)                                     \
  X(CALL1, removeFilter, IUnknown*)                                  \
  X(GET, LONG, clientHeight)                                         \
  X(GET, LONG, clientWidth)                                          \
  X(GET, LONG, clientTop)                                            \
  X(GET, LONG, clientLeft)                                           \
  X(FUNC2, attachEvent, BSTR, IDispatch*, VARIANT_BOOL)              \
  X(CALL2, detachEvent, BSTR, IDispatch*)                            \
  X(GET, VARIANT, readyState)                                        \
  X(PROP, VARIANT, onreadystatechange)                               \
  X(PROP, VARIANT, onrowsdelete)                                     \
  X(PROP, VARIANT, onrowsinserted)                                   \
  X(PROP, VARIANT, oncellchange)                                     \
  X(PROP, BSTR, dir)                                                 \
  X(FUNC0, createControlRange, IDispatch*)                           \
  X(GET, LONG, scrollHeight)                                         \
  X(GET, LONG, scrollWidth)                                          \
  X(PROP, LONG, scrollTop)                                           \
  X(PROP, LONG, scrollLeft)                                          \
  X(CALL0, clearAttributes)                                          \
  X(CALL1, mergeAttributes, IHTMLElement*)                           \
  X(PROP, VARIANT, oncontextmenu)                                    \
  X(FUNC2, insertAdjacentElement, BSTR, IHTMLElement*, IHTMLElement*) \
  X(FUNC2, applyElement, IHTMLElement*, BSTR, IHTMLElement*)         \
  X(FUNC1, getAdjacentText, BSTR, BSTR)                              \
  X(FUNC2, replaceAdjacentText, BSTR, BSTR, BSTR)                    \
  X(GET, VARIANT_BOOL, canHaveChildren)                              \
  X(FUNC2, addBehavior, BSTR, VARIANT*, LONG)                        \
  X(FUNC1, removeBehavior, LONG, VARIANT_BOOL)                       \
  X(GET, IHTMLStyle*, runtimeStyle)                                  \
  X(GET, IDispatch*, behaviorUrns)                                   \
  X(PROP, BSTR, tagUrn)                                              \
  X(PROP, VARIANT, onbeforeeditfocus)                                \
  X(GET, LONG, readyStateValue)                                      \
  X(FUNC1, getElementsByTagName, BSTR, IHTMLElementCollection*)

// mergeAttributes here takes two arguments, while the member of the same name in IHTMLElement2
// takes one. In C++ they are overloads, so an object with both interfaces has to implement both.
// Script reaches them under a single name, so any table keyed by name must cope with either
// argument count. The booleans are VARIANT_BOOL, whose true is -1, and comparing them with 1 goes
// wrong.
#define ZEL_IHTMLELEMENT3_MEMBERS(X)                  \
  X(CALL2, mergeAttributes, IHTMLElement*, VARIANT*) \
  X(GET, VARIANT_BOOL, isMultiLine)                   \
  X(GET, VARIANT_BOOL, canHaveHTML)                   \
  X(PROP, VARIANT, onlayoutcomplete)                  \
  X(PROP, VARIANT, onpage)                            \
  X(PROP, VARIANT_BOOL, inflateBlock)                 \
  X(PROP, VARIANT, onbeforedeactivate)                \
  X(CALL0, setActive)                                 \
  X(PROP, BSTR, contentEditable)                      \
  X(GET, VARIANT_BOOL, isContentEditable)             \
  X(PROP, VARIANT_BOOL, hideFocus)                    \
  X(PROP, VARIANT_BOOL, disabled)                     \
  X(GET, VARIANT_BOOL, isDisabled)                    \
  X(PROP, VARIANT, onmove)                            \
  X(PROP, VARIANT, oncontrolselect)                   \
  X(FUNC2, fireEvent, BSTR, VARIANT*, VARIANT_BOOL)   \
  X(PROP, VARIANT, onresizestart)                     \
  X(PROP, VARIANT, onresizeend)                       \
  X(PROP, VARIANT, onmovestart)                       \
  X(PROP, VARIANT, onmoveend)                         \
  X(PROP, VARIANT, onmouseenter)                      \
  X(PROP, VARIANT, onmouseleave)                      \
  X(PROP, VARIANT, onactivate)                        \
  X(PROP, VARIANT, ondeactivate)                      \
  X(FUNC0, dragDrop, VARIANT_BOOL)                    \
  X(GET, LONG, glyphMode)

// length is a PROP in this list, although the frames collection below has it as a GET, so it takes
// two slots here and _newEnum comes after both. The entry _newEnum expands to get__newEnum with
// two underscores, one from the prefix and one from the name. It yields an IUnknown, which a
// caller queries for IEnumVARIANT before it can walk the collection.
#define ZEL_IHTMLELEMENTCOLLECTION_MEMBERS(X) \
  X(FUNC0, toString, BSTR)                    \
  X(PROP, LONG, length)                       \
  X(GET, IUnknown*, _newEnum)                 \
  X(FUNC2, item, VARIANT, VARIANT, IDispatch*) \
  X(FUNC1, tags, VARIANT, IDispatch*)

// Script must stay the first entry: it stands for the base interface IHTMLDocument, which is
// folded into this list, and thus lands in slot 7, with all in slot 8 and body in slot 9. write
// and writeln take a SAFEARRAY*, the form in which a variable number of script arguments crosses a
// COM call. The file sizes and dates are BSTRs, so a caller has to parse them before calculating
// or comparing.
#define ZEL_IHTMLDOCUMENT2_MEMBERS(X)                      \
  X(GET, IDispatch*, Script)                               \
  X(GET, IHTMLElementCollection*, all)                     \
  X(GET, IHTMLElement*, body)                              \
  X(GET, IHTMLElement*, activeElement)                     \
  X(GET, IHTMLElementCollection*, images)                  \
  X(GET, IHTMLElementCollection*, applets)                 \
  X(GET, IHTMLElementCollection*, links)                   \
  X(GET, IHTMLElementCollection*, forms)                   \
  X(GET, IHTMLElementCollection*, anchors)                 \
  X(PROP, BSTR, title)                                     \
  X(GET, IHTMLElementCollection*, scripts)                 \
  X(PROP, BSTR, designMode)                                \
  X(GET, IDispatch*, selection)                            \
  X(GET, BSTR, readyState)                                 \
  X(GET, IHTMLFramesCollection2*, frames)                  \
  X(GET, IHTMLElementCollection*, embeds)                  \
  X(GET, IHTMLElementCollection*, plugins)                 \
  X(PROP, VARIANT, alinkColor)                             \
  X(PROP, VARIANT, bgColor)                                \
  X(PROP, VARIANT, fgColor)                                \
  X(PROP, VARIANT, linkColor)                              \
  X(PROP, VARIANT, vlinkColor)                             \
  X(GET, BSTR, referrer)                                   \
  X(GET, IHTMLLocation*, location)                         \
  X(GET, BSTR, lastModified)                               \
  X(PROP, BSTR, URL)                                       \
  X(PROP, BSTR, domain)                                    \
  X(PROP, BSTR, cookie)                                    \
  X(PROP, VARIANT_BOOL, expando)                           \
  X(PROP, BSTR, charset)                                   \
  X(PROP, BSTR, defaultCharset)                            \
  X(GET, BSTR, mimeType)                                   \
  X(GET, BSTR, fileSize)                                   \
  X(GET, BSTR, fileCreatedDate)                            \
  X(GET, BSTR, fileModifiedDate)                           \
  X(GET, BSTR, fileUpdatedDate)                            \
  X(GET, BSTR, security)                                   \
  X(GET, BSTR, protocol)                                   \
  X(GET, BSTR, nameProp)                                   \
  X(CALL1, write, SAFEARRAY*)                              \
  X(CALL1, writeln, SAFEARRAY*)                            \
  X(FUNC4, open, BSTR, VARIANT, VARIANT, VARIANT, IDispatch*) \
  X(CALL0, close)                                          \
  X(CALL0, clear)                                          \
  X(FUNC1, queryCommandSupported, BSTR, VARIANT_BOOL)      \
  X(FUNC1, queryCommandEnabled, BSTR, VARIANT_BOOL)        \
  X(FUNC1, queryCommandState, BSTR, VARIANT_BOOL)          \
  X(FUNC1, queryCommandIndeterm, BSTR, VARIANT_BOOL)       \
  X(FUNC1, queryCommandText, BSTR, BSTR)                   \
  X(FUNC1, queryCommandValue, BSTR, VARIANT)               \
  X(FUNC3, execCommand, BSTR, VARIANT_BOOL, VARIANT, VARIANT_BOOL) \
  X(FUNC1, execCommandShowHelp, BSTR, VARIANT_BOOL)        \
  X(FUNC1, createElement, BSTR, IHTMLElement*)             \
  X(PROP, VARIANT, onhelp)                                 \
  X(PROP, VARIANT, onclick)                                \
  X(PROP, VARIANT, ondblclick)                             \
  X(PROP, VARIANT, onkeyup)                                \
  X(PROP, VARIANT, onkeydown)                              \
  X(PROP, VARIANT, onkeypress)                             \
  X(PROP, VARIANT, onmouseup)                              \
  X(PROP, VARIANT, onmousedown)                            \
  X(PROP, VARIANT, onmousemove)                            \
  X(PROP, VARIANT, onmouseout)                             \
  X(PROP, VARIANT, onmouseover)                            \
  X(PROP, VARIANT, onreadystatechange)                     \
  X(PROP, VARIANT, onafterupdate)                          \
  X(PROP, VARIANT, onrowexit)                              \
  X(PROP, VARIANT, onrowenter)                             \
  X(PROP, VARIANT, ondragstart)                            \
  X(PROP, VARIANT, onselectstart)                          \
  X(FUNC2, elementFromPoint, LONG, LONG, IHTMLElement*)    \
  X(GET, IHTMLWindow2*, parentWindow)                      \
  X(GET, IDispatch*, styleSheets)                          \
  X(PROP, VARIANT, onbeforeupdate)                         \
  X(PROP, VARIANT, onerrorupdate)                          \
  X(FUNC0, toString, BSTR)                                 \
  X(FUNC2, createStyleSheet, BSTR, LONG, IDispatch*)

// Derives from IDispatch and not from IHTMLDocument2, so holding one document interface gives no
// access to the other without QueryInterface. createDocumentFragment returns an IHTMLDocument2, so
// a fragment is handled through the interface of a whole document. getElementById yields one
// element, while getElementsByName and getElementsByTagName yield a collection that a caller must
// index.
#define ZEL_IHTMLDOCUMENT3_MEMBERS(X)                                   \
  X(CALL0, releaseCapture)                                              \
  X(CALL1, recalc, VARIANT_BOOL)                                        \
  X(FUNC1, createTextNode, BSTR, IHTMLDOMNode*)                         \
  X(GET, IHTMLElement*, documentElement)                                \
  X(GET, BSTR, uniqueID)                                                \
  X(FUNC2, attachEvent, BSTR, IDispatch*, VARIANT_BOOL)                 \
  X(CALL2, detachEvent, BSTR, IDispatch*)                               \
  X(PROP, VARIANT, onrowsdelete)                                        \
  X(PROP, VARIANT, onrowsinserted)                                      \
  X(PROP, VARIANT, oncellchange)                                        \
  X(PROP, VARIANT, ondatasetchanged)                                    \
  X(PROP, VARIANT, ondataavailable)                                     \
  X(PROP, VARIANT, ondatasetcomplete)                                   \
  X(PROP, VARIANT, onpropertychange)                                    \
  X(PROP, BSTR, dir)                                                    \
  X(PROP, VARIANT, oncontextmenu)                                       \
  X(PROP, VARIANT, onstop)                                              \
  X(FUNC0, createDocumentFragment, IHTMLDocument2*)                     \
  X(GET, IHTMLDocument2*, parentDocument)                               \
  X(PROP, VARIANT_BOOL, enableDownload)                                 \
  X(PROP, BSTR, baseUrl)                                                \
  X(GET, IDispatch*, childNodes)                                        \
  X(PROP, VARIANT_BOOL, inheritStyleSheets)                             \
  X(PROP, VARIANT, onbeforeeditfocus)                                   \
  X(FUNC1, getElementsByName, BSTR, IHTMLElementCollection*)            \
  X(FUNC1, getElementById, BSTR, IHTMLElement*)                         \
  X(FUNC1, getElementsByTagName, BSTR, IHTMLElementCollection*)

// The second argument of createEventObject is the result, an IHTMLEventObj**, while its input is a
// VARIANT* and so can name an existing event to start from. fireEvent also takes its event as a
// VARIANT*, so an object made by createEventObject has to be wrapped in a VARIANT before it is
// passed on. The VARIANT_BOOL result of fireEvent is separate from the HRESULT, and a caller needs
// to look at both.
#define ZEL_IHTMLDOCUMENT4_MEMBERS(X)                        \
  X(CALL0, focus)                                            \
  X(FUNC0, hasFocus, VARIANT_BOOL)                           \
  X(PROP, VARIANT, onselectionchange)                        \
  X(GET, IDispatch*, namespaces)                             \
  X(FUNC2, createDocumentFromUrl, BSTR, BSTR, IHTMLDocument2*) \
  X(PROP, BSTR, media)                                       \
  X(FUNC1, createEventObject, VARIANT*, IHTMLEventObj*)      \
  X(FUNC2, fireEvent, BSTR, VARIANT*, VARIANT_BOOL)          \
  X(FUNC1, createRenderStyle, BSTR, IDispatch*)              \
  X(PROP, VARIANT, oncontrolselect)                          \
  X(GET, BSTR, URLUnencoded)

// doctype and createComment give IHTMLDOMNode pointers, not elements: neither kind of node has
// tags or styles, so a caller should not assume that a query for IHTMLElement succeeds. Several
// handler names, such as onactivate, occur in IHTMLElement3 as well, with the same signature but
// in a different slot.
#define ZEL_IHTMLDOCUMENT5_MEMBERS(X)           \
  X(PROP, VARIANT, onmousewheel)                \
  X(GET, IHTMLDOMNode*, doctype)                \
  X(GET, IDispatch*, implementation)            \
  X(FUNC1, createAttribute, BSTR, IDispatch*)   \
  X(FUNC1, createComment, BSTR, IHTMLDOMNode*)  \
  X(PROP, VARIANT, onfocusin)                   \
  X(PROP, VARIANT, onfocusout)                  \
  X(PROP, VARIANT, onactivate)                  \
  X(PROP, VARIANT, ondeactivate)                \
  X(PROP, VARIANT, onbeforeactivate)            \
  X(PROP, VARIANT, onbeforedeactivate)          \
  X(GET, BSTR, compatMode)

// These two entries are also the start of the window's vtable, since IHTMLWindow2 derives from
// this interface. item takes slot 7 and get_length slot 8, so anything added here would move each
// member of the window. The index of item is a VARIANT*, which leaves room for a frame's number or
// its name.
#define ZEL_IHTMLFRAMESCOLLECTION2_MEMBERS(X) \
  X(FUNC1, item, VARIANT*, VARIANT)           \
  X(GET, LONG, length)

// The inherited item and get_length take slots 7 and 8, so get_frames is slot 9; the two must not
// be listed again here. setTimeout and setInterval return a LONG id through the result pointer,
// and that id is what clearTimeout and clearInterval take. The parameters of showModalDialog are
// written out in full as a CALL4, so its VARIANT* arguments appear in C++ exactly as listed, with
// no star added.
#define ZEL_IHTMLWINDOW2_MEMBERS(X)                                   \
  X(GET, IHTMLFramesCollection2*, frames)                             \
  X(PROP, BSTR, defaultStatus)                                        \
  X(PROP, BSTR, status)                                               \
  X(FUNC3, setTimeout, BSTR, LONG, VARIANT*, LONG)                    \
  X(CALL1, clearTimeout, LONG)                                        \
  X(CALL1, alert, BSTR)                                               \
  X(FUNC1, confirm, BSTR, VARIANT_BOOL)                               \
  X(FUNC2, prompt, BSTR, BSTR, VARIANT)                               \
  X(GET, IDispatch*, Image)                                           \
  X(GET, IHTMLLocation*, location)                                    \
  X(GET, IDispatch*, history)                                         \
  X(CALL0, close)                                                     \
  X(PROP, VARIANT, opener)                                            \
  X(GET, IDispatch*, navigator)                                       \
  X(PROP, BSTR, name)                                                 \
  X(GET, IHTMLWindow2*, parent)                                       \
  X(FUNC4, open, BSTR, BSTR, BSTR, VARIANT_BOOL, IHTMLWindow2*)       \
  X(GET, IHTMLWindow2*, self)                                         \
  X(GET, IHTMLWindow2*, top)                                          \
  X(GET, IHTMLWindow2*, window)                                       \
  X(CALL1, navigate, BSTR)                                            \
  X(PROP, VARIANT, onfocus)                                           \
  X(PROP, VARIANT, onblur)                                            \
  X(PROP, VARIANT, onload)                                            \
  X(PROP, VARIANT, onbeforeunload)                                    \
  X(PROP, VARIANT, onunload)                                          \
  X(PROP, VARIANT, onhelp)                                            \
  X(PROP, VARIANT, onerror)                                           \
  X(PROP, VARIANT, onresize)                                          \
  X(PROP, VARIANT, onscroll)                                          \
  X(GET, IHTMLDocument2*, document)                                   \
  X(GET, IHTMLEventObj*, event)                                       \
  X(GET, IUnknown*, _newEnum)                                         \
  X(CALL4, showModalDialog, BSTR, VARIANT*, VARIANT*, VARIANT*)       \
  X(CALL3, showHelp, BSTR, VARIANT, BSTR)                             \
  X(GET, IDispatch*, screen)                                          \
  X(GET, IDispatch*, Option)                                          \
  X(CALL0, focus)                                                     \
  X(GET, VARIANT_BOOL, closed)                                        \
  X(CALL0, blur)                                                      \
  X(CALL2, scroll, LONG, LONG)                                        \
  X(GET, IDispatch*, clientInformation)                               \
  X(FUNC3, setInterval, BSTR, LONG, VARIANT*, LONG)                   \
  X(CALL1, clearInterval, LONG)                                       \
  X(PROP, VARIANT, offscreenBuffering)                                \
  X(FUNC2, execScript, BSTR, BSTR, VARIANT)                           \
  X(FUNC0, toString, BSTR)                                            \
  X(CALL2, scrollBy, LONG, LONG)                                      \
  X(CALL2, scrollTo, LONG, LONG)                                      \
  X(CALL2, moveTo, LONG, LONG)                                        \
  X(CALL2, moveBy, LONG, LONG)                                        \
  X(CALL2, resizeTo, LONG, LONG)                                      \
  X(CALL2, resizeBy, LONG, LONG)                                      \
  X(GET, IDispatch*, external)

// Only returnValue, cancelBubble and keyCode can be written here, and these are the members
// through which a handler answers an event. The entries x and y are lower case and so stay apart
// from the macro parameter X; a member called X would be replaced by the consumer's macro name.
#define ZEL_IHTMLEVENTOBJ_MEMBERS(X)  \
  X(GET, IHTMLElement*, srcElement)   \
  X(GET, VARIANT_BOOL, altKey)        \
  X(GET, VARIANT_BOOL, ctrlKey)       \
  X(GET, VARIANT_BOOL, shiftKey)      \
  X(PROP, VARIANT, returnValue)       \
  X(PROP, VARIANT_BOOL, cancelBubble) \
  X(GET, IHTMLElement*, fromElement)  \
  X(GET, IHTMLElement*, toElement)    \
  X(PROP, LONG, keyCode)              \
  X(GET, LONG, button)                \
  X(GET, BSTR, type)                  \
  X(GET, BSTR, qualifier)             \
  X(GET, LONG, reason)                \
  X(GET, LONG, x)                     \
  X(GET, LONG, y)                     \
  X(GET, LONG, clientX)               \
  X(GET, LONG, clientY)               \
  X(GET, LONG, offsetX)               \
  X(GET, LONG, offsetY)               \
  X(GET, LONG, screenX)               \
  X(GET, LONG, screenY)               \
  X(GET, IDispatch*, srcFilter)

// Repeats under PROP the members that IHTMLEventObj has as GET, from srcElement to srcFilter,
// which is what lets code fill in an event object that it has created. The three already writable
// there, returnValue, cancelBubble and keyCode, are not repeated. Both interfaces declare the same
// getters, such as get_altKey(VARIANT_BOOL*), so one override in a class that inherits both serves
// the two vtables. dataTransfer alone remains read-only.
#define ZEL_IHTMLEVENTOBJ2_MEMBERS(X)                  \
  X(CALL3, setAttribute, BSTR, VARIANT, LONG)          \
  X(FUNC2, getAttribute, BSTR, LONG, VARIANT)          \
  X(FUNC2, removeAttribute, BSTR, LONG, VARIANT_BOOL)  \
  X(PROP, BSTR, propertyName)                          \
  X(PROP, IDispatch*, bookmarks)                       \
  X(PROP, IDispatch*, recordset)                       \
  X(PROP, BSTR, dataFld)                               \
  X(PROP, IDispatch*, boundElements)                   \
  X(PROP, VARIANT_BOOL, repeat)                        \
  X(PROP, BSTR, srcUrn)                                \
  X(PROP, IHTMLElement*, srcElement)                   \
  X(PROP, VARIANT_BOOL, altKey)                        \
  X(PROP, VARIANT_BOOL, ctrlKey)                       \
  X(PROP, VARIANT_BOOL, shiftKey)                      \
  X(PROP, IHTMLElement*, fromElement)                  \
  X(PROP, IHTMLElement*, toElement)                    \
  X(PROP, LONG, button)                                \
  X(PROP, BSTR, type)                                  \
  X(PROP, BSTR, qualifier)                             \
  X(PROP, LONG, reason)                                \
  X(PROP, LONG, x)                                     \
  X(PROP, LONG, y)                                     \
  X(PROP, LONG, clientX)                               \
  X(PROP, LONG, clientY)                               \
  X(PROP, LONG, offsetX)                               \
  X(PROP, LONG, offsetY)                               \
  X(PROP, LONG, screenX)                               \
  X(PROP, LONG, screenY)                               \
  X(PROP, IDispatch*, srcFilter)                       \
  X(GET, IDispatch*, dataTransfer)

// The properties event and htmlFor are plain BSTRs, unlike the on... handlers, because they hold
// the text of the script tag's attributes rather than a function. readyState is read-only and a
// BSTR here, whereas IHTMLElement2 gives it as a VARIANT, so a shared getter cannot serve both
// signatures.
#define ZEL_IHTMLSCRIPTELEMENT_MEMBERS(X) \
  X(PROP, BSTR, src)                      \
  X(PROP, BSTR, htmlFor)                  \
  X(PROP, BSTR, event)                    \
  X(PROP, BSTR, text)                     \
  X(PROP, VARIANT_BOOL, defer)            \
  X(GET, BSTR, readyState)                \
  X(PROP, VARIANT, onerror)               \
  X(PROP, BSTR, type)

// The number and the string are two separate read-only members, so a caller that wants the numeric
// form need not take the string apart. get_uniqueID has the same signature as the getter in
// IHTMLDocument3 but another slot and another interface.
#define ZEL_IHTMLUNIQUENAME_MEMBERS(X) \
  X(GET, LONG, uniqueNumber)           \
  X(GET, BSTR, uniqueID)

// Each part of the address is a BSTR, including port, so a numeric comparison needs a conversion
// first. The properties can be written one at a time, and each write is a separate call on the
// object. assign and replace have the same signature and are neighbours, so exchanging them would
// compile and quietly change which one a host calls.
#define ZEL_IHTMLLOCATION_MEMBERS(X) \
  X(PROP, BSTR, href)                \
  X(PROP, BSTR, protocol)            \
  X(PROP, BSTR, host)                \
  X(PROP, BSTR, hostname)            \
  X(PROP, BSTR, port)                \
  X(PROP, BSTR, pathname)            \
  X(PROP, BSTR, search)              \
  X(PROP, BSTR, hash)                \
  X(CALL1, reload, VARIANT_BOOL)     \
  X(CALL1, replace, BSTR)            \
  X(CALL1, assign, BSTR)             \
  X(FUNC0, toString, BSTR)

// Strings and VARIANTs alternate without a visible rule: border, frameSpacing and the two margins
// are VARIANTs, while frameBorder and scrolling are BSTRs. The types come from the platform's
// definition and cannot be made uniform, since a VARIANT by value and a BSTR pointer are passed in
// different ways.
#define ZEL_IHTMLFRAMEBASE_MEMBERS(X) \
  X(PROP, BSTR, src)                  \
  X(PROP, BSTR, name)                 \
  X(PROP, VARIANT, border)            \
  X(PROP, BSTR, frameBorder)          \
  X(PROP, VARIANT, frameSpacing)      \
  X(PROP, VARIANT, marginWidth)       \
  X(PROP, VARIANT, marginHeight)      \
  X(PROP, VARIANT_BOOL, noResize)     \
  X(PROP, BSTR, scrolling)

// One interface serves the different kinds of input, so it holds members that concern only some of
// them, such as checked next to maxLength and src. status, checked and the other booleans are
// VARIANT_BOOLs, with 0 and -1 as values. value and defaultValue are BSTRs even where a page shows
// a number in the field.
#define ZEL_IHTMLINPUTELEMENT_MEMBERS(X)   \
  X(PROP, BSTR, type)                      \
  X(PROP, BSTR, value)                     \
  X(PROP, BSTR, name)                      \
  X(PROP, VARIANT_BOOL, status)            \
  X(PROP, VARIANT_BOOL, disabled)          \
  X(GET, IDispatch*, form)                 \
  X(PROP, LONG, size)                      \
  X(PROP, LONG, maxLength)                 \
  X(CALL0, select)                         \
  X(PROP, VARIANT, onchange)               \
  X(PROP, VARIANT, onselect)               \
  X(PROP, BSTR, defaultValue)              \
  X(PROP, VARIANT_BOOL, readOnly)          \
  X(FUNC0, createTextRange, IDispatch*)    \
  X(PROP, VARIANT_BOOL, indeterminate)     \
  X(PROP, VARIANT_BOOL, defaultChecked)    \
  X(PROP, VARIANT_BOOL, checked)           \
  X(PROP, VARIANT, border)                 \
  X(PROP, LONG, vspace)                    \
  X(PROP, LONG, hspace)                    \
  X(PROP, BSTR, alt)                       \
  X(PROP, BSTR, src)                       \
  X(PROP, BSTR, lowsrc)                    \
  X(PROP, BSTR, vrml)                      \
  X(PROP, BSTR, dynsrc)                    \
  X(GET, BSTR, readyState)                 \
  X(GET, VARIANT_BOOL, complete)           \
  X(PROP, VARIANT, loop)                   \
  X(PROP, BSTR, align)                     \
  X(PROP, VARIANT, onload)                 \
  X(PROP, VARIANT, onerror)                \
  X(PROP, VARIANT, onabort)                \
  X(PROP, LONG, width)                     \
  X(PROP, LONG, height)                    \
  X(PROP, BSTR, start)

// The run from border to align has the names and types of the one in the input list, but it starts
// in another slot, so the two interfaces cannot share a vtable. Here name comes near the end,
// between onabort and width, where the input list has it third. Copying a block from one list into
// the other would therefore shift the members after it.
#define ZEL_IHTMLIMGELEMENT_MEMBERS(X) \
  X(PROP, VARIANT_BOOL, isMap)         \
  X(PROP, BSTR, useMap)                \
  X(GET, BSTR, mimeType)               \
  X(GET, BSTR, fileSize)               \
  X(GET, BSTR, fileCreatedDate)        \
  X(GET, BSTR, fileModifiedDate)       \
  X(GET, BSTR, fileUpdatedDate)        \
  X(GET, BSTR, protocol)               \
  X(GET, BSTR, href)                   \
  X(GET, BSTR, nameProp)               \
  X(PROP, VARIANT, border)             \
  X(PROP, LONG, vspace)                \
  X(PROP, LONG, hspace)                \
  X(PROP, BSTR, alt)                   \
  X(PROP, BSTR, src)                   \
  X(PROP, BSTR, lowsrc)                \
  X(PROP, BSTR, vrml)                  \
  X(PROP, BSTR, dynsrc)                \
  X(GET, BSTR, readyState)             \
  X(GET, VARIANT_BOOL, complete)       \
  X(PROP, VARIANT, loop)               \
  X(PROP, BSTR, align)                 \
  X(PROP, VARIANT, onload)             \
  X(PROP, VARIANT, onerror)            \
  X(PROP, VARIANT, onabort)            \
  X(PROP, BSTR, name)                  \
  X(PROP, LONG, width)                 \
  X(PROP, LONG, height)                \
  X(PROP, BSTR, start)

// Style properties, as the style object names them (a name maps to its CSS property by
// hyphenating; "styleFloat" is "float").
#define ZEL_IHTMLSTYLE_MEMBERS(X)                     \
  X(PROP, BSTR, fontFamily)                           \
  X(PROP, BSTR, fontStyle)                            \
  X(PROP, BSTR, fontVariant)                          \
  X(PROP, BSTR, fontWeight)                           \
  X(PROP, VARIANT, fontSize)                          \
  X(PROP, BSTR, font)                                 \
  X(PROP, VARIANT, color)                             \
  X(PROP, BSTR, background)                           \
  X(PROP, VARIANT, backgroundColor)                   \
  X(PROP, BSTR, backgroundImage)                      \
  X(PROP, BSTR, backgroundRepeat)                     \
  X(PROP, BSTR, backgroundAttachment)                 \
  X(PROP, BSTR, backgroundPosition)                   \
  X(PROP, VARIANT, backgroundPositionX)               \
  X(PROP, VARIANT, backgroundPositionY)               \
  X(PROP, VARIANT, wordSpacing)                       \
  X(PROP, VARIANT, letterSpacing)                     \
  X(PROP, BSTR, textDecoration)                       \
  X(PROP, VARIANT_BOOL, textDecorationNone)           \
  X(PROP, VARIANT_BOOL, textDecorationUnderline)      \
  X(PROP, VARIANT_BOOL, textDecorationOverline)       \
  X(PROP, VARIANT_BOOL, textDecorationLineThrough)    \
  X(PROP, VARIANT_BOOL, textDecorationBlink)          \
  X(PROP, VARIANT, verticalAlign)                     \
  X(PROP, BSTR, textTransform)                        \
  X(PROP, BSTR, textAlign)                            \
  X(PROP, VARIANT, textIndent)                        \
  X(PROP, VARIANT, lineHeight)                        \
  X(PROP, VARIANT, marginTop)                         \
  X(PROP, VARIANT, marginRight)                       \
  X(PROP, VARIANT, marginBottom)                      \
  X(PROP, VARIANT, marginLeft)                        \
  X(PROP, BSTR, margin)                               \
  X(PROP, VARIANT, paddingTop)                        \
  X(PROP, VARIANT, paddingRight)                      \
  X(PROP, VARIANT, paddingBottom)                     \
  X(PROP, VARIANT, paddingLeft)                       \
  X(PROP, BSTR, padding)                              \
  X(PROP, BSTR, border)                               \
  X(PROP, BSTR, borderTop)                            \
  X(PROP, BSTR, borderRight)                          \
  X(PROP, BSTR, borderBottom)                         \
  X(PROP, BSTR, borderLeft)                           \
  X(PROP, BSTR, borderColor)                          \
  X(PROP, VARIANT, borderTopColor)                    \
  X(PROP, VARIANT, borderRightColor)                  \
  X(PROP, VARIANT, borderBottomColor)                 \
  X(PROP, VARIANT, borderLeftColor)                   \
  X(PROP, BSTR, borderWidth)                          \
  X(PROP, VARIANT, borderTopWidth)                    \
  X(PROP, VARIANT, borderRightWidth)                  \
  X(PROP, VARIANT, borderBottomWidth)                 \
  X(PROP, VARIANT, borderLeftWidth)                   \
  X(PROP, BSTR, borderStyle)                          \
  X(PROP, BSTR, borderTopStyle)                       \
  X(PROP, BSTR, borderRightStyle)                     \
  X(PROP, BSTR, borderBottomStyle)                    \
  X(PROP, BSTR, borderLeftStyle)                      \
  X(PROP, VARIANT, width)                             \
  X(PROP, VARIANT, height)                            \
  X(PROP, BSTR, styleFloat)                           \
  X(PROP, BSTR, clear)                                \
  X(PROP, BSTR, display)                              \
  X(PROP, BSTR, visibility)                           \
  X(PROP, BSTR, listStyleType)                        \
  X(PROP, BSTR, listStylePosition)                    \
  X(PROP, BSTR, listStyleImage)                       \
  X(PROP, BSTR, listStyle)                            \
  X(PROP, BSTR, whiteSpace)                           \
  X(PROP, VARIANT, top)                               \
  X(PROP, VARIANT, left)                              \
  X(GET, BSTR, position)                              \
  X(PROP, VARIANT, zIndex)                            \
  X(PROP, BSTR, overflow)                             \
  X(PROP, BSTR, pageBreakBefore)                      \
  X(PROP, BSTR, pageBreakAfter)                       \
  X(PROP, BSTR, cssText)                              \
  X(PROP, LONG, pixelTop)                             \
  X(PROP, LONG, pixelLeft)                            \
  X(PROP, LONG, pixelWidth)                           \
  X(PROP, LONG, pixelHeight)                          \
  X(PROP, FLOAT, posTop)                              \
  X(PROP, FLOAT, posLeft)                             \
  X(PROP, FLOAT, posWidth)                            \
  X(PROP, FLOAT, posHeight)                           \
  X(PROP, BSTR, cursor)                               \
  X(PROP, BSTR, clip)                                 \
  X(PROP, BSTR, filter)                               \
  X(CALL3, setAttribute, BSTR, VARIANT, LONG)         \
  X(FUNC2, getAttribute, BSTR, LONG, VARIANT)         \
  X(FUNC2, removeAttribute, BSTR, LONG, VARIANT_BOOL) \
  X(FUNC0, toString, BSTR)

// The computed style is read-only: every property is a GET and getAttribute is the only method.
// Types do not always match IHTMLStyle, as fontWeight is a VARIANT here and a BSTR there. The
// order of sides also varies: padding runs left, top, right, bottom, while margin runs top, right,
// bottom, left. Neighbours often share a type, so a swapped pair compiles and silently returns
// another property's value.
#define ZEL_IHTMLCURRENTSTYLE_MEMBERS(X)      \
  X(GET, BSTR, position)                      \
  X(GET, BSTR, styleFloat)                    \
  X(GET, VARIANT, color)                      \
  X(GET, VARIANT, backgroundColor)            \
  X(GET, BSTR, fontFamily)                    \
  X(GET, BSTR, fontStyle)                     \
  X(GET, BSTR, fontVariant)                   \
  X(GET, VARIANT, fontWeight)                 \
  X(GET, VARIANT, fontSize)                   \
  X(GET, BSTR, backgroundImage)               \
  X(GET, VARIANT, backgroundPositionX)        \
  X(GET, VARIANT, backgroundPositionY)        \
  X(GET, BSTR, backgroundRepeat)              \
  X(GET, VARIANT, borderLeftColor)            \
  X(GET, VARIANT, borderTopColor)             \
  X(GET, VARIANT, borderRightColor)           \
  X(GET, VARIANT, borderBottomColor)          \
  X(GET, BSTR, borderTopStyle)                \
  X(GET, BSTR, borderRightStyle)              \
  X(GET, BSTR, borderBottomStyle)             \
  X(GET, BSTR, borderLeftStyle)               \
  X(GET, VARIANT, borderTopWidth)             \
  X(GET, VARIANT, borderRightWidth)           \
  X(GET, VARIANT, borderBottomWidth)          \
  X(GET, VARIANT, borderLeftWidth)            \
  X(GET, VARIANT, left)                       \
  X(GET, VARIANT, top)                        \
  X(GET, VARIANT, width)                      \
  X(GET, VARIANT, height)                     \
  X(GET, VARIANT, paddingLeft)                \
  X(GET, VARIANT, paddingTop)                 \
  X(GET, VARIANT, paddingRight)               \
  X(GET, VARIANT, paddingBottom)              \
  X(GET, BSTR, textAlign)                     \
  X(GET, BSTR, textDecoration)                \
  X(GET, BSTR, display)                       \
  X(GET, BSTR, visibility)                    \
  X(GET, VARIANT, zIndex)                     \
  X(GET, VARIANT, letterSpacing)              \
  X(GET, VARIANT, lineHeight)                 \
  X(GET, VARIANT, textIndent)                 \
  X(GET, VARIANT, verticalAlign)              \
  X(GET, BSTR, backgroundAttachment)          \
  X(GET, VARIANT, marginTop)                  \
  X(GET, VARIANT, marginRight)                \
  X(GET, VARIANT, marginBottom)               \
  X(GET, VARIANT, marginLeft)                 \
  X(GET, BSTR, clear)                         \
  X(GET, BSTR, listStyleType)                 \
  X(GET, BSTR, listStylePosition)             \
  X(GET, BSTR, listStyleImage)                \
  X(GET, VARIANT, clipTop)                    \
  X(GET, VARIANT, clipRight)                  \
  X(GET, VARIANT, clipBottom)                 \
  X(GET, VARIANT, clipLeft)                   \
  X(GET, BSTR, overflow)                      \
  X(GET, BSTR, pageBreakBefore)               \
  X(GET, BSTR, pageBreakAfter)                \
  X(GET, BSTR, cursor)                        \
  X(GET, BSTR, tableLayout)                   \
  X(GET, BSTR, borderCollapse)                \
  X(GET, BSTR, direction)                     \
  X(GET, BSTR, behavior)                      \
  X(FUNC2, getAttribute, BSTR, LONG, VARIANT) \
  X(GET, BSTR, unicodeBidi)                   \
  X(GET, VARIANT, right)                      \
  X(GET, VARIANT, bottom)                     \
  X(GET, BSTR, imeMode)                       \
  X(GET, BSTR, rubyAlign)                     \
  X(GET, BSTR, rubyPosition)                  \
  X(GET, BSTR, rubyOverhang)                  \
  X(GET, BSTR, textAutospace)                 \
  X(GET, BSTR, lineBreak)                     \
  X(GET, BSTR, wordBreak)                     \
  X(GET, BSTR, textJustify)                   \
  X(GET, BSTR, textJustifyTrim)               \
  X(GET, VARIANT, textKashida)                \
  X(GET, BSTR, blockDirection)                \
  X(GET, VARIANT, layoutGridChar)             \
  X(GET, VARIANT, layoutGridLine)             \
  X(GET, BSTR, layoutGridMode)                \
  X(GET, BSTR, layoutGridType)                \
  X(GET, BSTR, borderStyle)                   \
  X(GET, BSTR, borderColor)                   \
  X(GET, BSTR, borderWidth)                   \
  X(GET, BSTR, padding)                       \
  X(GET, BSTR, margin)                        \
  X(GET, BSTR, accelerator)                   \
  X(GET, BSTR, overflowX)                     \
  X(GET, BSTR, overflowY)                     \
  X(GET, BSTR, textTransform)

// LIST is the name of a member list and ZEL_DECL is handed to it as its X. ZEL_DECL is not
// followed by a parenthesis at that point, so it passes through as a bare name and is expanded
// once per entry inside the list. The struct gets no virtual destructor, since that would add to
// the vtable; objects end through Release. The closing semicolon is part of the macro, so uses
// stand without one.
#define ZEL_DECLARE_INTERFACE(Iface, Base, LIST) \
  struct Iface : Base {                          \
    LIST(ZEL_DECL)                               \
  };

// The lists are expanded from here on, so each type they mention must be known by now, at least by
// forward declaration. A base must be complete before its user, which is why
// IHTMLFramesCollection2 stands before IHTMLWindow2. Apart from that pair each interface derives
// directly from IDispatch, so the order of the lines is free. The numbered interfaces form no
// inheritance chain, and each one starts its own members at slot 7.
ZEL_DECLARE_INTERFACE(IHTMLDOMNode, IDispatch, ZEL_IHTMLDOMNODE_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLElement, IDispatch, ZEL_IHTMLELEMENT_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLElement2, IDispatch, ZEL_IHTMLELEMENT2_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLElement3, IDispatch, ZEL_IHTMLELEMENT3_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLElementCollection, IDispatch, ZEL_IHTMLELEMENTCOLLECTION_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLDocument2, IDispatch, ZEL_IHTMLDOCUMENT2_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLDocument3, IDispatch, ZEL_IHTMLDOCUMENT3_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLDocument4, IDispatch, ZEL_IHTMLDOCUMENT4_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLDocument5, IDispatch, ZEL_IHTMLDOCUMENT5_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLFramesCollection2, IDispatch, ZEL_IHTMLFRAMESCOLLECTION2_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLWindow2, IHTMLFramesCollection2, ZEL_IHTMLWINDOW2_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLEventObj, IDispatch, ZEL_IHTMLEVENTOBJ_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLEventObj2, IDispatch, ZEL_IHTMLEVENTOBJ2_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLScriptElement, IDispatch, ZEL_IHTMLSCRIPTELEMENT_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLUniqueName, IDispatch, ZEL_IHTMLUNIQUENAME_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLLocation, IDispatch, ZEL_IHTMLLOCATION_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLFrameBase, IDispatch, ZEL_IHTMLFRAMEBASE_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLInputElement, IDispatch, ZEL_IHTMLINPUTELEMENT_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLImgElement, IDispatch, ZEL_IHTMLIMGELEMENT_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLStyle, IDispatch, ZEL_IHTMLSTYLE_MEMBERS)
ZEL_DECLARE_INTERFACE(IHTMLCurrentStyle, IDispatch, ZEL_IHTMLCURRENTSTYLE_MEMBERS)

// The document host's message boxes (alert, confirm and prompt of page script go here first).
struct IDocHostShowUI : IUnknown {
  // Two answers come back. The HRESULT says whether the host dealt with the message: S_OK means
  // that it did and S_FALSE leaves the box to the engine. Only in the first case does result hold
  // the user's choice, in the form of a MessageBox return value such as IDOK or IDCANCEL. type
  // takes the MB_ flags of MessageBox.
  virtual HRESULT STDMETHODCALLTYPE ShowMessage(HWND window, LPOLESTR text, LPOLESTR caption, DWORD type,
                                                LPOLESTR helpFile, DWORD helpContext, LRESULT* result) = 0;
  // The mouse position is passed as a POINT by value, not by pointer, so the host's implementation
  // must declare it the same way to keep the arguments aligned. hit is borrowed for the length of
  // the call; a host that keeps the object has to call AddRef on it.
  virtual HRESULT STDMETHODCALLTYPE ShowHelp(HWND window, LPOLESTR helpFile, UINT command, DWORD data, POINT mouse,
                                             IDispatch* hit) = 0;
};

// Element behaviors: the host's factory makes a behavior for a name ("#default#Name" gives Name);
// the engine binds it to a site that answers IElementBehaviorSite, IElementBehaviorSiteOM and
// IHTMLPaintSite, tells it when the element's content and the document are ready, and detaches it
// when the page goes. A behavior may paint (IHTMLPainter) and take part in form submission
// (IElementBehaviorSubmit).
inline constexpr IID IID_IElementBehaviorFactory = {
    0x3050F429, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IElementBehavior = {
    0x3050F425, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
// This is the interface given to Init and to the factory. The other two site interfaces are not
// bases of it, so a behavior gets them by calling QueryInterface on that pointer with the IIDs
// below.
inline constexpr IID IID_IElementBehaviorSite = {
    0x3050F427, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IElementBehaviorSiteOM = {
    0x3050F489, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
// The painter pair is easily confused: 0x3050F6A7 is the site that the engine offers and
// 0x3050F6A6 is the painter that the behavior offers. With the two exchanged, each side would ask
// the other for an interface it does not have.
inline constexpr IID IID_IHTMLPaintSite = {0x3050F6A7, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLPainter = {0x3050F6A6, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLPainterOverlay = {
    0x3050F7E3, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IElementBehaviorSubmit = {
    0x3050F646, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr IID IID_IHTMLSubmitData = {
    0x3050F645, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
// The service id is the same GUID as the factory's interface id. A request through
// IServiceProvider::QueryService thus passes the same value twice, once as the service and once as
// the interface wanted.
#define SID_SElementBehaviorFactory IID_IElementBehaviorFactory

// These are consecutive numbers, not bits, so they cannot be joined into a mask. A behavior names
// one per call to RegisterNotification and gets the same number back as the event argument of
// Notify. CONTENTREADY is 0, so zero is a real event and cannot stand for none.
#define BEHAVIOREVENT_CONTENTREADY 0
#define BEHAVIOREVENT_DOCUMENTREADY 1
#define BEHAVIOREVENT_APPLYSTYLE 2
#define BEHAVIOREVENT_DOCUMENTCONTEXTCHANGE 3
#define BEHAVIOREVENT_CONTENTSAVE 4
// Unlike the event numbers above, these are bits for the flags argument of RegisterEvent and can
// be combined: BUBBLE with STANDARDADDITIVE gives 3. DEFAULT is 0 and so cannot be tested with a
// bitwise and.
#define BEHAVIOREVENTFLAGS_DEFAULT 0
#define BEHAVIOREVENTFLAGS_BUBBLE 1
#define BEHAVIOREVENTFLAGS_STANDARDADDITIVE 2

// Single bits that are combined in HTML_PAINTER_INFO::lFlags: a transparent painter that also
// takes part in hit testing reports 0x02 | 0x20, which is 0x22. The values skip 0x40, 0x80 and
// 0x800, so a position in this list does not give the bit. OPAQUE is a bit of its own, not the
// absence of TRANSPARENT.
#define HTMLPAINTER_OPAQUE 0x00000001
#define HTMLPAINTER_TRANSPARENT 0x00000002
#define HTMLPAINTER_ALPHA 0x00000004
#define HTMLPAINTER_COMPLEX 0x00000008
#define HTMLPAINTER_OVERLAY 0x00000010
#define HTMLPAINTER_HITTEST 0x00000020
#define HTMLPAINTER_SURFACE 0x00000100
#define HTMLPAINTER_3DSURFACE 0x00000200
#define HTMLPAINTER_NOBAND 0x00000400
#define HTMLPAINTER_NODC 0x00001000
#define HTMLPAINTER_NOPHYSICALCLIP 0x00002000
#define HTMLPAINTER_NOSAVEDC 0x00004000
#define HTMLPAINTER_SUPPORTS_XFORM 0x00008000
#define HTMLPAINTER_EXPAND 0x00010000
#define HTMLPAINTER_NOSCROLLBITS 0x00020000
// A position, of which lZOrder holds exactly one. Joining values as if they were flags gives a
// different one: REPLACE_ALL (1) | REPLACE_CONTENT (2) is 3, which is REPLACE_BACKGROUND. From
// BELOW_CONTENT to WINDOW_TOP a larger number means nearer to the viewer.
#define HTMLPAINT_ZORDER_NONE 0
#define HTMLPAINT_ZORDER_REPLACE_ALL 1
#define HTMLPAINT_ZORDER_REPLACE_CONTENT 2
#define HTMLPAINT_ZORDER_REPLACE_BACKGROUND 3
#define HTMLPAINT_ZORDER_BELOW_CONTENT 4
#define HTMLPAINT_ZORDER_BELOW_FLOW 5
#define HTMLPAINT_ZORDER_ABOVE_FLOW 6
#define HTMLPAINT_ZORDER_ABOVE_CONTENT 7
#define HTMLPAINT_ZORDER_WINDOW_TOP 8

// Filled in by the painter's GetPainterInfo and read by the engine. The structure crosses a binary
// boundary without a size field, so neither the order nor the types of its fields can change. It
// takes 40 bytes: two LONGs, a 16-byte IID and a 16-byte RECT.
struct HTML_PAINTER_INFO {
  // A mix of HTMLPAINTER_ bits. It governs how the engine uses the rest of the structure and which
  // calls it makes, for example HTMLPAINTER_HITTEST for HitTestPoint.
  LONG lFlags;
  // One HTMLPAINT_ZORDER_ value. The REPLACE values stand in for something the engine would draw
  // itself, so choosing one takes that part of the element's own drawing away.
  LONG lZOrder;
  // Names the interface that the painter wants as the drawObject argument of Draw. That argument
  // is an untyped pointer, so this field is what tells the painter which type it may cast the
  // pointer to.
  IID iidDrawObject;
  // The four members are widths by which the painting area grows on each side, not the corners of
  // a rectangle. They belong with HTMLPAINTER_EXPAND: with 5 in each member, an element of 100 by
  // 20 is painted in an area of 110 by 30.
  RECT rcExpand;
};
// Laid out like the GDI XFORM: x' = eM11*x + eM21*y + eDx and y' = eM12*x + eM22*y + eDy. The
// identity is 1, 0, 0, 1, 0, 0. With a scale of 2 and an offset of (10, 5), the point (3, 4) goes
// to 2*3 + 10 = 16 and 2*4 + 5 = 13. The second index varies first, so eM12 feeds y and not x.
struct HTML_PAINT_XFORM {
  FLOAT eM11, eM12, eM21, eM22, eDx, eDy;
};
// Filled in by IHTMLPaintSite::GetDrawInfo. The region handle in the middle has the size of a
// pointer, so the structure takes 44 bytes in a 32-bit process and 48 in a 64-bit one.
struct HTML_PAINT_DRAW_INFO {
  RECT rcViewport;
  HRGN hrgnUpdate;
  HTML_PAINT_XFORM xform;
};

struct IElementBehaviorSite;

// The behavior's side of the binding, implemented by the host or a component and called by the
// engine. It derives from IUnknown, so its first own method is slot 3 and script cannot reach it
// through this interface; a behavior that offers members to script has to answer IDispatch as
// well.
struct IElementBehavior : IUnknown {
  // Comes first and brings the only pointer to the site. A behavior that needs the site later, to
  // register events or to ask for a repaint, must keep it here with AddRef, because the argument
  // is borrowed for the call alone.
  virtual HRESULT STDMETHODCALLTYPE Init(IElementBehaviorSite* site) = 0;
  // event is one of the BEHAVIOREVENT_ numbers. An implementation should let numbers that it does
  // not handle pass with success, so that it does not have to know the whole set.
  virtual HRESULT STDMETHODCALLTYPE Notify(LONG event, VARIANT* value) = 0;
  // The point at which to release the site, the element and whatever else was kept since Init.
  // Behavior and site can hold references to each other, and a reference kept past this call may
  // keep both alive after the page has gone.
  virtual HRESULT STDMETHODCALLTYPE Detach() = 0;
};

struct IElementBehaviorFactory : IUnknown {
  // The site is offered here already, before the behavior exists, so a factory can look at the
  // element when it decides what to create. The new object goes out through behavior with one
  // reference, which passes to the caller. Init is a separate later call, so the factory should
  // not make it itself.
  virtual HRESULT STDMETHODCALLTYPE FindBehavior(BSTR name, BSTR url, IElementBehaviorSite* site,
                                                 IElementBehavior** behavior) = 0;
};

// The basic site: the way to the element and to notifications. Events, names and painting are left
// to the interfaces that QueryInterface gives.
struct IElementBehaviorSite : IUnknown {
  // Returns a counted reference, so the caller must release it. Keeping it for the life of the
  // behavior ties the element to the behavior until Detach.
  virtual HRESULT STDMETHODCALLTYPE GetElement(IHTMLElement** element) = 0;
  // Takes one BEHAVIOREVENT_ number, so a behavior that wants several notifications calls it once
  // for each.
  virtual HRESULT STDMETHODCALLTYPE RegisterNotification(LONG event) = 0;
};

struct IElementBehaviorSiteOM : IUnknown {
  // Creates an event under the given name and returns a cookie that stands for it from then on.
  // flags is a mix of BEHAVIOREVENTFLAGS_ bits, so whether the event bubbles is decided here and
  // not when it is fired. The cookie is a different number from the event DISPIDs above.
  virtual HRESULT STDMETHODCALLTYPE RegisterEvent(LPOLESTR name, LONG flags, LONG* cookie) = 0;
  // Finds the cookie again from the name, for code that did not keep the one that RegisterEvent
  // returned.
  virtual HRESULT STDMETHODCALLTYPE GetEventCookie(LPOLESTR name, LONG* cookie) = 0;
  // Expects a cookie from RegisterEvent or GetEventCookie, not a name. The usual order is
  // therefore to register once, and then to create an event object, fill it in and fire it for
  // each occurrence.
  virtual HRESULT STDMETHODCALLTYPE FireEvent(LONG cookie, IHTMLEventObj* event) = 0;
  // The object comes back as IHTMLEventObj, whose srcElement, type and coordinates are read-only;
  // to set them, the caller queries for IHTMLEventObj2. The reference belongs to the caller and
  // has to be released after firing.
  virtual HRESULT STDMETHODCALLTYPE CreateEventObject(IHTMLEventObj** event) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterName(LPOLESTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterUrn(LPOLESTR urn) = 0;
};

// What a painting behavior calls on the engine. A behavior does not paint when its state changes:
// it invalidates through this interface and waits for the engine to call IHTMLPainter::Draw.
struct IHTMLPaintSite : IUnknown {
  // Says that the answer of GetPainterInfo has changed. The engine works from the flags, order and
  // expansion it was given before, so a change to any of them has no effect until this is called.
  virtual HRESULT STDMETHODCALLTYPE InvalidatePainterInfo() = 0;
  // The rectangle is in the element's own coordinates, not those of the window, so a painter
  // passes the same kind of values as it uses for its own layout.
  virtual HRESULT STDMETHODCALLTYPE InvalidateRect(RECT* rect) = 0;
  virtual HRESULT STDMETHODCALLTYPE InvalidateRegion(HRGN region) = 0;
  // Useful within Draw, where the argument list has no transform: the structure adds the viewport,
  // the update region and the matrix. flags selects what is wanted, so fields that were not asked
  // for should not be read.
  virtual HRESULT STDMETHODCALLTYPE GetDrawInfo(LONG flags, HTML_PAINT_DRAW_INFO* info) = 0;
  // Global means the coordinates of the document's view, local those of the element. For an
  // element drawn without scaling at global (100, 50), the global point (120, 60) is (20, 10)
  // locally. The input is a POINT by value and the output a pointer, here and in the inverse call
  // below.
  virtual HRESULT STDMETHODCALLTYPE TransformGlobalToLocal(POINT global, POINT* local) = 0;
  virtual HRESULT STDMETHODCALLTYPE TransformLocalToGlobal(POINT local, POINT* global) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHitTestCookie(LONG* cookie) = 0;
};

// What a behavior implements in order to paint. The engine needs GetPainterInfo before it can
// place the drawing, since flags and order decide when and with what arguments Draw is called.
struct IHTMLPainter : IUnknown {
  // bounds is the whole area of the painter and update the part that has to be redrawn, so
  // positions are worked out from bounds, and update only saves work. Laying out from update would
  // make the picture shift with each partial repaint. Both are RECTs by value. drawObject is
  // borrowed for the call and has the type named by iidDrawObject.
  virtual HRESULT STDMETHODCALLTYPE Draw(RECT bounds, RECT update, LONG flags, HDC dc, LPVOID drawObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnResize(SIZE size) = 0;
  // The caller provides the structure, and each field should be set on success, because it has no
  // size field or marks to show which values are valid.
  virtual HRESULT STDMETHODCALLTYPE GetPainterInfo(HTML_PAINTER_INFO* info) = 0;
  // Called for painters that report HTMLPAINTER_HITTEST. hit is a BOOL, a 32-bit value with 1 for
  // true, not the 16-bit VARIANT_BOOL of the DOM interfaces; writing the shorter type would leave
  // half of it unset. part lets the painter tell its own areas apart.
  virtual HRESULT STDMETHODCALLTYPE HitTestPoint(POINT point, BOOL* hit, LONG* part) = 0;
};

// An extra interface for painters that draw as an overlay, found by QueryInterface on the painter.
// It derives from IUnknown and not from IHTMLPainter, so implementing it does not take the place
// of implementing the painter itself.
struct IHTMLPainterOverlay : IUnknown {
  // The rectangle is in device coordinates, in contrast to the element's coordinates used for
  // invalidation, so an overlay can place a surface with it without a further transform.
  virtual HRESULT STDMETHODCALLTYPE OnMove(RECT device) = 0;
};

// The collector that the engine hands to GetSubmitInfo. It derives from IDispatch and so starts at
// slot 7, while the behavior interfaces around it start at slot 3. It is written out by hand, so a
// change here is made directly and not in a member list.
struct IHTMLSubmitData : IDispatch {
  // Adds one field, and a behavior may call it any number of times, including with the same name
  // again, as in a form where several fields share a name.
  virtual HRESULT STDMETHODCALLTYPE appendNameValuePair(BSTR name, BSTR value) = 0;
  // Passes a file's name and not its contents, so it is kept apart from the name and value form,
  // whose second string is sent as the value itself.
  virtual HRESULT STDMETHODCALLTYPE appendNameFilePair(BSTR name, BSTR fileName) = 0;
  virtual HRESULT STDMETHODCALLTYPE appendItemSeparator() = 0;
};

struct IElementBehaviorSubmit : IUnknown {
  // The behavior pushes its data into the object given instead of returning something, so it can
  // contribute no pair, one or several. The collector is borrowed for the call and should not be
  // kept for a later submission.
  virtual HRESULT STDMETHODCALLTYPE GetSubmitInfo(IHTMLSubmitData* data) = 0;
  // Has no arguments, so the behavior itself must remember the initial state it goes back to.
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
};
