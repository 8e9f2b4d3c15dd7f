// The dynamic script object: life cycle, the common lookup over its flags, expandos, enumeration,
// the result fields, ambient properties, marshalling, the class object and result objects.
#include <gtest/gtest.h>
#include <platform/com.h>
#include <platform/threads.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/heap.h"
#include "base/logcapture.h"
#include "base/variants.h"
#include "browser/dispatchex.h"
#include "browser/objectevents.h"
#include "browser/returndata.h"
#include "pagehost.h"

using namespace bridgetest;

namespace {

// A class that counts its life-cycle calls and has a method "Run" (7), a property "Size" (8) and a
// member named "Success" (9), and throws on "Boom" (10).
struct Counts {
  int created = 0;
  int destroyed = 0;
};
Counts g_counts;

HRESULT TestInvoke(CZELDispatchEx* object, DISPID id, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                   IServiceProvider*) {
  if (object->callState & ZELCALL_CREATE) {
    ++g_counts.created;
    ZELDispatchAddMember(u"Run", object, 7, ZELMEMBER_METHOD);
    ZELDispatchAddMember(u"Size", object, 8, ZELMEMBER_PROPERTY);
    ZELDispatchAddMember(u"Success", object, 9, ZELMEMBER_PROPERTY);
    ZELDispatchAddMember(u"Boom", object, 10, ZELMEMBER_METHOD);
    return S_OK;
  }
  if (object->callState & ZELCALL_DESTROY) {
    ++g_counts.destroyed;
    return S_OK;
  }
  if (id == 10) throw std::runtime_error("boom");
  if (result) VariantFromInt(result, id);
  return id == 7 || id == 8 || id == 9 || id == DISPID_ZEL_DEFINE ? S_OK : DISP_E_MEMBERNOTFOUND;
}

CZELDispatchEx* Make(DWORD flags, const char16_t* name = u"ZELTest", HWND owner = nullptr) {
  return CZELDispatchEx::Create(name, owner, ZELDispatchForwardGetDispID, TestInvoke, flags);
}

HRESULT Lookup(IDispatchEx* object, const char16_t* name, DISPID* id, DWORD grfdex = 0) {
  BSTR text = SysAllocString(name);
  const HRESULT hr = object->GetDispID(text, grfdex, id);
  SysFreeString(text);
  return hr;
}

HRESULT Put(IDispatchEx* object, DISPID id, VARIANT value, WORD flags = DISPATCH_PROPERTYPUT) {
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  return object->InvokeEx(id, 0, flags, &params, nullptr, nullptr, nullptr);
}

HRESULT Get(IDispatchEx* object, DISPID id, VARIANT* out, WORD flags = DISPATCH_PROPERTYGET) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VariantInit(out);
  return object->InvokeEx(id, 0, flags, &none, out, nullptr, nullptr);
}

VARIANT Int(LONG v) {
  VARIANT out;
  VariantFromInt(&out, v);
  return out;
}

}  // namespace

TEST(DispatchEx, CreateAndDestroyCallsAndTheSipSet) {
  g_counts = {};
  CZELDispatchEx* sip = Make(ZELDISPATCH_INSTANCE, u"ZELSIP");
  CZELDispatchEx* other = Make(ZELDISPATCH_INSTANCE, u"ZELSIPX");
  EXPECT_EQ(2, g_counts.created);
  EXPECT_TRUE(ZELSIPObjectSetContains(sip));
  EXPECT_FALSE(ZELSIPObjectSetContains(other));
  EXPECT_TRUE(ZELDispatchIsClass(sip, u"ZELSIP"));
  EXPECT_FALSE(ZELDispatchIsClass(other, u"ZELSIP"));
  sip->AddRef();
  EXPECT_EQ(1u, sip->Release());
  EXPECT_EQ(0, g_counts.destroyed);
  EXPECT_EQ(0u, sip->Release());
  EXPECT_EQ(1, g_counts.destroyed);
  EXPECT_FALSE(ZELSIPObjectSetContains(sip));
  other->Release();
  EXPECT_EQ(2, g_counts.destroyed);
}

