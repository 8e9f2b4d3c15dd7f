/*
 * Checks the helpers behind script-facing calls: a wait that a held key can end, the wording of
 * state bits, the lookup of a list index from a script value, and hex and byte properties on a
 * result object. The tests call the helpers directly, with no page or window. The wait runs on a
 * clock set by hand and the real key state, so a key pressed there has to be released again. The
 * list and property tests build their own objects and free them at the end, since variants, lists
 * and dispatch objects here are owned by hand.
 */
#include "net/scriptsupport.h"

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/manualclock.h>
#include <platform/oleauto.h>
#include <platform/windowing.h>

#include <chrono>
#include <cstring>

#include "base/heap.h"
#include "base/lockedlist.h"
#include "base/variants.h"
#include "browser/dispatchex.h"
#include "browser/returndata.h"

namespace {

// The sleep reads the keys held now (the asynchronous state), which only input changes.
void HoldKey(int key, bool down) {
  keybd_event(static_cast<BYTE>(key), 0, down ? 0 : KEYEVENTF_KEYUP, 0);
}

TEST(ScriptSupport, SleepUntilKeyEndsAtTheTimeOrTheKey) {
  // On a clock of the test's own, which only the wait's sleeps move: what the wait takes is the
  // time it asked for, whatever else the machine does meanwhile.
  ManualClock clock(1000000000ull);
  // Declared after the clock, so it is destroyed first and its pointer never outlives the clock.
  ScopedClockSource use(&clock);
  ULONGLONG start = GetTickCount64();
  EXPECT_TRUE(SleepUntilKey(0, VK_ESCAPE));
  EXPECT_EQ(GetTickCount64() - start, 0u);
  start = GetTickCount64();
  SleepUntilKey(60, VK_ESCAPE);
  EXPECT_GE(GetTickCount64() - start, 60u);
  // The overshoot stays under one step: a 60 ms wait may read 60 to 69, never 70.
  EXPECT_LT(GetTickCount64() - start, 70u);  // it looks at the key every 10 ms
  HoldKey(VK_ESCAPE, true);
  start = GetTickCount64();
  SleepUntilKey(5000, VK_ESCAPE);
  EXPECT_EQ(GetTickCount64() - start, 0u) << "the key held ends the wait at once";
  HoldKey(VK_ESCAPE, false);
}

TEST(ScriptSupport, RadioStateWords) {
  struct Case {
    const DWORD* state;
    const char* text;
  };
  static const DWORD none = 0, loaded = 1, loadedPlaying = 3, loadedPaused = 5, all = 7;
  // Each bit adds its own word: 3 is 1 + 2, loaded and playing; 5 is 1 + 4, loaded and paused. A
  // null state and a zero state both leave the text alone.
  const Case cases[] = {{nullptr, "kept"},
                        {&none, "kept"},
                        {&loaded, "kept loaded "},
                        {&loadedPlaying, "kept loaded playing "},
                        {&loadedPaused, "kept loaded paused "},
                        {&all, "kept loaded playing paused "}};
  for (const Case& c : cases) {
    char text[129] = "kept";
    EXPECT_TRUE(ZELRadioStateText(text, sizeof(text), c.state));
    EXPECT_STREQ(c.text, text);
  }
  // " loaded " takes 8 characters and the terminator one, which leaves 3 of the 12 bytes, too few
  // for "playing " or "paused ".
  char tight[12] = "";
  ZELRadioStateText(tight, sizeof(tight), &all);
  EXPECT_STREQ(" loaded ", tight);  // what does not fit is left out
}

TEST(ScriptSupport, ListIndexFromScriptValues) {
  for (bool sorted : {false, true}) {
    LLRef holder{};
    ASSERT_NE(nullptr, LockedListCreate(&holder));
    LockedList* list = holder.list;
    for (const WCHAR* key : {u"beta", u"alpha", u"gamma"}) {
      if (sorted) {
        list->flags |= LL_SORTED;
        LockedListInsertSortedWideText(key, list, 0, 0, TRUE, nullptr);
      } else {
        LockedListAddWideText(0, key, list, LL_APPEND, 0, 0);
      }
    }
    struct Case {
      VARIANT value;
      LONG index;
    };
    VARIANT number, text, unknown, empty, object;
    VariantFromInt(&number, 3);
    VariantFromWide(&text, u"alpha");
    VariantFromWide(&unknown, u"delta");
    VariantFromWide(&empty, u"");
    VariantInit(&object);
    object.vt = VT_DISPATCH;
    // Appending keeps beta, alpha, gamma, so alpha is at 1; sorting puts it at 0. The number comes
    // back as it is, even though 3 is past the last index, 2.
    const Case cases[] = {{number, 3}, {text, sorted ? 0 : 1}, {unknown, -1}, {empty, -1}, {object, -1}};
    for (const Case& c : cases) EXPECT_EQ(c.index, ZELListIndexFromVariant(list, &c.value)) << "sorted " << sorted;
    VARIANT byReference;
    byReference.vt = VT_VARIANT | VT_BYREF;
    byReference.pvarVal = &text;
    EXPECT_EQ(sorted ? 0 : 1, ZELListIndexFromVariant(list, &byReference));
    // The copies in cases share these strings, so only the originals are cleared, and only after
    // the last lookup. The object variant was given a type but no pointer to release.
    for (VARIANT* v : {&number, &text, &unknown, &empty}) VariantClear(v);
    LockedListFree(&holder);
  }
}

TEST(ScriptSupport, ResultPropertiesAndRecordCheck) {
  CZELDispatchEx* result = ZELCreateReturnObject(nullptr, 0, 0, 0xFFFFFFFF, 1);
  // The digits come out in lower case with no 0x: 0xBEEF reads "beef", and 255 after its prefix
  // reads "item-ff".
  EXPECT_TRUE(ZELReturnDataAddHexText(result, u"Id", "", 0xBEEF));
  EXPECT_TRUE(ZELReturnDataAddHexText(result, u"Tagged", "item-", 255));
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 3);
  std::memcpy(bytes->pvData, "\x01\x00\xff", 3);
  EXPECT_TRUE(ZELReturnDataAddByteArray(result, u"Blob", bytes));
  SafeArrayDestroy(bytes);  // the property keeps its own copy
  EXPECT_TRUE(ZELReturnDataAddByteArray(result, u"NoBlob", nullptr));

