// The ZELSIP class as page script sees it: construction, the Invoke frame, the properties of
// identity, state and account, and objects whose transaction is gone.
#include <gtest/gtest.h>

#include <string>

#include "base/variants.h"
#include "browser/dispatchex.h"
#include "browser/pagehost.h"
#include "browser/scriptclasses.h"
#include "call/zelsip/call_page.h"
#include "call/zelsip/zelsip.h"

namespace {

using bridgetest::TestContainer;

// A page that knows the ZELSIP class.
struct SIPPage {
  std::shared_ptr<TestContainer> page;
  SIPPage() {
    page = TestContainer::Create("zelsip", "<p></p>");
    // The class is registered before the page is given its script classes; script can then write
    // new ZELSIP().
    ZELSIPRegisterClass();
    ZELRegisterScriptClasses(page);
  }
  ~SIPPage() { page->Close(); }
  std::string Eval(const std::string& code) { return page->Eval(code); }
};

// Calls the object's member from C++ with the flags and positional arguments (script order).
HRESULT Call(CZELDispatchEx* object, DISPID id, WORD flags, std::vector<VARIANT> arguments, VARIANT* result) {
  // DISPPARAMS carries its arguments last first, so script order is turned round here. The
  // VARIANTs are copied bit by bit and not cleared, so the caller still owns whatever they hold.
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  // A property put has to pass the new value as the named argument DISPID_PROPERTYPUT. The
  // variable it points to is declared outside this block because it must live until InvokeEx
  // returns.
  if (flags & DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  return object->InvokeEx(id, 0, flags, &params, result, nullptr, nullptr);
}

VARIANT Int(LONG value) {
  VARIANT v;
  VariantInit(&v);
  VariantFromInt(&v, value);
  return v;
}

TEST(ZELSIPObject, NewRootObjectReadsTheAccountDefaults) {
  SIPPage page;
  page.Eval("var s = new ZELSIP();");
  // Type reads 4294967295, which is -1 as an unsigned number, until the transaction gets a type.
  // The text members are joined inside brackets so that four empty strings can be told from a
  // missing value.
  const std::pair<const char*, const char*> cases[] = {
      {"s.Success + ':' + s.ErrorCode", "true:0"},
      {"s.Type", "4294967295"},
      {"s.Status", "idle"},
      {"s.Alive", "true"},
      {"s.RegisterExpiration", "3600"},
      {"s.CallingTimeout", "256"},
      {"s.RegisterTimeout", "32"},
      {"s.DTMFType", "1"},
      {"s.DTMFPayload", "101"},
      {"s.ProxyRemotePort", "5060"},
      {"s.RTPFrameSize", "-10"},
      {"s.PresenceExpiration", "600"},
      {"s.EnablePresence", "false"},
      {"'[' + s.User + '|' + s.DisplayName + '|' + s.Domain + '|' + s.AuthenticationPassword + ']'", "[|||]"},
      {"s.LastError + ':' + s.CSeq", "0:0"},
      {"s.BasedTransaction", "null"},
      {"s.Reason", "null"},
      {"s.RTPMediaType", "Session"},
      {"s.IsSessionActive + ':' + s.IsRTPListenerActive + ':' + s.RTPListenerCount", "false:false:0"},
      {"s.To.URI + '|' + s.To.Tag + '|' + s.To.DisplayName", "||"},
      {"s.ConnectionInfo.ProxyIP + ':' + s.ConnectionInfo.ContactPort", "0:0"},
      // WeakId is the number log lines name the transaction by (the low half of its address: 0 under
      // the thread sanitizer's allocator), so only its kind is fixed.
      {"typeof s.WeakId + ':' + (s.WeakId >>> 0 == s.WeakId) + ':' + (s.Id != 0)", "number:true:true"},
  };
  for (const auto& [expression, expected] : cases) EXPECT_EQ(page.Eval(expression), expected) << expression;
}

TEST(ZELSIPObject, PutRules) {
  SIPPage page;
  page.Eval("var s = new ZELSIP();");
  // expression that writes, then the value read back
  const std::pair<const char*, const char*> cases[] = {
      {"s.CallingTimeout = 2000; s.CallingTimeout", "6"},
      {"s.CallingTimeout = 45500; s.CallingTimeout", "45"},
      {"s.RegisterTimeout = -5; s.RegisterTimeout", "6"},
      {"s.RegisterTimeout = 90000; s.RegisterTimeout", "90"},
      {"s.RTPFrameSize = 5; s.RTPFrameSize", "10"},
      {"s.RTPFrameSize = 0; s.RTPFrameSize", "0"},
      {"s.RTPFrameSize = 20; s.RTPFrameSize", "20"},
      {"s.Domain = '  Example.COM '; s.Domain", "example.com"},
      {"s.DisplayName = ' \"Ann \\\\\"A\\\\\" Lee\" '; s.DisplayName", "Ann \"A\" Lee"},
      {"s.DisplayName = \"'Bob'\"; s.DisplayName", "Bob"},
      {"s.ProxyURI = ' proxy:5070 '; '[' + s.ProxyURI + ']'", "[ proxy:5070 ]"},
      {"s.SDPIP = ' \"10.0.0.1\" '; s.SDPIP", "10.0.0.1"},
      {"s.STUN = '0123456789012345678901234567890123456789'; s.STUN.length", "32"},
      {"s.User = new Array(200).join('u'); s.User.length", "128"},
      {"s.DTMFType = 3; s.DTMFType", "3"},
      {"s.Options = -1; s.Options", "4294967295"},
      {"s.SIPTOSDiffServ = 46; s.RTPTOSDiffServ = 34; s.SIPTOSDiffServ + ':' + s.RTPTOSDiffServ", "46:34"},
      {"s.Transport = 2; s.Transport", "2"},
      {"s.EnablePresence = true; s.EnablePresence", "true"},
      // read-only members refuse a put
      {"try { s.Status = 'x'; 'no' } catch (e) { e.number == -2147352571 }", "true"},
  };
  for (const auto& [expression, expected] : cases) EXPECT_EQ(page.Eval(expression), expected) << expression;
}

TEST(ZELSIPObject, UserCopiesIntoAuthenticationUserAndThePasswordIsWriteOnly) {
  SIPPage page;
  // Writing User fills AuthenticationUser as well, trimmed in both places. The copy goes one way:
  // the next check changes AuthenticationUser and User stays alice. A caller who wants a different
  // authentication name has to set it after User.
  EXPECT_EQ(page.Eval("var s = new ZELSIP(); s.User = ' alice '; s.User + ':' + s.AuthenticationUser"), "alice:alice");
  EXPECT_EQ(page.Eval("s.AuthenticationUser = 'auth'; s.User + ':' + s.AuthenticationUser"), "alice:auth");
  // Reading the password succeeds with an empty text instead of failing, so script cannot tell
  // whether one is set.
  EXPECT_EQ(page.Eval("s.AuthenticationPassword = 'sécret'; '[' + s.AuthenticationPassword + ']'"), "[]");
  // Objects of one account share its properties: a based object reads and writes the root's.
  EXPECT_EQ(page.Eval("var c = new ZELSIP(s); c.Domain = 'Shared.org'; s.Domain + ':' + c.User"), "shared.org:alice");
}

TEST(ZELSIPObject, ConstructionForms) {
  SIPPage page;
  // At most one argument is taken, the object to base the new one on. The number is
  // DISP_E_BADPARAMCOUNT as a signed value.
  EXPECT_EQ(page.Eval("try { new ZELSIP(1, 2); 'made' } catch (e) { e.number == -2147352562 }"), "true");
  // An argument that is no ZELSIP object makes nothing: a null result and S_OK (script's `new`
  // cannot yield null, so the prototype is asked directly).
  CZELDispatchEx* prototype = CZELDispatchEx::Create(u"ZELSIP", page.page->Window(), ZELSIPGetDispID, ZELSIPInvoke, 0);
  VARIANT text, result;
  VariantInit(&text);
  VariantInit(&result);
  VariantFromAnsi(&text, "text");
  EXPECT_EQ(Call(prototype, DISPID_VALUE, DISPATCH_CONSTRUCT, {text}, &result), S_OK);
  // Callers have to look at the result type, since the HRESULT alone does not tell this case from
  // a successful construction.
  EXPECT_EQ(result.vt, VT_NULL);
  EXPECT_EQ(Call(prototype, DISPID_VALUE, DISPATCH_CONSTRUCT, {Int(1), Int(2)}, &result), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(prototype, DISPID_VALUE, DISPATCH_CONSTRUCT, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_DISPATCH);
  // Clearing the result releases the object that was just constructed; the prototype has its own
  // reference, released below.
  VariantClear(&result);
  VariantClear(&text);
  prototype->Release();
  // The based transaction is compared by WeakId because BasedTransaction may hand out another
  // script object for the same transaction. A root object has none and answers null.
  EXPECT_EQ(page.Eval("var a = new ZELSIP(); var c = new ZELSIP(a);"
                      "c.BasedTransaction.WeakId == a.WeakId && c.WeakId != a.WeakId && a.BasedTransaction === null"),
            "true");
  // Expandos belong to the transaction: a second object of it sees them.
  EXPECT_EQ(page.Eval("a.note = 'mine'; c.BasedTransaction.note"), "mine");
  EXPECT_EQ(page.Eval("typeof c.note"), "undefined");
}

TEST(ZELSIPObject, InvokeFrameAnswersWrongCallForms) {
  SIPPage page;
  SIPTransactionPtr t = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  CZELDispatchEx* object = ZELSIPCreateObject(page.page->Window(), t);
  ASSERT_NE(object, nullptr);
  VARIANT result;
  VariantInit(&result);
  struct Case {
    DISPID id;
    WORD flags;
    std::vector<VARIANT> arguments;
    HRESULT expected;
  };
  // The wrong forms differ in their errors. An unknown id, or a method read as a property, is
  // DISP_E_MEMBERNOTFOUND. A property used in a way it does not allow, such as writing Status,
  // calling it, or reading ReasonSIPError, is DISP_E_TYPEMISMATCH. The last row shows that the
  // object still works after the failures.
  const Case cases[] = {
      {9999, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND},
      {122, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND},               // an unused id
      {ZELSIPID_SetHeader, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND},  // a call read as a property
      {ZELSIPID_SetPortRange, DISPATCH_METHOD, {Int(1)}, DISP_E_BADPARAMCOUNT},
      {ZELSIPID_Status, DISPATCH_PROPERTYPUT, {Int(1)}, DISP_E_TYPEMISMATCH},
      {ZELSIPID_ReasonSIPError, DISPATCH_PROPERTYGET, {}, DISP_E_TYPEMISMATCH},
      {ZELSIPID_Status, DISPATCH_METHOD, {}, DISP_E_TYPEMISMATCH},
      {ZELSIPID_Status, DISPATCH_PROPERTYGET, {}, S_OK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(object, c.id, c.flags, c.arguments, &result), c.expected) << c.id;
    // The successful row returns a text, which has to be freed; clearing each time also gives the
    // next call an empty result.
    VariantClear(&result);
  }
  EXPECT_EQ(LockedPtrFromScriptObject(object).get(), t.get());
  EXPECT_EQ(ZELSIPObjectDataOf(object)->identity, SIPTraceId(t.get()));
  // Once the page is gone every call fails.
  page.page->Close();
  // The same read gave S_OK in the table above, so it is the closed page that makes it fail; the
  // transaction itself still exists until the end of the test.
  EXPECT_EQ(Call(object, ZELSIPID_Status, DISPATCH_PROPERTYGET, {}, &result), DISP_E_EXCEPTION);
  object->Release();
  SIPDestroyTransaction(t);
}

TEST(ZELSIPObject, GoneTransactionKeepsItsLastValuesAndAnswersEmpty) {
  SIPPage page;
  SIPTransactionPtr t = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  // These are set before the object is made, while LastError, State and EndReason change
  // afterwards, so the reads below show that a living transaction is asked anew and not answered
  // from the object's first copy.
  t->Type = SIP_TYPE_INVITE_CLIENT;
  t->CSeqNumber = 7;
  CZELDispatchEx* object = ZELSIPCreateObject(page.page->Window(), t);
  VARIANT value;
  VariantInit(&value);
  VariantFromDispatch(&value, static_cast<IDispatchEx*>(object));
  // The variant alone keeps the object alive from here on. The pointer o taken from it below is
  // borrowed and stays valid until the variant is cleared at the end.
  object->Release();
  t->LastError = 486;
  t->State = SIP_STATE_COMPLETED;
  t->EndReason = SIP_END_REFUSED;
  CZELDispatchEx* o = ZELVariantToDispatchEx(&value);
  // Reads one property as text and requires S_OK, so the checks after the destruction also prove
  // that a gone transaction is no error to script.
  auto get = [&](DISPID id) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(Call(o, id, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    std::string text = bridgetest::ValueText(r);
    VariantClear(&r);
    return text;
  };
  EXPECT_EQ(get(ZELSIPID_Status), "refused");
  EXPECT_EQ(get(ZELSIPID_CSeq), "7");
  // What the transaction holds when it goes is what the object keeps (the release refreshes it).
  t->LastError = 487;
  SIPDestroyTransaction(t);
  // The test's own pointer has to go too, or it would still hold the transaction while the object
  // is being asked about its absence.
  t.Release();
  EXPECT_EQ(get(ZELSIPID_Alive), "false");
  EXPECT_EQ(get(ZELSIPID_Status), "destroyed");
  EXPECT_EQ(get(ZELSIPID_CSeq), "-1");
  EXPECT_EQ(get(ZELSIPID_CallID), "");
  // Type and LastError are answered from the values the object kept. LastError is 487, set after
  // the object was made and last read, not the earlier 486. Status, CSeq and CallID have fixed
  // answers instead, even though CSeq had a value before.
  EXPECT_EQ(get(ZELSIPID_Type), "4");
  EXPECT_EQ(get(ZELSIPID_LastError), "487");
  EXPECT_EQ(get(ZELSIPID_RTPMediaType), "Unknowm");
  // The missing value is -1 throughout, but unsigned members show it as 4294967295 and signed
  // ones, such as RegisterExpiration, as -1.
  EXPECT_EQ(get(ZELSIPID_RTPListenerCount), "4294967295");
  EXPECT_EQ(get(ZELSIPID_ProxyRemotePort), "4294967295");
  EXPECT_EQ(get(ZELSIPID_RegisterExpiration), "-1");
  EXPECT_EQ(get(ZELSIPID_BasedTransaction), "null");
  // A put does nothing and still succeeds.
  EXPECT_EQ(Call(o, ZELSIPID_User, DISPATCH_PROPERTYPUT, {Int(5)}, nullptr), S_OK);
  VariantClear(&value);
}

TEST(ZELSIPObject, PushedAndVariantObjectsTakeTheAccountPage) {
  zelsiptest::CallPage page;
  SIPTransactionPtr account = SIPCreateTransaction(SIPTransactionPtr(), SIPTransactionPtr(), SIPTransactionPtr());
  SIPTransactionPtr call = SIPCreateTransaction(account, SIPTransactionPtr(), SIPTransactionPtr());
  // A call has no owner of its own: the window is looked up through its account, so it is null
  // until the account gets one and then holds for the call as well.
  EXPECT_EQ(ZELSIPAccountOwnerWindow(call), nullptr);
  ZELSIPSetAccountOwner(account, page.page->Window());
  EXPECT_EQ(ZELSIPAccountOwnerWindow(call), page.page->Window());
  JSARRAY array{};
  JSArrayInit(&array);
  EXPECT_TRUE(ZELSIPPushObject(&array, call));
  // An empty transaction adds no element, which the count of 1 confirms, so a caller must check
  // the answer before relying on positions in the array.
  EXPECT_FALSE(ZELSIPPushObject(&array, SIPTransactionPtr()));
  ASSERT_EQ(JSArrayGetCount(&array), 1);
  // Borrowed from the array's element, so it must not be used after JSArrayDestroy.
  CZELDispatchEx* pushed = ZELVariantToDispatchEx(JSArrayFirstItem(&array));
  ASSERT_NE(pushed, nullptr);
  EXPECT_EQ(pushed->owner, page.page->Window());
  EXPECT_EQ(LockedPtrFromScriptObject(pushed).get(), call.get());
  EXPECT_TRUE(SIPFindScriptTransaction(call).IsSet());  // listed for script once an object shows it
  JSArrayDestroy(&array);
  VARIANT value;
  VariantInit(&value);
  EXPECT_TRUE(SIPTransactionToVariant(account, &value));
  EXPECT_EQ(ZELSIPTransactionFromVariant(&value).get(), account.get());
  VariantClear(&value);
  // The answer is false, but the variant is still set to null and can be passed on to script.
  EXPECT_FALSE(SIPTransactionToVariant(SIPTransactionPtr(), &value));
  EXPECT_EQ(value.vt, VT_NULL);
  SIPDestroyTransaction(call);
  SIPDestroyTransaction(account);
}

TEST(ZELSIPObject, StatusFollowsStateThenEndReason) {
  zelsiptest::CallPage page;
  struct Case {
    INT32 state;
    DWORD reason;
    const char* status;
  };
  // While a call is calling or proceeding, its end reason is ignored. In the other states listed,
  // a single reason names the status. With no reason, or two combined as in REFUSED | FINALIZED,
  // the state decides: READY gives idle, ACCEPTED and CONFIRMED give completed.
  const Case cases[] = {
      {SIP_STATE_READY, 0, "idle"},
      {SIP_STATE_CALLING, SIP_END_CANCELLED, "proceeding"},
      {SIP_STATE_PROCEEDING, 0, "proceeding"},
      {SIP_STATE_COMPLETED, SIP_END_CANCELLED, "cancelled"},
      {SIP_STATE_COMPLETED, SIP_END_REFUSED, "refused"},
      {SIP_STATE_TERMINATED, SIP_END_FINALIZED, "finalized"},
      {SIP_STATE_READY, SIP_END_REDIRECTED, "redirected"},
      {SIP_STATE_COMPLETED, SIP_END_EXPIRED, "expired"},
      {SIP_STATE_ACCEPTED, SIP_END_DESTROYED, "destroyed"},
      {SIP_STATE_CONFIRMED, SIP_END_REFUSED | SIP_END_FINALIZED, "completed"},  // not one reason alone
      {SIP_STATE_ACCEPTED, 0, "completed"},
  };
  for (const Case& c : cases) {
    page.call->State = c.state;
    page.call->EndReason = c.reason;
    EXPECT_EQ(page.Eval("c.Status"), c.status) << c.state << "/" << c.reason;
  }
  // ReasonSIPError is taken only while the transaction is completed.
  page.call->State = SIP_STATE_PROCEEDING;
  // The put is dropped without an error and LastError stays 0. Once the state below is COMPLETED,
  // the same put stores 603.
  EXPECT_EQ(page.Eval("c.ReasonSIPError = 603; c.LastError"), "0");
  EXPECT_EQ(page.Eval("c.RTPMediaType"), "Early");
  page.call->State = SIP_STATE_COMPLETED;
  EXPECT_EQ(page.Eval("c.ReasonSIPError = 603; c.LastError"), "603");
  EXPECT_EQ(page.Eval("c.RTPMediaType"), "Session");
}

TEST(ZELSIPObject, MessageFieldsAndConnectionInfo) {
  zelsiptest::CallPage page;
  SIPTransaction* t = page.call.get();
  SIPParseNameAddr(&t->To.Address, "\"Bob B\" <sip:bob@example.org:5070;transport=udp>");
  std::strcpy(t->To.Tag, "tt");
  SIPParseNameAddr(&t->From.Address, "<sip:ann@10.0.0.1>");
  std::strcpy(t->From.Tag, "ft");
  std::strcpy(t->CallId, "abc@h");
  t->CSeqNumber = 42;
  std::strcpy(t->ReasonProtocol, "Q.850");
  t->ReasonCause = 16;
  std::strcpy(t->ReasonText, "Normal");
  // Filling in this call id alone is enough for IsReplacement to read true.
  std::strcpy(t->Replaces.CallId, "other@h");
  SIPListenerInfo* listener = SIPGetRootListenerInfo(t);
  // Read as a number with the first octet lowest: 192 + 168 * 256 + 1 * 65536 + 10 * 16777216 =
  // 167880896.
  std::strcpy(listener->ServerAddressText, "192.168.1.10");
  listener->ServerPort = 5060;
  // Text that is no IPv4 address gives 0 for the IP, while the port beside it is still reported.
  // The contact address below fails the same way, since 256 does not fit in an octet.
  std::strcpy(listener->LocalAddressText, "not.an.address");
  listener->LocalPort = 5062;
  listener->Connected = 1;
  // ConnectionStatus returns these flags as one number, 1 + 4 + 8 = 13.
  listener->EventFlags = 1 | 4 | 8;
  SIPAccount* account = SIPGetRootAccount(t);
  std::strcpy(account->ContactAddress, "256.1.1.1");
  account->ContactPort = 7000;
  const std::pair<const char*, const char*> cases[] = {
      {"var o = c.To; o.DisplayName + '|' + o.URI + '|' + o.Tag", "Bob B|sip:bob@example.org;transport=udp|tt"},
      {"c.From.URI + '|' + c.From.Tag + '|' + c.Contact.URI", "sip:ann@10.0.0.1|ft|"},
      {"c.CallID + ':' + c.CSeq + ':' + c.IsReplacement", "abc@h:42:true"},
      {"var r = c.Reason; r.Protocol + ':' + r.Cause + ':' + r.Text", "Q.850:16:Normal"},
      {"var i = c.ConnectionInfo; [i.ProxyIP, i.ProxyPort, i.ListenerIP, i.ListenerPort, i.ContactIP, i.ContactPort]"
       ".join(',')",
       "167880896,5060,0,5062,0,7000"},
      {"c.ConnectionStatus + ':' + c.Transport", "13:0"},
  };
  for (const auto& [expression, expected] : cases) EXPECT_EQ(page.Eval(expression), expected) << expression;
}

}  // namespace