// A rename (RegisterObject) changes the name, not the type: class checks and the live set of
// "ZELSIP" objects keep to what the object was made as, so no class reads another's record. A new
// name is the object's own copy, freed when it is renamed again or goes (the sanitizers see a leak
// or a double free).
TEST(DispatchEx, ARenameChangesTheNameButNotTheType) {
  CZELDispatchEx* sip = Make(ZELDISPATCH_INSTANCE, u"ZELSIP");
  CZELDispatchEx* other = Make(ZELDISPATCH_INSTANCE, u"ZELTest");
  std::u16string name = u"Phone";
  sip->SetClassName(name.c_str());
  name[0] = u'X';
  EXPECT_EQ(u"Phone", sip->ClassName());
  EXPECT_TRUE(ZELDispatchIsClass(sip, u"ZELSIP"));
  EXPECT_FALSE(ZELDispatchIsClass(sip, u"Phone"));
  sip->SetClassName(u"Phone2");
  EXPECT_EQ(u"Phone2", sip->ClassName());
  EXPECT_TRUE(ZELSIPObjectSetContains(sip));
  other->SetClassName(u"ZELSIP");
  EXPECT_EQ(u"ZELSIP", other->ClassName());
  EXPECT_EQ(std::u16string(u"ZELTest"), other->TypeName());
  EXPECT_FALSE(ZELDispatchIsClass(other, u"ZELSIP"));
  VARIANT argument;
  argument.vt = VT_DISPATCH;
  argument.pdispVal = static_cast<IDispatchEx*>(other);
  EXPECT_FALSE(ZELIsObjectOfClass(&argument, u"ZELSIP"));
  EXPECT_TRUE(ZELIsObjectOfClass(&argument, u"ZELTest"));
  EXPECT_FALSE(ZELSIPObjectSetContains(other));
  other->SetClassName(nullptr);
  EXPECT_EQ(u"", other->ClassName());
  sip->Release();
  EXPECT_FALSE(ZELSIPObjectSetContains(sip));
  other->Release();
  CZELDispatchEx* unnamed = CZELDispatchEx::Create(nullptr, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(u"", unnamed->ClassName());
  EXPECT_FALSE(ZELDispatchIsClass(unnamed, u""));
  unnamed->Release();
}

// Pages on several threads rename one object while others check its class and read its name.
TEST(DispatchEx, RenamesOnSeveralThreadsAtOnceAreSafe) {
  CZELDispatchEx* object = Make(ZELDISPATCH_INSTANCE, u"ZELTest");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([object, t, &wrong] {
      const char16_t* mine = t % 2 ? u"ZELSIP" : u"Another";
      for (int i = 0; i < 2000; ++i) {
        object->SetClassName(mine);
        const std::u16string seen = object->ClassName();
        if (seen != u"ZELSIP" && seen != u"Another") ++wrong;
        if (!ZELDispatchIsClass(object, u"ZELTest") || ZELDispatchIsClass(object, u"ZELSIP")) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
  object->Release();
}

// An object's own list is made on its first use. Threads that meet a fresh object at once all find
// its class members and agree on one id for a new expando; an object that never had a list answers
// as an empty one.
TEST(DispatchEx, AFreshObjectsListIsMadeOnceWhenThreadsMeetItAtOnce) {
  static constexpr ZELMemberSeed kSeeds[] = {{u"Run", 7, ZELMEMBER_METHOD}, {u"Size", 8, ZELMEMBER_PROPERTY}};
  for (int round = 0; round < 20; ++round) {
    CZELDispatchEx* object = CZELDispatchEx::CreateWithSpace(0, u"ZELTest", nullptr, ZELDispatchForwardGetDispID,
                                                             nullptr, ZELDISPATCH_INSTANCE, nullptr, kSeeds, 2);
    std::atomic<bool> go{false};
    std::vector<DISPID> sizes(4, 0), made(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        Lookup(object, u"Size", &sizes[t]);
        Lookup(object, u"made", &made[t], fdexNameEnsure);
      });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) {
      EXPECT_EQ(8, sizes[t]);
      EXPECT_EQ(made[0], made[t]);
    }
    EXPECT_GT(made[0], 10);
    DISPID run = 0;
    EXPECT_EQ(S_OK, Lookup(object, u"Run", &run));
    EXPECT_EQ(7, run);
    object->Release();
  }

  CZELDispatchEx* bare = CZELDispatchEx::Create(u"ZELTest", nullptr, ZELDispatchForwardGetDispID, nullptr, ZELDISPATCH_INSTANCE);
  DISPID id = 0, next = 0;
  BSTR name = nullptr;
  BSTR missing = SysAllocString(u"missing");
  EXPECT_EQ(DISP_E_UNKNOWNNAME, Lookup(bare, u"missing", &id));
  EXPECT_EQ(S_FALSE, bare->GetNextDispID(fdexEnumAll, DISPID_STARTENUM, &next));
  EXPECT_EQ(DISP_E_UNKNOWNNAME, bare->GetMemberName(1, &name));
  EXPECT_EQ(S_OK, bare->DeleteMemberByName(missing, 0));
  SysFreeString(missing);
  ASSERT_EQ(S_OK, Lookup(bare, u"later", &id, fdexNameEnsure));
  ASSERT_EQ(S_OK, bare->GetNextDispID(fdexEnumAll, DISPID_STARTENUM, &next));
  EXPECT_EQ(id, next);
  bare->Release();
}

TEST(DispatchEx, LookupOrderFollowsTheFlags) {
  struct Case {
    DWORD flags;
    const char16_t* name;
    HRESULT hr;
    DISPID id;
  };
  const Case cases[] = {
      // A prototype answers no name at all.
      {0, u"Run", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      {0, u"Define", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      // Names: reserved words first, then the class; the result fields only with 0x10000.
      {ZELDISPATCH_NAMES, u"Define", S_OK, DISPID_ZEL_DEFINE},
      {ZELDISPATCH_NAMES, u"Based", S_OK, DISPID_ZEL_BASED},
      {ZELDISPATCH_NAMES, u"ZELReadyState", S_OK, DISPID_ZEL_READYSTATE},
      {ZELDISPATCH_NAMES, u"Run", S_OK, 7},
      {ZELDISPATCH_NAMES, u"run", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      {ZELDISPATCH_NAMES, u"Success", S_OK, 9},
      {ZELDISPATCH_INSTANCE, u"Success", S_OK, DISPID_ZEL_SUCCESS},
      {ZELDISPATCH_INSTANCE, u"ErrorDescription", S_OK, DISPID_ZEL_ERRORDESCRIPTION},
      // "Define" and "Based" not reserved.
      {ZELDISPATCH_NAMES | ZELDISPATCH_NORESERVED, u"Define", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      {ZELDISPATCH_NAMES | ZELDISPATCH_NORESERVED, u"ZELOnReadyStateChange", S_OK, DISPID_ZEL_ONREADYSTATECHANGE},
      // Raw: straight to the class.
      {ZELDISPATCH_RAW | ZELDISPATCH_INSTANCE, u"Success", S_OK, 9},
      {ZELDISPATCH_RAW, u"Define", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
      // Numeric names select a member by position (insertion order).
      {ZELDISPATCH_NAMES | ZELDISPATCH_NUMERIC, u"1", S_OK, 8},
      {ZELDISPATCH_NAMES | ZELDISPATCH_NUMERIC, u"4", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
  };
  for (const Case& c : cases) {
    CZELDispatchEx* object = Make(c.flags);
    DISPID id = 12345;
    EXPECT_EQ(c.hr, Lookup(object, c.name, &id)) << Utf8(c.name) << " flags " << c.flags;
    EXPECT_EQ(c.id, id) << Utf8(c.name) << " flags " << c.flags;
    object->Release();
  }
  // No lookup callback: nothing is known.
  CZELDispatchEx* bare = CZELDispatchEx::Create(u"X", nullptr, nullptr, TestInvoke, ZELDISPATCH_INSTANCE);
  DISPID id = 0;
  EXPECT_EQ(DISP_E_UNKNOWNNAME, Lookup(bare, u"Success", &id));
  EXPECT_EQ(DISPID_UNKNOWN, id);
  bare->Release();
}

TEST(DispatchEx, ExpandosKeepTheirDispidUntilDeleted) {
  CZELDispatchEx* object = Make(ZELDISPATCH_INSTANCE);
  DISPID id = 0, again = 0;
  EXPECT_EQ(DISP_E_UNKNOWNNAME, Lookup(object, u"color", &id));
  ASSERT_EQ(S_OK, Lookup(object, u"color", &id, fdexNameEnsure));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Get(object, id, nullptr));  // nothing stored yet
  VARIANT v = Int(42);
  ASSERT_EQ(S_OK, Put(object, id, v));
  ASSERT_EQ(S_OK, Lookup(object, u"color", &again));
  EXPECT_EQ(id, again);
  VARIANT out;
  ASSERT_EQ(S_OK, Get(object, id, &out));
  EXPECT_EQ(VT_I4, out.vt);
  EXPECT_EQ(42, out.lVal);
  // A property is not a method.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Get(object, id, &out, DISPATCH_METHOD));
  // Deleted: unknown, and its id reads nothing; assigning again brings the name back.
  BSTR name = SysAllocString(u"color");
  EXPECT_EQ(S_OK, object->DeleteMemberByName(name, 0));
  SysFreeString(name);
  EXPECT_EQ(DISP_E_UNKNOWNNAME, Lookup(object, u"color", &again));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Get(object, id, &out));
  ASSERT_EQ(S_OK, Lookup(object, u"color", &again, fdexNameEnsure));
  EXPECT_EQ(id, again);
  // A made-up id finds nothing.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Get(object, id + 1000, &out));
  object->Release();
  // Raw objects create no expandos.
  CZELDispatchEx* raw = Make(ZELDISPATCH_RAW | ZELDISPATCH_INSTANCE);
  EXPECT_EQ(DISP_E_UNKNOWNNAME, Lookup(raw, u"color", &id, fdexNameEnsure));
  raw->Release();
}

TEST(DispatchEx, EnumerationListsPropertiesAndExpandosAndSkipsDeletedOnes) {
  CZELDispatchEx* object = Make(ZELDISPATCH_INSTANCE);
  DISPID a = 0, b = 0;
  Lookup(object, u"alpha", &a, fdexNameEnsure);
  Lookup(object, u"beta", &b, fdexNameEnsure);
  Put(object, a, Int(1));
  Put(object, b, Int(2));
  BSTR beta = SysAllocString(u"beta");
  object->DeleteMemberByName(beta, 0);
  SysFreeString(beta);
  std::vector<std::string> names;
  DISPID id = DISPID_STARTENUM;
  while (object->GetNextDispID(fdexEnumAll, id, &id) == S_OK) {
    BSTR name = nullptr;
    ASSERT_EQ(S_OK, object->GetMemberName(id, &name));
    names.push_back(Utf8(name));
    SysFreeString(name);
  }
  // Methods ("Run", "Boom") and the deleted "beta" are left out; name order.
  EXPECT_EQ((std::vector<std::string>{"Size", "Success", "alpha"}), names);
  object->Release();
}

// The class's members and many expandos after them: each keeps its id and value as the list grows.
TEST(DispatchEx, ManyMembersKeepTheirIdsAndValues) {
  CZELDispatchEx* object = Make(ZELDISPATCH_INSTANCE);
  std::vector<DISPID> ids;
  for (int i = 0; i < 40; ++i) {
    const std::u16string name = u"e" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    DISPID id = 0;
    ASSERT_EQ(S_OK, Lookup(object, name.c_str(), &id, fdexNameEnsure));
    ASSERT_EQ(S_OK, Put(object, id, Int(i * 3)));
    ids.push_back(id);
  }
  for (int i = 0; i < 40; ++i) {
    const std::u16string name = u"e" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    DISPID id = 0;
    ASSERT_EQ(S_OK, Lookup(object, name.c_str(), &id));
    EXPECT_EQ(ids[i], id);
    VARIANT out;
    ASSERT_EQ(S_OK, Get(object, id, &out));
    EXPECT_EQ(i * 3, out.lVal);
  }
  DISPID run = 0;
  EXPECT_EQ(S_OK, Lookup(object, u"Run", &run));
  EXPECT_EQ(7, run);
  object->Release();
}

TEST(DispatchEx, TwoObjectsOnOneMemberListSeeEachOthersMembers) {
  CZELDispatchEx* first = Make(ZELDISPATCH_INSTANCE);
  CZELDispatchEx* second =
      CZELDispatchEx::Create(u"Other", nullptr, ZELDispatchForwardGetDispID, TestInvoke, ZELDISPATCH_INSTANCE,
                             first->SharedMembers());
  DISPID id = 0, seen = 0;
  Lookup(first, u"shared", &id, fdexNameEnsure);
  Put(first, id, Int(5));
  ASSERT_EQ(S_OK, Lookup(second, u"shared", &seen));
  EXPECT_EQ(id, seen);
  VARIANT out;
  ASSERT_EQ(S_OK, Get(second, seen, &out));
  EXPECT_EQ(5, out.lVal);
  first->Release();
  second->Release();
}

// An expando that holds another object: a.name = b.
void Hold(CZELDispatchEx* a, const char16_t* name, CZELDispatchEx* b) {
  DISPID id = 0;
  ASSERT_EQ(S_OK, Lookup(a, name, &id, fdexNameEnsure));
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_DISPATCH;
  value.pdispVal = static_cast<IDispatchEx*>(b);
  ASSERT_EQ(S_OK, Put(a, id, value));
}

// A collection frees the objects that only each other's expandos hold, and nothing that a
// reference from elsewhere reaches: one held by the test, or one in a member list that another
// object shares.
TEST(DispatchEx, ACollectionFreesOnlyWhatNoOtherReferenceReaches) {
  ZELDispatchCollectCycles();  // what earlier tests left
  const int destroyed = g_counts.destroyed;
  const LONG registered = ZelccGitLiveRegistrations();
  CZELDispatchEx* a = Make(ZELDISPATCH_INSTANCE);
  CZELDispatchEx* b = Make(ZELDISPATCH_INSTANCE);
  CZELDispatchEx* c = Make(ZELDISPATCH_INSTANCE);
  CZELDispatchEx* self = Make(ZELDISPATCH_INSTANCE);
  Hold(a, u"p", b);
  Hold(b, u"p", a);
  Hold(b, u"q", c);  // c holds nothing: it goes with b
  Hold(self, u"me", self);
  b->Release();
  c->Release();
  self->Release();
  ZELDispatchCollectCycles();
  EXPECT_EQ(destroyed + 1, g_counts.destroyed) << "only the object that holds itself";
  // a is held here, and b through a: both stay, with their values.
  DISPID id = 0;
  VARIANT out;
  ASSERT_EQ(S_OK, Lookup(a, u"p", &id));
  ASSERT_EQ(S_OK, Get(a, id, &out));
  ASSERT_EQ(VT_DISPATCH, out.vt);
  CZELDispatchEx* seen = QueryDispatchExObject(out.pdispVal);
  VariantClear(&out);
  ASSERT_NE(nullptr, seen);
  ASSERT_EQ(S_OK, Lookup(seen, u"q", &id));
  EXPECT_EQ(S_OK, Get(seen, id, &out));
  VariantClear(&out);
  seen->Release();
  a->Release();
  ZELDispatchCollectCycles();
  EXPECT_EQ(destroyed + 4, g_counts.destroyed);
  EXPECT_EQ(registered, ZelccGitLiveRegistrations());

  // The values of a shared list are not only one object's: they stay while the list does.
  CZELDispatchEx* first = Make(ZELDISPATCH_INSTANCE);
  CZELDispatchEx* second = CZELDispatchEx::Create(u"Other", nullptr, ZELDispatchForwardGetDispID, TestInvoke,
                                                  ZELDISPATCH_INSTANCE, first->SharedMembers());
  CZELDispatchEx* x = Make(ZELDISPATCH_INSTANCE);
  Hold(first, u"x", x);
  Hold(x, u"first", first);
  first->Release();
  x->Release();
  ZELDispatchCollectCycles();
  EXPECT_EQ(destroyed + 4, g_counts.destroyed);
  ASSERT_EQ(S_OK, Lookup(second, u"x", &id));
  EXPECT_EQ(S_OK, Get(second, id, &out));
  VariantClear(&out);
  second->Release();
}

// A collection looks only at the holders released since the last one and the holders they reach:
// live holders that nothing released are not looked at, however many. A cycle is freed whichever
// way its last reference from outside goes, and one whose list another thread held during a
// collection is looked at again by the next.
TEST(DispatchEx, ACollectionLooksOnlyAtWhatWasReleasedSinceTheLast) {
  ZELDispatchCollectCycles();  // what earlier tests left
  const int destroyed = g_counts.destroyed;
  const LONG registered = ZelccGitLiveRegistrations();
  std::vector<CZELDispatchEx*> live;
  for (int i = 0; i < 1000; ++i) {
    CZELDispatchEx* held = Make(ZELDISPATCH_INSTANCE);
    live.push_back(Make(ZELDISPATCH_INSTANCE));
    Hold(live.back(), u"p", held);
    held->Release();
  }
  ZELDispatchCollectCycles();
  EXPECT_EQ(0u, ZELDispatchCollectCycles()) << "nothing released since";

  // x and y hold each other; where a case says so, c holds x too, and the last reference from
  // outside goes from there.
  struct Case {
    const char* name;
    bool throughC;
    bool endsC;
    void (*last)(CZELDispatchEx* x, CZELDispatchEx* c);
  };
  static const auto q = [](CZELDispatchEx* c) {
    DISPID id = 0;
    EXPECT_EQ(S_OK, Lookup(c, u"q", &id));
    return id;
  };
  const Case cases[] = {
      {"the caller's release", false, false, [](CZELDispatchEx* x, CZELDispatchEx*) { x->Release(); }},
      {"a release on another thread", false, false,
       [](CZELDispatchEx* x, CZELDispatchEx*) { std::thread([x] { x->Release(); }).join(); }},
      {"an expando put over", true, false, [](CZELDispatchEx*, CZELDispatchEx* c) { Put(c, q(c), Int(1)); }},
      {"an expando deleted", true, false,
       [](CZELDispatchEx*, CZELDispatchEx* c) { EXPECT_EQ(S_OK, c->DeleteMemberByDispID(q(c))); }},
      {"the end of the object that held it", true, true, [](CZELDispatchEx*, CZELDispatchEx* c) { c->Release(); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const int before = g_counts.destroyed;
    CZELDispatchEx* x = Make(ZELDISPATCH_INSTANCE);
    CZELDispatchEx* y = Make(ZELDISPATCH_INSTANCE);
    CZELDispatchEx* c = Make(ZELDISPATCH_INSTANCE);
    Hold(x, u"p", y);
    Hold(y, u"p", x);
    y->Release();
    if (test.throughC) {
      Hold(c, u"q", x);
      x->Release();
    }
    ZELDispatchCollectCycles();
    EXPECT_EQ(before, g_counts.destroyed);
    test.last(x, c);
    EXPECT_EQ(2u, ZELDispatchCollectCycles()) << "the cycle alone";
    EXPECT_EQ(before + (test.endsC ? 3 : 2), g_counts.destroyed);
    if (!test.endsC) c->Release();
  }

  // A list that another thread holds during a collection: its object counts as held, then goes.
  CZELDispatchEx* x = Make(ZELDISPATCH_INSTANCE);
  CZELDispatchEx* y = Make(ZELDISPATCH_INSTANCE);
  Hold(x, u"p", y);
  Hold(y, u"p", x);
  y->Release();
  ZELDispatchCollectCycles();
  std::atomic<int> step{0};
  std::thread holder([&] {
    x->Members()->Lock();
    step = 1;
    while (step != 2) std::this_thread::yield();
    x->Members()->Unlock();
  });
  while (step != 1) std::this_thread::yield();
  const int before = g_counts.destroyed;
  x->Release();
  ZELDispatchCollectCycles();
  EXPECT_EQ(before, g_counts.destroyed);
  step = 2;
  holder.join();
  ZELDispatchCollectCycles();
  EXPECT_EQ(before + 2, g_counts.destroyed);

  for (CZELDispatchEx* o : live) o->Release();
  EXPECT_EQ(0u, ZELDispatchCollectCycles()) << "the last reference of each";
  EXPECT_EQ(destroyed + 2000 + 3 * 5 + 2, g_counts.destroyed);
  EXPECT_EQ(registered, ZelccGitLiveRegistrations());
}

TEST(DispatchEx, ErrorIsTheNegationOfSuccessUnderEveryRule) {
  struct Case {
    DWORD value, expected, rule;
    BOOL success;
    DWORD code;
  };
  const Case cases[] = {
      {0, 0, 1, TRUE, 0},    {5, 0, 1, FALSE, 5},  {5, 5, 1, TRUE, 5},  // code equals expected
      {0, 0, 2, FALSE, 0},   {5, 0, 2, TRUE, 5},                         // code differs from expected
      {1, 1, 4, TRUE, 0},    {0, 1, 4, FALSE, 2}, {1, 0, 4, FALSE, 2},  // both non-zero
  };
  CZELDispatchEx* object = Make(ZELDISPATCH_INSTANCE);
  for (const Case& c : cases) {
    ZELSetObjectError(object, c.value, c.expected, 0xFFFFFFFF, c.rule);
    VARIANT success, error, code;
    Get(object, DISPID_ZEL_SUCCESS, &success);
    Get(object, DISPID_ZEL_ERROR, &error);
    Get(object, DISPID_ZEL_ERRORCODE, &code);
    EXPECT_EQ(c.success ? VARIANT_TRUE : VARIANT_FALSE, success.boolVal) << c.value << "/" << c.rule;
    EXPECT_EQ(c.success ? VARIANT_FALSE : VARIANT_TRUE, error.boolVal) << c.value << "/" << c.rule;
    EXPECT_EQ(VT_UI4, code.vt);
    EXPECT_EQ(c.code, code.ulVal) << c.value << "/" << c.rule;
  }
  // Error written is Success read, negated; a system code brings its message text.
  Put(object, DISPID_ZEL_ERROR, Int(1));
  VARIANT success, text;
  Get(object, DISPID_ZEL_SUCCESS, &success);
  EXPECT_EQ(VARIANT_FALSE, success.boolVal);
  ZELSetObjectError(object, 2, 0, ERROR_FILE_NOT_FOUND, 1);
  Get(object, DISPID_ZEL_ERRORDESCRIPTION, &text);
  EXPECT_EQ("The system cannot find the file specified.\r\n", ValueText(text));
  VariantClear(&text);
  ZELSetObjectSuccess(object);
  Get(object, DISPID_ZEL_SUCCESS, &success);
  EXPECT_EQ(VARIANT_TRUE, success.boolVal);
  // Without 0x10000 the name goes to the class.
  CZELDispatchEx* plain = Make(ZELDISPATCH_NAMES);
  VARIANT out;
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Get(plain, DISPID_ZEL_SUCCESS, &out));  // the class's answer
  plain->Release();
  object->Release();
}

TEST(DispatchEx, AmbientPropertiesNeedAContainer) {
  auto container = TestContainer::Create("ambient", "<p></p>");
  CZELDispatchEx* object = Make(ZELDISPATCH_INSTANCE, u"ZELCC", container->Window());
  VARIANT out;
  ASSERT_EQ(S_OK, Get(object, DISPID_AMBIENT_USERAGENT, &out));
  EXPECT_EQ("Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/536.6 (KHTML, like Gecko) Chrome/20.0.1092.0 "
            "Safari/536.6",
            ValueText(out));
  VariantClear(&out);
  ASSERT_EQ(S_OK, Get(object, DISPID_AMBIENT_DLCONTROL, &out));
  EXPECT_EQ(0x44070, out.lVal);
  ASSERT_EQ(S_OK, Get(object, DISPID_AMBIENT_SILENT, &out));
  EXPECT_EQ(VARIANT_FALSE, out.boolVal);
  ASSERT_EQ(S_OK, Get(object, DISPID_AMBIENT_OFFLINEIFNOTCONNECTED, &out));
  EXPECT_EQ(VARIANT_TRUE, out.boolVal);
  object->Release();
  // Without the container, or with 0x80000, the class answers (here: unknown).
  CZELDispatchEx* lone = Make(ZELDISPATCH_INSTANCE);
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Get(lone, DISPID_AMBIENT_SILENT, &out));
  lone->Release();
  CZELDispatchEx* none = Make(ZELDISPATCH_INSTANCE | ZELDISPATCH_NOAMBIENT, u"ZELCC", container->Window());
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Get(none, DISPID_AMBIENT_SILENT, &out));
  none->Release();
}

TEST(DispatchEx, GlobalObjectsFromOrdinaryContainersAreRefusedAndExceptionsAreCaught) {
  auto container = TestContainer::Create("global", "<p></p>");
  CZELDispatchEx* global = Make(ZELDISPATCH_INSTANCE, u"ZELCCGlobal", container->Window());
  CZELDispatchEx* value = Make(ZELDISPATCH_INSTANCE);
  DISPID id = 0;
  ASSERT_EQ(S_OK, Lookup(global, u"shared", &id, fdexNameEnsure));
  VARIANT object;
  VariantFromDispatch(&object, static_cast<IDispatchEx*>(value));
  LogCapture log;
  EXPECT_EQ(DISP_E_BADCALLEE, Put(global, id, object));
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_EQ(0u, log.Lines().back().rfind("ZELGLOBAL - Bad Callee: {{\\", 0)) << log.Lines().back();
  EXPECT_EQ(std::string::npos, log.Lines().back().find("shared"));  // the key is enciphered
  // Numbers are fine; an exempt container takes objects.
  EXPECT_EQ(S_OK, Put(global, id, Int(3)));
  container->flags = 0x800;
  EXPECT_EQ(S_OK, Put(global, id, object));
  VariantClear(&object);
  // An exception in a class routine answers DISP_E_EXCEPTION.
  VARIANT out;
  EXPECT_EQ(DISP_E_EXCEPTION, Get(value, 10, &out, DISPATCH_METHOD));
  EXPECT_EQ(0u, log.Lines().back().find("CZELDispatchEx::CommonInvoke: Unexpected exception..."));
  global->Release();
  value->Release();
}

TEST(DispatchEx, MarshalsInProcessToTheSameObjectOnly) {
  CZELDispatchEx* object = Make(ZELDISPATCH_INSTANCE);
  IMarshal* marshal = nullptr;
  ASSERT_EQ(S_OK, object->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal)));
  CLSID clsid{};
  EXPECT_EQ(S_OK, marshal->GetUnmarshalClass(IID_IDispatch, nullptr, MSHCTX_INPROC, nullptr, 0, &clsid));
  EXPECT_TRUE(clsid == ZELGetDispatchExClassId());
  EXPECT_EQ(E_FAIL, marshal->GetUnmarshalClass(IID_IDispatch, nullptr, MSHCTX_LOCAL, nullptr, 0, &clsid));
  IStream* stream = nullptr;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  EXPECT_EQ(E_FAIL, marshal->MarshalInterface(stream, IID_IDispatch, nullptr, MSHCTX_LOCAL, nullptr, 0));
  ASSERT_EQ(S_OK, marshal->MarshalInterface(stream, IID_IDispatch, nullptr, MSHCTX_INPROC, nullptr, 0));
  // Marshalled again, the object writes the same id.
  IStream* second = nullptr;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &second));
  ASSERT_EQ(S_OK, marshal->MarshalInterface(second, IID_IDispatch, nullptr, MSHCTX_INPROC, nullptr, 0));
  DWORD firstId = 0, secondId = 0;
  LARGE_INTEGER origin{};
  stream->Seek(origin, STREAM_SEEK_SET, nullptr);
  second->Seek(origin, STREAM_SEEK_SET, nullptr);
  stream->Read(&firstId, sizeof firstId, nullptr);
  second->Read(&secondId, sizeof secondId, nullptr);
  EXPECT_NE(0u, firstId);
  EXPECT_EQ(firstId, secondId);
  second->Release();
  marshal->Release();

  // The unmarshalling side is an object of the class object, on another thread.
  DWORD cookie = ZELRegisterDispatchExClass();
  ASSERT_NE(0u, cookie);
  auto unmarshal = [&](IDispatch** out) {
    HRESULT hr = E_FAIL;
    std::thread([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      IMarshal* receiver = nullptr;
      hr = CoCreateInstance(ZELGetDispatchExClassId(), nullptr, CLSCTX_INPROC_SERVER, IID_IMarshal,
                            reinterpret_cast<void**>(&receiver));
      if (SUCCEEDED(hr)) {
        LARGE_INTEGER start{};
        stream->Seek(start, STREAM_SEEK_SET, nullptr);
        hr = receiver->UnmarshalInterface(stream, IID_IDispatch, reinterpret_cast<void**>(out));
        receiver->Release();
      }
      CoUninitialize();
    }).join();
    return hr;
  };
  IDispatch* same = nullptr;
  ASSERT_EQ(S_OK, unmarshal(&same));
  EXPECT_EQ(static_cast<IDispatch*>(static_cast<IDispatchEx*>(object)), same);
  same->Release();
  // Once the object is gone its id finds nothing.
  object->Release();
  IDispatch* gone = nullptr;
  EXPECT_TRUE(FAILED(unmarshal(&gone)));
  EXPECT_EQ(nullptr, gone);
  stream->Release();
  ZELRevokeDispatchExClass(cookie);
}

// A page reads a method of a native object as a function: read twice it is one function, each call
// reaches the member, and reading it again and again does not pile up references to the object.
TEST(DispatchEx, AMethodReadTwiceIsOneFunction) {
  External external;
  int calls = 0;
  external.Add(u"Twice", [&calls](DISPPARAMS* params, VARIANT* result) {
    ++calls;
    VARIANT n;
    VariantInit(&n);
    if (ZELArgumentCount(params) != 1 || FAILED(VariantChangeType(&n, &params->rgvarg[0], 0, VT_I4)))
      return DISP_E_BADPARAMCOUNT;
    VariantFromInt(result, 2 * n.lVal);
    return S_OK;
  });
  auto container = TestContainer::Create("twice", "<p></p>", &external);
  auto refs = [](IDispatch* o) {
    o->AddRef();
    return o->Release();
  };
  EXPECT_EQ("true:6:8:true", container->Eval("var f = window.external.Twice; (f === external.Twice) + ':' + f(3) + ':' + "
                                           "external.Twice(4) + ':' + (typeof f == 'function')"));
  container->Eval("f = null;");
  const ULONG held = refs(&external);
  EXPECT_EQ("200", container->Eval("var s = 0; for (var i = 0; i < 100; i++) s += window.external.Twice(1); s"));
  EXPECT_EQ(102, calls);
  EXPECT_EQ(held, refs(&external));
  container->Close();
  EXPECT_EQ(1u, refs(&external));
}

// A text a page passes reaches the native side unit for unit, whatever the engine holds it as: one to
// three byte forms, a pair written as two escapes or as one four-byte character, a lone half and a NUL.
TEST(DispatchEx, PageTextsReachANativeMemberUnitForUnit) {
  External external;
  std::vector<std::u16string> got;
  external.Add(u"Take", [&got](DISPPARAMS* params, VARIANT*) {
    if (ZELArgumentCount(params) != 1 || params->rgvarg[0].vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    got.emplace_back(params->rgvarg[0].bstrVal, SysStringLen(params->rgvarg[0].bstrVal));
    return S_OK;
  });
  auto container = TestContainer::Create("texts", "<p></p>", &external);
  const struct {
    const char* literal;
    std::u16string expected;
  } cases[] = {
      {"''", u""},
      {"'plain text'", u"plain text"},
      {"'caf\\u00e9 \\u07ff'", u"caf\u00e9 \u07ff"},
      {"'\\u0800\\u20ac\\uffff'", u"\u0800\u20ac\uffff"},
      {"'a\\ud83d\\ude00b'", u"a\U0001F600b"},
      {"'a\xF0\x9F\x98\x80" "b'", u"a\U0001F600b"},
      {"'\\ud83d' + 'x'", std::u16string(u"\xD83Dx")},
      {"'a\\u0000b'", std::u16string(u"a\0b", 3)},
      {"new Array(300).join('\\u00e9x')", [] {
         std::u16string t;
         for (int i = 0; i < 299; ++i) t += u"\u00e9x";
         return t;
       }()},
  };
  for (const auto& c : cases) {
    got.clear();
    container->Eval(std::string("external.Take(") + c.literal + ")");
    ASSERT_EQ(1u, got.size()) << c.literal;
    EXPECT_EQ(c.expected, got[0]) << c.literal;
  }
  container->Close();
}

TEST(DispatchEx, InterfaceItemsReleaseTheirObject) {
  CZELDispatchEx* object = Make(ZELDISPATCH_INSTANCE);
  object->AddRef();
  LLRef holder{};
  LockedListCreate(&holder);
  LLITEM* item = LockedListAddText(LLF_TEXTKEY, "kept", holder.list, LL_APPEND,
                                   reinterpret_cast<ULONG_PTR>(static_cast<IDispatchEx*>(object)), 0);
  item->destroy = ZELInterfaceItemDestroy;
  LockedListFree(&holder);
  EXPECT_EQ(0u, object->Release());  // the item's reference went with the list
}

TEST(DispatchEx, ClassObjectRefusesAggregationAndCountsLocks) {
  IClassFactory* factory = ZELDispatchExClassFactoryCreate();
  const LONG locks = ZELDispatchExClassLockCount();
  IUnknown* outer = factory;
  void* made = nullptr;
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer, IID_IDispatch, &made));
  EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IDispatch, nullptr));
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IDispatchEx, &made));
  EXPECT_NE(nullptr, QueryDispatchExObject(static_cast<IDispatchEx*>(made)));
  static_cast<IDispatchEx*>(made)->Release();  // the query's reference
  static_cast<IDispatchEx*>(made)->Release();
  factory->LockServer(TRUE);
  EXPECT_EQ(locks + 2, ZELDispatchExClassLockCount());
  factory->LockServer(FALSE);
  factory->Release();
}