  // ASSERT macros need a function returning void, so the value is handed back through out.
  auto get = [&](const char16_t* name, VARIANT* out) {
    BSTR text = SysAllocString(name);
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(S_OK, result->GetDispID(text, fdexNameCaseSensitive, &id));
    SysFreeString(text);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // This overwrites out without freeing what it held, so callers clear v between reads.
    VariantInit(out);
    ASSERT_EQ(S_OK, result->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr));
  };
  VARIANT v;
  get(u"Id", &v);
  EXPECT_EQ(std::u16string(u"beef"), v.bstrVal);
  VariantClear(&v);
  get(u"Tagged", &v);
  EXPECT_EQ(std::u16string(u"item-ff"), v.bstrVal);
  VariantClear(&v);
  get(u"Blob", &v);
  ASSERT_EQ(VT_ARRAY | VT_UI1, v.vt);
  EXPECT_EQ(0, std::memcmp(v.parray->pvData, "\x01\x00\xff", 3));
  VariantClear(&v);
  get(u"NoBlob", &v);
  EXPECT_EQ(VT_NULL, v.vt);
  result->Release();

  ZELReturnData* record = ZELReturnDataCreate(nullptr);
  EXPECT_TRUE(IsReturnDataRecord(record));
  ZELReturnDataFree(record);
  void* plain = HeapAllocExt(128);
  EXPECT_FALSE(IsReturnDataRecord(plain));
  HeapFreeExt(plain);
  char onStack[128] = "+ZELRETURNDATA";
  // Beginning with this text is not enough to pass as a record.
  EXPECT_FALSE(IsReturnDataRecord(onStack));
  EXPECT_FALSE(IsReturnDataRecord(nullptr));
}

}  // namespace