TEST(ReturnObjects, MembersAreReadOnlyCopiesAndNewNamesAreExpandos) {
  static int kOne = 1;
  CZELDispatchEx* answer = ZELCreateReturnObject(nullptr, 0, 0, 0xFFFFFFFF, 1);
  ZELReturnDataAddInt(answer, u"Count", 3);
  ZELReturnDataAddString(answer, u"Name", "abc");
  ZELReturnDataAddObject(answer, u"Nothing", nullptr);
  ZELReturnDataAddDateTime(answer, u"Never", 0, 0);
  ZELReturnDataAddFileSize(answer, 1, 2);
  ZELReturnDataAddMethod(
      answer, u"Twice",
      [](CZELDispatchEx*, void* data, DISPPARAMS* params, VARIANT* result) -> HRESULT {
        VariantFromInt(result, 2 * VariantToInt(*ZELArgument(params, 0)) + *static_cast<int*>(data));
        return S_OK;
      },
      &kOne);
  struct Case {
    const char16_t* name;
    const char* text;
  };
  const Case cases[] = {{u"Count", "3"},
                        {u"Name", "abc"},
                        {u"Nothing", "null"},
                        {u"Never", "00/00/0000 00:00:00"},
                        {u"CacheLocalFileSize", "4294967298"},
                        {u"Success", "true"}};
  for (const Case& c : cases) {
    DISPID id = 0;
    ASSERT_EQ(S_OK, Lookup(answer, c.name, &id)) << Utf8(c.name);
    VARIANT out;
    ASSERT_EQ(S_OK, Get(answer, id, &out)) << Utf8(c.name);
    EXPECT_EQ(c.text, ValueText(out)) << Utf8(c.name);
    VariantClear(&out);
  }
  DISPID id = 0;
  Lookup(answer, u"Count", &id, fdexNameEnsure);
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Put(answer, id, Int(9)));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, Get(answer, id, nullptr, DISPATCH_METHOD));
  Lookup(answer, u"Twice", &id);
  VARIANT arg = Int(20), out;
  VariantInit(&out);
  DISPPARAMS params{&arg, nullptr, 1, 0};
  ASSERT_EQ(S_OK, answer->InvokeEx(id, 0, DISPATCH_METHOD, &params, &out, nullptr, nullptr));
  EXPECT_EQ(41, out.lVal);
  ASSERT_EQ(S_OK, Lookup(answer, u"Extra", &id, fdexNameEnsure));
  EXPECT_EQ(S_OK, Put(answer, id, Int(7)));
  EXPECT_EQ(DISP_E_EXCEPTION, answer->InvokeEx(DISPID_VALUE, 0, DISPATCH_CONSTRUCT, &params, &out, nullptr, nullptr));
  // Result members are methods: enumeration lists only the expando.
  DISPID next = DISPID_STARTENUM;
  ASSERT_EQ(S_OK, answer->GetNextDispID(0, next, &next));
  EXPECT_EQ(id, next);
  EXPECT_EQ(S_FALSE, answer->GetNextDispID(0, next, &next));
  answer->Release();
}

TEST(ObjectEvents, ProcessObjectNamesCarryThePidAndNoBackslash) {
  char* name = ZELFormatProcessObjectName("Lock", "C:\\a\\b");
  char expected[64];
  std::snprintf(expected, sizeof expected, "ZELCC.Lock.%08X.C:-a-b", static_cast<unsigned>(GetCurrentProcessId()));
  EXPECT_STREQ(expected, name);
  HeapFreeExt(name);
}

TEST(ObjectScopes, NamesAndCallsGoToTheParent) {
  auto container = TestContainer::Create("scope", "<script>var shown = 4; function twice(n) { return 2 * n; }</script>");
  IDispatch* script = nullptr;
  IHTMLDocument2* document = container->Document();
  ASSERT_EQ(S_OK, document->get_Script(&script));
  IDispatchEx* global = nullptr;
  script->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&global));
  CZELDispatchEx* scope = ZELCreateObjectScope(global, container->shared_from_this());
  ASSERT_NE(nullptr, scope);
  EXPECT_EQ(container->Window(), scope->owner);
  DISPID id = 0;
  ASSERT_EQ(S_OK, Lookup(scope, u"shown", &id));
  VARIANT out;
  ASSERT_EQ(S_OK, Get(scope, id, &out));
  EXPECT_EQ("4", ValueText(out));
  // A name made through the scope is made on the parent.
  ASSERT_EQ(S_OK, Lookup(scope, u"made", &id, fdexNameEnsure));
  EXPECT_EQ(S_OK, Put(scope, id, Int(6)));
  EXPECT_EQ("6", container->Eval("made"));
  EXPECT_EQ(nullptr, ZELCreateObjectScope(nullptr, nullptr));
  scope->Release();
  global->Release();
  script->Release();
  document->Release();
}
